/*
 * Finds the virtual recorder's library from the running executable's folder and exports its path
 * for the device layer. Candidates gives the two places looked at, in order. UseVirtualRecorder
 * reuses that list to report where it searched when nothing was found.
 */
#include "VirtualRecorderLibrary.h"

#include "ScsiTransport.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#ifndef QB_PRIVATE_LIBDIR_FROM_BINDIR
#define QB_PRIVATE_LIBDIR_FROM_BINDIR "../lib/quarnelburn"
#endif

namespace qb {

namespace fs = std::filesystem;

namespace {
std::vector<fs::path> Candidates(const fs::path &ExeFolder) {
    // The install's private folder first: in an install, bin/ holds no
    // library, and a build folder has no lib/quarnelburn/ above bin/.
    return {ExeFolder / QB_PRIVATE_LIBDIR_FROM_BINDIR / kLibraryLayerName,
            ExeFolder / kLibraryLayerName};
}
} // namespace

fs::path ExecutableFolder() {
    std::error_code ec;
    // /proc/self/exe is a Linux link to the running executable; if it cannot be read, the error
    // code leaves the folder empty.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

fs::path VirtualRecorderLibrary(const fs::path &ExeFolder) {
    if (ExeFolder.empty()) return {};
    for (const fs::path &p : Candidates(ExeFolder)) {
        std::error_code ec;
        // lexically_normal folds "bin/../lib" into "lib", so the path returned and reported has no
        // "..".
        if (fs::is_regular_file(p, ec)) return p.lexically_normal();
    }
    return {};
}

fs::path VirtualRecorderLibrary() {
    return VirtualRecorderLibrary(ExecutableFolder());
}

bool UseVirtualRecorder(std::string &Error) {
    const fs::path folder = ExecutableFolder();
    const fs::path library = VirtualRecorderLibrary(folder);
    if (library.empty()) {
        Error = "no virtual recorder library";
        if (!folder.empty()) {
            Error += " (looked for";
            const char *sep = " ";
            for (const fs::path &p : Candidates(folder)) {
                Error += sep + p.lexically_normal().string();
                sep = " and ";
            }
            Error += ")";
        }
        return false;
    }
    ::setenv("QUARNELBURN_ASPI", library.c_str(), 1);
    Error.clear();
    return true;
}

} // namespace qb

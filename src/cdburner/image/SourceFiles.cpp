#include "SourceFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qb {

TSourceFiles::~TSourceFiles() {
    if (folderFd_ >= 0) ::close(folderFd_);
}

int TSourceFiles::Open(const std::string &Path) {
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos || slash + 1 == Path.size())
        return ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (folder_.size() != slash + 1 || Path.compare(0, slash + 1, folder_) != 0) {
        if (folderFd_ >= 0) ::close(folderFd_);
        folder_.assign(Path, 0, slash + 1);
        folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    // A folder that cannot be opened on its own leaves the file to the
    // whole path, so that its failure is reported as the open's own.
    if (folderFd_ < 0) return ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    return ::openat(folderFd_, Path.c_str() + slash + 1, O_RDONLY | O_CLOEXEC);
}

} // namespace qb

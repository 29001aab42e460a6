/*
 * Makes a uniquely named folder under the system temp directory, fills it with files for tests,
 * and on destruction restores owner permissions and deletes the whole tree. Shell runs a command
 * through popen and reports its exit status; HaveTool uses it to probe for a program.
 */
#include "TempDir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace qbtest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qbtest-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and the chosen
    // name is read back from tmpl.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back any permissions a test took away so that everything can go.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors go into ec instead of throwing, so the destructor never throws.
    fs::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string &rel, const std::string &content) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
    if (!f) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

std::string TempDir::WritePattern(const std::string &rel, size_t n, uint32_t seed) const {
    std::string s(n, '\0');
    // The seed is scrambled, then each byte takes the top eight bits of a linear congruential
    // step, because its low bits repeat quickly.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return Write(rel, s);
}

std::string TempDir::MakeDir(const std::string &rel) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p);
    return p.string();
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int Shell(const std::string &command, std::string *out) {
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 65536> buf;
    std::string text;
    size_t n;
    // All output is read before pclose, which waits for the command to end.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        text.append(buf.data(), n);
    const int st = ::pclose(p);
    if (out) *out = text;
    // Ending by a signal, or a failing pclose, gives -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const std::string &name) {
    // command -v exits with 0 only when the name resolves; its output is discarded.
    return Shell("command -v " + name + " >/dev/null 2>&1") == 0;
}

} // namespace qbtest

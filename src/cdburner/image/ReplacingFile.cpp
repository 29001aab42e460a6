#include "ReplacingFile.h"

#include "IsoImage.h" // EInOutError

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {
[[noreturn]] void Throw(const std::string &what, const std::string &file, int err) {
    throw EInOutError(what + " " + file + ": " + std::strerror(err), file);
}
} // namespace

TReplacingFile::TReplacingFile(const std::string &Target, const std::string &What, Links LinkRule)
    : target_(Target), final_(Target), what_(What) {
    struct stat st {};
    if (LinkRule == Links::Refuse && ::lstat(Target.c_str(), &st) == 0) {
        // The name itself is replaced by the rename below, never written through.
        if (S_ISLNK(st.st_mode)) Throw(What, Target, ELOOP);
        if (S_ISDIR(st.st_mode)) Throw(What, Target, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            // A device the caller named (/dev/null) takes the data in place.
            fd_ = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd_ < 0) Throw(What, Target, errno);
            return;
        }
    } else if (LinkRule == Links::Follow && ::stat(Target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Throw(What, Target, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            fd_ = ::open(Target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) Throw(What, Target, errno);
            return;
        }
        char resolved[PATH_MAX];
        if (::realpath(Target.c_str(), resolved)) final_ = resolved;
    }
    std::string tmpl = final_ + ".part-XXXXXX";
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) Throw(What, Target, errno);
    temporary_ = tmpl;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

TReplacingFile::~TReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void TReplacingFile::Commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !temporary_.empty()) Throw(what_, target_, errno);
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) Throw(what_, target_, errno);
    temporary_.clear();
}

} // namespace qb

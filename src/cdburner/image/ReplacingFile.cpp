/*
 * Writes a file so that its target changes only when Commit succeeds. Each constructor first
 * checks what stands at the target. Anything that is not a regular file, such as a device, is
 * opened in place. Otherwise a temporary file is created beside the target, with its name kept
 * within NAME_MAX. Commit renames the temporary file over the target in the same folder. The
 * destructor closes what is still open and removes a temporary file that was never renamed. The
 * second constructor works relative to a duplicated folder descriptor, which it keeps until
 * destruction.
 */
#include "ReplacingFile.h"

#include "IsoImage.h" // EInOutError

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {
[[noreturn]] void Throw(const std::string &what, const std::string &file, int err) {
    throw EInOutError(what + " " + file + ": " + std::strerror(err), file);
}
} // namespace

std::string TemporaryName(const std::string &Name, const std::string &Suffix) {
    size_t keep = Name.size();
    // Example: a 250-byte Name with ".part-XXXXXX" (12 bytes) needs 262 > 255, so keep starts at
    // 243. If byte 243 continues a multibyte character, keep steps back to that character's lead
    // byte, and the cut leaves the whole character out.
    if (keep + Suffix.size() > NAME_MAX) {
        keep = Suffix.size() < NAME_MAX ? NAME_MAX - Suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(Name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return Name.substr(0, keep) + Suffix;
}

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
        // With the link resolved, the rename replaces the file the link names and leaves the link
        // in place. If realpath fails, the path is used as given.
        if (::realpath(Target.c_str(), resolved)) final_ = resolved;
    }
    const size_t slash = final_.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string tmpl = final_.substr(0, base) + TemporaryName(final_.substr(base), ".part-XXXXXX");
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0) Throw(What, Target, errno);
    temporary_ = tmpl;
    // mkostemp creates the file with mode 0600. The umask is read by setting and restoring it, so
    // the file ends up with the mode a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

TReplacingFile::TReplacingFile(int Dir, const std::string &Name, const std::string &Target,
                               const std::string &What)
    : target_(Target), final_(Name), what_(What) {
    dir_ = ::fcntl(Dir, F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) Throw(What, Target, errno);
    // A constructor that throws is not destroyed: the folder goes here.
    const auto fail = [&](int err) {
        ::close(dir_);
        dir_ = -1;
        Throw(What, Target, err);
    };
    struct stat st {};
    if (::fstatat(dir_, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The name itself is replaced by the rename below, never written through.
        if (S_ISLNK(st.st_mode)) fail(ELOOP);
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        if (!S_ISREG(st.st_mode)) {
            fd_ = ::openat(dir_, Name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd_ < 0) fail(errno);
            return;
        }
    }
    std::random_device random;
    // Up to 64 random names are tried. Only EEXIST leads to another try; any other error ends the
    // constructor at once.
    for (int attempt = 0; attempt < 64 && fd_ < 0; ++attempt) {
        const std::string name =
            TemporaryName(Name, ".part-" + std::to_string(random() % 1000000000u));
        // Created new (O_EXCL never follows a link); the umask applies.
        fd_ = ::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       0666);
        if (fd_ >= 0)
            temporary_ = name;
        else if (errno != EEXIST)
            fail(errno);
    }
    if (fd_ < 0) fail(EEXIST);
}

TReplacingFile::~TReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    // The temporary name is relative to dir_ when there is one, so dir_ is closed only after the
    // unlink.
    if (!temporary_.empty()) ::unlinkat(dir_ >= 0 ? dir_ : AT_FDCWD, temporary_.c_str(), 0);
    if (dir_ >= 0) ::close(dir_);
}

void TReplacingFile::Commit() {
    const int fd = fd_;
    fd_ = -1;
    // fd_ is cleared before close so the destructor never closes it again. A close error counts
    // only for a temporary file. A failed rename leaves temporary_ set, so the destructor removes
    // the file.
    if (::close(fd) != 0 && !temporary_.empty()) Throw(what_, target_, errno);
    if (temporary_.empty()) return;
    const int dir = dir_ >= 0 ? dir_ : AT_FDCWD;
    if (::renameat(dir, temporary_.c_str(), dir, final_.c_str()) != 0) Throw(what_, target_, errno);
    temporary_.clear();
}

} // namespace qb

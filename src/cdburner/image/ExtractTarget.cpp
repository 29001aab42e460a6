#include "ExtractTarget.h"

#include "NameRules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

std::string LocalName(const std::string &ImageName) {
    std::string name = ImageName;
    while (name.size() >= 2 && name.back() == '.')
        name.pop_back();
    return name;
}

TExtractionPath ExtractionPath(const std::string &Root, const std::vector<std::string> &Parts,
                               TTargetKind Kind) {
    TExtractionPath r;
    struct stat st {};
    if (::stat(Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.Why = Root + " is not a folder";
        return r;
    }
    std::string path = Root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t i = 0; i < Parts.size(); ++i) {
        const std::string name = LocalName(Parts[i]);
        const std::string problem = NameProblem(name);
        if (!problem.empty()) {
            r.Why = "\"" + PrintableName(Parts[i]) + "\" cannot be created: " + problem;
            return r;
        }
        path += (path == "/" ? "" : "/") + name;
        const bool last = i + 1 == Parts.size();
        const bool folder = !last || Kind == TTargetKind::Folder;
        if (::lstat(path.c_str(), &st) == 0) {
            if (last && Kind == TTargetKind::Link) {
                // A link is replaced by the new one (rename, not through it).
                if (!S_ISLNK(st.st_mode)) {
                    r.Why = path + " exists and is not a symbolic link";
                    return r;
                }
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                r.Why = path + " is a symbolic link; nothing is written through it";
                return r;
            }
            if (folder && !S_ISDIR(st.st_mode)) {
                r.Why = path + " exists and is not a folder";
                return r;
            }
            if (!folder && !S_ISREG(st.st_mode)) {
                r.Why = path + " exists and is not a regular file";
                return r;
            }
            continue;
        }
        if (errno != ENOENT) {
            r.Why = path + ": " + std::strerror(errno);
            return r;
        }
        if (folder && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            r.Why = "cannot create " + path + ": " + std::strerror(errno);
            return r;
        }
        // A folder that appeared meanwhile is checked like any other.
        if (folder && (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            r.Why = path + " is not a folder";
            return r;
        }
    }
    r.Ok = true;
    r.Path = path;
    return r;
}

namespace {

timespec ModifyTime(const TUnixFacts &Unix, TDateTime Recorded) {
    if (Unix.Known) return {static_cast<time_t>(Unix.Modify), 0};
    return {ToTimeT(Recorded), 0};
}

mode_t PermissionBits(const TUnixFacts &Unix, bool KeepSetId) {
    mode_t bits = Unix.Mode & 07777;
    if (!KeepSetId) bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return bits;
}

} // namespace

void RestoreFacts(int Fd, const TUnixFacts &Unix, TDateTime Recorded, bool KeepSetId) {
    if (Unix.Known) ::fchmod(Fd, PermissionBits(Unix, KeepSetId));
    const timespec times[2] = {{0, UTIME_OMIT}, ModifyTime(Unix, Recorded)};
    ::futimens(Fd, times);
}

std::string CreateSymbolicLink(const std::string &Path, const std::string &Target,
                               const TUnixFacts &Unix, TDateTime Recorded) {
    if (Target.empty() || Target.find('\0') != std::string::npos)
        return Path + ": the link has no usable target";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = Path + ".link-" + std::to_string(random() % 1000000000u);
        if (::symlink(Target.c_str(), temporary.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return "cannot create " + Path + ": " + std::strerror(errno);
        }
        const timespec times[2] = {{0, UTIME_OMIT}, ModifyTime(Unix, Recorded)};
        ::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
        // rename() replaces a link of that name itself; a folder that took
        // the name meanwhile makes it fail, and nothing is written.
        if (::rename(temporary.c_str(), Path.c_str()) != 0) {
            const int e = errno;
            ::unlink(temporary.c_str());
            return "cannot create " + Path + ": " + std::strerror(e);
        }
        return {};
    }
    return "cannot create " + Path + ": no free temporary name beside it";
}

std::string RestoreFolderFacts(const std::string &Path, const TUnixFacts &Unix, TDateTime Recorded,
                               bool KeepSetId) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Path + ": " + std::strerror(errno);
    RestoreFacts(fd, Unix, Recorded, KeepSetId);
    ::close(fd);
    return {};
}

} // namespace qb

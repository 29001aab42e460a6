/*
 * Prepares the place on disk where an extracted entry goes, then writes symbolic links, modes and
 * times there. ExtractionPath and ExtractionPathAt open a starting folder and pass it to WalkFrom.
 * WalkFrom goes down one component at a time through descriptors owned by TUniqueFd, never
 * following a link below the start, and creates missing folders along the way. It returns the last
 * folder's descriptor with the final name, and CreateSymbolicLinkAt and RestoreFacts then work on
 * such descriptors instead of path strings.
 */
#include "ExtractTarget.h"

#include "NameRules.h"
#include "ReplacingFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

// Drops trailing dots but keeps at least one character: "README." becomes "README".
std::string LocalName(const std::string &ImageName) {
    std::string name = ImageName;
    while (name.size() >= 2 && name.back() == '.')
        name.pop_back();
    return name;
}

TUniqueFd::~TUniqueFd() {
    if (Fd_ >= 0) ::close(Fd_);
}

TUniqueFd &TUniqueFd::operator=(TUniqueFd &&Other) noexcept {
    if (this != &Other) {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = Other.Fd_;
        Other.Fd_ = -1;
    }
    return *this;
}

namespace {

// The folder Name in the open folder Dir, opened without following a link.
TUniqueFd OpenFolderAt(int Dir, const std::string &Name) {
    return TUniqueFd(::openat(Dir, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// path is only text for messages and the result; every lookup goes through Folder. On any early
// return Ok stays false and Why says why. Otherwise Parent and Name describe the last part, and
// Self is set only when that part is a folder.
TExtractionPath WalkFrom(TUniqueFd Folder, std::string path, const std::vector<std::string> &Parts,
                         TTargetKind Kind) {
    TExtractionPath r;
    struct stat st {};
    // Trailing slashes are trimmed so that the join below adds exactly one; "/" itself stays, and
    // the join then adds none.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t i = 0; i < Parts.size(); ++i) {
        const std::string &name = Parts[i];
        const std::string problem = NameProblem(name);
        if (!problem.empty()) {
            r.Why = "\"" + PrintableName(Parts[i]) + "\" cannot be created: " + problem;
            return r;
        }
        path += (path == "/" ? "" : "/") + name;
        const bool last = i + 1 == Parts.size();
        const bool folder = !last || Kind == TTargetKind::Folder;
        bool exists = false;
        if (::fstatat(Folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            exists = true;
            if (last && Kind == TTargetKind::Link) {
                // A link is replaced by the new one (rename, not through it).
                if (!S_ISLNK(st.st_mode)) {
                    r.Why = path + " exists and is not a symbolic link";
                    return r;
                }
            } else if (S_ISLNK(st.st_mode)) {
                r.Why = path + " is a symbolic link; nothing is written through it";
                return r;
            } else if (folder && !S_ISDIR(st.st_mode)) {
                r.Why = path + " exists and is not a folder";
                return r;
            } else if (!folder && !S_ISREG(st.st_mode)) {
                r.Why = path + " exists and is not a regular file";
                return r;
            }
        } else if (errno != ENOENT) {
            r.Why = path + ": " + std::strerror(errno);
            return r;
        }
        // A last part that is not a folder is neither opened nor created here; the caller gets its
        // folder and its name.
        if (!folder) {
            r.Parent = std::move(Folder);
            r.Name = name;
            break;
        }
        if (!exists && ::mkdirat(Folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
            r.Why = "cannot create " + path + ": " + std::strerror(errno);
            return r;
        }
        // Opened without following a link: a folder swapped for one since
        // the look above (or one that appeared meanwhile) is refused here.
        TUniqueFd next = OpenFolderAt(Folder.get(), name);
        if (!next) {
            r.Why = errno == ELOOP ? path + " is a symbolic link; nothing is written through it"
                                   : path + " is not a folder";
            return r;
        }
        if (last) {
            r.Parent = std::move(Folder);
            r.Name = name;
            r.Self = std::move(next);
        } else {
            Folder = std::move(next);
        }
    }
    // With no parts the start folder itself is the target, and Parent and Name stay empty.
    if (Parts.empty()) r.Self = std::move(Folder);
    r.Ok = true;
    r.Path = path;
    return r;
}

} // namespace

TExtractionPath ExtractionPath(const std::string &Root, const std::vector<std::string> &Parts,
                               TTargetKind Kind) {
    // The target folder itself is the user's choice: it may be reached
    // through a link.
    TUniqueFd root(::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        TExtractionPath r;
        r.Why = Root + " is not a folder";
        return r;
    }
    return WalkFrom(std::move(root), Root, Parts, Kind);
}

TExtractionPath ExtractionPathAt(int Base, const std::string &BasePath,
                                 const std::vector<std::string> &Parts, TTargetKind Kind) {
    // The caller's descriptor is duplicated with close-on-exec, so WalkFrom owns and closes only
    // its copy while Base stays open.
    TUniqueFd base(::fcntl(Base, F_DUPFD_CLOEXEC, 0));
    if (!base) {
        TExtractionPath r;
        r.Why = BasePath + ": " + std::strerror(errno);
        return r;
    }
    return WalkFrom(std::move(base), BasePath, Parts, Kind);
}

namespace {

timespec ModifyTime(const TUnixFacts &Unix, TDateTime Recorded) {
    // A known Unix modify time is used as recorded; otherwise Recorded is read as local time
    // through ToTimeT. Nanoseconds are 0 either way.
    if (Unix.Known) return {static_cast<time_t>(Unix.Modify), 0};
    return {ToTimeT(Recorded), 0};
}

mode_t PermissionBits(const TUnixFacts &Unix, bool KeepSetId) {
    // 07777 keeps the permission, sticky and set-id bits and drops the file type. For example,
    // 0104755 gives 04755, or 0755 when KeepSetId is false.
    mode_t bits = Unix.Mode & 07777;
    if (!KeepSetId) bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return bits;
}

} // namespace

void RestoreFacts(int Fd, const TUnixFacts &Unix, TDateTime Recorded, bool KeepSetId) {
    if (Unix.Known) ::fchmod(Fd, PermissionBits(Unix, KeepSetId));
    // UTIME_OMIT leaves the access time alone. The modify time is set even when Unix.Known is
    // false, taken from Recorded.
    const timespec times[2] = {{0, UTIME_OMIT}, ModifyTime(Unix, Recorded)};
    ::futimens(Fd, times);
}

std::string CreateSymbolicLinkAt(int Dir, const std::string &Name, const std::string &Path,
                                 const std::string &Target, const TUnixFacts &Unix,
                                 TDateTime Recorded) {
    // symlinkat takes a C string, so a target holding a NUL byte would be cut short; such a target
    // is refused, like an empty one.
    if (Target.empty() || Target.find('\0') != std::string::npos)
        return Path + ": the link has no usable target";
    std::random_device random;
    // Up to 16 random temporary names beside Name are tried. Only EEXIST moves on to the next one;
    // any other failure ends the call.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary =
            TemporaryName(Name, ".link-" + std::to_string(random() % 1000000000u));
        if (::symlinkat(Target.c_str(), Dir, temporary.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return "cannot create " + Path + ": " + std::strerror(errno);
        }
        // AT_SYMLINK_NOFOLLOW sets the time of the new link itself, not of its target.
        const timespec times[2] = {{0, UTIME_OMIT}, ModifyTime(Unix, Recorded)};
        ::utimensat(Dir, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
        // renameat() replaces a link of that name itself; a folder that took
        // the name meanwhile makes it fail, and nothing is written.
        if (::renameat(Dir, temporary.c_str(), Dir, Name.c_str()) != 0) {
            // errno is saved before unlinkat can change it, so the message names the rename's
            // failure.
            const int e = errno;
            ::unlinkat(Dir, temporary.c_str(), 0);
            return "cannot create " + Path + ": " + std::strerror(e);
        }
        return {};
    }
    return "cannot create " + Path + ": no free temporary name beside it";
}

std::string CreateSymbolicLink(const std::string &Path, const std::string &Target,
                               const TUnixFacts &Unix, TDateTime Recorded) {
    // "a/b" splits into folder "a" and name "b", "/b" into "/" and "b", and "b" into "." and "b".
    const size_t cut = Path.rfind('/');
    const std::string folder =
        cut == std::string::npos ? "." : (cut == 0 ? "/" : Path.substr(0, cut));
    const std::string name = cut == std::string::npos ? Path : Path.substr(cut + 1);
    TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return "cannot create " + Path + ": " + std::strerror(errno);
    return CreateSymbolicLinkAt(dir.get(), name, Path, Target, Unix, Recorded);
}

std::string RestoreFolderFacts(const std::string &Path, const TUnixFacts &Unix, TDateTime Recorded,
                               bool KeepSetId) {
    // O_NOFOLLOW makes the open fail on a link, so facts are never applied through one to its
    // target.
    const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Path + ": " + std::strerror(errno);
    RestoreFacts(fd, Unix, Recorded, KeepSetId);
    ::close(fd);
    return {};
}

} // namespace qb

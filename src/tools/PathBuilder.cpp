#include "PathBuilder.h"

#include "NameRules.h"
#include "SourceFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::tools {

namespace {
std::string Reason(const std::string &message) {
    std::string r = message;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return std::tolower(c); });
    return r;
}

// A folder's path as the name rules count it: absolute, without "." and ".."
// components or a trailing "/", as a file manager names the folder.
std::string RulePath(const std::string &Path) {
    std::error_code ec;
    std::string out = std::filesystem::absolute(Path, ec).lexically_normal().string();
    if (ec) out = Path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}
} // namespace

TPathBuilder::TPathBuilder(TIsoImage &Image, std::ostream &Err, std::string Program)
    : burner_(Image), builder_(Image), err_(Err), program_(std::move(Program)) {}

void TPathBuilder::Exclude(const std::string &Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0) {
        excludedDev_ = st.st_dev;
        excludedIno_ = st.st_ino;
    }
}

bool TPathBuilder::IsExcluded(const struct stat &St) const {
    return excludedIno_ != 0 && St.st_dev == excludedDev_ && St.st_ino == excludedIno_;
}

bool TPathBuilder::Fail(const std::string &Message) const {
    err_ << program_ << Message << "\n";
    return false;
}

void TPathBuilder::Omit(const std::string &Path, const std::string &Reason) {
    omissions_.push_back({Path, Reason});
}

void TPathBuilder::ReportOmissions() const {
    for (const Omission &o : omissions_)
        err_ << program_ << "left out " << PrintableName(o.Path) << ": " << o.Reason << "\n";
}

bool TPathBuilder::Add(const std::vector<std::string> &Paths) {
    // Every argument must exist before anything is added.
    std::vector<struct stat> status(Paths.size());
    for (size_t i = 0; i < Paths.size(); ++i) {
        const std::string &p = Paths[i];
        if (::stat(p.c_str(), &status[i]) != 0)
            return Fail("cannot read " + p + ": " + std::strerror(errno));
        if (!S_ISDIR(status[i].st_mode) && !S_ISREG(status[i].st_mode))
            return Fail("cannot add " + p + ": not a regular file or folder");
    }
    // A file named on the command line lies at the image root: only its
    // name counts against the path lengths.
    for (size_t i = 0; i < Paths.size(); ++i) {
        const std::string &p = Paths[i];
        if (S_ISDIR(status[i].st_mode)
                ? !AddTree(p, status[i])
                : !AddFile(burner_.RootDir(), std::string(), p, BaseName(p), status[i]))
            return false;
    }
    return true;
}

// Returns false only on a failure that stops the whole image.  St is the
// file's status as the folder walk read it.
bool TPathBuilder::AddFile(TDEntry *dir, const std::string &folder, const std::string &path,
                           const std::string &name, const struct stat &st) {
    int unreadable = 0;
    const TBuildOutcome outcome = builder_.AddFile(dir, folder, name, path, [&](TSearchRec &rec) {
        SearchRecFromStat(name, st, rec);
        // A large file is checked now rather than after the files before
        // it have been copied; a small one is opened soon enough, and a
        // failure then still leaves no image.
        if (rec.Size >= static_cast<int64_t>(SourceCopyBuffer) &&
            ::access(path.c_str(), R_OK) != 0) {
            unreadable = errno;
            return false;
        }
        return true;
    });
    if (outcome.Result == TBuildResult::Unreadable) {
        Fail("cannot read " + path + ": " + std::strerror(unreadable));
        return false;
    }
    NoteFile(path, outcome);
    return true;
}

void TPathBuilder::NoteFile(const std::string &path, const TBuildOutcome &outcome) {
    switch (outcome.Result) {
    case TBuildResult::Added:
    case TBuildResult::Joined:
        break;
    case TBuildResult::LeftOut:
        Omit(path, outcome.Reason);
        break;
    case TBuildResult::AlreadyThere:
    case TBuildResult::NameClash:
        Omit(path, "another entry of that name is already in its folder");
        break;
    default:
        Omit(path, outcome.Reason.empty() ? "the name has 128 characters or more"
                                          : Reason(outcome.Reason));
        break;
    }
}

void TPathBuilder::AddLink(TDEntry *dir, int dirFd, const std::string &folder,
                           const std::string &path, const std::string &name,
                           const struct stat &st) {
    int unreadable = 0;
    const TBuildOutcome outcome = builder_.AddFile(dir, folder, name, path, [&](TSearchRec &rec) {
        if (LinkSearchRec(dirFd, name, st, rec)) return true;
        unreadable = errno;
        return false;
    });
    if (outcome.Result == TBuildResult::Unreadable)
        Omit(path, std::string("the link cannot be read: ") + std::strerror(unreadable));
    else
        NoteFile(path, outcome);
}

TDEntry *TPathBuilder::AddDir(TDEntry *parent, const std::string &rulePath, const std::string &path,
                              const struct stat &st) {
    TSearchRec rec;
    SearchRecFromStat(BaseName(path), st, rec);
    // The folder goes in under its name as Joliet may hold it.
    const TBuildOutcome outcome = builder_.AddFolder(parent, rulePath, rec.Name, &rec);
    if (outcome.Name != rec.Name)
        err_ << program_ << "folder " << PrintableName(path) << " renamed to "
             << PrintableName(outcome.Name) << " to comply with Joliet\n";
    switch (outcome.Result) {
    case TBuildResult::Added:
        return outcome.Dir;
    case TBuildResult::Joined:
        // A second folder of a name already at that place: that is said.
        Omit(path, "another folder of that name is already there; its files join that folder");
        return outcome.Dir;
    case TBuildResult::LeftOut:
        Omit(path, outcome.Reason);
        return nullptr;
    default:
        Omit(path,
             outcome.Reason.empty() ? "the folder cannot be created" : Reason(outcome.Reason));
        return nullptr;
    }
}

bool TPathBuilder::AddTree(const std::string &top, const struct stat &topStatus) {
    struct Pending {
        TDEntry *parent;
        std::string rulePath; // the path the name rules count
        std::string path;
        struct stat st;
    };
    std::vector<Pending> stack{{burner_.RootDir(), RulePath(top), top, topStatus}};
    std::set<std::pair<dev_t, ino_t>> visited;
    std::vector<std::string> names;
    while (!stack.empty()) {
        Pending p = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert({p.st.st_dev, p.st.st_ino}).second) {
            Omit(p.path, "a link back to a folder already in the image");
            continue;
        }
        TDEntry *dir = AddDir(p.parent, p.rulePath, p.path, p.st);
        if (!dir) continue;
        // The folder's entries are looked at through its descriptor: one
        // status call each, without walking the folder's path again.
        const int fd = ::open(p.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *h = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!h) {
            const int e = errno;
            if (fd >= 0) ::close(fd);
            Fail("cannot read folder " + p.path + ": " + std::strerror(e));
            return false;
        }
        names.clear();
        while (dirent *de = ::readdir(h)) {
            const char *n = de->d_name;
            if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names.emplace_back(n);
        }
        std::sort(names.begin(), names.end());
        const std::string prefix = p.path + (p.path.back() == '/' ? "" : "/");
        std::vector<Pending> subdirs;
        bool ok = true;
        for (const std::string &n : names) {
            const std::string child = prefix + n;
            struct stat cs {};
            // With Rock Ridge a symbolic link is kept as the link it is
            // (wherever it points, and whether its target exists or not);
            // without, the image can only hold what it names.
            // (For anything but a link the one status call tells all.)
            const bool seen =
                burner_.RockRidge && ::fstatat(fd, n.c_str(), &cs, AT_SYMLINK_NOFOLLOW) == 0;
            if (seen && S_ISLNK(cs.st_mode)) {
                AddLink(dir, fd, p.rulePath, child, n, cs);
                continue;
            }
            if (!seen && ::fstatat(fd, n.c_str(), &cs, 0) != 0) {
                if (::fstatat(fd, n.c_str(), &cs, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(cs.st_mode)) {
                    Omit(child, "a link to nothing");
                    continue;
                }
                Fail("cannot read " + child + ": " + std::strerror(errno));
                ok = false;
                break;
            }
            if (IsExcluded(cs)) {
                Omit(child, "the image being written");
            } else if (S_ISDIR(cs.st_mode)) {
                subdirs.push_back(
                    {dir, p.rulePath + (p.rulePath == "/" ? "" : "/") + n, child, cs});
            } else if (S_ISREG(cs.st_mode)) {
                if (!AddFile(dir, p.rulePath, child, n, cs)) {
                    ok = false;
                    break;
                }
            } else {
                Omit(child, "not a regular file or folder");
            }
        }
        ::closedir(h);
        if (!ok) return false;
        // Depth-first, children in name order.
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return true;
}

} // namespace qb::tools

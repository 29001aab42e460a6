/*
 * Fills TSearchRec entries from POSIX stat or lstat results: base name, packed DOS time, size,
 * DOS-style attribute flags and the Unix facts. FindFirstRecord follows symbolic links.
 * FindLinkOrRecord does not, and for a link gets the target through LinkSearchRec, which fills the
 * rest through SearchRecFromStat.
 */
#include "SearchRec.h"

#include "DateTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

// Trailing slashes are trimmed, but the first character is always kept: "a/b//" gives "b", "///"
// gives "/" and "abc" gives "abc".
std::string BaseName(const std::string &Path) {
    size_t end = Path.size();
    while (end > 1 && Path[end - 1] == '/')
        --end;
    const size_t slash = Path.rfind('/', end - 1);
    if (slash == std::string::npos) return Path.substr(0, end);
    if (end == 1) return "/";
    return Path.substr(slash + 1, end - slash - 1);
}

void SearchRecFromStat(const std::string &Name, const struct stat &St, TSearchRec &Rec) {
    Rec = TSearchRec{};
    Rec.Name = Name;
    Rec.Time = PackDosDateTime(St.st_mtime);
    Rec.Size = S_ISDIR(St.st_mode) ? 0 : static_cast<int64_t>(St.st_size);
    if (S_ISDIR(St.st_mode)) Rec.Attr |= faDirectory;
    // Marked read-only only when no write bit is set for the owner, the group or others.
    if ((St.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Rec.Attr |= faReadOnly;
    if (!Rec.Name.empty() && Rec.Name[0] == '.') Rec.Attr |= faHidden;
    Rec.Unix.Known = true;
    Rec.Unix.Mode = St.st_mode;
    Rec.Unix.Uid = St.st_uid;
    Rec.Unix.Gid = St.st_gid;
    Rec.Unix.Modify = St.st_mtime;
    Rec.Unix.Access = St.st_atime;
    Rec.Unix.Change = St.st_ctime;
    Rec.Unix.Device = St.st_dev;
    Rec.Unix.Inode = St.st_ino;
    Rec.Unix.Links = static_cast<uint32_t>(St.st_nlink);
}

bool LinkSearchRec(int DirFd, const std::string &Name, const struct stat &St, TSearchRec &Rec) {
    if (!S_ISLNK(St.st_mode)) return false;
    // The size the status gives may be short for some file systems (0 on
    // /proc): read until the buffer is not filled.
    std::string target(St.st_size > 0 ? static_cast<size_t>(St.st_size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(DirFd, Name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        // readlinkat truncates without saying so. A result shorter than the buffer proves the
        // whole target fit, so a full buffer is doubled and read again, giving up past 65536
        // bytes.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        if (target.size() > 65536) return false;
        target.resize(target.size() * 2);
    }
    SearchRecFromStat(Name, St, Rec);
    Rec.Size = 0;
    Rec.Unix.LinkTarget = std::move(target);
    return true;
}

bool FindFirstRecord(const std::string &Path, TSearchRec &Rec) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return false;
    SearchRecFromStat(BaseName(Path), st, Rec);
    return true;
}

bool FindLinkOrRecord(const std::string &Path, TSearchRec &Rec) {
    struct stat st {};
    if (Path.empty() || ::lstat(Path.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
        SearchRecFromStat(BaseName(Path), st, Rec);
        return true;
    }
    // With AT_FDCWD, Path is taken as given. LinkSearchRec stored the whole Path as the name, so
    // the name is replaced with its base name.
    if (!LinkSearchRec(AT_FDCWD, Path, st, Rec)) return false;
    Rec.Name = BaseName(Path);
    return true;
}

} // namespace qb

#include "SearchRec.h"

#include "DateTime.h"

#include <sys/stat.h>

namespace qb {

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
    if ((St.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Rec.Attr |= faReadOnly;
    if (!Rec.Name.empty() && Rec.Name[0] == '.') Rec.Attr |= faHidden;
    Rec.Unix.Known = true;
    Rec.Unix.Mode = St.st_mode;
    Rec.Unix.Uid = St.st_uid;
    Rec.Unix.Gid = St.st_gid;
    Rec.Unix.Modify = St.st_mtime;
    Rec.Unix.Access = St.st_atime;
    Rec.Unix.Change = St.st_ctime;
}

bool FindFirstRecord(const std::string &Path, TSearchRec &Rec) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return false;
    SearchRecFromStat(BaseName(Path), st, Rec);
    return true;
}

} // namespace qb

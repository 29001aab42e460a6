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

bool FindFirstRecord(const std::string &Path, TSearchRec &Rec, bool *Regular) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return false;
    if (Regular) *Regular = S_ISREG(st.st_mode);
    Rec = TSearchRec{};
    Rec.Name = BaseName(Path);
    Rec.Time = PackDosDateTime(st.st_mtime);
    Rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) Rec.Attr |= faDirectory;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Rec.Attr |= faReadOnly;
    if (!Rec.Name.empty() && Rec.Name[0] == '.') Rec.Attr |= faHidden;
    return true;
}

} // namespace qb

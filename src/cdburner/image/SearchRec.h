// The directory-search record the image tree is filled from, and how it is
// read from the local file system.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

// File attribute bits as the tree keeps them.
enum : int32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faDirectory = 0x10,
    faArchive = 0x20,
};

struct TSearchRec {
    std::string Name;      // long name, UTF-8
    int32_t Time = 0;      // packed DOS date-time, local time
    int64_t Size = 0;      // size in bytes
    int32_t Attr = 0;      // attribute bits above
    std::string ShortName; // 8.3 alternate name; empty when there is none
};

// Fills a record for the file or directory at Path (links are followed).
// Returns false when nothing is there.  Attributes: 0x10 for a directory,
// 0x01 when nobody may write it, 0x02 when its name starts with ".".
// Regular, when given, tells whether it is a regular file (not a folder,
// pipe, socket or device).
bool FindFirstRecord(const std::string &Path, TSearchRec &Rec, bool *Regular = nullptr);

// The last component of a path ("a/b/" gives "b").
std::string BaseName(const std::string &Path);

} // namespace qb

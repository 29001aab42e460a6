// The directory-search record the image tree is filled from, and how it is
// read from the local file system.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace qb {

// File attribute bits as the tree keeps them.
enum : int32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faDirectory = 0x10,
    faArchive = 0x20,
};

// What Linux knows of a file beyond its name, size and date: written as
// Rock Ridge, read back from it.
struct TUnixFacts {
    bool Known = false;
    uint32_t Mode = 0; // st_mode: file type and permission bits
    uint32_t Uid = 0, Gid = 0;
    int64_t Modify = 0, Access = 0, Change = 0; // seconds since 1970 UTC
    std::string LinkTarget;                     // a symbolic link's target
    // Which file it is on its file system (st_dev, st_ino; 0 when unknown)
    // and how many names it has there: names of one file are written once.
    uint64_t Device = 0, Inode = 0;
    uint32_t Links = 1;
};

struct TSearchRec {
    std::string Name;      // long name, UTF-8
    int32_t Time = 0;      // packed DOS date-time, local time
    int64_t Size = 0;      // size in bytes
    int32_t Attr = 0;      // attribute bits above
    std::string ShortName; // 8.3 alternate name; empty when there is none
    TUnixFacts Unix;
};

// Fills a record for the file or directory at Path (links are followed).
// Returns false when nothing is there.  Attributes: 0x10 for a directory,
// 0x01 when nobody may write it, 0x02 when its name starts with ".".
bool FindFirstRecord(const std::string &Path, TSearchRec &Rec);
// The same, except that a symbolic link gives the record of the link itself
// (its target read, its size 0) rather than of what it names.
bool FindLinkOrRecord(const std::string &Path, TSearchRec &Rec);

// The same record from what stat() already told about a file named Name, so
// that a folder walk that has the status in hand asks the kernel only once.
void SearchRecFromStat(const std::string &Name, const struct stat &St, TSearchRec &Rec);

// The record of the symbolic link Name in the folder open as DirFd, whose
// own status (lstat) is St: its target read, its size 0 (a link has no
// data of its own).  False when the target cannot be read.
bool LinkSearchRec(int DirFd, const std::string &Name, const struct stat &St, TSearchRec &Rec);

// The last component of a path ("a/b/" gives "b").
std::string BaseName(const std::string &Path);

} // namespace qb

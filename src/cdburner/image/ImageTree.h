// The image tree: one TDEntry per directory, one TFEntry per directory entry.
//
// Each image owns its tree (TIsoImage): nothing in the process shares one.
// The tables keep the creation order that the layout and the image stream
// depend on; beside them the tree keeps indexes (directories by
// path, entries by upper-cased name, each list's tail) so that finding and
// appending cost the same however large the tree grows.  Records come from
// pools that hand them out in blocks, and each directory's name index is one
// open-addressed table: a tree of tens of thousands of entries is built and
// cleared without an allocation per entry.
#pragma once

#include "DateTime.h"
#include "SearchRec.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qb {

struct TFEntry;
struct TGeneratorInput;

// Entries of one directory by their key (the upper-cased long name): the
// first entry of each key in list order.
class TNameIndex {
public:
    TFEntry *Find(std::string_view Key) const;
    // Indexes Entry under its key unless an entry of that key is there.
    void Add(TFEntry *Entry);
    // The entry of Entry's key becomes Entry.
    void Set(TFEntry *Entry);
    // Drops Entry, when it is the one indexed under its key.
    void Remove(const TFEntry *Entry);

private:
    size_t Slot(std::string_view Key) const; // where Key is or would go
    void Grow();
    std::vector<TFEntry *> slots_; // null: free; Gone(): a removed entry's place
    size_t live_ = 0, taken_ = 0;  // entries; entries and removed places
};

struct TDEntry {
    std::string ShortName; // ISO 9660 identifier (upper case)
    std::string LongName;  // Joliet identifier
    int64_t DirSize = 0;   // bytes of its ISO 9660 records (set by the layout)
    int64_t DirSizeJ = 0;  // bytes of its Joliet records
    std::string Path;      // "\" or "\A\B", upper case: the key of FindDir
    int32_t DirSector = 0; // first sector of its records within the record area
    int32_t DirSectorJ = 0;
    int32_t Number = 0; // position in path-table order, from 1
    TDEntry *Parent = nullptr;
    TFEntry *FirstEntry = nullptr;

    // Indexes, kept by the tree.
    TFEntry *LastEntry = nullptr;
    TNameIndex ByName; // upper LongName -> first such entry
    int32_t Order = 0; // creation stamp: ties in the path-table order

    // Set by a Rock Ridge layout: the entry standing for the folder in its
    // parent (none for the root), and how many folders it holds.
    const TFEntry *Self = nullptr;
    uint32_t SubDirs = 0;
    // Its Joliet and ISO 9660 names when its whole name does not fit Joliet
    // (Rock Ridge keeps that); empty otherwise.  Set by the layout.
    std::string ShortenedJ, ShortenedIso;
    uint32_t RrSectors = 0; // sectors of continuation areas after its records
};

struct TFEntry {
    std::string ShortName;  // ISO 9660 name without version (upper case)
    std::string LongName;   // Joliet name without version
    std::string SourcePath; // empty for imported entries and subdirectory entries
    bool Imported = false;  // data already on the disc at Extent
    TDateTime DateTime = 0; // local time
    int64_t FileSize = 0;
    int64_t FileSizeJ = 0;
    int32_t Extent = 0; // relative to the first file sector, absolute when Imported
    int32_t ExtentJ = 0;
    int32_t Attr = 0;
    TDEntry *Dir = nullptr; // the subdirectory a subdirectory entry stands for
    TFEntry *Next = nullptr;

    std::string NameKey; // upper-cased LongName, the key in its directory's index
    // The caller's own mark for the entry (0 unless it sets one): the image
    // keeps it and gives it back in its list of laid-out files.
    int32_t Tag = 0;

    // Rock Ridge: the whole name (without the "." the Joliet name gets when
    // it has none), the Linux facts when known, and the serial number the
    // layout gives the entry.
    std::string RrName;
    TUnixFacts Unix;
    uint32_t Serial = 0;
    // Its Joliet and ISO 9660 names when its whole name does not fit Joliet
    // (Rock Ridge keeps that); empty otherwise.  Set by the layout.
    std::string ShortenedJ, ShortenedIso;
    // Set for a file whose bytes the program makes as the stream reaches
    // it (TIsoImage::AddGeneratedFile); SourcePath is then empty.
    std::shared_ptr<const std::function<std::string(const TGeneratorInput &)>> Generator;
    // Names of one file (hard links, with Rock Ridge): every name but the
    // first points at the first one's data, which is written once, and all
    // count the names the image holds.  Set by the layout.
    const TFEntry *SameData = nullptr;
    uint32_t DataNames = 1;
};

constexpr int32_t MaxDirectories = 8191; // root included
constexpr int32_t MaxEntries = 65535;

class TImageTree {
public:
    std::vector<TDEntry *> Dirs;       // creation order, root first
    std::vector<TDEntry *> PathTable;  // path-table order (after the layout)
    std::vector<TDEntry *> PathTableJ; // the same for Joliet
    std::vector<TFEntry *> Files;      // creation order
    int32_t TimeZoneDiff = 0;          // 15-minute units east of GMT

    int32_t DirCounter() const { return static_cast<int32_t>(Dirs.size()); }
    int32_t FileCounter() const { return static_cast<int32_t>(Files.size()); }
    TDEntry *Root() const { return Dirs.empty() ? nullptr : Dirs[0]; }

    // Frees every record.
    void Clear();
    // New records appended to the tables; nullptr when the table is full.
    TDEntry *NewDir();
    TFEntry *NewEntry();
    // Registers a directory's Path in the index (call once Path is set).
    void IndexDir(TDEntry *Dir);
    // Appends an entry at the tail of Dir's list and indexes its name.
    void Append(TDEntry *Dir, TFEntry *Entry);
    // Re-keys an entry after its LongName changed.
    void Rename(TDEntry *Dir, TFEntry *Entry);

    // Lookup by the Path key (already upper-cased, no trailing "\"); the root
    // is not in the index.
    TDEntry *DirByPath(const std::string &Key) const;
    // First entry of Dir whose upper-cased LongName is Key.
    TFEntry *EntryByName(const TDEntry *Dir, const std::string &Key) const;

    // Unlinks Entry from Dir and frees it, with the whole subtree of a
    // subdirectory entry; the tables close their gaps in one pass.
    void Remove(TDEntry *Dir, TFEntry *Entry);

    ~TImageTree();

private:
    // Records handed out in blocks; a record given back is reused.
    template <class T> class TPool {
    public:
        T *New();
        void Delete(T *Record);
        // Forgets every record; the caller has destroyed the live ones.
        void Release();

    private:
        struct alignas(T) Slot {
            std::byte Bytes[sizeof(T)];
        };
        static constexpr size_t kBlock = 1024;
        std::vector<std::unique_ptr<Slot[]>> blocks_;
        size_t used_ = kBlock; // records handed out of the last block
        std::vector<T *> free_;
    };

    TPool<TDEntry> DirPool;
    TPool<TFEntry> EntryPool;
    std::unordered_map<std::string, TDEntry *> PathIndex;
    int32_t NextOrder = 0;
};

} // namespace qb

// TIsoImage: the volume layout and the volume structures it writes into
// HeaderStream.  The sizes are computed in one pass and the structures
// written in another; the writers check that both agree.
#include "IsoImage.h"

#include "LongNames.h"
#include "NameRules.h"
#include "RockRidge.h"
#include "TextCodec.h"
#include "VolumeStructures.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>

namespace qb {

namespace {

constexpr int64_t kSector = SectorSize;

// From this many entries on, a layout makes its Joliet records on a thread
// of their own.
constexpr size_t kRecordsOnTheirOwnThread = 4096;

struct TRrWriter;
// Appends the directory records of every folder of the tree, in layout
// order; with Rr, the ISO 9660 records with Rock Ridge.
void WriteDirectories(const TImageTree &tree, std::vector<uint8_t> &out, bool joliet,
                      uint32_t firstSector, uint32_t firstFile, TRrWriter *rr = nullptr);

int64_t SectorsFor(int64_t bytes) {
    return (bytes + kSector - 1) / kSector;
}

// An entry's Joliet name: its whole name, or the shortened one.
const std::string &JolietNameOf(const TFEntry *e) {
    return e->ShortenedJ.empty() ? e->LongName : e->ShortenedJ;
}
const std::string &JolietNameOf(const TDEntry *d) {
    return d->ShortenedJ.empty() ? d->LongName : d->ShortenedJ;
}
const std::string &IsoNameOf(const TFEntry *e) {
    return e->ShortenedIso.empty() ? e->ShortName : e->ShortenedIso;
}
const std::string &IsoNameOf(const TDEntry *d) {
    return d->ShortenedIso.empty() ? d->ShortName : d->ShortenedIso;
}

// The identifier a directory record carries for an entry.
std::string Identifier(const TFEntry *e, bool joliet) {
    const bool isDir = e->Dir != nullptr;
    if (joliet) return ToUcs2BE(isDir ? JolietNameOf(e) : JolietNameOf(e) + ";1");
    return ToIso8(isDir ? IsoNameOf(e) : IsoNameOf(e) + ";1");
}

int IdentifierLength(const TFEntry *e, bool joliet) {
    const bool isDir = e->Dir != nullptr;
    const int chars = static_cast<int>(CharLength(joliet ? JolietNameOf(e) : IsoNameOf(e)));
    const int l = chars + (isDir ? 0 : 2);
    return joliet ? 2 * l : l;
}

// A file's data in extents: one when its size fits the record's 32-bit
// length, else as many as it takes of the largest whole-sector extent below
// 4 GiB (ISO 9660 level 3), each but the last marked "more extents follow".
// The extents of one file follow each other on the disc.
constexpr int64_t kExtentBytes = 0xFFFFF800;
constexpr uint32_t kExtentSectors = static_cast<uint32_t>(kExtentBytes / kSector);

int Sections(const TFEntry *e, bool joliet) {
    const int64_t size = joliet ? e->FileSizeJ : e->FileSize;
    if (e->Dir || size <= 0xFFFFFFFFLL) return 1;
    return static_cast<int>((size + kExtentBytes - 1) / kExtentBytes);
}

int64_t DirWidth(const TDEntry *dir, bool joliet) {
    int64_t sectors = 1;
    int64_t used = 2 * 34; // "." and ".."
    for (const TFEntry *e = dir->FirstEntry; e; e = e->Next) {
        const int64_t len = iso::RecordLength(IdentifierLength(e, joliet));
        for (int k = Sections(e, joliet); k > 0; --k) {
            if (len > kSector - used) {
                ++sectors;
                used = 0;
            }
            used += len;
        }
    }
    return sectors * kSector;
}

void PadToSector(std::vector<uint8_t> &out) {
    const size_t rest = out.size() % kSector;
    if (rest) out.resize(out.size() + (kSector - rest), 0);
}

// ---- Rock Ridge ----------------------------------------------------------------

// A tree date (local time) as seconds since 1970 UTC.
int64_t UnixSeconds(TDateTime date) {
    return static_cast<int64_t>(ToTimeT(date));
}

TRrTime RrTime(int64_t seconds) {
    return {true, seconds, 0};
}

} // namespace

// The Rock Ridge facts of the records of one image: every record's facts
// depend only on the tree, so sizing and writing see the same bytes.
class TRrRecords {
public:
    TRrRecords(const TImageTree &tree, TDateTime rootDate) : tree_(tree) {
        rootTime_ = rootDate != 0 ? RrTime(UnixSeconds(rootDate)) : TRrTime{};
    }

    // Entries' facts: the file's own when known, otherwise those of a file
    // anybody may read (and enter, for a folder) dated as its record.  The
    // type always follows the record: a folder is a folder, and a link is
    // kept only with a target.
    TRrFacts Entry(const TFEntry *e) const {
        TRrFacts f = Facts(e);
        f.Kind = TRrRecordKind::Entry;
        f.Name = e->RrName.empty() ? e->LongName : e->RrName;
        if ((f.Mode & S_IFMT) == S_IFLNK) f.LinkTarget = e->Unix.LinkTarget;
        return f;
    }

    // A folder's "." (Kind Dot) or its parent's ".." (Kind DotDot).
    TRrFacts Dir(const TDEntry *d, TRrRecordKind kind) const {
        const TDEntry *which = kind == TRrRecordKind::DotDot && d->Parent ? d->Parent : d;
        TRrFacts f;
        if (which->Self) {
            f = Facts(which->Self);
        } else {
            f.Mode = S_IFDIR | 0755;
            f.Links = 2 + which->SubDirs;
            f.Serial = 1;
            f.Modify = f.Access = f.Change = rootTime_;
        }
        f.Kind = kind;
        f.IsRoot = d == tree_.Root();
        return f;
    }

private:
    TRrFacts Facts(const TFEntry *e) const {
        TRrFacts f;
        const TUnixFacts &u = e->Unix;
        const bool isDir = e->Dir != nullptr;
        uint32_t mode;
        if (u.Known) {
            mode = u.Mode;
            f.Uid = u.Uid;
            f.Gid = u.Gid;
            f.Modify = RrTime(u.Modify);
            f.Access = RrTime(u.Access);
            f.Change = RrTime(u.Change);
        } else {
            mode = isDir ? 0755 : 0644;
            f.Modify = f.Access = f.Change = RrTime(UnixSeconds(e->DateTime));
        }
        if (isDir)
            mode = (mode & 07777) | S_IFDIR;
        else if ((mode & S_IFMT) != S_IFLNK || u.LinkTarget.empty() || e->FileSize != 0)
            mode = (mode & 07777) | S_IFREG;
        f.Mode = mode;
        f.Links = isDir ? 2 + e->Dir->SubDirs : e->DataNames;
        f.Serial = e->SameData ? e->SameData->Serial : e->Serial;
        return f;
    }

    const TImageTree &tree_;
    TRrTime rootTime_;
};

namespace {

constexpr int kDotRecord = 34; // "." and ".." without System Use

// A folder's ISO 9660 records with Rock Ridge, and their continuation
// areas counted from `next` on (areas of one folder share sectors).
int64_t DirWidthRr(const TDEntry *dir, const TRrRecords &rr, TRrPlace &next) {
    int64_t sectors = 1;
    int64_t used = 0;
    auto add = [&](const TRrFacts &facts, int idLen) {
        const TRrSize size = RockRidgeSize(facts, idLen);
        const int64_t len = iso::RecordLength(idLen) + static_cast<int64_t>(size.SystemUse);
        if (len > kSector - used) {
            ++sectors;
            used = 0;
        }
        used += len;
        CountContinuations(size, next);
    };
    add(rr.Dir(dir, TRrRecordKind::Dot), 1);
    add(rr.Dir(dir, TRrRecordKind::DotDot), 1);
    for (const TFEntry *e = dir->FirstEntry; e; e = e->Next) {
        // Every extent's record carries the file's Rock Ridge entries.
        const TRrFacts facts = rr.Entry(e);
        for (int k = Sections(e, false); k > 0; --k)
            add(facts, IdentifierLength(e, false));
    }
    return sectors * kSector;
}

// Sectors that areas placed from {0, 0} up to `next` take.
uint32_t SectorsUpTo(const TRrPlace &next) {
    return next.Block + (next.Offset > 0 ? 1 : 0);
}

} // namespace

int64_t TIsoImage::FileAndDirDescriptorWidth(const TDEntry *Dir) {
    return DirWidth(Dir, false);
}
int64_t TIsoImage::FileAndDirDescriptorWidthJ(const TDEntry *Dir) {
    return DirWidth(Dir, true);
}

int64_t TIsoImage::PathTableWidth() const {
    const auto &dirs = Tree_.PathTable;
    int64_t size = 10;
    for (size_t i = 1; i < dirs.size(); ++i) {
        const int64_t n = static_cast<int64_t>(CharLength(IsoNameOf(dirs[i])));
        size += 8 + n + (n % 2);
    }
    return size;
}

int64_t TIsoImage::PathTableWidthJ() const {
    const auto &dirs = Tree_.PathTableJ;
    int64_t size = 10;
    for (size_t i = 1; i < dirs.size(); ++i)
        size += 8 + 2 * static_cast<int64_t>(CharLength(JolietNameOf(dirs[i])));
    return size;
}

// Path-table order: the root, then level by level; within a level grouped by
// the parent's number, within a parent by the ISO 9660 identifier as bytes
// (a prefix first), siblings with the same identifier in creation order.
// A breadth-first walk that visits each directory's children in identifier
// order gives exactly this order in one pass.
void TIsoImage::OrderDirectories() {
    TImageTree &tree = Tree_;
    std::vector<TDEntry *> order;
    order.reserve(tree.Dirs.size());
    TDEntry *root = tree.Root();
    order.push_back(root);
    std::vector<std::pair<std::string, TDEntry *>> children;
    for (size_t at = 0; at < order.size(); ++at) {
        children.clear();
        for (TFEntry *e = order[at]->FirstEntry; e; e = e->Next)
            if (e->Dir) children.emplace_back(ToIso8(IsoNameOf(e->Dir)), e->Dir);
        std::sort(children.begin(), children.end(), [](const auto &a, const auto &b) {
            if (a.first != b.first) return a.first < b.first;
            return a.second->Order < b.second->Order;
        });
        for (auto &c : children)
            order.push_back(c.second);
    }
    if (order.size() != tree.Dirs.size())
        throw std::logic_error("image tree: a directory is not reachable from the root");
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->Number = static_cast<int32_t>(i + 1);
    tree.PathTable = order;
    tree.PathTableJ = std::move(order);
}

bool TIsoImage::PrepareFile(std::string &Why) {
    Why.clear();
    if (JolietFileSystem && !RockRidge) {
        if (const std::string path = NameTooLongForJoliet(); !path.empty()) {
            Why = "NAME TOO LONG FOR A JOLIET RECORD: " + path;
            HeaderStream.clear();
            return false;
        }
    }
    LayOut(0);
    return true;
}

std::string TIsoImage::NameTooLongForJoliet() const {
    const TImageTree &tree = Tree_;
    for (const TDEntry *d : tree.Dirs)
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (JolietRecordFits(e->LongName, e->Dir != nullptr)) continue;
            return PathOf(d, e->LongName);
        }
    return {};
}

// Entries whose whole name Joliet cannot hold (taken with Rock Ridge on)
// get shortened Joliet and ISO 9660 names, the same at every run.  So do
// names that hold characters Joliet forbids (";" would even cut the name
// for its readers), from this project or from another program's Rock
// Ridge: Joliet gets "_" in their place, or a shortened name where that
// name is taken in the folder; Rock Ridge keeps them.
void TIsoImage::ShortenLongNames() {
    Shortened_.clear();
    std::vector<TFolderName> names;
    for (TDEntry *d : Tree_.Dirs) {
        bool any = false;
        for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
            e->ShortenedJ.clear();
            e->ShortenedIso.clear();
            if (e->Dir) {
                e->Dir->ShortenedJ.clear();
                e->Dir->ShortenedIso.clear();
            }
            any = any || !JolietNameFits(e->LongName, e->Dir != nullptr) ||
                  JolietNameDiffers(e->LongName);
        }
        if (!RockRidge || !any) continue;
        names.clear();
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next)
            names.push_back({e->LongName, e->Dir != nullptr, e->ShortName});
        const std::vector<TShortNames> shortNames = ShortenFolderNames(names);
        size_t i = 0;
        for (TFEntry *e = d->FirstEntry; e; e = e->Next, ++i) {
            const TShortNames &n = shortNames[i];
            if (!n.Shortened) continue;
            e->ShortenedJ = n.Joliet;
            e->ShortenedIso = n.Iso;
            if (!e->Dir && n.Iso.find('.') == std::string::npos) e->ShortenedIso += '.';
            if (e->Dir) {
                e->Dir->ShortenedJ = e->ShortenedJ;
                e->Dir->ShortenedIso = e->ShortenedIso;
            }
            Shortened_.push_back(
                {PathOf(d, e->LongName), e->ShortenedJ, e->Dir != nullptr, e->Imported});
            if (OnMessage)
                OnMessage("NAME SHORTENED FOR JOLIET AND ISO 9660: " + Shortened_.back().Path +
                              " IS " + n.Joliet,
                          1);
        }
    }
}

// Names of one local file (the same device and inode) and names of one
// imported file (the same extent) become one file with several names: the
// first name in layout order carries the data.  Only a Rock Ridge image says
// so (PX link counts, one serial number); without it every name keeps its
// own copy, as it always did.
void TIsoImage::JoinHardLinks() {
    struct Key {
        uint64_t A, B;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            return std::hash<uint64_t>()(k.A * 0x9E3779B97F4A7C15ull ^ k.B);
        }
    };
    std::unordered_map<Key, TFEntry *, KeyHash> first;
    std::vector<TFEntry *> joined;
    for (TDEntry *d : Tree_.Dirs)
        for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir) continue;
            // Only a file that says it has more names than one is looked for
            // (PX or st_nlink): a tree without hard links costs nothing here.
            const TUnixFacts &u = e->Unix;
            if (!u.Known || u.Links < 2) continue;
            Key key{};
            if (e->Imported) {
                if (e->FileSize == 0) continue;
                key = {~uint64_t{0}, static_cast<uint32_t>(e->Extent)};
            } else {
                if (u.Inode == 0 || (u.Mode & S_IFMT) != S_IFREG || e->SourcePath.empty()) continue;
                key = {u.Device, u.Inode};
            }
            auto [at, fresh] = first.try_emplace(key, e);
            if (fresh) continue;
            TFEntry *owner = at->second;
            // A file that changed size between two looks is not one file.
            if (owner->FileSize != e->FileSize || owner->Imported != e->Imported) continue;
            e->SameData = owner;
            ++owner->DataNames;
            joined.push_back(e);
        }
    for (TFEntry *e : joined)
        e->DataNames = e->SameData->DataNames;
}

std::string TIsoImage::PathOf(const TDEntry *Dir, const std::string &Name) const {
    std::string path = "/" + Name;
    for (const TDEntry *p = Dir; p && p != Tree_.Root(); p = p->Parent)
        path = "/" + p->LongName + path;
    return path;
}

void TIsoImage::LayOut(uint32_t Start) {
    TImageTree &tree = Tree_;
    TreeChanged();
    SessionStart = Start;
    ShortenLongNames();
    OrderDirectories();

    PathTableSize = PathTableWidth();
    PathTableSizeJ = PathTableWidthJ();
    const int64_t T = SectorsFor(PathTableSize);
    const int64_t TJ = SectorsFor(PathTableSizeJ);
    const int64_t J = JolietFileSystem ? 1 : 0;

    const bool rr = RockRidge;
    for (TFEntry *e : tree.Files) {
        e->SameData = nullptr;
        e->DataNames = 1;
    }
    std::unique_ptr<TRrRecords> rrRecords;
    if (rr) {
        // Serial numbers and folder counts first: the facts of every record
        // depend on them.
        uint32_t serial = 1; // the root's
        for (TDEntry *d : tree.Dirs) {
            d->SubDirs = 0;
            if (d == tree.Root()) d->Self = nullptr;
        }
        for (TDEntry *d : tree.Dirs)
            for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
                e->Serial = ++serial;
                if (e->Dir) {
                    e->Dir->Self = e;
                    ++d->SubDirs;
                }
            }
        JoinHardLinks();
        rrRecords = std::make_unique<TRrRecords>(tree, DateCreation);
    }
    // With Rock Ridge, each folder's continuation areas take the sectors
    // right after its records: a reader that goes through the image in
    // order (libarchive) finds them there before it goes on.
    int64_t sector = 0, sectorJ = 0;
    DirRecordsSize = DirRecordsSizeJ = 0;
    ContinuationSectors = 0;
    for (TDEntry *d : tree.Dirs) {
        TRrPlace areas{0, 0};
        d->DirSize = rr ? DirWidthRr(d, *rrRecords, areas) : FileAndDirDescriptorWidth(d);
        d->RrSectors = rr ? SectorsUpTo(areas) : 0;
        d->DirSizeJ = FileAndDirDescriptorWidthJ(d);
        d->DirSector = static_cast<int32_t>(sector);
        d->DirSectorJ = static_cast<int32_t>(sectorJ);
        sector += d->DirSize / kSector + d->RrSectors;
        sectorJ += d->DirSizeJ / kSector;
        DirRecordsSize += d->DirSize + int64_t{d->RrSectors} * kSector;
        DirRecordsSizeJ += d->DirSizeJ;
        ContinuationSectors += d->RrSectors;
    }

    const int64_t S = Start;
    const int64_t P = S + 19 + J;
    PathTableL = static_cast<uint32_t>(P);
    PathTableM = static_cast<uint32_t>(P + T);
    PathTableLJ = J ? static_cast<uint32_t>(P + 2 * T) : 0;
    PathTableMJ = J ? static_cast<uint32_t>(P + 2 * T + TJ) : 0;
    DirRecordsStart = static_cast<uint32_t>(P + 2 * T + J * 2 * TJ);
    DirRecordsStartJ = J ? static_cast<uint32_t>(DirRecordsStart + DirRecordsSize / kSector) : 0;
    FirstFileSector = static_cast<uint32_t>(DirRecordsStart + DirRecordsSize / kSector +
                                            J * DirRecordsSizeJ / kSector);

    // File sectors, in the order the image stream writes the data: the
    // files read from sources, then the generated ones, which may list them.
    int64_t R = 0;
    std::vector<TFEntry *> generated;
    for (TDEntry *d : tree.Dirs) {
        for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Generator && !e->Dir && !e->Imported) {
                generated.push_back(e);
                e->FileSize = e->FileSizeJ = 0;
                e->Extent = e->ExtentJ = 0;
            } else if (e->Dir) {
                e->FileSize = e->Dir->DirSize;
                e->FileSizeJ = e->Dir->DirSizeJ;
                e->Extent = e->Dir->DirSector;
                e->ExtentJ = e->Dir->DirSectorJ;
            } else if (e->Imported) {
                // already on the disc
            } else if (e->SameData) {
                // another name of a file laid out before it
                e->Extent = e->ExtentJ = e->SameData->Extent;
                e->FileSizeJ = e->FileSize;
            } else if (e->FileSize == 0) {
                e->Extent = e->ExtentJ = 0;
                e->FileSizeJ = 0;
            } else {
                e->FileSizeJ = e->FileSize;
                e->Extent = e->ExtentJ = static_cast<int32_t>(R);
                R += SectorsFor(e->FileSize);
            }
        }
    }
    if (!generated.empty()) {
        // Every other file has its place now; a generated file's size (its
        // text lists sectors) follows from them.
        const std::vector<TLaidOutFile> files = ListFiles();
        for (TFEntry *e : generated) {
            const int64_t size = static_cast<int64_t>(
                (*e->Generator)(TGeneratorInput{files, SessionStart, nullptr}).size());
            e->FileSize = e->FileSizeJ = size;
            if (size != 0) {
                e->Extent = e->ExtentJ = static_cast<int32_t>(R);
                R += SectorsFor(size);
            }
        }
    }
    FileSectors = static_cast<uint32_t>(R);
    EndSector = static_cast<int64_t>(FirstFileSector) + R;

    // Second pass: the structures themselves.
    HeaderStream.clear();
    HeaderStream.reserve(static_cast<size_t>((FirstFileSector - S) * kSector));
    HeaderStream.resize(16 * kSector, 0); // system area
    ImageSize = EndSector - S;            // the descriptors record it
    WriteVolumeDescriptor(false);
    WriteVolumeDescriptor(false);
    if (JolietFileSystem) WriteVolumeDescriptor(true);
    WriteTVD();
    WritePathTable(DirRecordsStart, false);
    WritePathTable(DirRecordsStart, true);
    if (JolietFileSystem) {
        WritePathTableJ(DirRecordsStartJ, false);
        WritePathTableJ(DirRecordsStartJ, true);
    }
    // A large tree's Joliet records are made on a thread of their own while
    // the ISO 9660 ones are: both only read the tree.
    std::vector<uint8_t> jolietRecords;
    std::future<void> jolietMade;
    if (JolietFileSystem && Tree_.Files.size() >= kRecordsOnTheirOwnThread)
        jolietMade = std::async(std::launch::async, [&] {
            jolietRecords.reserve(static_cast<size_t>(DirRecordsSizeJ));
            WriteDirectories(Tree_, jolietRecords, true, DirRecordsStartJ, FirstFileSector);
        });
    if (rr)
        WriteDirectoriesRr(*rrRecords);
    else
        WriteFileAndDirDescriptor(DirRecordsStart, FirstFileSector);
    if (jolietMade.valid()) {
        jolietMade.get();
        HeaderStream.insert(HeaderStream.end(), jolietRecords.begin(), jolietRecords.end());
    } else if (JolietFileSystem) {
        WriteFileAndDirDescriptorJ(DirRecordsStartJ, FirstFileSector);
    }

    if (static_cast<int64_t>(HeaderStream.size()) != (FirstFileSector - S) * kSector)
        throw std::logic_error("image layout: the header written does not match its layout");
    LaidOut_ = true;
}

int64_t TIsoImage::GetImageSize() const {
    if (WritePostGap && ImageSize < PostGapSectors) return PostGapSectors;
    return ImageSize;
}

// ---- What the image holds ----------------------------------------------------

std::shared_ptr<const std::vector<TLaidOutFile>> TIsoImage::LaidOutList() const {
    if (!LaidOut_) {
        static const auto none = std::make_shared<const std::vector<TLaidOutFile>>();
        return none;
    }
    return CurrentList();
}

std::shared_ptr<const std::vector<TLaidOutFile>> TIsoImage::CurrentList() const {
    if (!LaidOut_) return std::make_shared<const std::vector<TLaidOutFile>>(ListFiles());
    if (!Listed_) Listed_ = std::make_shared<const std::vector<TLaidOutFile>>(ListFiles());
    return Listed_;
}

namespace {
// Folder + "/" + Name in one allocation.
std::string Joined(const std::string &Folder, std::string_view Name) {
    std::string path;
    path.reserve(Folder.size() + 1 + Name.size());
    path.append(Folder).append(1, '/').append(Name);
    return path;
}

// An entry's path as a mounted disc shows it: Folder's, "/" and its name.
// Linux reads Rock Ridge names first (taken as they are, without a copy);
// a Joliet name loses its trailing dots there, as it does on Windows.
std::string DiscPathOf(const std::string &Folder, const TFEntry *e, bool rockRidge, bool joliet) {
    if (rockRidge) return Joined(Folder, e->RrName.empty() ? e->LongName : e->RrName);
    std::string name = joliet ? JolietNameOf(e) : IsoNameOf(e);
    if (!joliet) {
        for (char &c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    while (name.size() >= 2 && name.back() == '.')
        name.pop_back();
    return Joined(Folder, name);
}
} // namespace

bool TIsoImage::HasGeneratedFiles() const {
    for (const TFEntry *e : Tree_.Files)
        if (e->Generator && !e->Dir && !e->Imported) return true;
    return false;
}

std::vector<TLaidOutFile> TIsoImage::ListFiles() const {
    std::vector<TLaidOutFile> files;
    files.reserve(Tree_.Files.size());
    // A folder's path is made once from its parent's, which was made before
    // it (a parent is always created first), and so is its path on a
    // mounted disc, from the entry that stands for it in its parent.
    std::unordered_map<const TDEntry *, std::string> paths, discPaths;
    paths.reserve(Tree_.Dirs.size());
    discPaths.reserve(Tree_.Dirs.size());
    for (const TDEntry *d : Tree_.Dirs) {
        const auto up = paths.find(d->Parent);
        std::string &path = paths[d];
        if (d != Tree_.Root() && up != paths.end()) path = Joined(up->second, d->LongName);
        const std::string &discPath = discPaths[d];
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir) {
                discPaths[e->Dir] = DiscPathOf(discPath, e, RockRidge, JolietFileSystem);
                continue;
            }
            TLaidOutFile &f = files.emplace_back();
            f.DiscPath = DiscPathOf(discPath, e, RockRidge, JolietFileSystem);
            f.Generated = e->Generator != nullptr && !e->Imported;
            f.ImagePath = Joined(path, e->LongName);
            f.SourcePath = e->SourcePath;
            f.Size = e->FileSize;
            f.DateTime = e->DateTime;
            f.Imported = e->Imported;
            f.Tag = e->Tag;
            if (!e->ShortenedIso.empty()) f.Shortened = e->ShortenedJ;
            f.Sectors = static_cast<uint32_t>(SectorsFor(e->FileSize));
            if (e->Imported)
                f.FirstSector = static_cast<uint32_t>(e->Extent);
            else if (e->FileSize != 0)
                f.FirstSector = FirstFileSector + static_cast<uint32_t>(e->Extent);
        }
    }
    return files;
}

std::string TIsoImage::ImportedFileWithin(int64_t First, int64_t End) const {
    for (const TFEntry *e : Tree_.Files) {
        if (!e->Imported || e->FileSize == 0) continue;
        const int64_t first = static_cast<uint32_t>(e->Extent);
        const int64_t last = first + SectorsFor(e->FileSize);
        if (first < End && last > First) return e->LongName;
    }
    return {};
}

// ---- Volume descriptors ----------------------------------------------------

namespace {

void PutRootRecord(uint8_t *p, uint32_t extent, int64_t size) {
    std::vector<uint8_t> rec;
    iso::AppendDirRecord(
        rec, {extent, static_cast<uint32_t>(size), nullptr, 0, 2, std::string_view("\0", 1)});
    std::memcpy(p, rec.data(), rec.size());
}

} // namespace

// The primary descriptor (type 1) and the Joliet supplementary one (type 2)
// share their layout; the Joliet one carries UCS-2 text, the escape sequence
// of UCS-2 Level 1, its own path tables and root, and file identifiers one
// byte shorter (18 UCS-2 characters in 37 bytes).
void TIsoImage::WriteVolumeDescriptor(bool Joliet) {
    const auto Text = Joliet ? iso::PutTextJ : iso::PutText;
    const size_t FileIdLen = Joliet ? 36 : 37;
    uint8_t d[kSector] = {};
    d[0] = Joliet ? 2 : 1;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    d[7] = 0; // volume flags
    Text(d + 8, 32, IdSystem);
    Text(d + 40, 32, IdVolume);
    iso::PutBoth32(d + 80, static_cast<uint32_t>(ImageSize));
    if (Joliet) {
        d[88] = 0x25; // escape sequence of UCS-2 Level 1
        d[89] = 0x2F;
        d[90] = 0x40;
    }
    iso::PutBoth16(d + 120, 1);
    iso::PutBoth16(d + 124, 1);
    iso::PutBoth16(d + 128, kSector);
    iso::PutBoth32(d + 132, static_cast<uint32_t>(Joliet ? PathTableSizeJ : PathTableSize));
    iso::PutLE32(d + 140, Joliet ? PathTableLJ : PathTableL);
    iso::PutBE32(d + 148, Joliet ? PathTableMJ : PathTableM);
    PutRootRecord(d + 156, Joliet ? DirRecordsStartJ : DirRecordsStart,
                  Joliet ? RootDir()->DirSizeJ : RootDir()->DirSize);
    Text(d + 190, 128, IdVolumeSet);
    Text(d + 318, 128, IdPublisher);
    Text(d + 446, 128, IdPreparer);
    Text(d + 574, 128, IdApplication);
    Text(d + 702, FileIdLen, FileCopyright);
    Text(d + 739, FileIdLen, FileAbstract);
    Text(d + 776, FileIdLen, FileBibliographic);
    iso::PutVolumeDate(d + 813, DateCreation, true);
    iso::PutVolumeDate(d + 830, DateModification, true);
    iso::PutVolumeDate(d + 847, 0, false);
    iso::PutVolumeDate(d + 864, 0, false);
    d[881] = 1;
    HeaderStream.insert(HeaderStream.end(), d, d + kSector);
}

void TIsoImage::WriteTVD() {
    uint8_t d[kSector] = {};
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    HeaderStream.insert(HeaderStream.end(), d, d + kSector);
}

// ---- Path tables -------------------------------------------------------------

void TIsoImage::WritePathTable(uint32_t FirstSector, bool BigEndian) {
    const auto &dirs = Tree_.PathTable;
    const size_t at = HeaderStream.size();
    iso::AppendPathRecord(HeaderStream, std::string_view("\0", 1),
                          FirstSector + static_cast<uint32_t>(dirs[0]->DirSector), 1, BigEndian);
    for (size_t i = 1; i < dirs.size(); ++i) {
        const TDEntry *d = dirs[i];
        iso::AppendPathRecord(HeaderStream, ToIso8(IsoNameOf(d)),
                              FirstSector + static_cast<uint32_t>(d->DirSector),
                              static_cast<uint16_t>(d->Parent->Number), BigEndian);
    }
    if (static_cast<int64_t>(HeaderStream.size() - at) != PathTableSize)
        throw std::logic_error("image layout: path table size mismatch");
    PadToSector(HeaderStream);
}

void TIsoImage::WritePathTableJ(uint32_t FirstSector, bool BigEndian) {
    const auto &dirs = Tree_.PathTableJ;
    const size_t at = HeaderStream.size();
    iso::AppendPathRecord(HeaderStream, std::string_view("\0", 1),
                          FirstSector + static_cast<uint32_t>(dirs[0]->DirSectorJ), 1, BigEndian);
    for (size_t i = 1; i < dirs.size(); ++i) {
        const TDEntry *d = dirs[i];
        iso::AppendPathRecord(HeaderStream, ToUcs2BE(JolietNameOf(d)),
                              FirstSector + static_cast<uint32_t>(d->DirSectorJ),
                              static_cast<uint16_t>(d->Parent->Number), BigEndian);
    }
    if (static_cast<int64_t>(HeaderStream.size() - at) != PathTableSizeJ)
        throw std::logic_error("image layout: Joliet path table size mismatch");
    PadToSector(HeaderStream);
}

// ---- Directory records -------------------------------------------------------

namespace {

// Rock Ridge for the records of the ISO 9660 hierarchy: the System Use
// bytes of each record, its continuation areas placed from `next` on and
// written into `areas` (the folder's continuation sectors, from `first` on).
struct TRrWriter {
    const TRrRecords &rr;
    TRrPlace next;
    uint32_t first = 0;
    std::vector<uint8_t> areas;
    std::vector<uint8_t> su;

    const std::vector<uint8_t> *Encode(const TRrFacts &facts, int idLen) {
        TRockRidgeEncoded e = EncodeRockRidge(facts, idLen);
        const std::vector<TRrPlace> places = PlaceContinuations(e, next);
        for (size_t i = 0; i < places.size(); ++i) {
            const size_t at = size_t{places[i].Block - first} * kSector + places[i].Offset;
            const auto &area = e.Continuations[i];
            if (areas.size() < at + area.size()) areas.resize(at + area.size(), 0);
            std::memcpy(areas.data() + at, area.data(), area.size());
        }
        su = std::move(e.SystemUse);
        return &su;
    }
};

void WriteDirectories(const TImageTree &tree, std::vector<uint8_t> &out, bool joliet,
                      uint32_t firstSector, uint32_t firstFile, TRrWriter *rr) {
    const int32_t tz = tree.TimeZoneDiff;
    for (const TDEntry *d : tree.Dirs) {
        const size_t start = out.size();
        if (rr) {
            rr->first = firstSector + static_cast<uint32_t>(d->DirSector + d->DirSize / kSector);
            rr->next = {rr->first, 0};
            rr->areas.clear();
        }
        const TDEntry *parent = d->Parent ? d->Parent : d;
        const uint32_t self =
            firstSector + static_cast<uint32_t>(joliet ? d->DirSectorJ : d->DirSector);
        const uint32_t up =
            firstSector + static_cast<uint32_t>(joliet ? parent->DirSectorJ : parent->DirSector);
        const auto selfSize = static_cast<uint32_t>(joliet ? d->DirSizeJ : d->DirSize);
        const auto upSize = static_cast<uint32_t>(joliet ? parent->DirSizeJ : parent->DirSize);
        if (rr) {
            // Rock Ridge readers take a folder's times from its "." record.
            const TFEntry *selfEntry = d->Self;
            const TFEntry *upEntry = parent->Self;
            const auto *su = rr->Encode(rr->rr.Dir(d, TRrRecordKind::Dot), 1);
            iso::AppendDirRecord(out, {self, selfSize, selfEntry ? &selfEntry->DateTime : nullptr,
                                       tz, 2, std::string_view("\0", 1), su});
            su = rr->Encode(rr->rr.Dir(d, TRrRecordKind::DotDot), 1);
            iso::AppendDirRecord(out, {up, upSize, upEntry ? &upEntry->DateTime : nullptr, tz, 2,
                                       std::string_view("\1", 1), su});
        } else {
            iso::AppendDirRecord(out, {self, selfSize, nullptr, 0, 2, std::string_view("\0", 1)});
            iso::AppendDirRecord(out, {up, upSize, nullptr, 0, 2, std::string_view("\1", 1)});
        }
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            const std::string id = Identifier(e, joliet);
            uint32_t extent;
            const int32_t ext = joliet ? e->ExtentJ : e->Extent;
            const int64_t size = joliet ? e->FileSizeJ : e->FileSize;
            if (e->Dir)
                extent = firstSector + static_cast<uint32_t>(ext);
            else if (e->Imported)
                extent = static_cast<uint32_t>(ext);
            else if (e->FileSize == 0)
                extent = 0;
            else
                extent = firstFile + static_cast<uint32_t>(ext);
            uint8_t flags = e->Dir ? 2 : 0;
            if (e->Attr & faHidden) flags |= 1;
            const int sections = Sections(e, joliet);
            const TRrFacts facts = rr ? rr->rr.Entry(e) : TRrFacts{};
            for (int k = 0; k < sections; ++k) {
                const bool more = k + 1 < sections;
                const int64_t part = sections == 1 ? size
                                     : more        ? kExtentBytes
                                                   : size - int64_t{k} * kExtentBytes;
                const std::vector<uint8_t> *su =
                    rr ? rr->Encode(facts, static_cast<int>(id.size())) : nullptr;
                const int len = iso::RecordLength(static_cast<int>(id.size())) +
                                (su ? static_cast<int>(su->size()) : 0);
                const size_t used = (out.size() - start) % kSector;
                if (used != 0 && static_cast<size_t>(len) > kSector - used)
                    out.resize(out.size() + (kSector - used), 0);
                iso::AppendDirRecord(out,
                                     {extent + static_cast<uint32_t>(k) * kExtentSectors,
                                      static_cast<uint32_t>(part), &e->DateTime, tz,
                                      static_cast<uint8_t>(flags | (more ? 0x80 : 0)), id, su});
            }
        }
        PadToSector(out);
        if (static_cast<int64_t>(out.size() - start) != (joliet ? d->DirSizeJ : d->DirSize))
            throw std::logic_error("image layout: directory records do not match their layout");
        if (rr) {
            if (rr->areas.size() > size_t{d->RrSectors} * kSector)
                throw std::logic_error("image layout: continuation areas pass their sectors");
            rr->areas.resize(size_t{d->RrSectors} * kSector, 0);
            out.insert(out.end(), rr->areas.begin(), rr->areas.end());
        }
    }
}

} // namespace

void TIsoImage::WriteFileAndDirDescriptor(uint32_t FirstSector, uint32_t FirstFile) {
    WriteDirectories(Tree_, HeaderStream, false, FirstSector, FirstFile);
}

void TIsoImage::WriteFileAndDirDescriptorJ(uint32_t FirstSector, uint32_t FirstFile) {
    WriteDirectories(Tree_, HeaderStream, true, FirstSector, FirstFile);
}

void TIsoImage::WriteDirectoriesRr(const TRrRecords &Records) {
    TRrWriter rr{Records, {}, 0, {}, {}};
    WriteDirectories(Tree_, HeaderStream, false, DirRecordsStart, FirstFileSector, &rr);
}

} // namespace qb

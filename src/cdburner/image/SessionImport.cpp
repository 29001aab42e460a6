// Importing an earlier session's directory into an image, and copying an
// imported file off the disc.
//
// The disc is untrusted input.  Records are checked against the sector they
// lie in before any field is used; directories are walked with an explicit
// stack (no recursion), each directory extent is read once (a directory that
// contains itself or an ancestor is passed over), nesting, directory sizes
// and the total of directory sectors read are bounded, names that NameProblem
// refuses never enter the tree, and a file whose data does not lie in sectors
// that were really recorded is left out (a new session must not point at
// sectors that hold nothing).  What is passed over is reported through
// the import's own lines and in its report; a limit that stops the import marks the
// report as cut.  Nothing on the disc can crash, hang or exhaust the import.
#include "SessionImport.h"

#include "ExtractTarget.h"

#include "NameRules.h"
#include "ReplacingFile.h"
#include "RockRidge.h"
#include "TextCodec.h"
#include "VolumeStructures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace qb {

namespace {

constexpr uint32_t kSector = SectorSize;
constexpr uint32_t kMaxDirSectors = 4096;   // 8 MiB of records: more than any tree can hold
constexpr uint32_t kMaxSectorsRead = 65536; // directory sectors per import
constexpr int kMaxDepth = 64;               // levels below the import target
constexpr uint32_t kExtractBlock = 31;      // sectors per read when extracting
constexpr size_t kMaxReportLines = 1000;    // passed-over entries listed one by one

// A type-2 descriptor is Joliet only with one of Joliet's escape sequences
// (UCS-2 levels 1, 2 and 3); ISO 9660:1999 and other character sets use
// type 2 as well and must be read through the primary hierarchy instead.
bool IsJolietDescriptor(const uint8_t *d) {
    return d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
}

std::string JolietIdentifier(const uint8_t *id, int len) {
    int end = 0;
    while (end + 1 < len && !(id[end] == 0 && (id[end + 1] == ';' || id[end + 1] == 0)))
        end += 2; // up to the version, or the first character 0
    return FromUcs2BE(std::string_view(reinterpret_cast<const char *>(id), size_t(end)));
}

std::string IsoIdentifier(const uint8_t *id, int len) {
    std::string raw;
    for (int i = 0; i < len && id[i] != ';' && id[i] != 0; ++i)
        raw.push_back(static_cast<char>(id[i]));
    // 8-bit names are Latin-1: keep them readable in the UTF-8 tree.  Bytes
    // 0x80-0x9F are no Latin-1 letters but the letters of DOS and Windows
    // code pages (CP437 "\x81" is u-umlaut); as C1 controls they would make
    // the name invalid and the file be left out of a continuation.
    std::string out;
    for (unsigned char c : raw)
        AppendUtf8(out, c >= 0x80 && c <= 0x9F ? U'_' : char32_t{c});
    return out;
}

int32_t RecordingDate(const uint8_t *d) {
    TDateParts p;
    p.Year = 1900 + d[0];
    p.Month = d[1];
    p.Day = d[2];
    p.Hour = d[3];
    p.Minute = d[4];
    p.Second = d[5];
    return PackDosDateTime(p); // clamps what the packed form cannot hold
}

// A record's 7-byte date as seconds since 1970 UTC (its GMT offset applied).
// Fields beyond their range carry over as timegm carries them (month 13 is
// January of the next year, day 31 of April the 1st of May; month and day
// 0 count as 1), without timegm's cost, which a large tree pays per entry.
int64_t RecordingSeconds(const uint8_t *d) {
    const int64_t month0 = d[1] > 0 ? d[1] - 1 : 0; // 0-254
    const int64_t year = 1900 + int64_t{d[0]} + month0 / 12;
    const int64_t day = d[2] > 0 ? d[2] : 1;
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month0 % 12 + 1), 1) + day - 1;
    return days * 86400 + int64_t{d[3]} * 3600 + int64_t{d[4]} * 60 + d[5] -
           int64_t{static_cast<int8_t>(d[6])} * 15 * 60;
}

// The Linux facts a record's Rock Ridge entries give.
TUnixFacts UnixFactsOf(const TRrRead &rd, const uint8_t *record) {
    TUnixFacts u;
    if (!rd.HasAttributes) return u;
    u.Known = true;
    u.Mode = rd.Mode;
    u.Uid = rd.Uid;
    u.Gid = rd.Gid;
    u.Links = rd.Links > 0 ? rd.Links : 1;
    const int64_t recorded = RecordingSeconds(record + 18);
    u.Modify = rd.Modify.Present ? rd.Modify.Seconds : recorded;
    u.Access = rd.Access.Present ? rd.Access.Seconds : u.Modify;
    u.Change = rd.Change.Present ? rd.Change.Seconds : u.Modify;
    if ((rd.Mode & S_IFMT) == S_IFLNK && rd.IsSymlink) u.LinkTarget = rd.LinkTarget;
    return u;
}

// The System Use bytes of a record of length len whose identifier is L bytes.
std::pair<const uint8_t *, size_t> SystemUseOf(const uint8_t *r, uint32_t len, int L) {
    const uint32_t at = 33 + static_cast<uint32_t>(L) + (L % 2 == 0 ? 1 : 0);
    if (at >= len) return {nullptr, 0};
    return {r + at, len - at};
}

// Where the records of a directory's first sector begin: after "." and
// "..", whatever their length (Rock Ridge and other system-use data make
// them longer than 34 bytes).
uint32_t FirstEntryPosition(const uint8_t *buf) {
    const uint32_t dot = buf[0];
    if (dot < 34) return kSector;
    if (dot >= kSector) return kSector;
    return dot + buf[dot];
}

struct Frame {
    TDEntry *dir;
    std::string path;     // from the session's root, for messages
    uint32_t sector;      // the sector whose records are being read
    uint32_t sectorsLeft; // sectors of this directory still to read, this one included
    uint32_t pos;
    int depth;
    bool result = false;
    // Sectors read ahead: `held` of them, the one being read at index `at`.
    // `endsAfter` when the sector after them cannot be read.
    std::vector<uint8_t> buf;
    uint32_t held = 0, at = 0;
    bool endsAfter = false;
    const uint8_t *records() const { return buf.data() + size_t{at} * kSector; }
};

// A file recorded in several extents (directory records with the
// multi-extent flag, then one without it), joined while its records follow.
struct PendingParts {
    bool active = false;
    std::string name;
    TSearchRec rec;
    uint32_t firstExtent = 0;
    uint64_t size = 0;
    uint64_t nextExtent = 0;
    bool contiguous = true;
};

} // namespace

void TImportReport::PassOver(const std::string &Path, const std::string &Reason) {
    ++PassedOverCount;
    if (PassedOver.size() < kMaxReportLines) PassedOver.push_back(Path + ": " + Reason);
}

void TImportReport::CutBy(const std::string &Reason) {
    if (!Cut) CutReason = Reason;
    Cut = true;
}

bool TImportReport::ReallyEmpty() const {
    return VolumeFound && RootRead && Entries == 0 && PassedOverCount == 0 && !Cut;
}

bool TSessionImport::DataRecorded(uint32_t Extent, uint64_t Size) const {
    const uint64_t sectors = (Size + kSector - 1) / kSector;
    if (sectors == 0) return true;
    const uint64_t end = Extent + sectors;
    if (VolumeEnd_ && end > VolumeEnd_) return false;
    if (Recorded.empty()) return true;
    for (const auto &[first, last] : Recorded)
        if (Extent >= first && end <= last) return true;
    return false;
}

TSessionImport::TSessionImport(TIsoImage &Image, TSectorSource Read, TImageMessageEvent Say)
    : Image_(Image), Read_(std::move(Read)), Say_(std::move(Say)) {}

bool TSessionImport::ReadArea(uint32_t Block, uint32_t Offset, uint32_t Length,
                              std::vector<uint8_t> &Out) const {
    if (Offset >= kSector || Length > kSector - Offset) return false;
    if (VolumeEnd_ && Block >= VolumeEnd_) return false;
    std::array<uint8_t, kSector> b{};
    if (!Read_(Block, 1, b.data())) return false;
    Out.assign(b.begin() + Offset, b.begin() + Offset + Length);
    return true;
}

bool TSessionImport::RootHasRockRidge(uint32_t Sector, uint8_t &Skip) {
    std::array<uint8_t, kSector> b{};
    if (!Read_(Sector, 1, b.data())) return false;
    const uint32_t len = b[0];
    const int L = b[32];
    if (len < 34 || static_cast<uint32_t>(33 + L) > len) return false;
    const auto [su, suLength] = SystemUseOf(b.data(), len, L);
    if (!su) return false;
    const TSuspRoot root = ReadSuspRoot(
        su, suLength, [this](uint32_t bl, uint32_t off, uint32_t n, std::vector<uint8_t> &out) {
            return ReadArea(bl, off, n, out);
        });
    if (!root.Problem.empty())
        Say_("ERROR IMPORTING SESSION, DAMAGED ROCK RIDGE IN THE ROOT (" + root.Problem +
                 "); ITS NAMES ARE NOT USED",
             4);
    if (!root.Susp || !root.RockRidge || !root.Problem.empty()) return false;
    Skip = root.Skip;
    return true;
}

bool TSessionImport::ImportAt(uint32_t Start, int Session, TDEntry *Dir) {
    if (!Dir) Dir = Image_.RootDir();
    Report = TImportReport{};
    Report.Session = Session;
    std::array<uint8_t, kSector> desc{};
    // The primary hierarchy first when it carries Rock Ridge.
    for (uint32_t s = Start + 16; s <= Start + 36; ++s) {
        if (!Read_(s, 1, desc.data())) continue;
        if (std::memcmp(desc.data() + 1, "CD001", 5) != 0) continue;
        if (desc[0] == 255) break;
        if (desc[0] != 1) continue;
        const uint32_t volumeSize = iso::GetLE32(desc.data() + 80);
        const uint32_t extent = iso::GetLE32(desc.data() + 158);
        const uint32_t size = iso::GetLE32(desc.data() + 166);
        VolumeEnd_ = volumeSize ? uint64_t{Start} + volumeSize : 0;
        uint8_t skip = 0;
        if (!RootHasRockRidge(extent, skip)) {
            VolumeEnd_ = 0;
            break;
        }
        VolumeFound = true;
        ImportedStart = Start;
        ImportedVolumeSize = volumeSize;
        Report.VolumeFound = true;
        Report.RockRidge = true;
        // A record without NM is named by Joliet when Joliet has it (the
        // Joliet descriptor is looked for only then).
        JolietVolume_ = Start;
        JolietNamesRead_ = false;
        JolietNames_.clear();
        ImportTree(false, extent, size, Dir, true, skip);
        VolumeEnd_ = 0;
        return true;
    }
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t wanted = pass == 0 ? 2 : 1; // Joliet first, then ISO 9660
        for (uint32_t s = Start + 16; s <= Start + 36; ++s) {
            if (!Read_(s, 1, desc.data())) continue;
            if (std::memcmp(desc.data() + 1, "CD001", 5) != 0) continue;
            if (desc[0] == 255) break;
            if (desc[0] != wanted) continue;
            if (pass == 0 && !IsJolietDescriptor(desc.data())) continue;
            VolumeFound = true;
            ImportedStart = Start;
            ImportedVolumeSize = iso::GetLE32(desc.data() + 80);
            VolumeEnd_ = ImportedVolumeSize ? uint64_t{Start} + ImportedVolumeSize : 0;
            Report.VolumeFound = true;
            Report.Joliet = pass == 0;
            const uint32_t extent = iso::GetLE32(desc.data() + 158);
            const uint32_t size = iso::GetLE32(desc.data() + 166);
            ImportTree(pass == 0, extent, size, Dir);
            VolumeEnd_ = 0;
            return true;
        }
    }
    Say_("ERROR IMPORTING SESSION " + std::to_string(Session) + " (ISO Image not found)", 4);
    return false;
}

bool TSessionImport::ImportTree(bool Joliet, uint32_t Sector, uint32_t Size, TDEntry *Dir,
                                bool RockRidge, uint8_t RockRidgeSkip) {
    if (!Dir) Dir = Image_.RootDir();
    const bool rr = RockRidge && !Joliet;
    const TRrAreaReader areaReader = [this](uint32_t bl, uint32_t off, uint32_t n,
                                            std::vector<uint8_t> &out) {
        return ReadArea(bl, off, n, out);
    };
    const TImageTree &tree = Image_.Tree();
    TImportReport &report = Report;
    std::unordered_set<uint32_t> visited; // directory extents read in this import
    uint32_t sectorsRead = 0;
    bool stopped = false;
    auto stop = [&](const std::string &why) {
        Say_("ERROR IMPORTING SESSION, " + why, 4);
        report.CutBy(why);
        stopped = true;
    };
    auto passOver = [&](const std::string &path, const std::string &message,
                        const std::string &reason) {
        Say_("ERROR IMPORTING SESSION, " + message, 4);
        report.PassOver(PrintableName(path), reason);
    };

    // Reads the directory's sectors from `from` on, as many as one command
    // takes; false when the sector at `from` cannot be read.  Where a long
    // read fails, the sectors are read one by one up to the one that cannot
    // be read, so a directory ends at the same sector whatever the length.
    const uint32_t readLength = std::max<uint32_t>(DirectoryReadLength, 1);
    auto readAhead = [&](Frame &f, uint32_t from) {
        if (f.endsAfter) return false;
        const uint32_t want = std::min(f.sectorsLeft, readLength);
        f.buf.resize(size_t{want} * kSector);
        f.at = 0;
        f.held = 0;
        if (want > 1 && Read_(from, want, f.buf.data())) {
            f.held = want;
            return true;
        }
        while (f.held < want && Read_(from + f.held, 1, f.buf.data() + f.held * kSector))
            ++f.held;
        f.endsAfter = f.held < want;
        return f.held > 0;
    };
    // The next sector of a directory, from what was read ahead or by reading on.
    auto nextSector = [&](Frame &f) {
        ++f.sector;
        if (++f.at < f.held) return true;
        return readAhead(f, f.sector);
    };

    // Opens a directory: reads its first sector and places the position
    // after "." and "..".  Null when it cannot be read.
    auto open = [&](TDEntry *dir, const std::string &path, uint32_t sector, uint32_t size,
                    int depth) -> std::unique_ptr<Frame> {
        uint32_t sectors = size / kSector + (size % kSector ? 1 : 0);
        if (sectors == 0) return nullptr;
        if (sectors > kMaxDirSectors) {
            const std::string why = "DIRECTORY " + PrintableName(path) + " CLAIMS " +
                                    std::to_string(size) + " BYTES; ONLY ITS FIRST " +
                                    std::to_string(kMaxDirSectors) + " SECTORS ARE READ";
            Say_("ERROR IMPORTING SESSION, " + why, 4);
            report.CutBy(why);
            sectors = kMaxDirSectors;
        }
        if (sectorsRead >= kMaxSectorsRead) {
            stop("TOO MANY DIRECTORY SECTORS; IMPORT STOPPED");
            return nullptr;
        }
        auto f = std::make_unique<Frame>();
        f->dir = dir;
        f->path = path;
        f->sector = sector;
        f->sectorsLeft = sectors;
        f->depth = depth;
        ++sectorsRead;
        if (!readAhead(*f, sector)) {
            passOver(path.empty() ? "/" : path,
                     "DIRECTORY " + PrintableName(path) + " CANNOT BE READ; PASSED OVER",
                     "the folder cannot be read");
            return nullptr;
        }
        f->pos = FirstEntryPosition(f->records());
        return f;
    };

    // Adds a file whose data is known, unless its data lies where nothing
    // was recorded.
    auto addFile = [&](Frame &f, TSearchRec &rec, uint32_t extent, uint64_t size) {
        if (!DataRecorded(extent, size)) {
            const std::string path = f.path + "/" + rec.Name;
            passOver(path,
                     "FILE " + PrintableName(path) + " LIES OUTSIDE THE RECORDED SESSION (SECTOR " +
                         std::to_string(extent) + ", " + std::to_string(size) +
                         " BYTES); PASSED OVER",
                     "its data lies outside the recorded session (sector " +
                         std::to_string(extent) + ", " + std::to_string(size) + " bytes)");
            return;
        }
        rec.Size = static_cast<int64_t>(size);
        Image_.ClearRefusal();
        // A name already in the tree is the newer file of the project (a
        // refused insert adds nothing, so the name was there before it).
        if (Image_.InsertFile(f.dir, rec, "", static_cast<int32_t>(extent), false) ||
            Image_.FindFile(f.dir, rec.Name)) {
            ++report.Entries;
            return;
        }
        const std::string path = f.path + "/" + rec.Name;
        std::string reason =
            Image_.LastRefusal().empty() ? "the tree refused it" : Image_.LastRefusal();
        for (char &c : reason)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        passOver(path, "FILE " + PrintableName(path) + " CANNOT BE CARRIED OVER; PASSED OVER",
                 reason);
    };

    PendingParts parts;
    auto dropParts = [&](const std::string &dirPath) {
        if (!parts.active) return;
        const std::string path = dirPath + "/" + parts.name;
        passOver(path,
                 "FILE " + PrintableName(path) + " MISSES THE LAST OF ITS EXTENTS; PASSED OVER",
                 "its extents are incomplete");
        parts = PendingParts{};
    };

    visited.insert(Sector);
    std::vector<std::unique_ptr<Frame>> stack;
    bool topResult = false;
    if (auto top = open(Dir, "", Sector, Size, 0)) {
        report.RootRead = true;
        stack.push_back(std::move(top));
    }

    while (!stack.empty() && !stopped) {
        Frame &f = *stack.back();
        // The end of this sector's records: go on with the next sector.
        const uint8_t *records = f.records();
        const bool sectorDone = f.pos >= 2015 || records[f.pos] == 0;
        if (sectorDone) {
            if (--f.sectorsLeft == 0 || sectorsRead >= kMaxSectorsRead || !nextSector(f)) {
                if (f.sectorsLeft != 0 && sectorsRead >= kMaxSectorsRead)
                    stop("TOO MANY DIRECTORY SECTORS; IMPORT STOPPED");
                dropParts(f.path);
                if (stack.size() == 1) topResult = f.result;
                stack.pop_back();
                continue;
            }
            ++sectorsRead;
            f.pos = 0;
            continue;
        }

        const uint8_t *r = records + f.pos;
        const uint32_t len = r[0];
        const int L = r[32]; // pos < 2015 leaves the 33-byte fixed part inside the sector
        if (len < 34 || f.pos + len > kSector || static_cast<uint32_t>(33 + L) > len) {
            Say_("ERROR IMPORTING SESSION, MALFORMED DIRECTORY RECORD IN SECTOR " +
                     std::to_string(f.sector) + "; THE REST OF THE SECTOR IS PASSED OVER",
                 4);
            report.PassOver(PrintableName(f.path.empty() ? "/" : f.path),
                            "a malformed record in sector " + std::to_string(f.sector) +
                                "; the rest of that sector is passed over");
            f.pos = kSector;
            continue;
        }
        f.pos += len;
        TRrRead rd;
        if (rr) {
            const auto [su, suLength] = SystemUseOf(r, len, L);
            if (su) {
                rd = DecodeRockRidge(su, suLength, RockRidgeSkip, TRrRecordKind::Entry, areaReader);
                if (!rd.Problem.empty()) {
                    const std::string path = f.path + "/" + IsoIdentifier(r + 33, L);
                    passOver(path,
                             "ROCK RIDGE DATA OF " + PrintableName(path) + " REFUSED (" +
                                 rd.Problem + "); PASSED OVER",
                             "its Rock Ridge data is refused: " + rd.Problem);
                    continue;
                }
                // A folder moved deeper by its writer is read where it belongs,
                // through the record that stands in its place there.
                if (rd.Relocated) continue;
            }
        }
        if (L >= (Joliet ? 215 : 240)) {
            Say_("ERROR IMPORTING SESSION, FILE NAME LENGTH EXCEEDS 120 CHARS", 4);
            report.PassOver(PrintableName(f.path + "/?"), "a name too long for a record");
            continue;
        }
        if (tree.FileCounter() >= MaxEntries) {
            stop("THE IMAGE TREE IS FULL; IMPORT STOPPED");
            break;
        }

        std::string name = !rd.Name.empty() ? rd.Name
                           : Joliet         ? JolietIdentifier(r + 33, L)
                                            : std::string();
        if (name.empty() && rr && !(r[25] & 0x02) && iso::GetLE32(r + 10) != 0)
            name = JolietNameAt(iso::GetLE32(r + 2));
        if (name.empty()) name = IsoIdentifier(r + 33, L);
        uint8_t flags = r[25];
        uint32_t extent = iso::GetLE32(r + 2);
        uint32_t size = iso::GetLE32(r + 10);
        if (rd.HasChildLink) {
            // The record stands for a folder moved elsewhere: its records
            // start at the child link, their size in their own ".".
            std::array<uint8_t, kSector> moved{};
            if (!Read_(rd.ChildLink, 1, moved.data()) || moved[0] < 34) {
                const std::string path = f.path + "/" + name;
                passOver(path, "DIRECTORY " + PrintableName(path) + " CANNOT BE READ; PASSED OVER",
                         "the folder cannot be read");
                continue;
            }
            flags |= 0x02;
            extent = rd.ChildLink;
            size = iso::GetLE32(moved.data() + 10);
        }
        // The entry's path is for messages and for its folder's frame only.
        auto entryPath = [&] { return f.path + "/" + name; };
        if (parts.active && (name != parts.name || (flags & 0x02))) dropParts(f.path);
        const std::string problem = NameProblem(name);
        if (!problem.empty()) {
            passOver(entryPath(), "NAME \"" + PrintableName(name) + "\" PASSED OVER", problem);
            continue;
        }
        TSearchRec rec;
        rec.Name = name;
        rec.ShortName = TIsoImage::MakeShortName(name);
        rec.Time = RecordingDate(r + 18);
        rec.Size = size;
        rec.Attr = ((flags & 0x02) ? faDirectory : 0) | ((flags & 0x01) ? faHidden : 0);
        if (rr) rec.Unix = UnixFactsOf(rd, r);
        f.result = true;

        if (rec.Attr & faDirectory) {
            if (f.depth + 1 > kMaxDepth) {
                const std::string why =
                    "DIRECTORY " + PrintableName(entryPath()) + " NESTED TOO DEEP; PASSED OVER";
                Say_("ERROR IMPORTING SESSION, " + why, 4);
                report.CutBy("folders nested deeper than " + std::to_string(kMaxDepth) +
                             " levels (" + PrintableName(entryPath()) + ")");
                continue;
            }
            if (!visited.insert(extent).second) {
                passOver(entryPath(),
                         "DIRECTORY " + PrintableName(entryPath()) +
                             " POINTS AT A DIRECTORY ALREADY READ; PASSED OVER",
                         "it points at a folder already read");
                continue;
            }
            Image_.ClearRefusal();
            TDEntry *sub = Image_.CreateDir(f.dir, rec);
            if (!sub) {
                if (tree.DirCounter() >= MaxDirectories)
                    stop("MAXIMUM DIRECTORIES CAN BE " + std::to_string(MaxDirectories) +
                         "; IMPORT STOPPED");
                else
                    passOver(entryPath(),
                             "DIRECTORY " + PrintableName(entryPath()) +
                                 " CANNOT BE CARRIED OVER; PASSED OVER",
                             Image_.LastRefusal().empty() ? "the tree refused it"
                                                          : Image_.LastRefusal());
                continue;
            }
            ++report.Entries;
            const int depth = f.depth + 1;
            if (auto child = open(sub, entryPath(), extent, size, depth))
                stack.push_back(std::move(child));
            continue;
        }

        if (flags & 0x80) {
            // One extent of a file stored in several: collect until the last.
            if (!parts.active) {
                parts.active = true;
                parts.name = name;
                parts.rec = rec;
                parts.firstExtent = extent;
                parts.nextExtent = extent;
            }
            parts.contiguous =
                parts.contiguous && extent == parts.nextExtent && size % kSector == 0 && size != 0;
            parts.size += size;
            parts.nextExtent = uint64_t{extent} + size / kSector;
            continue;
        }
        if (parts.active) {
            // The last extent of the file being collected.
            const bool contiguous = parts.contiguous && extent == parts.nextExtent;
            const uint64_t total = parts.size + size;
            const uint32_t first = parts.firstExtent;
            TSearchRec joined = parts.rec;
            parts = PendingParts{};
            if (!contiguous) {
                passOver(entryPath(),
                         "FILE " + PrintableName(entryPath()) +
                             " IS STORED IN EXTENTS THAT DO NOT FOLLOW EACH OTHER; PASSED OVER",
                         "its extents do not follow each other");
                continue;
            }
            addFile(f, joined, first, total);
            continue;
        }
        if (extent == 0 && size != 0) {
            passOver(entryPath(),
                     "FILE " + PrintableName(entryPath()) + " HAS NO DATA SECTOR; PASSED OVER",
                     "it has no data sector");
            continue;
        }
        addFile(f, rec, extent, size);
    }
    if (!stack.empty()) topResult = stack.front()->result;
    return topResult;
}

std::string TSessionImport::JolietNameAt(uint32_t Extent) {
    if (!JolietNamesRead_) {
        JolietNamesRead_ = true;
        uint32_t jolietRoot = 0, jolietRootSize = 0;
        std::array<uint8_t, kSector> svd{};
        for (uint32_t j = JolietVolume_ + 16; j <= JolietVolume_ + 36; ++j) {
            if (!Read_(j, 1, svd.data())) continue;
            if (std::memcmp(svd.data() + 1, "CD001", 5) != 0 || svd[0] == 255) break;
            if (svd[0] != 2 || !IsJolietDescriptor(svd.data())) continue;
            jolietRoot = iso::GetLE32(svd.data() + 158);
            jolietRootSize = iso::GetLE32(svd.data() + 166);
            break;
        }
        // Every file of the Joliet tree by its first data sector; folders
        // read once each, the reading bounded like the import's own.
        std::vector<std::pair<uint32_t, uint32_t>> pending;
        if (jolietRoot != 0) pending.emplace_back(jolietRoot, jolietRootSize);
        std::unordered_set<uint32_t> seen;
        std::unordered_set<uint32_t> shared;
        uint32_t sectorsRead = 0;
        std::array<uint8_t, kSector> b{};
        while (!pending.empty()) {
            const auto [first, bytes] = pending.back();
            pending.pop_back();
            if (!seen.insert(first).second) continue;
            const uint32_t sectors = (bytes + kSector - 1) / kSector;
            for (uint32_t i = 0; i < sectors && sectorsRead < kMaxSectorsRead; ++i) {
                ++sectorsRead;
                if (!Read_(first + i, 1, b.data())) break;
                for (uint32_t at = 0; at + 34 <= kSector;) {
                    const uint32_t len = b[at];
                    if (len == 0) break;
                    const int L = b[at + 32];
                    if (len < 34 || at + len > kSector || static_cast<uint32_t>(33 + L) > len)
                        break;
                    const uint8_t *r = b.data() + at;
                    at += len;
                    if (L == 1 && (r[33] == 0 || r[33] == 1)) continue;
                    const uint32_t extent = iso::GetLE32(r + 2);
                    if (r[25] & 0x02) {
                        pending.emplace_back(extent, iso::GetLE32(r + 10));
                        continue;
                    }
                    // (Every extent of a file in several maps to its name.)
                    if (extent == 0 || iso::GetLE32(r + 10) == 0) continue;
                    auto [it, fresh] =
                        JolietNames_.try_emplace(extent, JolietIdentifier(r + 33, L));
                    if (!fresh) shared.insert(extent);
                }
            }
        }
        for (uint32_t extent : shared)
            JolietNames_.erase(extent);
    }
    const auto it = JolietNames_.find(Extent);
    return it == JolietNames_.end() ? std::string() : it->second;
}

namespace {

bool NotOnTheDisc(const TFEntry *Entry, const TImageMessageEvent &Say) {
    if (Entry && Entry->Imported) return false;
    if (Say)
        Say(">>> CAN'T EXTRACT " + (Entry ? Entry->LongName : std::string("(none)")) +
                ": THE FILE IS NOT ON THE DISC",
            0);
    return true;
}

// Copies the data into out (opened never through a link, only over a
// regular file) and puts it in place once every sector was read.
bool CopyImportedFile(const TFEntry *Entry, TReplacingFile &out, const std::string &DestFile,
                      const TSectorSource &Read, const TImageMessageEvent &Say, bool KeepSetId) {
    std::vector<uint8_t> buf(kExtractBlock * kSector);
    uint32_t sector = static_cast<uint32_t>(Entry->Extent);
    uint64_t remaining = static_cast<uint64_t>(Entry->FileSize);
    struct stat st {};
    const bool holes = ::fstat(out.fd(), &st) == 0 && S_ISREG(st.st_mode);
    while (remaining > 0) {
        const uint32_t piece = static_cast<uint32_t>(
            remaining < buf.size() ? remaining : static_cast<uint64_t>(buf.size()));
        const uint32_t sectors = (piece + kSector - 1) / kSector;
        if (!Read(sector, sectors, buf.data())) {
            if (Say)
                Say(">>> ERROR READING SECTOR " + std::to_string(sector) + " EXTRACTING FILE " +
                        Entry->LongName,
                    0);
            return false; // the partial file goes with `out`
        }
        // Zeros become a hole: a sparse file (a virtual disk) comes back sparse.
        // (All bytes zero: the first is, and each equals the one after it.)
        if (holes && buf[0] == 0 && std::memcmp(buf.data(), buf.data() + 1, piece - 1) == 0) {
            if (::lseek(out.fd(), piece, SEEK_CUR) < 0)
                throw EInOutError("Cannot write " + DestFile + ": " + std::strerror(errno),
                                  DestFile);
            sector += sectors;
            remaining -= piece;
            continue;
        }
        for (size_t off = 0; off < piece;) {
            const ssize_t w = ::write(out.fd(), buf.data() + off, piece - off);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                throw EInOutError("Cannot write " + DestFile + ": " + std::strerror(errno),
                                  DestFile);
            off += static_cast<size_t>(w);
        }
        sector += sectors;
        remaining -= piece;
    }
    if (holes && ::ftruncate(out.fd(), static_cast<off_t>(Entry->FileSize)) != 0)
        throw EInOutError("Cannot write " + DestFile + ": " + std::strerror(errno), DestFile);
    // Its mode and modification time as recorded on the disc.
    RestoreFacts(out.fd(), Entry->Unix, Entry->DateTime, KeepSetId);
    out.Commit();
    return true;
}

} // namespace

bool ExtractImportedFile(const TFEntry *Entry, const std::string &DestFile,
                         const TSectorSource &Read, const TImageMessageEvent &Say, bool KeepSetId) {
    if (NotOnTheDisc(Entry, Say)) return false;
    if (Say) Say(">>> EXTRACTING FILE " + Entry->LongName + " TO " + DestFile, 1);
    TReplacingFile out(DestFile, "Cannot create", TReplacingFile::Links::Refuse);
    return CopyImportedFile(Entry, out, DestFile, Read, Say, KeepSetId);
}

bool ExtractImportedFileAt(const TFEntry *Entry, int Dir, const std::string &Name,
                           const std::string &DestFile, const TSectorSource &Read,
                           const TImageMessageEvent &Say, bool KeepSetId) {
    if (NotOnTheDisc(Entry, Say)) return false;
    if (Say) Say(">>> EXTRACTING FILE " + Entry->LongName + " TO " + DestFile, 1);
    TReplacingFile out(Dir, Name, DestFile, "Cannot create");
    return CopyImportedFile(Entry, out, DestFile, Read, Say, KeepSetId);
}

} // namespace qb

// TNCDBurner: importing an earlier session's directory into the image tree,
// and copying an imported file off the disc.
//
// The disc is untrusted input.  Records are checked against the sector they
// lie in before any field is used; directories are walked with an explicit
// stack (no recursion), each directory extent is read once (a directory that
// contains itself or an ancestor is passed over), nesting, directory sizes
// and the total of directory sectors read are bounded, and names that could
// address anything outside a target folder ("", ".", "..", "/", "\", control
// characters) never enter the tree.  What is passed over is reported through
// DebugMsg; nothing on the disc can crash, hang or exhaust the import.
#include "NCDBurner.h"

#include "ReplacingFile.h"
#include "TextCodec.h"
#include "VolumeStructures.h"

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

std::string Printable(const std::string &name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A name the tree may hold: something a file system can create inside a
// folder and nothing else.
bool SafeName(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

std::string JolietIdentifier(const uint8_t *id, int len) {
    std::string ucs2;
    for (int i = 0; i + 1 < len; i += 2) {
        if (id[i] == 0 && id[i + 1] == ';') break; // the version
        if (id[i] == 0 && id[i + 1] == 0) break;
        ucs2.push_back(static_cast<char>(id[i]));
        ucs2.push_back(static_cast<char>(id[i + 1]));
    }
    return FromUcs2BE(ucs2);
}

std::string IsoIdentifier(const uint8_t *id, int len) {
    std::string raw;
    for (int i = 0; i < len && id[i] != ';' && id[i] != 0; ++i)
        raw.push_back(static_cast<char>(id[i]));
    // 8-bit names are Latin-1: keep them readable in the UTF-8 tree.
    std::string out;
    for (unsigned char c : raw)
        AppendUtf8(out, c);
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

struct Frame {
    TDEntry *dir;
    std::string name;     // for messages
    uint32_t sector;      // the sector in buf
    uint32_t sectorsLeft; // sectors of this directory still to read, buf's included
    uint32_t pos;
    int depth;
    bool result = false;
    std::array<uint8_t, kSector> buf{};
};

} // namespace

bool TNCDBurner::ReadSectors(uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
    std::memset(Buffer, 0, static_cast<size_t>(Count) * kSector);
    if (SectorSource) return SectorSource(Sector, Count, Buffer);
    return Read10(Sector, static_cast<uint16_t>(Count), Buffer, Count * kSector);
}

bool TNCDBurner::ImportSession(int8_t Session, TDEntry *Dir) {
    if (!Dir) Dir = RootDir();
    int session = Session;
    if (session == -1) session = SessionsOnDisc();
    if (session <= 0) return false;
    // The session's first track start, from the TOC in MSF form.
    uint8_t toc[254] = {};
    if (!ReadTOC(0, toc, sizeof toc, static_cast<uint8_t>(session), true, 0)) {
        DebugMsg("ERROR IMPORTING SESSION " + std::to_string(session), 4);
        return false;
    }
    const int64_t lba = static_cast<int64_t>(toc[9]) * 4500 + toc[10] * 75 + toc[11] - 150;
    return ImportSessionAt(static_cast<uint32_t>(lba < 0 ? 0 : lba), session, Dir);
}

bool TNCDBurner::ImportSessionAt(uint32_t Start, int Session, TDEntry *Dir) {
    if (!Dir) Dir = RootDir();
    std::array<uint8_t, kSector> desc{};
    for (int pass = 0; pass < 2; ++pass) {
        const uint8_t wanted = pass == 0 ? 2 : 1; // Joliet first, then ISO 9660
        for (uint32_t s = Start + 16; s <= Start + 36; ++s) {
            if (!ReadSectors(s, 1, desc.data())) continue;
            if (std::memcmp(desc.data() + 1, "CD001", 5) != 0) continue;
            if (desc[0] == 255) break;
            if (desc[0] != wanted) continue;
            ImportedStart = Start;
            ImportedVolumeSize = iso::GetLE32(desc.data() + 80);
            const uint32_t extent = iso::GetLE32(desc.data() + 158);
            const uint32_t size = iso::GetLE32(desc.data() + 166);
            if (pass == 0)
                ImportSessionDirectoryJ(extent, size, Dir);
            else
                ImportSessionDirectory(extent, size, Dir);
            return true;
        }
    }
    DebugMsg("ERROR IMPORTING SESSION " + std::to_string(Session) + " (ISO Image not found)", 4);
    return false;
}

bool TNCDBurner::ImportSessionDirectoryJ(uint32_t Sector, uint32_t Size, TDEntry *Dir) {
    return ImportTree(true, Sector, Size, Dir);
}

bool TNCDBurner::ImportSessionDirectory(uint32_t Sector, uint32_t Size, TDEntry *Dir) {
    return ImportTree(false, Sector, Size, Dir);
}

bool TNCDBurner::ImportTree(bool Joliet, uint32_t Sector, uint32_t Size, TDEntry *Dir) {
    if (!Dir) Dir = RootDir();
    const TImageTree &tree = ImageTree();
    std::unordered_set<uint32_t> visited; // directory extents read in this import
    uint32_t sectorsRead = 0;
    bool stopped = false;
    auto stop = [&](const std::string &why) {
        DebugMsg("ERROR IMPORTING SESSION, " + why, 4);
        stopped = true;
    };

    // Opens a directory: reads its first sector and places the position
    // after "." and "..".  Null when it cannot be read.
    auto open = [&](TDEntry *dir, const std::string &name, uint32_t sector, uint32_t size,
                    int depth) -> std::unique_ptr<Frame> {
        uint32_t sectors = size / kSector + (size % kSector ? 1 : 0);
        if (sectors == 0) return nullptr;
        if (sectors > kMaxDirSectors) {
            DebugMsg("ERROR IMPORTING SESSION, DIRECTORY " + Printable(name) + " CLAIMS " +
                         std::to_string(size) + " BYTES; ONLY ITS FIRST " +
                         std::to_string(kMaxDirSectors) + " SECTORS ARE READ",
                     4);
            sectors = kMaxDirSectors;
        }
        if (sectorsRead >= kMaxSectorsRead) {
            stop("TOO MANY DIRECTORY SECTORS; IMPORT STOPPED");
            return nullptr;
        }
        auto f = std::make_unique<Frame>();
        f->dir = dir;
        f->name = name;
        f->sector = sector;
        f->sectorsLeft = sectors;
        f->depth = depth;
        ++sectorsRead;
        if (!ReadSectors(sector, 1, f->buf.data())) return nullptr;
        if (Joliet) {
            const uint32_t first = f->buf[0];
            f->pos = first < 34 ? kSector : first + (first < kSector ? f->buf[first] : 0);
        } else {
            f->pos = 68;
        }
        return f;
    };

    visited.insert(Sector);
    std::vector<std::unique_ptr<Frame>> stack;
    bool topResult = false;
    if (auto top = open(Dir, Dir->LongName, Sector, Size, 0)) stack.push_back(std::move(top));

    while (!stack.empty() && !stopped) {
        Frame &f = *stack.back();
        // The end of this sector's records: go on with the next sector.
        const bool sectorDone = f.pos >= 2015 || f.buf[f.pos] == 0;
        if (sectorDone) {
            if (--f.sectorsLeft == 0 || sectorsRead >= kMaxSectorsRead ||
                !ReadSectors(++f.sector, 1, f.buf.data())) {
                if (f.sectorsLeft != 0 && sectorsRead >= kMaxSectorsRead)
                    stop("TOO MANY DIRECTORY SECTORS; IMPORT STOPPED");
                if (stack.size() == 1) topResult = f.result;
                stack.pop_back();
                continue;
            }
            ++sectorsRead;
            f.pos = 0;
            continue;
        }

        const uint8_t *r = f.buf.data() + f.pos;
        const uint32_t len = r[0];
        const int L = r[32]; // pos < 2015 leaves the 33-byte fixed part inside the sector
        if (len < 34 || f.pos + len > kSector || static_cast<uint32_t>(33 + L) > len) {
            DebugMsg("ERROR IMPORTING SESSION, MALFORMED DIRECTORY RECORD IN SECTOR " +
                         std::to_string(f.sector) + "; THE REST OF THE SECTOR IS PASSED OVER",
                     4);
            f.pos = kSector;
            continue;
        }
        f.pos += len;
        if (L >= (Joliet ? 215 : 240)) {
            DebugMsg("ERROR IMPORTING SESSION, FILE NAME LENGTH EXCEEDS 120 CHARS", 4);
            continue;
        }
        if (tree.FileCounter() >= MaxEntries) {
            stop("THE IMAGE TREE IS FULL; IMPORT STOPPED");
            break;
        }

        const std::string name = Joliet ? JolietIdentifier(r + 33, L) : IsoIdentifier(r + 33, L);
        const uint8_t flags = r[25];
        const uint32_t extent = iso::GetLE32(r + 2);
        const uint32_t size = iso::GetLE32(r + 10);
        if (!SafeName(name)) {
            DebugMsg("ERROR IMPORTING SESSION, NAME \"" + Printable(name) + "\" PASSED OVER", 4);
            continue;
        }
        TSearchRec rec;
        rec.Name = name;
        rec.ShortName = MakeShortName(name);
        rec.Time = RecordingDate(r + 18);
        rec.Size = size;
        rec.Attr = ((flags & 0x02) ? faDirectory : 0) | ((flags & 0x01) ? faHidden : 0);
        f.result = true;

        if (rec.Attr & faDirectory) {
            if (f.depth + 1 > kMaxDepth) {
                DebugMsg("ERROR IMPORTING SESSION, DIRECTORY " + Printable(name) +
                             " NESTED TOO DEEP; PASSED OVER",
                         4);
                continue;
            }
            if (!visited.insert(extent).second) {
                DebugMsg("ERROR IMPORTING SESSION, DIRECTORY " + Printable(name) +
                             " POINTS AT A DIRECTORY ALREADY READ; PASSED OVER",
                         4);
                continue;
            }
            TDEntry *sub = CreateDir(f.dir, rec);
            if (!sub) continue;
            const int depth = f.depth + 1;
            if (auto child = open(sub, name, extent, size, depth))
                stack.push_back(std::move(child));
        } else {
            if (extent == 0 && size != 0) {
                DebugMsg("ERROR IMPORTING SESSION, FILE " + Printable(name) +
                             " HAS NO DATA SECTOR; PASSED OVER",
                         4);
                continue;
            }
            InsertFile(f.dir, rec, "", static_cast<int32_t>(extent), false);
        }
    }
    if (!stack.empty()) topResult = stack.front()->result;
    return topResult;
}

bool TNCDBurner::ExtractFile(const TFEntry *Entry, const std::string &DestFile) {
    if (!Entry || !Entry->Imported) {
        DebugMsg(">>> CAN'T EXTRACT " + (Entry ? Entry->LongName : std::string("(none)")) +
                     ": THE FILE IS NOT ON THE DISC",
                 0);
        return false;
    }
    DebugMsg(">>> EXTRACTING FILE " + Entry->LongName + " TO " + DestFile, 1);
    TReplacingFile out(DestFile, "Cannot create");
    std::vector<uint8_t> buf(kExtractBlock * kSector);
    uint32_t sector = static_cast<uint32_t>(Entry->Extent);
    uint64_t remaining = static_cast<uint32_t>(Entry->FileSize);
    while (remaining > 0) {
        const uint32_t piece = static_cast<uint32_t>(
            remaining < buf.size() ? remaining : static_cast<uint64_t>(buf.size()));
        const uint32_t sectors = (piece + kSector - 1) / kSector;
        if (!ReadSectors(sector, sectors, buf.data())) {
            DebugMsg(">>> ERROR READING SECTOR " + std::to_string(sector) + " EXTRACTING FILE " +
                         Entry->LongName,
                     0);
            return false; // the partial file goes with `out`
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
    // The file's date as recorded on the disc (local time).
    const TDateParts d = DecodeDateTime(Entry->DateTime);
    std::tm tm{};
    tm.tm_year = d.Year - 1900;
    tm.tm_mon = d.Month - 1;
    tm.tm_mday = d.Day;
    tm.tm_hour = d.Hour;
    tm.tm_min = d.Minute;
    tm.tm_sec = d.Second;
    tm.tm_isdst = -1;
    const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&tm), 0}};
    ::futimens(out.fd(), times);
    out.Commit();
    return true;
}

} // namespace qb

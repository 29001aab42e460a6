// Rock Ridge (RRIP 1.12 over SUSP 1.12): the System Use bytes of an ISO 9660
// directory record that carry a Linux file's whole name, mode, owner, link
// count, serial number, times and symbolic link target, and their reading.
//
// For whoever joins this to the layout, the writer and the import:
//
// Layout.  Rock Ridge lives in the ISO 9660 hierarchy only (Joliet records
// stay as they are).  Every ISO 9660 record of a Rock Ridge image, the "."
// and ".." records included, carries System Use bytes, so a directory's size
// must be computed with RockRidgeRecordLength() for every record before any
// sector number is given out (the "." and ".." records are no longer 34
// bytes).  Fields that do not fit in a record move to continuation areas;
// RockRidgeSize() gives their sizes without building them.  Continuation
// areas need sectors of their own (each area lies inside one sector, as the
// Linux kernel requires; several areas share a sector): while sizing, walk
// the records in the order they will be written and move one TRrPlace
// through them with CountContinuations(), starting at the first
// continuation sector; the sectors it passed are the ones to reserve (after
// the directories, before the file data).  When writing, walk the records
// in the same order with a second TRrPlace from the same start:
// EncodeRockRidge(), then PlaceContinuations(), which completes the CE
// entries and says where each area goes.  The root's "." record always has
// one area (the ER entry), so a Rock Ridge image has at least one such
// sector.
//
// Import.  Read the root's "." record first and call ReadSuspRoot() on its
// System Use bytes: without SP there is no SUSP on the disc and nothing else
// is to be read as Rock Ridge; with SP, use its skip length for every record
// of the tree.  When RockRidge is true, call DecodeRockRidge() on each
// record's System Use bytes with a reader for continuation areas.  A
// non-empty Problem means the record's Rock Ridge data is hostile or
// damaged: pass the entry over and log the reason with the record's
// ISO 9660 name, the way hostile directories are treated.  An empty Name
// means the record has no NM: fall back to Joliet, then ISO 9660.  Names
// and link targets are bytes as the writer gave them (most often UTF-8).
// Other burners move folders deeper than eight levels (RE, CL, PL): put a
// CL record's folder back in its place and pass over RE records.
//
// Long names.  With Rock Ridge a name of up to 255 bytes is kept whole in
// NM; the Joliet and ISO 9660 names of entries whose names Joliet cannot
// hold come from ShortenFolderNames() (LongNames.h), one call per folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb {

// One time stamp: seconds since 1970-01-01 00:00 UTC.  Rock Ridge's TF is
// written in its 7-byte form (whole seconds, recorded in UTC); nanoseconds
// are accepted so callers can pass stat() results unchanged and are dropped.
struct TRrTime {
    bool Present = false;
    int64_t Seconds = 0;
    int32_t Nanoseconds = 0;
};

// Which directory record the System Use bytes are for.
enum class TRrRecordKind {
    Entry,  // a file, folder or link in its folder
    Dot,    // a folder's "." record
    DotDot, // a folder's ".." record
};

// What Rock Ridge records of one entry: the Linux facts of a file.
struct TRrFacts {
    TRrRecordKind Kind = TRrRecordKind::Entry;
    bool IsRoot = false;     // the root's "." record: SP and ER go there
    uint32_t Mode = 0;       // st_mode: file type and permission bits
    uint32_t Links = 1;      // st_nlink
    uint32_t Uid = 0;        // st_uid
    uint32_t Gid = 0;        // st_gid
    uint32_t Serial = 0;     // file serial number (inode), 32 bits on disc
    TRrTime Modify;          // st_mtime
    TRrTime Access;          // st_atime
    TRrTime Change;          // st_ctime (the attributes time)
    std::string Name;        // the whole name, 1 to 255 bytes (Entry only)
    std::string LinkTarget;  // a symbolic link's target (S_IFLNK modes)
    uint32_t DeviceHigh = 0; // a device's number (S_IFCHR, S_IFBLK modes):
    uint32_t DeviceLow = 0;  // major(st_rdev) and minor(st_rdev)
};

// Where one CE entry must be completed: in which byte buffer (-1: the
// record's System Use bytes, otherwise an index into Continuations), at
// which offset the CE entry starts, and which continuation area it points
// to.  The area's length is already written.
struct TRrPatch {
    int Buffer = -1;
    size_t Offset = 0;
    size_t Area = 0;
};

struct TRockRidgeEncoded {
    std::vector<uint8_t> SystemUse;                  // follows the identifier
    std::vector<std::vector<uint8_t>> Continuations; // each at most 2048 bytes
    std::vector<TRrPatch> Patches;
};

// The largest continuation area: one that fills a sector.
constexpr size_t RrMaxAreaSize = 2048;
// The longest symbolic link target written or read (PATH_MAX).
constexpr size_t RrMaxLinkTarget = 4096;
// The longest name (NAME_MAX).
constexpr size_t RrMaxName = 255;

// Why the facts cannot be written (empty name for an entry, a name longer
// than 255 bytes or holding "/" or NUL, a link target longer than 4096
// bytes or holding NUL), or empty when they can.
std::string RockRidgeProblem(const TRrFacts &Facts);

// The System Use bytes of a directory record whose identifier is
// IdentifierLength bytes long, so that the record stays within 255 bytes
// and its length stays even.  The facts must pass RockRidgeProblem(), and
// the identifier must leave room for a CE entry (at most 190 bytes; the
// ISO 9660 identifiers this program writes are far shorter): a longer one
// gives a record over 255 bytes, which RockRidgeRecordLength() shows.
TRockRidgeEncoded EncodeRockRidge(const TRrFacts &Facts, int IdentifierLength);

struct TRrSize {
    size_t SystemUse = 0;              // bytes after the identifier
    std::vector<size_t> Continuations; // size of each continuation area
};
// The sizes EncodeRockRidge() would give, for sizing directories.
TRrSize RockRidgeSize(const TRrFacts &Facts, int IdentifierLength);
// The whole length of the directory record, identifier and padding included.
int RockRidgeRecordLength(const TRrFacts &Facts, int IdentifierLength);

// Writes the CE entry's block and offset (both-endian) into Buffer.
void PatchContinuation(std::vector<uint8_t> &Buffer, size_t CeOffset, uint32_t Block,
                       uint32_t Offset);

// Where a continuation area is recorded.
struct TRrPlace {
    uint32_t Block = 0;
    uint32_t Offset = 0;
};

// Gives Encoded's continuation areas their places from Next on, in order,
// an area that would cross the end of a sector starting the next one;
// completes every CE entry and moves Next past the last area.  The layout
// keeps one Next for all the continuation sectors of the image.
std::vector<TRrPlace> PlaceContinuations(TRockRidgeEncoded &Encoded, TRrPlace &Next);
// Moves Next as PlaceContinuations() would for a record of that size: the
// layout counts its continuation sectors with it before writing anything.
void CountContinuations(const TRrSize &Size, TRrPlace &Next);

// ---- Reading ----

// What the root's "." record shows.
struct TSuspRoot {
    bool Susp = false;       // SP present with its check bytes
    uint8_t Skip = 0;        // bytes to skip in every other record's System Use
    bool RockRidge = false;  // ER names Rock Ridge, or Rock Ridge entries are present
    std::string ExtensionId; // the ER's identifier, if any
    std::string Problem;     // damaged SUSP in the root (Rock Ridge then not used)
};

// Reads Length bytes of a continuation area at byte Offset of logical
// block Block into Out; false when they cannot be read.
using TRrAreaReader = std::function<bool(uint32_t Block, uint32_t Offset, uint32_t Length,
                                         std::vector<uint8_t> &Out)>;

struct TRrLimits {
    int MaxContinuations = 32;    // CE hops per record
    size_t MaxTotalBytes = 65536; // System Use and continuation bytes per record
};

struct TRrRead {
    std::string Problem;        // why the record's Rock Ridge data is refused
    std::string Name;           // NM joined; empty when absent
    bool HasAttributes = false; // PX seen
    uint32_t Mode = 0, Links = 0, Uid = 0, Gid = 0, Serial = 0;
    bool HasSerial = false;
    TRrTime Create, Modify, Access, Change;
    bool IsSymlink = false; // SL seen (a link only if Mode says S_IFLNK too)
    std::string LinkTarget; // SL components joined with "/"
    bool HasDevice = false; // PN seen
    uint32_t DeviceHigh = 0, DeviceLow = 0;
    bool NameIsCurrent = false, NameIsParent = false; // NM flags on "." / ".."
    // Deep folders moved by the writer: RE marks the moved folder's record
    // in its new place, CL the file record standing where it was (pointing
    // at its extent), PL the moved folder's ".." (pointing at the parent
    // it belongs under).
    bool Relocated = false;
    bool HasChildLink = false, HasParentLink = false;
    uint32_t ChildLink = 0, ParentLink = 0;
};

// Reads the root's "." System Use bytes (following CE for the ER).
TSuspRoot ReadSuspRoot(const uint8_t *SystemUse, size_t Length, const TRrAreaReader &Reader,
                       const TRrLimits &Limits = {});

// Decodes one record's System Use bytes (Skip bytes are passed over first)
// for a record of the given kind.
TRrRead DecodeRockRidge(const uint8_t *SystemUse, size_t Length, uint8_t Skip, TRrRecordKind Kind,
                        const TRrAreaReader &Reader, const TRrLimits &Limits = {});

} // namespace qb

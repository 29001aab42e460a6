/*
 * Encodes and decodes the Rock Ridge entries in the System Use field of ISO 9660 directory
 * records, using the SUSP entry layout. EncodeRockRidge writes a record's entries in a fixed
 * order. When they overflow the room the record leaves, TPlacer carries the rest into continuation
 * areas reached by CE entries. PlaceContinuations later gives each area a block and offset and
 * patches them in. RockRidgeSize and CountContinuations reach the same sizes and places without
 * building bytes, so sizing and writing passes over records in the same order agree. Reading walks
 * entries and areas, under limits, into TSuspRoot and TRrRead.
 */
#include "RockRidge.h"

#include "DateTime.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace qb {

namespace {

// SUSP / RRIP flag bits.
constexpr uint8_t kContinue = 0x01;
// NM and SL share bit values: 0x02 and 0x04 mean current and parent in both, and 0x01 is CONTINUE
// for NM, SL and SL components alike.
constexpr uint8_t kNmCurrent = 0x02;
constexpr uint8_t kNmParent = 0x04;
constexpr uint8_t kSlCurrent = 0x02;
constexpr uint8_t kSlParent = 0x04;
constexpr uint8_t kSlRoot = 0x08;
// TF flags have one bit per time, in the order the times follow the flags byte. Bit 0 (creation)
// is read but never written, and 0x80 selects 17-byte times.
constexpr uint8_t kTfModify = 0x02;
constexpr uint8_t kTfAccess = 0x04;
constexpr uint8_t kTfAttributes = 0x08;
constexpr uint8_t kTfLongForm = 0x80;

// A CE holds three both-endian 32-bit values (block, offset, length) after its 4-byte header: 4 +
// 3 × 8 = 28. A PX holds five such values: 4 + 5 × 8 = 44.
constexpr size_t kCeSize = 28;
constexpr size_t kPxSize = 44;
constexpr size_t kEntryHeader = 5;    // signature, length, version, flags
constexpr size_t kMaxEntryData = 250; // 255 - kEntryHeader
// POSIX file type bits of a mode, in octal, matched against PX mode values.
constexpr uint32_t kIfMt = 0170000;
constexpr uint32_t kIfLnk = 0120000;
constexpr uint32_t kIfChr = 0020000;
constexpr uint32_t kIfBlk = 0060000;

// The extension identification of RRIP 1.12, as the standard words it.
constexpr const char *kErId = "IEEE_1282";
constexpr const char *kErDescriptor =
    "THE IEEE 1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr const char *kErSource = "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, "
                                  "USA FOR THE 1282 STANDARD.";

// Both-byte-order form: little-endian in bytes 0 to 3, big-endian in bytes 4 to 7. Example:
// 0x01020304 gives 04 03 02 01 01 02 03 04.
void Put733(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Reads only the little-endian half of a both-endian field.
uint32_t Get731(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The length is cut to one byte, so every caller keeps its entries at 255 bytes or fewer. The
// flags byte that follows, where an entry has one, is left to the caller.
void PutHeader(uint8_t *p, const char *sig, size_t len) {
    p[0] = static_cast<uint8_t>(sig[0]);
    p[1] = static_cast<uint8_t>(sig[1]);
    p[2] = static_cast<uint8_t>(len);
    p[3] = 1;
}

void AppendHeader(std::vector<uint8_t> &out, const char *sig, size_t len) {
    uint8_t header[4];
    PutHeader(header, sig, len);
    out.insert(out.end(), header, header + 4);
}

// The 7-byte time of ECMA-119 9.1.5, in UTC, clamped to what it can hold
// (calendar arithmetic: gmtime_r for every time of a large tree costs more
// than the rest of its records).
void PutTime7(uint8_t *p, const TRrTime &t) {
    // The year byte holds Year - 1900 in 0 to 255, so times are clamped to the first and last
    // seconds it can express.
    constexpr int64_t kFirst = -2208988800LL; // 1900-01-01 00:00:00
    constexpr int64_t kLast = 5808067199LL;   // 2155-12-31 23:59:59
    const int64_t s = std::clamp(t.Seconds, kFirst, kLast);
    int64_t days = s / 86400, rest = s % 86400;
    // Division truncates toward zero, so a negative time is moved back one day. Example: -1 gives
    // days -1 and rest 86399, which is 23:59:59 on the day before day 0.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const TCivilDate date = CivilFromDays(days);
    p[0] = static_cast<uint8_t>(date.Year - 1900);
    p[1] = static_cast<uint8_t>(date.Month);
    p[2] = static_cast<uint8_t>(date.Day);
    p[3] = static_cast<uint8_t>(rest / 3600);
    p[4] = static_cast<uint8_t>(rest / 60 % 60);
    p[5] = static_cast<uint8_t>(rest % 60);
    // The offset from GMT, in 15-minute units, is 0 because the time is written in UTC.
    p[6] = 0;
}

void AppendSp(std::vector<uint8_t> &out) {
    // Length 7, version 1, the two check bytes ReadSuspRoot tests for, and a skip count of 0. The
    // skip count of 0 lets other records' System Use fields be read from their first byte.
    const uint8_t sp[7] = {'S', 'P', 7, 1, 0xBE, 0xEF, 0};
    out.insert(out.end(), sp, sp + 7);
}

void AppendPx(std::vector<uint8_t> &out, const TRrFacts &f) {
    uint8_t px[kPxSize];
    PutHeader(px, "PX", kPxSize);
    Put733(px + 4, f.Mode);
    Put733(px + 12, f.Links);
    Put733(px + 20, f.Uid);
    Put733(px + 28, f.Gid);
    Put733(px + 36, f.Serial);
    out.insert(out.end(), px, px + kPxSize);
}

void AppendPn(std::vector<uint8_t> &out, const TRrFacts &f) {
    uint8_t pn[20];
    PutHeader(pn, "PN", 20);
    Put733(pn + 4, f.DeviceHigh);
    Put733(pn + 12, f.DeviceLow);
    out.insert(out.end(), pn, pn + 20);
}

// Nothing when the facts have no time.  A file's three times are mostly
// one: a time equal to the one before it is not converted again.
void AppendTf(std::vector<uint8_t> &out, const TRrFacts &f) {
    // The header plus up to three 7-byte times: 5 + 21 = 26 bytes at most.
    uint8_t tf[kEntryHeader + 3 * 7];
    uint8_t flags = 0;
    size_t at = kEntryHeader;
    const TRrTime *last = nullptr;
    const std::pair<const TRrTime *, uint8_t> times[] = {
        {&f.Modify, kTfModify}, {&f.Access, kTfAccess}, {&f.Change, kTfAttributes}};
    for (const auto &[t, bit] : times) {
        if (!t->Present) continue;
        flags |= bit;
        // PutTime7 uses only Seconds, so equal Seconds give equal bytes and copying the previous 7
        // bytes is exact.
        if (last && last->Seconds == t->Seconds)
            std::memcpy(tf + at, tf + at - 7, 7);
        else
            PutTime7(tf + at, *t);
        last = t;
        at += 7;
    }
    if (!flags) return;
    // at counts the bytes written, so the length covers the header and every time. Example: modify
    // and access present give 5 + 14 = 19.
    PutHeader(tf, "TF", at);
    tf[4] = flags;
    out.insert(out.end(), tf, tf + at);
}

void AppendEr(std::vector<uint8_t> &out) {
    const size_t id = std::strlen(kErId), des = std::strlen(kErDescriptor),
                 src = std::strlen(kErSource);
    // Eight bytes of header, three text lengths and the extension version, then the three texts
    // back to back. The whole entry must fit the one-byte length.
    AppendHeader(out, "ER", 8 + id + des + src);
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(des));
    out.push_back(static_cast<uint8_t>(src));
    out.push_back(1);
    for (const char *s : {kErId, kErDescriptor, kErSource})
        out.insert(out.end(), s, s + std::strlen(s));
}

// Must equal what AppendEr writes, since BytesWithoutLink counts the root's dot record with this
// value.
constexpr size_t kErSize = 8 + std::char_traits<char>::length(kErId) +
                           std::char_traits<char>::length(kErDescriptor) +
                           std::char_traits<char>::length(kErSource); // AppendEr's entry

// One entry as bytes of its own, made by one of the appenders above.
template <typename Append> std::vector<uint8_t> EntryOf(Append append) {
    // Turns an appender into a separate byte vector, so TPlacer can move whole entries between
    // areas.
    std::vector<uint8_t> out;
    append(out);
    return out;
}

// The component records of a link target: ROOT for a leading "/", CURRENT
// and PARENT for "." and "..", and a normal component for every other part
// (an empty one keeps a trailing or doubled slash).  A part longer than a
// component record holds is split with the component CONTINUE flag.
std::vector<std::vector<uint8_t>> LinkComponents(const std::string &target) {
    // 248 = 250 - 2: a component's flags and length bytes plus its text then fill one SL entry's
    // data exactly.
    constexpr size_t kMaxPart = kMaxEntryData - 2;
    std::vector<std::vector<uint8_t>> out;
    std::string rest = target;
    // Example: "/usr//lib/" gives ROOT, "usr", an empty part, "lib" and an empty part. "/" alone
    // gives ROOT only.
    if (!rest.empty() && rest[0] == '/') {
        out.push_back({kSlRoot, 0});
        rest.erase(0, 1);
        if (rest.empty()) return out;
    }
    size_t start = 0;
    while (true) {
        const size_t slash = rest.find('/', start);
        const std::string part =
            rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == ".") {
            out.push_back({kSlCurrent, 0});
        } else if (part == "..") {
            out.push_back({kSlParent, 0});
        } else {
            size_t at = 0;
            // Because this is a do-while, an empty part still gives one component of length 0. A
            // 600-byte part gives 248 and 248 bytes with CONTINUE, then 104 without.
            do {
                const size_t n = std::min(kMaxPart, part.size() - at);
                const bool more = at + n < part.size();
                std::vector<uint8_t> c{more ? kContinue : uint8_t{0}, static_cast<uint8_t>(n)};
                c.insert(c.end(), part.begin() + static_cast<std::ptrdiff_t>(at),
                         part.begin() + static_cast<std::ptrdiff_t>(at + n));
                out.push_back(std::move(c));
                at += n;
            } while (at < part.size());
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// The entries of one record in order, NM and SL as data still to be cut.
struct TItems {
    std::vector<std::vector<uint8_t>> Before; // SP, PX, TF
    std::string Name;                         // NM data
    std::vector<std::vector<uint8_t>> Link;   // SL component records
    bool HasLink = false;
    std::vector<std::vector<uint8_t>> After; // ER
};

// A place in the items: which group, and how far into it.
struct TCursor {
    // Groups are placed in this order, which is also the order ItemsOf and the fast path of
    // EncodeRockRidge write the entries.
    int Group = 0; // 0 Before, 1 Name, 2 Link, 3 After, 4 end
    size_t Pos = 0;
};

// Bytes of SL entries that carry components [from, end) packed greedily.
size_t LinkBytes(const std::vector<std::vector<uint8_t>> &comps, size_t from) {
    // Packs as PlaceOne does when an entry's whole data room is free: a component that would push
    // an entry past 250 bytes opens a new entry. Example: components of 250 and 3 bytes take two
    // entries, 255 + 8 = 263.
    size_t total = 0, entry = 0;
    bool open = false;
    for (size_t i = from; i < comps.size(); ++i) {
        if (open && entry + comps[i].size() > kMaxEntryData) {
            total += kEntryHeader + entry;
            entry = 0;
        }
        entry += comps[i].size();
        open = true;
    }
    if (open) total += kEntryHeader + entry;
    return total;
}

size_t NameBytes(size_t left) {
    if (!left) return 0;
    // One NM header per 250 bytes of name, rounded up. Example: 600 bytes take three entries, 600
    // + 15 = 615.
    return left + kEntryHeader * ((left + kMaxEntryData - 1) / kMaxEntryData);
}

size_t GroupBytes(const std::vector<std::vector<uint8_t>> &g, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < g.size(); ++i)
        n += g[i].size();
    return n;
}

class TPlacer {
public:
    explicit TPlacer(TItems items) : It(std::move(items)) {}

    // Fills the record's own field first, then new continuation areas of RrMaxAreaSize bytes each.
    // bufIndex is -1 while the record's field is being filled and otherwise indexes the current
    // area; a CE written now lives in that buffer.
    TRockRidgeEncoded Run(size_t recordRoom) {
        TRockRidgeEncoded out;
        std::vector<uint8_t> *buf = &out.SystemUse;
        int bufIndex = -1;
        size_t cap = recordRoom;
        TCursor c;
        Normalise(c);
        while (c.Group < 4) {
            // When everything left fits, it all goes in with no CE. Otherwise each entry placed
            // must leave kCeSize bytes free for the CE that leads on.
            if (buf->size() + Rest(c) <= cap) {
                PlaceAll(*buf, c);
                break;
            }
            const size_t limit = cap >= kCeSize ? cap - kCeSize : 0;
            if (!PlaceOne(*buf, c, limit)) {
                // Nothing more fits beside a CE: continue in a new area.
                TRrPatch p;
                p.Buffer = bufIndex;
                p.Offset = buf->size();
                p.Area = out.Continuations.size();
                // The CE's block, offset and length start as 24 zero bytes. The length is set
                // below once the area is complete; the block and offset are set by
                // PlaceContinuations.
                AppendHeader(*buf, "CE", kCeSize);
                buf->resize(buf->size() + 24, 0);
                out.Patches.push_back(p);
                out.Continuations.emplace_back();
                bufIndex = static_cast<int>(out.Continuations.size() - 1);
                buf = &out.Continuations.back();
                cap = RrMaxAreaSize;
            }
            Normalise(c);
        }
        // Each CE gets, at byte 20, the length of the area it points to, which is known only once
        // the loop has ended.
        for (const TRrPatch &p : out.Patches) {
            std::vector<uint8_t> &holder =
                p.Buffer < 0 ? out.SystemUse : out.Continuations[static_cast<size_t>(p.Buffer)];
            Put733(holder.data() + p.Offset + 20,
                   static_cast<uint32_t>(out.Continuations[p.Area].size()));
        }
        // Only the record's own field is padded to even length; continuation areas keep their
        // exact size.
        if (out.SystemUse.size() % 2) out.SystemUse.push_back(0);
        return out;
    }

private:
    TItems It;

    // Steps past finished or empty groups, so the cursor always rests on something to place or on
    // group 4.
    void Normalise(TCursor &c) const {
        while (c.Group < 4) {
            const size_t n = c.Group == 0   ? It.Before.size()
                             : c.Group == 1 ? It.Name.size()
                             : c.Group == 2 ? It.Link.size()
                                            : It.After.size();
            if (c.Pos < n) return;
            ++c.Group;
            c.Pos = 0;
        }
    }

    // Bytes of everything from the cursor on, as if no CE were needed: the NM remainder cut into
    // full entries, and the SL components packed greedily from Pos.
    size_t Rest(const TCursor &c) const {
        size_t n = 0;
        if (c.Group <= 0) n += GroupBytes(It.Before, c.Group == 0 ? c.Pos : 0);
        if (c.Group <= 1) n += NameBytes(It.Name.size() - (c.Group == 1 ? c.Pos : 0));
        if (c.Group <= 2) n += LinkBytes(It.Link, c.Group == 2 ? c.Pos : 0);
        if (c.Group <= 3) n += GroupBytes(It.After, c.Group == 3 ? c.Pos : 0);
        return n;
    }

    void PlaceAll(std::vector<uint8_t> &buf, TCursor &c) {
        while (c.Group < 4) {
            PlaceOne(buf, c, SIZE_MAX);
            Normalise(c);
        }
    }

    // Places the next entry (or the next cut of NM or SL) if it fits within
    // limit; false when nothing could be placed.
    bool PlaceOne(std::vector<uint8_t> &buf, TCursor &c, size_t limit) {
        const size_t used = buf.size();
        if (c.Group == 0 || c.Group == 3) {
            const auto &e = c.Group == 0 ? It.Before[c.Pos] : It.After[c.Pos];
            if (used + e.size() > limit) return false;
            buf.insert(buf.end(), e.begin(), e.end());
            ++c.Pos;
            return true;
        }
        // At least one data byte must fit beside the header; otherwise no NM or SL entry is begun
        // in this buffer.
        if (used + kEntryHeader >= limit) return false;
        const size_t room = std::min(kMaxEntryData, limit - used - kEntryHeader);
        if (c.Group == 1) {
            const size_t left = It.Name.size() - c.Pos;
            // A name begun in one area ends in it: libarchive drops the part
            // of a name that goes on in a continuation area.
            if (used + NameBytes(left) > limit) return false;
            const size_t n = std::min(room, left);
            AppendHeader(buf, "NM", kEntryHeader + n);
            buf.push_back(n < left ? kContinue : 0);
            buf.insert(buf.end(), It.Name.begin() + static_cast<std::ptrdiff_t>(c.Pos),
                       It.Name.begin() + static_cast<std::ptrdiff_t>(c.Pos + n));
            c.Pos += n;
            return true;
        }
        size_t end = c.Pos, bytes = 0;
        // Only whole components go into an entry. If none fits, the method returns false, a CE is
        // written, and the components go on in a fresh area, where any one of them fits since none
        // exceeds 250 bytes.
        while (end < It.Link.size() && bytes + It.Link[end].size() <= room)
            bytes += It.Link[end++].size();
        if (end == c.Pos) return false;
        AppendHeader(buf, "SL", kEntryHeader + bytes);
        buf.push_back(end < It.Link.size() ? kContinue : 0);
        for (size_t i = c.Pos; i < end; ++i)
            buf.insert(buf.end(), It.Link[i].begin(), It.Link[i].end());
        c.Pos = end;
        return true;
    }
};

// Entries come in the order SP, PX, PN, TF, NM, SL, ER. SP and ER appear only in the root's dot
// record, with SP first because ReadSuspRoot looks for it at byte 0. PN is added only for
// character and block devices, TF only when a time is present, and NM and SL only for named
// entries.
TItems ItemsOf(const TRrFacts &f) {
    TItems it;
    if (f.IsRoot && f.Kind == TRrRecordKind::Dot) it.Before.push_back(EntryOf(AppendSp));
    it.Before.push_back(EntryOf([&](auto &out) { AppendPx(out, f); }));
    const uint32_t type = f.Mode & kIfMt;
    if (type == kIfChr || type == kIfBlk)
        it.Before.push_back(EntryOf([&](auto &out) { AppendPn(out, f); }));
    if (auto tf = EntryOf([&](auto &out) { AppendTf(out, f); }); !tf.empty())
        it.Before.push_back(std::move(tf));
    if (f.Kind == TRrRecordKind::Entry) {
        it.Name = f.Name;
        if ((f.Mode & kIfMt) == kIfLnk) it.Link = LinkComponents(f.LinkTarget);
    }
    if (f.IsRoot && f.Kind == TRrRecordKind::Dot) it.After.push_back(EntryOf(AppendEr));
    return it;
}

// The bytes of a record's entries when all of them stay in the record,
// counted without building anything; a link's SL entries are not counted.
size_t BytesWithoutLink(const TRrFacts &f) {
    // Sizes as the appenders write them: SP 7, PX 44, PN 20, TF 5 plus 7 per time, and NM as
    // NameBytes counts.
    const bool rootDot = f.IsRoot && f.Kind == TRrRecordKind::Dot;
    const uint32_t type = f.Mode & kIfMt;
    const size_t times =
        (f.Modify.Present ? 1 : 0) + (f.Access.Present ? 1 : 0) + (f.Change.Present ? 1 : 0);
    return (rootDot ? 7 + kErSize : 0) + kPxSize + (type == kIfChr || type == kIfBlk ? 20 : 0) +
           (times ? kEntryHeader + 7 * times : 0) +
           (f.Kind == TRrRecordKind::Entry ? NameBytes(f.Name.size()) : 0);
}

size_t RecordRoom(int identifierLength) {
    // 33 fixed bytes, the identifier, and a pad byte after an even-length identifier; 254 is the
    // largest even record length. Example: a 12-byte identifier gives base 46 and room 208; a
    // 1-byte identifier gives base 34 and room 220.
    const int base = 33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
    // The record stays even: an odd System Use length gets a pad byte.
    return base >= 254 ? 0 : static_cast<size_t>((254 - base) & ~1);
}

} // namespace

std::string RockRidgeProblem(const TRrFacts &f) {
    // Dot and dotdot records carry no name or link, so only Entry records are checked.
    if (f.Kind == TRrRecordKind::Entry) {
        if (f.Name.empty()) return "the name is empty";
        if (f.Name.size() > RrMaxName) return "the name is longer than 255 bytes";
        if (f.Name == "." || f.Name == "..") return "the name is \"" + f.Name + "\"";
        // std::string("/\0", 2) holds both characters. Built from the literal alone, it would stop
        // at the NUL and search only for "/".
        if (f.Name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            return "the name holds \"/\" or NUL";
        if ((f.Mode & kIfMt) == kIfLnk) {
            if (f.LinkTarget.empty()) return "the link target is empty";
            if (f.LinkTarget.size() > RrMaxLinkTarget)
                return "the link target is longer than 4096 bytes";
            if (f.LinkTarget.find('\0') != std::string::npos) return "the link target holds NUL";
        }
    }
    return {};
}

TRockRidgeEncoded EncodeRockRidge(const TRrFacts &Facts, int IdentifierLength) {
    const size_t room = RecordRoom(IdentifierLength);
    // Nearly every record: no link, a name of one NM entry and everything in
    // the record.  Written straight into its buffer, in the order the
    // placer below would give.
    const bool entry = Facts.Kind == TRrRecordKind::Entry;
    // The fast path needs no link, whose SL size depends on packing, and a name that fits one NM
    // entry. Even then, if the sum exceeds room, the placer does the work.
    if (!(entry && (Facts.Mode & kIfMt) == kIfLnk) && Facts.Name.size() <= kMaxEntryData) {
        const size_t all = BytesWithoutLink(Facts);
        if (all <= room) {
            TRockRidgeEncoded out;
            std::vector<uint8_t> &b = out.SystemUse;
            b.reserve(all + 1);
            const bool rootDot = Facts.IsRoot && Facts.Kind == TRrRecordKind::Dot;
            if (rootDot) AppendSp(b);
            AppendPx(b, Facts);
            const uint32_t type = Facts.Mode & kIfMt;
            if (type == kIfChr || type == kIfBlk) AppendPn(b, Facts);
            AppendTf(b, Facts);
            if (entry && !Facts.Name.empty()) {
                AppendHeader(b, "NM", kEntryHeader + Facts.Name.size());
                b.push_back(0);
                b.insert(b.end(), Facts.Name.begin(), Facts.Name.end());
            }
            if (rootDot) AppendEr(b);
            // Uses the same even padding as TPlacer::Run, so both paths give the same bytes for a
            // record that fits.
            if (b.size() % 2) b.push_back(0);
            return out;
        }
    }
    return TPlacer(ItemsOf(Facts)).Run(room);
}

TRrSize RockRidgeSize(const TRrFacts &Facts, int IdentifierLength) {
    const size_t room = RecordRoom(IdentifierLength);
    // The common case, everything in the record, is counted without
    // building anything (a link's components aside).
    size_t all = BytesWithoutLink(Facts);
    // A link's components are built only to count them; everything else is plain arithmetic.
    if (Facts.Kind == TRrRecordKind::Entry && (Facts.Mode & kIfMt) == kIfLnk)
        all += LinkBytes(LinkComponents(Facts.LinkTarget), 0);
    TRrSize out;
    // Example: 61 bytes in a room of 208 report 62, the padded size EncodeRockRidge would produce.
    if (all <= room) {
        out.SystemUse = all + (all % 2);
        return out;
    }
    // A record that overflows is encoded in full, since where each entry breaks decides the sizes
    // of the areas.
    const TRockRidgeEncoded e = EncodeRockRidge(Facts, IdentifierLength);
    out.SystemUse = e.SystemUse.size();
    for (const auto &a : e.Continuations)
        out.Continuations.push_back(a.size());
    return out;
}

int RockRidgeRecordLength(const TRrFacts &Facts, int IdentifierLength) {
    // Uses the same base as RecordRoom. Continuation areas lie elsewhere and add nothing to the
    // record's length.
    const int base = 33 + IdentifierLength + (IdentifierLength % 2 == 0 ? 1 : 0);
    return base + static_cast<int>(RockRidgeSize(Facts, IdentifierLength).SystemUse);
}

void PatchContinuation(std::vector<uint8_t> &Buffer, size_t CeOffset, uint32_t Block,
                       uint32_t Offset) {
    // The block goes at byte 4 and the offset at byte 12 of the CE; its length at byte 20 was
    // already written by TPlacer::Run.
    Put733(Buffer.data() + CeOffset + 4, Block);
    Put733(Buffer.data() + CeOffset + 12, Offset);
}

namespace {

TRrPlace NextPlace(size_t areaSize, TRrPlace &next) {
    // Areas are packed one after another into RrMaxAreaSize-byte spans. One that would cross a
    // span's end starts the next block at offset 0, as WalkSusp requires of every area it follows.
    if (next.Offset + areaSize > RrMaxAreaSize) {
        ++next.Block;
        next.Offset = 0;
    }
    const TRrPlace at = next;
    next.Offset += static_cast<uint32_t>(areaSize);
    return at;
}

} // namespace

void CountContinuations(const TRrSize &Size, TRrPlace &Next) {
    // Advances Next exactly as PlaceContinuations would for the same sizes. A sizing pass
    // therefore lays out the same blocks as the writing pass, provided both take the records in
    // the same order.
    for (size_t area : Size.Continuations)
        NextPlace(area, Next);
}

std::vector<TRrPlace> PlaceContinuations(TRockRidgeEncoded &Encoded, TRrPlace &Next) {
    std::vector<TRrPlace> places;
    for (const auto &area : Encoded.Continuations)
        places.push_back(NextPlace(area.size(), Next));
    // p.Area indexes places, which follow Continuations in order. p.Buffer says whether the CE
    // lies in the record's field (negative) or in an earlier area.
    for (const TRrPatch &p : Encoded.Patches) {
        std::vector<uint8_t> &holder =
            p.Buffer < 0 ? Encoded.SystemUse : Encoded.Continuations[static_cast<size_t>(p.Buffer)];
        PatchContinuation(holder, p.Offset, places[p.Area].Block, places[p.Area].Offset);
    }
    return places;
}

// ---- Reading ----

namespace {

// Walks the SUSP entries of a System Use field and its continuation areas,
// handing each entry (signature, whole entry bytes) to Visit; stops at ST,
// at the end of the last area, or at the first fault (returned).  Called
// for every record of an import: the visitor is inlined, and nothing is
// allocated unless a continuation area is followed.
template <class TVisit>
std::string WalkSusp(const uint8_t *su, size_t length, const TRrAreaReader &reader,
                     const TRrLimits &limits, const TVisit &visit) {
    // Holds the continuation area being walked. It is reused on each hop, so p points into it only
    // until the next read.
    std::vector<uint8_t> area;
    const uint8_t *p = su;
    size_t left = length;
    size_t total = length;
    int hops = 0;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    while (true) {
        bool haveCe = false;
        uint32_t ceBlock = 0, ceOffset = 0, ceLength = 0;
        // Fewer than 4 bytes left cannot hold an entry header and are passed over.
        while (left >= 4) {
            const size_t len = p[2];
            if (len < 4) {
                // Zero bytes to the end are padding; anything else is not.
                if (std::all_of(p, p + left, [](uint8_t b) { return b == 0; })) break;
                return "a System Use entry is " + std::to_string(len) + " bytes long";
            }
            if (len > left) return "a System Use entry runs past its area";
            // ST ends this area's entries, but a CE met before it is still followed below.
            if (p[0] == 'S' && p[1] == 'T') break;
            // A CE is not handed to visit. Only its place is kept, and it is followed after the
            // rest of this area has been walked.
            if (p[0] == 'C' && p[1] == 'E') {
                if (len != kCeSize) return "a CE entry has a wrong length";
                if (haveCe) return "two CE entries in one area";
                haveCe = true;
                ceBlock = Get731(p + 4);
                ceOffset = Get731(p + 12);
                ceLength = Get731(p + 20);
            } else if (std::string problem = visit(p, len); !problem.empty()) {
                return problem;
            }
            p += len;
            left -= len;
        }
        if (!haveCe) return {};
        // Three limits keep a chain of CEs finite: a hop count, a check for returning to an area
        // already seen, and a running byte total across all areas.
        if (++hops > limits.MaxContinuations)
            return "more than " + std::to_string(limits.MaxContinuations) + " continuation areas";
        if (std::find(seen.begin(), seen.end(), std::make_pair(ceBlock, ceOffset)) != seen.end())
            return "the continuation areas loop";
        seen.emplace_back(ceBlock, ceOffset);
        // Written as a subtraction, so offset plus length cannot overflow 32 bits.
        if (ceOffset >= RrMaxAreaSize || ceLength > RrMaxAreaSize - ceOffset)
            return "a continuation area crosses the end of its sector";
        total += ceLength;
        if (total > limits.MaxTotalBytes) return "the System Use data is too long";
        area.clear();
        // A missing reader, a failed read and a short read all end the walk with the same message.
        if (!reader || !reader(ceBlock, ceOffset, ceLength, area) || area.size() != ceLength)
            return "the continuation area at sector " + std::to_string(ceBlock) + " cannot be read";
        p = area.data();
        left = area.size();
    }
}

// A 7-byte or 17-byte time of ECMA-119 8.4.26.1 / 9.1.5.
bool ParseTime(const uint8_t *p, bool longForm, TRrTime &out) {
    struct tm tm {};
    int offset = 0;
    // Long form: 16 ASCII digits (a 4-digit year, then month, day, hour, minute, second and
    // hundredths at 2 digits each), followed by a signed offset byte at 16.
    if (longForm) {
        auto num = [&](int at, int n, int &v) {
            v = 0;
            for (int i = 0; i < n; ++i) {
                if (p[at + i] < '0' || p[at + i] > '9') return false;
                v = v * 10 + (p[at + i] - '0');
            }
            return true;
        };
        int y, mo, d, h, mi, s, cs;
        if (!num(0, 4, y) || !num(4, 2, mo) || !num(6, 2, d) || !num(8, 2, h) || !num(10, 2, mi) ||
            !num(12, 2, s) || !num(14, 2, cs))
            return false;
        // An all-zero date means no time is recorded, so the slot stays absent.
        if (y == 0 && mo == 0 && d == 0) return false;
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        offset = static_cast<int8_t>(p[16]);
        out.Nanoseconds = cs * 10000000;
    } else {
        // Short form: years since 1900, month, day, hour, minute, second and a signed offset byte.
        // Month and day both 0 mean no time is recorded.
        if (p[1] == 0 && p[2] == 0) return false;
        tm.tm_year = p[0];
        tm.tm_mon = p[1] - 1;
        tm.tm_mday = p[2];
        tm.tm_hour = p[3];
        tm.tm_min = p[4];
        tm.tm_sec = p[5];
        offset = static_cast<int8_t>(p[6]);
        out.Nanoseconds = 0;
    }
    // The offset is in 15-minute units, so -48 to 52 spans -12:00 to +13:00.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60 || offset < -48 || offset > 52)
        return false;
    // As timegm counts: a day past its month's end (or a leap second) runs
    // on into the next.
    const int64_t days =
        DaysFromCivil(int64_t{tm.tm_year} + 1900, static_cast<unsigned>(tm.tm_mon + 1), 1) +
        tm.tm_mday - 1;
    // Local time minus the offset gives UTC. Example: the 7 bytes 100, 1, 1, 12, 0, 0, 4 are
    // 2000-01-01 12:00 at +01:00, which gives 11:00 UTC.
    out.Seconds = days * 86400 + int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 + tm.tm_sec -
                  int64_t{offset} * 15 * 60;
    out.Present = true;
    return true;
}

bool IsRockRidgeSignature(const uint8_t *p) {
    // Any of these signatures marks Rock Ridge even when no ER names it.
    static const char *const sigs[] = {"PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF", "RR"};
    for (const char *s : sigs)
        if (p[0] == s[0] && p[1] == s[1]) return true;
    return false;
}

} // namespace

TSuspRoot ReadSuspRoot(const uint8_t *SystemUse, size_t Length, const TRrAreaReader &Reader,
                       const TRrLimits &Limits) {
    TSuspRoot out;
    // The root's dot record must begin with SP; without it, no SUSP is assumed and every flag of
    // the result stays false.
    if (Length < 7 || SystemUse[0] != 'S' || SystemUse[1] != 'P' || SystemUse[2] != 7 ||
        SystemUse[4] != 0xBE || SystemUse[5] != 0xEF)
        return out;
    out.Susp = true;
    out.Skip = SystemUse[6];
    bool rrEntries = false;
    std::string ids;
    out.Problem =
        WalkSusp(SystemUse + 7, Length - 7, Reader, Limits,
                 [&](const uint8_t *e, size_t len) -> std::string {
                     if (IsRockRidgeSignature(e)) rrEntries = true;
                     if (e[0] == 'E' && e[1] == 'R') {
                         if (len < 8 || 8u + e[4] + e[5] + e[6] > len)
                             return "an ER entry runs past its end";
                         const std::string id(reinterpret_cast<const char *>(e + 8), e[4]);
                         // The first ER's identifier is taken. A later one replaces it only if it
                         // is one of the three RRIP identifiers, so a known identifier wins over
                         // another extension's.
                         if (out.ExtensionId.empty() || id == kErId || id == "IEEE_P1282" ||
                             id == "RRIP_1991A")
                             out.ExtensionId = id;
                     }
                     return {};
                 });
    const std::string &id = out.ExtensionId;
    // A walk that found a problem never yields RockRidge true, even when a known ER was read.
    out.RockRidge = out.Problem.empty() &&
                    (id == kErId || id == "IEEE_P1282" || id == "RRIP_1991A" || rrEntries);
    return out;
}

TRrRead DecodeRockRidge(const uint8_t *SystemUse, size_t Length, uint8_t Skip, TRrRecordKind Kind,
                        const TRrAreaReader &Reader, const TRrLimits &Limits) {
    TRrRead out;
    // Skip is the byte count taken from the root's SP. A skip that leaves no bytes gives an empty
    // result with no problem.
    if (Skip >= Length) return out;
    bool nameOpen = false, nameDone = false;
    bool partOpen = false; // the last link component continues
    bool linkDone = false;
    bool prevRoot = false, firstPart = true;
    auto visit = [&](const uint8_t *e, size_t len) -> std::string {
        const auto is = [e](const char(&sig)[3]) { return e[0] == sig[0] && e[1] == sig[1]; };
        if (is("PX")) {
            // 36 bytes is a PX without a serial number; 44 adds the serial.
            if (len != 36 && len != 44) return "a PX entry has a wrong length";
            out.HasAttributes = true;
            out.Mode = Get731(e + 4);
            out.Links = Get731(e + 12);
            out.Uid = Get731(e + 20);
            out.Gid = Get731(e + 28);
            if (len == 44) {
                out.Serial = Get731(e + 36);
                out.HasSerial = true;
            }
        } else if (is("NM")) {
            if (len < kEntryHeader) return "an NM entry is too short";
            const uint8_t flags = e[4];
            // CURRENT and PARENT flags are accepted only on dot and dotdot records, where they set
            // the flags and no text is taken.
            if (flags & (kNmCurrent | kNmParent)) {
                if (Kind == TRrRecordKind::Entry) return "an NM entry names \".\" or \"..\"";
                out.NameIsCurrent = flags & kNmCurrent;
                out.NameIsParent = flags & kNmParent;
                return {};
            }
            if (Kind != TRrRecordKind::Entry) return {};
            if (nameDone) return "the record holds two names";
            out.Name.append(reinterpret_cast<const char *>(e + 5), len - 5);
            if (out.Name.size() > RrMaxName) return "the name is longer than 255 bytes";
            // Pieces joined by CONTINUE make one name. The first NM without CONTINUE closes it,
            // and any later NM text is refused.
            nameOpen = flags & kContinue;
            nameDone = !nameOpen;
        } else if (is("SL")) {
            if (len < kEntryHeader) return "an SL entry is too short";
            if (linkDone) return "the record holds two link targets";
            out.IsSymlink = true;
            size_t at = 5;
            while (at < len) {
                // Each component is flags, length and text; its bounds are checked before the text
                // is read.
                if (at + 2 > len || at + 2 + e[at + 1] > len)
                    return "a link component runs past its SL entry";
                const uint8_t cflags = e[at];
                const size_t clen = e[at + 1];
                const uint8_t *text = e + at + 2;
                at += 2 + clen;
                // The component flags 0x10 and 0x20 (volume root and host, as the message names
                // them) are refused.
                if (cflags & 0x30) return "a link component names a volume root or host";
                std::string part;
                bool isRoot = false;
                if (cflags & kSlRoot) {
                    isRoot = true;
                } else if (cflags & kSlCurrent) {
                    part = ".";
                } else if (cflags & kSlParent) {
                    part = "..";
                } else {
                    part.assign(reinterpret_cast<const char *>(text), clen);
                    if (part.find_first_of(std::string("/\0", 2)) != std::string::npos)
                        return "a link component holds \"/\" or NUL";
                }
                // A "/" separates components except before the first, after ROOT, and after a
                // piece that continues. Example: ROOT, "usr", "lib" gives "/usr/lib"; "ab" with
                // CONTINUE, then "c", gives "abc".
                if (!partOpen && !firstPart && !prevRoot) out.LinkTarget += '/';
                out.LinkTarget += isRoot ? "/" : part;
                if (out.LinkTarget.size() > RrMaxLinkTarget)
                    return "the link target is longer than 4096 bytes";
                partOpen = (cflags & kContinue) && !isRoot;
                prevRoot = isRoot;
                firstPart = false;
            }
            // The target ends with an SL whose own flags lack CONTINUE; any later SL then counts
            // as a second target.
            linkDone = !(e[4] & kContinue);
        } else if (is("PN")) {
            if (len != 20) return "a PN entry has a wrong length";
            out.HasDevice = true;
            out.DeviceHigh = Get731(e + 4);
            out.DeviceLow = Get731(e + 12);
        } else if (is("CL") || is("PL")) {
            if (len != 12)
                return std::string(is("CL") ? "a CL" : "a PL") + " entry has a wrong length";
            if (is("CL")) {
                out.HasChildLink = true;
                out.ChildLink = Get731(e + 4);
            } else {
                out.HasParentLink = true;
                out.ParentLink = Get731(e + 4);
            }
        } else if (is("RE")) {
            out.Relocated = true;
        } else if (is("TF")) {
            if (len < kEntryHeader) return "a TF entry is too short";
            const uint8_t flags = e[4];
            const bool longForm = flags & kTfLongForm;
            const size_t each = longForm ? 17 : 7;
            size_t at = 5;
            TRrTime *slots[] = {&out.Create, &out.Modify, &out.Access, &out.Change};
            // Bits 0 to 6 each add one time, in bit order. Only the first four are kept (creation,
            // modify, access, attributes); the rest are stepped over by their width. A time
            // ParseTime refuses is left absent without error.
            for (int bit = 0; bit < 7; ++bit) {
                if (!(flags & (1 << bit))) continue;
                if (at + each > len) return "a TF entry runs past its end";
                TRrTime t;
                if (bit < 4 && ParseTime(e + at, longForm, t)) *slots[bit] = t;
                at += each;
            }
        }
        return {};
    };
    out.Problem = WalkSusp(SystemUse + Skip, Length - Skip, Reader, Limits, visit);
    // A name built from several NM pieces is checked only once it is whole; an empty name is not
    // refused here.
    if (out.Problem.empty() && Kind == TRrRecordKind::Entry && !out.Name.empty()) {
        if (out.Name == "." || out.Name == "..")
            out.Problem = "the name is \"" + out.Name + "\"";
        else if (out.Name.find_first_of(std::string("/\0", 2)) != std::string::npos)
            out.Problem = "the name holds \"/\" or NUL";
    }
    // An SL whose components added nothing, leaving an empty target, is refused.
    if (out.Problem.empty() && out.IsSymlink && out.LinkTarget.empty())
        out.Problem = "the link target is empty";
    return out;
}

} // namespace qb

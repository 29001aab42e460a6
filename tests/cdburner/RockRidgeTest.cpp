/*
 * Tests the Rock Ridge encoder and decoder, the shortening of long names for Joliet and ISO 9660,
 * and our records as other programs read them. Most tests build facts about a file, encode them
 * into a System Use field plus continuation areas, place those areas in sectors of an in-memory
 * disc, and decode them again through a reader callback. Hand-built byte entries feed the decoder
 * malformed input and expect a problem text that names what is wrong. The last tests compare bytes
 * with xorriso and write a small image by hand for isoinfo, xorriso, bsdtar and 7z to read; they
 * are skipped when a tool is not installed.
 */
#include "RockRidge.h"
#include "LongNames.h"
#include "TextCodec.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace qb;

namespace {

// The POSIX file-type bits of a mode for a regular file, a folder and a symbolic link, in octal as
// in st_mode.
constexpr uint32_t kFile = 0100000, kDir = 0040000, kLink = 0120000;

// A disc of continuation areas: each area gets a place (a sector from 40 on,
// several areas per sector), the CE entries are completed, and reads come
// from those sectors.
struct TAreaDisc {
    // Maps a sector number to its bytes. Place sizes every sector it writes to RrMaxAreaSize.
    std::map<uint32_t, std::vector<uint8_t>> Sectors;

    // The reader fails for a sector that was never written, or for a span that runs past the
    // sector's stored bytes; tests use this to produce unreadable continuations.
    TRrAreaReader Reader() const {
        return [this](uint32_t block, uint32_t offset, uint32_t length, std::vector<uint8_t> &out) {
            auto it = Sectors.find(block);
            if (it == Sectors.end() || offset + length > it->second.size()) return false;
            out.assign(it->second.begin() + offset, it->second.begin() + offset + length);
            return true;
        };
    }
};

// Lays out the areas from block 40, offset 0. PlaceContinuations also completes the CE entries, so
// the returned System Use already points at the sectors filled here.
std::vector<uint8_t> Place(TRockRidgeEncoded &e, TAreaDisc &disc) {
    TRrPlace next{40, 0};
    const std::vector<TRrPlace> where = PlaceContinuations(e, next);
    for (size_t i = 0; i < e.Continuations.size(); ++i) {
        auto &sector = disc.Sectors[where[i].Block];
        sector.resize(RrMaxAreaSize, 0);
        std::copy(e.Continuations[i].begin(), e.Continuations[i].end(),
                  sector.begin() + where[i].Offset);
    }
    return e.SystemUse;
}

// A present time; the nanoseconds default to zero.
TRrTime At(int64_t s, int32_t ns = 0) {
    return TRrTime{true, s, ns};
}

// Sets a fixed owner, serial and three distinct times, so any field that comes back wrong shows up
// against a known value.
TRrFacts FileFacts(const std::string &name, uint32_t mode = kFile | 0644) {
    TRrFacts f;
    f.Name = name;
    f.Mode = mode;
    f.Links = 1;
    f.Uid = 1000;
    f.Gid = 100;
    f.Serial = 4242;
    f.Modify = At(1700000000, 123456789);
    f.Access = At(1700000100);
    f.Change = At(1700000200);
    return f;
}

// Encodes, checks the record's and the areas' shape and the size
// function, and decodes again.
TRrRead RoundTrip(const TRrFacts &f, int identifierLength = 14) {
    EXPECT_EQ(RockRidgeProblem(f), "");
    TRockRidgeEncoded e = EncodeRockRidge(f, identifierLength);
    // The System Use field starts after the 33-byte fixed part and the identifier, plus one pad
    // byte when the identifier length is even. An identifier of 14 gives 33 + 14 + 1 = 48; an
    // identifier of 1 gives 34.
    const int base = 33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
    const int record = base + static_cast<int>(e.SystemUse.size());
    // The record's length byte caps it at 255, and the length must be even.
    EXPECT_LE(record, 255);
    EXPECT_EQ(record % 2, 0);
    // Both size functions must agree with the real encoding, byte for byte and area by area.
    EXPECT_EQ(RockRidgeRecordLength(f, identifierLength), record);
    const TRrSize size = RockRidgeSize(f, identifierLength);
    EXPECT_EQ(size.SystemUse, e.SystemUse.size());
    EXPECT_EQ(size.Continuations.size(), e.Continuations.size());
    for (size_t i = 0; i < e.Continuations.size(); ++i) {
        EXPECT_LE(e.Continuations[i].size(), RrMaxAreaSize);
        if (i < size.Continuations.size()) {
            EXPECT_EQ(size.Continuations[i], e.Continuations[i].size());
        }
    }
    // Counting from sizes ends where placing the areas ends.
    TRrPlace counted{40, 100}, placed{40, 100};
    CountContinuations(size, counted);
    // Placing writes the CE entries into its argument. The comparison therefore works on a copy,
    // and the original is placed only once, by Place, from block 40 offset 0.
    TRockRidgeEncoded copy = e;
    PlaceContinuations(copy, placed);
    EXPECT_EQ(counted.Block, placed.Block);
    EXPECT_EQ(counted.Offset, placed.Offset);
    TAreaDisc disc;
    const std::vector<uint8_t> su = Place(e, disc);
    // A skip length of 0: the field carries no SUSP skip prefix.
    TRrRead r = DecodeRockRidge(su.data(), su.size(), 0, f.Kind, disc.Reader());
    EXPECT_EQ(r.Problem, "");
    return r;
}

// A name of exactly n bytes made of accented letters, emoji and ASCII.
std::string NameOfBytes(size_t n) {
    // The parts are 2, 1, 4, 2, 1 and 3 bytes long. Each is appended whole, in turn, until the
    // next would pass n, and 'x' fills the rest, so no multibyte part is split. Example with n =
    // 5: 2 + 1 = 3 bytes, the 4-byte part would make 7, so "xx" follows.
    static const std::vector<std::string> parts = {"\xC3\xA9", "t", "\xF0\x9F\x98\x80",
                                                   "\xC3\xBC", " ", "\xE2\x82\xAC"};
    std::string out;
    for (size_t i = 0;; ++i) {
        const std::string &p = parts[i % parts.size()];
        if (out.size() + p.size() > n) break;
        out += p;
    }
    while (out.size() < n)
        out += 'x';
    return out;
}

} // namespace

TEST(RockRidge, NamesOfEveryLengthComeBackWhole) {
    // 255 bytes is the longest name tried here; 256 is refused in
    // FactsThatCannotBeWrittenAreRefused. Identifier lengths 1, 14 and 40 move the start of System
    // Use and so change the room left in the record.
    for (size_t bytes : {1, 100, 200, 254, 255}) {
        SCOPED_TRACE(bytes);
        const std::string name = NameOfBytes(bytes);
        ASSERT_EQ(name.size(), bytes);
        for (int identifier : {1, 14, 40}) {
            TRrFacts f = FileFacts(name);
            const TRrRead r = RoundTrip(f, identifier);
            EXPECT_EQ(r.Name, name);
            EXPECT_TRUE(r.HasAttributes);
            EXPECT_EQ(r.Mode, f.Mode);
            EXPECT_EQ(r.Uid, 1000u);
            EXPECT_EQ(r.Gid, 100u);
            EXPECT_EQ(r.Links, 1u);
            EXPECT_TRUE(r.HasSerial);
            EXPECT_EQ(r.Serial, 4242u);
            EXPECT_FALSE(r.IsSymlink);
        }
    }
}

TEST(RockRidge, LongNamesMoveToAContinuationArea) {
    const std::string name = NameOfBytes(255);
    TRockRidgeEncoded e = EncodeRockRidge(FileFacts(name), 14);
    // A 255-byte name cannot fit beside the other entries in a record of at most 255 bytes, so one
    // area holds it and one patch completes the CE entry. The offset of that patch is read from
    // the record's own System Use.
    ASSERT_EQ(e.Continuations.size(), 1u);
    ASSERT_EQ(e.Patches.size(), 1u);
    EXPECT_EQ(e.Patches[0].Buffer, -1);
    // The CE entry is in the record, its length filled in.
    const uint8_t *ce = e.SystemUse.data() + e.Patches[0].Offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ce), 2), "CE");
    // A CE entry is 28 bytes: the 4-byte header, then block, offset and length, each 8 bytes
    // written little-endian then big-endian. Bytes 20..21 are the low bytes of the little-endian
    // length; bytes 26..27 are those of the big-endian copy.
    EXPECT_EQ(ce[2], 28);
    EXPECT_EQ(size_t{ce[20]} | size_t{ce[21]} << 8, e.Continuations[0].size());
    EXPECT_EQ(size_t{ce[26]} << 8 | size_t{ce[27]}, e.Continuations[0].size());
    // The name is not cut between the record and the area: the whole of it
    // is in the area (some readers drop what follows in a continuation).
    const std::string record(e.SystemUse.begin(), e.SystemUse.end());
    const std::string area(e.Continuations[0].begin(), e.Continuations[0].end());
    // The record holds no NM entry at all, which shows the name is not split between record and
    // area.
    EXPECT_EQ(record.find("NM"), std::string::npos);
    EXPECT_NE(area.find(name.substr(0, 200)), std::string::npos);

    const std::string small = "a.txt";
    // A short name needs no area.
    EXPECT_TRUE(EncodeRockRidge(FileFacts(small), 14).Continuations.empty());
}

TEST(RockRidge, SymbolicLinksComeBackExactly) {
    const std::string longPart(300, 'p');
    std::string deep;
    // Adds 91-byte segments until the target passes 4000 bytes: 44 segments make 4004 bytes, just
    // under the 4096-byte limit.
    while (deep.size() < 4000)
        deep += "/" + std::string(90, 'd');
    // Covers root, dot, dot-dot, repeated and trailing slashes, multibyte text and a 300-byte
    // component; each target must come back byte for byte.
    const std::vector<std::string> targets = {
        "/usr/bin/env",
        "../lib/libx.so.1",
        "..",
        ".",
        "a/b/",
        "/",
        "//net/x",
        "a//b",
        "./here",
        "../../" + NameOfBytes(60),
        longPart + "/x",
        deep,
    };
    for (const std::string &t : targets) {
        SCOPED_TRACE(t.substr(0, 40));
        TRrFacts f = FileFacts("link", kLink | 0777);
        f.LinkTarget = t;
        const TRrRead r = RoundTrip(f);
        EXPECT_TRUE(r.IsSymlink);
        EXPECT_EQ(r.LinkTarget, t);
        EXPECT_EQ(r.Name, "link");
        EXPECT_EQ(r.Mode, kLink | 0777);
    }
}

TEST(RockRidge, ModesAndTimesComeBack) {
    struct Case {
        uint32_t Mode;
        TRrRecordKind Kind;
    };
    // Adds the set-user-ID, set-group-ID and sticky bits, and the "." and ".." kinds, whose
    // records carry no name.
    const Case cases[] = {
        {kFile | 0600, TRrRecordKind::Entry},  {kFile | 0755, TRrRecordKind::Entry},
        {kFile | 04755, TRrRecordKind::Entry}, {kFile | 02750, TRrRecordKind::Entry},
        {kDir | 0755, TRrRecordKind::Entry},   {kDir | 0700, TRrRecordKind::Dot},
        {kDir | 01777, TRrRecordKind::DotDot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Mode);
        TRrFacts f = FileFacts("x", c.Mode);
        f.Kind = c.Kind;
        // Identifier length 1 matches the one-byte identifiers of "." and ".." records.
        const TRrRead r = RoundTrip(f, 1);
        EXPECT_EQ(r.Mode, c.Mode);
        EXPECT_EQ(r.Name, c.Kind == TRrRecordKind::Entry ? "x" : "");
    }
    // Whole seconds survive (the 7-byte form); the nanoseconds do not.
    for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{-86400 * 365}, int64_t{951782400},
                      int64_t{1700000000}, int64_t{4102444799}}) {
        SCOPED_TRACE(s);
        TRrFacts f = FileFacts("t");
        f.Modify = At(s, 999999999);
        f.Access = At(s + 1);
        f.Change = At(s + 2);
        const TRrRead r = RoundTrip(f);
        EXPECT_TRUE(r.Modify.Present && r.Access.Present && r.Change.Present);
        EXPECT_EQ(r.Modify.Seconds, s);
        EXPECT_EQ(r.Modify.Nanoseconds, 0);
        EXPECT_EQ(r.Access.Seconds, s + 1);
        EXPECT_EQ(r.Change.Seconds, s + 2);
        EXPECT_FALSE(r.Create.Present);
    }
    // A time equal to the one before it is written from that one; the
    // others still come back as their own.
    for (const auto &[m, a, c] : {std::tuple{1700000000, 1700000000, 1700000000},
                                  std::tuple{1700000000, 1700000000, 1700090000},
                                  std::tuple{1700000000, 1600000000, 1600000000},
                                  std::tuple{1700000000, 1600000000, 1700000000}}) {
        SCOPED_TRACE(std::to_string(m) + " " + std::to_string(a) + " " + std::to_string(c));
        TRrFacts f = FileFacts("t");
        f.Modify = At(m);
        f.Access = At(a);
        f.Change = At(c);
        const TRrRead r = RoundTrip(f);
        EXPECT_EQ(r.Modify.Seconds, m);
        EXPECT_EQ(r.Access.Seconds, a);
        EXPECT_EQ(r.Change.Seconds, c);
    }
}

TEST(RockRidge, RootCarriesSpAndEr) {
    // Only the root's "." record, with IsRoot set, begins with SP, and its ER needs a continuation
    // area.
    TRrFacts f = FileFacts("", kDir | 0755);
    f.Kind = TRrRecordKind::Dot;
    f.IsRoot = true;
    TRockRidgeEncoded e = EncodeRockRidge(f, 1);
    ASSERT_GE(e.SystemUse.size(), 7u);
    // The SP entry: signature, length 7, version 1, two check bytes, then the skip length 0.
    EXPECT_EQ(std::vector<uint8_t>(e.SystemUse.begin(), e.SystemUse.begin() + 7),
              (std::vector<uint8_t>{'S', 'P', 7, 1, 0xBE, 0xEF, 0}));
    EXPECT_EQ(e.Continuations.size(), 1u); // the ER does not fit beside the rest
    TAreaDisc disc;
    const std::vector<uint8_t> su = Place(e, disc);
    // ReadSuspRoot follows the continuation through the same reader to find the ER.
    const TSuspRoot root = ReadSuspRoot(su.data(), su.size(), disc.Reader());
    EXPECT_EQ(root.Problem, "");
    EXPECT_TRUE(root.Susp);
    EXPECT_EQ(root.Skip, 0);
    EXPECT_TRUE(root.RockRidge);
    EXPECT_EQ(root.ExtensionId, "IEEE_1282");
    // With identifier length 1 the fixed part is 34 bytes with no pad, so the record length is 34
    // plus the System Use.
    EXPECT_EQ(RockRidgeRecordLength(f, 1), 34 + static_cast<int>(su.size()));

    // The "." of any other folder has neither.
    f.IsRoot = false;
    const TRockRidgeEncoded plain = EncodeRockRidge(f, 1);
    EXPECT_TRUE(plain.Continuations.empty());
    EXPECT_EQ(plain.SystemUse[0], 'P');
}

TEST(RockRidge, RootWithoutSuspOrWithSkipIsRecognised) {
    // An empty reader: none of these cases has a continuation area.
    const TRrAreaReader none;
    // A root whose field does not begin with SP has no SUSP at all.
    const std::vector<uint8_t> noSp = {'P', 'X', 4, 1};
    EXPECT_FALSE(ReadSuspRoot(noSp.data(), noSp.size(), none).Susp);

    // SP alone: SUSP, but no Rock Ridge.
    const std::vector<uint8_t> spOnly = {'S', 'P', 7, 1, 0xBE, 0xEF, 3};
    TSuspRoot r = ReadSuspRoot(spOnly.data(), spOnly.size(), none);
    EXPECT_TRUE(r.Susp);
    EXPECT_EQ(r.Skip, 3);
    EXPECT_FALSE(r.RockRidge);

    // An older writer's ER.
    std::vector<uint8_t> older = spOnly;
    const std::string id = "RRIP_1991A";
    // ER layout: signature, total length (8 plus the identifier), version 1, identifier length,
    // empty descriptor and source, extension version 1, then the identifier.
    older.insert(older.end(), {'E', 'R', static_cast<uint8_t>(8 + id.size()), 1,
                               static_cast<uint8_t>(id.size()), 0, 0, 1});
    older.insert(older.end(), id.begin(), id.end());
    r = ReadSuspRoot(older.data(), older.size(), none);
    EXPECT_TRUE(r.RockRidge);
    EXPECT_EQ(r.ExtensionId, id);

    // The skip length is honoured in other records.
    TRockRidgeEncoded e = EncodeRockRidge(FileFacts("named"), 14);
    // Puts three junk bytes ahead of a normal field; passing 3 as the skip length, as a root SP
    // with skip 3 would call for, must step over them.
    std::vector<uint8_t> skipped = {0xAA, 0xBB, 0xCC};
    skipped.insert(skipped.end(), e.SystemUse.begin(), e.SystemUse.end());
    const TRrRead read =
        DecodeRockRidge(skipped.data(), skipped.size(), 3, TRrRecordKind::Entry, none);
    EXPECT_EQ(read.Problem, "");
    EXPECT_EQ(read.Name, "named");
}

TEST(RockRidge, FactsThatCannotBeWrittenAreRefused) {
    struct Case {
        std::string Name;
        uint32_t Mode;
        std::string Target;
    };
    // The cases: an empty name, a 256-byte name, a slash, a NUL, "." and "..", a link with no
    // target, a 4097-byte target and a target containing a NUL.
    const Case cases[] = {
        {"", kFile, ""},
        {std::string(256, 'a'), kFile, ""},
        {"a/b", kFile, ""},
        {std::string("a\0b", 3), kFile, ""},
        {".", kDir, ""},
        {"..", kDir, ""},
        {"l", kLink, ""},
        {"l", kLink, std::string(4097, 'x')},
        {"l", kLink, std::string("a\0b", 3)},
    };
    for (const Case &c : cases) {
        // The permission bits are always 0777; only the type bits vary between cases.
        TRrFacts f = FileFacts(c.Name, c.Mode | 0777);
        f.LinkTarget = c.Target;
        EXPECT_NE(RockRidgeProblem(f), "") << c.Name.size() << " " << c.Target.size();
    }
}

namespace {

// Builds a raw SUSP entry with version 1. A length of -1 writes the true 4 + body; any other value
// is written as given, so a case can state a false length.
std::vector<uint8_t> Entry(const char *sig, std::vector<uint8_t> body, int len = -1) {
    std::vector<uint8_t> e = {static_cast<uint8_t>(sig[0]), static_cast<uint8_t>(sig[1]),
                              static_cast<uint8_t>(len >= 0 ? len : 4 + body.size()), 1};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// The ISO 9660 both-byte-order form: 4 bytes little-endian, then the same 4 bytes big-endian, 8 in
// all.
std::vector<uint8_t> Both(uint32_t v) {
    return {static_cast<uint8_t>(v),       static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24),
            static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8),  static_cast<uint8_t>(v)};
}

// Block, offset and length in both byte orders form the 24-byte body of a 28-byte CE entry.
std::vector<uint8_t> Ce(uint32_t block, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> body;
    for (uint32_t v : {block, offset, length}) {
        auto b = Both(v);
        body.insert(body.end(), b.begin(), b.end());
    }
    return Entry("CE", body);
}

// The flags byte comes first: in these tests, 1 continues the name in the next NM and 2 names the
// current folder.
std::vector<uint8_t> Nm(const std::string &name, uint8_t flags = 0) {
    std::vector<uint8_t> body = {flags};
    body.insert(body.end(), name.begin(), name.end());
    return Entry("NM", body);
}

// Each component is its flags, its length and its text. An entry flags byte of 1 marks the link as
// continued in a later SL.
std::vector<uint8_t> Sl(const std::vector<std::pair<uint8_t, std::string>> &parts,
                        uint8_t flags = 0) {
    std::vector<uint8_t> body = {flags};
    for (const auto &[f, text] : parts) {
        body.push_back(f);
        body.push_back(static_cast<uint8_t>(text.size()));
        body.insert(body.end(), text.begin(), text.end());
    }
    return Entry("SL", body);
}

// Joins entries, in order, into one field.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(RockRidge, HostileSystemUseIsRefusedWithAReason) {
    struct Case {
        const char *What;
        std::vector<uint8_t> Su;
        std::map<uint32_t, std::vector<uint8_t>> Sectors; // at offset 0
        std::string Reason;                               // part of the reason
        TRrRecordKind Kind = TRrRecordKind::Entry;
    };
    // A chain of 40 areas, each in its own sector, each pointing on.
    std::map<uint32_t, std::vector<uint8_t>> chain;
    for (uint32_t b = 100; b < 140; ++b)
        chain[b] = Ce(b + 1, 0, 28);
    // Areas of NM that add up past 255 bytes, and of SL past 4096.
    std::map<uint32_t, std::vector<uint8_t>> longName = {
        {50, Cat({Nm(std::string(200, 'n'), 1), Ce(51, 0, 205)})}, {51, Nm(std::string(200, 'n'))}};
    std::map<uint32_t, std::vector<uint8_t>> longLink;
    // Each SL carries one 240-byte component and is 4 + 1 + 2 + 240 = 247 bytes, so with its CE an
    // area is 275 bytes. Twenty areas, in sectors 60 to 79, give 4800 bytes of target before the
    // final "end", past 4096.
    const std::vector<uint8_t> part = Sl({{0, std::string(240, 'l')}}, 1), last = Sl({{0, "end"}});
    const uint32_t areaLength = static_cast<uint32_t>(part.size() + 28);
    for (uint32_t b = 60; b < 80; ++b)
        longLink[b] = Cat({part, Ce(b + 1, 0, b + 1 < 80 ? areaLength : last.size())});
    longLink[80] = last;
    // Each case gives a piece of text the problem must contain. For example, "CE across its
    // sector" asks for bytes 2000 to 2099 of one sector.
    const std::vector<Case> cases = {
        {"zero-length entry", Entry("PX", {0, 0, 0, 0}, 0), {}, "0 bytes long"},
        {"length below the header", Entry("NM", {0, 'a'}, 3), {}, "3 bytes long"},
        {"entry past the field", Entry("NM", {0, 'a', 'b'}, 40), {}, "runs past"},
        {"CE to itself", Ce(20, 0, 28), {{20, Ce(20, 0, 28)}}, "loop"},
        {"CE ping-pong", Ce(20, 0, 28), {{20, Ce(21, 0, 28)}, {21, Ce(20, 0, 28)}}, "loop"},
        {"CE chain too long", Ce(100, 0, 28), chain, "more than 32"},
        {"CE across its sector", Ce(20, 2000, 100), {{20, {}}}, "crosses"},
        {"CE huge length", Ce(20, 0, 0xFFFFFFFF), {{20, {}}}, "crosses"},
        {"CE unreadable", Ce(99, 0, 28), {}, "cannot be read"},
        {"CE wrong length", Entry("CE", {1, 2, 3}), {}, "wrong length"},
        {"two CE in one area", Cat({Ce(20, 0, 4), Ce(21, 0, 4)}), {}, "two CE"},
        {"name with slash", Nm("../../etc/passwd"), {}, "\"/\""},
        {"name with NUL", Nm(std::string("a\0b", 3)), {}, "NUL"},
        {"name dot", Nm("."), {}, "\".\""},
        {"name dot-dot", Nm(".."), {}, "\"..\""},
        {"name split into dot-dot", Cat({Nm(".", 1), Nm(".")}), {}, "\"..\""},
        {"NM CURRENT on an entry", Nm("", 2), {}, "names \".\""},
        {"name past 255 bytes", Ce(50, 0, 233), longName, "longer than 255"},
        {"two names", Cat({Nm("a"), Nm("b")}), {}, "two names"},
        {"link past 4096 bytes", Ce(60, 0, areaLength), longLink, "longer than 4096"},
        {"link component past its entry", Entry("SL", {0, 0, 50, 'a'}), {}, "runs past"},
        {"link component with slash", Sl({{0, "a/b"}}), {}, "\"/\""},
        {"link component volume root", Sl({{0x10, ""}}), {}, "volume root"},
        {"empty link", Entry("SL", {0}), {}, "empty"},
        {"PX short", Entry("PX", std::vector<uint8_t>(20, 0)), {}, "PX"},
        {"PN short", Entry("PN", std::vector<uint8_t>(8, 0)), {}, "PN"},
        {"CL short", Entry("CL", {1, 0, 0, 0}), {}, "CL"},
        {"TF past its end", Entry("TF", {0x0E, 121, 3, 4}), {}, "TF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TAreaDisc disc;
        // Each sector's bytes start at offset 0 and are zero-padded to RrMaxAreaSize.
        for (const auto &[b, bytes] : c.Sectors) {
            auto &s = disc.Sectors[b];
            s = bytes;
            s.resize(RrMaxAreaSize, 0);
        }
        const TRrRead r = DecodeRockRidge(c.Su.data(), c.Su.size(), 0, c.Kind, disc.Reader());
        // Uses find rather than equality, so only the key phrase is fixed and the wording around
        // it may change.
        EXPECT_NE(r.Problem.find(c.Reason), std::string::npos) << "reason: " << r.Problem;
    }
}

TEST(RockRidge, DecoderKeepsWithinItsByteBudget) {
    // Forty distinct full areas: the hop limit is raised so that the byte
    // budget is what stops the walk.
    TAreaDisc disc;
    // Packs each area with 204-byte PD entries while room remains for a 28-byte CE; that CE then
    // points to the next sector with a full-size length.
    for (uint32_t b = 10; b < 50; ++b) {
        std::vector<uint8_t> a(RrMaxAreaSize, 0);
        const std::vector<uint8_t> pd = Entry("PD", std::vector<uint8_t>(200, 0));
        size_t at = 0;
        for (; at + pd.size() + 28 <= RrMaxAreaSize; at += pd.size())
            std::copy(pd.begin(), pd.end(), a.begin() + at);
        const std::vector<uint8_t> ce = Ce(b + 1, 0, RrMaxAreaSize);
        std::copy(ce.begin(), ce.end(), a.begin() + at);
        disc.Sectors[b] = a;
    }
    // Sector 49's CE points at sector 50, which is never written, so the expected "too long" can
    // only come from the budget stopping the walk before then.
    const std::vector<uint8_t> su = Ce(10, 0, RrMaxAreaSize);
    TRrLimits limits;
    // Raised well above 40 so the hop count does not stop the walk first.
    limits.MaxContinuations = 1000;
    const TRrRead r =
        DecodeRockRidge(su.data(), su.size(), 0, TRrRecordKind::Entry, disc.Reader(), limits);
    EXPECT_NE(r.Problem.find("too long"), std::string::npos) << r.Problem;
}

TEST(RockRidge, ForeignFormsAreRead) {
    // A 36-byte PX (no serial), a long-form TF with creation time, zero
    // padding at the end, an unknown entry and a ST ending the field early.
    std::vector<uint8_t> px;
    // Mode, links, uid and gid with no serial: 4 + 32 = 36 bytes.
    for (uint32_t v : {kFile | 0640u, 2u, 7u, 8u}) {
        auto b = Both(v);
        px.insert(px.end(), b.begin(), b.end());
    }
    const std::string created = "2001020304050600";
    // TF flags 0x81: only a creation time, in the 17-byte long form of 16 digits and a zone offset
    // counted in 15-minute steps.
    std::vector<uint8_t> tf = {0x81};
    tf.insert(tf.end(), created.begin(), created.end());
    tf.push_back(4); // one hour east of UTC
    // Order matters: "kept" must come before ST and "ignored" after it, and the zero bytes lie
    // after ST.
    const std::vector<uint8_t> su = Cat({Entry("PX", px),
                                         Entry("TF", tf),
                                         Entry("ZZ", {1, 2, 3}),
                                         Nm("kept"),
                                         Entry("ST", {}),
                                         Nm("ignored"),
                                         {0, 0, 0, 0, 0}});
    // A default reader: nothing here needs a continuation area.
    const TRrRead r = DecodeRockRidge(su.data(), su.size(), 0, TRrRecordKind::Entry, {});
    EXPECT_EQ(r.Problem, "");
    EXPECT_EQ(r.Mode, kFile | 0640u);
    EXPECT_EQ(r.Links, 2u);
    EXPECT_EQ(r.Uid, 7u);
    EXPECT_EQ(r.Gid, 8u);
    EXPECT_FALSE(r.HasSerial);
    EXPECT_TRUE(r.Create.Present);
    EXPECT_EQ(r.Create.Seconds, 981173106 - 3600); // 2001-02-03 04:05:06 +01:00
    EXPECT_EQ(r.Name, "kept");

    // Zero bytes after the last entry are padding.
    const std::vector<uint8_t> padded = Cat({Nm("p"), {0, 0, 0, 0, 0}});
    const TRrRead p = DecodeRockRidge(padded.data(), padded.size(), 0, TRrRecordKind::Entry, {});
    EXPECT_EQ(p.Problem, "");
    EXPECT_EQ(p.Name, "p");

    // A device's number, and the entries of a moved deep folder.
    TRrFacts device = FileFacts("tty9", 0020620);
    device.DeviceHigh = 4;
    device.DeviceLow = 9;
    const TRrRead dev = RoundTrip(device);
    EXPECT_TRUE(dev.HasDevice);
    EXPECT_EQ(dev.DeviceHigh, 4u);
    EXPECT_EQ(dev.DeviceLow, 9u);
    EXPECT_FALSE(RoundTrip(FileFacts("plain")).HasDevice);
    // CL and PL each carry a block number in both byte orders; RE has an empty body.
    const std::vector<uint8_t> moved =
        Cat({Entry("CL", Both(77)), Entry("PL", Both(5)), Entry("RE", {}), Nm("deep")});
    const TRrRead m = DecodeRockRidge(moved.data(), moved.size(), 0, TRrRecordKind::Entry, {});
    EXPECT_EQ(m.Problem, "");
    EXPECT_TRUE(m.HasChildLink && m.HasParentLink && m.Relocated);
    EXPECT_EQ(m.ChildLink, 77u);
    EXPECT_EQ(m.ParentLink, 5u);

    // An NM with flag 2 on a "." record is accepted and sets NameIsCurrent, whereas on an ordinary
    // entry it is refused.
    const std::vector<uint8_t> dot = Nm("", 2);
    const TRrRead d = DecodeRockRidge(dot.data(), dot.size(), 0, TRrRecordKind::Dot, {});
    EXPECT_EQ(d.Problem, "");
    EXPECT_TRUE(d.NameIsCurrent);
}

// The bytes of a peer's Rock Ridge fields for one file and one link equal
// ours for the same facts.
TEST(RockRidge, SameBytesAsXorriso) {
    if (!qbtest::HaveTool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    qbtest::TempDir tmp;
    const std::string src = tmp.MakeDir("src");
    const std::string fileName = "caf\xC3\xA9 " + NameOfBytes(20) + ".txt";
    const std::string file = tmp.Write("src/" + fileName, "hello");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(symlink("../x/y", (src + "/lnk").c_str()), 0);
    // The access time lies after the modification, within a day, so that
    // reading the file does not move it.
    const timespec times[2] = {{time(nullptr) - 3600, 0}, {1614834367, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct stat fs {
    }, ls{};
    ASSERT_EQ(stat(file.c_str(), &fs), 0);
    ASSERT_EQ(lstat((src + "/lnk").c_str(), &ls), 0);

    const std::string iso = tmp / "peer.iso";
    ASSERT_EQ(qbtest::Shell("cd '" + tmp.path() + "' && TZ=UTC xorriso -compliance new_rr " +
                            "-outdev '" + iso + "' -map src / -commit >/dev/null 2>&1"),
              0);
    std::ifstream in(iso, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(image.size(), 18u * 2048);
    // The primary volume descriptor is in sector 16, and its root record starts at byte 156. Bytes
    // 2..4 of that record are the low three bytes of the root's little-endian extent.
    const auto *pvd = reinterpret_cast<const uint8_t *>(image.data()) + 16 * 2048;
    const uint32_t rootExtent = pvd[156 + 2] | pvd[156 + 3] << 8 | pvd[156 + 4] << 16;
    const auto *dir = reinterpret_cast<const uint8_t *>(image.data()) + rootExtent * 2048;

    std::map<std::string, std::vector<uint8_t>> peer; // Rock Ridge name -> System Use
    // Walks the root's records until a zero length byte or the end of the first sector. System Use
    // starts after 33 + L bytes, plus a pad byte when L is even.
    for (size_t at = 0; at < 2048 && dir[at];) {
        const uint8_t len = dir[at], L = dir[at + 32];
        const size_t su = 33 + L + (L % 2 == 0 ? 1 : 0);
        std::vector<uint8_t> bytes(dir + at + su, dir + at + len);
        const TRrRead r = DecodeRockRidge(bytes.data(), bytes.size(), 0, TRrRecordKind::Entry, {});
        // "." and ".." carry no Rock Ridge name and are left out, so only the file and the link
        // remain.
        if (!r.Name.empty()) peer[r.Name] = bytes;
        at += len;
    }
    ASSERT_EQ(peer.size(), 2u);

    auto serialOf = [](const std::vector<uint8_t> &su) {
        return DecodeRockRidge(su.data(), su.size(), 0, TRrRecordKind::Entry, {}).Serial;
    };
    auto facts = [&](const std::string &name, const struct stat &st) {
        TRrFacts f;
        f.Name = name;
        f.Mode = st.st_mode;
        f.Links = 1; // xorriso records one link unless asked to look for hard links
        f.Uid = st.st_uid;
        f.Gid = st.st_gid;
        // Takes the serial from the peer's own record, so only the encoding is compared, not the
        // numbering.
        f.Serial = serialOf(peer[name]); // its own numbering
        f.Modify = At(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
        f.Access = At(st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec));
        f.Change = At(st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec));
        return f;
    };
    TRrFacts f = facts(fileName, fs);
    TRrFacts l = facts("lnk", ls);
    l.LinkTarget = "../x/y";
    // The peer's ISO 9660 identifiers: "CAF_ __T_XX.TXT;1"-like, 8.3 at most.
    EXPECT_EQ(EncodeRockRidge(f, 12).SystemUse, peer[fileName]);
    EXPECT_EQ(EncodeRockRidge(l, 6).SystemUse, peer["lnk"]);
}

// ---- Shortened names ----

namespace {

// Counts UTF-16 code units: one per character, two for a character above U+FFFF.
size_t Utf16Length(const std::string &s) {
    size_t n = 0;
    for (char32_t c : DecodeUtf8(s))
        n += c > 0xFFFF ? 2 : 1;
    return n;
}

// Accepts an 8.3 name: a non-empty stem of at most 8 and an extension of at most 3 characters,
// drawn from A-Z, 0-9 and "_", with at most one dot.
bool IsIso83(const std::string &s) {
    const size_t dot = s.find('.');
    const std::string stem = s.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    auto dchars = [](const std::string &t) {
        return std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    };
    return !stem.empty() && stem.size() <= 8 && ext.size() <= 3 && dchars(stem) && dchars(ext) &&
           ext.find('.') == std::string::npos;
}

std::string Upper(std::string s) {
    return AsciiUpper(s);
}

} // namespace

TEST(LongNames, AThousandNamesWithOnePrefixStayUniqueAndStable) {
    // The shared prefix is well over 110 characters, so every name must be cut, and only what
    // follows the prefix tells the names apart.
    std::string prefix =
        "Ferienfotos aus der Provence, Sommer 2026 \xE2\x80\x93 " + NameOfBytes(90);
    for (int i = 0; i < 12; ++i)
        prefix += " Tag";
    ASSERT_GT(CharLength(prefix), 110u);
    std::vector<TFolderName> entries;
    // Every tenth entry is a folder; files end in ".jpeg" or ".JPEG", and 0 to 6 tildes vary the
    // tails. Each name is cut to 255 bytes, and its ISO name is its first 13 bytes upper-cased.
    for (int i = 0; i < 1000; ++i) {
        const bool dir = i % 10 == 0;
        std::string name = prefix + std::to_string(i) + std::string(i % 7, '~');
        if (!dir) name += i % 3 ? ".jpeg" : ".JPEG";
        name = name.substr(0, 255);
        entries.push_back({name, dir, Upper(name.substr(0, 13))});
    }
    // Short siblings whose names a careless shortening would hit.
    entries.push_back({"short.txt", false, "SHORT.TXT"});
    entries.push_back({"FE_00000.JPE", false, "FE_00000.JPE"});

    const std::vector<TShortNames> names = ShortenFolderNames(entries);
    ASSERT_EQ(names.size(), entries.size());
    std::set<std::string> joliet, iso;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TShortNames &n = names[i];
        // Exactly the first 1000 entries, the long ones, are shortened; the two siblings keep
        // their names.
        EXPECT_EQ(n.Shortened, i < 1000);
        // Joliet names are compared upper-cased, so a clash that differs only in case still
        // counts.
        EXPECT_TRUE(joliet.insert(Upper(n.Joliet)).second) << n.Joliet;
        EXPECT_TRUE(iso.insert(n.Iso).second) << n.Iso;
        if (!n.Shortened) {
            EXPECT_EQ(n.Joliet, entries[i].Name);
            EXPECT_EQ(n.Iso, entries[i].IsoName);
            continue;
        }
        EXPECT_TRUE(JolietNameFits(n.Joliet, entries[i].IsDir)) << n.Joliet;
        // A folder may use 110 UTF-16 units, a file 108.
        EXPECT_LE(Utf16Length(n.Joliet), entries[i].IsDir ? 110u : 108u);
        EXPECT_TRUE(IsIso83(n.Iso)) << n.Iso;
        // Every shortened Joliet name keeps the first 60 bytes of the prefix.
        EXPECT_EQ(n.Joliet.rfind(prefix.substr(0, 60), 0), 0u) << n.Joliet;
        if (!entries[i].IsDir) {
            const std::string ext = entries[i].Name.substr(entries[i].Name.rfind('.'));
            EXPECT_EQ(n.Joliet.substr(n.Joliet.size() - ext.size()), ext);
            // The ISO extension is the first three letters of "jpeg", upper-cased.
            EXPECT_EQ(n.Iso.substr(n.Iso.size() - 4), ".JPE");
        }
    }

    // The same names in another order, and again: the same results.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The fixed seed 7 makes the shuffle repeatable; each name must get the same results whatever
    // its position.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<TFolderName> shuffled;
    for (size_t i : order)
        shuffled.push_back(entries[i]);
    const std::vector<TShortNames> again = ShortenFolderNames(shuffled);
    for (size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(again[k].Joliet, names[order[k]].Joliet);
        EXPECT_EQ(again[k].Iso, names[order[k]].Iso);
    }
}

TEST(LongNames, ClashesWithSiblingsAreResolvedTheSameWay) {
    const std::string name = std::string(150, 'r') + ".txt";
    // 150 'r' plus ".txt" is too long for Joliet, so on its own the name is shortened; the sibling
    // below takes those results first.
    const TShortNames alone = ShortenFolderNames({{name, false, "RRRRRRRRRRRRR"}})[0];
    ASSERT_TRUE(alone.Shortened);
    // Siblings that already hold exactly those names (the Joliet one in
    // another case): the long name moves aside, the siblings keep theirs.
    std::string other = alone.Joliet;
    // Lower-casing checks that a Joliet clash is found regardless of case.
    std::transform(other.begin(), other.end(), other.begin(), ::tolower);
    const std::vector<TFolderName> folder = {{other, false, alone.Iso},
                                             {name, false, "RRRRRRRRRRRRR"}};
    const std::vector<TShortNames> r = ShortenFolderNames(folder);
    EXPECT_EQ(r[0].Joliet, other);
    EXPECT_EQ(r[0].Iso, alone.Iso);
    EXPECT_NE(Upper(r[1].Joliet), Upper(other));
    EXPECT_NE(r[1].Iso, alone.Iso);
    EXPECT_TRUE(IsIso83(r[1].Iso));
    // The reversed order must give the long name the same results.
    const std::vector<TFolderName> reversed = {folder[1], folder[0]};
    const std::vector<TShortNames> r2 = ShortenFolderNames(reversed);
    EXPECT_EQ(r2[0].Joliet, r[1].Joliet);
    EXPECT_EQ(r2[0].Iso, r[1].Iso);

    // A kept sibling that Joliet records the same way as the shortened
    // name: an emoji becomes "_" there.
    const std::string emoji = "\xF0\x9F\x98\x80" + std::string(150, 'r') + ".txt";
    const TShortNames emojiAlone = ShortenFolderNames({{emoji, false, "X"}})[0];
    ASSERT_EQ(emojiAlone.Joliet.rfind("\xF0\x9F\x98\x80", 0), 0u);
    // Replaces the leading 4-byte emoji with "_", so this kept name matches how the shortened name
    // is recorded.
    const std::string sameOnDisc = "_" + emojiAlone.Joliet.substr(4);
    const auto r3 = ShortenFolderNames({{sameOnDisc, false, "K"}, {emoji, false, "X"}});
    EXPECT_EQ(r3[0].Joliet, sameOnDisc);
    // The UCS-2 round trip shows the shortened name as Joliet records it, and that must differ
    // from the sibling's.
    EXPECT_NE(FromUcs2BE(ToUcs2BE(r3[1].Joliet)), sameOnDisc);

    // Two long names that differ only after the cut get different names.
    const std::string a = std::string(200, 'q') + "a", b = std::string(200, 'q') + "b";
    const auto two = ShortenFolderNames({{a, true, "Q"}, {b, true, "Q"}});
    EXPECT_NE(two[0].Joliet, two[1].Joliet);
    EXPECT_NE(two[0].Iso, two[1].Iso);
    // A 110-character folder name fits as it is; a 109-character file name does not, because files
    // are limited to 108.
    EXPECT_EQ(ShortenFolderNames({{std::string(110, 'd'), true, "D"}})[0].Shortened, false);
    EXPECT_EQ(ShortenFolderNames({{std::string(109, 'f'), false, "F"}})[0].Shortened, true);
}

TEST(LongNames, CutsFallBetweenWholeCharacters) {
    // Sequences whose code points must stay together, placed so that the
    // cut meets every position inside them.
    const std::vector<std::string> clusters = {
        "e\xCC\x81",                                    // e + combining acute
        "a\xCC\x81\xCC\xA3",                            // two combining marks
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",             // thumbs up + skin tone
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", // woman + ZWJ + laptop
        "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",             // a flag: two regional indicators
        "\xF0\x9F\x98\x80",                             // one non-BMP character
    };
    for (const std::string &cluster : clusters) {
        // Shifts of 0 to 7 leading 'x' characters move where the cut lands inside each cluster.
        for (size_t shift = 0; shift < 8; ++shift) {
            std::string name = std::string(shift, 'x');
            // The name's CharLength reaches 130, past the 110 limit, so a cut is required.
            while (CharLength(name) < 130)
                name += cluster;
            SCOPED_TRACE(std::to_string(shift) + " " + cluster);
            const TShortNames n = ShortenFolderNames({{name, true, "X"}})[0];
            ASSERT_TRUE(n.Shortened);
            EXPECT_LE(Utf16Length(n.Joliet), 110u);
            // The stem is everything before the last "~" of the shortened name, and it must be a
            // prefix of the original.
            const std::string stem = n.Joliet.substr(0, n.Joliet.rfind('~'));
            ASSERT_EQ(name.rfind(stem, 0), 0u);
            // What follows the stem in the name starts a new character.
            const std::vector<char32_t> whole = DecodeUtf8(name), cut = DecodeUtf8(stem);
            ASSERT_LT(cut.size(), whole.size());
            // The character after the cut must not extend the character before it.
            EXPECT_FALSE(ExtendsCharacter(whole[cut.size()]));
            if (!cut.empty()) {
                EXPECT_NE(cut.back(), U'\u200D');
            }
            size_t indicators = 0;
            for (char32_t c : cut)
                if (c >= 0x1F1E6 && c <= 0x1F1FF) ++indicators;
            EXPECT_EQ(indicators % 2, 0u);
            // The rest of the stem is as long as it may be.
            EXPECT_GE(Utf16Length(stem) + 9 + 6, 110u);
        }
    }
}

// ---- Our records read by other programs ----

namespace {

// A small image put together by hand around our System Use bytes: a
// primary descriptor, path tables, the root and at most one subfolder
// (named "sub"), the continuation sectors, then the files' data.
class TSmallImage {
public:
    // One item to put in the image: a name, a mode, content and, for a folder, its children.
    struct TItem {
        std::string Name;
        uint32_t Mode;
        std::string Content; // a file's data, or a link's target
        std::vector<TItem> Children;
    };

    // Sector 20 holds the root, 21 the one subfolder, 22 to 29 the continuation areas, and file
    // data starts at 30.
    static constexpr uint32_t kRoot = 20, kFirstCe = 22, kFirstData = 30;

    // Starts from 30 zero sectors. Folders are written first, which places continuation areas and
    // data; the descriptors come last, since the volume size and the root record are only known
    // then.
    std::vector<uint8_t> Build(const std::vector<TItem> &rootItems) {
        Image.assign(kFirstData * 2048, 0);
        NextData = kFirstData;
        TItem root{"", kDir | 0755, "", rootItems};
        uint32_t subSector = kRoot + 1;
        Dir(root, kRoot, kRoot, true, subSector);
        // The continuation areas must stay below sector 30, where file data begins.
        EXPECT_LT(Ce.Block, kFirstData);
        Descriptors();
        return Image;
    }

    static TRrFacts FactsOf(const TItem &it) {
        TRrFacts f;
        f.Name = it.Name;
        f.Mode = it.Mode;
        // Folders get 2 links, everything else 1. The modify time grows with the name's length, so
        // names of different lengths get different times.
        f.Links = (it.Mode & 0170000) == kDir ? 2 : 1;
        f.Uid = 1000;
        f.Gid = 1000;
        f.Serial = Serial(it);
        f.Modify = At(1600000000 + static_cast<int64_t>(it.Name.size()));
        f.Access = At(1600000500);
        f.Change = At(1600000900);
        if ((it.Mode & 0170000) == kLink) f.LinkTarget = it.Content;
        return f;
    }

private:
    std::vector<uint8_t> Image;
    uint32_t NextData = kFirstData;
    TRrPlace Ce{kFirstCe, 0};
    uint32_t SubSector = 0;

    // The low 16 bits of the name's hash, plus 1: a serial from 1 to 65536 that depends only on
    // the name.
    static uint32_t Serial(const TItem &it) {
        return static_cast<uint32_t>(std::hash<std::string>()(it.Name) & 0xFFFF) + 1;
    }

    // Grows the image to a whole number of 2048-byte sectors when the bytes run past its end.
    void Put(size_t at, const std::vector<uint8_t> &bytes) {
        if (Image.size() < at + bytes.size())
            Image.resize((at + bytes.size() + 2047) / 2048 * 2048);
        std::copy(bytes.begin(), bytes.end(), Image.begin() + static_cast<std::ptrdiff_t>(at));
    }

    // Writes a 16-bit value in both byte orders, 4 bytes in all.
    static void Both16(std::vector<uint8_t> &r, uint16_t v) {
        r.insert(r.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }

    std::vector<uint8_t> Record(const std::string &id, uint32_t extent, uint32_t size, bool dir,
                                TRrFacts facts) {
        // Places the areas from the shared Ce position, which advances across every record, and
        // writes them into the image at once.
        TRockRidgeEncoded e = EncodeRockRidge(facts, static_cast<int>(id.size()));
        const std::vector<TRrPlace> places = PlaceContinuations(e, Ce);
        for (size_t i = 0; i < places.size(); ++i)
            Put(size_t{places[i].Block} * 2048 + places[i].Offset, e.Continuations[i]);
        // An ISO 9660 directory record: the length (filled in at the end) and the extended
        // attribute length, then extent and size in both byte orders, then the 7-byte date.
        std::vector<uint8_t> r = {0, 0};
        const auto ext = Both(extent), sz = Both(size);
        r.insert(r.end(), ext.begin(), ext.end());
        r.insert(r.end(), sz.begin(), sz.end());
        const time_t t = static_cast<time_t>(facts.Modify.Seconds);
        struct tm tm {};
        gmtime_r(&t, &tm);
        // The date: years since 1900, month 1-12, day, hour, minute, second, and a zero zone
        // offset.
        r.insert(r.end(), {static_cast<uint8_t>(tm.tm_year), static_cast<uint8_t>(tm.tm_mon + 1),
                           static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
                           static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec), 0});
        // Flag 2 marks a folder. Then come unit size and interleave gap, both 0, and volume
        // sequence number 1.
        r.push_back(dir ? 2 : 0);
        r.insert(r.end(), {0, 0});
        Both16(r, 1);
        r.push_back(static_cast<uint8_t>(id.size()));
        r.insert(r.end(), id.begin(), id.end());
        // A pad byte after an even-length identifier keeps System Use at an even offset.
        if (id.size() % 2 == 0) r.push_back(0);
        r.insert(r.end(), e.SystemUse.begin(), e.SystemUse.end());
        EXPECT_LE(r.size(), 255u);
        r[0] = static_cast<uint8_t>(r.size());
        return r;
    }

    void Dir(const TItem &dir, uint32_t sector, uint32_t parent, bool isRoot,
             uint32_t &nextDirSector) {
        // "." and ".." both describe this folder, with identifiers 0 and 1. Only the root's "."
        // has IsRoot set, so only it gains SP and ER.
        TRrFacts dot = FactsOf(dir);
        dot.Kind = TRrRecordKind::Dot;
        dot.IsRoot = isRoot;
        TRrFacts dotdot = dot;
        dotdot.Kind = TRrRecordKind::DotDot;
        dotdot.IsRoot = false;
        std::vector<uint8_t> bytes = Record(std::string(1, '\0'), sector, 2048, true, dot);
        const auto up = Record(std::string(1, '\1'), parent, 2048, true, dotdot);
        bytes.insert(bytes.end(), up.begin(), up.end());

        std::vector<TFolderName> names;
        for (const TItem &it : dir.Children) {
            std::string iso;
            // The ISO name offered is the first 8 characters upper-cased, with anything not
            // alphanumeric turned into "_". For example, "hello.txt" gives "HELLO_TX".
            for (char c : it.Name.substr(0, 8))
                iso += std::isalnum(static_cast<unsigned char>(c))
                           ? static_cast<char>(std::toupper(c))
                           : '_';
            names.push_back({it.Name, (it.Mode & 0170000) == kDir, iso});
        }
        const std::vector<TShortNames> shortNames = ShortenFolderNames(names);
        std::vector<std::pair<std::string, const TItem *>> sorted;
        for (size_t i = 0; i < dir.Children.size(); ++i) {
            const bool isDir = names[i].IsDir;
            std::string id = shortNames[i].Iso;
            // Files need a dot and version ";1", so "HELLO_TX" becomes "HELLO_TX.;1"; folders keep
            // the bare name.
            if (!isDir && id.find('.') == std::string::npos) id += ".";
            if (!isDir) id += ";1";
            sorted.emplace_back(id, &dir.Children[i]);
        }
        // Records are written in identifier order.
        std::sort(sorted.begin(), sorted.end());
        for (const auto &[id, it] : sorted) {
            const uint32_t type = it->Mode & 0170000;
            uint32_t extent = 0, size = 0;
            if (type == kDir) {
                // Takes the next folder sector: the first subfolder gets 21, and nextDirSector
                // moves to 22.
                extent = ++nextDirSector - 1;
                SubSector = extent;
                size = 2048;
                uint32_t unused = nextDirSector;
                Dir(*it, extent, sector, false, unused);
            } else if (type == kFile) {
                extent = NextData++;
                size = static_cast<uint32_t>(it->Content.size());
                Put(size_t{extent} * 2048,
                    std::vector<uint8_t>(it->Content.begin(), it->Content.end()));
            }
            const auto r = Record(id, extent, size, type == kDir, FactsOf(*it));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        // All of a folder's records must fit in its one 2048-byte sector.
        EXPECT_LE(bytes.size(), 2048u);
        Put(size_t{sector} * 2048, bytes);
    }

    void Descriptors() {
        // Makes the volume cover every data sector written.
        if (Image.size() < size_t{NextData} * 2048) Image.resize(size_t{NextData} * 2048);
        const uint32_t sectors = static_cast<uint32_t>(Image.size() / 2048);
        std::vector<uint8_t> pvd(2048, 0);
        // Descriptor type 1, "CD001", version 1. Bytes 8 to 71 are the system and volume
        // identifiers, padded with spaces.
        pvd[0] = 1;
        std::memcpy(&pvd[1], "CD001", 5);
        pvd[6] = 1;
        std::fill(pvd.begin() + 8, pvd.begin() + 72, ' ');
        std::memcpy(&pvd[40], "RRTEST", 6);
        auto put8 = [&](size_t at, uint32_t v) {
            const auto b = Both(v);
            std::copy(b.begin(), b.end(), pvd.begin() + static_cast<std::ptrdiff_t>(at));
        };
        // Writes the volume size in sectors, then set size 1, sequence number 1 and block size
        // 2048, each 16-bit in both byte orders.
        put8(80, sectors);
        auto put4 = [&](size_t at, uint16_t v) {
            pvd[at] = static_cast<uint8_t>(v);
            pvd[at + 1] = static_cast<uint8_t>(v >> 8);
            pvd[at + 2] = static_cast<uint8_t>(v >> 8);
            pvd[at + 3] = static_cast<uint8_t>(v);
        };
        put4(120, 1);
        put4(124, 1);
        put4(128, 2048);
        // Path tables: the root, and the subfolder "SUB" when there is one.
        std::vector<uint8_t> lpath = {1, 0, kRoot, 0, 0, 0, 1, 0, 0, 0};
        std::vector<uint8_t> mpath = {1, 0, 0, 0, 0, kRoot, 0, 1, 0, 0};
        if (SubSector) {
            const uint8_t s = static_cast<uint8_t>(SubSector);
            lpath.insert(lpath.end(), {3, 0, s, 0, 0, 0, 1, 0, 'S', 'U', 'B', 0});
            mpath.insert(mpath.end(), {3, 0, 0, 0, 0, s, 0, 1, 'S', 'U', 'B', 0});
        }
        // The path table size, then the L table's sector (18, little-endian at byte 140) and the M
        // table's sector (19, the last byte of the big-endian field at 148).
        put8(132, static_cast<uint32_t>(lpath.size()));
        pvd[140] = 18;
        pvd[151] = 19;
        // The root record, as in the root's own "." but without System Use.
        std::vector<uint8_t> root(Image.begin() + kRoot * 2048, Image.begin() + kRoot * 2048 + 34);
        root[0] = 34;
        std::copy(root.begin(), root.end(), pvd.begin() + 156);
        // The other identifier fields are spaces. The four 17-byte dates are sixteen '0' digits
        // and a zero offset; byte 881 is the file structure version.
        std::fill(pvd.begin() + 190, pvd.begin() + 813, ' ');
        for (size_t at = 813; at < 881; at += 17)
            std::fill(pvd.begin() + static_cast<std::ptrdiff_t>(at),
                      pvd.begin() + static_cast<std::ptrdiff_t>(at + 16), '0');
        pvd[881] = 1;
        Put(16 * 2048, pvd);
        // A set terminator in sector 17 ends the descriptor list.
        std::vector<uint8_t> term(2048, 0);
        term[0] = 255;
        std::memcpy(&term[1], "CD001", 5);
        term[6] = 1;
        Put(17 * 2048, term);
        Put(18 * 2048, lpath);
        Put(19 * 2048, mpath);
    }
};

// What a reader put on disk for one path.
struct TStatSeen {
    uint32_t Mode = 0;
    int64_t Mtime = 0;
    std::string Content; // data or link target
};

// Every entry below root, by relative path, as lstat sees it.
std::map<std::string, TStatSeen> Walk(const std::string &root) {
    std::map<std::string, TStatSeen> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        // Entries that lstat cannot read are left out.
        if (lstat(e.path().c_str(), &st) != 0) continue;
        TStatSeen s;
        s.Mode = st.st_mode;
        s.Mtime = st.st_mtim.tv_sec;
        if (S_ISLNK(st.st_mode)) {
            s.Content = std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISREG(st.st_mode)) {
            s.Content = qbtest::ReadFile(e.path().string());
        }
        // Paths are stored relative to root, so root + "/sub/in.txt" becomes "sub/in.txt".
        out[e.path().string().substr(root.size() + 1)] = s;
    }
    return out;
}

} // namespace

TEST(RockRidge, IndependentReadersSeeOurRecords) {
    // Every tool must be present, or the whole test is skipped.
    for (const char *tool : {"isoinfo", "xorriso", "bsdtar", "7z"})
        if (!qbtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    using TItem = TSmallImage::TItem;
    // The names are 251 + 4 = 255 bytes and 196 + 4 = 200 bytes long.
    const std::string long255 = NameOfBytes(251) + ".txt", long200 = NameOfBytes(196) + ".dat";
    const std::vector<TItem> items = {
        {"hello.txt", kFile | 0644, "hello\n", {}},
        {long255, kFile | 0600, "two hundred and fifty-five\n", {}},
        {long200, kFile | 0640, "two hundred\n", {}},
        {"suid-tool", kFile | 04755, "#!/bin/sh\n", {}},
        {"up", kLink | 0777, "../etc/x", {}},
        {"abs", kLink | 0777, "/usr/bin/env", {}},
        {"sub",
         kDir | 0700,
         "",
         {{"in.txt", kFile | 0644, "in\n", {}}, {"back", kLink | 0777, "../hello.txt", {}}}},
    };
    qbtest::TempDir tmp;
    const std::vector<uint8_t> image = TSmallImage().Build(items);
    const std::string iso = tmp / "rr.iso";
    {
        std::ofstream f(iso, std::ios::binary);
        f.write(reinterpret_cast<const char *>(image.data()),
                static_cast<std::streamsize>(image.size()));
    }

    std::string listing;
    // isoinfo lists Rock Ridge names here, so the long names, the 0700 folder's mode and both link
    // targets must appear.
    ASSERT_EQ(qbtest::Shell("isoinfo -R -l -i '" + iso + "' 2>&1", &listing), 0);
    EXPECT_NE(listing.find(long255), std::string::npos) << listing;
    EXPECT_NE(listing.find(long200), std::string::npos);
    EXPECT_NE(listing.find("drwx------"), std::string::npos);
    EXPECT_NE(listing.find("up -> ../etc/x"), std::string::npos);
    EXPECT_NE(listing.find("abs -> /usr/bin/env"), std::string::npos);
    std::string info;
    ASSERT_EQ(qbtest::Shell("isoinfo -d -i '" + iso + "' 2>&1", &info), 0);
    EXPECT_NE(info.find("Rock Ridge signatures version 1 found"), std::string::npos) << info;
    // 7-Zip reads the ISO 9660 side: every file's data, no error.
    std::string sevenZip;
    EXPECT_EQ(qbtest::Shell("7z t '" + iso + "' 2>&1", &sevenZip), 0) << sevenZip;

    // What each reader puts on disk, against what the records say.
    std::map<std::string, TStatSeen> expected;
    // Builds the expected map recursively, placing children under their folder's name and "/".
    std::function<void(const std::vector<TItem> &, const std::string &)> add =
        [&](const std::vector<TItem> &list, const std::string &prefix) {
            for (const TItem &it : list) {
                const TRrFacts f = TSmallImage::FactsOf(it);
                expected[prefix + it.Name] = {it.Mode, f.Modify.Seconds, it.Content};
                add(it.Children, prefix + it.Name + "/");
            }
        };
    add(items, "");
    // Each reader extracts into its own folder under the temporary directory, which Walk then
    // reads.
    const std::vector<std::pair<std::string, std::string>> readers = {
        {"xorriso", "xorriso -osirrox on -indev '" + iso + "' -extract / '" + tmp.path() +
                        "/xorriso' >/dev/null 2>&1"},
        {"bsdtar", "mkdir -p '" + tmp.path() + "/bsdtar' && bsdtar -xpf '" + iso + "' -C '" +
                       tmp.path() + "/bsdtar' 2>&1"},
    };
    for (const auto &[name, command] : readers) {
        SCOPED_TRACE(name);
        std::string output;
        ASSERT_EQ(qbtest::Shell(command, &output), 0) << output;
        const std::map<std::string, TStatSeen> seen = Walk(tmp.path() + "/" + name);
        std::string names;
        for (const auto &[path, s] : seen)
            names += path + "\n";
        // Checks the count first, so an extra or missing path fails with the full list of names.
        ASSERT_EQ(seen.size(), expected.size()) << names;
        for (const auto &[path, want] : expected) {
            SCOPED_TRACE(path.substr(0, 40));
            auto it = seen.find(path);
            ASSERT_NE(it, seen.end());
            EXPECT_EQ(it->second.Mode, want.Mode);
            EXPECT_EQ(it->second.Content, want.Content);
            // Modify times are compared for files only.
            if (!S_ISLNK(want.Mode) && !S_ISDIR(want.Mode)) {
                EXPECT_EQ(it->second.Mtime, want.Mtime);
            }
        }
    }
}

// Continuing discs whose first session was crafted to hold what an import
// must not carry over silently: more entries or levels than the tree takes,
// a size no disc holds, a file in two extents, names with C1 controls and
// directional overrides, a type-2 descriptor that is not Joliet.  Each ends
// with the right message and exit status, and what was written reads back.
#include "BurnFixture.h"

#include "TextCodec.h"
#include "VolumeStructures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace qb;
using namespace qb::tools;
using namespace qbtest;

namespace {

class CraftedSessionTest : public BurnFixture {
protected:
    using Patch = std::function<void(std::vector<uint8_t> &)>;

    // An image of the files (name, size) at the root, in that order, laid
    // out by the builder; Damage changes its leading sectors before it is
    // written to the image file.
    std::string BuildImage(const std::vector<std::pair<std::string, size_t>> &files,
                           const Patch &Damage) {
        b.ClearAll();
        uint32_t seed = 1;
        for (const auto &[name, size] : files) {
            tmp.WritePattern("src/" + name, size, seed++);
            EXPECT_EQ(b.InsertFile("\\", tmp / ("src/" + name), false), 1) << name;
        }
        b.Prepare(true, nullptr);
        if (Damage) Damage(b.HeaderStream);
        const std::string image = tmp / "crafted.iso";
        b.SaveToISOFile(image, true);
        return image;
    }

    // Offset in the header of the root's record for Name.
    size_t RecordOf(const std::vector<uint8_t> &h, const std::string &Name, bool Joliet) {
        const TDEntry *root = b.RootDir();
        const size_t start =
            size_t{Joliet ? b.DirRecordsStartJ + static_cast<uint32_t>(root->DirSectorJ)
                          : b.DirRecordsStart + static_cast<uint32_t>(root->DirSector)} *
            2048;
        const std::string id = Joliet ? ToUcs2BE(Name + ";1") : ToIso8(AsciiUpper(Name) + ";1");
        for (size_t at = start + 68; at < start + 2048 && h[at];) {
            if (h[at + 32] == id.size() && std::memcmp(&h[at + 33], id.data(), id.size()) == 0)
                return at;
            at += h[at];
        }
        ADD_FAILURE() << "no record for " << Name;
        return start;
    }

    // Rewrites the record of Name in both hierarchies.
    void EachRecord(std::vector<uint8_t> &h, const std::string &Name,
                    const std::function<void(std::vector<uint8_t> &, size_t, bool)> &Change) {
        for (bool joliet : {false, true})
            Change(h, RecordOf(h, Name, joliet), joliet);
    }

    // Continues the disc with new.txt.
    CommandRun Continue(std::vector<std::string> options = {}) {
        tmp.WritePattern("new.txt", 4000, 77);
        options.insert(options.begin(), "--multisession");
        options.push_back(tmp / "new.txt");
        return RunDisc(BurnCommand, options);
    }
};

// Splits the (last) record at Offset into two extents: Head bytes with the
// multi-extent flag, the rest from sector Extent + Gap.
void SplitRecord(std::vector<uint8_t> &h, size_t at, uint32_t head, uint32_t gap) {
    const uint8_t len = h[at];
    const uint32_t extent = iso::GetLE32(&h[at + 2]);
    const uint32_t size = iso::GetLE32(&h[at + 10]);
    std::vector<uint8_t> tail(h.begin() + static_cast<long>(at),
                              h.begin() + static_cast<long>(at) + len);
    iso::PutBoth32(&h[at + 10], head);
    h[at + 25] |= 0x80;
    iso::PutBoth32(&tail[2], extent + gap);
    iso::PutBoth32(&tail[10], size - head);
    ASSERT_EQ(h[at + len], 0) << "the record is the last of its sector";
    std::copy(tail.begin(), tail.end(), h.begin() + static_cast<long>(at) + len);
}

// A session of ISO 9660 records only, its root holding Count empty files:
// more entries than any image tree takes.
std::string FlatImage(const std::string &Path, int Count) {
    std::vector<uint8_t> root;
    iso::AppendDirRecord(root, {0, 0, nullptr, 0, 2, std::string_view("\0", 1)});
    iso::AppendDirRecord(root, {0, 0, nullptr, 0, 2, std::string_view("\1", 1)});
    for (int i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%07d.TXT;1", i);
        const int len = iso::RecordLength(static_cast<int>(std::strlen(name)));
        const size_t used = root.size() % 2048;
        if (used + static_cast<size_t>(len) > 2048) root.resize(root.size() + 2048 - used, 0);
        iso::AppendDirRecord(root, {0, 0, nullptr, 0, 0, name});
    }
    root.resize((root.size() + 2047) / 2048 * 2048, 0);
    const uint32_t rootSector = 20, rootSize = static_cast<uint32_t>(root.size());
    iso::PutBoth32(&root[2], rootSector);
    iso::PutBoth32(&root[10], rootSize);
    iso::PutBoth32(&root[34 + 2], rootSector);
    iso::PutBoth32(&root[34 + 10], rootSize);
    const uint32_t total = rootSector + rootSize / 2048;

    std::vector<uint8_t> image(size_t{total} * 2048, 0);
    uint8_t *pvd = &image[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    iso::PutBoth32(pvd + 80, total);
    iso::PutBoth16(pvd + 120, 1);
    iso::PutBoth16(pvd + 124, 1);
    iso::PutBoth16(pvd + 128, 2048);
    iso::PutBoth32(pvd + 132, 10);
    iso::PutLE32(pvd + 140, 18);
    iso::PutBE32(pvd + 148, 19);
    std::memcpy(pvd + 156, root.data(), 34);
    pvd[881] = 1;
    uint8_t *end = &image[17 * 2048];
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
    std::vector<uint8_t> table;
    iso::AppendPathRecord(table, std::string_view("\0", 1), rootSector, 1, false);
    std::copy(table.begin(), table.end(), image.begin() + 18 * 2048);
    table.clear();
    iso::AppendPathRecord(table, std::string_view("\0", 1), rootSector, 1, true);
    std::copy(table.begin(), table.end(), image.begin() + 19 * 2048);
    std::copy(root.begin(), root.end(), image.begin() + rootSector * 2048);
    std::FILE *f = std::fopen(Path.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    return Path;
}

} // namespace

// 3. An import that a limit stops is said on the normal output, and the
// disc is continued only when that is asked for.
TEST_F(CraftedSessionTest, ACutImportIsRefusedUnlessAskedFor) {
    struct Case {
        const char *name;
        std::function<std::string()> image;
        const char *reason;
    } cases[] = {
        {"100000 entries", [&] { return FlatImage(tmp / "flat.iso", 100000); },
         "THE IMAGE TREE IS FULL; IMPORT STOPPED"},
        {"200 levels",
         [&] {
             b.ClearAll();
             TDEntry *d = b.RootDir();
             for (int i = 0; i < 200; ++i)
                 d = b.CreateDir(d, "d" + std::to_string(i), faDirectory);
             tmp.WritePattern("top.txt", 100, 1);
             EXPECT_EQ(b.InsertFile("\\", tmp / "top.txt", false), 1);
             b.Prepare(true, nullptr);
             b.SaveToISOFile(tmp / "deep.iso", true);
             return tmp / "deep.iso";
         },
         "folders nested deeper than 64 levels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Insert(vrec::MediumKind::CdR);
        WriteRawSession(c.image());
        const std::string before = ReadFile(DiscImage());
        CommandRun r = Continue();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("The listing of session 1 is incomplete: the import stopped at a "
                             "limit (" +
                             std::string(c.reason)),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find("not burned: CAN'T CONTINUE THIS DISC: THE IMPORT OF SESSION 1 "
                             "STOPPED BEFORE ITS END"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--allow-incomplete-import"), std::string::npos);
        EXPECT_EQ(ReadFile(DiscImage()), before) << "the refused burn wrote to the disc";

        // Asked for: the disc is continued with what was imported, and the
        // exit status still says that something was left out.
        r = Continue({"--allow-incomplete-import"});
        EXPECT_EQ(r.status, DiscWrittenWithOmissions) << r.err;
        EXPECT_NE(r.err.find("files beyond the cut"), std::string::npos) << r.err;
        ASSERT_EQ(DiscNow().closedSessions(), 2);
        std::string listing;
        ASSERT_EQ(Shell("isoinfo -J -l -T " + std::to_string(DiscNow().sessionStart(2)) + " -i '" +
                            DiscImage() + "'",
                        &listing),
                  0);
        EXPECT_NE(listing.find("new.txt"), std::string::npos);
    }
}

// 4. An entry whose data cannot lie in the session is left out and named;
// the rest of the disc is continued.
TEST_F(CraftedSessionTest, AnImpossibleSizeIsPassedOver) {
    const std::string image =
        BuildImage({{"a.txt", 1000}, {"big.bin", 50000}, {"z.txt", 10}}, [&](auto &h) {
            EachRecord(h, "big.bin",
                       [](auto &h2, size_t at, bool) { iso::PutBoth32(&h2[at + 10], 0xFFFFFFFF); });
        });
    WriteRawSession(image);
    // The whole session comes out without it, and says so in its status.
    const std::string dest = tmp.MakeDir("whole");
    CommandRun x = RunDisc(ExtractCommand, {"1", "/", dest});
    EXPECT_EQ(x.status, DiscWrittenWithOmissions) << x.err;
    EXPECT_NE(x.err.find("extracted with omissions"), std::string::npos) << x.err;
    EXPECT_EQ(ReadFile(dest + "/a.txt"), ReadFile(tmp / "src/a.txt"));
    EXPECT_EQ(ReadFile(dest + "/z.txt"), ReadFile(tmp / "src/z.txt"));
    EXPECT_FALSE(std::filesystem::exists(dest + "/big.bin"));
    // One file the import kept is extracted as a whole.
    x = RunDisc(ExtractCommand, {"1", "/a.txt", tmp.MakeDir("one")});
    EXPECT_EQ(x.status, 0) << x.err;

    const CommandRun r = Continue();
    EXPECT_EQ(r.status, DiscWrittenWithOmissions) << r.err;
    EXPECT_NE(r.out.find("/big.bin: its data lies outside the recorded session"), std::string::npos)
        << r.out;
    ExpectSession(
        DiscNow().sessionStart(2),
        {{"a.txt", tmp / "src/a.txt"}, {"z.txt", tmp / "src/z.txt"}, {"new.txt", tmp / "new.txt"}});
}

// 5. A file stored in two extents comes back whole, or not at all.
TEST_F(CraftedSessionTest, AFileInTwoExtentsIsJoined) {
    const std::string image = BuildImage({{"a.txt", 1000}, {"two.bin", 4196}}, [&](auto &h) {
        EachRecord(h, "two.bin", [](auto &h2, size_t at, bool) { SplitRecord(h2, at, 4096, 2); });
    });
    WriteRawSession(image);
    // Read straight from the first session, as a session browser would.
    const std::string dest = tmp.MakeDir("x1");
    CommandRun r = RunDisc(ExtractCommand, {"1", "/two.bin", dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dest + "/two.bin"), ReadFile(tmp / "src/two.bin"));

    r = Continue();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectSession(DiscNow().sessionStart(2), {{"a.txt", tmp / "src/a.txt"},
                                              {"two.bin", tmp / "src/two.bin"},
                                              {"new.txt", tmp / "new.txt"}});
    EXPECT_NE(RunDisc(SessionsCommand, {}).out.find("/two.bin  4196"), std::string::npos);
}

TEST_F(CraftedSessionTest, ExtentsThatDoNotFollowEachOtherLeaveTheFileOut) {
    const std::string image = BuildImage({{"a.txt", 1000}, {"two.bin", 4196}}, [&](auto &h) {
        EachRecord(h, "two.bin", [](auto &h2, size_t at, bool) { SplitRecord(h2, at, 4096, 5); });
    });
    WriteRawSession(image);
    const std::string dest = tmp.MakeDir("x1");
    CommandRun r = RunDisc(ExtractCommand, {"1", "/two.bin", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dest + "/two.bin")) << "a cut file was extracted";
    r = Continue();
    EXPECT_EQ(r.status, DiscWrittenWithOmissions);
    EXPECT_NE(r.out.find("/two.bin: its extents do not follow each other"), std::string::npos)
        << r.out;
    ExpectSession(DiscNow().sessionStart(2),
                  {{"a.txt", tmp / "src/a.txt"}, {"new.txt", tmp / "new.txt"}});
}

// 8. Names with C1 controls or directional overrides are passed over and
// never printed raw.
TEST_F(CraftedSessionTest, NamesWithC1ControlsAndOverridesArePassedOver) {
    const std::string image =
        BuildImage({{"a.txt", 100}, {"c1X.txt", 200}, {"biX.txt", 300}}, [&](auto &h) {
            // The Joliet names get U+0085 and U+202E where the X is.
            const size_t c1 = RecordOf(h, "c1X.txt", true) + 33 + 4;
            h[c1] = 0x00;
            h[c1 + 1] = 0x85;
            const size_t bidi = RecordOf(h, "biX.txt", true) + 33 + 4;
            h[bidi] = 0x20;
            h[bidi + 1] = 0x2E;
        });
    WriteRawSession(image);
    CommandRun r = RunDisc(SessionsCommand, {});
    EXPECT_EQ(r.out.find("\xC2\x85"), std::string::npos);
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
    EXPECT_NE(r.out.find("/c1\\u{0085}.txt: the name holds a control character"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("/bi\\u{202E}.txt: the name holds a directional override"),
              std::string::npos)
        << r.out;
    r = Continue();
    EXPECT_EQ(r.status, DiscWrittenWithOmissions);
    EXPECT_EQ(r.out.find("\xC2\x85"), std::string::npos);
    ExpectSession(DiscNow().sessionStart(2),
                  {{"a.txt", tmp / "src/a.txt"}, {"new.txt", tmp / "new.txt"}});
}

// An 8-bit ISO 9660 name as DOS and Windows tools write them: byte 0x81 is
// CP437's u-umlaut, not a C1 control.  The file is carried over under a
// name with '_' in its place.
TEST_F(CraftedSessionTest, EightBitIsoNamesFromDosCodePagesAreKept) {
    b.JolietFileSystem = false;
    const std::string image = BuildImage({{"a.txt", 100}, {"uX.txt", 200}}, [&](auto &h) {
        h[RecordOf(h, "uX.txt", false) + 33 + 1] = 0x81;
    });
    b.JolietFileSystem = true;
    WriteRawSession(image);
    CommandRun r = Continue();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;
    ExpectSession(DiscNow().sessionStart(2), {{"A.TXT", tmp / "src/a.txt"},
                                              {"U_.TXT", tmp / "src/uX.txt"},
                                              {"new.txt", tmp / "new.txt"}});
}

// A local name with a stray byte 0x80-0x9F (written by a DOS or Windows
// tool) is burned, with the replacement character for the byte, and a
// continuation carries it over.
TEST_F(CraftedSessionTest, StrayBytesFromOtherCodePagesInLocalNamesAreBurned) {
    tmp.WritePattern("one/\x81"
                     "ber.txt",
                     100, 1);
    CommandRun r = RunDisc(BurnCommand, {tmp / "one"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Continue();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;
    r = RunDisc(SessionsCommand, {});
    EXPECT_NE(r.out.find("/one/\xEF\xBF\xBD"
                         "ber.txt"),
              std::string::npos)
        << r.out;
}

// 8. The burn leaves such names out at once (with a line saying so), so that
// no continuation drops them later.
TEST_F(CraftedSessionTest, ControlCharactersAreLeftOutAtBurnTime) {
    tmp.WritePattern("one/ok.txt", 100, 1);
    tmp.WritePattern("one/tab\there.txt", 100, 2);
    tmp.WritePattern("one/new\nline.txt", 100, 3);
    CommandRun r = RunDisc(BurnCommand, {tmp / "one"});
    EXPECT_EQ(r.status, DiscWrittenWithOmissions);
    EXPECT_NE(r.err.find("left out " + tmp / "one/tab\\x09here.txt" +
                         ": the name holds a control character\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("left out " + tmp / "one/new\\x0Aline.txt"), std::string::npos);
    EXPECT_EQ(r.err.find('\t'), std::string::npos) << "a raw control character was printed";
    EXPECT_NE(r.err.find("burned; 2 entries left out"), std::string::npos) << r.err;
    ExpectSession(0, {{"one/ok.txt", tmp / "one/ok.txt"}});
    r = Continue();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;
}

// 9. A type-2 descriptor without Joliet's escape sequence (ISO 9660:1999)
// is not read as Joliet: the names come from the primary hierarchy.
TEST_F(CraftedSessionTest, AnIso9660Level4SessionIsReadThroughItsPrimaryHierarchy) {
    tmp.WritePattern("lv4/a.txt", 1000, 1);
    tmp.WritePattern("lv4/Sub/Note.txt", 3000, 2);
    ASSERT_EQ(
        Shell("genisoimage -quiet -iso-level 4 -o '" + tmp / "lv4.iso" + "' '" + tmp / "lv4" + "'"),
        0);
    WriteRawSession(tmp / "lv4.iso");
    const CommandRun r = Continue();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectSession(DiscNow().sessionStart(2), {{"a.txt", tmp / "lv4/a.txt"},
                                              {"Sub/Note.txt", tmp / "lv4/Sub/Note.txt"},
                                              {"new.txt", tmp / "new.txt"}});
}

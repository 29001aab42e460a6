// quarnel-drive's disc commands on the virtual recorder.
#include "DiscCommands.h"
#include "BurnFixture.h"
#include "DiscCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace qb;
using namespace qb::tools;
using namespace qbtest;

namespace {

class DiscCommandsTest : public BurnFixture {
protected:
    using Command = DiscCommand;
    CommandRun Run(Command c, const std::vector<std::string> &args) { return RunDisc(c, args); }
};

} // namespace

TEST_F(DiscCommandsTest, BurnContinueListAndExtract) {
    tmp.WritePattern("one/a.txt", 1000, 1);
    tmp.WritePattern("one/sub/b.bin", 70000, 2);
    CommandRun r = Run(BurnCommand, {"-V", "FIRST", tmp / "one"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("at sector 0"), std::string::npos) << r.out;

    tmp.WritePattern("two.txt", 3000, 3);
    r = Run(BurnCommand, {"--multisession", tmp / "two.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("continuing the disc"), std::string::npos) << r.out;

    r = Run(SessionsCommand, {});
    ASSERT_EQ(r.status, 0) << r.err;
    const uint32_t start2 = DiscNow().sessionStart(2);
    EXPECT_NE(r.out.find("Session 1: start 0, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Session 2: start " + std::to_string(start2) + ", "), std::string::npos)
        << r.out;
    // The second session shows the earlier files as well.
    const std::string second = r.out.substr(r.out.find("Session 2"));
    EXPECT_NE(second.find("  /one/sub/b.bin  70000\n"), std::string::npos) << second;
    EXPECT_NE(second.find("  /two.txt  3000\n"), std::string::npos) << second;
    EXPECT_EQ(r.out.substr(0, r.out.find("Session 2")).find("two.txt"), std::string::npos);

    const std::string dest = tmp.MakeDir("restore");
    r = Run(ExtractCommand, {"last", "/one", dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dest + "/one/sub/b.bin"), ReadFile(tmp / "one/sub/b.bin"));
    EXPECT_EQ(ReadFile(dest + "/one/a.txt"), ReadFile(tmp / "one/a.txt"));
    r = Run(ExtractCommand, {"1", "one/a.txt", dest + "/a-copy.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dest + "/a-copy.txt"), ReadFile(tmp / "one/a.txt"));
}

// A name without extension comes back without the dot the image gave it;
// a name that ends with a dot of its own (Rock Ridge says so) keeps it.
TEST_F(DiscCommandsTest, ExtractedNamesLoseOnlyTheDotTheImageAdded) {
    tmp.WritePattern("docs/README", 1500, 4);
    tmp.WritePattern("docs/notes.txt", 700, 5);
    tmp.WritePattern("docs/draft.", 300, 6);
    CommandRun r = Run(BurnCommand, {tmp / "docs"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Listed as they come back.
    r = Run(SessionsCommand, {});
    EXPECT_NE(r.out.find("  /docs/README  1500\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  /docs/draft.  300\n"), std::string::npos) << r.out;
    const std::string dest = tmp.MakeDir("restore");
    // A whole folder, and the file itself asked for without its dot.
    r = Run(ExtractCommand, {"1", "/docs", dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dest + "/docs/README"), ReadFile(tmp / "docs/README"));
    EXPECT_FALSE(std::filesystem::exists(dest + "/docs/README."));
    EXPECT_EQ(ReadFile(dest + "/docs/notes.txt"), ReadFile(tmp / "docs/notes.txt"));
    EXPECT_EQ(ReadFile(dest + "/docs/draft."), ReadFile(tmp / "docs/draft."));
    EXPECT_FALSE(std::filesystem::exists(dest + "/docs/draft"));
    const std::string single = tmp.MakeDir("single");
    r = Run(ExtractCommand, {"1", "/docs/README", single});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(single + "/README"), ReadFile(tmp / "docs/README"));
    EXPECT_FALSE(std::filesystem::exists(single + "/README."));
}

TEST_F(DiscCommandsTest, Errors) {
    tmp.WritePattern("f.bin", 5000, 1);
    struct Case {
        Command command;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {BurnCommand, {}, 2, "nothing to burn"},
        {BurnCommand, {"--speed", "fast", tmp / "f.bin"}, 2, "--speed needs a number"},
        {BurnCommand, {"--bogus", tmp / "f.bin"}, 2, "unknown option --bogus"},
        {BurnCommand, {tmp / "missing"}, 1, "cannot read " + tmp / "missing"},
        {ExtractCommand, {"1", "x"}, 2, "extract needs SESSION PATH DEST"},
        {ExtractCommand, {"0", "x", "y"}, 2, "SESSION is a session number"},
        {ExtractCommand, {"1", "x", "y"}, 1, "cannot read session 1"}, // a blank disc
        {EraseCommand, {"--now"}, 2, "unknown argument --now"},
        {EraseCommand, {}, 1, "cannot erase the disc: "}, // a CD-R cannot be blanked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const CommandRun r = Run(c.command, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A disc too small for the session.
    Insert(vrec::MediumKind::CdR, 200);
    tmp.WritePattern("big.bin", 1 << 20, 2);
    const CommandRun r = Run(BurnCommand, {tmp / "big.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not enough space on the disc"), std::string::npos) << r.err;
}

TEST_F(DiscCommandsTest, EraseACdRwAndBurnAFailingSession) {
    Insert(vrec::MediumKind::CdRw);
    tmp.WritePattern("f.bin", 5000, 1);
    ASSERT_EQ(Run(BurnCommand, {"--close", tmp / "f.bin"}).status, 0);
    CommandRun r = Run(BurnCommand, {tmp / "f.bin"}); // finalized: no further session
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quarnel-drive: "), std::string::npos) << r.err;

    rec->setTimeScale(0.0001);
    r = Run(EraseCommand, {"--quick"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Erased\n");
    EXPECT_EQ(DiscNow().status(), vrec::DiscStatus::Blank);
    r = Run(SessionsCommand, {});
    EXPECT_EQ(r.out, "No session on the disc\n");
}

// Listing a session reads each folder's records with one READ (10), however
// many sectors they fill, instead of one command a sector.
TEST_F(DiscCommandsTest, SessionsReadsEachFolderInOneCommand) {
    for (int i = 0; i < 150; ++i)
        tmp.Write("many/a-rather-long-file-name-" + std::to_string(1000 + i) + ".txt", "x");
    ASSERT_EQ(Run(BurnCommand, {tmp / "many"}).status, 0);
    ASSERT_GE(b.FindDir("\\MANY")->DirSizeJ, 4 * 2048); // a folder of several sectors

    auto recording = std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
    UseTransport(recording, kLibraryLayerName);
    const CommandRun r = Run(SessionsCommand, {});
    UseTransport(std::make_shared<vrec::TVrecAspi>(rec), kLibraryLayerName);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 150; ++i)
        EXPECT_NE(r.out.find("/many/a-rather-long-file-name-" + std::to_string(1000 + i) + ".txt"),
                  std::string::npos)
            << i;
    const std::vector<uint8_t> ops = recording->Opcodes();
    // The volume descriptors (sectors 16 to 18, up to the Joliet one), then
    // the root and the folder, one command each.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x28), 5);
}

// ---- burn's read-back ------------------------------------------------------------

namespace {

struct ReadBackCase {
    const char *name;
    bool damage;   // one file unreadable and one changed before the burn
    bool noVerify; // --no-verify
    int status;
};

class BurnReadBack : public DiscCommandsTest, public ::testing::WithParamInterface<ReadBackCase> {
protected:
    // Where burning Args will put each file: the same burn made first on a
    // copy of the disc, without reading it back; then the disc goes back in.
    std::map<std::string, TLaidOutFile> Probe(const std::vector<std::string> &args) {
        DiscCopy copy(*rec, drive, tmp / "shelf");
        copy.PutCopyIn();
        b.TestUnitReady(1000);
        std::vector<std::string> probe = args;
        probe.insert(probe.begin(), "--no-verify");
        const CommandRun r = Run(BurnCommand, probe);
        EXPECT_EQ(r.status, 0) << r.err;
        std::map<std::string, TLaidOutFile> laid;
        for (const TLaidOutFile &f : b.BurnedFiles())
            if (!f.Imported) laid[f.ImagePath] = f;
        copy.PutBack();
        b.TestUnitReady(1000);
        return laid;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, BurnReadBack,
                         ::testing::Values(ReadBackCase{"Clean", false, false, 0},
                                           ReadBackCase{"Damaged", true, false, DiscVerifyFailed},
                                           ReadBackCase{"DamagedNotVerified", true, true, 0}),
                         [](const ::testing::TestParamInfo<ReadBackCase> &i) {
                             return std::string(i.param.name);
                         });

// A second session of a disc, read back after the burn: the damaged files
// are named on stderr and the status is 6; a clean one is verified; with
// --no-verify nothing is read.
TEST_P(BurnReadBack, TheSessionIsReadBackUnlessAskedNotTo) {
    const ReadBackCase &c = GetParam();
    tmp.WritePattern("one/a.txt", 1000, 1);
    CommandRun r = Run(BurnCommand, {tmp / "one"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Verified: 1 file read back and equal to what was written"),
              std::string::npos)
        << r.out;

    tmp.WritePattern("two/a.bin", 90000, 2);
    tmp.WritePattern("two/b.bin", 20000, 3);
    tmp.WritePattern("two/c.bin", 4097, 4);
    std::vector<std::string> args = {"--multisession", tmp / "two"};
    const std::map<std::string, TLaidOutFile> laid = Probe(args);
    ASSERT_EQ(laid.size(), 3u);
    const TLaidOutFile &a = laid.at("/two/a.bin"), &cf = laid.at("/two/c.bin");
    if (c.damage) {
        rec->applyFaults(drive, {"read-error", std::to_string(a.FirstSector + 20) + "+2"});
        rec->applyFaults(drive, {"read-corrupt", std::to_string(cf.FirstSector + 2)});
    }
    if (c.noVerify) args.insert(args.begin(), "--no-verify");
    r = Run(BurnCommand, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const TLaidOutFile &f : b.BurnedFiles()) {
        if (!f.Imported) {
            EXPECT_EQ(f.FirstSector, laid.at(f.ImagePath).FirstSector) << f.ImagePath;
        }
    }
    const vrec::FaultPlan fired = rec->faults(drive);
    if (c.noVerify) {
        EXPECT_EQ(fired.firedReadError + fired.firedReadCorrupt, 0);
        EXPECT_EQ(r.out.find("Verified"), std::string::npos) << r.out;
        return;
    }
    if (!c.damage) {
        EXPECT_NE(r.out.find("Verified: 3 files read back and equal to what was written"),
                  std::string::npos)
            << r.out;
        return;
    }
    EXPECT_EQ(r.out.find("Verified"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("quarnel-drive: unreadable: /two/a.bin (sector " +
                         std::to_string(a.FirstSector + 20) + ": "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("quarnel-drive: differs: /two/c.bin (SHA-256 "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("/two/b.bin"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("verification failed: 2 of 3 files"), std::string::npos) << r.err;
}

// Names only Rock Ridge holds (too long for a Joliet record), of a file, a
// folder and a link, are listed and extracted by a process that burns
// nothing: the listing takes every name the disc carries.  Names near the
// 255 bytes a file name may take come out as well (their temporary names
// while they are written are cut to fit).
TEST_F(DiscCommandsTest, NamesOnlyRockRidgeHoldsAreListedAndExtracted) {
    const std::string longFile = std::string(250, 'f') + ".txt";
    const std::string longFolder = std::string(180, 'd');
    const std::string longLink = std::string(255, 'k');
    tmp.WritePattern("top/" + longFile, 1200, 6);
    tmp.WritePattern("top/" + longFolder + "/inner.txt", 800, 7);
    std::filesystem::create_symlink(longFolder + "/inner.txt", tmp / ("top/" + longLink));
    ASSERT_EQ(Run(BurnCommand, {tmp / "top"}).status, 0);
    b.RockRidge = false; // as a new quarnel-drive process starts

    CommandRun r = Run(SessionsCommand, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  /top/" + longFile + "  1200\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  /top/" + longFolder + "/inner.txt  800\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  /top/" + longLink + " -> " + longFolder + "/inner.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;

    b.RockRidge = false;
    const std::string dest = tmp.MakeDir("restore");
    r = Run(ExtractCommand, {"1", "/", dest});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(dest + "/top/" + longFile), ReadFile(tmp / ("top/" + longFile)));
    EXPECT_EQ(ReadFile(dest + "/top/" + longFolder + "/inner.txt"),
              ReadFile(tmp / ("top/" + longFolder + "/inner.txt")));
    EXPECT_EQ(std::filesystem::read_symlink(dest + "/top/" + longLink),
              longFolder + "/inner.txt");
    // Nothing but the session's own entries in the folder: no temporary left.
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dest + "/top"))
        ++entries;
    EXPECT_EQ(entries, 3u);
}

// Burns that do not end, and what the next burn does on such a disc: the
// disc's last session is left open, no new session may join it, `close`
// closes it, and a continuation then carries over exactly the files whose
// data was written.
#include "BurnFixture.h"

#include "VrecError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace qb;
using namespace qb::tools;
using namespace qbtest;
namespace fs = std::filesystem;

namespace {

struct Cause {
    const char *name;
    std::vector<std::vector<std::string>> faults; // armed before the first burn
    const char *error;                            // how the failed burn begins its message
    bool clearAfter; // the fault is cleared once the burn failed (the drive comes back)
    bool hint;       // the failed burn can still read the disc and say what became of it
};

void PrintTo(const Cause &c, std::ostream *os) {
    *os << c.name;
}

class UnfinishedSessionTest : public BurnFixture, public ::testing::WithParamInterface<Cause> {
protected:
    UnfinishedSessionTest() { b.CloseRetryTime = std::chrono::milliseconds(300); }
};

// The files whose data a passed-over line names are not in the continuation.
bool PassedOver(const std::string &out, const std::string &name) {
    return out.find("/" + name + ": ") != std::string::npos;
}

} // namespace

TEST_P(UnfinishedSessionTest, TheNextBurnIsRefusedUntilTheSessionIsClosed) {
    const Cause &c = GetParam();
    tmp.WritePattern("one/early.txt", 3000, 1);
    tmp.WritePattern("one/late.bin", 900000, 2);
    for (const auto &words : c.faults)
        rec->applyFaults(drive, words);
    CommandRun r = RunDisc(BurnCommand, {tmp / "one"});
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("burn failed: " + std::string(c.error)), std::string::npos) << r.err;
    if (c.clearAfter) rec->applyFaults(drive, {"clear"});
    ASSERT_EQ(DiscNow().lastSessionState(), vrec::SessionState::Incomplete);
    if (c.hint) {
        // The failed burn says what became of the disc and what to do.
        EXPECT_NE(r.err.find("the disc's last session is unfinished and not usable; "
                             "`quarnel-drive close 0:1:0` closes it"),
                  std::string::npos)
            << r.err;
    }
    const std::string before = ReadFile(DiscImage());

    // No burn may write into the open session, continuing or not.
    tmp.WritePattern("new.txt", 5000, 3);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{tmp / "new.txt"},
          std::vector<std::string>{"--multisession", tmp / "new.txt"}}) {
        r = RunDisc(BurnCommand, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("not burned: THE LAST SESSION OF THE DISC IS UNFINISHED"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("`quarnel-drive close 0:1:0` closes it"), std::string::npos);
        EXPECT_EQ(ReadFile(DiscImage()), before) << "the refused burn wrote to the disc";
    }
    r = RunDisc(SessionsCommand, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Session 1: unfinished: a burn did not end"), std::string::npos) << r.out;

    r = RunDisc(CloseCommand, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Closed the unfinished session 1", 0), 0u) << r.out;
    EXPECT_EQ(DiscNow().closedSessions(), 1);
    EXPECT_EQ(RunDisc(CloseCommand, {}).out,
              "The disc has no unfinished session: nothing to close\n");

    // The continuation keeps what was written and says what was not.
    r = RunDisc(BurnCommand, {"--multisession", tmp / "new.txt"});
    const bool lateLost = PassedOver(r.out, "one/late.bin");
    const bool earlyLost = PassedOver(r.out, "one/early.txt");
    EXPECT_EQ(r.status, lateLost || earlyLost ? DiscWrittenWithOmissions : 0) << r.out << r.err;
    ASSERT_EQ(DiscNow().closedSessions(), 2) << r.out << r.err;
    std::map<std::string, std::string> expected = {{"new.txt", tmp / "new.txt"}};
    if (!earlyLost) expected["one/early.txt"] = tmp / "one/early.txt";
    if (!lateLost) expected["one/late.bin"] = tmp / "one/late.bin";
    ExpectSession(DiscNow().sessionStart(2), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnfinishedSessionTest,
    ::testing::Values(
        // The file data begins near sector 30: early.txt lies before 200, late.bin across it.
        Cause{"WriteError", {{"write-error", "200"}}, "WRITER ERROR [", false, true},
        Cause{"DriveLost", {{"lose-drive", "60"}}, "WRITER ERROR [", true, false},
        // The close's own reason stays in the message.
        Cause{"CloseNeverSucceeds",
              {{"close-in-progress", "100000"}},
              "SESSION NOT CLOSED [NOT READY (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS)]",
              true,
              true}),
    [](const ::testing::TestParamInfo<Cause> &i) { return std::string(i.param.name); });

// `close` waits for a drive still busy as a burn's own close does: a few
// answers of "operation in progress" are no failure.
TEST_F(BurnFixture, CloseWaitsWhileTheDriveSaysOperationInProgress) {
    tmp.WritePattern("one/late.bin", 900000, 2);
    rec->applyFaults(drive, {"write-error", "200"});
    ASSERT_EQ(RunDisc(BurnCommand, {tmp / "one"}).status, 1);
    rec->applyFaults(drive, {"clear"});
    ASSERT_TRUE(b.LastSessionUnfinished());
    rec->applyFaults(drive, {"close-in-progress", "4"});
    const CommandRun r = RunDisc(CloseCommand, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DiscNow().closedSessions(), 1);
    EXPECT_FALSE(b.LastSessionUnfinished());
}

// Once the disc or the drive is gone, waiting for it is pointless: the burn
// ends after a handful of polls instead of the flush's minutes of them, and
// the tray is unlocked whatever happened.
TEST_F(BurnFixture, ALostDiscOrDriveEndsTheBurnAtOnce) {
    for (const char *fault : {"lose-disc", "lose-drive"}) {
        SCOPED_TRACE(fault);
        rec->applyFaults(drive, {"clear"});
        Insert(vrec::MediumKind::CdR);
        auto recorder =
            std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
        UseTransport(recorder, kLibraryLayerName);
        b.PollIntervalLimit = 0; // the real pauses: a wait that polls on would take minutes
        b.ClearAll();
        tmp.WritePattern("f.bin", 3 << 20, 1);
        ASSERT_EQ(b.InsertFile("\\", tmp / "f.bin", false), 1);
        b.Prepare(false, nullptr);
        rec->applyFaults(drive, {fault, "30"});
        recorder->Clear();
        const auto started = std::chrono::steady_clock::now();
        const std::string error = Burn();
        EXPECT_EQ(error.rfind("WRITER ERROR [", 0), 0u) << error;
        const std::vector<uint8_t> ops = recorder->Opcodes();
        // After the failed write: the flush and at most one poll of each kind.
        const auto failed = std::find(ops.rbegin(), ops.rend(), 0x2A).base();
        EXPECT_LE(std::count(failed, ops.end(), 0x51), 2);
        EXPECT_LE(std::count(failed, ops.end(), 0x00), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        rec->applyFaults(drive, {"clear"});
        if (std::string(fault) == "lose-disc") {
            EXPECT_FALSE(rec->status(drive).info.removalPrevented);
        }
    }
}

TEST_F(BurnFixture, TheTrayIsLockedForTheWholeBurn) {
    b.SetCacheSize(2097152);
    b.ClearAll();
    tmp.WritePattern("f.bin", 6 << 20, 1);
    ASSERT_EQ(b.InsertFile("\\", tmp / "f.bin", false), 1);
    b.Prepare(false, nullptr);
    rec->applyFaults(drive, {"not-ready", "200"}); // keeps the burn busy for a while
    std::atomic<bool> refused{false}, tried{false};
    std::thread opener([&] {
        while (b.BytesWritten.load() == 0 && !b.Burning())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (rec->faults(drive).firedWriteNotReady == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tried = true;
        try {
            rec->eject(drive);
        } catch (const vrec::VrecError &) {
            refused = true;
        }
    });
    EXPECT_EQ(Burn(), "");
    opener.join();
    EXPECT_TRUE(tried);
    EXPECT_TRUE(refused) << "the tray opened during the burn";
    EXPECT_FALSE(rec->status(drive).info.removalPrevented);
    EXPECT_EQ(DiscNow().closedSessions(), 1);
}

// A source file that shrinks after the layout gave it its sectors fails the
// burn with its name instead of filling its place with zeros.
TEST_F(BurnFixture, AFileThatShrinksFailsTheBurn) {
    b.SetCacheSize(2097152);
    b.ClearAll();
    tmp.WritePattern("first.bin", 6 << 20, 1);
    tmp.WritePattern("second.bin", 300000, 2);
    ASSERT_EQ(b.InsertFile("\\", tmp / "first.bin", false), 1);
    ASSERT_EQ(b.InsertFile("\\", tmp / "second.bin", false), 1);
    b.Prepare(false, nullptr);
    fs::resize_file(tmp / "second.bin", 100000);
    const std::string error = Burn();
    EXPECT_EQ(error, "FILE \"" + tmp / "second.bin" +
                         "\" GOT SHORTER DURING THE BURN (100000 OF 300000 BYTES READ)");
    EXPECT_GT(b.BytesWritten.load(), 0);
    EXPECT_NE(DiscNow().closedSessions(), 1);
    EXPECT_TRUE(b.LastSessionUnfinished());
}

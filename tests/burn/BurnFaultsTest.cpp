// Burns that meet a drive or a source that fails, and the continuation of a
// disc whose earlier files the new session would overwrite.
#include "BurnFixture.h"
#include "MediumWords.h"

#include "ScsiTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

using namespace qb;
using namespace qbtest;
namespace fs = std::filesystem;

namespace {

class BurnFaultsTest : public BurnFixture {
protected:
    void PrepareFiles(const std::vector<std::pair<std::string, size_t>> &files) {
        b.ClearAll();
        uint32_t seed = 1;
        for (const auto &[name, size] : files) {
            tmp.WritePattern("src/" + name, size, seed++);
            ASSERT_EQ(b.InsertFile("\\", tmp / ("src/" + name), false), 1);
        }
        b.Prepare(false, nullptr);
    }
    void Arm(const std::vector<std::string> &words) { rec->applyFaults(drive, words); }
    vrec::FaultPlan Faults() { return rec->faults(drive); }
};

} // namespace

TEST_F(BurnFaultsTest, BusyAndNotReadyWritesAreRetried) {
    Arm({"not-ready", "3"});
    Arm({"busy", "2"});
    PrepareFiles({{"f.bin", 300000}});
    EXPECT_EQ(Burn(), "");
    EXPECT_EQ(Faults().firedWriteNotReady, 3);
    EXPECT_EQ(Faults().firedWriteBusy, 2);
    EXPECT_EQ(DiscNow().closedSessions(), 1);
    const std::string image = ReadFile(DiscImage());
    const TFEntry *f = b.FindFile(b.RootDir(), "f.bin");
    EXPECT_EQ(image.substr((b.FirstFileSector + f->Extent) * 2048ULL, 300000),
              ReadFile(tmp / "src/f.bin"));
}

TEST_F(BurnFaultsTest, AMediumErrorEndsTheBurnWithoutClosingTheSession) {
    Arm({"write-error", "100"});
    PrepareFiles({{"f.bin", 600000}});
    const std::string error = Burn();
    EXPECT_EQ(error.rfind("WRITER ERROR [", 0), 0u) << error;
    EXPECT_NE(error.find("]"), std::string::npos);
    EXPECT_EQ(Faults().firedWriteError, 1);
    EXPECT_EQ(DiscNow().closedSessions(), 0); // not closed
    EXPECT_LT(b.BytesWritten.load(), 600000);
}

TEST_F(BurnFaultsTest, ASourceRemovedDuringTheBurn) {
    // The first file is larger than the cache, so the second one is opened
    // only once the writer has taken data.
    b.SetCacheSize(2097152);
    PrepareFiles({{"first.bin", 6 << 20}, {"second.bin", 5000}});
    fs::remove(tmp / "src/second.bin"); // gone before the producer gets there
    const std::string error = Burn();
    EXPECT_GT(b.BytesWritten.load(), 0); // the burn was under way
    EXPECT_EQ(error, "CAN'T OPEN FILE \"" + tmp / "src/second.bin" +
                         "\" OR FILE IS IN USES BY OTHER SOFTWARE");
    EXPECT_EQ(DiscNow().closedSessions(), 0);
}

TEST_F(BurnFaultsTest, AFirstSourceThatCannotBeOpenedStopsBeforeTheDrive) {
    PrepareFiles({{"gone.bin", 5000}});
    fs::remove(tmp / "src/gone.bin");
    const std::string error = Burn();
    EXPECT_EQ(error, "CAN'T OPEN FILE \"" + tmp / "src/gone.bin" +
                         "\" OR FILE IS IN USES BY OTHER SOFTWARE");
    EXPECT_EQ(DiscNow().status(), vrec::DiscStatus::Blank);
    EXPECT_FALSE(b.Burning());
}

TEST_F(BurnFaultsTest, EveryBurnNeedsItsOwnPrepare) {
    PrepareFiles({{"f.bin", 5000}});
    ASSERT_EQ(Burn(), "");
    EXPECT_EQ(Burn(), "NO IMAGE PREPARED FOR THIS BURN"); // the header went to the first burn
    EXPECT_EQ(DiscNow().closedSessions(), 1);
}

TEST_F(BurnFaultsTest, ADriveThatDisappears) {
    PrepareFiles({{"f.bin", 2 << 20}});
    Arm({"lose-drive", "40"});
    const std::string error = Burn();
    EXPECT_EQ(error.rfind("WRITER ERROR [", 0), 0u) << error;
    EXPECT_EQ(Faults().firedLoseDrive, 1);
}

TEST_F(BurnFaultsTest, ASessionCloseThatIsStillInProgressIsTriedAgain) {
    Arm({"close-in-progress", "4"});
    PrepareFiles({{"f.bin", 100000}});
    EXPECT_EQ(Burn(), "");
    EXPECT_EQ(Faults().firedCloseInProgress, 4);
    EXPECT_EQ(DiscNow().closedSessions(), 1);
}

TEST_F(BurnFaultsTest, ABurnCanBeAborted) {
    PrepareFiles({{"f.bin", 8 << 20}});
    std::thread stopper([this] {
        while (b.BytesWritten.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        b.AbortBurn();
    });
    const std::string error = Burn();
    stopper.join();
    EXPECT_EQ(error, "OPERATION ABORTED BY USER");
    EXPECT_EQ(DiscNow().closedSessions(), 0);
}

// Overwritable media grow their volume: a continuation goes after the
// newest session, and the descriptors at sector 16 that make it the disc's
// current one are written last.  A burn cut before them (here the drive
// fails that write) leaves the disc as it was: the same sessions, the same
// sectors 0 to 31, the earlier files readable; the next burn goes through.
class GrowFaultsTest : public BurnFaultsTest,
                       public ::testing::WithParamInterface<vrec::MediumKind> {};

TEST_P(GrowFaultsTest, ABurnCutBeforeTheDescriptorsLeavesTheDiscAsItWas) {
    Insert(GetParam());
    PrepareFiles({{"old.bin", 50000}});
    ASSERT_EQ(b.SessionStart, kEmulatedHeadSectors);
    ASSERT_EQ(Burn(), "");
    ASSERT_EQ(b.SessionsOnDisc(), 1);
    const std::string before = ReadFile(DiscImage()).substr(0, kEmulatedHeadSectors * 2048);

    auto Continue = [&](const std::string &name, uint32_t seed) {
        b.ClearAll();
        tmp.WritePattern("src/" + name, 9000, seed);
        ASSERT_EQ(b.InsertFile("\\", tmp / ("src/" + name), false), 1);
        b.ImportSessionNumber = -1;
        b.Prepare(false, nullptr);
        ASSERT_NE(b.FindFile(b.RootDir(), "old.bin"), nullptr); // imported
    };
    Continue("new.bin", 9);
    const uint32_t second = b.SessionStart;
    EXPECT_GT(second, kEmulatedHeadSectors);
    EXPECT_EQ(second % kEmulatedSessionAlign, 0u);
    Arm({"write-error", "16"});
    const std::string error = Burn();
    EXPECT_EQ(error.rfind("WRITER ERROR [", 0), 0u) << error;
    EXPECT_EQ(Faults().firedWriteError, 1);
    EXPECT_EQ(b.SessionsOnDisc(), 1);
    EXPECT_EQ(ReadFile(DiscImage()).substr(0, kEmulatedHeadSectors * 2048), before);

    Continue("again.bin", 10);
    EXPECT_EQ(b.SessionStart, second); // the cut session's place is free
    ASSERT_EQ(Burn(), "");
    ASSERT_EQ(b.SessionsOnDisc(), 2);
    EXPECT_EQ(b.SessionStartOf(1), std::optional<uint32_t>(kEmulatedHeadSectors));
    EXPECT_EQ(b.SessionStartOf(2), std::optional<uint32_t>(second));
    b.ClearAll();
    ASSERT_TRUE(b.ImportSession(-1, nullptr));
    EXPECT_NE(b.FindFile(b.RootDir(), "old.bin"), nullptr);
    EXPECT_NE(b.FindFile(b.RootDir(), "again.bin"), nullptr);
    EXPECT_EQ(b.FindFile(b.RootDir(), "new.bin"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Media, GrowFaultsTest,
                         ::testing::Values(vrec::MediumKind::DvdPlusRw,
                                           vrec::MediumKind::DvdRwRestricted,
                                           vrec::MediumKind::DvdRam, vrec::MediumKind::BdRe),
                         [](const auto &I) { return qbtest::MediumWords(I.param); });

TEST(BurnLifetime, DestroyingTheComponentStopsItsBurn) {
    TempDir tmp;
    auto rec = std::make_shared<vrec::VirtualRecorder>(tmp / "vdrive");
    rec->setTimeScale(0.001);
    UseTransport(std::make_shared<vrec::TVrecAspi>(rec), kLibraryLayerName);
    std::atomic<int> done{0};
    {
        TNCDBurner b;
        b.PollIntervalLimit = 10;
        b.GetHostAdapterInfo(0);
        b.ScanDevices();
        b.SetDeviceID(b.Devices.at(0));
        tmp.WritePattern("big.bin", 16 << 20, 1);
        ASSERT_EQ(b.InsertFile("\\", tmp / "big.bin", false), 1);
        b.Prepare(false, nullptr);
        b.OnWriteDone = [&](TNCDBurner *, const std::string &) { ++done; };
        ASSERT_TRUE(b.BurnCD());
        EXPECT_TRUE(b.Burning());
    } // destroyed while writing: the thread is stopped and joined here
    EXPECT_LE(done.load(), 1);
    UseTransport(nullptr, "");
}

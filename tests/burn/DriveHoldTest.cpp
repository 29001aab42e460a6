// Who holds the drive: a burn that was refused, or never started, or an
// erase that was stopped leaves the drive to the other burners; a burner
// that changes drives lets the old one go.
#include "BurnFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qb;
using namespace qb::tools;
using namespace qbtest;

namespace {

class DriveHoldTest : public BurnFixture {
protected:
    // Whether a second holder (another burner of this process, as
    // quarnel-drive would be in its own) gets the drive at Address now.
    bool OthersCanHold(const std::string &Address) {
        TSCSIDevice other;
        other.SetDeviceID(Address);
        const bool held = other.HoldDrive();
        EXPECT_TRUE(held || other.LastError == "THE DRIVE IS IN USE BY ANOTHER BURN")
            << other.LastError;
        return held;
    }
    void AddFile() {
        b.ClearAll();
        tmp.WritePattern("src/f.bin", 100000, 1);
        ASSERT_EQ(b.InsertFile("\\", tmp / "src/f.bin", false), 1);
    }
};

} // namespace

TEST_F(DriveHoldTest, APreparedBurnHoldsTheDriveUntilItEnds) {
    Insert(vrec::MediumKind::CdR);
    AddFile();
    ASSERT_TRUE(b.Prepare(false, nullptr)) << b.PrepareError;
    EXPECT_FALSE(OthersCanHold(b.DeviceID));
    EXPECT_EQ(Burn(), "");
    EXPECT_TRUE(OthersCanHold(b.DeviceID));
}

// A disc with an unfinished session: the refused burn must not keep
// `quarnel-drive close` (another holder) from closing it.
TEST_F(DriveHoldTest, ARefusedPrepareLeavesTheDriveToOthers) {
    Insert(vrec::MediumKind::CdR);
    tmp.WritePattern("one/late.bin", 900000, 2);
    rec->applyFaults(drive, {"write-error", "200"});
    ASSERT_EQ(RunDisc(BurnCommand, {tmp / "one"}).status, 1);
    ASSERT_TRUE(b.LastSessionUnfinished());

    AddFile();
    EXPECT_FALSE(b.Prepare(false, nullptr));
    EXPECT_NE(b.PrepareError.find("UNFINISHED"), std::string::npos) << b.PrepareError;
    EXPECT_FALSE(b.HoldsDrive());
    EXPECT_TRUE(OthersCanHold(b.DeviceID));

    // The same through quarnel-drive burn.
    const CommandRun r = RunDisc(BurnCommand, {tmp / "src/f.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not burned: THE LAST SESSION"), std::string::npos) << r.err;
    EXPECT_TRUE(OthersCanHold(b.DeviceID));
}

// quarnel-drive burn refuses a project larger than the disc's room after
// Prepare took the drive: the refusal gives it back.
TEST_F(DriveHoldTest, ABurnWithoutRoomLeavesTheDriveToOthers) {
    Insert(vrec::MediumKind::CdR, 400); // a disc that holds 400 blocks
    tmp.WritePattern("big/a.bin", 2 * 1024 * 1024, 3);
    const CommandRun r = RunDisc(BurnCommand, {tmp / "big"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not enough space on the disc"), std::string::npos) << r.err;
    EXPECT_EQ(rec->status(drive).disc->closedSessions(), 0);
    EXPECT_TRUE(OthersCanHold(b.DeviceID)) << r.err;
}

TEST_F(DriveHoldTest, ChangingDrivesLetsTheHeldOneGo) {
    vrec::DriveConfig second = vrec::DriveConfig::defaultWriter();
    second.name = "second";
    second.address = {0, 2, 0};
    rec->addDrive(second);
    b.ScanDevices();
    ASSERT_EQ(b.Devices.size(), 2u);
    const std::string first = b.Devices[0], other = b.Devices[1];
    rec->insert("second", vrec::MediumKind::CdR, {});
    Insert(vrec::MediumKind::CdR);

    b.SetDeviceID(first);
    AddFile();
    ASSERT_TRUE(b.Prepare(false, nullptr)) << b.PrepareError;
    ASSERT_FALSE(OthersCanHold(first));

    // The burn goes to the second drive: it is held, the first is free.
    b.SetDeviceID(other);
    EXPECT_TRUE(OthersCanHold(first));
    b.TestUnitReady(5000);
    AddFile();
    ASSERT_TRUE(b.Prepare(false, nullptr)) << b.PrepareError;
    EXPECT_FALSE(OthersCanHold(other)) << "the second drive was prepared without a hold";
    EXPECT_TRUE(OthersCanHold(first));
    EXPECT_EQ(Burn(), "");
    EXPECT_EQ(rec->status("second").disc->closedSessions(), 1);
}

TEST_F(DriveHoldTest, AStoppedEraseLeavesTheDriveToOthers) {
    Insert(vrec::MediumKind::CdRw);
    rec->setTimeScale(1000); // the drive would take days
    ASSERT_TRUE(b.EraseDisc(1));
    ASSERT_TRUE(b.Erasing);
    EXPECT_FALSE(OthersCanHold(b.DeviceID));
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a few polls
    b.StopErase();
    EXPECT_FALSE(b.Erasing);
    EXPECT_FALSE(b.HoldsDrive());
    EXPECT_TRUE(OthersCanHold(b.DeviceID));
}

// What the drive receives during a burn, per medium and drive: the commands
// in their order and the write parameters page.
#include "BurnFixture.h"

#include "ScsiTransport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace qb;
using namespace qbtest;

namespace {

struct Case {
    const char *name;
    vrec::MediumKind medium;
    const char *product; // empty: the default drive
    bool testWrite;
    bool finalizeDisc;
    std::vector<uint8_t> shape;
    uint8_t byte2, byte3, byte5; // first page 05h sent (byte 5 only checked when not 0)
    bool bufe = true;            // the drive reports underrun protection
    bool testWriteCap = true;    // the drive can test-write
    // The close functions sent, in order (checked when not empty).
    std::vector<uint8_t> closes = {};
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class WriteSequenceTest : public BurnFixture, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(WriteSequenceTest, CommandsAndWriteParameters) {
    const Case &c = GetParam();
    if (*c.product || !c.bufe || !c.testWriteCap) {
        vrec::DriveConfig cfg = vrec::DriveConfig::defaultWriter();
        cfg.name = "quirk";
        cfg.address = {0, 2, 0};
        if (*c.product) cfg.product = c.product;
        cfg.underrunProtection = c.bufe;
        cfg.testWrite = c.testWriteCap;
        rec->addDrive(cfg);
        drive = "quirk";
        SelectDrive();
        b.SetDeviceID(b.Devices.at(1));
        ASSERT_EQ(b.DeviceID.substr(0, 5), "0:2:0");
    }
    Insert(c.medium);
    auto recorder = std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
    UseTransport(recorder, kLibraryLayerName);

    tmp.WritePattern("src/f.bin", 400000, 1);
    b.ClearAll();
    ASSERT_EQ(b.InsertFile("\\", tmp / "src/f.bin", false), 1);
    b.TestWrite = c.testWrite;
    b.FinalizeDisc = c.finalizeDisc;
    b.PerformOPC = true;
    b.Prepare(false, nullptr);
    recorder->Clear();
    EXPECT_EQ(Burn(), "");
    EXPECT_EQ(recorder->Shape(), c.shape);
    // One wait for the drive after the flush and one after the close (or
    // where the close would be) before the tray is reloaded: every wait
    // starts with GET CONFIGURATION (46h), which nothing else sends there.
    const std::vector<uint8_t> ops = recorder->Opcodes();
    const auto flush = std::find(ops.rbegin(), ops.rend(), 0x35).base();
    const auto reload = std::find(flush, ops.end(), 0x1B);
    EXPECT_EQ(std::count(flush, reload, 0x46), 2);
    if (c.byte2) {
        ASSERT_FALSE(recorder->pages.empty());
        const auto &p = recorder->pages.front();
        EXPECT_EQ(p[0] & 0x3F, 0x05);
        EXPECT_EQ(p[1], 0x32);
        EXPECT_EQ(p[2], c.byte2);
        EXPECT_EQ(p[3], c.byte3);
        EXPECT_EQ(p[4], 0x08);
        if (c.byte5) {
            EXPECT_EQ(p[5], c.byte5);
        }
        EXPECT_EQ(p[8], 0x00);
    } else {
        EXPECT_TRUE(recorder->pages.empty());
    }
    if (!c.closes.empty()) {
        EXPECT_EQ(recorder->closes, c.closes);
    }
    // A burn asked to leave the disc open leaves it open for the next
    // session.  (The quirk drives' pages carry BUFE the virtual drive
    // refuses without underrun protection; a real one of them takes it.)
    if (!c.testWrite && !*c.product) {
        EXPECT_EQ(DiscNow().finalized(), c.finalizeDisc);
    }
}

// 1B load, 1E prevent / allow removal, 01 rezero, BB set speed, 55 mode
// select, B6 set streaming, BF time stamp, AD read DVD structure, 53 reserve
// track, 54 OPC, 2A writes, 35 flush, 5B close session.
// A CD burn: loaded and locked, prepared, calibrated, written, flushed,
// closed, reloaded and unlocked.
const std::vector<uint8_t> kCdWithClose = {0x1B, 0x1E, 0x01, 0xBB, 0x55, 0x54, 0x2A,
                                           0x35, 0x55, 0x55, 0x5B, 0x1B, 0x1E, 0x01};
// A test write: no calibration and no close.
const std::vector<uint8_t> kCdTestWrite = {0x1B, 0x1E, 0x01, 0xBB, 0x55, 0x2A,
                                           0x35, 0x55, 0x1B, 0x1E, 0x01};
// DVD-R/RW left open: no reservation and no streaming setup; the track and
// the session closed after the flush.
const std::vector<uint8_t> kIncremental = {0x1B, 0x1E, 0x01, 0xBB, 0x55, 0x54, 0x2A, 0x35,
                                           0x55, 0x55, 0x5B, 0x5B, 0x1B, 0x1E, 0x01};
const std::vector<uint8_t> kByFunction = {0x1B, 0x1E, 0x01, 0xBB, 0x54, 0x2A,
                                          0x35, 0x5B, 0x5B, 0x1B, 0x1E, 0x01};
const std::vector<uint8_t> kTrackThenSession = {0x01, 0x02};
const std::vector<uint8_t> kTrackThenDisc = {0x01, 0x06};
INSTANTIATE_TEST_SUITE_P(
    PerMedium, WriteSequenceTest,
    ::testing::Values(
        Case{"CdR", vrec::MediumKind::CdR, "", false, false, kCdWithClose, 0x41, 0xC4, 0},
        Case{"CdRFinalized", vrec::MediumKind::CdR, "", false, true, kCdWithClose, 0x41, 0x04, 0},
        Case{"CdRTestWrite", vrec::MediumKind::CdR, "", true, false, kCdTestWrite, 0x51, 0x04, 0},
        // A DVD-R that closes: one session-at-once session in a reserved
        // track, closed by the drive with the flush.
        Case{"DvdRClosed",
             vrec::MediumKind::DvdR,
             "",
             false,
             true,
             {0x1B, 0x1E, 0x01, 0xBB, 0x55, 0xB6, 0xBF, 0xAD, 0x53, 0x54, 0x2A, 0x35, 0x55, 0x1B,
              0x1E, 0x01},
             0x42,
             0x05,
             0x10},
        // A DVD-R or DVD-RW left open: incremental, multi-session 11b, then
        // the track and the session closed.
        Case{"DvdROpen", vrec::MediumKind::DvdR, "", false, false, kIncremental, 0x40, 0xC5, 0x10,
             true, true, kTrackThenSession},
        Case{"DvdRwSequentialOpen", vrec::MediumKind::DvdRwSequential, "", false, false,
             kIncremental, 0x40, 0xC5, 0x10, true, true, kTrackThenSession},
        // DVD+R and BD-R: no write parameters page; the track, then the
        // session (010b) or the disc (110b) closed.
        Case{"DvdPlusROpen", vrec::MediumKind::DvdPlusR, "", false, false, kByFunction, 0, 0, 0,
             true, true, kTrackThenSession},
        Case{"DvdPlusRFinalized", vrec::MediumKind::DvdPlusR, "", false, true, kByFunction, 0, 0, 0,
             true, true, kTrackThenDisc},
        Case{"BdROpen", vrec::MediumKind::BdR, "", false, false, kByFunction, 0, 0, 0, true, true,
             kTrackThenSession},
        Case{"BdRFinalized", vrec::MediumKind::BdR, "", false, true, kByFunction, 0, 0, 0, true,
             true, kTrackThenDisc},
        // Overwritable media: the session's data, flushed, then the copy of
        // its descriptors at sector 0 to 31, flushed.
        Case{"DvdPlusRw",
             vrec::MediumKind::DvdPlusRw,
             "",
             false,
             false,
             {0x1B, 0x1E, 0xBB, 0x55, 0x54, 0x2A, 0x35, 0x2A, 0x35, 0x55, 0x55, 0x5B, 0x1B, 0x1E},
             0x41,
             0xC4,
             0},
        Case{"DvdRam",
             vrec::MediumKind::DvdRam,
             "",
             false,
             false,
             {0x1E, 0x01, 0x2A, 0x35, 0x2A, 0x35, 0x1B, 0x1E, 0x01},
             0,
             0,
             0},
        Case{"LinkSizeQuirk", vrec::MediumKind::CdR, "CD-RW  CRX800E", false, false, kCdWithClose,
             0x61, 0xC4, 0},
        Case{"UnderrunQuirkOnCd", vrec::MediumKind::CdR, "DVD-RW  DVR-104 ", false, false,
             kCdWithClose, 0x41, 0xC4, 0},
        Case{"NoUnderrunProtection", vrec::MediumKind::CdR, "", false, false, kCdWithClose, 0x01,
             0xC4, 0, false},
        Case{"UnderrunQuirkWithoutBufe", vrec::MediumKind::CdR, "DVD-RW  DVR-104 ", false, false,
             kCdWithClose, 0x41, 0xC4, 0, false},
        // No test-write bit, so the disc is written; still no OPC and no close.
        Case{"TestWriteWithoutTheCapability", vrec::MediumKind::CdR, "", true, false, kCdTestWrite,
             0x41, 0x04, 0, true, false}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// INQUIRY, TEST UNIT READY, REQUEST SENSE, tray and lock, unit attention,
// unknown commands.
#include "VrecTestSupport.h"

#include <cstring>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

using Spc = RecorderTest;

// The allocation is 80h = 128 bytes. The additional length plus 5 gives a 96-byte reply, so the
// residual is 32. Peripheral type 5 is checked, and the vendor, product and revision fields sit in
// bytes 8 to 15, 16 to 31 and 32 to 35.
TEST_F(Spc, InquiryGivesTypeFiveAndIdentity) {
    Reply r = in({0x12, 0, 0, 0, 0x80, 0}, 128);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[0], 0x05);
    EXPECT_EQ(r.data[1] & 0x80, 0x80); // removable
    EXPECT_EQ(r.data[4] + 5, 96);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "QUARNEL ");
    EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 32), "VIRTUAL DVD-RW  ");
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.begin() + 36), "1.00");
    EXPECT_EQ(r.result.residual, 128u - 96u);
    EXPECT_EQ(r.data[96], 0xEE); // nothing past the reply
}

// Only 36 bytes move, for a residual of 28. The additional length still reports the full 96 bytes,
// which lets a caller see that the reply was cut short.
TEST_F(Spc, InquiryHonoursAShortAllocation) {
    Reply r = in({0x12, 0, 0, 0, 36, 0}, 64);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.result.residual, 64u - 36u);
    EXPECT_EQ(r.data[36], 0xEE);
    EXPECT_EQ(r.data[4] + 5, 96); // still the full additional length
}

// A second drive at target 2 reports its configured peripheral type 4 and product. An address with
// no drive fails at the transport level (NoDevice) instead of returning sense.
TEST_F(Spc, InquiryOfAnotherDriveShowsItsConfiguredType) {
    DriveConfig c = DriveConfig::defaultWriter();
    c.name = "worm";
    c.address = {0, 2, 0};
    c.peripheral = 0x04;
    c.product = "WRITE ONCE";
    vr_.addDrive(c);
    Bytes cdb{0x12, 0, 0, 0, 96, 0};
    Bytes data(96, 0);
    CommandBlock b{cdb.data(), cdb.size(), Direction::In, data.data(), data.size(), 10000};
    CommandResult r = vr_.execute(ScsiAddress{0, 2, 0}, b);
    ASSERT_GOOD(r);
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 26), "WRITE ONCE");
    // An address with no drive behind it.
    EXPECT_EQ(vr_.execute(ScsiAddress{0, 3, 0}, b).transport, Transport::NoDevice);
}

// Inserting through the harness queues a unit attention. The attention is reported once, by the
// first TEST UNIT READY after the INQUIRY, and then cleared.
TEST_F(Spc, FirstCommandAfterInsertGetsUnitAttentionOnce) {
    vr_.insert(drive_, MediumKind::CdRw);
    // INQUIRY never reports it.
    EXPECT_GOOD(in({0x12, 0, 0, 0, 36, 0}, 36).result);
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::UnitAttention, 0x28, 0x00);
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
}

// One tray state; asc and ascq are both 0 when TEST UNIT READY must succeed.
struct TrayCase {
    const char *name;
    bool eject;        // tray open
    bool disc;         // a disc in the drive
    uint8_t asc, ascq; // TEST UNIT READY: 0/0 = ready
};
QB_PRINTS_AS_NAME(TrayCase)

class Tray : public RecorderTest, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(Tray, TestUnitReadyTellsTrayAndMedium) {
    const TrayCase &c = GetParam();
    // The test starts from a ready drive with a disc.
    ASSERT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
    // A fault plan with loseDiscAfter 0 drops the disc on the next command, whose own result is
    // ignored.
    if (!c.disc) {
        FaultPlan lose;
        lose.loseDiscAfter = 0;
        vr_.setFaults(drive_, lose);
        none({0x00, 0, 0, 0, 0, 0}); // the disc goes here
    }
    // START STOP UNIT with byte 4 set to 02h (eject, no start) opens the tray.
    if (c.eject) {
        ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0}));
    }
    CommandResult r = none({0x00, 0, 0, 0, 0, 0});
    if (c.asc == 0) {
        EXPECT_GOOD(r);
    } else {
        EXPECT_SENSE(r, SenseKey::NotReady, c.asc, c.ascq);
        // REQUEST SENSE reports the same condition.
        Reply s = in({0x03, 0, 0, 0, 18, 0}, 18);
        ASSERT_GOOD(s.result);
        EXPECT_EQ(s.data[0], 0x70);
        EXPECT_EQ(s.data[2], 0x02);
        EXPECT_EQ(s.data[7], 10);
        EXPECT_EQ(s.data[12], c.asc);
        EXPECT_EQ(s.data[13], c.ascq);
    }
}

// An open tray gives 3Ah/02h with or without a disc; a closed empty drive gives 3Ah/01h.
INSTANTIATE_TEST_SUITE_P(States, Tray,
                         ::testing::Values(TrayCase{"DiscLoaded", false, true, 0, 0},
                                           TrayCase{"TrayOpenWithDisc", true, true, 0x3A, 0x02},
                                           TrayCase{"TrayOpenEmpty", true, false, 0x3A, 0x02},
                                           TrayCase{"ClosedEmpty", false, false, 0x3A, 0x01}),
                         [](const auto &p) { return std::string(p.param.name); });

// PREVENT ALLOW MEDIUM REMOVAL with bit 0 set locks the tray. Eject then fails with 53h/02h, both
// by command and through the harness's eject(), which throws. Once removal is allowed again, the
// eject works and the drive reports the tray open.
TEST_F(Spc, EjectWhileRemovalPreventedFails) {
    ASSERT_GOOD(none({0x1E, 0, 0, 0, 0x01, 0})); // prevent
    EXPECT_SENSE(none({0x1B, 0, 0, 0, 0x02, 0}), SenseKey::IllegalRequest, 0x53, 0x02);
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0})); // tray still closed
    EXPECT_THROW(vr_.eject(drive_), VrecError);
    Reply page = in({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 64, 0}, 64);
    EXPECT_EQ(page.data[8 + 6] & 0x02, 0x02);    // lock state in page 2Ah
    ASSERT_GOOD(none({0x1E, 0, 0, 0, 0x00, 0})); // allow
    EXPECT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0}));
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::NotReady, 0x3A, 0x02);
}

// Byte 4 value 02h ejects and 03h loads. Closing an open tray raises one unit attention (28h);
// loading a tray that is already closed raises none.
TEST_F(Spc, LoadingTheTrayRaisesUnitAttention) {
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0}));
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x03, 0}));
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::UnitAttention, 0x28, 0x00);
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
    // Loading a closed tray changes nothing.
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x03, 0}));
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
}

// The CDB is sent as given, with a 64-byte data-in buffer; asc is expected with ASCQ 0.
struct BadCommandCase {
    const char *name;
    std::vector<uint8_t> cdb;
    uint8_t asc;
};
QB_PRINTS_AS_NAME(BadCommandCase)

class BadCommand : public RecorderTest, public ::testing::WithParamInterface<BadCommandCase> {};

// A refused command moves no data, so the residual equals the whole buffer. The sense comes back
// fixed-format (70h) with ILLEGAL REQUEST (5) in byte 2.
TEST_P(BadCommand, IsRefusedAsIllegalRequest) {
    const BadCommandCase &c = GetParam();
    Bytes data(64, 0);
    CommandBlock b{c.cdb.data(), c.cdb.size(), Direction::In, data.data(), data.size(), 10000};
    CommandResult r = vr_.execute(drive_, b);
    EXPECT_SENSE(r, SenseKey::IllegalRequest, c.asc, 0x00);
    EXPECT_EQ(r.residual, data.size());
    const auto sense = r.sense.bytes();
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], c.asc);
}

// Refused with 64h: READ CD of audio sectors. Refused with 2Ch: a cue sheet in track-at-once mode.
// Refused with 20h: an unknown opcode. Invalid CDB fields give 24h: sub-channel or raw sector
// fields, a 6-byte CDB for the 10-byte opcode 43h, CmdDt, an unknown VPD page, TOC format 3, mode
// page 01h and disc information data type 1.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadCommand,
    ::testing::Values(
        BadCommandCase{"ReadCdOfAudioSectors", {0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, 0x64},
        BadCommandCase{"ReadCdWithSubChannel", {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x01, 0}, 0x24},
        BadCommandCase{"ReadCdRawSectors", {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, 0x24},
        BadCommandCase{"UnknownOpcode", {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20},
        BadCommandCase{"CueSheetForTrackAtOnce", {0x5D, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 0x2C},
        BadCommandCase{"ShortCdb", {0x43, 0, 0, 0, 0, 0}, 0x24},
        BadCommandCase{"InquiryCmdDt", {0x12, 0x02, 0, 0, 36, 0}, 0x24},
        BadCommandCase{"InquiryUnknownPage", {0x12, 0x01, 0x83, 0, 36, 0}, 0x24},
        BadCommandCase{"TocFormat3", {0x43, 0, 3, 0, 0, 0, 0, 0, 64, 0}, 0x24},
        BadCommandCase{"ModeSenseOtherPage", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 64, 0}, 0x24},
        BadCommandCase{"DiscInfoOtherType", {0x51, 0x01, 0, 0, 0, 0, 0, 0, 64, 0}, 0x24}),
    [](const auto &p) { return std::string(p.param.name); });

// A drive configured without opcode 46h refuses it with 20h, while the drive named "0" accepts the
// same block. execute() also takes a drive name.
TEST_F(Spc, ADriveCanLackACommand) {
    DriveConfig c = DriveConfig::defaultWriter();
    c.name = "old";
    c.address = {0, 4, 0};
    c.unsupportedOpcodes = {0x46};
    vr_.addDrive(c);
    Bytes cdb{0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0};
    Bytes data(8, 0);
    CommandBlock b{cdb.data(), cdb.size(), Direction::In, data.data(), data.size(), 10000};
    EXPECT_SENSE(vr_.execute("old", b), SenseKey::IllegalRequest, 0x20, 0x00);
    EXPECT_GOOD(vr_.execute("0", b));
}

// The first argument of makeProgressSense lands as the ASCQ under ASC 04h with key NOT READY. Byte
// 15 has its top bit set, and bytes 16 and 17 hold 1234h big-endian.
TEST_F(Spc, SenseBytesAreFixedFormat) {
    SenseData s = makeProgressSense(0x07, 0x1234);
    const auto b = s.bytes();
    EXPECT_EQ(b.size(), 18u);
    EXPECT_EQ(b[0], 0x70);
    EXPECT_EQ(b[2], 0x02);
    EXPECT_EQ(b[7], 10);
    EXPECT_EQ(b[12], 0x04);
    EXPECT_EQ(b[13], 0x07);
    EXPECT_EQ(b[15], 0x80);
    EXPECT_EQ(b[16], 0x12);
    EXPECT_EQ(b[17], 0x34);
}

// LBA = (m * 60 + s) * 75 + f - 150, so 79:59:74 gives 359999 - 150 = 359849. Minutes of 90 and
// above stand for negative addresses: 97:26:66 gives 438366, less 450000, which is -11634.
TEST(Msf, ConvertsBothWays) {
    EXPECT_EQ(msfToLba({0, 2, 0}), 0);
    EXPECT_EQ(msfToLba({79, 59, 74}), 359849);
    EXPECT_EQ(lbaToMsf(359849), (Msf{79, 59, 74}));
    EXPECT_EQ(lbaToMsf(-150), (Msf{0, 0, 0}));
    EXPECT_EQ(msfToLba({97, 26, 66}), -11634);
    EXPECT_EQ(lbaToMsf(-11634), (Msf{97, 26, 66}));
}

} // namespace

// Mode pages 05h and 2Ah (current, default, changeable values), MODE SELECT
// checks, and the speed commands that change page 2Ah.
#include "VrecTestSupport.h"

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

class ModePages : public RecorderTest {
protected:
    // Builds MODE SENSE(10): byte 2 carries the page control in its top two bits (00 current, 01
    // changeable, 10 default, 11 saved) over the page code, so 0x85 asks for the default values of
    // page 05h. The allocation length goes big-endian into bytes 7–8, and the same length sizes
    // the reply buffer.
    Reply sense(uint8_t pageByte, std::size_t length = 254) {
        return in({0x5A, 0, pageByte, 0, 0, 0, 0, uint8_t(length >> 8), uint8_t(length), 0},
                  length);
    }
    Reply page2A() { return sense(0x2A); }
    // The 60-byte list is an 8-byte mode parameter header with a zero block descriptor length,
    // then page 05h with page length 0x32 (2 + 50 = 52 bytes). List bytes 10–12 are page bytes
    // 2–4: write type and test-write bit, multi-session and track mode, and data block type.
    Bytes page05List(uint8_t byte2, uint8_t byte3, uint8_t byte4 = 0x08) {
        Bytes list(60, 0);
        list[8] = 0x05;
        list[9] = 0x32;
        list[10] = byte2;
        list[11] = byte3;
        list[12] = byte4;
        return list;
    }
    // MODE SELECT(10) with byte 1 = 0x10 sets the PF bit, and the list size goes big-endian into
    // bytes 7–8, so the length always matches the list.
    CommandResult select(const Bytes &list) {
        return out({0x55, 0x10, 0, 0, 0, 0, 0, uint8_t(list.size() >> 8), uint8_t(list.size()), 0},
                   list);
    }
};

// Mode data length 58 is the 60 bytes sent minus its own 2-byte field. The residual is the 194
// bytes of the 254 asked for that the reply did not fill.
TEST_F(ModePages, Page05HasAHeaderWithoutBlockDescriptor) {
    Reply r = sense(0x05);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.be16(0), 58u); // mode data length: 6 + 52
    EXPECT_EQ(r.be16(6), 0u);  // no block descriptor
    EXPECT_EQ(r.data[8], 0x05);
    EXPECT_EQ(r.data[9], 0x32);
    EXPECT_EQ(r.data[10] & 0x0F, 1); // track at once
    EXPECT_EQ(r.data[12], 0x08);     // Mode 1
    EXPECT_EQ(r.result.residual, 254u - 60u);
}

// 0x41/0xC4 (TAO, multi-session 11b) change only the current values. The defaults stay 0x01/0x04,
// the changeable mask shows which bits may be set, and the saved-values request (page control 11b)
// is refused with 39/00.
TEST_F(ModePages, SelectChangesCurrentButNotDefaultValues) {
    ASSERT_GOOD(select(page05List(0x41, 0xC4)));
    Reply current = sense(0x05);
    EXPECT_EQ(current.data[10], 0x41);
    EXPECT_EQ(current.data[11], 0xC4);
    Reply defaults = sense(0x85);
    ASSERT_GOOD(defaults.result);
    EXPECT_EQ(defaults.data[10], 0x01);
    EXPECT_EQ(defaults.data[11], 0x04);
    Reply changeable = sense(0x45);
    ASSERT_GOOD(changeable.result);
    EXPECT_EQ(changeable.data[10], 0x7F);
    EXPECT_EQ(changeable.data[11], 0xFF);
    EXPECT_SENSE(sense(0xC5).result, SenseKey::IllegalRequest, 0x39, 0x00); // saved values
}

// byte2, byte3 and byte4 go into page bytes 2, 3 and 4; accepted tells whether the drive must take
// them.
struct SelectCase {
    const char *name;
    uint8_t byte2, byte3, byte4;
    bool accepted;
};
QB_PRINTS_AS_NAME(SelectCase)

class Page05Select : public ModePages, public ::testing::WithParamInterface<SelectCase> {};

// A refused list must leave the current write type at its default 0x01, so a bad MODE SELECT
// changes nothing.
TEST_P(Page05Select, ChecksTheFields) {
    const SelectCase &c = GetParam();
    CommandResult r = select(page05List(c.byte2, c.byte3, c.byte4));
    if (c.accepted) {
        EXPECT_GOOD(r);
        EXPECT_EQ(sense(0x05).data[10], c.byte2);
    } else {
        EXPECT_SENSE(r, SenseKey::IllegalRequest, 0x26, 0x00);
        EXPECT_EQ(sense(0x05).data[10], 0x01); // unchanged
    }
}

// Accepted: write type 1 with or without the test bit (0x10) and write type 2. Refused: write type
// 3, data block type 5, and multi-session field 10b (0x84).
INSTANTIATE_TEST_SUITE_P(Fields, Page05Select,
                         ::testing::Values(SelectCase{"CdClose", 0x41, 0x04, 0x08, true},
                                           SelectCase{"CdTest", 0x51, 0x04, 0x08, true},
                                           SelectCase{"DvdSao", 0x42, 0x05, 0x08, true},
                                           SelectCase{"Raw", 0x43, 0x04, 0x08, false},
                                           SelectCase{"ReservedBlockType", 0x41, 0x04, 0x05, false},
                                           SelectCase{"ReservedMultiSession", 0x41, 0x84, 0x08,
                                                      false}),
                         [](const auto &p) { return std::string(p.param.name); });

// The first block lacks the PF bit in byte 1 and fails with 24/00 in the CDB. The second announces
// 60 bytes but carries 20, which fails with a parameter list length error (1A/00).
TEST_F(ModePages, SelectWithoutPageFormatOrWithShortListFails) {
    Bytes list = page05List(0x41, 0x04);
    EXPECT_SENSE(out({0x55, 0x00, 0, 0, 0, 0, 0, 0, 60, 0}, list), SenseKey::IllegalRequest, 0x24,
                 0);
    EXPECT_SENSE(out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Bytes(20, 0)), SenseKey::IllegalRequest,
                 0x1A, 0);
}

// A second drive at 0,5,0 without the test-write capability becomes the fixture's target. There,
// the test bit 0x10 is refused and page 2Ah byte 3 bit 2 is clear.
TEST_F(ModePages, TestWriteBitNeedsTheCapability) {
    DriveConfig c = DriveConfig::defaultWriter();
    c.name = "notest";
    c.address = {0, 5, 0};
    c.testWrite = false;
    vr_.addDrive(c);
    drive_ = "notest";
    EXPECT_SENSE(select(page05List(0x51, 0x04)), SenseKey::IllegalRequest, 0x26, 0x00);
    Reply r = page2A();
    EXPECT_EQ(r.data[8 + 3] & 0x04, 0);
}

// The page starts after the 8-byte header. Bytes 30–31 count the 4-byte write speed descriptors
// that begin at byte 32, so a count of 7 gives 32 + 28 = 60 = page length + 2. Each descriptor's
// speed is at its byte 2. 8467 and 705 kB/s are 48× and 4× of 176.4 kB/s.
TEST_F(ModePages, CapabilitiesPageForACdInTheWriter) {
    Reply r = page2A();
    ASSERT_GOOD(r.result);
    const uint8_t *p = &r.data[8];
    EXPECT_EQ(p[0], 0x2A);
    const unsigned n = r.be16(8 + 30);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(p[1] + 2u, 32 + 4 * n); // page length covers every descriptor
    EXPECT_GE(p[1], 0x12);
    EXPECT_EQ(p[2] & 0x3F, 0x3F);     // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
    EXPECT_EQ(p[3], 0x37);            // writes CD-R, CD-RW, test, DVD-R, DVD-RAM
    EXPECT_EQ(p[4] & 0x80, 0x80);     // BUFE
    EXPECT_EQ(r.be16(8 + 12), 2048u); // buffer KiB
    EXPECT_EQ(r.be16(8 + 18), 8467u); // 48x CD
    EXPECT_EQ(r.be16(8 + 20), 8467u);
    EXPECT_EQ(r.be16(8 + 28), 8467u);
    EXPECT_EQ(r.be16(8 + 32 + 2), 8467u);        // fastest descriptor first
    EXPECT_EQ(r.be16(8 + 32 + 6 * 4 + 2), 705u); // 4x
}

// With a DVD-R loaded, the maximum write speed becomes 16 × 1385 = 22160 kB/s and only 4
// descriptors remain.
TEST_F(ModePages, SpeedsFollowTheLoadedMedium) {
    insert(MediumKind::DvdR);
    Reply r = page2A();
    EXPECT_EQ(r.be16(8 + 18), 16u * 1385);
    EXPECT_EQ(r.be16(8 + 30), 4u);
}

struct SpeedCase {
    const char *name;
    uint16_t asked; // SET CD SPEED write rate, kB/s
    uint16_t expected;
};
QB_PRINTS_AS_NAME(SpeedCase)

class CdSpeed : public ModePages, public ::testing::WithParamInterface<SpeedCase> {};

// SET CD SPEED asks for the maximum read speed (0xFFFF in bytes 2–3) and for the write rate in
// bytes 4–5. The chosen speed shows in the current page at bytes 20 and 28, while the default page
// (0xAA) keeps 8467.
TEST_P(CdSpeed, SetCdSpeedPicksAWriteSpeedShownInPage2A) {
    const SpeedCase &c = GetParam();
    ASSERT_GOOD(
        none({0xBB, 0, 0xFF, 0xFF, uint8_t(c.asked >> 8), uint8_t(c.asked), 0, 0, 0, 0, 0, 0}));
    Reply current = page2A();
    EXPECT_EQ(current.be16(8 + 20), c.expected);
    EXPECT_EQ(current.be16(8 + 28), c.expected);
    Reply defaults = sense(0xAA);
    EXPECT_EQ(defaults.be16(8 + 20), 8467u); // default stays the maximum
}

// The drive picks the largest listed speed not above the request, else the slowest. 1416 gives
// 1411, 3540 gives 2822, and 100 gives 705.
INSTANTIATE_TEST_SUITE_P(Speeds, CdSpeed,
                         ::testing::Values(SpeedCase{"Max", 0xFFFF, 8467},
                                           SpeedCase{"Eight", 8 * 177, 1411},
                                           SpeedCase{"Between", 20 * 177, 2822},
                                           SpeedCase{"BelowAll", 100, 705}),
                         [](const auto &p) { return std::string(p.param.name); });

// SET STREAMING with type 0 in byte 8 and a 28-byte list in bytes 9–10 sends one performance
// descriptor. A write size of 11080 kB per 1000 ms is 8 × 1385, so page 2Ah shows 8× DVD.
TEST_F(ModePages, SetStreamingSetsTheWriteSpeed) {
    insert(MediumKind::DvdR);
    Bytes d(28, 0);
    d[11] = 0xFF;               // end LBA
    d[14] = 0x2B, d[15] = 0x45; // read size 11077 kB
    d[18] = 0x03, d[19] = 0xE8; // per 1000 ms
    d[22] = 0x2B, d[23] = 0x48; // write size 11080 kB (8x)
    d[26] = 0x03, d[27] = 0xE8;
    ASSERT_GOOD(out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 28, 0}, d));
    EXPECT_EQ(page2A().be16(8 + 20), 8u * 1385);
    // Byte 0 bit 2 (RDD) puts the write speed back to the 16× maximum, whatever the sizes say.
    d[0] = 0x04; // restore defaults
    ASSERT_GOOD(out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0x00, 0, 28, 0}, d));
    EXPECT_EQ(page2A().be16(8 + 20), 16u * 1385);
    // Only performance (0) and DBI cache zone (5) descriptors exist.
    EXPECT_SENSE(out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 28, 0}, d), SenseKey::IllegalRequest,
                 0x24, 0);
}

struct LayoutCase {
    const char *name;
    ModePageLayout layout;
    std::size_t pageOffset;
};
QB_PRINTS_AS_NAME(LayoutCase)

class Layout : public ModePages, public ::testing::WithParamInterface<LayoutCase> {};

// A drive at 1,0,0 with the given header layout is added. The page must start at 8, after 8 + 8
// with a block descriptor, or at 7 with the short header. The mode data length + 2 must equal the
// bytes actually returned.
TEST_P(Layout, PagePositionFollowsTheDrivesHeader) {
    DriveConfig c = DriveConfig::defaultWriter();
    c.name = "layout";
    c.address = {1, 0, 0};
    c.modePageLayout = GetParam().layout;
    vr_.addDrive(c);
    drive_ = "layout";
    Reply r = page2A();
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[GetParam().pageOffset], 0x2A);
    EXPECT_EQ(r.be16(0) + 2, r.data.size() - r.result.residual);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Layout,
    ::testing::Values(LayoutCase{"Standard", ModePageLayout::Standard, 8},
                      LayoutCase{"BlockDescriptor", ModePageLayout::BlockDescriptor, 16},
                      LayoutCase{"ShortHeader", ModePageLayout::ShortHeader, 7}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace

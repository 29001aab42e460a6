// The device layer against the virtual recorder: discovery and selection,
// disc information, block counts, capabilities and speeds on real replies.
// The recorder sits behind the ASPI entry points in-process (TVrecAspi);
// the fixture's raw-command helpers write the discs the device then reads.
#include "VrecAspi.h"
#include "VrecTestSupport.h"

#include "ScsiDevice.h"
#include "ScsiTransport.h"
#include "SenseText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

using namespace qb;
using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

const char *const kDefaultDrive = "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00";

class DeviceOnRecorder : public RecorderTest {
protected:
    DeviceOnRecorder() : shared_(std::make_shared<VirtualRecorder>(dir_.path() / "store", clock_)) {
        ::setenv("QUARNELBURN_VDRIVE", (dir_.path() / "store").c_str(), 1);
        // The default drive's disc raises a unit attention; take it here.
        none({0x00, 0, 0, 0, 0, 0});
        UseTransport(std::make_shared<TVrecAspi>(shared_), kLibraryLayerName);
        dev_.OnDebugMessage = [this](TSCSIDevice *, const std::string &m, int t) {
            lines_.emplace_back(m, t);
        };
    }
    ~DeviceOnRecorder() override {
        UseTransport(nullptr, "");
        ::unsetenv("QUARNELBURN_VDRIVE");
    }

    // A CD-only writer (CD-R, CD-RW) at the address, with the given changes.
    void addCdWriter(const std::string &name, ScsiAddress address,
                     const std::function<void(DriveConfig &)> &change = {}) {
        DriveConfig c;
        c.name = name;
        c.address = address;
        c.product = "CD WRITER";
        c.media = {MediumKind::CdR, MediumKind::CdRw};
        if (change) change(c);
        vr_.addDrive(c);
    }

    void scan() {
        dev_.GetHostAdapterInfo(0);
        dev_.ScanDevices();
    }

    // Scans, then selects the drive whose device string starts with Address.
    void select(const std::string &Address) {
        scan();
        for (const std::string &d : dev_.Devices)
            if (d.rfind(Address + ",", 0) == 0) {
                dev_.SetDeviceID(d);
                ASSERT_EQ(dev_.DeviceID, d);
                return;
            }
        FAIL() << "no drive " << Address;
    }

    // A data session of `blocks` blocks written track-at-once at the next
    // writable address; the disc stays appendable or is closed.
    void burnSession(bool appendable, uint16_t blocks = 300) {
        ASSERT_GOOD(setWriteParameters(1, appendable));
        const uint32_t nwa = nextWritableAddress();
        for (uint16_t at = 0; at < blocks; at += 31)
            ASSERT_GOOD(write(nwa + at, std::min<uint16_t>(31, blocks - at)));
        ASSERT_GOOD(synchronizeCache());
        ASSERT_GOOD(closeSession());
    }

    bool wrote(const std::string &Text, int Type) const {
        for (const auto &[m, t] : lines_)
            if (m == Text && t == Type) return true;
        return false;
    }

    std::shared_ptr<VirtualRecorder> shared_;
    TSCSIDevice dev_;
    std::vector<std::pair<std::string, int>> lines_;
};

// ---- Discovery and selection ----------------------------------------------

TEST_F(DeviceOnRecorder, ScanListsCdDvdAndWriteOnceDrivesNotQualifiedOnes) {
    DriveConfig worm;
    worm.name = "worm";
    worm.address = {0, 2, 0};
    worm.peripheral = 0x04;
    worm.product = "WORM DRIVE";
    vr_.addDrive(worm);
    DriveConfig absent = worm;
    absent.name = "absent";
    absent.address = {0, 3, 0};
    absent.peripheral = 0x25; // device type 5, qualifier 1: not connected
    vr_.addDrive(absent);
    addCdWriter("second", {1, 4, 0}, [](DriveConfig &c) {
        c.vendor = "ACME";
        c.revision = "2.1";
    });

    scan();
    const std::vector<std::string> expected = {
        kDefaultDrive,
        "0:2:0,?: QUARNEL WORM DRIVE      1.00 (not supported)",
        "1:4:0,?: ACME    CD WRITER       2.1 ",
    };
    EXPECT_EQ(dev_.Devices, expected);
    EXPECT_EQ(dev_.HostAdapterCount, 2);
    EXPECT_TRUE(wrote(">>> libwnaspi32.so", 1));
    EXPECT_TRUE(wrote("Device 4 - 1:4:0,?: ACME    CD WRITER       2.1 ", 1));
}

TEST_F(DeviceOnRecorder, WriteOnceDeviceCanBeSelectedAndFiresTheChange) {
    DriveConfig worm;
    worm.name = "worm";
    worm.address = {0, 2, 0};
    worm.peripheral = 0x04;
    vr_.addDrive(worm);
    int changes = 0;
    dev_.OnDeviceChange = [&](TSCSIDevice *) { ++changes; };
    select("0:2:0");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(dev_.DeviceType, 0x04);
    EXPECT_EQ(dev_.DeviceName, "QUARNEL  VIRTUAL DVD-RW   1.00");
}

struct QuirkCase {
    const char *name;
    const char *product;
    bool linkSize;
    bool underrun;
};
QB_PRINTS_AS_NAME(QuirkCase)

class Quirks : public DeviceOnRecorder, public ::testing::WithParamInterface<QuirkCase> {};

TEST_P(Quirks, FollowTheProductText) {
    const QuirkCase &q = GetParam();
    addCdWriter("q", {0, 2, 0}, [&](DriveConfig &c) { c.product = q.product; });
    select("0:2:0");
    EXPECT_EQ(dev_.LinkSizeQuirk, q.linkSize);
    EXPECT_EQ(dev_.UnderrunQuirk, q.underrun);
}

INSTANTIATE_TEST_SUITE_P(
    Products, Quirks,
    ::testing::Values(QuirkCase{"CRX175E", "CRX175E", true, false},
                      QuirkCase{"CRX800E", "CD-RW  CRX800E", true, false},
                      QuirkCase{"DVR103", "DVD-RW  DVR-103", false, true},
                      QuirkCase{"DVR104", "DVD-RW  DVR-104", false, true},
                      // No trailing blank in the 16 characters: not the quirky model.
                      QuirkCase{"DVR104X", "DVD-RW  DVR-104X", false, false},
                      QuirkCase{"CRX175EX", "CRX175EX", false, false},
                      QuirkCase{"plain", "VIRTUAL DVD-RW", false, false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(DeviceOnRecorder, UnderrunQuirkReachesTheCapabilitiesOnTheNextQuery) {
    addCdWriter("dvr", {0, 2, 0}, [](DriveConfig &c) {
        c.product = "DVD-RW  DVR-104";
        c.underrunProtection = false;
    });
    select("0:1:0");
    select("0:2:0");
    ASSERT_TRUE(dev_.UnderrunQuirk);
    // Selection read the capabilities before it set the quirk.
    EXPECT_FALSE(dev_.Capabilities.Has(dcUnderrunProtection));
    ASSERT_TRUE(dev_.GetDeviceCapabilities(false));
    EXPECT_TRUE(dev_.Capabilities.Has(dcUnderrunProtection));
}

TEST_F(DeviceOnRecorder, SetDeviceIdEdgeCases) {
    select("0:1:0");
    lines_.clear();
    dev_.SetDeviceID("");
    EXPECT_TRUE(lines_.empty());
    EXPECT_EQ(dev_.HaId, kNoDevice);
    EXPECT_EQ(dev_.DeviceID, "");

    dev_.SetDeviceID("abc");
    EXPECT_TRUE(wrote(ERR_INVALIDDEVICE, 0));
    EXPECT_EQ(dev_.Target, kNoDevice);

    // The address alone is enough.
    dev_.SetDeviceID("0:1:0");
    EXPECT_EQ(dev_.DeviceID, "0:1:0");
    EXPECT_EQ(dev_.Target, 1);
    EXPECT_EQ(dev_.DeviceName, "QUARNEL  VIRTUAL DVD-RW   1.00");

    // Nobody at 0:7:0: the failed INQUIRY names the reason.
    lines_.clear();
    dev_.SetDeviceID("0:7:0,?: NOBODY");
    EXPECT_EQ(dev_.DeviceID, "");
    EXPECT_EQ(dev_.DeviceName, "NO DEVICE");
    EXPECT_EQ(dev_.DeviceType, 0x7F);
    EXPECT_EQ(dev_.HaId, kNoDevice);
    EXPECT_TRUE(wrote(ERR_INVALIDDEVICE, 0));

    // Multi-digit numbers: only characters 1, 3 and 5 are read.
    dev_.SetDeviceID("10:1:0");
    EXPECT_EQ(dev_.DeviceID, "");
    EXPECT_EQ(dev_.HaId, kNoDevice);
}

TEST_F(DeviceOnRecorder, ScanRestoresTheSelectedAddressEvenWhenItFindsNothing) {
    select("0:1:0");
    scan();
    EXPECT_EQ(dev_.HaId, 0);
    EXPECT_EQ(dev_.Target, 1);
    EXPECT_EQ(dev_.Lun, 0);

    vr_.applyFaults("0", {"lose-drive"});
    scan();
    EXPECT_TRUE(dev_.Devices.empty());
    EXPECT_EQ(dev_.HaId, 0);
    EXPECT_EQ(dev_.Target, 1);
    EXPECT_EQ(dev_.Lun, 0);
    EXPECT_EQ(dev_.LastError, "");
}

TEST_F(DeviceOnRecorder, DriveThatDisappearsMidRunFailsEveryCommandAfterwards) {
    select("0:1:0");
    vr_.applyFaults("0", {"lose-drive", "2"});
    EXPECT_TRUE(dev_.TestUnitReady(5000));
    EXPECT_TRUE(dev_.ReadDiscInformation());
    EXPECT_FALSE(dev_.TestUnitReady(5000));
    EXPECT_EQ(dev_.LastError, "NO DEVICE");
    EXPECT_FALSE(dev_.ReadDiscInformation());
    EXPECT_EQ(dev_.DiscInfo, decltype(dev_.DiscInfo){}); // zeroed, nothing stale
    EXPECT_EQ(dev_.MaxWriteSpeed(), 0);
    EXPECT_TRUE(dev_.Capabilities.Empty());
    scan();
    EXPECT_TRUE(dev_.Devices.empty());

    vr_.applyFaults("0", {"clear"});
    scan();
    EXPECT_EQ(dev_.Devices, std::vector<std::string>{kDefaultDrive});
}

// ---- Disc information and block counts ----------------------------------

struct DiscCase {
    const char *name;
    MediumKind kind;
    int sessions; // written sessions; -1 = none
    bool appendable;
    // expected
    TDisc disc;
    uint8_t discType;
    uint16_t sessionsOnDisc;
    uint32_t used, free, total;
};
QB_PRINTS_AS_NAME(DiscCase)

class DiscInformation : public DeviceOnRecorder, public ::testing::WithParamInterface<DiscCase> {};

TEST_P(DiscInformation, RecordTypeSessionsAndBlockCounts) {
    const DiscCase &c = GetParam();
    insert(c.kind);
    for (int s = 0; s < c.sessions; ++s)
        burnSession(c.appendable);
    select("0:1:0");

    const TDisc d = dev_.GetDiscInformation();
    const TDisc &e = c.disc;
    EXPECT_EQ(d.Ready, e.Ready);
    EXPECT_EQ(d.TotalBlocks, e.TotalBlocks);
    EXPECT_EQ(d.UsedBlocks, e.UsedBlocks);
    EXPECT_EQ(d.BlockLength, e.BlockLength);
    EXPECT_EQ(d.FirstSession, e.FirstSession);
    EXPECT_EQ(d.LastSession, e.LastSession);
    EXPECT_EQ(d.LastSessionState, e.LastSessionState);
    EXPECT_EQ(d.DiscStatus, e.DiscStatus);
    EXPECT_EQ(d.Profile, e.Profile);
    EXPECT_EQ(d.TypeName, e.TypeName);
    EXPECT_EQ(d.Erasable, e.Erasable);
    EXPECT_EQ(dev_.Disc.TotalBlocks, e.TotalBlocks); // kept by the device

    EXPECT_EQ(dev_.DiscType(), c.discType);
    EXPECT_EQ(dev_.SessionsOnDisc(), c.sessionsOnDisc);
    EXPECT_EQ(dev_.UsedBlocksOnDisc(), c.used);
    EXPECT_EQ(dev_.FreeBlocksOnDisc(), c.free);
    EXPECT_EQ(dev_.TotalBlocksOnDisc(), c.total);
}

// 80-minute CD: ATIP lead-out start 79:59:74 = 359999 blocks (lead-out LBA
// 359849).  A 300-block TAO track ends with 2 run-out blocks (0..301); after
// the first session the next one starts 11400 blocks on, at 11702.
INSTANTIATE_TEST_SUITE_P(
    Media, DiscInformation,
    ::testing::Values(DiscCase{"BlankCdR", MediumKind::CdR, 0, true,
                               TDisc{true, 359849, 0, 2048, 0, 0, 0, 0, 0x0009, "CD-R", false}, 2,
                               0, 0, 359849, 359999},
                      DiscCase{"BlankCdRw", MediumKind::CdRw, 0, true,
                               TDisc{true, 359849, 0, 2048, 0, 0, 0, 0, 0x000A, "CD-RW", true}, 3,
                               0, 0, 359849, 359999},
                      DiscCase{"AppendableCdR", MediumKind::CdR, 1, true,
                               TDisc{true, 359849, 11702, 2048, 1, 1, 0, 1, 0x0009, "CD-R", false},
                               2, 1, 301, 348147, 359999},
                      // Two sessions: the second starts at 11702 + 302 + 6900 = 18904.
                      DiscCase{"TwoSessionsCdR", MediumKind::CdR, 2, true,
                               TDisc{true, 359849, 18904, 2048, 1, 2, 0, 1, 0x0009, "CD-R", false},
                               2, 2, 12003, 340945, 359999},
                      // Closed: no incomplete track, so READ FORMAT CAPACITIES gives the
                      // used count (the medium's capacity) and the ATIP the total.
                      DiscCase{"FinalizedCdR", MediumKind::CdR, 1, false,
                               TDisc{true, 359999, 359849, 2048, 1, 1, 3, 2, 0x0009, "CD-R", false},
                               2, 1, 301, 0, 359999},
                      DiscCase{"BlankDvdR", MediumKind::DvdR, 0, true,
                               TDisc{true, 2298496, 0, 2048, 0, 0, 0, 0, 0x0011, "DVD-R", false}, 5,
                               0, 0, 2298496, 2298496},
                      // Sessions of 300 blocks padded to 304; the second after a gap
                      // of 4096 at 4400; the room is in track 3, not in track 1.
                      DiscCase{"TwoSessionsDvdPlusR", MediumKind::DvdPlusR, 2, true,
                               TDisc{true, 2295104, 8800, 2048, 1, 2, 0, 1, 0x001B, "DVD+R", false},
                               13, 2, 4703, 2286304, 2295104},
                      // BD-R: 300 blocks padded to a cluster (320), no gap.
                      DiscCase{"TwoSessionsBdR", MediumKind::BdR, 2, true,
                               TDisc{true, 12219392, 640, 2048, 1, 2, 0, 1, 0x0041, "BD-R", false},
                               17, 2, 639, 12218752, 12219392}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(DeviceOnRecorder, RepliesAreConvertedWhereTheBuildersSay) {
    insert(MediumKind::CdR);
    burnSession(true);
    select("0:1:0");

    ASSERT_TRUE(dev_.ReadDiscInformation());
    // Disc information length 32 (0020h), in host order; the rest as sent.
    EXPECT_EQ(dev_.DiscInfo[0], 0x20);
    EXPECT_EQ(dev_.DiscInfo[1], 0x00);
    EXPECT_EQ(dev_.DiscInfo[2], 0x01); // appendable, next session empty
    EXPECT_EQ(dev_.DiscInfo[4], 2);    // sessions, counting the empty one

    ASSERT_TRUE(dev_.ReadTrackInformation(1));
    EXPECT_EQ(dev_.TrackInfoField(8), 0u);    // start
    EXPECT_EQ(dev_.TrackInfoField(24), 302u); // size with the run-out
    ASSERT_TRUE(dev_.ReadTrackInformation(255));
    EXPECT_EQ(dev_.TrackInfoField(8), 11702u);
    EXPECT_EQ(dev_.TrackInfoField(12), 11702u);

    uint32_t v = 7;
    ASSERT_TRUE(dev_.ReadCapacity(v, v));
    EXPECT_EQ(v, 301u); // the last block address wins

    // A request for fewer bytes than the reply holds: only those arrive.
    uint8_t header[8];
    ASSERT_TRUE(dev_.GetConfiguration(2, 0, sizeof header, header));
    EXPECT_EQ(dev_.LastReceived, 8u);
    EXPECT_EQ(header[6], 0x00);
    EXPECT_EQ(header[7], 0x09);
}

TEST_F(DeviceOnRecorder, BuildersReadTheDrivesOwnReplies) {
    select("0:1:0"); // blank 80-minute CD-R in the default writer

    uint32_t total = 0, freeBytes = 0;
    ASSERT_TRUE(dev_.ReadBufferCapacity(total, freeBytes));
    EXPECT_EQ(total, 2097152u); // 2048 KiB, empty
    EXPECT_EQ(freeBytes, 2097152u);
    EXPECT_EQ(dev_.DeviceBufferSize, 2097152u);

    uint32_t blocks = 0, length = 0;
    ASSERT_TRUE(dev_.GetFormatCapacity(blocks, length));
    EXPECT_EQ(blocks, 359849u);
    EXPECT_EQ(length, 2048u);

    // Page 2Ah with 7 CD write speeds: 32 + 7 x 4 = 60 bytes after the
    // 8-byte header, mode data length 66.  Nothing past the reply survives.
    uint8_t d[256];
    std::memset(d, 0xEE, sizeof d);
    ASSERT_TRUE(dev_.ModeSense10(0x2A, d, 255, 254, true));
    EXPECT_EQ(dev_.LastReceived, 68u);
    EXPECT_EQ(d[0], 0x00);
    EXPECT_EQ(d[1], 0x42);
    EXPECT_EQ(d[8], 0x2A);
    EXPECT_EQ(d[9], 0x3A);
    EXPECT_EQ(d[68], 0x00);
    EXPECT_EQ(d[255], 0x00);

    // The sense of an open tray, asked for explicitly.
    vr_.eject("0");
    EXPECT_FALSE(dev_.TestUnitReady(5000));
    uint8_t sense[18];
    ASSERT_TRUE(dev_.RequestSense(sense, sizeof sense));
    EXPECT_EQ(sense[0] & 0x7F, 0x70);
    EXPECT_EQ(sense[2] & 0x0F, 0x02);
    EXPECT_EQ(sense[12], 0x3A);
    EXPECT_EQ(sense[13], 0x02);
}

// ---- Damaged sectors ---------------------------------------------------------

TEST_F(DeviceOnRecorder, ADamagedSectorIsAMediumErrorNamingItsAddress) {
    insert(MediumKind::CdR);
    burnSession(true, 62);
    select("0:1:0");
    vr_.applyFaults("0", {"read-error", "20+5"});
    vr_.applyFaults("0", {"read-corrupt", "40"});

    std::vector<uint8_t> buf(16 * 2048, 0xEE);
    EXPECT_FALSE(dev_.Read10(16, 16, buf.data(), static_cast<uint32_t>(buf.size())));
    EXPECT_EQ(dev_.LastError, "MEDIUM ERROR (UNRECOVERED READ ERROR)");
    EXPECT_EQ(dev_.SenseData[0], 0xF0); // current error, information field valid
    EXPECT_EQ(dev_.SenseData[2] & 0x0F, 0x03);
    const uint32_t information = uint32_t(dev_.SenseData[3]) << 24 |
                                 uint32_t(dev_.SenseData[4]) << 16 |
                                 uint32_t(dev_.SenseData[5]) << 8 | dev_.SenseData[6];
    EXPECT_EQ(information, 20u);
    EXPECT_EQ(dev_.SenseData[12], 0x11);
    EXPECT_EQ(dev_.SenseData[13], 0x00);

    // Its neighbours read; the corrupted sector reads without an error but
    // differs from what was written, and only it does.
    ASSERT_TRUE(dev_.Read10(4, 16, buf.data(), static_cast<uint32_t>(buf.size())))
        << dev_.LastError;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), pattern(4, 16).begin()));
    ASSERT_TRUE(dev_.Read10(32, 16, buf.data(), static_cast<uint32_t>(buf.size())))
        << dev_.LastError;
    const Bytes written = pattern(32, 16);
    for (uint32_t n = 0; n < 16; ++n) {
        const bool same = std::equal(written.begin() + n * 2048, written.begin() + (n + 1) * 2048,
                                     buf.begin() + n * 2048);
        EXPECT_EQ(same, 32 + n != 40) << "sector " << 32 + n;
    }
}

// ---- Disc type when the drive lacks commands --------------------------------

struct FallbackCase {
    const char *name;
    std::set<uint8_t> lacking;
    MediumKind kind;
    bool trayOpen;
    uint8_t discType;
    bool erasable;
};
QB_PRINTS_AS_NAME(FallbackCase)

class DiscTypeFallback : public DeviceOnRecorder,
                         public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(DiscTypeFallback, ComesFromAtipDiscInformationOrReadiness) {
    const FallbackCase &c = GetParam();
    addCdWriter("old", {0, 2, 0}, [&](DriveConfig &d) {
        d.unsupportedOpcodes = c.lacking;
        d.media.push_back(MediumKind::DvdRam);
    });
    drive_ = "old";
    insert(c.kind);
    if (c.trayOpen) vr_.eject("old");
    select("0:2:0");
    EXPECT_EQ(dev_.DiscType(), c.discType);
    EXPECT_EQ(dev_.Erasable(), c.erasable);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DiscTypeFallback,
    ::testing::Values(
        FallbackCase{"ProfileCdRw", {}, MediumKind::CdRw, false, 3, true},
        FallbackCase{"ProfileDvdRam", {}, MediumKind::DvdRam, false, 6, true},
        FallbackCase{"AtipCdR", {0x46}, MediumKind::CdR, false, 2, false},
        FallbackCase{"AtipCdRw", {0x46}, MediumKind::CdRw, false, 3, true},
        FallbackCase{"DiscInfoCdR", {0x46, 0x43}, MediumKind::CdR, false, 2, false},
        FallbackCase{"DiscInfoCdRw", {0x46, 0x43}, MediumKind::CdRw, false, 3, true},
        // Without disc information Erasable asks for the type.
        FallbackCase{"ReadyOnly", {0x46, 0x43, 0x51}, MediumKind::CdRw, false, 1, false},
        FallbackCase{"DvdRamByProfile", {0x51}, MediumKind::DvdRam, false, 6, true},
        FallbackCase{"NothingKnown", {0x46, 0x43, 0x51}, MediumKind::CdR, true, 0, false}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- Capabilities and speeds ------------------------------------------------

struct LayoutCase {
    const char *name;
    ModePageLayout layout;
};
QB_PRINTS_AS_NAME(LayoutCase)

class CapabilityPage : public DeviceOnRecorder, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CapabilityPage, IsFoundWhereverTheDrivePutsIt) {
    addCdWriter("cd", {0, 2, 0}, [&](DriveConfig &c) {
        c.modePageLayout = GetParam().layout;
        // Four speed descriptors: a page length of 2Eh.  (With three it would be
        // 2Ah, and a 7-byte header would put that at byte 8, where the page is
        // looked for before byte 7.)
        c.cdWriteSpeeds = {24, 16, 8, 4};
        c.cdReadSpeed = 32;
        c.bufferKiB = 1024;
    });
    select("0:2:0");
    ASSERT_TRUE(dev_.GetDeviceCapabilities(false));
    EXPECT_EQ(dev_.Page2A[0], 0x2A);
    TDeviceCapabilities expected;
    for (auto c : {dcReadCDR, dcReadCDRW, dcReadMethod2, dcWriteCDR, dcWriteCDRW, dcWriteTest,
                   dcUnderrunProtection})
        expected.Include(c);
    EXPECT_EQ(dev_.Capabilities.Bits(), expected.Bits());
    // 24x = 4233 kB/s, 32x = 5644 kB/s at 176.4 kB/s per x.
    EXPECT_EQ(dev_.DeviceMaxWriteSpeed, 24);
    EXPECT_EQ(dev_.DeviceMaxReadSpeed, 32);
    EXPECT_EQ(dev_.DeviceBufferSize, 1024u);
    EXPECT_EQ(dev_.Page2AWord(18), 4233);
    EXPECT_EQ(dev_.Page2AWord(8), 5644);
    EXPECT_EQ(dev_.MaxWriteSpeed(), 24);
    EXPECT_EQ(dev_.CurrentWriteSpeed(), 24);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CapabilityPage,
                         ::testing::Values(LayoutCase{"Offset8", ModePageLayout::Standard},
                                           LayoutCase{"Offset16", ModePageLayout::BlockDescriptor},
                                           LayoutCase{"Offset7", ModePageLayout::ShortHeader}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(DeviceOnRecorder, DvdRamWriterKeepsItsRealWriteSpeeds) {
    select("0:1:0"); // the default drive writes every medium, DVD-RAM too
    ASSERT_TRUE(dev_.GetDeviceCapabilities(false));
    EXPECT_TRUE(dev_.Capabilities.Has(dcWriteDVDRAM));
    // 48x CD writing (8467 kB/s at 176.4 per x), not one base rate.
    EXPECT_EQ(dev_.Page2AWord(18), 8467);
    EXPECT_EQ(dev_.DeviceMaxWriteSpeed, 48);
    EXPECT_EQ(dev_.DeviceMaxReadSpeed, 48);
    EXPECT_EQ(dev_.MaxWriteSpeed(), 48);
}

TEST_F(DeviceOnRecorder, ANewDiscsUnitAttentionDoesNotHideTheCapabilities) {
    select("0:1:0");
    // A disc put in while nobody polls the drive: the next command is
    // answered with the unit attention instead of being carried out.
    vr_.insert("0", MediumKind::CdRw);
    ASSERT_TRUE(dev_.GetDeviceCapabilities(false));
    EXPECT_TRUE(dev_.Capabilities.Has(dcWriteCDR));
    EXPECT_TRUE(dev_.Capabilities.Has(dcWriteCDRW));
    EXPECT_EQ(dev_.DeviceMaxWriteSpeed, 48);
}

TEST_F(DeviceOnRecorder, SetWriteSpeedZeroAsksForTheMaximum) {
    addCdWriter("cd", {0, 2, 0});
    drive_ = "cd";
    insert(MediumKind::CdR);
    select("0:2:0");
    dev_.SetWriteSpeed(8); // 1416 kB/s: the drive takes its 8x (1411)
    EXPECT_EQ(dev_.WriteSpeed, 8);
    EXPECT_EQ(dev_.CurrentWriteSpeed(), 8);
    dev_.SetWriteSpeed(0);
    EXPECT_EQ(dev_.WriteSpeed, 0);
    EXPECT_EQ(dev_.CurrentWriteSpeed(), 48);
    EXPECT_EQ(dev_.MaxWriteSpeed(), 48);
}

// The device layer on each DVD and BD medium of the recorder: its index and
// name, erasable or not, its size, and its speed list in the medium's 1x.
struct MediumOnDeviceCase {
    const char *name;
    MediumKind kind;
    uint8_t index;
    const char *typeName;
    bool erasable;
    uint32_t totalBlocks;
    uint16_t maxSpeed, pick;
};
QB_PRINTS_AS_NAME(MediumOnDeviceCase)

class MediumOnDevice : public DeviceOnRecorder,
                       public ::testing::WithParamInterface<MediumOnDeviceCase> {};

TEST_P(MediumOnDevice, IsKnownByItsIndexNameSizeAndSpeeds) {
    const MediumOnDeviceCase &c = GetParam();
    insert(c.kind);
    select("0:1:0");
    EXPECT_EQ(dev_.DiscType(), c.index);
    EXPECT_STREQ(DiscTypeString[c.index], c.typeName); // the log's name is the profile's here
    const TDisc disc = dev_.GetDiscInformation();
    EXPECT_TRUE(disc.Ready);
    EXPECT_EQ(disc.TypeName, c.typeName);
    EXPECT_EQ(disc.Erasable, c.erasable);
    EXPECT_EQ(disc.TotalBlocks, c.totalBlocks);
    EXPECT_EQ(disc.DiscStatus, 0);
    EXPECT_EQ(dev_.MaxWriteSpeed(), c.maxSpeed);
    dev_.SetWriteSpeed(c.pick);
    EXPECT_EQ(dev_.CurrentWriteSpeed(), c.pick);
    dev_.SetWriteSpeed(0);
    EXPECT_EQ(dev_.CurrentWriteSpeed(), c.maxSpeed);
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediumOnDevice,
    ::testing::Values(
        MediumOnDeviceCase{"DvdR", MediumKind::DvdR, mtDVDR, "DVD-R", false, 2298496, 16, 8},
        MediumOnDeviceCase{"DvdPlusR", MediumKind::DvdPlusR, mtDVDPlusR, "DVD+R", false, 2295104,
                           16, 4},
        MediumOnDeviceCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, mtDVDPlusRDL, "DVD+R DL", false,
                           4173824, 16, 8},
        MediumOnDeviceCase{"DvdRDl", MediumKind::DvdRDl, mtDVDRDL, "DVD-R DL", false, 4171712, 16,
                           2},
        MediumOnDeviceCase{"BdR", MediumKind::BdR, mtBDR, "BD-R", false, 12219392, 12, 6},
        // Unformatted: the size READ FORMAT CAPACITIES gives.
        MediumOnDeviceCase{"BdRe", MediumKind::BdRe, mtBDRE, "BD-RE", true, 12219392, 12, 4}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(DeviceOnRecorder, SetStreamingPerformanceDescriptorReachesTheDrive) {
    addCdWriter("cd", {0, 2, 0});
    drive_ = "cd";
    insert(MediumKind::CdR);
    select("0:2:0");
    ASSERT_EQ(dev_.CurrentWriteSpeed(), 48);
    // Whole disc; read 0xABBD kB/s, write 0x58A kB (1418) per 1000 ms.
    uint8_t d[28] = {0,    0,    0, 0, 0,    0,    0, 0, 0x00, 0x23, 0x12, 0x7F, 0,    0,
                     0xAB, 0xBD, 0, 0, 0x03, 0xE8, 0, 0, 0x05, 0x8A, 0,    0,    0x03, 0xE8};
    ASSERT_TRUE(dev_.SetStreaming(d, sizeof d)) << dev_.LastError;
    EXPECT_EQ(dev_.CurrentWriteSpeed(), 8);
}

} // namespace

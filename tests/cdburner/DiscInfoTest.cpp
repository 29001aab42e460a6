// Disc type, disc record, block counts, capabilities and speeds, against a
// scripted drive.
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

using namespace qb;
using namespace qb::test;

namespace {

// GET CONFIGURATION header with the current profile.
std::vector<uint8_t> Config(uint16_t Profile) {
    // Byte 3 gives a data length of 4, counting the bytes after the first four. Bytes 6 and 7 hold
    // the current profile, big-endian.
    return {0x00,
            0x00,
            0x00,
            0x04,
            0x00,
            0x00,
            static_cast<uint8_t>(Profile >> 8),
            static_cast<uint8_t>(Profile)};
}

// ATIP reply (26 bytes) with byte 6 and the lead-out start M:S:F.
std::vector<uint8_t> Atip(uint8_t Byte6, uint8_t M, uint8_t S, uint8_t F) {
    // Byte 1 (0x1A = 26) is the length. Byte 6 holds the bits that DiscType reads: 0xC0 gives
    // CD-RW, 0x80 CD-R and 0x40 CD-ROM. From the lead-out start in bytes 12 to 14, the total is M
    // × 4500 + S × 75 + F, so 79:59:74 gives 359999.
    std::vector<uint8_t> a(26, 0);
    a[1] = 0x1A;
    a[4] = 0x80;
    a[6] = Byte6;
    a[8] = 97;
    a[9] = 26;
    a[12] = M;
    a[13] = S;
    a[14] = F;
    return a;
}

std::vector<uint8_t> DiscInfoReply(uint8_t Byte2) {
    // Byte 2 is the status byte the tests vary. Bit 0x10 marks an erasable disc, the low two bits
    // are the disc status, and the next two bits are the last session's state, so 0x0D gives
    // status 1 and state 3.
    std::vector<uint8_t> d(34, 0);
    d[1] = 0x20;
    d[2] = Byte2;
    d[3] = 1;
    d[4] = 1;
    return d;
}

std::vector<uint8_t> TrackInfoReply(uint32_t Start, uint32_t Nwa, uint32_t Free) {
    // Three big-endian fields: the track start at 8, the next writable address at 12 and the free
    // blocks at 16.
    std::vector<uint8_t> t(36, 0);
    t[1] = 0x22;
    auto put = [&](size_t at, uint32_t v) {
        t[at] = static_cast<uint8_t>(v >> 24);
        t[at + 1] = static_cast<uint8_t>(v >> 16);
        t[at + 2] = static_cast<uint8_t>(v >> 8);
        t[at + 3] = static_cast<uint8_t>(v);
    };
    put(8, Start);
    put(12, Nwa);
    put(16, Free);
    return t;
}

std::vector<uint8_t> Capacity(uint32_t Last) {
    // The last block address, then a block length of 0x800 = 2048.
    return {static_cast<uint8_t>(Last >> 24),
            static_cast<uint8_t>(Last >> 16),
            static_cast<uint8_t>(Last >> 8),
            static_cast<uint8_t>(Last),
            0x00,
            0x00,
            0x08,
            0x00};
}

std::vector<uint8_t> FormatCapacity(uint32_t Blocks) {
    // A list header with a list length of 8, then one descriptor: the block count, type byte 0x02
    // and a block length of 2048.
    return {0,
            0,
            0,
            8,
            static_cast<uint8_t>(Blocks >> 24),
            static_cast<uint8_t>(Blocks >> 16),
            static_cast<uint8_t>(Blocks >> 8),
            static_cast<uint8_t>(Blocks),
            0x02,
            0x00,
            0x08,
            0x00};
}

// A drive whose answers are set per command; unset commands fail with
// ILLEGAL REQUEST / INVALID COMMAND OPERATION CODE.
struct FakeDrive {
    // ready drives TEST UNIT READY, and each optional reply left empty makes its command fail.
    bool ready = true;
    std::optional<std::vector<uint8_t>> config, atip, discInfo, toc0, toc1, capacity, formatCap;
    std::map<uint32_t, std::vector<uint8_t>> tracks;
    std::optional<std::vector<uint8_t>> pageDefault, pageCurrent;
    // The track numbers of every READ TRACK INFORMATION, in the order they were asked.
    std::vector<uint32_t> tracksAsked;
    int turCount = 0;

    // TEST UNIT READY (0x00) is counted, and it fails as not ready when ready is false. READ TOC
    // (0x43) picks ATIP, session or TOC by the format in byte 2. READ TRACK INFORMATION (0x52)
    // reads the track from bytes 2 to 5, records it, and fails for tracks not in the map. MODE
    // SENSE (0x5A) returns the default page when the page-control bits of byte 2 are 10b, and
    // otherwise the current page.
    TScriptedReply Answer(const TSRB_ExecSCSICmd &r) {
        const uint8_t *c = r.CDBByte;
        auto give = [](const std::optional<std::vector<uint8_t>> &v) {
            return v ? Ok(*v) : Check(5, 0x20, 0x00);
        };
        switch (c[0]) {
        case 0x00:
            ++turCount;
            return ready ? Ok() : Check(2, 0x3A, 0x00);
        case 0x46:
            return give(config);
        case 0x51:
            return give(discInfo);
        case 0x25:
            return give(capacity);
        case 0x23:
            return give(formatCap);
        case 0x43:
            if (c[2] == 4) return give(atip);
            if (c[2] == 1) return give(toc1);
            return give(toc0);
        case 0x52: {
            const uint32_t n =
                uint32_t(c[2]) << 24 | uint32_t(c[3]) << 16 | uint32_t(c[4]) << 8 | c[5];
            tracksAsked.push_back(n);
            auto it = tracks.find(n);
            return it == tracks.end() ? Check(5, 0x24, 0x00) : Ok(it->second);
        }
        case 0x5A:
            return give((c[2] & 0xC0) == 0x80 ? pageDefault : pageCurrent);
        default:
            return Check(5, 0x20, 0x00);
        }
    }
};

struct DiscTest : ::testing::Test {
    TTestDevice d;
    TScriptedLayer t;
    FakeDrive drive;
    void SetUp() override {
        t->Responder = [this](const TSRB_ExecSCSICmd &r) { return drive.Answer(r); };
    }
};

TEST(DiscTypeString, Names) {
    // The indices of the older media keep their numbers and texts; the newer
    // ones follow them.
    const std::vector<std::string> names = {
        "UNKNOWN",   "CD-ROM",    "CD-R",   "CD-RW",    "DVD-ROM", "DVD-R",   "DVD-RAM",
        "DVD-RW RO", "DVD-RW SR", "DVD+RW", "DDCD-ROM", "DDCD-R",  "DDCD-RW", "DVD+R",
        "DVD+R DL",  "DVD-R DL",  "BD-ROM", "BD-R",     "BD-R",    "BD-RE"};
    // DiscTypeString is indexed by the mt constants; indices 17 and 18 both read BD-R.
    ASSERT_EQ(DiscTypeString.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(DiscTypeString[i], names[i]);
}

TEST_F(DiscTest, DiscTypeByProfile) {
    // GET CONFIGURATION profiles mapped to DiscTypeString indices. Both 0x0015 and 0x0016 give 15,
    // and the last four profiles give 0.
    const std::pair<uint16_t, uint8_t> table[] = {
        {0x0008, 1},  {0x0009, 2},  {0x000A, 3},  {0x0010, 4},  {0x0011, 5},  {0x0012, 6},
        {0x0013, 7},  {0x0014, 8},  {0x001A, 9},  {0x0020, 10}, {0x0021, 11}, {0x0022, 12},
        {0x001B, 13}, {0x002B, 14}, {0x0015, 15}, {0x0016, 15}, {0x0040, 16}, {0x0041, 17},
        {0x0042, 18}, {0x0043, 19}, {0x0002, 0},  {0x0000, 0},  {0x002A, 0},  {0x0051, 0}};
    // The drive is not ready, so the readiness fallback cannot supply CD-ROM and the profile alone
    // decides.
    drive.ready = false;
    for (auto [profile, index] : table) {
        drive.config = Config(profile);
        EXPECT_EQ(d.Dev.DiscType(), index) << std::hex << profile;
    }
}

TEST_F(DiscTest, DiscTypeByAtipThenDiscInformationThenReadiness) {
    // With no profile, ATIP byte 6 decides first. Next comes the erasable bit of the disc
    // information: 0x10 gives CD-RW, anything else CD-R. Last comes readiness: a ready drive gives
    // CD-ROM and one not ready gives unknown.
    drive.ready = false;
    drive.atip = Atip(0xC0, 79, 59, 74);
    EXPECT_EQ(d.Dev.DiscType(), mtCDRW);
    drive.atip = Atip(0x80, 79, 59, 74);
    EXPECT_EQ(d.Dev.DiscType(), mtCDR);
    drive.atip = Atip(0x40, 79, 59, 74);
    EXPECT_EQ(d.Dev.DiscType(), mtCDROM);
    // A truncated ATIP counts as no ATIP.
    drive.atip = std::vector<uint8_t>{0x00, 0x1A, 0, 0, 0x80, 0, 0xC0, 0};
    // The ATIP above is only 8 bytes, too short to count, so the disc information decides.
    drive.discInfo = DiscInfoReply(0x10);
    EXPECT_EQ(d.Dev.DiscType(), mtCDRW);
    drive.atip.reset();
    drive.discInfo = DiscInfoReply(0x01);
    EXPECT_EQ(d.Dev.DiscType(), mtCDR);
    drive.discInfo.reset();
    EXPECT_EQ(d.Dev.DiscType(), mtUnknown);
    drive.ready = true;
    EXPECT_EQ(d.Dev.DiscType(), mtCDROM);
    // A configuration header that stops before the profile is no profile.
    drive.config = std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
    // A 6-byte configuration reply cannot hold the profile, so ATIP decides again.
    drive.ready = false;
    drive.atip = Atip(0x80, 79, 59, 74);
    EXPECT_EQ(d.Dev.DiscType(), mtCDR);
}

TEST_F(DiscTest, Erasable) {
    // Bit 0x10 of the disc information answers first; without that reply, the profile decides.
    drive.discInfo = DiscInfoReply(0x10);
    EXPECT_TRUE(d.Dev.Erasable());
    drive.discInfo = DiscInfoReply(0x0E);
    EXPECT_FALSE(d.Dev.Erasable());
    drive.discInfo.reset();
    for (auto [profile, answer] : {std::pair<uint16_t, bool>{0x0012, true},
                                   {0x0013, true},
                                   {0x0014, true},
                                   {0x001A, true},
                                   {0x0043, true},
                                   {0x000A, false},
                                   {0x0011, false},
                                   {0x001B, false},
                                   {0x0041, false}}) {
        drive.config = Config(profile);
        EXPECT_EQ(d.Dev.Erasable(), answer) << profile;
    }
    drive.config = Config(0x0012);
    // Erasable also records the medium index in MediumIs, and profile 0x0012 gives mtDVDRAM.
    d.Dev.Erasable();
    EXPECT_EQ(d.Dev.MediumIs, mtDVDRAM);
}

TEST_F(DiscTest, SessionsOnDisc) {
    // In the session-information reply, byte 3 is the last session number, which is returned as
    // the count.
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x01, 0x03};
    EXPECT_EQ(d.Dev.SessionsOnDisc(), 3);
    drive.toc1.reset();
    EXPECT_EQ(d.Dev.SessionsOnDisc(), 0);
}

TEST_F(DiscTest, DiscInformationNotReady) {
    drive.ready = false;
    drive.config = Config(0x0009);
    drive.discInfo = DiscInfoReply(0x00);
    // Not ready: the result stays zeroed and empty even though the profile and the disc
    // information would answer, and the shared Disc field agrees.
    const TDisc disc = d.Dev.GetDiscInformation();
    EXPECT_FALSE(disc.Ready);
    EXPECT_EQ(disc.TotalBlocks, 0u);
    EXPECT_EQ(disc.TypeName, "");
    EXPECT_EQ(disc.Profile, 0);
    EXPECT_GE(drive.turCount, 3); // first try, the wait, the second try
    EXPECT_FALSE(d.Dev.Disc.Ready);
}

TEST_F(DiscTest, DiscInformationAppendableCdr) {
    // The TOC header of tracks 1 to 2. Its byte 3, the last track, is what the second TOC request
    // puts in CDB byte 6.
    drive.toc0 = std::vector<uint8_t>{0x00, 0x12, 0x01, 0x02, 0,    0x14, 0x01, 0, 0,    0,
                                      0,    0,    0,    0x14, 0x02, 0,    0,    0, 0x2E, 0xE0};
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x01, 0x02};
    drive.atip = Atip(0x80, 79, 59, 74);
    drive.config = Config(0x0009);
    // Track FFh is the open track. Its start, 30000, is the used count, and start plus free
    // blocks, 30000 + 300000 = 330000, is the total.
    drive.tracks[255] = TrackInfoReply(30000, 30000, 300000);
    drive.discInfo = DiscInfoReply(0x0D); // appendable, last session complete
    const TDisc disc = d.Dev.GetDiscInformation();
    EXPECT_TRUE(disc.Ready);
    EXPECT_EQ(disc.FirstSession, 1);
    EXPECT_EQ(disc.LastSession, 2);
    EXPECT_EQ(disc.TypeName, "CD-R");
    EXPECT_EQ(disc.Profile, 0x0009);
    EXPECT_EQ(disc.UsedBlocks, 30000u);
    EXPECT_EQ(disc.TotalBlocks, 330000u);
    EXPECT_EQ(disc.BlockLength, 2048u);
    EXPECT_EQ(disc.DiscStatus, 1);
    EXPECT_EQ(disc.LastSessionState, 3);
    EXPECT_FALSE(disc.Erasable);
    EXPECT_EQ(d.Dev.Disc.LastSession, 2);
    // The second TOC read starts from the last track.
    const auto tocs = t->WithOp(0x43);
    ASSERT_GE(tocs.size(), 2u);
    EXPECT_EQ(tocs[1].Srb.CDBByte[6], 2);
}

TEST_F(DiscTest, DiscInformationBlankCdrFromAtipOnly) {
    drive.toc0 = std::vector<uint8_t>{0x00, 0x02, 0x01, 0x01};
    drive.atip = Atip(0x80, 79, 59, 74);
    drive.discInfo = DiscInfoReply(0x00);
    const TDisc disc = d.Dev.GetDiscInformation();
    // The total comes from the ATIP lead-out, 79:59:74 = 359999. With no configuration reply, the
    // profile stays 0.
    EXPECT_EQ(disc.TotalBlocks, 359999u);
    EXPECT_EQ(disc.TypeName, "CD-ROM");
    EXPECT_EQ(disc.Profile, 0);
    EXPECT_EQ(disc.DiscStatus, 0);
}

TEST_F(DiscTest, DiscInformationDvdRamIsNotMarkedErasable) {
    drive.config = Config(0x0012);
    // The formatted capacity 2295104 serves as both used and total. The disc information lacks bit
    // 0x10, so the disc is not erasable even though profile 0x0012 alone would make it so.
    drive.formatCap = FormatCapacity(2295104);
    drive.discInfo = DiscInfoReply(0x02);
    const TDisc disc = d.Dev.GetDiscInformation();
    EXPECT_EQ(disc.TypeName, "DVD-RAM");
    EXPECT_FALSE(disc.Erasable);
    EXPECT_EQ(disc.UsedBlocks, 2295104u);
    EXPECT_EQ(disc.TotalBlocks, 2295104u);
    EXPECT_EQ(disc.BlockLength, 2048u);
    EXPECT_EQ(disc.DiscStatus, 2);
    ASSERT_FALSE(drive.tracksAsked.empty());
    // DVD media ask READ TRACK INFORMATION for track 1 first, while the CD test above asks track
    // FFh.
    EXPECT_EQ(drive.tracksAsked[0], 1u); // DVD: track 1
}

TEST_F(DiscTest, DiscInformationWithoutDiscInformationCommand) {
    drive.config = Config(0x000A);
    // The last-address value of READ CAPACITY, 12345, is taken unchanged as the used count.
    drive.capacity = Capacity(12345);
    drive.tracks[0] = TrackInfoReply(0, 0, 0);
    const TDisc disc = d.Dev.GetDiscInformation();
    EXPECT_TRUE(disc.Erasable); // from the profile
    EXPECT_EQ(disc.UsedBlocks, 12345u);
    EXPECT_EQ(disc.TotalBlocks, 12345u);
    EXPECT_EQ(disc.BlockLength, 2048u);
    EXPECT_EQ(disc.TypeName, "CD-ROM"); // READ TRACK INFORMATION for track 0 answered
}

// The newer media are named by their profile; BD-RE is erasable.
TEST_F(DiscTest, DiscInformationNamesTheNewerMedia) {
    // Each profile is loaded with no disc information, so the names and erasable flags come from
    // the profile alone.
    const std::tuple<uint16_t, const char *, bool> table[] = {
        {0x001B, "DVD+R", false},    {0x002B, "DVD+R DL", false}, {0x0015, "DVD-R DL", false},
        {0x0016, "DVD-R DL", false}, {0x0040, "BD-ROM", false},   {0x0041, "BD-R", false},
        {0x0042, "BD-R", false},     {0x0043, "BD-RE", true}};
    for (const auto &[profile, name, erasable] : table) {
        drive.config = Config(profile);
        const TDisc disc = d.Dev.GetDiscInformation();
        EXPECT_EQ(disc.TypeName, name) << std::hex << profile;
        EXPECT_EQ(disc.Profile, profile);
        EXPECT_EQ(disc.Erasable, erasable) << std::hex << profile;
    }
}

TEST_F(DiscTest, DiscInformationUnknownProfile) {
    drive.config = Config(0x002A); // DVD+RW DL: no medium this program knows
    drive.discInfo = DiscInfoReply(0x00);
    EXPECT_EQ(d.Dev.GetDiscInformation().TypeName, "???????");
    drive.config = Config(0x0003);
    drive.discInfo.reset();
    const TDisc mo = d.Dev.GetDiscInformation();
    EXPECT_EQ(mo.TypeName, "MO Eraseable");
    EXPECT_TRUE(mo.Erasable);
}

TEST_F(DiscTest, UsedBlocks) {
    // READ CAPACITY is tried first. When it fails, the answer is the free blocks of the track
    // after the last session in the session information: last session 0 asks track 1, and last
    // session 2 asks track 3.
    drive.capacity = Capacity(45000);
    EXPECT_EQ(d.Dev.UsedBlocksOnDisc(), 45000u);
    // A blank CD-R on a drive that fails READ CAPACITY: track 1's free blocks.
    drive.capacity.reset();
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x00, 0x00};
    drive.tracks[1] = TrackInfoReply(0, 0, 359849);
    EXPECT_EQ(d.Dev.UsedBlocksOnDisc(), 359849u);
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x01, 0x02};
    drive.tracks[3] = TrackInfoReply(0, 0, 1234);
    EXPECT_EQ(d.Dev.UsedBlocksOnDisc(), 1234u);
    drive.tracks.clear();
    // All sources failing gives 0, and so does a READ CAPACITY value of 0x80000000.
    EXPECT_EQ(d.Dev.UsedBlocksOnDisc(), 0u);
    drive.capacity = Capacity(0x80000000u);
    EXPECT_EQ(d.Dev.UsedBlocksOnDisc(), 0u);
}

TEST_F(DiscTest, TotalBlocks) {
    // The total is the larger of the ATIP lead-out and READ CAPACITY. 4:26:0 is (4 × 60 + 26) × 75
    // = 19950 blocks, which loses to 22000 and wins over 100.
    drive.atip = Atip(0x80, 79, 59, 74);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 359999u);
    drive.atip = Atip(0x80, 4, 26, 0); // 19950 blocks
    drive.capacity = Capacity(22000);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 22000u);
    drive.capacity = Capacity(100);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 19950u);
    drive.atip.reset();
    // Without ATIP the total is the start plus free blocks of the track after the last session,
    // 40000 + 2000000 = 2040000. Then the formatted capacity is used, then READ CAPACITY alone.
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x01, 0x01};
    drive.tracks[2] = TrackInfoReply(40000, 40000, 2000000);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 2040000u);
    drive.tracks.clear();
    drive.formatCap = FormatCapacity(2295104);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 2295104u);
    drive.formatCap.reset();
    drive.capacity = Capacity(777);
    EXPECT_EQ(d.Dev.TotalBlocksOnDisc(), 777u); // the used count
}

// Records each SetWriteParams call as its three arguments and FinalizeDisc written as digits, so
// the test sees the state during the call.
struct RecordingDevice : TSCSIDevice {
    std::vector<std::string> calls;
    bool SetWriteParams(bool testWriting, bool underrun, uint8_t medium) override {
        calls.push_back(std::to_string(testWriting) + std::to_string(underrun) +
                        std::to_string(medium) + std::to_string(FinalizeDisc));
        return true;
    }
};

TEST(FreeBlocks, WriteParametersForAClosingSessionThenTheOpenTrack) {
    RecordingDevice dev;
    TScriptedLayer t;
    FakeDrive drive;
    t->Responder = [&](const TSRB_ExecSCSICmd &r) { return drive.Answer(r); };
    dev.HaId = dev.Target = dev.Lun = 0;
    dev.TestWrite = true;
    dev.UnderrunProtection = false;
    dev.MediumIs = 2;
    dev.FinalizeDisc = false;
    drive.config = Config(0x0009);
    drive.tracks[255] = TrackInfoReply(30000, 30000, 330000);
    // On CD-R (profile 0x0009), only track FFh is asked, and its free blocks are the answer.
    EXPECT_EQ(dev.FreeBlocksOnDisc(), 330000u);
    // "1021" means test writing 1, underrun 0, medium 2 and FinalizeDisc 1. So the parameters are
    // set with a closing session, and FinalizeDisc is back to false afterwards.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"1021"}));
    EXPECT_FALSE(dev.FinalizeDisc);
    EXPECT_EQ(drive.tracksAsked, (std::vector<uint32_t>{255}));

    drive.tracksAsked.clear();
    drive.config = Config(0x0011);
    drive.tracks.clear();
    drive.toc1 = std::vector<uint8_t>{0x00, 0x0A, 0x01, 0x01};
    drive.tracks[2] = TrackInfoReply(0, 0, 4321);
    EXPECT_EQ(dev.FreeBlocksOnDisc(), 4321u);
    // On DVD-R, track 1 is asked first and fails. Then comes the track after the last session, 1 +
    // 1 = 2, which answers 4321.
    EXPECT_EQ(drive.tracksAsked, (std::vector<uint32_t>{1, 2}));
    drive.tracks.clear();
    EXPECT_EQ(dev.FreeBlocksOnDisc(), 0u);
}

// Sequential DVD and BD media: the room is in the last track of the last
// session that READ DISC INFORMATION names (a disc of several sessions has
// none in its track 1); overwritable ones keep track 1, whose room lies
// after where their next session starts (sector 32 on a disc without a
// volume); CDs track FFh.
TEST(FreeBlocks, TheLastTrackOfTheLastSessionOnSequentialDvdAndBd) {
    // Each profile is paired with the track whose free blocks are read. Sequential DVD and BD use
    // track 3 from disc-information bytes 5 and 6. Profiles 0x001A, 0x0043 and 0x0012 use track 1,
    // and CD-R uses track FFh.
    const std::tuple<uint16_t, uint32_t> table[] = {
        {0x0011, 3}, {0x0014, 3}, {0x001B, 3}, {0x002B, 3}, {0x0015, 3},
        {0x0041, 3}, {0x001A, 1}, {0x0043, 1}, {0x0012, 1}, {0x0009, 255}};
    for (const auto &[profile, track] : table) {
        TTestDevice d;
        TScriptedLayer t;
        FakeDrive drive;
        t->Responder = [&](const TSRB_ExecSCSICmd &r) { return drive.Answer(r); };
        drive.config = Config(profile);
        auto info = DiscInfoReply(0x01); // appendable
        info[5] = info[6] = 3;           // first and last track of the last session
        drive.discInfo = info;
        drive.tracks[track] = TrackInfoReply(8800, 8800, 2286304);
        const bool overwritable = profile == 0x001A || profile == 0x0043 || profile == 0x0012;
        // Overwritable media give start + free - 32 = 8800 + 2286304 - 32 = 2295072; sequential
        // media give the free blocks, 2286304, unchanged.
        EXPECT_EQ(d.Dev.FreeBlocksOnDisc(), overwritable ? 8800u + 2286304u - 32u : 2286304u)
            << std::hex << profile;
        const TDisc disc = d.Dev.GetDiscInformation();
        EXPECT_EQ(disc.UsedBlocks, 8800u) << std::hex << profile;
        // For every profile, used is the track start and total is start plus free, 2295104.
        EXPECT_EQ(disc.TotalBlocks, 8800u + 2286304u) << std::hex << profile;
    }
    // A drive without disc information: track 1, as before.
    TTestDevice d;
    TScriptedLayer t;
    FakeDrive drive;
    t->Responder = [&](const TSRB_ExecSCSICmd &r) { return drive.Answer(r); };
    drive.config = Config(0x001B);
    drive.tracks[1] = TrackInfoReply(0, 0, 2295104);
    // Without a disc-information reply, DVD+R asks track 1 first.
    EXPECT_EQ(d.Dev.FreeBlocksOnDisc(), 2295104u);
    EXPECT_EQ(drive.tracksAsked.front(), 1u);
}

// Page 2Ah (22 bytes and more) with the given fields.
std::vector<uint8_t> Page2A(uint8_t Read, uint8_t Write, uint8_t Byte4, uint16_t MaxRead,
                            uint16_t Buffer, uint16_t CurRead, uint16_t MaxWrite,
                            uint16_t CurWrite) {
    // Byte 1 is the page length after itself (26), bytes 2 to 4 are capability bits, and each
    // speed word is big-endian.
    std::vector<uint8_t> p(28, 0);
    p[0] = 0x2A;
    p[1] = 26;
    p[2] = Read;
    p[3] = Write;
    p[4] = Byte4;
    auto put = [&](size_t at, uint16_t v) {
        p[at] = static_cast<uint8_t>(v >> 8);
        p[at + 1] = static_cast<uint8_t>(v);
    };
    put(8, MaxRead);
    put(12, Buffer);
    put(14, CurRead);
    put(18, MaxWrite);
    put(20, CurWrite);
    return p;
}

// A MODE SENSE (10) reply: header of HeaderLength bytes, optional block
// descriptor, then the page.
std::vector<uint8_t> ModeReply(size_t HeaderLength, bool BlockDescriptor,
                               const std::vector<uint8_t> &Page) {
    // The mode data length in bytes 0-1 counts everything after itself, the total size minus 2.
    // With a block descriptor, byte 7 gives its length of 8, and eight zero bytes follow the
    // header.
    std::vector<uint8_t> r(HeaderLength, 0);
    if (BlockDescriptor) {
        r[7] = 8;
        r.insert(r.end(), 8, 0);
    }
    r.insert(r.end(), Page.begin(), Page.end());
    r[0] = static_cast<uint8_t>((r.size() - 2) >> 8);
    r[1] = static_cast<uint8_t>(r.size() - 2);
    return r;
}

TEST_F(DiscTest, CapabilitiesWithPageAtEachOffset) {
    const auto defaults = Page2A(0x0B, 0x17, 0x80, 7056, 2048, 7056, 4234, 4234);
    const auto current = Page2A(0x0B, 0x17, 0x80, 7056, 2048, 5292, 8467, 5645);
    // The page has to be found after an 8-byte header, after a header plus a block descriptor, and
    // after a 7-byte header.
    for (auto [header, descriptor] : {std::pair<size_t, bool>{8, false}, {8, true}, {7, false}}) {
        drive.pageDefault = ModeReply(header, descriptor, defaults);
        drive.pageCurrent = ModeReply(header, descriptor, current);
        ASSERT_TRUE(d.Dev.GetDeviceCapabilities(false)) << header << descriptor;
        const auto &c = d.Dev.Capabilities;
        EXPECT_TRUE(c.Has(dcReadCDR));
        EXPECT_TRUE(c.Has(dcReadCDRW));
        EXPECT_FALSE(c.Has(dcReadMethod2));
        EXPECT_TRUE(c.Has(dcReadDVD));
        EXPECT_FALSE(c.Has(dcReadDVDR));
        EXPECT_FALSE(c.Has(dcReadDVDRAM));
        EXPECT_TRUE(c.Has(dcWriteCDR));
        EXPECT_TRUE(c.Has(dcWriteCDRW));
        EXPECT_TRUE(c.Has(dcWriteTest));
        EXPECT_TRUE(c.Has(dcWriteDVDR));
        EXPECT_FALSE(c.Has(dcWriteDVDRAM));
        EXPECT_FALSE(c.Has(dcWriteISRC));
        EXPECT_TRUE(c.Has(dcUnderrunProtection));
        EXPECT_EQ(c.Bits(), 0x13CBu);
        EXPECT_EQ(d.Dev.Page2A[0], 0x2A);
        EXPECT_EQ(d.Dev.Page2AWord(8), 7056);
        EXPECT_EQ(d.Dev.Page2AWord(12), 2048);
        EXPECT_EQ(d.Dev.Page2AWord(14), 5292);
        EXPECT_EQ(d.Dev.Page2AWord(18), 8467);
        EXPECT_EQ(d.Dev.Page2AWord(20), 5645);
        // The buffer size is the word at page offset 12.
        EXPECT_EQ(d.Dev.DeviceBufferSize, 2048u);
        // The default maximum (24x) is below the current write speed value,
        // so the current page's maximum wins: 8467 / 176.46 = 47.98.
        EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 48);
        // Speeds are kB/s divided by 176.46 and rounded to nearest. 7056 / 176.46 = 39.99 gives
        // read 40, and current write 5645 / 176.46 = 31.99 gives 32.
        EXPECT_EQ(d.Dev.DeviceMaxReadSpeed, 40);
        EXPECT_EQ(d.Dev.MaxWriteSpeed(), 48);
        EXPECT_EQ(d.Dev.CurrentWriteSpeed(), 32);
    }
}

TEST_F(DiscTest, CapabilitiesDvdRamWithoutWriteSpeed) {
    const auto page = Page2A(0x3F, 0x37, 0x00, 0, 0, 0, 0, 0);
    drive.pageDefault = ModeReply(8, false, page);
    drive.pageCurrent = ModeReply(8, false, page);
    ASSERT_TRUE(d.Dev.GetDeviceCapabilities(false));
    // A page with every speed 0 still gives device maxima of 1, while MaxWriteSpeed, read from the
    // page word, stays 0.
    EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 1);
    EXPECT_EQ(d.Dev.DeviceMaxReadSpeed, 1);
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcWriteDVDRAM));
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcReadDVDRAM));
    EXPECT_FALSE(d.Dev.Capabilities.Has(dcUnderrunProtection));
    // The page's own (zero) values stay: nothing pretends to a speed.
    EXPECT_EQ(d.Dev.Page2AWord(18), 0);
    EXPECT_EQ(d.Dev.Page2AWord(20), 0);
    EXPECT_EQ(d.Dev.MaxWriteSpeed(), 0);
}

TEST_F(DiscTest, CapabilitiesDvdRamWriterReportsItsCdSpeeds) {
    // A writer of every medium: 40x CD writing, 16x current.
    const auto page = Page2A(0x3F, 0x37, 0x80, 8467, 2048, 8467, 7056, 2822);
    drive.pageDefault = ModeReply(8, false, page);
    drive.pageCurrent = ModeReply(8, false, page);
    ASSERT_TRUE(d.Dev.GetDeviceCapabilities(false));
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcWriteDVDRAM));
    EXPECT_EQ(d.Dev.Page2AWord(18), 7056);
    EXPECT_EQ(d.Dev.Page2AWord(20), 2822);
    // 7056 / 176.46 = 39.99 rounds to 40, and 2822 / 176.46 = 15.99 rounds to 16, even though the
    // page also marks DVD-RAM writing.
    EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 40);
    EXPECT_EQ(d.Dev.MaxWriteSpeed(), 40);
    EXPECT_EQ(d.Dev.CurrentWriteSpeed(), 16);
}

TEST_F(DiscTest, CapabilitiesUnderrunQuirk) {
    // Byte 4 is 0, so the page gives no underrun protection; UnderrunQuirk adds the bit on the
    // next read.
    const auto page = Page2A(0x3F, 0x17, 0x00, 7056, 2048, 7056, 4234, 4234);
    drive.pageDefault = ModeReply(8, false, page);
    drive.pageCurrent = ModeReply(8, false, page);
    d.Dev.GetDeviceCapabilities(false);
    EXPECT_FALSE(d.Dev.Capabilities.Has(dcUnderrunProtection));
    d.Dev.UnderrunQuirk = true;
    d.Dev.GetDeviceCapabilities(false);
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcUnderrunProtection));
}

TEST_F(DiscTest, CapabilitiesWhenTheDefaultsFail) {
    // The page starts at 15 and no usual offset holds its code.
    std::vector<uint8_t> reply(15, 0);
    const auto page = Page2A(0x03, 0x03, 0x80, 4234, 1024, 4234, 2117, 1411);
    reply.insert(reply.end(), page.begin(), page.end());
    // Setting the length byte makes the 15-byte prefix plus the page one consistent reply.
    reply[1] = static_cast<uint8_t>(reply.size() - 2);
    // Only the current values answer. The capability bits stay empty, while Page2A and the speeds
    // come from the current page: 2117 / 176.46 gives 12.
    drive.pageCurrent = reply;
    ASSERT_TRUE(d.Dev.GetDeviceCapabilities(false));
    EXPECT_TRUE(d.Dev.Capabilities.Empty());
    EXPECT_EQ(d.Dev.Page2A[0], 0x2A);
    EXPECT_EQ(d.Dev.Page2AWord(18), 2117);
    EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 12); // 2117 / 176.46 = 12.0
    EXPECT_EQ(d.Dev.DeviceMaxReadSpeed, 24);  // 4234 / 176.46 = 23.99

    // Current values failing: false, the defaults stay.
    drive.pageDefault = ModeReply(8, false, page);
    drive.pageCurrent.reset();
    // A failed current read returns false but keeps the bits and maxima taken from the defaults;
    // the current-value accessors read 0.
    EXPECT_FALSE(d.Dev.GetDeviceCapabilities(false));
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcWriteCDR));
    EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 12);
    EXPECT_EQ(d.Dev.MaxWriteSpeed(), 0);
    EXPECT_EQ(d.Dev.CurrentWriteSpeed(), 0);
}

TEST_F(DiscTest, CapabilitiesFromAShortReplyAreZero) {
    // The header says 8 bytes in all: the page that follows was never sent.
    auto reply = ModeReply(8, false, Page2A(0x3F, 0x37, 0x80, 7056, 2048, 7056, 8467, 5645));
    // The length now says 6 bytes follow, 8 in all, so the page is ignored and every value reads
    // zero, yet the call still succeeds.
    reply[0] = 0;
    reply[1] = 6;
    drive.pageDefault = reply;
    drive.pageCurrent = reply;
    ASSERT_TRUE(d.Dev.GetDeviceCapabilities(false));
    EXPECT_TRUE(d.Dev.Capabilities.Empty());
    EXPECT_EQ(d.Dev.Page2AWord(8), 0);
    EXPECT_EQ(d.Dev.DeviceMaxWriteSpeed, 0);
}

// The speed list counts in the loaded medium's 1x: CD 176.46 kB/s (as the
// capabilities page's speeds were always divided), DVD 1,385, BD 4,495; a
// speed picked from it goes back to the drive in the same unit.
struct MediumSpeedCase {
    const char *name;
    uint16_t profile;      // 0: no GET CONFIGURATION answer
    uint16_t maxWriteKBps; // page 2Ah bytes 18-19
    uint16_t curWriteKBps; // bytes 20-21
    uint16_t max, current; // the speeds in the medium's multiples
    uint16_t pick;         // SetWriteSpeed(pick) ...
    uint16_t rate;         // ... sends this write rate
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const MediumSpeedCase &c, std::ostream *os) {
    *os << c.name;
}

// Parameterized on the DiscTest fixture, so each case gets its own scripted drive.
class MediumSpeeds : public DiscTest, public ::testing::WithParamInterface<MediumSpeedCase> {};

TEST_P(MediumSpeeds, CountInTheMediumsOwnOneX) {
    const MediumSpeedCase &c = GetParam();
    // Profile 0 leaves config unset, so GET CONFIGURATION fails and CD units apply.
    if (c.profile) drive.config = Config(c.profile);
    const auto page = Page2A(0x3F, 0x37, 0x80, 8467, 2048, 8467, c.maxWriteKBps, c.curWriteKBps);
    drive.pageDefault = ModeReply(8, false, page);
    drive.pageCurrent = ModeReply(8, false, page);
    EXPECT_EQ(d.Dev.MaxWriteSpeed(), c.max);
    EXPECT_EQ(d.Dev.CurrentWriteSpeed(), c.current);
    d.Dev.SetWriteSpeed(c.pick);
    EXPECT_EQ(d.Dev.WriteSpeed, c.pick);
    const auto speeds = t->WithOp(0xBB);
    ASSERT_EQ(speeds.size(), 1u);
    // CDB bytes 2-3 carry the read rate and bytes 4-5 the write rate, both big-endian.
    EXPECT_EQ(speeds[0].Cdb()[2] << 8 | speeds[0].Cdb()[3], 0xFFFF); // read: the fastest
    EXPECT_EQ(speeds[0].Cdb()[4] << 8 | speeds[0].Cdb()[5], c.rate);
}

// DVD: 22160 / 1385 = 16, and 11080 gives 8. BD: 53940 / 4495 = 12, and 26970 gives 6. On CD, a
// pick of 8 sends 8 × 177 = 1416, and 48 sends 8496. For BD-RE, 16 × 4495 = 71920 is too large for
// the 16-bit field, and a pick of 0 means fastest; both send 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Media, MediumSpeeds,
    ::testing::Values(MediumSpeedCase{"CdR", 0x0009, 8467, 5645, 48, 32, 8, 1416},
                      MediumSpeedCase{"NoProfile", 0, 8467, 5645, 48, 32, 48, 8496},
                      MediumSpeedCase{"DvdR", 0x0011, 22160, 11080, 16, 8, 16, 22160},
                      MediumSpeedCase{"DvdPlusR", 0x001B, 22160, 22160, 16, 16, 4, 5540},
                      MediumSpeedCase{"DvdRam", 0x0012, 6925, 6925, 5, 5, 5, 6925},
                      MediumSpeedCase{"BdR", 0x0041, 53940, 26970, 12, 6, 12, 53940},
                      MediumSpeedCase{"BdReTooFastForTheField", 0x0043, 53940, 53940, 12, 12, 16,
                                      0xFFFF},
                      MediumSpeedCase{"BdFastest", 0x0041, 53940, 53940, 12, 12, 0, 0xFFFF}),
    [](const ::testing::TestParamInfo<MediumSpeedCase> &i) { return std::string(i.param.name); });

TEST(MediumBaseRate, FamiliesOfTheIndices) {
    // Unknown and every CD index share the CD rate, every DVD index uses 1385, and every BD index
    // uses 4495.
    for (uint8_t m : {mtUnknown, mtCDROM, mtCDR, mtCDRW, mtDDCDROM, mtDDCDR, mtDDCDRW})
        EXPECT_DOUBLE_EQ(MediumBaseRate(m), 176.46) << int{m};
    for (uint8_t m : {mtDVDROM, mtDVDR, mtDVDRAM, mtDVDRWRO, mtDVDRWSR, mtDVDPlusRW, mtDVDPlusR,
                      mtDVDPlusRDL, mtDVDRDL})
        EXPECT_DOUBLE_EQ(MediumBaseRate(m), 1385.0) << int{m};
    for (uint8_t m : {mtBDROM, mtBDR, mtBDRRRM, mtBDRE})
        EXPECT_DOUBLE_EQ(MediumBaseRate(m), 4495.0) << int{m};
}

TEST_F(DiscTest, SetWriteSpeed) {
    d.Dev.ReadSpeed = 16;
    // A read speed of 16 goes out as 16 × 177 = 2832 = 0x0B10, and a write speed of 8 as 8 × 177 =
    // 1416 = 0x0588. Speed 0 sends 0xFFFF for both.
    d.Dev.SetWriteSpeed(8);
    EXPECT_EQ(d.Dev.WriteSpeed, 8);
    d.Dev.ReadSpeed = 0;
    d.Dev.SetWriteSpeed(0);
    EXPECT_EQ(d.Dev.WriteSpeed, 0);
    const auto speeds = t->WithOp(0xBB);
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0].Cdb(),
              (std::vector<uint8_t>{0xBB, 0, 0x0B, 0x10, 0x05, 0x88, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(speeds[1].Cdb(),
              (std::vector<uint8_t>{0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

} // namespace

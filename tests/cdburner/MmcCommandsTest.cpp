// Every command builder's command block, flags, length and time-out, and the
// handling of its reply.
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace qb;
using namespace qb::test;

namespace {

// One table row: a label for failure messages, a call that issues one command, and the command
// block, SRB flags, buffer length and time-out that command must carry.
struct BuilderCase {
    const char *name;
    std::function<void(TSCSIDevice &)> call;
    std::vector<uint8_t> cdb; // the whole command block, SRB_CDBLen bytes
    uint8_t flags;
    uint32_t length;
    uint32_t timeout;
};

// Shared 4096-byte buffer for the builders that take one; it is large enough for the largest
// length in the table, Read10's 4096.
uint8_t scratch[4096];

// Built once on first use and reused by every loop pass. Flags follow one pattern: 0x40 alone when
// no data moves, 0x48 when data comes in and 0x50 when it goes out. Time-outs below 10000 come out
// as 10000, as TestUnitReady(5000) and FlushCache(1000) show, while larger ones pass through.
const std::vector<BuilderCase> &Cases() {
    // Multi-byte fields are big-endian: Read10 puts LBA 0x00A1B2C3 in bytes 2-5 and count 0x0102
    // in bytes 7-8. SetCDSpeed sends 177 per step, so 8 gives 1416 = 0x0588 and 4 gives 708 =
    // 0x02C4, and a speed of 0 goes out as 0xFFFF. SetMediumSpeed uses 1385 per step for DVD (16
    // gives 0x5690) and 4495 for BD (12 gives 0xD2B4).
    static const std::vector<BuilderCase> cases = {
        {"TestUnitReady", [](TSCSIDevice &d) { d.TestUnitReady(5000); },
         {0x00, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"TestUnitReady long", [](TSCSIDevice &d) { d.TestUnitReady(30000); },
         {0x00, 0, 0, 0, 0, 0}, 0x40, 0, 30000},
        {"Rewind", [](TSCSIDevice &d) { d.Rewind(); }, {0x01, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"RequestSense", [](TSCSIDevice &d) { d.RequestSense(scratch, 18); },
         {0x03, 0, 0, 0, 0x12, 0}, 0x48, 18, 10000},
        {"FormatUnit", [](TSCSIDevice &d) { d.FormatUnit(0x11, scratch); },
         {0x04, 0x11, 0, 0, 0, 0}, 0x50, 16, 10000},
        {"Inquiry", [](TSCSIDevice &d) { d.Inquiry(); }, {0x12, 0, 0, 0, 0x80, 0}, 0x48, 128,
         10000},
        {"LoadMedium eject", [](TSCSIDevice &d) { d.LoadMedium(true); },
         {0x1B, 0, 0, 0, 0x02, 0}, 0x40, 0, 20000},
        {"LoadMedium load", [](TSCSIDevice &d) { d.LoadMedium(false); },
         {0x1B, 0, 0, 0, 0x03, 0}, 0x40, 0, 20000},
        {"LockMedium prevent", [](TSCSIDevice &d) { d.LockMedium(false); },
         {0x1E, 0, 0, 0, 0x01, 0}, 0x40, 0, 10000},
        {"LockMedium allow", [](TSCSIDevice &d) { d.LockMedium(true); },
         {0x1E, 0, 0, 0, 0x00, 0}, 0x40, 0, 10000},
        {"GetFormatCapacity",
         [](TSCSIDevice &d) {
             // The outputs are thrown away; only the command sent is checked.
             uint32_t a, b;
             d.GetFormatCapacity(a, b);
         },
         {0x23, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0}, 0x48, 28, 10000},
        {"ReadCapacity",
         [](TSCSIDevice &d) {
             uint32_t a, b;
             d.ReadCapacity(a, b);
         },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x48, 8, 10000},
        {"Read10", [](TSCSIDevice &d) { d.Read10(0x00A1B2C3, 0x0102, scratch, 4096); },
         {0x28, 0, 0x00, 0xA1, 0xB2, 0xC3, 0, 0x01, 0x02, 0}, 0x48, 4096, 10000},
        {"Write10", [](TSCSIDevice &d) { d.Write10(0x8899AABB, 31, scratch, 2048, 0x50); },
         {0x2A, 0, 0x88, 0x99, 0xAA, 0xBB, 0, 0x00, 0x1F, 0}, 0x50, 2048, 600000},
        {"FlushCache", [](TSCSIDevice &d) { d.FlushCache(120000, false); },
         {0x35, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 120000},
        {"FlushCache immediate", [](TSCSIDevice &d) { d.FlushCache(1000, true); },
         {0x35, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"ReadTOC", [](TSCSIDevice &d) { d.ReadTOC(4, scratch, 26, 0, true, 0); },
         {0x43, 0x02, 0x04, 0, 0, 0, 0x00, 0, 0x1A, 0x00}, 0x48, 26, 10000},
        {"ReadTOC lba", [](TSCSIDevice &d) { d.ReadTOC(2, scratch, 300, 7, false, 0x40); },
         {0x43, 0x00, 0x02, 0, 0, 0, 0x07, 0, 0x2C, 0x40}, 0x48, 300, 10000},
        {"GetConfiguration", [](TSCSIDevice &d) { d.GetConfiguration(2, 0, 114, scratch); },
         {0x46, 0x02, 0, 0x00, 0, 0, 0, 0, 0x72, 0}, 0x48, 114, 10000},
        {"GetConfiguration feature 0x123",
         [](TSCSIDevice &d) { d.GetConfiguration(1, 0x123, 8, scratch); },
         {0x46, 0x01, 0, 0x23, 0, 0, 0, 0, 0x08, 0}, 0x48, 8, 10000},
        {"ReadDiscInformationRaw", [](TSCSIDevice &d) { d.ReadDiscInformationRaw(scratch, 34); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0}, 0x48, 34, 10000},
        {"ReadDiscInformation", [](TSCSIDevice &d) { d.ReadDiscInformation(); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 0x38, 0}, 0x48, 56, 10000},
        {"ReadTrackInformation 255", [](TSCSIDevice &d) { d.ReadTrackInformation(255); },
         {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x26, 0}, 0x48, 38, 60000},
        {"ReadTrackInformation 0x01020304",
         [](TSCSIDevice &d) { d.ReadTrackInformation(0x01020304); },
         {0x52, 0x01, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x26, 0}, 0x48, 38, 60000},
        {"ReserveTrack", [](TSCSIDevice &d) { d.ReserveTrack(0x00123456); },
         {0x53, 0, 0, 0, 0, 0x00, 0x12, 0x34, 0x56, 0}, 0x48, 8, 10000},
        {"SendOPC", [](TSCSIDevice &d) { d.SendOPC(); }, {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0},
         0x40, 0, 150000},
        {"ModeSelect10", [](TSCSIDevice &d) { d.ModeSelect10(scratch, 60); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0}, 0x50, 60, 10000},
        {"ModeSense10 defaults",
         [](TSCSIDevice &d) {
             // With defaults requested, byte 2 carries page 0x2A plus 0x80, giving 0xAA. The
             // allocation length goes out as 254, below the 255 given as the destination size.
             uint8_t b[256];
             d.ModeSense10(0x2A, b, 255, 254, true);
         },
         {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0xFE, 0}, 0x48, 254, 20000},
        {"ModeSense10 current",
         [](TSCSIDevice &d) {
             // Without defaults, byte 2 is the bare page code 0x05.
             uint8_t b[64];
             d.ModeSense10(0x05, b, 63, 62, false);
         },
         {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0x3E, 0}, 0x48, 62, 20000},
        {"CloseTrack session immediate", [](TSCSIDevice &d) { d.CloseTrack(false, true); },
         {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 180000},
        {"CloseTrack track", [](TSCSIDevice &d) { d.CloseTrack(true, false); },
         {0x5B, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0x40, 0, 180000},
        {"ReadBufferCapacity",
         [](TSCSIDevice &d) {
             // Only the command block is checked; the two capacities read back are discarded.
             uint32_t a, b;
             d.ReadBufferCapacity(a, b);
         },
         {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 0x48, 32, 10000},
        {"ReadDVDStructure", [](TSCSIDevice &d) { d.ReadDVDStructure(scratch, 0x0804); },
         {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 0x48, 0x0804, 10000},
        {"SetStreaming", [](TSCSIDevice &d) { d.SetStreaming(scratch, 28); },
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x1C, 0}, 0x50, 28, 10000},
        {"SetCDSpeed 0 0", [](TSCSIDevice &d) { d.SetCDSpeed(0, 0); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"SetCDSpeed 8 4", [](TSCSIDevice &d) { d.SetCDSpeed(8, 4); },
         {0xBB, 0, 0x05, 0x88, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"SetCDSpeed 400 0", [](TSCSIDevice &d) { d.SetCDSpeed(400, 0); },
         {0xBB, 0, 0x14, 0x90, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"SendDVDStructure", [](TSCSIDevice &d) { d.SendDVDStructure(0x0F, scratch, 22); },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x16, 0, 0}, 0x50, 22, 10000},
        {"SetMediumSpeed DVD 16 8", [](TSCSIDevice &d) { d.SetMediumSpeed(16, 8, mtDVDR); },
         {0xBB, 0, 0x56, 0x90, 0x2B, 0x48, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"SetMediumSpeed BD 0 12", [](TSCSIDevice &d) { d.SetMediumSpeed(0, 12, mtBDR); },
         {0xBB, 0, 0xFF, 0xFF, 0xD2, 0xB4, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
        {"SetMediumSpeed CD 8 4",
         [](TSCSIDevice &d) {
             // CD speeds count 177 kB/s a step, as SetCDSpeed sends them.
             d.SetMediumSpeed(8, 4, mtCDRW);
         },
         {0xBB, 0, 0x05, 0x88, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}, 0x40, 0, 10000},
    };
    return cases;
}

// For each row, a fresh device and scripted layer capture exactly one request. Bytes past
// SRB_CDBLen must be zero, and every request asks for 32 sense bytes. A buffer pointer must be set
// exactly when a data length is.
TEST(MmcCommands, CommandBlocksFlagsLengthsTimeouts) {
    for (const auto &c : Cases()) {
        TTestDevice d;
        TScriptedLayer t;
        c.call(d.Dev);
        ASSERT_EQ(t->Log.size(), 1u) << c.name;
        const auto &s = t->Log[0].Srb;
        EXPECT_EQ(t->Log[0].Cdb(), c.cdb) << c.name;
        for (size_t i = s.SRB_CDBLen; i < 16; ++i)
            EXPECT_EQ(s.CDBByte[i], 0) << c.name << " " << i;
        EXPECT_EQ(s.SRB_Flags, c.flags) << c.name;
        // The unary plus hands EXPECT_EQ a value instead of a reference to the field.
        EXPECT_EQ(+s.SRB_BufLen, c.length) << c.name;
        EXPECT_EQ(s.SRB_SenseLen, 32) << c.name;
        EXPECT_EQ(s.SRB_BufPointer != nullptr, c.length != 0) << c.name;
        // LastTimeout is the time-out the device applied, after small values were raised.
        EXPECT_EQ(d.Dev.LastTimeout, c.timeout) << c.name;
    }
}

TEST(MmcCommands, SuccessIsStatusOneExceptWriteAndRewind) {
    TTestDevice d;
    TScriptedLayer t;
    // Check(2, 0x3A, 0) queues a CHECK CONDITION with sense key 2 and ASC 0x3A.
    t->Queue.push_back(Check(2, 0x3A, 0));
    EXPECT_FALSE(d.Dev.TestUnitReady(0));
    // With nothing queued the layer answers with success, so the second TestUnitReady returns
    // true.
    EXPECT_TRUE(d.Dev.TestUnitReady(0));
    t->Queue.push_back(Check(2, 0x3A, 0));
    // Rewind returns the transport's result, so it is 1 even though the command ends in CHECK
    // CONDITION.
    EXPECT_EQ(d.Dev.Rewind(), 1); // the transport result, not the status
    uint8_t b[2048] = {};
    EXPECT_TRUE(d.Dev.Write10(0, 1, b, 2048, 0x50));
    t->Queue.push_back(Check(3, 0x0C, 0));
    // Write10 is true on a good status and false once a check condition comes back.
    EXPECT_FALSE(d.Dev.Write10(0, 1, b, 2048, 0x50));
}

TEST(MmcCommands, FormatUnitSendsSixteenBytesOfTheList) {
    TTestDevice d;
    TScriptedLayer t;
    uint8_t list[16] = {0x00, 0x02, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF,
                        0x98, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44};
    EXPECT_TRUE(d.Dev.FormatUnit(0x11, list));
    ASSERT_EQ(t->Log.size(), 1u);
    // The data-out bytes logged for FORMAT UNIT are exactly the 16 bytes of the list passed in.
    EXPECT_EQ(t->Log[0].Out, std::vector<uint8_t>(list, list + 16));
}

TEST(MmcCommands, GetFormatCapacityReadsFirstDescriptor) {
    TTestDevice d;
    TScriptedLayer t;
    // Byte 3 of the 4-byte header gives a list length of 16. The first descriptor follows it, with
    // the block count 0x00230540 in bytes 4-7 and the block length 0x000800 in bytes 9-11.
    t->Queue.push_back(Ok(
        {0, 0, 0, 0x10, 0x00, 0x23, 0x05, 0x40, 0x02, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    uint32_t blocks = 1, len = 1;
    EXPECT_TRUE(d.Dev.GetFormatCapacity(blocks, len));
    EXPECT_EQ(blocks, 0x00230540u);
    EXPECT_EQ(len, 0x0800u);
    // Same variable for both: the block count is stored last.
    t->Queue.push_back(Ok({0, 0, 0, 0x08, 0x00, 0x23, 0x05, 0x40, 0x02, 0x00, 0x08, 0x00}));
    uint32_t v = 0;
    d.Dev.GetFormatCapacity(v, v);
    EXPECT_EQ(v, 0x00230540u);
    // A list length that stops before the descriptor leaves zeros.
    t->Queue.push_back(Ok({0, 0, 0, 0x00, 0x00, 0x23, 0x05, 0x40, 0x02, 0x00, 0x08, 0x00}));
    EXPECT_TRUE(d.Dev.GetFormatCapacity(blocks, len));
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(len, 0u);
    // A failure leaves the outputs alone.
    t->Queue.push_back(Check(2, 0x3A, 0));
    blocks = 7;
    EXPECT_FALSE(d.Dev.GetFormatCapacity(blocks, len));
    EXPECT_EQ(blocks, 7u);
}

// The reply holds the last block address in bytes 0-3 and the block length in bytes 4-7. With one
// variable for both, the address is what remains, so it is stored after the length.
TEST(MmcCommands, ReadCapacityWithOneVariableEndsWithLastBlock) {
    TTestDevice d;
    TScriptedLayer t;
    t->Queue.push_back(Ok({0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00}));
    uint32_t last = 0, len = 0;
    EXPECT_TRUE(d.Dev.ReadCapacity(last, len));
    EXPECT_EQ(last, 0x00057E3Fu);
    EXPECT_EQ(len, 2048u);
    t->Queue.push_back(Ok({0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00}));
    uint32_t v = 0;
    EXPECT_TRUE(d.Dev.ReadCapacity(v, v));
    EXPECT_EQ(v, 0x00057E3Fu);
}

// LastReceived is the count the transport reported, and bytes beyond it read as zero. So the
// 4-byte reply gives last block 0x100 and length 0, not the 2048 left from the earlier reply.
TEST(MmcCommands, ShortRepliesReadAsZerosNotStaleBytes) {
    TTestDevice d;
    TScriptedLayer t;
    // A first full reply fills the buffer...
    t->Queue.push_back(Ok({0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00}));
    uint32_t last = 0, len = 0;
    d.Dev.ReadCapacity(last, len);
    // ...a second one stops after four bytes: the block length is not stale.
    t->Queue.push_back(Ok({0x00, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(d.Dev.ReadCapacity(last, len));
    EXPECT_EQ(last, 0x100u);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(d.Dev.LastReceived, 4u);

    // A transport that writes more than it reports: only the reported bytes count.
    TScriptedReply liar = Ok({0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00});
    // With ReportLength cleared the reply counts in full: the block length stays 2048, and
    // LastReceived equals the 16 bytes asked of Read10.
    liar.ReportLength = false;
    t->Queue.push_back(liar);
    EXPECT_TRUE(d.Dev.ReadCapacity(last, len));
    EXPECT_EQ(len, 2048u); // unchanged length: all eight count
    TScriptedReply shortLiar = liar;
    t->Queue.push_back(shortLiar);
    d.Dev.Read10(0, 1, scratch, 16);
    EXPECT_EQ(d.Dev.LastReceived, 16u);

    // The caller's buffer is zeroed even when the command fails.
    std::memset(scratch, 0x77, 64);
    t->Queue.push_back(Check(3, 0x11, 0));
    EXPECT_FALSE(d.Dev.Read10(0, 1, scratch, 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(scratch[i], 0) << i;
}

TEST(MmcCommands, TrackInformationInHostOrderWithinItsOwnLength) {
    TTestDevice d;
    TScriptedLayer t;
    // 38 bytes are supplied, though the length word declares only 32, so byte 32 must not be kept.
    std::vector<uint8_t> ti(38, 0);
    ti[0] = 0x00;
    ti[1] = 0x1E; // 30 bytes follow: the reply ends after byte 31
    ti[2] = 1;
    ti[3] = 1;
    ti[6] = 0x40; // blank
    ti[7] = 0x01; // NWA valid
    // Worked values for TrackInfoField, which reads big-endian words: NWA 0x00002EE0 = 12000, free
    // 0x00057A8B = 359051 and size 0x0005A96B = 371051.
    const uint8_t start[] = {0x00, 0x00, 0x00, 0x00}, nwa[] = {0x00, 0x00, 0x2E, 0xE0},
                  free_[] = {0x00, 0x05, 0x7A, 0x8B}, size[] = {0x00, 0x05, 0xA9, 0x6B},
                  lra[] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(&ti[8], start, 4);
    std::memcpy(&ti[12], nwa, 4);
    std::memcpy(&ti[16], free_, 4);
    std::memcpy(&ti[24], size, 4);
    std::memcpy(&ti[28], lra, 4);
    ti[32] = 0x77; // past the declared length
    t->Queue.push_back(Ok(ti));
    ASSERT_TRUE(d.Dev.ReadTrackInformation(255));
    EXPECT_EQ(d.Dev.TrackInfoField(8), 0u);
    EXPECT_EQ(d.Dev.TrackInfoField(12), 12000u);
    EXPECT_EQ(d.Dev.TrackInfoField(16), 359051u);
    EXPECT_EQ(d.Dev.TrackInfoField(24), 371051u);
    EXPECT_EQ(d.Dev.TrackInfoField(28), 0xFFFFFFFFu);
    // The length word alone is swapped to host order, so byte 0 holds 0x1E and byte 1 holds 0; the
    // other bytes stay as received.
    EXPECT_EQ(d.Dev.TrackInfo[0], 0x1E); // length word in host order
    EXPECT_EQ(d.Dev.TrackInfo[1], 0x00);
    EXPECT_EQ(d.Dev.TrackInfo[6], 0x40);
    // Byte 32 lies past the 32 bytes the length word covers, so it reads 0 instead of 0x77.
    EXPECT_EQ(d.Dev.TrackInfo[32], 0x00);

    // Failure: the block reads as zeros.
    t->Queue.push_back(Check(5, 0x24, 0));
    EXPECT_FALSE(d.Dev.ReadTrackInformation(1));
    // After the failed call, fields from the earlier reply are gone.
    EXPECT_EQ(d.Dev.TrackInfoField(12), 0u);
    EXPECT_EQ(d.Dev.TrackInfo[6], 0);
}

// The length 0x0020 in bytes 0-1 is kept in host order, so DiscInfo[0] is 0x20 and DiscInfo[1] is
// 0, while bytes 2 and 4 stay as received.
TEST(MmcCommands, DiscInformationLengthWordInHostOrder) {
    TTestDevice d;
    TScriptedLayer t;
    std::vector<uint8_t> di(34, 0);
    di[1] = 0x20;
    di[2] = 0x1E; // erasable, last session complete, disc complete
    di[4] = 3;
    t->Queue.push_back(Ok(di));
    ASSERT_TRUE(d.Dev.ReadDiscInformation());
    EXPECT_EQ(d.Dev.DiscInfo[0], 0x20);
    EXPECT_EQ(d.Dev.DiscInfo[1], 0x00);
    EXPECT_EQ(d.Dev.DiscInfo[2], 0x1E);
    EXPECT_EQ(d.Dev.DiscInfo[4], 3);
    // The raw form zeroes DiscInfo whatever buffer it reads into.
    t->Queue.push_back(Ok({0x00, 0x02, 0x01, 0x01}));
    uint8_t raw[8];
    EXPECT_TRUE(d.Dev.ReadDiscInformationRaw(raw, 8));
    EXPECT_EQ(d.Dev.DiscInfo[2], 0);
    EXPECT_EQ(raw[2], 0x01);
    EXPECT_EQ(raw[3], 0x01);
}

// Mode data length 28, plus its own two bytes, makes 30 bytes copied. ModeSense10 zeroes
// destinationSize + 1 = 256 bytes first, so bytes 30 to 255 end up 0.
TEST(MmcCommands, ModeSenseZeroesDestinationAndCopiesReply) {
    TTestDevice d;
    TScriptedLayer t;
    uint8_t dest[300];
    std::memset(dest, 0x55, sizeof dest);
    std::vector<uint8_t> reply(30, 0);
    reply[1] = 28; // mode data length: 30 bytes in all
    reply[8] = 0x2A;
    reply[9] = 20;
    reply[29] = 0x99;
    t->Queue.push_back(Ok(reply));
    ASSERT_TRUE(d.Dev.ModeSense10(0x2A, dest, 255, 254, true));
    EXPECT_EQ(dest[8], 0x2A);
    EXPECT_EQ(dest[29], 0x99);
    for (int i = 30; i < 256; ++i)
        ASSERT_EQ(dest[i], 0) << i;
    EXPECT_EQ(dest[256], 0x55); // destinationSize + 1 bytes only

    std::memset(dest, 0x55, sizeof dest);
    t->Queue.push_back(Check(5, 0x24, 0));
    // On failure the same 256 bytes are zeroed, and byte 256 keeps its 0x55.
    EXPECT_FALSE(d.Dev.ModeSense10(0x2A, dest, 255, 254, false));
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(dest[255], 0);
    EXPECT_EQ(dest[256], 0x55);
}

TEST(MmcCommands, ModeSelectSendsTheList) {
    TTestDevice d;
    TScriptedLayer t;
    std::vector<uint8_t> list(60);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<uint8_t>(i * 3);
    // MODE SELECT sends the list unchanged, all 60 bytes as the data-out buffer.
    EXPECT_TRUE(d.Dev.ModeSelect10(list.data(), 60));
    EXPECT_EQ(t->Log[0].Out, list);
}

TEST(MmcCommands, BufferCapacityIsStored) {
    TTestDevice d;
    TScriptedLayer t;
    // Bytes 4-7 give the total buffer size 0x00200000 and bytes 8-11 the free space 0x001F8000,
    // both big-endian.
    t->Queue.push_back(Ok({0x00, 0x0A, 0, 0, 0x00, 0x20, 0x00, 0x00, 0x00, 0x1F, 0x80, 0x00}));
    uint32_t total = 0, free_ = 0;
    EXPECT_TRUE(d.Dev.ReadBufferCapacity(total, free_));
    EXPECT_EQ(total, 0x200000u);
    EXPECT_EQ(free_, 0x1F8000u);
    // The same values are also kept on the device as DeviceBufferSize and DeviceFreeBufferSize.
    EXPECT_EQ(d.Dev.DeviceBufferSize, 0x200000u);
    EXPECT_EQ(d.Dev.DeviceFreeBufferSize, 0x1F8000u);
}

TEST(MmcCommands, TimeStampStructure) {
    TTestDevice d;
    TScriptedLayer t;
    // SEND DVD STRUCTURE with format 0x0F and 22 bytes: a length word of 20 and six zero bytes.
    // Then come year, month, day, hour, minute and second as fourteen ASCII digits, with two-digit
    // fields zero-padded.
    EXPECT_TRUE(d.Dev.SendDVDStructureTimeStamp(EncodeDateTime({2026, 12, 3, 4, 5, 6})));
    ASSERT_EQ(t->Log.size(), 1u);
    EXPECT_EQ(t->Log[0].Cdb(),
              (std::vector<uint8_t>{0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0x00, 0x16, 0, 0}));
    const std::vector<uint8_t> expected = {0x00, 0x14, 0,   0,   0,   0,   0,   0,   '2', '0', '2',
                                           '6',  '1',  '2', '0', '3', '0', '4', '0', '5', '0', '6'};
    EXPECT_EQ(t->Log[0].Out, expected);
}

TEST(MmcCommands, InquiryKeepsOnlyTheDeclaredBytes) {
    TTestDevice d;
    TScriptedLayer t;
    std::vector<uint8_t> inq(96, 'X');
    inq[0] = 5;
    // Additional length 31 plus the 5-byte header means 36 bytes are kept, so byte 36 reads 0
    // though the reply had 'X' there.
    inq[4] = 31; // 36 bytes in all
    t->Queue.push_back(Ok(inq));
    EXPECT_TRUE(d.Dev.Inquiry());
    EXPECT_EQ(d.Dev.InquiryData[35], 'X');
    EXPECT_EQ(d.Dev.InquiryData[36], 0);
}

TEST(MmcCommands, WaitForReady) {
    TTestDevice d;
    TScriptedLayer t;
    // GET CONFIGURATION: a CD-R; disc information fails twice, then TEST UNIT
    // READY fails once.
    std::vector<uint8_t> cdr(16, 0);
    cdr[3] = 12;
    cdr[7] = 0x09;
    int discInfoCalls = 0, turCalls = 0;
    // Replies by opcode: 0x46 is GET CONFIGURATION with the profile in byte 7, 0x51 is READ DISC
    // INFORMATION and 0x00 is TEST UNIT READY. Any other opcode gets sense key 5, ILLEGAL REQUEST.
    t->Responder = [&](const TSRB_ExecSCSICmd &r) -> TScriptedReply {
        switch (r.CDBByte[0]) {
        case 0x46:
            return Ok(cdr);
        case 0x51:
            return ++discInfoCalls <= 2 ? Check(2, 0x04, 0x07) : Ok({0, 0x20, 0x0E});
        case 0x00:
            return ++turCalls <= 1 ? Check(2, 0x04, 0x07) : Ok();
        default:
            return Check(5, 0x20, 0);
        }
    };
    // For the CD-R profile, WaitForReady polls disc information until its third call succeeds,
    // then TEST UNIT READY until its second call succeeds.
    EXPECT_TRUE(d.Dev.WaitForReady(100, 1));
    EXPECT_EQ(discInfoCalls, 3);
    EXPECT_EQ(turCalls, 2);

    // DVD-RAM skips the disc information step; a drive that never gets
    // ready runs out of its budget, and one that has no disc (MEDIUM NOT
    // PRESENT) or is gone is not waited for at all.
    std::vector<uint8_t> ram = cdr;
    // Profile 0x12 is DVD-RAM, so disc information is never asked and discInfoCalls stays 0 in
    // every case.
    ram[7] = 0x12;
    struct Case {
        const char *what;
        uint8_t asc, ascq;
        int polls;
    } cases[] = {
        {"becoming ready", 0x04, 0x01, 6}, // 10, 8, 6, 4, 2, 0 then below zero
        {"no disc, tray closed", 0x3A, 0x01, 1},
        {"no disc, tray open", 0x3A, 0x02, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        discInfoCalls = 0;
        turCalls = 0;
        t->Responder = [&](const TSRB_ExecSCSICmd &r) -> TScriptedReply {
            switch (r.CDBByte[0]) {
            case 0x46:
                return Ok(ram);
            case 0x51:
                ++discInfoCalls;
                return Ok({0, 0x20});
            case 0x00:
                ++turCalls;
                return Check(2, c.asc, c.ascq);
            default:
                return Check(5, 0x20, 0);
            }
        };
        // With a budget of 10 and a step of 2, a drive that stays becoming-ready is polled six
        // times. MEDIUM NOT PRESENT (ASC 0x3A), with either tray state, ends the wait after one
        // poll.
        EXPECT_FALSE(d.Dev.WaitForReady(10, 2));
        EXPECT_EQ(discInfoCalls, 0);
        EXPECT_EQ(turCalls, c.polls);
    }
    // The disc information step ends at once too when the disc is gone.
    discInfoCalls = 0;
    t->Responder = [&](const TSRB_ExecSCSICmd &r) -> TScriptedReply {
        if (r.CDBByte[0] == 0x46) return Ok(cdr);
        if (r.CDBByte[0] == 0x51) ++discInfoCalls;
        return Check(2, 0x3A, 0);
    };
    // With a CD-R profile and every other command answering MEDIUM NOT PRESENT, the disc
    // information step stops after its first call despite a budget of 1800000.
    EXPECT_FALSE(d.Dev.WaitForReady(1800000, 5000));
    EXPECT_EQ(discInfoCalls, 1);
}

TEST(ByteOrder, SwapsBetweenMmcAndHost) {
    // L2MW swaps the two bytes of a word.
    EXPECT_EQ(L2MW(0x1234), 0x3412);
    EXPECT_EQ(L2MW(0x00FF), 0xFF00);
    // L2MDW reverses all four bytes of a double word, converting between MMC big-endian and host
    // order.
    EXPECT_EQ(L2MDW(0x12345678u), 0x78563412u);
    EXPECT_EQ(L2MDW(0x000000FFu), 0xFF000000u);
}

} // namespace

// WRITE (10) and READ (10) on sequential and overwritable media, test
// writes, write parameters at write time, and the drive buffer.
#include "VrecTestSupport.h"

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

using ReadWrite = RecorderTest;

// A CD-R written with write type 1 takes data only at the next writable address (NWA). A blank
// disc has its NWA at 0, so the write at 5 fails with 21h/02h. After 10 blocks at 0 the NWA is 10,
// so writes at 0 and at 11 fail the same way. The write of 5 blocks at 10 succeeds and moves the
// NWA to 15.
TEST_F(ReadWrite, SequentialWritesOnlyAtTheNextWritableAddress) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    EXPECT_SENSE(write(5, 2), SenseKey::IllegalRequest, 0x21, 0x02);
    ASSERT_GOOD(write(0, 10));
    EXPECT_SENSE(write(0, 1), SenseKey::IllegalRequest, 0x21, 0x02);
    EXPECT_SENSE(write(11, 1), SenseKey::IllegalRequest, 0x21, 0x02);
    ASSERT_GOOD(write(10, 5));
    EXPECT_EQ(nextWritableAddress(), 15u);
    // The blocks read back must equal pattern(3, 4), the same per-address pattern that write()
    // lays down.
    Reply r = read(3, 4);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data, pattern(3, 4));
}

// Block 90 is the NWA here, but 20 blocks from 90 would end at 110 on a 100-block disc. That write
// fails with 21h/00h (out of range), not 21h/02h. Exactly 10 blocks still fit.
TEST_F(ReadWrite, NothingBeyondTheCapacity) {
    InsertOptions small;
    small.blocks = 100;
    insert(MediumKind::DvdR, small);
    ASSERT_GOOD(setWriteParameters(0, true));
    ASSERT_GOOD(write(0, 90));
    EXPECT_SENSE(write(90, 20), SenseKey::IllegalRequest, 0x21, 0x00);
    EXPECT_GOOD(write(90, 10));
    Reply t = trackInformation(1);
    EXPECT_EQ(t.be32(16), 0u); // no free blocks left
}

// Nothing is readable before the first write, so block 0 is out of range. Once 20 blocks are
// written and flushed, blocks 0 to 19 read. Blocks 20 and 21 give a medium error. Block 22 lies
// past the recorded area and is out of range again.
TEST_F(ReadWrite, ReadingUnwrittenOrRunOutBlocksFails) {
    insert(MediumKind::CdR);
    EXPECT_SENSE(read(0, 1).result, SenseKey::IllegalRequest, 0x21, 0x00);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 20));
    ASSERT_GOOD(synchronizeCache());
    EXPECT_GOOD(read(19, 1).result);
    // The two run-out blocks of the TAO track don't decode.
    Reply runOut = read(20, 1);
    EXPECT_SENSE(runOut.result, SenseKey::MediumError, 0x11, 0x00);
    // The sense information field carries the first block that failed to decode.
    EXPECT_EQ(runOut.result.sense.information, 20u);
    EXPECT_SENSE(read(22, 1).result, SenseKey::IllegalRequest, 0x21, 0x00);
}

TEST_F(ReadWrite, TestWriteStoresNothing) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, false, true));
    // Two writes of 31 blocks move the simulated NWA from 0 to 62, so the drive refuses a rewrite
    // at 0 even though nothing is stored.
    ASSERT_GOOD(write(0, 31));
    ASSERT_GOOD(write(31, 31));
    EXPECT_SENSE(write(0, 1), SenseKey::IllegalRequest, 0x21, 0x02); // the simulation moves on
    ASSERT_GOOD(synchronizeCache());
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x0F, 0); // still blank
    EXPECT_EQ(nextWritableAddress(), 0u);
    EXPECT_SENSE(read(0, 1).result, SenseKey::IllegalRequest, 0x21, 0x00);
    // This also checks the disc model itself, not only what the drive reports: no block was
    // recorded.
    EXPECT_EQ(vr_.status(drive_).disc->recordedExtent(), 0u);
}

// One write-parameter case; name becomes the test-name suffix through the instantiation lambda.
struct ParamCase {
    const char *name;
    MediumKind kind;
    uint8_t writeType, trackMode;
    uint8_t asc; // 0: accepted
};
QB_PRINTS_AS_NAME(ParamCase)

class WriteParameters : public RecorderTest, public ::testing::WithParamInterface<ParamCase> {};

// MODE SELECT of the page must succeed for every case. The combination is judged only by the first
// WRITE, which either succeeds or fails with ILLEGAL REQUEST, c.asc and ASCQ 0.
TEST_P(WriteParameters, AreCheckedAtWriteTime) {
    const ParamCase &c = GetParam();
    insert(c.kind);
    ASSERT_GOOD(setWriteParameters(c.writeType, true, false, c.trackMode));
    CommandResult r = write(0, 1);
    if (c.asc == 0)
        EXPECT_GOOD(r);
    else
        EXPECT_SENSE(r, SenseKey::IllegalRequest, c.asc, 0x00);
}

// CD SAO without a cue sheet and DVD-RW SAO without a reservation fail with 2Ch. CD track mode 0
// fails with 64h. DVD+RW accepts write type 2 because it ignores the page.
INSTANTIATE_TEST_SUITE_P(
    Media, WriteParameters,
    ::testing::Values(ParamCase{"CdTao", MediumKind::CdR, 1, 4, 0},
                      ParamCase{"CdSaoWithoutCueSheet", MediumKind::CdR, 2, 4, 0x2C},
                      ParamCase{"CdAudioTrackMode", MediumKind::CdR, 1, 0, 0x64},
                      ParamCase{"DvdIncremental", MediumKind::DvdR, 0, 5, 0},
                      ParamCase{"DvdSaoWithoutReservation", MediumKind::DvdRwSequential, 2, 5,
                                0x2C},
                      ParamCase{"DvdPlusRwIgnoresPage", MediumKind::DvdPlusRw, 2, 5, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// RESERVE TRACK reserves 101 blocks, and 100 of them are written. SYNCHRONIZE CACHE then fills
// block 100 and closes the disc. The track size stays 101, and the write at 101 fails with 21h/02h
// because the disc is complete.
TEST_F(ReadWrite, DvdRDiscAtOnceIsPaddedAndClosedBySynchronizeCache) {
    insert(MediumKind::DvdR);
    ASSERT_GOOD(setWriteParameters(2, false));
    ASSERT_GOOD(none({0x53, 0, 0, 0, 0, 0, 0, 0, 101, 0})); // RESERVE TRACK 101 blocks
    Reply t = trackInformation(1);
    EXPECT_EQ(t.data[6] & 0x80, 0x80); // reserved
    EXPECT_EQ(t.be32(24), 101u);
    ASSERT_GOOD(write(0, 100));
    ASSERT_GOOD(synchronizeCache());
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x0F, 0x0E); // complete, last session complete
    Reply t1 = trackInformation(1);
    EXPECT_EQ(t1.be32(24), 101u);
    // Block 100 was never sent by the host, yet it reads back as 2048 zero bytes: the padding
    // added on close.
    Reply pad = read(100, 1);
    ASSERT_GOOD(pad.result);
    EXPECT_EQ(pad.data, Bytes(2048, 0));
    EXPECT_SENSE(write(101, 1), SenseKey::IllegalRequest, 0x21, 0x02);
}

// READ DISC STRUCTURE format 0 is sent with an allocation of 0x0C00 = 3072 bytes. The length field
// reads 2050, so 2052 bytes move and the residual is 3072 - 2052 = 1020. SEND DISC STRUCTURE
// format 0Fh takes 22 bytes whose length field is 20. On a CD-R the READ is refused with 30h/02h.
TEST_F(ReadWrite, DvdStructureOnDvdOnly) {
    insert(MediumKind::DvdR);
    Reply r = in({0xAD, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x00, 0, 0}, 3072);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.be16(0), 2050u);
    EXPECT_EQ(r.data[4], 0x25);
    EXPECT_EQ(r.be32(12) - r.be32(8) + 1, 2298496u);
    EXPECT_EQ(r.result.residual, 3072u - 2052u);
    Bytes stamp(22, 0);
    stamp[1] = 0x14;
    EXPECT_GOOD(out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp));
    insert(MediumKind::CdR);
    EXPECT_SENSE(in({0xAD, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x00, 0, 0}, 3072).result,
                 SenseKey::IllegalRequest, 0x30, 0x02);
}

// One overwritable medium, named for the test suffix.
struct RandomCase {
    const char *name;
    MediumKind kind;
};
QB_PRINTS_AS_NAME(RandomCase)

class Overwritable : public RecorderTest, public ::testing::WithParamInterface<RandomCase> {};

// Writes 5000 to 5002, then 17 to 18, then 5001 again. The rewrite of 5001 stores the same
// per-address pattern it already held. Reading 4999 to 5002 therefore gives one zero block
// followed by pattern(5000, 3).
TEST_P(Overwritable, WritesAnywhereAndUnwrittenBlocksReadAsZeros) {
    insert(GetParam().kind);
    ASSERT_GOOD(write(5000, 3));
    ASSERT_GOOD(write(17, 2));
    ASSERT_GOOD(write(5001, 1)); // overwrite
    Reply r = read(4999, 4);
    ASSERT_GOOD(r.result);
    Bytes expected(2048, 0);
    Bytes p = pattern(5000, 3);
    expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(r.data, expected);
    EXPECT_EQ(read(0, 1).data, Bytes(2048, 0));
    const uint32_t capacity = vr_.status(drive_).disc->capacity();
    // Two blocks from capacity - 1 would pass the end, so the write fails with 21h/00h.
    EXPECT_SENSE(write(capacity - 1, 2), SenseKey::IllegalRequest, 0x21, 0x00);
    // READ CAPACITY reports the last block of the whole medium, capacity - 1, not the last block
    // written.
    Reply cap = in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(cap.be32(0), capacity - 1);
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x13, 0x12); // erasable, complete
}

// Covers DVD+RW, DVD-RAM and restricted-overwrite DVD-RW.
INSTANTIATE_TEST_SUITE_P(Media, Overwritable,
                         ::testing::Values(RandomCase{"DvdPlusRw", MediumKind::DvdPlusRw},
                                           RandomCase{"DvdRam", MediumKind::DvdRam},
                                           RandomCase{"DvdRwRestricted",
                                                      MediumKind::DvdRwRestricted}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(ReadWrite, BufferFillsWithWritesAndDrainsWithTime) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    // Reads READ BUFFER CAPACITY, checks that bytes 4 to 7 (total size) stay 2 MiB on every call,
    // and returns bytes 8 to 11, the free bytes.
    auto freeBytes = [&] {
        Reply r = in({0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12);
        EXPECT_GOOD(r.result);
        EXPECT_EQ(r.be32(4), 2048u * 1024);
        return r.be32(8);
    };
    EXPECT_EQ(freeBytes(), 2048u * 1024);
    ASSERT_GOOD(write(0, 31));
    ASSERT_GOOD(write(31, 31));
    const uint32_t afterWrites = freeBytes();
    // 62 blocks of 2048 bytes fill 126976 bytes of the buffer.
    EXPECT_EQ(afterWrites, 2048u * 1024 - 62 * 2048);
    clock_->advance(10); // 10 ms at 48x (8467 kB/s) drains 84670 bytes
    EXPECT_EQ(freeBytes(), afterWrites + 84670);
    // SYNCHRONIZE CACHE returns only when the buffer has drained completely, so the free space is
    // back to the full 2 MiB.
    ASSERT_GOOD(synchronizeCache());
    EXPECT_EQ(freeBytes(), 2048u * 1024);
}

// The loop makes 65 writes of 31 blocks each. At 8467 bytes per ms, the bound works out in integer
// arithmetic to 2093056 / 8467 - 63488 / 8467 = 247 - 7 = 240 ms of held time.
TEST_F(ReadWrite, AFullBufferHoldsTheWriteBack) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    const int64_t before = clock_->nowMs();
    for (uint32_t lba = 0; lba < 2000; lba += 31)
        ASSERT_GOOD(write(lba, 31));
    // 2000 blocks = 4 MB through a 2 MB buffer at 8467 kB/s: the drive made
    // the writes wait for at least the overflow to drain.
    EXPECT_GE(clock_->nowMs() - before, (2046 * 2048 - 2048 * 1024) / 8467 - 31 * 2048 / 8467);
}

} // namespace

namespace {

// Write type 0 with track mode 5 on DVD-R. The 64-block track is already a multiple of 16, so
// CLOSE TRACK (function 1, track 1 in bytes 4 and 5) leaves it at 64 blocks. The next 16 blocks
// open track 2 in the same session.
TEST_F(ReadWrite, DvdRIncrementalTracksAndAnAppendableBorder) {
    insert(MediumKind::DvdR);
    ASSERT_GOOD(setWriteParameters(0, true, false, 5));
    ASSERT_GOOD(write(0, 64));
    ASSERT_GOOD(synchronizeCache());
    EXPECT_EQ(nextWritableAddress(), 64u);                   // incremental: the track stays open
    ASSERT_GOOD(none({0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0})); // close track 1
    Reply t1 = trackInformation(1);
    EXPECT_EQ(t1.be32(24), 64u); // no run-out on DVD
    EXPECT_EQ(nextWritableAddress(), 64u);
    ASSERT_GOOD(write(64, 16)); // track 2 in the same session
    ASSERT_GOOD(closeSession());
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x0F, 0x01); // appendable, next session empty
    // Disc information byte 4 counts 2 sessions (the closed one and the empty next one), and byte
    // 5 names track 3 as the first track of that next session.
    EXPECT_EQ(di.data[4], 2);
    EXPECT_EQ(di.data[5], 3);
    // The closed session ends at 64 + 16 = 80, and the next session starts one border gap later.
    EXPECT_EQ(nextWritableAddress(), 80u + kDvdBorderGap);
    Reply toc1 = toc(1, false);
    ASSERT_GOOD(toc1.result);
    EXPECT_EQ(toc1.data[6], 1); // the closed session begins with track 1
}

} // namespace

namespace {

// READ (12) and READ CD read what READ (10) reads; READ CD only on CDs and
// only their user data.
TEST_F(ReadWrite, Read12AndReadCdReadTheUserData) {
    // The disc holds 20 blocks, 0 to 19, with no SYNCHRONIZE CACHE.
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 20));
    // READ (12) with the address in bytes 2 to 5 (3) and the length in bytes 6 to 9 (4).
    Reply r12 = in({0xA8, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0}, 4 * 2048);
    ASSERT_GOOD(r12.result);
    EXPECT_EQ(r12.data, pattern(3, 4));
    // READ CD with the length in bytes 6 to 8 (4). Byte 9 value 10h selects user data only.
    Reply cd = in({0xBE, 0x08, 0, 0, 0, 3, 0, 0, 4, 0x10, 0, 0}, 4 * 2048); // Mode 1 expected
    ASSERT_GOOD(cd.result);
    EXPECT_EQ(cd.data, pattern(3, 4));
    // No fields selected: nothing moves, the sectors are still checked.
    Reply nothing = in({0xBE, 0, 0, 0, 0, 3, 0, 0, 4, 0x00, 0, 0}, 2048);
    ASSERT_GOOD(nothing.result);
    EXPECT_EQ(nothing.result.residual, 2048u);
    // The buffer keeps its 0xEE fill, so not one byte moved.
    EXPECT_EQ(nothing.data, Bytes(2048, 0xEE));
    // Blocks 19 and 20: block 20 is past the written area, so the whole command is refused even
    // though it would move nothing.
    EXPECT_SENSE(in({0xBE, 0, 0, 0, 0, 19, 0, 0, 2, 0x00, 0, 0}, 0).result,
                 SenseKey::IllegalRequest, 0x21, 0x00);
    // Blocks 18 to 20 fail the same way, because the range crosses the end of the written area.
    EXPECT_SENSE(in({0xA8, 0, 0, 0, 0, 18, 0, 0, 0, 3, 0, 0}, 3 * 2048).result,
                 SenseKey::IllegalRequest, 0x21, 0x00);

    // Inserting a DVD-RAM replaces the CD-R. READ (12) still works, but READ CD is refused with
    // 30h/02h on a non-CD medium.
    insert(MediumKind::DvdRam);
    ASSERT_GOOD(write(0, 4));
    EXPECT_GOOD(in({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}, 4 * 2048).result);
    EXPECT_SENSE(in({0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, 2048).result,
                 SenseKey::IllegalRequest, 0x30, 0x02);
}

} // namespace

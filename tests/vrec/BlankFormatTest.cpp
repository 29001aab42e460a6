// Long operations: BLANK and FORMAT UNIT with progress, immediate and not,
// and the immediate session close.
#include "VrecTestSupport.h"

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// Fixture that records one closed, appendable session and polls the test clock forward until a
// long operation ends.
class LongOperations : public RecorderTest {
protected:
    // Writes and closes one appendable session of `blocks` blocks.
    void writeSession(uint16_t blocks) {
        const bool cd = vr_.status(drive_).disc->isCd();
        ASSERT_GOOD(setWriteParameters(cd ? 1 : 0, true)); // TAO on CD, incremental on DVD
        // Writing at the next writable address lets repeated calls stack sessions, as
        // BlankingTheLastSessionKeepsTheFirst does with two.
        ASSERT_GOOD(write(nextWritableAddress(), blocks));
        ASSERT_GOOD(synchronizeCache());
        ASSERT_GOOD(closeSession());
    }
    // Polls TEST UNIT READY every `stepMs` of drive time; returns the
    // progress values seen while NOT READY with `ascq`.
    std::vector<uint16_t> pollUntilReady(uint8_t ascq, int64_t stepMs) {
        std::vector<uint16_t> seen;
        // The 10000-round cap turns a drive that never becomes ready into a failure instead of an
        // endless loop.
        for (int i = 0; i < 10000; ++i) {
            // A GOOD reply to TEST UNIT READY ends the poll with the progress values gathered so
            // far, which may be none.
            CommandResult r = none({0x00, 0, 0, 0, 0, 0});
            if (r.ok()) return seen;
            EXPECT_TRUE(hasSense(r, SenseKey::NotReady, 0x04, ascq));
            EXPECT_TRUE(r.sense.progressValid);
            // Without a progress field there is nothing to record, and polling on would only
            // repeat the failed expectations.
            if (!r.sense.progressValid) return seen;
            seen.push_back(r.sense.progress);
            clock_->advance(stepMs);
        }
        ADD_FAILURE() << "never ready";
        return seen;
    }
};

struct BlankCase {
    const char *name;
    MediumKind kind;
    uint8_t type;    // 0 full, 1 minimal
    int64_t seconds; // how long the drive takes at time scale 1
};
QB_PRINTS_AS_NAME(BlankCase)

class Blanking : public LongOperations, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(Blanking, ImmediateBlankReportsProgressThenLeavesABlankDisc) {
    const BlankCase &c = GetParam();
    insert(c.kind);
    writeSession(50);
    // Disc status 1 in the low two bits of byte 2 confirms writeSession left the disc appendable,
    // not blank.
    ASSERT_EQ(discInformation().data[2] & 0x03, 1);
    // The 0x10 bit in byte 1 asks for an immediate return, so GOOD arrives at once while blanking
    // goes on; the case's blank type fills the low bits.
    ASSERT_GOOD(none({0xA1, uint8_t(0x10 | c.type), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // While blanking, disc information and REQUEST SENSE say so too.
    EXPECT_SENSE(discInformation().result, SenseKey::NotReady, 0x04, 0x07);
    // Half the run time should put progress at half of 65536: for CdRwMinimal, 30000 ms gives
    // about 32768, with 2 counts of slack.
    clock_->advance(c.seconds * 1000 / 2);
    // In fixed-format sense, bytes 12 and 13 hold ASC and ASCQ, byte 15 the sense-key-specific
    // valid bit, and bytes 16 and 17 the progress count.
    Reply s = in({0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_GOOD(s.result);
    EXPECT_EQ(s.data[12], 0x04);
    EXPECT_EQ(s.data[13], 0x07);
    EXPECT_EQ(s.data[15], 0x80);
    EXPECT_NEAR((s.data[16] << 8 | s.data[17]), 32768, 2);
    // INQUIRY still answers.
    EXPECT_GOOD(in({0x12, 0, 0, 0, 36, 0}, 36).result);

    // Steps of a tenth of the run time from the halfway point leave about five polls (6000 ms
    // steps for the 60 s case), hence the 4 to 6 bounds below.
    const std::vector<uint16_t> seen = pollUntilReady(0x07, c.seconds * 1000 / 10);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.back(), seen.front());
    EXPECT_LE(seen.size(), 6u); // done at the expected time

    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    EXPECT_EQ(di.data[2] & 0x0F, 0x00); // blank, empty
    EXPECT_EQ(di.data[2] & 0x10, 0x10); // erasable
    EXPECT_EQ(nextWritableAddress(), 0u);
    // LBA 0 no longer holds recorded data, so the read is refused with ASC 21h.
    EXPECT_SENSE(read(0, 1).result, SenseKey::IllegalRequest, 0x21, 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Media, Blanking,
    ::testing::Values(BlankCase{"CdRwMinimal", MediumKind::CdRw, 1, 60},
                      BlankCase{"CdRwFull", MediumKind::CdRw, 0, 600},
                      BlankCase{"DvdRwMinimal", MediumKind::DvdRwSequential, 1, 90},
                      BlankCase{"DvdRwFull", MediumKind::DvdRwSequential, 0, 1200}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(LongOperations, BlankWithoutImmediateReturnsWhenDone) {
    insert(MediumKind::CdRw);
    writeSession(10);
    const int64_t before = clock_->nowMs();
    // Without the immediate bit the call lasts until blanking ends; the 4800000 ms time-out
    // exceeds the 60 s minimal blank, so the clock moves by exactly 60000 ms.
    ASSERT_GOOD(none({0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4800000));
    EXPECT_EQ(clock_->nowMs() - before, 60000);
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
    // A time-out shorter than the operation: the command times out, the drive works on.
    ASSERT_GOOD(write(0, 10));
    // A full blank of 600 s against a 10000 ms limit: the transport times out, yet the next TEST
    // UNIT READY shows blanking still in progress.
    CommandResult r = none({0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10000);
    EXPECT_EQ(r.transport, Transport::TimedOut);
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::NotReady, 0x04, 0x07);
}

TEST_F(LongOperations, BlankRefusedOnWriteOnceMediaAndForOtherTypes) {
    insert(MediumKind::CdR);
    // An immediate minimal blank on a CD-R is refused with ASC 30h/05h.
    EXPECT_SENSE(none({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), SenseKey::IllegalRequest, 0x30,
                 0x05);
    insert(MediumKind::CdRw);
    // Blank type 2 is not accepted and comes back as an invalid CDB field.
    EXPECT_SENSE(none({0xA1, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), SenseKey::IllegalRequest, 0x24,
                 0x00);
}

TEST_F(LongOperations, BlankingTheLastSessionKeepsTheFirst) {
    insert(MediumKind::CdRw);
    writeSession(30);
    writeSession(30);
    ASSERT_EQ(toc(1, false).data[3], 2);
    // Blank type 6, not immediate, with a 600000 ms time-out, removes only the newer of the two
    // sessions.
    ASSERT_GOOD(none({0xA1, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 600000));
    Reply t = toc(1, false);
    ASSERT_GOOD(t.result);
    EXPECT_EQ(t.data[3], 1);
    // The address returns to its value after the first session alone: 30 blocks plus 2, then
    // 11400, the same offset the immediate-close test expects.
    EXPECT_EQ(nextWritableAddress(), 32u + 11400);
}

struct FormatCase {
    const char *name;
    MediumKind kind;
    Bytes list;
    uint32_t blocks;  // READ FORMAT CAPACITIES afterwards
    uint16_t profile; // after formatting
};
QB_PRINTS_AS_NAME(FormatCase)

class Formatting : public LongOperations, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formatting, FormatUnitReportsFormatInProgress) {
    const FormatCase &c = GetParam();
    insert(c.kind);
    // FORMAT UNIT with 0x11 sends the case's list and returns GOOD before formatting ends, so the
    // drive is polled for ASCQ 04h in 5000 ms steps.
    ASSERT_GOOD(out({0x04, 0x11, 0, 0, 0, 0}, c.list));
    const std::vector<uint16_t> seen = pollUntilReady(0x04, 5000);
    EXPECT_FALSE(seen.empty());
    // In READ FORMAT CAPACITIES, bytes 4 to 7 give the block count of the current capacity
    // descriptor and byte 8 its type.
    Reply fc = in({0x23, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 28);
    ASSERT_GOOD(fc.result);
    EXPECT_EQ(fc.be32(4), c.blocks);
    EXPECT_EQ(fc.data[8] & 0x03, 2); // formatted
    Reply conf = in({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(conf.be16(6), c.profile);
    ASSERT_GOOD(write(1000, 1));
    EXPECT_EQ(read(1000, 1).data, pattern(1000, 1));
}

INSTANTIATE_TEST_SUITE_P(Media, Formatting,
                         ::testing::Values(FormatCase{"DvdPlusRw",
                                                      MediumKind::DvdPlusRw,
                                                      {0x00, 0x82, 0x00, 0x08, 0, 0, 0, 0, 0x98, 0,
                                                       0, 0, 0, 0, 0, 0},
                                                      2295104,
                                                      0x001A},
                                           FormatCase{"DvdRam",
                                                      MediumKind::DvdRam,
                                                      {0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21,
                                                       0x20, 0x00, 0x00, 0x08, 0x00, 0, 0, 0, 0},
                                                      2236704,
                                                      0x0012},
                                           FormatCase{"DvdRwQuick",
                                                      MediumKind::DvdRwSequential,
                                                      {0x00, 0x82, 0x00, 0x08, 0, 0x23, 0x12, 0x80,
                                                       0x15 << 2, 0, 0, 0x10, 0, 0, 0, 0},
                                                      2298496,
                                                      0x0013}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(LongOperations, FormatUnitChecksItsList) {
    insert(MediumKind::DvdPlusRw);
    // Matches the DvdPlusRw case's list except that the byte at offset 8 is 0x00 instead of 0x98,
    // and it is four bytes shorter.
    Bytes wrongType{0x00, 0x82, 0x00, 0x08, 0, 0, 0, 0, 0x00, 0, 0, 0};
    EXPECT_SENSE(out({0x04, 0x11, 0, 0, 0, 0}, wrongType), SenseKey::IllegalRequest, 0x26, 0x00);
    // A 4-byte list holds no format descriptor and is refused as a parameter list length error
    // (1Ah).
    EXPECT_SENSE(out({0x04, 0x11, 0, 0, 0, 0}, Bytes(4, 0)), SenseKey::IllegalRequest, 0x1A, 0x00);
    EXPECT_SENSE(out({0x04, 0x01, 0, 0, 0, 0}, wrongType), SenseKey::IllegalRequest, 0x24, 0x00);
    insert(MediumKind::CdR);
    // The CD-R answers 30h/06h rather than the 26h given for this list on DVD+RW, so the medium
    // check comes first.
    EXPECT_SENSE(out({0x04, 0x11, 0, 0, 0, 0}, wrongType), SenseKey::IllegalRequest, 0x30, 0x06);
}

TEST_F(LongOperations, ImmediateCloseSessionReportsOperationInProgress) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 300));
    // The immediate flush returns at once; the poll waits it out in 1000 ms steps before the close
    // is sent.
    ASSERT_GOOD(synchronizeCache(true));
    pollUntilReady(0x07, 1000);
    ASSERT_GOOD(closeSession(true));
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::NotReady, 0x04, 0x07);
    const std::vector<uint16_t> seen = pollUntilReady(0x07, 5000);
    EXPECT_GE(seen.size(), 2u);
    // 300 written blocks plus 2, then 11400, give the next writable address once the close
    // finishes.
    EXPECT_EQ(nextWritableAddress(), 302u + 11400);
}

} // namespace

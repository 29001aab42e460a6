// DVD+R, DVD+R DL, BD-R and DVD-R DL, and incremental DVD-R/-RW, written
// with raw command blocks as the burners of the field write them: sessions
// of one track, closed by CLOSE TRACK/SESSION; their geometry, the disc and
// track information that tells it, finalizing, reserved tracks and the
// session limits of each medium.
#include "VrecTestSupport.h"

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

class Sequential : public RecorderTest {
protected:
    // The last track of the last session (disc information bytes 6/11): the
    // track that is being written.
    uint16_t lastTrack() {
        Reply di = discInformation();
        EXPECT_GOOD(di.result);
        return static_cast<uint16_t>(di.data[11] << 8 | di.data[6]);
    }
    CommandResult closeTrack(uint16_t track) {
        return none({0x5B, 0, 0x01, 0, uint8_t(track >> 8), uint8_t(track), 0, 0, 0, 0}, 600000);
    }
    CommandResult closeFunction(uint8_t function) {
        return none({0x5B, 0, function, 0, 0, 0, 0, 0, 0, 0}, 600000);
    }
    // One session of `blocks` blocks as growisofs and libburn write DVD+R
    // and BD-R: at the NWA, then SYNCHRONIZE CACHE, CLOSE TRACK, CLOSE SESSION.
    uint32_t writeSession(uint16_t blocks) {
        const uint32_t nwa = nextWritableAddress();
        EXPECT_GOOD(write(nwa, blocks));
        EXPECT_GOOD(synchronizeCache());
        EXPECT_GOOD(closeTrack(lastTrack()));
        EXPECT_GOOD(closeSession());
        return nwa;
    }
};

struct GeometryCase {
    const char *name;
    MediumKind kind;
    uint32_t unit; // a closed track is padded to it
    uint32_t gap;  // between a closed session and the next
};
QB_PRINTS_AS_NAME(GeometryCase)

class SessionGeometry : public Sequential, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(SessionGeometry, SessionsFollowEachOtherAndTheDiscStaysAppendable) {
    const GeometryCase &c = GetParam();
    insert(c.kind);
    // Page 05h has no say: a test write that closes the disc is still a real
    // write that leaves it appendable.
    ASSERT_GOOD(setWriteParameters(2, false, true));

    Reply blank = discInformation();
    EXPECT_EQ(blank.data[2] & 0x1F, 0x00); // blank, empty, not erasable
    EXPECT_EQ(lastTrack(), 1);

    const uint32_t start1 = writeSession(100);
    EXPECT_EQ(start1, 0u);
    const uint32_t size1 = (100 + c.unit - 1) / c.unit * c.unit;
    Reply t1 = trackInformation(1);
    ASSERT_GOOD(t1.result);
    EXPECT_EQ(t1.data[3], 1);          // session 1
    EXPECT_EQ(t1.data[7] & 0x01, 0);   // closed: no NWA
    EXPECT_EQ(t1.be32(8), 0u);         // start
    EXPECT_EQ(t1.be32(24), size1);     // padded to the ECC block or cluster
    EXPECT_EQ(t1.be32(28), size1 - 1); // last recorded address: the padding is recorded
    EXPECT_GOOD(read(size1 - 1, 1).result);
    EXPECT_EQ(read(99, 1).data[0], 99); // the data as written

    const uint32_t start2 = writeSession(40);
    EXPECT_EQ(start2, size1 + c.gap);
    const uint32_t end2 = start2 + (40 + c.unit - 1) / c.unit * c.unit;

    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    EXPECT_EQ(di.data[2] & 0x1F, 0x01); // appendable, next session empty
    EXPECT_EQ(di.data[4], 3);           // two closed, the empty third
    EXPECT_EQ(di.data[5], 3);           // first track of the last session: the next one
    EXPECT_EQ(di.data[6], 3);
    EXPECT_EQ(di.be32(20), vr_.status(drive_).disc->capacity()); // last possible lead-out

    Reply next = trackInformation(0xFF);
    ASSERT_GOOD(next.result);
    EXPECT_EQ(next.data[2], 3);
    EXPECT_EQ(next.data[3], 3);
    EXPECT_EQ(next.data[6] & 0x40, 0x40); // blank
    EXPECT_EQ(next.be32(12), end2 + c.gap);
    EXPECT_EQ(next.be32(12) + next.be32(16), vr_.status(drive_).disc->capacity());
    // The same track by its number, as libburn and growisofs ask for it.
    Reply byNumber = trackInformation(3);
    ASSERT_GOOD(byNumber.result);
    EXPECT_EQ(byNumber.be32(12), next.be32(12));

    // READ TOC format 1: the first track of the last complete session.
    Reply toc1 = toc(1, false, 0, 12);
    ASSERT_GOOD(toc1.result);
    EXPECT_EQ(toc1.data[3], 2);
    EXPECT_EQ(toc1.be32(8), start2);
    Reply cap = in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    EXPECT_EQ(cap.be32(0), end2 - 1);
    // The gap between the sessions holds nothing readable.
    if (c.gap) {
        EXPECT_SENSE(read(size1, 1).result, SenseKey::MediumError, 0x11, 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, SessionGeometry,
    ::testing::Values(GeometryCase{"DvdPlusR", MediumKind::DvdPlusR, 16, kDvdPlusSessionGap},
                      GeometryCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, 16, kDvdPlusSessionGap},
                      GeometryCase{"BdR", MediumKind::BdR, 32, 0}),
    [](const auto &p) { return std::string(p.param.name); });

struct FinalizeCase {
    const char *name;
    MediumKind kind;
    uint8_t function; // CLOSE TRACK/SESSION close function
    bool taken;
};
QB_PRINTS_AS_NAME(FinalizeCase)

class Finalize : public Sequential, public ::testing::WithParamInterface<FinalizeCase> {};

TEST_P(Finalize, TheFinalizingFunctionsOfEachMediumCloseTheDisc) {
    const FinalizeCase &c = GetParam();
    insert(c.kind);
    writeSession(32);
    // The open session with a track in it is closed and the disc with it.
    ASSERT_GOOD(write(nextWritableAddress(), 32));
    ASSERT_GOOD(closeTrack(lastTrack()));
    const CommandResult r = closeFunction(c.function);
    if (!c.taken) {
        EXPECT_SENSE(r, SenseKey::IllegalRequest, 0x24, 0x00);
        EXPECT_EQ(discInformation().data[2] & 0x03, 1); // still appendable
        return;
    }
    ASSERT_GOOD(r);
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x0F, 0x0E); // complete, last session complete
    EXPECT_EQ(di.data[4], 2);
    EXPECT_SENSE(trackInformation(0xFF).result, SenseKey::IllegalRequest, 0x24, 0x00);
    EXPECT_SENSE(write(vr_.status(drive_).disc->tracks().back().end(), 16),
                 SenseKey::IllegalRequest, 0x21, 0x02);
    EXPECT_SENSE(none({0x53, 0, 0, 0, 0, 0, 0, 0, 64, 0}), SenseKey::IllegalRequest, 0x2C, 0x00);
    EXPECT_SENSE(closeFunction(c.function), SenseKey::IllegalRequest, 0x2C, 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Finalize,
    ::testing::Values(FinalizeCase{"DvdPlusRMinimalRadius", MediumKind::DvdPlusR, 5, true},
                      FinalizeCase{"DvdPlusRFinalize", MediumKind::DvdPlusR, 6, true},
                      FinalizeCase{"DvdPlusRDlMinimalRadius", MediumKind::DvdPlusRDl, 5, true},
                      FinalizeCase{"BdRFinalize", MediumKind::BdR, 6, true},
                      FinalizeCase{"BdRHasNoMinimalRadius", MediumKind::BdR, 5, false},
                      FinalizeCase{"DvdPlusRFunction3", MediumKind::DvdPlusR, 3, false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Sequential, AClosedDiscIsFinalizedWithoutANewSession) {
    insert(MediumKind::DvdPlusR);
    writeSession(16);
    ASSERT_GOOD(closeFunction(6));
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x03, 2);
    EXPECT_EQ(di.data[4], 1); // the one closed session
}

TEST_F(Sequential, NothingToCloseOnABlankDisc) {
    insert(MediumKind::BdR);
    EXPECT_SENSE(closeSession(), SenseKey::IllegalRequest, 0x2C, 0x00);
    EXPECT_SENSE(closeFunction(6), SenseKey::IllegalRequest, 0x2C, 0x00);
    EXPECT_EQ(discInformation().data[2] & 0x03, 0);
}

struct ReserveCase {
    const char *name;
    MediumKind kind;
    uint32_t asked, reserved;
};
QB_PRINTS_AS_NAME(ReserveCase)

class Reserve : public Sequential, public ::testing::WithParamInterface<ReserveCase> {};

TEST_P(Reserve, AReservedTrackTakesWholeUnitsAndIsPaddedWhenClosed) {
    const ReserveCase &c = GetParam();
    insert(c.kind);
    const uint32_t n = c.asked;
    ASSERT_GOOD(none(
        {0x53, 0, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}));
    Reply t = trackInformation(1);
    ASSERT_GOOD(t.result);
    EXPECT_EQ(t.data[6] & 0x80, 0x80); // reserved
    EXPECT_EQ(t.be32(16), c.reserved); // free blocks in it
    EXPECT_EQ(t.be32(24), c.reserved);
    ASSERT_GOOD(write(0, 10));
    EXPECT_SENSE(write(10, uint16_t(c.reserved)), SenseKey::IllegalRequest, 0x21, 0x00);
    ASSERT_GOOD(closeTrack(1));
    ASSERT_GOOD(closeSession());
    EXPECT_EQ(trackInformation(1).be32(24), c.reserved);
    EXPECT_EQ(nextWritableAddress() >= c.reserved, true);
}

INSTANTIATE_TEST_SUITE_P(Media, Reserve,
                         ::testing::Values(ReserveCase{"DvdPlusR", MediumKind::DvdPlusR, 100, 112},
                                           ReserveCase{"BdR", MediumKind::BdR, 100, 128},
                                           ReserveCase{"DvdPlusRAligned", MediumKind::DvdPlusR, 160,
                                                       160}),
                         [](const auto &p) { return std::string(p.param.name); });

// The session tables of the media: DVD+R holds 153 sessions, BD-R one
// sequential recording range a track (7927), DVD-R DL one session. The
// session that fills the table closes the disc.
struct LimitCase {
    const char *name;
    MediumKind kind;
    int sessions;
};
QB_PRINTS_AS_NAME(LimitCase)

class SessionLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SessionLimit, TheLastSessionTheMediumHoldsClosesTheDisc) {
    const LimitCase &c = GetParam();
    Disc disc(c.kind);
    EXPECT_EQ(disc.figures().maxSessions, c.sessions);
    for (int s = 1; s <= c.sessions; ++s) {
        ASSERT_FALSE(disc.finalized()) << s;
        ASSERT_EQ(disc.status(), s == 1 ? DiscStatus::Blank : DiscStatus::Appendable);
        disc.recordSequential(16);
        disc.closeSession(false);
    }
    EXPECT_TRUE(disc.finalized());
    EXPECT_EQ(disc.status(), DiscStatus::Complete);
    EXPECT_EQ(disc.closedSessions(), c.sessions);
    EXPECT_EQ(disc.invisibleTrackNumber(), 0);
    EXPECT_EQ(disc.freeBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Media, SessionLimit,
                         ::testing::Values(LimitCase{"DvdPlusR", MediumKind::DvdPlusR, 153},
                                           LimitCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, 153},
                                           LimitCase{"BdR", MediumKind::BdR, 7927},
                                           LimitCase{"DvdRDl", MediumKind::DvdRDl, 1}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(Sequential, TheLastDvdPlusRSessionClosesTheDiscThroughTheDrive) {
    InsertOptions o;
    o.blocks = 153 * (16 + kDvdPlusSessionGap) + 1000; // room for more sessions than the table
    insert(MediumKind::DvdPlusR, o);
    for (int s = 1; s < 153; ++s)
        writeSession(16);
    Reply di = discInformation();
    ASSERT_EQ(di.data[2] & 0x03, 1);
    EXPECT_EQ(di.data[4] | di.data[9] << 8, 153); // 152 closed, the empty 153rd
    writeSession(16);
    di = discInformation();
    EXPECT_EQ(di.data[2] & 0x03, 2);
    EXPECT_EQ(di.data[4] | di.data[9] << 8, 153);
}

// DVD-R and DVD-RW written incrementally (write type 00h, link size 16,
// multi-session 11b) stay appendable, session after session; disc at once
// and a multi-session field of 00b close them.
struct IncrementalCase {
    const char *name;
    MediumKind kind;
    uint8_t multiSession; // page 05h byte 3 bits 7-6
    bool appendable;
};
QB_PRINTS_AS_NAME(IncrementalCase)

class Incremental : public Sequential, public ::testing::WithParamInterface<IncrementalCase> {};

TEST_P(Incremental, TheMultiSessionFieldDecidesWhetherTheDiscStaysOpen) {
    const IncrementalCase &c = GetParam();
    insert(c.kind);
    // Page 05h as an incremental writer sets it: write type 00h with BUFE and
    // LS_V, track mode 5, Mode 1 blocks, link size 16.
    Reply sense = in({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}, 128);
    ASSERT_GOOD(sense.result);
    Bytes list(60, 0);
    std::copy(sense.data.begin() + 8, sense.data.begin() + 60, list.begin() + 8);
    list[8 + 2] = 0x60;
    list[8 + 3] = static_cast<uint8_t>(c.multiSession << 6 | 0x05);
    list[8 + 4] = 0x08;
    list[8 + 5] = 16;
    ASSERT_GOOD(out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, list));

    writeSession(300);
    Reply di = discInformation();
    if (!c.appendable) {
        EXPECT_EQ(di.data[2] & 0x03, 2);
        return;
    }
    EXPECT_EQ(di.data[2] & 0x0F, 0x01);
    // The drive records whole ECC blocks: 300 blocks end at 304.
    EXPECT_EQ(nextWritableAddress(), 304 + kDvdBorderGap);
    writeSession(50);
    di = discInformation();
    EXPECT_EQ(di.data[2] & 0x0F, 0x01);
    EXPECT_EQ(di.data[4], 3);
    Reply toc1 = toc(1, false, 0, 12);
    EXPECT_EQ(toc1.be32(8), 304 + kDvdBorderGap);
}

// The burner's DVD-R preparation (SET STREAMING, the time stamp, RESERVE
// TRACK of the image plus one block) with incremental writing: the reserved
// track is written in pieces of 31 blocks, padded when closed, and the
// session closes with the disc left open for the next one.
class ReservedIncremental : public Sequential, public ::testing::WithParamInterface<MediumKind> {};

TEST_P(ReservedIncremental, AReservedTrackWrittenIncrementallyLeavesTheDiscOpen) {
    insert(GetParam());
    Reply sense = in({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}, 128);
    Bytes list(60, 0);
    std::copy(sense.data.begin() + 8, sense.data.begin() + 60, list.begin() + 8);
    list[8 + 2] = 0x60;
    list[8 + 3] = 0xC5;
    list[8 + 4] = 0x08;
    list[8 + 5] = 16;
    ASSERT_GOOD(out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, list));
    for (int session = 0; session < 2; ++session) {
        Bytes streaming(28, 0);
        streaming[10] = 0x23, streaming[11] = 0x12, streaming[14] = 0xAB, streaming[15] = 0xBD;
        streaming[18] = 0x03, streaming[19] = 0xE8, streaming[22] = 0x05, streaming[23] = 0x8A;
        streaming[26] = 0x03, streaming[27] = 0xE8;
        ASSERT_GOOD(out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, streaming));
        Bytes stamp(22, 0);
        stamp[1] = 0x14;
        ASSERT_GOOD(out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, stamp));
        const uint32_t nwa = nextWritableAddress();
        ASSERT_GOOD(none({0x53, 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0})); // 300 blocks
        for (uint32_t at = 0; at < 299; at += 31)
            ASSERT_GOOD(write(nwa + at, uint16_t(std::min<uint32_t>(31, 299 - at))));
        ASSERT_GOOD(synchronizeCache(true));
        for (CommandResult r = none({0x00, 0, 0, 0, 0, 0}); !r.ok();
             r = none({0x00, 0, 0, 0, 0, 0}))
            clock_->advance(1000);
        ASSERT_GOOD(closeTrack(lastTrack()));
        ASSERT_GOOD(closeSession());
        Reply di = discInformation();
        EXPECT_EQ(di.data[2] & 0x0F, 0x01) << session; // appendable, next session empty
        // 300 blocks reserved and padded, rounded up to whole ECC blocks.
        EXPECT_EQ(nextWritableAddress(), nwa + 304 + kDvdBorderGap) << session;
    }
    EXPECT_EQ(vr_.status(drive_).disc->closedSessions(), 2);
}

INSTANTIATE_TEST_SUITE_P(Media, ReservedIncremental,
                         ::testing::Values(MediumKind::DvdR, MediumKind::DvdRwSequential),
                         [](const auto &p) {
                             return std::string(p.param == MediumKind::DvdR ? "DvdR" : "DvdRw");
                         });

INSTANTIATE_TEST_SUITE_P(
    Media, Incremental,
    ::testing::Values(IncrementalCase{"DvdR", MediumKind::DvdR, 3, true},
                      IncrementalCase{"DvdRw", MediumKind::DvdRwSequential, 3, true},
                      IncrementalCase{"DvdRClosed", MediumKind::DvdR, 0, false},
                      // DVD-R DL takes one session, whatever the page says.
                      IncrementalCase{"DvdRDl", MediumKind::DvdRDl, 3, false}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace

// READ DISC INFORMATION, READ TRACK INFORMATION, READ TOC, READ CAPACITY,
// GET CONFIGURATION and READ FORMAT CAPACITIES against the MMC fields, for
// each medium and for a blank, an appendable and a finalized CD-R.
#include "VrecTestSupport.h"

#include <functional>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// ---- every medium: profile, size, erasable ---------------------------------

struct MediumCase {
    const char *name;
    MediumKind kind;
    CdLength cdLength;
    uint16_t profile;
    uint32_t freeBlocks;
    bool erasable;
    uint8_t discStatus;
};
QB_PRINTS_AS_NAME(MediumCase)

class MediumFigures : public RecorderTest, public ::testing::WithParamInterface<MediumCase> {};

// Each medium must report its own profile, erasable bit, disc status and free capacity
// consistently across GET CONFIGURATION, READ DISC INFORMATION, READ TRACK INFORMATION and READ
// FORMAT CAPACITIES. The CD length applies only to CD media; the other cases pass Min80, which
// their figures do not depend on.
TEST_P(MediumFigures, ProfileCapacityAndErasableAreTheMediumsOwn) {
    const MediumCase &m = GetParam();
    InsertOptions o;
    o.cdLength = m.cdLength;
    insert(m.kind, o);
    // GET CONFIGURATION with RT 2 returns only the feature named in bytes 2-3, here feature 0. The
    // reply is therefore the 8-byte header, with the current profile at bytes 6-7, followed by the
    // profile list feature.
    Reply conf = in({0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, 114);
    ASSERT_GOOD(conf.result);
    EXPECT_EQ(conf.be16(6), m.profile);
    // The profile list (feature 0) marks the current profile.
    ASSERT_EQ(conf.be16(8), 0u);
    bool marked = false;
    // Profile descriptors begin at offset 12, after the 8-byte header and the 4-byte feature
    // header, and are 4 bytes each. Byte 11 is the feature's additional length: a list of three
    // profiles gives 12, so the loop visits offsets 12, 16 and 20. Bit 0 of a descriptor's byte 2
    // is the current-profile flag.
    for (uint32_t at = 12; at < 12u + conf.data[11]; at += 4)
        if (conf.be16(at) == m.profile) marked = conf.data[at + 2] & 1;
    EXPECT_TRUE(marked);

    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    // In disc information byte 2, bit 4 is the erasable flag and the low two bits are the disc
    // status (0 empty, 2 complete).
    EXPECT_EQ(bool(di.data[2] & 0x10), m.erasable);
    EXPECT_EQ(di.data[2] & 0x03, m.discStatus);

    const bool cd = m.kind == MediumKind::CdR || m.kind == MediumKind::CdRw;
    // On CD the writable space is the invisible track, asked for as track FFh; every other medium
    // asks for track 1.
    Reply ti = trackInformation(cd ? 0xFF : 1);
    ASSERT_GOOD(ti.result);
    EXPECT_EQ(ti.be32(16), m.freeBlocks);
    // Bytes 12-15 hold the next writable address and bytes 16-19 the free blocks. Their sum equals
    // the capacity only if nothing has been written yet.
    EXPECT_EQ(ti.be32(12) + ti.be32(16), m.freeBlocks); // NWA 0 on a new disc

    // READ FORMAT CAPACITIES: bytes 4-7 are the block count of the first capacity descriptor. Its
    // block length is three bytes at 9-11, so the low 16 bits at 10 carry 2048.
    Reply fc = in({0x23, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 28);
    ASSERT_GOOD(fc.result);
    // The first descriptor's block count must match the free blocks of the blank track exactly.
    EXPECT_EQ(fc.be32(4), m.freeBlocks);
    EXPECT_EQ(fc.be16(10), 2048u);
}

// For every case, freeBlocks is the whole capacity of the new medium, and each test name is the
// case's name field.
INSTANTIATE_TEST_SUITE_P(
    Media, MediumFigures,
    ::testing::Values(
        MediumCase{"CdR80", MediumKind::CdR, CdLength::Min80, 0x0009, 359849, false, 0},
        MediumCase{"CdR74", MediumKind::CdR, CdLength::Min74, 0x0009, 332850, false, 0},
        MediumCase{"CdRw80", MediumKind::CdRw, CdLength::Min80, 0x000A, 359849, true, 0},
        MediumCase{"DvdR", MediumKind::DvdR, CdLength::Min80, 0x0011, 2298496, false, 0},
        MediumCase{"DvdRwSeq", MediumKind::DvdRwSequential, CdLength::Min80, 0x0014, 2298496, true,
                   0},
        MediumCase{"DvdRwRo", MediumKind::DvdRwRestricted, CdLength::Min80, 0x0013, 2298496, true,
                   2},
        MediumCase{"DvdPlusRw", MediumKind::DvdPlusRw, CdLength::Min80, 0x001A, 2295104, true, 0},
        MediumCase{"DvdRam", MediumKind::DvdRam, CdLength::Min80, 0x0012, 2236704, true, 2},
        MediumCase{"DvdPlusR", MediumKind::DvdPlusR, CdLength::Min80, 0x001B, 2295104, false, 0},
        MediumCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, CdLength::Min80, 0x002B, 4173824, false,
                   0},
        MediumCase{"DvdRDl", MediumKind::DvdRDl, CdLength::Min80, 0x0015, 4171712, false, 0},
        MediumCase{"BdR", MediumKind::BdR, CdLength::Min80, 0x0041, 12219392, false, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// ---- ATIP ---------------------------------------------------------------------

struct AtipCase {
    const char *name;
    MediumKind kind;
    CdLength cdLength;
    uint8_t discTypeByte; // byte 6: bit 7 always, bit 6 CD-RW
    uint8_t m, s, f;      // lead-out start
};
QB_PRINTS_AS_NAME(AtipCase)

class Atip : public RecorderTest, public ::testing::WithParamInterface<AtipCase> {};

// READ TOC format 4 returns the ATIP. Bytes 8-10 hold the lead-in start and bytes 12-14 the last
// possible lead-out start, both as minute, second and frame.
TEST_P(Atip, GivesDiscTypeBitsAndLeadOutStart) {
    const AtipCase &a = GetParam();
    InsertOptions o;
    o.cdLength = a.cdLength;
    insert(a.kind, o);
    Reply r = toc(4, true, 0, 26);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.be16(0), 26u);
    EXPECT_EQ(r.data[6] & 0xC0, a.discTypeByte);
    EXPECT_EQ(r.data[12], a.m);
    EXPECT_EQ(r.data[13], a.s);
    EXPECT_EQ(r.data[14], a.f);
    EXPECT_GE(r.data[8], 90); // lead-in starts before 00:00:00
    // A residual of 0 means the 26-byte allocation was filled completely.
    EXPECT_EQ(r.result.residual, 0u);
}

// A 74-minute CD-R ends its lead-out window at exactly 74:00:00. The 80-minute media end one frame
// short of 80:00:00.
INSTANTIATE_TEST_SUITE_P(
    Cd, Atip,
    ::testing::Values(AtipCase{"CdR80", MediumKind::CdR, CdLength::Min80, 0x80, 79, 59, 74},
                      AtipCase{"CdR74", MediumKind::CdR, CdLength::Min74, 0x80, 74, 0, 0},
                      AtipCase{"CdRw80", MediumKind::CdRw, CdLength::Min80, 0xC0, 79, 59, 74}),
    [](const auto &p) { return std::string(p.param.name); });

// ATIP exists only on CD media. On a DVD the same request is rejected as an invalid field in the
// CDB.
TEST_F(RecorderTest, AtipIsRefusedOnDvd) {
    insert(MediumKind::DvdR);
    EXPECT_SENSE(toc(4, true, 0, 26).result, SenseKey::IllegalRequest, 0x24, 0x00);
}

// ---- a CD-R blank, appendable, finalized --------------------------------------

enum class CdState { Blank, Appendable, Finalized };

struct CdStateCase {
    const char *name;
    CdState state;
    // Bits 0-1 are the disc status; bits 2-3 are the last session's state. For example, 0x0E is
    // complete (2) with a complete last session (3 << 2).
    uint8_t byte2;    // disc status, last session state (erasable 0)
    uint8_t sessions; // counting the open one
    uint8_t firstTrackLast, lastTrackLast;
    bool invisibleTrack; // READ TRACK INFORMATION FFh answers
    // These describe the invisible track: its start, which is also its NWA, and its free blocks.
    // Both are 0 when no such track exists.
    uint32_t nwa, freeBlocks;
    bool tocReadable;
    // Byte 3 of TOC format 1, the last complete session.
    uint8_t lastCompleteSession;
    uint32_t lastBlock; // READ CAPACITY
};
QB_PRINTS_AS_NAME(CdStateCase)

// One session of 300 blocks: a TAO track of 302 blocks; the next session
// would start at 302 + 11400.
class CdRStates : public RecorderTest, public ::testing::WithParamInterface<CdStateCase> {
protected:
    // The blank case stops right after insertion. The others record one 300-block track and close
    // the session. The flag passed to setWriteParameters is what separates an appendable disc from
    // a finalized one, as their expected status bytes 0x01 and 0x0E show.
    void SetUp() override {
        insert(MediumKind::CdR);
        if (GetParam().state == CdState::Blank) return;
        ASSERT_GOOD(setWriteParameters(1, GetParam().state == CdState::Appendable));
        ASSERT_GOOD(write(0, 300));
        ASSERT_GOOD(synchronizeCache());
        ASSERT_GOOD(closeSession());
    }
};

TEST_P(CdRStates, DiscInformation) {
    const CdStateCase &c = GetParam();
    Reply r = discInformation();
    ASSERT_GOOD(r.result);
    // The length field excludes itself, so 32 means a 34-byte block. Bytes 4, 5 and 6 are the low
    // bytes of the session count, the first track of the last session and its last track. Byte 9
    // is the session count's high byte.
    EXPECT_EQ(r.be16(0), 32u);
    EXPECT_EQ(r.data[2], c.byte2);
    EXPECT_EQ(r.data[3], 1);
    EXPECT_EQ(r.data[4], c.sessions);
    EXPECT_EQ(r.data[9], 0);
    EXPECT_EQ(r.data[5], c.firstTrackLast);
    EXPECT_EQ(r.data[6], c.lastTrackLast);
    // A finalized disc no longer offers a lead-out start here, so these bytes are checked only
    // while the disc can still be written.
    if (c.state != CdState::Finalized) {
        // Last possible lead-out start 79:59:74 (MSF).
        EXPECT_EQ(r.data[21], 79);
        EXPECT_EQ(r.data[22], 59);
        EXPECT_EQ(r.data[23], 74);
    }
    // The 34-byte block was delivered into a 56-byte transfer, leaving 22 bytes of residual.
    EXPECT_EQ(r.result.residual, 56u - 34u);
}

TEST_P(CdRStates, TrackInformation) {
    const CdStateCase &c = GetParam();
    Reply r = trackInformation(0xFF);
    // A finalized disc has no invisible track, so track FFh is an invalid field in the CDB.
    if (!c.invisibleTrack) {
        EXPECT_SENSE(r.result, SenseKey::IllegalRequest, 0x24, 0x00);
    } else {
        ASSERT_GOOD(r.result);
        EXPECT_EQ(r.be16(0), 34u);
        // Bit 0 of byte 7 is the NWA-valid flag; byte 2 is the low byte of the track number.
        EXPECT_EQ(r.data[7] & 0x01, 1);
        EXPECT_EQ(r.be32(8), c.nwa); // track start = NWA of a blank track
        EXPECT_EQ(r.be32(12), c.nwa);
        EXPECT_EQ(r.be32(16), c.freeBlocks);
        EXPECT_EQ(r.data[6] & 0x40, 0x40); // blank
        EXPECT_EQ(r.data[2], c.lastTrackLast);
    }
    // Track 1 once written: start 0, 300 blocks + 2 run-out.
    Reply t1 = trackInformation(1);
    // Track 1 exists in all three states; on a blank disc it is the invisible track itself.
    ASSERT_GOOD(t1.result);
    if (c.state != CdState::Blank) {
        EXPECT_EQ(t1.be32(24), 302u);
        EXPECT_EQ(t1.data[3], 1); // session
        // The low nibble of byte 5 is the track mode, 4 for the data track written here.
        EXPECT_EQ(t1.data[5] & 0x0F, 4);
        EXPECT_EQ(t1.data[6] & 0x40, 0);
        EXPECT_EQ(t1.be32(28), 299u); // last recorded address
    }
    // Track 0 never exists, and track 5 is beyond the last track in every state.
    EXPECT_SENSE(trackInformation(0).result, SenseKey::IllegalRequest, 0x24, 0x00);
    EXPECT_SENSE(trackInformation(5).result, SenseKey::IllegalRequest, 0x24, 0x00);
}

TEST_P(CdRStates, TocAndCapacity) {
    const CdStateCase &c = GetParam();
    // Formats 0, 1 and 2 must all fail alike until a session has been closed.
    for (uint8_t format : {0, 1, 2}) {
        Reply r = toc(format, false, 0);
        if (!c.tocReadable) {
            EXPECT_SENSE(r.result, SenseKey::IllegalRequest, 0x24, 0x00);
            continue;
        }
        ASSERT_GOOD(r.result);
        if (format == 1) {
            EXPECT_EQ(r.data[3], c.lastCompleteSession);
        }
    }
    // READ CAPACITY returns the last recorded block, 301 for the 302-block track (0-301), and the
    // block length. A blank disc reports 0.
    Reply cap = in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_GOOD(cap.result);
    EXPECT_EQ(cap.be32(0), c.lastBlock);
    EXPECT_EQ(cap.be32(4), 2048u);
}

// Appendable: NWA = 302 + 11400 = 11702, and free = 359849 - 11702 = 348147. Finalized: there is
// no invisible track, so both are 0.
INSTANTIATE_TEST_SUITE_P(CdR, CdRStates,
                         ::testing::Values(CdStateCase{"Blank", CdState::Blank, 0x00, 1, 1, 1, true,
                                                       0, 359849, false, 0, 0},
                                           CdStateCase{"Appendable", CdState::Appendable, 0x01, 2,
                                                       2, 2, true, 302 + 11400,
                                                       359849 - (302 + 11400), true, 1, 301},
                                           CdStateCase{"Finalized", CdState::Finalized, 0x0E, 1, 1,
                                                       1, false, 0, 0, true, 1, 301}),
                         [](const auto &p) { return std::string(p.param.name); });

// Writes 40 blocks into track 1 without closing anything, so the session stays open.
TEST_F(RecorderTest, OpenSessionShowsAnIncompleteTrackAndSession) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 40));
    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    // Disc status 1 (appendable) combined with last session state 1 (incomplete, 1 << 2) gives
    // 0x05.
    EXPECT_EQ(di.data[2], 0x05); // appendable, last session incomplete
    Reply t = trackInformation(0xFF);
    ASSERT_GOOD(t.result);
    // With the session still open, track FFh now resolves to the partly written track 1.
    EXPECT_EQ(t.data[2], 1);
    EXPECT_EQ(t.be32(12), 40u);
    EXPECT_EQ(t.data[6] & 0x40, 0); // not blank any more
    EXPECT_EQ(t.be32(28), 39u);     // last recorded address
    EXPECT_EQ(t.data[7], 0x03);     // NWA and LRA valid
    // The TOC lists closed sessions only.
    EXPECT_SENSE(toc(0, false).result, SenseKey::IllegalRequest, 0x24, 0x00);
}

// ---- replies keep their full length however short the allocation -------------

struct ShortReadCase {
    const char *name;
    std::vector<uint8_t> cdb; // allocation length 4 (or 8) already in it
    std::size_t allocation;
    std::size_t lengthFieldBytes; // 2 or 4; 1: the list length in byte 3
    uint32_t fullLength;          // what the length field must say
};
QB_PRINTS_AS_NAME(ShortReadCase)

class ShortAllocation : public RecorderTest, public ::testing::WithParamInterface<ShortReadCase> {};

// The allocation length inside the CDB, not the 64-byte buffer, must limit the transfer, yet the
// length field must still give the full size. Pre-filling the buffer with 0xEE shows that no byte
// past the allocation was touched.
TEST_P(ShortAllocation, HeaderCarriesFullLengthAndNothingIsWrittenPastTheAllocation) {
    const ShortReadCase &c = GetParam();
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 300));
    ASSERT_GOOD(synchronizeCache());
    ASSERT_GOOD(closeSession());
    Bytes buf(64, 0xEE);
    CommandBlock b{c.cdb.data(), c.cdb.size(), Direction::In, buf.data(), buf.size(), 10000};
    CommandResult r = vr_.execute(drive_, b);
    ASSERT_GOOD(r);
    // For example, an allocation of 4 into the 64-byte buffer leaves a residual of 60.
    EXPECT_EQ(r.residual, buf.size() - c.allocation);
    // The length is read as byte 3 alone, or as a big-endian 2-byte or 4-byte value at offset 0.
    const uint32_t length =
        c.lengthFieldBytes == 1 ? buf[3]
        : c.lengthFieldBytes == 2
            ? (uint32_t(buf[0]) << 8 | buf[1])
            : (uint32_t(buf[0]) << 24 | uint32_t(buf[1]) << 16 | uint32_t(buf[2]) << 8 | buf[3]);
    EXPECT_EQ(length, c.fullLength);
    for (std::size_t i = c.allocation; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
}

// Every case runs on a CD-R with one closed 300-byte-block session. Each fullLength excludes the
// length field itself: 2 bytes after it plus the descriptors for READ TOC, and the 8-byte mode
// parameter header minus its 2-byte length, giving 6, plus the page for MODE SENSE.
INSTANTIATE_TEST_SUITE_P(
    Replies, ShortAllocation,
    ::testing::Values(
        ShortReadCase{"DiscInformation", {0x51, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, 2, 32},
        ShortReadCase{"TrackInformation", {0x52, 1, 0, 0, 0, 1, 0, 0, 4, 0}, 4, 2, 34},
        ShortReadCase{"TocFormat2", {0x43, 0, 2, 0, 0, 0, 0, 0, 4, 0}, 4, 2, 2 + 11 * 5},
        ShortReadCase{"TocFormat0", {0x43, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, 2, 2 + 8 * 2},
        ShortReadCase{"FormatCapacities", {0x23, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, 1, 8},
        ShortReadCase{"ModeSense2A", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 8, 0}, 8, 2, 6 + 32 + 4 * 7},
        ShortReadCase{"ModeSense05", {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 8, 0}, 8, 2, 6 + 52},
        ShortReadCase{"BufferCapacity", {0x5C, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4, 2, 10}),
    [](const auto &p) { return std::string(p.param.name); });

// An unformatted DVD+RW lists two 8-byte descriptors, hence a list length of 16 even though only 4
// bytes are allocated.
TEST_F(RecorderTest, FormatCapacitiesListLengthCountsEveryDescriptor) {
    insert(MediumKind::DvdPlusRw);
    Reply r = in({0x23, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 4);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[3], 16); // current + one formattable (26h) descriptor
    Reply all = in({0x23, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 28);
    // The low two bits of the current descriptor's byte 8 are the descriptor type. The second
    // descriptor's format type sits in the upper six bits of its byte 4.
    EXPECT_EQ(all.data[8] & 0x03, 1); // unformatted
    EXPECT_EQ(all.data[12 + 4] >> 2, 0x26);
}

} // namespace

namespace {

// Track 1 holds 100 blocks plus 2 run-out blocks, so the next session starts at 102 + 11400.
TEST_F(RecorderTest, TrackInformationByAddressAndBySession) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 100));
    ASSERT_GOOD(synchronizeCache());
    ASSERT_GOOD(closeSession());
    // Builds READ TRACK INFORMATION with the address/number type in byte 1 (0 LBA, 2 session), the
    // value big-endian in bytes 2-5, and 36 bytes of allocation.
    auto byType = [&](uint8_t type, uint32_t value) {
        return in({0x52, type, uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                   uint8_t(value), 0, 0, 36, 0},
                  36);
    };
    EXPECT_EQ(byType(0, 50).data[2], 1);          // LBA inside track 1
    EXPECT_EQ(byType(0, 102 + 11400).data[2], 2); // LBA of the invisible track
    EXPECT_EQ(byType(2, 1).data[2], 1);           // session 1
    EXPECT_EQ(byType(2, 2).data[2], 2);           // the next, empty session
    // Only sessions 1 and 2 exist.
    EXPECT_SENSE(byType(2, 3).result, SenseKey::IllegalRequest, 0x24, 0x00);
    // LBA 359849 lies one past the last block of the invisible track, which runs from 11502 for
    // 359849 - 11502 blocks.
    EXPECT_SENSE(byType(0, 359849).result, SenseKey::IllegalRequest, 0x24, 0x00);
}

} // namespace

namespace {

// Starting track AAh selects only the lead-out descriptor: 2 bytes plus one 8-byte descriptor. Its
// start LBA 302 follows the 300-block track and its 2 run-out blocks.
TEST_F(RecorderTest, TocStartingTrackSelectsDescriptors) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 300));
    ASSERT_GOOD(synchronizeCache());
    ASSERT_GOOD(closeSession());
    Reply leadOutOnly = toc(0, false, 0xAA);
    ASSERT_GOOD(leadOutOnly.result);
    EXPECT_EQ(leadOutOnly.be16(0), 2u + 8);
    EXPECT_EQ(leadOutOnly.data[6], 0xAA);
    EXPECT_EQ(leadOutOnly.be32(8), 302u);
    // Only track 1 and session 1 are closed, so starting at track 2 (format 0) or session 2
    // (format 2) is an invalid field.
    EXPECT_SENSE(toc(0, false, 2).result, SenseKey::IllegalRequest, 0x24, 0x00);
    EXPECT_SENSE(toc(2, false, 2).result, SenseKey::IllegalRequest, 0x24, 0x00);
}

} // namespace

// GET CONFIGURATION: current profile and the features current for each medium;
// commands that need a disc.
#include "VrecTestSupport.h"

#include <map>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// Feature code -> current bit, from a GET CONFIGURATION reply.
std::map<uint16_t, bool> featuresOf(const Reply &r) {
    std::map<uint16_t, bool> out;
    // The length in bytes 0 to 3 counts the bytes after itself, hence +4, and it is capped at the
    // bytes actually transferred, so a truncated reply is read no further than its data.
    const uint32_t end =
        std::min<uint32_t>(r.be32(0) + 4, uint32_t(r.data.size() - r.result.residual));
    // Descriptors start after the 8-byte header, and each 4-byte descriptor header gives in byte 3
    // how many bytes follow: one at offset 8 with length 8 puts the next at 20; the loop stops
    // once a 4-byte header no longer fits.
    for (uint32_t at = 8; at + 4 <= end; at += 4 + r.data[at + 3])
        out[r.be16(at)] = r.data[at + 2] & 1;
    return out;
}

struct FeatureCase {
    const char *name;
    MediumKind kind;
    std::vector<uint16_t> current;    // must be current
    std::vector<uint16_t> notCurrent; // listed, not current
};
QB_PRINTS_AS_NAME(FeatureCase)

class Features : public RecorderTest, public ::testing::WithParamInterface<FeatureCase> {};

// Reads the full list with rt 0, then checks that rt 1 returns only current features and rt 2
// returns exactly the one asked for.
TEST_P(Features, CurrentOnesFollowTheMedium) {
    const FeatureCase &c = GetParam();
    insert(c.kind);
    // rt 0 starts from feature 0, with allocation 0400h (1024) in bytes 7 and 8.
    Reply all = in({0x46, 0x00, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024);
    ASSERT_GOOD(all.result);
    const auto f = featuresOf(all);
    for (uint16_t code : c.current) {
        // Checking count first keeps map::at from throwing on a missing code.
        ASSERT_TRUE(f.count(code)) << std::hex << code;
        EXPECT_TRUE(f.at(code)) << std::hex << code;
    }
    for (uint16_t code : c.notCurrent) {
        ASSERT_TRUE(f.count(code)) << std::hex << code;
        EXPECT_FALSE(f.at(code)) << std::hex << code;
    }
    // rt 1: only current features.
    Reply cur = in({0x46, 0x01, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024);
    for (const auto &[code, isCurrent] : featuresOf(cur))
        EXPECT_TRUE(isCurrent) << std::hex << code;
    // rt 2: just the one asked for, here CD track at once (002Dh).
    Reply one = in({0x46, 0x02, 0x00, 0x2D, 0, 0, 0, 0, 64, 0}, 64);
    const auto single = featuresOf(one);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.begin()->first, 0x2D);
}

INSTANTIATE_TEST_SUITE_P(
    Media, Features,
    ::testing::Values(
        FeatureCase{"CdR", MediumKind::CdR, {0x1E, 0x2D, 0x2E}, {0x1F, 0x21, 0x2F, 0x2A}},
        FeatureCase{"DvdR", MediumKind::DvdR, {0x1F, 0x21, 0x2F}, {0x1E, 0x2D, 0x23}},
        FeatureCase{"DvdPlusRw", MediumKind::DvdPlusRw, {0x1F, 0x23, 0x2A}, {0x2D, 0x2F}},
        FeatureCase{"DvdRam", MediumKind::DvdRam, {0x20, 0x23, 0x24}, {0x21, 0x2A}},
        FeatureCase{"DvdPlusR", MediumKind::DvdPlusR, {0x1F, 0x2B}, {0x21, 0x2F, 0x3B, 0x23, 0x40}},
        FeatureCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, {0x1F, 0x3B}, {0x2B, 0x21}},
        FeatureCase{"DvdRDl", MediumKind::DvdRDl, {0x1F, 0x21, 0x2F}, {0x2B, 0x3B}},
        FeatureCase{
            "BdR", MediumKind::BdR, {0x40, 0x41, 0x23}, {0x1F, 0x21, 0x20, 0x24, 0x2B, 0x38}},
        FeatureCase{"BdRe", MediumKind::BdRe, {0x40, 0x41, 0x23}, {0x1F, 0x20, 0x24, 0x2A}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(RecorderTest, TrayOpenMeansProfileZero) {
    // START STOP UNIT with 02h in byte 4 (eject bit set, start bit clear) opens the tray.
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0}));
    // An 8-byte allocation returns only the header, whose bytes 6 and 7 give the current profile,
    // 0 while the tray is open.
    Reply r = in({0x46, 0x02, 0, 0, 0, 0, 0, 0, 8, 0}, 8);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.be16(6), 0u);
    EXPECT_GT(r.be32(0), 4u); // the profile list is still there
}

struct NeedsDiscCase {
    const char *name;
    std::vector<uint8_t> cdb;
    Direction direction;
};
QB_PRINTS_AS_NAME(NeedsDiscCase)

class NeedsDisc : public RecorderTest, public ::testing::WithParamInterface<NeedsDiscCase> {};

TEST_P(NeedsDisc, AnEmptyClosedDriveAnswersMediumNotPresent) {
    // loseDiscAfter is set to 0 before any command, and every command below must then answer as a
    // closed drive with no disc.
    FaultPlan lose;
    lose.loseDiscAfter = 0;
    vr_.setFaults(drive_, lose);
    const NeedsDiscCase &c = GetParam();
    Bytes data(2048, 0);
    // Commands without a data phase get no buffer and length 0; the others share one zeroed
    // 2048-byte buffer in either direction.
    CommandBlock b{c.cdb.data(),
                   c.cdb.size(),
                   c.direction,
                   c.direction == Direction::None ? nullptr : data.data(),
                   c.direction == Direction::None ? 0 : data.size(),
                   10000};
    // Each listed command must get NOT READY with ASC 3Ah/01h, medium not present with the tray
    // closed.
    EXPECT_SENSE(vr_.execute(drive_, b), SenseKey::NotReady, 0x3A, 0x01);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NeedsDisc,
    ::testing::Values(
        NeedsDiscCase{"TestUnitReady", {0x00, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"Rezero", {0x01, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"ReadCapacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::In},
        NeedsDiscCase{"Read10", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Direction::In},
        NeedsDiscCase{"Write10", {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Direction::Out},
        NeedsDiscCase{"SyncCache", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"ReadToc", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, Direction::In},
        NeedsDiscCase{"DiscInfo", {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, Direction::In},
        NeedsDiscCase{"TrackInfo", {0x52, 1, 0, 0, 0, 1, 0, 0, 36, 0}, Direction::In},
        NeedsDiscCase{"ReserveTrack", {0x53, 0, 0, 0, 0, 0, 0, 1, 0, 0}, Direction::None},
        NeedsDiscCase{"SendOpc", {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"CloseSession", {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"Blank", {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None},
        NeedsDiscCase{"DvdStructure", {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}, Direction::In}),
    [](const auto &p) { return std::string(p.param.name); });

} // namespace

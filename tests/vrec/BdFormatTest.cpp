// BD-RE and BD-R formats: what READ FORMAT CAPACITIES offers, what FORMAT
// UNIT takes and how long it works, the disc it leaves (user blocks, spare
// areas, readable and writable), and the quick re-format that erases a BD-RE.
#include "VrecTestSupport.h"

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

class BdFormat : public RecorderTest {
protected:
    struct Descriptor {
        uint32_t blocks;
        uint8_t type; // format type, or the descriptor type of the first one
        uint32_t param;
    };
    std::vector<Descriptor> formatCapacities() {
        Reply r = in({0x23, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, 256);
        EXPECT_GOOD(r.result);
        std::vector<Descriptor> out;
        for (uint32_t at = 4; at + 8 <= 4u + r.data[3]; at += 8) {
            const bool current = at == 4;
            out.push_back({r.be32(at),
                           uint8_t(current ? r.data[at + 4] & 0x03 : r.data[at + 4] >> 2),
                           r.be32(at + 4) & 0xFFFFFF});
        }
        return out;
    }
    // FORMAT UNIT, immediate, with one format descriptor.
    CommandResult format(uint32_t blocks, uint8_t type, uint8_t subtype, uint32_t param = 0) {
        Bytes list = {0x00,
                      0x82, // FOV, immediate
                      0x00,
                      0x08,
                      uint8_t(blocks >> 24),
                      uint8_t(blocks >> 16),
                      uint8_t(blocks >> 8),
                      uint8_t(blocks),
                      uint8_t(type << 2 | subtype),
                      uint8_t(param >> 16),
                      uint8_t(param >> 8),
                      uint8_t(param)};
        return out({0x04, 0x11, 0, 0, 0, 0}, list);
    }
    // Seconds until TEST UNIT READY succeeds, polled every second, NOT READY
    // 04/04 with growing progress meanwhile.
    int secondsUntilReady() {
        uint16_t last = 0;
        for (int s = 0; s < 10000; ++s) {
            CommandResult r = none({0x00, 0, 0, 0, 0, 0});
            if (r.ok()) return s;
            EXPECT_TRUE(hasSense(r, SenseKey::NotReady, 0x04, 0x04)) << s;
            EXPECT_GE(r.sense.progress, last);
            last = r.sense.progress;
            clock_->advance(1000);
        }
        ADD_FAILURE() << "never ready";
        return -1;
    }
};

TEST_F(BdFormat, AnUnformattedBdReOffersItsFormatsAndTakesNoWrite) {
    insert(MediumKind::BdRe);
    const std::vector<Descriptor> d = formatCapacities();
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0].blocks, 12219392u); // unformatted: the whole disc
    EXPECT_EQ(d[0].type, 0x01);
    EXPECT_EQ(d[0].param, 2048u);
    // 00h the default; 30h with spares: default, largest, smallest; 31h none.
    const Descriptor expected[] = {{11826176, 0x00, 0x3000},
                                   {11826176, 0x30, 0x3000},
                                   {11564032, 0x30, 0x5000},
                                   {12088320, 0x30, 0x1000},
                                   {12219392, 0x31, 0x800}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d[i + 1].blocks, expected[i].blocks) << i;
        EXPECT_EQ(d[i + 1].type, expected[i].type) << i;
        EXPECT_EQ(d[i + 1].param, expected[i].param) << i;
    }
    Reply di = discInformation();
    EXPECT_EQ(di.data[2] & 0x1F, 0x10); // blank, erasable
    EXPECT_SENSE(write(0, 16), SenseKey::IllegalRequest, 0x30, 0x10);
}

struct FormatCase {
    const char *name;
    MediumKind kind;
    uint8_t type, subtype;
    uint32_t blocks;   // asked for
    uint32_t capacity; // user blocks afterwards; 0: refused
    int seconds;
};
QB_PRINTS_AS_NAME(FormatCase)

class Formats : public BdFormat, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, FormatUnitLeavesTheSizeAskedForAfterItsTime) {
    const FormatCase &c = GetParam();
    insert(c.kind);
    const CommandResult r = format(c.blocks, c.type, c.subtype);
    if (!c.capacity) {
        EXPECT_SENSE(r, SenseKey::IllegalRequest, 0x26, 0x00);
        EXPECT_EQ(formatCapacities()[0].type, 0x01); // still unformatted
        return;
    }
    ASSERT_GOOD(r);
    EXPECT_EQ(secondsUntilReady(), c.seconds);
    const std::vector<Descriptor> d = formatCapacities();
    EXPECT_EQ(d[0].type, 0x02); // formatted
    EXPECT_EQ(d[0].blocks, c.capacity);
    const uint32_t spare = 12219392 - c.capacity;
    // Spare area information: free and allocated spare blocks.
    Reply sa = in({0xAD, 0x01, 0, 0, 0, 0, 0, 0x0A, 0, 16, 0, 0}, 16);
    ASSERT_GOOD(sa.result);
    EXPECT_EQ(sa.be32(8), spare);
    EXPECT_EQ(sa.be32(12), spare);
    if (c.kind == MediumKind::BdRe) {
        EXPECT_EQ(discInformation().data[2] & 0x03, 2);
        ASSERT_GOOD(write(c.capacity - 16, 16)); // anywhere in the user area
        EXPECT_SENSE(write(c.capacity, 16), SenseKey::IllegalRequest, 0x21, 0x00);
        Reply ti = trackInformation(1);
        EXPECT_EQ(ti.be32(24), c.capacity);
    } else {
        // A BD-R with spares is appendable, its one session empty, and still
        // written at its next writable address.
        Reply di = discInformation();
        EXPECT_EQ(di.data[2] & 0x0F, 0x01);
        EXPECT_EQ(di.data[4], 1);
        EXPECT_EQ(in({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8).be32(0), 0u);
        EXPECT_EQ(nextWritableAddress(), 0u);
        EXPECT_EQ(trackInformation(0xFF).be32(16), c.capacity);
        ASSERT_GOOD(write(0, 32));
        // Spares are given once.
        EXPECT_SENSE(format(c.blocks, c.type, c.subtype), SenseKey::IllegalRequest, 0x2C, 0x00);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, Formats,
    ::testing::Values(
        FormatCase{"BdReDefault", MediumKind::BdRe, 0x00, 0, 11826176, 11826176, 120},
        FormatCase{"BdReSmallSpareQuickCertification", MediumKind::BdRe, 0x30, 3, 12088320,
                   12088320, 120},
        FormatCase{"BdReLargeSpareFullCertification", MediumKind::BdRe, 0x30, 2, 11564032, 11564032,
                   3600},
        FormatCase{"BdReSpareBetween", MediumKind::BdRe, 0x30, 3, 12000010, 12000000, 120},
        FormatCase{"BdReNoSpare", MediumKind::BdRe, 0x31, 1, 12219392, 12219392, 30},
        FormatCase{"BdReSpareTooLarge", MediumKind::BdRe, 0x30, 3, 11000000, 0, 0},
        FormatCase{"BdReBdRFormat", MediumKind::BdRe, 0x32, 1, 12088320, 0, 0},
        FormatCase{"BdRSpares", MediumKind::BdR, 0x32, 1, 12088320, 12088320, 30},
        FormatCase{"BdRDefaultSpares", MediumKind::BdR, 0x00, 1, 11826176, 11826176, 30},
        FormatCase{"BdRPseudoOverwrite", MediumKind::BdR, 0x32, 0, 12088320, 12088320, 30},
        // No random recording on this drive.
        FormatCase{"BdRRandomRecording", MediumKind::BdR, 0x00, 2, 11826176, 0, 0}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(BdFormat, AQuickReFormatErasesAFormattedBdReInSeconds) {
    insert(MediumKind::BdRe);
    ASSERT_GOOD(format(11826176, 0x00, 0));
    ASSERT_EQ(secondsUntilReady(), 120);
    ASSERT_GOOD(write(100, 16));
    ASSERT_EQ(read(100, 1).data[0], 100);
    // The same format again, or without spares, re-formats quickly.
    ASSERT_GOOD(format(11826176, 0x00, 0));
    EXPECT_EQ(secondsUntilReady(), 10);
    EXPECT_EQ(read(100, 1).data[0], 0); // what was written is gone
    EXPECT_EQ(vr_.status(drive_).disc->highWater(), 0u);
    ASSERT_GOOD(format(12219392, 0x31, 0));
    EXPECT_EQ(secondsUntilReady(), 10);
    EXPECT_EQ(formatCapacities()[0].blocks, 12219392u);
}

// A BD-R formatted for pseudo-overwrite (sub-type 00b) takes writes to its
// recorded blocks: the clusters they are in are recorded anew at the next
// writable address, and read back with the new data.
TEST_F(BdFormat, PseudoOverwriteRecordsReplacedClustersAtTheNextWritableAddress) {
    auto pow = [&] {
        Reply r = in({0x46, 0x02, 0x00, 0x38, 0, 0, 0, 0, 16, 0}, 16);
        return r.be16(8) == 0x38 && (r.data[10] & 0x01);
    };
    insert(MediumKind::BdR);
    EXPECT_FALSE(pow());
    ASSERT_GOOD(format(12088320, 0x32, 0));
    ASSERT_EQ(secondsUntilReady(), 30);
    EXPECT_TRUE(pow());
    vr_.flush();
    EXPECT_TRUE(vr_.store().loadDisc(drive_)->pseudoOverwrite()); // kept at rest
    ASSERT_GOOD(write(0, 64));
    ASSERT_GOOD(none({0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0}, 600000)); // close track 1
    ASSERT_EQ(nextWritableAddress(), 64u);

    ASSERT_GOOD(write(16, pattern(200, 16))); // in cluster 0
    EXPECT_EQ(read(16, 16).data, pattern(200, 16));
    EXPECT_EQ(read(0, 1).data, pattern(0, 1)); // the rest of the cluster kept
    EXPECT_EQ(nextWritableAddress(), 96u);     // one cluster recorded anew
    ASSERT_GOOD(write(30, pattern(300, 4)));   // across clusters 0 and 1
    EXPECT_EQ(nextWritableAddress(), 160u);
    EXPECT_EQ(read(33, 1).data, pattern(303, 1));

    // Blocks past the next writable address are not written, nor a write
    // that runs across it; the session is the drive's and is not closed.
    EXPECT_SENSE(write(200, 16), SenseKey::IllegalRequest, 0x21, 0x02);
    EXPECT_SENSE(write(150, 16), SenseKey::IllegalRequest, 0x21, 0x02);
    EXPECT_SENSE(closeSession(), SenseKey::IllegalRequest, 0x24, 0x00);
    EXPECT_EQ((discInformation().data[2] >> 2) & 0x03, 1); // the session stays open

    // Without pseudo-overwrite a BD-R is written at its next writable address only.
    insert(MediumKind::BdR);
    ASSERT_GOOD(write(0, 64));
    EXPECT_SENSE(write(16, 16), SenseKey::IllegalRequest, 0x21, 0x02);
}

TEST_F(BdFormat, ABdRWithDataTakesNoSpares) {
    insert(MediumKind::BdR);
    ASSERT_GOOD(write(0, 32));
    EXPECT_EQ(formatCapacities().size(), 1u); // nothing left to offer
    EXPECT_SENSE(format(12088320, 0x32, 1), SenseKey::IllegalRequest, 0x2C, 0x00);
}

} // namespace

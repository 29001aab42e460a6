// What burning programs ask besides reading and writing: GET EVENT STATUS
// NOTIFICATION, GET PERFORMANCE, MECHANISM STATUS, the DVD structure list,
// the write types MODE SELECT takes per medium, and session at once on CD.
#include "VrecTestSupport.h"

#include <functional>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// A cue sheet for one data track: pre-gap at `pregap`, data at `start`, lead-out at `end`.
Bytes cueSheet(int32_t pregap, int32_t start, int32_t end) {
    const Msf p = lbaToMsf(pregap), s = lbaToMsf(start), e = lbaToMsf(end);
    return Bytes{0x41, 0x00, 0x00, 0x14, 0, 0,   0,   0,   // lead-in
                 0x41, 0x01, 0x00, 0x10, 0, p.m, p.s, p.f, // track 1 index 0
                 0x41, 0x01, 0x01, 0x10, 0, s.m, s.s, s.f, // track 1 index 1
                 0x41, 0xAA, 0x01, 0x14, 0, e.m, e.s, e.f};
}

class StatusFixture : public RecorderTest {
protected:
    Reply eventStatus(uint8_t classes, bool polled = true) {
        return in({0x4A, uint8_t(polled ? 1 : 0), 0, 0, classes, 0, 0, 0, 16, 0}, 16);
    }
    CommandResult sendCue(const Bytes &cue) {
        const auto n = static_cast<uint32_t>(cue.size());
        return out({0x5D, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0}, cue);
    }
    // The feature descriptor's "current" bit.
    bool featureCurrent(uint16_t code) {
        Reply r = in({0x46, 0x02, uint8_t(code >> 8), uint8_t(code), 0, 0, 0, 0, 16, 0}, 16);
        return r.result.ok() && r.be16(8) == code && (r.data[10] & 0x01);
    }
};

using Events = StatusFixture;

TEST_F(Events, ANewDiscIsToldOnceAndLeavesTheUnitAttention) {
    vr_.insert(drive_, MediumKind::CdR);
    Reply r = eventStatus(0x10); // media class
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.be16(0), 6u);
    EXPECT_EQ(r.data[2], 4);    // media class reported
    EXPECT_EQ(r.data[3], 0x56); // supported: operational change, power, media, busy
    EXPECT_EQ(r.data[4], 2);    // new media
    EXPECT_EQ(r.data[5], 0x02); // present, tray closed
    r = eventStatus(0x10);
    EXPECT_EQ(r.data[4], 0); // told once
    // The event does not take the unit attention: TEST UNIT READY still gets it.
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::UnitAttention, 0x28, 0);
}

TEST_F(Events, TheTrayAndABusyDriveAreTold) {
    insert(MediumKind::CdRw);
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0})); // eject
    Reply r = eventStatus(0x10);
    EXPECT_EQ(r.data[4], 3);    // media removal
    EXPECT_EQ(r.data[5], 0x01); // tray open, no disc to see
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x03, 0}));
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::UnitAttention, 0x28, 0);

    ASSERT_GOOD(none({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})); // minimal blank, immediate
    r = eventStatus(0x40);                                         // device busy class
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[2], 6);
    EXPECT_EQ(r.data[5], 0x01); // busy
    EXPECT_GT(r.be16(6), 0u);
    clock_->advance(10 * 60 * 1000);
    EXPECT_EQ(eventStatus(0x40).data[5], 0x00);
}

TEST_F(Events, OnlyPolledAndOnlySupportedClasses) {
    EXPECT_SENSE(eventStatus(0x10, false).result, SenseKey::IllegalRequest, 0x24, 0);
    Reply r = eventStatus(0x08); // external request: not supported
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[2], 0x80); // NEA
    EXPECT_EQ(r.be16(0), 2u);
}

// MECHANISM STATUS: a drive without a changer tells its door; the
// eight-byte header is cut to the allocation length.
TEST_F(Events, MechanismStatusTellsTheDoor) {
    insert(MediumKind::CdR);
    const auto mechanism = [this](uint16_t allocation, std::size_t buffer) {
        return in({0xBD, 0, 0, 0, 0, 0, 0, 0, uint8_t(allocation >> 8), uint8_t(allocation), 0, 0},
                  buffer);
    };
    Reply r = mechanism(8, 8);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.result.residual, 0u);
    EXPECT_EQ(r.data[1], 0x00);                  // idle, door closed
    EXPECT_EQ(r.data[5], 0);                     // no slots
    ASSERT_GOOD(none({0x1B, 0, 0, 0, 0x02, 0})); // eject
    r = mechanism(8, 8);
    EXPECT_EQ(r.data[1], 0x10); // door open
    r = mechanism(2, 8);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.result.residual, 6u);
}

using Performance = StatusFixture;

TEST_F(Performance, WriteSpeedDescriptorsFollowTheMediumFastestFirst) {
    insert(MediumKind::DvdR);
    Reply r = in({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x03, 0}, 8 + 8 * 16);
    ASSERT_GOOD(r.result);
    // The default writer offers 16x, 8x, 4x and 2x on DVD.
    ASSERT_EQ(r.be32(0), 4u + 4 * 16);
    const uint32_t expected[] = {16 * 1385, 8 * 1385, 4 * 1385, 2 * 1385};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.be32(8 + 16 * i + 4), 2298496u - 1) << i; // end LBA
        EXPECT_EQ(r.be32(8 + 16 * i + 12), expected[i]) << i;
    }
    // The number of descriptors asked for limits what is sent, not the length field.
    r = in({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0}, 8 + 8 * 16);
    EXPECT_EQ(r.result.residual, 8u * 16 + 8 - 24);
    EXPECT_EQ(r.be32(0), 4u + 4 * 16);
}

TEST_F(Performance, NominalPerformanceIsTheSpeedInEffect) {
    insert(MediumKind::CdR);
    // SET CD SPEED to 16x writing.
    ASSERT_GOOD(none({0xBB, 0, 0xFF, 0xFF, 0x0B, 0x0E, 0, 0, 0, 0, 0, 0}));
    Reply r = in({0xAC, 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0}, 24); // write, nominal
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[4] & 0x02, 0x02);
    EXPECT_EQ(r.be32(8 + 4), cdKbps(16));
    EXPECT_EQ(r.be32(8 + 12), cdKbps(16));
    EXPECT_SENSE(in({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0}, 24).result,
                 SenseKey::IllegalRequest, 0x24, 0);
}

using DvdStructures = StatusFixture;

TEST_F(DvdStructures, TheListNamesWhatCanBeReadAndSent) {
    insert(MediumKind::DvdR);
    Reply r = in({0xAD, 0, 0, 0, 0, 0, 0, 0xFF, 0, 64, 0, 0}, 64);
    ASSERT_GOOD(r.result);
    ASSERT_EQ(r.be16(0), 2u + 4 * 4);
    EXPECT_EQ(Bytes(r.data.begin() + 4, r.data.begin() + 20),
              (Bytes{0x00, 0x40, 0x08, 0x04, 0x0F, 0x80, 0x00, 0x0C, 0x10, 0x40, 0x08, 0x04, 0xFF,
                     0x40, 0x00, 0x00}));
    // 10h repeats the physical format information.
    Reply p0 = in({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x04, 0, 0}, 2052);
    Reply p10 = in({0xAD, 0, 0, 0, 0, 0, 0, 0x10, 0x08, 0x04, 0, 0}, 2052);
    ASSERT_GOOD(p10.result);
    EXPECT_EQ(p0.data, p10.data);
    EXPECT_EQ(p10.data[4], 0x25); // DVD-R book type
}

// Physical format information of each DVD medium: book type, the layers and
// their track path, the data area and layer 0's end; DVD+ media name their
// maker and media type.
struct PhysicalCase {
    const char *name;
    MediumKind kind;
    uint8_t book;
    uint8_t layers; // byte 2 of the structure
    uint32_t dataEnd, layer0End;
};
QB_PRINTS_AS_NAME(PhysicalCase)

class PhysicalFormat : public StatusFixture, public ::testing::WithParamInterface<PhysicalCase> {};

TEST_P(PhysicalFormat, TellsTheMediumItsLayersAndItsDataArea) {
    const PhysicalCase &c = GetParam();
    insert(c.kind);
    Reply r = in({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x04, 0, 0}, 2052);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data[4], c.book);
    EXPECT_EQ(r.data[6], c.layers);
    EXPECT_EQ(r.be32(8), 0x030000u);
    EXPECT_EQ(r.be32(12), c.dataEnd);
    EXPECT_EQ(r.be32(16), c.layer0End);
    const bool plus = c.book >= 0x90;
    EXPECT_EQ(std::string(r.data.begin() + 23, r.data.begin() + 34),
              plus ? std::string("QUARNEL V01") : std::string(11, '\0'));
    // A BD structure cannot be read from a DVD.
    EXPECT_SENSE(in({0xAD, 0x01, 0, 0, 0, 0, 0, 0x00, 0, 120, 0, 0}, 120).result,
                 SenseKey::IllegalRequest, 0x30, 0x02);
}

INSTANTIATE_TEST_SUITE_P(
    Media, PhysicalFormat,
    ::testing::Values(
        PhysicalCase{"DvdR", MediumKind::DvdR, 0x25, 0x02, 0x030000 + 2298496 - 1, 0},
        PhysicalCase{"DvdPlusR", MediumKind::DvdPlusR, 0xA1, 0x02, 0x030000 + 2295104 - 1, 0},
        PhysicalCase{"DvdPlusRw", MediumKind::DvdPlusRw, 0x92, 0x04, 0x030000 + 2295104 - 1, 0},
        // Opposite track path: layer 1's sectors number the complement of layer 0's.
        PhysicalCase{"DvdPlusRDl", MediumKind::DvdPlusRDl, 0xE1, 0x32, 0xFCFFFF,
                     0x030000 + 2086912 - 1},
        PhysicalCase{"DvdRDl", MediumKind::DvdRDl, 0x25, 0x32, 0xFCFFFF, 0x030000 + 2085856 - 1}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(DvdStructures, TheDvdPlusRDlLayerBreakIsSetBeforeTheFirstWrite) {
    insert(MediumKind::DvdPlusRDl);
    auto boundary = [&] { return in({0xAD, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, 12); };
    Reply b = boundary();
    ASSERT_GOOD(b.result);
    EXPECT_EQ(b.data[4] & 0x80, 0); // not set yet
    EXPECT_EQ(b.be32(8), 2086912u); // the default: half the disc
    auto send = [&](uint32_t blocks) {
        Bytes d = {0,
                   10,
                   0,
                   0,
                   0,
                   0,
                   0,
                   0,
                   uint8_t(blocks >> 24),
                   uint8_t(blocks >> 16),
                   uint8_t(blocks >> 8),
                   uint8_t(blocks)};
        return out({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, d);
    };
    EXPECT_SENSE(send(2086912 + 16), SenseKey::IllegalRequest, 0x26, 0x00); // beyond layer 0
    EXPECT_SENSE(send(1000), SenseKey::IllegalRequest, 0x26, 0x00);         // not an ECC block
    ASSERT_GOOD(send(1024000));
    b = boundary();
    EXPECT_EQ(b.data[4] & 0x80, 0x80);
    EXPECT_EQ(b.be32(8), 1024000u);
    Reply p = in({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x04, 0, 0}, 2052);
    EXPECT_EQ(p.be32(16), 0x030000u + 1024000 - 1);
    ASSERT_GOOD(write(0, 16));
    EXPECT_SENSE(send(1024000), SenseKey::IllegalRequest, 0x2C, 0x00);
    // Single-layer media have no boundary to tell.
    insert(MediumKind::DvdPlusR);
    EXPECT_SENSE(boundary().result, SenseKey::IllegalRequest, 0x24, 0x00);
}

TEST_F(DvdStructures, BdStructuresAreReadWithTheBdMediaType) {
    insert(MediumKind::BdR);
    // Disc information: its identifier, the disc type, the maker's ids.
    Reply di = in({0xAD, 0x01, 0, 0, 0, 0, 0, 0x00, 0, 120, 0, 0}, 120);
    ASSERT_GOOD(di.result);
    EXPECT_EQ(di.be16(0), 114u);
    EXPECT_EQ(std::string(di.data.begin() + 4, di.data.begin() + 6), "DI");
    EXPECT_EQ(std::string(di.data.begin() + 12, di.data.begin() + 15), "BDR");
    EXPECT_EQ(std::string(di.data.begin() + 104, di.data.begin() + 113), "QUARNLV01");
    Reply list = in({0xAD, 0x01, 0, 0, 0, 0, 0, 0xFF, 0, 64, 0, 0}, 64);
    ASSERT_GOOD(list.result);
    ASSERT_EQ(list.be16(0), 2u + 3 * 4);
    EXPECT_EQ(list.data[4], 0x00);
    EXPECT_EQ(list.data[8], 0x0A);
    EXPECT_EQ(list.data[12], 0xFF);
    // The DVD structures and the DVD time stamp are not there.
    EXPECT_SENSE(in({0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x04, 0, 0}, 2052).result,
                 SenseKey::IllegalRequest, 0x30, 0x02);
    EXPECT_SENSE(out({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, Bytes(22, 0)),
                 SenseKey::IllegalRequest, 0x30, 0x05);
    insert(MediumKind::BdRe);
    di = in({0xAD, 0x01, 0, 0, 0, 0, 0, 0x00, 0, 120, 0, 0}, 120);
    EXPECT_EQ(std::string(di.data.begin() + 12, di.data.begin() + 15), "BDW");
}

TEST_F(Performance, BdSpeedsAreMultiplesOfTheBdBaseRate) {
    insert(MediumKind::BdR);
    Reply r = in({0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x03, 0}, 8 + 8 * 16);
    ASSERT_GOOD(r.result);
    // The default writer: 12x, 8x, 6x, 4x and 2x on BD; 1x = 4,495 kB/s.
    ASSERT_EQ(r.be32(0), 4u + 5 * 16);
    const uint32_t expected[] = {12 * 4495, 8 * 4495, 6 * 4495, 4 * 4495, 2 * 4495};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.be32(8 + 16 * i + 4), 12219392u - 1) << i;
        EXPECT_EQ(r.be32(8 + 16 * i + 8), 12u * 4495) << i; // read speed
        EXPECT_EQ(r.be32(8 + 16 * i + 12), expected[i]) << i;
    }
    // Page 2Ah tells the same speeds.
    Reply p = in({0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 255, 0}, 255);
    ASSERT_GOOD(p.result);
    EXPECT_EQ(p.be16(8 + 18), 12u * 4495); // maximum write speed
    EXPECT_EQ(p.be16(8 + 30), 5u);         // speed descriptors
    EXPECT_EQ(p.be16(8 + 32 + 2), 12u * 4495);
    // SET STREAMING to 6x: the drive writes at 6x.
    Bytes perf(28, 0);
    const uint32_t size = 6 * 4495;
    perf[20] = uint8_t(size >> 24), perf[21] = uint8_t(size >> 16), perf[22] = uint8_t(size >> 8),
    perf[23] = uint8_t(size);
    perf[26] = 0x03, perf[27] = 0xE8; // 1000 ms
    perf[14] = 0x10, perf[18] = 0x03, perf[19] = 0xE8;
    ASSERT_GOOD(out({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, perf));
    Reply now = in({0xAC, 0x04, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0}, 24);
    EXPECT_EQ(now.be32(8 + 12), 6u * 4495);
}

struct WriteTypeCase {
    const char *name;
    MediumKind medium;
    uint8_t writeType;
    bool taken;
};
QB_PRINTS_AS_NAME(WriteTypeCase)

class WriteTypes : public RecorderTest, public ::testing::WithParamInterface<WriteTypeCase> {};

TEST_P(WriteTypes, ModeSelectTakesWhatTheMediumOffers) {
    insert(GetParam().medium);
    const CommandResult r = setWriteParameters(GetParam().writeType, true);
    if (GetParam().taken)
        EXPECT_GOOD(r);
    else
        EXPECT_SENSE(r, SenseKey::IllegalRequest, 0x26, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Media, WriteTypes,
    ::testing::Values(WriteTypeCase{"CdrTrackAtOnce", MediumKind::CdR, 1, true},
                      WriteTypeCase{"CdrSessionAtOnce", MediumKind::CdR, 2, true},
                      WriteTypeCase{"CdrPacket", MediumKind::CdR, 0, false},
                      WriteTypeCase{"CdrRaw", MediumKind::CdR, 3, false},
                      WriteTypeCase{"DvdRIncremental", MediumKind::DvdR, 0, true},
                      WriteTypeCase{"DvdRDiscAtOnce", MediumKind::DvdR, 2, true},
                      WriteTypeCase{"DvdRTrackAtOnce", MediumKind::DvdR, 1, false},
                      WriteTypeCase{"DvdRLayerJump", MediumKind::DvdR, 4, false},
                      WriteTypeCase{"DvdPlusRwIgnoresThePage", MediumKind::DvdPlusRw, 1, true}),
    [](const auto &param) { return std::string(param.param.name); });

using SessionAtOnce = StatusFixture;

TEST_F(SessionAtOnce, TheDriveClosesTheSessionTheCueSheetLaidOut) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(2, true));
    EXPECT_TRUE(featureCurrent(0x002E));
    ASSERT_GOOD(sendCue(cueSheet(-150, 0, 400)));
    // The host writes the pre-gap first, from -150 on, then the track.
    EXPECT_SENSE(write(0, 31), SenseKey::IllegalRequest, 0x21, 0x02);
    ASSERT_GOOD(write(uint32_t(-150), Bytes(150 * 2048, 0)));
    for (uint32_t lba = 0; lba < 400; lba += 40)
        ASSERT_GOOD(write(lba, 40));
    EXPECT_SENSE(write(400, 1), SenseKey::IllegalRequest, 0x21, 0x00); // past the lead-out
    ASSERT_GOOD(synchronizeCache());

    const DriveStatus s = vr_.status(drive_);
    ASSERT_TRUE(s.disc);
    EXPECT_EQ(s.disc->closedSessions(), 1);
    ASSERT_EQ(s.disc->tracks().size(), 1u);
    EXPECT_EQ(s.disc->tracks()[0].start, 0u);
    EXPECT_EQ(s.disc->tracks()[0].size, 400u); // no run-out blocks at once
    EXPECT_EQ(nextWritableAddress(), 400u + 11400);
    EXPECT_EQ(read(123, 2).data, pattern(123, 2));
    EXPECT_EQ(discInformation().data[2] & 0x03, 1); // appendable
}

TEST_F(SessionAtOnce, CueSheetsOutOfPlaceOrOrderAreRefused) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    EXPECT_SENSE(sendCue(cueSheet(-150, 0, 400)), SenseKey::IllegalRequest, 0x2C, 0);
    ASSERT_GOOD(setWriteParameters(2, true));
    // Session at once needs its cue sheet before the data.
    EXPECT_SENSE(write(0, 1), SenseKey::IllegalRequest, 0x2C, 0);
    // The track must start at the next writable address.
    EXPECT_SENSE(sendCue(cueSheet(-100, 50, 400)), SenseKey::IllegalRequest, 0x26, 0);
    // An audio track (CTL without the data bit) is not taken.
    Bytes audio = cueSheet(-150, 0, 400);
    audio[16] = 0x01;
    EXPECT_SENSE(sendCue(audio), SenseKey::IllegalRequest, 0x26, 0);
    // Entries are 8 bytes each.
    EXPECT_SENSE(sendCue(Bytes(12, 0)), SenseKey::IllegalRequest, 0x1A, 0);
}

// A session-at-once write left unfinished ends with the disc that leaves the
// drive through a management call: the next disc takes a cue sheet of its own.
struct DiscChangeCase {
    const char *name;
    std::function<void(VirtualRecorder &, const std::filesystem::path &)> change;
};
QB_PRINTS_AS_NAME(DiscChangeCase)

class SessionAtOnceAfterDiscChange : public StatusFixture,
                                     public ::testing::WithParamInterface<DiscChangeCase> {};

TEST_P(SessionAtOnceAfterDiscChange, TheNextDiscTakesANewCueSheet) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    // A test write reserves nothing on the disc, so the same disc can come back.
    ASSERT_GOOD(setWriteParameters(2, true, true));
    ASSERT_GOOD(sendCue(cueSheet(-150, 0, 400)));
    ASSERT_GOOD(write(uint32_t(-150), Bytes(30 * 2048, 0)));

    GetParam().change(vr_, dir_.path() / "shelf");
    // The unit attention of the disc change is taken first.
    none({0x00, 0, 0, 0, 0, 0});
    ASSERT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
    EXPECT_GOOD(sendCue(cueSheet(-150, 0, 400)));
    EXPECT_GOOD(write(uint32_t(-150), Bytes(150 * 2048, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionAtOnceAfterDiscChange,
    ::testing::Values(DiscChangeCase{"Insert",
                                     [](VirtualRecorder &vr, const std::filesystem::path &) {
                                         vr.insert("0", MediumKind::CdR);
                                     }},
                      DiscChangeCase{"EjectAndInsert",
                                     [](VirtualRecorder &vr, const std::filesystem::path &) {
                                         vr.eject("0");
                                         vr.insert("0", MediumKind::CdR);
                                     }},
                      DiscChangeCase{"EjectAndLoad",
                                     [](VirtualRecorder &vr, const std::filesystem::path &) {
                                         vr.eject("0");
                                         vr.load("0");
                                     }},
                      DiscChangeCase{"ShelveAndUnshelve",
                                     [](VirtualRecorder &vr, const std::filesystem::path &shelf) {
                                         vr.shelveDisc("0", shelf);
                                         vr.unshelveDisc("0", shelf);
                                     }}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace

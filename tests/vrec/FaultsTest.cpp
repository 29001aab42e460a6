// Every injected fault fires as often as told, then disarms, and the store
// shows what fired.
#include "VrecTestSupport.h"

#include <functional>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace qb::vrec {
// Defined in the library's namespace so that googletest finds it through argument-dependent lookup
// when printing ReadFaults parameters. Every kind other than Unreadable prints as "corrupt".
[[maybe_unused]] void PrintTo(ReadFaultKind kind, std::ostream *os) {
    *os << (kind == ReadFaultKind::Unreadable ? "unreadable" : "corrupt");
}
} // namespace qb::vrec

namespace {

// Every fault test starts from a CD-R with write parameters set. arm hands the words straight to
// applyFaults, which throws VrecError on bad input. plan returns a fresh FaultPlan on each call,
// so counters read after a command reflect that command.
class Faults : public RecorderTest {
protected:
    void SetUp() override {
        insert(MediumKind::CdR);
        ASSERT_GOOD(setWriteParameters(1, true));
    }
    void arm(const std::vector<std::string> &words) { vr_.applyFaults(drive_, words); }
    FaultPlan plan() { return vr_.faults(drive_); }
};

// Two writes fail with NOT READY 04h/08h. The third succeeds, because the armed count has dropped
// to 0 while the fired count has reached 2.
TEST_F(Faults, NotReadyForTheNextWrites) {
    arm({"not-ready", "2"});
    EXPECT_SENSE(write(0, 1), SenseKey::NotReady, 0x04, 0x08);
    EXPECT_SENSE(write(0, 1), SenseKey::NotReady, 0x04, 0x08);
    // A failed write must leave the NWA where it was.
    EXPECT_EQ(nextWritableAddress(), 0u); // nothing was written
    EXPECT_GOOD(write(0, 1));
    EXPECT_EQ(plan().writeNotReady, 0);
    EXPECT_EQ(plan().firedWriteNotReady, 2);
}

// The fault answers with BUSY status rather than sense data, over a transport that still reports
// the command as delivered.
TEST_F(Faults, BusyForTheNextWrites) {
    arm({"busy", "3"});
    for (int i = 0; i < 3; ++i) {
        CommandResult r = write(0, 1);
        EXPECT_EQ(r.transport, Transport::Delivered);
        EXPECT_EQ(r.status, ScsiStatus::Busy);
    }
    EXPECT_GOOD(write(0, 1));
    EXPECT_EQ(plan().firedWriteBusy, 3);
    // Other commands were never affected.
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
}

// The first write covers 0-30 and misses LBA 40. The second covers 31-61 and hits it; its sense
// information field names 40, and none of its blocks are recorded.
TEST_F(Faults, MediumErrorOnceAtTheGivenAddress) {
    arm({"write-error", "40"});
    EXPECT_GOOD(write(0, 31));
    CommandResult r = write(31, 31); // covers 40
    EXPECT_SENSE(r, SenseKey::MediumError, 0x0C, 0x00);
    EXPECT_TRUE(r.sense.informationValid);
    EXPECT_EQ(r.sense.information, 40u);
    EXPECT_EQ(nextWritableAddress(), 31u);
    EXPECT_GOOD(write(31, 31)); // fired once
    // Once fired, the address disarms to -1.
    EXPECT_EQ(plan().writeErrorAt, -1);
    EXPECT_EQ(plan().firedWriteError, 1);
}

// The count is shared by both closeSession variants; the true/false argument does not reset or
// bypass it.
TEST_F(Faults, SessionCloseInProgressNTimes) {
    ASSERT_GOOD(write(0, 300));
    ASSERT_GOOD(synchronizeCache());
    arm({"close-in-progress", "2"});
    EXPECT_SENSE(closeSession(true), SenseKey::NotReady, 0x04, 0x07);
    EXPECT_SENSE(closeSession(false), SenseKey::NotReady, 0x04, 0x07);
    // The low nibble 0x05 means appendable with the session still incomplete. After the close it
    // reads 0x01: appendable with a new empty session.
    EXPECT_EQ(discInformation().data[2] & 0x0F, 0x05); // still open
    EXPECT_GOOD(closeSession(false));
    EXPECT_EQ(discInformation().data[2] & 0x0F, 0x01);
    EXPECT_EQ(plan().firedCloseInProgress, 2);
}

// Replaces the fixture's CD-R with a CD-RW. BLANK with byte 1 = 0x11 sets the immediate bit with
// blanking type 1. It is refused with 51h/00h, and the TEST UNIT READY that follows shows no
// background operation was left running.
TEST_F(Faults, RefuseBlankOnce) {
    insert(MediumKind::CdRw);
    arm({"refuse-blank"});
    EXPECT_SENSE(none({0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), SenseKey::MediumError, 0x51,
                 0x00);
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0})); // no operation started
    // The same blank without the immediate bit then succeeds, given a long timeout, since
    // refuse-blank fired only once.
    EXPECT_GOOD(none({0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 600000));
    EXPECT_EQ(plan().firedRefuseBlank, 1);
}

// The count lets three writes through. The fourth loses the disc (3Ah/01h), and every later
// command, TEST UNIT READY included, sees no medium.
TEST_F(Faults, LoseTheDiscMidRun) {
    arm({"lose-disc", "3"});
    EXPECT_GOOD(write(0, 10));
    EXPECT_GOOD(write(10, 10));
    EXPECT_GOOD(write(20, 10));
    EXPECT_SENSE(write(30, 10), SenseKey::NotReady, 0x3A, 0x01);
    EXPECT_SENSE(none({0x00, 0, 0, 0, 0, 0}), SenseKey::NotReady, 0x3A, 0x01);
    EXPECT_FALSE(vr_.status(drive_).disc.has_value());
    EXPECT_EQ(plan().firedLoseDisc, 1);
    EXPECT_EQ(plan().loseDiscAfter, -1);
}

// After one write the drive disappears. INQUIRY then gets no device at the transport level and its
// whole 36-byte residual stays undelivered, and eject throws. Only "clear" brings the drive back,
// and the disc's contents survive.
TEST_F(Faults, LoseTheDriveMidRunUntilCleared) {
    arm({"lose-drive", "1"});
    EXPECT_GOOD(write(0, 10));
    for (int i = 0; i < 3; ++i) {
        Reply r = in({0x12, 0, 0, 0, 36, 0}, 36);
        EXPECT_EQ(r.result.transport, Transport::NoDevice);
        EXPECT_EQ(r.result.residual, 36u);
        EXPECT_EQ(r.data[0], 0xEE); // nothing delivered
    }
    EXPECT_TRUE(plan().driveLost);
    EXPECT_EQ(plan().firedLoseDrive, 1);
    EXPECT_THROW(vr_.eject(drive_), VrecError);
    arm({"clear"});
    EXPECT_GOOD(in({0x12, 0, 0, 0, 36, 0}, 36).result);
    EXPECT_EQ(nextWritableAddress(), 10u); // the disc kept what it had
}

struct WordsCase {
    const char *name;
    std::vector<std::string> words;
};
QB_PRINTS_AS_NAME(WordsCase)

class BadFaultWords : public RecorderTest, public ::testing::WithParamInterface<WordsCase> {};

// Each malformed word list must throw before anything is armed, and the plan still reports nothing
// armed afterwards.
TEST_P(BadFaultWords, AreRefusedWithoutChangingThePlan) {
    EXPECT_THROW(vr_.applyFaults(drive_, GetParam().words), VrecError);
    EXPECT_FALSE(vr_.faults(drive_).anyArmed());
}

INSTANTIATE_TEST_SUITE_P(
    Words, BadFaultWords,
    ::testing::Values(WordsCase{"Empty", {}}, WordsCase{"Unknown", {"explode"}},
                      WordsCase{"MissingCount", {"not-ready"}},
                      WordsCase{"ZeroCount", {"busy", "0"}},
                      WordsCase{"NotANumber", {"write-error", "ten"}},
                      WordsCase{"Negative", {"lose-disc", "-1"}},
                      WordsCase{"TooMany", {"busy", "1", "2"}},
                      WordsCase{"ReadErrorWithoutRange", {"read-error"}},
                      WordsCase{"ReadErrorZeroCount", {"read-error", "5+0"}},
                      WordsCase{"ReadErrorNegative", {"read-error", "-5"}},
                      WordsCase{"ReadErrorBadCount", {"read-error", "5+x"}},
                      WordsCase{"ReadErrorTwoPlus", {"read-error", "5+1+1"}},
                      WordsCase{"ReadCorruptPastTheLastAddress", {"read-corrupt", "4294967295+2"}},
                      WordsCase{"ReadCorruptTooMany", {"read-corrupt", "5", "6"}}),
    [](const auto &p) { return std::string(p.param.name); });

// Applying faults twice accumulates them. The drive's "state" file keeps both armed values and
// fired counters, and the default of -9 tells a missing key apart from a stored 0.
TEST_F(Faults, ArmedAndFiredFaultsAreInTheStoreFile) {
    arm({"busy", "1"});
    arm({"write-error", "7"});
    write(0, 1); // busy fires
    const KeyValueFile f = KeyValueFile::load(vr_.store().driveDir(drive_) / "state");
    EXPECT_EQ(f.number("fault.write_busy", -9), 0);
    EXPECT_EQ(f.number("fired.write_busy", -9), 1);
    EXPECT_EQ(f.number("fault.write_error_at", -9), 7);
    const auto lines = vr_.faults(drive_).describe();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "busy: fired 1x");
    EXPECT_EQ(lines[1], "write-error: armed (LBA 7)");
}

// ---- Damaged sectors: unreadable, or read back changed -------------------

struct ReadCommandCase {
    const char *name;
    // The command block reading `count` blocks from `lba`.
    std::function<Bytes(uint32_t lba, uint32_t count)> cdb;
};
QB_PRINTS_AS_NAME(ReadCommandCase)

const ReadCommandCase kReadCommands[] = {
    {"Read10",
     [](uint32_t lba, uint32_t count) {
         return Bytes{0x28,         0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
                      uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
     }},
    {"Read12",
     [](uint32_t lba, uint32_t count) {
         return Bytes{0xA8,
                      0,
                      uint8_t(lba >> 24),
                      uint8_t(lba >> 16),
                      uint8_t(lba >> 8),
                      uint8_t(lba),
                      uint8_t(count >> 24),
                      uint8_t(count >> 16),
                      uint8_t(count >> 8),
                      uint8_t(count),
                      0,
                      0};
     }},
    // User data of sectors of any type.
    {"ReadCd",
     [](uint32_t lba, uint32_t count) {
         return Bytes{0xBE,
                      0,
                      uint8_t(lba >> 24),
                      uint8_t(lba >> 16),
                      uint8_t(lba >> 8),
                      uint8_t(lba),
                      uint8_t(count >> 16),
                      uint8_t(count >> 8),
                      uint8_t(count),
                      0x10,
                      0,
                      0};
     }},
};

class ReadFaults
    : public RecorderTest,
      public ::testing::WithParamInterface<std::tuple<ReadFaultKind, ReadCommandCase>> {
protected:
    // Records LBAs 0-39 in two 20-block writes, so every read in these tests stays on recorded
    // sectors.
    void SetUp() override {
        insert(MediumKind::CdR);
        ASSERT_GOOD(setWriteParameters(1, true));
        ASSERT_GOOD(write(0, 20));
        ASSERT_GOOD(write(20, 20));
    }
    bool unreadable() const { return std::get<0>(GetParam()) == ReadFaultKind::Unreadable; }
    // The buffer is sized to count blocks of 2048 bytes and pre-filled with 0xEE, so undelivered
    // data can be seen.
    Reply readWith(uint32_t lba, uint32_t count) {
        const Bytes cdb = std::get<1>(GetParam()).cdb(lba, count);
        Reply r;
        r.data.assign(std::size_t(count) * 2048, 0xEE);
        CommandBlock b{cdb.data(), cdb.size(), Direction::In, r.data.data(), r.data.size(), 10000};
        r.result = vr_.execute(drive_, b);
        return r;
    }
};

// Damage covers LBAs 10-12. Reading 10 blocks from 5 (5-14) or from 11 (11-20) meets it. An
// unreadable sector fails the whole command, with the first damaged LBA reached (10, then 11) in
// the sense information. A corrupt sector is delivered with its first byte inverted.
TEST_P(ReadFaults, HitTheDamagedSectorsAndNoOthers) {
    vr_.applyFaults(drive_, {unreadable() ? "read-error" : "read-corrupt", "10+3"});

    // Around the damage, and from inside it.
    for (uint32_t from : {5u, 11u}) {
        SCOPED_TRACE("from " + std::to_string(from));
        const Reply r = readWith(from, 10);
        if (unreadable()) {
            EXPECT_SENSE(r.result, SenseKey::MediumError, 0x11, 0x00);
            EXPECT_TRUE(r.result.sense.informationValid);
            // The first bad sector the command reaches.
            EXPECT_EQ(r.result.sense.information, std::max(from, 10u));
            EXPECT_EQ(r.result.residual, r.data.size());
            continue;
        }
        ASSERT_GOOD(r.result);
        for (uint32_t n = 0; n < 10; ++n) {
            const uint32_t lba = from + n;
            Bytes want = pattern(lba, 1);
            if (lba >= 10 && lba < 13) want[0] = static_cast<uint8_t>(~want[0]);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), r.data.begin() + n * 2048))
                << "sector " << lba;
        }
    }
    // Reads that miss the damage are untouched.
    for (const auto &[from, count] : {std::pair{0u, 10u}, std::pair{13u, 27u}}) {
        const Reply r = readWith(from, count);
        ASSERT_GOOD(r.result);
        EXPECT_EQ(r.data, pattern(from, static_cast<uint16_t>(count))) << "from " << from;
    }
    const FaultPlan p = vr_.faults(drive_);
    // The fired count is per command that met damage, not per sector, so the two reads above give
    // 2.
    EXPECT_EQ(unreadable() ? p.firedReadError : p.firedReadCorrupt, 2);
    EXPECT_EQ(unreadable() ? p.firedReadCorrupt : p.firedReadError, 0);
    // Damage stays: it is met again.
    EXPECT_EQ(readWith(12, 1).result.ok(), !unreadable());
    // What was written is still there; clearing the faults reads it again.
    vr_.applyFaults(drive_, {"clear"});
    const Reply r = readWith(5, 10);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data, pattern(5, 10));
}

// Every fault kind runs with every read command, six cases in all, each named from the kind and
// the command.
INSTANTIATE_TEST_SUITE_P(KindsAndCommands, ReadFaults,
                         ::testing::Combine(::testing::Values(ReadFaultKind::Unreadable,
                                                              ReadFaultKind::Corrupt),
                                            ::testing::ValuesIn(kReadCommands)),
                         [](const auto &p) {
                             return std::string(std::get<0>(p.param) == ReadFaultKind::Unreadable
                                                    ? "Unreadable"
                                                    : "Corrupt") +
                                    std::get<1>(p.param).name;
                         });

// Ranges 4-7, 5 and 6-13 overlap on sectors 5, 6 and 7. Each is still inverted only once, so
// sector 4 + n starts with ~(4 + n). Adding read-error 6 then fails the read at 6, although 6 is
// also marked corrupt.
TEST_F(Faults, OverlappingDamageCorruptsASectorOnceAndUnreadableWins) {
    ASSERT_GOOD(write(0, 20));
    arm({"read-corrupt", "4+4"});
    arm({"read-corrupt", "5"});
    arm({"read-corrupt", "6+8"});
    const Reply r = read(4, 4);
    ASSERT_GOOD(r.result);
    for (uint32_t n = 0; n < 4; ++n)
        EXPECT_EQ(r.data[n * 2048], static_cast<uint8_t>(~(4 + n))) << "sector " << 4 + n;
    arm({"read-error", "6"});
    const Reply bad = read(4, 4);
    EXPECT_SENSE(bad.result, SenseKey::MediumError, 0x11, 0x00);
    EXPECT_EQ(bad.result.sense.information, 6u);
}

// Only 0-19 are recorded, so a read of 15-29 hits unrecorded LBA 20 (21h/00h) before reaching the
// damage at 25. The read-error fault is therefore not counted.
TEST_F(Faults, AnUnrecordedSectorBeforeTheDamageAnswersFirst) {
    ASSERT_GOOD(write(0, 20));
    arm({"read-error", "25"});
    const Reply r = read(15, 15);
    EXPECT_SENSE(r.result, SenseKey::IllegalRequest, 0x21, 0x00);
    EXPECT_EQ(r.result.sense.information, 20u);
    EXPECT_EQ(plan().firedReadError, 0);
}

// Faults written by one recorder must be in the store for a later one. A single LBA is stored
// without "+count", the hex "0x200" is stored as 512, and describe groups both read-error ranges
// on one line.
TEST_F(Faults, DamagedRangesAreKeptInTheStoreAndSeenByTheNextRecorder) {
    TempDir dir;
    const std::filesystem::path store = dir.path() / "store";
    {
        VirtualRecorder vr(store, clock_);
        vr.insert("0", MediumKind::DvdRam);
        vr.applyFaults("0", {"read-error", "100+4"});
        vr.applyFaults("0", {"read-corrupt", "7"});
        vr.applyFaults("0", {"read-error", "0x200"});
    }
    const std::filesystem::path state =
        VirtualRecorder(store, clock_).store().driveDir("0") / "state";
    const KeyValueFile f = KeyValueFile::load(state);
    EXPECT_EQ(f.all("fault.read"),
              (std::vector<std::string>{"error 100+4", "corrupt 7", "error 512"}));

    VirtualRecorder vr(store, clock_);
    const FaultPlan p = vr.faults("0");
    ASSERT_EQ(p.readFaultCount, 3u);
    EXPECT_EQ(p.readFaults[0], (ReadFault{100, 4, ReadFaultKind::Unreadable}));
    EXPECT_EQ(p.readFaults[1], (ReadFault{7, 1, ReadFaultKind::Corrupt}));
    EXPECT_EQ(p.readFaults[2], (ReadFault{512, 1, ReadFaultKind::Unreadable}));
    EXPECT_EQ(p.describe(), (std::vector<std::string>{"read-error: armed (LBA 100+4, 512)",
                                                      "read-corrupt: armed (LBA 7)"}));
    vr.applyFaults("0", {"clear"});
    EXPECT_TRUE(KeyValueFile::load(state).all("fault.read").empty());
}

// Fills the table with kMaxReadFaults two-block ranges, alternating with corrupt at index 0, so
// the last, odd index is unreadable. One more range is refused with VrecError.
TEST_F(Faults, TheDamageTableHasRoomFor64Ranges) {
    for (uint32_t i = 0; i < kMaxReadFaults; ++i)
        arm({i % 2 ? "read-error" : "read-corrupt", std::to_string(i * 10) + "+2"});
    EXPECT_THROW(arm({"read-error", "5000"}), VrecError);
    const FaultPlan p = plan();
    EXPECT_EQ(p.readFaultCount, kMaxReadFaults);
    EXPECT_EQ(p.readFaults[kMaxReadFaults - 1],
              (ReadFault{(kMaxReadFaults - 1) * 10, 2, ReadFaultKind::Unreadable}));
}

} // namespace

namespace {

// The same faults on the DVD and BD media: a write error where it was armed,
// a session close (or finalization) that reports the operation in progress,
// a format refused.
struct MediumFaultCase {
    const char *name;
    MediumKind kind;
    uint8_t closeFunction; // CLOSE TRACK/SESSION function that closes the session
    uint8_t stateAfter;    // last session state then: 0 a new empty one, 3 the disc closed
};
QB_PRINTS_AS_NAME(MediumFaultCase)

class MediumFaults : public RecorderTest, public ::testing::WithParamInterface<MediumFaultCase> {};

// Write-error 40 lies inside the second 32-block write (32-63), so that write fails and leaves the
// NWA at 32. Track 1 is then closed with CLOSE TRACK/SESSION function 1. The case's own close
// function fails once as in progress, keeps session state 1 (incomplete) in bits 2-3 of byte 2,
// and succeeds on the retry.
TEST_P(MediumFaults, WriteErrorAndSessionCloseFaultsFireOnTheMedium) {
    const MediumFaultCase &c = GetParam();
    insert(c.kind);
    ASSERT_GOOD(setWriteParameters(0, true));
    vr_.applyFaults(drive_, {"write-error", "40"});
    ASSERT_GOOD(write(0, 32));
    CommandResult r = write(32, 32);
    EXPECT_SENSE(r, SenseKey::MediumError, 0x0C, 0x00);
    EXPECT_EQ(r.sense.information, 40u);
    EXPECT_EQ(nextWritableAddress(), 32u); // the failed write recorded nothing
    ASSERT_GOOD(write(32, 32));
    ASSERT_GOOD(synchronizeCache());
    ASSERT_GOOD(none({0x5B, 0, 0x01, 0, 0, 1, 0, 0, 0, 0}, 600000)); // close track 1

    vr_.applyFaults(drive_, {"close-in-progress", "1"});
    const std::initializer_list<uint8_t> close = {0x5B, 0, c.closeFunction, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_SENSE(none(close, 600000), SenseKey::NotReady, 0x04, 0x07);
    EXPECT_EQ((discInformation().data[2] >> 2) & 0x03, 1); // the session is still open
    EXPECT_GOOD(none(close, 600000));
    EXPECT_EQ((discInformation().data[2] >> 2) & 0x03, c.stateAfter);
    EXPECT_EQ(vr_.faults(drive_).firedCloseInProgress, 1);
    EXPECT_EQ(vr_.faults(drive_).firedWriteError, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Media, MediumFaults,
    ::testing::Values(MediumFaultCase{"DvdPlusRClose", MediumKind::DvdPlusR, 2, 0},
                      MediumFaultCase{"DvdPlusRFinalize", MediumKind::DvdPlusR, 6, 3},
                      MediumFaultCase{"DvdPlusRDlClose", MediumKind::DvdPlusRDl, 2, 0},
                      MediumFaultCase{"BdRClose", MediumKind::BdR, 2, 0},
                      MediumFaultCase{"BdRFinalize", MediumKind::BdR, 6, 3},
                      MediumFaultCase{"DvdRDlClose", MediumKind::DvdRDl, 2, 3}),
    [](const auto &p) { return std::string(p.param.name); });

// refuse-blank also refuses FORMAT UNIT on a BD-RE. The first format fails with 51h/00h and leaves
// the disc unformatted. The fault fires only once, so the same parameter list then formats the
// disc.
TEST_F(RecorderTest, ARefusedFormatLeavesTheBdReUnformatted) {
    insert(MediumKind::BdRe);
    vr_.applyFaults(drive_, {"refuse-blank"});
    const Bytes list = {0, 0x82, 0, 8, 0x00, 0xB4, 0x74, 0x00, 0x00, 0x00, 0x30, 0x00};
    EXPECT_SENSE(out({0x04, 0x11, 0, 0, 0, 0}, list), SenseKey::MediumError, 0x51, 0x00);
    EXPECT_FALSE(vr_.status(drive_).disc->formatted());
    EXPECT_GOOD(out({0x04, 0x11, 0, 0, 0, 0}, list));
    EXPECT_TRUE(vr_.status(drive_).disc->formatted());
    EXPECT_EQ(vr_.faults(drive_).firedRefuseBlank, 1);
}

} // namespace

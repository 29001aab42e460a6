// The store outlives the process, and two processes share a drive safely.
#include "VrecTestSupport.h"

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// Runs `body` in a child process with its own recorder on the same store;
// returns the child's exit status (0 = all went as expected).
template <class Body> pid_t spawn(const std::filesystem::path &store, Body body) {
    // The child builds its own recorder on the store and leaves through _exit, so the parent's
    // objects and atexit handlers never run in it. Exit code 3 means the body threw.
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            VirtualRecorder vr(store);
            code = body(vr);
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    return pid;
}

// Returns -1 when the wait fails or the child did not exit normally, e.g. it was killed by a
// signal.
int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every call goes to drive "0" with a 10000 timeout. An empty buffer is passed as a null pointer
// with length 0.
CommandResult exec(VirtualRecorder &vr, Bytes cdb, Direction dir, Bytes &data) {
    CommandBlock b{cdb.data(),  cdb.size(), dir, data.empty() ? nullptr : data.data(),
                   data.size(), 10000};
    return vr.execute("0", b);
}

// READ TRACK INFORMATION with address type 1 and track 0xFF asks for the invisible track. Its next
// writable address is in reply bytes 12–15, big-endian. A failed command yields 0xFFFFFFFF, which
// then makes the caller's WRITE fail.
uint32_t nwaOf(VirtualRecorder &vr) {
    Bytes ti(36, 0);
    if (!exec(vr, {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 36, 0}, Direction::In, ti).ok()) return 0xFFFFFFFF;
    return uint32_t(ti[12]) << 24 | uint32_t(ti[13]) << 16 | uint32_t(ti[14]) << 8 | ti[15];
}

using Persistence = RecorderTest;

// The child sets page 05h to TAO with multi-session allowed, writes LBAs 0–309 in ten pieces of
// 31, then SYNCHRONIZE CACHE and CLOSE SESSION (0x5B with byte 2 = 2). Each failing step exits
// with its own code 10–13.
TEST_F(Persistence, ADiscWrittenByOneProcessIsReadByTheNext) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    const auto store = vr_.store().root();
    pid_t writer = spawn(store, [](VirtualRecorder &vr) {
        Bytes page(60, 0);
        page[8] = 0x05, page[9] = 0x32, page[10] = 0x41, page[11] = 0xC4, page[12] = 0x08;
        if (!exec(vr, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Direction::Out, page).ok()) return 10;
        Bytes data = pattern(0, 31);
        for (uint32_t lba = 0; lba < 310; lba += 31) {
            Bytes piece = pattern(lba, 31);
            if (!exec(vr, {0x2A, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 31, 0},
                      Direction::Out, piece)
                     .ok())
                return 11;
        }
        Bytes none;
        if (!exec(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None, none).ok()) return 12;
        if (!exec(vr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None, none).ok()) return 13;
        return 0;
    });
    ASSERT_EQ(waitFor(writer), 0);

    // A recorder of this process, and the CLI in a third, see the session.
    EXPECT_EQ(nextWritableAddress(), 312u + 11400);
    Reply r = read(100, 31);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data, pattern(100, 31));
    std::string status;
    ASSERT_EQ(runCommand(std::string(QB_VDRIVE_BIN) + " --store '" + store.string() + "' status 0",
                         &status),
              0);
    EXPECT_NE(status.find("sessions: 1 closed"), std::string::npos) << status;
    EXPECT_NE(status.find("track 1: session 1, start 0, size 312 (310 recorded), closed"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("next writable address: 11712"), std::string::npos) << status;
}

// Both children write one block at a time at the address they just read. Losing the race is
// answered with 21/02 and retried. Any other error exits with code 20, and the cap of 100000 tries
// exits with 21.
TEST_F(Persistence, TwoProcessesWritingAtOnceLoseNothing) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    const auto store = vr_.store().root();
    constexpr int kBlocksEach = 60;
    // Each process writes blocks tagged with its own byte at the NWA it reads;
    // when the other got there first the drive answers 21/02 and it asks again.
    auto writer = [](uint8_t tag) {
        return [tag](VirtualRecorder &vr) {
            int written = 0;
            for (int tries = 0; written < kBlocksEach && tries < 100000; ++tries) {
                const uint32_t nwa = nwaOf(vr);
                Bytes block(2048, tag);
                CommandResult r =
                    exec(vr, {0x2A, 0, 0, 0, uint8_t(nwa >> 8), uint8_t(nwa), 0, 0, 1, 0},
                         Direction::Out, block);
                if (r.ok())
                    ++written;
                else if (!(r.sense.asc == 0x21 && r.sense.ascq == 0x02))
                    return 20;
            }
            return written == kBlocksEach ? 0 : 21;
        };
    };
    pid_t a = spawn(store, writer(0xA1));
    pid_t b = spawn(store, writer(0xB2));
    ASSERT_EQ(waitFor(a), 0);
    ASSERT_EQ(waitFor(b), 0);

    // 120 blocks with no gap, and each block wholly one tag, means no write was lost, doubled or
    // torn.
    EXPECT_EQ(nextWritableAddress(), 2u * kBlocksEach);
    int fromA = 0, fromB = 0;
    for (uint32_t lba = 0; lba < 2 * kBlocksEach; ++lba) {
        Reply r = read(lba, 1);
        ASSERT_GOOD(r.result);
        ASSERT_TRUE(r.data == Bytes(2048, 0xA1) || r.data == Bytes(2048, 0xB2)) << "block " << lba;
        (r.data[0] == 0xA1 ? fromA : fromB)++;
    }
    EXPECT_EQ(fromA, kBlocksEach);
    EXPECT_EQ(fromB, kBlocksEach);
}

// Both sides call the same vr_. The child leaves by _exit, so the parent's recorder is not
// destroyed in it.
TEST_F(Persistence, AForkedChildUsingItsParentsRecorderTakesTurnsWithIt) {
    // Programs fork with the drive open (a FIFO reader, a helper); the child
    // goes on with the parent's recorder object, whose descriptors - and so
    // whose locks - it shares until it opens its own.
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    constexpr int kBlocksEach = 300;
    auto writer = [](VirtualRecorder &vr, uint8_t tag) {
        int written = 0;
        for (int tries = 0; written < kBlocksEach && tries < 100000; ++tries) {
            const uint32_t nwa = nwaOf(vr);
            Bytes block(2048, tag);
            CommandResult r = exec(vr, {0x2A, 0, 0, 0, uint8_t(nwa >> 8), uint8_t(nwa), 0, 0, 1, 0},
                                   Direction::Out, block);
            if (r.ok())
                ++written;
            else if (!(r.sense.asc == 0x21 && r.sense.ascq == 0x02))
                return 20;
        }
        return written == kBlocksEach ? 0 : 21;
    };
    const pid_t child = ::fork();
    if (child == 0) ::_exit(writer(vr_, 0xC3));
    EXPECT_EQ(writer(vr_, 0xD4), 0);
    ASSERT_EQ(waitFor(child), 0);

    EXPECT_EQ(nextWritableAddress(), 2u * kBlocksEach);
    int fromChild = 0;
    for (uint32_t lba = 0; lba < 2 * kBlocksEach; ++lba) {
        Reply r = read(lba, 1);
        ASSERT_GOOD(r.result);
        ASSERT_TRUE(r.data == Bytes(2048, 0xC3) || r.data == Bytes(2048, 0xD4)) << "block " << lba;
        fromChild += r.data[0] == 0xC3;
    }
    EXPECT_EQ(fromChild, kBlocksEach);
}

// Both threads share vr_. failures is atomic because either thread may count one.
TEST_F(Persistence, TwoThreadsOfOneProcessTakeTurns) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    constexpr int kBlocksEach = 40;
    std::atomic<int> failures{0};
    auto writer = [&](uint8_t tag) {
        int written = 0;
        for (int tries = 0; written < kBlocksEach && tries < 100000; ++tries) {
            const uint32_t nwa = nwaOf(vr_);
            Bytes block(2048, tag);
            CommandResult r =
                exec(vr_, {0x2A, 0, 0, 0, uint8_t(nwa >> 8), uint8_t(nwa), 0, 0, 1, 0},
                     Direction::Out, block);
            if (r.ok())
                ++written;
            else if (!(r.sense.asc == 0x21 && r.sense.ascq == 0x02))
                ++failures;
        }
        if (written != kBlocksEach) ++failures;
    };
    std::thread a(writer, 0xA1), b(writer, 0xB2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(nextWritableAddress(), 2u * kBlocksEach);
    int fromA = 0;
    for (uint32_t lba = 0; lba < 2 * kBlocksEach; ++lba)
        fromA += read(lba, 1).data[100] == 0xA1;
    EXPECT_EQ(fromA, kBlocksEach);
}

// 5 writes of 20 blocks move the drive to NWA 100 but leave disc.meta without any track line.
TEST_F(Persistence, StateFilesAreWrittenAtDurablePointsOnly) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    const auto meta = vr_.store().driveDir(drive_) / "disc.meta";
    for (uint32_t lba = 0; lba < 100; lba += 20)
        ASSERT_GOOD(write(lba, 20));
    // Writing is no durable point: the files still show the blank disc...
    EXPECT_TRUE(KeyValueFile::load(meta).all("track").empty());
    // ...while the drive, and any other process using it, knows better.
    EXPECT_EQ(nextWritableAddress(), 100u);
    ASSERT_GOOD(synchronizeCache()); // the track's end is one
    // After the cache sync the track line appears with 102 blocks (100 recorded plus 2 run-out).
    EXPECT_EQ(KeyValueFile::load(meta).all("track"), std::vector<std::string>{"1 1 0 102 100 0 1"});
}

// Written blocks and a door locked by PREVENT (byte 4 = 1) are held by vr_ only. Another recorder
// then resets the drive, and vr_.flush must not bring the old state back.
TEST_F(Persistence, AResetDriveIsNotOverwrittenByWhatTheOldOneHeld) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, true));
    ASSERT_GOOD(write(0, 20));                // the disc moves on, no durable point yet
    ASSERT_GOOD(none({0x1E, 0, 0, 0, 1, 0})); // and the door is locked
    {
        VirtualRecorder other(vr_.store().root());
        other.reset(); // the drive is made anew under the same name
    }
    vr_.flush(); // what the old drive held has nowhere to go

    VirtualRecorder fresh(vr_.store().root());
    const DriveStatus s = fresh.status(drive_);
    EXPECT_FALSE(s.info.removalPrevented);
    ASSERT_TRUE(s.disc);
    EXPECT_EQ(s.disc->nextWritableAddress(), 0u);
}

// Runs on its own temporary store instead of the fixture's, and inserts the CD-R in a recorder
// that is gone before the child starts.
TEST(PersistenceAcrossCrashes, AProcessThatDiesLeavesTheDiscOfItsLastDurablePoint) {
    TempDir dir;
    const auto store = dir.path() / "store";
    {
        VirtualRecorder vr(store);
        vr.setTimeScale(0);
        vr.insert("0", MediumKind::CdR);
    }
    // A process closes a session, writes half of the next one and dies
    // without a word; nobody else was using the drive.
    pid_t writer = spawn(store, [](VirtualRecorder &vr) {
        Bytes none, ua;
        // This TEST UNIT READY is not checked. It lets a pending unit attention be reported before
        // the commands whose answers count.
        exec(vr, {0x00, 0, 0, 0, 0, 0}, Direction::None, ua);
        Bytes page(60, 0);
        page[8] = 0x05, page[9] = 0x32, page[10] = 0x41, page[11] = 0xC4, page[12] = 0x08;
        if (!exec(vr, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Direction::Out, page).ok()) return 10;
        // Writes 31 blocks with the full 32-bit LBA in bytes 2–5, needed once the second session
        // starts at 11712.
        auto writeAt = [&](uint32_t lba) {
            Bytes piece = pattern(lba, 31);
            return exec(vr,
                        {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                         uint8_t(lba), 0, 0, 31, 0},
                        Direction::Out, piece)
                .ok();
        };
        for (uint32_t lba = 0; lba < 310; lba += 31)
            if (!writeAt(lba)) return 11;
        if (!exec(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None, none).ok()) return 12;
        if (!exec(vr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None, none).ok()) return 13;
        const uint32_t next = nwaOf(vr);
        // Writes 93 blocks of a second session and leaves with _exit before any durable point. The
        // next recorder must see one closed session, one track, NWA 11712 and the first session's
        // data.
        for (uint32_t lba = next; lba < next + 93; lba += 31)
            if (!writeAt(lba)) return 14;
        ::_exit(0); // no destructors: a crash as far as the drive can tell
    });
    ASSERT_EQ(waitFor(writer), 0);

    VirtualRecorder vr(store);
    const DriveStatus s = vr.status("0");
    ASSERT_TRUE(s.disc);
    EXPECT_EQ(s.disc->closedSessions(), 1);
    ASSERT_EQ(s.disc->tracks().size(), 1u);
    EXPECT_EQ(s.disc->nextWritableAddress(), 312u + 11400);
    Bytes block(2048);
    EXPECT_TRUE(exec(vr, {0x28, 0, 0, 0, 0, 200, 0, 0, 1, 0}, Direction::In, block).ok());
    EXPECT_EQ(block, pattern(200, 1));
}

TEST_F(Persistence, ANewStoreStartsWithTheDefaultWriterAndABlankCdR) {
    const auto drives = vr_.drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].name, "0");
    EXPECT_EQ(drives[0].config.address, (ScsiAddress{0, 1, 0}));
    ASSERT_TRUE(drives[0].medium.has_value());
    EXPECT_EQ(*drives[0].medium, MediumKind::CdR);
    EXPECT_FALSE(drives[0].trayOpen);
    EXPECT_TRUE(drives[0].config.accepts(MediumKind::DvdRam));
    EXPECT_EQ(discInformation().data[2] & 0x03, 0);
}

// Env saves each variable on entry and restores or unsets it on exit. Each path rule is tested
// with the variables before it unset.
TEST(StorePath, FollowsTheEnvironment) {
    struct Env {
        const char *name;
        std::string saved;
        bool had;
        explicit Env(const char *n) : name(n), had(std::getenv(n) != nullptr) {
            if (had) saved = std::getenv(n);
        }
        ~Env() {
            if (had)
                ::setenv(name, saved.c_str(), 1);
            else
                ::unsetenv(name);
        }
    } vdrive("QUARNELBURN_VDRIVE"), home("QUARNELBURN_HOME"), xdg("XDG_DATA_HOME");
    ::setenv("QUARNELBURN_VDRIVE", "/x/store", 1);
    EXPECT_EQ(DriveStore::defaultPath(), "/x/store");
    ::unsetenv("QUARNELBURN_VDRIVE");
    ::setenv("QUARNELBURN_HOME", "/h", 1);
    EXPECT_EQ(DriveStore::defaultPath(), "/h/vdrive");
    ::unsetenv("QUARNELBURN_HOME");
    ::setenv("XDG_DATA_HOME", "/d", 1);
    EXPECT_EQ(DriveStore::defaultPath(), "/d/QuarnelBurn/vdrive");
}

} // namespace

// Writes 62 blocks, then closes the track and session. Shelving opens the tray and empties the
// drive, and a second disc overwrites LBAs 0–30. Unshelving must restore the first disc's NWA and
// blocks, raise a unit attention, and throw for a shelf that does not exist.
TEST_F(Persistence, AShelvedDiscComesBackWithItsSessionsAndBlocks) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(0x01, true));
    for (uint32_t lba = 0; lba < 62; lba += 31)
        ASSERT_GOOD(write(lba, pattern(lba, 31)));
    Bytes noData;
    ASSERT_TRUE(exec(vr_, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None, noData).ok());
    ASSERT_TRUE(exec(vr_, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None, noData).ok());
    const uint32_t nwa = nextWritableAddress();

    const auto shelf = vr_.store().root() / "shelf" / "first";
    vr_.shelveDisc("0", shelf);
    EXPECT_TRUE(vr_.status("0").state.trayOpen);
    EXPECT_FALSE(vr_.status("0").disc);
    // Another disc in between, written over the same blocks.
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(0x01, true));
    ASSERT_GOOD(write(0, pattern(9000, 31)));

    vr_.eject("0");
    vr_.unshelveDisc("0", shelf);
    // A disc put in is a new medium to the initiator.
    EXPECT_EQ(int(none({0x00, 0, 0, 0, 0, 0}).sense.key), int(SenseKey::UnitAttention));
    EXPECT_EQ(nextWritableAddress(), nwa);
    Reply r = read(31, 31);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data, pattern(31, 31));
    EXPECT_THROW(vr_.unshelveDisc("0", vr_.store().root() / "shelf" / "none"), VrecError);
}

// Without the shelf's disc.data, unshelving throws and the file is not recreated. A directory in
// its place is refused as well, and load brings back the ejected second disc with pattern 500.
TEST_F(Persistence, AShelfWithoutItsBlocksIsRefusedAndTheDriveKeepsItsDisc) {
    vr_.setTimeScale(0);
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(0x01, true));
    ASSERT_GOOD(write(0, pattern(0, 31)));
    ASSERT_GOOD(synchronizeCache());
    const auto shelf = vr_.store().root() / "shelf" / "broken";
    vr_.shelveDisc("0", shelf);
    std::filesystem::remove(shelf / "disc.data");

    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(0x01, true));
    ASSERT_GOOD(write(0, pattern(500, 31)));
    ASSERT_GOOD(synchronizeCache());
    vr_.eject("0");
    EXPECT_THROW(vr_.unshelveDisc("0", shelf), VrecError);
    EXPECT_FALSE(std::filesystem::exists(shelf / "disc.data"));
    // Blocks that cannot be opened are refused before the drive's go.
    std::filesystem::create_directory(shelf / "disc.data");
    EXPECT_THROW(vr_.unshelveDisc("0", shelf), VrecError);
    vr_.load("0");
    none({0x00, 0, 0, 0, 0, 0}); // the unit attention of the disc coming back
    Reply r = read(0, 31);
    ASSERT_GOOD(r.result);
    EXPECT_EQ(r.data, pattern(500, 31));
}

namespace {

// What a format or a layer break gives a disc is kept with it: in the files
// at rest and in what another process using the drive sees.
TEST_F(Persistence, SpareAreasAndTheLayerBreakOutliveTheProcess) {
    vr_.setTimeScale(0);
    insert(MediumKind::BdRe);
    const auto store = vr_.store().root();
    // FORMAT UNIT with byte 1 = 0x11 sends a list whose descriptor holds 0x00B87400 = 12,088,320
    // blocks and format type 30h in the top six bits of byte 8.
    pid_t formatter = spawn(store, [](VirtualRecorder &vr) {
        // 30h with the smallest spare area (12,088,320 user blocks).
        Bytes list = {0, 0x82, 0, 8, 0x00, 0xB8, 0x74, 0x00, 0x30 << 2 | 3, 0, 0x10, 0x00};
        return exec(vr, {0x04, 0x11, 0, 0, 0, 0}, Direction::Out, list).ok() ? 0 : 10;
    });
    ASSERT_EQ(waitFor(formatter), 0);
    // Taken before flush, so it comes from the live state. After flush, the disc loaded from the
    // files must equal it.
    const DriveStatus formatted = vr_.status("0"); // read from the live state
    ASSERT_TRUE(formatted.disc);
    EXPECT_EQ(formatted.disc->capacity(), 12088320u);
    EXPECT_EQ(formatted.disc->spareBlocks(), 131072u);
    vr_.flush();
    const Disc atRest = vr_.store().loadDisc("0").value();
    EXPECT_EQ(atRest, *formatted.disc);

    insert(MediumKind::DvdPlusRDl);
    // SEND DISC STRUCTURE format 0x20 with a 12-byte list whose layer 0 size is 0x00100000 blocks.
    // A second recorder in this process must see it before and after its own flush.
    Bytes layer = {0, 10, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x00}; // layer 0: 1 Mi blocks
    ASSERT_GOOD(out({0xBF, 0, 0, 0, 0, 0, 0, 0x20, 0, 12, 0, 0}, layer));
    VirtualRecorder other(store);
    const DriveStatus s = other.status("0");
    ASSERT_TRUE(s.disc);
    EXPECT_TRUE(s.disc->layerBreakSet());
    EXPECT_EQ(s.disc->layer0Blocks(), 0x100000u);
    other.flush();
    EXPECT_EQ(vr_.store().loadDisc("0").value().layer0Blocks(), 0x100000u);
}

} // namespace

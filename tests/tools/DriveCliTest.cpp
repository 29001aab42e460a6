// quarnel-drive as a user runs it: from the folder holding libwnaspi32.so
// (the real dlopen of the virtual recorder's library), and with no library
// in reach through the SG_IO pass-through layer, the virtual drives shown
// as /dev/srN by quarnel-vdrive's preload library.
#include "VrecTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qb::vrec;
using namespace qb::vrec::test;

#if !defined(QB_DRIVE_BIN) || !defined(QB_BIN_DIR) || !defined(QB_VDRIVE_PRELOAD)
#error "QB_DRIVE_BIN, QB_BIN_DIR and QB_VDRIVE_PRELOAD must be defined"
#endif

namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Real /dev/srN drives would join the pass-through layer's list.
bool RealDrivesPresent() {
    for (int i = 0; i < 27; ++i)
        if (std::filesystem::exists("/dev/sr" + std::to_string(i))) return true;
    return false;
}

class DriveCli : public RecorderTest {
protected:
    DriveCli() {
        none({0x00, 0, 0, 0, 0, 0}); // the default disc's unit attention
    }

    std::string store() const { return (dir_.path() / "store").string(); }

    // Runs quarnel-drive with Args in Folder, the store in the environment.
    Outcome run(const std::string &Args, const std::string &Folder = QB_BIN_DIR,
                const std::string &Env = "") {
        const std::string errFile = (dir_.path() / "stderr").string();
        const std::string cmd = "cd '" + Folder + "' && env QUARNELBURN_VDRIVE='" + store() + "' " +
                                Env + " '" + QB_DRIVE_BIN + "' " + Args + " 2>'" + errFile + "'";
        Outcome o;
        o.status = runCommand(cmd, &o.out);
        std::ifstream e(errFile);
        std::stringstream s;
        s << e.rdbuf();
        o.err = s.str();
        return o;
    }

    // Through the pass-through layer only: a folder without the library,
    // the preload library answering for the listed /dev/srN paths.
    Outcome runPassThrough(const std::string &Args, const std::string &Drives) {
        std::string preload = QB_VDRIVE_PRELOAD;
#ifdef QB_ASAN_RUNTIME
        // The sanitizer runtime must be the first object loaded.
        preload = std::string(QB_ASAN_RUNTIME) + ":" + preload;
#endif
        return run(Args, dir_.path().string(),
                   "LD_PRELOAD='" + preload + "' QB_VDRIVE_DEVICES='" + Drives + "'");
    }

    void addCdWriter(const std::string &Name, ScsiAddress Address, uint16_t MaxSpeed = 48) {
        DriveConfig c;
        c.name = Name;
        c.address = Address;
        c.product = "CD WRITER";
        c.media = {MediumKind::CdR, MediumKind::CdRw};
        c.cdWriteSpeeds = {MaxSpeed};
        vr_.addDrive(c);
    }

    void burnAppendableSession(uint16_t Blocks) {
        ASSERT_GOOD(setWriteParameters(1, true));
        const uint32_t nwa = nextWritableAddress();
        for (uint16_t at = 0; at < Blocks; at += 31)
            ASSERT_GOOD(write(nwa + at, std::min<uint16_t>(31, Blocks - at)));
        ASSERT_GOOD(synchronizeCache());
        ASSERT_GOOD(closeSession());
    }
};

TEST_F(DriveCli, DevicesFromTheProgramFolderAreTheVirtualDrives) {
    addCdWriter("cd", {1, 0, 0});
    const Outcome o = run("devices");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "transport: libwnaspi32.so\n"
                     "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00\n"
                     "1:0:0,?: QUARNEL CD WRITER       1.00\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(DriveCli, VirtualOptionReachesTheDrivesFromAnyFolder) {
    // No library in the working directory: only --virtual leads to the
    // virtual recorder's library beside the program.
    const std::string elsewhere = dir_.path().string();
    Outcome o = run("--virtual devices", elsewhere);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "transport: libwnaspi32.so\n"
                     "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00\n");
    if (RealDrivesPresent()) return;
    o = run("devices", elsewhere);
    EXPECT_EQ(o.status, 3) << o.out;
}

TEST_F(DriveCli, InfoDescribesAnAppendableCdR) {
    addCdWriter("cd", {0, 2, 0});
    drive_ = "cd";
    insert(MediumKind::CdR);
    burnAppendableSession(300);

    const Outcome o = run("info 0:2:0");
    EXPECT_EQ(o.status, 0) << o.err;
    // Blocks 0-301 hold the session (300 + 2 run-out); the next one starts
    // at 11702; 80-minute disc: lead-out at 359849, ATIP 79:59:74.
    EXPECT_EQ(o.out, "transport: libwnaspi32.so\n"
                     "device: 0:2:0,?: QUARNEL CD WRITER       1.00\n"
                     "name: QUARNEL  CD WRITER        1.00\n"
                     "disc record:\n"
                     "  ready: yes\n"
                     "  type name: CD-R\n"
                     "  profile: 0009h\n"
                     "  disc status: 1 (appendable)\n"
                     "  last session state: 0 (empty)\n"
                     "  first session: 1\n"
                     "  last session: 1\n"
                     "  erasable: no\n"
                     "  total blocks: 359849\n"
                     "  used blocks: 11702\n"
                     "  block length: 2048\n"
                     "medium: CD-R (index 2)\n"
                     "sessions: 1\n"
                     "used: 301 blocks, 0 MB\n"
                     "free: 348147 blocks, 679 MB\n"
                     "total: 359999 blocks, 703 MB\n"
                     "capabilities: read CD-R, read CD-RW, read Method 2, write CD-R, "
                     "write CD-RW, test write, underrun protection\n"
                     "max speeds: write 48x, read 48x\n"
                     "buffer: 2048 KiB\n"
                     "speeds offered: 48x 46x 44x 42x 40x 38x 36x 34x 32x 30x 28x 26x 24x 22x "
                     "20x 18x 16x 14x 12x 10x 8x 6x 4x 2x 1x\n");
}

TEST_F(DriveCli, SpeedListStepsByTwoDownToOne) {
    addCdWriter("cd", {0, 2, 0}, 7);
    drive_ = "cd";
    insert(MediumKind::CdR); // an empty tray would have info wait for the drive
    const Outcome o = run("info 0:2:0");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("\nmax speeds: write 7x, read 48x\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nspeeds offered: 7x 5x 3x 1x\n"), std::string::npos) << o.out;
}

struct ErrorCase {
    const char *name;
    std::string setup; // "", "two", "locked", "open", "lost", "lose-after-4"
    std::string args;
    int status;
    std::string out;
    std::string err;
};
QB_PRINTS_AS_NAME(ErrorCase)

class DriveCliErrors : public DriveCli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DriveCliErrors, OneLineAndExitStatus) {
    const ErrorCase &c = GetParam();
    if (c.setup == "two") addCdWriter("cd", {0, 2, 0});
    if (c.setup == "locked") {
        ASSERT_GOOD(none({0x1E, 0, 0, 0, 0x01, 0})); // prevent removal
    }
    if (c.setup == "open") vr_.eject("0");
    if (c.setup == "lost") vr_.applyFaults("0", {"lose-drive"});
    // Scan (INQUIRY) and selection (MODE SENSE twice, INQUIRY) still reach
    // the drive; the next command does not.
    if (c.setup == "lose-after-4") vr_.applyFaults("0", {"lose-drive", "4"});
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriveCliErrors,
    ::testing::Values(
        ErrorCase{"UnknownCommand", "", "burnit", 2, "",
                  "quarnel-drive: unknown command 'burnit' (try --help)\n"},
        ErrorCase{"NoCommand", "", "-v", 2, "", "quarnel-drive: no command (try --help)\n"},
        ErrorCase{"UnknownOption", "", "--fast info", 2, "",
                  "quarnel-drive: unknown option '--fast' (try --help)\n"},
        ErrorCase{"ExtraArgument", "", "ready 0:1:0 now", 2, "",
                  "quarnel-drive: unexpected argument 'now' (try --help)\n"},
        ErrorCase{"NoSuchDrive", "", "info 0:5:0", 4, "",
                  "quarnel-drive: no CD/DVD drive '0:5:0' through libwnaspi32.so "
                  "(see quarnel-drive devices)\n"},
        ErrorCase{"DriveNotNamed", "two", "info", 2, "",
                  "quarnel-drive: 2 drives found: name one (see quarnel-drive devices)\n"},
        ErrorCase{"EjectRefused", "locked", "eject 0:1:0", 1, "",
                  "quarnel-drive: eject on 0:1:0 failed: ILLEGAL REQUEST "
                  "(MEDIUM REMOVAL PREVENTED)\n"},
        ErrorCase{"Ready", "", "ready '0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00'", 0, "0:1:0: ready\n",
                  ""},
        ErrorCase{"NotReady", "open", "ready", 1,
                  "0:1:0: not ready: NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)\n", ""},
        ErrorCase{"Load", "open", "load 0:1:0", 0, "0:1:0: tray closed\n", ""},
        ErrorCase{"Eject", "", "eject", 0, "0:1:0: tray opened\n", ""},
        ErrorCase{"DriveLost", "lost", "devices", 4, "transport: libwnaspi32.so\n",
                  "quarnel-drive: no CD/DVD drive found through libwnaspi32.so\n"},
        ErrorCase{"DriveLostMidRun", "lose-after-4", "ready 0:1:0", 4, "",
                  "quarnel-drive: 0:1:0 stopped answering: NO DEVICE\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(DriveCli, HelpDocumentsTheExitStatuses) {
    const Outcome o = run("--help");
    EXPECT_EQ(o.status, 0);
    for (const char *line :
         {"\nExit status:\n", "\n  0  done", "\n  1  the drive refused",
          "\n  2  wrong command line", "\n  3  no transport", "\n  4  no such drive"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
}

TEST_F(DriveCli, WithoutLibraryOrDriveThereIsNoTransport) {
    if (RealDrivesPresent()) GTEST_SKIP() << "a real /dev/sr drive is present";
    const Outcome o = run("devices", dir_.path().string());
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("quarnel-drive: no SCSI transport: ", 0), 0u) << o.err;
}

// ---- The SG_IO pass-through layer -------------------------------------------

TEST_F(DriveCli, PassThroughLayerFindsTheDrivesBehindDevSr) {
    if (RealDrivesPresent()) GTEST_SKIP() << "a real /dev/sr drive is present";
    addCdWriter("cd", {2, 0, 0});
    DriveConfig gone;
    gone.name = "gone";
    gone.address = {0, 3, 0};
    vr_.addDrive(gone);
    vr_.applyFaults("gone", {"lose-drive"}); // no device node: not listed
    const Outcome o = runPassThrough("devices", "/dev/sr0=0,/dev/sr1=gone,/dev/sr3=cd");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "transport: NXASPI32\n"
                     "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00\n"
                     "2:0:0,?: QUARNEL CD WRITER       1.00\n");
}

TEST_F(DriveCli, PassThroughLayerDescribesTheDisc) {
    if (RealDrivesPresent()) GTEST_SKIP() << "a real /dev/sr drive is present";
    addCdWriter("cd", {0, 2, 0});
    drive_ = "cd";
    insert(MediumKind::CdRw);
    burnAppendableSession(300);
    const Outcome o = runPassThrough("info 0:2:0", "/dev/sr5=cd");
    EXPECT_EQ(o.status, 0) << o.err;
    for (const char *line :
         {"transport: NXASPI32\n", "\ndevice: 0:2:0,?: QUARNEL CD WRITER       1.00\n",
          "\n  type name: CD-RW\n", "\n  disc status: 1 (appendable)\n", "\n  erasable: yes\n",
          "\nmedium: CD-RW (index 3)\n", "\nsessions: 1\n", "\nused: 301 blocks, 0 MB\n",
          "\nfree: 348147 blocks, 679 MB\n", "\nmax speeds: write 48x, read 48x\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
}

TEST_F(DriveCli, PassThroughRequestToAVanishedDriveFailsAtOnce) {
    if (RealDrivesPresent()) GTEST_SKIP() << "a real /dev/sr drive is present";
    // Every request opens the node, and every open costs the driver's TEST
    // UNIT READY: the probe (TUR, INQUIRY) and the selection's first MODE
    // SENSE (TUR, MODE SENSE) reach the drive, which vanishes with the next
    // command. The device node is gone by the next open: it fails and says
    // so, without waiting for a time-out.
    vr_.applyFaults("0", {"lose-drive", "4"});
    Outcome o = runPassThrough("ready 0:1:0", "/dev/sr0=0");
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "quarnel-drive: 0:1:0 stopped answering: NO DEVICE (cannot open /dev/sr0: "
                     "No such file or directory)\n");

    // Gone while the TEST UNIT READY of the command is under way (after the
    // second MODE SENSE and the open's own TEST UNIT READY): the host reports
    // no connection.
    vr_.applyFaults("0", {"clear"});
    vr_.applyFaults("0", {"lose-drive", "7"});
    o = runPassThrough("ready 0:1:0", "/dev/sr0=0");
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "quarnel-drive: 0:1:0 stopped answering: SELECTION TIMEOUT\n");
}

} // namespace

// ---- The command table and the text helpers, in-process -----------------------

#include "DriveCli.h"

namespace {

using namespace qb::drivecli;

TEST(DriveCommandTable, MoreCommandsJoinTheTableButNamesStayUnique) {
    EXPECT_FALSE(
        RegisterDriveCommand({"info", "", "another info", [](TDriveContext &) { return 0; }}));
    std::vector<std::string> seen;
    ASSERT_TRUE(RegisterDriveCommand(
        {"table-probe", "[WHAT]", "a command added by a test", [&](TDriveContext &c) {
             seen = c.Args;
             return 7;
         }}));
    std::ostringstream out, err;
    EXPECT_EQ(Main({"table-probe", "x", "y"}, out, err), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
    EXPECT_NE(Usage().find("\n  table-probe [WHAT]      a command added by a test\n"),
              std::string::npos)
        << Usage();
}

TEST(DriveCliText, OfferedSpeedsStepByTwoThenOne) {
    EXPECT_EQ(OfferedSpeeds(7), (std::vector<uint16_t>{7, 5, 3, 1}));
    EXPECT_EQ(OfferedSpeeds(8), (std::vector<uint16_t>{8, 6, 4, 2, 1}));
    EXPECT_EQ(OfferedSpeeds(2), (std::vector<uint16_t>{2, 1}));
    EXPECT_EQ(OfferedSpeeds(1), (std::vector<uint16_t>{1}));
    EXPECT_EQ(OfferedSpeeds(0), (std::vector<uint16_t>{1}));
    EXPECT_EQ(OfferedSpeeds(48).size(), 25u);
}

TEST(DriveCliText, MegabytesDropTheRemainder) {
    EXPECT_EQ(BlocksToMB(511), 0u);
    EXPECT_EQ(BlocksToMB(512), 1u);
    EXPECT_EQ(BlocksToMB(359999), 703u);
    EXPECT_EQ(BlocksToMB(0xFFFFFFFF), 8388607u); // 8 TiB less 2 KiB
}

TEST(DriveCliText, AddressIsTheDeviceStringUpToTheComma) {
    EXPECT_EQ(AddressOf("1:4:0,?: ACME    CD WRITER       2.1 "), "1:4:0");
    EXPECT_EQ(AddressOf("0:1:0"), "0:1:0");
}

} // namespace

TEST_F(DriveCli, BurnContinueListAndExtractThroughTheLibrary) {
    vr_.setTimeScale(0.001); // the CLI runs the drive on the system clock
    const auto src = dir_.path() / "src";
    std::filesystem::create_directories(src / "docs");
    std::ofstream(src / "docs" / "a.txt") << "first session";
    std::ofstream(dir_.path() / "b.txt") << "second session";

    Outcome o = run("burn 0:1:0 -V FIRST '" + src.string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Writing 300 sectors (0 MB) at sector 0\nDone: 300 sectors written\n"
                     "Verified: 1 file read back and equal to what was written\n");
    o = run("burn 0:1:0 --multisession '" + (dir_.path() / "b.txt").string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Continuing session 1: 3 files and folders carried over\n"
                     "Writing 300 sectors (0 MB) at sector 11702, continuing the disc\n"
                     "Done: 300 sectors written\n"
                     "Verified: 1 file read back and equal to what was written\n");

    o = run("sessions 0:1:0");
    ASSERT_EQ(o.status, 0) << o.err;
    // 20 descriptor sectors, 4 of path tables, 3 + 3 of directories, 1 of
    // Rock Ridge continuation areas (the root's ER), the files.
    EXPECT_EQ(o.out, "Session 1: start 0, 32 sectors (0 MB)\n"
                     "  /src/\n"
                     "  /src/docs/\n"
                     "  /src/docs/a.txt  13\n"
                     "Session 2: start 11702, 32 sectors (0 MB)\n"
                     "  /b.txt  14\n"
                     "  /src/\n"
                     "  /src/docs/\n"
                     "  /src/docs/a.txt  13\n");

    const auto dest = dir_.path() / "restored.txt";
    o = run("extract 0:1:0 last /src/docs/a.txt '" + dest.string() + "'");
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in(dest);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first session");

    o = run("burn");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "quarnel-drive: say which DEVICE\n");
}

namespace {

// quarnel-drive started in the background; its output lands in files.
struct Background {
    pid_t pid = -1;
    std::filesystem::path out, err;
    // Waits for the end; the exit status (-1 when killed).
    int wait() {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -2;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

class DriveCliProcesses : public DriveCli {
protected:
    Background start(const std::string &Args, const std::string &Tag) {
        Background b;
        b.out = dir_.path() / (Tag + ".out");
        b.err = dir_.path() / (Tag + ".err");
        // exec all the way down: the pid is quarnel-drive's own.
        const std::string cmd = "cd '" + std::string(QB_BIN_DIR) +
                                "' && exec env QUARNELBURN_VDRIVE='" + store() + "' '" +
                                QB_DRIVE_BIN + "' " + Args + " >'" + b.out.string() + "' 2>'" +
                                b.err.string() + "'";
        b.pid = ::fork();
        if (b.pid == 0) {
            ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return b;
    }
    // Every file of the session at Start, extracted by xorriso, equals its source.
    void expectSession(uint32_t Start, const std::map<std::string, std::filesystem::path> &Files) {
        const auto image = dir_.path() / "disc.img";
        vr_.writeImage("0", image);
        const auto out = dir_.path() / ("x" + std::to_string(Start));
        std::string log;
        ASSERT_EQ(runCommand("xorriso -indev '" + image.string() + "' -load sbsector " +
                                 std::to_string(Start) + " -osirrox on -extract / '" +
                                 out.string() + "' 2>&1",
                             &log),
                  0)
            << log;
        size_t found = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(out))
            found += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(found, Files.size());
        for (const auto &[name, source] : Files)
            EXPECT_EQ(slurp(out / name), slurp(source)) << name;
    }
};

// 7. A second burn on a drive that is burning is refused before it sends a
// single write; the first one ends as if it had been alone.
TEST_F(DriveCliProcesses, ASecondBurnOnABusyDriveIsRefused) {
    vr_.setTimeScale(0.001);
    std::ofstream(dir_.path() / "first.txt") << "the first burn";
    std::ofstream(dir_.path() / "second.txt") << "the second burn";
    // The first burn's session close is "in progress" for a few seconds.
    vr_.applyFaults("0", {"close-in-progress", "4"});
    Background first = start("burn 0:1:0 '" + (dir_.path() / "first.txt").string() + "'", "a");
    for (int i = 0; i < 3000 && vr_.faults("0").firedCloseInProgress == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(vr_.faults("0").firedCloseInProgress, 0) << slurp(first.err);
    const uint32_t written = vr_.status("0").disc->recordedExtent();
    for (const char *options : {"", "--multisession "}) {
        const Outcome o = run(std::string("burn 0:1:0 ") + options + "'" +
                              (dir_.path() / "second.txt").string() + "'");
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("THE DRIVE IS IN USE BY ANOTHER BURN"), std::string::npos) << o.err;
        EXPECT_EQ(vr_.status("0").disc->recordedExtent(), written);
    }
    EXPECT_EQ(first.wait(), 0) << slurp(first.err);
    const auto disc = vr_.status("0").disc;
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->closedSessions(), 1);
    expectSession(0, {{"first.txt", dir_.path() / "first.txt"}});
    // Once the first burn has ended the drive is free again.
    const Outcome o =
        run("burn 0:1:0 --multisession '" + (dir_.path() / "second.txt").string() + "'");
    EXPECT_EQ(o.status, 0) << o.err;
}

// A burn whose process is killed leaves either an unfinished session, which
// no burn may join and `close` closes, or (a recorder that keeps only what
// was made durable) the disc as it was: never a success that a reader of the
// disc contradicts.
TEST_F(DriveCliProcesses, ABurnKilledMidwayLeavesASoundDisc) {
    vr_.setTimeScale(1); // written at the drive's real speed: time to be killed
    const auto src = dir_.path() / "src";
    std::filesystem::create_directories(src);
    {
        std::ofstream big(src / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 40; ++i) {
            std::fill(block.begin(), block.end(), static_cast<char>('a' + i % 26));
            big << block;
        }
    }
    Background burn = start("burn 0:1:0 '" + src.string() + "'", "killed");
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto disc = vr_.status("0").disc;
        const Track *open = disc ? disc->openTrack() : nullptr;
        writing = open && open->recorded > 1000;
    }
    ASSERT_TRUE(writing) << slurp(burn.err);
    ::kill(burn.pid, SIGKILL);
    EXPECT_EQ(burn.wait(), -1);
    vr_.setTimeScale(0.001);

    std::ofstream(dir_.path() / "after.txt") << "after the kill";
    const auto disc = vr_.status("0").disc;
    ASSERT_TRUE(disc);
    if (disc->lastSessionState() == SessionState::Incomplete) {
        Outcome o = run("burn 0:1:0 '" + (dir_.path() / "after.txt").string() + "'");
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("THE LAST SESSION OF THE DISC IS UNFINISHED"), std::string::npos)
            << o.err;
        o = run("info 0:1:0");
        EXPECT_NE(o.out.find("last session state: 1 (incomplete)\n  note: the last session is "
                             "unfinished"),
                  std::string::npos)
            << o.out;
        o = run("close 0:1:0");
        ASSERT_EQ(o.status, 0) << o.err;
        o = run("burn 0:1:0 --multisession '" + (dir_.path() / "after.txt").string() + "'");
        // big.bin was cut: it is not carried over, and the status says so.
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.out.find("/src/big.bin: its data lies outside the recorded session"),
                  std::string::npos)
            << o.out;
        const auto after = vr_.status("0").disc;
        ASSERT_EQ(after->closedSessions(), 2);
        expectSession(after->sessionStart(2), {{"after.txt", dir_.path() / "after.txt"}});
    } else {
        // Nothing of the killed burn is left: the disc takes a first session.
        EXPECT_EQ(disc->closedSessions(), 0);
        const Outcome o = run("burn 0:1:0 '" + (dir_.path() / "after.txt").string() + "'");
        EXPECT_EQ(o.status, 0) << o.err;
        expectSession(0, {{"after.txt", dir_.path() / "after.txt"}});
    }
}

// Extraction never leaves DEST and never writes through a link in it.
TEST_F(DriveCli, ExtractNeverWritesThroughALink) {
    vr_.setTimeScale(0.001);
    const auto src = dir_.path() / "src";
    std::filesystem::create_directories(src / "docs");
    std::ofstream(src / "docs" / "a.txt") << "from the disc";
    std::ofstream(src / "README") << "no extension";
    ASSERT_EQ(run("burn 0:1:0 '" + src.string() + "'").status, 0);

    const auto outside = dir_.path() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "a.txt") << "must stay";
    const auto dest = dir_.path() / "dest";
    std::filesystem::create_directories(dest / "src");
    std::filesystem::create_directory_symlink(outside, dest / "src" / "docs");
    Outcome o = run("extract 0:1:0 1 / '" + dest.string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is a symbolic link; nothing is written through it"), std::string::npos)
        << o.err;
    EXPECT_EQ(slurp(outside / "a.txt"), "must stay");
    // What needs no link came out, the extension-less name without its dot.
    EXPECT_EQ(slurp(dest / "src" / "README"), "no extension");

    // A link in the place of a file is not written through either.
    std::filesystem::remove(dest / "src" / "docs");
    std::filesystem::create_directories(dest / "src" / "docs");
    std::filesystem::create_symlink(outside / "a.txt", dest / "src" / "docs" / "a.txt");
    o = run("extract 0:1:0 1 /src/docs '" + (dest / "src").string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(slurp(outside / "a.txt"), "must stay");
    std::filesystem::remove(dest / "src" / "docs" / "a.txt");
    o = run("extract 0:1:0 1 / '" + dest.string() + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(dest / "src" / "docs" / "a.txt"), "from the disc");
}

namespace {
unsigned ModeOf(const std::filesystem::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}
long TimeOf(const std::filesystem::path &p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}
} // namespace

// Extraction gives back modes and times, and links as links: a set-user-ID
// bit only when asked for, a link pointing out of DEST as the text it is.
// A later session whose file or folder has the name of an extracted link
// is never written through it.
TEST_F(DriveCli, ExtractRestoresModesTimesAndLinksInsideTheTargetOnly) {
    vr_.setTimeScale(0.001);
    namespace fs = std::filesystem;
    const auto src = dir_.path() / "src";
    fs::create_directories(src / "inner");
    std::ofstream(src / "secret") << "s";
    std::ofstream(src / "tool") << "t";
    std::ofstream(src / "setuid") << "u";
    std::ofstream(src / "inner" / "f.txt") << "f";
    fs::create_symlink("inner/f.txt", src / "in-link");
    fs::create_symlink("../../outside", src / "escape");
    fs::create_symlink("../../outside/victim", src / "victim");
    for (const auto &[name, mode] : {std::pair<const char *, mode_t>{"secret", 0600},
                                     {"tool", 0755},
                                     {"setuid", 04755},
                                     {"inner", 0750}})
        ASSERT_EQ(::chmod((src / name).c_str(), mode), 0);
    ASSERT_EQ(runCommand("find '" + src.string() + "' -exec touch -h -d @1700000000 {} +"), 0);
    ASSERT_EQ(run("burn 0:1:0 --multisession '" + src.string() + "'").status, 0);

    const auto outside = dir_.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim") << "must stay";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        const auto dest = dir_.path() / (keep ? "kept" : "dest");
        fs::create_directories(dest);
        const Outcome o = run(std::string("extract 0:1:0 ") + (keep ? "--keep-setid " : "") +
                              "1 / '" + dest.string() + "'");
        ASSERT_EQ(o.status, 0) << o.err;
        const auto out = dest / "src";
        EXPECT_EQ(ModeOf(out / "secret"), 0600u);
        EXPECT_EQ(ModeOf(out / "tool"), 0755u);
        EXPECT_EQ(ModeOf(out / "setuid"), keep ? 04755u : 0755u);
        EXPECT_EQ(ModeOf(out / "inner"), 0750u);
        for (const char *name : {"secret", "setuid", "inner", "inner/f.txt", "in-link"})
            EXPECT_EQ(TimeOf(out / name), 1700000000) << name;
        ASSERT_TRUE(fs::is_symlink(out / "in-link"));
        EXPECT_EQ(fs::read_symlink(out / "in-link"), "inner/f.txt");
        EXPECT_EQ(slurp(out / "in-link"), "f");
        EXPECT_EQ(fs::read_symlink(out / "escape"), "../../outside");
        EXPECT_EQ(fs::read_symlink(out / "victim"), "../../outside/victim");
    }
    EXPECT_EQ(slurp(outside / "victim"), "must stay");

    // A second session holds a file named like the link to outside and a
    // folder named like the other: extracted over the first, neither is
    // written through, and nothing appears outside.
    const auto second = dir_.path() / "second" / "src";
    fs::create_directories(second / "escape");
    std::ofstream(second / "escape" / "planted") << "planted";
    std::ofstream(second / "victim") << "overwritten";
    ASSERT_EQ(run("burn 0:1:0 --multisession '" + second.string() + "'").status, 0);
    const Outcome o = run("extract 0:1:0 2 / '" + (dir_.path() / "dest").string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("is a symbolic link; nothing is written through it"), std::string::npos)
        << o.err;
    EXPECT_EQ(slurp(outside / "victim"), "must stay");
    EXPECT_FALSE(fs::exists(outside / "planted"));
}

// A file on a sector the drive cannot read is not extracted, and the user is
// told which file and why; a file beside it comes out whole.
TEST_F(DriveCli, ExtractOfAFileOnAnUnreadableSectorFailsAndSaysSo) {
    vr_.setTimeScale(0.001);
    const auto src = dir_.path() / "src";
    std::filesystem::create_directories(src);
    const std::string damaged(5000, 'd'), intact = "read me whole";
    std::ofstream(src / "damaged.bin") << damaged;
    std::ofstream(src / "intact.txt") << intact;
    ASSERT_EQ(run("burn 0:1:0 '" + src.string() + "'").status, 0);

    // The damaged file's second sector, found in the disc's image.
    const auto image = dir_.path() / "disc.iso";
    vr_.writeImage("0", image);
    const Bytes disc = readFile(image);
    std::size_t first = 0;
    while (first * 2048 + 2048 <= disc.size() &&
           !std::all_of(disc.begin() + first * 2048, disc.begin() + first * 2048 + 2048,
                        [](uint8_t b) { return b == 'd'; }))
        ++first;
    ASSERT_LE(first * 2048 + 2 * 2048, disc.size()) << "the file is not on the disc";
    vr_.applyFaults("0", {"read-error", std::to_string(first + 1)});

    const auto dest = dir_.path() / "out";
    std::filesystem::create_directories(dest);
    Outcome o = run("extract 0:1:0 1 /src/damaged.bin '" + dest.string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "quarnel-drive: cannot read damaged.bin from the disc: MEDIUM ERROR "
                     "(UNRECOVERED READ ERROR)\n");
    EXPECT_FALSE(std::filesystem::exists(dest / "damaged.bin")); // no partial file left
    EXPECT_EQ(o.out.find("Extracted"), std::string::npos) << o.out;

    // The whole session: the intact file comes out, the status says not all did.
    o = run("extract 0:1:0 1 / '" + dest.string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot read damaged.bin"), std::string::npos) << o.err;
    EXPECT_EQ(slurp(dest / "src" / "intact.txt"), intact);
    EXPECT_FALSE(std::filesystem::exists(dest / "src" / "damaged.bin"));
    EXPECT_GE(vr_.faults("0").firedReadError, 2);
}

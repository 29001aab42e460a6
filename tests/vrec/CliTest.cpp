// quarnel-vdrive: the commands and their errors.
#include "VdriveCli.h"
#include "VrecTestSupport.h"

#include <sstream>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

// Runs the CLI in-process against a store folder inside a fresh temporary directory, capturing
// standard output and standard error separately.
class Cli : public ::testing::Test {
protected:
    int run(std::vector<std::string> args) {
        // Putting --store first points every command at this test's own store, and state such as
        // media, faults and time scale carries between run calls through it.
        args.insert(args.begin(), {"--store", store_.string()});
        // Both streams are emptied before each run, so every check sees only the latest command's
        // output.
        out_.str("");
        err_.str("");
        // The returned exit code is 0 on success and nonzero on error, as the tests compare it.
        return runVdriveCli(args, out_, err_);
    }
    TempDir dir_;
    // This member is initialised after dir_ because members are built in declaration order; if it
    // came first, it would read a path not yet constructed.
    std::filesystem::path store_ = dir_.path() / "store";
    std::ostringstream out_, err_;
};

TEST_F(Cli, ListShowsTheDefaultDrive) {
    ASSERT_EQ(run({"list"}), 0) << err_.str();
    // The default drive is listed by its full address 0:1:0, while later commands also name it
    // just by 0.
    EXPECT_NE(out_.str().find("0:1:0"), std::string::npos);
    EXPECT_NE(out_.str().find("tray closed, cd-r"), std::string::npos) << out_.str();
}

TEST_F(Cli, InsertEjectLoadAndStatus) {
    ASSERT_EQ(run({"insert", "0:1:0", "cd-rw", "--minutes", "74"}), 0) << err_.str();
    ASSERT_EQ(run({"status", "0"}), 0);
    // A 74-minute CD-RW reports capacity 332850 in the status line, together with profile 000Ah.
    EXPECT_NE(out_.str().find("medium: cd-rw (CD-RW, profile 000ah), 74 min, capacity 332850"),
              std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("disc status: blank"), std::string::npos);
    ASSERT_EQ(run({"eject", "0"}), 0);
    ASSERT_EQ(run({"list"}), 0);
    // Ejecting leaves the disc in the open tray, so the listing still names the cd-rw.
    EXPECT_NE(out_.str().find("tray open, cd-rw"), std::string::npos) << out_.str();
    ASSERT_EQ(run({"load", "0"}), 0);
    // --blocks sizes a DVD directly (here 1000), where --minutes is for CDs only.
    ASSERT_EQ(run({"insert", "0", "dvd+rw", "--blocks", "1000"}), 0);
    ASSERT_EQ(run({"status", "0"}), 0);
    EXPECT_NE(out_.str().find("capacity 1000 blocks"), std::string::npos) << out_.str();
}

TEST_F(Cli, FaultsShowInStatusAndClear) {
    ASSERT_EQ(run({"fault", "0", "close-in-progress", "2"}), 0) << err_.str();
    ASSERT_EQ(run({"status", "0"}), 0);
    // The count given when arming, 2, is echoed back as the number of closes.
    EXPECT_NE(out_.str().find("fault close-in-progress: armed (2 closes)"), std::string::npos)
        << out_.str();
    ASSERT_EQ(run({"fault", "0", "clear"}), 0);
    ASSERT_EQ(run({"status", "0"}), 0);
    EXPECT_NE(out_.str().find("faults: none"), std::string::npos);
}

TEST_F(Cli, DamagedSectorsAddUpShowInStatusAndClear) {
    ASSERT_EQ(run({"fault", "0", "read-error", "100+4"}), 0) << err_.str();
    ASSERT_EQ(run({"fault", "0", "read-corrupt", "7"}), 0) << err_.str();
    ASSERT_EQ(run({"fault", "0", "read-error", "300"}), 0) << err_.str();
    ASSERT_EQ(run({"status", "0"}), 0);
    // Read-error ranges from separate calls add up in the order given, while read-corrupt keeps
    // its own list; 100+4 is a start LBA with a count.
    EXPECT_NE(out_.str().find("fault read-error: armed (LBA 100+4, 300)\n"
                              "fault read-corrupt: armed (LBA 7)\n"),
              std::string::npos)
        << out_.str();
    // clear removes every armed fault at once, so the status then says none.
    ASSERT_EQ(run({"fault", "0", "clear"}), 0);
    ASSERT_EQ(run({"status", "0"}), 0);
    EXPECT_NE(out_.str().find("faults: none"), std::string::npos) << out_.str();
}

TEST_F(Cli, TimeScaleAndReset) {
    // The scale is stored, so the next call without a value prints it back.
    ASSERT_EQ(run({"time-scale", "0.001"}), 0);
    ASSERT_EQ(run({"time-scale"}), 0);
    EXPECT_EQ(out_.str(), "0.001\n");
    ASSERT_EQ(run({"insert", "0", "dvd-ram"}), 0);
    // reset drops the stored state: the dvd-ram insert is undone, cd-r shows again and the time
    // scale returns to 1.
    ASSERT_EQ(run({"reset"}), 0);
    ASSERT_EQ(run({"list"}), 0);
    EXPECT_NE(out_.str().find("cd-r"), std::string::npos);
    ASSERT_EQ(run({"time-scale"}), 0);
    EXPECT_EQ(out_.str(), "1\n");
}

TEST_F(Cli, HelpDescribesEveryCommand) {
    ASSERT_EQ(run({"--help"}), 0);
    // Each listed name must appear after two spaces, as the help indents its commands.
    for (const char *c :
         {"list", "status", "insert", "eject", "load", "image", "fault", "reset", "exec"})
        EXPECT_NE(out_.str().find(std::string("  ") + c), std::string::npos) << c;
}

// exitCode is 2 or 1 in the cases below; message is a substring expected in the single error line.
struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    const char *message;
};
QB_PRINTS_AS_NAME(ErrorCase)

class CliErrors : public Cli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CliErrors, OneClearLineAndNonZeroExit) {
    const ErrorCase &c = GetParam();
    EXPECT_EQ(run(c.args), c.exitCode);
    const std::string e = err_.str();
    // rfind at position 0 matches only when the text starts with the program prefix.
    EXPECT_EQ(e.rfind("quarnel-vdrive: ", 0), 0u) << e;
    // Exactly one newline means the error takes a single line.
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
    // An error writes nothing to standard output.
    EXPECT_TRUE(out_.str().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Args, CliErrors,
    ::testing::Values(
        ErrorCase{"NoCommand", {}, 2, "no command"},
        ErrorCase{"UnknownCommand", {"burn"}, 2, "unknown command 'burn'"},
        ErrorCase{"StatusWithoutDrive", {"status"}, 2, "missing argument"},
        ErrorCase{"ListExtra", {"list", "x"}, 2, "unexpected argument 'x'"},
        ErrorCase{"UnknownDrive", {"status", "7"}, 1, "no drive '7'"},
        ErrorCase{"UnknownAddress", {"eject", "0:9:0"}, 1, "no drive '0:9:0'"},
        ErrorCase{"UnknownMedium", {"insert", "0", "bluray"}, 2, "unknown medium 'bluray'"},
        ErrorCase{"BadMinutes", {"insert", "0", "cd-r", "--minutes", "90"}, 2, "74 or 80"},
        ErrorCase{"MinutesOnDvd", {"insert", "0", "dvd-r", "--minutes", "80"}, 2, "for CDs only"},
        ErrorCase{
            "BlocksNotANumber", {"insert", "0", "dvd-r", "--blocks", "many"}, 2, "not a number"},
        ErrorCase{"TooManyBlocks",
                  {"insert", "0", "dvd-r", "--blocks", "99999999"},
                  1,
                  "more than a dvd-r holds"},
        ErrorCase{
            "UnknownOption", {"insert", "0", "dvd-r", "--fast"}, 2, "unknown option '--fast'"},
        ErrorCase{
            "ImageOfBlankDisc", {"image", "0", "/tmp/never-written.iso"}, 1, "nothing written"},
        ErrorCase{"ImageWithoutFile", {"image", "0"}, 2, "missing argument"},
        ErrorCase{"UnknownFault", {"fault", "0", "melt"}, 1, "unknown fault 'melt'"},
        ErrorCase{"FaultWithoutWhat", {"fault", "0"}, 2, "missing argument"},
        ErrorCase{"ReadErrorBadRange",
                  {"fault", "0", "read-error", "10+"},
                  1,
                  "fault read-error: bad range '10+' (LBA or LBA+COUNT"},
        ErrorCase{"BadTimeScale", {"time-scale", "-2"}, 2, "not a number of 0 or more"},
        ErrorCase{"StoreWithoutFolder", {"--store"}, 2, "--store needs a folder"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Cli, EjectRefusedWhileLocked) {
    // A second VirtualRecorder on the same store sends PREVENT ALLOW MEDIUM REMOVAL with prevent
    // set, and the CLI runs below see that lock.
    VirtualRecorder vr(store_);
    Bytes prevent{0x1E, 0, 0, 0, 1, 0};
    CommandBlock b{prevent.data(), prevent.size(), Direction::None, nullptr, 0, 10000};
    ASSERT_TRUE(vr.execute("0", b).ok());
    EXPECT_EQ(run({"eject", "0"}), 1);
    EXPECT_NE(err_.str().find("removal is prevented"), std::string::npos) << err_.str();
    // Inserting a medium also fails with exit code 1 while removal is prevented.
    EXPECT_EQ(run({"insert", "0", "cd-r"}), 1);
}

} // namespace

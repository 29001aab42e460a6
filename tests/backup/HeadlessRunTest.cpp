// `quarnelburn PROJECT.bpj` as a process, on the virtual drives (--virtual)
// of a private store: unattended with --headless and where there is no
// display, and with the window (offscreen).  Each run's exit status, what it
// wrote (read back with isoinfo and xorriso), its run log and its history.
#include "BackupRun.h"
#include "HistoryStore.h"
#include "SessionReadBack.h"
#include "SettingsStore.h"
#include "TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qb;
using namespace qbtest;

namespace {

const QDateTime Earlier(QDate(2024, 3, 4), QTime(10, 20, 30));
const QDateTime Later(QDate(2024, 3, 5), QTime(11, 22, 34));

std::string Quote(const std::string &S) {
    return "'" + S + "'";
}

class HeadlessRunTest : public ::testing::Test {
protected:
    HeadlessRunTest() {
        Home = tmp / "home";
        QDir().mkpath(QString::fromStdString(Home));
        Settings = std::make_unique<TSettingsStore>(QString::fromStdString(tmp / "settings.ini"));
        Settings->WriteBool("Import earlier session", true);
        Settings->WriteBool("Eject disk after burn", false);
        // The readme and the stop press are not shown to a window run.
        Settings->WriteBool("Shown stop press", true);
        SysTmp = tmp.MakeDir("systmp");
        EXPECT_EQ(Vdrive("time-scale 0.001"), 0);
        EXPECT_EQ(Vdrive("insert 0 cd-r"), 0);
        Src = tmp / "src";
    }

    // The environment of every program run here: the private program
    // folder, settings and drive store, and no display unless asked.
    std::string Env(bool Display = false) const {
        return std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
               (Display ? "QT_QPA_PLATFORM=offscreen " : "-u QT_QPA_PLATFORM ") +
               "TMPDIR=" + Quote(SysTmp) + " QUARNELBURN_HOME=" + Quote(Home) +
               " QUARNELBURN_SETTINGS=" + Quote(tmp / "settings.ini") +
               " QUARNELBURN_VDRIVE=" + Quote(tmp / "vdrive") +
               " XDG_CONFIG_HOME=" + Quote(tmp / "config") +
               " XDG_RUNTIME_DIR=" + Quote(tmp.MakeDir("runtime")) + " ";
    }
    int Vdrive(const std::string &Args, std::string *Out = nullptr) {
        return Shell(Env() + QB_BIN_DIR "/quarnel-vdrive " + Args + " 2>&1", Out);
    }
    // quarnelburn --virtual ARGS from another folder than the program
    // folder; never waits longer than a few minutes.  Err gets its stderr.
    // Prefix goes before the program (e.g. a command that drops rights).
    int Run(const std::string &Args, std::string *Err = nullptr, bool Display = false,
            const std::string &Prefix = {}) {
        const std::string ErrFile = tmp / "stderr.txt";
        const int Status = Shell("cd " + Quote(tmp.MakeDir("elsewhere")) + " && " + Env(Display) +
                                 "timeout 300 " + Prefix + QB_BIN_DIR "/quarnelburn --virtual " +
                                 Args + " 2>" + Quote(ErrFile) + " >/dev/null");
        if (Err) *Err = ReadFile(ErrFile);
        return Status;
    }
    // The same started in the background; returns its process (the program
    // itself), its stderr going to ErrFile.
    pid_t Start(const std::string &Args, const std::string &ErrFile) {
        const std::string Command = "cd " + Quote(tmp.MakeDir("elsewhere")) + " && exec " + Env() +
                                    QB_BIN_DIR "/quarnelburn --virtual " + Args + " 2>" +
                                    Quote(ErrFile) + " >/dev/null";
        const pid_t Pid = ::fork();
        if (Pid == 0) {
            ::execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return Pid;
    }

    std::string File(const std::string &Rel, const std::string &Content,
                     const QDateTime &When = Earlier) {
        const std::string Path = tmp.Write("src/" + Rel, Content);
        QFile F(QString::fromStdString(Path));
        EXPECT_TRUE(F.open(QIODevice::ReadWrite));
        EXPECT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
        return Path;
    }
    // Office.bpj in the program folder with its device line, the
    // excluded types and the counter.
    void Project(const std::string &Tree, const std::string &Counter = "1") {
        std::string Devices;
        ASSERT_EQ(Shell(Env() + QB_BIN_DIR "/quarnel-drive --virtual devices", &Devices), 0);
        const size_t At = Devices.find("0:1:0,");
        ASSERT_NE(At, std::string::npos) << Devices;
        const std::string Device = Devices.substr(At, Devices.find('\n', At) - At);
        tmp.Write("home/Office.bpj", "QuarnelBurn\r\n" + Tree + Device + "\r\n");
        tmp.Write("home/Office.exc", ".tmp\r\n");
        tmp.Write("home/Office.ctr", Counter + "\r\n");
    }

    int Sessions() {
        std::string Status;
        EXPECT_EQ(Vdrive("status 0", &Status), 0);
        const size_t At = Status.find("sessions: ");
        return At == std::string::npos ? -1 : std::stoi(Status.substr(At + 10));
    }
    uint32_t SessionStart(int Session) {
        std::string Status;
        EXPECT_EQ(Vdrive("status 0", &Status), 0);
        const std::string Key = "session " + std::to_string(Session) + ": start ";
        const size_t At = Status.find(Key);
        EXPECT_NE(At, std::string::npos) << Status;
        return At == std::string::npos ? 0 : std::stoul(Status.substr(At + Key.size()));
    }
    std::string Image() {
        const std::string P = tmp / ("disc" + std::to_string(++Images) + ".img");
        EXPECT_EQ(Vdrive("image 0 " + Quote(P)), 0);
        return P;
    }
    // All run logs of the program folder, one after another.
    std::string RunLogs() {
        std::string All;
        QDirIterator It(QString::fromStdString(Home + "/logs"), {"*.log"}, QDir::Files);
        while (It.hasNext())
            All += ReadFile(It.next().toStdString());
        return All;
    }
    // The history's written files of a session: "folder|name".
    std::set<std::string> History(int Session) {
        // The settings as the program left them (it added the database).
        TSettingsStore Now(QString::fromStdString(tmp / "settings.ini"));
        TSqlHistoryStore Store(Now);
        EXPECT_TRUE(Store.Open(DefaultDatabaseName, {}, {}).Ok);
        THistoryRows Rows;
        EXPECT_TRUE(Store
                        .RunQuery({{"SELECT FILE_PATH, FILE_NAME FROM BACKHIST",
                                    "WHERE SESSION_NO = :s AND REJECTED_FILE = 'N'"},
                                   {{":s", Session}}},
                                  &Rows)
                        .Ok);
        std::set<std::string> Out;
        for (int I = 0; I < Rows.Count(); ++I)
            Out.insert((Rows.Value(I, "FILE_PATH").toString() + "|" +
                        Rows.Value(I, "FILE_NAME").toString())
                           .toStdString());
        return Out;
    }

    TempDir tmp;
    std::string Home, Src, SysTmp;
    std::unique_ptr<TSettingsStore> Settings;
    int Images = 0;
};

} // namespace

// A blank disc gets the first session and the project's identity (0); a
// run with nothing new writes nothing (1); a changed file is written as the
// next session (0).  Without a display the run needs no --headless.
TEST_F(HeadlessRunTest, SessionWrittenNothingNewAndAChange) {
    const std::string A = File("Data/a.txt", "one\n");
    const std::string B = File("Data/b.txt", "two\n");
    File("Data/x.TMP", "excluded\n");
    Project("\t" + Src + "/Data\r\n");

    std::string Err;
    ASSERT_EQ(Run("--headless Office.bpj", &Err), 0) << Err << RunLogs();
    EXPECT_EQ(Err, "");
    ASSERT_EQ(Sessions(), 1);
    EXPECT_EQ(ReadFile(Home + "/Office.ctr"), "2\r\n");
    {
        const std::string Img = Image();
        EXPECT_EQ(VolumeId(Img, SessionStart(1)), "Office_00001");
        EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(1), tmp / "x1"), 1),
                  (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00001\r\n"},
                                                      {A.substr(1), "one\n"},
                                                      {B.substr(1), "two\n"}}));
    }
    EXPECT_EQ(History(1), (std::set<std::string>{Src + "/Data/|a.txt", Src + "/Data/|b.txt"}));
    EXPECT_NE(RunLogs().find("Exit status 0: Office.bpj: session written"), std::string::npos)
        << RunLogs();

    // No display and no --headless: the same unattended run.
    EXPECT_EQ(Run("Office.bpj", &Err), 1) << Err << RunLogs();
    EXPECT_EQ(Sessions(), 1);
    EXPECT_NE(RunLogs().find("No files or folders to burn. QuarnelBurn! will close."),
              std::string::npos);

    File("Data/b.txt", "two, changed\n", Later);
    EXPECT_EQ(Run("--headless " + Quote(Home + "/Office.bpj"), &Err), 0) << Err << RunLogs();
    ASSERT_EQ(Sessions(), 2);
    const std::string Img = Image();
    EXPECT_EQ(VolumeId(Img, SessionStart(2)), "Office_00001");
    std::set<std::string> Rewritten;
    for (const auto &[Path, F] : ListSession(Img, SessionStart(2)))
        if (F.Extent >= SessionStart(2)) Rewritten.insert(Path);
    EXPECT_EQ(Rewritten, (std::set<std::string>{B.substr(1), "backid/README.txt",
                                                "backid/catalog.002", "backid/sha256.002"}));
    EXPECT_EQ(History(2), (std::set<std::string>{Src + "/Data/|b.txt"}));
}

// The window runs the same backup and ends with the same statuses.
TEST_F(HeadlessRunTest, TheWindowRunEndsWithTheSameStatuses) {
    const std::string A = File("Data/a.txt", "one\n");
    Project("\t" + Src + "/Data\r\n");
    std::string Err;
    EXPECT_EQ(Run("Office.bpj", &Err, true), 0) << Err << RunLogs();
    EXPECT_EQ(Sessions(), 1);
    EXPECT_EQ(Run("Office.bpj", &Err, true), 1) << Err << RunLogs();
    EXPECT_EQ(Sessions(), 1);
}

// Refusals (2) and failures (3): each ends the run by itself, with its
// reason on standard error and in the run log, and nothing written.
TEST_F(HeadlessRunTest, RefusedAndFailedRunsEndByThemselves) {
    File("Data/a.txt", "one\n");
    Project("\t" + Src + "/Data\r\n");
    std::string Err;

    // A disc that holds a session of another program and no identity: the
    // question about an uninitialised disc takes Cancel.
    const std::string Loose = tmp.Write("loose/l.txt", "not a backup\n");
    ASSERT_EQ(Shell(Env() + QB_BIN_DIR "/quarnel-drive --virtual burn 0:1:0 " +
                    Quote(tmp / "loose") + " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(Sessions(), 1);
    EXPECT_EQ(Run("--headless Office.bpj", &Err), 2) << RunLogs();
    EXPECT_NE(Err.find("Office.bpj: refused - The disk has not been initialised"),
              std::string::npos)
        << Err;
    EXPECT_NE(RunLogs().find("This disk has not been initialised for backup purposes."),
              std::string::npos);
    EXPECT_NE(RunLogs().find("Cancel"), std::string::npos);
    EXPECT_EQ(Sessions(), 1);
    EXPECT_EQ(ReadFile(Home + "/Office.ctr"), "1\r\n");

    // No disc in the drive.
    ASSERT_EQ(Vdrive("eject 0"), 0);
    EXPECT_EQ(Run("--headless Office.bpj", &Err), 2) << Err;

    // A project larger than the disc (a file with holes: it takes no room here).
    ASSERT_EQ(Vdrive("insert 0 cd-r"), 0);
    {
        QFile Big(QString::fromStdString(Src + "/Data/big.bin"));
        ASSERT_TRUE(Big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(Big.resize(int64_t{720} * 1024 * 1024));
    }
    EXPECT_EQ(Run("--headless Office.bpj", &Err), 2) << Err << RunLogs();
    EXPECT_NE(Err.find("This burn exceeds the remaining space available"), std::string::npos)
        << Err;
    EXPECT_EQ(Sessions(), 0);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Src + "/Data/big.bin")));

    // A write error during the burn.
    ASSERT_EQ(Vdrive("insert 0 cd-r"), 0);
    ASSERT_EQ(Vdrive("fault 0 write-error 20"), 0);
    EXPECT_EQ(Run("--headless Office.bpj", &Err), 3) << Err << RunLogs();
    EXPECT_NE(Err.find("Office.bpj: failed"), std::string::npos) << Err;
    ASSERT_EQ(Vdrive("fault 0 clear"), 0);

    // A counter that is not a number: nothing written, the counter kept.
    ASSERT_EQ(Vdrive("insert 0 cd-r"), 0);
    tmp.Write("home/Office.ctr", "seven\r\n");
    EXPECT_EQ(Run("--headless Office.bpj", &Err), 3) << Err;
    EXPECT_NE(Err.find("'seven' is not a valid integer value"), std::string::npos) << Err;
    EXPECT_EQ(ReadFile(Home + "/Office.ctr"), "seven\r\n");
    EXPECT_EQ(Sessions(), 0);

    // A project that cannot be read, and --headless without a project.
    EXPECT_EQ(Run("--headless Missing.bpj", &Err), 3);
    EXPECT_NE(Err.find("Missing.bpj"), std::string::npos) << Err;
    EXPECT_EQ(Run("--headless", &Err), 3);
    EXPECT_NE(Err.find("quarnelburn --headless PROJECT.bpj"), std::string::npos) << Err;
}

// A project file that is broken in any way ends the run with 3, the file
// and the reason on standard error: never "nothing new", never a wait, no
// disc number taken, nothing written.
TEST_F(HeadlessRunTest, ABrokenProjectFileFailsWithTheFileAndTheReason) {
    File("Data/a.txt", "one\n");
    Project("\t" + Src + "/Data\r\n");
    const std::string Good = ReadFile(Home + "/Office.bpj");
    const std::string Bpj = Home + "/Office.bpj";
    const std::string Ctr = Home + "/Office.ctr";
    std::string Utf16 = "\xFF\xFE";
    for (const char C : Good)
        Utf16 += std::string{C, '\0'};
    const std::string Device = Good.substr(Good.rfind("0:1:0"));
    struct Case {
        const char *What;
        std::function<void()> Make;
        const char *Reason;
    } Cases[] = {
        {"garbage",
         [&] {
             tmp.Write("home/Office.bpj", std::string("\x7F"
                                                      "ELF\x02\x01\x01\0\0\0",
                                                      10));
         },
         "it holds NUL bytes"},
        {"CR alone at line ends",
         [&] {
             std::string Cr = Good;
             for (size_t At; (At = Cr.find("\r\n")) != std::string::npos;)
                 Cr.erase(At + 1, 1);
             tmp.Write("home/Office.bpj", Cr);
         },
         "its lines end in CR alone"},
        {"UTF-16", [&] { tmp.Write("home/Office.bpj", Utf16); }, "it is UTF-16 text"},
        {"not UTF-8",
         [&] { tmp.Write("home/Office.bpj", "QuarnelBurn\r\n\t/caf\xE9\r\n" + Device); },
         "it is not UTF-8 text"},
        {"the root alone", [&] { tmp.Write("home/Office.bpj", "QuarnelBurn\r\n" + Device); },
         "it names no folder to back up"},
        {"a pipe",
         [&] {
             ASSERT_EQ(::unlink(Bpj.c_str()), 0);
             ASSERT_EQ(::mkfifo(Bpj.c_str(), 0644), 0);
         },
         "It is a pipe, not a file"},
        {"a device",
         [&] {
             ASSERT_EQ(::unlink(Bpj.c_str()), 0);
             ASSERT_EQ(::symlink("/dev/zero", Bpj.c_str()), 0);
         },
         "It is a device, not a file"},
        {"a recorder that is not there",
         [&] {
             tmp.Write("home/Office.bpj", "QuarnelBurn\r\n\t" + Src +
                                              "/Data\r\n0:6:0,?: QUARNEL  UNPLUGGED  1.00\r\n");
         },
         "names is missing: 0:6:0,?: QUARNEL  UNPLUGGED  1.00"},
        {"a pipe as its counter",
         [&] {
             ASSERT_EQ(::unlink(Ctr.c_str()), 0);
             ASSERT_EQ(::mkfifo(Ctr.c_str(), 0644), 0);
         },
         "It is not a regular file"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        ::unlink(Bpj.c_str());
        ::unlink(Ctr.c_str());
        tmp.Write("home/Office.bpj", Good);
        tmp.Write("home/Office.ctr", "1\r\n");
        C.Make();
        std::string Err;
        EXPECT_EQ(Run("--headless Office.bpj", &Err), 3) << Err;
        const bool Counter = C.Reason == std::string("It is not a regular file");
        EXPECT_NE(Err.find(Counter ? Ctr : Bpj), std::string::npos) << Err;
        EXPECT_NE(Err.find(C.Reason), std::string::npos) << Err;
        if (!Counter) {
            EXPECT_EQ(ReadFile(Ctr), "1\r\n");
        }
        EXPECT_EQ(Sessions(), 0);
    }
}

// Files a run must leave out: each is named on standard error with its
// reason, escaped, the run ends with 4, and the next run, with nothing else
// to write, writes no session and ends with 4 again.  The drive named in the
// project being there, the window's line of the start is in the log too.
TEST_F(HeadlessRunTest, LeftOutFilesAreNamedWithTheirReasons) {
    const std::string A = File("Data/a.txt", "one\n");
    File("Data/tab\there.txt", "a tab in the name\n");
    ASSERT_EQ(::mkfifo((Src + "/Data/pipe").c_str(), 0644), 0);
    const std::string Locked = File("Data/locked.txt", "secret\n");
    ASSERT_EQ(::chmod(Locked.c_str(), 0), 0);
    Project("\t" + Src + "/Data\r\n");
    Settings->WriteBool("Debug mode", true);
    // Root reads every file: the run does without that right.
    const std::string NoOverride =
        ::geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";

    std::string Err;
    ASSERT_EQ(Run("--headless Office.bpj", &Err, false, NoOverride), 4) << Err << RunLogs();
    EXPECT_NE(Err.find("Office.bpj: files or folders were left out"), std::string::npos) << Err;
    for (const std::string &Line :
         {"left out: " + Src + "/Data/tab\\x09here.txt (the name holds a control character)\n",
          "left out: " + Src + "/Data/pipe (it is a pipe, not a file)\n",
          "left out: " + Src + "/Data/locked.txt (the file cannot be read: Permission denied)\n"})
        EXPECT_NE(Err.find(Line), std::string::npos) << Line << "\n" << Err;
    EXPECT_EQ(Err.find('\t'), std::string::npos);
    ASSERT_EQ(Sessions(), 1);
    EXPECT_EQ(History(1), (std::set<std::string>{Src + "/Data/|a.txt"}));
    const std::string Logs = RunLogs();
    EXPECT_NE(Logs.find("Posting backup message, drive = 0:1:0,"), std::string::npos) << Logs;
    EXPECT_NE(Logs.find("Exit status 4: Office.bpj: files or folders were left out"),
              std::string::npos);

    ASSERT_EQ(Run("--headless Office.bpj", &Err, false, NoOverride), 4) << Err << RunLogs();
    EXPECT_NE(Err.find("left out: " + Src + "/Data/pipe (it is a pipe, not a file)"),
              std::string::npos)
        << Err;
    EXPECT_EQ(Sessions(), 1);
}

// A run killed while it writes (the first session of a blank disc, or a
// later one): the next run says the disc's last session is unfinished and
// how to close it (not that the disc is no backup disc), and removes what the
// killed run left in the temporary folder; once the session is closed, a run
// writes what the cut session lacks, every file is in the disc's last
// session, and the run after that has nothing new.
TEST_F(HeadlessRunTest, ARunKilledWhileItWritesIsClosedAndCompleted) {
    std::string Big(40 << 20, '\0');
    for (size_t I = 0; I < Big.size(); I += 4096)
        Big[I] = static_cast<char>('a' + I / 4096 % 26);
    struct Case {
        const char *What;
        int Earlier; // sessions written before the killed run
    } Cases[] = {{"the first session", 0}, {"a later session", 1}};
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_EQ(Vdrive("insert 0 cd-r"), 0);
        QDir(QString::fromStdString(Src)).removeRecursively();
        const std::string A = File("Data/a.txt", "one\n");
        Project("\t" + Src + "/Data\r\n");
        std::string Err;
        for (int I = 0; I < C.Earlier; ++I)
            ASSERT_EQ(Run("--headless Office.bpj", &Err), 0) << Err;
        const std::string BigPath = File("Data/big.bin", Big, Later);
        ASSERT_EQ(Vdrive("time-scale 1"), 0); // written at the drive's speed: time to be killed

        const pid_t Pid = Start("--headless Office.bpj", tmp / "killed.txt");
        ASSERT_GT(Pid, 0);
        bool Writing = false;
        for (int I = 0; I < 3000 && !Writing; ++I) {
            std::string Status;
            Vdrive("status 0", &Status);
            const size_t Open = Status.find("recorded), open");
            if (Open != std::string::npos) {
                const size_t Paren = Status.rfind('(', Open);
                Writing = std::stoul(Status.substr(Paren + 1)) > 1000;
            }
            if (!Writing) ::usleep(10000);
        }
        ASSERT_TRUE(Writing) << ReadFile(tmp / "killed.txt");
        ::kill(Pid, SIGKILL);
        int WaitStatus = 0;
        ASSERT_EQ(::waitpid(Pid, &WaitStatus, 0), Pid);
        ASSERT_TRUE(WIFSIGNALED(WaitStatus));
        ASSERT_EQ(Vdrive("time-scale 0.001"), 0);
        const QString Left = QStringLiteral("QuarnelBurn-%1-").arg(Pid);
        const QDir Temp(QString::fromStdString(SysTmp));
        // The identity the session was to carry, in the killed run's own folder.
        EXPECT_EQ(Temp.entryList({Left + "*"}, QDir::Dirs).size(), 1);

        EXPECT_EQ(Run("--headless Office.bpj", &Err), 2) << Err << RunLogs();
        EXPECT_NE(Err.find("The disc's last session is unfinished"), std::string::npos) << Err;
        EXPECT_NE(Err.find("quarnel-drive close 0:1:0"), std::string::npos) << Err;
        EXPECT_EQ(Err.find("not been initialised"), std::string::npos) << Err;
        EXPECT_TRUE(Temp.entryList({Left + "*"}, QDir::Dirs).isEmpty());
        EXPECT_EQ(ReadFile(Home + "/Office.ctr"), "2\r\n");

        std::string Out;
        ASSERT_EQ(Shell(Env() + QB_BIN_DIR "/quarnel-drive --virtual close 0:1:0 2>&1", &Out), 0)
            << Out;
        EXPECT_EQ(Run("--headless Office.bpj", &Err), 0) << Err << RunLogs();
        const int Last = C.Earlier + 2;
        ASSERT_EQ(Sessions(), Last);
        const std::string Img = Image();
        EXPECT_EQ(VolumeId(Img, SessionStart(Last)), "Office_00001");
        // The killed session's catalog never reached the disc (it is written
        // last): the earlier runs' and this one's are there.
        const auto Files = WithoutCatalogs(
            ExtractSession(Img, SessionStart(Last), tmp / ("x" + std::to_string(Last))), Last,
            Last);
        EXPECT_EQ(WithoutCatalogs(Files, C.Earlier, 1, false),
                  (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00001\r\n"},
                                                      {A.substr(1), "one\n"},
                                                      {BigPath.substr(1), Big}}));
        EXPECT_EQ(History(Last), (std::set<std::string>{Src + "/Data/|big.bin"}));
        // Nothing else to write: the disc and the history agree with the source.
        EXPECT_EQ(Run("--headless Office.bpj", &Err), 1) << Err;
        EXPECT_EQ(Sessions(), Last);
    }
}

// Every status a run can end with is explained where a user scheduling
// backups looks: the README, the manual page and the help page; and the
// systemd units shown there count only "nothing new" as success.
TEST(ExitStatusDocumentation, EveryStatusIsExplainedAndOnlyNothingNewIsSuccess) {
    const std::string Source = QB_SOURCE_DIR;
    const std::string Readme = ReadFile(Source + "/README.md");
    const std::string Man = ReadFile(Source + "/doc/man/quarnelburn.1.in");
    const std::string Help = ReadFile(Source + "/data/help/tut_schedule.htm");
    const std::string ManStatus = Man.substr(Man.find(".SH EXIT STATUS"));
    for (int S : {ExitSessionWritten, ExitNothingNew, ExitRefused, ExitFailed, ExitLeftOut,
                  ExitHistoryNotWritten}) {
        const std::string N = std::to_string(S);
        EXPECT_NE(Readme.find("\n| " + N + " | "), std::string::npos) << N;
        EXPECT_NE(ManStatus.find(".TP\n.B " + N + "\n"), std::string::npos) << N;
        EXPECT_NE(Help.find("<tr><td>" + N + "</td><td>"), std::string::npos) << N;
    }
    for (const std::string *Text : {&Readme, &Man, &Help}) {
        int Units = 0;
        for (size_t At = Text->find("SuccessExitStatus="); At != std::string::npos;
             At = Text->find("SuccessExitStatus=", At + 1)) {
            const size_t End = Text->find_first_of("\n<", At);
            EXPECT_EQ(Text->substr(At, End - At), "SuccessExitStatus=1");
            ++Units;
        }
        EXPECT_GE(Units, 1);
    }
}

// A session whose data reads back changed: the unattended run says which
// file failed verification on stderr and in its run log, records it in the
// history and ends with status 6, though the session was written.
TEST_F(HeadlessRunTest, ASessionThatFailsVerificationEndsWithStatusSix) {
    File("Data/a.txt", "one\n");
    const std::string B = File("Data/b.txt", "two\n");
    Project("\t" + Src + "/Data\r\n");
    std::string Err;
    ASSERT_EQ(Run("--headless Office.bpj", &Err), 0) << Err << RunLogs();
    // a.txt, b.txt, the disc's identity and the session's catalog, checksum
    // list and README.
    EXPECT_NE(RunLogs().find("Burn completed - verified: 6 files read back and as written"),
              std::string::npos)
        << RunLogs();

    // Every sector the next session can take reads back changed.
    File("Data/b.txt", "two, changed\n", Later);
    std::string Status;
    ASSERT_EQ(Vdrive("status 0", &Status), 0);
    const size_t At = Status.find("next writable address: ");
    ASSERT_NE(At, std::string::npos) << Status;
    const uint32_t Next = std::stoul(Status.substr(At + 23));
    ASSERT_EQ(Vdrive("fault 0 read-corrupt " + std::to_string(Next) + "+400"), 0);

    EXPECT_EQ(Run("--headless Office.bpj", &Err), ExitVerifyFailed) << Err << RunLogs();
    EXPECT_EQ(Sessions(), 2);
    EXPECT_NE(Err.find("session written, verification failed"), std::string::npos) << Err;
    EXPECT_NE(Err.find("failed verification: " + B + " - differs from what was written"),
              std::string::npos)
        << Err;
    const std::string Logs = RunLogs();
    // b.txt and the session's three catalog files, all in the changed sectors.
    EXPECT_NE(Logs.find("Verifying 100% (4 of 4 files)"), std::string::npos) << Logs;
    EXPECT_NE(Logs.find("Session written, verification failed"), std::string::npos) << Logs;
    EXPECT_NE(Logs.find("Exit status 6: Office.bpj: session written, verification failed"),
              std::string::npos)
        << Logs;

    TSettingsStore Now(QString::fromStdString(tmp / "settings.ini"));
    TSqlHistoryStore Store(Now);
    ASSERT_TRUE(Store.Open(DefaultDatabaseName, {}, {}).Ok);
    THistoryRows Rows;
    ASSERT_TRUE(Store
                    .RunQuery({{"SELECT SESSION_NO, FILES_CHECKED, FILES_FAILED, FAILED_PATH "
                                "FROM BACKVERIFY ORDER BY SESSION_NO"}},
                              &Rows)
                    .Ok);
    ASSERT_EQ(Rows.Count(), 1 + 4);
    EXPECT_EQ(Rows.Value(0, "FILES_FAILED").toInt(), 0);
    EXPECT_TRUE(Rows.Value(0, "FAILED_PATH").isNull());
    std::set<std::string> Failed;
    for (int I = 1; I < Rows.Count(); ++I) {
        EXPECT_EQ(Rows.Value(I, "SESSION_NO").toInt(), 2);
        EXPECT_EQ(Rows.Value(I, "FILES_CHECKED").toInt(), 4);
        EXPECT_EQ(Rows.Value(I, "FILES_FAILED").toInt(), 4);
        Failed.insert(Rows.Value(I, "FAILED_PATH").toString().toStdString());
    }
    EXPECT_EQ(Failed.size(), 4u);
    EXPECT_EQ(Failed.count(B), 1u);
}

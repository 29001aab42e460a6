// `quarnelburn PROJECT.bpj` as a process, on the virtual drives (--virtual)
// of a private store: unattended with --headless and where there is no
// display, and with the window (offscreen).  Each run's exit status, what it
// wrote (read back with isoinfo and xorriso), its run log and its history.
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
        EXPECT_EQ(Vdrive("time-scale 0.001"), 0);
        EXPECT_EQ(Vdrive("insert 0 cd-r"), 0);
        Src = tmp / "src";
    }

    // The environment of every program run here: the private program
    // folder, settings and drive store, and no display unless asked.
    std::string Env(bool Display = false) const {
        return std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
               (Display ? "QT_QPA_PLATFORM=offscreen " : "-u QT_QPA_PLATFORM ") +
               "QUARNELBURN_HOME=" + Quote(Home) +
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
    int Run(const std::string &Args, std::string *Err = nullptr, bool Display = false) {
        const std::string ErrFile = tmp / "stderr.txt";
        const int Status = Shell("cd " + Quote(tmp.MakeDir("elsewhere")) + " && " + Env(Display) +
                                 "timeout 300 " QB_BIN_DIR "/quarnelburn --virtual " + Args +
                                 " 2>" + Quote(ErrFile) + " >/dev/null");
        if (Err) *Err = ReadFile(ErrFile);
        return Status;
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
    std::string Home, Src;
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
        EXPECT_EQ(ExtractSession(Img, SessionStart(1), tmp / "x1"),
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
    EXPECT_EQ(Rewritten, (std::set<std::string>{B.substr(1)}));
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

// A backup whose history cannot be written, and the run after it.
//
// `quarnelburn --headless Office.bpj` runs as a process on the virtual
// drives, with its history on SQLite or on the PostgreSQL test cluster.  A
// first run backs the project up.  Then a file changes, a file is added,
// and the second run meets one fault: the database is locked past the busy
// time-out, read-only, full, damaged or gone, the server stops while the
// rows are sent, the program is killed between the burn's end and the
// history's commit, or the burn is cut short mid-write and the session
// closed afterwards with `quarnel-drive close`.  The fault is then mended
// (as the user would) and a third run made.
//
// After the second run: its exit status and standard error say what
// happened, and a written session holds every file of the source.  After
// the third: the last session holds every file of the source, the history
// lists exactly the files each session of the disc wrote (read with
// isoinfo), none twice, and no journal is left.
#include "HistoryJournal.h"
#include "HistoryStore.h"
#include "PgCluster.h"
#include "SessionReadBack.h"
#include "SettingsStore.h"
#include "TempDir.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <set>

using namespace qb;
using namespace qbtest;

namespace {

enum class TEngine { SQLite, PostgreSQL };

enum class TFault {
    Locked,
    ReadOnly,
    Full,
    Corrupt,
    Removed,
    ServerStopped,
    KilledBeforeCommit,
    CutMidWrite
};

struct TCase {
    const char *Name;
    TEngine Engine;
    TFault Fault;
    int Status;       // of the second run; -1: it was killed
    const char *Says; // on its standard error (empty: nothing)
};

void PrintTo(const TCase &C, std::ostream *Os) {
    *Os << C.Name;
}

const QDateTime Earlier(QDate(2024, 3, 4), QTime(10, 20, 30));
const QDateTime Later(QDate(2024, 3, 5), QTime(11, 22, 34));
const QString DiscId = QStringLiteral("Office_00001");

std::string Quote(const std::string &S) {
    return "'" + S + "'";
}

// Sets or clears the immutable flag of a file: the one way to make a file
// read-only for root as well.
bool SetImmutable(const std::string &Path, bool On) {
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) return false;
    int Flags = 0;
    bool Ok = ::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
    if (Ok) {
        Flags = On ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
        Ok = ::ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0;
    }
    ::close(Fd);
    return Ok;
}

class HistoryLossTest : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        Home = tmp / "home";
        Src = tmp / "src";
        QDir().mkpath(QString::fromStdString(Home));
        Settings = std::make_unique<TSettingsStore>(QString::fromStdString(tmp / "settings.ini"));
        Settings->WriteBool("Import earlier session", true);
        Settings->WriteBool("Eject disk after burn", false);
        Settings->WriteBool("Shown stop press", true);
        Settings->WriteBool("Debug mode", true);
        ASSERT_EQ(Vdrive("time-scale 0.001"), 0);
        ASSERT_EQ(Vdrive("insert 0 cd-r"), 0);

        THistoryDatabase Db;
        Db.Name = QStringLiteral("TestDb");
        if (Postgres()) {
            Pg = TPgCluster::Shared();
            ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
            ASSERT_TRUE(Pg->Running()) << "the cluster was left stopped";
            QString E;
            ASSERT_TRUE(Pg->Exec("DROP TABLE IF EXISTS BACKHIST CASCADE", &E)) << E.toStdString();
            ASSERT_TRUE(Pg->Exec("DROP FUNCTION IF EXISTS qb_fault() CASCADE", &E))
                << E.toStdString();
            Db.Driver = QStringLiteral("QPSQL");
            Db.Host = Pg->Host();
            Db.Port = Pg->Port();
            Db.Database = Pg->Database();
            Settings->WriteString("User name", Pg->SuperUser());
            // An unattended run has no secret store: libpq's password file.
            PgPass = tmp / "pgpass";
            QFile F(QString::fromStdString(PgPass));
            ASSERT_TRUE(F.open(QIODevice::WriteOnly));
            F.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                        .arg(Pg->Host())
                        .arg(Pg->Port())
                        .arg(Pg->Database(), Pg->SuperUser(), Pg->SuperPassword())
                        .toUtf8());
            F.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        } else {
            Db.Driver = QStringLiteral("QSQLITE");
            Db.Database = QString::fromStdString(Home + "/history.db");
        }
        ASSERT_TRUE(THistoryDatabases(*Settings).Save(Db));
        Settings->WriteString("Selected Db", Db.Name);
        {
            TSqlHistoryStore Store(*Settings);
            const THistoryStatus S = Store.Open(Db.Name, User(), Password());
            ASSERT_TRUE(S.Ok) << S.Error.toStdString();
            ASSERT_TRUE(Store.CreateHistoryTable().Ok);
        }
        Journal = THistoryJournal(QString::fromStdString(Home), QStringLiteral("TestDb")).Path();
    }

    void TearDown() override {
        // Whatever a failed test left broken is mended for the next one.
        if (GetParam().Fault == TFault::ReadOnly && !Postgres())
            SetImmutable(Home + "/history.db", false);
        if (Postgres() && Pg) {
            if (!Pg->Running()) Pg->StartAgain();
            Pg->Exec("ALTER DATABASE qbhistory_away RENAME TO qbhistory", nullptr, true);
            Pg->Exec("ALTER DATABASE qbhistory RESET default_transaction_read_only", nullptr, true);
        }
        Lock.reset();
    }

    bool Postgres() const { return GetParam().Engine == TEngine::PostgreSQL; }
    QString User() const { return Postgres() ? Pg->SuperUser() : QString(); }
    QString Password() const { return Postgres() ? Pg->SuperPassword() : QString(); }

    // ---- The program and its drive ------------------------------------------------

    std::string Env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUARNELBURN_HOME=" +
               Quote(Home) + " QUARNELBURN_SETTINGS=" + Quote(tmp / "settings.ini") +
               " QUARNELBURN_VDRIVE=" + Quote(tmp / "vdrive") +
               " XDG_CONFIG_HOME=" + Quote(tmp / "config") +
               " XDG_RUNTIME_DIR=" + Quote(tmp.MakeDir("runtime")) +
               (PgPass.empty() ? std::string() : " PGPASSFILE=" + Quote(PgPass)) + " ";
    }
    int Vdrive(const std::string &Args, std::string *Out = nullptr) {
        return Shell(Env() + QB_BIN_DIR "/quarnel-vdrive " + Args + " 2>&1", Out);
    }
    // Starts `quarnelburn --headless Office.bpj`; Wrap goes before it and
    // ends with an exec (a resource limit).  The run logs of earlier runs
    // are cleared.
    void StartRun(const std::string &Wrap = {}) {
        QDir(QString::fromStdString(Home + "/logs")).removeRecursively();
        Child = std::make_unique<QProcess>();
        Child->setWorkingDirectory(QString::fromStdString(tmp.MakeDir("elsewhere")));
        // exec: the process is the program itself, so that a kill meets it.
        Child->start("/bin/sh",
                     {"-c", QString::fromStdString(
                                (Wrap.empty() ? "exec " : Wrap + " ") + Env() +
                                QB_BIN_DIR "/quarnelburn --virtual --headless Office.bpj")});
        ASSERT_TRUE(Child->waitForStarted(30000));
    }
    // Waits for the run's end: its exit status (-1 when it was killed).
    int EndRun() {
        EXPECT_TRUE(Child->waitForFinished(300000));
        Err = Child->readAllStandardError().toStdString();
        return Child->exitStatus() == QProcess::NormalExit ? Child->exitCode() : -1;
    }
    int Run(const std::string &Wrap = {}) {
        StartRun(Wrap);
        return EndRun();
    }
    std::string RunLogs() {
        std::string All;
        QDirIterator It(QString::fromStdString(Home + "/logs"), {"*.log"}, QDir::Files);
        while (It.hasNext())
            All += ReadFile(It.next().toStdString());
        return All;
    }
    bool WaitForLog(const std::string &Line) {
        QDeadlineTimer Deadline(240000);
        while (RunLogs().find(Line) == std::string::npos) {
            if (Deadline.hasExpired() || Child->state() == QProcess::NotRunning) return false;
            QThread::msleep(10);
        }
        return true;
    }

    struct TDiscStatus {
        std::vector<uint32_t> Starts;       // closed and open sessions
        std::vector<uint32_t> RecordedEnds; // of each session's track
        int Closed = 0;
        uint32_t NextWritable = 0;
    };
    TDiscStatus Status() {
        std::string S;
        EXPECT_EQ(Vdrive("status 0", &S), 0);
        TDiscStatus D;
        if (const size_t At = S.find("sessions: "); At != std::string::npos)
            D.Closed = std::stoi(S.substr(At + 10));
        for (int N = 1;; ++N) {
            const std::string Key = "session " + std::to_string(N) + ": start ";
            const size_t At = S.find(Key);
            if (At == std::string::npos) break;
            D.Starts.push_back(std::stoul(S.substr(At + Key.size())));
        }
        // "track N: session N, start X, size Y (R recorded)": one track a session.
        for (size_t At = S.find("  track "); At != std::string::npos;
             At = S.find("  track ", At + 1)) {
            const size_t Start = S.find("start ", At), Open = S.find('(', At);
            if (Start == std::string::npos || Open == std::string::npos) break;
            D.RecordedEnds.push_back(std::stoul(S.substr(Start + 6)) +
                                     std::stoul(S.substr(Open + 1)));
        }
        if (const size_t At = S.find("next writable address: "); At != std::string::npos)
            D.NextWritable = std::stoul(S.substr(At + 23));
        return D;
    }
    std::string Image() {
        const std::string P = tmp / ("disc" + std::to_string(++Images) + ".img");
        EXPECT_EQ(Vdrive("image 0 " + Quote(P)), 0);
        return P;
    }

    // ---- The source ----------------------------------------------------------------------

    void File(const std::string &Rel, const std::string &Content, const QDateTime &When) {
        const std::string Path = tmp.Write("src/" + Rel, Content);
        QFile F(QString::fromStdString(Path));
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        ASSERT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
        SourceFiles[Path.substr(1)] = Content;
    }
    void Project() {
        std::string Devices;
        ASSERT_EQ(Shell(Env() + QB_BIN_DIR "/quarnel-drive --virtual devices", &Devices), 0);
        const size_t At = Devices.find("0:1:0,");
        ASSERT_NE(At, std::string::npos) << Devices;
        const std::string Device = Devices.substr(At, Devices.find('\n', At) - At);
        tmp.Write("home/Office.bpj", "QuarnelBurn\r\n\t" + Src + "/Data\r\n" + Device + "\r\n");
        tmp.Write("home/Office.exc", "");
        tmp.Write("home/Office.ctr", "1\r\n");
    }

    // ---- The history -------------------------------------------------------------------------

    // Written-file rows of the disc: "path/name" -> the sessions logging it.
    std::map<std::string, std::multiset<int>> History() {
        TSettingsStore Now(QString::fromStdString(tmp / "settings.ini"));
        TSqlHistoryStore Store(Now);
        const THistoryStatus S = Store.Open("TestDb", User(), Password());
        EXPECT_TRUE(S.Ok) << S.Error.toStdString();
        THistoryRows Rows;
        EXPECT_TRUE(Store
                        .RunQuery({{"SELECT FILE_PATH, FILE_NAME, SESSION_NO FROM BACKHIST",
                                    "WHERE DISK_ID = :d AND REJECTED_FILE = 'N'"},
                                   {{":d", DiscId}}},
                                  &Rows)
                        .Ok);
        std::map<std::string, std::multiset<int>> Out;
        for (int I = 0; I < Rows.Count(); ++I)
            Out[(Rows.Value(I, "FILE_PATH").toString() + Rows.Value(I, "FILE_NAME").toString())
                    .mid(1)
                    .toStdString()]
                .insert(Rows.Value(I, "SESSION_NO").toInt());
        return Out;
    }
    // What each session of the disc wrote, as isoinfo lists it: the files
    // whose data lies in that session's recorded part.
    std::map<std::string, std::multiset<int>> WrittenOnDisc(const std::string &Img,
                                                            const TDiscStatus &D) {
        std::map<std::string, std::multiset<int>> Out;
        EXPECT_EQ(D.RecordedEnds.size(), D.Starts.size());
        for (size_t S = 0; S < D.Starts.size() && S < D.RecordedEnds.size(); ++S)
            for (const auto &[Path, F] : ListSession(Img, D.Starts[S])) {
                const uint64_t End = uint64_t(F.Extent) + (F.Size + 2047) / 2048;
                // Its data lies in this session, and is there; the disc's
                // own files (identity, catalogs) are no project's.
                if (F.Extent >= D.Starts[S] && End <= D.RecordedEnds[S] &&
                    Path.rfind("backid/", 0) != 0)
                    Out[Path].insert(int(S + 1));
            }
        return Out;
    }
    // The last session holds every file of the source, as it is now.
    void ExpectLastSessionHoldsTheSource(const std::string &When) {
        SCOPED_TRACE(When);
        const TDiscStatus D = Status();
        ASSERT_FALSE(D.Starts.empty());
        const std::string Img = Image();
        const int Last = int(D.Starts.size());
        auto Files = WithoutCatalogs(
            ExtractSession(Img, D.Starts.back(), tmp / ("x" + std::to_string(Images))), Last, Last);
        Files.erase("backid/quarnel.dki");
        // The earlier sessions' catalogs, where they reached the disc.
        std::erase_if(Files, [](const auto &F) {
            return F.first.rfind("backid/catalog.", 0) == 0 ||
                   F.first.rfind("backid/sha256.", 0) == 0;
        });
        EXPECT_EQ(Files, SourceFiles);
    }

    // ---- Faults -------------------------------------------------------------------------------

    // A second connection holding the table against writers.
    void HoldLock() {
        const QString Name = QUuid::createUuid().toString();
        Lock = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(Postgres() ? "QPSQL" : "QSQLITE", Name));
        if (Postgres()) {
            Lock->setHostName(Pg->Host());
            Lock->setPort(Pg->Port());
            Lock->setDatabaseName(Pg->Database());
            Lock->setUserName(Pg->SuperUser());
            Lock->setPassword(Pg->SuperPassword());
        } else {
            Lock->setDatabaseName(QString::fromStdString(Home + "/history.db"));
        }
        ASSERT_TRUE(Lock->open()) << Lock->lastError().text().toStdString();
        QSqlQuery Q(*Lock);
        const QStringList Statements =
            Postgres() ? QStringList{"BEGIN", "LOCK TABLE BACKHIST IN EXCLUSIVE MODE"}
                       : QStringList{"BEGIN IMMEDIATE"};
        for (const QString &S : Statements)
            ASSERT_TRUE(Q.exec(S)) << Q.lastError().text().toStdString();
    }
    void ReleaseLock() {
        if (!Lock) return;
        {
            QSqlQuery Q(*Lock);
            Q.exec("ROLLBACK");
        }
        const QString Name = Lock->connectionName();
        Lock->close();
        Lock.reset();
        QSqlDatabase::removeDatabase(Name);
    }
    void PgSql(const QString &Sql, bool InPostgres = false) {
        QString E;
        ASSERT_TRUE(Pg->Exec(Sql, &E, InPostgres)) << E.toStdString() << "\n" << Sql.toStdString();
    }
    void SqliteSql(const QString &Sql) {
        TSqlHistoryStore Store(*Settings);
        ASSERT_TRUE(Store.Open("TestDb", {}, {}).Ok);
        const THistoryStatus S = Store.Execute({{Sql}, {}});
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
    }
    // A trigger of the server that runs Body for every row written.
    void PgTrigger(const QString &Body) {
        PgSql("CREATE OR REPLACE FUNCTION qb_fault() RETURNS trigger AS $f$ BEGIN " + Body +
              " RETURN NEW; END $f$ LANGUAGE plpgsql");
        PgSql("CREATE TRIGGER qb_fault BEFORE INSERT ON BACKHIST FOR EACH ROW EXECUTE FUNCTION "
              "qb_fault()");
    }
    std::string Db() const { return Home + "/history.db"; }

    TempDir tmp;
    std::string Home, Src, PgPass, Err;
    std::unique_ptr<TSettingsStore> Settings;
    TPgCluster *Pg = nullptr;
    std::unique_ptr<QProcess> Child;
    std::unique_ptr<QSqlDatabase> Lock;
    std::map<std::string, std::string> SourceFiles;
    QString Journal;
    int Images = 0;
};

} // namespace

TEST_P(HistoryLossTest, TheNextRunMakesDiscAndHistoryAgree) {
    const TCase &C = GetParam();
    File("Data/a.txt", "one\n", Earlier);
    File("Data/b.txt", "two\n", Earlier);
    File("Data/sub/c.txt", "three\n", Earlier);
    Project();

    // ---- The first run: everything ----
    ASSERT_EQ(Run(), 0) << Err << RunLogs();
    ASSERT_EQ(Status().Closed, 1);
    ASSERT_EQ(History().size(), 3u);

    // ---- The second run meets the fault ----
    File("Data/b.txt", "two, changed\n", Later);
    // Data's own files come before its folders' in the image: the large
    // file lies last, across the place where a cut burn stops.
    std::string Large(600000, 'x');
    for (size_t I = 0; I < Large.size(); I += 97)
        Large[I] = char('a' + I % 26);
    File("Data/zlarge/d.bin", Large, Later);
    std::string Wrap;
    switch (C.Fault) {
    case TFault::Locked:
    case TFault::KilledBeforeCommit:
        HoldLock();
        break;
    case TFault::ReadOnly:
        if (Postgres()) {
            PgSql("ALTER DATABASE qbhistory SET default_transaction_read_only = on", true);
        } else if (::geteuid() == 0) {
            ASSERT_TRUE(SetImmutable(Db(), true)) << "the file system keeps no immutable flag";
        } else {
            ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(Db()), QFile::ReadOwner));
        }
        break;
    case TFault::Full:
        if (Postgres()) {
            // The server's own error for a full disc, raised where it would
            // arise: a real full disc is out of a test's reach.
            PgTrigger("RAISE EXCEPTION USING ERRCODE = 'disk_full', MESSAGE = 'could not "
                      "extend file \"base/1/2\": No space left on device';");
        } else {
            // The file may not grow beyond its size: as large as every other
            // file the run writes may get (the disc's second session lies
            // some 24 MB into its data file), and full of other data.
            SqliteSql("CREATE TABLE QB_PAD (FILL BLOB)");
            SqliteSql("INSERT INTO QB_PAD VALUES (zeroblob(40000000))");
            Wrap = "trap '' XFSZ; exec prlimit --fsize=" +
                   std::to_string(QFileInfo(QString::fromStdString(Db())).size()) + " --";
            // Enough rows to need more room than the last pages have.
            for (int I = 0; I < 200; ++I)
                File("Data/many/m" + std::to_string(I) + ".txt", std::to_string(I) + "\n", Later);
        }
        break;
    case TFault::Corrupt:
        if (Postgres()) {
            // The index of BACKUP_DATE overwritten while the server is down.
            QString Rel;
            {
                TSqlHistoryStore Store(*Settings);
                ASSERT_TRUE(Store.Open("TestDb", User(), Password()).Ok);
                THistoryRows R;
                ASSERT_TRUE(
                    Store
                        .RunQuery({{"SELECT pg_relation_filepath('backhist_backup') AS P"}, {}}, &R)
                        .Ok);
                Rel = R.Value(0, "P").toString();
            }
            ASSERT_FALSE(Rel.isEmpty());
            // Stopped cleanly: starting again replays nothing over it.
            ASSERT_TRUE(Pg->Stop(false));
            QFile F(Pg->DataDir() + "/" + Rel);
            ASSERT_TRUE(F.open(QIODevice::ReadWrite));
            F.write(QByteArray(8192, '\xA5'));
            F.close();
            ASSERT_TRUE(Pg->StartAgain());
        } else {
            ASSERT_TRUE(
                QFile::copy(QString::fromStdString(Db()), QString::fromStdString(Db() + ".copy")));
            int Page = 0, PageSize = 0;
            {
                TSqlHistoryStore Store(*Settings);
                ASSERT_TRUE(Store.Open("TestDb", {}, {}).Ok);
                THistoryRows R;
                ASSERT_TRUE(Store
                                .RunQuery({{"SELECT rootpage AS P FROM sqlite_master WHERE name = "
                                            "'BACKHIST_BACKUP'"},
                                           {}},
                                          &R)
                                .Ok);
                Page = R.Value(0, "P").toInt();
                ASSERT_TRUE(Store.RunQuery({{"PRAGMA page_size"}, {}}, &R).Ok);
                PageSize = R.Rows.value(0).value(0).toInt();
            }
            ASSERT_GT(Page, 1);
            QFile F(QString::fromStdString(Db()));
            ASSERT_TRUE(F.open(QIODevice::ReadWrite));
            F.seek(qint64(Page - 1) * PageSize);
            F.write(QByteArray(PageSize, '\xA5'));
        }
        break;
    case TFault::Removed:
        if (Postgres())
            PgSql("ALTER DATABASE qbhistory RENAME TO qbhistory_away", true);
        else
            ASSERT_TRUE(QFile::rename(QString::fromStdString(Db()),
                                      QString::fromStdString(Db() + ".away")));
        break;
    case TFault::ServerStopped:
        // The server stops (as at a crash) while the first row arrives.
        PgTrigger(QStringLiteral("EXECUTE format('COPY (SELECT 1) TO PROGRAM %L', '\"%1\" -D "
                                 "\"%2\" -m immediate -w stop >/dev/null 2>&1');")
                      .arg(Pg->PgCtl(), Pg->DataDir()));
        break;
    case TFault::CutMidWrite:
        // The burn fails some 170 sectors into its session: the directory
        // and the small changed file are written, the large file is not.
        ASSERT_EQ(Vdrive("fault 0 write-error " + std::to_string(Status().NextWritable + 170)), 0);
        break;
    }

    StartRun(Wrap);
    if (C.Fault == TFault::KilledBeforeCommit) {
        // The burn has ended; the rows wait for the lock.
        ASSERT_TRUE(WaitForLog("Updating database - please wait")) << RunLogs();
        Child->kill();
    }
    EXPECT_EQ(EndRun(), C.Status) << Err << RunLogs();
    if (*C.Says) {
        EXPECT_NE(Err.find(C.Says), std::string::npos) << Err;
    } else {
        EXPECT_EQ(Err, "");
    }
    if (C.Status == 5) {
        // The rows are kept, and it says where.
        EXPECT_NE(Err.find("are kept in " + Journal.toStdString()), std::string::npos) << Err;
        EXPECT_EQ(THistoryJournal(QString::fromStdString(Home), "TestDb").RowCount(),
                  C.Fault == TFault::Full && !Postgres() ? 202 : 2);
    } else {
        EXPECT_FALSE(QFileInfo::exists(Journal));
    }
    if (C.Fault != TFault::CutMidWrite) {
        EXPECT_EQ(Status().Closed, 2);
        ExpectLastSessionHoldsTheSource("after the broken run");
    }

    // ---- Mended, as the user would ----
    ReleaseLock();
    switch (C.Fault) {
    case TFault::ReadOnly:
        if (Postgres())
            PgSql("ALTER DATABASE qbhistory RESET default_transaction_read_only", true);
        else if (::geteuid() == 0)
            ASSERT_TRUE(SetImmutable(Db(), false));
        else
            ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(Db()),
                                              QFile::ReadOwner | QFile::WriteOwner));
        break;
    case TFault::Full:
        if (Postgres()) PgSql("DROP TRIGGER qb_fault ON BACKHIST");
        break;
    case TFault::Corrupt:
        if (Postgres()) {
            PgSql("REINDEX TABLE BACKHIST");
        } else {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(Db())));
            ASSERT_TRUE(QFile::rename(QString::fromStdString(Db() + ".copy"),
                                      QString::fromStdString(Db())));
        }
        break;
    case TFault::Removed:
        if (Postgres())
            PgSql("ALTER DATABASE qbhistory_away RENAME TO qbhistory", true);
        else
            ASSERT_TRUE(QFile::rename(QString::fromStdString(Db() + ".away"),
                                      QString::fromStdString(Db())));
        break;
    case TFault::ServerStopped:
        ASSERT_TRUE(Pg->StartAgain());
        PgSql("DROP TRIGGER qb_fault ON BACKHIST");
        break;
    case TFault::CutMidWrite: {
        ASSERT_EQ(Vdrive("fault 0 clear"), 0);
        std::string Out;
        ASSERT_EQ(Shell(Env() + QB_BIN_DIR "/quarnel-drive --virtual close 0:1:0 2>&1", &Out), 0)
            << Out;
        ASSERT_EQ(Status().Closed, 2) << Out;
        break;
    }
    default:
        break;
    }

    // ---- The next run ----
    const bool Rewrites = C.Fault == TFault::CutMidWrite;
    EXPECT_EQ(Run(), Rewrites ? 0 : 1) << Err << RunLogs();
    EXPECT_EQ(Err, "");
    const std::string Logs = RunLogs();
    if (C.Status == 5) {
        EXPECT_NE(Logs.find("of the history journal written"), std::string::npos) << Logs;
    } else {
        EXPECT_NE(Logs.find("History repaired: session 2 of Office_00001"), std::string::npos)
            << Logs;
    }
    EXPECT_FALSE(QFileInfo::exists(Journal));
    ExpectLastSessionHoldsTheSource("after the next run");

    // The history lists what each session wrote, each once.
    const TDiscStatus D = Status();
    EXPECT_EQ(D.Closed, Rewrites ? 3 : 2);
    const auto Logged = History();
    EXPECT_EQ(Logged, WrittenOnDisc(Image(), D));
    for (const auto &[Path, Sessions] : Logged)
        for (const int S : Sessions)
            EXPECT_EQ(Sessions.count(S), 1u) << Path << " logged twice for session " << S;
    EXPECT_EQ(Logged.at(Src.substr(1) + "/Data/b.txt"), (std::multiset<int>{1, 2}));
    EXPECT_EQ(Logged.at(Src.substr(1) + "/Data/zlarge/d.bin"),
              (std::multiset<int>{Rewrites ? 3 : 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HistoryLossTest,
    ::testing::Values(
        TCase{"SQLite_Locked", TEngine::SQLite, TFault::Locked, 5,
              "Office.bpj: session written, history not written - the history was not written: "
              "the rows could not be written to the database TestDb (database is locked"},
        TCase{"SQLite_ReadOnly", TEngine::SQLite, TFault::ReadOnly, 5,
              "(attempt to write a readonly database"},
        // A write past the file's limit fails as "disk I/O error" or
        // "database or disk is full", by where it stops.
        TCase{"SQLite_Full", TEngine::SQLite, TFault::Full, 5,
              "Office.bpj: session written, history not written - the history was not written: "
              "the rows could not be written to the database TestDb ("},
        TCase{"SQLite_Corrupt", TEngine::SQLite, TFault::Corrupt, 5, "malformed"},
        TCase{"SQLite_Removed", TEngine::SQLite, TFault::Removed, 5,
              "the database TestDb could not be opened (The database file"},
        TCase{"SQLite_KilledBeforeCommit", TEngine::SQLite, TFault::KilledBeforeCommit, -1, ""},
        TCase{"SQLite_CutMidWrite", TEngine::SQLite, TFault::CutMidWrite, 3, "Office.bpj: failed"},
        TCase{"PostgreSQL_Locked", TEngine::PostgreSQL, TFault::Locked, 5,
              "canceling statement due to lock timeout"},
        TCase{"PostgreSQL_ReadOnly", TEngine::PostgreSQL, TFault::ReadOnly, 5,
              "read-only transaction"},
        TCase{"PostgreSQL_Full", TEngine::PostgreSQL, TFault::Full, 5, "No space left on device"},
        TCase{"PostgreSQL_Corrupt", TEngine::PostgreSQL, TFault::Corrupt, 5,
              "invalid page in block 0 of relation"},
        TCase{"PostgreSQL_Removed", TEngine::PostgreSQL, TFault::Removed, 5,
              "database \"qbhistory\" does not exist"},
        TCase{"PostgreSQL_ServerStopped", TEngine::PostgreSQL, TFault::ServerStopped, 5,
              "server closed the connection unexpectedly"},
        TCase{"PostgreSQL_KilledBeforeCommit", TEngine::PostgreSQL, TFault::KilledBeforeCommit, -1,
              ""},
        TCase{"PostgreSQL_CutMidWrite", TEngine::PostgreSQL, TFault::CutMidWrite, 3,
              "Office.bpj: failed"}),
    [](const ::testing::TestParamInfo<TCase> &I) { return std::string(I.param.Name); });

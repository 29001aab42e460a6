// One history on one PostgreSQL server for a fleet of machines, each with
// its own program folder, settings, backup project and virtual drive,
// running `quarnelburn --virtual --headless PROJECT.bpj` as a process.
//
// Ten machines log their runs at the same moment (the server holds every
// run's rows until all ten are under way): every run ends well, no row is
// lost or doubled, each run's rows are one transaction, each disc is
// recorded with its machine, and Find file finds a file of each machine
// with its machine.  Then a file one machine backed up is found, and
// restored from its disc, on another machine.
#include "DiscDrive.h"
#include "FindFile.h"
#include "HistoryStore.h"
#include "MemorySecrets.h"
#include "PgCluster.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "TaskWait.h"
#include "TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using namespace qb;
using namespace qbtest;

namespace {

// Puts single quotes around a path so the shell in Env and Tool reads it as one word, even with
// spaces in it.
std::string Quoted(const std::string &S) {
    return "'" + S + "'";
}

// One machine of the fleet, in a folder of its own.
class TMachine {
public:
    // Only stores the names; nothing is written to disk until SetUp.
    TMachine(const std::string &Folder, const QString &MachineName, const QString &ProjectName)
        : Name(MachineName), Project(ProjectName), Folder_(Folder) {}

    // Its settings (the shared history, its name), its drive with a blank
    // CD-R, its source files and its backup project.
    void SetUp(TPgCluster &Pg, const std::string &PgPass,
               const std::map<std::string, std::string> &Src) {
        // Kept for Env, which every later Tool call and Start use as PGPASSFILE.
        PgPass_ = PgPass;
        QDir().mkpath(QString::fromStdString(Home()));
        TSettingsStore S(QString::fromStdString(Folder_ + "/settings.ini"));
        for (const char *Key : {"Import earlier session", "Shown stop press", "Debug mode"})
            S.WriteBool(Key, true);
        S.WriteBool("Eject disk after burn", false);
        S.WriteString("Machine name", Name);
        // The entry carries no password: the unattended process finds it through the password file
        // named by PGPASSFILE.
        ASSERT_TRUE(
            THistoryDatabases(S).Save({"Office", "QPSQL", Pg.Host(), Pg.Port(), Pg.Database()}));
        S.WriteString("Selected Db", "Office");
        S.WriteString("User name", Pg.SuperUser());
        // Every Tool call runs under Env, so it acts on this machine's own drive store and runtime
        // folder; a non-zero status stops SetUp with a fatal failure.
        ASSERT_EQ(Tool("quarnel-vdrive time-scale 0.001"), 0);
        ASSERT_EQ(Tool("quarnel-vdrive insert 0 cd-r"), 0);
        for (const auto &[Rel, Content] : Src) {
            const QString Path = QString::fromStdString(Source() + "/" + Rel);
            QDir().mkpath(QFileInfo(Path).absolutePath());
            QFile F(Path);
            ASSERT_TRUE(F.open(QIODevice::WriteOnly));
            F.write(Content.data(), qint64(Content.size()));
            // Source() begins with "/", so substr(1) drops it: with Folder_ "/t/machine0" the key
            // is "t/machine0/src/Data/shared-notes.txt", matching a logged FILE_PATH plus
            // FILE_NAME without its first character.
            Files[Source().substr(1) + "/" + Rel] = Content;
        }
        std::string Devices;
        ASSERT_EQ(Tool("quarnel-drive --virtual devices", &Devices), 0);
        const size_t At = Devices.find("0:1:0,");
        ASSERT_NE(At, std::string::npos) << Devices;
        // Takes the device line from its "0:1:0," to the next newline, so the project names the
        // recorder as the drive list shows it; with no newline after it, find gives npos and
        // substr runs to the end of the output.
        const std::string Device = Devices.substr(At, Devices.find('\n', At) - At);
        const auto Write = [&](const std::string &File, const std::string &Text) {
            QFile F(QString::fromStdString(Home() + "/" + File));
            ASSERT_TRUE(F.open(QIODevice::WriteOnly));
            F.write(Text.data(), qint64(Text.size()));
        };
        const std::string P = Project.toStdString();
        // The counter file's 1 is what Disc() relies on: this machine's first disc is
        // Project_00001.
        Write(P + ".bpj", "QuarnelBurn\r\n\t" + Source() + "/Data\r\n" + Device + "\r\n");
        Write(P + ".exc", "");
        Write(P + ".ctr", "1\r\n");
    }

    // The backup run, as a process of its own.
    void Start() {
        Run = std::make_unique<QProcess>();
        Run->setWorkingDirectory(QString::fromStdString(Folder_));
        // exec makes the shell replace itself with the program, so the process QProcess watches,
        // its exit code and its standard error are quarnelburn's own; Env also unsets the display
        // variables so the run cannot reach a display.
        Run->start("/bin/sh", {"-c", QString::fromStdString("exec " + Env() +
                                                            QB_BIN_DIR "/quarnelburn --virtual "
                                                                       "--headless " +
                                                            Project.toStdString() + ".bpj")});
        ASSERT_TRUE(Run->waitForStarted(30000));
    }
    // Its exit status (-1: it did not end by itself); Err gets its stderr.
    int End() {
        // Waits up to five minutes; a run that timed out or crashed gives -1, which never equals
        // the 0 the tests expect. Standard error is read only once the wait is over.
        const bool Ended = Run->waitForFinished(300000);
        Err = Run->readAllStandardError().toStdString();
        return Ended && Run->exitStatus() == QProcess::NormalExit ? Run->exitCode() : -1;
    }
    std::string RunLog() const {
        std::string All;
        // Joins every .log file in the home's logs folder in whatever order the iterator yields;
        // callers only search the result, so the order does not matter.
        QDirIterator It(QString::fromStdString(Home() + "/logs"), {"*.log"}, QDir::Files);
        while (It.hasNext())
            All += ReadFile(It.next().toStdString());
        return All;
    }
    // The same folder Env passes as QUARNELBURN_VDRIVE, so a VirtualRecorder opened on it sees the
    // disc this machine burned.
    std::string VdriveStore() const { return Folder_ + "/vdrive"; }
    QString Disc() const { return Project + "_00001"; }

    QString Name, Project;
    std::map<std::string, std::string> Files; // by path without the leading "/"
    std::unique_ptr<QProcess> Run;
    std::string Err;

private:
    std::string Home() const { return Folder_ + "/home"; }
    std::string Source() const { return Folder_ + "/src"; }
    // Each variable points into this machine's folder, so ten concurrent runs share nothing but
    // the database server; the trailing space lets a command follow directly.
    std::string Env() const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM QUARNELBURN_HOME=" +
               Quoted(Home()) + " QUARNELBURN_SETTINGS=" + Quoted(Folder_ + "/settings.ini") +
               " QUARNELBURN_VDRIVE=" + Quoted(VdriveStore()) +
               " XDG_CONFIG_HOME=" + Quoted(Folder_ + "/config") +
               " XDG_RUNTIME_DIR=" + Quoted(Folder_ + "/runtime") +
               " PGPASSFILE=" + Quoted(PgPass_) + " ";
    }
    int Tool(const std::string &Command, std::string *Out = nullptr) {
        // XDG_RUNTIME_DIR in Env names this folder, so it must exist before a tool starts; 2>&1
        // puts error text into Out as well.
        QDir().mkpath(QString::fromStdString(Folder_ + "/runtime"));
        return Shell(Env() + QB_BIN_DIR "/" + Command + " 2>&1", Out);
    }

    std::string Folder_, PgPass_;
};

class HistoryFleetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
        // A history as the program's earlier versions left it: without the
        // index of parts of names and without the table of backup discs.
        QString E;
        // BACKHIST is dropped too, and its triggers with it, so qb_together or qb_refuse from an
        // earlier test cannot carry over.
        for (const char *S : {"DROP TABLE IF EXISTS BACKHIST", "DROP TABLE IF EXISTS BACKDISC",
                              "DROP TABLE IF EXISTS BACKREASON", "DROP TABLE IF EXISTS BACKRUN"})
            ASSERT_TRUE(Pg->Exec(S, &E)) << E.toStdString();
        Settings = std::make_unique<TSettingsStore>(QString::fromStdString(tmp / "office.ini"));
        ASSERT_TRUE(THistoryDatabases(*Settings).Save(
            {"Office", "QPSQL", Pg->Host(), Pg->Port(), Pg->Database()}));
        {
            // The store is scoped so its connection is closed before the older layout is made
            // below.
            TSqlHistoryStore S(*Settings);
            ASSERT_TRUE(S.Open("Office", Pg->SuperUser(), Pg->SuperPassword()).Ok);
            ASSERT_TRUE(S.CreateHistoryTable().Ok);
        }
        for (const char *S : {"DROP INDEX BACKHIST_NAME_PARTS", "DROP TABLE BACKDISC"})
            ASSERT_TRUE(Pg->Exec(S, &E)) << E.toStdString();
        // Unattended runs have no secret store: libpq's password file.
        PgPass = tmp / "pgpass";
        QFile PassFile(QString::fromStdString(PgPass));
        ASSERT_TRUE(PassFile.open(QIODevice::WriteOnly));
        PassFile.write(QStringLiteral("%1:%2:*:%3:%4\n")
                           .arg(Pg->Host())
                           .arg(Pg->Port())
                           .arg(Pg->SuperUser(), Pg->SuperPassword())
                           .toUtf8());
        PassFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    // A fatal failure inside SetUp only leaves SetUp, so callers check HasFatalFailure after this
    // returns.
    std::unique_ptr<TMachine> Machine(int I, const QString &Name, const QString &Project,
                                      const std::map<std::string, std::string> &Src) {
        auto M =
            std::make_unique<TMachine>(tmp.MakeDir("machine" + std::to_string(I)), Name, Project);
        M->SetUp(*Pg, PgPass, Src);
        return M;
    }

    // A connection of the office's own, where Find file runs.
    TFindFile &Find() {
        // Machine name "office" marks the connection where Find file runs; the restore test
        // overwrites it afterwards with "beta".
        Settings->WriteString("Selected Db", "Office");
        Settings->WriteString("User name", Pg->SuperUser());
        Settings->WriteString("Machine name", "office");
        Secrets.Map[HistoryPasswordKey(Pg->SuperUser())] = Pg->SuperPassword();
        Store = std::make_unique<TSqlHistoryStore>(*Settings);
        // Store and F are made afresh on each call; Query and Found use the pair made by the
        // latest call, so Find must be called before them.
        F = std::make_unique<TFindFile>(*Settings, *Store, Dialogs, &Secrets);
        EXPECT_TRUE(qbtest::Created(*F));
        EXPECT_TRUE(Store->Open("Office", Pg->SuperUser(), Pg->SuperPassword()).Ok);
        return *F;
    }
    THistoryRows Found(const QString &Name) {
        // Searches from 1980-01-01 to today, so every row logged by the runs falls inside the date
        // range.
        EXPECT_TRUE(F->Search({Name, false, QDate(1980, 1, 1), QDate::currentDate(), true, false}));
        return F->Results;
    }
    THistoryRows Query(const QString &Sql) {
        THistoryRows R;
        const THistoryStatus S = Store->RunQuery({{Sql}, {}}, &R);
        EXPECT_TRUE(S.Ok) << S.Error.toStdString();
        return R;
    }

    TempDir tmp;
    TPgCluster *Pg = nullptr;
    std::string PgPass;
    std::unique_ptr<TSettingsStore> Settings;
    MemorySecrets Secrets;
    ScriptedDialogs Dialogs;
    std::unique_ptr<TSqlHistoryStore> Store;
    std::unique_ptr<TFindFile> F;
};

} // namespace

TEST_F(HistoryFleetTest, TenMachinesLogAtOnceAndEachRowNamesItsMachine) {
    constexpr int Machines = 10;
    std::vector<std::unique_ptr<TMachine>> Fleet;
    for (int I = 0; I < Machines; ++I) {
        std::map<std::string, std::string> Src = {
            {"Data/shared-notes.txt", "notes of machine " + std::to_string(I) + "\n"},
            {"Data/only-on-machine-" + std::to_string(I) + ".txt", std::to_string(I) + "\n"}};
        for (int K = 0; K < 5 + 3 * I; ++K)
            Src["Data/sub/file-" + std::to_string(K) + ".dat"] =
                std::string(100 + K, char('a' + I));
        Fleet.push_back(Machine(I, QStringLiteral("machine-%1").arg(I),
                                QStringLiteral("Project%1").arg(I), Src));
        ASSERT_FALSE(HasFatalFailure());
    }

    // Every run's rows wait at the server until all ten are being sent.
    QString E;
    // Each INSERT statement on BACKHIST asks for a shared transaction lock on key 4242, which the
    // Gate connection holds exclusively, so every run's insert waits there; lock_timeout = 0 keeps
    // the wait from timing out. A statement-level trigger's return value is ignored, so RETURN
    // NULL drops no rows.
    ASSERT_TRUE(Pg->Exec("CREATE OR REPLACE FUNCTION qb_together() RETURNS trigger AS $f$ BEGIN "
                         "PERFORM pg_advisory_xact_lock_shared(4242); RETURN NULL; END $f$ "
                         "LANGUAGE plpgsql SET lock_timeout = 0",
                         &E))
        << E.toStdString();
    ASSERT_TRUE(Pg->Exec("CREATE TRIGGER qb_together BEFORE INSERT ON BACKHIST FOR EACH "
                         "STATEMENT EXECUTE FUNCTION qb_together()",
                         &E))
        << E.toStdString();
    QSqlDatabase Gate = Pg->Connect("qb-gate");
    ASSERT_TRUE(Gate.isOpen()) << Gate.lastError().text().toStdString();
    QSqlQuery G(Gate);
    ASSERT_TRUE(G.exec("SELECT pg_advisory_lock(4242)"));

    for (auto &M : Fleet)
        M->Start();
    // Each run blocked on key 4242 shows as one ungranted advisory lock; the loop stops once all
    // ten are waiting, when any run has already ended and can no longer join, or after ten
    // minutes.
    int Waiting = 0;
    QDeadlineTimer Deadline(600000);
    while (!Deadline.hasExpired()) {
        G.exec("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 4242 AND "
               "NOT granted");
        Waiting = G.next() ? G.value(0).toInt() : 0;
        bool Ended = false;
        for (auto &M : Fleet)
            Ended = Ended || M->Run->state() == QProcess::NotRunning;
        if (Waiting == Machines || Ended) break;
        QThread::msleep(50);
    }
    EXPECT_EQ(Waiting, Machines) << "the runs were not all sending their rows at once";
    // Unlocks whatever the count reached, so the runs can finish and End can report them. The
    // QSqlDatabase handle is cleared before removeDatabase, which expects no live handle to the
    // connection.
    ASSERT_TRUE(G.exec("SELECT pg_advisory_unlock(4242)"));
    G.finish();
    Gate.close();
    Gate = QSqlDatabase();
    QSqlDatabase::removeDatabase("qb-gate");

    int Sum = 0;
    for (auto &M : Fleet) {
        SCOPED_TRACE(M->Name.toStdString());
        // Each End waits for that machine in turn; the runs have been going at once since the gate
        // opened.
        EXPECT_EQ(M->End(), 0) << M->Err << M->RunLog();
        EXPECT_EQ(M->Err, "");
        EXPECT_NE(M->RunLog().find("Logged " + std::to_string(M->Files.size()) +
                                   " files and 0 "
                                   "rejects (0 refused) in Office"),
                  std::string::npos)
            << M->RunLog();
        // The history was an older one: each run log says what it lacks.
        EXPECT_NE(M->RunLog().find("The history Office lacks the search indexes "
                                   "BACKHIST_NAME_PARTS"),
                  std::string::npos);
        Sum += int(M->Files.size());
    }
    // Removed after every run has ended, so the rows checked below went in through the gate.
    ASSERT_TRUE(Pg->Exec("DROP TRIGGER qb_together ON BACKHIST", &E)) << E.toStdString();

    Find();
    // No row lost or doubled: each disc holds its machine's files, once.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BACKHIST").Rows.value(0).value(0).toInt(), Sum);
    for (auto &M : Fleet) {
        SCOPED_TRACE(M->Name.toStdString());
        THistoryRows R;
        ASSERT_TRUE(Store
                        ->RunQuery({{"SELECT FILE_PATH, FILE_NAME, REJECTED_FILE FROM BACKHIST "
                                     "WHERE DISK_ID = :d"},
                                    {{":d", M->Disc()}}},
                                   &R)
                        .Ok);
        std::multiset<std::string> Logged;
        for (int I = 0; I < R.Count(); ++I) {
            EXPECT_EQ(R.Value(I, "REJECTED_FILE").toString(), "N");
            // FILE_PATH plus FILE_NAME is the full path with its leading "/", which mid(1) removes
            // to match the Files keys; a multiset keeps a doubled row visible.
            Logged.insert((R.Value(I, "FILE_PATH").toString() + R.Value(I, "FILE_NAME").toString())
                              .mid(1)
                              .toStdString());
        }
        std::multiset<std::string> Expected;
        for (const auto &[Path, Content] : M->Files)
            Expected.insert(Path);
        EXPECT_EQ(Logged, Expected);
    }
    // Each run's rows are one transaction's.
    const THistoryRows Tx = Query("SELECT DISK_ID, COUNT(DISTINCT xmin::text) AS T FROM BACKHIST "
                                  "GROUP BY DISK_ID");
    EXPECT_EQ(Tx.Count(), Machines);
    for (int I = 0; I < Tx.Count(); ++I)
        EXPECT_EQ(Tx.Value(I, "T").toInt(), 1) << Tx.Value(I, "DISK_ID").toString().toStdString();
    // Each disc is its machine's, with its project.
    const THistoryRows Discs = Query("SELECT DISK_ID, MACHINE, PROJECT_NAME FROM BACKDISC");
    std::map<QString, QString> Recorded;
    for (int I = 0; I < Discs.Count(); ++I)
        Recorded[Discs.Value(I, "DISK_ID").toString()] =
            Discs.Value(I, "MACHINE").toString() + "/" + Discs.Value(I, "PROJECT_NAME").toString();
    std::map<QString, QString> Expected;
    for (auto &M : Fleet)
        Expected[M->Disc()] = M->Name + "/" + M->Project;
    EXPECT_EQ(Recorded, Expected);

    // Find file finds a file of each machine, with its machine.
    for (auto &M : Fleet) {
        // Matches the source name: machine-3 logged only-on-machine-3.txt, which only that machine
        // holds, so exactly one row is expected.
        const QString Only = "only-on-" + M->Name + ".txt";
        const THistoryRows R = Found(Only);
        ASSERT_EQ(R.Count(), 1) << Only.toStdString();
        EXPECT_EQ(R.Value(0, "MACHINE").toString(), M->Name);
        EXPECT_EQ(R.Value(0, "DISK_ID").toString(), M->Disc());
    }
    // Every machine has a shared-notes.txt, so the search must return rows naming all ten
    // machines.
    const THistoryRows Shared = Found("shared-notes.txt");
    std::set<QString> Named;
    for (int I = 0; I < Shared.Count(); ++I)
        Named.insert(Shared.Value(I, "MACHINE").toString());
    std::set<QString> All;
    for (auto &M : Fleet)
        All.insert(M->Name);
    EXPECT_EQ(Named, All);
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
}

TEST_F(HistoryFleetTest, AFileOfOneMachineIsRestoredOnAnother) {
    const std::string Report = "the report, as alpha backed it up\n";
    auto Alpha =
        Machine(0, "alpha", "Alpha", {{"Data/report.odt", Report}, {"Data/other.txt", "other\n"}});
    ASSERT_FALSE(HasFatalFailure());
    Alpha->Start();
    ASSERT_EQ(Alpha->End(), 0) << Alpha->Err << Alpha->RunLog();

    // Beta: another folder, another drive, with a blank disc in it.
    const std::string Beta = tmp.MakeDir("beta");
    TDiscDrive Drive(QString::fromStdString(Beta));
    Drive.InsertBlank();
    TFindFile &Find = this->Find();
    // Set after Find() wrote "office"; the MACHINE value checked next comes from the logged row,
    // not from this setting.
    Settings->WriteString("Machine name", "beta");
    const THistoryRows R = Found("report.odt");
    ASSERT_EQ(R.Count(), 1);
    EXPECT_EQ(R.Value(0, "MACHINE").toString(), "alpha");
    EXPECT_EQ(R.Value(0, "DISK_ID").toString(), "Alpha_00001");

    // Asked for alpha's disc by its identity, the user fetches it and puts
    // it into beta's drive.
    Dialogs.OnAsk = [&](const TAsked &A) {
        if (!A.Text.startsWith("Please insert volume Alpha_00001")) return;
        const std::filesystem::path Shelf = tmp / "carried";
        qb::vrec::VirtualRecorder(Alpha->VdriveStore()).shelveDisc("0", Shelf);
        Drive.Rec->eject(Drive.Drive);
        Drive.Rec->unshelveDisc(Drive.Drive, Shelf);
    };
    const QString Target = QString::fromStdString(tmp.MakeDir("restored"));
    // No declines the original path, so a folder prompt follows and takes Target from Paths; four
    // dialogs are expected in all.
    Dialogs.Answers = {TModalResult::No, TModalResult::Ok};
    Dialogs.Paths = {Target};
    // Restores the single result row, index 0, found for report.odt above.
    Find.Recover(Drive.B, {0});
    ASSERT_EQ(Dialogs.Asked.size(), 4) << Dialogs.Texts().join("|").toStdString();
    // What is about to come back, from which disc, before the question.
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("About to restore 1 file ("));
    EXPECT_TRUE(Dialogs.Asked[0].Text.endsWith(
        " from 1 disc: Alpha_00001.\r\n\r\nRestore to original path?"))
        << Dialogs.Asked[0].Text.toStdString();
    EXPECT_EQ(Dialogs.Asked[1].What, TAsked::Folder);
    EXPECT_EQ(Dialogs.Asked[2].Text,
              "Please insert volume Alpha_00001\r\nthe current volume is uninitialised.");
    EXPECT_EQ(Dialogs.Asked[3].Text, "Restore completed\r\n\r\n1 restored, 0 failed");
    std::string Path;
    for (const auto &[P, Content] : Alpha->Files)
        if (P.size() > 10 && P.substr(P.size() - 10) == "report.odt") Path = P;
    ASSERT_FALSE(Path.empty());
    EXPECT_EQ(ReadFile(Target.toStdString() + "/" + Path), Report);
    // Nothing else came along.
    int Restored = 0;
    // Counting every file under Target shows other.txt, which was on the same disc, was not
    // restored.
    QDirIterator It(Target, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        It.next();
        ++Restored;
    }
    EXPECT_EQ(Restored, 1);
}

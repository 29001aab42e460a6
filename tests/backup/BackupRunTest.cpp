// The backup run and "Prepare new backup disk" end to end on the virtual
// recorder, through the main window's logic as the program runs them: each
// run is one start of the program (the program ends after every burn).
// Sessions are read back with isoinfo and xorriso; the history is read from
// its SQLite database.
#include "BackupRun.h"
#include "BackupCommands.h"
#include "BackupProjectFile.h"
#include "BackupWiring.h"
#include "BurnFixture.h"
#include "Catalog.h"
#include "DiscCopy.h"
#include "FindFile.h"
#include "HistoryRebuild.h"
#include "HistoryStore.h"
#include "HistoryTables.h"
#include "ImageFolders.h"
#include "LocalNames.h"
#include "MainFixture.h"
#include "MediumWords.h"
#include "NoFileOverride.h"
#include "PgCluster.h"
#include "QtPrinters.h"
#include "SessionBrowser.h"
#include "SessionReadBack.h"
#include "TaskWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

const QDateTime Earlier(QDate(2024, 3, 4), QTime(10, 20, 30));
const QDateTime Later(QDate(2024, 3, 5), QTime(11, 22, 34));

class BackupRunTest : public MainFixture {
protected:
    BackupRunTest() : OldHome(qgetenv("QUARNELBURN_HOME")) {
        // The default history database is made in the program folder.
        qputenv("QUARNELBURN_HOME", home.toLocal8Bit());
        settings->WriteBool("Import earlier session", true);
        settings->WriteBool("Eject disk after burn", false);
        settings->WriteBool("Shown stop press", true);
        Src = Q(tmp / "src");
        Insert(MediumKind::CdR);
    }
    ~BackupRunTest() override {
        Wiring.reset();
        Stop();
        qputenv("QUARNELBURN_HOME", OldHome);
        qunsetenv("PGPASSFILE");
    }

    // One start of the program with the backup tool wired in; a project
    // Argument is run as the command line's.
    TTestLogic &Begin(const QString &Argument = {}) {
        Wiring.reset();
        Start(false);
        Wiring = std::make_unique<TBackupWiring>(*logic, dialogs, nullptr);
        logic->ProjectArgument = Argument;
        dialogs.Asked.clear();
        dialogs.Unscripted = 0;
        logic->FormActivate();
        // Without a project the activation ends idle; with one, the run
        // follows it (Finish waits for it).
        if (Argument.isEmpty()) {
            EXPECT_TRUE(Idle());
        }
        return *logic;
    }

    // Waits until the run (started by Begin or Execute) has ended, and for a
    // burn until the program closes after it.
    TBackupResult Finish() {
        auto Ended = [this] {
            const TBackupEnd E = Wiring->Run.Result().End;
            return E != TBackupEnd::None && E != TBackupEnd::Running;
        };
        EXPECT_TRUE(WaitFor(Ended, 120000));
        const TBackupResult R = Wiring->Run.Result();
        if (R.End == TBackupEnd::Written || R.End == TBackupEnd::NothingNew) {
            EXPECT_TRUE(WaitForClose());
        }
        Settle();
        return R;
    }

    // A source file with a given modification time (two-second steps, as
    // the image keeps them).
    QString File(const QString &Rel, const QByteArray &Content, const QDateTime &When = Earlier) {
        const QString Path = Src + "/" + Rel;
        QDir().mkpath(QFileInfo(Path).path());
        QFile F(Path);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Content);
        // Written out first: a later write would set the time again.
        EXPECT_TRUE(F.flush());
        EXPECT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
        return Path;
    }

    // The project Office in the program folder: its tree lines (below the
    // root), the device line, excluded types and counter.
    void Project(const QStringList &Tree, const QStringList &Types = {},
                 const QString &Counter = "7", const QString &Name = "Office") {
        QStringList Lines{"QuarnelBurn"};
        Lines << Tree;
        Lines << logic->View.Drives.value(0);
        WriteLines(home + Name + ".bpj", Lines);
        WriteLines(home + Name + ".exc", Types);
        if (!Counter.isNull()) WriteLines(home + Name + ".ctr", {Counter});
    }
    static void WriteLines(const QString &Path, const QStringList &Lines) {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString &L : Lines)
            F.write(L.toUtf8() + "\r\n");
    }
    static QByteArray Bytes(const QString &Path) {
        QFile F(Path);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(unreadable)");
    }

    // Finds the one file whose name holds Name in the history, deletes it at
    // Path and recovers it there from the disc in the drive.
    void FindAndRecover(const QString &Name, const QString &Path) {
        TSqlHistoryStore Store(*settings);
        TFindFile Find(*settings, Store, dialogs, nullptr);
        ASSERT_TRUE(qbtest::Created(Find));
        TFindCriteria C;
        C.Name = Name;
        C.Start = QDate(1980, 1, 1);
        C.End = QDate::currentDate();
        ASSERT_TRUE(Find.Search(C));
        ASSERT_EQ(Find.Results.Count(), 1);
        ASSERT_TRUE(QFile::remove(Path));
        dialogs.Asked.clear();
        dialogs.Answers = {TModalResult::Yes};
        Find.Recover(logic->Burner1, {0});
        EXPECT_TRUE(dialogs.Showed("Restore completed\r\n\r\n1 restored, 0 failed"))
            << dialogs.Texts().join("\n").toStdString();
    }

    // Prepares the disc in the drive for Office (the disc is blank: nothing asked).
    void PrepareDisc(const QString &Name = "Office") {
        TTestLogic &L = Begin();
        dialogs.Paths.push_back(home + Name + ".bpj");
        ASSERT_TRUE(L.Execute("ActPrepareBackup"));
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    }

    uint32_t SessionStart(int Session) { return DiscNow().sessionStart(Session); }
    int Sessions() { return DiscNow().closedSessions(); }
    std::string Image() {
        const std::string P = tmp / ("disc" + std::to_string(++Images) + ".img");
        rec->writeImage("0", P);
        return P;
    }
    // A source path as the session lists it.
    static std::string OnDisc(const QString &Path) { return Path.mid(1).toStdString(); }

    // The history rows of a session, "path|name" (rejects "path|NAME").
    std::set<std::string> HistoryOf(int Session, const QString &DiscId, bool Rejects = false) {
        TSqlHistoryStore Store(*settings);
        const THistoryStatus Opened = Store.Open(DbName, DbUser, DbPassword);
        EXPECT_TRUE(Opened.Ok) << Opened.Error.toStdString();
        THistoryRows Rows;
        THistorySql Sql{{"SELECT FILE_PATH, FILE_NAME, PROJECT_NAME, REJECTED_FILE FROM BACKHIST",
                         "WHERE SESSION_NO = :s AND DISK_ID = :d"},
                        {{":s", Session}, {":d", DiscId}}};
        const THistoryStatus S = Store.RunQuery(Sql, &Rows);
        EXPECT_TRUE(S.Ok) << S.Error.toStdString();
        std::set<std::string> Out;
        for (int I = 0; I < Rows.Count(); ++I) {
            EXPECT_EQ(Rows.Value(I, "PROJECT_NAME").toString(), "Office");
            if ((Rows.Value(I, "REJECTED_FILE").toString() == "Y") != Rejects) continue;
            Out.insert((Rows.Value(I, "FILE_PATH").toString() + "|" +
                        Rows.Value(I, "FILE_NAME").toString())
                           .toStdString());
        }
        return Out;
    }

    // The history in a database of the test's PostgreSQL cluster instead of
    // the default SQLite file: chosen in the settings, its password where
    // an unattended run finds it (PGPASSFILE), its table made.
    void UsePostgres() {
        TPgCluster *Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << "the PostgreSQL test cluster did not start: "
                               << TPgCluster::Why().toStdString();
        QString E;
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKHIST"), &E))
            << E.toStdString();
        THistoryDatabase Db;
        Db.Name = QStringLiteral("Shared");
        Db.Driver = QStringLiteral("QPSQL");
        Db.Host = Pg->Host();
        Db.Port = Pg->Port();
        Db.Database = Pg->Database();
        ASSERT_TRUE(THistoryDatabases(*settings).Save(Db));
        settings->WriteString("Selected Db", Db.Name);
        settings->WriteString("User name", Pg->SuperUser());
        const QString PgPass = Q(tmp / "pgpass");
        {
            QFile F(PgPass);
            ASSERT_TRUE(F.open(QIODevice::WriteOnly));
            F.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                        .arg(Pg->Host())
                        .arg(Pg->Port())
                        .arg(Pg->Database(), Pg->SuperUser(), Pg->SuperPassword())
                        .toUtf8());
            F.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        qputenv("PGPASSFILE", PgPass.toLocal8Bit());
        DbName = Db.Name;
        DbUser = Pg->SuperUser();
        DbPassword = Pg->SuperPassword();
        TSqlHistoryStore Store(*settings);
        THistoryStatus S = Store.Open(DbName, DbUser, DbPassword);
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
        S = Store.CreateHistoryTable();
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
    }

    QByteArray OldHome;
    QString Src;
    std::unique_ptr<TBackupWiring> Wiring;
    int Images = 0;
    // The history the runs log into.
    QString DbName = DefaultDatabaseName, DbUser, DbPassword;
};

} // namespace

// Prepare, a first run that writes everything the project selects, a second
// run after a change, an addition and a deletion that writes exactly the new
// and the changed file, and a third run with nothing to write.
TEST_F(BackupRunTest, ThreeRunsOnAPreparedDisc) {
    const QString A = File("Data/a.txt", "unchanged\n");
    const QString B = File("Data/b.txt", "first version\n");
    const QString Gone = File("Data/gone.txt", "deleted before the second run\n");
    const QString Readme = File("Data/README", "no extension\n");
    File("Data/skip.Tmp", "an excluded type, whatever its case\n");
    const QString NotTmp = File("Data/keep.tmpx", "not the excluded type\n");
    const QString Letter = File("Data/Letters/l1.txt", "selected subfolder\n");
    File("Data/Old/o1.txt", "a deselected folder's own file\n");
    const QString Keep = File("Data/Old/Keep/k1.txt", "selected below a deselected folder\n");
    const QString Photo = File("Photos/p1.jpg", QByteArray(5000, 'p').replace(2500, 1, "q"));
    const QString Vanished = Src + "/Vanished";

    Begin(); // the device string for the project
    Project({"\t" + Src + "/Data", "\t\tLetters", "\t\tOld,N", "\t\t\tKeep", "\t" + Src + "/Photos",
             "\t" + Vanished},
            {".TMP"});

    // ---- Prepare: one session with only the identity, from a private folder ----
    const QString Cwd = Q(tmp.MakeDir("cwd"));
    const QString OldCwd = QDir::currentPath();
    QDir::setCurrent(Cwd);
    {
        TTestLogic &L = Begin();
        dialogs.Paths.push_back(home + "Office.bpj");
        // The drive holds the first write off until the identity is seen.
        vrec::FaultPlan Hold;
        Hold.writeBusy = 1000000;
        rec->setFaults("0", Hold);
        ASSERT_TRUE(L.Execute("ActPrepareBackup"));
        ASSERT_TRUE(WaitFor([&] { return rec->faults("0").firedWriteBusy > 0; }, 30000));
        // While the burn reads it, the identity is in a folder of its own.
        const QString IdFile = L.DiscIdFile;
        rec->setFaults("0", vrec::FaultPlan{});
        ASSERT_FALSE(IdFile.isEmpty());
        EXPECT_FALSE(IdFile.startsWith(Cwd));
        EXPECT_EQ(Bytes(IdFile), "Office_00007\r\n");
        EXPECT_EQ(QFileInfo(QFileInfo(IdFile).path()).permissions() &
                      (QFileDevice::ReadOther | QFileDevice::WriteOther),
                  0);
        EXPECT_EQ(Finish().End, TBackupEnd::Written);
        EXPECT_FALSE(QFileInfo::exists(IdFile));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(IdFile).path()));
        EXPECT_TRUE(dialogs.Showed("Burn completed"));
    }
    QDir::setCurrent(OldCwd);
    EXPECT_TRUE(QDir(Cwd).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(Bytes(home + "Office.ctr"), "8\r\n");
    ASSERT_EQ(Sessions(), 1);
    {
        const std::string Img = Image();
        EXPECT_EQ(VolumeId(Img, SessionStart(1)), "Office_00007");
        const auto Files = WithoutCatalogs(ExtractSession(Img, SessionStart(1), tmp / "x1"), 1);
        EXPECT_EQ(Files,
                  (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00007\r\n"}}));
    }
    // A prepared disc has written no project file: nothing in the history.
    EXPECT_TRUE(HistoryOf(1, "Office_00007").empty());

    // ---- First run: everything the project selects ----
    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    // A folder of the project has gone: the session is written, and the
    // run says something was left out.
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitLeftOut);
    EXPECT_EQ(logic->State.BackupProjectPath, home + "Office");
    EXPECT_EQ(dialogs.Unscripted, 0) << dialogs.Texts().join("\n").toStdString();
    EXPECT_TRUE(Logged("Running backup project " + home + "Office.bpj"));
    EXPECT_TRUE(Logged("Folder " + Vanished + " of the project does not exist"));
    EXPECT_EQ(Bytes(home + "Office.ctr"), "8\r\n"); // a prepared disc takes no new identity
    ASSERT_EQ(Sessions(), 2);
    const QStringList Written1{A, B, Gone, Readme, NotTmp, Letter, Keep, Photo};
    std::map<std::string, TListedFile> Listed2;
    {
        const std::string Img = Image();
        EXPECT_EQ(VolumeId(Img, SessionStart(2)), "Office_00007");
        std::map<std::string, std::string> Want{{"backid/quarnel.dki", "Office_00007\r\n"}};
        for (const QString &F : Written1)
            Want[OnDisc(F)] = Bytes(F).toStdString();
        EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(2), tmp / "x2"), 2), Want);
        Listed2 = ListSession(Img, SessionStart(2));
        const auto Listed1 = ListSession(Img, SessionStart(1));
        // The identity stays where the first session wrote it.
        ASSERT_TRUE(Listed1.count("backid/quarnel.dki"));
        EXPECT_EQ(Listed2["backid/quarnel.dki"].Extent, Listed1.at("backid/quarnel.dki").Extent);
        for (const QString &F : Written1)
            EXPECT_GE(Listed2[OnDisc(F)].Extent, SessionStart(2)) << OnDisc(F);
    }
    std::set<std::string> Logged2;
    for (const QString &F : Written1)
        Logged2.insert((QFileInfo(F).path() + "/|" + QFileInfo(F).fileName()).toStdString());
    EXPECT_EQ(HistoryOf(2, "Office_00007"), Logged2);
    EXPECT_EQ(HistoryOf(2, "Office_00007", true),
              (std::set<std::string>{(Vanished + "|*** REJECTED PATH ***").toStdString()}));

    // ---- Second run: one file changed, one added, one deleted ----
    File("Data/b.txt", "second version, longer than the first\n", Later);
    const QString New = File("Data/new.txt", "added after the first run\n", Later);
    ASSERT_TRUE(QFile::remove(Gone));
    // The program folder's copy of an identity plays no part on a backup disc.
    WriteLines(home + "quarnel.dki", {"Other_00099"});
    Begin("Office.bpj");
    R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(Sessions(), 3);
    {
        const std::string Img = Image();
        EXPECT_EQ(VolumeId(Img, SessionStart(3)), "Office_00007");
        const auto Listed3 = ListSession(Img, SessionStart(3));
        std::set<std::string> Rewritten, Kept;
        for (const auto &[Path, F] : Listed3)
            (F.Extent >= SessionStart(3) ? Rewritten : Kept).insert(Path);
        // The new and the changed file, and the session's catalog files.
        EXPECT_EQ(Rewritten, (std::set<std::string>{OnDisc(B), OnDisc(New), "backid/catalog.003",
                                                    "backid/sha256.003", "backid/README.txt"}));
        // Everything else is listed where the earlier sessions put it.
        for (const std::string &Path : Kept) {
            ASSERT_TRUE(Listed2.count(Path)) << Path;
            EXPECT_EQ(Listed3.at(Path).Extent, Listed2.at(Path).Extent) << Path;
        }
        std::map<std::string, std::string> Want{{"backid/quarnel.dki", "Office_00007\r\n"}};
        for (const QString &F : {A, B, Readme, NotTmp, Letter, Keep, Photo, New})
            Want[OnDisc(F)] = Bytes(F).toStdString();
        // The deleted file stays on the disc as it was backed up.
        Want[OnDisc(Gone)] = "deleted before the second run\n";
        EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(3), tmp / "x3"), 3), Want);
    }
    EXPECT_EQ(HistoryOf(3, "Office_00007"),
              (std::set<std::string>{(Src + "/Data/|b.txt").toStdString(),
                                     (Src + "/Data/|new.txt").toStdString()}));

    // ---- Third run: nothing new; the vanished folder is still left out ----
    Begin("Office.bpj");
    R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitLeftOut);
    EXPECT_TRUE(Logged("No files or folders to burn. QuarnelBurn! will close."));
    EXPECT_EQ(Sessions(), 3);
    EXPECT_TRUE(HistoryOf(4, "Office_00007").empty());
    EXPECT_EQ(HistoryOf(4, "Office_00007", true),
              (std::set<std::string>{(Vanished + "|*** REJECTED PATH ***").toStdString()}));
}

// A folder whose name Joliet cannot hold ("Meeting 10:30") goes into the
// image as "Meeting 10_30"; a file so named ("at 10:45.txt"), or with a name
// longer than Joliet takes, goes in whole with Rock Ridge.  They are logged,
// found, and restored from there, and the next run finds them on the disc
// unchanged.
TEST_F(BackupRunTest, AFolderWithCharactersJolietCannotHoldIsLoggedAndRestored) {
    const QString Minutes = File("Meeting 10:30/minutes.txt", "what was agreed\n");
    File("Meeting 10:30/Notes", "no extension\n");
    const QString Actions = File("Meeting 10:30/at 10:45.txt", "who does what\n");
    const QString LongName = QString(150, QLatin1Char('w')) + QStringLiteral(".txt");
    const QString Long = File("Meeting 10:30/" + LongName, "a long name\n");
    Begin();
    Project({"\t" + Src + "/Meeting 10:30"}, {}, "1");
    PrepareDisc();

    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    {
        const auto Files = ExtractSession(Image(), SessionStart(2), tmp / "x");
        EXPECT_EQ(Files.count(OnDisc(Src + "/Meeting 10_30/minutes.txt")), 1u);
        EXPECT_EQ(Files.count(OnDisc(Src + "/Meeting 10_30/at 10:45.txt")), 1u);
        EXPECT_EQ(Files.count(OnDisc(Src + "/Meeting 10_30/" + LongName)), 1u);
    }
    EXPECT_EQ(HistoryOf(2, "Office_00001"),
              (std::set<std::string>{(Src + "/Meeting 10:30/|minutes.txt").toStdString(),
                                     (Src + "/Meeting 10:30/|Notes").toStdString(),
                                     (Src + "/Meeting 10:30/|at 10:45.txt").toStdString(),
                                     (Src + "/Meeting 10:30/|" + LongName).toStdString()}));

    // Found in the history and brought back to where it was.
    FindAndRecover("minutes", Minutes);
    EXPECT_EQ(Bytes(Minutes), "what was agreed\n");
    FindAndRecover("10:45", Actions);
    EXPECT_EQ(Bytes(Actions), "who does what\n");
    FindAndRecover("wwwwwwwwww", Long);
    EXPECT_EQ(Bytes(Long), "a long name\n");

    // The next run compares with the disc under the same name: nothing new.
    Begin("Office.bpj");
    R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew) << R.Text.toStdString();
    EXPECT_EQ(Sessions(), 2);
}

// Symbolic links are backed up as the links they are (one pointing out of
// the project, one to nothing included), logged, compared with the disc at
// the next run like files, and recovered as links.
TEST_F(BackupRunTest, SymbolicLinksAreBackedUpLoggedComparedAndRecoveredAsLinks) {
    File("Data/a.txt", "the file\n");
    const QString In = Src + "/Data/in-link", Out = Src + "/Data/out-link";
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(In).constData()), 0);
    ASSERT_EQ(::symlink("/nonexistent/elsewhere", QFile::encodeName(Out).constData()), 0);
    auto Touch = [](const QString &Link, const QDateTime &When) {
        const timespec T[2] = {{When.toSecsSinceEpoch(), 0}, {When.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(
            ::utimensat(AT_FDCWD, QFile::encodeName(Link).constData(), T, AT_SYMLINK_NOFOLLOW), 0);
    };
    Touch(In, Earlier);
    Touch(Out, Earlier);
    Begin();
    Project({"\t" + Src + "/Data"}, {}, "1");
    PrepareDisc();

    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitSessionWritten) << LogLines().join("\n").toStdString();
    {
        const std::string Img = Image();
        std::string Listing;
        ASSERT_EQ(Shell("isoinfo -R -l -T " + std::to_string(SessionStart(2)) + " -i '" + Img + "'",
                        &Listing),
                  0);
        EXPECT_NE(Listing.find("in-link -> a.txt"), std::string::npos) << Listing;
        EXPECT_NE(Listing.find("out-link -> /nonexistent/elsewhere"), std::string::npos) << Listing;
    }
    EXPECT_EQ(HistoryOf(2, "Office_00001"),
              (std::set<std::string>{(Src + "/Data/|a.txt").toStdString(),
                                     (Src + "/Data/|in-link").toStdString(),
                                     (Src + "/Data/|out-link").toStdString()}));

    // Unchanged links are found on the disc: nothing new.
    Begin("Office.bpj");
    R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew) << R.Text.toStdString();

    // A link pointed elsewhere is a changed link.
    ASSERT_TRUE(QFile::remove(Out));
    ASSERT_EQ(::symlink("/nonexistent/moved", QFile::encodeName(Out).constData()), 0);
    Touch(Out, Later);
    Begin("Office.bpj");
    R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(HistoryOf(3, "Office_00001"),
              (std::set<std::string>{(Src + "/Data/|out-link").toStdString()}));

    // Found in the history and brought back as the link it was.
    FindAndRecover("in-link", In);
    EXPECT_EQ(QFile::symLinkTarget(In), Src + "/Data/a.txt");
    EXPECT_EQ(QFileInfo(In).isSymLink(), true);
    EXPECT_EQ(Bytes(In), "the file\n");
}

// The folders of a backup carry their own mode and time (Rock Ridge), the
// backed-up folder, the folders inside it and the chain of folders above
// it, so that a restore can give them back.
TEST_F(BackupRunTest, FoldersKeepTheirModesAndTimes) {
    File("Data/sub/a.txt", "a\n");
    const QDateTime Old(QDate(2019, 3, 4), QTime(5, 6, 7));
    const auto Facts = [&](const QString &Folder, mode_t Mode) {
        const QByteArray Local = QFile::encodeName(Folder);
        ASSERT_EQ(::chmod(Local.constData(), Mode), 0);
        const timespec T[2] = {{Old.toSecsSinceEpoch(), 0}, {Old.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Local.constData(), T, 0), 0);
    };
    Facts(Src + "/Data/sub", 0700);
    Facts(Src + "/Data", 0750);
    Facts(Src, 0705);
    Begin();
    Project({"\t" + Src + "/Data"}, {}, "1");
    PrepareDisc();
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();

    std::string Listing;
    ASSERT_EQ(Shell("isoinfo -R -l -T " + std::to_string(SessionStart(2)) + " -i '" + Image() + "'",
                    &Listing),
              0);
    // Each folder's line in its parent's listing: its mode and its date.
    const auto Line = [&](const QString &Parent, const QString &Name) {
        const std::string Head = "Directory listing of " + Parent.toStdString() + "/\n";
        const size_t At = Listing.find(Head);
        if (At == std::string::npos) return std::string("no listing of ") + Head;
        std::istringstream Lines(Listing.substr(At + Head.size()));
        const std::string Ending = Name.toStdString() + " ";
        for (std::string L; std::getline(Lines, L) && !L.empty();)
            if (L.size() > Ending.size() &&
                L.compare(L.size() - Ending.size(), std::string::npos, Ending) == 0)
                return L;
        return std::string("no line for ") + Name.toStdString();
    };
    const QString Parent = QFileInfo(Src).path();
    const std::string Sub = Line(Src + "/Data", "sub"), Data = Line(Src, "Data"),
                      Top = Line(Parent, QFileInfo(Src).fileName());
    EXPECT_EQ(Sub.substr(0, 10), "drwx------") << Sub;
    EXPECT_EQ(Data.substr(0, 10), "drwxr-x---") << Data;
    EXPECT_EQ(Top.substr(0, 10), "drwx---r-x") << Top;
    for (const std::string *L : {&Sub, &Data, &Top})
        EXPECT_NE(L->find("Mar  4 2019"), std::string::npos) << *L;
}

// A backup disc whose earlier session another program wrote with Rock Ridge
// only holds a name too long for Joliet: the run's session carries it on
// under a shortened Joliet name, and the run log file says which.
TEST_F(BackupRunTest, TheRunLogNamesEveryNameShortenedForJoliet) {
    File("Data/a.txt", "new\n");
    const std::string Long = std::string(160, 'n') + ".txt";
    const std::string Stage = tmp / "first";
    tmp.Write("first/backid/quarnel.dki", "Office_00001\r\n");
    tmp.Write("first/" + OnDisc(Src) + "/Data/" + Long, "written by another program\n");
    const std::string First = tmp / "first.iso";
    std::string Out;
    ASSERT_EQ(Shell("xorriso -outdev '" + First + "' -map '" + Stage + "' / 2>&1", &Out), 0) << Out;
    WriteRawSession(*rec, "0", First);
    Settle();
    Begin();
    Project({"\t" + Src + "/Data"}, {}, "1");

    Begin("Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(Sessions(), 2);
    const QString Text = QString::fromUtf8(Bytes(log->FilePath()));
    const QString Head = "File name shortened: " + Src + "/Data/" + Q(Long) + " is \"";
    const qsizetype At = Text.indexOf(Head);
    ASSERT_GE(At, 0) << Text.toStdString();
    EXPECT_EQ(Text.count("name shortened"), 1) << Text.toStdString();
    const QString Joliet = Text.mid(At + Head.size()).section(QLatin1Char('"'), 0, 0);
    EXPECT_TRUE(Joliet.contains(QLatin1Char('~'))) << Joliet.toStdString();
    // Joliet readers list the file under that name in the run's session.
    std::string Listing;
    ASSERT_EQ(Shell("isoinfo -J -l -T " + std::to_string(SessionStart(2)) + " -i '" + Image() + "'",
                    &Listing),
              0);
    EXPECT_NE(Listing.find(Joliet.toStdString()), std::string::npos) << Listing;
}

// A blank line in the excluded types takes out no file without an
// extension.
TEST_F(BackupRunTest, ABlankLineInTheExcludedTypesKeepsFilesWithoutExtension) {
    File("Data/README", "read me\n");
    File("Data/Makefile", "all:\n");
    File("Data/a.txt", "text\n");
    File("Data/scratch.tmp", "excluded\n");
    Begin();
    Project({"\t" + Src + "/Data"}, {".tmp", "", ".bak"}, "1");
    PrepareDisc();

    Begin("Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(HistoryOf(2, "Office_00001"),
              (std::set<std::string>{(Src + "/Data/|README").toStdString(),
                                     (Src + "/Data/|Makefile").toStdString(),
                                     (Src + "/Data/|a.txt").toStdString()}));
}

// A blank disc takes the project's next identity from the counter and
// carries it as its volume label and backid/quarnel.dki.  The warning about
// a disc to be continued that holds no session is for ordinary burns: the
// run has found the disc blank and starts it.
TEST_F(BackupRunTest, ABlankDiscTakesTheNextIdentity) {
    const QString A = File("Data/a.txt", "one\n");
    settings->WriteBool("Empty disk warning", true);
    Begin();
    Project({"\t" + Src + "/Data"}, {}, "100000");
    // The start's own question about the blank disc: No, it is a new one.
    dialogs.Answers.push_back(TModalResult::No);
    Begin(home + "Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(CountAsked("this disc appears to contain no sessions"), 1);
    EXPECT_EQ(dialogs.Unscripted, 0);
    EXPECT_TRUE(logic->State.NewBackupDisc);
    EXPECT_EQ(logic->State.BackupDiscId, "Office_100000");
    EXPECT_EQ(Bytes(home + "Office.ctr"), "100001\r\n");
    // The program folder keeps a copy, as it always has.
    EXPECT_EQ(Bytes(home + "quarnel.dki"), "Office_100000\r\n");
    ASSERT_EQ(Sessions(), 1);
    const std::string Img = Image();
    EXPECT_EQ(VolumeId(Img, SessionStart(1)), "Office_100000");
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(1), tmp / "x"), 1),
              (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_100000\r\n"},
                                                  {OnDisc(A), "one\n"}}));
    EXPECT_EQ(HistoryOf(1, "Office_100000"),
              (std::set<std::string>{(Src + "/Data/|a.txt").toStdString()}));
}

// With "Continue multi session" off every file counts as new and the
// session does not import the last one; it still carries the disc's own
// identity, not whatever the program folder holds.
TEST_F(BackupRunTest, WithoutContinuingTheSessionKeepsTheDiscsIdentity) {
    const QString A = File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    settings->WriteBool("Import earlier session", false);
    WriteLines(home + "quarnel.dki", {"Other_00099"});
    for (int Run = 0; Run < 2; ++Run) {
        Begin("Office.bpj");
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    }
    ASSERT_EQ(Sessions(), 3);
    const std::string Img = Image();
    // Not continued: the session shows its own catalog only.
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(3), tmp / "x"), 3, 3),
              (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00007\r\n"},
                                                  {OnDisc(A), "one\n"}}));
    EXPECT_EQ(VolumeId(Img, SessionStart(3)), "Office_00007");
}

// A disc that holds sessions but no identity: the run asks for the right
// disc until it is in (then writes to it) or the user cancels (then nothing
// is written).
TEST_F(BackupRunTest, ADiscWithoutIdentityAsksForTheRightDisc) {
    File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    rec->shelveDisc("0", tmp / "shelf-backup");
    // Another disc: a session written by an ordinary burn, no identity.
    Insert(MediumKind::CdR);
    {
        TTestLogic &L = Begin();
        const QString Loose = File("Loose/x.txt", "not a backup\n");
        L.DropOnProject(TDropSource::ShellList,
                        {{Loose, false, TMainLogic::ShellModifiedText(Earlier)}});
        ASSERT_TRUE(Idle());
        L.ActBurnExecute();
        ASSERT_TRUE(WaitForClose());
        Settle();
    }
    ASSERT_EQ(Sessions(), 1);

    // Cancel: nothing written.
    Begin("Office.bpj");
    dialogs.Answers.push_back(TModalResult::Cancel);
    TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Refused);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitRefused);
    EXPECT_EQ(CountAsked("This disk has not been initialised for backup purposes."), 1)
        << LogLines().join("\n").toStdString();
    EXPECT_EQ(Sessions(), 1);

    // OK after putting the backup disc in: the run goes on with it.
    dialogs.OnAsk = [this](const TAsked &A) {
        if (!A.Text.startsWith("This disk has not been initialised")) return;
        rec->shelveDisc("0", tmp / "shelf-other");
        rec->unshelveDisc("0", tmp / "shelf-backup");
        Settle();
    };
    dialogs.Answers.push_back(TModalResult::Ok);
    Begin("Office.bpj");
    R = Finish();
    dialogs.OnAsk = nullptr;
    EXPECT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(CountAsked("This disk has not been initialised for backup purposes."), 1);
    EXPECT_EQ(logic->State.BackupDiscId, "Office_00007");
    EXPECT_EQ(Sessions(), 2);
}

// The counter is read before anything is written: a counter that is not a
// number ends the run on a blank disc with the counter as it was.
TEST_F(BackupRunTest, AnUnreadableCounterWritesNothing) {
    File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"}, {}, "seven");
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Failed);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitFailed);
    EXPECT_TRUE(R.Text.contains("'seven' is not a valid integer value")) << R.Text.toStdString();
    EXPECT_EQ(Bytes(home + "Office.ctr"), "seven\r\n");
    EXPECT_EQ(Sessions(), 0);

    // And a project file that cannot be read at all.
    Begin("Missing.bpj");
    EXPECT_EQ(Finish().End, TBackupEnd::Failed);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitFailed);
}

// Preparing a disc that already holds a session asks first; No changes
// nothing, Yes writes the identity as the disc's next session.
TEST_F(BackupRunTest, PreparingANonEmptyDiscAsksFirst) {
    File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    ASSERT_EQ(Sessions(), 1);
    for (TModalResult Answer : {TModalResult::No, TModalResult::Yes}) {
        TTestLogic &L = Begin();
        dialogs.Answers.push_back(Answer);
        dialogs.Paths.push_back(home + "Office.bpj");
        L.Execute("ActPrepareBackup");
        const TBackupResult R = Finish();
        EXPECT_EQ(CountAsked("This disk is not empty. Are you sure you wish to prepare it as a "
                             "backup?"),
                  1);
        if (Answer == TModalResult::No) {
            EXPECT_EQ(R.End, TBackupEnd::Cancelled);
            EXPECT_EQ(Sessions(), 1);
            EXPECT_EQ(Bytes(home + "Office.ctr"), "8\r\n");
        } else {
            EXPECT_EQ(R.End, TBackupEnd::Written);
            EXPECT_EQ(Sessions(), 2);
            EXPECT_EQ(Bytes(home + "Office.ctr"), "9\r\n");
            const std::string Img = Image();
            EXPECT_EQ(
                WithoutCatalogs(ExtractSession(Img, SessionStart(2), tmp / "x"), 2, 2),
                (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00008\r\n"}}));
        }
    }
}

// From the menu the project is chosen in the open dialog (starting in the
// program folder), and the disc is the one in the drive now, not the one the
// program found at its start; the speed chosen in the window is kept.
TEST_F(BackupRunTest, AMenuRunChoosesTheProjectAndReadsTheDiscInTheDriveNow) {
    const QString A = File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    rec->shelveDisc("0", tmp / "shelf-backup");
    Insert(MediumKind::CdR);

    TTestLogic &L = Begin(); // starts with the blank disc
    ASSERT_FALSE(L.HasPreviousSession());
    rec->shelveDisc("0", tmp / "shelf-blank");
    rec->unshelveDisc("0", tmp / "shelf-backup");
    Settle();
    dialogs.Paths.push_back(home + "Office.bpj");
    // The speed the user chose stays: the recorder is the same.
    ASSERT_GT(L.View.Speeds.size(), 3);
    L.CBSpeedChange(3);
    ASSERT_TRUE(L.Execute("ActBackup"));
    EXPECT_EQ(L.View.SpeedIndex, 3);
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_EQ(dialogs.Asked[0].What, TAsked::OpenFile);
    EXPECT_EQ(dialogs.Asked[0].Request.Title, "Open backup project");
    EXPECT_EQ(dialogs.Asked[0].Request.InitialDir, home);
    EXPECT_EQ(L.State.BackupDiscId, "Office_00007");
    EXPECT_FALSE(L.State.NewBackupDisc);
    EXPECT_EQ(Bytes(home + "Office.ctr"), "8\r\n");
    ASSERT_EQ(Sessions(), 2);
    const std::string Img = Image();
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(2), tmp / "x"), 2),
              (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00007\r\n"},
                                                  {OnDisc(A), "one\n"}}));

    // Cancelling the choice changes nothing.
    Begin();
    dialogs.Paths.push_back(std::nullopt);
    ASSERT_TRUE(logic->Execute("ActBackup"));
    EXPECT_EQ(Wiring->Run.Result().End, TBackupEnd::Cancelled);
    EXPECT_EQ(Sessions(), 2);
}

// ---- What a run leaves out, and what it says of it ------------------------------------

TEST(BackupExitStatus, TheMostSeriousWins) {
    struct Case {
        int A, B, Want;
    } Cases[] = {
        {0, 4, 4}, {1, 4, 4}, {4, 2, 4}, {2, 1, 2}, {1, 0, 1}, {4, 5, 5},
        {5, 6, 6}, {6, 3, 3}, {3, 0, 3}, {4, 4, 4}, {9, 4, 9},
    };
    for (const Case &C : Cases) {
        EXPECT_EQ(MostSeriousExitStatus(C.A, C.B), C.Want) << C.A << " " << C.B;
        EXPECT_EQ(MostSeriousExitStatus(C.B, C.A), C.Want) << C.B << " " << C.A;
    }
    EXPECT_EQ(ExitStatusOf({TBackupEnd::Written, {}, 0}), ExitSessionWritten);
    EXPECT_EQ(ExitStatusOf({TBackupEnd::Written, {}, 2}), ExitLeftOut);
    EXPECT_EQ(ExitStatusOf({TBackupEnd::NothingNew, {}, 1}), ExitLeftOut);
    // A refused or failed run records nothing: its status is its own.
    EXPECT_EQ(ExitStatusOf({TBackupEnd::Refused, {}, 3}), ExitRefused);
    EXPECT_EQ(ExitStatusOf({TBackupEnd::Failed, {}, 3}), ExitFailed);
    EXPECT_EQ(ExitStatusText(ExitLeftOut), "files or folders were left out");
}

namespace {

// A file whose name is given as bytes, below Folder.
QString RawFile(const QString &Folder, const QByteArray &Name, const QByteArray &Content) {
    const QByteArray Path = LocalNameBytes(Folder) + '/' + Name;
    const int Fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(Fd, 0) << Path.toStdString();
    if (Fd >= 0) {
        EXPECT_EQ(::write(Fd, Content.constData(), Content.size()), Content.size());
        ::close(Fd);
    }
    return LocalNameText(Path);
}

// The rejects of the run that has just ended, "folder|name|reason".
std::set<std::string> RejectsOf(const TMainState &S) {
    std::set<std::string> Out;
    for (const TRejected &R : S.Rejected)
        Out.insert((R.Folder + "|" + R.Name + "|" + R.Reason).toStdString());
    return Out;
}

} // namespace

// Everything a careless or hostile hand can leave in a source tree, in one
// folder: each entry is either on the disc (under the name the image
// carries) or left out with its reason, a reject row of the history, a line
// of the run log; the run ends with "left out".  The next run writes no
// session for them (they would be new every night) and says so again.
// The history on either engine: the reject rows carry names with control
// characters, which each must store as they are.
class BackupRunOnEngine : public BackupRunTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Engines, BackupRunOnEngine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &I) {
                             return std::string(I.param ? "PostgreSQL" : "SQLite");
                         });

TEST_P(BackupRunOnEngine, EveryEntryOfAHostileTreeIsOnTheDiscOrLeftOutWithItsReason) {
    if (GetParam()) UsePostgres();
    const QString Data = Src + "/Data";
    QDir().mkpath(Data);
    const QByteArray Long(120, 'n');
    struct Entry {
        const char *What;
        QByteArray Name;                           // bytes, below Data
        std::function<void(const QString &)> Make; // makes it (default: a file)
        const char *Reason;                        // left out with this reason (null: written)
        QString Carried = {};                      // the name on the disc, when not the same
        bool Folder = false;                       // left out as a folder
        bool Shortened = false;                    // kept whole by Rock Ridge, shortened for Joliet
        const char *Joliet = nullptr;              // kept whole by Rock Ridge, Joliet lists this
    };
    const auto Fifo = [](const QString &P) {
        ASSERT_EQ(::mkfifo(LocalNameBytes(P).constData(), 0644), 0);
    };
    const auto Socket = [](const QString &P) {
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un A{};
        A.sun_family = AF_UNIX;
        const QByteArray B = LocalNameBytes(P);
        ASSERT_LT(static_cast<size_t>(B.size()), sizeof A.sun_path);
        std::memcpy(A.sun_path, B.constData(), static_cast<size_t>(B.size()));
        ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A), 0);
        ::close(Fd);
    };
    const auto Dangling = [](const QString &P) {
        ASSERT_EQ(::symlink("/nonexistent/target", LocalNameBytes(P).constData()), 0);
    };
    const auto Locked = [](const QString &P) {
        RawFile(QFileInfo(P).path(), LocalNameBytes(QFileInfo(P).fileName()), "secret\n");
        ASSERT_EQ(::chmod(LocalNameBytes(P).constData(), 0), 0);
    };
    const auto LockedFolder = [](const QString &P) {
        ASSERT_TRUE(QDir().mkpath(P));
        RawFile(P, "inside.txt", "behind a locked door\n");
        ASSERT_EQ(::chmod(LocalNameBytes(P).constData(), 0), 0);
    };
    const auto FolderWithFile = [](const QString &P) {
        ASSERT_EQ(::mkdir(LocalNameBytes(P).constData(), 0755), 0);
        RawFile(P, "in.txt", "in a folder the image refuses\n");
    };
    const Entry Entries[] = {
        {"a plain file", "plain.txt", {}, nullptr},
        {"a name with a tab", "tab\there.txt", {}, "the name holds a control character"},
        {"a name with a newline", "new\nline.txt", {}, "the name holds a control character"},
        {"a C1 control", "c1\xC2\x85.txt", {}, "the name holds a control character"},
        {"a direction override",
         "evil\xE2\x80\xAEtxt.exe",
         {},
         "the name holds a directional override"},
        {"Latin-1 bytes", "caf\xE9.txt", {}, nullptr, QString::fromUtf8("caf\xC3\xA9.txt")},
        {"a byte read as a C1 control", "x\x85y.txt", {}, "the name holds a control character"},
        // (Without Rock Ridge it would be left out: Joliet cannot hold ";".)
        {"a character Joliet cannot hold",
         "semi;colon.txt",
         {},
         nullptr,
         {},
         false,
         false,
         "semi_colon.txt"},
        // (Without Rock Ridge it would be left out: its path is too long.)
        {"a name too long for Joliet", Long, {}, nullptr, {}, false, true},
        {"an unreadable file", "locked.txt", Locked, "the file cannot be read: Permission denied"},
        {"an unreadable folder",
         "Locked",
         LockedFolder,
         "the folder cannot be read: Permission denied",
         {},
         true},
        {"a pipe", "pipe", Fifo, "it is a pipe, not a file"},
        {"a socket", "sock", Socket, "it is a socket, not a file"},
        // (With Rock Ridge, on by default, a link is written as the link it is.)
        {"a link to nothing", "dangling", Dangling, nullptr},
        {"a folder with a tab",
         "Tab\tFolder",
         FolderWithFile,
         "the name holds a control character",
         {},
         true},
    };
    for (const Entry &E : Entries) {
        const QString Path = LocalNameText(LocalNameBytes(Data) + '/' + E.Name);
        if (E.Make)
            E.Make(Path);
        else
            RawFile(Data, E.Name, "content of " + QByteArray(E.What) + "\n");
    }
    Begin();
    Project({"\t" + Data});
    PrepareDisc();

    qbtest::TNoFileOverride NoOverride;
    ASSERT_TRUE(NoOverride.Holds());
    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitLeftOut);
    EXPECT_EQ(dialogs.Unscripted, 0) << dialogs.Texts().join("\n").toStdString();
    ASSERT_EQ(Sessions(), 2);
    // Listed in Latin-1, which every name written here fits.
    const auto Listed = ListSession(Image(), SessionStart(2), "iso8859-1");
    const auto OnDiscLatin1 = [](const QString &Path) {
        return Path.mid(1).toLatin1().toStdString();
    };
    const std::set<std::string> Rejects = RejectsOf(logic->State);
    const std::set<std::string> RejectRows = HistoryOf(2, "Office_00007", true);
    const std::set<std::string> Written = HistoryOf(2, "Office_00007");
    for (const Entry &E : Entries) {
        SCOPED_TRACE(E.What);
        const QString Name = LocalNameText(E.Name);
        const QString Carried = E.Carried.isEmpty() ? CarriedName(Name) : E.Carried;
        if (E.Shortened) {
            // Joliet lists it under a shortened name that begins as it does.
            const std::string Begins = OnDiscLatin1(Data + "/" + Carried.left(40));
            bool Short = false;
            for (const auto &[Path, F] : Listed)
                if (Path.rfind(Begins, 0) == 0 && Path.find('~') != std::string::npos &&
                    Path.size() < Begins.size() + 80)
                    Short = true;
            EXPECT_TRUE(Short) << "no shortened Joliet name";
        } else if (!E.Reason) {
            const QString Listing = E.Joliet ? QString::fromUtf8(E.Joliet) : Carried;
            EXPECT_TRUE(Listed.count(OnDiscLatin1(Data + "/" + Listing))) << Listing.toStdString();
        }
        if (!E.Reason) {
            EXPECT_TRUE(Written.count((Data + "/|" + Carried).toStdString()));
            continue;
        }
        EXPECT_FALSE(Listed.count(OnDiscLatin1(Data + "/" + Carried)));
        const QString RowName = E.Folder ? RejectedPathMarker : Carried;
        const QString RowPath = E.Folder ? Data + "/" + Carried : Data;
        bool Found = false;
        for (const std::string &Rj : Rejects) {
            const QString Q = QString::fromStdString(Rj);
            if (Q.startsWith(RowPath + "|" + RowName + "|") && Q.contains(E.Reason)) Found = true;
        }
        EXPECT_TRUE(Found) << "no reject with its reason";
        EXPECT_TRUE(RejectRows.count(
            (RowPath + "|" + (E.Folder ? RowName.toUpper() : RowName)).toStdString()))
            << "no reject row";
        const QString LogLine =
            "Left out: " + PrintableText(E.Folder ? RowPath : RowPath + "/" + RowName) + " (";
        bool InLog = false;
        for (const QString &Line : LogLines())
            if (Line.startsWith(LogLine) && Line.contains(E.Reason)) InLog = true;
        EXPECT_TRUE(InLog) << "no run-log line";
    }
    // Nothing of a folder left out is on the disc.
    for (const auto &[Path, F] : Listed) {
        EXPECT_EQ(Path.find("inside.txt"), std::string::npos);
        EXPECT_EQ(Path.find("/in.txt"), std::string::npos);
    }
    // No line of the log carries a raw control character of a name.
    for (const QString &Line : LogLines())
        for (const QChar C : Line)
            EXPECT_FALSE(C.unicode() < 0x20 || (C.unicode() >= 0x7F && C.unicode() <= 0x9F) ||
                         C.unicode() == 0x202E)
                << Line.toStdString();

    // The next run: nothing new but what it must leave out; no session.
    Begin("Office.bpj");
    R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitLeftOut);
    EXPECT_EQ(Sessions(), 2);
    EXPECT_EQ(RejectsOf(logic->State), Rejects);
    EXPECT_EQ(HistoryOf(3, "Office_00007", true), RejectRows);
    EXPECT_TRUE(HistoryOf(3, "Office_00007").empty());
}

// A project made by dropping one folder deep below a big top-level folder:
// the unticked branches take no place in the image, a folder that appeared
// since the project was saved goes with the folder it is in, and only what
// the project selected is written.
TEST_F(BackupRunTest, UntickedFoldersTakeNoPlaceInTheImage) {
    const QString Top = Src + "/tmp";
    for (int I = 0; I < 40; ++I)
        File(QStringLiteral("tmp/junk%1/deep/j.txt").arg(I), "unrelated\n");
    File("tmp/stray.txt", "the top folder's own file\n");
    const QString Chosen = File("tmp/work/Project/plan.txt", "the chosen folder\n");
    const QString Below = File("tmp/work/Project/sub/notes.txt", "below the chosen folder\n");
    File("tmp/work/other.txt", "beside the chosen folder\n");
    Begin();
    QStringList Tree{"\t" + Top + ",N"};
    for (int I = 0; I < 40; ++I)
        Tree << QStringLiteral("\t\tjunk%1,N").arg(I) << "\t\t\tdeep,N";
    Tree << "\t\twork,N"
         << "\t\t\tProject"
         << "\t\t\t\tsub";
    Project(Tree);
    // Since the project was saved: one folder beside the chosen one, one in it.
    File("tmp/newjunk/n.txt", "appeared in an unticked folder\n");
    const QString Fresh = File("tmp/work/Project/fresh/f.txt", "appeared in the chosen folder\n");
    PrepareDisc();

    Begin("Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitSessionWritten);
    const std::string Img = Image();
    std::map<std::string, std::string> Want{{"backid/quarnel.dki", "Office_00007\r\n"}};
    for (const QString &F : {Chosen, Below, Fresh})
        Want[OnDisc(F)] = Bytes(F).toStdString();
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, SessionStart(2), tmp / "x"), 2), Want);
    // The folders of the image: the chain down to the chosen one, and what
    // lies in it.
    std::string Dirs;
    ASSERT_EQ(Shell("isoinfo -J -f -T " + std::to_string(SessionStart(2)) + " -i '" + Img +
                        "' | grep -c junk",
                    &Dirs),
              1)
        << Dirs;
    EXPECT_EQ(Dirs, "0\n");
    EXPECT_TRUE(HistoryOf(2, "Office_00007", true).empty());
}

// A selection larger than the image can hold is not cut: the run fails
// with the reason and writes nothing.
TEST_F(BackupRunTest, ALimitThatCutsTheSelectionFailsTheRun) {
    File("Many/a.txt", "one\n");
    for (int I = 0; I < 8200; ++I)
        ASSERT_TRUE(QDir().mkpath(Src + QStringLiteral("/Many/f%1").arg(I)));
    File("Many/f8199/last.txt", "beyond the limit\n");
    Begin();
    Project({"\t" + Src + "/Many"});
    PrepareDisc();
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Failed);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitFailed);
    EXPECT_TRUE(R.Text.contains("the image is full: it holds at most 8,191 folders"))
        << R.Text.toStdString();
    EXPECT_EQ(CountAsked("The backup cannot be written: the image is full"), 1);
    EXPECT_EQ(Sessions(), 1);
}

// A closed disc takes no session: the run says so and ends refused, before
// anything is read of the project's folders.
TEST_F(BackupRunTest, AClosedDiscIsRefusedAsClosed) {
    File("Data/a.txt", "one\n");
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    settings->WriteBool("Close Disk after burn", true);
    Begin("Office.bpj");
    ASSERT_EQ(Finish().End, TBackupEnd::Written);
    ASSERT_EQ(Sessions(), 2);
    settings->WriteBool("Close Disk after burn", false);
    File("Data/b.txt", "two\n", Later);
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Refused);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitRefused);
    EXPECT_EQ(R.Text, "The disc is closed: no session can be added to it");
    EXPECT_EQ(CountAsked("The disc is closed: no session can be added to it."), 1);
    EXPECT_EQ(CountAsked("WOULD OVERWRITE"), 0);
    EXPECT_EQ(Sessions(), 2);
}

// The recorder the project names is not connected: the run says that drive
// is missing, takes no disc number, and fails.
TEST_F(BackupRunTest, AMissingRecorderIsNamed) {
    File("Data/a.txt", "one\n");
    Begin();
    WriteLines(home + "Office.bpj",
               {"QuarnelBurn", "\t" + Src + "/Data", "0:5:0,?: QUARNEL  GONE RECORDER  1.00"});
    WriteLines(home + "Office.ctr", {"7"});
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Failed);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitFailed);
    EXPECT_TRUE(R.Text.startsWith("The recorder the backup project " + home +
                                  "Office.bpj names is missing: 0:5:0,?: QUARNEL  GONE RECORDER"))
        << R.Text.toStdString();
    EXPECT_TRUE(R.Text.contains(logic->View.Drives.value(0)));
    EXPECT_EQ(Bytes(home + "Office.ctr"), "7\r\n");
    EXPECT_EQ(Sessions(), 0);
}

// A disc that holds less than its nominal size: a backup larger than its
// free sectors is refused before anything is written.
TEST_F(BackupRunTest, ADiscSmallerThanTheBackupIsRefusedBeforeWriting) {
    Insert(MediumKind::CdR, 3000);
    File("Data/big.bin", QByteArray(7 * 1024 * 1024, 'b'));
    Begin();
    Project({"\t" + Src + "/Data"});
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Refused) << R.Text.toStdString();
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitRefused);
    EXPECT_EQ(CountAsked("This burn exceeds the remaining space available"), 1);
    EXPECT_EQ(Sessions(), 0);
    EXPECT_EQ(DiscNow().status(), qb::vrec::DiscStatus::Blank);
}

// A first backup cut while it wrote leaves the disc's only session open: the
// next run says so and how to close it, not that the disc is no backup disc.
// Closed from the window, the run goes on and writes what is missing.
TEST_F(BackupRunTest, ACutFirstBackupIsExplainedAsAnUnfinishedSession) {
    const QString A = File("Data/a.txt", "one\n");
    const QString Big = File("Data/big.bin", QByteArray(900000, 'z'));
    Begin();
    Project({"\t" + Src + "/Data"});
    // The drive fails in the middle of the first backup.
    rec->applyFaults("0", {"write-error", "200"});
    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Failed) << R.Text.toStdString();
    rec->applyFaults("0", {"clear"});
    ASSERT_EQ(DiscNow().lastSessionState(), qb::vrec::SessionState::Incomplete);

    // No: nothing is written, and the answer says what to do.
    dialogs.Answers.push_back(TModalResult::No);
    Begin("Office.bpj");
    R = Finish();
    EXPECT_EQ(R.End, TBackupEnd::Refused);
    EXPECT_EQ(Wiring->Run.ExitStatus(), ExitRefused);
    EXPECT_TRUE(R.Text.contains("The disc's last session is unfinished")) << R.Text.toStdString();
    EXPECT_TRUE(R.Text.contains("quarnel-drive close 0:1:0")) << R.Text.toStdString();
    EXPECT_EQ(CountAsked("This disk has not been initialised"), 0);
    EXPECT_EQ(CountAsked("Close the unfinished session now?"), 1);
    EXPECT_EQ(DiscNow().lastSessionState(), qb::vrec::SessionState::Incomplete);

    // Yes: the session is closed and the backup goes on with that disc.
    dialogs.Answers.push_back(TModalResult::Yes);
    Begin("Office.bpj");
    R = Finish();
    EXPECT_TRUE(dialogs.Showed("The unfinished session is closed: the disc can be read and "
                               "continued again."));
    EXPECT_EQ(CountAsked("This disk has not been initialised"), 0);
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(Sessions(), 2);
    // Whatever the cut session did not hold to the end is in the new one.
    const std::string Img = Image();
    const auto Files = ExtractSession(Img, SessionStart(2), tmp / "x");
    EXPECT_EQ(Files.at(OnDisc(A)), "one\n");
    EXPECT_EQ(Files.at(OnDisc(Big)), Bytes(Big).toStdString());
    EXPECT_EQ(VolumeId(Img, SessionStart(2)), logic->State.BackupDiscId.toStdString());
}

// Twenty runs on one disc of each medium that takes sessions (or grows its
// volume): each run writes exactly the files changed or added since the
// last, the disc stays open for the next, the history names them, every
// session is listed where the program lists sessions (the session browser
// shows each), the last session holds every file in its last version and an
// earlier session still shows the files as they were then.
class BackupRunOnMedium : public BackupRunTest, public ::testing::WithParamInterface<MediumKind> {
protected:
    // The sessions' starts as the program lists them for the disc in the
    // drive (the drive's TOC, or an overwritable disc's chain of volumes),
    // each checked against the session browser's list.
    std::vector<uint32_t> Listed() {
        TSessionBrowser Browser(logic->Burner1, dialogs);
        Browser.Load(logic->State);
        std::vector<uint32_t> Starts, Shown;
        const int N = logic->Burner1.SessionsOnDisc();
        for (int S = 1; S <= N; ++S)
            Starts.push_back(logic->Burner1.SessionStartOf(S).value_or(0xFFFFFFFFu));
        for (const auto &Node : Browser.Sessions())
            Shown.push_back(Node->StartBlock);
        EXPECT_EQ(Shown, Starts);
        return Starts;
    }
};

INSTANTIATE_TEST_SUITE_P(Media, BackupRunOnMedium,
                         ::testing::Values(MediumKind::DvdPlusR, MediumKind::DvdR, MediumKind::BdR,
                                           MediumKind::DvdRwSequential, MediumKind::DvdRwRestricted,
                                           MediumKind::DvdPlusRw, MediumKind::DvdRam,
                                           MediumKind::BdRe),
                         [](const auto &I) { return qbtest::MediumWords(I.param); });

TEST_P(BackupRunOnMedium, TwentyRunsWithChangesBetweenThem) {
    Insert(GetParam());
    rec->setTimeScale(0);
    // Three files that change in turn, and one that never does.
    QStringList Turn;
    for (int I = 0; I < 3; ++I)
        Turn << File(QStringLiteral("Data/c%1.txt").arg(I), "version 0\n");
    const QString Fixed = File("Data/fixed.bin", QByteArray(70000, 'f'));
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    ASSERT_EQ(Listed().size(), 1u);

    std::map<std::string, std::string> Want{{"backid/quarnel.dki", "Office_00007\r\n"},
                                            {OnDisc(Fixed), Bytes(Fixed).toStdString()}};
    for (const QString &F : Turn)
        Want[OnDisc(F)] = "version 0\n";
    std::map<std::string, std::string> AtRun5;
    for (int Run = 1; Run <= 20; ++Run) {
        std::set<std::string> Expected;
        if (Run > 1) {
            // One file changed, one added.
            const QString Changed = Turn[Run % 3];
            File(QStringLiteral("Data/c%1.txt").arg(Run % 3),
                 QStringLiteral("version %1\n").arg(Run).toUtf8(), Later.addSecs(Run * 60));
            Want[OnDisc(Changed)] = QStringLiteral("version %1\n").arg(Run).toStdString();
            Expected.insert((Src + "/Data/|" + QFileInfo(Changed).fileName()).toStdString());
        }
        const QString Added =
            File(QStringLiteral("Data/new%1.txt").arg(Run), QByteArray(Run * 100, 'a' + Run % 26));
        Want[OnDisc(Added)] = Bytes(Added).toStdString();
        Expected.insert((Src + "/Data/|" + QFileInfo(Added).fileName()).toStdString());
        if (Run == 1) {
            for (const QString &F : Turn)
                Expected.insert((Src + "/Data/|" + QFileInfo(F).fileName()).toStdString());
            Expected.insert((Src + "/Data/|fixed.bin").toStdString());
        }

        Begin("Office.bpj");
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << "run " << Run << ": " << R.Text.toStdString();
        ASSERT_EQ(Listed().size(), static_cast<size_t>(Run + 1)) << "run " << Run;
        EXPECT_FALSE(DiscNow().finalized()) << "run " << Run;
        EXPECT_EQ(HistoryOf(Run + 1, "Office_00007"), Expected) << "run " << Run;
        if (Run == 5) AtRun5 = Want;
    }
    const std::vector<uint32_t> Starts = Listed();
    ASSERT_EQ(Starts.size(), 21u);
    const std::string Img = Image();
    EXPECT_EQ(VolumeId(Img, Starts[20]), "Office_00007");
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, Starts[20], tmp / "last"), 21), Want);
    EXPECT_EQ(WithoutCatalogs(ExtractSession(Img, Starts[5], tmp / "run5"), 6), AtRun5);
    // On a disc that grows its volume, readers that know nothing of
    // sessions (they start at sector 16) see the newest session whole.
    if (DiscNow().overwritable()) {
        EXPECT_EQ(VolumeId(Img, 0), "Office_00007");
        EXPECT_EQ(WithoutCatalogs(ExtractWhole(Img, tmp / "whole"), 21), Want);
    }
}

// ---- The catalog a backup session carries ---------------------------------

namespace {

// The catalog files a session adds to backid.
std::set<std::string> CatalogFilesOf(int Session) {
    return {"backid/" + CatalogFileName(Session).toStdString(),
            "backid/" + ChecksumListFileName(Session).toStdString(), "backid/README.txt"};
}

} // namespace

// A backup run writes backid/catalog.NNN, sha256.NNN and README.txt: the
// real sha256sum accepts the list in a copy of the session extracted by
// xorriso and by bsdtar, the catalog read back lists every file written with
// the digest of its source and the sector isoinfo gives it, the folder left
// out with its reason, and the history carries the catalog's run date.  A
// second run adds its own catalog.002 beside the first one's.
TEST_F(BackupRunTest, EachSessionCarriesACatalogThatSha256sumAccepts) {
    for (const char *Tool : {"sha256sum", "xorriso", "bsdtar", "isoinfo", "7z"})
        ASSERT_TRUE(HaveTool(Tool)) << Tool;
    const QString A = File("Data/a.txt", "first\n");
    const QString B = File("Data/b.txt", "second version one\n");
    const QString Readme = File("Data/README", "no extension\n");
    const QString Spaced = File("Data/Sub Folder/c d.txt", "a name with a space\n");
    const QString Accented = File(QString::fromUtf8("Data/Grüße.txt"), "non-ASCII name\n");
    QByteArray Big(700 * 1024, 'x');
    for (int I = 0; I < Big.size(); I += 4096)
        Big[I] = char(I / 4096);
    const QString Photo = File("Photos/p.jpg", Big);
    const QString Vanished = Src + "/Vanished";
    Begin();
    Project({"\t" + Src + "/Data", "\t\tSub Folder", "\t" + Src + "/Photos", "\t" + Vanished});

    auto ShaOf = [](const QByteArray &Bytes) {
        return Sha256Of(Bytes.constData(), size_t(Bytes.size()));
    };
    auto Check = [&](int Session, const QStringList &Written, const std::string &Img) {
        SCOPED_TRACE("session " + std::to_string(Session));
        const std::string Out = tmp / ("x" + std::to_string(Session));
        const std::map<std::string, std::string> Files =
            ExtractSession(Img, SessionStart(Session), Out);
        for (int S = 1; S <= Session; ++S)
            for (const std::string &F : CatalogFilesOf(S))
                EXPECT_TRUE(Files.count(F)) << F << " is not in the session";
        std::string Log;
        EXPECT_EQ(Shell("cd '" + Out + "' && sha256sum --strict -c backid/" +
                            ChecksumListFileName(Session).toStdString() + " 2>&1",
                        &Log),
                  0)
            << Log;
        const TCatalogRead Read = ReadCatalog(QByteArray::fromStdString(
            Files.at(CatalogFileName(Session).toStdString().insert(0, "backid/"))));
        ASSERT_TRUE(Read) << Read.Error.toStdString();
        const TCatalog &C = Read.Catalog;
        EXPECT_EQ(C.Header.Identity, "Office_00007");
        EXPECT_EQ(C.Header.Session, Session);
        EXPECT_EQ(C.Header.Project, "Office");
        EXPECT_EQ(C.Header.StartSector, SessionStart(Session));
        // Every file this session wrote, and nothing else, with the digest
        // of its source and the sector the session's directory gives it.
        // isoinfo knows no UTF-8: the names are listed in Latin-1.
        const auto Listed = ListSession(Img, SessionStart(Session), "iso8859-1");
        std::set<std::string> Rows, Want;
        for (const QString &F : Written)
            Want.insert(F.toStdString());
        if (Session == 1) Want.insert("/backid/quarnel.dki");
        for (const TCatalogFile &F : C.Files) {
            const std::string Path = F.Path.toStdString();
            Rows.insert(Path);
            SCOPED_TRACE(Path);
            const std::string Rel = Path.substr(1);
            ASSERT_TRUE(Files.count(Rel));
            const QByteArray Held = QByteArray::fromStdString(Files.at(Rel));
            EXPECT_EQ(F.Size, Held.size());
            EXPECT_EQ(F.Sha256, ShaOf(Held));
            if (Path != "/backid/quarnel.dki") {
                EXPECT_EQ(Held, Bytes(F.Path));
                EXPECT_EQ(F.Date, QFileInfo(F.Path).lastModified().addMSecs(
                                      -QFileInfo(F.Path).lastModified().time().msec()));
            }
            EXPECT_EQ(F.Extents, 1);
            const std::string Latin1 = QString::fromStdString(Rel).toLatin1().toStdString();
            ASSERT_TRUE(Listed.count(Latin1));
            EXPECT_EQ(F.FirstSector, Listed.at(Latin1).Extent);
        }
        EXPECT_EQ(Rows, Want);
        ASSERT_EQ(C.LeftOut.size(), 1);
        EXPECT_EQ(C.LeftOut[0].Path, Vanished);
        EXPECT_TRUE(C.LeftOut[0].Folder);
        EXPECT_EQ(C.LeftOut[0].Reason, "the folder does not exist");
        // The history's rows are dated as the catalog is.
        TSqlHistoryStore Store(*settings);
        ASSERT_TRUE(Store.Open(DbName, DbUser, DbPassword).Ok);
        THistoryRows Dates;
        ASSERT_TRUE(Store
                        .RunQuery({{"SELECT DISTINCT BACKUP_DATE FROM BACKHIST",
                                    "WHERE SESSION_NO = :s AND DISK_ID = :d"},
                                   {{":s", Session}, {":d", QStringLiteral("Office_00007")}}},
                                  &Dates)
                        .Ok);
        ASSERT_EQ(Dates.Count(), 1);
        EXPECT_EQ(Dates.Value(0, "BACKUP_DATE").toDateTime(), C.Header.RunDate);
    };

    Begin("Office.bpj");
    TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(Sessions(), 1);
    const QStringList First{A, B, Readme, Spaced, Accented, Photo};
    {
        const std::string Img = Image();
        Check(1, First, Img);
        // bsdtar reads the first session: the list passes there too.
        const std::string Tar = tmp / "tar1";
        std::string Log;
        ASSERT_EQ(Shell("mkdir -p '" + Tar + "' && bsdtar -xf '" + Img + "' -C '" + Tar +
                            "' 2>&1 && cd '" + Tar + "' && sha256sum --strict -c backid/sha256.001",
                        &Log),
                  0)
            << Log;
        EXPECT_EQ(Shell("isoinfo -d -i '" + Img + "' >/dev/null 2>&1"), 0);
        EXPECT_EQ(Shell("7z t '" + Img + "' 2>&1", &Log), 0) << Log;
    }

    File("Data/b.txt", "second version two, longer\n", Later);
    const QString New = File("Data/new.txt", "added\n", Later);
    Begin("Office.bpj");
    R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    ASSERT_EQ(Sessions(), 2);
    const std::string Img = Image();
    Check(2, {B, New}, Img);
    // The first session's catalog is still there, as it was written.
    const std::string Out = tmp / "x2";
    std::string Log;
    EXPECT_EQ(Shell("cd '" + Out + "' && cmp backid/catalog.001 '" + tmp / "x1" +
                        "/backid/catalog.001' 2>&1",
                    &Log),
              0)
        << Log;
}

// A project without a catalog writes none, and says so in its file.
TEST_F(BackupRunTest, AProjectCanLeaveTheCatalogOut) {
    const QString A = File("Data/a.txt", "first\n");
    Begin();
    Project({"\t" + Src + "/Data", NoCatalogLine});
    Begin("Office.bpj");
    const TBackupResult R = Finish();
    ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
    const auto Files = ExtractSession(Image(), SessionStart(1), tmp / "x");
    EXPECT_EQ(Files, (std::map<std::string, std::string>{{"backid/quarnel.dki", "Office_00007\r\n"},
                                                         {OnDisc(A), "first\n"}}));
}

// A plain burn's image (here Save ISO's) holds no catalog, takes no digests
// and is byte for byte the image of a program without catalogs, unless the
// preference asks for one; then the image carries catalog.001 and a list
// that sha256sum accepts in a copy of it.
TEST_F(BackupRunTest, APlainImageHasACatalogOnlyWhenThePreferenceAsks) {
    File("iso/a.txt", "plain\n");
    File("iso/Inner/b.bin", QByteArray(100000, 'b'));
    auto Save = [&](const QString &Name) {
        TTestLogic &L = Begin();
        Run(L.AddFolder(Src + "/iso", L.Project.Root()));
        const QString Out = Q(tmp / Name.toStdString());
        dialogs.Paths = {Out};
        EXPECT_TRUE(L.Execute("ActISO"));
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(dialogs.Showed("ISO file written"));
        return Out.toStdString();
    };
    const std::string Off = Save("off.iso");
    EXPECT_FALSE(logic->Burner1.HashFiles);
    EXPECT_EQ(logic->Burner1.Image().Digests(), nullptr);
    // The same project saved again by a program that has no catalog to add,
    // in the same start.  The image's backid folder is dated when the image
    // is built (to two seconds): a pair of saves that straddles a step of
    // that clock is made again.
    const auto Catalogs = logic->Hooks.AddCatalogFiles;
    auto FolderDate = [this] {
        return logic->Burner1.FindFile(logic->Burner1.RootDir(), "backid")->DateTime;
    };
    std::string WithHook, WithoutHook;
    for (int Try = 0; Try < 5; ++Try) {
        WithHook = tmp / ("off" + std::to_string(Try) + ".iso");
        WithoutHook = tmp / ("none" + std::to_string(Try) + ".iso");
        logic->Hooks.AddCatalogFiles = Catalogs;
        dialogs.Paths = {Q(WithHook)};
        EXPECT_TRUE(logic->Execute("ActISO"));
        EXPECT_TRUE(Idle());
        const TDateTime First = FolderDate();
        logic->Hooks.AddCatalogFiles = nullptr;
        dialogs.Paths = {Q(WithoutHook)};
        EXPECT_TRUE(logic->Execute("ActISO"));
        EXPECT_TRUE(Idle());
        if (FolderDate() == First) break;
    }
    EXPECT_TRUE(ReadFile(WithHook) == ReadFile(WithoutHook))
        << "the preference off changed the image";
    logic->Hooks.AddCatalogFiles = Catalogs;

    settings->WriteBool("Write a catalog on every disc", true);
    const std::string On = Save("on.iso");
    // Every file's digest was taken as the image was written.
    EXPECT_NE(logic->Burner1.Image().Digests(), nullptr);
    const std::string Out = tmp / "on";
    std::string Log;
    ASSERT_EQ(Shell("mkdir -p '" + Out + "' && bsdtar -xf '" + On + "' -C '" + Out +
                        "' 2>&1 && cd '" + Out + "' && sha256sum --strict -c backid/sha256.001",
                    &Log),
              0)
        << Log;
    EXPECT_NE(Log.find("iso/Inner/b.bin: OK"), std::string::npos) << Log;
    const TCatalogRead Read =
        ReadCatalog(QByteArray::fromStdString(ReadFile(Out + "/backid/catalog.001")));
    ASSERT_TRUE(Read) << Read.Error.toStdString();
    EXPECT_EQ(Read.Catalog.Header.Session, 1);
    EXPECT_EQ(Read.Catalog.Header.Identity, "QuarnelBurn"); // the volume label
    EXPECT_EQ(Read.Catalog.Files.size(), 2 + (QFileInfo::exists(home + "quarnel.dki") ? 1 : 0));
}

// ---- Verification after the burn ----------------------------------------------------

namespace {

enum class TDamage { Unreadable, Corrupt };

class BackupVerify : public BackupRunOnEngine {
protected:
    // Where the files of the session the next run writes will lie: the run
    // is made first on a copy of the disc, with nothing logged or read
    // back, and the session it wrote listed; then the disc itself goes back
    // in.  The real run writes the same session, which the test checks.
    std::map<std::string, TListedFile> ProbeNextSession() {
        DiscCopy Copy(*rec, "0", tmp / "shelf");
        Copy.PutCopyIn();
        Settle();
        settings->WriteBool("Log to database", false);
        settings->WriteBool("Verify after burn", false);
        Begin("Office.bpj");
        const TBackupResult R = Finish();
        settings->WriteBool("Log to database", true);
        settings->WriteBool("Verify after burn", true);
        EXPECT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
        const std::map<std::string, TListedFile> Listed =
            ListSession(Image(), SessionStart(Sessions()));
        Copy.PutBack();
        Settle();
        return Listed;
    }

    // The rows of BACKVERIFY of a session.
    THistoryRows VerifyRowsOf(int Session, const QString &DiscId) {
        TSqlHistoryStore Store(*settings);
        const THistoryStatus Opened = Store.Open(DbName, DbUser, DbPassword);
        EXPECT_TRUE(Opened.Ok) << Opened.Error.toStdString();
        THistoryRows Rows;
        const THistoryStatus S =
            Store.RunQuery({{"SELECT FILES_CHECKED, FILES_FAILED, FAILED_PATH, FAILURE, VERIFIED, "
                             "BACKUP_DATE FROM BACKVERIFY",
                             "WHERE SESSION_NO = :s AND DISK_ID = :d"},
                            {{":s", Session}, {":d", DiscId}}},
                           &Rows);
        EXPECT_TRUE(S.Ok) << S.Error.toStdString();
        return Rows;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, BackupVerify, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &I) {
                             return std::string(I.param ? "PostgreSQL" : "SQLite");
                         });

// Twenty files damaged before the burns that write them, unreadable and
// silently changed, in three of four sessions: each run's read-back names
// exactly its damaged files (never one as verified), ends with status 6 and
// records them in BACKVERIFY; the clean run verifies every file.
TEST_P(BackupVerify, EachRunNamesExactlyTheFilesDamagedInItsSession) {
    if (GetParam()) {
        UsePostgres();
        QString E;
        ASSERT_TRUE(
            TPgCluster::Shared()->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKVERIFY"), &E))
            << E.toStdString();
    }
    rec->setTimeScale(0);
    Begin();
    Project({"\t" + Src + "/Data"});
    PrepareDisc();
    struct TRun {
        std::vector<std::pair<int, TDamage>> Damaged; // file index, how
    };
    const std::vector<TRun> Runs = {
        {{{0, TDamage::Unreadable},
          {2, TDamage::Corrupt},
          {3, TDamage::Unreadable},
          {7, TDamage::Corrupt},
          {9, TDamage::Unreadable}}},
        {{}},
        {{{1, TDamage::Corrupt},
          {2, TDamage::Unreadable},
          {3, TDamage::Corrupt},
          {4, TDamage::Unreadable},
          {5, TDamage::Corrupt},
          {6, TDamage::Unreadable},
          {8, TDamage::Corrupt},
          {9, TDamage::Unreadable}}},
        {{{0, TDamage::Corrupt},
          {1, TDamage::Unreadable},
          {4, TDamage::Corrupt},
          {5, TDamage::Unreadable},
          {6, TDamage::Corrupt},
          {7, TDamage::Unreadable},
          {8, TDamage::Corrupt}}},
    };
    int DamagedInAll = 0;
    for (size_t Run = 0; Run < Runs.size(); ++Run) {
        SCOPED_TRACE("run " + std::to_string(Run + 1));
        QStringList Files;
        for (int I = 0; I < 10; ++I)
            Files << File(QStringLiteral("Data/run%1/f%2.bin").arg(Run + 1).arg(I),
                          QByteArray(1000 + I * 2600 + int(Run) * 77, char('a' + I)));
        const std::map<std::string, TListedFile> Probe = ProbeNextSession();
        std::set<std::pair<std::string, TVerifyStatus>> Want;
        for (const auto &[Index, How] : Runs[Run].Damaged) {
            const QString &Source = Files[Index];
            ASSERT_TRUE(Probe.count(OnDisc(Source))) << OnDisc(Source);
            const TListedFile &L = Probe.at(OnDisc(Source));
            const uint32_t Sectors = uint32_t((L.Size + 2047) / 2048);
            if (How == TDamage::Unreadable)
                rec->applyFaults("0", {"read-error", std::to_string(L.Extent + Sectors / 2)});
            else
                rec->applyFaults("0", {"read-corrupt", std::to_string(L.Extent + Sectors - 1)});
            Want.insert({Source.toStdString(), How == TDamage::Unreadable
                                                   ? TVerifyStatus::Unreadable
                                                   : TVerifyStatus::Differs});
        }
        DamagedInAll += int(Want.size());

        Begin("Office.bpj");
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
        EXPECT_EQ(dialogs.Unscripted, 0) << dialogs.Texts().join("\n").toStdString();
        // The session lies where the faults were put.
        const int Session = Sessions();
        EXPECT_EQ(ListSession(Image(), SessionStart(Session)), Probe);

        const TBurnVerification &V = logic->LatestBurn().Verification;
        ASSERT_TRUE(V.Ran);
        EXPECT_FALSE(V.Cancelled);
        EXPECT_TRUE(V.Error.empty()) << V.Error;
        std::set<std::pair<std::string, TVerifyStatus>> Got;
        for (const TVerifyFailure &F : V.Failed)
            Got.insert({F.SourcePath, F.Status});
        EXPECT_EQ(Got, Want);
        // The ten new files and the session's catalog, checksum list and
        // README (the disc's identity is carried over from the session
        // before); every one not damaged is proved.
        constexpr int Checked = 10 + 3;
        EXPECT_EQ(V.Files, size_t(Checked));
        EXPECT_EQ(V.Verified, V.Files - Want.size());
        EXPECT_EQ(Wiring->Run.ExitStatus(), Want.empty() ? ExitSessionWritten : ExitVerifyFailed);

        const QStringList Texts = dialogs.Texts();
        const auto Failure = std::find_if(Texts.begin(), Texts.end(), [](const QString &T) {
            return T.startsWith("The session was written, but verification failed.");
        });
        if (Want.empty()) {
            EXPECT_EQ(Failure, Texts.end());
        } else {
            ASSERT_NE(Failure, Texts.end()) << Texts.join("\n").toStdString();
            for (const auto &[Source, Status] : Want)
                EXPECT_TRUE(Failure->contains("/" + Q(OnDisc(Q(Source))) + " - ")) << Source;
            EXPECT_TRUE(
                Failure->contains(QStringLiteral("%1 of %2 files").arg(Want.size()).arg(Checked)));
        }

        const THistoryRows Rows = VerifyRowsOf(Session, "Office_00007");
        std::set<std::string> Paths;
        for (int I = 0; I < Rows.Count(); ++I) {
            EXPECT_EQ(Rows.Value(I, "FILES_CHECKED").toInt(), Checked);
            EXPECT_EQ(Rows.Value(I, "FILES_FAILED").toInt(), int(Want.size()));
            EXPECT_TRUE(Rows.Value(I, "VERIFIED").toDateTime().isValid());
            if (!Rows.Value(I, "FAILED_PATH").isNull())
                Paths.insert(Rows.Value(I, "FAILED_PATH").toString().toStdString());
        }
        std::set<std::string> WantPaths;
        for (const auto &W : Want)
            WantPaths.insert(W.first);
        EXPECT_EQ(Paths, WantPaths);
        EXPECT_EQ(Rows.Count(), Want.empty() ? 1 : int(Want.size()));
    }
    EXPECT_EQ(DamagedInAll, 20);
}

// The history lost and rebuilt from the discs alone: a project backed up
// five times, with changes between the runs, over two discs (the first
// run takes a new identity on a blank disc; the fourth goes on a disc
// prepared with "Prepare new backup disk" once the first is put away).
// The history goes; "Rebuild history from this disc" on the second disc
// and the command line's rebuild-history on the first bring back every
// BACKHIST row with its ten fields, whatever the order of the discs.
TEST_P(BackupRunOnEngine, AHistoryLostIsRebuiltFromTheDiscsOfItsFiveRuns) {
    if (GetParam()) UsePostgres();
    rec->setTimeScale(0);
    settings->WriteBool("Empty disk warning", false);
    const QString Vanished = Src + "/Vanished";
    File("Data/a.txt", "a, first\n");
    File("Data/b.txt", "b, first\n");
    File("Data/Sub Folder/c.bin", QByteArray(70000, 'c'));
    Begin();
    Project({"\t" + Src + "/Data", "\t" + Vanished});

    const std::filesystem::path Shelf1 = tmp / "disc1", Shelf2 = tmp / "disc2";
    // What each run changes before it starts.
    const std::vector<std::function<void(int)>> Changes = {
        [](int) {},
        [this](int Run) {
            File("Data/b.txt", "b, changed\n", Later.addSecs(Run * 60));
            File("Data/d.txt", "d, added\n", Later.addSecs(Run * 60));
        },
        [this](int Run) {
            File("Data/a.txt", "a, changed and longer\n", Later.addSecs(Run * 60));
            ASSERT_TRUE(QFile::remove(Src + "/Data/Sub Folder/c.bin"));
            File("Data/Sub Folder/e.txt", "e, added\n", Later.addSecs(Run * 60));
        },
        [this, &Shelf1](int) {
            // The first disc is put away; a new one is prepared for the project.
            rec->shelveDisc("0", Shelf1);
            Insert(MediumKind::CdR);
            PrepareDisc();
        },
        [this](int Run) {
            File("Data/b.txt", "b, changed again\n", Later.addSecs(Run * 60));
            File("Data/f.txt", "f, added\n", Later.addSecs(Run * 60));
        },
    };
    // Files written and left out (the vanished folder) by each run.
    const std::vector<int> Written = {3, 2, 2, 4, 2};
    int Rows = 0;
    for (int Run = 1; Run <= 5; ++Run) {
        SCOPED_TRACE("run " + std::to_string(Run));
        ASSERT_NO_FATAL_FAILURE(Changes[size_t(Run - 1)](Run));
        Begin("Office.bpj");
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
        EXPECT_EQ(dialogs.Unscripted, 0) << dialogs.Texts().join("\n").toStdString();
        const QString Disc = Run <= 3 ? "Office_00007" : "Office_00008";
        EXPECT_EQ(logic->State.BackupDiscId, Disc);
        EXPECT_EQ(int(HistoryOf(Sessions(), Disc).size()), Written[size_t(Run - 1)]);
        EXPECT_EQ(int(HistoryOf(Sessions(), Disc, true).size()), 1);
        Rows += Written[size_t(Run - 1)] + 1;
    }
    ASSERT_EQ(Sessions(), 3); // prepared, runs 4 and 5

    auto OpenHistory = [this](TSqlHistoryStore &Store) {
        const THistoryStatus S = Store.Open(DbName, DbUser, DbPassword);
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
    };
    QStringList Before, RollBackBefore;
    {
        TSqlHistoryStore Store(*settings);
        ASSERT_NO_FATAL_FAILURE(OpenHistory(Store));
        Before = AllHistoryRows(Store);
        TFindFile Find(*settings, Store, dialogs, nullptr);
        ASSERT_TRUE(qbtest::Created(Find));
        Find.Activate();
        RollBackBefore = Find.RollBackTexts;
    }
    ASSERT_EQ(Before.size(), Rows) << Before.join('\n').toStdString();
    ASSERT_FALSE(RollBackBefore.isEmpty());

    // The program has ended; the history is lost: the database file, or
    // every table on the server.
    Wiring.reset();
    Stop();
    if (GetParam()) {
        QString E;
        for (const char *T : {"BACKHIST", "BACKRUN", "BACKREASON", "BACKDISC", "BACKVERIFY"})
            ASSERT_TRUE(TPgCluster::Shared()->Exec(
                QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(T)), &E))
                << E.toStdString();
    } else {
        const QString File = home + DefaultDatabaseFile;
        ASSERT_TRUE(QFile::exists(File));
        for (const QString &Suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")})
            QFile::remove(File + Suffix);
        ASSERT_FALSE(QFile::exists(File));
    }

    // The second disc, still in the drive, through the Find file window's
    // rebuild (on a thread of its own, as the window runs it).
    Begin();
    dialogs.Answers = {TModalResult::Yes};
    THistoryRebuildJob Job(logic->Burner1, dialogs,
                           {Q(tmp / "settings.ini"), DbName, DbUser, DbPassword});
    ASSERT_TRUE(Job.Confirm());
    std::thread Worker([&Job] { Job.Run({}, nullptr); });
    Worker.join();
    Job.Report();
    EXPECT_TRUE(Job.Result().Ok) << Job.Result().Error.toStdString();
    EXPECT_EQ(Job.Result().RowsAdded, 4 + 1 + 2 + 1);
    EXPECT_TRUE(dialogs.Texts().last().contains("3 sessions read, 3 catalogs: 8 rows added"))
        << dialogs.Texts().join("\n").toStdString();
    EXPECT_EQ(dialogs.Unscripted, 0);

    // The first disc back in the drive, through the command line.
    rec->shelveDisc("0", Shelf2);
    rec->unshelveDisc("0", Shelf1);
    Settle();
    qputenv("QUARNELBURN_SETTINGS", Q(tmp / "settings.ini").toUtf8());
    std::ostringstream Out, Err;
    const int Status =
        tools::RebuildHistoryCommand(logic->Burner1, {"--database", DbName.toStdString()},
                                     tools::DiscCommandIo{Out, Err, false, "0"});
    qunsetenv("QUARNELBURN_SETTINGS");
    EXPECT_EQ(Status, 0) << Out.str() << Err.str();
    EXPECT_NE(Out.str().find("3 sessions read, 3 catalogs: 10 rows added, 0 already in the "
                             "history"),
              std::string::npos)
        << Out.str() << Err.str();

    TSqlHistoryStore Store(*settings);
    ASSERT_NO_FATAL_FAILURE(OpenHistory(Store));
    EXPECT_EQ(AllHistoryRows(Store), Before);

    // Find file works on the rebuilt history as before: the same roll-back
    // list, and a file found and recovered from the disc in the drive.
    TFindFile Find(*settings, Store, dialogs, nullptr);
    ASSERT_TRUE(qbtest::Created(Find));
    Find.Activate();
    EXPECT_EQ(Find.RollBackTexts, RollBackBefore);
    TFindCriteria C;
    C.Name = "a.txt";
    C.Start = QDate(1980, 1, 1);
    C.End = QDate::currentDate();
    ASSERT_TRUE(Find.Search(C));
    // Runs 1 and 3 on the first disc, run 4 (a new disc takes every file) on
    // the second.
    ASSERT_EQ(Find.Results.Count(), 3);
    int FirstVersion = -1;
    for (int Row = 0; Row < Find.Results.Count(); ++Row)
        if (Find.Results.Value(Row, "DISK_ID").toString() == "Office_00007" &&
            (FirstVersion < 0 || Find.Results.Value(Row, "SESSION_NO").toInt() <
                                     Find.Results.Value(FirstVersion, "SESSION_NO").toInt()))
            FirstVersion = Row;
    ASSERT_GE(FirstVersion, 0);
    ASSERT_TRUE(QFile::remove(Src + "/Data/a.txt"));
    dialogs.Asked.clear();
    dialogs.Answers = {TModalResult::Yes};
    Find.Recover(logic->Burner1, {FirstVersion});
    EXPECT_TRUE(dialogs.Showed("Restore completed\r\n\r\n1 restored, 0 failed"))
        << dialogs.Texts().join("\n").toStdString();
    EXPECT_EQ(Bytes(Src + "/Data/a.txt"), "a, first\n");
}

// The checksum list names each file as a disc shows it, with Rock Ridge and
// without (Joliet only): sha256sum -c, run in a copy of the session bsdtar
// extracted, finds and accepts every file, among them names that are not
// UTF-8 on the source (Latin-1 bytes, which the disc carries as UTF-8) and
// other non-ASCII names.  (Names sha256sum would write escaped, with a
// backslash or a newline, are left out of the image with their reason.)
TEST_F(BackupRunTest, TheChecksumListNamesTheFilesAsTheDiscShowsThem) {
    for (const char *Tool : {"sha256sum", "bsdtar"})
        ASSERT_TRUE(HaveTool(Tool)) << Tool;
    const QString Data = Src + "/Data";
    QDir().mkpath(Data);
    RawFile(Data, "plain.txt", "plain\n");
    RawFile(Data, "caf\xE9.txt", "Latin-1 bytes in the name\n");
    RawFile(Data,
            "Gr\xC3\xBC\xC3\x9F"
            "e.txt",
            "UTF-8 name\n");
    Begin();
    Project({"\t" + Data});
    for (const bool RockRidge : {true, false}) {
        SCOPED_TRACE(RockRidge ? "Rock Ridge" : "Joliet only");
        settings->WriteBool("Rock Ridge", RockRidge);
        Insert(MediumKind::CdR);
        Begin("Office.bpj");
        const TBackupResult R = Finish();
        ASSERT_EQ(R.End, TBackupEnd::Written) << R.Text.toStdString();
        const std::string Img = Image();
        const std::string Out = tmp / (RockRidge ? "rr" : "joliet");
        std::string Log;
        EXPECT_EQ(Shell("mkdir -p '" + Out + "' && bsdtar -xf '" + Img + "' -C '" + Out +
                            "' 2>&1 && cd '" + Out +
                            "' && sha256sum --strict -c backid/sha256.001 2>&1",
                        &Log),
                  0)
            << Log;
        // Every file of the project is checked, not only found.
        for (const char *Name : {"plain.txt", "caf\xC3\xA9.txt",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e.txt"})
            EXPECT_NE(Log.find(Name), std::string::npos) << Name << "\n" << Log;
        EXPECT_EQ(std::count(Log.begin(), Log.end(), '\n'), 4) << Log; // and quarnel.dki
    }
}

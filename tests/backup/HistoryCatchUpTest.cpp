// The history catching up at the start of a backup run, and what the window
// says when a run's history cannot be written: the main window's logic
// with the backup tool on the in-process virtual recorder, the history in
// the default SQLite database of the program folder.
#include "BackupRun.h"
#include "BackupWiring.h"
#include "HeadlessRun.h"
#include "HistoryJournal.h"
#include "HistoryStore.h"
#include "MainFixture.h"
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <tuple>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

const QDateTime Earlier(QDate(2024, 3, 4), QTime(10, 20, 30));
const QDateTime Later(QDate(2024, 3, 5), QTime(11, 22, 34));

class HistoryCatchUpTest : public MainFixture {
protected:
    HistoryCatchUpTest() : OldHome(qgetenv("QUARNELBURN_HOME")) {
        qputenv("QUARNELBURN_HOME", home.toLocal8Bit());
        settings->WriteBool("Import earlier session", true);
        settings->WriteBool("Eject disk after burn", false);
        settings->WriteBool("Shown stop press", true);
        Insert(MediumKind::CdR);
        // The project names the recorder as the drive list shows it.
        Start();
        const QString Device = logic->View.Drives.value(0);
        Stop();
        Write(home + "Office.bpj",
              ("QuarnelBurn\r\n\t" + Q(tmp / "src") + "/Data\r\n" + Device + "\r\n").toUtf8());
        Write(home + "Office.ctr", "7\r\n");
    }
    ~HistoryCatchUpTest() override {
        Wiring.reset();
        Stop();
        qputenv("QUARNELBURN_HOME", OldHome);
    }

    static void Write(const QString &Path, const QByteArray &Content,
                      const QDateTime &When = QDateTime()) {
        QDir().mkpath(QFileInfo(Path).path());
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Content);
        ASSERT_TRUE(F.flush());
        if (When.isValid()) {
            ASSERT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
        }
    }
    void Source(const QString &Rel, const QByteArray &Content, const QDateTime &When) {
        Write(Q(tmp / "src/Data/") + Rel, Content, When);
    }

    // One start of the program with `quarnelburn Office.bpj`, to its end.
    TBackupResult RunBackup() {
        Wiring.reset();
        Start(false);
        Wiring = std::make_unique<TBackupWiring>(*logic, dialogs, nullptr);
        logic->ProjectArgument = "Office.bpj";
        dialogs.Asked.clear();
        dialogs.Unscripted = 0;
        logic->FormActivate();
        EXPECT_TRUE(WaitFor([this] {
            const TBackupEnd E = Wiring->Run.Result().End;
            return E != TBackupEnd::None && E != TBackupEnd::Running;
        })) << LogLines().join("\n").toStdString();
        const TBackupResult R = Wiring->Run.Result();
        if (R.End == TBackupEnd::Written || R.End == TBackupEnd::NothingNew) {
            EXPECT_TRUE(WaitForClose());
        }
        Settle();
        return R;
    }

    using TRow = std::tuple<QString, QString, qint64, QDateTime>;
    // The written-file rows of a session: folder, name, size, file date;
    // and their backup date.
    std::set<TRow> Rows(int Session, QDateTime *Backup = nullptr) {
        TSqlHistoryStore Store(*settings);
        EXPECT_TRUE(Store.Open(DefaultDatabaseName, {}, {}).Ok);
        THistoryRows R;
        EXPECT_TRUE(Store
                        .RunQuery({{"SELECT * FROM BACKHIST WHERE SESSION_NO = :s AND "
                                    "REJECTED_FILE = 'N' AND DISK_ID = 'Office_00007'"},
                                   {{":s", Session}}},
                                  &R)
                        .Ok);
        std::set<TRow> Out;
        for (int I = 0; I < R.Count(); ++I) {
            Out.insert({R.Value(I, "FILE_PATH").toString(), R.Value(I, "FILE_NAME").toString(),
                        R.Value(I, "FILE_SIZE").toLongLong(),
                        R.Value(I, "FILE_DATE").toDateTime()});
            if (Backup) *Backup = R.Value(I, "BACKUP_DATE").toDateTime();
        }
        return Out;
    }
    void Execute(const QString &Sql) {
        TSqlHistoryStore Store(*settings);
        ASSERT_TRUE(Store.Open(DefaultDatabaseName, {}, {}).Ok);
        ASSERT_TRUE(Store.Execute({{Sql}, {}}).Ok);
    }

    QByteArray OldHome;
    std::unique_ptr<TBackupWiring> Wiring;
};

} // namespace

// A session whose rows never reached the history (the run was killed after
// its burn) is read back from the disc by the next run: the same files,
// sizes and dates its own logging would have written, with the session's
// date, and nothing of what it only carried over from the first session.
// A name only Rock Ridge holds is logged as well, and one that ends with a
// dot under that name.
TEST_F(HistoryCatchUpTest, ASessionWithoutRowsIsLoggedFromTheDisc) {
    Source("a.txt", "first version\n", Earlier);
    Source("empty-old", "", Earlier);
    Source("sub/c.txt", "unchanged\n", Earlier);
    ASSERT_EQ(RunBackup().End, TBackupEnd::Written);
    Source("a.txt", "second version\n", Later);
    Source("empty-new", "", Later);
    Source("sub/d.txt", QByteArray(70000, 'd'), Later);
    Source("sub/" + QString(150, QLatin1Char('r')) + ".txt", "a long name\n", Later);
    Source("sub/draft.", "ends with a dot\n", Later);
    ASSERT_EQ(RunBackup().End, TBackupEnd::Written);
    ASSERT_EQ(DiscNow().closedSessions(), 2);
    QDateTime LoggedAt;
    const std::set<TRow> Session2 = Rows(2, &LoggedAt);
    ASSERT_EQ(Session2.size(), 5u);
    const std::set<TRow> Session1 = Rows(1);

    Execute("DELETE FROM BACKHIST WHERE SESSION_NO = 2");
    const TBackupResult R = RunBackup();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew) << R.Text.toStdString();
    EXPECT_EQ(dialogs.Unscripted, 0) << dialogs.Texts().join("\n").toStdString();
    QDateTime Repaired;
    EXPECT_EQ(Rows(2, &Repaired), Session2);
    EXPECT_EQ(Rows(1), Session1);
    // The session's own date: its volume was made just before its rows
    // were logged.
    EXPECT_LE(qAbs(Repaired.secsTo(LoggedAt)), 5)
        << Repaired.toString().toStdString() << " " << LoggedAt.toString().toStdString();
    EXPECT_TRUE(LoggedAt.isValid());
    EXPECT_TRUE(Logged("History repaired: session 2 of Office_00007, written " +
                       Repaired.toString("yyyy-MM-dd HH:mm:ss") +
                       ", holds 5 files that the history lacked; logged from the disc with the "
                       "session's date"))
        << LogLines().join("\n").toStdString();
    EXPECT_TRUE(Logged("  " + Q(tmp / "src/Data/") + "empty-new"));

    // The next run finds nothing to repair.
    const qsizetype Before = LogLines().size();
    ASSERT_EQ(RunBackup().End, TBackupEnd::NothingNew);
    EXPECT_TRUE(LogLines().mid(Before).filter("History repaired").isEmpty());
    EXPECT_EQ(Rows(2), Session2);
}

// A run whose history cannot be written ends with its own status; the
// window shows why and where the rows are; the next run writes them.
TEST_F(HistoryCatchUpTest, TheWindowSaysTheHistoryWasNotWritten) {
    Source("a.txt", "first version\n", Earlier);
    ASSERT_EQ(RunBackup().End, TBackupEnd::Written);
    const QString Db = home + DefaultDatabaseFile;
    ASSERT_TRUE(QFile::rename(Db, Db + ".away"));
    Source("b.txt", "new\n", Later);
    TBackupResult R = RunBackup();
    EXPECT_EQ(R.End, TBackupEnd::Written);
    EXPECT_TRUE(R.HistoryNotWritten);
    EXPECT_EQ(ExitStatusOf(R), ExitHistoryNotWritten);
    EXPECT_EQ(ExitStatusText(ExitHistoryNotWritten), "session written, history not written");
    const QString Journal = THistoryJournal(home, DefaultDatabaseName).Path();
    const QString Box = "Failed to open database QuarnelBurn\r\nError was - The database file " +
                        Db + " does not exist\r\n\r\n1 row of this burn is kept in " + Journal +
                        " and will be written by the next backup run that can.";
    EXPECT_TRUE(dialogs.Showed(Box)) << dialogs.Texts().join("\n---\n").toStdString();
    EXPECT_TRUE(R.Text.contains(Journal)) << R.Text.toStdString();
    // Not made afresh in its place: the history that is gone is said to be.
    EXPECT_FALSE(QFileInfo::exists(Db));

    ASSERT_TRUE(QFile::rename(Db + ".away", Db));
    R = RunBackup();
    EXPECT_EQ(R.End, TBackupEnd::NothingNew);
    EXPECT_FALSE(R.HistoryNotWritten);
    EXPECT_FALSE(QFileInfo::exists(Journal));
    EXPECT_EQ(Rows(2).size(), 1u);
}

// An unattended run says on standard error what the history lacks: the
// run whose rows could not be written, and a later run with nothing new
// while the database is still away; once it is back, nothing.
TEST_F(HistoryCatchUpTest, AnUnattendedRunSaysWhatTheHistoryLacks) {
    // The unattended run reads the settings file the environment names.
    struct TSettingsFile {
        const QByteArray Old = qgetenv("QUARNELBURN_SETTINGS");
        explicit TSettingsFile(const QString &Path) {
            qputenv("QUARNELBURN_SETTINGS", Path.toLocal8Bit());
        }
        ~TSettingsFile() { qputenv("QUARNELBURN_SETTINGS", Old); }
    } SettingsFile(Q(tmp / "settings.ini"));
    QStringList Printed;
    THeadlessOptions O;
    O.Project = "Office.bpj";
    O.InitializeScsi = [](TNCDBurner &B) {
        // The in-process recorder is the transport already installed.
        B.GetHostAdapterInfo(0);
        B.ScanDevices();
        return true;
    };
    O.Print = [&](const QString &Line) { Printed << Line; };
    const auto Run = [&] {
        Printed.clear();
        const int Status = RunHeadlessBackup(O);
        Settle();
        return Status;
    };

    Source("a.txt", "first version\n", Earlier);
    EXPECT_EQ(Run(), ExitSessionWritten) << Printed.join("\n").toStdString();
    const QString Db = home + DefaultDatabaseFile;
    const QString Journal = THistoryJournal(home, DefaultDatabaseName).Path();
    ASSERT_TRUE(QFile::rename(Db, Db + ".away"));
    Source("b.txt", "new\n", Later);
    EXPECT_EQ(Run(), ExitHistoryNotWritten);
    ASSERT_EQ(Printed.size(), 1) << Printed.join("\n").toStdString();
    EXPECT_TRUE(Printed[0].startsWith("Office.bpj: session written, history not written - the "
                                      "history was not written: the database QuarnelBurn could "
                                      "not be opened (The database file " +
                                      Db + " does not exist). 1 row of this burn is kept in " +
                                      Journal))
        << Printed[0].toStdString();

    EXPECT_EQ(Run(), ExitNothingNew);
    EXPECT_EQ(Printed,
              QStringList("history: the history database QuarnelBurn cannot be opened "
                          "(The database file " +
                          Db + " does not exist); 1 row of earlier runs is kept in " + Journal));

    ASSERT_TRUE(QFile::rename(Db + ".away", Db));
    EXPECT_EQ(Run(), ExitNothingNew);
    EXPECT_TRUE(Printed.isEmpty()) << Printed.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(Journal));
    EXPECT_EQ(Rows(2).size(), 1u);
}

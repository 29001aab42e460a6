// The history windows, offscreen: Find file, Database setup, the login.
#include "AddDatabaseWindow.h"
#include "DatabaseSetupWindow.h"
#include "FindFileWindow.h"
#include "HistoryLog.h"
#include "LoginWindow.h"
#include "MemorySecrets.h"
#include "ScriptedDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace qb;

// Tmp lives for the whole run, but init removes its settings and database files before each test.
// init then registers two SQLite histories, Local and Other, selects Local and creates its history
// table. As a result, every test starts from an empty Local history.
class HistoryWindowsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir Tmp;
    // This is rebuilt in init, so no test reads settings written by an earlier one.
    std::unique_ptr<TSettingsStore> Settings;

    // Adds Runs times Names rows through one appender with a single commit. Run R is session R+1,
    // and each file in it is dated a day before that run's backup. For example, Fill(3) with the
    // default names gives 6 rows in 3 sessions of 2 files each. A search for "letter" then finds 3
    // rows, and the roll-back list shows 3 runs of "2 files".
    void Fill(int Runs, const QStringList &Names = {"Letter.txt", "photo.jpg"}) {
        TSqlHistoryStore Store(*Settings);
        QVERIFY(Store.Open("Local", {}, {}).Ok);
        std::unique_ptr<IHistoryAppender> A;
        QVERIFY(Store.BeginAppend(&A).Ok);
        for (int R = 0; R < Runs; ++R)
            for (const QString &N : Names) {
                THistoryRow Row;
                Row.FileName = N;
                Row.FilePath = "/home/alice/";
                Row.FileDate = QDateTime(QDate(2024, 3, 1 + R), QTime(10, 0));
                Row.BackupDate = QDateTime(QDate(2024, 3, 2 + R), QTime(22, 0));
                Row.DiskId = "Office_00001";
                Row.SessionNo = R + 1;
                Row.ProjectName = "Office";
                A->Append(Row);
            }
        QVERIFY(A->Commit({}).Ok);
    }

    // Drops both search indexes from Local only, so the next window that opens it finds them
    // missing and makes them again.
    void DropIndexes() {
        TSqlHistoryStore Store(*Settings);
        QVERIFY(Store.Open("Local", {}, {}).Ok);
        QVERIFY(Store.Execute({{"DROP INDEX BACKHIST_NAME"}, {}}).Ok);
        QVERIFY(Store.Execute({{"DROP INDEX BACKHIST_BACKUP"}, {}}).Ok);
    }

private slots:
    void init() {
        QVERIFY(Tmp.isValid());
        // The files are removed one by one because Tmp itself is shared across tests. Otherwise
        // each test would inherit the previous test's databases.
        QFile::remove(Tmp.filePath("settings.ini"));
        QFile::remove(Tmp.filePath("local.db"));
        QFile::remove(Tmp.filePath("other.db"));
        Settings = std::make_unique<TSettingsStore>(Tmp.filePath("settings.ini"));
        THistoryDatabases(*Settings).Save({"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")});
        THistoryDatabases(*Settings).Save({"Other", "QSQLITE", {}, 0, Tmp.filePath("other.db")});
        Settings->WriteString("Selected Db", "Local");
        TSqlHistoryStore Store(*Settings);
        QVERIFY(Store.Open("Local", {}, {}).Ok);
        // Other gets no table here. The setup tests rely on that to be asked to create one.
        QVERIFY(Store.CreateHistoryTable().Ok);
    }

    // The first click is answered No, so nothing starts. The second is answered Yes, and the
    // rebuild runs as a job. While the job runs, the same button stops it without asking. The
    // button stays disabled until the job has ended.
    void rebuildAsksFirstAndRunsAsAJob() {
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner; // no drive: the rebuild has no disc to read
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QVERIFY(W.ToolRebuild->isEnabled());
        QCOMPARE(W.ToolRebuild->toolTip(), QString("Rebuild history from this disc"));
        D.Answers = {TModalResult::No};
        W.ToolRebuild->click();
        QVERIFY(!W.Rebuilding());
        QCOMPARE(D.Asked.size(), 1);
        QVERIFY(D.Asked[0].Text.contains("history Local"));
        D.Answers = {TModalResult::Yes};
        W.ToolRebuild->click();
        QVERIFY(W.Rebuilding());
        // While it runs the other tools wait, and its own button stops it
        // (asking nothing).
        QVERIFY(!W.ToolSearch->isEnabled());
        QVERIFY(W.ToolRebuild->isEnabled());
        QCOMPARE(W.ToolRebuild->toolTip(), QString("Stop rebuilding the history"));
        W.ToolRebuild->click();
        QVERIFY(!W.ToolRebuild->isEnabled());
        // The job may take time to end after the stop, so the slot waits up to 30 s. Asked then
        // holds the two questions followed by the error that reports the failed rebuild, since the
        // burner has no drive.
        QTRY_VERIFY_WITH_TIMEOUT(!W.Rebuilding(), 30000);
        QCOMPARE(D.Asked.size(), 3);
        QCOMPARE(D.Asked[2].Icon, TMsgIcon::Error);
        QVERIFY2(D.Asked[2].Text.startsWith("History not rebuilt: "), qPrintable(D.Asked[2].Text));
        QVERIFY(W.ToolRebuild->isEnabled());
        QCOMPARE(W.ToolRebuild->toolTip(), QString("Rebuild history from this disc"));
    }

    // While the secret store has not answered (its unlock prompt waits for
    // the user), the window paints and its tools wait; the roll-back list
    // and the tools come with the answer.
    void findFileWaitsForThePasswordWithItsToolsOff() {
        // Hold mode keeps the secret request unanswered, as if the unlock prompt were waiting. The
        // single held request shows the window asked once while showing itself. The stored value
        // only needs to exist so the lookup has something to return. After Release, the tools come
        // on and the roll-back list fills with the two runs from Fill(2).
        Fill(2);
        Settings->WriteString("User name", "alice");
        qbtest::MemorySecrets Secrets;
        Secrets.Map[HistoryPasswordKey("alice")] = "unused-by-sqlite";
        Secrets.Mode = qbtest::MemorySecrets::TMode::Hold;
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, &Secrets, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QCOMPARE(Secrets.HeldRequests(), 1);
        QVERIFY(!W.ToolSearch->isEnabled());
        QVERIFY(!W.ToolRollBack->isEnabled());
        QCOMPARE(W.CBRollBack->count(), 0);
        Secrets.Release();
        QTRY_VERIFY(W.ToolSearch->isEnabled());
        QCOMPARE(W.CBRollBack->count(), 2);
        QVERIFY(W.ToolRollBack->isEnabled());
        QVERIFY(D.Asked.isEmpty());
    }

    // An empty history has no runs, so Roll back stays off and its list is empty. Each tool is
    // found by its object name and checked for its tooltip and an icon. The other controls are
    // checked by name only.
    void rollBackDisabledOnAnEmptyHistory() {
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QVERIFY(!W.ToolRollBack->isEnabled());
        QCOMPARE(W.CBRollBack->count(), 0);
        // Every control goes by its name in the program, with its hint.
        const QList<QPair<const char *, const char *>> Tools = {
            {"ToolSearch", "Search"},
            {"ToolSQL", "View/hide SQL"},
            {"ToolQuery", "Run query"},
            {"SpeedDelete", "Trim database"},
            {"ToolRecover", "Recover selected files"},
            {"ToolRollBack", "Roll back"},
            {"ToolButton1", "Help"},
            {"ToolButton2", "Close"}};
        for (const auto &[Name, Hint] : Tools) {
            auto *B = W.findChild<QToolButton *>(Name);
            QVERIFY2(B, Name);
            QCOMPARE(B->toolTip(), QString(Hint));
            QVERIFY2(!B->icon().isNull(), Name);
        }
        for (const char *Name :
             {"EdName", "CBPartial", "EdStart", "EdEnd", "CBDesc", "CBReject", "CBRollBack",
              "DTTidy", "DBGrid1", "DBNavigator1", "Memo1", "SB1", "CG1"})
            QVERIFY2(W.findChild<QWidget *>(Name), Name);
        // The defaults are partial names and descending order, without rejects, and the end date
        // is today.
        QVERIFY(W.CBPartial->isChecked() && W.CBDesc->isChecked() && !W.CBReject->isChecked());
        QCOMPARE(W.windowTitle(), QString("Find file"));
        QCOMPARE(W.EdEnd->date(), QDate::currentDate());
        QVERIFY(D.Asked.isEmpty());
    }

    // Help opens the SQL page in the program's help viewer, which says so
    // when the page is missing (here: an empty program folder).
    void helpShowsTheSqlTopic() {
        // QUARNELBURN_HOME now points to a folder that does not exist, so the SQL help page is
        // missing. Asked is cleared so anything said while opening is not counted.
        const QByteArray Home = qgetenv("QUARNELBURN_HOME");
        qputenv("QUARNELBURN_HOME", Tmp.filePath("emptyhome").toLocal8Bit());
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        D.Asked.clear();
        QTest::mouseClick(W.ToolButton1, Qt::LeftButton);
        // The variable is restored before the checks. A failing QCOMPARE returns at once, and a
        // later restore would then be skipped. qgetenv gives a null array when the variable was
        // unset, and in that case it is unset again.
        if (Home.isNull())
            qunsetenv("QUARNELBURN_HOME");
        else
            qputenv("QUARNELBURN_HOME", Home);
        QCOMPARE(D.Asked.size(), 1);
        QVERIFY2(D.Asked[0].Text.contains("\"quarnelburn.chm::/sql.htm\" could not be found"),
                 qPrintable(D.Asked[0].Text));
    }

    void searchShowsRowsAndItsSql() {
        // With three runs, the list has three entries with the newest first. Item 0 is the last
        // run, dated by its backup and counting its 2 files.
        Fill(3);
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QVERIFY(W.ToolRollBack->isEnabled());
        QCOMPARE(W.CBRollBack->count(), 3);
        // Each run by its date, its project and the files it wrote.
        QCOMPARE(W.CBRollBack->itemText(0),
                 TFindFile::DateText(QDateTime(QDate(2024, 3, 4), QTime(22, 0))) +
                     " - Office, 2 files");
        // The name box lowercases what is typed. The early start date puts every filled row inside
        // the range, whose end defaults to today.
        QTest::keyClicks(W.EdName, "LeTTer");
        QCOMPARE(W.EdName->text(), QString("letter"));
        W.EdStart->setDate(QDate(2024, 1, 1));
        QTest::mouseClick(W.ToolSearch, Qt::LeftButton);
        QCOMPARE(W.DBGrid1->model()->rowCount(), 3);
        QStringList Heads, Fields;
        for (int C = 0; C < W.DBGrid1->model()->columnCount(); ++C) {
            Heads << W.DBGrid1->model()->headerData(C, Qt::Horizontal).toString();
            // The header text is the column's caption, and its tooltip is the field name. For
            // example, "Name" carries FILE_NAME.
            Fields << W.DBGrid1->model()->headerData(C, Qt::Horizontal, Qt::ToolTipRole).toString();
        }
        QCOMPARE(Heads, QStringList({"Name", "Date", "Backed up", "Size", "Left out", "Test write",
                                     "Session", "Disc", "Folder", "Project", "Machine"}));
        QCOMPARE(Fields.first(), QString("FILE_NAME"));
        QCOMPARE(W.SB1->currentMessage(), QString("3 matching files"));
        QVERIFY(W.Memo1->isHidden());
        QTest::mouseClick(W.ToolSQL, Qt::LeftButton);
        QVERIFY(W.Memo1->isVisible());
        // The SQL pane shows each bound parameter as a comment line, here the name pattern wrapped
        // in % signs.
        QVERIFY(W.Memo1->toPlainText().contains("-- :name = '%letter%'"));
        QTest::mouseClick(W.ToolSQL, Qt::LeftButton);
        QVERIFY(W.Memo1->isHidden());
        // Run query runs the pane as edited.
        W.Memo1->setPlainText("SELECT * FROM BACKHIST WHERE FILE_NAME = :n\n-- :n = 'photo.jpg'");
        QTest::mouseClick(W.ToolQuery, Qt::LeftButton);
        QCOMPARE(W.SB1->currentMessage(), QString("3 matching files"));
        QCOMPARE(W.DBGrid1->model()->index(0, 0).data().toString(), QString("photo.jpg"));
        // Recover with nothing selected does nothing.
        W.DBGrid1->clearSelection();
        // With no row selected, Recover must do nothing, not even ask.
        QTest::mouseClick(W.ToolRecover, Qt::LeftButton);
        QVERIFY(D.Asked.isEmpty());
    }

    // SQLite's LOWER() keeps letters outside A-Z: the field's lower-cased
    // "ü" must still find a name stored with "Ü".
    void aCapitalOutsideAToZIsFoundInLowerCase() {
        // Only one stored name starts with a capital outside A-Z. Typing it in mixed case must
        // still find exactly that one row.
        Fill(1, {QString::fromUtf8("Übersicht.pdf"), "photo.jpg"});
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QTest::keyClicks(W.EdName, QString::fromUtf8("ÜBERsicht"));
        QCOMPARE(W.EdName->text(), QString::fromUtf8("übersicht"));
        W.EdStart->setDate(QDate(2024, 1, 1));
        QTest::mouseClick(W.ToolSearch, Qt::LeftButton);
        QCOMPARE(W.DBGrid1->model()->rowCount(), 1);
        QCOMPARE(W.DBGrid1->model()->index(0, 0).data().toString(),
                 QString::fromUtf8("Übersicht.pdf"));
    }

    // A search for rejects shows why each was left out: in its REASON
    // column and as the tooltip of its REJECTED cell.
    void rejectsShowWhyTheyWereLeftOut() {
        {
            // Two rejected rows are written, and only locked.db has a reason. The rows have no
            // file date, so both are taken from the rejects alone.
            TSqlHistoryStore Store(*Settings);
            QVERIFY(Store.Open("Local", {}, {}).Ok);
            std::unique_ptr<IHistoryAppender> A;
            QVERIFY(Store.BeginAppend(&A).Ok);
            for (const QString &N : {QString("locked.db"), QString("quiet.tmp")}) {
                THistoryRow Row;
                Row.FileName = N;
                Row.RejectedFile = "Y";
                Row.FilePath = "/home/alice/";
                Row.BackupDate = QDateTime(QDate(2024, 3, 2), QTime(22, 0));
                Row.DiskId = "Office_00001";
                Row.SessionNo = 1;
                Row.ProjectName = "Office";
                if (N == "locked.db") Row.Reason = "Permission denied";
                A->Append(Row);
            }
            QVERIFY(A->Commit({}).Ok);
        }
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        W.CBReject->setChecked(true);
        QTest::mouseClick(W.ToolSearch, Qt::LeftButton);
        QAbstractItemModel *M = W.DBGrid1->model();
        QCOMPARE(M->rowCount(), 2);
        // The columns are found by their header text, not by position. A search for rejects shows
        // a "Why left out" column that the plain search's header list does not have.
        int Rejected = -1, Reason = -1;
        for (int C = 0; C < M->columnCount(); ++C) {
            const QString H = M->headerData(C, Qt::Horizontal).toString();
            if (H == "Left out") Rejected = C;
            if (H == "Why left out") Reason = C;
        }
        QVERIFY(Rejected >= 0 && Reason >= 0);
        // quiet.tmp has no reason, so both its reason cell and its Left out tooltip must be empty.
        // No row's name cell may carry a tooltip.
        for (int R = 0; R < 2; ++R) {
            const bool Locked = M->index(R, 0).data().toString() == "locked.db";
            QCOMPARE(M->index(R, Reason).data().toString(),
                     Locked ? QString("Permission denied") : QString());
            QCOMPARE(M->index(R, Rejected).data(Qt::ToolTipRole).toString(),
                     Locked ? QString("Left out: Permission denied") : QString());
            QVERIFY(!M->index(R, 0).data(Qt::ToolTipRole).isValid());
        }
        QVERIFY(D.Asked.isEmpty());
    }

    // A history without the indexes its searches use: the window makes
    // them first, with its gauge, its tools waiting, and notes in the run
    // log.
    void findFileMakesMissingIndexesBeforeItSearches() {
        // Showing the window starts the index step. Search and Roll back wait for it, while Close
        // stays usable. When the step ends, the gauge stands at 1000 and the log has two lines:
        // the start and the finish with its seconds. The status bar repeats the finish line.
        Fill(3);
        DropIndexes();
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        TForm9 W(*Settings, D, nullptr, Burner);
        QStringList Log;
        W.RunLog = [&Log](const QString &L) { Log << L; };
        W.show();
        QVERIFY(W.MakingIndexes());
        QVERIFY(!W.ToolSearch->isEnabled());
        QVERIFY(!W.ToolRollBack->isEnabled());
        QVERIFY(W.ToolButton2->isEnabled());
        QTRY_VERIFY(!W.MakingIndexes());
        QVERIFY(W.ToolSearch->isEnabled());
        QVERIFY(W.ToolRollBack->isEnabled());
        QCOMPARE(W.CG1->value(), 1000);
        QCOMPARE(Log.size(), 2);
        QCOMPARE(Log[0], QString("Making the search indexes BACKHIST_NAME, BACKHIST_BACKUP of the "
                                 "history Local (a one-time step)"));
        QVERIFY2(Log[1].startsWith("Search indexes of the history Local made in ") &&
                     Log[1].endsWith(" s: BACKHIST_NAME, BACKHIST_BACKUP"),
                 qPrintable(Log[1]));
        QCOMPARE(W.SB1->currentMessage(), Log[1]);
        TSqlHistoryStore Store(*Settings);
        QVERIFY(Store.Open("Local", {}, {}).Ok);
        // After the step, the store itself reports no index missing, not just the window.
        QCOMPARE(Store.IndexPlan().Missing, QStringList());
        W.EdName->setText("letter");
        W.EdStart->setDate(QDate(2024, 1, 1));
        QTest::mouseClick(W.ToolSearch, Qt::LeftButton);
        QCOMPARE(W.SB1->currentMessage(), QString("3 matching files"));
        QVERIFY(D.Asked.isEmpty());
    }

    // A history from before the table of runs: the list counts the rows of
    // every run, the run log says so once, and the one-time step makes the
    // table, which the next opening reads.
    void findFileCountsTheRunsUntilItHasTheirTable() {
        // Dropping BACKRUN makes the history look older than the table of runs. The list must then
        // count rows per run and still give the same three entries.
        Fill(3);
        {
            TSqlHistoryStore Store(*Settings);
            QVERIFY(Store.Open("Local", {}, {}).Ok);
            QVERIFY(Store.Execute({{"DROP TABLE BACKRUN"}, {}}).Ok);
        }
        const QString Newest =
            TFindFile::DateText(QDateTime(QDate(2024, 3, 4), QTime(22, 0))) + " - Office, 2 files";
        qbtest::ScriptedDialogs D;
        TNCDBurner Burner;
        QStringList Log;
        {
            // The inner scope destroys this window before the log is read, so all three lines come
            // from it alone. They are the counting note, the start of the step and the finish
            // naming BACKRUN.
            TForm9 W(*Settings, D, nullptr, Burner);
            W.RunLog = [&Log](const QString &L) { Log << L; };
            W.show();
            QCOMPARE(W.CBRollBack->count(), 3);
            QCOMPARE(W.CBRollBack->itemText(0), Newest);
            QTRY_VERIFY(!W.MakingIndexes());
        }
        QCOMPARE(Log.size(), 3);
        QVERIFY2(Log[0].startsWith("The roll-back list of the history Local counts the rows of "
                                   "every run"),
                 qPrintable(Log[0]));
        QCOMPARE(Log[1], QString("Making the search indexes BACKRUN of the history Local (a "
                                 "one-time step)"));
        QVERIFY2(Log[2].endsWith(" s: BACKRUN"), qPrintable(Log[2]));
        Log.clear();
        // The step made BACKRUN, so a second window reads the runs from it. It has no step to run
        // and writes nothing to the log, yet it shows the same list.
        TForm9 Again(*Settings, D, nullptr, Burner);
        Again.RunLog = [&Log](const QString &L) { Log << L; };
        Again.show();
        QCOMPARE(Again.CBRollBack->count(), 3);
        QCOMPARE(Again.CBRollBack->itemText(0), Newest);
        QVERIFY(!Again.MakingIndexes());
        QCOMPARE(Log, QStringList());
        QVERIFY(D.Asked.isEmpty());
    }

    // The setup window shows its progress bar and label only while the step runs. Afterwards the
    // label keeps the finish text. A second window finds nothing missing, so it keeps the label
    // hidden.
    void setupMakesMissingIndexesAndSaysSo() {
        DropIndexes();
        qbtest::ScriptedDialogs D;
        TForm7 W(*Settings, D, nullptr);
        QStringList Log;
        W.RunLog = [&Log](const QString &L) { Log << L; };
        W.show();
        QVERIFY(W.MakingIndexes());
        QVERIFY(W.PBIndexes->isVisibleTo(&W));
        QVERIFY(W.LabIndexes->text().startsWith("Making the search indexes"));
        QTRY_VERIFY(!W.MakingIndexes());
        QVERIFY(!W.PBIndexes->isVisibleTo(&W));
        QVERIFY2(W.LabIndexes->text().startsWith("Search indexes of the history Local made in "),
                 qPrintable(W.LabIndexes->text()));
        QCOMPARE(Log.size(), 2);
        QVERIFY(D.Asked.isEmpty());
        // Nothing is missing now: nothing to say.
        TForm7 Again(*Settings, D, nullptr);
        Again.show();
        QVERIFY(!Again.MakingIndexes());
        QVERIFY(!Again.LabIndexes->isVisibleTo(&Again));
    }

    // Another history chosen while the step runs on the first: that step
    // stops, and what it still had queued for the window does not touch
    // the step on the second.
    void setupSwitchedWhileMakingIndexesFinishesTheSecond() {
        // Local is missing both indexes, while Other gets a table and is missing only
        // BACKHIST_NAME. Switching during Local's step must stop it with its own note, then run
        // Other's step for that one index.
        DropIndexes();
        {
            TSqlHistoryStore Store(*Settings);
            QVERIFY(Store.Open("Other", {}, {}).Ok);
            QVERIFY(Store.CreateHistoryTable().Ok);
            QVERIFY(Store.Execute({{"DROP INDEX BACKHIST_NAME"}, {}}).Ok);
        }
        qbtest::ScriptedDialogs D;
        TForm7 W(*Settings, D, nullptr);
        QStringList Log;
        W.RunLog = [&Log](const QString &L) { Log << L; };
        W.show();
        QVERIFY(W.MakingIndexes());
        W.CBDb->setCurrentIndex(1);
        // setCurrentIndex does not emit textActivated, which Qt sends only for a pick made by the
        // user, so the signal is emitted here by hand.
        emit W.CBDb->textActivated("Other");
        QVERIFY(W.MakingIndexes());
        QTRY_VERIFY(!W.MakingIndexes());
        QCOMPARE(Log.size(), 4);
        QVERIFY2(Log[0].contains("of the history Local (a one-time step)"), qPrintable(Log[0]));
        QVERIFY2(Log[1].startsWith("The search indexes of the history Local were not made (the "
                                   "window was closed)"),
                 qPrintable(Log[1]));
        QCOMPARE(Log[2], QString("Making the search indexes BACKHIST_NAME of the history Other "
                                 "(a one-time step)"));
        QVERIFY2(Log[3].startsWith("Search indexes of the history Other made in ") &&
                     Log[3].endsWith(" s: BACKHIST_NAME"),
                 qPrintable(Log[3]));
        QVERIFY2(W.LabIndexes->text().startsWith("Search indexes of the history Other made in "),
                 qPrintable(W.LabIndexes->text()));
        // Nothing queued comes later.
        QCoreApplication::processEvents();
        QCOMPARE(Log.size(), 4);
        TSqlHistoryStore Store(*Settings);
        QVERIFY(Store.Open("Other", {}, {}).Ok);
        QCOMPARE(Store.IndexPlan().Missing, QStringList());
        QVERIFY(D.Asked.isEmpty());
    }

    void setupSwitchesAndAsksToCreateTheTable() {
        qbtest::ScriptedDialogs D;
        TForm7 W(*Settings, D, nullptr);
        // The Yes answer is scripted before show, but nothing is asked at first because Local
        // already has its table. Choosing Other, which has none, asks whether to create it. The
        // Yes creates the table and confirms it, and Other is saved as the selected database.
        D.Answers = {TModalResult::Yes};
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        QCOMPARE(W.CBDb->count(), 2);
        QCOMPARE(W.CBDb->currentText(), QString("Local"));
        QVERIFY(D.Asked.isEmpty()); // Local has its table
        W.CBDb->setCurrentIndex(1);
        emit W.CBDb->textActivated("Other");
        QCOMPARE(D.Texts(), QStringList({"History table does not exist. Do you wish to create it?",
                                         "Table created O.K."}));
        QCOMPARE(Settings->ReadString("Selected Db"), QString("Other"));
        QTest::mouseClick(W.ToolClose, Qt::LeftButton);
        QVERIFY(!W.isVisible());
    }

    void setupAddsAPostgreSQLDatabase() {
        qbtest::ScriptedDialogs D;
        TForm7 W(*Settings, D, nullptr);
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        const int Before = W.CBDb->count();
        QCOMPARE(W.ToolAdd->toolTip(), QString("Add a PostgreSQL database"));
        // Cancelled: the list stays.
        D.Servers = {std::nullopt};
        QTest::mouseClick(W.ToolAdd, Qt::LeftButton);
        QCOMPARE(W.CBDb->count(), Before);
        // A server nobody answers on: kept and chosen all the same; the
        // user learns where nothing answered, and is asked for no password.
        D.Asked.clear();
        // Port 1 on the local machine is where nothing answers. The entry is still saved with the
        // PostgreSQL driver and its port, and it is chosen. The only messages are the add window
        // and the one naming where the server could not be reached. No login is asked.
        D.Servers = {TServerDatabase{"Branch", "127.0.0.1", 1, "backups"}};
        QTest::mouseClick(W.ToolAdd, Qt::LeftButton);
        QCOMPARE(W.CBDb->count(), Before + 1);
        QCOMPARE(W.CBDb->currentText(), QString("Branch"));
        const QStringList Said = D.Texts();
        QCOMPARE(Said.size(), 2); // the window asking for the server, the answer
        QVERIFY2(Said[1].startsWith("The database server of Branch could not be reached at "
                                    "127.0.0.1, port 1:\r\n"),
                 qPrintable(Said[1]));
        QVERIFY(!D.Showed("This database requires a user name and password"));
        QVERIFY(!D.Showed("Your user name/password is invalid"));
        for (const qbtest::TAsked &A : D.Asked)
            QVERIFY(A.What != qbtest::TAsked::Login);
        QCOMPARE(Settings->ReadString("Databases/Branch/Driver"), QString("QPSQL"));
        QCOMPARE(Settings->ReadInt("Databases/Branch/Port", 0), 1);
    }

    void addDatabaseWindowNeedsEveryField() {
        // The zero-delay timer fires once the modal window's own event loop runs, because
        // RunAddDatabaseWindow blocks until the window closes. OK stays off until both the name
        // and the database are filled. The name typed with spaces comes back trimmed as "Office",
        // and the changed port is returned.
        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TAddDatabaseForm *>(QApplication::activeModalWidget());
            QVERIFY(W);
            QCOMPARE(W->windowTitle(), QString("Add a PostgreSQL database"));
            QCOMPARE(W->EdHost->text(), QString("localhost"));
            QCOMPARE(W->SEPort->value(), 5432);
            QPushButton *Ok = W->Buttons->button(QDialogButtonBox::Ok);
            QVERIFY(!Ok->isEnabled());
            QTest::keyClicks(W->EdDbName, " Office ");
            QVERIFY(!Ok->isEnabled());
            QTest::keyClicks(W->EdDatabase, "backups");
            QVERIFY(Ok->isEnabled());
            W->SEPort->setValue(6543);
            QTest::mouseClick(Ok, Qt::LeftButton);
        });
        const auto Given = RunAddDatabaseWindow(nullptr, {"", "localhost", 5432, ""});
        QVERIFY(Given.has_value());
        QCOMPARE(Given->Name, QString("Office"));
        QCOMPARE(Given->Host, QString("localhost"));
        QCOMPARE(Given->Port, 6543);
        QCOMPARE(Given->Database, QString("backups"));

        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TAddDatabaseForm *>(QApplication::activeModalWidget());
            QVERIFY(W);
            W->reject();
        });
        // A rejected window returns an empty optional.
        QVERIFY(!RunAddDatabaseWindow(nullptr, {}).has_value());
    }

    // Typing starts in the user name; Return in either field confirms.
    void loginTakesTheKeyboardAndReturnConfirms() {
        // The window opens with focus in the user name and the given name selected, so typing
        // "bob" replaces it. Tab moves to the password, and Return there confirms.
        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TForm8 *>(QApplication::activeModalWidget());
            QVERIFY(W);
            QVERIFY(QTest::qWaitForWindowActive(W));
            QCOMPARE(W->ToolButton1->text(), QString("OK"));
            QCOMPARE(W->ToolButton2->text(), QString("Cancel"));
            QCOMPARE(QApplication::focusWidget(), W->EdUserName);
            // The name given is selected: typing replaces it.
            QTest::keyClicks(QApplication::focusWidget(), "bob");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), W->EdPassword);
            QTest::keyClicks(QApplication::focusWidget(), "pw");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        const auto L = RunLoginWindow(nullptr, "alice");
        QVERIFY(L.has_value());
        QCOMPARE(L->UserName, QString("bob"));
        QCOMPARE(L->Password, QString("pw"));

        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TForm8 *>(QApplication::activeModalWidget());
            QVERIFY(W && QTest::qWaitForWindowActive(W));
            // Return in the user name field also confirms. Nothing was typed, so the given name
            // comes back unchanged.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        const auto Kept = RunLoginWindow(nullptr, "alice");
        QVERIFY(Kept.has_value());
        QCOMPARE(Kept->UserName, QString("alice"));
    }

    // OK returns the name and the password typed, and Cancel returns nothing. Closing the window
    // from outside still returns a value, unlike Cancel.
    void loginConfirmCancelAndClose() {
        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TForm8 *>(QApplication::activeModalWidget());
            QVERIFY(W);
            QCOMPARE(W->EdUserName->text(), QString("alice"));
            QCOMPARE(W->EdPassword->echoMode(), QLineEdit::Password);
            W->EdPassword->setText("pw");
            QTest::mouseClick(W->ToolButton1, Qt::LeftButton);
        });
        auto L = RunLoginWindow(nullptr, "alice");
        QVERIFY(L.has_value());
        QCOMPARE(L->UserName, QString("alice"));
        QCOMPARE(L->Password, QString("pw"));

        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TForm8 *>(QApplication::activeModalWidget());
            QVERIFY(W);
            QTest::mouseClick(W->ToolButton2, Qt::LeftButton);
        });
        QVERIFY(!RunLoginWindow(nullptr, "alice").has_value());

        QTimer::singleShot(0, [] {
            auto *W = qobject_cast<TForm8 *>(QApplication::activeModalWidget());
            QVERIFY(W);
            W->close();
        });
        QVERIFY(RunLoginWindow(nullptr, "bob").has_value());
    }
};

QTEST_MAIN(HistoryWindowsTest)
#include "HistoryWindowsTest.moc"

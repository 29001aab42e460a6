// The indexes the history's searches use, on both engines: each search of
// Find file, the roll-back list, a roll back and the trim are planned
// through an index; a table that lacks them gets them in a one-time step,
// through which other machines go on logging; a database where pg_trgm
// cannot be added says that searches will read the whole table, and how to
// enable the index.
#include "DatabaseSetup.h"
#include "FindFile.h"
#include "HistoryFixture.h"
#include "HistoryIndexJob.h"
#include "HistoryLog.h"
#include "MemorySecrets.h"
#include "TaskWait.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace qb;
using namespace qbtest;

namespace {

QDateTime At(int Y, int M, int D, int H = 12) {
    return QDateTime(QDate(Y, M, D), QTime(H, 0), Qt::LocalTime);
}

THistoryRow Row(const QString &Name, const QDateTime &Backup,
                const QString &Disc = "Office_00001") {
    THistoryRow R;
    R.FileName = Name;
    R.FileDate = Backup.addDays(-3);
    R.FileSize = 10;
    R.BackupDate = Backup;
    R.DiskId = Disc;
    R.SessionNo = 1;
    R.FilePath = "/home/alice/Data/";
    R.ProjectName = "Office";
    return R;
}

class HistoryIndexTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        ChooseTestDbWithTable();
    }

    void Add(const QList<THistoryRow> &Rows, TSqlHistoryStore &Into) {
        std::unique_ptr<IHistoryAppender> A;
        ASSERT_TRUE(Into.BeginAppend(&A).Ok);
        for (const THistoryRow &R : Rows)
            A->Append(R);
        const THistoryStatus S = A->Commit({});
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
    }

    QList<THistoryRow> SomeRows() {
        QList<THistoryRow> Rows;
        for (int Run = 0; Run < 3; ++Run)
            for (const char *N : {"letter.txt", "Budget 2003.ods", "photo.jpg", "README"})
                Rows << Row(QString::fromLatin1(N), At(2003, 5, 1 + Run));
        return Rows;
    }

    // The engine's plan of a statement with its values, as one text.
    // PostgreSQL is told to avoid reading the whole table wherever an
    // index can serve: a small table is read whole anyway, and the test
    // is whether the index serves the statement as the window sends it.
    QStringList Plan(const THistorySql &Sql) {
        THistorySql Explain = Sql;
        if (Postgres()) {
            // EXPLAIN cannot be prepared: the values go in as literals.
            Explain.Values.clear();
            QString Text = Sql.Text();
            for (const auto &[Name, Value] : Sql.Values) {
                QString V = HistoryBindValue("QPSQL", Value).toString();
                V.replace("'", "''");
                Text.replace(
                    QRegularExpression(QRegularExpression::escape(Name) + "(?![A-Za-z0-9_])"),
                    "'" + V + "'");
            }
            // Run where it only reads: a plain EXPLAIN leaves out what a
            // recursive step looks up.
            const bool Reads = !Text.startsWith("DELETE");
            Explain.Lines = QStringList{(Reads ? "EXPLAIN ANALYZE " : "EXPLAIN ") + Text};
            EXPECT_TRUE(Store->Execute({{"SET enable_seqscan = off"}, {}}).Ok);
        } else {
            Explain.Lines.prepend("EXPLAIN QUERY PLAN");
        }
        THistoryRows Steps;
        const THistoryStatus S = Store->RunQuery(Explain, &Steps);
        EXPECT_TRUE(S.Ok) << S.Error.toStdString() << "\n" << Explain.Text().toStdString();
        QStringList Lines;
        for (const QVariantList &R : std::as_const(Steps.Rows))
            Lines << R.last().toString().trimmed();
        if (Postgres()) Store->Execute({{"RESET enable_seqscan"}, {}});
        return Lines;
    }
    // Whether a plan reads the whole of BACKHIST.
    bool ReadsTheTable(const QStringList &Plan) {
        for (const QString &L : Plan)
            if (Postgres() ? L.contains("Seq Scan on backhist")
                           : L == "SCAN BACKHIST" || L == "SCAN TABLE BACKHIST")
                return true;
        return false;
    }
    // Whether a plan goes through the index Name.
    bool Uses(const QStringList &Plan, const QString &Name) {
        const QString N = Postgres() ? Name.toLower() : Name;
        const QRegularExpression Index(QRegularExpression::escape(N) + "(?![_A-Za-z])");
        for (const QString &L : Plan)
            if (L.contains(Index)) return true;
        return false;
    }

    THistoryStatus Drop(const QString &Index) {
        TSqlHistoryStore Other(*Settings);
        if (THistoryStatus S = Other.Open("TestDb", User, Password); !S) return S;
        return Other.Execute({{"DROP INDEX " + Index}, {}});
    }

    QStringList AllIndexes() {
        return Postgres() ? QStringList{"BACKHIST_NAME", "BACKHIST_BACKUP", "BACKHIST_NAME_PARTS"}
                          : QStringList{"BACKHIST_NAME", "BACKHIST_BACKUP"};
    }
};

} // namespace

TEST_P(HistoryIndexTest, EachSearchGoesThroughItsIndex) {
    Add(SomeRows(), *Store);
    EXPECT_EQ(Store->IndexPlan().Missing, QStringList());
    EXPECT_EQ(Store->IndexPlan().ScanNote, "");
    const TFindCriteria Exact{"letter.txt",        false, QDate(2003, 1, 1),
                              QDate(2003, 12, 31), true,  false};
    TFindCriteria Partial = Exact;
    Partial.Name = "budget";
    Partial.Partial = true;
    const auto Search = [&](const TFindCriteria &C) {
        return SearchSql(C, TSearchTraits::Of(*Store));
    };
    struct TCase {
        const char *What;
        THistorySql Sql;
        QString Index;
    };
    const QList<TCase> Cases = {
        {"exact name", Search(Exact), "BACKHIST_NAME"},
        {"part of a name", Search(Partial), Postgres() ? "BACKHIST_NAME_PARTS" : HistoryNameIndex},
        {"roll-back list", RollBackListSql(Store->HasRunTable()), "BACKHIST_BACKUP"},
        {"roll back", RollBackSql(At(2003, 5, 2), Store->HasDiscTable()), "BACKHIST_BACKUP"},
        {"trim", TrimSql(QDate(2003, 5, 2)), "BACKHIST_BACKUP"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.What);
        const QStringList P = Plan(C.Sql);
        EXPECT_TRUE(Uses(P, C.Index)) << P.join(" | ").toStdString();
        EXPECT_FALSE(ReadsTheTable(P)) << P.join(" | ").toStdString();
    }
    // Two letters have no run of three to look up: PostgreSQL does not
    // read its index of them whole.
    TFindCriteria Two = Partial;
    Two.Name = "bu";
    EXPECT_FALSE(Uses(Plan(Search(Two)), "BACKHIST_NAME_PARTS"));
    // The roll-back list looks each run up from the next one: the index
    // is searched below a date, not read from end to end.
    const QString Below = Postgres() ? "Index Cond: (backup_date < runs_1.backup_date)"
                                     : "BACKHIST_BACKUP (BACKUP_DATE<?)";
    EXPECT_TRUE(Plan(RollBackListSql(Store->HasRunTable())).join(" | ").contains(Below))
        << Plan(RollBackListSql(Store->HasRunTable())).join(" | ").toStdString();
    // And what they find is what they should.
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    ASSERT_TRUE(F.Search(Partial));
    EXPECT_EQ(F.Results.Count(), 3);
    F.Activate();
    EXPECT_EQ(F.RollBackDates, QList<QDateTime>({At(2003, 5, 3), At(2003, 5, 2), At(2003, 5, 1)}));
}

TEST_P(HistoryIndexTest, ATableWithoutTheIndexesGetsThemInAOneTimeStep) {
    Add(SomeRows(), *Store);
    // A table as another program (or this one before) made it: no index,
    // no table of backup discs.
    Store->Close();
    for (const QString &I : AllIndexes())
        ASSERT_TRUE(Drop(I).Ok) << I.toStdString();
    Sql("DROP TABLE BACKDISC");
    OpenStore();
    // The table of backup discs is made when the history is opened.
    EXPECT_TRUE(Store->HasDiscTable());
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BACKDISC").Rows.value(0).value(0).toInt(), 0);
    EXPECT_EQ(Store->IndexPlan().Missing, AllIndexes());
    EXPECT_EQ(Store->IndexPlan().ScanNote, "");

    // A backup's run log says what is missing and what makes it.
    TMainState State = BackupState();
    State.BackupDiscId = "Office_00002";
    State.Rejected = {{"/home/alice/Data/gone", RejectedPathMarker, {}}};
    TNCDBurner Burner;
    THistoryBurn Burn{State, nullptr, Burner, false, true, {}};
    THistoryContext Ctx{Dialogs, [this](const QString &L) { LogLines << L; }, {}};
    EXPECT_TRUE(LogBurnToHistory(*Store, Burn, Ctx).Complete);
    EXPECT_FALSE(Store->IsOpen());
    EXPECT_TRUE(LogLines.contains("The history TestDb lacks the search indexes " +
                                  AllIndexes().join(", ") +
                                  ": searches read the whole table until Database setup or "
                                  "Find file makes them (a one-time step when either opens the "
                                  "history)"))
        << LogLines.join("\n").toStdString();

    // Find file sees it when it opens, and the step makes them.
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    EXPECT_EQ(F.Indexes.Missing, AllIndexes());
    const TStepRun Step = RunStep(F.IndexTarget());
    EXPECT_TRUE(Step.Outcome.Ok) << Step.Outcome.Error.toStdString();
    EXPECT_EQ(Step.Outcome.Made, AllIndexes());
    EXPECT_EQ(Step.Outcome.ScanNote, "");
    ASSERT_FALSE(Step.Reports.isEmpty());
    EXPECT_EQ(Step.Reports.last().Permille, 1000);
    for (const QString &I : AllIndexes()) {
        bool Reported = false;
        for (const THistoryIndexProgress &P : Step.Reports)
            Reported = Reported || P.Step.startsWith(I);
        EXPECT_TRUE(Reported) << I.toStdString();
    }
    EXPECT_EQ(THistoryIndexJob::EndText("TestDb", Step.Outcome).left(43),
              "Search indexes of the history TestDb made i");
    EXPECT_TRUE(
        THistoryIndexJob::EndText("TestDb", Step.Outcome).endsWith(AllIndexes().join(", ")));
    OpenStore();
    EXPECT_EQ(Store->IndexPlan().Missing, QStringList());

    // The searches find what they did, now through the indexes.
    TFindCriteria C{"budget", true, QDate(2003, 1, 1), QDate(2003, 12, 31), true, false};
    ASSERT_TRUE(F.Search(C));
    EXPECT_EQ(F.Results.Count(), 3);
    OpenStore();
    EXPECT_TRUE(Uses(Plan(SearchSql(C, TSearchTraits::Of(*Store))),
                     Postgres() ? "BACKHIST_NAME_PARTS" : HistoryNameIndex));

    // Once is enough.
    const TStepRun Again = RunStep(F.IndexTarget());
    EXPECT_TRUE(Again.Outcome.Ok);
    EXPECT_EQ(Again.Outcome.Made, QStringList());
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
}

QB_BOTH_ENGINES(HistoryIndexTest);

// ---- PostgreSQL: a step that waits, and one that is stopped ------------------------------

class PostgreSQLIndexStep : public ::testing::Test {
protected:
    void SetUp() override {
        Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
        ASSERT_TRUE(Tmp.isValid());
        Settings = std::make_unique<TSettingsStore>(Tmp.filePath("settings.ini"));
        ASSERT_TRUE(THistoryDatabases(*Settings).Save(
            {"TestDb", "QPSQL", Pg->Host(), Pg->Port(), Pg->Database()}));
        QString E;
        for (const char *S : {"DROP TABLE IF EXISTS BACKHIST", "DROP TABLE IF EXISTS BACKDISC",
                              "DROP TABLE IF EXISTS BACKREASON", "DROP TABLE IF EXISTS BACKRUN"})
            ASSERT_TRUE(Pg->Exec(S, &E)) << E.toStdString();
        TSqlHistoryStore Store(*Settings);
        ASSERT_TRUE(Store.Open("TestDb", Pg->SuperUser(), Pg->SuperPassword()).Ok);
        ASSERT_TRUE(Store.CreateHistoryTable().Ok);
        ASSERT_TRUE(Pg->Exec("DROP INDEX BACKHIST_NAME_PARTS", &E)) << E.toStdString();
    }
    THistoryIndexTarget Target() const {
        return {Settings->FileName(), "TestDb", Pg->SuperUser(), Pg->SuperPassword()};
    }
    // The phase the server reports for a CREATE INDEX under way ("" when none).
    QString Phase() {
        TSqlHistoryStore S(*Settings);
        EXPECT_TRUE(S.Open("TestDb", Pg->SuperUser(), Pg->SuperPassword()).Ok);
        THistoryRows R;
        EXPECT_TRUE(S.RunQuery({{"SELECT phase FROM pg_stat_progress_create_index"}, {}}, &R).Ok);
        return R.Rows.value(0).value(0).toString();
    }
    int IndexesNamed(const QString &Name) {
        TSqlHistoryStore S(*Settings);
        EXPECT_TRUE(S.Open("TestDb", Pg->SuperUser(), Pg->SuperPassword()).Ok);
        THistoryRows R;
        EXPECT_TRUE(S.RunQuery({{"SELECT COUNT(*) FROM pg_class WHERE relname = :n"},
                                {{":n", Name.toLower()}}},
                               &R)
                        .Ok);
        return R.Rows.value(0).value(0).toInt();
    }
    // Logs rows of Disc as a machine would, in its own transaction.
    THistoryStatus Log(const QString &Disc, const QString &Name) {
        TSqlHistoryStore S(*Settings);
        if (THistoryStatus O = S.Open("TestDb", Pg->SuperUser(), Pg->SuperPassword()); !O) return O;
        std::unique_ptr<IHistoryAppender> A;
        if (THistoryStatus B = S.BeginAppend(&A); !B) return B;
        A->Append(Row(Name, At(2003, 6, 1), Disc));
        return A->Commit({});
    }

    TPgCluster *Pg = nullptr;
    QTemporaryDir Tmp;
    std::unique_ptr<TSettingsStore> Settings;
};

TEST_F(PostgreSQLIndexStep, MachinesLogWhileItWaitsAndAStoppedStepLeavesNothingHalfMade) {
    ASSERT_TRUE(Log("Office_00001", "first-letter.txt").Ok);
    // A long transaction elsewhere in the database: the build waits for it
    // before the index may be used.
    QSqlDatabase Reader = Pg->Connect("qb-reader");
    ASSERT_TRUE(Reader.isOpen());
    {
        QSqlQuery W(Reader);
        ASSERT_TRUE(W.exec("BEGIN ISOLATION LEVEL REPEATABLE READ"));
        ASSERT_TRUE(W.exec("SELECT COUNT(*) FROM pg_class"));
    }
    std::promise<THistoryIndexOutcome> Done;
    auto Job = std::make_unique<THistoryIndexJob>(
        Target(), THistoryIndexReport{}, [&](const THistoryIndexOutcome &O) { Done.set_value(O); });
    QElapsedTimer Waited;
    Waited.start();
    while (Phase() != "waiting for old snapshots" && Waited.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_EQ(Phase(), "waiting for old snapshots");
    // Other machines log meanwhile.
    const THistoryStatus Other = Log("Office_00002", "second-letter.txt");
    EXPECT_TRUE(Other.Ok) << Other.Error.toStdString();
    // Stopped (the window is closed): the index it began is gone again.
    Job.reset();
    const THistoryIndexOutcome Stopped = Done.get_future().get();
    EXPECT_FALSE(Stopped.Ok);
    EXPECT_EQ(Stopped.Made, QStringList());
    EXPECT_EQ(IndexesNamed("BACKHIST_NAME_PARTS"), 0);
    {
        QSqlQuery W(Reader);
        ASSERT_TRUE(W.exec("COMMIT"));
    }
    Reader.close();
    Reader = QSqlDatabase();
    QSqlDatabase::removeDatabase("qb-reader");

    // The next opening makes it, and every row is found through it.
    const TStepRun Step = RunStep(Target());
    EXPECT_TRUE(Step.Outcome.Ok) << Step.Outcome.Error.toStdString();
    EXPECT_EQ(Step.Outcome.Made, QStringList{"BACKHIST_NAME_PARTS"});
    // The server's phases, in order, up to the end.
    ASSERT_FALSE(Step.Reports.isEmpty());
    for (int I = 1; I < Step.Reports.size(); ++I)
        EXPECT_GE(Step.Reports[I].Permille, Step.Reports[I - 1].Permille);
    EXPECT_EQ(Step.Reports.last().Permille, 1000);
    TSqlHistoryStore S(*Settings);
    ASSERT_TRUE(S.Open("TestDb", Pg->SuperUser(), Pg->SuperPassword()).Ok);
    EXPECT_EQ(S.IndexPlan().Missing, QStringList());
    THistoryRows Found;
    ASSERT_TRUE(S.RunQuery(SearchSql({"letter", true, QDate(1980, 1, 1),
                                      QDate::currentDate().addDays(1), true, false}),
                           &Found)
                    .Ok);
    EXPECT_EQ(Found.Count(), 2);
}

// ---- PostgreSQL without pg_trgm for this user ---------------------------------------------

TEST(PostgreSQLWithoutTrigrams, SearchesReadTheWholeTableAndSayHowToEnableTheIndex) {
    TPgCluster *Pg = TPgCluster::Shared();
    ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
    QString E;
    // A database of its own, without pg_trgm, and a user who may create
    // tables there but not extensions.
    Pg->Exec("DROP DATABASE IF EXISTS qbplain", nullptr, true);
    Pg->Exec("DROP ROLE IF EXISTS qbplain", nullptr, true);
    ASSERT_TRUE(Pg->Exec("CREATE ROLE qbplain LOGIN PASSWORD 'plain-pw'", &E, true))
        << E.toStdString();
    ASSERT_TRUE(Pg->Exec("CREATE DATABASE qbplain", &E, true)) << E.toStdString();
    ASSERT_TRUE(Pg->ExecIn("qbplain", "GRANT CREATE ON SCHEMA public TO qbplain", &E))
        << E.toStdString();

    QTemporaryDir Tmp;
    TSettingsStore Settings(Tmp.filePath("settings.ini"));
    ASSERT_TRUE(
        THistoryDatabases(Settings).Save({"Plain", "QPSQL", Pg->Host(), Pg->Port(), "qbplain"}));
    Settings.WriteString("Selected Db", "Plain");
    Settings.WriteString("User name", "qbplain");
    MemorySecrets Secrets;
    Secrets.Map[HistoryPasswordKey("qbplain")] = "plain-pw";
    const QString Note =
        "Searches for part of a name in the history Plain will read the whole table: the user "
        "qbplain may not add pg_trgm, which the index of parts of names needs, to the database "
        "qbplain.  The database's owner (or a superuser) adds it with:  CREATE EXTENSION "
        "pg_trgm;  in qbplain. Then open Database setup or Find file again: the index is made "
        "then (a one-time step).";
    {
        // The setup window makes the table, and says what the searches lack.
        ScriptedDialogs Dialogs;
        TSqlHistoryStore Store(Settings);
        TDatabaseSetup Setup(Settings, Store, Dialogs, &Secrets);
        Dialogs.Answers = {TModalResult::Yes};
        Setup.Activate();
        ASSERT_TRUE(qbtest::Settled(Setup));
        EXPECT_EQ(Dialogs.Texts(),
                  QStringList({"History table does not exist. Do you wish to create it?",
                               "Table created O.K."}));
        EXPECT_EQ(Setup.Indexes.Missing, QStringList());
        EXPECT_EQ(Setup.Indexes.ScanNote, Note);
        Setup.Close();

        // So does every backup's run log.
        TMainState State;
        State.BackupProjectPath = Tmp.filePath("Office");
        State.SelectedDb = "Plain";
        State.DbUserName = "qbplain";
        State.DbPassword = "plain-pw";
        State.BackupDiscId = "Office_00001";
        State.Rejected = {{"/home/alice/gone", RejectedPathMarker, {}}};
        TNCDBurner Burner;
        THistoryBurn Burn{State, nullptr, Burner, false, true, {}};
        QStringList Log;
        THistoryContext Ctx{Dialogs, [&Log](const QString &L) { Log << L; }, {}};
        EXPECT_TRUE(LogBurnToHistory(Store, Burn, Ctx).Complete);
        EXPECT_TRUE(Log.contains(Note)) << Log.join("\n").toStdString();
        // The search still finds, reading the table.
        TFindFile F(Settings, Store, Dialogs, &Secrets);
        ASSERT_TRUE(qbtest::Created(F));
        EXPECT_EQ(F.Indexes.ScanNote, Note);
        ASSERT_TRUE(F.Search({"rejected path", true, {}, {}, true, true}));
        EXPECT_EQ(F.Results.Count(), 1);
        EXPECT_EQ(Dialogs.Asked.size(), 2);
    }

    // Done as the note says, the next opening makes the index.
    ASSERT_TRUE(Pg->ExecIn("qbplain", "CREATE EXTENSION pg_trgm", &E)) << E.toStdString();
    {
        TSqlHistoryStore Store(Settings);
        ASSERT_TRUE(Store.Open("Plain", "qbplain", "plain-pw").Ok);
        EXPECT_EQ(Store.IndexPlan().Missing, QStringList{"BACKHIST_NAME_PARTS"});
        EXPECT_EQ(Store.IndexPlan().ScanNote, "");
    }
    const TStepRun Step = RunStep({Settings.FileName(), "Plain", "qbplain", "plain-pw"});
    EXPECT_TRUE(Step.Outcome.Ok) << Step.Outcome.Error.toStdString();
    EXPECT_EQ(Step.Outcome.Made, QStringList{"BACKHIST_NAME_PARTS"});
    EXPECT_EQ(Step.Outcome.ScanNote, "");
    EXPECT_TRUE(Pg->Exec("DROP DATABASE qbplain", &E, true)) << E.toStdString();
}

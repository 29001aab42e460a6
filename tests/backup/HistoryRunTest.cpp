// The table of runs beside BACKHIST, on both engines: after every kind of
// write (runs, test writes, rejects, rows the engine refuses, a catch-up
// from the journal, a trim) it holds what counting BACKHIST's rows gives,
// and the roll-back list names each run as counting would; a history from
// before the table gets it, filled, in the one-time step, and until then (or
// for a user who may not make it) the list counts the rows and says so.
#include "FindFile.h"
#include "HistoryFixture.h"
#include "HistoryJournal.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

QDateTime At(int D, int H, int Ms = 0) {
    return QDateTime(QDate(2024, 3, D), QTime(H, 0, 0, Ms), Qt::LocalTime);
}

THistoryRow Row(const QString &Name, const QDateTime &Backup, const QString &Project = "Office",
                const QString &Test = "N", const QString &Rejected = "N") {
    THistoryRow R;
    R.FileName = Name;
    R.FileDate = Rejected == "Y" ? QDateTime() : At(1, 8);
    R.FileSize = 10;
    R.BackupDate = Backup;
    R.TestWrite = Test;
    R.RejectedFile = Rejected;
    if (Rejected == "Y") R.Reason = "unreadable";
    R.DiskId = "Office_00001";
    R.SessionNo = 1;
    R.FilePath = "/home/alice/Data/";
    R.ProjectName = Project;
    return R;
}

class HistoryRunTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        ChooseTestDbWithTable();
    }

    // Logs Rows in one transaction; the names of the rows the engine
    // refused, and what the appender noted beside the rows.
    QStringList Add(const QList<THistoryRow> &Rows, QStringList *Notes = nullptr) {
        std::unique_ptr<IHistoryAppender> A;
        EXPECT_TRUE(Store->BeginAppend(&A).Ok);
        if (!A) return {};
        for (const THistoryRow &R : Rows)
            A->Append(R);
        QStringList Refused;
        const THistoryStatus S =
            A->Commit([&](const THistoryRow &R, const QString &) { Refused << R.FileName; });
        EXPECT_TRUE(S.Ok) << S.Error.toStdString();
        if (Notes) *Notes = A->Notes();
        return Refused;
    }

    static QString Line(const THistoryRows &Rows, int R) {
        QStringList Fields;
        Fields << Rows.Rows[R].value(0).toDateTime().toString(Qt::ISODateWithMs)
               << Rows.Rows[R].value(1).toString();
        for (int C = 2; C < 5; ++C)
            Fields << QString::number(Rows.Rows[R].value(C).toLongLong());
        return Fields.join(QLatin1Char('|'));
    }
    static QStringList Lines(const THistoryRows &Rows) {
        QStringList L;
        for (int R = 0; R < Rows.Count(); ++R)
            L << Line(Rows, R);
        return L;
    }

    // Each run as counting BACKHIST gives it, newest first.
    THistoryRows Counted() {
        return Query("SELECT BACKUP_DATE, MIN(PROJECT_NAME) AS PROJECT_NAME,"
                     " SUM(CASE WHEN REJECTED_FILE = 'N' AND TEST_WRITE = 'N' THEN 1 ELSE 0 END),"
                     " SUM(CASE WHEN TEST_WRITE = 'Y' THEN 1 ELSE 0 END),"
                     " SUM(CASE WHEN REJECTED_FILE = 'Y' THEN 1 ELSE 0 END)"
                     " FROM BACKHIST GROUP BY BACKUP_DATE ORDER BY BACKUP_DATE DESC");
    }
    // ... and as the table of runs holds it.
    QStringList Kept() {
        return Lines(Query("SELECT BACKUP_DATE, PROJECT_NAME, FILES, TESTS, REJECTS FROM BACKRUN "
                           "ORDER BY BACKUP_DATE DESC"));
    }
    // The roll-back list as Find file shows it, and as it should be.
    QStringList Listed(QString *Note = nullptr) {
        TFindFile F(*Settings, *Store, Dialogs, &Secrets);
        EXPECT_TRUE(qbtest::Created(F));
        F.Activate();
        if (Note) *Note = F.RollBackNote;
        return F.RollBackTexts;
    }
    QStringList ListedFromTheRows() {
        const THistoryRows C = Counted();
        QStringList T;
        for (const QVariantList &R : C.Rows)
            T << RunText(R.value(0).toDateTime(), R.value(1).toString(), R.value(2).toInt(),
                         R.value(3).toInt() > 0);
        return T;
    }
    void ExpectAgreement(int Runs) {
        OpenStore();
        EXPECT_TRUE(Store->HasRunTable());
        EXPECT_EQ(Counted().Count(), Runs);
        EXPECT_EQ(Kept(), Lines(Counted()));
        QString Note;
        EXPECT_EQ(Listed(&Note), ListedFromTheRows());
        EXPECT_EQ(Note, "");
    }
};

} // namespace

TEST_P(HistoryRunTest, TheRunsAgreeWithTheRowsAfterEveryKindOfWrite) {
    ExpectAgreement(0);
    // A run with a reject, a test write with one, and a run of one second
    // from two projects (the list names the least, as counting does).
    EXPECT_EQ(Add({Row("a", At(1, 10)), Row("b", At(1, 10)), Row("c", At(1, 10)),
                   Row("gone", At(1, 10), "Office", "N", "Y")}),
              QStringList());
    EXPECT_EQ(
        Add({Row("t1", At(2, 11, 250), "Office", "Y"), Row("t2", At(2, 11, 250), "Office", "Y"),
             Row("gone", At(2, 11, 250), "Office", "Y", "Y")}),
        QStringList());
    EXPECT_EQ(Add({Row("p", At(3, 9), "Photos"), Row("o", At(3, 9), "Office")}), QStringList());
    ExpectAgreement(3);
    ASSERT_EQ(Kept().value(0), At(3, 9).toString(Qt::ISODateWithMs) + "|Office|2|0|0");

    // Rows the engine refuses are neither in BACKHIST nor counted.
    RefuseNames("bad%");
    EXPECT_EQ(Add({Row("bad1", At(4, 9)), Row("d", At(4, 9)),
                   Row("bad2", At(4, 9), "Office", "N", "Y"), Row("bad3", At(5, 9))}),
              QStringList({"bad1", "bad2", "bad3"}));
    ExpectAgreement(4);

    // A catch-up from the journal adds to a run already counted and makes
    // the one it did not know; the rows the history held are not counted
    // twice.
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    QString Error;
    ASSERT_TRUE(J.Add({Row("a", At(1, 10)), Row("late", At(1, 10)), Row("e", At(6, 9)),
                       Row("f", At(6, 9), "Office", "Y")},
                      "locked", &Error))
        << Error.toStdString();
    const TJournalReplay R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.Written, 3);
    EXPECT_EQ(R.AlreadyThere, 1);
    ExpectAgreement(5);
    EXPECT_EQ(Kept().last(), At(1, 10).toString(Qt::ISODateWithMs) + "|Office|4|0|1");

    // A trim takes the runs it takes.
    {
        TFindFile F(*Settings, *Store, Dialogs, &Secrets);
        ASSERT_TRUE(qbtest::Created(F));
        Dialogs.Answers = {TModalResult::Yes};
        ASSERT_TRUE(F.Trim(QDate(2024, 3, 3)));
        EXPECT_EQ(F.RollBackDates, QList<QDateTime>({At(6, 9), At(4, 9), At(3, 9)}));
    }
    ExpectAgreement(3);
    // ... and a run after it is counted as ever.
    EXPECT_EQ(Add({Row("g", At(7, 9))}), QStringList());
    ExpectAgreement(4);
}

TEST_P(HistoryRunTest, AnOldHistoryGetsItsRunsInTheOneTimeStep) {
    Add({Row("a", At(1, 10)), Row("b", At(1, 10)), Row("gone", At(1, 10), "Office", "N", "Y"),
         Row("t", At(2, 11, 250), "Photos", "Y")});
    // A history as the program kept it before the table of runs.
    Store->Close();
    Sql("DROP TABLE BACKRUN");
    OpenStore();
    EXPECT_FALSE(Store->HasRunTable());
    EXPECT_TRUE(Store->IndexPlan().Missing.contains("BACKRUN"));
    // Runs logged meanwhile are written as ever, with nothing to say.
    QStringList Notes;
    EXPECT_EQ(Add({Row("c", At(3, 9)), Row("d", At(3, 9))}, &Notes), QStringList());
    EXPECT_EQ(Notes, QStringList());
    // The list counts the rows, and Find file says why it is slow.
    QString Note;
    EXPECT_EQ(Listed(&Note), ListedFromTheRows());
    EXPECT_EQ(Listed().size(), 3);
    EXPECT_TRUE(Note.contains("counts the rows of every run")) << Note.toStdString();
    EXPECT_TRUE(Note.contains("BACKRUN")) << Note.toStdString();

    // The step counts the runs, says so as it goes, and the run log's end
    // line names the table.
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    EXPECT_TRUE(F.Indexes.Missing.contains("BACKRUN"));
    const TStepRun Step = RunStep(F.IndexTarget());
    EXPECT_TRUE(Step.Outcome.Ok) << Step.Outcome.Error.toStdString();
    EXPECT_TRUE(Step.Outcome.Made.contains("BACKRUN"));
    bool Counting = false;
    for (const THistoryIndexProgress &P : Step.Reports)
        Counting = Counting || P.Step == "BACKRUN: counting the runs";
    EXPECT_TRUE(Counting);
    EXPECT_TRUE(THistoryIndexJob::EndText("TestDb", Step.Outcome).contains("BACKRUN"));
    ExpectAgreement(3);
    OpenStore();
    EXPECT_FALSE(Store->IndexPlan().Missing.contains("BACKRUN"));
}

// A new history over a table of runs a dropped one left starts empty.
TEST_P(HistoryRunTest, ANewHistoryDoesNotInheritTheRunsOfADroppedOne) {
    Add({Row("a", At(1, 10)), Row("b", At(2, 10))});
    Store->Close();
    Sql("DROP TABLE BACKHIST");
    OpenStore();
    ASSERT_TRUE(Store->CreateHistoryTable().Ok);
    EXPECT_EQ(Kept(), QStringList());
    Add({Row("c", At(2, 10))});
    ExpectAgreement(1);
    EXPECT_EQ(Kept().value(0), At(2, 10).toString(Qt::ISODateWithMs) + "|Office|1|0|0");
}

// A user who may write the history but not the table of runs: the run is
// logged, the run log says it was not counted, and the list counts it in
// BACKHIST; a user who may not make the missing table gets the list
// counted, and told why.
TEST_P(HistoryRunTest, AUserWithoutTheRightsStillGetsTheRightList) {
    if (!Postgres()) GTEST_SKIP() << "SQLite: whoever writes the file writes every table";
    TPgCluster *Pg = TPgCluster::Shared();
    QString E;
    Pg->Exec("DROP ROLE IF EXISTS qbrunner", nullptr, true);
    ASSERT_TRUE(Pg->Exec("CREATE ROLE qbrunner LOGIN PASSWORD 'runner-pw'", &E, true))
        << E.toStdString();
    for (const char *G :
         {"GRANT SELECT, INSERT ON BACKHIST TO qbrunner", "GRANT SELECT ON BACKRUN TO qbrunner",
          "GRANT SELECT ON BACKDISC, BACKREASON TO qbrunner",
          "REVOKE CREATE ON SCHEMA public FROM PUBLIC"})
        ASSERT_TRUE(Pg->Exec(G, &E)) << E.toStdString();
    Add({Row("a", At(1, 10)), Row("b", At(1, 10))});
    Store->Close();
    User = "qbrunner";
    Password = "runner-pw";
    Settings->WriteString("User name", User);
    Secrets.Map[HistoryPasswordKey(User)] = Password;

    OpenStore();
    EXPECT_TRUE(Store->HasRunTable());
    QStringList Notes;
    EXPECT_EQ(Add({Row("c", At(2, 10)), Row("t", At(2, 10), "Office", "Y")}, &Notes),
              QStringList());
    EXPECT_TRUE(Notes.contains("The run was not counted in the table of runs (this user may not "
                               "write the table BACKRUN); the roll-back list counts its rows "
                               "instead"))
        << Notes.join("\n").toStdString();
    EXPECT_EQ(Kept().size(), 1);
    QString Note;
    const QStringList L = Listed(&Note);
    EXPECT_EQ(L, ListedFromTheRows());
    EXPECT_EQ(L.size(), 2);
    EXPECT_EQ(Note, "");

    // Without the table, and without the right to make it.
    Store->Close();
    ASSERT_TRUE(Pg->Exec("DROP TABLE BACKRUN", &E)) << E.toStdString();
    OpenStore();
    EXPECT_FALSE(Store->HasRunTable());
    EXPECT_FALSE(Store->IndexPlan().Missing.contains("BACKRUN"));
    EXPECT_EQ(Listed(&Note), ListedFromTheRows());
    EXPECT_TRUE(Note.contains("as a user who may create tables")) << Note.toStdString();
    Store->Close();
    Pg->Exec("DROP OWNED BY qbrunner", nullptr);
    Pg->Exec("DROP ROLE qbrunner", nullptr, true);
}

QB_BOTH_ENGINES(HistoryRunTest);

// The tables beside BACKHIST, on both engines: the table of backup discs
// records the machine that prepares a disc or first logs rows of it, in the
// same transaction as the rows, and Find file names each row's machine; the
// table of reasons keeps why each file or folder was left out, keyed as its
// reject row, and Find file shows it for rejects.
#include "FindFile.h"
#include "HistoryFixture.h"
#include "HistoryJournal.h"
#include "HistoryLog.h"
#include "MemorySecrets.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <map>

using namespace qb;
using namespace qbtest;

namespace {

class HistoryMachineTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        ChooseTestDbWithTable();
        Store->Close();
        State = BackupState();
        State.ProgramFolder = Tmp.path() + "/";
    }

    // A burn of Disc on Machine that logs one reject row per name (the
    // rows of written files are the appender's, tested with the journal
    // below); none for a burn that wrote only the disc's identity.
    THistoryOutcome Burn(const QString &Machine, const QString &Disc, const QStringList &Names,
                         bool TestWrite = false, const QString &Error = {}) {
        Settings->WriteString("Machine name", Machine);
        State.BackupDiscId = Disc;
        State.SessionNumber = 1;
        State.Rejected.clear();
        for (const QString &N : Names) {
            State.Rejected.push_back({"/home/alice/Data", N, Why(N)});
        }
        TNCDBurner Burner;
        THistoryBurn B{State, nullptr, Burner, TestWrite, true, Error};
        THistoryContext Ctx{Dialogs, [this](const QString &L) { LogLines << L; }, {}};
        TSqlHistoryStore S(*Settings);
        S.OpenExistingOnly = true;
        return LogBurnToHistory(S, B, Ctx);
    }

    std::map<QString, QString> Machines() {
        OpenStore();
        const THistoryRows R = Query("SELECT DISK_ID, MACHINE, PROJECT_NAME FROM BACKDISC");
        std::map<QString, QString> Out;
        for (int I = 0; I < R.Count(); ++I) {
            Out[R.Value(I, "DISK_ID").toString()] = R.Value(I, "MACHINE").toString();
            EXPECT_EQ(R.Value(I, "PROJECT_NAME").toString(), "Office");
        }
        Store->Close();
        return Out;
    }

    static QString Why(const QString &Name) {
        return Name.startsWith('-') ? QString() : QStringLiteral("cannot be read: ") + Name;
    }

    // Each reason with the name of the reject row it joins, and how many
    // reasons there are in all.
    std::map<QString, QString> Reasons(int *All) {
        OpenStore();
        const THistoryRows R =
            Query("SELECT h.FILE_NAME, r.REASON FROM BACKHIST h JOIN BACKREASON r ON "
                  "r.BACKUP_DATE = h.BACKUP_DATE AND r.DISK_ID = h.DISK_ID AND r.SESSION_NO = "
                  "h.SESSION_NO AND r.FILE_PATH = h.FILE_PATH AND r.FILE_NAME = h.FILE_NAME "
                  "WHERE h.REJECTED_FILE = 'Y'");
        std::map<QString, QString> Out;
        for (int I = 0; I < R.Count(); ++I)
            Out[R.Value(I, "FILE_NAME").toString()] = R.Value(I, "REASON").toString();
        *All = Query("SELECT COUNT(*) FROM BACKREASON").Rows.value(0).value(0).toInt();
        Store->Close();
        return Out;
    }

    THistoryRow Written(const QString &Name, const QString &Disc) {
        THistoryRow R;
        R.FileName = Name;
        R.FileDate = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
        R.FileSize = 5;
        R.BackupDate = QDateTime(QDate(2024, 3, 2), QTime(22, 0));
        R.DiskId = Disc;
        R.SessionNo = 1;
        R.FilePath = "/home/alice/Data/";
        R.ProjectName = "Office";
        return R;
    }

    TMainState State;
};

} // namespace

TEST_P(HistoryMachineTest, ADiscIsTheMachinesThatRecordsItFirst) {
    // Prepared on alpha: no rows, yet the disc is alpha's.
    EXPECT_TRUE(Burn("alpha", "Office_00001", {}).Complete);
    // A first backup of another disc on beta.
    EXPECT_TRUE(Burn("beta", "Office_00002", {"a.tmp"}).Complete);
    // Alpha's disc backed up on beta later stays alpha's.
    EXPECT_TRUE(Burn("beta", "Office_00001", {"b.tmp"}).Complete);
    // A test write writes no disc; a failed burn may not have.
    EXPECT_TRUE(Burn("alpha", "Office_00003", {"c.tmp"}, true).Complete);
    EXPECT_TRUE(Burn("alpha", "Office_00004", {"d.tmp"}, false, "Write error").Complete);
    EXPECT_EQ(Machines(),
              (std::map<QString, QString>{{"Office_00001", "alpha"}, {"Office_00002", "beta"}}));
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();

    // Rows kept in the journal record their disc when they are written,
    // with the machine that writes them (the one that kept them).
    THistoryJournal J(Tmp.path(), "TestDb");
    QString Why;
    ASSERT_TRUE(J.Add({Written("kept.txt", "Office_00005")}, "the server was away", &Why))
        << Why.toStdString();
    Settings->WriteString("Machine name", "gamma");
    OpenStore();
    const TJournalReplay R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_TRUE(R.Ok) << R.Error.toStdString();
    Store->Close();
    EXPECT_EQ(Machines()["Office_00005"], "gamma");

    // Find file names the machine of every row it finds.
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    ASSERT_TRUE(F.Search({".tmp", true, {}, {}, true, true}));
    std::map<QString, QString> Shown;
    for (int I = 0; I < F.Results.Count(); ++I)
        Shown[F.Results.Value(I, "FILE_NAME").toString()] =
            F.Results.Value(I, "MACHINE").toString();
    EXPECT_EQ(Shown, (std::map<QString, QString>{
                         {"a.tmp", "beta"}, {"b.tmp", "alpha"}, {"c.tmp", ""}, {"d.tmp", ""}}));
    EXPECT_TRUE(F.PaneText.contains("    PROJECT_NAME,\n    (SELECT MACHINE FROM BACKDISC WHERE "
                                    "BACKDISC.DISK_ID = BACKHIST.DISK_ID) AS MACHINE,\n"))
        << F.PaneText.toStdString();
}

// Why a file or folder was left out is kept beside its reject row, in the
// run's transaction; a run that cannot write the history keeps the reasons
// in the journal with its rows, and the next run writes both.  Find file's
// search for rejects shows each row's reason.
TEST_P(HistoryMachineTest, WhyAFileWasLeftOutIsKeptBesideItsRow) {
    Sql("DROP TABLE BACKHIST");
    const THistoryOutcome Lost =
        Burn("alpha", "Office_00001", {"locked.db", "*** REJECTED PATH ***"});
    EXPECT_FALSE(Lost.Complete);
    EXPECT_EQ(Lost.Kept, 2);
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    Dialogs.Asked.clear();
    OpenStore();
    ASSERT_TRUE(Store->CreateHistoryTable().Ok);
    Store->Close();

    // The next run writes the kept rows, then its own; a reject without a
    // reason has none in the table.
    EXPECT_TRUE(Burn("alpha", "Office_00001", {"a.tmp", "-quiet.tmp"}).Complete);
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_FALSE(THistoryJournal(Tmp.path(), "TestDb").Exists());
    int All = 0;
    EXPECT_EQ(Reasons(&All),
              (std::map<QString, QString>{{"locked.db", Why("locked.db")},
                                          {"*** REJECTED PATH ***", Why("*** REJECTED PATH ***")},
                                          {"a.tmp", Why("a.tmp")}}));
    EXPECT_EQ(All, 3);

    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    ASSERT_TRUE(F.Search({"", true, {}, {}, true, true}));
    std::map<QString, QString> Shown;
    for (int I = 0; I < F.Results.Count(); ++I)
        Shown[F.Results.Value(I, "FILE_NAME").toString()] = F.Results.Value(I, "REASON").toString();
    EXPECT_EQ(Shown,
              (std::map<QString, QString>{{"locked.db", Why("locked.db")},
                                          {"*** REJECTED PATH ***", Why("*** REJECTED PATH ***")},
                                          {"a.tmp", Why("a.tmp")},
                                          {"-quiet.tmp", ""}}));
    // A search for files written has no reasons to show.
    ASSERT_TRUE(F.Search({"", true, QDate(1980, 1, 1), QDate(2100, 1, 1), true, false}));
    EXPECT_EQ(F.Results.Column("REASON"), -1);

    // The trim takes the reasons of the rows it removes.
    Dialogs.Answers.push_back(TModalResult::Yes);
    ASSERT_TRUE(F.Trim(QDate::currentDate().addDays(1)));
    EXPECT_TRUE(Reasons(&All).empty());
    EXPECT_EQ(All, 0);
}

// Without the table (a database this user may not change) the history is
// searched as ever, without the column.
TEST_P(HistoryMachineTest, AHistoryWithoutTheTableIsSearchedAsEver) {
    if (!Postgres()) GTEST_SKIP() << "SQLite: a database file root cannot be kept from changing";
    Sql("DROP TABLE BACKDISC");
    // Made again when opened...
    OpenStore();
    EXPECT_TRUE(Store->HasDiscTable());
    Store->Close();
    // ... unless the database cannot be changed.
    Sql("DROP TABLE BACKDISC");
    TPgCluster *Pg = TPgCluster::Shared();
    QString E;
    ASSERT_TRUE(
        Pg->Exec("ALTER DATABASE qbhistory SET default_transaction_read_only = on", &E, true))
        << E.toStdString();
    struct TWritableAgain {
        TPgCluster *Pg;
        ~TWritableAgain() {
            Pg->Exec("ALTER DATABASE qbhistory RESET default_transaction_read_only", nullptr, true);
        }
    } Again{Pg};
    OpenStore();
    EXPECT_FALSE(Store->HasDiscTable());
    Store->Close();
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    ASSERT_TRUE(F.Search({"x", true, {}, {}, true, true}));
    EXPECT_EQ(F.Results.Column("MACHINE"), -1);
    EXPECT_EQ(F.Results.Column("PROJECT_NAME"), 9);
    Store->Close();
}

// A user who may write BACKHIST but not the tables beside it (an
// administrator's grants) logs the rows all the same; the run log says
// what was not recorded.
TEST_P(HistoryMachineTest, TablesBesideThatCannotBeWrittenAreSaidInTheRunLog) {
    if (!Postgres()) GTEST_SKIP() << "SQLite: whoever writes the file writes every table";
    TPgCluster *Pg = TPgCluster::Shared();
    QString E;
    Pg->Exec("DROP ROLE IF EXISTS qbclerk", nullptr, true);
    ASSERT_TRUE(Pg->Exec("CREATE ROLE qbclerk LOGIN PASSWORD 'clerk-pw'", &E, true))
        << E.toStdString();
    for (const char *G : {"GRANT SELECT, INSERT ON BACKHIST TO qbclerk",
                          "GRANT SELECT ON BACKDISC, BACKREASON TO qbclerk"})
        ASSERT_TRUE(Pg->Exec(G, &E)) << E.toStdString();
    State.DbUserName = "qbclerk";
    State.DbPassword = "clerk-pw";
    const THistoryOutcome O = Burn("alpha", "Office_00007", {"a.tmp", "b.tmp"});
    EXPECT_TRUE(O.Complete) << O.Message.toStdString();
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(LogLines.contains("The machine of the disc was not recorded (this user may not "
                                  "write the table BACKDISC)"))
        << LogLines.join("\n").toStdString();
    EXPECT_TRUE(LogLines.contains("Why 2 files or folders were left out was not recorded (this "
                                  "user may not write the table BACKREASON)"))
        << LogLines.join("\n").toStdString();
    OpenStore();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BACKHIST WHERE DISK_ID = 'Office_00007'")
                  .Rows.value(0)
                  .value(0)
                  .toInt(),
              2);
    Store->Close();
    EXPECT_TRUE(Machines().empty());
    int All = -1;
    EXPECT_TRUE(Reasons(&All).empty());
    EXPECT_EQ(All, 0);
}

QB_BOTH_ENGINES(HistoryMachineTest);

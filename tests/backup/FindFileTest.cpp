// Searching, the SQL pane, the roll-back list and trimming, on both engines.
#include "FindFile.h"
#include "HistoryFixture.h"
#include "MemorySecrets.h"
#include "TaskWait.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

QDateTime At(int Y, int M, int D, int H = 12, int Mi = 0, int S = 0) {
    return QDateTime(QDate(Y, M, D), QTime(H, Mi, S), Qt::LocalTime);
}

class FindFileTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        ChooseTestDbWithTable();
    }

    // Logs rows through the store's own appender.
    void Add(const QList<THistoryRow> &Rows) {
        std::unique_ptr<IHistoryAppender> A;
        ASSERT_TRUE(Store->BeginAppend(&A).Ok);
        for (const THistoryRow &R : Rows)
            A->Append(R);
        ASSERT_TRUE(A->Commit({}).Ok);
    }

    static THistoryRow Row(const QString &Name, const QDateTime &FileDate, const QDateTime &Backup,
                           const QString &Rejected = "N") {
        THistoryRow R;
        R.FileName = Name;
        R.FileDate = Rejected == "Y" ? QDateTime() : FileDate;
        R.FileSize = 10;
        R.BackupDate = Backup;
        R.RejectedFile = Rejected;
        R.DiskId = "Office_00001";
        R.SessionNo = 1;
        R.FilePath = "/home/alice/Data/";
        R.ProjectName = "Office";
        return R;
    }

    QStringList Names(const THistoryRows &R) {
        QStringList N;
        for (int I = 0; I < R.Count(); ++I)
            N << R.Value(I, "FILE_NAME").toString() + "@" +
                     R.Value(I, "FILE_DATE").toDateTime().toString("yyyy-MM-dd");
        return N;
    }
};

struct SearchCase {
    const char *name;
    QString Typed;
    bool Partial;
    bool Rejects;
    bool Descending;
    QStringList Expected;
};

const QList<THistoryRow> &SearchRows() {
    static const QDateTime B = At(2003, 4, 1);
    static const QList<THistoryRow> Rows = [] {
        auto R = [](const QString &N, const QDateTime &D, const QString &Rej = "N") {
            THistoryRow X;
            X.FileName = N;
            X.FileDate = Rej == "Y" ? QDateTime() : D;
            X.BackupDate = B;
            X.RejectedFile = Rej;
            X.DiskId = "Office_00001";
            X.SessionNo = 1;
            X.FilePath = "/home/alice/Data/";
            X.ProjectName = "Office";
            return X;
        };
        return QList<THistoryRow>{
            R("Letter.TXT", At(2003, 1, 1, 0, 0, 0)),      // first moment of the range
            R("letter.txt", At(2003, 3, 31, 23, 59)),      // last day of the range
            R("letter.txt", At(2003, 4, 1, 0, 0, 1)),      // after it
            R("old-letter.doc", At(2002, 12, 31, 23, 59)), // before it
            R("it's.txt", At(2003, 2, 1)),
            R("50%.txt", At(2003, 2, 1)),
            R("500.txt", At(2003, 2, 1)),
            R("a_b.txt", At(2003, 2, 1)),
            R("axb.txt", At(2003, 2, 1)),
            R(QString::fromUtf8("Übersicht.pdf"), At(2003, 2, 1)),
            R(QString::fromUtf8("Ärger [1]*?.txt"), At(2003, 2, 1)),
            R("Secret LETTER", {}, "Y"),
        };
    }();
    return Rows;
}

} // namespace

// The table of cases runs once per engine.
TEST_P(FindFileTest, SearchCases) {
    Add(SearchRows());
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    const QStringList InRange = {"50%.txt@2003-02-01",
                                 "500.txt@2003-02-01",
                                 "a_b.txt@2003-02-01",
                                 "axb.txt@2003-02-01",
                                 "it's.txt@2003-02-01",
                                 "letter.txt@2003-03-31",
                                 "Letter.TXT@2003-01-01",
                                 QString::fromUtf8("Übersicht.pdf@2003-02-01"),
                                 QString::fromUtf8("Ärger [1]*?.txt@2003-02-01")};
    const QList<SearchCase> Cases = {
        {"partial, any case",
         "LETTER",
         true,
         false,
         true,
         {"letter.txt@2003-03-31", "Letter.TXT@2003-01-01"}},
        {"partial, ascending",
         "letter",
         true,
         false,
         false,
         {"Letter.TXT@2003-01-01", "letter.txt@2003-03-31"}},
        {"exact",
         "letter.txt",
         false,
         false,
         true,
         {"letter.txt@2003-03-31", "Letter.TXT@2003-01-01"}},
        {"exact needs the whole name", "letter", false, false, true, {}},
        {"empty name, partial: everything in range", "", true, false, true, InRange},
        {"nothing typed at all, partial: everything in range", QString(), true, false, true,
         InRange},
        // A capital outside A-Z, typed as it was stored; the rest of the
        // name in any case.
        {"a capital outside A-Z, partial",
         QString::fromUtf8("Übersicht"),
         true,
         false,
         true,
         {QString::fromUtf8("Übersicht.pdf@2003-02-01")}},
        {"a capital outside A-Z, other letters in capitals",
         QString::fromUtf8("ÜBERSICHT"),
         true,
         false,
         true,
         {QString::fromUtf8("Übersicht.pdf@2003-02-01")}},
        {"a capital outside A-Z, exact",
         QString::fromUtf8("Übersicht.PDF"),
         false,
         false,
         true,
         {QString::fromUtf8("Übersicht.pdf@2003-02-01")}},
        // Typed in lower case, as the window makes it: SQLite's LOWER()
        // keeps the stored "Ü".
        {"a letter outside A-Z in lower case, partial",
         QString::fromUtf8("übersicht"),
         true,
         false,
         true,
         {QString::fromUtf8("Übersicht.pdf@2003-02-01")}},
        {"a letter outside A-Z in lower case, exact",
         QString::fromUtf8("übersicht.pdf"),
         false,
         false,
         true,
         {QString::fromUtf8("Übersicht.pdf@2003-02-01")}},
        {"a letter outside A-Z in lower case, not the whole name",
         QString::fromUtf8("übersicht"),
         false,
         false,
         true,
         {}},
        {"pattern characters beside a letter outside A-Z are characters",
         QString::fromUtf8("ärger [1]*?"),
         true,
         false,
         true,
         {QString::fromUtf8("Ärger [1]*?.txt@2003-02-01")}},
        {"pattern characters beside a letter outside A-Z match only themselves",
         QString::fromUtf8("ärger [1]xy"),
         true,
         false,
         true,
         {}},
        {"a quote is a character", "it's", true, false, true, {"it's.txt@2003-02-01"}},
        {"a percent sign is a character", "50%", true, false, true, {"50%.txt@2003-02-01"}},
        {"an underscore is a character", "a_b", true, false, true, {"a_b.txt@2003-02-01"}},
        // Fewer than three characters: no run of three to look up.
        {"two characters", "IT", true, false, true, {"it's.txt@2003-02-01"}},
        {"two characters, one a pattern character",
         "_b",
         true,
         false,
         true,
         {"a_b.txt@2003-02-01"}},
        {"rejects ignore the dates", "letter", true, true, true, {"Secret LETTER@"}},
    };
    for (const SearchCase &C : Cases) {
        SCOPED_TRACE(C.name);
        TFindCriteria Q;
        Q.Name = C.Typed;
        Q.Partial = C.Partial;
        Q.Rejects = C.Rejects;
        Q.Descending = C.Descending;
        Q.Start = QDate(2003, 1, 1);
        Q.End = QDate(2003, 3, 31);
        ASSERT_TRUE(F.Search(Q));
        QStringList Got = Names(F.Results);
        // Names that differ in case only sort by the engine's collation.
        EXPECT_EQ(QSet<QString>(Got.begin(), Got.end()),
                  QSet<QString>(C.Expected.begin(), C.Expected.end()))
            << Got.join(", ").toStdString();
        EXPECT_EQ(F.Status, QString::number(C.Expected.size()) + " matching files");
        // The machine of each row's disc, from the table of backup discs;
        // for rejects, why each was left out, from the table of reasons.
        QStringList Columns = {"FILE_NAME", "FILE_DATE",    "BACKUP_DATE", "FILE_SIZE",
                               "REJECTED",  "TEST",         "SESSION_NO",  "DISK_ID",
                               "FILE_PATH", "PROJECT_NAME", "MACHINE"};
        if (C.Rejects) Columns << "REASON";
        EXPECT_EQ(F.Results.Columns, Columns);
    }
}

TEST_P(FindFileTest, TheOrderOfDates) {
    Add({Row("a.txt", At(2003, 1, 5), At(2003, 6, 1)), Row("a.txt", At(2003, 1, 9), At(2003, 6, 1)),
         Row("a.txt", At(2003, 1, 7), At(2003, 6, 1))});
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    TFindCriteria Q{"a.txt", false, QDate(2003, 1, 1), QDate(2003, 12, 31), true, false};
    ASSERT_TRUE(F.Search(Q));
    EXPECT_EQ(Names(F.Results),
              QStringList({"a.txt@2003-01-09", "a.txt@2003-01-07", "a.txt@2003-01-05"}));
    Q.Descending = false;
    ASSERT_TRUE(F.Search(Q));
    EXPECT_EQ(Names(F.Results),
              QStringList({"a.txt@2003-01-05", "a.txt@2003-01-07", "a.txt@2003-01-09"}));
}

TEST_P(FindFileTest, ThePaneShowsPlaceholdersAndValuesAndRunsAsShown) {
    Add(SearchRows());
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    TFindCriteria Q{"It's", true, QDate(2003, 1, 1), QDate(2003, 3, 31), true, false};
    ASSERT_TRUE(F.Search(Q));
    EXPECT_TRUE(F.PaneText.contains("    LOWER(FILE_NAME) LIKE :name ESCAPE '\\'\n"));
    EXPECT_TRUE(F.PaneText.contains("    FILE_DATE >= :start\nAND\n    FILE_DATE <= :end\n"));
    // SQLite narrows the rows with its index of parts of names, and says so.
    const QString Parts = Postgres() ? "" : "\n-- :parts = '\"it''s\"'";
    EXPECT_TRUE(F.PaneText.endsWith("\n-- :name = '%it''s%'" + Parts +
                                    "\n-- :start = TIMESTAMP '2003-01-01 00:00:00.000'"
                                    "\n-- :end = TIMESTAMP '2003-04-01 00:00:00.000'"))
        << F.PaneText.toStdString();
    EXPECT_FALSE(F.PaneText.contains("2003-01-01'") && F.PaneText.contains(">= '"));
    // Run query runs the pane's text, values included.
    F.Results = {};
    ASSERT_TRUE(F.RunQuery(F.PaneText));
    EXPECT_EQ(Names(F.Results), QStringList{"it's.txt@2003-02-01"});
    // Edited: another name in the value line.
    QString Edited = F.PaneText;
    Edited.replace("'%it''s%'", "'%50\\%%'");
    Edited.replace("'\"it''s\"'", "'\"50%\"'");
    ASSERT_TRUE(F.RunQuery(Edited));
    EXPECT_EQ(Names(F.Results), QStringList{"50%.txt@2003-02-01"});
    // And what the user typed by hand.
    ASSERT_TRUE(
        F.RunQuery("SELECT FILE_NAME, FILE_DATE FROM BACKHIST WHERE FILE_NAME = 'axb.txt'"));
    EXPECT_EQ(F.Status, "1 matching files");
    EXPECT_FALSE(F.RunQuery("SELEKT nothing"));
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("SQL error - \r\n\r\n"));
}

// A search text with line breaks (pasted into the name) stays inside its
// value line: the pane shows it escaped, and running the pane runs the
// search, not the rest of the text as SQL.
TEST_P(FindFileTest, ALineBreakInTheNameStaysInItsValue) {
    Add(SearchRows());
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    const QList<QString> Typed = {
        QStringLiteral("x'\nDELETE FROM BACKHIST;--"),
        QStringLiteral("x\r\nDROP TABLE BACKHIST;\n-- :name = '%'"),
        QStringLiteral("a\tb\\n") + QChar(0x2028) + QStringLiteral("DELETE FROM BACKHIST") +
            QChar(0x85) + QStringLiteral(";"),
    };
    for (const QString &Name : Typed) {
        SCOPED_TRACE(Name.toStdString());
        TFindCriteria Q{Name, true, QDate(2003, 1, 1), QDate(2003, 3, 31), true, false};
        ASSERT_TRUE(F.Search(Q));
        const THistorySql Sql = SearchSql(Q, TSearchTraits::Of(*Store));
        // One pane line per statement line and per value, and no other.
        const QStringList Lines = F.PaneText.split(QLatin1Char('\n'));
        EXPECT_EQ(Lines.size(), Sql.Lines.size() + Sql.Values.size()) << F.PaneText.toStdString();
        for (const QString &L : Lines) {
            EXPECT_FALSE(L.contains(QLatin1Char('\r')) || L.contains(QChar(0x2028)) ||
                         L.contains(QChar(0x85)))
                << L.toStdString();
            EXPECT_FALSE(L.startsWith("DELETE") || L.startsWith("DROP")) << L.toStdString();
        }
        // The pane stands for the same statement and values.
        const THistorySql Back = ParseSqlPane(F.PaneText);
        EXPECT_EQ(Back.Lines, Sql.Lines);
        ASSERT_EQ(Back.Values.size(), Sql.Values.size());
        for (int I = 0; I < Sql.Values.size(); ++I)
            EXPECT_EQ(Back.Values[I].second.toString(), Sql.Values[I].second.toString());
        ASSERT_TRUE(F.RunQuery(F.PaneText)) << Dialogs.Texts().join("|").toStdString();
        EXPECT_EQ(F.Results.Count(), 0);
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM BACKHIST").Rows.value(0).value(0).toInt(),
              SearchRows().size());
}

TEST_P(FindFileTest, RollBackListNewestFirst) {
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    F.Activate();
    EXPECT_FALSE(F.RollBackEnabled);
    EXPECT_TRUE(F.RollBackTexts.isEmpty());

    const QDateTime R1 = At(2003, 5, 1, 10, 0, 0).addMSecs(250), R2 = At(2003, 5, 2, 9, 30, 5),
                    R3 = At(2003, 5, 3, 8, 0, 0);
    THistoryRow Tested = Row("e", R3, R3);
    Tested.TestWrite = "Y";
    Tested.ProjectName = "Photos";
    Add({Row("a", R1, R1), Row("b", R1, R1), Row("c", R2, R2), Row("d", R2, R2, "Y"), Tested});
    F.Activate();
    EXPECT_TRUE(F.RollBackEnabled);
    ASSERT_EQ(F.RollBackDates, QList<QDateTime>({R3, R2, R1}));
    // Each run by its date, its project and the files a roll back restores
    // (a reject restores nothing, nor does a test write).
    const auto Day = [](int D) {
        return QLocale().toString(QDate(2003, 5, D), QLocale::ShortFormat);
    };
    EXPECT_EQ(F.RollBackTexts, QStringList({Day(3) + " 08:00:00 - Photos, test write (nothing to "
                                                     "restore)",
                                            Day(2) + " 09:30:05 - Office, 1 file",
                                            Day(1) + " 10:00:00 - Office, 2 files"}));
}

TEST_P(FindFileTest, TrimRemovesWhatWasLoggedBeforeMidnightOfTheTidyDate) {
    Add({Row("before", At(2003, 1, 1), At(2003, 5, 31, 23, 59)),
         Row("rejected", {}, At(2003, 5, 31, 23, 59, 59), "Y"),
         Row("after", At(2003, 1, 1), At(2003, 6, 1, 0, 1))});
    // What reading back the sessions found: the run before the tidy date
    // had two files fail (a row each), the run after it none.
    {
        std::unique_ptr<IHistoryAppender> A;
        ASSERT_TRUE(Store->BeginAppend(&A).Ok);
        auto Checked = [](const QDateTime &Backup, int Failed, const QString &Path) {
            THistoryVerifyRow V;
            V.DiskId = "Office_00001";
            V.SessionNo = 1;
            V.BackupDate = Backup;
            V.Verified = Backup.addSecs(60);
            V.FilesChecked = 3;
            V.FilesFailed = Failed;
            V.FailedPath = Path;
            V.Failure = Path.isEmpty() ? QString() : QStringLiteral("differs");
            return V;
        };
        A->AddVerification(Checked(At(2003, 5, 31, 23, 59), 2, "/home/alice/Data/before"));
        A->AddVerification(Checked(At(2003, 5, 31, 23, 59), 2, "/home/alice/Data/other"));
        A->AddVerification(Checked(At(2003, 6, 1, 0, 1), 0, QString()));
        ASSERT_TRUE(A->Commit({}).Ok);
    }
    ASSERT_EQ(Query("SELECT * FROM BACKVERIFY").Count(), 3);
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(F));
    F.Activate();
    ASSERT_EQ(F.RollBackDates.size(), 3);

    Dialogs.Answers = {TModalResult::No};
    EXPECT_FALSE(F.Trim(QDate(2003, 6, 1)));
    EXPECT_EQ(Query("SELECT * FROM BACKHIST").Count(), 3);
    EXPECT_EQ(Query("SELECT * FROM BACKVERIFY").Count(), 3);
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Text,
              "           WARNING\r\n\r\nYou are about to remove all backup data\r\nearlier than " +
                  QLocale().toString(QDate(2003, 6, 1), QLocale::ShortFormat) +
                  "\r\n\r\nAre you sure you wish to continue?");
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn!");

    Dialogs.Answers = {TModalResult::Yes};
    ASSERT_TRUE(F.Trim(QDate(2003, 6, 1)));
    const THistoryRows Left = Query("SELECT FILE_NAME FROM BACKHIST");
    ASSERT_EQ(Left.Count(), 1);
    EXPECT_EQ(Left.Value(0, "FILE_NAME").toString(), "after");
    EXPECT_EQ(F.RollBackDates.size(), 1);
    const THistoryRows Checks = Query("SELECT BACKUP_DATE, FILES_FAILED FROM BACKVERIFY");
    ASSERT_EQ(Checks.Count(), 1);
    EXPECT_EQ(Checks.Value(0, "BACKUP_DATE").toDateTime(), At(2003, 6, 1, 0, 1));
    EXPECT_EQ(Checks.Value(0, "FILES_FAILED").toInt(), 0);
    EXPECT_TRUE(F.PaneText.startsWith("DELETE FROM BACKHIST\nWHERE\n    BACKUP_DATE < :tidy;\n"
                                      "-- :tidy = TIMESTAMP '2003-06-01 00:00:00.000'"));
}

// SQLite narrows a partial match with the index of parts of names; what
// it finds must be what a plain scan finds, whatever the typed text holds,
// and stay so when rows are trimmed, changed, or added behind the index's
// back.  PostgreSQL's index of parts of names serves the plain statement
// itself (HistoryIndexTest).
TEST_P(FindFileTest, TheNameIndexGivesThePlainScansResults) {
    if (Postgres()) {
        EXPECT_FALSE(Store->HasNameIndex());
        return;
    }
    ASSERT_TRUE(Store->HasNameIndex());
    QList<THistoryRow> Rows = SearchRows();
    const QDateTime B = At(2003, 4, 1);
    for (const char *N : {"\xc3\x84rger.txt", "\xc3\xa4rger-klein.txt", "say \"hi\".txt",
                          "back\\slash.txt", "LETTERBOX", "ab"})
        Rows << Row(QString::fromUtf8(N), At(2003, 2, 2), B);
    Add(Rows);
    const auto Same = [&](const QString &Typed, int AtLeast) {
        SCOPED_TRACE(Typed.toStdString());
        TFindCriteria C{Typed, true, QDate(2003, 1, 1), QDate(2003, 3, 31), true, false};
        THistoryRows Plain, Indexed;
        const THistorySql Scan = SearchSql(C), Narrowed = SearchSql(C, {.NameIndex = true});
        ASSERT_TRUE(Store->RunQuery(Scan, &Plain).Ok);
        ASSERT_TRUE(Store->RunQuery(Narrowed, &Indexed).Ok);
        EXPECT_EQ(Indexed.Rows, Plain.Rows);
        EXPECT_GE(Plain.Count(), AtLeast);
        EXPECT_EQ(Narrowed.Text().contains("BACKHIST_NAMES MATCH :parts"),
                  Typed.toUcs4().size() >= 3);
    };
    for (const QString &T :
         {QString("letter"), QString("TTER.t"), QString("50%"), QString("a_b"), QString("it's"),
          QString("\"hi\""), QString("k\\s"), QString::fromUtf8("\xc3\xa4rger"), QString("rger"),
          QString("le"), QString("zzz"), QString("")})
        Same(T, 0);
    Same("letter", 3);
    Same("rger", 2);

    // The plan looks rows up through the index.
    const THistorySql Narrowed = SearchSql(
        {"letter", true, QDate(2003, 1, 1), QDate(2003, 3, 31), true, false}, {.NameIndex = true});
    THistorySql Plan = Narrowed;
    Plan.Lines.prepend("EXPLAIN QUERY PLAN");
    THistoryRows Steps;
    ASSERT_TRUE(Store->RunQuery(Plan, &Steps).Ok);
    QStringList Details;
    for (const QVariantList &R : Steps.Rows)
        Details << R.last().toString();
    EXPECT_TRUE(Details.join("|").contains("VIRTUAL TABLE")) << Details.join("|").toStdString();

    // Trimmed, changed and added rows: the triggers keep the index in step.
    Sql("DELETE FROM BACKHIST WHERE FILE_NAME = 'LETTERBOX'");
    Sql("UPDATE BACKHIST SET FILE_NAME = 'renamed-letter.txt' WHERE FILE_NAME = 'axb.txt'");
    Same("letter", 3);
    Same("renamed", 1);
    // Rows added while the triggers were gone: the next opening sees the
    // index behind the table and fills it again.
    Sql("DROP TRIGGER BACKHIST_NAMES_ADD");
    Sql("INSERT INTO BACKHIST (FILE_NAME, FILE_DATE, BACKUP_DATE, REJECTED_FILE, TEST_WRITE) "
        "VALUES ('late-letter.txt', '2003-02-03T12:00:00.000', '2003-04-01T12:00:00.000', "
        "'N', 'N')");
    Store->Close();
    OpenStore();
    ASSERT_TRUE(Store->HasNameIndex());
    Same("late-letter", 1);
}

TEST_P(FindFileTest, ACreationFailureIsShown) {
    Settings->WriteString("Selected Db", "Nowhere");
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    EXPECT_FALSE(qbtest::Created(F));
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("Exception logging to Database -"));
}

// The window's logic waits for the password without holding the thread:
// nothing is opened, nothing said, until the store has answered; then the
// search works with the password that came.
TEST_P(FindFileTest, CreationGoesOnWhenThePasswordHasCome) {
    Add(SearchRows());
    // SQLite takes no login: a user all the same, so that there is a
    // password to wait for.
    const QString Who = User.isEmpty() ? QString("alice") : User;
    const QString Pass = User.isEmpty() ? QString("not-needed") : Password;
    Settings->WriteString("User name", Who);
    Secrets.Map[HistoryPasswordKey(Who)] = Pass;
    Secrets.Mode = MemorySecrets::TMode::Hold;
    TFindFile F(*Settings, *Store, Dialogs, &Secrets);
    std::optional<bool> Connected;
    F.Create([&](bool C) { Connected = C; });
    EXPECT_TRUE(F.Waiting());
    EXPECT_EQ(Secrets.HeldRequests(), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Connected.has_value());
    EXPECT_TRUE(F.IndexTarget().Password.isEmpty());
    Secrets.Release();
    ASSERT_TRUE(qbtest::TurnUntil([&] { return Connected.has_value(); }));
    EXPECT_TRUE(*Connected);
    EXPECT_EQ(F.IndexTarget().Password, Pass);
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
    ASSERT_TRUE(
        F.Search({"letter.txt", false, QDate(1980, 1, 1), QDate::currentDate(), false, false}));
    EXPECT_GT(F.Results.Count(), 0);
}

QB_BOTH_ENGINES(FindFileTest);

TEST(SqlPane, ValuesRoundTrip) {
    THistorySql S;
    S.Lines = {"SELECT * FROM BACKHIST", "WHERE FILE_NAME = :name AND SESSION_NO = :n",
               "AND BACKUP_DATE < :d"};
    S.Values = {{":name", QVariant(QString("it's"))},
                {":n", QVariant(4)},
                {":d", QVariant(At(2003, 6, 1, 0, 0, 0))}};
    const THistorySql P = ParseSqlPane(SqlPaneText(S));
    EXPECT_EQ(P.Lines, S.Lines);
    ASSERT_EQ(P.Values.size(), 3);
    EXPECT_EQ(P.Values[0].second.toString(), "it's");
    EXPECT_EQ(P.Values[1].second.toLongLong(), 4);
    EXPECT_EQ(P.Values[2].second.toDateTime(), At(2003, 6, 1, 0, 0, 0));
    // A value line for a placeholder the text no longer has is dropped.
    const THistorySql Q = ParseSqlPane("SELECT 1\n-- :gone = 'x'");
    EXPECT_TRUE(Q.Values.isEmpty());
    EXPECT_EQ(Q.Lines, QStringList{"SELECT 1"});
}

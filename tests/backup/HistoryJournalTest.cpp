// The history journal: rows kept for a later run, read back exactly, and
// written once into the history on SQLite and PostgreSQL.
#include "HistoryJournal.h"
#include "HistoryFixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

QDateTime At(int D, int H, int Mi, int S, int Ms = 0) {
    return QDateTime(QDate(2024, 3, D), QTime(H, Mi, S, Ms));
}

THistoryRow Row(const QString &Name, int Session = 2, const QString &Rejected = "N") {
    THistoryRow R;
    R.FileName = Name;
    R.FileDate = Rejected == "Y" ? QDateTime() : At(4, 10, 20, 30);
    R.FileSize = Rejected == "Y" ? 0 : 1234;
    R.BackupDate = At(5, 22, 30, 1, 250);
    R.RejectedFile = Rejected;
    R.DiskId = QStringLiteral("Office_00001");
    R.SessionNo = Session;
    R.FilePath = QStringLiteral("/home/alice/Data/");
    R.ProjectName = QStringLiteral("Office");
    return R;
}

void ExpectSame(const THistoryRow &A, const THistoryRow &B) {
    EXPECT_EQ(A.FileName, B.FileName);
    EXPECT_EQ(A.FileDate, B.FileDate);
    EXPECT_EQ(A.FileDate.isValid(), B.FileDate.isValid());
    EXPECT_EQ(A.FileSize, B.FileSize);
    EXPECT_EQ(A.BackupDate, B.BackupDate);
    EXPECT_EQ(A.TestWrite, B.TestWrite);
    EXPECT_EQ(A.RejectedFile, B.RejectedFile);
    EXPECT_EQ(A.DiskId, B.DiskId);
    EXPECT_EQ(A.SessionNo, B.SessionNo);
    EXPECT_EQ(A.FilePath, B.FilePath);
    EXPECT_EQ(A.ProjectName, B.ProjectName);
    EXPECT_EQ(A.Reason, B.Reason);
}

} // namespace

// Every name comes back as it was: the characters the format uses, line
// ends and other controls, lone surrogates, characters beyond the BMP.
TEST(HistoryJournal, KeepsEveryRowExactly) {
    QTemporaryDir Tmp;
    THistoryJournal J(Tmp.path(), QStringLiteral("Office/../db"));
    EXPECT_EQ(QFileInfo(J.Path()).absolutePath(), QDir(Tmp.path()).absolutePath());
    QList<THistoryRow> Rows;
    for (const QString &Name :
         {QStringLiteral("plain.txt"), QStringLiteral("tab\there"), QStringLiteral("line\nend\r"),
          QStringLiteral("back\\slash\\t"), QStringLiteral("row\tend\t1"),
          QString(QChar(0xD800)) + QStringLiteral("lone"), QStringLiteral("\U0001F600 smile"),
          QStringLiteral("c1") + QChar(0x85) + QChar(0x2028), QStringLiteral("")}) {
        THistoryRow R = Row(Name);
        R.FilePath = QStringLiteral("/a\tb/\n/");
        Rows << R;
    }
    Rows << Row(QStringLiteral("*** REJECTED PATH ***"), 2, "Y");
    Rows.last().FileSize = 3'000'000'000LL;
    // Why it was left out goes with it, whatever characters it holds.
    Rows.last().Reason = QStringLiteral("Permission denied\tby\nthe \\server");
    Rows << Row(QStringLiteral("unreadable.db"), 2, "Y");
    QString Error;
    ASSERT_TRUE(J.Add(Rows, QStringLiteral("database is locked\nreally"), &Error))
        << Error.toStdString();
    ASSERT_TRUE(J.Add({Row("second")}, QStringLiteral("again"), &Error));
    QList<THistoryJournalBatch> Back;
    QStringList Notes;
    ASSERT_TRUE(J.Read(&Back, &Error, &Notes)) << Error.toStdString();
    EXPECT_TRUE(Notes.isEmpty()) << Notes.join('\n').toStdString();
    ASSERT_EQ(Back.size(), 2);
    EXPECT_EQ(Back[0].Reason, "database is locked\nreally");
    ASSERT_EQ(Back[0].Rows.size(), Rows.size());
    for (int I = 0; I < Rows.size(); ++I) {
        SCOPED_TRACE(I);
        ExpectSame(Back[0].Rows[I], Rows[I]);
    }
    EXPECT_EQ(J.RowCount(), Rows.size() + 1);
    // One line per row: no raw line end of a value splits one.
    QFile F(J.Path());
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_EQ(F.readAll().count('\n'), 1 + 2 * 2 + Rows.size() + 1);
}

// A batch cut short (the program ended while appending it) is skipped and
// said; the batches before and after it stand, and the next append starts
// on a line of its own.
TEST(HistoryJournal, AnUnfinishedBatchIsSkippedAndSaid) {
    QTemporaryDir Tmp;
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    QString Error;
    ASSERT_TRUE(J.Add({Row("first")}, "one", &Error));
    {
        QFile F(J.Path());
        ASSERT_TRUE(F.open(QIODevice::Append));
        const QByteArray Whole = THistoryJournal::BatchText({Row("cut1"), Row("cut2")}, "two");
        F.write(Whole.left(Whole.size() - 20));
    }
    ASSERT_TRUE(J.Add({Row("third")}, "three", &Error));
    QList<THistoryJournalBatch> Back;
    QStringList Notes;
    ASSERT_TRUE(J.Read(&Back, &Error, &Notes));
    ASSERT_EQ(Back.size(), 2);
    EXPECT_EQ(Back[0].Rows.value(0).FileName, "first");
    EXPECT_EQ(Back[1].Rows.value(0).FileName, "third");
    EXPECT_EQ(Notes.size(), 1) << Notes.join('\n').toStdString();
    // A file that is no journal is left alone.
    THistoryJournal Other(Tmp.path(), QStringLiteral("Other"));
    {
        QFile F(Other.Path());
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("something else\n");
    }
    EXPECT_FALSE(Other.Read(&Back, &Error));
    EXPECT_TRUE(Error.contains("is not a history journal")) << Error.toStdString();
}

class HistoryJournalTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        OpenStore();
        ASSERT_TRUE(Store->CreateHistoryTable().Ok);
    }
    int Count(const QString &Where) {
        return Query("SELECT COUNT(*) FROM BACKHIST WHERE " + Where).Rows.value(0).value(0).toInt();
    }
};

// Rows the history holds already are not written again (a commit thought
// lost that went through; a session read back from the disc meanwhile);
// a row the engine refuses stays; a second replay after the refusal is
// lifted writes it, and the journal goes.
TEST_P(HistoryJournalTest, WritesEachRowOnceAndKeepsWhatIsRefused) {
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    // Already in the history: a's row of session 2 (logged at another time,
    // as a repair from the disc does) and the reject of the same run.
    THistoryRow ARepaired = Row("a.txt");
    ARepaired.BackupDate = At(5, 22, 29, 0);
    const THistoryRow Reject = Row("GONE", 2, "Y");
    {
        std::unique_ptr<IHistoryAppender> A;
        ASSERT_TRUE(Store->BeginAppend(&A).Ok);
        A->Append(ARepaired);
        A->Append(Reject);
        ASSERT_TRUE(A->Commit({}).Ok);
    }
    // A test write of the same session number is another run's row.
    THistoryRow TestA = Row("a.txt");
    TestA.TestWrite = "Y";
    QString Error;
    ASSERT_TRUE(J.Add({Row("a.txt"), Row("b.txt"), Reject, TestA}, "locked", &Error));
    ASSERT_TRUE(J.Add({Row("bad.txt"), Row("c.txt", 3)}, "full", &Error));
    RefuseNames("bad%");

    QStringList Lines;
    TJournalReplay R = ReplayHistoryJournal(*Store, J, [&](const QString &L) { Lines << L; });
    EXPECT_FALSE(R.Ok);
    EXPECT_EQ(R.Written, 3); // b, the test write, c
    EXPECT_EQ(R.AlreadyThere, 2);
    EXPECT_EQ(R.Left, 1);
    EXPECT_EQ(Count("FILE_NAME = 'a.txt' AND TEST_WRITE = 'N'"), 1);
    EXPECT_EQ(Count("FILE_NAME = 'a.txt' AND TEST_WRITE = 'Y'"), 1);
    EXPECT_EQ(Count("FILE_NAME = 'GONE'"), 1);
    EXPECT_EQ(Count("FILE_NAME = 'b.txt'"), 1);
    EXPECT_EQ(Count("FILE_NAME = 'c.txt' AND SESSION_NO = 3"), 1);
    EXPECT_EQ(Count("FILE_NAME = 'bad.txt'"), 0);
    EXPECT_EQ(J.RowCount(), 1);
    EXPECT_TRUE(Lines.filter("1 row left in the history journal").size() == 1)
        << Lines.join('\n').toStdString();

    // The same journal again, after the refusal is gone: only bad.txt.
    Sql(Postgres() ? "DROP TRIGGER qb_refuse ON BACKHIST" : "DROP TRIGGER qb_refuse");
    R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.Written, 1);
    EXPECT_EQ(Count("FILE_NAME = 'bad.txt'"), 1);
    EXPECT_FALSE(J.Exists());
    EXPECT_EQ(Count("1 = 1"), 6);
    // The written rows are the kept rows, dates and all.
    const THistoryRows B =
        Query("SELECT FILE_DATE, BACKUP_DATE, FILE_SIZE FROM BACKHIST WHERE FILE_NAME = 'b.txt'");
    ASSERT_EQ(B.Count(), 1);
    EXPECT_EQ(B.Value(0, "FILE_DATE").toDateTime(), At(4, 10, 20, 30));
    EXPECT_EQ(B.Value(0, "BACKUP_DATE").toDateTime(), At(5, 22, 30, 1, 250));
    EXPECT_EQ(B.Value(0, "FILE_SIZE").toLongLong(), 1234);
}

// A history that cannot be written keeps the journal as it is.
TEST_P(HistoryJournalTest, ADatabaseThatCannotBeWrittenLeavesTheJournal) {
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    QString Error;
    ASSERT_TRUE(J.Add({Row("a.txt"), Row("b.txt")}, "locked", &Error));
    Sql("DROP TABLE BACKHIST");
    const TJournalReplay R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_FALSE(R.Ok);
    EXPECT_EQ(R.Left, 2);
    EXPECT_FALSE(R.Error.isEmpty());
    EXPECT_EQ(J.RowCount(), 2);
}

// What reading a session back found is kept with the run's rows and goes
// into BACKVERIFY with them, exactly and once: a second replay of the same
// batch finds it there.
TEST_P(HistoryJournalTest, AReadBackIsKeptWithItsRowsAndWrittenOnce) {
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    THistoryVerifyRow V;
    V.DiskId = QStringLiteral("Office_00001");
    V.SessionNo = 2;
    V.BackupDate = At(5, 22, 30, 1, 250);
    V.Verified = At(5, 22, 31, 7);
    V.FilesChecked = 4;
    V.FilesFailed = 2;
    V.FailedPath = QStringLiteral("/home/alice/Data/tab\there\nand a line");
    V.Failure = QStringLiteral("cannot be read (sector 1234: MEDIUM ERROR)");
    THistoryVerifyRow W = V;
    W.FailedPath = QStringLiteral("/home/alice/Data/b.txt");
    W.Failure = QStringLiteral("differs from what was written");
    QString Error;
    ASSERT_TRUE(J.Add({Row("a.txt"), Row("b.txt")}, "locked", &Error, {V, W}))
        << Error.toStdString();
    QList<THistoryJournalBatch> Back;
    ASSERT_TRUE(J.Read(&Back, &Error));
    ASSERT_EQ(Back.size(), 1);
    ASSERT_EQ(Back[0].Verify.size(), 2);
    EXPECT_EQ(Back[0].Verify[0].FailedPath, V.FailedPath);
    EXPECT_EQ(Back[0].Verify[0].Verified, V.Verified);
    EXPECT_EQ(Back[0].Verify[1].Failure, W.Failure);

    TJournalReplay R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.Written, 2);
    EXPECT_EQ(R.Verifications, 2);
    EXPECT_FALSE(J.Exists());
    const auto Verifications = [&] {
        return Query("SELECT SESSION_NO, VERIFIED, FILES_CHECKED, FILES_FAILED, FAILED_PATH, "
                     "FAILURE FROM BACKVERIFY ORDER BY FAILED_PATH");
    };
    THistoryRows Rows = Verifications();
    ASSERT_EQ(Rows.Count(), 2);
    EXPECT_EQ(Rows.Value(0, "FAILED_PATH").toString(), W.FailedPath);
    EXPECT_EQ(Rows.Value(1, "FAILED_PATH").toString(), V.FailedPath);
    EXPECT_EQ(Rows.Value(1, "FAILURE").toString(), V.Failure);
    EXPECT_EQ(Rows.Value(1, "VERIFIED").toDateTime(), V.Verified);
    EXPECT_EQ(Rows.Value(1, "FILES_CHECKED").toInt(), 4);
    EXPECT_EQ(Rows.Value(1, "FILES_FAILED").toInt(), 2);

    // The same batch again (a commit thought lost that went through).
    ASSERT_TRUE(J.Add({Row("a.txt"), Row("b.txt")}, "locked", &Error, {V, W}));
    R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.AlreadyThere, 2);
    EXPECT_EQ(R.Verifications, 0);
    EXPECT_EQ(Verifications().Count(), 2);
    EXPECT_FALSE(J.Exists());
}

// A read-back whose rows the database cannot take stays in the journal.
TEST_P(HistoryJournalTest, AReadBackTheDatabaseCannotTakeStays) {
    THistoryJournal J(Tmp.path(), QStringLiteral("TestDb"));
    THistoryVerifyRow V;
    V.DiskId = QStringLiteral("Office_00001");
    V.SessionNo = 2;
    V.BackupDate = At(5, 22, 30, 1);
    V.Verified = At(5, 22, 31, 7);
    V.FilesChecked = 3;
    QString Error;
    ASSERT_TRUE(J.Add({Row("a.txt")}, "locked", &Error, {V}));
    Sql("DROP TABLE BACKHIST");
    const TJournalReplay R = ReplayHistoryJournal(*Store, J, {});
    EXPECT_FALSE(R.Ok);
    QList<THistoryJournalBatch> Back;
    ASSERT_TRUE(J.Read(&Back, &Error));
    ASSERT_EQ(Back.size(), 1);
    EXPECT_EQ(Back[0].Rows.size(), 1);
    EXPECT_EQ(Back[0].Verify.size(), 1);
}

QB_BOTH_ENGINES(HistoryJournalTest);

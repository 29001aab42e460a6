// Logging a burn into the history, on SQLite and PostgreSQL.
#include "HistoryLog.h"
#include "BackupImage.h"
#include "HistoryFixture.h"
#include "HistoryJournal.h"
#include "ImageFolders.h"
#include "MemorySecrets.h"
#include "TaskWait.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

// Fixture for logging one burn: each test fills Image with files made under Src, calls Log to run
// LogBurnToHistory against the fixture's Store, then reads BACKHIST back with Rows; State, Burner
// and Image are shared by these helpers and reset in SetUp for every test.
class HistoryLogTest : public HistoryFixture {
protected:
    // The base SetUp runs first and a fatal failure there stops here, so no test runs with Tmp or
    // the store half made; the disc id set here reappears in every row's DISK_ID and in
    // Image.Start.
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        Src = QDir(Tmp.filePath("src")).absolutePath();
        State.BackupProjectPath = Tmp.filePath("projects/Office");
        State.SelectedDb = QStringLiteral("TestDb");
        State.DbUserName = User;
        State.DbPassword = Password;
        State.BackupDiscId = QStringLiteral("Office_00001");
        // The journal of rows that could not be written lives here.
        State.ProgramFolder = Tmp.filePath("home") + "/";
        // Image.Start opens a fresh image for the disc id with its identity file under Tmp; a test
        // that logs a second burn calls it again to drop the first burn's files.
        Image.Start(State.BackupDiscId, Tmp.filePath("quarnel.dki"));
    }

    // Opens the store, makes BACKHIST from Fields and closes it again; the default is the full
    // column set, while OldHistoryFields gives the narrow table whose values get cut.
    void CreateTable(const QList<THistoryField> &Fields = HistoryFields()) {
        OpenStore();
        const THistoryStatus S = Store->CreateTable(Fields);
        ASSERT_TRUE(S.Ok) << S.Error.toStdString();
        Store->Close();
    }

    // Writes Size bytes of 'x' at Src/Rel, making the parent folders first, and returns the full
    // path to hand to Image.Add; a size of 0 gives an empty file that a test may grow afterwards.
    QString File(const QString &Rel, qint64 Size = 10) {
        const QString P = Src + "/" + Rel;
        QDir().mkpath(QFileInfo(P).absolutePath());
        QFile F(P);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(QByteArray(Size, 'x'));
        return P;
    }

    // Lays the image out as a burn would, then logs it with the given burn error, test-write flag
    // and logging switch; log lines land in LogLines and the info text in Info, so tests can check
    // both after the call.
    THistoryOutcome Log(const QString &BurnError = {}, bool TestWrite = false, bool LogOn = true) {
        // The image as a burn lays it out (no drive here: as for a file).
        std::string Why;
        // LaidOutFiles is read only after PrepareFile has laid the image out; a failure shows its
        // reason in the expectation message.
        EXPECT_TRUE(Burner.Image().PrepareFile(Why)) << Why;
        const std::vector<TLaidOutFile> Files = Burner.Image().LaidOutFiles();
        // Burn keeps a pointer to Files, a local that lives until LogBurnToHistory returns, which
        // is as long as the record is used here.
        THistoryBurn Burn{State, Image.Root.get(), Burner, TestWrite, LogOn, BurnError, &Files};
        THistoryContext Ctx{Dialogs, [this](const QString &L) { LogLines << L; },
                            [this](const QString &T) { Info = T; }};
        return LogBurnToHistory(*Store, Burn, Ctx);
    }
    // A new journal object on each call, keyed by program folder and database name, so Exists and
    // RowCount report the file as it is at that moment.
    THistoryJournal Journal() const {
        return THistoryJournal(State.ProgramFolder, State.SelectedDb);
    }

    // Rows come sorted by REJECTED_FILE, then path, then name, so written rows ('N') precede
    // rejects ('Y') and tests can index them; Where is pasted into the SQL as it stands, so
    // callers pass fixed text only.
    THistoryRows Rows(const QString &Where = QStringLiteral("1 = 1")) {
        OpenStore();
        THistoryRows R = Query(QStringLiteral("SELECT * FROM BACKHIST WHERE ") + Where +
                               QStringLiteral(" ORDER BY REJECTED_FILE, FILE_PATH, FILE_NAME"));
        Store->Close();
        return R;
    }

    // True when any collected log line contains Part as a substring.
    bool Logged(const QString &Part) const {
        for (const QString &L : LogLines)
            if (L.contains(Part)) return true;
        return false;
    }

    // Burner is declared before Image because Image is built from it, and members are constructed
    // in declaration order.
    TNCDBurner Burner;
    TBackupImage Image{Burner};
    TMainState State;
    QString Src, Info;
};

// Three source files, one of them added as already on the disc, plus two rejects, give four rows:
// two written and two rejected.
TEST_P(HistoryLogTest, RowsOfABackupRun) {
    CreateTable();
    const QString A = File("Data/Letters/Brief.TXT", 1234);
    const QString Old = File("Data/Letters/old.txt");
    const QString Readme = File("Data/README", 77);
    Image.Add(A);
    Image.Add(Old, QStringLiteral("N")); // already on the disc: not logged again
    Image.Add(Readme);
    // One reject marks a whole folder with RejectedPathMarker, the other names a single file
    // inside Data.
    State.Rejected = {{Src + "/Data/Deep", RejectedPathMarker, {}},
                      {Src + "/Data", QStringLiteral("Very Long Name.doc"), {}}};
    // A session number of 0 comes back as 1 after logging, and every row carries that 1.
    State.SessionNumber = 0;

    // One second earlier, so that a BackupDate taken within the same second still compares as not
    // before it.
    const QDateTime Before = QDateTime::currentDateTime().addSecs(-1);
    const THistoryOutcome O = Log();
    EXPECT_TRUE(O.Attempted);
    EXPECT_TRUE(O.Complete);
    EXPECT_TRUE(O.Message.isEmpty());
    EXPECT_FALSE(Journal().Exists());
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Info, "Database updated.  Disk will now be re-read. Please wait.");
    EXPECT_TRUE(Logged("Updating database - please wait"));
    EXPECT_TRUE(Logged("Logging"));
    EXPECT_EQ(State.SessionNumber, 1);

    // Sorted order here: README under /Data/ precedes Brief.TXT under /Data/Letters/, then the
    // reject for /Data precedes the one for /Data/Deep.
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 4);
    EXPECT_EQ(R.Columns,
              QStringList({"FILE_NAME", "FILE_DATE", "FILE_SIZE", "BACKUP_DATE", "TEST_WRITE",
                           "REJECTED_FILE", "DISK_ID", "SESSION_NO", "FILE_PATH", "PROJECT_NAME"}));
    // Written rows: case kept, the extension-less file under its plain name.
    EXPECT_EQ(R.Value(0, "FILE_PATH").toString(), Src + "/Data/");
    EXPECT_EQ(R.Value(0, "FILE_NAME").toString(), "README");
    EXPECT_EQ(R.Value(0, "FILE_SIZE").toLongLong(), 77);
    EXPECT_EQ(R.Value(1, "FILE_PATH").toString(), Src + "/Data/Letters/");
    EXPECT_EQ(R.Value(1, "FILE_NAME").toString(), "Brief.TXT");
    EXPECT_EQ(R.Value(1, "FILE_SIZE").toLongLong(), 1234);
    // FILE_DATE must equal the date of the file's entry in the image and lie within 2 seconds of
    // the source file's modification time.
    const TFEntry *E = Burner.FindFile(
        Burner.FindDir(ImageFolderOf(Src + "/Data/Letters").toStdString()), "Brief.TXT");
    ASSERT_NE(E, nullptr);
    EXPECT_EQ(R.Value(1, "FILE_DATE").toDateTime(), ToQDateTime(E->DateTime));
    EXPECT_LE(qAbs(R.Value(1, "FILE_DATE").toDateTime().secsTo(QFileInfo(A).lastModified())), 2);
    // Reject rows: size 0, no date, the folder marker upper-cased.
    EXPECT_EQ(R.Value(2, "FILE_PATH").toString(), Src + "/Data");
    EXPECT_EQ(R.Value(2, "FILE_NAME").toString(), "Very Long Name.doc");
    EXPECT_EQ(R.Value(3, "FILE_PATH").toString(), Src + "/Data/Deep");
    EXPECT_EQ(R.Value(3, "FILE_NAME").toString(), "*** REJECTED PATH ***");
    EXPECT_EQ(R.Value(3, "FILE_SIZE").toLongLong(), 0);
    EXPECT_TRUE(R.Value(3, "FILE_DATE").isNull());
    // Columns every row shares: the first two are written files, the last two rejects, all from
    // the same disc, project, session and backup date.
    for (int I = 0; I < 4; ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(R.Value(I, "REJECTED_FILE").toString(), I < 2 ? "N" : "Y");
        EXPECT_EQ(R.Value(I, "TEST_WRITE").toString(), "N");
        EXPECT_EQ(R.Value(I, "DISK_ID").toString(), "Office_00001");
        EXPECT_EQ(R.Value(I, "PROJECT_NAME").toString(), "Office");
        EXPECT_EQ(R.Value(I, "SESSION_NO").toInt(), 1);
        EXPECT_EQ(R.Value(I, "BACKUP_DATE").toDateTime(), State.BackupDate);
    }
    EXPECT_GE(State.BackupDate, Before);
}

// With Rock Ridge a name too long for Joliet is written whole; its row says
// under which name Joliet and ISO 9660 readers see it.  A file of 6 GiB is
// logged with its whole size.
TEST_P(HistoryLogTest, AShortenedNameIsNotedAndASizeOf6GiBIsKeptWhole) {
    // Makes the table with CreateHistoryTable rather than through CreateTable and its field list.
    OpenStore();
    const THistoryStatus Made = Store->CreateHistoryTable();
    ASSERT_TRUE(Made.Ok) << Made.Error.toStdString();
    Store->Close();
    Burner.RockRidge = true;
    // A name of 198 characters (190 letters plus " été.txt") that Rock Ridge keeps whole.
    const QString Long = QString(190, QLatin1Char('l')) + QStringLiteral(" \u00e9t\u00e9.txt");
    Image.Add(File("Data/" + Long));
    const QString Big = File("Data/big.img", 0);
    // 6 << 30 = 6442450944 bytes, more than a 32-bit size can hold.
    const qint64 Size = qint64{6} << 30;
    ASSERT_TRUE(QFile::resize(Big, Size)); // sparse: nothing is read
    Image.Add(Big);
    Image.Add(File("Data/short.txt"));
    const THistoryOutcome O = Log();
    EXPECT_TRUE(O.Complete) << O.Message.toStdString();

    const THistoryRows R = Rows(QStringLiteral("FILE_NAME = 'big.img'"));
    ASSERT_EQ(R.Count(), 1);
    EXPECT_EQ(R.Value(0, "FILE_SIZE").toLongLong(), Size);
    OpenStore();
    // BACKREASON gets exactly one note, for the long name only; the large file and short.txt get
    // none.
    const THistoryRows Notes = Query(QStringLiteral("SELECT FILE_NAME, REASON FROM BACKREASON"));
    Store->Close();
    ASSERT_EQ(Notes.Count(), 1);
    EXPECT_EQ(Notes.Value(0, "FILE_NAME").toString(), Long);
    const QString Note = Notes.Value(0, "REASON").toString();
    EXPECT_TRUE(Note.startsWith("its name is shortened to \"")) << Note.toStdString();
    EXPECT_TRUE(Note.contains(QLatin1Char('~'))) << Note.toStdString();
}

// A nonzero session number is used as it stands (4 stays 4), and the test-write flag turns
// TEST_WRITE to 'Y'.
TEST_P(HistoryLogTest, FourthSessionAndTestWrite) {
    CreateTable();
    Image.Add(File("a.txt"));
    State.SessionNumber = 4;
    Log({}, /*TestWrite=*/true);
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 1);
    EXPECT_EQ(R.Value(0, "SESSION_NO").toInt(), 4);
    EXPECT_EQ(R.Value(0, "TEST_WRITE").toString(), "Y");
}

// With logging off nothing happens at all, even with an unknown database; with logging on but no
// project path, no log line and no row is written.
TEST_P(HistoryLogTest, NothingWithoutABackupOrWithLoggingOff) {
    CreateTable();
    Image.Add(File("a.txt"));
    State.Rejected = {{Src, "x", {}}};
    // Logging off: not even a connection (an unknown database would complain).
    State.SelectedDb = QStringLiteral("NoSuchDb");
    Log({}, false, /*LogOn=*/false);
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
    EXPECT_TRUE(LogLines.isEmpty());
    EXPECT_TRUE(Info.isEmpty());
    // A burn outside a backup.
    State.SelectedDb = QStringLiteral("TestDb");
    State.BackupProjectPath.clear();
    Log();
    EXPECT_TRUE(LogLines.isEmpty());
    EXPECT_EQ(Rows().Count(), 0);
}

// A burn error drops the written file's row but still logs the reject: 0 rows with 'N' and 1 with
// 'Y'.
TEST_P(HistoryLogTest, FailedBurnLogsNothingAsWritten) {
    CreateTable();
    Image.Add(File("a.txt"));
    State.Rejected = {{Src, "b.txt", {}}};
    Log(QStringLiteral("WRITER ERROR [0x03] MEDIUM ERROR"));
    EXPECT_EQ(Rows("REJECTED_FILE = 'N'").Count(), 0);
    EXPECT_EQ(Rows("REJECTED_FILE = 'Y'").Count(), 1);
    EXPECT_TRUE(Logged("Burn had errors - no file is logged as backed up"));
}

// Rows name what the image took from the project, not what a folder of the
// image happens to hold under a project file's name: here the earlier
// session's copy of a file the project selected but the build did not take.
TEST_P(HistoryLogTest, OnlyFilesTheImageTookFromTheProjectAreWritten) {
    // old.txt is in the project's image folder with flag "Y", and an earlier session's entry of
    // the same name and size 999 is put beside it; only kept.txt, which the image took from the
    // project, gets a row.
    CreateTable();
    const QString Kept = File("kept.txt", 5);
    Image.Add(Kept);
    const QString Old = File("old.txt", 7);
    Image.Node(Src)->AddFile(Old, QStringLiteral("Y"));
    TDEntry *Dir = Burner.FindDir(ImageFolderOf(Src).toStdString());
    ASSERT_NE(Dir, nullptr);
    TSearchRec Earlier;
    Earlier.Name = "old.txt";
    Earlier.Size = 999;
    ASSERT_TRUE(Burner.InsertFile(Dir, Earlier, "", 100, false)); // imported
    Log();
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 1);
    EXPECT_EQ(R.Value(0, "FILE_NAME").toString(), "kept.txt");
    EXPECT_EQ(R.Value(0, "FILE_SIZE").toLongLong(), 5);
}

TEST_P(HistoryLogTest, SizesBeyondTwoGigabytes) {
    CreateTable();
    const QString Big = File("big.bin");
    Image.Add(Big);
    // The size is set on the image entry after Add: the row's 3000000000 can come only from the
    // entry, since the source file holds 10 bytes.
    TFEntry *E = Burner.FindFile(Burner.FindDir(ImageFolderOf(Src).toStdString()), "big.bin");
    ASSERT_NE(E, nullptr);
    E->FileSize = 3'000'000'000LL;
    Log();
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 1);
    EXPECT_EQ(R.Value(0, "FILE_SIZE").toLongLong(), 3'000'000'000LL);
}

// With the old table, a folder and a name over 64 characters are cut to 64 and a size of
// 3000000000 is clamped to 2147483647; each cut gets its own log line, and no box is shown.
TEST_P(HistoryLogTest, OldTablesAreWrittenWithEveryCutLogged) {
    CreateTable(OldHistoryFields());
    const QString Deep = QStringLiteral("d123456789/d123456789/d123456789/d123456789/d123456789");
    const QString Name = QStringLiteral("a-name-that-is-longer-than-sixty-four-characters-"
                                        "which-the-old-table-cuts.txt");
    const QString Long = File(Deep + "/" + Name);
    Image.Add(Long);
    TFEntry *E = Burner.FindFile(Burner.FindDir(ImageFolderOf(Src + "/" + Deep).toStdString()),
                                 Name.toStdString());
    ASSERT_NE(E, nullptr);
    E->FileSize = 3'000'000'000LL;
    Log();
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 1);
    const QString Folder = Src + "/" + Deep + "/";
    // Guards the test itself: the folder must really exceed 64 characters for the cut to happen.
    ASSERT_GT(Folder.size(), 64);
    EXPECT_EQ(R.Value(0, "FILE_PATH").toString(), Folder.left(64));
    EXPECT_EQ(R.Value(0, "FILE_NAME").toString(), Name.left(64));
    EXPECT_EQ(R.Value(0, "FILE_SIZE").toLongLong(), 2147483647);
    EXPECT_TRUE(Logged("History value cut: FILE_PATH cut to 64 characters: " + Folder));
    EXPECT_TRUE(Logged("History value cut: FILE_NAME cut to 64 characters: " + Name));
    EXPECT_TRUE(Logged("History value cut: FILE_SIZE 3000000000"));
}

// 450 good files plus bad.txt as a written file and as a reject make 452 rows; the store refuses
// both bad.txt rows, so one box comes for the written rows, one for the rejects, and the 450
// others stay.
TEST_P(HistoryLogTest, ARefusedRowIsReportedAndTheOthersKept) {
    CreateTable();
    RefuseNames(QStringLiteral("bad.txt"));
    for (int I = 0; I < 450; ++I) // more than two batches
        Image.Add(File(QStringLiteral("f%1.txt").arg(I)));
    Image.Add(File("bad.txt"));
    State.Rejected = {{Src, "bad.txt", {}}};
    const THistoryOutcome O = Log();
    ASSERT_EQ(Dialogs.Asked.size(), 2) << Dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("Database error - \r\n\r\n"));
    EXPECT_TRUE(Dialogs.Asked[0].Text.endsWith(".\r\n\r\nOn file - " + Src + "/bad.txt"));
    EXPECT_TRUE(Dialogs.Asked[1].Text.startsWith("Datbase error while writing rejects - "));
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Warning);
    EXPECT_EQ(Rows().Count(), 450);
    // The two refused rows wait in the journal for a database that takes them.
    EXPECT_FALSE(O.Complete);
    // Kept counts the refused rows now in the journal, here the two bad.txt rows.
    EXPECT_EQ(O.Kept, 2);
    EXPECT_EQ(Journal().RowCount(), 2);
    EXPECT_TRUE(O.Message.startsWith("the database TestDb refused 2 rows of 452 rows ("))
        << O.Message.toStdString();
}

// Refusals of many rows: the first few are shown, the rest summed up in
// the run log, and the rows the engine takes are kept.
TEST_P(HistoryLogTest, ManyRefusedRowsAskForFewClicks) {
    CreateTable();
    RefuseNames(QStringLiteral("bad%"));
    for (int I = 0; I < 20; ++I)
        Image.Add(File(QStringLiteral("good%1.txt").arg(I)));
    for (int I = 0; I < 50; ++I)
        Image.Add(File(QStringLiteral("bad%1.txt").arg(I)));
    Log();
    ASSERT_EQ(Dialogs.Asked.size(), 3) << Dialogs.Texts().join("|").toStdString();
    for (const TAsked &A : Dialogs.Asked)
        EXPECT_TRUE(A.Text.startsWith("Database error - \r\n\r\n")) << A.Text.toStdString();
    EXPECT_TRUE(Logged("47 more rows refused by the database"));
    EXPECT_TRUE(Logged("Logged 70 files and 0 rejects (50 refused)"));
    EXPECT_EQ(Rows().Count(), 20);
}

// SQLite gives up the burn's transaction when its file cannot grow: the
// burn fails once, and none of its rows is left committed on its own.
TEST_P(HistoryLogTest, AFullDatabaseFailsTheWholeBurnOnce) {
    // A page limit on the database file exists only for SQLite, so the PostgreSQL run skips.
    if (Postgres()) GTEST_SKIP() << "a size limit of the database file is SQLite's";
    CreateTable();
    OpenStore();
    QSqlDatabase Db = QSqlDatabase::database(Store->ConnectionName(), false);
    QSqlQuery Q(Db);
    ASSERT_TRUE(Q.exec("PRAGMA page_count"));
    ASSERT_TRUE(Q.next());
    const int Pages = Q.value(0).toInt();
    // The file may grow by only three pages beyond its current size.
    ASSERT_TRUE(Q.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(Pages + 3)));
    Q.finish();

    std::unique_ptr<IHistoryAppender> A;
    ASSERT_TRUE(Store->BeginAppend(&A).Ok);
    THistoryRow R;
    // A folder name of 200 characters makes every row large, so 2000 of them cannot fit in three
    // pages.
    R.FilePath = Src + "/" + QString(200, 'p') + "/";
    R.BackupDate = QDateTime(QDate(2024, 3, 4), QTime(10, 20, 30));
    R.FileDate = R.BackupDate;
    R.DiskId = State.BackupDiscId;
    R.SessionNo = 1;
    R.ProjectName = "Office";
    R.TestWrite = R.RejectedFile = "N";
    for (int I = 0; I < 2000; ++I) {
        R.FileName = QStringLiteral("file%1.txt").arg(I);
        A->Append(R);
    }
    int Refused = 0;
    // The callback counts per-row refusals; 0 of them with a failed status shows the whole commit
    // failed rather than single rows.
    const THistoryStatus S = A->Commit([&](const THistoryRow &, const QString &) { ++Refused; });
    EXPECT_FALSE(S.Ok);
    EXPECT_FALSE(S.Error.isEmpty());
    EXPECT_EQ(Refused, 0);
    // The appender is dropped before the store closes, and afterwards not one of the 2000 rows is
    // in the table.
    A.reset();
    Store->Close();
    EXPECT_EQ(Rows().Count(), 0);
}

// A history that cannot be written is one error box that says where the
// burn's rows are kept; the next burn that can write writes them first.
TEST_P(HistoryLogTest, AMissingTableIsOneErrorBoxAndTheRowsAreKept) {
    // No table is made, so opening BACKHIST fails: one error box, and both rows (a.txt and the
    // folder reject) go to the journal.
    const QString A = File("a.txt");
    Image.Add(A);
    State.Rejected = {{Src + "/Gone", RejectedPathMarker, {}}};
    const THistoryOutcome O = Log();
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    const QString Text = Dialogs.Asked[0].Text;
    EXPECT_TRUE(Text.startsWith("Failed to open SQL statement \r\nError was - "));
    EXPECT_TRUE(Text.endsWith("\r\n\r\n2 rows of this burn are kept in " + Journal().Path() +
                              " and will be written by the next backup run that can."))
        << Text.toStdString();
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn!");
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(Info, "Database updated.  Disk will now be re-read. Please wait.");
    EXPECT_TRUE(O.Attempted);
    EXPECT_FALSE(O.Complete);
    EXPECT_EQ(O.Kept, 2);
    EXPECT_TRUE(O.Message.startsWith("the history was not written: the table BACKHIST of TestDb "
                                     "could not be opened ("))
        << O.Message.toStdString();
    // The outcome message is one line, unlike the box text with its \r\n breaks.
    EXPECT_FALSE(O.Message.contains('\r'));
    EXPECT_EQ(Journal().RowCount(), 2);
    const QDateTime FirstDate = State.BackupDate;

    // The table is made; the next burn writes the kept rows, then its own.
    CreateTable();
    Dialogs.Asked.clear();
    // Restarts the image so that this burn holds only b.txt.
    Image.Start(State.BackupDiscId, Tmp.filePath("quarnel.dki"));
    Image.Add(File("b.txt"));
    State.Rejected.clear();
    State.SessionNumber = 2;
    const THistoryOutcome Next = Log();
    EXPECT_TRUE(Next.Complete);
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_FALSE(Journal().Exists());
    const THistoryRows R = Rows();
    ASSERT_EQ(R.Count(), 3);
    EXPECT_EQ(R.Value(0, "FILE_NAME").toString(), "a.txt");
    EXPECT_EQ(R.Value(0, "SESSION_NO").toInt(), 1);
    EXPECT_EQ(R.Value(0, "BACKUP_DATE").toDateTime(), FirstDate);
    EXPECT_EQ(R.Value(1, "FILE_NAME").toString(), "b.txt");
    EXPECT_EQ(R.Value(1, "SESSION_NO").toInt(), 2);
    EXPECT_EQ(R.Value(2, "FILE_NAME").toString(), "*** REJECTED PATH ***");
    EXPECT_TRUE(Logged("2 rows of the history journal written"));
}

// Without a folder to keep them in, the box says the rows are not kept
// and what the next run can still do.
TEST_P(HistoryLogTest, RowsThatCannotBeKeptAreSaidToBeLost) {
    // No table and no program folder: the one row (a.txt) can be neither written nor kept, so Lost
    // is 1 and Kept 0.
    Image.Add(File("a.txt"));
    State.ProgramFolder.clear();
    const THistoryOutcome O = Log();
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.contains(
        "1 row of this burn could not be kept either (no program folder to keep them in). The "
        "next backup run reads the files this session wrote back from the disc into the history"))
        << Dialogs.Asked[0].Text.toStdString();
    EXPECT_FALSE(O.Complete);
    EXPECT_EQ(O.Lost, 1);
    EXPECT_EQ(O.Kept, 0);
}

TEST_P(HistoryLogTest, AWrongPasswordIsOneErrorBox) {
    CreateTable();
    Image.Add(File("a.txt"));
    // A database name the settings do not hold gives one box that starts with "Failed to open
    // database".
    State.SelectedDb = QStringLiteral("Missing");
    Log();
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("Failed to open database Missing\r\nError was - "))
        << Dialogs.Asked[0].Text.toStdString();
}

QB_BOTH_ENGINES(HistoryLogTest);

// ---- The database settings ------------------------------------------------------------

TEST(LoadDatabaseSettings, FirstStartMakesTheDefaultDatabase) {
    // QUARNELBURN_HOME points the default database file into Tmp. The first call returns false and
    // leaves SelectedDb empty, having written the settings and created QuarnelBurn.db; the second
    // call selects it, and its table BACKHIST exists.
    QTemporaryDir Tmp;
    const QString Home = Tmp.filePath("home");
    qputenv("QUARNELBURN_HOME", Home.toLocal8Bit());
    TSettingsStore Settings(Tmp.filePath("settings.ini"));
    TMainState State;
    EXPECT_FALSE(qbtest::RunToEnd(LoadDatabaseSettings(Settings, State, nullptr)));
    EXPECT_TRUE(State.SelectedDb.isEmpty()); // chosen for the next call
    EXPECT_EQ(Settings.ReadString("Selected Db"), "QuarnelBurn");
    EXPECT_TRUE(Settings.ReadBool("Shown stop press", false));
    EXPECT_TRUE(QFileInfo::exists(Home + "/QuarnelBurn.db"));

    EXPECT_TRUE(qbtest::RunToEnd(LoadDatabaseSettings(Settings, State, nullptr)));
    EXPECT_EQ(State.SelectedDb, "QuarnelBurn");
    TSqlHistoryStore Store(Settings);
    EXPECT_EQ(Store.DatabaseNames(), QStringList{"QuarnelBurn"});
    ASSERT_TRUE(Store.Open("QuarnelBurn", {}, {}).Ok);
    bool Exists = false;
    ASSERT_TRUE(Store.TableExists("BACKHIST", &Exists).Ok);
    EXPECT_TRUE(Exists);
}

// A password found in the settings file moves to the secret store under the user's key: it leaves
// the file, is still used, and never shows in a log line.
TEST(LoadDatabaseSettings, APasswordInClearLeavesTheSettingsFile) {
    QTemporaryDir Tmp;
    const QString Ini = Tmp.filePath("settings.ini");
    {
        QFile F(Ini);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write("[General]\nSelected%20Db=Shared\nUser%20name=alice\nPassword=s3cret\n");
    }
    TSettingsStore Settings(Ini);
    ASSERT_EQ(Settings.ReadString("Password"), "s3cret");
    MemorySecrets Secrets;
    TMainState State;
    QStringList Lines;
    qbtest::RunToEnd(
        LoadDatabaseSettings(Settings, State, &Secrets, [&](const QString &L) { Lines << L; }));
    EXPECT_EQ(State.DbUserName, "alice");
    EXPECT_EQ(State.DbPassword, "s3cret");
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "s3cret");
    EXPECT_FALSE(ReadFile(Ini.toStdString()).find("s3cret") != std::string::npos);
    EXPECT_FALSE(Lines.join("\n").contains("s3cret"));
    // Later runs find it in the secret store.
    TMainState Later;
    // A fresh state loaded again gets the password from the secret store, since the file no longer
    // holds it.
    qbtest::RunToEnd(LoadDatabaseSettings(Settings, Later, &Secrets));
    EXPECT_EQ(Later.DbPassword, "s3cret");
}

// Where no secret store can take it, the password stays where the user put
// it (the only copy) and is used, at start and again after the burn.
TEST(LoadDatabaseSettings, APasswordInClearWithoutASecretStoreIsKeptAndUsed) {
    QTemporaryDir Tmp;
    const QString Ini = Tmp.filePath("settings.ini");
    // Two cases: a user name with a store that keeps nothing, and no user name with a working
    // store that has no key to keep it under; in both the password stays in the file and is used.
    for (const QString &User : {QStringLiteral("alice"), QString()}) {
        SCOPED_TRACE(User.toStdString());
        {
            QFile F(Ini);
            // Truncate so the second case's file fully replaces the first.
            ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
            F.write(("[General]\nSelected%20Db=Shared\nUser%20name=" + User + "\nPassword=s3cret\n")
                        .toUtf8());
        }
        TSettingsStore Settings(Ini);
        TNoSecretStore None;
        MemorySecrets Secrets; // with no user name to keep it under
        ISecretStore *Store = User.isEmpty() ? static_cast<ISecretStore *>(&Secrets) : &None;
        TMainState State;
        QStringList Lines;
        qbtest::RunToEnd(
            LoadDatabaseSettings(Settings, State, Store, [&](const QString &L) { Lines << L; }));
        EXPECT_EQ(State.DbPassword, "s3cret");
        // The second load has no log callback, so the single line counted below comes from the
        // first load.
        qbtest::RunToEnd(LoadDatabaseSettings(Settings, State, Store));
        EXPECT_EQ(State.DbPassword, "s3cret");
        EXPECT_EQ(Settings.ReadString("Password"), "s3cret");
        EXPECT_TRUE(Secrets.Map.isEmpty());
        ASSERT_EQ(Lines.size(), 1);
        EXPECT_TRUE(Lines[0].startsWith("The database password stays in the settings file"));
        EXPECT_FALSE(Lines[0].contains("s3cret"));
    }
}

} // namespace

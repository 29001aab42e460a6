// Recovery and roll back end to end: backup discs burned on the virtual
// recorder, their runs logged in the history, files found and brought back.
#include "BackupImage.h"
#include "DiscDrive.h"
#include "FindFile.h"
#include "HistoryFixture.h"
#include "HistoryLog.h"
#include "MemorySecrets.h"
#include "TaskWait.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace qb;
using namespace qbtest;

namespace {

// Two discs of one project; the dialog hook in SetUp swaps on whichever of these an insert prompt
// names.
const QString DiscA = QStringLiteral("Office_00001");
const QString DiscB = QStringLiteral("Office_00002");

// A file that cannot be opened reads as "(missing)", so a restore that did not happen fails the
// comparison with readable output.
QByteArray Content(const QString &Path) {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(missing)");
}

// Burns backup discs on a virtual drive, logs each session in the history as a backup run would,
// then finds and restores through TFindFile. Backed and Sessions remember what was written so
// restored files can be compared byte for byte.
class RecoverTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        ChooseTestDbWithTable();
        Store->Close();
        Src = QDir(Tmp.filePath("src")).absolutePath();
        Drive = std::make_unique<TDiscDrive>(Tmp.path());
        State = BackupState();
        // The restore asks for discs only by message; this hook answers an insert prompt by
        // putting the named disc in the drive, so tests script just the buttons.
        Dialogs.OnAsk = [this](const TAsked &A) {
            if (A.Text.startsWith("Please insert volume " + DiscA))
                Swap(DiscA);
            else if (A.Text.startsWith("Please insert volume " + DiscB))
                Swap(DiscB);
        };
    }

    void TearDown() override {
        Drive.reset();
        HistoryFixture::TearDown();
    }

    // Writes a source file under Src, making its folders, and records its content in Backed under
    // the absolute path that the restore checks look up.
    QString File(const QString &Rel, const QByteArray &Data) {
        const QString P = Src + "/" + Rel;
        QDir().mkpath(QFileInfo(P).absolutePath());
        QFile Out(P);
        EXPECT_TRUE(Out.open(QIODevice::WriteOnly));
        Out.write(Data);
        Backed[P] = Data;
        return P;
    }

    // Deterministic content; I * 7 % 251 binds as (I * 7) % 251 before the add. For example Seed
    // 'a' (97) at I = 40 gives 97 + 280 % 251 = 97 + 29 = 126. Different seeds make different
    // versions of one file, such as b and B for 2-shared.txt.
    QByteArray Pattern(int N, char Seed) {
        QByteArray D(N, 0);
        for (int I = 0; I < N; ++I)
            D[I] = static_cast<char>(Seed + I * 7 % 251);
        return D;
    }

    // One session: files (relative to Src) with their contents, logged.
    // Before, when given, works on the image once it is started.
    void Session(const QString &Id, int Number, const QList<QPair<QString, QByteArray>> &Files,
                 const std::function<void(TBackupImage &)> &Before = {}) {
        TBackupImage Image(Drive->B);
        // The last argument is true from the second session on, so the session continues the disc
        // instead of starting it.
        Image.Start(Id, Tmp.filePath("quarnel.dki"), Number > 1);
        if (Before) Before(Image);
        for (const auto &[Rel, Data] : Files)
            Image.Add(File(Rel, Data));
        ASSERT_EQ(Drive->Burn(), "");
        State.BackupDiscId = Id;
        State.SessionNumber = Number;
        // Rejected is cleared so one session's rejects are never logged with the next.
        State.Rejected.clear();
        THistoryBurn Burn{State, Image.Root.get(), Drive->B, false, true, {}};
        THistoryContext Ctx{Dialogs, [this](const QString &L) { LogLines << L; }, {}};
        LogBurnToHistory(*Store, Burn, Ctx);
        // Logging a good session must raise no dialog; the texts of any that did appear are
        // printed.
        ASSERT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
        // Runs keeps the backup dates in session order, and the rows appended by
        // RowsThatCannotBeRestoredAreCountedAndListed hang on Runs[0].
        Runs << State.BackupDate;
        // Keyed by disc id plus session number, for example "Office_00001" + "2". Backed is never
        // cleared, so each snapshot holds every file written so far, with later versions replacing
        // earlier ones.
        Sessions[Id + QString::number(Number)] = Backed;
    }

    // Disc A: two sessions; disc B: one.  A ends in the drive.  Spaced:
    // the runs more than a second apart, as separate runs of the program are.
    void BuildDiscs(bool Spaced = false) {
        const auto Pause = [&] {
            if (Spaced) QThread::msleep(1100);
        };
        Drive->InsertBlank();
        Session(DiscA, 1,
                {{"Data/1-first.txt", Pattern(5000, 'a')},
                 {"Data/Letters/2-shared.txt", Pattern(70000, 'b')},
                 {"Data/README", Pattern(300, 'r')}});
        // Session 2 overwrites 2-shared.txt in Backed, so session 1's contents are kept here and
        // put back at the end.
        const auto ASession1 = Backed;
        Pause();
        Session(DiscA, 2,
                {{"Data/Letters/2-shared.txt", Pattern(90000, 'B')},
                 {"Data/4-later.txt", Pattern(12345, 'l')}});
        // A goes to the shelf while B is burned on a fresh blank; Insert(DiscA, DiscB) then loads
        // A and shelves B, the same call Swap makes.
        Drive->Shelve(DiscA);
        Drive->InsertBlank();
        Pause();
        Session(DiscB, 1, {{"Other/3-other.bin", Pattern(200000, 'o')}});
        Drive->Insert(DiscA, DiscB);
        InDrive = DiscA;
        Backed = ASession1; // what session 1 held; later versions are checked per test
    }

    // Asking for the disc already in the drive changes nothing and is not counted; Swaps lets
    // tests check how often the disc changed.
    void Swap(const QString &Id) {
        if (Id == InDrive) return;
        Drive->Insert(Id, InDrive);
        InDrive = Id;
        ++Swaps;
    }

    // The rows of a search for every file, by name.
    TFindFile &Find() {
        // The window is made once and reused, so each call searches again and RowOf reads the
        // latest results.
        if (!F) {
            F = std::make_unique<TFindFile>(*Settings, *Store, Dialogs, &Secrets);
            EXPECT_TRUE(qbtest::Created(*F));
        }
        TFindCriteria C;
        // From 1980 to today covers every run a test logs.
        C.Start = QDate(1980, 1, 1);
        C.End = QDate::currentDate();
        C.Descending = false;
        EXPECT_TRUE(F->Search(C));
        return *F;
    }

    // Names repeat across sessions (2-shared.txt is in sessions 1 and 2 of A), so both name and
    // session must match; a miss adds a failure and gives -1.
    int RowOf(const QString &Name, int Session) {
        for (int I = 0; I < F->Results.Count(); ++I)
            if (F->Results.Value(I, "FILE_NAME").toString() == Name &&
                F->Results.Value(I, "SESSION_NO").toInt() == Session)
                return I;
        ADD_FAILURE() << "no row " << Name.toStdString() << " of session " << Session;
        return -1;
    }

    // The final message of a restore, whether completed or cancelled; each restore should leave
    // exactly one.
    QStringList Closing() const {
        QStringList C;
        for (const TAsked &A : Dialogs.Asked)
            if (A.Text.startsWith("Restore completed") || A.Text.startsWith("Restore cancelled"))
                C << A.Text;
        return C;
    }

    QStringList Prompts() const {
        QStringList P;
        for (const TAsked &A : Dialogs.Asked)
            if (A.Text.startsWith("Please insert volume ")) P << A.Text;
        return P;
    }

    // LogBurnToHistory takes the disc id, session number and rejects from State, and its
    // BackupDate is read back after logging.
    TMainState State;
    std::unique_ptr<TDiscDrive> Drive;
    std::unique_ptr<TFindFile> F;
    QString Src, InDrive;
    QMap<QString, QByteArray> Backed;
    QMap<QString, QMap<QString, QByteArray>> Sessions;
    QList<QDateTime> Runs;
    int Swaps = 0;
};

TEST_P(RecoverTest, DiscsAskedForInTurnAndEveryFileEqualToItsBackup) {
    BuildDiscs();
    TFindFile &Find = this->Find();
    // Three files from A's first session, two from its second, one from B.
    ASSERT_EQ(Find.Results.Count(), 6);
    // Rows in the order A (session 1), B, A (session 2), A (session 2).
    const QList<int> Rows = {RowOf("1-first.txt", 1), RowOf("3-other.bin", 1),
                             RowOf("2-shared.txt", 2), RowOf("4-later.txt", 2)};
    ASSERT_EQ(Find.Results.Value(Rows[1], "DISK_ID").toString(), DiscB);
    const QString Target = Tmp.filePath("restored");
    // No at the summary means restoring into a chosen folder, taken from Paths, then Ok at each of
    // the two insert prompts.
    Dialogs.Answers = {TModalResult::No, TModalResult::Ok, TModalResult::Ok};
    Dialogs.Paths = {Target};
    Find.Recover(Drive->B, Rows);

    // First what is about to come back: the files, their size, the discs in
    // the order they are asked for.
    qint64 Bytes = 0;
    for (const int R : Rows)
        Bytes += Find.Results.Value(R, "FILE_SIZE").toLongLong();
    ASSERT_FALSE(Dialogs.Asked.isEmpty());
    // The size is the four files' bytes over 1048576, with one decimal in the current locale. For
    // example 5000 + 200000 + 90000 + 12345 = 307345 bytes gives 0.3.
    EXPECT_EQ(Dialogs.Asked[0].Text, "About to restore 4 files (" +
                                         QLocale().toString(Bytes / 1048576.0, 'f', 1) +
                                         " Mb.) from 2 discs: " + DiscA + ", " + DiscB +
                                         ".\r\n\r\nRestore to original path?");
    EXPECT_EQ(Dialogs.Asked[0].Buttons, TMsgButton::Yes | TMsgButton::No | TMsgButton::Cancel);
    // The rows go A, B, A with A in the drive, so B is asked for and then A again: two prompts,
    // two swaps.
    EXPECT_EQ(
        Prompts(),
        QStringList({"Please insert volume " + DiscB + "\r\nthe current volume is - " + DiscA,
                     "Please insert volume " + DiscA + "\r\nthe current volume is - " + DiscB}));
    EXPECT_EQ(Swaps, 2);
    // Session 1 of A is imported; B's and A's last sessions are already in
    // the tree from reading their identities; the two rows of A's second
    // session share one.
    EXPECT_EQ(Find.LastRestore->Imports(), 1);
    EXPECT_EQ(Closing(), QStringList{"Restore completed\r\n\r\n4 restored, 0 failed"});
    // Restoring into a chosen folder recreates the whole original path under it, as Target + Src +
    // relative path.
    EXPECT_EQ(Content(Target + Src + "/Data/1-first.txt"),
              Sessions[DiscA + "1"][Src + "/Data/1-first.txt"]);
    EXPECT_EQ(Content(Target + Src + "/Other/3-other.bin"),
              Sessions[DiscB + "1"][Src + "/Other/3-other.bin"]);
    EXPECT_EQ(Content(Target + Src + "/Data/Letters/2-shared.txt"),
              Sessions[DiscA + "2"][Src + "/Data/Letters/2-shared.txt"]);
    EXPECT_EQ(Content(Target + Src + "/Data/4-later.txt"),
              Sessions[DiscA + "2"][Src + "/Data/4-later.txt"]);
}

TEST_P(RecoverTest, ToTheOriginalPathsWithTheFirstVersionAndAnExtensionlessName) {
    BuildDiscs();
    TFindFile &Find = this->Find();
    // Deleting the originals first means that whatever is found there afterwards came from the
    // disc.
    QFile::remove(Src + "/Data/README");
    QFile::remove(Src + "/Data/Letters/2-shared.txt");
    Dialogs.Answers = {TModalResult::Yes};
    Find.Recover(Drive->B, {RowOf("README", 1), RowOf("2-shared.txt", 1)});
    // Both rows are in A's first session and A is already in, so no disc is asked for.
    EXPECT_TRUE(Prompts().isEmpty());
    EXPECT_EQ(Closing(), QStringList{"Restore completed\r\n\r\n2 restored, 0 failed"});
    EXPECT_EQ(Content(Src + "/Data/README"), Sessions[DiscA + "1"][Src + "/Data/README"]);
    EXPECT_EQ(Content(Src + "/Data/Letters/2-shared.txt"),
              Sessions[DiscA + "1"][Src + "/Data/Letters/2-shared.txt"]);
    EXPECT_FALSE(QFileInfo::exists(Src + "/Data/README."));
}

// A recovered file and the folders made for it get their modes and times
// from the disc, the folders once the file is in them; the set-user-ID and
// set-group-ID bits only when the user asks for them.
TEST_P(RecoverTest, ModesAndTimesComeBackAndSetIdBitsOnlyWhenAsked) {
    // Rock Ridge is switched on so the image carries POSIX modes and times.
    Drive->B.RockRidge = true;
    Drive->InsertBlank();
    const QString Tool = File("Data/Bin/tool", "#!/bin/sh\n");
    // 06755 is 0755 plus the set-user-ID and set-group-ID bits; the folder's 0750 differs from a
    // default mode, so copying it is visible.
    ASSERT_EQ(::chmod(QFile::encodeName(Tool).constData(), 06755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Src + "/Data/Bin").constData(), 0750), 0);
    const auto Touch = [](const QString &Path, time_t When) {
        const timespec T[2] = {{When, 0}, {When, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), T, 0), 0);
    };
    const time_t BinTime = 1577934245, DataTime = 1546300800; // 2020-01-02, 2019-01-01
    // The times are set after the file is written, because writing into a folder changes that
    // folder's time.
    Touch(Src + "/Data/Bin", BinTime);
    Touch(Src + "/Data", DataTime);
    // The folders carry their own modes and times on the disc (as an image
    // of quarnel-mkiso records them).
    Session(DiscA, 1, {{"Data/Bin/tool", "#!/bin/sh\n"}}, [&](TBackupImage &Image) {
        // Recreates every folder from the root down to Src/Data/Bin from the real folder's record,
        // so each parent's mode and time is on the disc.
        TDEntry *Dir = Image.B.RootDir();
        QString Path;
        for (const QString &Part : (Src + "/Data/Bin").split('/', Qt::SkipEmptyParts)) {
            Path += "/" + Part;
            TSearchRec Rec;
            ASSERT_TRUE(FindFirstRecord(QFile::encodeName(Path).toStdString(), Rec));
            Dir = Image.B.Image().CreateDir(Dir, Rec);
            ASSERT_NE(Dir, nullptr);
        }
    });
    InDrive = DiscA;
    TFindFile &Find = this->Find();
    // Two restores into separate folders, first without and then with KeepSetId.
    for (const bool Keep : {false, true}) {
        SCOPED_TRACE(Keep);
        const QString Target = Tmp.filePath(Keep ? "kept" : "plain");
        Dialogs.Asked.clear();
        Dialogs.Answers = {TModalResult::No};
        Dialogs.Paths = {Target};
        Find.KeepSetId = Keep;
        Find.Recover(Drive->B, {RowOf("tool", 1)});
        EXPECT_EQ(Closing(), QStringList{"Restore completed\r\n\r\n1 restored, 0 failed"});
        const QString Bin = Target + Src + "/Data/Bin";
        struct stat St {};
        ASSERT_EQ(::stat(QFile::encodeName(Bin + "/tool").constData(), &St), 0);
        // Without KeepSetId both bits are dropped, so 06755 comes back as 0755.
        EXPECT_EQ(St.st_mode & 07777, Keep ? 06755u : 0755u);
        ASSERT_EQ(::stat(QFile::encodeName(Bin).constData(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, 0750u);
        EXPECT_EQ(St.st_mtime, BinTime);
        ASSERT_EQ(::stat(QFile::encodeName(Target + Src + "/Data").constData(), &St), 0);
        EXPECT_EQ(St.st_mtime, DataTime);
    }
}

TEST_P(RecoverTest, CancelAtTheSummaryRestoresNothing) {
    BuildDiscs();
    TFindFile &Find = this->Find();
    Dialogs.Answers = {TModalResult::Cancel};
    Find.Recover(Drive->B, {RowOf("3-other.bin", 1), RowOf("1-first.txt", 1)});
    // Only the summary was shown and nothing went unscripted; an empty LastRestore shows that no
    // restore was started.
    EXPECT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("About to restore 2 files ("));
    EXPECT_EQ(Dialogs.Unscripted, 0);
    EXPECT_FALSE(Find.LastRestore.has_value());
}

TEST_P(RecoverTest, CancelAtAPrompt) {
    BuildDiscs();
    TFindFile &Find = this->Find();
    // The first row is on B while A is in, so the first insert prompt asks for B, and it is
    // cancelled.
    Dialogs.Answers = {TModalResult::No, TModalResult::Cancel};
    Dialogs.Paths = {Tmp.filePath("restored")};
    Find.Recover(Drive->B, {RowOf("3-other.bin", 1), RowOf("1-first.txt", 1)});
    ASSERT_EQ(Prompts().size(), 1);
    ASSERT_EQ(Closing().size(), 1);
    EXPECT_TRUE(Closing()[0].startsWith("Restore cancelled\r\n\r\n0 restored, 0 failed"));
    // The A file, which would have come after the cancelled prompt, was not written either.
    EXPECT_FALSE(QFileInfo::exists(Tmp.filePath("restored") + Src + "/Data/1-first.txt"));
}

TEST_P(RecoverTest, RowsThatCannotBeRestoredAreCountedAndListed) {
    BuildDiscs();
    // Rows the discs do not bear out, and rows no restore may follow.
    OpenStore();
    // Rows appended straight into the history against the first run, each meant to fail a
    // different check.
    std::unique_ptr<IHistoryAppender> A;
    ASSERT_TRUE(Store->BeginAppend(&A).Ok);
    THistoryRow R;
    R.BackupDate = Runs[0];
    R.DiskId = DiscA;
    R.SessionNo = 1;
    R.ProjectName = "Office";
    R.FileDate = QDateTime::currentDateTime();
    R.FilePath = Src + "/Data/";
    R.FileName = "0-ghost.txt"; // not on the disc
    A->Append(R);
    R.FilePath = Src + "/Nowhere/";
    R.FileName = "0-lost.txt"; // no such folder in the session
    A->Append(R);
    R.FilePath = "/../../../../tmp/";
    R.FileName = "0-escape.txt"; // would leave the restore folder
    A->Append(R);
    R.FilePath = Src + "/Data/";
    R.FileName = "0-rejected.txt";
    R.RejectedFile = "Y";
    A->Append(R);
    R.FileName = "0-tested.txt";
    R.RejectedFile = "N";
    R.TestWrite = "Y";
    A->Append(R);
    ASSERT_TRUE(A->Commit({}).Ok);
    Store->Close();
    // A link inside the restore folder pointing out of it.
    const QString Target = Tmp.filePath("restored");
    const QString Outside = Tmp.filePath("outside");
    QDir().mkpath(Outside);
    QDir().mkpath(Target + Src + "/Data");
    // Data/Letters inside the restore folder becomes a link to a folder outside it, on the path
    // that 2-shared.txt of session 1 would take.
    ASSERT_TRUE(QFile::link(Outside, Target + Src + "/Data/Letters"));

    TFindFile &Find = this->Find();
    // The five rows and a real file, which would go through the link.
    ASSERT_TRUE(Find.RunQuery(
        "SELECT FILE_NAME, FILE_PATH, REJECTED_FILE as REJECTED, "
        "TEST_WRITE as TEST, DISK_ID, SESSION_NO FROM BACKHIST "
        "WHERE FILE_NAME LIKE '0-%' OR (FILE_NAME = '2-shared.txt' AND SESSION_NO = 1) "
        "ORDER BY FILE_NAME"));
    // Ordered by name: the five rows starting "0-" come first, then 2-shared.txt, so indexes 0 to
    // 5 pick all six.
    ASSERT_EQ(Find.Results.Count(), 6);
    Dialogs.Answers = {TModalResult::No};
    Dialogs.Paths = {Target};
    Find.Recover(Drive->B, {0, 1, 2, 3, 4, 5});
    // A result without sizes: the summary gives none.
    EXPECT_EQ(Dialogs.Asked[0].Text,
              "About to restore 4 files from 1 disc: " + DiscA +
                  ".\r\n2 files of the selection cannot be restored (left out of the backup, or "
                  "written by a test write).\r\n\r\nRestore to original path?");
    EXPECT_TRUE(Dialogs.Showed("File " + Src +
                               "/Data/0-rejected.txt was rejected and can not "
                               "be restored"));
    EXPECT_TRUE(Dialogs.Showed("File " + Src +
                               "/Data/0-tested.txt was the subject of a test "
                               "write and can not be restored"));
    ASSERT_EQ(Closing().size(), 1);
    const QString Msg = Closing()[0];
    SCOPED_TRACE(Msg.toStdString());
    // All four attempts fail, and each gets its own reason line after the counts.
    EXPECT_TRUE(Msg.startsWith("Restore completed\r\n\r\n0 restored, 4 failed\r\n"))
        << Msg.toStdString();
    EXPECT_TRUE(Msg.contains("/../../../../tmp/0-escape.txt - its path leaves the restore folder"));
    EXPECT_TRUE(Msg.contains(Src + "/Data/0-ghost.txt - not in session 1 of " + DiscA));
    EXPECT_TRUE(Msg.contains(Src + "/Nowhere/0-lost.txt - its folder is not in session 1"));
    EXPECT_TRUE(Msg.contains(Src + "/Data/Letters/2-shared.txt - " + Target + Src +
                             "/Data/Letters is a symbolic link; nothing is written through it"));
    // The link's target stays empty and nothing reached /tmp.
    EXPECT_TRUE(QDir(Outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists("/tmp/0-escape.txt"));
}

TEST_P(RecoverTest, RollBackRestoresExactlyOneRun) {
    BuildDiscs(/*Spaced=*/true);
    TFindFile W(*Settings, *Store, Dialogs, &Secrets);
    ASSERT_TRUE(qbtest::Created(W));
    W.Activate();
    // Spaced runs give three distinct dates, so the list has one entry for each session.
    ASSERT_EQ(W.RollBackDates.size(), 3);
    // Newest first: B, then A's second session.
    const int Index = 1;
    const QString Target = Tmp.filePath("rolled");
    Dialogs.Answers = {TModalResult::No};
    Dialogs.Paths = {Target};
    QList<QPair<int, int>> Gauge;
    bool GaugeOnThisThread = true;
    // A job: the questions come at once, the disc is read on the job
    // thread, and the gauge moves here between the files.
    TJobRunner Runner;
    ASSERT_TRUE(Runner.Start("Roll back", W.RollBack(
                                              Drive->B, Index,
                                              [&](int P, int M) {
                                                  Gauge << qMakePair(P, M);
                                                  GaugeOnThisThread =
                                                      GaugeOnThisThread &&
                                                      QThread::currentThread() ==
                                                          QCoreApplication::instance()->thread();
                                              },
                                              &Runner)));
    // Right after Start both questions have been answered, but no file has been restored yet.
    EXPECT_TRUE(Runner.Running());
    EXPECT_EQ(Dialogs.Asked.size(), 2); // the summary and the folder
    EXPECT_FALSE(QFileInfo::exists(Target + Src + "/Data/4-later.txt"));
    // The job's progress and its end only arrive while the event loop turns; this waits up to two
    // minutes.
    QDeadlineTimer Deadline(120000);
    while (Runner.Running() && !Deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(Runner.Running());
    EXPECT_TRUE(GaugeOnThisThread);
    // The roll back searches the run's rows first, leaving their count in Status.
    EXPECT_EQ(W.Status, "2 matching files");
    ASSERT_FALSE(Dialogs.Asked.isEmpty());
    const QString Summary = Dialogs.Asked[0].Text;
    EXPECT_TRUE(Summary.startsWith("Roll back the run of " + W.RollBackTexts[Index] +
                                   ".\r\nAbout to restore 2 files ("))
        << Summary.toStdString();
    EXPECT_TRUE(
        Summary.endsWith(" Mb.) from 1 disc: " + DiscA + ".\r\n\r\nRestore to original path?"))
        << Summary.toStdString();
    // One gauge step per file, from 0 of 2 up to 2 of 2.
    EXPECT_EQ(Gauge, (QList<QPair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(Closing(), QStringList{"Restore completed\r\n\r\n2 restored, 0 failed"});
    QStringList Files;
    for (QDirIterator It(Target, QDir::Files, QDirIterator::Subdirectories); It.hasNext();)
        Files << It.next().mid(Target.size());
    Files.sort();
    // Only the second session's files: session 1's own files and B's file are not touched.
    EXPECT_EQ(Files, QStringList({Src + "/Data/4-later.txt", Src + "/Data/Letters/2-shared.txt"}));
    EXPECT_EQ(Content(Target + Src + "/Data/Letters/2-shared.txt"),
              Sessions[DiscA + "2"][Src + "/Data/Letters/2-shared.txt"]);
    // The run is selected by dates strictly between lo and hi, so its neighbours are excluded.
    EXPECT_TRUE(W.PaneText.contains("    BACKUP_DATE > :lo\nAND\n    BACKUP_DATE < :hi\n"));
}

// Each test runs once for each database engine.
QB_BOTH_ENGINES(RecoverTest);

} // namespace

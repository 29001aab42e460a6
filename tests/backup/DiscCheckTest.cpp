// Checking a disc against its catalogs (quarnel-drive verify) and rebuilding
// the history from them (quarnel-drive rebuild-history), on discs of the
// in-process virtual recorder: backup sessions that carry backid/catalog.NNN
// with their files' true sectors and SHA-256, discs written by xorriso
// without one, and read faults injected into the recorder.
#include "DiscCheck.h"
#include "BackupCommands.h"
#include "BackupImage.h"
#include "BurnFixture.h"
#include "Catalog.h"
#include "DiscDrive.h"
#include "HistoryFixture.h"
#include "HistoryLog.h"
#include "HistoryRebuild.h"
#include "HistoryTables.h"
#include "ImageFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

using namespace qb;
using namespace qbtest;

namespace {

QByteArray Pattern(qint64 Size, int Seed) {
    QByteArray B(Size, Qt::Uninitialized);
    uint32_t X = 2463534242u + uint32_t(Seed) * 7919u;
    for (qint64 I = 0; I < Size; ++I) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        B[I] = char(X);
    }
    return B;
}

QByteArray ReadAll(const QString &Path) {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A backup disc on the virtual recorder, burned session by session as a run
// burns it: the project's files under their whole paths, backid/quarnel.dki,
// and backid/catalog.NNN listing the files with the sectors the burn gave
// them and the reasons for what was left out.
class TCatalogDisc {
public:
    TCatalogDisc(const QString &Folder, const QString &DiscId)
        : Folder_(Folder), DiscId_(DiscId), Drive(Folder), Image(Drive.B) {
        Drive.InsertBlank();
    }

    QString Source(const QString &Rel, qint64 Size, int Seed) {
        const QString P = Folder_ + "/src/" + Rel;
        QDir().mkpath(QFileInfo(P).absolutePath());
        QFile F(P);
        EXPECT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Pattern(Size, Seed));
        return P;
    }

    // Burns the next session: Files written, LeftOut (path, name or the
    // folder marker, reason) left out; the catalog's header gets RunDate.
    // Files gets the laid-out files of the burn.
    void Burn(const QStringList &Sources, const QList<QStringList> &LeftOut,
              const QDateTime &RunDate, std::vector<TLaidOutFile> *Laid = nullptr) {
        const int Session = Drive.B.SessionsOnDisc() + 1;
        State.SessionNumber = Session;
        State.BackupDiscId = DiscId_;
        State.Rejected.clear();
        for (const QStringList &L : LeftOut)
            State.Rejected.push_back({L[0], L[1], L[2]});
        State.CatalogRunDate = RunDate;
        const QString CatalogFile =
            Folder_ + QStringLiteral("/cat%1/").arg(Session) + CatalogFileName(Session);
        QDir().mkpath(QFileInfo(CatalogFile).absolutePath());
        // The catalog lies among the files it lists: its own length can move
        // them, so it is laid out until it names the sectors it lands among.
        QByteArray Text = "QuarnelBurn catalog";
        for (int Round = 0;; ++Round) {
            ASSERT_LT(Round, 5) << "the catalog's layout does not settle";
            QFile F(CatalogFile);
            ASSERT_TRUE(F.open(QIODevice::WriteOnly));
            F.write(Text);
            F.close();
            Build(Sources, CatalogFile, Session > 1);
            ASSERT_TRUE(Drive.B.Prepare(false, nullptr)) << Drive.B.PrepareError;
            Drive.B.ReleaseDrive();
            const QByteArray Next = CatalogText(MakeCatalog(Session, RunDate));
            if (Next == Text) break;
            Text = Next;
        }
        Build(Sources, CatalogFile, Session > 1);
        ASSERT_EQ(Drive.Burn(), "");
        if (Laid) *Laid = Drive.B.Image().LaidOutFiles();
        Catalogs[Session] = ReadCatalog(Text).Catalog;
    }

    // Where a file written in Session lies (its first sector).
    uint32_t SectorOf(int Session, const QString &Source) const {
        for (const TCatalogFile &F : Catalogs.at(Session).Files)
            if (F.Path == Source) return F.FirstSector;
        ADD_FAILURE() << "no " << Source.toStdString() << " in session " << Session;
        return 0;
    }

    TCatalog MakeCatalog(int Session, const QDateTime &RunDate) const {
        TCatalog C;
        C.Header.Identity = DiscId_;
        C.Header.Session = Session;
        C.Header.RunDate = RunDate;
        C.Header.Project = QStringLiteral("Office");
        for (const TLaidOutFile &F : Drive.B.Image().LaidOutFiles()) {
            if (F.Tag != ProjectFileTag || F.Imported) continue;
            const QByteArray Data = ReadAll(QString::fromStdString(F.SourcePath));
            C.Files.append({QString::fromStdString(F.SourcePath), F.Size, ToQDateTime(F.DateTime),
                            Sha256Of(Data.constData(), size_t(Data.size())), F.FirstSector, 1});
        }
        for (const TLeftOutEntry &L : LeftOutEntries(State)) {
            const bool Folder = L.Path.endsWith(QLatin1Char('/'));
            C.LeftOut.append({Folder ? L.Path.chopped(1) : L.Path, Folder, L.Reason});
        }
        return C;
    }

    QString Folder_, DiscId_;
    TDiscDrive Drive;
    TBackupImage Image;
    TMainState State;
    std::map<int, TCatalog> Catalogs;

private:
    void Build(const QStringList &Sources, const QString &CatalogFile, bool Continue) {
        Image.Start(DiscId_, Folder_ + "/quarnel.dki", Continue);
        for (const QString &S : Sources)
            Image.Add(S);
        ASSERT_EQ(Drive.B.InsertFile("\\BACKID", CatalogFile.toStdString(), false), 1);
    }
};

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

TRun Verify(TNCDBurner &B, const std::vector<std::string> &Args) {
    std::ostringstream Out, Err;
    TRun R;
    R.Status = tools::VerifyCommand(B, Args, tools::DiscCommandIo{Out, Err, false, "0"});
    R.Out = Out.str();
    R.Err = Err.str();
    return R;
}

// The paths the report names with Word ("DIFFERS", "UNREADABLE", "verified").
QSet<QString> Named(const std::string &Report, const QString &Word) {
    QSet<QString> Out;
    for (const QString &Line : QString::fromStdString(Report).split('\n')) {
        const QString T = Line.trimmed();
        if (!T.startsWith(Word + ' ')) continue;
        QString Path = T.mid(Word.size()).trimmed();
        const qsizetype Detail = Path.indexOf(QStringLiteral("  ("));
        if (Detail >= 0) Path.truncate(Detail);
        Out.insert(Path);
    }
    return Out;
}

class DiscCheck : public ::testing::Test {
protected:
    QTemporaryDir Tmp;
};

TEST_F(DiscCheck, CleanDiscVerifiesEveryFileAgainstItsCatalog) {
    TCatalogDisc Disc(Tmp.path(), QStringLiteral("Office_00001"));
    const QString A = Disc.Source("Data/a.txt", 5000, 1);
    const QString B = Disc.Source("Data/sub/b.bin", 300000, 2);
    const QString C = Disc.Source("Data/empty", 0, 3);
    const QDateTime Run1 = QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Disc.Burn({A, B, C}, {}, Run1));
    const QString D = Disc.Source("Data/d.txt", 70000, 4);
    ASSERT_NO_FATAL_FAILURE(Disc.Burn({D}, {}, Run1.addDays(1)));

    TRun R = Verify(Disc.Drive.B, {"--verbose", "all"});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_EQ(Named(R.Out, "verified"), (QSet<QString>{A, B, C, D})) << R.Out;
    EXPECT_NE(R.Out.find("Session 1: checked against backid/catalog.001"), std::string::npos)
        << R.Out;
    EXPECT_NE(R.Out.find("4 files checked: 4 verified, 0 only readable (no checksum), 0 damaged"),
              std::string::npos)
        << R.Out;

    // Without --verbose the good files are only counted; the last session
    // by default.
    R = Verify(Disc.Drive.B, {});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
    EXPECT_TRUE(Named(R.Out, "verified").isEmpty()) << R.Out;
    EXPECT_EQ(R.Out.find("Session 1"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("1 files checked: 1 verified"), std::string::npos) << R.Out;
}

TEST_F(DiscCheck, InjectedFaultsNameExactlyTheDamagedFilesAndTheirIntactCopies) {
    TCatalogDisc Disc(Tmp.path(), QStringLiteral("Office_00002"));
    QStringList First, Second;
    for (int I = 0; I < 12; ++I)
        First << Disc.Source(QStringLiteral("Data/one/f%1.bin").arg(I), 3000 + I * 9000, I);
    // A name that looks like a format: reported as it is.
    First[2] = Disc.Source(QStringLiteral("Data/one/100%2 f%1.bin"), 21000, 2);
    const QString Shared = Disc.Source("Data/shared.txt", 9000, 50);
    First << Shared;
    const QDateTime Run1 = QDateTime(QDate(2026, 4, 2), QTime(9, 30, 0));
    ASSERT_NO_FATAL_FAILURE(Disc.Burn(First, {}, Run1));
    for (int I = 0; I < 12; ++I)
        Second << Disc.Source(QStringLiteral("Data/two/g%1.bin").arg(I), 2048 * 3 + I, 100 + I);
    // The same file written again (its date changed, its bytes did not).
    Second << Shared;
    ASSERT_NO_FATAL_FAILURE(Disc.Burn(Second, {}, Run1.addDays(7)));

    // Ten files of each session damaged: unreadable in the even ones,
    // silently changed in the odd ones (a sector inside the file, not only
    // its first).
    QSet<QString> Damaged;
    auto Harm = [&](int Session, const QString &Path, int I) {
        const uint32_t Lba = Disc.SectorOf(Session, Path) + (I % 3 == 0 ? 0 : 1);
        Disc.Drive.Rec->applyFaults(Disc.Drive.Drive,
                                    {I % 2 ? "read-corrupt" : "read-error", std::to_string(Lba)});
        Damaged.insert(Path);
    };
    for (int I = 0; I < 10; ++I)
        Harm(1, First[I + 2], I);
    for (int I = 0; I < 9; ++I)
        Harm(2, Second[I], I);
    Harm(2, Shared, 1);
    ASSERT_EQ(Damaged.size(), 20);

    TRun R = Verify(Disc.Drive.B, {"--verbose", "all"});
    EXPECT_EQ(R.Status, tools::VerifyDamaged) << R.Out << R.Err;
    const QSet<QString> Failed = Named(R.Out, "DIFFERS") + Named(R.Out, "UNREADABLE");
    EXPECT_EQ(Failed, Damaged) << R.Out;
    EXPECT_NE(R.Out.find((First[2] + " (session 1): no intact earlier copy").toStdString()),
              std::string::npos)
        << R.Out;
    // Only the shared file's intact copy in session 1 shares a damaged path.
    EXPECT_EQ(Named(R.Out, "verified") & Damaged, QSet<QString>{Shared}) << R.Out;
    const std::string Session1 = R.Out.substr(0, R.Out.find("Session 2:"));
    EXPECT_EQ(Named(Session1, "verified"), (QSet<QString>{First[0], First[1], Shared})) << R.Out;
    EXPECT_EQ(Named(R.Out, "verified").size(), 6) << R.Out;
    EXPECT_NE(R.Out.find("26 files checked: 6 verified, 0 only readable (no checksum), "
                         "20 damaged"),
              std::string::npos)
        << R.Out;

    // The last session alone: its damaged copy of the shared file has an
    // intact one in session 1, found by reading only that file there.
    R = Verify(Disc.Drive.B, {});
    EXPECT_EQ(R.Status, tools::VerifyDamaged) << R.Out << R.Err;
    EXPECT_EQ(Named(R.Out, "DIFFERS") + Named(R.Out, "UNREADABLE"),
              (QSet<QString>(Damaged.begin(), Damaged.end()) -
               QSet<QString>(First.begin(), First.end())) +
                  QSet<QString>{Shared})
        << R.Out;
    EXPECT_NE(R.Out.find((Shared + " (session 2): intact copy in session 1\n").toStdString()),
              std::string::npos)
        << R.Out;
    EXPECT_NE(
        R.Out.find(
            (Second[0] + " (session 2): no intact earlier copy on this disc\n").toStdString()),
        std::string::npos)
        << R.Out;

    // The session window's check: every session, progress that only grows,
    // and one box that names the damaged files with their intact copies.
    ScriptedDialogs Dialogs;
    TDiscCheckJob Job(Disc.Drive.B, Dialogs);
    QList<int> Steps;
    Job.Run([&](int Permille, const QString &) { Steps << Permille; }, nullptr);
    Job.Report();
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Error);
    const QString Text = Dialogs.Asked[0].Text;
    EXPECT_TRUE(Text.startsWith("20 damaged file(s) on this disc:\r\n")) << Text.toStdString();
    EXPECT_TRUE(Text.contains(Shared + " (session 2): differs from what was written; intact "
                                       "copy in session 1\r\n"))
        << Text.toStdString();
    EXPECT_TRUE(Text.contains(Second[0] + " (session 2): cannot be read\r\n"))
        << Text.toStdString();
    EXPECT_TRUE(Text.endsWith("26 files checked: 6 verified, 0 only readable (no checksum), "
                              "20 damaged."))
        << Text.toStdString();
    ASSERT_FALSE(Steps.isEmpty());
    EXPECT_TRUE(std::is_sorted(Steps.begin(), Steps.end()));
    EXPECT_GE(Steps.last(), 990);
    EXPECT_LE(Steps.last(), 1000);
}

// Every file is read, a name only Rock Ridge holds among them.
TEST_F(DiscCheck, DiscWithoutCatalogIsReadThroughAndTheUnreadableFilesNamed) {
    TempDir Src;
    const std::string Long = std::string(150, 'l') + ".txt";
    std::map<std::string, uint64_t> Sizes = {{"a.txt", 1000},
                                             {"b/c.bin", 50000},
                                             {"b/d.bin", 120000},
                                             {"e.dat", 4096},
                                             {Long, 700}};
    int Seed = 0;
    for (const auto &[Rel, Size] : Sizes) {
        const QString P = QString::fromStdString(Src / ("tree/" + Rel));
        QDir().mkpath(QFileInfo(P).absolutePath());
        QFile F(P);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Pattern(qint64(Size), ++Seed));
    }
    const std::string Iso = Src / "x.iso";
    const std::string Cmd = "xorriso -abort_on FAILURE -outdev '" + Iso + "' -joliet on -map '" +
                            (Src / "tree") + "' / >/dev/null 2>&1";
    ASSERT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
    // Where xorriso put d.bin, from its own listing.
    const std::string Find = "xorriso -indev '" + Iso +
                             "' -find /b/d.bin -exec report_lba -- 2>/dev/null | "
                             "sed -n 's/^File data lba: *0 , *\\([0-9]*\\).*/\\1/p'";
    FILE *P = ::popen(Find.c_str(), "r");
    ASSERT_NE(P, nullptr);
    char Line[64] = {};
    ASSERT_NE(std::fgets(Line, sizeof Line, P), nullptr) << Find;
    ::pclose(P);
    const uint32_t Lba = uint32_t(std::stoul(Line));

    TDiscDrive Drive(Tmp.path());
    Drive.InsertBlank();
    qbtest::WriteRawSession(*Drive.Rec, Drive.Drive, Iso);
    Drive.Rec->applyFaults(Drive.Drive, {"read-error", std::to_string(Lba + 20)});

    TRun R = Verify(Drive.B, {"--verbose"});
    EXPECT_EQ(R.Status, tools::VerifyDamaged) << R.Out << R.Err;
    EXPECT_EQ(Named(R.Out, "UNREADABLE"), QSet<QString>{"/b/d.bin"}) << R.Out;
    EXPECT_EQ(Named(R.Out, "readable"),
              (QSet<QString>{"/a.txt", "/b/c.bin", "/e.dat", QString::fromStdString("/" + Long)}))
        << R.Out;
    EXPECT_NE(R.Out.find("Session 1: no catalog; every file read"), std::string::npos) << R.Out;

    Drive.Rec->applyFaults(Drive.Drive, {"clear"});
    R = Verify(Drive.B, {});
    EXPECT_EQ(R.Status, 0) << R.Out << R.Err;
}

TEST_F(DiscCheck, ExitStatusesForNoDiscAndWrongCommandLines) {
    TDiscDrive Drive(Tmp.path());
    Drive.InsertBlank();
    EXPECT_EQ(Verify(Drive.B, {}).Status, tools::VerifyNoDisc);
    const std::vector<std::vector<std::string>> Bad = {{"0"}, {"x"}, {"1", "2"}, {"--fast"}};
    for (const auto &Args : Bad)
        EXPECT_EQ(Verify(Drive.B, Args).Status, tools::DiscUsage) << Args[0];
}

// ---- Rebuilding the history ------------------------------------------------------------

class HistoryRebuildTest : public HistoryFixture {
protected:
    QStringList SideRows(const QString &Sql) { return SortedRows(*Store, Sql); }
    QStringList AllRows() { return AllHistoryRows(*Store); }
    // The history is lost: its tables go, and a new BACKHIST is made, as a
    // user makes a new history before rebuilding it.  The store stays open.
    void LoseHistory() {
        Store->Close();
        for (const char *T : {"BACKRUN", "BACKREASON", "BACKDISC", "BACKHIST"})
            Sql(QStringLiteral("DROP TABLE %1").arg(QLatin1String(T)));
        if (!Postgres()) Sql(QStringLiteral("DROP TABLE IF EXISTS BACKHIST_NAMES"));
        OpenStore();
        ASSERT_TRUE(Store->CreateHistoryTable().Ok);
        Store->Close();
        OpenStore();
    }
    // The window's target: TestDb as the settings name it.
    THistoryIndexTarget Target() const {
        return {Tmp.filePath("settings.ini"), QStringLiteral("TestDb"), User, Password};
    }
    // Asked with Yes, the window's rebuild runs on a thread of its own, as
    // the window runs it.
    static void RunAsked(THistoryRebuildJob &Job, ScriptedDialogs &Dialogs,
                         const std::function<void(int, const QString &)> &Progress = {},
                         const std::atomic<bool> *Stop = nullptr) {
        Dialogs.Answers.push_back(TModalResult::Yes);
        ASSERT_TRUE(Job.Confirm());
        std::thread Worker([&] { Job.Run(Progress, Stop); });
        Worker.join();
    }
    void Log(TCatalogDisc &Disc, const std::vector<TLaidOutFile> &Files) {
        Disc.State.BackupProjectPath = Tmp.filePath("projects/Office");
        Disc.State.SelectedDb = QStringLiteral("TestDb");
        Disc.State.DbUserName = User;
        Disc.State.DbPassword = Password;
        Disc.State.ProgramFolder = Tmp.filePath("home") + "/";
        THistoryBurn Burn{Disc.State, Disc.Image.Root.get(), Disc.Drive.B, false, true, {}, &Files};
        THistoryContext Ctx{Dialogs, [this](const QString &L) { LogLines << L; }, {}};
        const THistoryOutcome O = LogBurnToHistory(*Store, Burn, Ctx);
        ASSERT_TRUE(O.Complete) << O.Message.toStdString();
    }
};

TEST_P(HistoryRebuildTest, RowsRebuiltFromTheDiscsEqualTheRowsTheRunsLogged) {
    ASSERT_NO_FATAL_FAILURE(ChooseTestDbWithTable());
    Store->Close();
    TCatalogDisc Disc(Tmp.filePath("disc1"), QStringLiteral("Office_00001"));
    const QString A = Disc.Source("Data/a.txt", 5000, 1);
    const QString B = Disc.Source("Data/Sub Folder/b.bin", 300000, 2);
    const QString C = Disc.Source("Data/README", 10, 3);
    const QString Gone = QFileInfo(A).absolutePath() + "/gone";
    std::vector<TLaidOutFile> Laid;
    const QDateTime Run1(QDate(2026, 5, 1), QTime(22, 15, 7));
    ASSERT_NO_FATAL_FAILURE(
        Disc.Burn({A, B, C},
                  {{QFileInfo(A).absolutePath(), QStringLiteral("locked.txt"),
                    QStringLiteral("the file cannot be read: Permission denied")},
                   {Gone, RejectedPathMarker, QStringLiteral("the folder does not exist")}},
                  Run1, &Laid));
    ASSERT_NO_FATAL_FAILURE(Log(Disc, Laid));
    const QString D = Disc.Source("Data/d.txt", 7000, 4);
    ASSERT_NO_FATAL_FAILURE(Disc.Burn({D, A}, {}, Run1.addSecs(86400 + 3), &Laid));
    ASSERT_NO_FATAL_FAILURE(Log(Disc, Laid));

    OpenStore();
    const QStringList Before = AllRows();
    ASSERT_EQ(Before.size(), 3 + 2 + 2) << Before.join('\n').toStdString();
    const QString Runs = QStringLiteral("SELECT BACKUP_DATE, PROJECT_NAME, FILES, TESTS, REJECTS "
                                        "FROM BACKRUN");
    const QString Reasons = QStringLiteral(
        "SELECT DISK_ID, SESSION_NO, BACKUP_DATE, FILE_PATH, FILE_NAME, REASON FROM BACKREASON");
    const QStringList RunsBefore = SideRows(Runs), ReasonsBefore = SideRows(Reasons);
    ASSERT_EQ(RunsBefore.size(), 2);
    ASSERT_EQ(ReasonsBefore.size(), 2);

    // The history is lost; a new one is made and rebuilt from the disc.
    ASSERT_NO_FATAL_FAILURE(LoseHistory());
    THistoryRebuild R = RebuildHistoryFromDisc(*Store, Disc.Drive.B);
    ASSERT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.Catalogs, 2);
    EXPECT_EQ(R.RowsAdded, 7);
    EXPECT_EQ(AllRows(), Before);
    EXPECT_EQ(SideRows(Runs), RunsBefore);
    EXPECT_EQ(SideRows(Reasons), ReasonsBefore);
    EXPECT_EQ(Query(QStringLiteral("SELECT DISK_ID FROM BACKDISC")).Count(), 1);

    // Twice adds nothing.
    R = RebuildHistoryFromDisc(*Store, Disc.Drive.B);
    ASSERT_TRUE(R.Ok) << R.Error.toStdString();
    EXPECT_EQ(R.RowsAdded, 0);
    EXPECT_EQ(R.RowsPresent, 7);
    EXPECT_EQ(AllRows(), Before);
    EXPECT_EQ(SideRows(Runs), RunsBefore);
}

TEST_P(HistoryRebuildTest, CommandLineAddsOnlyWhatTheHistoryLacks) {
    ASSERT_NO_FATAL_FAILURE(ChooseTestDbWithTable());
    Store->Close();
    TCatalogDisc Disc(Tmp.filePath("disc1"), QStringLiteral("Office_00003"));
    const QString A = Disc.Source("Docs/a.txt", 5000, 1);
    const QString B = Disc.Source("Docs/b.txt", 6000, 2);
    std::vector<TLaidOutFile> Laid;
    ASSERT_NO_FATAL_FAILURE(
        Disc.Burn({A, B}, {}, QDateTime(QDate(2026, 6, 1), QTime(8, 0, 0)), &Laid));
    ASSERT_NO_FATAL_FAILURE(Log(Disc, Laid));
    OpenStore();
    const QStringList Before = AllRows();
    ASSERT_EQ(Before.size(), 2);
    // One row lost from the history: the rebuild puts back that one only.
    ASSERT_TRUE(
        Store->Execute({{QStringLiteral("DELETE FROM BACKHIST WHERE FILE_NAME = 'b.txt'")}, {}})
            .Ok);
    Store->Close();

    // The command line has no secret store: libpq's password file serves.
    QFile PgPass(Tmp.filePath("pgpass"));
    ASSERT_TRUE(PgPass.open(QIODevice::WriteOnly));
    PgPass.write(("*:*:*:" + User + ":" + Password + "\n").toUtf8());
    PgPass.close();
    PgPass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", PgPass.fileName().toUtf8());
    qputenv("QUARNELBURN_SETTINGS", Tmp.filePath("settings.ini").toUtf8());
    std::ostringstream Out, Err;
    int Status = tools::RebuildHistoryCommand(Disc.Drive.B, {"--database", "TestDb"},
                                              tools::DiscCommandIo{Out, Err, false, "0"});
    qunsetenv("QUARNELBURN_SETTINGS");
    qunsetenv("PGPASSFILE");
    EXPECT_EQ(Status, 0) << Out.str() << Err.str();
    EXPECT_NE(Out.str().find("1 rows added, 1 already in the history"), std::string::npos)
        << Out.str();
    OpenStore();
    EXPECT_EQ(AllRows(), Before);
}

TEST_P(HistoryRebuildTest, WindowJobAsksFirstAndTellsWhatItAdded) {
    ASSERT_NO_FATAL_FAILURE(ChooseTestDbWithTable());
    Store->Close();
    TCatalogDisc Disc(Tmp.filePath("disc1"), QStringLiteral("Office_00004"));
    const QString A = Disc.Source("Docs/a.txt", 5000, 1);
    ASSERT_NO_FATAL_FAILURE(Disc.Burn({A}, {}, QDateTime(QDate(2026, 7, 1), QTime(8, 0, 0))));

    ScriptedDialogs Ask;
    Ask.Answers = {TModalResult::No};
    THistoryRebuildJob No(Disc.Drive.B, Ask, Target());
    EXPECT_FALSE(No.Confirm());
    ASSERT_EQ(Ask.Asked.size(), 1);
    EXPECT_TRUE(Ask.Asked[0].Text.contains("history TestDb")) << Ask.Asked[0].Text.toStdString();

    ScriptedDialogs Yes;
    THistoryRebuildJob Job(Disc.Drive.B, Yes, Target());
    QList<int> Steps;
    ASSERT_NO_FATAL_FAILURE(RunAsked(Job, Yes, [&](int P, const QString &) { Steps << P; }));
    Job.Report();
    ASSERT_EQ(Yes.Asked.size(), 2);
    EXPECT_EQ(Yes.Asked[1].Icon, TMsgIcon::Information);
    EXPECT_EQ(Yes.Asked[1].Text,
              "1 sessions read, 1 catalogs: 1 rows added, 0 already in the history.");
    EXPECT_EQ(Steps, QList<int>{0});
    OpenStore();
    EXPECT_EQ(AllRows().size(), 1);
}

// The window's Cancel: the rebuild stops after the session it is reading;
// the rows of the sessions read stay in the history, the box says it was
// stopped and what it added, and a rebuild started again adds the rest.
TEST_P(HistoryRebuildTest, WindowJobStoppedKeepsTheRowsItAddedAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(ChooseTestDbWithTable());
    Store->Close();
    TCatalogDisc Disc(Tmp.filePath("disc1"), QStringLiteral("Office_00005"));
    const QDateTime Run(QDate(2026, 7, 1), QTime(8, 0, 0));
    for (int S = 1; S <= 3; ++S)
        ASSERT_NO_FATAL_FAILURE(Disc.Burn(
            {Disc.Source(QStringLiteral("Docs/s%1.txt").arg(S), 1000 * S, S)}, {}, Run.addDays(S)));

    ScriptedDialogs Yes;
    THistoryRebuildJob Job(Disc.Drive.B, Yes, Target());
    std::atomic<bool> Stop{false};
    QStringList Labels;
    // Cancel is pressed while the second session is read.
    ASSERT_NO_FATAL_FAILURE(RunAsked(
        Job, Yes,
        [&](int, const QString &Label) {
            Labels << Label;
            if (Labels.size() == 2) Stop = true;
        },
        &Stop));
    Job.Report();
    EXPECT_TRUE(Job.Result().Stopped);
    EXPECT_TRUE(Job.Result().Ok);
    EXPECT_EQ(Labels, (QStringList{"Reading the catalog of session 1 (1 of 3)",
                                   "Reading the catalog of session 2 (2 of 3)"}));
    ASSERT_EQ(Yes.Asked.size(), 2);
    EXPECT_EQ(Yes.Asked[1].Icon, TMsgIcon::Information);
    EXPECT_EQ(Yes.Asked[1].Text, "Rebuild stopped: 2 sessions read, 2 catalogs: 2 rows added, 0 "
                                 "already in the history.");
    EXPECT_EQ(Yes.Unscripted, 0);
    OpenStore();
    EXPECT_EQ(SideRows(QStringLiteral("SELECT FILE_NAME, SESSION_NO FROM BACKHIST")),
              (QStringList{"s1.txt|1", "s2.txt|2"}));
    Store->Close();

    // Started again, it adds what it had not reached.
    ScriptedDialogs Again;
    THistoryRebuildJob Rest(Disc.Drive.B, Again, Target());
    ASSERT_NO_FATAL_FAILURE(RunAsked(Rest, Again));
    EXPECT_FALSE(Rest.Result().Stopped);
    EXPECT_EQ(Rest.Result().RowsAdded, 1);
    EXPECT_EQ(Rest.Result().RowsPresent, 2);
    OpenStore();
    EXPECT_EQ(SideRows(QStringLiteral("SELECT FILE_NAME, SESSION_NO FROM BACKHIST")),
              (QStringList{"s1.txt|1", "s2.txt|2", "s3.txt|3"}));
}

QB_BOTH_ENGINES(HistoryRebuildTest);

} // namespace

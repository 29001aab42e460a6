// The burn: its checks and questions in order, whole burns to the virtual
// recorder through ActBurnExecute and OnWriteDone, continuing a disc, the
// DVD completion, and closing the window while a burn runs.
#include "BurnFixture.h"
#include "DiscCopy.h"
#include "MainFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

constexpr int64_t MiB = 1024 * 1024;

class Burn : public MainFixture {
protected:
    // A file of Size bytes that takes no room on the test machine's disk.
    QString Sparse(const std::string &Rel, int64_t Size) {
        const QString P = Q(tmp.Write(Rel, ""));
        QFile F(P);
        EXPECT_TRUE(F.open(QIODevice::ReadWrite));
        EXPECT_TRUE(F.resize(Size));
        return P;
    }
    void Add(TTestLogic &L, const QString &Path) {
        L.DropOnProject(TDropSource::ShellList,
                        {{Path, QFileInfo(Path).isDir(),
                          TMainLogic::ShellModifiedText(QFileInfo(Path).lastModified())}});
        EXPECT_TRUE(Idle());
    }
    // Starts a burn of one file whose writing the drive fails part-way
    // (a write error inside the file's data).
    void BurnFailingPartWay(TTestLogic &L) {
        Add(L, Q(tmp.WritePattern("p/a.bin", 400000)));
        vrec::FaultPlan F;
        F.writeErrorAt = 40;
        rec->setFaults("0", F);
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
    }
    // Burns L's project to its end, which must be a written session, and
    // ends the run.
    void BurnToTheEnd(TTestLogic &L) {
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
        Stop();
    }
    // A file of the imported session as the disc holds it.
    std::string ReadBack(TTestLogic &N, const TFEntry *Entry) {
        const std::string Copy = tmp / "read-back";
        EXPECT_TRUE(N.Burner1.ExtractFile(Entry, Copy));
        return ReadFile(Copy);
    }
    // Burns L's project; the run log (what the log window shows) gives one
    // line for a name shortened for Joliet, with both names, and the
    // shortened one is what Joliet readers list in that session of the disc.
    void BurnAndExpectOneShortenedLine(TTestLogic &L, const QString &ImagePath,
                                       const QString &Ending, int Session) {
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written) << L.LastBurn.Text.toStdString();
        const QStringList Lines = LogLines().filter("name shortened");
        ASSERT_EQ(Lines.size(), 1) << LogLines().join("\n").toStdString();
        const QString Head = "File name shortened: " + ImagePath + " is \"";
        ASSERT_TRUE(Lines[0].startsWith(Head)) << Lines[0].toStdString();
        EXPECT_TRUE(Lines[0].endsWith("\" for Joliet and ISO 9660 readers; Rock Ridge keeps the "
                                      "whole name" +
                                      Ending))
            << Lines[0].toStdString();
        const QString Joliet = Lines[0].mid(Head.size()).section(QLatin1Char('"'), 0, 0);
        EXPECT_TRUE(Joliet.contains(QLatin1Char('~'))) << Joliet.toStdString();
        EXPECT_LE(Joliet.size(), 108);
        const std::string Disc = tmp / "disc.img";
        rec->writeImage("0", Disc);
        std::string Listing;
        ASSERT_EQ(Shell("isoinfo -J -l -T " + std::to_string(DiscNow().sessionStart(Session)) +
                            " -i '" + Disc + "'",
                        &Listing),
                  0);
        EXPECT_NE(Listing.find(Joliet.toStdString()), std::string::npos) << Listing;
    }
    // Image size in whole megabytes for a file of Size bytes (as the burn shows it).
    static const QString ImageText(int64_t MB) { return QString::number(MB) + ".00 mb"; }
};

// ---- The checks, as a table ------------------------------------------------------------

struct CheckCase {
    const char *Name;
    MediumKind Medium;
    uint32_t Blocks;   // 0: the medium's real size
    int64_t FileBytes; // 0: no file in the project
    bool Import, Warning, Eject;
    std::vector<qb::TModalResult> Answers;
    // What the user is told or asked (a part of the text), in order.
    QStringList Expect;
    bool Burns;
    int TotalMB = -1; // -1: as the drive reports the disc
};

class BurnChecks : public Burn, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(BurnChecks, InTheirOrder) {
    const CheckCase &C = GetParam();
    if (C.Medium != MediumKind::CdR) Insert(C.Medium, C.Blocks);
    if (std::string(C.Name) == "NotReady") rec->eject("0");
    settings->WriteBool("Import earlier session", C.Import);
    settings->WriteBool("Empty disk warning", C.Warning);
    TTestLogic &L = Start();
    L.FakeBurn = true;
    if (C.TotalMB >= 0) {
        L.State.TotalMB = C.TotalMB;
        L.ShowDiskUsage();
    }
    if (C.FileBytes) Add(L, Sparse("p/big.bin", C.FileBytes));
    // What the start asked is not the burn's business.
    dialogs.Asked.clear();
    dialogs.Unscripted = 0;
    for (auto A : C.Answers)
        dialogs.Answers.push_back(A);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    QStringList Got;
    for (const TAsked &A : dialogs.Asked)
        Got << A.Text;
    ASSERT_EQ(Got.size(), C.Expect.size()) << Got.join("\n").toStdString();
    for (qsizetype I = 0; I < Got.size(); ++I)
        EXPECT_TRUE(Got[I].contains(C.Expect[I])) << Got[I].toStdString();
    EXPECT_EQ(L.BurnCalls, C.Burns ? 1 : 0);
    EXPECT_EQ(dialogs.Unscripted, 0);
    // What a caller that started the burn by program learns.
    EXPECT_EQ(L.LastBurn.End, C.Burns            ? TBurnEnd::Started
                              : C.FileBytes == 0 ? TBurnEnd::NothingToBurn
                                                 : TBurnEnd::Refused);
    if (!C.Burns) {
        // Back to idle: nothing disabled, no hourglass, no timer.
        EXPECT_TRUE(L.View.ToolBarEnabled);
        EXPECT_TRUE(L.View.MainMenuEnabled);
        EXPECT_FALSE(L.View.Busy);
        EXPECT_FALSE(L.Timer1.isActive());
        // The drive is free for other burners and quarnel-drive.
        EXPECT_FALSE(L.Burner1.HoldsDrive());
    } else {
        EXPECT_FALSE(L.View.ToolBarEnabled);
        EXPECT_FALSE(L.View.MainMenuEnabled);
        EXPECT_TRUE(L.Timer1.isActive());
    }
}

const QString Q640 = "exceeds the standard 640mb CD capacity";
const QString NoSpace = "This burn exceeds the remaining space available and can not be completed";
// An 80-minute CD-R holds 703 MB; the image is the file and some 50
// sectors of structures.
constexpr int64_t Just620 = 620 * MiB + 100 * 1024;
constexpr int64_t Just626 = 626 * MiB + 100 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, BurnChecks,
    ::testing::Values(
        CheckCase{"NotReady",
                  MediumKind::CdR,
                  0,
                  MiB,
                  false,
                  false,
                  true,
                  {},
                  {"The device is not ready.  Please ensure that there is a writeable disk in "
                   "the drive."},
                  false},
        CheckCase{"NoSessionWithTheWarningOn",
                  MediumKind::CdR,
                  0,
                  MiB,
                  true,
                  true,
                  true,
                  {},
                  {"If you do not wish to continue a session please uncheck\r\nthis option in "
                   "the preferences screen."},
                  false},
        CheckCase{
            "NoSessionWithoutTheWarning", MediumKind::CdR, 0, MiB, true, false, true, {}, {}, true},
        CheckCase{"EmptyProject",
                  MediumKind::CdR,
                  0,
                  0,
                  false,
                  false,
                  true,
                  {},
                  {"You have no files or folders selected"},
                  false},
        CheckCase{"Cd620IsNotAsked", MediumKind::CdR, 0, Just620, false, false, true, {}, {}, true},
        CheckCase{"Cd626IsAskedYes",
                  MediumKind::CdR,
                  0,
                  Just626,
                  false,
                  false,
                  true,
                  {qb::TModalResult::Yes},
                  {Q640},
                  true},
        CheckCase{"Cd626IsAskedNo",
                  MediumKind::CdR,
                  0,
                  Just626,
                  false,
                  false,
                  true,
                  {qb::TModalResult::No},
                  {Q640},
                  false},
        CheckCase{
            "DvdIsNeverAsked", MediumKind::DvdR, 0, Just626, false, false, true, {}, {}, true},
        // An image of 5 MB needs 20 MB.
        CheckCase{"RemainingExactlyNeeded",
                  MediumKind::CdR,
                  0,
                  5 * MiB + 100 * 1024,
                  false,
                  false,
                  true,
                  {},
                  {},
                  true,
                  20},
        CheckCase{"RemainingOneLess",
                  MediumKind::CdR,
                  0,
                  5 * MiB + 100 * 1024,
                  false,
                  false,
                  true,
                  {},
                  {NoSpace},
                  false,
                  19}),
    [](const auto &P) { return std::string(P.param.Name); });

TEST_F(Burn, TheSizesTheChecksRestOn) {
    // The figures the table relies on, checked once.
    TTestLogic &L = Start();
    EXPECT_EQ(L.State.TotalMB, 703);
    EXPECT_EQ(L.State.UsedMB, 0);
    L.FakeBurn = true;
    Add(L, Sparse("p/big.bin", Just620));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.View.Label7, "620.00 mb");
    Start();
    logic->FakeBurn = true;
    dialogs.Answers = {qb::TModalResult::No};
    Add(*logic, Sparse("q/big.bin", Just626));
    logic->ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(logic->View.Label7, "626.00 mb");
}

TEST_F(Burn, ABackupWithNothingToWriteClosesWithoutAMessage) {
    TTestLogic &L = Start();
    L.State.BackupMode = true;
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::NothingToBurn);
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    EXPECT_TRUE(Logged("No files or folders to burn. QuarnelBurn! will close."));
    EXPECT_TRUE(WaitForClose(5000));
}

TEST_F(Burn, ProgressScaleFollowsTheImageSize) {
    Insert(MediumKind::DvdR);
    TTestLogic &L = Start();
    L.FakeBurn = true;
    Add(L, Sparse("p/3g.bin", 3 * 1024 * MiB));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_EQ(L.BurnCalls, 1);
    EXPECT_EQ(L.State.ProgressDivisor, 2048);
    EXPECT_EQ(int64_t{L.View.PBCD.Max}, L.Burner1.GetImageSize());

    Start();
    logic->FakeBurn = true;
    Add(*logic, Sparse("p/small.bin", 10 * MiB));
    logic->ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(logic->State.ProgressDivisor, 0);
    EXPECT_EQ(int64_t{logic->View.PBCD.Max}, logic->Burner1.GetImageSize() * 2048);
}

TEST_F(Burn, AStartThatThrowsGivesTheWindowBack) {
    TTestLogic &L = Start();
    L.ThrowOnBurn = true;
    Add(L, Q(tmp.WritePattern("p/a.txt", 5000)));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("THE BURN THREAD COULD NOT BE STARTED"));
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Failed);
    EXPECT_EQ(L.LastBurn.Text, "THE BURN THREAD COULD NOT BE STARTED");
    EXPECT_TRUE(L.View.ToolBarEnabled);
    EXPECT_TRUE(L.View.MainMenuEnabled);
    EXPECT_FALSE(L.Timer1.isActive());
    EXPECT_FALSE(L.View.Busy);
    // And the window may burn again.
    L.ThrowOnBurn = false;
    L.FakeBurn = true;
    dialogs.Asked.clear();
    EXPECT_TRUE(L.Execute("ActBurn"));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.BurnCalls, 2);
}

// ---- Whole burns -------------------------------------------------------------------------

// The window's thread is never held by a burn and never turns the event
// loop from inside one: the action returns with its work as a job, a timer
// of the window's thread keeps firing from the one outer loop while the
// checks, the image build and the writing go on, and no call into the
// logic ever sees it fire.
TEST_F(Burn, TheWindowsThreadKeepsTurningThroughABurnWithoutANestedLoop) {
    settings->WriteBool("Eject disk after burn", false);
    TTestLogic &L = Start();
    for (int I = 0; I < 300; ++I)
        tmp.WritePattern("many/f" + std::to_string(I) + ".txt", 3000, I);
    tmp.WritePattern("many/big.bin", 600000, 7);
    Add(L, Q(tmp / "many"));
    // The drive at its own pace: the writing lasts long enough to be seen.
    rec->setTimeScale(1.0);
    L.View.SpeedIndex = static_cast<int>(L.View.Speeds.indexOf("4x"));

    QEventLoop Outer;
    bool InCall = false;   // inside a call the test makes into the logic
    int TicksInCall = 0;   // the timer fired inside such a call: a nested loop
    int DeeperLoops = 0;   // the timer fired from an event loop inside the outer one
    int TicksWhileJob = 0; // the burn's checks and image build at work
    int TicksWhileWriting = 0;
    bool WorkingAfterReturn = false;
    QTimer Tick;
    Tick.setInterval(0); // fires on every turn of the loop
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        if (InCall) ++TicksInCall;
        if (QThread::currentThread()->loopLevel() != 1) ++DeeperLoops;
        if (L.Working() && !L.BurnRunning()) ++TicksWhileJob;
        if (L.BurnRunning() && L.Burner1.BytesWritten.load() > 0 && ++TicksWhileWriting == 20)
            rec->setTimeScale(0.001); // seen writing: the rest and the closing at test pace
        if (closeRequests > 0 && !L.Working()) Outer.quit();
    });
    QTimer::singleShot(0, [&] {
        Tick.start();
        InCall = true;
        L.ActBurnExecute();
        InCall = false;
        WorkingAfterReturn = L.Working();
    });
    QTimer::singleShot(120000, &Outer, &QEventLoop::quit); // a burn that never ends
    Outer.exec();
    Tick.stop();

    ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written) << L.LastBurn.Text.toStdString();
    EXPECT_TRUE(WorkingAfterReturn);
    EXPECT_EQ(TicksInCall, 0);
    EXPECT_EQ(DeeperLoops, 0);
    EXPECT_GT(TicksWhileJob, 0);
    EXPECT_GT(TicksWhileWriting, 0);
    EXPECT_TRUE(dialogs.Showed("Burn completed"));
}

TEST_F(Burn, ACdBurnFromTheActionToTheEnd) {
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    tmp.WritePattern("docs/a.txt", 70000, 1);
    tmp.WritePattern("docs/sub/b.bin", 300000, 2);
    Add(L, Q(tmp / "docs"));
    int Logged7 = 0;
    QString HistoryError = "unset";
    L.Hooks.LogBurnToHistory = [&](const QString &E) {
        HistoryError = E;
        ++Logged7;
    };
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.BurnCalls, 1);
    EXPECT_FALSE(L.View.ToolBarEnabled);
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Started);
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Written);
    EXPECT_EQ(Logged7, 1);
    EXPECT_EQ(HistoryError, "");
    EXPECT_TRUE(dialogs.Showed("Burn completed"));
    EXPECT_TRUE(Logged("Burn completed"));
    EXPECT_TRUE(Logged(" Starting burn on " + Q(L.Burner1.DeviceID)));
    EXPECT_TRUE(Logged("Adding file " + Q(tmp / "docs/a.txt")));
    EXPECT_TRUE(Logged("Finalising track"));
    EXPECT_TRUE(Logged("--- Write done ---"));
    EXPECT_TRUE(L.State.CloseRequested);
    EXPECT_TRUE(L.State.ExitWhenDone);
    EXPECT_EQ(L.View.LabInfo, "QuarnelBurn! closing - please wait");
    EXPECT_TRUE(L.View.ToolBarEnabled);
    EXPECT_EQ(L.Burner1.BytesWritten.load(), L.Burner1.GetImageSize() * 2048);
    EXPECT_FALSE(L.View.DiskUsedVisible);
    // The disc holds one closed session and, with "Eject disc after burn", the tray is open.
    EXPECT_EQ(DiscNow().closedSessions(), 1);
    EXPECT_TRUE(rec->status("0").info.trayOpen);
}

// A last session the import cannot read (here 8 sectors, too short to hold
// volume descriptors) is reported, not passed over in silence.
TEST_F(Burn, ALastSessionThatCannotBeImportedIsReported) {
    const std::string Short = tmp.Write("short.img", std::string(8 * 2048, '\0'));
    WriteRawSession(*rec, "0", Short);
    Settle();
    settings->WriteBool("Import earlier session", true);
    TTestLogic &L = Start();
    ASSERT_TRUE(L.HasPreviousSession());
    QStringList Told;
    for (const TAsked &A : dialogs.Asked)
        Told << A.Text;
    EXPECT_EQ(Told.filter("Error importing session 1.").size(), 1) << Told.join("\n").toStdString();
}

// The continued disc also keeps the identity file of its first session: the
// program folder's copy goes only into a session that starts a disc.
TEST_F(Burn, ASecondRunContinuesTheDisc) {
    settings->WriteBool("Eject disk after burn", false);
    settings->WriteBool("Exit on completion", false);
    tmp.Write("home/quarnel.dki", "First_00001\r\n");
    TTestLogic &L = Start();
    tmp.WritePattern("one/a.txt", 5000, 1);
    Add(L, Q(tmp / "one"));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    Stop();

    settings->WriteBool("Import earlier session", true);
    tmp.Write("home/quarnel.dki", "Other_00002\r\n");
    TTestLogic &M = Start();
    ASSERT_TRUE(M.HasPreviousSession());
    tmp.WritePattern("two/b.txt", 6000, 2);
    Add(M, Q(tmp / "two"));
    M.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    EXPECT_FALSE(dialogs.Showed("Burn had errors"));
    EXPECT_EQ(DiscNow().closedSessions(), 2);
    Stop();

    // A third run sees both folders in the last session.
    TTestLogic &N = Start();
    Run(N.ImportLast());
    EXPECT_NE(N.Burner1.FindFile(N.Burner1.FindDir("\\one"), "a.txt"), nullptr);
    EXPECT_NE(N.Burner1.FindFile(N.Burner1.FindDir("\\two"), "b.txt"), nullptr);
    EXPECT_EQ(N.State.SessionNumber, 3);
    const TFEntry *Id = N.Burner1.FindFile(N.Burner1.FindDir("\\backid"), "quarnel.dki");
    ASSERT_NE(Id, nullptr);
    EXPECT_LT(static_cast<uint32_t>(Id->Extent), DiscNow().sessionStart(2));
    const QString Copy = Q(tmp / "id.txt");
    ASSERT_TRUE(N.Burner1.ExtractFile(Id, Copy.toStdString()));
    EXPECT_EQ(ReadFile(Copy.toStdString()), "First_00001\r\n");
}

// A disc whose first session xorriso wrote (Rock Ridge only) holds a name too
// long for Joliet: the window's continuation carries it whole in Rock Ridge
// and under a shortened Joliet name, and says so in the run log.
TEST_F(Burn, ANameShortenedForJolietIsNamedInTheLog) {
    const std::string Long = std::string(150, 'x') + " \xc3\xa9t\xc3\xa9.txt";
    tmp.WritePattern("first/" + Long, 100, 1);
    const std::string Image = tmp / "first.iso";
    std::string Out;
    ASSERT_EQ(Shell("xorriso -outdev '" + Image + "' -map '" + (tmp / "first") + "' / 2>&1", &Out),
              0)
        << Out;
    WriteRawSession(*rec, "0", Image);
    Settle();
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Eject disk after burn", false);
    TTestLogic &L = Start();
    ASSERT_TRUE(L.HasPreviousSession());
    Add(L, Q(tmp.WritePattern("two/b.txt", 600, 2)));
    BurnAndExpectOneShortenedLine(L, "/" + Q(Long), " (written by an earlier session)", 2);
}

// The same for a name of the project itself: a file dropped onto it, in the
// disc's first session.
TEST_F(Burn, ANameOfTheProjectShortenedForJolietIsNamedInTheLog) {
    const std::string Long = std::string(140, 'y') + " \xc3\xa9t\xc3\xa9.txt";
    settings->WriteBool("Eject disk after burn", false);
    TTestLogic &L = Start();
    Add(L, Q(tmp.WritePattern("new/" + Long, 700, 3)));
    BurnAndExpectOneShortenedLine(L, "/" + Q(Long), QString(), 1);
}

TEST_F(Burn, ABurnThatFailsIsShownAndStillEndsTheProgram) {
    TTestLogic &L = Start();
    QString HistoryError;
    L.Hooks.LogBurnToHistory = [&](const QString &E) { HistoryError = E; };
    BurnFailingPartWay(L);
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(CountAsked("Burn had errors - error code was "), 1);
    // A failed burn is never called completed, and the run's status says so.
    EXPECT_EQ(CountAsked("Burn completed"), 0);
    EXPECT_FALSE(Logged("Burn completed"));
    EXPECT_TRUE(L.LastBurnFailed());
    EXPECT_FALSE(HistoryError.isEmpty());
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Failed);
    EXPECT_EQ(L.LastBurn.Text, HistoryError);
    EXPECT_TRUE(Logged("Burn had errors "));
    EXPECT_TRUE(L.State.CloseRequested);
}

// A burn that did not end leaves the last session open: the next burn is
// refused with the reason, and the window offers to close the session.
TEST_F(Burn, AnUnfinishedSessionIsExplainedAndClosedWhenTheUserAgrees) {
    settings->WriteBool("Eject disk after burn", false);
    BurnFailingPartWay(Start());
    ASSERT_TRUE(WaitForClose());
    Stop();
    rec->setFaults("0", vrec::FaultPlan{});
    ASSERT_EQ(DiscNow().lastSessionState(), vrec::SessionState::Incomplete);

    // No: nothing is written or closed.
    TTestLogic &L = Start();
    Add(L, Q(tmp.WritePattern("q/b.txt", 5000)));
    dialogs.Answers = {TModalResult::No};
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Refused);
    EXPECT_EQ(CountAsked("THE LAST SESSION OF THE DISC IS UNFINISHED"), 1);
    EXPECT_EQ(CountAsked("Close the unfinished session now?"), 1);
    EXPECT_EQ(DiscNow().lastSessionState(), vrec::SessionState::Incomplete);
    EXPECT_FALSE(L.State.CloseRequested);

    // Yes: the session is closed, and the next burn writes a session after it.
    dialogs.Answers = {TModalResult::Yes};
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed(
        "The unfinished session is closed: the disc can be read and continued again."));
    EXPECT_EQ(DiscNow().lastSessionState(), vrec::SessionState::Empty);
    EXPECT_EQ(DiscNow().closedSessions(), 1);
    EXPECT_FALSE(L.Working());
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Written);
    EXPECT_EQ(DiscNow().closedSessions(), 2);
}

// A DVD-R burnt to be closed is written session at once: the drive closes
// the session (and the disc) in the background after the flush, and the
// program waits for it.  (A DVD-R left open is written incrementally and
// its session closed by the burn, as a CD's.)
TEST_F(Burn, ADvdWhoseCloseIsInProgressTwiceIsWaitedFor) {
    Insert(MediumKind::DvdR);
    settings->WriteBool("Debug mode", true);
    settings->WriteBool("Close Disk after burn", true);
    TTestLogic &L = Start();
    ASSERT_TRUE(L.State.DiscTypeText.startsWith("DVD"));
    Add(L, Q(tmp.WritePattern("p/a.bin", 200000)));
    vrec::FaultPlan F;
    F.closeInProgress = 2;
    rec->setFaults("0", F);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    EXPECT_TRUE(Logged("DVD completion"));
    EXPECT_EQ(rec->faults("0").firedCloseInProgress, 2);
    EXPECT_FALSE(dialogs.Showed("Burn had errors"));
    EXPECT_TRUE(dialogs.Showed("Burn completed"));
    EXPECT_EQ(CountAsked("has not finished closing the session"), 0);
    // Two rounds of twenty one-second steps moved the bar.
    EXPECT_EQ(L.State.ProgressTick, 40);
}

TEST_F(Burn, TheDvdCompletionWaitIsBoundedAndSaysSo) {
    Insert(MediumKind::DvdR);
    settings->WriteBool("Close Disk after burn", true);
    TTestLogic &L = Start();
    L.CompletionPauseMs = 1;
    L.CompletionLimitMs = 60; // instead of thirty minutes
    Add(L, Q(tmp.WritePattern("p/a.bin", 200000)));
    vrec::FaultPlan F;
    F.closeInProgress = 100000;
    rec->setFaults("0", F);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(CountAsked("The drive has not finished closing the session after 0 minutes"), 1);
    EXPECT_TRUE(Logged(">>> DVD SESSION CLOSE NOT CONFIRMED AFTER"));
    EXPECT_TRUE(dialogs.Showed("Burn completed"));
}

// ---- What the window's burn tells -------------------------------------------------------

// A disc smaller than its nominal size: the drive's free blocks decide, and
// the burn is refused before anything is written.
TEST_F(Burn, ADiscSmallerThanTheProjectIsRefusedBeforeWriting) {
    Insert(MediumKind::CdR, 3000);
    TTestLogic &L = Start();
    ASSERT_EQ(L.State.TotalMB, 703); // what the disc claims
    Add(L, Q(tmp.WritePattern("p/a.bin", 8 * MiB)));
    dialogs.Asked.clear();
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.BurnCalls, 0);
    EXPECT_EQ(L.LastBurn.End, TBurnEnd::Refused);
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked[0].Text.startsWith(NoSpace));
    EXPECT_TRUE(dialogs.Asked[0].Text.contains("the disc has 5.9 MB (3000 sectors) free."))
        << dialogs.Asked[0].Text.toStdString();
    EXPECT_FALSE(dialogs.Showed("Burn completed"));
    // Nothing reached the disc, and the window is idle again.
    EXPECT_TRUE(DiscNow().tracks().empty());
    EXPECT_EQ(DiscNow().closedSessions(), 0);
    EXPECT_TRUE(L.View.ToolBarEnabled);
    EXPECT_FALSE(L.Timer1.isActive());
    // What fits is burned.
    Start();
    Add(*logic, Q(tmp.WritePattern("q/a.bin", 2 * MiB)));
    logic->ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    EXPECT_EQ(logic->LastBurn.End, TBurnEnd::Written);
}

// Continuing from the window: a second run with "Continue multi session"
// marks the files of the first session "N" and writes only what changed;
// the new session's directory points at the first session's sectors for
// the others.
TEST_F(Burn, AContinuationFromTheWindowWritesOnlyTheChangedFiles) {
    settings->WriteBool("Eject disk after burn", false);
    const QString A = Q(tmp.WritePattern("proj/a.bin", 300000, 1));
    const QString B = Q(tmp.WritePattern("proj/b.bin", 200000, 2));
    const QString C = Q(tmp.WritePattern("proj/sub/c.bin", 100000, 3));
    const QDateTime Then(QDate(2023, 6, 1), QTime(10, 20, 30));
    for (const QString &F : {A, B, C}) {
        QFile File(F);
        ASSERT_TRUE(File.open(QIODevice::ReadWrite));
        ASSERT_TRUE(File.setFileTime(Then, QFileDevice::FileModificationTime));
    }
    // The first session, as the window burns it: the folder at the root.
    TTestLogic &First = Start();
    Add(First, Q(tmp / "proj"));
    First.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    ASSERT_EQ(First.LastBurn.End, TBurnEnd::Written);
    Stop();
    uint32_t ExtentA = 0, ExtentC = 0;
    {
        TTestLogic &Look = Start();
        Run(Look.ImportLast());
        const TFEntry *EA = Look.Burner1.FindFile(Look.Burner1.FindDir("\\proj"), "a.bin");
        const TFEntry *EC = Look.Burner1.FindFile(Look.Burner1.FindDir("\\proj\\sub"), "c.bin");
        ASSERT_TRUE(EA && EC);
        ExtentA = static_cast<uint32_t>(EA->Extent);
        ExtentC = static_cast<uint32_t>(EC->Extent);
        Stop();
    }

    // b changes; the second run continues the disc.
    tmp.WritePattern("proj/b.bin", 250000, 9);
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    const qsizetype Earlier = LogLines().size(); // the first run's lines are in the log too
    auto LoggedNow = [&](const QString &Part) {
        return !LogLines().mid(Earlier).filter(Part).isEmpty();
    };
    Add(L, Q(tmp / "proj"));
    TProjectNode *Proj = L.Project.Root()->Child(0);
    ASSERT_EQ(Proj->Data.FilePaths().size(), 2);
    EXPECT_EQ(Proj->Data.Marks().value(Proj->Data.FilePaths().indexOf(A)), "N");
    EXPECT_EQ(Proj->Data.Marks().value(Proj->Data.FilePaths().indexOf(B)), "Y");
    EXPECT_EQ(Proj->Child(0)->Data.Marks(), QStringList({"N"}));
    EXPECT_EQ(L.State.FileCount, 1);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
    EXPECT_TRUE(LoggedNow("Adding file " + B));
    EXPECT_FALSE(LoggedNow("Adding file " + A));
    EXPECT_FALSE(LoggedNow("Adding file " + C));
    // Only b's data (and the session's structures) were written.
    EXPECT_LT(L.Burner1.BytesWritten.load(), 250000 + 400 * 2048);
    const uint32_t Second = DiscNow().sessionStart(2);
    Stop();

    // Read back: the unchanged files point at the first session's sectors.
    TTestLogic &N = Start();
    Run(N.ImportLast());
    const TFEntry *EA = N.Burner1.FindFile(N.Burner1.FindDir("\\proj"), "a.bin");
    const TFEntry *EB = N.Burner1.FindFile(N.Burner1.FindDir("\\proj"), "b.bin");
    const TFEntry *EC = N.Burner1.FindFile(N.Burner1.FindDir("\\proj\\sub"), "c.bin");
    ASSERT_TRUE(EA && EB && EC);
    EXPECT_EQ(static_cast<uint32_t>(EA->Extent), ExtentA);
    EXPECT_EQ(static_cast<uint32_t>(EC->Extent), ExtentC);
    EXPECT_LT(ExtentA, Second);
    EXPECT_GE(static_cast<uint32_t>(EB->Extent), Second);
    // And an independent reader finds every file of the second session,
    // each with its content now.
    if (HaveTool("xorriso")) {
        const std::string Image = tmp / "disc.img";
        rec->writeImage("0", Image);
        const std::string Out = tmp / "out";
        std::string Log;
        ASSERT_EQ(Shell("xorriso -indev '" + Image + "' -load sbsector " + std::to_string(Second) +
                            " -osirrox on -extract /proj '" + Out + "' 2>&1",
                        &Log),
                  0)
            << Log;
        EXPECT_EQ(ReadFile(Out + "/a.bin"), ReadFile(A.toStdString()));
        EXPECT_EQ(ReadFile(Out + "/b.bin"), ReadFile(B.toStdString()));
        EXPECT_EQ(ReadFile(Out + "/sub/c.bin"), ReadFile(C.toStdString()));
    }
}

// A folder made with "Create folder" is on the disc where the project
// shows it, with what was dropped into it, under the name it has when the
// burn starts (F2 or a second click rename it: the tree's editor sets the
// caption through the model).
TEST_F(Burn, AFolderCreatedInTheProjectIsOnTheDisc) {
    settings->WriteBool("Eject disk after burn", false);
    const QString A = Q(tmp.WritePattern("src/a.txt", 3000, 1));
    const QString B = Q(tmp.WritePattern("src/in/b.txt", 4000, 2));
    for (const QString &Renamed : {QString(), QString("Photos")}) {
        SCOPED_TRACE(Renamed.toStdString());
        Insert(MediumKind::CdR);
        TTestLogic &L = Start();
        L.CreateFolder();
        TProjectNode *Made = L.CurrentNode();
        Add(L, A);
        Add(L, Q(tmp / "src/in"));
        if (!Renamed.isEmpty()) {
            ASSERT_TRUE(L.Project.setData(L.Project.IndexOf(Made), Renamed));
        }
        ASSERT_NO_FATAL_FAILURE(BurnToTheEnd(L));
        TTestLogic &N = Start();
        Run(N.ImportLast());
        const std::string Folder =
            "\\" + (Renamed.isEmpty() ? "NewFolder1" : Renamed).toStdString();
        const TFEntry *EA = N.Burner1.FindFile(N.Burner1.FindDir(Folder), "a.txt");
        const TFEntry *EB = N.Burner1.FindFile(N.Burner1.FindDir(Folder + "\\in"), "b.txt");
        ASSERT_TRUE(EA && EB);
        EXPECT_EQ(N.Burner1.FindFile(N.Burner1.RootDir(), "a.txt"), nullptr);
        if (!Renamed.isEmpty()) {
            EXPECT_EQ(N.Burner1.FindDir("\\NewFolder1"), nullptr);
        }
        EXPECT_EQ(ReadBack(N, EA), ReadFile(A.toStdString()));
        EXPECT_EQ(ReadBack(N, EB), ReadFile(B.toStdString()));
        Stop();
    }
}

// Continuing the disc, the files of a folder made in the project are
// compared with the session where its name puts them, and again when it is
// renamed: new in NewFolder1, on the disc in Photos, new again in Album.
TEST_F(Burn, AFolderMadeInTheProjectIsComparedWhereItsNameGoes) {
    settings->WriteBool("Eject disk after burn", false);
    const QString A = Q(tmp.WritePattern("src/a.txt", 3000, 1));
    {
        TTestLogic &L = Start();
        L.CreateFolder();
        Add(L, A);
        ASSERT_TRUE(L.Project.setData(L.Project.IndexOf(L.CurrentNode()), "Photos"));
        ASSERT_NO_FATAL_FAILURE(BurnToTheEnd(L));
    }
    settings->WriteBool("Import earlier session", true);
    TTestLogic &C = Start();
    C.CreateFolder();
    TProjectNode *Made = C.CurrentNode();
    Add(C, A);
    EXPECT_EQ(Made->Data.Marks(), QStringList({"Y"}));
    ASSERT_TRUE(C.Project.setData(C.Project.IndexOf(Made), "Photos"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Made->Data.Marks(), QStringList({"N"}));
    EXPECT_EQ(C.State.FileCount, 0);
    ASSERT_TRUE(C.Project.setData(C.Project.IndexOf(Made), "Album"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Made->Data.Marks(), QStringList({"Y"}));
    EXPECT_EQ(C.State.FileCount, 1);
    ASSERT_NO_FATAL_FAILURE(BurnToTheEnd(C));
    TTestLogic &N = Start();
    Run(N.ImportLast());
    const TFEntry *InAlbum = N.Burner1.FindFile(N.Burner1.FindDir("\\Album"), "a.txt");
    ASSERT_NE(InAlbum, nullptr);
    EXPECT_EQ(ReadBack(N, InAlbum), ReadFile(A.toStdString()));
    // The earlier session's folder is still there, as continuations keep it.
    EXPECT_NE(N.Burner1.FindFile(N.Burner1.FindDir("\\Photos"), "a.txt"), nullptr);
}

// Files a plain burn leaves out are listed in the message at its end, each
// with its reason; the burn itself goes on.
TEST_F(Burn, FilesLeftOutAreListedInTheEndMessage) {
    settings->WriteBool("Eject disk after burn", false);
    // Without Rock Ridge, which would keep the long name whole.
    settings->WriteBool("Rock Ridge", false);
    TTestLogic &L = Start();
    const std::string Dir = tmp.MakeDir("left");
    // A name of 82 characters: with its folder the path is too long.
    const std::string Deep = tmp.MakeDir("left/" + std::string(30, 'd'));
    const std::string Long = std::string(78, 'n') + ".txt";
    const QString LongPath = Q(tmp.WritePattern("left/" + std::string(30, 'd') + "/" + Long, 100));
    const QString Gone = Q(tmp.WritePattern("left/gone.txt", 100));
    const QString Kept = Q(tmp.WritePattern("left/kept.txt", 100));
    const QString Pipe = Q(tmp / "left/pipe");
    ASSERT_EQ(::mkfifo(Pipe.toLocal8Bit().constData(), 0600), 0);
    const QString DroppedPipe = Q(tmp / "pipe2");
    ASSERT_EQ(::mkfifo(DroppedPipe.toLocal8Bit().constData(), 0600), 0);
    Add(L, Q(Dir));
    L.DropOnProject(TDropSource::ShellList, {{DroppedPipe, false, QString()}});
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(QFile::remove(Gone));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
    const QString End = dialogs.Asked.last().Text;
    EXPECT_TRUE(End.startsWith("Burn completed\r\n\r\nLeft out of the disc (4):"))
        << End.toStdString();
    const int Length = static_cast<int>(Deep.size()) + 82;
    ASSERT_GT(Length, 107);
    EXPECT_TRUE(End.contains(LongPath + QString(": its path is %1 characters long (folder %2, name "
                                                "82); the image takes at most 107")
                                            .arg(Length)
                                            .arg(Deep.size())))
        << End.toStdString();
    EXPECT_TRUE(End.contains(Gone + ": it no longer exists"));
    EXPECT_TRUE(End.contains(Pipe + ": it is a pipe, not a file"));
    EXPECT_TRUE(End.contains(DroppedPipe + ": it is a pipe, not a file"));
    EXPECT_FALSE(End.contains(Kept));
    // The disc holds what could be written, and nothing for the pipes.
    Stop();
    TTestLogic &N = Start();
    Run(N.ImportLast());
    EXPECT_NE(N.Burner1.FindFile(N.Burner1.FindDir("\\left"), "kept.txt"), nullptr);
    EXPECT_EQ(N.Burner1.FindFile(N.Burner1.FindDir("\\left"), "pipe."), nullptr);
    EXPECT_EQ(N.Burner1.FindFile(N.Burner1.RootDir(), "pipe2."), nullptr);
}

// ---- Closing while a burn runs -------------------------------------------------------------

class CloseDuringBurn : public Burn {
protected:
    TTestLogic &StartSlowBurn(int64_t Bytes = 6 * MiB) {
        rec->setTimeScale(1.0); // real drive speed: a few seconds for this image
        TTestLogic &L = Start();
        L.View.SpeedIndex = static_cast<int>(L.View.Speeds.indexOf("4x"));
        Add(L, Q(tmp.WritePattern("slow/a.bin", static_cast<size_t>(Bytes))));
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(WaitFor([&] { return L.Burner1.BytesWritten.load() > 0; }, 30000));
        return L;
    }
    // The drive takes no more writes (it answers them busy) and from now on
    // works at test speed: what a stop then finds on the disc is what was
    // written before, and the flush after it takes no time.
    void HoldTheWrites() {
        vrec::FaultPlan F;
        F.writeBusy = 1000000;
        rec->setFaults("0", F);
        EXPECT_TRUE(WaitFor([&] { return rec->faults("0").firedWriteBusy > 0; }, 30000));
        rec->setTimeScale(0.001);
    }
};

TEST_F(CloseDuringBurn, NoKeepsBurning) {
    TTestLogic &L = StartSlowBurn();
    dialogs.Answers = {qb::TModalResult::No};
    EXPECT_FALSE(L.CanClose());
    EXPECT_EQ(CountAsked("A burn is in progress."), 1);
    EXPECT_TRUE(L.Burner1.Burning());
    rec->setTimeScale(0.001);
    ASSERT_TRUE(WaitForClose());
    EXPECT_TRUE(dialogs.Showed("Burn completed"));
    EXPECT_EQ(DiscNow().closedSessions(), 1);
}

TEST_F(CloseDuringBurn, YesStopsTheBurnAndClosesWhenItHasEnded) {
    TTestLogic &L = StartSlowBurn();
    dialogs.Answers = {qb::TModalResult::Yes};
    // The window stays until the burn thread has ended; nothing waits here.
    EXPECT_FALSE(L.CanClose());
    EXPECT_TRUE(Logged("Burn stopped by closing QuarnelBurn!"));
    EXPECT_FALSE(L.CanClose()); // asked once only
    EXPECT_EQ(CountAsked("A burn is in progress."), 1);
    ASSERT_TRUE(WaitForClose());
    EXPECT_TRUE(L.CanClose());
    // Nothing runs behind the closed window.
    EXPECT_FALSE(L.Burner1.Burning());
    EXPECT_FALSE(L.Timer1.isActive());
    EXPECT_FALSE(dialogs.Showed("Burn completed"));
    EXPECT_TRUE(Logged("OPERATION ABORTED BY USER"));
    EXPECT_TRUE(L.LastBurnFailed());
}

// The progress area's Cancel: the burn stops, the user learns what the
// disc holds, and the program goes on.
TEST_F(CloseDuringBurn, CancelStopsTheBurnAndTheProgramGoesOn) {
    settings->WriteBool("Exit on completion", false);
    TTestLogic &L = StartSlowBurn();
    EXPECT_TRUE(L.View.CancelEnabled);
    HoldTheWrites();
    L.StopBurn();
    EXPECT_FALSE(L.View.CancelEnabled);
    EXPECT_EQ(L.View.LabInfo, "Stopping the burn - please wait");
    ASSERT_TRUE(WaitFor([&] { return !L.BurnRunning(); }, 60000));
    ASSERT_TRUE(Idle());
    QCoreApplication::processEvents();
    ASSERT_EQ(CountAsked("The burn was stopped after "), 1)
        << dialogs.Texts().join("\n").toStdString();
    const QString Told = dialogs.Asked.last().Text;
    EXPECT_TRUE(Told.contains("The disc's last session is unfinished")) << Told.toStdString();
    EXPECT_EQ(DiscNow().lastSessionState(), vrec::SessionState::Incomplete);
    EXPECT_FALSE(dialogs.Showed("Burn completed"));
    EXPECT_EQ(CountAsked("Burn had errors"), 0);
    // Idle again, not closing.
    EXPECT_EQ(closeRequests, 0);
    EXPECT_FALSE(L.State.CloseRequested);
    EXPECT_FALSE(L.State.ExitWhenDone); // "Exit on completion" is off
    EXPECT_TRUE(L.View.ToolBarEnabled);
    EXPECT_TRUE(L.View.MainMenuEnabled);
    EXPECT_FALSE(L.Timer1.isActive());
    EXPECT_FALSE(L.View.Busy);
    EXPECT_EQ(L.View.LabInfo, "Burn stopped");
    EXPECT_TRUE(L.LastBurnFailed());
    // The next burn is refused for the unfinished session, with the offer.
    rec->setFaults("0", vrec::FaultPlan{});
    dialogs.Answers = {TModalResult::No};
    EXPECT_TRUE(L.Execute("ActBurn"));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(CountAsked("Close the unfinished session now?"), 1)
        << dialogs.Texts().join("\n").toStdString();
}

TEST_F(CloseDuringBurn, EscAsksBeforeStopping) {
    TTestLogic &L = StartSlowBurn();
    dialogs.Answers = {TModalResult::No};
    L.AskStopBurn();
    EXPECT_EQ(CountAsked("Stop the burn?"), 1);
    EXPECT_TRUE(L.BurnRunning());
    EXPECT_TRUE(L.View.CancelEnabled);
    HoldTheWrites();
    dialogs.Answers = {TModalResult::Yes};
    L.AskStopBurn();
    ASSERT_TRUE(WaitFor([&] { return !L.BurnRunning(); }, 60000));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(CountAsked("The burn was stopped"), 1);
    EXPECT_EQ(closeRequests, 0);
}

// A stop while the drive has taken nothing yet (it answers every write
// busy) leaves the disc as it was, and says so.
TEST_F(CloseDuringBurn, AStopBeforeTheFirstWriteSaysTheDiscIsAsItWas) {
    TTestLogic &L = Start();
    Add(L, Q(tmp.WritePattern("early/a.bin", 1 * MiB)));
    vrec::FaultPlan F;
    F.writeBusy = 1000000;
    rec->setFaults("0", F);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return rec->faults("0").firedWriteBusy > 0; }, 30000));
    L.StopBurn();
    ASSERT_TRUE(WaitFor([&] { return !L.BurnRunning(); }, 60000));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("The burn was stopped before anything was written: the disc is "
                               "as it was."));
    EXPECT_TRUE(DiscNow().tracks().empty());
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(CloseDuringBurn, TheTimerShowsTheBurnsProgress) {
    TTestLogic &L = StartSlowBurn(3 * MiB);
    std::vector<int> Positions;
    const int Max = L.View.PBCD.Max;
    QObject::connect(&L.Timer1, &QTimer::timeout, [&] {
        if (L.Burner1.Burning()) Positions.push_back(L.View.PBCD.Position);
        // Enough seen: the rest (flush, session close) at test speed.
        if (Positions.size() == 4) rec->setTimeScale(0.001);
    });
    ASSERT_TRUE(WaitForClose());
    // Several ticks, each at least where the last one was, below the end.
    ASSERT_GE(Positions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
    EXPECT_LT(Positions.front(), Positions.back());
    EXPECT_LE(Positions.back(), Max);
    EXPECT_TRUE(L.View.Label7.endsWith("/3.00 mb")) << L.View.Label7.toStdString();
}

// ---- Verification after the burn --------------------------------------------------

struct VerifyCase {
    const char *Name;
    bool Verify; // "Verify after burn"
    bool Damage; // two files damaged before the burn: one unreadable, one changed
};

class BurnVerify : public Burn, public ::testing::WithParamInterface<VerifyCase> {
protected:
    // Where the window's burn of Folder will put each file (by its path in
    // the image): the same burn made first on a copy of the disc, with
    // nothing read back; then the disc itself goes back in.
    std::map<std::string, TLaidOutFile> ProbeBurn(const QString &Folder) {
        DiscCopy Copy(*rec, "0", tmp / "shelf");
        Copy.PutCopyIn();
        Settle();
        settings->WriteBool("Verify after burn", false);
        TTestLogic &L = Start();
        Add(L, Folder);
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(WaitForClose());
        EXPECT_EQ(L.LastBurn.End, TBurnEnd::Written);
        std::map<std::string, TLaidOutFile> Laid;
        for (const TLaidOutFile &F : L.Burner1.BurnedFiles())
            Laid[F.ImagePath] = F;
        Stop();
        Copy.PutBack();
        Settle();
        dialogs.Asked.clear();
        return Laid;
    }
};

INSTANTIATE_TEST_SUITE_P(Cases, BurnVerify,
                         ::testing::Values(VerifyCase{"DamagedAndVerified", true, true},
                                           VerifyCase{"CleanAndVerified", true, false},
                                           VerifyCase{"DamagedNotVerified", false, true}),
                         [](const ::testing::TestParamInfo<VerifyCase> &I) {
                             return std::string(I.param.Name);
                         });

// The end of a window's burn says what reading the session back found:
// never "Burn completed" when a file failed, each failed file by its path;
// with the preference off nothing is read back.
TEST_P(BurnVerify, TheEndSaysWhatTheReadBackFound) {
    const VerifyCase &C = GetParam();
    tmp.WritePattern("docs/a.bin", 70000, 1);
    tmp.WritePattern("docs/b.bin", 300000, 2);
    tmp.WritePattern("docs/sub/c.bin", 5000, 3);
    const QString Docs = Q(tmp / "docs");
    const std::map<std::string, TLaidOutFile> Laid = ProbeBurn(Docs);
    ASSERT_TRUE(Laid.count("/docs/a.bin") && Laid.count("/docs/sub/c.bin"));
    const TLaidOutFile &A = Laid.at("/docs/a.bin"), &Cf = Laid.at("/docs/sub/c.bin");
    const uint32_t Unreadable = A.FirstSector + A.Sectors / 2;
    if (C.Damage) {
        rec->applyFaults("0", {"read-error", std::to_string(Unreadable)});
        rec->applyFaults("0", {"read-corrupt", std::to_string(Cf.FirstSector)});
    }
    settings->WriteBool("Verify after burn", C.Verify);
    // The run log of this burn (the probe's comes before it).
    const qsizetype Before = LogLines().size();
    const auto LoggedNow = [&](const QString &Part) {
        const QStringList Lines = LogLines().mid(Before);
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const QString &L) { return L.contains(Part); });
    };
    TTestLogic &L = Start();
    Add(L, Docs);
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written) << L.LastBurn.Text.toStdString();
    // The session lies where the faults were put.
    for (const TLaidOutFile &F : L.Burner1.BurnedFiles())
        EXPECT_EQ(F.FirstSector, Laid.at(F.ImagePath).FirstSector) << F.ImagePath;
    const TBurnVerification &V = L.LastBurn.Verification;
    const vrec::FaultPlan Fired = rec->faults("0");
    if (!C.Verify) {
        EXPECT_FALSE(V.Ran);
        EXPECT_EQ(Fired.firedReadError, 0);
        EXPECT_EQ(Fired.firedReadCorrupt, 0);
        EXPECT_TRUE(dialogs.Showed("Burn completed"));
        EXPECT_FALSE(LoggedNow("Verifying"));
        return;
    }
    ASSERT_TRUE(V.Ran);
    EXPECT_EQ(V.Files, 3u);
    if (!C.Damage) {
        EXPECT_TRUE(V.Passed());
        EXPECT_TRUE(dialogs.Showed("Burn completed"));
        EXPECT_TRUE(LoggedNow("Burn completed - verified: 3 files read back and as written"));
        return;
    }
    EXPECT_EQ(V.Verified, 1u);
    ASSERT_EQ(V.Failed.size(), 2u);
    EXPECT_EQ(V.Failed[0].Path, "/docs/a.bin");
    EXPECT_EQ(V.Failed[0].Status, TVerifyStatus::Unreadable);
    EXPECT_EQ(V.Failed[0].BadLba, Unreadable);
    EXPECT_EQ(V.Failed[1].Path, "/docs/sub/c.bin");
    EXPECT_EQ(V.Failed[1].Status, TVerifyStatus::Differs);
    EXPECT_FALSE(dialogs.Showed("Burn completed"));
    EXPECT_FALSE(LoggedNow("Burn completed"));
    EXPECT_TRUE(LoggedNow("Session written, verification failed"));
    const QStringList Texts = dialogs.Texts();
    ASSERT_EQ(Texts.size(), 1) << Texts.join("\n").toStdString();
    EXPECT_TRUE(Texts[0].startsWith("The session was written, but verification failed.\r\n\r\n"
                                    "The disc holds a session whose files failed verification: 2 "
                                    "of 3 files"))
        << Texts[0].toStdString();
    EXPECT_TRUE(Texts[0].contains(
        QStringLiteral("/docs/a.bin - cannot be read (sector %1: ").arg(Unreadable)))
        << Texts[0].toStdString();
    EXPECT_TRUE(Texts[0].contains("/docs/sub/c.bin - differs from what was written"))
        << Texts[0].toStdString();
    EXPECT_EQ(dialogs.Asked[0].Icon, TMsgIcon::Error);
}

// Stopping the read-back stops only that: the session is written, and the
// end says the files were not all checked rather than that they were.
TEST_F(Burn, StoppingTheReadBackSaysSo) {
    TTestLogic &L = Start();
    tmp.WritePattern("big/a.bin", 40 * MiB, 4);
    tmp.WritePattern("big/b.bin", 40 * MiB, 5);
    Add(L, Q(tmp / "big"));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return L.BurnJob() && L.BurnJob()->Verifying(); }));
    L.StopBurn();
    ASSERT_TRUE(WaitForClose());
    ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
    const TBurnVerification &V = L.LastBurn.Verification;
    EXPECT_TRUE(V.Cancelled);
    EXPECT_LT(V.Verified, V.Files);
    EXPECT_FALSE(Logged("verified:"));
    const QString End = dialogs.Texts().value(0);
    EXPECT_TRUE(End.startsWith("Burn completed\r\n\r\nVerification was stopped"))
        << End.toStdString();
    EXPECT_EQ(dialogs.Asked.value(0).Icon, TMsgIcon::Warning);
    EXPECT_EQ(DiscNow().closedSessions(), 1);
}

} // namespace

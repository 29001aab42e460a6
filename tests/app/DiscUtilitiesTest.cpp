// Load, eject, test, erase, device capabilities, sessions and the ISO file.
#include "BurnFixture.h"
#include "MainFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

class Utilities : public MainFixture {};

TEST_F(Utilities, LoadEjectAndReady) {
    TTestLogic &L = Start();
    int Refreshed = 0;
    L.Hooks.RefreshShellTree = [&] { ++Refreshed; };
    L.ActEjectExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("Medium ejected"));
    EXPECT_TRUE(rec->status("0").info.trayOpen);
    L.ActReadyExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("Drive is NOT ready"));
    L.ActLoadExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("Medium loaded"));
    EXPECT_FALSE(rec->status("0").info.trayOpen);
    EXPECT_EQ(Refreshed, 1);
    EXPECT_EQ(L.State.DiscTypeText, "CD-R");
    L.ActReadyExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("Drive is ready"));
}

// Test unit ready answers where the user looks (the information line), with
// the drive's reason when it is not ready; after Eject the gauge and the disc
// text show no disc.
TEST_F(Utilities, TestUnitReadyAnswersAndEjectShowsNoDisc) {
    TTestLogic &L = Start();
    ASSERT_TRUE(L.View.DiscPresent);
    EXPECT_EQ(L.View.DiscText, "CD-R");
    L.ActReadyExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.View.LabInfo, "The drive is ready");
    L.ActEjectExecute();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(L.View.DiscPresent);
    EXPECT_EQ(L.View.DiscText, "No disc");
    EXPECT_EQ(L.View.CG1.Position, 0);
    L.ActReadyExecute();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.View.LabInfo, "The drive is not ready: NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)");
    L.ActLoadExecute();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(L.View.DiscPresent);
    EXPECT_EQ(L.View.DiscText, "CD-R");
}

// A disc put in while the program is idle is noticed by the poll: the
// gauge, the speeds and the import follow it, and the project's files are
// compared with the new disc (a file "on the disc" that is not on this one
// is written again).
TEST_F(Utilities, ADiscChangeIsNoticedWhileIdle) {
    // A disc holding a.txt, from an earlier run.
    settings->WriteBool("Eject disk after burn", false);
    const QString A = Q(tmp.WritePattern("d/a.txt", 5000));
    TTestLogic &First = Start();
    First.DropOnProject(TDropSource::ShellList,
                        {{A, false, TMainLogic::ShellModifiedText(QFileInfo(A).lastModified())}});
    EXPECT_TRUE(Idle());
    First.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitForClose());
    Stop();

    settings->WriteBool("Import earlier session", true);
    TTestLogic &L = Start();
    L.DropOnProject(TDropSource::ShellList,
                    {{A, false, TMainLogic::ShellModifiedText(QFileInfo(A).lastModified())}});
    EXPECT_TRUE(Idle());
    ASSERT_EQ(L.Project.Root()->Data.Marks(), QStringList({"N"}));
    EXPECT_EQ(L.State.FileCount, 0);
    // Nothing changed: the poll keeps quiet.
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(Logged("The disc in the drive has changed"));

    // A blank DVD-R goes in (as a person swaps discs: no command between).
    const QStringList CdSpeeds = L.View.Speeds;
    rec->insert("0", MediumKind::DvdR);
    L.PollDisc();
    // The look at the drive answers through a queued call: nothing is
    // followed before the window's thread takes it, and a second poll
    // meanwhile adds no look of its own.
    EXPECT_TRUE(L.Polling());
    EXPECT_FALSE(L.Working());
    EXPECT_FALSE(Logged("The disc in the drive has changed"));
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("The disc in the drive has changed"));
    EXPECT_EQ(LogLines().filter("The disc in the drive has changed").size(), 1);
    EXPECT_EQ(L.State.DiscTypeText, "DVD-R");
    EXPECT_EQ(L.View.DiscText, "DVD-R");
    EXPECT_GT(L.State.TotalMB, 4000);
    EXPECT_EQ(L.View.CG1.Max, L.State.TotalMB);
    EXPECT_NE(L.View.Speeds, CdSpeeds); // the DVD's speeds
    EXPECT_EQ(L.View.SpeedIndex, 0);
    EXPECT_FALSE(L.HasPreviousSession());
    EXPECT_EQ(L.Project.Root()->Data.Marks(), QStringList({"Y"}));
    EXPECT_EQ(L.State.FileCount, 1);
    // Taken out: no disc; the next poll after that sees nothing new.
    rec->eject("0");
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(L.View.DiscPresent);
    const auto Changes = LogLines().filter("The disc in the drive has changed").size();
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(LogLines().filter("The disc in the drive has changed").size(), Changes);
    // The system's own polling of a real drive may take the media event and
    // the unit attention first: the disc is noticed all the same.
    rec->insert("0", MediumKind::CdRw);
    Settle();
    const uint8_t Events[10] = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 8, 0};
    uint8_t Reply[8] = {};
    vrec::CommandBlock B;
    B.cdb = Events;
    B.cdbLength = 10;
    B.direction = vrec::Direction::In;
    B.data = Reply;
    B.dataLength = sizeof Reply;
    rec->execute("0", B);
    ASSERT_EQ(Reply[4], 2); // the new medium's event, taken
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(LogLines().filter("The disc in the drive has changed").size(), Changes + 1);
    EXPECT_EQ(L.View.DiscText, "CD-RW");
}

// The poll runs on a timer once started, and sends nothing while a burn
// owns the drive.
TEST_F(Utilities, TheDiscPollRunsWhileIdleOnly) {
    settings->WriteBool("Eject disk after burn", false);
    auto Recording = std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
    qb::UseTransport(Recording, qb::kLibraryLayerName);
    TTestLogic &L = Start();
    auto Polls = [&] {
        const std::vector<uint8_t> Ops = Recording->Opcodes();
        return std::count(Ops.begin(), Ops.end(), uint8_t{0x4A});
    };
    L.StartDiscPolling(20);
    rec->insert("0", MediumKind::CdRw);
    ASSERT_TRUE(WaitFor([&] { return L.State.DiscTypeText == "CD-RW"; }, 20000));
    EXPECT_GT(Polls(), 0);
    L.StartDiscPolling(0);
    EXPECT_FALSE(L.DiscPoll.isActive());
    ASSERT_TRUE(Idle()); // the disc's reading that the poll started
    // During a burn the poll keeps away from the drive.
    rec->setTimeScale(1.0);
    L.DropOnProject(TDropSource::ShellList, {{Q(tmp.WritePattern("b/a.bin", 3 << 20)), false, {}}});
    EXPECT_TRUE(Idle());
    L.View.SpeedIndex = static_cast<int>(L.View.Speeds.indexOf("4x"));
    L.ActBurnExecute();
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(L.BurnRunning());
    Recording->Clear();
    L.PollDisc();
    EXPECT_TRUE(Idle());
    L.PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Polls(), 0);
    rec->setTimeScale(0.001);
    EXPECT_TRUE(WaitForClose());
    // Idle again (and not closing), a poll asks the drive once.
    Start();
    Recording->Clear();
    logic->PollDisc();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Polls(), 1);
}

TEST_F(Utilities, QuickEraseWithoutExitReadsTheDriveAgain) {
    Insert(MediumKind::CdRw);
    settings->WriteBool("Exit on completion", false);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActQuickErase");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(CountAsked("All Data on the CD will be lost. Are you sure?"), 1);
    // The question comes first and under its own caption; on a busy machine
    // the quick erase may have ended (and said so) before Idle returns.
    ASSERT_FALSE(dialogs.Asked.isEmpty());
    EXPECT_TRUE(dialogs.Asked.first().Text.contains("All Data on the CD will be lost"));
    EXPECT_EQ(dialogs.Asked.first().Caption, "Confirm");
    ASSERT_TRUE(WaitFor([&] { return dialogs.Showed("Disk erased"); }));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(closeRequests, 0);
    EXPECT_FALSE(rec->status("0").info.trayOpen); // opened and closed again
    EXPECT_EQ(L.State.DiscTypeText, "CD-RW");
    EXPECT_EQ(L.State.UsedMB, 0);
}

TEST_F(Utilities, EraseWithExitClosesTheProgram) {
    Insert(MediumKind::CdRw);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActErase");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(CountAsked("All Data on the CD will be lost (may take 10 - 70 mins. Are you sure?"),
              1);
    ASSERT_TRUE(WaitForClose());
    EXPECT_TRUE(dialogs.Showed("Disk erased"));
    EXPECT_EQ(L.View.LabInfo, "QuarnelBurn! closing - please wait");
    EXPECT_TRUE(rec->status("0").info.trayOpen);
}

TEST_F(Utilities, AnEraseTheDriveRefusesIsReportedAsFailed) {
    Insert(MediumKind::CdRw);
    TTestLogic &L = Start();
    vrec::FaultPlan F;
    F.refuseBlank = 1;
    rec->setFaults("0", F);
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActQuickErase");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return CountAsked("The disk could not be erased.") == 1; }, 10000));
    EXPECT_FALSE(dialogs.Showed("Disk erased"));
    EXPECT_EQ(dialogs.Asked.last().Icon, TMsgIcon::Error);
    EXPECT_FALSE(dialogs.Asked.last().Text.endsWith("Error was - ")); // the drive's reason is there
    EXPECT_TRUE(Logged("Erase failed - "));
    // Not ejected, not closing, the timer stopped.
    EXPECT_FALSE(rec->status("0").info.trayOpen);
    EXPECT_EQ(closeRequests, 0);
    EXPECT_FALSE(L.Timer1.isActive());
    EXPECT_FALSE(L.Burner1.Erasing);
}

TEST_F(Utilities, NotErasableAndDeclined) {
    TTestLogic &L = Start(); // a CD-R
    L.Execute("ActErase");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("Disk is not erasable"));
    Insert(MediumKind::CdRw);
    dialogs.Answers = {TModalResult::No};
    L.Execute("ActErase");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(CountAsked("All Data on the CD will be lost"), 1);
    EXPECT_FALSE(L.Timer1.isActive());
    EXPECT_FALSE(L.Burner1.Erasing);
    EXPECT_FALSE(Logged(">>> ERASING"));
}

TEST_F(Utilities, AnEmptySpeedListErasesAtTheFastestSpeed) {
    Insert(MediumKind::CdRw);
    settings->WriteBool("Exit on completion", false);
    TTestLogic &L = Start();
    L.View.Speeds.clear();
    L.View.SpeedIndex = -1;
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActQuickErase");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return dialogs.Showed("Disk erased"); }));
    EXPECT_EQ(L.Burner1.WriteSpeed, 0);
}

TEST_F(Utilities, TheTimerFollowsTheEraseProgress) {
    Insert(MediumKind::CdRw);
    settings->WriteBool("Exit on completion", false);
    rec->setTimeScale(0.005); // a full blank of a few seconds
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActErase");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(L.Burner1.Erasing);
    ASSERT_TRUE(WaitFor([&] { return L.View.PBCD.Max == 100 && L.View.PBCD.Position > 0; }));
    // While it runs, nothing else may use the drive.
    dialogs.Asked.clear();
    EXPECT_FALSE(L.Execute("ActBurn"));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("An erase is in progress. Please wait until it has finished."));
    int Caps = 0;
    L.Hooks.ShowDeviceCapabilities = [&](const TDeviceCapsView &) { ++Caps; };
    EXPECT_TRUE(L.Execute("ActDevCaps")); // shows what is known, sends nothing
    EXPECT_EQ(Caps, 1);
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(WaitFor([&] { return dialogs.Showed("Disk erased"); }));
}

TEST_F(Utilities, ClosingDuringAnEraseAsks) {
    Insert(MediumKind::CdRw);
    rec->setTimeScale(0.02);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes, TModalResult::No, TModalResult::Yes};
    L.Execute("ActErase");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(L.Burner1.Erasing);
    EXPECT_FALSE(L.CanClose());
    EXPECT_EQ(CountAsked("An erase is in progress."), 1);
    EXPECT_TRUE(L.CanClose());
    EXPECT_TRUE(Logged("Erase left to the drive by closing QuarnelBurn!"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialogs.Showed("Disk erased"));
}

// Closing during an erase stops the erase job's following of the drive:
// the job says it was asked to stop, the window is idle at once, and the
// drive finishes the blanking by itself without an end being reported.
TEST_F(Utilities, ClosingDuringAnEraseStopsItsJobAndLeavesTheDriveToFinish) {
    Insert(MediumKind::CdRw);
    rec->setTimeScale(0.02);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActErase");
    ASSERT_TRUE(Idle());
    ASSERT_NE(L.EraseJob(), nullptr);
    ASSERT_FALSE(L.EraseJob()->Ended());
    dialogs.Answers = {TModalResult::Yes};
    EXPECT_TRUE(L.CanClose());
    EXPECT_TRUE(L.EraseJob()->CancelAsked());
    EXPECT_FALSE(L.Working());
    rec->setTimeScale(0.001);
    // The drive answers ready again once its blanking is done.
    EXPECT_TRUE(WaitFor([&] { return L.Burner1.TestUnitReady(0); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialogs.Showed("Disk erased"));
    EXPECT_EQ(CountAsked("The disk could not be erased."), 0);
    EXPECT_FALSE(L.Working());
}

TEST_F(Utilities, DeviceCapabilities) {
    TTestLogic &L = Start();
    std::optional<TDeviceCapsView> Shown;
    L.Hooks.ShowDeviceCapabilities = [&](const TDeviceCapsView &V) { Shown = V; };
    L.Execute("ActDevCaps");
    EXPECT_TRUE(Idle());
    ASSERT_TRUE(Shown);
    EXPECT_EQ(Shown->DeviceLabel, "  " + Q(L.Burner1.DeviceID));
    EXPECT_EQ(Shown->WriteSpeedLabel, "Max Write Speed   :  48x");
    EXPECT_EQ(Shown->ReadSpeedLabel, "Max Read Speed    :  48x");
    std::map<QString, bool> C(Shown->Checks.begin(), Shown->Checks.end());
    EXPECT_EQ(C.size(), 11u);
    for (const char *On : {"ReadCDR", "ReadCDRW", "WriteCDR", "WriteCDRW", "WriteDVDR",
                           "WriteDVDRAM", "WriteTest", "UnderrunProtection"})
        EXPECT_TRUE(C[On]) << On;
}

TEST_F(Utilities, SessionsNeedsADisc) {
    TTestLogic &L = Start();
    int Opened = 0;
    L.Hooks.ShowSessionWindow = [&] { ++Opened; };
    L.Execute("ActSessions");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Opened, 1);
    rec->eject("0");
    L.Execute("ActSessions");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Opened, 1);
    EXPECT_TRUE(dialogs.Showed("Please insert the disc containing your previous sessions"));
    EXPECT_FALSE(L.View.Busy);
    rec->load("0");
    Settle();
    L.Hooks.ShowSessionWindow = nullptr;
    dialogs.Asked.clear();
    L.Execute("ActSessions");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("\"Sessions\" is not available in this version of QuarnelBurn!"));
}

TEST_F(Utilities, SaveIsoFileWritesTheProjectWithProgress) {
    TTestLogic &L = Start(false);
    const std::string A = tmp.WritePattern("iso/a.txt", 300000, 3);
    Run(L.AddFolder(Q(tmp / "iso"), L.Project.Root()));
    const QString Out = Q(tmp / "out.iso");
    dialogs.Paths = {Out};
    std::vector<int> Positions;
    QObject::connect(&L, &TMainLogic::StateChanged,
                     [&] { Positions.push_back(L.View.PBCD.Position); });
    EXPECT_TRUE(L.Execute("ActISO"));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("ISO file written"));
    ASSERT_TRUE(QFileInfo::exists(Out));
    EXPECT_EQ(QFileInfo(Out).size(), L.Burner1.ImageSize * 2048);
    // The bar moved on the way, and ends full.
    EXPECT_GT(std::count_if(Positions.begin(), Positions.end(), [](int P) { return P > 0; }), 0);
    EXPECT_TRUE(L.View.ToolBarEnabled);
    EXPECT_EQ(L.View.PBCD.Max, L.Burner1.GetImageSize());
    EXPECT_EQ(L.View.PBCD.Position, L.View.PBCD.Max);
    EXPECT_TRUE(Logged("Building ISO file"));
    if (HaveTool("isoinfo")) {
        std::string Listing;
        ASSERT_EQ(Shell("isoinfo -J -f -i '" + Out.toStdString() + "'", &Listing), 0);
        EXPECT_NE(Listing.find("/iso/a.txt"), std::string::npos) << Listing;
    }
    // Cancel asks and writes nothing; an empty project has nothing to write.
    Start(false);
    dialogs.Paths = {std::nullopt};
    logic->Execute("ActISO");
    EXPECT_TRUE(Idle());
    dialogs.Paths = {Q(tmp / "empty.iso")};
    logic->Execute("ActISO");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("Nothing to write!"));
    EXPECT_FALSE(QFileInfo::exists(Q(tmp / "empty.iso")));
}

} // namespace

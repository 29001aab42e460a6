// Load, eject, test, erase, device capabilities, sessions and the ISO file.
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
    EXPECT_TRUE(Logged("Medium ejected"));
    EXPECT_TRUE(rec->status("0").info.trayOpen);
    L.ActReadyExecute();
    EXPECT_TRUE(Logged("Drive is NOT ready"));
    L.ActLoadExecute();
    EXPECT_TRUE(Logged("Medium loaded"));
    EXPECT_FALSE(rec->status("0").info.trayOpen);
    EXPECT_EQ(Refreshed, 1);
    EXPECT_EQ(L.State.DiscTypeText, "CD-R");
    L.ActReadyExecute();
    EXPECT_TRUE(Logged("Drive is ready"));
}

TEST_F(Utilities, QuickEraseWithoutExitReadsTheDriveAgain) {
    Insert(MediumKind::CdRw);
    settings->WriteBool("Exit on completion", false);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes};
    L.Execute("ActQuickErase");
    EXPECT_EQ(CountAsked("All Data on the CD will be lost. Are you sure?"), 1);
    EXPECT_EQ(dialogs.Asked.last().Caption, "Confirm");
    EXPECT_TRUE(L.Timer1.isActive());
    ASSERT_TRUE(WaitFor([&] { return dialogs.Showed("Disk erased"); }));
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
    EXPECT_TRUE(dialogs.Showed("Disk is not erasable"));
    Insert(MediumKind::CdRw);
    dialogs.Answers = {TModalResult::No};
    L.Execute("ActErase");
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
    ASSERT_TRUE(L.Burner1.Erasing);
    ASSERT_TRUE(WaitFor([&] { return L.View.PBCD.Max == 100 && L.View.PBCD.Position > 0; }));
    // While it runs, nothing else may use the drive.
    dialogs.Asked.clear();
    EXPECT_FALSE(L.Execute("ActBurn"));
    EXPECT_TRUE(dialogs.Showed("An erase is in progress. Please wait until it has finished."));
    int Caps = 0;
    L.Hooks.ShowDeviceCapabilities = [&](const TDeviceCapsView &) { ++Caps; };
    EXPECT_TRUE(L.Execute("ActDevCaps")); // shows what is known, sends nothing
    EXPECT_EQ(Caps, 1);
    ASSERT_TRUE(WaitFor([&] { return dialogs.Showed("Disk erased"); }));
}

TEST_F(Utilities, ClosingDuringAnEraseAsks) {
    Insert(MediumKind::CdRw);
    rec->setTimeScale(0.02);
    TTestLogic &L = Start();
    dialogs.Answers = {TModalResult::Yes, TModalResult::No, TModalResult::Yes};
    L.Execute("ActErase");
    ASSERT_TRUE(L.Burner1.Erasing);
    EXPECT_FALSE(L.CanClose());
    EXPECT_EQ(CountAsked("An erase is in progress."), 1);
    EXPECT_TRUE(L.CanClose());
    EXPECT_TRUE(Logged("Erase left to the drive by closing QuarnelBurn!"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialogs.Showed("Disk erased"));
}

TEST_F(Utilities, DeviceCapabilities) {
    TTestLogic &L = Start();
    std::optional<TDeviceCapsView> Shown;
    L.Hooks.ShowDeviceCapabilities = [&](const TDeviceCapsView &V) { Shown = V; };
    L.Execute("ActDevCaps");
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
    EXPECT_EQ(Opened, 1);
    rec->eject("0");
    L.Execute("ActSessions");
    EXPECT_EQ(Opened, 1);
    EXPECT_TRUE(dialogs.Showed("Please insert the disc containing your previous sessions"));
    EXPECT_FALSE(L.View.Busy);
    rec->load("0");
    Settle();
    L.Hooks.ShowSessionWindow = nullptr;
    dialogs.Asked.clear();
    L.Execute("ActSessions");
    EXPECT_TRUE(dialogs.Showed("\"Sessions\" is not available in this version of QuarnelBurn!"));
}

TEST_F(Utilities, SaveIsoFileWritesTheProjectWithProgress) {
    TTestLogic &L = Start(false);
    const std::string A = tmp.WritePattern("iso/a.txt", 300000, 3);
    L.AddFolder(Q(tmp / "iso"), L.Project.Root());
    const QString Out = Q(tmp / "out.iso");
    dialogs.Paths = {Out};
    std::vector<int> Positions;
    QObject::connect(&L, &TMainLogic::StateChanged,
                     [&] { Positions.push_back(L.View.PBCD.Position); });
    EXPECT_TRUE(L.Execute("ActISO"));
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
    dialogs.Paths = {Q(tmp / "empty.iso")};
    logic->Execute("ActISO");
    EXPECT_TRUE(dialogs.Showed("Nothing to write!"));
    EXPECT_FALSE(QFileInfo::exists(Q(tmp / "empty.iso")));
}

} // namespace

// The main window's start, its settings and preferences, the drive choice,
// the speeds, the import offer and the run log.
#include "MainActions.h"
#include "MainFixture.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

// An empty subclass so these tests are grouped under their own name.
class MainStartup : public MainFixture {};

// A settings file without "Program folder" stands for a first start. Afterwards the folder is
// stored without its trailing "/", which is why the test compares against home with its last
// character cut.
TEST_F(MainStartup, AFreshUserGetsTheDefaultsAndTheProgramFolderIsRecorded) {
    ASSERT_FALSE(settings->Contains("Program folder"));
    TTestLogic &L = Start(false);
    const TPreferences &P = L.Prefs;
    EXPECT_EQ(P.EdVol, "QuarnelBurn");
    EXPECT_EQ(P.EdPublisher, "QuarnelSoft");
    // Checked: Joliet, Rock Ridge, underrun protection, eject, hints, log to database, exit
    // on completion.
    EXPECT_TRUE(P.CBJoliet && P.CBRockRidge && P.CBUnderRun && P.CBEject && P.CBShowHint &&
                P.CBLog && P.CBExitOnCompletion);
    // All other preferences start unchecked.
    EXPECT_FALSE(P.CBClose || P.CBImport || P.CBTest || P.CBShowMess || P.CBDebug || P.CBMSWarn);
    EXPECT_EQ(settings->ReadString("Program folder"), home.chopped(1));
    // Applied to the component.
    EXPECT_EQ(L.Burner1.IdVolume, "QuarnelBurn");
    EXPECT_EQ(L.Burner1.IdPublisher, "QuarnelSoft");
    EXPECT_TRUE(L.Burner1.JolietFileSystem);
    EXPECT_TRUE(L.Burner1.RockRidge);
    EXPECT_TRUE(L.Burner1.UnderrunProtection);
    EXPECT_FALSE(L.Burner1.FinalizeDisc);
    EXPECT_TRUE(L.State.ExitWhenDone);
    EXPECT_FALSE(L.View.MemoVisible);
    ASSERT_NE(L.Project.Root(), nullptr);
    EXPECT_EQ(L.Project.Root()->Caption, "QuarnelBurn");
    EXPECT_EQ(L.CurrentNode(), L.Project.Root());
    // The start line and an empty line, whatever the debug mode; no trace.
    const QStringList Lines = LogLines();
    // Exactly two lines are expected: debug mode is off by default, so no trace lines follow the
    // start line.
    ASSERT_EQ(Lines.size(), 2) << Lines.join("\n").toStdString();
    EXPECT_TRUE(Lines[0].startsWith("QuarnelBurn! v0.1.0 build 0. Run date - "))
        << Lines[0].toStdString();
    EXPECT_EQ(Lines[1], "");
}

// Stored texts are read as integers: "2" and "-1" count as true, and "x" falls back to each key's
// own default (false for Test write, true for Joliet). The member pointer selects which preference
// each case checks.
TEST_F(MainStartup, StoredBooleansAreIntegersWithTheirDefaults) {
    struct Case {
        const char *Name;
        const char *Stored;
        bool TPreferences::*Value;
        bool Expected;
    } Cases[] = {
        {"Close Disk after burn", "2", &TPreferences::CBClose, true},
        {"Test write", "x", &TPreferences::CBTest, false},              // default false
        {"Use Joliet file system", "x", &TPreferences::CBJoliet, true}, // default true
        {"Eject disk after burn", "0", &TPreferences::CBEject, false},
        {"Empty disk warning", "-1", &TPreferences::CBMSWarn, true},
        {"Rock Ridge", "0", &TPreferences::CBRockRidge, false},
    };
    for (const Case &C : Cases)
        ASSERT_TRUE(settings->WriteString(C.Name, C.Stored));
    TTestLogic &L = Start(false);
    for (const Case &C : Cases)
        EXPECT_EQ(L.Prefs.*C.Value, C.Expected) << C.Name << " = " << C.Stored;
    // "-1" under "Empty disk warning" also turns on the state's warning flag, and a stored "0" for
    // Rock Ridge reaches the component.
    EXPECT_TRUE(L.State.EmptyDiskWarning);
    EXPECT_FALSE(L.Burner1.RockRidge);
}

// The hook stands in for the dialog. It edits Prefs and then cancels, and cancelling reloads the
// stored values, so the component, the log pane, the root caption and the settings file all stay
// as they were.
TEST_F(MainStartup, PreferencesCancelRestoresTheStoredValuesAndAppliesNothing) {
    TTestLogic &L = Start(false);
    L.Hooks.ShowPreferences = [&] {
        L.Prefs.EdVol = "Edited";
        L.Prefs.CBTest = true;
        L.Prefs.CBShowMess = true;
        L.Prefs.ActCancel(*settings);
    };
    L.ActPrefExecute();
    EXPECT_TRUE(L.Prefs.Cancelled);
    EXPECT_EQ(L.Prefs.EdVol, "QuarnelBurn");
    EXPECT_FALSE(L.Prefs.CBTest);
    EXPECT_FALSE(L.Burner1.TestWrite);
    EXPECT_FALSE(L.View.MemoVisible);
    EXPECT_EQ(L.Project.Root()->Caption, "QuarnelBurn");
    EXPECT_FALSE(settings->Contains("Test write"));
}

// Ok writes the booleans as "1" and applies the volume label to the component and to the root
// caption at once.
TEST_F(MainStartup, PreferencesOkSavesAndAppliesButDebugModeWaitsForTheNextStart) {
    TTestLogic &L = Start(false);
    L.Hooks.ShowPreferences = [&] {
        L.Prefs.EdVol = "Holidays";
        L.Prefs.CBTest = true;
        L.Prefs.CBImport = true;
        L.Prefs.CBDebug = true;
        L.Prefs.CBShowMess = false;
        L.Prefs.CBExitOnCompletion = false;
        L.Prefs.ActOk(*settings);
    };
    L.ActPrefExecute();
    EXPECT_FALSE(L.Prefs.Cancelled);
    EXPECT_EQ(settings->ReadString("Volume label"), "Holidays");
    EXPECT_EQ(settings->ReadString("Test write"), "1");
    EXPECT_EQ(settings->ReadString("Debug mode"), "1");
    EXPECT_EQ(L.Burner1.IdVolume, "Holidays");
    EXPECT_TRUE(L.Burner1.TestWrite);
    EXPECT_TRUE(L.View.StateImages);
    EXPECT_FALSE(L.State.ExitWhenDone);
    EXPECT_EQ(L.Project.Root()->Caption, "Holidays");
    // Debug mode is read at start only: no trace lines in this run, and the
    // log pane follows "Show all messages" alone.
    EXPECT_FALSE(L.State.DebugMode);
    EXPECT_FALSE(L.View.MemoVisible);
    EXPECT_FALSE(Logged("--- SetPreferences ---"));

    // The next start traces.
    Start(false);
    EXPECT_TRUE(logic->State.DebugMode);
    EXPECT_TRUE(logic->View.MemoVisible);
    for (const char *Line : {"Into SetPreferences", "--- SetPreferences ---", "Joliet true",
                             "Close false", "Import true", "Test true", "Test write is set"})
        EXPECT_FALSE(LogLines().filter(Line).isEmpty()) << Line;
    // The first run wrote no trace, so this line appears only once, from the second start.
    EXPECT_TRUE(LogLines().filter("ExitOnCompletion false").size() == 1);
    EXPECT_TRUE(Logged("Path = " + home));
    // ... and keeps the pane through a change of preferences.
    logic->Hooks.ShowPreferences = [&] { logic->Prefs.ActOk(*settings); };
    logic->ActPrefExecute();
    EXPECT_TRUE(logic->View.MemoVisible);
    EXPECT_TRUE(logic->Burner1.DoDebug);
}

// The fixture's settings are replaced before Start, so the run gets a store that cannot be
// written. One error message is shown, and the project root is still created.
TEST_F(MainStartup, UnwritableSettingsAreReportedAndTheStartGoesOn) {
    // A settings file whose folder cannot exist: its parent is a file.
    settings = std::make_unique<TSettingsStore>(Q(tmp.Write("blocker", "x")) + "/s.ini");
    TTestLogic &L = Start(false);
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_EQ(dialogs.Asked[0].Caption, "QuarnelBurn!");
    EXPECT_EQ(dialogs.Asked[0].Icon, TMsgIcon::Error);
    EXPECT_TRUE(dialogs.Asked[0].Text.startsWith("You do not have write rights to the registry."));
    EXPECT_NE(L.Project.Root(), nullptr);
}

// Of two CD writers the logic selects the second (index 1), and the component's DeviceID is that
// drive's listed name.
TEST_F(MainStartup, TheLastOfTwoCdWritersIsChosen) {
    AddDrive("second", 2);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    ASSERT_EQ(L.View.Drives.size(), 2);
    EXPECT_EQ(L.View.DriveIndex, 1);
    EXPECT_EQ(Q(L.Burner1.DeviceID), L.View.Drives[1]);
    EXPECT_EQ(L.View.DriveText, L.View.Drives[1]);
    EXPECT_TRUE(L.View.Drives[1].startsWith("0:2:0"));
    EXPECT_FALSE(L.View.Busy);
    EXPECT_FALSE(L.State.FirstActivation);
    EXPECT_TRUE(Logged("Device = " + L.View.Drives[1]));
    EXPECT_TRUE(Logged("ASPI devices -"));
    EXPECT_TRUE(Logged("    " + L.View.Drives[0]));
    // The second drive has no disc: the placeholder sizes.
    EXPECT_EQ(L.State.TotalMB, 100);
    EXPECT_EQ(L.State.FreeMB, 100.0f);
    EXPECT_TRUE(Logged("Total disk free =  100"));
}

// Removing the default drive's folder before Start leaves the recorder with no drive. The list
// stays empty, Busy is not cleared, and the default-device trace never runs.
TEST_F(MainStartup, NoRecorderLeavesTheListEmptyAndTheHourglass) {
    std::filesystem::remove_all(tmp / "vdrive/drives/0");
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    EXPECT_TRUE(L.View.Drives.isEmpty());
    EXPECT_TRUE(L.View.Busy);
    EXPECT_TRUE(Logged("No ASPI devices detected"));
    EXPECT_FALSE(Logged("--- SetDefaultDevice ---"));
}

// The hook is replaced after construction but before activation, the step that calls it; reporting
// failure brings up the error message and then a close request.
TEST_F(MainStartup, NoScsiLayerSaysSoAndCloses) {
    TTestLogic &L = Start(false);
    L.Hooks.InitializeScsi = [](TNCDBurner &) { return false; };
    L.FormActivate();
    ASSERT_TRUE(Idle());
    ASSERT_FALSE(dialogs.Asked.isEmpty());
    EXPECT_TRUE(dialogs.Asked[0].Text.startsWith("Error initializing ASPI Layer, Please visit "
                                                 "support page, "));
    EXPECT_TRUE(WaitForClose(5000));
}

// The list counts down by 2 from the drive's highest CD write speed and ends at 1x: 48 gives 48x
// to 2x and then 1x, and 7 gives 7x, 5x, 3x, 1x. Lower speeds the drive also reports (40, 32) do
// not change it.
TEST_F(MainStartup, SpeedListsFromTheDrivesMaximum) {
    struct Case {
        std::vector<uint16_t> Speeds;
        QStringList Expected;
    } Cases[] = {
        {{48, 40, 32},
         {"48x", "46x", "44x", "42x", "40x", "38x", "36x", "34x", "32x", "30x", "28x", "26x", "24x",
          "22x", "20x", "18x", "16x", "14x", "12x", "10x", "8x",  "6x",  "4x",  "2x",  "1x"}},
        {{7}, {"7x", "5x", "3x", "1x"}},
        {{1}, {"1x"}},
    };
    // Each case clears the recorder and the default drive's folder, then adds only the case's
    // drive, and Start stops the previous case's run.
    for (const Case &C : Cases) {
        rec->reset();
        std::filesystem::remove_all(tmp / "vdrive/drives/0");
        AddDrive("w", 1, [&](vrec::DriveConfig &D) { D.cdWriteSpeeds = C.Speeds; });
        TTestLogic &L = Start();
        EXPECT_EQ(L.View.Speeds, C.Expected);
        EXPECT_EQ(L.View.SpeedIndex, 0);
        // The selected speed is the first entry without its "x", so 48x gives 48.
        EXPECT_EQ(L.SelectedSpeed(), C.Expected.first().chopped(1).toInt());
    }
}

TEST_F(MainStartup, AWriterOfEveryMediumOffersItsCdSpeeds) {
    // The default drive writes DVD-RAM too; its CD speeds are what it offers.
    TTestLogic &L = Start();
    ASSERT_FALSE(L.View.Speeds.isEmpty());
    EXPECT_EQ(L.View.Speeds.first(), "48x");
    EXPECT_TRUE(L.View.SpeedEnabled);
    EXPECT_TRUE(L.View.BurnEnabled);
}

// With no writable media the component lacks the CD-R write capability; the first listed device is
// chosen and the speed and burn controls are disabled.
TEST_F(MainStartup, AReaderOnlyDisablesSpeedsAndBurn) {
    std::filesystem::remove_all(tmp / "vdrive/drives/0");
    AddDrive("reader", 3, [](vrec::DriveConfig &D) {
        D.product = "VIRTUAL DVD-ROM";
        D.media = {}; // writes nothing
        D.testWrite = false;
    });
    TTestLogic &L = Start();
    ASSERT_EQ(L.View.Drives.size(), 1);
    EXPECT_FALSE(L.Burner1.Capabilities.Has(dcWriteCDR));
    EXPECT_EQ(L.View.DriveIndex, 0); // the first device, for want of a writer
    EXPECT_FALSE(L.View.SpeedEnabled);
    EXPECT_FALSE(L.View.BurnEnabled);
}

// An empty list with no selection gives 0, read as the fastest speed; choosing index 1 of
// {"16x","1x"} gives 1.
TEST_F(MainStartup, EmptySpeedListMeansTheFastest) {
    TTestLogic &L = Start(false);
    L.View.Speeds.clear();
    L.View.SpeedIndex = -1;
    EXPECT_EQ(L.SelectedSpeed(), 0);
    L.View.Speeds = {"16x", "1x"};
    L.CBSpeedChange(1);
    EXPECT_EQ(L.SelectedSpeed(), 1);
}

// A first session written by a first run of the program.
class ImportOffer : public MainFixture {
protected:
    // Ejecting is turned off so the written disc stays in drive 0. Exit on completion is on by
    // default, so the burn ends with a close request. Stop then ends this run, so the test's own
    // Start is a second program start.
    void BurnFirstSession() {
        settings->WriteBool("Eject disk after burn", false);
        TTestLogic &L = Start();
        const std::string Dir = tmp.MakeDir("first");
        tmp.WritePattern("first/a.txt", 3000, 1);
        Run(L.AddFolder(Q(Dir), L.Project.Root()));
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(DiscNow().closedSessions(), 1);
        Stop();
    }
};

// Import and the empty-disk warning are on and the disc is blank. The question is asked once, the
// previous session is reported as not found, and nothing is imported into the component.
TEST_F(ImportOffer, NoOnABlankDiscGoesOnWithoutImport) {
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Empty disk warning", true);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    EXPECT_EQ(CountAsked("this disc appears to contain no sessions"), 1);
    ASSERT_FALSE(dialogs.Asked.isEmpty());
    EXPECT_EQ(dialogs.Asked.last().Caption, "Information");
    EXPECT_EQ(dialogs.Asked.last().Icon, TMsgIcon::Question);
    EXPECT_TRUE(Logged("Previous session not found"));
    EXPECT_FALSE(Logged("--- ImportLast ---"));
    EXPECT_EQ(L.Burner1.GetFilesCount(), 0);
}

// The disc is ejected before the start, so the logic finds no session and asks. OnAsk loads the
// disc while that question is open, and the scripted Yes then leads to importing the first run's
// session.
TEST_F(ImportOffer, YesWithTheRightDiscInsertedImportsItsLastSession) {
    BurnFirstSession();
    // The disc is out of the drive when the program starts.
    rec->eject("0");
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Empty disk warning", true);
    settings->WriteBool("Debug mode", true);
    dialogs.Answers = {TModalResult::Yes};
    dialogs.OnAsk = [&](const TAsked &A) {
        if (A.Text.contains("contain no sessions")) rec->load("0"); // the user puts it in
    };
    TTestLogic &L = Start();
    EXPECT_EQ(CountAsked("this disc appears to contain no sessions"), 1);
    EXPECT_TRUE(Logged("Session imported"));
    // The import's trace, in debug mode, line by line.
    const QStringList Lines = LogLines();
    const qsizetype From = Lines.indexOf("--- ImportLast ---");
    ASSERT_GE(From, 0);
    EXPECT_EQ(Lines.mid(From, 6),
              QStringList({"--- ImportLast ---", "--- Disk is valid ---", "TOC read O.K.",
                           "LBA > 0", "Session imported", "--- Exit ImportLast ---"}));
    // After the import the next session to write is number 2, and the first run's folder and file
    // are present in the component's tree.
    EXPECT_TRUE(L.HasPreviousSession());
    EXPECT_EQ(L.State.SessionNumber, 2);
    EXPECT_NE(L.Burner1.FindDir("\\first"), nullptr);
    EXPECT_NE(L.Burner1.FindFile(L.Burner1.FindDir("\\first"), "a.txt"), nullptr);
}

// Without the warning setting no question is asked, and the blank disc gives no previous session.
TEST_F(ImportOffer, WithoutTheWarningABlankDiscIsTakenSilently) {
    settings->WriteBool("Import earlier session", true);
    TTestLogic &L = Start();
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    EXPECT_FALSE(L.HasPreviousSession());
}

// The second drive holds a CD-RW and the default drive a CD-R. Each change of drive reads the new
// drive's disc, and the gauge's maximum follows the total size read.
TEST_F(MainStartup, DriveChangeReadsTheOtherDisc) {
    AddDrive("second", 2);
    Insert(MediumKind::CdRw, 0, "second");
    TTestLogic &L = Start();
    ASSERT_EQ(L.View.DriveIndex, 1);
    L.CBDrivesChange(0);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(L.View.DriveIndex, 0);
    EXPECT_EQ(Q(L.Burner1.DeviceID), L.View.Drives[0]);
    EXPECT_EQ(L.State.DiscTypeText, "CD-R");
    L.CBDrivesChange(1);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(L.State.DiscTypeText, "CD-RW");
    EXPECT_EQ(L.View.CG1.Max, L.State.TotalMB);
    EXPECT_GT(L.State.TotalMB, 600);
}

// Given a project argument, activation posts the backup action instead of running it, so it runs
// after FormActivate returns, with FirstActivation already cleared, and the hint is not shown.
TEST_F(MainStartup, TheCommandLineProjectRunsTheBackupAfterTheActivation) {
    TTestLogic &L = Start(false);
    L.ProjectArgument = "daily.bpj";
    bool HintShown = false;
    int Runs = 0;
    L.Hooks.ShowHintOfTheDay = [&](bool) { HintShown = true; };
    L.RegisterActionHandler("ActBackup", [&] {
        EXPECT_FALSE(L.State.FirstActivation);
        ++Runs;
    });
    L.FormActivate();
    EXPECT_EQ(Runs, 0); // posted, not called
    EXPECT_TRUE(WaitFor([&] { return Runs == 1; }, 5000));
    EXPECT_FALSE(HintShown);
}

// On the first activation the hint is offered unforced, the readme is shown and then the
// stop-press note, database settings load once, and "Shown stop press" is stored as "1".
TEST_F(MainStartup, WithoutArgumentTheHintIsOfferedAndTheReadmeOnceAUser) {
    TTestLogic &L = Start(false);
    std::vector<bool> Hints;
    QStringList Shown;
    L.Hooks.ShowHintOfTheDay = [&](bool Forced) { Hints.push_back(Forced); };
    L.RegisterActionHandler("ActReadme", [&] { Shown << "readme"; });
    L.RegisterActionHandler("ActStopPress", [&] { Shown << "stop press"; });
    int DbLoads = 0;
    L.Hooks.LoadDatabaseSettings = [&]() -> TTask<> {
        ++DbLoads;
        co_return;
    };
    L.FormActivate();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Hints, std::vector<bool>{false});
    EXPECT_EQ(Shown, QStringList({"readme", "stop press"}));
    EXPECT_EQ(DbLoads, 1);
    EXPECT_EQ(settings->ReadString("Shown stop press"), "1");
    // A second activation of the same run repeats none of this; DbLoads stays at 1.
    L.FormActivate(); // only the first activation counts
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(DbLoads, 1);

    // A new run on the same settings does not call its readme handler, so Shown keeps its two
    // entries.
    Start(false);
    logic->RegisterActionHandler("ActReadme", [&] { Shown << "readme again"; });
    logic->FormActivate();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Shown.size(), 2);
}

// An action with no handler registered shows one message built from its caption with the '&'
// removed.
TEST_F(MainStartup, ActionsOfWindowsNotYetThereSayTheyAreNotAvailable) {
    TTestLogic &L = Start(false);
    for (const char *A : {"ActFind", "ActLog", "ActDbSetup", "ActDefProject", "ActBackup",
                          "ActPrepareBackup", "ActAbout", "ActReadme", "ActStopPress"}) {
        dialogs.Asked.clear();
        EXPECT_TRUE(L.Execute(A)) << A;
        EXPECT_TRUE(Idle());
        ASSERT_EQ(dialogs.Asked.size(), 1) << A;
        EXPECT_EQ(dialogs.Asked[0].Text, "\"" + PlainCaption(FindMainAction(A)->Caption) +
                                             "\" is not available in this version of QuarnelBurn!");
    }
    // Once a handler is registered, the action calls it instead of showing the message.
    int Found = 0;
    L.RegisterActionHandler("ActFind", [&] { ++Found; });
    dialogs.Asked.clear();
    L.Execute("ActFind");
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Found, 1);
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    // Help entries go to the help viewer's hook.
    QStringList Pages;
    L.Hooks.ShowHelpTopic = [&](const QString &P) { Pages << P; };
    for (const char *A :
         {"ActHelp", "TutArchival", "TutBackupProjects", "TutScheduling", "TutFindRestore"})
        L.Execute(A);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Pages, QStringList({"contents.htm", "tut_archive.htm", "tut_bp.htm",
                                  "tut_schedule.htm", "tut_restore.htm"}));
    // Execute returns false for a name that is no action.
    EXPECT_FALSE(L.Execute("NoSuchAction"));
    EXPECT_TRUE(Idle());
}

// The table has 22 actions. Captions carry '&' before the access key, and a hint may differ from
// its caption.
TEST_F(MainStartup, EveryActionHasItsCaptionAndHint) {
    struct Row {
        const char *Name, *Caption, *Hint;
    } Rows[] = {
        {"ActLoad", "&Load disk", "Load disk"},
        {"ActReady", "&Test unit ready", "Is unit ready?"},
        {"ActBurn", "&Burn", "Burn CD"},
        {"ActSessions", "&Sessions", "View/retrieve from earlier sessions"},
        {"ActDefProject", "&Define backup project", "&Define/modify backup project"},
        {"ActErase", "&Erase disk", "Erase disk"},
        {"ActClose", "E&xit", "Close"},
    };
    EXPECT_EQ(MainActions().size(), 22u);
    for (const Row &R : Rows) {
        const TActionInfo *A = FindMainAction(R.Name);
        ASSERT_NE(A, nullptr) << R.Name;
        EXPECT_EQ(A->Caption, R.Caption);
        EXPECT_EQ(A->Hint, R.Hint);
    }
}

// ---- The run log ------------------------------------------------------------------

TEST_F(MainStartup, TheRunLogHoldsTheStartLineAndTheComponentLinesOnly) {
    // With debug mode off the saved file holds the start line, the empty line after it (the
    // doubled CRLF) and the component's lines, and no main-window trace. Saving at 09:05:42 names
    // the file 202403030905.log.
    TTestLogic &L = Start();
    L.ActLoadExecute();
    EXPECT_TRUE(Idle());
    L.ActReadyExecute();
    EXPECT_TRUE(Idle());
    const QDateTime End(QDate(2024, 3, 3), QTime(9, 5, 42));
    const QString File = log->Save(End);
    EXPECT_EQ(File, home + "logs/202403030905.log");
    QFile F(File);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Content = F.readAll();
    EXPECT_TRUE(Content.startsWith("QuarnelBurn! v0.1.0 build 0. Run date - "));
    EXPECT_TRUE(Content.contains("\r\n\r\n")); // the empty line after it
    EXPECT_TRUE(Content.contains("Medium loaded\r\n"));
    EXPECT_TRUE(Content.contains("Drive is ready\r\n"));
    // Debug mode off: no trace of the main window.
    EXPECT_FALSE(Content.contains("--- SetDefaultDevice ---"));
    EXPECT_EQ(Content, log->Text());
}

// SaveRunLog names the file from the current time, and the name must be exactly twelve digits, the
// same minute form as the fixed-date tests, followed by ".log".
TEST_F(MainStartup, SaveRunLogNamesTheFileByTheMinute) {
    TTestLogic &L = Start(false);
    const QString File = L.SaveRunLog();
    EXPECT_TRUE(QFileInfo(File).fileName().contains(QRegularExpression("^\\d{12}\\.log$")))
        << File.toStdString();
    EXPECT_TRUE(QFileInfo::exists(File));
    EXPECT_TRUE(QFileInfo(File).absolutePath() == QDir(home + "logs").absolutePath());
}

} // namespace

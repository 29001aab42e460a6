// TMainLogic: construction, start-up, preferences, actions, closing.
#include "MainLogic.h"

#include "MainActions.h"
#include "Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <cstdio>
#include <set>

namespace qb {

namespace {

// Where a user who has no SCSI layer finds out how to reach a drive.
const QString SupportPage = QStringLiteral("the \"Drives\" section of the README");

// Actions that never send a command to the drive: they stay available
// while an erase runs in the background.
const std::set<QString> &DriveFreeActions() {
    // Execute consults this set only while a burn or erase is running; names absent from it are
    // refused with a message.
    static const std::set<QString> S = {
        QStringLiteral("ActPref"),
        QStringLiteral("ActDevCaps"),
        QStringLiteral("ActHelp"),
        QStringLiteral("ActAbout"),
        QStringLiteral("ActReadme"),
        QStringLiteral("ActStopPress"),
        QStringLiteral("ActLog"),
        QStringLiteral("ActDbSetup"),
        QStringLiteral("ActDefProject"),
        QStringLiteral("ShowHint"),
        QStringLiteral("Forum"),
        QStringLiteral("TutArchival"),
        QStringLiteral("TutBackupProjects"),
        QStringLiteral("TutScheduling"),
        QStringLiteral("TutFindRestore"),
    };
    return S;
}

// Help pages of the Help menu's items.
const std::map<QString, QString> &HelpPages() {
    // The Help menu's items map to the page file names that RunBuiltIn passes to
    // Hooks.ShowHelpTopic.
    static const std::map<QString, QString> M = {
        {QStringLiteral("ActHelp"), QStringLiteral("contents.htm")},
        {QStringLiteral("TutArchival"), QStringLiteral("tut_archive.htm")},
        {QStringLiteral("TutBackupProjects"), QStringLiteral("tut_bp.htm")},
        {QStringLiteral("TutScheduling"), QStringLiteral("tut_schedule.htm")},
        {QStringLiteral("TutFindRestore"), QStringLiteral("tut_restore.htm")},
    };
    return M;
}

// Captions of the menu items that have no action of their own.
const std::map<QString, QString> &MenuItemCaptions() {
    // Execute treats these names as known commands, and NotAvailable quotes these captions for
    // them because MainActions has no entry for them.
    static const std::map<QString, QString> M = {
        {QStringLiteral("ShowHint"), QStringLiteral("Show hint")},
        {QStringLiteral("Forum"), QStringLiteral("Forum")},
        {QStringLiteral("TutArchival"), QStringLiteral("Archival")},
        {QStringLiteral("TutBackupProjects"), QStringLiteral("Backup projects")},
        {QStringLiteral("TutScheduling"), QStringLiteral("Scheduling backups")},
        {QStringLiteral("TutFindRestore"), QStringLiteral("Find and restore")},
    };
    return M;
}

QString Bool(bool B) {
    // Gives the text form used by the LogPreferences lines.
    return B ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void TGauge::SetRange(int AMin, int AMax) {
    Min = AMin;
    // An inverted range collapses to AMin, so Max >= Min always holds. The current position is
    // clamped again: with range 0..200, a position of 250 becomes 200.
    Max = AMax < AMin ? AMin : AMax;
    SetPosition(Position);
}

void TGauge::SetPosition(int64_t P) {
    // The result lies between two ints, so the narrowing cast cannot overflow.
    Position = static_cast<int>(P < Min ? Min : P > Max ? Max : P);
}

TMainLogic::TMainLogic(IDialogs &D, TSettingsStore &S, TRunLog &Log, const QString &ProgramFolder,
                       QObject *Parent)
    : QObject(Parent), Dialogs(D), Settings(S), RunLog(Log) {
    // The component as the form streams it in.
    Burner1.DebugWindow = &RunLog;
    // These defaults come first; SetPreferences below overwrites the volume, publisher, Joliet,
    // finalize, underrun and test-write settings from the saved preferences.
    Burner1.UnderrunProtection = true;
    Burner1.DoDebug = true;
    Burner1.ReadSpeed = 0;
    Burner1.WriteSpeed = 0;
    Burner1.FinalizeDisc = false;
    Burner1.TestWrite = false;
    Burner1.ReplaceFile = false;
    Burner1.PerformOPC = false;
    Burner1.IdVolume = "QuarnelBurn";
    Burner1.IdSystem = "Burned with QuarnelBurn!";
    Burner1.IdPublisher = "Quarnel!";
    Burner1.IdPreparer = "Prepared with QuarnelBurn";
    Burner1.SetCacheSize(8386560);
    Burner1.ISOFileName = (QDir::tempPath() + QStringLiteral("/tmp.iso")).toStdString();
    Burner1.JolietFileSystem = false;
    Burner1.WritePostGap = true;

    // Raised by drive selection, on the job thread or here: the window takes
    // the change on its own thread, in the order the drive was asked.
    Burner1.OnDeviceChange = [this](TSCSIDevice *) {
        // When the change is raised on this object's own thread, it is handled at once.
        if (QThread::currentThread() == thread()) {
            OnDeviceChange();
            return;
        }
        // On another thread the capabilities are read there, and only the result is queued under
        // the lock; TakeDeviceChange drains the queue in arrival order.
        const bool Writes = Burner1.Capabilities.Has(dcWriteCDR);
        const int Max = Writes ? Burner1.MaxWriteSpeed() : 0;
        std::lock_guard<std::mutex> G(DeviceChangeLock_);
        DeviceChanges_.emplace_back(Writes, Max);
    };
    // Raised while the image is built (on the job thread).
    Burner1.OnAddFile = [this](TNCDBurner *, const std::string &FullPath, std::string &,
                               std::string &, TDateTime &, int32_t, int64_t,
                               bool &Skip) { OnAddFile(FullPath, Skip); };
    // Only the full path and the skip flag are forwarded; the other out parameters keep whatever
    // the component put in them.
    Burner1.OnAddDir = [this](TNCDBurner *, std::string &LongName, std::string &, bool &) {
        DebugOut(QStringLiteral("Added folder ") + QString::fromStdString(LongName));
    };

    connect(&Jobs_, &TJobRunner::Started, this, [this](const QString &) {
        // The project is frozen for as long as a job runs, and the step timer starts showing
        // progress.
        Project.SetFrozen(true);
        StepTimer_.start();
    });
    connect(&Jobs_, &TJobRunner::Finished, this, &TMainLogic::JobFinished);
    // While a long step runs, its progress steps are shown as they come.
    StepTimer_.setInterval(25);
    connect(&StepTimer_, &QTimer::timeout, this, [this] {
        // When no new tick has arrived since the last round, the view is left alone, so an idle
        // job costs only this comparison.
        if (Ticks_.load(std::memory_order_relaxed) == TicksShown_) return;
        TakeSteps();
        Changed();
    });
    Timer1.setInterval(200);
    connect(&Timer1, &QTimer::timeout, this, &TMainLogic::Timer1Timer);
    connect(&DiscPoll, &QTimer::timeout, this, &TMainLogic::PollDisc);
    connect(&Project, &TProjectModel::RootRenamed, this, [this](const QString &) { Changed(); });
    connect(&Project, &TProjectModel::FolderRenamed, this, [this](TProjectNode *N) {
        // The folder on the disc takes the new name: what it holds is
        // compared with the imported session there.
        if (Files.Node() == N->Parent()) Files.Refill(); // its row may have moved
        Changed();
        // With import on, a rename job compares the renamed folder with the imported session.
        if (Prefs.CBImport) StartJob(QStringLiteral("Rename"), RemarkProject(N));
    });

    // 1. The Preferences window's values.
    Prefs.LoadPreferences(Settings);
    // Cleared so that ActPrefExecute sees only what the Preferences dialog sets.
    Prefs.Cancelled = false;
    // 2. The start line, whatever the debug mode.
    RunLog.Append(StartLine(FileVersion(), QDateTime::currentDateTime()));
    RunLog.Append(QString());
    // 3.
    State.DebugMode = Prefs.CBDebug;
    State.EmptyDiskWarning = Prefs.CBMSWarn;
    State.BackupMode = false;
    State.NewBackupDisc = false;
    // 4.
    LogDebug(QStringLiteral("Into SetPreferences"));
    // SetPreferences logs through LogDebug, so it runs only after DebugMode is set.
    SetPreferences();
    LogDebug(QStringLiteral("Return from SetPreferences"));
    // 5.
    ShowMessagesAsSet();
    // 6.
    State.ProgramFolder =
        ProgramFolder.endsWith(QLatin1Char('/')) ? ProgramFolder : ProgramFolder + QLatin1Char('/');
    LogDebug(QStringLiteral("Path = ") + State.ProgramFolder);
    SaveProgramFolder(State.ProgramFolder.chopped(1));
    // 7. The project root.
    TProjectNode *Root = Project.CreateRoot(Prefs.EdVol);
    // The new root is both the selected and the current node, and the file list shows it.
    SelectedNode_ = CurrentNode_ = Root;
    Files.Show(Root);
    State.FirstActivation = true;
    State.SelectedBytes = 0;
    // 8.
    State.ExcludedFolders.clear();
    State.ExcludedTypes.clear();
    State.Rejected.clear();
    State.FileCount = 0;
    State.ProjectTooBig = false;
    State.CloseRequested = false;
}

TMainLogic::~TMainLogic() {
    // No job step and no component thread may call back into a
    // half-destroyed object.
    Timer1.stop();
    DiscPoll.stop();
    StepTimer_.stop();
    Jobs_.Stop();
    if (BurnJob_) {
        BurnJob_->Cancel();
        BurnJob_->Join();
        BurnJob_.reset();
    }
    Burner1.AbortBurn();
    Burner1.WaitForBurn();
    EraseJob_.reset();
    Burner1.StopErase();
    Burner1.OnDeviceChange = nullptr;
    Burner1.OnAddFile = nullptr;
    Burner1.OnAddDir = nullptr;
    Burner1.OnImageProgress = nullptr;
    Burner1.DebugWindow = nullptr;
}

// ---- Trace -------------------------------------------------------------------

void TMainLogic::LogDebug(const QString &Text) {
    // Unlike direct RunLog.Append calls, these lines appear only in debug mode.
    if (State.DebugMode) RunLog.Append(Text);
}

void TMainLogic::DebugOut(const QString &Text) {
    // The text goes through the component's debug messages, so it shows in the component's message
    // pane rather than going straight to the run log.
    Burner1.DebugMsg(Text.toStdString(), 1);
}

// ---- Preferences -----------------------------------------------------------

void TMainLogic::LogPreferences() {
    LogDebug(QStringLiteral("Joliet ") + Bool(Prefs.CBJoliet));
    LogDebug(QStringLiteral("Close ") + Bool(Prefs.CBClose));
    LogDebug(QStringLiteral("Import ") + Bool(Prefs.CBImport));
    LogDebug(QStringLiteral("UnderRun ") + Bool(Prefs.CBUnderRun));
    LogDebug(QStringLiteral("Test ") + Bool(Prefs.CBTest));
    LogDebug(QStringLiteral("Eject ") + Bool(Prefs.CBEject));
    LogDebug(QStringLiteral("ShowHint ") + Bool(Prefs.CBShowHint));
    LogDebug(QStringLiteral("Log ") + Bool(Prefs.CBLog));
    LogDebug(QStringLiteral("ExitOnCompletion ") + Bool(Prefs.CBExitOnCompletion));
    LogDebug(QStringLiteral("MSWarn ") + Bool(Prefs.CBMSWarn));
}

// Copies the preferences into the component and the view. It runs once at construction and again
// after each confirmed Preferences dialog.
void TMainLogic::SetPreferences() {
    LogDebug(QStringLiteral("--- SetPreferences ---"));
    LogPreferences();
    Burner1.IdVolume = Prefs.EdVol.toStdString();
    Burner1.IdPublisher = Prefs.EdPublisher.toStdString();
    Burner1.JolietFileSystem = Prefs.CBJoliet;
    if (Prefs.CBJoliet) LogDebug(QStringLiteral("Joliet is set"));
    Burner1.RockRidge = Prefs.CBRockRidge;
    Burner1.FinalizeDisc = Prefs.CBClose;
    Burner1.UnderrunProtection = Prefs.CBUnderRun;
    Burner1.TestWrite = Prefs.CBTest;
    if (Prefs.CBTest) LogDebug(QStringLiteral("Test write is set"));
    View.StateImages = Prefs.CBImport;
    State.ExitWhenDone = Prefs.CBExitOnCompletion;
    if (Prefs.CBExitOnCompletion) LogDebug(QStringLiteral("Exit on completion is set"));
    LogDebug(QStringLiteral("--- Exit SetPreferences ---"));
    Changed();
}

// The component's messages and their pane: "Show all messages", or debug
// mode (as read at start) for the whole run.
void TMainLogic::ShowMessagesAsSet() {
    // Either setting is enough to turn on the component's messages and show their pane.
    Burner1.DoDebug = Prefs.CBShowMess || State.DebugMode;
    View.MemoVisible = Burner1.DoDebug;
}

void TMainLogic::ActPrefExecute() {
    // The label is kept from before the dialog so it can be compared afterwards.
    const QString VolumeLabel = Prefs.EdVol;
    if (Hooks.ShowPreferences) Hooks.ShowPreferences();
    // A cancelled dialog leaves the component, the view and the root name untouched.
    if (Prefs.Cancelled) return;
    SetPreferences();
    ShowMessagesAsSet();
    // The root follows a new volume label; a name the user gave the root in
    // the tree stays when only other preferences changed.
    if (Prefs.EdVol != VolumeLabel) SetRootCaption(Prefs.EdVol);
    Changed();
}

bool TMainLogic::SaveProgramFolder(const QString &Folder) {
    // WriteString reports failure by returning false; the user is warned and false is returned.
    if (Settings.WriteString(QStringLiteral("Program folder"), Folder)) return true;
    Dialogs.MessageBox(
        QStringLiteral("You do not have write rights to the registry.\r\nWithout these rights you "
                       "may receive error\r\nmessages from QuarnelBurn!\r\n\r\nPlease consult your "
                       "system supervisor to acqiire these rights"),
        MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    return false;
}

TTask<> TMainLogic::LoadDatabaseSettings() {
    // The flag is read and then set to true at once, so Activate shows the readme and the stop
    // press only on the first start for this user.
    ShownStopPress = Settings.ReadBool(QStringLiteral("Shown stop press"), false);
    Settings.WriteBool(QStringLiteral("Shown stop press"), true);
    if (Hooks.LoadDatabaseSettings) co_await Hooks.LoadDatabaseSettings();
}

QString TMainLogic::SaveRunLog() {
    try {
        // A failed save is shown to the user and tried once more; if the retry fails too, the
        // error goes to stderr and an empty string is returned.
        return RunLog.Save();
    } catch (const std::exception &E) {
        Dialogs.ShowMessage(QString::fromUtf8(E.what()));
    }
    try {
        return RunLog.Save();
    } catch (const std::exception &E) {
        // The program ends all the same; the lines already written stay.
        std::fprintf(stderr, "quarnelburn: %s\n", E.what());
    }
    return QString();
}

// ---- Start-up ----------------------------------------------------------------

void TMainLogic::FormCreate() {
    if (Hooks.CheckCommonControls) Hooks.CheckCommonControls();
    if (Hooks.CheckHelpViewer) Hooks.CheckHelpViewer();
}

void TMainLogic::FormActivate() {
    // Only the first activation starts the job; Activate clears the flag once the drives are
    // listed.
    if (!State.FirstActivation) return;
    StartJob(QStringLiteral("FormActivate"), Activate());
}

TTask<> TMainLogic::Activate() {
    // 1. History settings; the readme and the stop press once per user.
    co_await LoadDatabaseSettings();
    if (!ShownStopPress) {
        // Each page opens only if the window registered its handler; a missing handler is skipped
        // without a message.
        for (const char *A : {"ActReadme", "ActStopPress"})
            if (HasActionHandler(QLatin1String(A))) Handlers_[QLatin1String(A)]();
    }
    // 3. The SCSI layer (it looks at every device it finds).
    const bool Initialised = co_await Step([this] {
        // A hook, when set, takes the place of the component's own initialisation.
        return Hooks.InitializeScsi ? Hooks.InitializeScsi(Burner1) : Burner1.InitializeASPI();
    });
    if (!Initialised) {
        LogDebug(QStringLiteral("Error initializing ASPI layer"));
        Dialogs.ShowMessage(QStringLiteral("Error initializing ASPI Layer, Please visit support "
                                           "page, ") +
                            SupportPage + QStringLiteral(" for more information"));
        // RequestClose only queues the CloseRequest signal, so the close comes later from the
        // event loop.
        RequestClose();
    }
    // 4.
    LogDebug(QStringLiteral("ASPI initialised"));
    // 5.
    if (!Burner1.Devices.empty()) {
        // The drive list is replaced from the devices the component found, each is logged, and
        // then the default device is chosen.
        View.Drives.clear();
        for (const std::string &D : Burner1.Devices)
            View.Drives << QString::fromStdString(D);
        LogDebug(QStringLiteral("ASPI devices -"));
        for (const QString &D : View.Drives)
            LogDebug(QStringLiteral("    ") + D);
        Changed();
        co_await SetDefaultDevice();
    } else {
        LogDebug(QStringLiteral("No ASPI devices detected"));
    }
    // 6.
    State.FirstActivation = false;
    // 7.
    if (ProjectArgument.isEmpty()) {
        if (Hooks.ShowHintOfTheDay) Hooks.ShowHintOfTheDay(false);
    } else {
        // A project argument starts an unattended backup. The single-shot connection runs
        // ActBackup once, after this job's Finished signal, when Working no longer blocks Execute.
        LogDebug(QStringLiteral("Posting backup message, drive = ") + View.DriveText +
                 QStringLiteral(" Count ") + QString::number(View.Drives.size()));
        // The backup run starts from the event loop, once this job has ended.
        connect(
            &Jobs_, &TJobRunner::Finished, this,
            [this](const QString &) { Execute(QStringLiteral("ActBackup")); },
            Qt::SingleShotConnection);
    }
    // 8.
    if (View.DriveText.isEmpty() && !View.Drives.isEmpty()) {
        // When no drive was chosen, the first one listed becomes the drive.
        View.DriveIndex = 0;
        View.DriveText = View.Drives.first();
    }
    Changed();
}

// ---- Actions -------------------------------------------------------------------

void TMainLogic::RegisterActionHandler(const QString &Name, std::function<void()> Handler) {
    // An empty handler removes the registration instead of storing an empty function.
    if (Handler)
        Handlers_[Name] = std::move(Handler);
    else
        Handlers_.erase(Name);
}

bool TMainLogic::HasActionHandler(const QString &Name) const {
    return Handlers_.count(Name) != 0;
}

void TMainLogic::NotAvailable(const QString &Name) {
    QString Caption;
    // The caption is looked up first in the action table, then among the menu item captions; when
    // neither has it, the raw name is shown.
    if (const TActionInfo *A = FindMainAction(Name))
        Caption = PlainCaption(A->Caption);
    else if (auto It = MenuItemCaptions().find(Name); It != MenuItemCaptions().end())
        Caption = It->second;
    else
        Caption = Name;
    Dialogs.ShowMessage(
        QStringLiteral("\"%1\" is not available in this version of QuarnelBurn!").arg(Caption));
}

bool TMainLogic::RunBuiltIn(const QString &Name) {
    // Built-in actions call member functions directly. Help pages and ShowHint fall back to
    // NotAvailable when the window gave no hook. A false return tells Execute to try the
    // registered handlers.
    static const std::map<QString, void (TMainLogic::*)()> BuiltIn = {
        {QStringLiteral("ActLoad"), &TMainLogic::ActLoadExecute},
        {QStringLiteral("ActEject"), &TMainLogic::ActEjectExecute},
        {QStringLiteral("ActReady"), &TMainLogic::ActReadyExecute},
        {QStringLiteral("ActBurn"), &TMainLogic::ActBurnExecute},
        {QStringLiteral("ActPref"), &TMainLogic::ActPrefExecute},
        {QStringLiteral("ActISO"), &TMainLogic::ActISOExecute},
        {QStringLiteral("ActDevCaps"), &TMainLogic::ActDevCapsExecute},
        {QStringLiteral("ActSessions"), &TMainLogic::ActSessionsExecute},
        {QStringLiteral("ActErase"), &TMainLogic::ActEraseExecute},
        {QStringLiteral("ActQuickErase"), &TMainLogic::ActQuickEraseExecute},
    };
    if (auto It = BuiltIn.find(Name); It != BuiltIn.end()) {
        (this->*It->second)();
        return true;
    }
    if (auto It = HelpPages().find(Name); It != HelpPages().end()) {
        if (Hooks.ShowHelpTopic)
            Hooks.ShowHelpTopic(It->second);
        else
            NotAvailable(Name);
        return true;
    }
    if (Name == QLatin1String("ShowHint")) {
        if (Hooks.ShowHintOfTheDay)
            Hooks.ShowHintOfTheDay(true);
        else
            NotAvailable(Name);
        return true;
    }
    return false;
}

bool TMainLogic::Execute(const QString &Name) {
    // ActTools and ActClose belong to the window.
    const bool Known = FindMainAction(Name) || MenuItemCaptions().count(Name) != 0;
    if (!Known || Name == QLatin1String("ActTools") || Name == QLatin1String("ActClose"))
        return false;
    // Only one command runs at a time: nothing starts while Working() reports a job or once
    // closing has begun, and false tells the caller the command did not run.
    if (Working() || Closing_) return false;
    // During a burn or an erase, only actions in DriveFreeActions pass; for example, ActLog still
    // works but ActEject is refused with a message.
    if ((Burning_ || Burner1.Erasing) && !DriveFreeActions().count(Name)) {
        Dialogs.ShowMessage(Burning_ ? QStringLiteral("A burn is in progress. Please wait until it "
                                                      "has finished.")
                                     : QStringLiteral("An erase is in progress. Please wait until "
                                                      "it has finished."));
        return false;
    }
    // Whatever the action does with the drive, the disc poll keeps away.
    ++Executing_;
    try {
        // A command that is neither built in nor registered gets the "not available" message
        // rather than a silent refusal.
        if (!RunBuiltIn(Name)) {
            if (auto It = Handlers_.find(Name); It != Handlers_.end())
                It->second();
            else
                NotAvailable(Name);
        }
    } catch (const std::exception &E) {
        // What the component or a handler throws ends the command, not the program.
        const QString Text = QString::fromUtf8(E.what());
        Dialogs.ShowMessage(Text);
        LogDebug(Name + QStringLiteral(" failed - ") + Text);
    }
    --Executing_;
    Changed();
    return true;
}

// ---- Jobs -------------------------------------------------------------------------

bool TMainLogic::StartJob(const QString &Name, TTask<> Body) {
    // Once closing has begun, no new job is started.
    if (Closing_) return false;
    return Jobs_.Start(Name, std::move(Body));
}

void TMainLogic::StartJobAfter(const QString &Name, std::function<TTask<>()> Body) {
    // A body runs at once only when nothing is working and nothing waits, so deferred jobs keep
    // their order. The factory is called only when its turn comes.
    if (!Working() && Deferred_.empty()) {
        StartJob(Name, Body());
        return;
    }
    Deferred_.emplace_back(Name, std::move(Body));
}

void TMainLogic::JobFinished(const QString &Name, const QString &Error) {
    if (!Error.isEmpty()) {
        // What the component or a job throws ends the command, not the program.
        Dialogs.ShowMessage(Error);
        LogDebug(Name + QStringLiteral(" failed - ") + Error);
    }
    // The remaining steps wait for the later job's own Finished signal.
    if (Jobs_.Running()) return; // a later job has started meanwhile
    StepTimer_.stop();
    // The project stays as it is while the burn writes it.
    Project.SetFrozen(Burning_);
    // Ticks that arrived after the step timer's last round are shown now.
    TakeSteps();
    if (!Deferred_.empty()) {
        auto [Next, Body] = std::move(Deferred_.front());
        Deferred_.pop_front();
        // A deferred job that starts takes over; its own end handles the pending close. When
        // StartJob refuses because closing has begun, the steps below still run.
        if (StartJob(Next, Body())) return;
    }
    // Carries out a close that CanClose put off while a job ran.
    if (CloseAfterWork_) {
        CloseAfterWork_ = false;
        RequestClose();
    }
    Changed();
}

void TMainLogic::AdvanceProgressTick() {
    // The position wraps from 200 back to 0, so the bar cycles through 201 positions.
    int P = View.PBCD.Position + 1;
    if (P > 200) P = 0;
    State.ProgressTick = P;
    View.PBCD.SetPosition(P);
}

void TMainLogic::TakeSteps() {
    const int64_t Now = Ticks_.load(std::memory_order_relaxed);
    // The bar goes round every 201 steps: more than two rounds show as two.
    int64_t Due = Now - TicksShown_;
    // The end position is unchanged: 1000 due ticks become 402 + 196 = 598, and 598 and 1000 both
    // leave the bar 196 positions on.
    if (Due > 402) Due = 402 + Due % 201;
    for (; Due > 0; --Due)
        AdvanceProgressTick();
    // All ticks counted so far are marked as shown, even when only part of them were stepped.
    TicksShown_ = Now;
}

void TMainLogic::TakeDeviceChange() {
    std::vector<std::pair<bool, int>> Changes;
    {
        std::lock_guard<std::mutex> G(DeviceChangeLock_);
        // Swapping under the lock keeps it held only briefly; the view is updated outside it, and
        // the last change in the queue decides the final state.
        Changes.swap(DeviceChanges_);
    }
    for (const auto &[Writes, Max] : Changes) {
        if (Writes) ShowSpeeds(Max);
        View.SpeedEnabled = Writes;
        View.BurnEnabled = Writes;
    }
    if (!Changes.empty()) Changed();
}

// ---- Closing ---------------------------------------------------------------------

void TMainLogic::RequestClose() {
    // A queued call emits the signal only after the current call stack has returned.
    QMetaObject::invokeMethod(
        this, [this] { emit CloseRequest(); }, Qt::QueuedConnection);
}

bool TMainLogic::CanClose() {
    // Once closing is decided, later checks agree at once.
    if (Closing_) return true;
    if (Working()) {
        // A job is running: close once it has ended.
        CloseAfterWork_ = true;
        return false;
    }
    if (Burning_) {
        // Already stopping for a close: the burn's end closes the window.
        if (CloseWhenStopped_) return false;
        if (!Dialogs.AskYesNo(QStringLiteral("A burn is in progress.\r\nIf QuarnelBurn! closes now "
                                             "the burn is stopped and the disc may not be "
                                             "readable.\r\n\r\nStop the burn and close?"),
                              QStringLiteral("Confirm"), TMsgIcon::Warning))
            return false;
        // The burn may have ended while the question was open.
        if (!Burning_) return CanClose();
        DebugOut(QStringLiteral("Burn stopped by closing QuarnelBurn!"));
        CloseWhenStopped_ = true;
        // Closing_ stays false here; the end of the burn closes the window later.
        StopBurn();
        // The window stays until the burn thread has ended (OnWriteDone
        // then closes it): nothing waits here.
        return false;
    }
    if (Burner1.Erasing) {
        if (!Dialogs.AskYesNo(
                QStringLiteral("An erase is in progress.\r\nIf QuarnelBurn! closes now "
                               "it stops following the erase, which the drive "
                               "finishes by itself.\r\n\r\nStop and close?"),
                QStringLiteral("Confirm"), TMsgIcon::Warning))
            return false;
        // An erase is not waited for: closing goes ahead at once while the drive finishes the
        // erase by itself.
        Closing_ = true;
        DebugOut(QStringLiteral("Erase left to the drive by closing QuarnelBurn!"));
        StopErase();
        Timer1.stop();
        return true;
    }
    // Nothing is running, so the window may close now.
    Closing_ = true;
    Timer1.stop();
    return true;
}

// ---- What the backup run shows -------------------------------------------------------

void TMainLogic::ShowBusy(bool On) {
    View.Busy = On;
    Changed();
}

void TMainLogic::ShowInfo(const QString &Text) {
    View.LabInfo = Text;
    Changed();
}

void TMainLogic::WatchBurnEnd(QObject *Receiver, std::function<void(const QString &)> Handler) {
    // A functor connection with a receiver context is removed when Receiver is destroyed, and
    // Handler runs on the receiver's thread.
    connect(this, &TMainLogic::BurnEnded, Receiver, std::move(Handler));
}

TTask<bool> TMainLogic::LogToHistory(QString Error) {
    // Without the hook, nothing is logged and false is returned. With it, the database settings
    // are reloaded before the entry is written.
    if (!Hooks.LogBurnToHistory) co_return false;
    co_await LoadDatabaseSettings();
    Hooks.LogBurnToHistory(Error);
    co_return true;
}

} // namespace qb

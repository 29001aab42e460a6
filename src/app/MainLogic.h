// TMainLogic: everything the main window TForm1 does, without a widget.
//
// It owns the burner component Burner1 for the whole run, the main-window
// state shared with the backup and history code (TMainState), the live
// preferences (TPreferences), the project tree and its file list as item
// models, and the values the window's controls show (TMainView: drive and
// speed lists, gauges, labels, which controls are enabled).  The window only
// binds to it: it shows View after every StateChanged, forwards its actions
// to Execute, and hands drops to DropOnProject.
//
// Every question and message goes through IDialogs; every trace line goes to
// the run log (TRunLog, which the window's log pane Memo1 shows): LogDebug
// lines only in debug mode, DebugOut lines (the component's debug output)
// always.
//
// Threads: everything here runs on the thread that owns the object (the GUI
// thread), between the steps of its jobs (Job.h).  Whatever may take long —
// a drive command that waits for the drive, a folder walk, the size
// recount, the image build, a session import, the preparation of the disc
// — runs as a step on the job thread while the window goes on painting;
// waits (readiness tests, the DVD session close) are timers.  Nothing here
// enters the event loop again.  While a job runs, further commands are
// refused (Working()) and a close waits for its end.  The burn itself and
// the erase run in the component's threads as jobs of their own (DiscJobs.h),
// whose end is queued to this object's thread.
//
// ---- Where later parts of the program plug in --------------------------------
// Hooks (all optional; each does nothing, or says so, until it is set):
//   Hooks.LoadDatabaseSettings()            history: first activation step 1 and
//                                           write-done step 6 (after "Shown stop press");
//                                           a task the job awaits (the password comes
//                                           from the secret store when it answers)
//   Hooks.LogBurnToHistory(QString Error)   history: write-done step 7, with the burn's
//                                           error text (empty on success)
//   Hooks.AddCatalogFiles(TDEntry *BackId)  backup: the session's catalog files in the image
//   Hooks.ShowHintOfTheDay(bool Forced)     hints: first activation (false), "Show hint" (true)
//   Hooks.ShowHelpTopic(QString Page)       help: "contents.htm", "tut_archive.htm",
//                                           "tut_bp.htm", "tut_schedule.htm", "tut_restore.htm"
//   Hooks.CheckCommonControls(), Hooks.CheckHelpViewer()   creation event (FormCreate)
//   Hooks.ShowSessionWindow()               "Sessions", once the drive is ready
// Actions run by name (Execute); those of other windows are registered with
//   RegisterActionHandler(Name, Handler)
// under these names: "ActDefProject", "ActBackup", "ActPrepareBackup", "ActDbSetup",
// "ActFind", "ActLog", "ActAbout", "ActReadme", "ActStopPress", "Forum".  Until a
// handler is registered the action tells the user it is not available.  The readme
// and the stop press ("ActReadme", "ActStopPress") are shown at the first start of a
// user when registered.  A command-line project (ProjectArgument) runs "ActBackup"
// with a queued call once the first activation has finished.
// The backup run reaches the window through IMainWindow (MainWindowHost.h),
// which this class implements: the recorder and its disc, the project, the
// burn, and what the window shows while the run works.
#pragma once

#include "Dialogs.h"
#include "DiscJobs.h"
#include "Job.h"
#include "MainState.h"
#include "MainWindowHost.h"
#include "NCDBurner.h"
#include "Preferences.h"
#include "ProjectModel.h"
#include "RunLog.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qb {

class TImageBuilder;

// A progress bar or gauge: its range and a position kept inside it, as the
// controls themselves keep it.
struct TGauge {
    int Min = 0;
    int Max = 100;
    int Position = 0;
    void SetRange(int AMin, int AMax);
    void SetMax(int AMax) { SetRange(Min, AMax); }
    void SetPosition(int64_t P);
    bool AtOrBeyondMax() const { return Position >= Max; }
};

// What the main window's controls show.
struct TMainView {
    // CBDrives: the device strings, the entry selected (-1: none), the text
    // shown and its hint.
    QStringList Drives;
    int DriveIndex = -1;
    QString DriveText, DriveHint;
    // CBSpeed: "48x", "46x", ... "1x".
    QStringList Speeds;
    int SpeedIndex = -1;
    bool SpeedEnabled = true;
    bool BurnEnabled = true;
    // CG1: the disk-usage gauge (megabytes); PBCD the progress bar; PBBuf
    // the software buffer, PHBuf the drive buffer.
    TGauge CG1, PBCD, PBBuf, PHBuf;
    QString LabInfo;
    // The disc the gauge stands for: "CD-R", or "No disc" when the drive
    // holds none (or none it can read).
    QString DiscText;
    bool DiscPresent = false;
    QString LabSelSize = QStringLiteral("Selected Size:");
    QString LabProgress = QStringLiteral("Progress");
    QString Label7 = QStringLiteral("Size");
    // The write speed of the running burn ("8.0x  1.2 MB/s"); empty otherwise.
    QString LabSpeed;
    // The progress area's Cancel: while a burn runs that can still be stopped.
    bool CancelEnabled = false;
    bool DiskUsedVisible = true; // the label "Disk used"
    bool MemoVisible = false;    // the log pane
    bool ToolBarEnabled = true;
    bool MainMenuEnabled = true;
    bool Busy = true;         // hourglass cursor (until SetDefaultDevice has run)
    bool StateImages = false; // LV1 shows the new/imported state images
};

// What the Device capabilities window TForm3 shows.
struct TDeviceCapsView {
    QString DeviceLabel;                          // two spaces + the device string
    QString WriteSpeedLabel;                      // "Max Write Speed   :  48x"
    QString ReadSpeedLabel;                       // "Max Read Speed    :  48x"
    std::vector<std::pair<QString, bool>> Checks; // check box name -> checked
};

// An item dragged from a shell view (or from the desktop's file manager).
struct TShellItem {
    QString Path;
    bool IsFolder = false;
    QString Modified; // the "Modified" text the file list shows (ShellModifiedText)
};

enum class TDropSource { ShellTree, ShellList };

struct TMainHooks {
    // Windows of the main window's own part.
    std::function<void()> ShowPreferences; // TForm2, modal: leaves Prefs.Cancelled
    std::function<void(const TDeviceCapsView &)> ShowDeviceCapabilities; // TForm3, modal
    std::function<void()> RefreshShellTree;                              // after Load disk
    // How the SCSI layer is set up at the first activation (default: the
    // component's InitializeASPI, which picks libwnaspi32.so or SG_IO).
    std::function<bool(TNCDBurner &)> InitializeScsi;
    // Later parts: see the top of this file.
    std::function<TTask<>()> LoadDatabaseSettings;
    std::function<void(const QString &Error)> LogBurnToHistory;
    // Adds the session's catalog files to the image's backid folder (a
    // backup's, or any burn's with "Write a catalog on every disc");
    // answers why not when they could not go in.
    std::function<QString(TDEntry *BackId)> AddCatalogFiles;
    std::function<void(bool Forced)> ShowHintOfTheDay;
    std::function<void(const QString &Page)> ShowHelpTopic;
    std::function<void()> CheckCommonControls;
    std::function<void()> CheckHelpViewer;
    std::function<void()> ShowSessionWindow;
};

class TMainLogic : public QObject, public IMainWindow {
    Q_OBJECT
public:
    // Construction of the main window: reads the preferences, writes the
    // start line, applies the preferences, records the program folder and
    // creates the project root.  ProgramFolder ends with "/".
    TMainLogic(IDialogs &Dialogs, TSettingsStore &Settings, TRunLog &Log,
               const QString &ProgramFolder, QObject *Parent = nullptr);
    ~TMainLogic() override;

    IDialogs &Dialogs;
    TSettingsStore &Settings;
    TRunLog &RunLog;

    TNCDBurner Burner1;
    TMainState State;
    TPreferences Prefs;
    TMainView View;
    TProjectModel Project;    // TV1
    TProjectFilesModel Files; // LV1
    TMainHooks Hooks;
    QTimer Timer1;
    // The disc in the selected drive as GetDiskSize last read it.
    TDisc DiscInfo;

    // The backup project named on the command line (empty: none).
    QString ProjectArgument;
    // The identity file a backup burn puts into backid when it starts the
    // disc's directory afresh (empty: the program folder's quarnel.dki).
    QString DiscIdFile;
    // How the latest ActBurnExecute (and its burn) ended.
    TBurnReport LastBurn;
    // "Shown stop press" as LoadDatabaseSettings found it.
    bool ShownStopPress = false;

    // Waits of the workflows, in milliseconds (tests shorten them): the
    // one-second pauses between readiness tests, the twenty pauses between
    // tries of a DVD session close and the bound on those tries.
    int ReadyPauseMs = 1000;
    int CompletionPauseMs = 1000;
    qint64 CompletionLimitMs = 30 * 60 * 1000;

    // ---- Jobs -----------------------------------------------------------------
    // The window's jobs: one at a time, started by the actions below.
    TJobRunner &Jobs() { return Jobs_; }
    // A job is running: further commands are refused, a close waits.
    bool Working() const { return Jobs_.Running(); }
    // Runs Body as the job Name; what it throws ends the command, not the
    // program (shown and logged).  False while another job runs.
    bool StartJob(const QString &Name, TTask<> Body) override;
    // Starts the job made by Body once the running one has ended (at once
    // when none runs).
    void StartJobAfter(const QString &Name, std::function<TTask<>()> Body);

    // ---- Start-up, preferences, shutdown ----------------------------------
    void FormCreate(); // the creation event: the two start-up checks
    // The first activation (once), as a job: the SCSI layer, the drives and
    // the default recorder with its disc.
    void FormActivate();
    TTask<> Activate();
    void LogDebug(const QString &Text);
    // Whether the image built for a burn (or Save ISO) holds the session's
    // catalog files: a backup project's choice, else the preference.
    bool CatalogWanted() const;
    // A line of the component's debug output (always in the run log).
    void DebugOut(const QString &Text);
    // One line per name the prepared image shortened for Joliet and ISO 9660
    // readers (Rock Ridge keeps it whole): the whole name and the Joliet one.
    void LogShortenedNames();
    void SetPreferences();
    void ShowMessagesAsSet();
    void LogPreferences();
    void ActPrefExecute();
    bool SaveProgramFolder(const QString &Folder);
    // "Shown stop press", then the history's settings (Hooks).
    TTask<> LoadDatabaseSettings();
    // Ends the run log under the name of this minute; an error is shown and
    // the save tried once more.  Returns the file written (empty: none).
    QString SaveRunLog();

    // Runs an action by name (see the top of this file).  False when the
    // action is unknown or refused because other work is running.  An
    // action with long work starts a job and returns.
    bool Execute(const QString &Name);
    void RegisterActionHandler(const QString &Name, std::function<void()> Handler);
    bool HasActionHandler(const QString &Name) const;

    // The window asks before it closes: false keeps it open.  A running
    // burn is stopped after a Yes, and the window closes once it has ended
    // (CloseRequest); a running erase is left to the drive after a Yes; a
    // running job ends first.
    bool CanClose();

    // ---- Drives (selection, disc, speeds, import) ----------------------------
    TTask<> SetDefaultDevice();
    // Reads the disc in drive Name: the drive box, the gauge and the shared
    // state show it.  GetDiskSize does it here; the task does the drive's
    // part on the job thread.
    void GetDiskSize(const QString &Name);
    TTask<> ReadDiskSize(QString Name);
    void ShowDiskUsage();
    // The speed list from the drive's fastest speed (MaxWriteSpeed).
    void FillSpeeds();
    void ShowSpeeds(int MaxSpeed);
    // The chosen write speed; an empty list means the fastest (0).
    int SelectedSpeed() const;
    bool HasPreviousSession() const override;
    // Imports the disc's last session into the image tree and sets
    // SessionNumber.  Import false: the tree holds that session already (it
    // was just read, e.g. for the disc's identity); only the number is taken.
    TTask<> ImportLast(bool Import = true);
    void CBDrivesChange(int Index);
    void CBSpeedChange(int Index);
    void OnDeviceChange();
    // Selects the last entry of CBDrives equal to DeviceString (no disc read).
    void SelectDrive(const QString &DeviceString);

    // ---- Project tree -----------------------------------------------------
    TProjectNode *CurrentNode() const { return CurrentNode_; }
    TProjectNode *SelectedNode() const { return SelectedNode_; }
    // TV1's selection changed / a node was clicked or expanded.
    void SelectNode(TProjectNode *Node);
    void TV1Click(TProjectNode *Node);
    void TV1Expanded(TProjectNode *Node);
    void SetRootCaption(const QString &Caption);
    // Empties the project: every folder and file goes, the root stays.
    void ClearProject() override;

    // Adds what is dropped to the current node, as a job.  Dropped pipes,
    // sockets and devices stay out of the project (they have no data to
    // burn) and are recorded as left out at the burn.
    void DropOnProject(TDropSource Source, const QList<TShellItem> &Items);
    TTask<> Drop(TDropSource Source, QList<TShellItem> Items);
    // A drop (or a paste) onto the node Target, the one under the pointer:
    // Target becomes the selected and current node and takes what is
    // dropped as DropOnProject adds it.
    void DropOnNode(TProjectNode *Target, TDropSource Source, const QList<TShellItem> &Items);
    // Delete in the file list: the rows of LV1 (subfolders first, then
    // files, as TProjectFilesModel has them) leave the project.
    void RemoveListRows(const QList<int> &Rows);
    // Folders of the shell tree: added under the selected node.
    TTask<> AddShellTreeSelection(QStringList Folders);
    // The new node; null when a backup run's selection takes nothing of it.
    // The folder is walked on the job thread.
    TTask<TProjectNode *> AddFolder(QString Path, TProjectNode *Parent);
    void CreateFolder();
    void DeleteSelectedFolder();
    // The size recount (a walk of the project's files on the job thread).
    TTask<> GetBurnSize();
    // The project into the burner's image tree, on the job thread.
    TTask<> BuildImage();
    // The imported/new decision for one file, as its mark: "Y" to write it,
    // "N" when the imported session holds it with the same date.  A changed
    // file's imported entry is removed from the image tree.  ImageFolder is
    // the folder of the image the burn puts the file in (NodeImageFolder);
    // Folder ends with "/"; Modified is the file list's text for a dropped
    // file.  Safe on the job thread while the image tree is the job's.
    QString MarkDroppedFile(const QString &Path, const QString &Modified,
                            const QString &ImageFolder);
    QString MarkFoundFile(const QString &ImageFolder, const QString &Folder, const QString &Name,
                          TDateTime LastWrite);
    // The folder of the image a node's files go to, as FindDir takes it
    // ("" for the root, "\Data\Sub" for a folder the user dropped there; a
    // backup's top-level folders keep their whole path).
    QString NodeImageFolder(const TProjectNode *Node) const;
    // What the latest image build left out (State's rejects), one line per
    // file or folder: "PATH: why" (a folder's path ends with "/").
    QStringList LeftOutLines() const;
    // LeftOutLines for a message: a heading and at most Most lines (empty
    // when nothing was left out).
    QString LeftOutText(int Most = 15) const;

    // Date texts compared by the marks: an image entry's date (locale short
    // date, time to the second, the time left out at midnight) and the
    // "Modified" text of the shell file list (the same to the minute).
    static QString CdDateText(TDateTime When);
    static QString ShellModifiedText(const QDateTime &When);

    // ---- Burn ---------------------------------------------------------------
    // The burn as a job: its checks and questions, the image, the disc's
    // preparation, and the start of the writing (BurnIt).  The writing is
    // a TBurnJob; its end comes to OnWriteDone, which finishes as a job.
    void ActBurnExecute();
    TTask<> Burn();
    TTask<> BurnIt();
    void EnableMainMenu(bool On);
    void Timer1Timer();
    void OnFinalizingTrack();
    void OnWriteDone(const QString &Error);
    // The writing in progress (null when none): progress, stop.
    const TBurnJob *BurnJob() const { return BurnJob_.get(); }
    // From BurnIt's start of the burn to OnWriteDone.
    bool BurnRunning() const { return Burning_; }
    // Stops the running burn (the progress area's Cancel): the burn thread
    // ends as after a write error, and its end (OnWriteDone) says what the
    // disc now holds and gives the window back; the program goes on.
    void StopBurn();
    // Esc: asks first, then StopBurn.
    void AskStopBurn();
    // True when the latest burn failed or was stopped (the window run then
    // ends with a status that is not 0).
    bool LastBurnFailed() const { return LastBurn.End == TBurnEnd::Failed; }

    // ---- Disc utilities -----------------------------------------------------
    void ActLoadExecute();
    void ActEjectExecute();
    void ActReadyExecute();
    void ActEraseExecute();
    void ActQuickEraseExecute();
    void OnEraseDone(bool WithError);
    // The erase in progress (null when none).
    const TEraseJob *EraseJob() const { return EraseJob_.get(); }
    // Stops following the running erase: the drive finishes it by itself.
    void StopErase();
    // Closes the disc's unfinished last session (left open by a burn that
    // did not end) as it stands, on the job thread while the window goes on;
    // says how it went.  Offered when a burn is refused for it.
    TTask<> CloseUnfinishedSession() override;
    void ActDevCapsExecute();
    // Reads the disc in the selected drive again after a change (swapped,
    // ejected, loaded): the gauge, the speeds and, with "Continue multi
    // session", the imported session and the marks of the project's files.
    TTask<> FollowDisc();
    // One look at the drive while idle (its media events, and what READ
    // DISC INFORMATION says against what was read last): a disc put in,
    // taken out or swapped is followed (FollowDisc, as a job).  Nothing is
    // sent while a burn, an erase or any other command is at work.  The
    // look runs on the job thread (between the steps of any job) and its
    // answer comes back as a queued call: the window's thread never waits
    // for the drive, and the poll holds no job that would refuse an action.
    void PollDisc();
    // A look is on its way to the drive or back.
    bool Polling() const { return Polling_; }
    // Looks at the drive every Ms milliseconds while idle (0: stops).
    void StartDiscPolling(int Ms);
    QTimer DiscPoll;
    TDeviceCapsView DeviceCapabilitiesView() const;
    void ActSessionsExecute();
    void ActISOExecute();

    // ---- IMainWindow ----------------------------------------------------------
    IDialogs &Questions() override { return Dialogs; }
    TSettingsStore &SettingsFile() override { return Settings; }
    TPreferences &Preferences() override { return Prefs; }
    TMainState &Shared() override { return State; }
    TNCDBurner &Burner() override { return Burner1; }
    TJobRunner &Runner() override { return Jobs_; }
    void Trace(const QString &Text) override { LogDebug(Text); }
    void Report(const QString &Text) override { DebugOut(Text); }
    void ShowBusy(bool On) override;
    void ShowInfo(const QString &Text) override;
    QStringList Recorders() const override { return View.Drives; }
    QString RecorderShown() const override { return View.DriveText; }
    TTask<> UseRecorder(QString Device) override;
    TTask<> ReadDisc(QString Device) override;
    const TDisc &Disc() const override { return DiscInfo; }
    TTask<> ImportLastSession(bool Import) override { return ImportLast(Import); }
    void SetVolumeLabel(const QString &Label) override { SetRootCaption(Label); }
    TTask<> AddProjectFolder(QString Folder) override;
    TTask<> CountProjectSize() override { return GetBurnSize(); }
    void UseDiscIdFile(const QString &Path) override { DiscIdFile = Path; }
    QString CommandLineProject() const override { return ProjectArgument; }
    TTask<> BurnProject() override { return Burn(); }
    TTask<> ReadyForWriting() override;
    TTask<> WritePreparedImage() override;
    const TBurnReport &LatestBurn() const override { return LastBurn; }
    bool Burning() const override { return Burning_; }
    void WatchBurnEnd(QObject *Receiver, std::function<void(const QString &)> Handler) override;
    TTask<bool> LogToHistory(QString Error) override;

signals:
    // View, the gauges or the labels changed: the window shows them again.
    void StateChanged();
    // The window is to close (after a burn, an erase with exit, a failed
    // start).
    void CloseRequest();
    // TV1 should expand / select this node.
    void ExpandRequest(qb::TProjectNode *Node);
    void SelectRequest(qb::TProjectNode *Node);
    // A burn has ended (Error empty on success): its source files are no
    // longer read.  Raised before the completion handler's own work.
    void BurnEnded(const QString &Error);

protected:
    // Starts the burn (the burn job's Start, which is the component's
    // BurnCD); runs on the job thread.
    virtual bool CallBurnCD();

private:
    void Changed() { emit StateChanged(); }
    // Runs Fn on the job thread; then the window takes what it changed
    // meanwhile (the progress ticks, a change of the drive).
    template <class F> auto Step(F Fn) -> TTask<std::invoke_result_t<F &>>;
    // Moves the progress bar one step (GUI thread), or counts a step to be
    // shown (any thread: TakeSteps shows them).
    void AdvanceProgressTick();
    void CountProgressTick() { Ticks_.fetch_add(1, std::memory_order_relaxed); }
    void TakeSteps();
    void TakeDeviceChange();
    TTask<> WaitUntilReady(int Tries);
    bool RunBuiltIn(const QString &Name);
    void NotAvailable(const QString &Name);
    void RequestClose();
    void JobFinished(const QString &Name, const QString &Error);
    TTask<> Erase(bool Quick);
    TTask<> EraseDone(bool WithError);
    TTask<> WriteDone(QString Error);
    TTask<> LoadDisc();
    TTask<> EjectDisc();
    TTask<> TestReady();
    TTask<> ShowSessions();
    TTask<> SaveIsoFile();
    TTask<> SelectDriveOfBox(int Index);
    TTask<> Remove(QList<int> Rows);
    TTask<> DeleteFolder();
    void ResetAfterRefusedBurn();
    TTask<QString> StoppedBurnText();
    // The read-back of the written session in the progress area and, a
    // line every tenth, in the run log.
    void ShowVerifyProgress();
    void LogVerifyProgress(const TVerifyProgress &P);
    // What the read-back found, for the end message and the run log
    // (empty when it was not asked for or proved every file).
    QString VerificationText(const TBurnVerification &V, int Most = 20) const;
    // What GetDiskSize reads from the drive, and its showing.
    struct TDiscReading;
    TDiscReading ReadDiscOf(const QString &Name);
    void ShowDisc(const QString &Name, const TDiscReading &R);
    // Unanswered: what counts when the drive is still busy.
    QByteArray DiscSignature(const QByteArray &Unanswered);
    void DiscPolled(bool Changed);
    void ShowSpeed(int64_t Written);
    // Marks the files of From and all below it (the whole project when
    // null) afresh against the imported session.
    TTask<> RemarkProject(TProjectNode *From = nullptr);
    void EndBurn(TBurnEnd End, const QString &Text);
    // The progress at its start, the timer and the controls as the writing
    // begins.
    void ShowWritingStarts();

    // Project building.
    struct TFolderWalk;
    // Null when the folder holds nothing the walk takes (a backup's
    // deselected folder leading to no selected one).  ImageFolder: where
    // the burn puts the folder (NodeImageFolder).  Runs on the job thread.
    std::unique_ptr<TProjectNode> BuildFolderNode(const QString &Path, const QString &ImageFolder,
                                                  TFolderWalk &Walk, bool ParentTaken);
    void BuildImageTree();
    // Walks Node into the image through Builder, saying what it did.
    void AddNodeToImage(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node);
    // A project folder with a source path: its folder in the image, or null
    // when nothing below it goes in (recorded as left out).
    TDEntry *AddSourceFolder(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node,
                             const QString &Folder);
    // A folder made in the project, likewise.
    TDEntry *AddMadeFolder(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node);
    // One marked file of Node's into Dir (Folder: the path the rules count).
    void AddFileToImage(TImageBuilder &Builder, TDEntry *Dir, const QString &Folder,
                        const QString &Path);
    void RejectSubtree(TProjectNode *Node, const QString &Folder, const QString &Reason);
    void ImageIsFull(TProjectNode *Node, const QString &Folder);
    // Records a file or folder left out of the image, with why: the one
    // record the history's reject rows, the unattended run's "left out:"
    // lines and the end message of a burn from the window are made of.
    void Reject(const QString &Folder, const QString &Name, const QString &Reason);
    // A folder made in the project, for the record: its place on the disc.
    QString ProjectFolderPath(const TProjectNode *Node) const;
    bool WholePathFolders() const;
    QString ChildImageFolder(const QString &ParentFolder, bool TopLevel,
                             const QString &SourcePath) const;
    void OnAddFile(const std::string &FullPath, bool &Skip);
    // Source's ancestors as folders of the image (Folder: Source made
    // Joliet-safe), each with its facts on the disk.
    TDEntry *WholePathParent(TImageBuilder &Builder, const QString &Folder, const QString &Source);
    QString CompareWithImport(const QString &ImageFolder, const QString &Folder,
                              const QString &Name, const QString &DiskText, const QString &Suffix,
                              bool Dropped);

    std::map<QString, std::function<void()>> Handlers_;
    TProjectNode *CurrentNode_ = nullptr;
    TProjectNode *SelectedNode_ = nullptr;
    bool CloseAfterWork_ = false;
    bool Closing_ = false;          // the window has agreed to close
    bool Burning_ = false;          // from ActBurnExecute's start of the burn to OnWriteDone
    bool StopAsked_ = false;        // the running burn was asked to stop
    bool CloseWhenStopped_ = false; // ... and the window closes when it has
    int Executing_ = 0;             // an action runs (the disc poll keeps away)
    bool Polling_ = false;          // PollDisc's look has not answered yet
    QByteArray DiscSeen_;           // the disc as GetDiskSize last read it (DiscSignature)
    // The speed shown: bytes written at the last measure, and since when.
    int64_t SpeedBytes_ = 0;
    QElapsedTimer SpeedClock_;
    int64_t ImageMB_ = 0;
    int VerifyTenthLogged_ = -1; // the last tenth of the read-back logged
    // Why OnAddFile last refused a file (it could not be opened).
    QString AddFileRefusal_;
    // Why the latest build's catalog files did not go in whole.
    QString CatalogNote_;
    // Progress steps counted on the job thread, and how many are shown.
    std::atomic<int64_t> Ticks_{0};
    int64_t TicksShown_ = 0;
    // Shows the steps of a long step while it runs.
    QTimer StepTimer_;
    // Changes of drive raised on the job thread, for the window to take in
    // order: whether the drive writes, and its fastest speed then.
    std::mutex DeviceChangeLock_;
    std::vector<std::pair<bool, int>> DeviceChanges_;
    std::deque<std::pair<QString, std::function<TTask<>()>>> Deferred_;
    std::unique_ptr<TBurnJob> BurnJob_;
    std::unique_ptr<TEraseJob> EraseJob_;
    // Last member: its jobs are dropped before anything they use.
    TJobRunner Jobs_;
};

template <class F> auto TMainLogic::Step(F Fn) -> TTask<std::invoke_result_t<F &>> {
    if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
        co_await Jobs_.Off(std::move(Fn));
        TakeSteps();
        TakeDeviceChange();
    } else {
        auto Result = co_await Jobs_.Off(std::move(Fn));
        TakeSteps();
        TakeDeviceChange();
        co_return Result;
    }
}

} // namespace qb

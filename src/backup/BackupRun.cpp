#include "BackupRun.h"

#include "BackupProjectEditor.h"
#include "BackupProjectFile.h"
#include "CatalogImage.h"
#include "DiscIdentity.h"
#include "Formats.h"
#include "HistoryLog.h"
#include "HistoryRepair.h"
#include "LocalNames.h"
#include "MainLogic.h"
#include "Preferences.h"
#include "TempFolders.h"

#include <QDir>
#include <QFileInfo>

#include <iterator>

namespace qb {

namespace {

const QString NotInitialisedText =
    QStringLiteral("This disk has not been initialised for backup purposes.\r\nPlease insert the "
                   "correct disk or cancel this operation.");

TFileDialogRequest OpenProjectRequest(const QString &InitialDir) {
    return {QStringLiteral("Open backup project"), BackupProjectFilter, QStringLiteral("bpj"),
            InitialDir, QString()};
}

const QString NoDiscText = QStringLiteral(
    "The device is not ready.  Please ensure that there is a writeable disk in the drive.");
const QString NoDiscQuestion =
    QStringLiteral("There is no disc ready in the recorder.\r\nPlease insert the backup disk or "
                   "cancel this operation.");

// A disc is empty when it holds no session; a disc too small to count a
// whole megabyte is not empty for that (a prepared DVD may be).
bool DiscHoldsSomething(IMainWindow &W) {
    return W.Shared().UsedMB != 0 || W.HasPreviousSession();
}

// Whether a recorder at the address a device string begins with
// ("0:1:0,...") was found.
bool RecorderConnected(const IMainWindow &W, const QString &Device) {
    const QString Address = Device.left(5);
    for (const QString &D : W.Recorders())
        if (D.left(5) == Address) return true;
    return false;
}

// Media written in place (DVD-RAM, DVD-RW restricted overwrite, DVD+RW and
// its double layer, BD-RE) report a formatted disc as complete: for them
// that is no closed disc.
bool WrittenInPlace(uint16_t Profile) {
    return Profile == 0x12 || Profile == 0x13 || Profile == 0x1A || Profile == 0x2A ||
           Profile == 0x43;
}

} // namespace

int MostSeriousExitStatus(int A, int B) {
    // From the least serious up; a status not listed counts as a failure.
    static constexpr int Order[] = {0, 1, 2, 4, 5, 6, 3};
    auto Rank = [](int S) {
        for (int I = 0; I < static_cast<int>(std::size(Order)); ++I)
            if (Order[I] == S) return I;
        return static_cast<int>(std::size(Order));
    };
    return Rank(A) >= Rank(B) ? A : B;
}

int ExitStatusOf(const TBackupResult &R) {
    int Status = ExitFailed;
    switch (R.End) {
    case TBackupEnd::Written:
        Status = R.HistoryNotWritten ? ExitHistoryNotWritten : ExitSessionWritten;
        break;
    case TBackupEnd::NothingNew:
        Status = ExitNothingNew;
        break;
    case TBackupEnd::Refused:
    case TBackupEnd::Cancelled:
        Status = ExitRefused;
        break;
    case TBackupEnd::None:
    case TBackupEnd::Failed:
    case TBackupEnd::Running:
        break;
    }
    // What was left out is recorded by a run that went to its end, with a
    // session or with nothing new to write.
    if (R.LeftOut > 0 && (R.End == TBackupEnd::Written || R.End == TBackupEnd::NothingNew))
        Status = MostSeriousExitStatus(Status, ExitLeftOut);
    if (R.VerifyFailed && R.End == TBackupEnd::Written)
        Status = MostSeriousExitStatus(Status, ExitVerifyFailed);
    return Status;
}

QString ExitStatusText(int Status) {
    switch (Status) {
    case ExitSessionWritten:
        return QStringLiteral("session written");
    case ExitNothingNew:
        return QStringLiteral("nothing new to write");
    case ExitRefused:
        return QStringLiteral("refused");
    case ExitLeftOut:
        return QStringLiteral("files or folders were left out");
    case ExitHistoryNotWritten:
        return QStringLiteral("session written, history not written");
    case ExitVerifyFailed:
        return QStringLiteral("session written, verification failed");
    default:
        return QStringLiteral("failed");
    }
}

TBackupRun::TBackupRun(IMainWindow &Window, QObject *Parent)
    : QObject(Parent), InitialDir(Window.Shared().ProgramFolder), W(Window) {
    // The identity file is read by the burn's cache thread: it goes once the
    // burn has ended, not before.
    W.WatchBurnEnd(this, [this](const QString &) { DropIdentityFile(); });
}

TBackupRun::~TBackupRun() {
    // A run still at work goes with its owner: its steps use this object.
    if (Active_) W.Runner().Stop();
    DropIdentityFile();
}

TBackupResult TBackupRun::Result() const {
    const int LeftOut = static_cast<int>(W.Shared().Rejected.size());
    // The run's job is still at work (its checks, or what it does after
    // the burn's start): its end is not known yet.
    if (Active_) return {TBackupEnd::Running, QString(), LeftOut};
    if (!Handed_) return Own_;
    const TBurnReport &Burn = W.LatestBurn();
    switch (Burn.End) {
    case TBurnEnd::Refused:
        return {TBackupEnd::Refused, Burn.Text, LeftOut};
    case TBurnEnd::NothingToBurn:
        return {TBackupEnd::NothingNew, Burn.Text, LeftOut};
    case TBurnEnd::Started:
        return {TBackupEnd::Running, QString(), LeftOut};
    case TBurnEnd::Written: {
        TBackupResult R{TBackupEnd::Written, QString(), LeftOut};
        if (History.Attempted && !History.Complete) {
            R.Text = History.Message;
            R.HistoryNotWritten = true;
        }
        const TBurnVerification &V = Burn.Verification;
        if (V.FailedAny()) {
            R.VerifyFailed = true;
            const QString Failed = V.Error.empty()
                                       ? QStringLiteral("%1 of %2 files failed verification")
                                             .arg(V.Failed.size())
                                             .arg(V.Files)
                                       : QStringLiteral("the session could not be read back: ") +
                                             QString::fromStdString(V.Error);
            R.Text = R.Text.isEmpty() ? Failed : Failed + QStringLiteral("; ") + R.Text;
        }
        return R;
    }
    case TBurnEnd::Failed:
        return {TBackupEnd::Failed, Burn.Text, LeftOut};
    case TBurnEnd::None:
        break;
    }
    return {TBackupEnd::Failed, QStringLiteral("The burn stopped before its checks were done"),
            LeftOut};
}

void TBackupRun::End(TBackupEnd How, const QString &Text) {
    Own_ = {How, Text};
}

void TBackupRun::Error(const QString &Text) {
    End(TBackupEnd::Failed, Text);
    W.Report(Text);
    W.Questions().Inform(Text, ApplicationTitle, TMsgIcon::Error);
}

bool TBackupRun::KeepIdentityFile(const QString &Id) {
    DropIdentityFile();
    auto Dir = MakePrivateTempDir();
    if (!Dir->isValid()) {
        Error(CannotCreateText(QDir::tempPath(), Dir->errorString()));
        return false;
    }
    const QString Path = Dir->filePath(DiscIdFileName);
    QString Why;
    if (!WriteDiscIdFile(Path, Id, &Why)) {
        Error(Why);
        return false;
    }
    IdDir_ = std::move(Dir);
    IdFile_ = Path;
    W.UseDiscIdFile(Path);
    return true;
}

void TBackupRun::DropIdentityFile() {
    if (!IdDir_) return;
    W.UseDiscIdFile(QString());
    IdFile_.clear();
    IdDir_.reset();
}

// ---- The backup run ----------------------------------------------------------------

namespace {
// Set while the run's job works, cleared however it ends.
struct TActiveFlag {
    explicit TActiveFlag(bool &F) : Flag(F) { Flag = true; }
    ~TActiveFlag() { Flag = false; }
    TActiveFlag(const TActiveFlag &) = delete;
    TActiveFlag &operator=(const TActiveFlag &) = delete;
    bool &Flag;
};
} // namespace

void TBackupRun::ActBackupExecute() {
    W.StartJob(QStringLiteral("ActBackup"), Backup());
}

TTask<> TBackupRun::Backup() {
    Own_ = {};
    Handed_ = false;
    History = {};
    // 1.
    InitialDir = W.Shared().ProgramFolder;
    W.Trace(QStringLiteral("--- ActBackupExecute ---"));
    {
        TActiveFlag Active(Active_);
        co_await Run();
    }
    if (!W.Burning()) W.ShowBusy(false);
    // 17.
    W.Trace(QStringLiteral("--- Exit ActBackupExecute ---"));
}

TTask<> TBackupRun::Run() {
    TMainState &S = W.Shared();
    IDialogs &Dialogs = W.Questions();
    // 2. The project file.
    QString Name;
    const QString Argument = W.CommandLineProject();
    if (Argument.isEmpty()) {
        Name = Dialogs.OpenFileName(OpenProjectRequest(InitialDir)).value_or(QString());
        W.Trace(QStringLiteral("FileName ") + Name);
    } else {
        Name = Argument;
        W.Trace(QStringLiteral("arg FileName ") + Name);
        // A relative name is one in the program folder.
        if (!QDir::isAbsolutePath(Name)) Name = S.ProgramFolder + Name;
    }
    // 3.
    if (Name.isEmpty()) {
        End(TBackupEnd::Cancelled, QStringLiteral("No backup project was chosen"));
        co_return;
    }
    // 4.
    W.ShowBusy(true);
    QString Why;
    const std::optional<TBackupProject> Project = ReadBackupProject(Name, &Why);
    if (!Project) {
        Error(Why);
        co_return;
    }
    // A project that names no folder has nothing to back up: whatever made
    // it so (a file cut short, one line ends the reader does not know), a
    // run of it would say "nothing new" night after night.
    const QStringList TopLevel = Project->TopLevelFolders();
    if (TopLevel.isEmpty()) {
        Error(NotAProjectText(Name, QStringLiteral("it names no folder to back up")));
        co_return;
    }
    // 5. The recorder the project names, else the one selected now.
    const QString BoxText = W.RecorderShown();
    QString Device = Project->Device.value_or(QString());
    W.Trace(QStringLiteral("Device ") + Device);
    if (!Project->NamesRecorder()) Device = BoxText;
    // A recorder is found by its address; one the project names that is
    // not connected is not silently replaced by whatever answers there.
    if (Project->NamesRecorder() && !RecorderConnected(W, Device)) {
        const QStringList Drives = W.Recorders();
        Error(QStringLiteral("The recorder the backup project %1 names is missing: %2 (recorders "
                             "found: %3)")
                  .arg(Name, Device,
                       Drives.isEmpty() ? QStringLiteral("none")
                                        : Drives.join(QStringLiteral("; "))));
        co_return;
    }
    // 6. The disc is read again even when the recorder stays the same: it
    // may have been changed since the program started, and every decision
    // below rests on what is in the drive now.  A recorder that was not
    // detected leaves the drive box as it was.
    W.Trace(QStringLiteral("Device ") + Device + QStringLiteral(" Text ") + BoxText);
    co_await W.UseRecorder(Device);
    // 7.
    TNCDBurner &B = W.Burner();
    W.Trace(B.DeviceID.empty()
                ? QStringLiteral("Burner1 -> Device not set")
                : QStringLiteral("Burner1 -> Device ") + QString::fromStdString(B.DeviceID));
    if (!co_await DiscCanTakeASession()) co_return;
    // 8.
    S.NewBackupDisc = false;
    if (W.Disc().Ready && !DiscHoldsSomething(W)) {
        S.NewBackupDisc = true;
        W.Trace(QStringLiteral("Empty disk"));
    }
    // 9. The disc's identity, until the right disc is in or the user gives up.
    QString DiscId;
    // Reading the identity leaves the disc's last session in the image tree.
    bool LastSessionRead = false;
    if (!S.NewBackupDisc) {
        for (int Try = 0;; ++Try) {
            QString NoId;
            // Read from the disc's last session, on the job thread, into
            // the burner's own image: the session this run continues.
            DiscId =
                co_await W.Runner().Off([&B, &NoId] { return ReadDiscId(B, B.Image(), &NoId); });
            if (!DiscId.isEmpty()) {
                // Another disc went in meanwhile: what is known of it is read again.
                if (Try > 0) {
                    co_await W.ReadDisc(QString::fromStdString(B.DeviceID));
                    if (!co_await DiscCanTakeASession()) co_return;
                }
                LastSessionRead = true;
                break;
            }
            W.Report(QStringLiteral("No backup disc identity: ") + NoId);
            if (Dialogs.MessageBox(NotInitialisedText, MainCaption, TMsgIcon::Error,
                                   TMsgButton::Ok | TMsgButton::Cancel) != TModalResult::Ok) {
                End(TBackupEnd::Refused,
                    QStringLiteral("The disk has not been initialised for backup purposes (") +
                        NoId + QLatin1Char(')'));
                co_return;
            }
        }
    }
    // 10.
    S.ExcludedFolders.clear();
    S.SelectedFolders.clear();
    S.ProjectTooBig = false;
    W.Report(QStringLiteral("Running backup project ") + Name);
    // 11.
    S.BackupProjectPath = ProjectPathOf(Name);
    // 12. No excluded types when the list cannot be read (a missing list is
    // a project without one; any other failure is worth a line of the log).
    const QString TypesFile = S.BackupProjectPath + QStringLiteral(".exc");
    QString TypesWhy;
    const std::optional<QStringList> Types = ReadExcludedTypes(TypesFile, &TypesWhy);
    if (!Types && QFileInfo::exists(TypesFile))
        W.Report(TypesWhy + QStringLiteral(" - no file type is excluded"));
    S.ExcludedTypes = LowerCaseTypes(Types.value_or(QStringList()));
    S.SessionNumber = 0;
    // The history of this disc catches up before the run adds to it (rows
    // kept from runs that could not write them, sessions that reached the
    // disc without their rows); reading sessions uses the image tree.
    {
        const THistoryCatchUp C = CatchUpHistory(W, S.NewBackupDisc ? QString() : DiscId);
        History.Message = C.Problem;
    }
    co_await W.ImportLastSession(!LastSessionRead);
    // 13. The identity this session carries.
    if (S.NewBackupDisc) {
        W.Trace(QStringLiteral("Not DVD type write"));
        const TDiscIdResult Id = NextBackupDiscId(S);
        if (!Id) {
            Error(Id.Error);
            co_return;
        }
        S.BackupDiscId = Id.Id;
    } else {
        W.Trace(QStringLiteral("DVD type write"));
        S.BackupDiscId = DiscId;
    }
    if (!KeepIdentityFile(S.BackupDiscId)) co_return;
    // The session holds the project and nothing else: whatever was put in
    // the project by hand, and what earlier burns of this program run left
    // out, belongs to no backup.
    W.ClearProject();
    S.Rejected.clear();
    W.SetVolumeLabel(S.BackupDiscId);
    // 14. What the project selects and deselects; a folder it does not name
    // follows the folder it is in.
    S.ExcludedFolders = Project->DeselectedFolders();
    S.SelectedFolders = Project->SelectedFolders();
    // 15. Every top-level folder, selected or not (its subfolders may be).
    for (const QString &Folder : TopLevel) {
        if (!QDir::isAbsolutePath(Folder) || !QFileInfo(Folder).isDir()) {
            // A folder that has gone is left out as a whole, and the rest
            // of the project is still backed up.
            S.Rejected.push_back({Folder, RejectedPathMarker,
                                  QDir::isAbsolutePath(Folder)
                                      ? QStringLiteral("the folder does not exist")
                                      : QStringLiteral("it is not a folder path")});
            W.Report(QStringLiteral("Folder ") + PrintableText(Folder) +
                     QStringLiteral(" of the project does not exist and will be omitted"));
            continue;
        }
        co_await W.AddProjectFolder(Folder);
    }
    // 16.  The volume carries the time of its backup: it is the session's
    // own date when its history has to be read back from the disc.
    B.DateCreation = B.DateModification = Now();
    co_await W.CountProjectSize();
    S.BackupMode = true;
    S.BackupCatalog = Project->WriteCatalog;
    Handed_ = true;
    co_await W.BurnProject();
    // Nothing was left to write: the burn records nothing, so the run does.
    if (W.LatestBurn().End == TBurnEnd::NothingToBurn) co_await LogLeftOutWithoutBurn();
}

TTask<bool> TBackupRun::DiscCanTakeASession() {
    TNCDBurner &B = W.Burner();
    IDialogs &Dialogs = W.Questions();
    const QString Address = QString::fromStdString(B.DeviceID.substr(0, 5));
    // No disc (or the tray is open): until one is in, or the user gives up.
    while (!W.Disc().Ready) {
        W.Report(QStringLiteral("No disc is ready: ") + QString::fromStdString(B.LastError));
        if (Dialogs.MessageBox(NoDiscQuestion, MainCaption, TMsgIcon::Error,
                               TMsgButton::Ok | TMsgButton::Cancel) != TModalResult::Ok) {
            End(TBackupEnd::Refused, NoDiscText);
            co_return false;
        }
        co_await W.ReadDisc(QString::fromStdString(B.DeviceID));
    }
    if (co_await W.Runner().Off([&B] { return B.LastSessionUnfinished(); })) {
        // A burn that did not end (a run killed while it wrote, a drive that
        // failed) left the session open: the disc can neither be read as a
        // backup disc nor take a new session until it is closed.
        const QString Text =
            QStringLiteral("The disc's last session is unfinished: a backup or other burn did "
                           "not end (the program was stopped, or the drive failed, while it "
                           "wrote) and left it open.\r\nNothing can be added to the disc, and "
                           "what that session holds cannot be read, until it is closed; the "
                           "files written to the end are then kept.");
        W.Report(QStringLiteral("The disc's last session is unfinished"));
        if (Dialogs.AskYesNo(Text + QStringLiteral("\r\n\r\nClose the unfinished session now?"),
                             MainCaption, TMsgIcon::Warning)) {
            co_await W.CloseUnfinishedSession();
            co_await W.ReadDisc(QString::fromStdString(B.DeviceID));
            const bool Closed = W.Disc().Ready && !co_await W.Runner().Off(
                                                      [&B] { return B.LastSessionUnfinished(); });
            if (Closed) co_return co_await DiscCanTakeASession();
        }
        End(TBackupEnd::Refused,
            QStringLiteral("The disc's last session is unfinished (a burn that did not end left "
                           "it open); close it (quarnel-drive close %1, or run the backup from the "
                           "window and answer Yes), then run the backup again")
                .arg(Address));
        co_return false;
    }
    const TDisc &D = W.Disc();
    if (D.DiscStatus == 2 && !WrittenInPlace(D.Profile)) {
        const QString Text =
            QStringLiteral("The disc is closed: no session can be added to it.\r\nInsert the next "
                           "backup disc (or a blank one, which becomes a new backup disc) and "
                           "run the backup again.");
        End(TBackupEnd::Refused,
            QStringLiteral("The disc is closed: no session can be added to it"));
        W.Report(QStringLiteral("The disc is closed"));
        Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        co_return false;
    }
    co_return true;
}

TTask<> TBackupRun::LogLeftOutWithoutBurn() {
    TMainState &S = W.Shared();
    if (S.Rejected.isEmpty()) co_return;
    // The rows belong to this run: the session it would have written.  No
    // file of the project is in the image as written (a run writes nothing
    // only when it inserted nothing), so the rejects are all it logs.
    const int Session = S.SessionNumber;
    if (S.SessionNumber == 0) S.SessionNumber = 1;
    if (!co_await W.LogToHistory(QString())) S.SessionNumber = Session;
}

// ---- Prepare new backup disk ----------------------------------------------------------

void TBackupRun::ActPrepareBackupExecute() {
    W.StartJob(QStringLiteral("ActPrepareBackup"), PrepareDisc());
}

TTask<> TBackupRun::PrepareDisc() {
    Own_ = {};
    Handed_ = false;
    History = {};
    W.Trace(QStringLiteral("--- ActPrepareBackupExecute ---"));
    {
        TActiveFlag Active(Active_);
        co_await Prepare();
    }
    W.Trace(QStringLiteral("--- Exit ActPrepareBackupExecute ---"));
}

TTask<> TBackupRun::Prepare() {
    TMainState &S = W.Shared();
    TNCDBurner &B = W.Burner();
    IDialogs &Dialogs = W.Questions();
    // The disc may have been changed since it was last read.
    if (!B.DeviceID.empty()) co_await W.ReadDisc(QString::fromStdString(B.DeviceID));
    // 1.
    if (DiscHoldsSomething(W) &&
        !Dialogs.AskYesNo(QStringLiteral("This disk is not empty. Are you sure you wish to "
                                         "prepare it as a backup?"),
                          MainCaption, TMsgIcon::Question)) {
        End(TBackupEnd::Cancelled, QStringLiteral("The disk is not empty"));
        co_return;
    }
    // 2.
    const std::optional<QString> Chosen = Dialogs.OpenFileName(OpenProjectRequest(InitialDir));
    if (!Chosen) {
        End(TBackupEnd::Cancelled, QStringLiteral("No backup project was chosen"));
        co_return;
    }
    // 3.
    S.BackupProjectPath = ProjectPathOf(*Chosen);
    // 4. The identity file goes into a private folder of its own, never
    // into whatever folder the program was started from.
    const TDiscIdResult Id = TakeBackupDiscId(S.BackupProjectPath);
    if (!Id) {
        Error(Id.Error);
        co_return;
    }
    S.BackupDiscId = Id.Id;
    if (!KeepIdentityFile(S.BackupDiscId)) co_return;
    // The history records this session under its own number, and none of
    // the rejects of earlier burns of this program run.
    S.SessionNumber = W.HasPreviousSession() ? B.Disc.LastSession + 1 : 1;
    S.Rejected.clear();
    // 5. The drive's buffer and the speed, as the window's burn takes them.
    co_await W.ReadyForWriting();
    // 6.
    const QString IdFile = IdFile_;
    const std::string Label = S.BackupDiscId.toStdString();
    // The prepared disc's first session explains itself as a backup's does.
    TCatalogSession Catalog;
    Catalog.Identity = S.BackupDiscId;
    Catalog.Session = S.SessionNumber;
    const QDateTime Now = QDateTime::currentDateTime();
    Catalog.RunDate =
        QDateTime(Now.date(), QTime(Now.time().hour(), Now.time().minute(), Now.time().second()));
    Catalog.Project = HistoryProjectName(S.BackupProjectPath);
    QString CatalogNote;
    // The step takes the frame's values by reference: the frame waits for it.
    const bool Prepared = co_await W.Runner().Off([&B, &IdFile, &Label, &Catalog, &CatalogNote] {
        B.ClearAll();
        B.ImportSessionNumber = 0;
        TDEntry *BackId = B.CreateDir(B.RootDir(), DiscIdFolder.toStdString(), 16);
        if (BackId) B.InsertFile(BackId->Path, QFile::encodeName(IdFile).toStdString(), false);
        if (BackId) CatalogNote = AddCatalogFiles(B.Image(), BackId, Catalog);
        B.IdVolume = Label;
        try {
            return BackId && B.Prepare(false, nullptr);
        } catch (const std::exception &) {
            return false;
        }
    });
    if (!CatalogNote.isEmpty()) W.Report(QStringLiteral("Catalog: ") + CatalogNote);
    if (!Prepared) {
        const QString Text = QStringLiteral("This disc does not appear to be recordable");
        End(TBackupEnd::Refused,
            B.PrepareError.empty() ? Text
                                   : Text + QStringLiteral(" (") +
                                         QString::fromStdString(B.PrepareError) + QLatin1Char(')'));
        Dialogs.ShowMessage(Text);
        co_return;
    }
    // 7., 8.
    W.Preferences().CBImport = true;
    Handed_ = true;
    co_await W.WritePreparedImage();
}

} // namespace qb

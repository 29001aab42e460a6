#include "BackupRun.h"

#include "BackupProjectEditor.h"
#include "BackupProjectFile.h"
#include "DiscIdentity.h"
#include "Formats.h"
#include "HistoryLog.h"
#include "HistoryRepair.h"
#include "LocalNames.h"
#include "TempFolders.h"
#include "WorkGuard.h"

#include <QCoreApplication>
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
bool DiscHoldsSomething(const TMainLogic &L) {
    return L.State.UsedMB != 0 || L.HasPreviousSession();
}

// Whether a recorder at the address a device string begins with
// ("0:1:0,...") was found.
bool RecorderConnected(const TMainLogic &L, const QString &Device) {
    const QString Address = Device.left(5);
    for (const QString &D : L.View.Drives)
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
    default:
        return QStringLiteral("failed");
    }
}

TBackupRun::TBackupRun(TMainLogic &Logic, QObject *Parent)
    : QObject(Parent), InitialDir(Logic.State.ProgramFolder), L(Logic) {
    // The identity file is read by the burn's cache thread: it goes once the
    // burn has ended, not before.
    connect(&L, &TMainLogic::BurnEnded, this, [this](const QString &) { DropIdentityFile(); });
}

TBackupRun::~TBackupRun() {
    DropIdentityFile();
}

TBackupResult TBackupRun::Result() const {
    if (!Handed_) return Own_;
    const int LeftOut = static_cast<int>(L.State.RejectedPaths.size());
    switch (L.LastBurn.End) {
    case TBurnEnd::Refused:
        return {TBackupEnd::Refused, L.LastBurn.Text, LeftOut};
    case TBurnEnd::NothingToBurn:
        return {TBackupEnd::NothingNew, L.LastBurn.Text, LeftOut};
    case TBurnEnd::Started:
        return {TBackupEnd::Running, QString(), LeftOut};
    case TBurnEnd::Written:
        if (History.Attempted && !History.Complete)
            return {TBackupEnd::Written, History.Message, LeftOut, true};
        return {TBackupEnd::Written, QString(), LeftOut};
    case TBurnEnd::Failed:
        return {TBackupEnd::Failed, L.LastBurn.Text, LeftOut};
    case TBurnEnd::None:
        break;
    }
    return {TBackupEnd::Failed, QStringLiteral("The burn stopped before its checks were done"),
            LeftOut};
}

void TBackupRun::ReadDisc(const QString &Device) {
    // Selecting the recorder again fills its speed list afresh: the speed
    // the user chose stays when the recorder does.
    const bool Same = Device.toStdString() == L.Burner1.DeviceID;
    const QStringList Speeds = L.View.Speeds;
    const int Speed = L.View.SpeedIndex;
    L.GetDiskSize(Device);
    if (Same && L.View.Speeds == Speeds) L.View.SpeedIndex = Speed;
}

void TBackupRun::End(TBackupEnd How, const QString &Text) {
    Own_ = {How, Text};
}

void TBackupRun::Error(const QString &Text) {
    End(TBackupEnd::Failed, Text);
    L.DebugOut(Text);
    L.Dialogs.Inform(Text, ApplicationTitle, TMsgIcon::Error);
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
    L.DiscIdFile = Path;
    return true;
}

void TBackupRun::DropIdentityFile() {
    if (!IdDir_) return;
    L.DiscIdFile.clear();
    IdDir_.reset();
}

// ---- The backup run ----------------------------------------------------------------

void TBackupRun::ActBackupExecute() {
    TWorkGuard Guard(L);
    Own_ = {};
    Handed_ = false;
    History = {};
    // 1.
    InitialDir = L.State.ProgramFolder;
    L.LogDebug(QStringLiteral("--- ActBackupExecute ---"));
    Run();
    if (!L.BurnRunning()) {
        L.View.Busy = false;
        emit L.StateChanged();
    }
    // 17.
    L.LogDebug(QStringLiteral("--- Exit ActBackupExecute ---"));
}

void TBackupRun::Run() {
    TMainState &S = L.State;
    // 2. The project file.
    QString Name;
    if (L.ProjectArgument.isEmpty()) {
        Name = L.Dialogs.OpenFileName(OpenProjectRequest(InitialDir)).value_or(QString());
        L.LogDebug(QStringLiteral("FileName ") + Name);
    } else {
        Name = L.ProjectArgument;
        L.LogDebug(QStringLiteral("arg FileName ") + Name);
        // A relative name is one in the program folder.
        if (!QDir::isAbsolutePath(Name)) Name = S.ProgramFolder + Name;
    }
    // 3.
    if (Name.isEmpty()) {
        End(TBackupEnd::Cancelled, QStringLiteral("No backup project was chosen"));
        return;
    }
    // 4.
    L.View.Busy = true;
    emit L.StateChanged();
    QCoreApplication::processEvents();
    QString Why;
    const std::optional<TBackupProject> Project = ReadBackupProject(Name, &Why);
    if (!Project) {
        Error(Why);
        return;
    }
    // A project that names no folder has nothing to back up: whatever made
    // it so (a file cut short, one line ends the reader does not know), a
    // run of it would say "nothing new" night after night.
    const QStringList TopLevel = Project->TopLevelFolders();
    if (TopLevel.isEmpty()) {
        Error(NotAProjectText(Name, QStringLiteral("it names no folder to back up")));
        return;
    }
    // 5. The recorder the project names, else the one selected now.
    const QString BoxText = L.View.DriveText;
    QString Device = Project->Device.value_or(QString());
    L.LogDebug(QStringLiteral("Device ") + Device);
    if (!Project->NamesRecorder()) Device = BoxText;
    // A recorder is found by its address; one the project names that is
    // not connected is not silently replaced by whatever answers there.
    if (Project->NamesRecorder() && !RecorderConnected(L, Device)) {
        Error(QStringLiteral("The recorder the backup project %1 names is missing: %2 (recorders "
                             "found: %3)")
                  .arg(Name, Device,
                       L.View.Drives.isEmpty() ? QStringLiteral("none")
                                               : L.View.Drives.join(QStringLiteral("; "))));
        return;
    }
    // 6. The disc is read again even when the recorder stays the same: it
    // may have been changed since the program started, and every decision
    // below rests on what is in the drive now.
    L.LogDebug(QStringLiteral("Device ") + Device + QStringLiteral(" Text ") + BoxText);
    const int BoxIndex = L.View.DriveIndex;
    ReadDisc(Device);
    if (L.View.Drives.contains(Device)) {
        L.SelectDrive(Device);
    } else {
        // A recorder that was not detected leaves the drive box as it was.
        L.View.DriveText = BoxText;
        L.View.DriveIndex = BoxIndex;
    }
    // 7.
    L.LogDebug(L.Burner1.DeviceID.empty() ? QStringLiteral("Burner1 -> Device not set")
                                          : QStringLiteral("Burner1 -> Device ") +
                                                QString::fromStdString(L.Burner1.DeviceID));
    if (!DiscCanTakeASession()) return;
    // 8.
    S.NewBackupDisc = false;
    if (L.DiscInfo.Ready && !DiscHoldsSomething(L)) {
        S.NewBackupDisc = true;
        L.LogDebug(QStringLiteral("Empty disk"));
    }
    // 9. The disc's identity, until the right disc is in or the user gives up.
    QString DiscId;
    // Reading the identity leaves the disc's last session in the image tree.
    bool LastSessionRead = false;
    if (!S.NewBackupDisc) {
        for (int Try = 0;; ++Try) {
            QString NoId;
            DiscId = ReadDiscId(L.Burner1, &NoId);
            if (!DiscId.isEmpty()) {
                // Another disc went in meanwhile: what is known of it is read again.
                if (Try > 0) {
                    ReadDisc(QString::fromStdString(L.Burner1.DeviceID));
                    if (!DiscCanTakeASession()) return;
                }
                LastSessionRead = true;
                break;
            }
            L.DebugOut(QStringLiteral("No backup disc identity: ") + NoId);
            if (L.Dialogs.MessageBox(NotInitialisedText, MainCaption, TMsgIcon::Error,
                                     TMsgButton::Ok | TMsgButton::Cancel) != TModalResult::Ok) {
                End(TBackupEnd::Refused,
                    QStringLiteral("The disk has not been initialised for backup purposes (") +
                        NoId + QLatin1Char(')'));
                return;
            }
        }
    }
    // 10.
    S.ExcludedFolders.clear();
    S.SelectedFolders.clear();
    S.ProjectTooBig = false;
    L.DebugOut(QStringLiteral("Running backup project ") + Name);
    // 11.
    S.BackupProjectPath = ProjectPathOf(Name);
    // 12. No excluded types when the list cannot be read (a missing list is
    // a project without one; any other failure is worth a line of the log).
    const QString TypesFile = S.BackupProjectPath + QStringLiteral(".exc");
    QString TypesWhy;
    const std::optional<QStringList> Types = ReadExcludedTypes(TypesFile, &TypesWhy);
    if (!Types && QFileInfo::exists(TypesFile))
        L.DebugOut(TypesWhy + QStringLiteral(" - no file type is excluded"));
    S.ExcludedTypes = LowerCaseTypes(Types.value_or(QStringList()));
    S.SessionNumber = 0;
    // The history of this disc catches up before the run adds to it (rows
    // kept from runs that could not write them, sessions that reached the
    // disc without their rows); reading sessions uses the image tree.
    {
        const THistoryCatchUp C = CatchUpHistory(L, S.NewBackupDisc ? QString() : DiscId);
        if (C.ImageTreeUsed) LastSessionRead = false;
        History.Message = C.Problem;
    }
    L.ImportLast(!LastSessionRead);
    // 13. The identity this session carries.
    if (S.NewBackupDisc) {
        L.LogDebug(QStringLiteral("Not DVD type write"));
        const TDiscIdResult Id = NextBackupDiscId(S);
        if (!Id) {
            Error(Id.Error);
            return;
        }
        S.BackupDiscId = Id.Id;
    } else {
        L.LogDebug(QStringLiteral("DVD type write"));
        S.BackupDiscId = DiscId;
    }
    if (!KeepIdentityFile(S.BackupDiscId)) return;
    // The session holds the project and nothing else: whatever was put in
    // the project by hand, and what earlier burns of this program run left
    // out, belongs to no backup.
    L.ClearProject();
    S.RejectedPaths.clear();
    S.RejectedNames.clear();
    S.RejectedReasons.clear();
    L.SetRootCaption(S.BackupDiscId);
    // 14. What the project selects and deselects; a folder it does not name
    // follows the folder it is in.
    S.ExcludedFolders = Project->DeselectedFolders();
    S.SelectedFolders = Project->SelectedFolders();
    // 15. Every top-level folder, selected or not (its subfolders may be).
    for (const QString &Folder : TopLevel) {
        if (!QDir::isAbsolutePath(Folder) || !QFileInfo(Folder).isDir()) {
            // A folder that has gone is left out as a whole, and the rest
            // of the project is still backed up.
            S.RejectedPaths << Folder;
            S.RejectedNames << RejectedPathMarker;
            S.RejectedReasons << (QDir::isAbsolutePath(Folder)
                                      ? QStringLiteral("the folder does not exist")
                                      : QStringLiteral("it is not a folder path"));
            L.DebugOut(QStringLiteral("Folder ") + PrintableText(Folder) +
                       QStringLiteral(" of the project does not exist and will be omitted"));
            continue;
        }
        L.SelectNode(L.Project.Root());
        L.AddShellTreeSelection({Folder});
    }
    // 16.  The volume carries the time of its backup: it is the session's
    // own date when its history has to be read back from the disc.
    L.Burner1.DateCreation = L.Burner1.DateModification = Now();
    L.GetBurnSize();
    S.BackupMode = true;
    Handed_ = true;
    L.ActBurnExecute();
    // Nothing was left to write: the burn records nothing, so the run does.
    if (L.LastBurn.End == TBurnEnd::NothingToBurn) LogLeftOutWithoutBurn();
}

bool TBackupRun::DiscCanTakeASession() {
    TNCDBurner &B = L.Burner1;
    const QString Address = QString::fromStdString(B.DeviceID.substr(0, 5));
    // No disc (or the tray is open): until one is in, or the user gives up.
    while (!L.DiscInfo.Ready) {
        L.DebugOut(QStringLiteral("No disc is ready: ") + QString::fromStdString(B.LastError));
        if (L.Dialogs.MessageBox(NoDiscQuestion, MainCaption, TMsgIcon::Error,
                                 TMsgButton::Ok | TMsgButton::Cancel) != TModalResult::Ok) {
            End(TBackupEnd::Refused, NoDiscText);
            return false;
        }
        ReadDisc(QString::fromStdString(B.DeviceID));
    }
    if (B.LastSessionUnfinished()) {
        // A burn that did not end (a run killed while it wrote, a drive that
        // failed) left the session open: the disc can neither be read as a
        // backup disc nor take a new session until it is closed.
        const QString Text =
            QStringLiteral("The disc's last session is unfinished: a backup or other burn did "
                           "not end (the program was stopped, or the drive failed, while it "
                           "wrote) and left it open.\r\nNothing can be added to the disc, and "
                           "what that session holds cannot be read, until it is closed; the "
                           "files written to the end are then kept.");
        L.DebugOut(QStringLiteral("The disc's last session is unfinished"));
        if (L.Dialogs.AskYesNo(Text + QStringLiteral("\r\n\r\nClose the unfinished session now?"),
                               MainCaption, TMsgIcon::Warning)) {
            L.CloseUnfinishedSession();
            ReadDisc(QString::fromStdString(B.DeviceID));
            if (L.DiscInfo.Ready && !B.LastSessionUnfinished()) return DiscCanTakeASession();
        }
        End(TBackupEnd::Refused,
            QStringLiteral("The disc's last session is unfinished (a burn that did not end left "
                           "it open); close it (quarnel-drive close %1, or run the backup from the "
                           "window and answer Yes), then run the backup again")
                .arg(Address));
        return false;
    }
    const TDisc &D = L.DiscInfo;
    if (D.DiscStatus == 2 && !WrittenInPlace(D.Profile)) {
        const QString Text =
            QStringLiteral("The disc is closed: no session can be added to it.\r\nInsert the next "
                           "backup disc (or a blank one, which becomes a new backup disc) and "
                           "run the backup again.");
        End(TBackupEnd::Refused,
            QStringLiteral("The disc is closed: no session can be added to it"));
        L.DebugOut(QStringLiteral("The disc is closed"));
        L.Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        return false;
    }
    return true;
}

void TBackupRun::LogLeftOutWithoutBurn() {
    TMainState &S = L.State;
    if (S.RejectedPaths.isEmpty() || !L.Hooks.LogBurnToHistory) return;
    // The rows belong to this run: the session it would have written.  No
    // file of the project is in the image as written (a run writes nothing
    // only when it inserted nothing), so the rejects are all it logs.
    if (S.SessionNumber == 0) S.SessionNumber = 1;
    L.LoadDatabaseSettings();
    L.Hooks.LogBurnToHistory(QString());
}

// ---- Prepare new backup disk ----------------------------------------------------------

void TBackupRun::ActPrepareBackupExecute() {
    TWorkGuard Guard(L);
    Own_ = {};
    Handed_ = false;
    History = {};
    L.LogDebug(QStringLiteral("--- ActPrepareBackupExecute ---"));
    Prepare();
    L.LogDebug(QStringLiteral("--- Exit ActPrepareBackupExecute ---"));
}

void TBackupRun::Prepare() {
    TMainState &S = L.State;
    // The disc may have been changed since it was last read.
    if (!L.Burner1.DeviceID.empty()) ReadDisc(QString::fromStdString(L.Burner1.DeviceID));
    // 1.
    if (DiscHoldsSomething(L) &&
        !L.Dialogs.AskYesNo(QStringLiteral("This disk is not empty. Are you sure you wish to "
                                           "prepare it as a backup?"),
                            MainCaption, TMsgIcon::Question)) {
        End(TBackupEnd::Cancelled, QStringLiteral("The disk is not empty"));
        return;
    }
    // 2.
    const std::optional<QString> Chosen = L.Dialogs.OpenFileName(OpenProjectRequest(InitialDir));
    if (!Chosen) {
        End(TBackupEnd::Cancelled, QStringLiteral("No backup project was chosen"));
        return;
    }
    // 3.
    S.BackupProjectPath = ProjectPathOf(*Chosen);
    // 4. The identity file goes into a private folder of its own, never
    // into whatever folder the program was started from.
    const TDiscIdResult Id = TakeBackupDiscId(S.BackupProjectPath);
    if (!Id) {
        Error(Id.Error);
        return;
    }
    S.BackupDiscId = Id.Id;
    if (!KeepIdentityFile(S.BackupDiscId)) return;
    // The history records this session under its own number, and none of
    // the rejects of earlier burns of this program run.
    S.SessionNumber = L.HasPreviousSession() ? L.Burner1.Disc.LastSession + 1 : 1;
    S.RejectedPaths.clear();
    S.RejectedNames.clear();
    // 5.
    uint32_t Total = 0, Free = 0;
    L.Burner1.ReadBufferCapacity(Total, Free);
    L.View.PHBuf.SetRange(0, static_cast<int>(std::min<uint32_t>(Total, INT32_MAX)));
    if (L.View.SpeedIndex < 0 && !L.View.Speeds.isEmpty()) L.View.SpeedIndex = 0;
    L.Burner1.SetWriteSpeed(static_cast<uint16_t>(L.SelectedSpeed()));
    emit L.StateChanged();
    QCoreApplication::processEvents();
    // 6.
    TNCDBurner &B = L.Burner1;
    B.ClearAll();
    B.ImportSessionNumber = 0;
    TDEntry *BackId = B.CreateDir(B.RootDir(), DiscIdFolder.toStdString(), 16);
    if (BackId) B.InsertFile(BackId->Path, QFile::encodeName(L.DiscIdFile).toStdString(), false);
    B.IdVolume = S.BackupDiscId.toStdString();
    bool Prepared = false;
    try {
        Prepared = BackId && B.Prepare(false, nullptr);
    } catch (const std::exception &) {
        Prepared = false;
    }
    if (!Prepared) {
        const QString Text = QStringLiteral("This disc does not appear to be recordable");
        End(TBackupEnd::Refused,
            B.PrepareError.empty() ? Text
                                   : Text + QStringLiteral(" (") +
                                         QString::fromStdString(B.PrepareError) + QLatin1Char(')'));
        L.Dialogs.ShowMessage(Text);
        return;
    }
    // 7.
    const int64_t Bytes = B.GetImageSize() * 2048;
    L.View.Label7 = FormatGrouped(static_cast<double>(Bytes / 1048576), 2) + QStringLiteral(" mb");
    S.ProgressDivisor = 0;
    L.View.PBCD.SetRange(0, static_cast<int>(std::min<int64_t>(Bytes, INT32_MAX)));
    L.View.PBCD.SetPosition(0);
    // 8.
    L.DebugOut(QStringLiteral(" Starting burn on ") + QString::fromStdString(B.DeviceID));
    L.Timer1.setInterval(200);
    L.Timer1.start();
    L.View.ToolBarEnabled = false;
    L.EnableMainMenu(false);
    L.Prefs.CBImport = true;
    Handed_ = true;
    L.BurnIt();
}

} // namespace qb

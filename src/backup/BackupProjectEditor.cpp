/*
 * Keeps the backup project window's state and runs its commands. Folder walks and size sums are
 * coroutine jobs on Jobs_: a lambda works on the job thread, and the coroutine applies its result
 * once it resumes. Most commands check Busy() first and do nothing while a job runs. TTicker sends
 * progress back through queued calls. Stopping_, set by the destructor, ends walks early and makes
 * resumed jobs return before touching the editor. ShowSize shows the sum against the recorder's
 * media size, and saving writes the project together with its excluded-types and counter files.
 */
#include "BackupProjectEditor.h"

#include "BackupDrives.h"
#include "DiscIdentity.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace qb {

namespace {

const QString AddingFiles = QStringLiteral("Adding files");
const QString CloseToMaximum =
    QStringLiteral("This backup is close to the maximum size of the selected backup medium.\r\n\r\n"
                   "Are you sure you wish to save it ?");
const QString ExceedsMedium =
    QStringLiteral("This backup exceeds the size of the selected backup medium.\r\n\r\n"
                   "Are you sure you wish to save it ?");

// Steps of the progress bar while folders are added and sizes summed.
constexpr int ProgressTop = 200;
// How often the window gets to paint during long work.
constexpr int PumpMs = 25;

// True when Path is Folder or lies below it. The added slash keeps "/a/bc" out of "/a/b". "/" is
// handled first, because "/" + "/" would match nothing.
bool Within(const QString &Path, const QString &Folder) {
    if (Folder == QLatin1String("/")) return true;
    return Path == Folder || Path.startsWith(Folder + QLatin1Char('/'));
}

// Subfolders in name order, without symbolic links (a link to an ancestor
// would never end).  The filter's System lists hidden system folders, and
// with them pipes, sockets and devices, which are no folders.
QStringList Subfolders(const QString &Path) {
    QStringList Names;
    QDirIterator It(Path, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (It.hasNext()) {
        It.next();
        const QFileInfo Info = It.fileInfo();
        if (Info.isDir() && !Info.isSymLink()) Names << It.fileName();
    }
    // Sorted here because the iterator gives whatever order the file system has; QString's
    // operator< compares UTF-16 code units, not locale order.
    std::sort(Names.begin(), Names.end());
    return Names;
}

QString FileNamePart(const QString &Path) {
    return QFileInfo(Path).fileName();
}

} // namespace

// Moves the progress bar from the job thread: a queued call now and then,
// so that a walk over many folders does not flood the window's queue.
class TBackupProjectEditor::TTicker {
public:
    explicit TTicker(TBackupProjectEditor &E) : E_(E) {}
    // One more folder or file; false once the editor is going.
    bool Step() {
        // Tick_ counts 0..200 and wraps to 0, so the bar keeps moving on a walk of unknown length.
        Tick_ = Tick_ >= ProgressTop ? 0 : Tick_ + 1;
        // At most one queued call every 25 ms. The first Step always posts one, because Since_
        // starts out invalid.
        if (!Since_.isValid() || Since_.elapsed() >= PumpMs) {
            Since_.start();
            TBackupProjectEditor *E = &E_;
            // Tick_ is captured by value because it keeps changing on the job thread. The call
            // runs on E's thread and emits only while a job still runs, so a late tick cannot move
            // a hidden bar.
            QMetaObject::invokeMethod(
                E,
                [E, Tick = Tick_] {
                    if (E->Busy()) emit E->ProgressMoved(Tick);
                },
                Qt::QueuedConnection);
        }
        // The caller's loop ends at its next Step once the destructor has set Stopping_.
        return !E_.Stopping_;
    }

private:
    TBackupProjectEditor &E_;
    int Tick_ = 0;
    QElapsedTimer Since_;
};

TBackupProjectEditor::TBackupProjectEditor(IDialogs &Dialogs, IBackupDrives &Drives,
                                           QObject *Parent)
    : QObject(Parent), HomeFolder(QDir::homePath()), Dialogs_(Dialogs), Drives_(Drives) {
    // An unnamed top node is there from the start; Begin replaces it with one named after the
    // volume label.
    Project_.Tops.push_back(std::make_unique<TBackupNode>(QString()));
    connect(&Jobs_, &TJobRunner::Started, this, [this] {
        emit BusyChanged(true);
        emit ProgressMoved(0);
    });
    // The panel is hidden and busy cleared before an error is shown, so the window accepts input
    // again behind the message.
    connect(&Jobs_, &TJobRunner::Finished, this, [this](const QString &, const QString &Error) {
        emit ProgressShown(false, QString());
        emit BusyChanged(false);
        if (!Error.isEmpty()) ShowError(Error);
    });
}

TBackupProjectEditor::~TBackupProjectEditor() {
    // Set before Stop, so a walk on the job thread ends at its next ticker step.
    Stopping_ = true;
    Jobs_.Stop();
}

// ---- Showing -------------------------------------------------------------------

void TBackupProjectEditor::Begin(const QString &VolumeLabel) {
    Project_ = TBackupProject();
    Project_.Tops.push_back(std::make_unique<TBackupNode>(VolumeLabel));
    ExcludedTypes_.clear();
    // The drive list and the drive shown are copied only on the first showing, so later showings
    // keep a drive that was chosen or added by a loaded project.
    if (!Shown_) {
        Shown_ = true;
        DriveItems_ = Drives_.DriveList();
        const int I = Drives_.SelectedIndex();
        DriveText_ = I >= 0 && I < DriveItems_.size() ? DriveItems_[I] : QString();
    }
    // The tree is empty again, so is the backup.
    BackupBytes_ = 0;
    // The maximum stays at least 1 when the drive reports 0 MB, which also keeps SaveNow's
    // division safe.
    GaugeMax_ = std::max(1, Drives_.TotalMB());
    GaugePosition_ = 0;
    emit TreeReset();
    emit WriteCatalogChanged(Project_.WriteCatalog);
    emit ExcludedTypesChanged();
    emit DrivesChanged();
    emit GaugeChanged(GaugePosition_, GaugeMax_);
    SetStatus(QStringLiteral("Backup size"));
}

// ---- Folders ---------------------------------------------------------------------

QString TBackupProjectEditor::TopLevelFolder(const QString &Path, const QString &Home) {
    // With Home "/home/u": "/home/u/docs/x" gives "/home/u/docs", "/usr/lib" gives "/usr", and "/"
    // stays "/". A Home of "/" is ignored, as if none were given.
    const QString P = QDir::cleanPath(Path);
    const QString H = Home.isEmpty() ? QString() : QDir::cleanPath(Home);
    if (!H.isEmpty() && H != QLatin1String("/") && P.startsWith(H + QLatin1Char('/')))
        return H + QLatin1Char('/') + P.mid(H.size() + 1).section(QLatin1Char('/'), 0, 0);
    if (P == QLatin1String("/")) return P;
    return QLatin1Char('/') + P.mid(1).section(QLatin1Char('/'), 0, 0);
}

void TBackupProjectEditor::AddFolders(const QStringList &Paths) {
    if (Busy()) return;
    Jobs_.Start(AddingFiles, AddFoldersJob(Paths));
}

TTask<> TBackupProjectEditor::AddFoldersJob(QStringList Paths) {
    emit ProgressShown(true, AddingFiles);
    // The disc is read on the job thread; the tree is changed here, once
    // the walk has ended.
    // (The job's lambdas capture by reference only: what they capture lives
    // in this frame, and a capture copied into a co_await's operand is not
    // destroyed reliably by every compiler.)
    const QString Home = HomeFolder;
    const std::vector<TDropScan> Drops = co_await Jobs_.Off([this, &Paths, &Home] {
        TTicker Ticker(*this);
        std::vector<TDropScan> Out;
        for (const QString &Path : Paths) {
            const QFileInfo Info(Path);
            // Dropped files are skipped here; only folders are added.
            if (!Info.isDir()) continue;
            TDropScan D;
            D.Dragged = QDir::cleanPath(Info.absoluteFilePath());
            D.Top = TopLevelFolder(D.Dragged, Home);
            // The whole top-level folder is walked, not only the dragged one, so its siblings also
            // appear in the tree, unselected.
            Scan(D.Top, D.Tree, Ticker);
            Out.push_back(std::move(D));
        }
        return Out;
    });
    // During destruction the walk may be partial, so the tree is left untouched.
    if (Stopping_) co_return;
    for (const TDropScan &D : Drops) {
        // Top nodes are found by their full path. A new one is selected only if the dragged folder
        // is the top itself: dragging "/home/u/docs/x" adds "/home/u/docs" unselected, and Merge
        // selects x and what lies below it.
        TBackupNode *Node = Root()->FindChild(D.Top);
        if (!Node)
            Node = Root()->InsertFirstChild(D.Top, Within(D.Top, D.Dragged));
        else if (Within(D.Top, D.Dragged))
            Node->Selected = true;
        Merge(Node, D.Tree, D.Top, D.Dragged);
    }
    emit TreeReset();
    // The sum runs inside this same job, so Busy() stays true from the start of the walk to the
    // end of the sum.
    if (CalculateOnChange_) co_await SumJob();
}

// The subfolders below Path, recursively (on the job thread).
void TBackupProjectEditor::Scan(const QString &Path, TFolderScan &Into, TTicker &Ticker) {
    for (const QString &Name : Subfolders(Path)) {
        // A refused step leaves the scan partial; AddFoldersJob then drops it, because Stopping_
        // is set.
        if (!Ticker.Step()) return;
        TFolderScan &Sub = Into.Subfolders.emplace_back();
        Sub.Name = Name;
        // Avoids "//name" when walking down from "/".
        Scan(Path == QLatin1String("/") ? Path + Name : Path + '/' + Name, Sub, Ticker);
    }
}

// Adds the walked subfolders of Path below Node, recursively.  A folder new
// to the project is selected when it lies within the dragged folder; a
// folder already there becomes selected when it does and keeps its state
// otherwise.
void TBackupProjectEditor::Merge(TBackupNode *Node, const TFolderScan &Scan, const QString &Path,
                                 const QString &Dragged) {
    for (const TFolderScan &Sub : Scan.Subfolders) {
        const QString ChildPath =
            Path == QLatin1String("/") ? Path + Sub.Name : Path + '/' + Sub.Name;
        // Worked out for each child: a sibling of the dragged folder gets false, a folder at or
        // below it true.
        const bool In = Within(ChildPath, Dragged);
        TBackupNode *Child = Node->FindChild(Sub.Name);
        if (!Child)
            Child = Node->InsertFirstChild(Sub.Name, In);
        else if (In)
            Child->Selected = true;
        Merge(Child, Sub, ChildPath, Dragged);
    }
}

// ---- Excluded types ------------------------------------------------------------------

void TBackupProjectEditor::ExcludeFiles(const QStringList &Paths) {
    if (Busy()) return;
    bool Changed = false;
    for (const QString &Path : Paths) {
        const QFileInfo Info(Path);
        if (Info.isDir()) continue;
        // A file without an extension gives no type to exclude.
        const QString Ext = FileExtension(Info.fileName());
        // Duplicates are skipped, so dropping two .tmp files adds one entry.
        if (Ext.isEmpty() || ExcludedTypes_.contains(Ext)) continue;
        ExcludedTypes_ << Ext;
        Changed = true;
    }
    // With nothing new there is no signal and no recalculation.
    if (!Changed) return;
    emit ExcludedTypesChanged();
    Recalculate();
}

void TBackupProjectEditor::SetExcludedTypes(const QStringList &Types) {
    // No ExcludedTypesChanged here: the list came from the window's own edit.
    if (Types == ExcludedTypes_) return;
    ExcludedTypes_ = Types;
    Recalculate();
}

void TBackupProjectEditor::SetCalculateOnChange(bool On) {
    if (On == CalculateOnChange_) return;
    CalculateOnChange_ = On;
    emit CalculateOnChangeChanged(On);
}

// ---- Node commands ----------------------------------------------------------------------

bool TBackupProjectEditor::RefuseOnRoot(const TBackupNode *Node, const QString &Note) {
    // True means the command must stop; the note is shown only on the root.
    if (!Node->IsRoot()) return false;
    Dialogs_.ShowMessage(Note);
    return true;
}

void TBackupProjectEditor::DeselectNode(TBackupNode *Node) {
    if (!Node || Busy() || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad!"))) return;
    // Only this node's flag changes. Its children keep theirs, because the sum counts each
    // selected folder's own files.
    Node->Selected = false;
    emit StatesChanged();
    Recalculate();
}

void TBackupProjectEditor::SelectNode(TBackupNode *Node) {
    if (!Node || Busy() || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad!"))) return;
    Node->Selected = true;
    emit StatesChanged();
    Recalculate();
}

void TBackupProjectEditor::RemoveNode(TBackupNode *Node) {
    if (!Node || Busy() || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad"))) return;
    Node->Parent()->RemoveChild(Node);
    emit TreeReset();
    Recalculate();
}

void TBackupProjectEditor::InvertSelection() {
    if (Busy()) return;
    for (auto &Top : Project_.Tops)
        Top->Walk([](TBackupNode &N) {
            // Every node of every top tree flips except the root.
            if (!N.IsRoot()) N.Selected = !N.Selected;
        });
    emit StatesChanged();
    Recalculate();
}

// ---- Size -------------------------------------------------------------------------------

void TBackupProjectEditor::Recalculate() {
    // With calculation off, a change leaves the shown size stale until CalculateSize or Save.
    if (CalculateOnChange_) CalculateSize();
}

void TBackupProjectEditor::CalculateSize() {
    if (Busy()) return;
    Jobs_.Start(QStringLiteral("Calculating backup size"), SumJob());
}

TTask<> TBackupProjectEditor::SumJob() {
    emit ProgressShown(true, QString());
    SetStatus(QStringLiteral("Calculating backup size - please wait"));
    // Zeroed at once so that BackupBytes() does not report the old sum while the new one is made.
    BackupBytes_ = 0;
    // The job sums the selected folders as they are now.
    QStringList Folders;
    // The cast picks Walk's const form, whose callback takes a const node.
    static_cast<const TBackupNode &>(*Root()).Walk([&Folders](const TBackupNode &N) {
        // A selected node counts even when its parent is unselected.
        if (!N.IsRoot() && N.Selected) Folders << N.SourcePath();
    });
    // Folders and Types are fixed here, so edits made during the job do not reach the job thread.
    const QStringList Types = ExcludedTypes_;
    const int64_t Sum = co_await Jobs_.Off([this, &Folders, &Types] {
        TTicker Ticker(*this);
        return SumFolders(Folders, Types, Ticker);
    });
    // Once the destructor has begun, nothing of the editor is touched.
    if (Stopping_) co_return;
    BackupBytes_ = Sum;
    ShowSize();
}

// The selected folders' own files (on the job thread).  Sizes are whole
// 64-bit sizes: a file of 4 GiB or more counts in full.
int64_t TBackupProjectEditor::SumFolders(const QStringList &Folders, const QStringList &Types,
                                         TTicker &Ticker) {
    int64_t Sum = 0;
    for (const QString &Folder : Folders) {
        // Steps once per folder and once per file, so both kinds of walk can be stopped.
        if (!Ticker.Step()) return Sum;
        // Not recursive: a folder's subfolders count only when they are selected themselves.
        QDirIterator It(Folder, QDir::Files | QDir::Hidden | QDir::System);
        while (It.hasNext()) {
            It.next();
            const QFileInfo Info = It.fileInfo();
            // Only regular files are backed up: a pipe or a device has no size.
            if (!Info.isFile() || IsExcludedTypeExact(Info.fileName(), Types)) continue;
            Sum += Info.size();
            if (!Ticker.Step()) return Sum;
        }
    }
    return Sum;
}

QString TBackupProjectEditor::FormatMb(double Mb) {
    // One decimal with the locale's group separator, so 1234.56 gives "1,234.6" in an English
    // locale.
    return QLocale().toString(Mb, 'f', 1);
}

void TBackupProjectEditor::ShowSize() {
    // Example: 734003200 bytes is 700.0 Mb. With a 650 Mb medium the gauge is clamped to 650 while
    // the status still says 700.0.
    const double Mb = static_cast<double>(BackupBytes_) / 1048576.0;
    const int MediaMb = Drives_.TotalMB();
    GaugeMax_ = std::max(1, MediaMb);
    // trunc makes 699.9 Mb show as 699, not as full.
    GaugePosition_ = static_cast<int>(std::min<double>(GaugeMax_, std::trunc(Mb)));
    emit GaugeChanged(GaugePosition_, GaugeMax_);
    SetStatus(
        QStringLiteral("Media size %1 Mb. Backup size %2 Mb.").arg(MediaMb).arg(FormatMb(Mb)));
}

void TBackupProjectEditor::SetStatus(const QString &Text) {
    StatusText_ = Text;
    emit StatusChanged(Text);
}

// ---- Drive --------------------------------------------------------------------------------

void TBackupProjectEditor::SetDriveText(const QString &Device) {
    DriveText_ = Device;
    // A recorder named by a project but not present now is still shown, so
    // that saving the project again keeps it.
    if (!Device.isEmpty() && !DriveItems_.contains(Device)) DriveItems_ << Device;
    emit DrivesChanged();
}

void TBackupProjectEditor::ChangeDrive(const QString &Device) {
    if (Busy()) return;
    DriveText_ = Device;
    // Selects the drive in the main window as well; CanWrite and DeviceString then describe the
    // drive just chosen.
    Drives_.GetDiskSize(Device);
    // A read-only drive is only reported, and the choice stands.
    if (!Drives_.CanWrite())
        Dialogs_.Inform(
            QStringLiteral("Device ") + Drives_.DeviceString() +
                QStringLiteral("\r\nis reported as read only.  Please check that you\r\n"
                               "have selected the correct device."),
            MainCaption, TMsgIcon::Information);
    // The gauge is redrawn against the new medium using the sum already held.
    ShowSize();
}

// ---- Files ------------------------------------------------------------------------------------

void TBackupProjectEditor::ShowError(const QString &Text) {
    Dialogs_.Inform(Text, ApplicationTitle, TMsgIcon::Error);
}

// The open dialog; the save dialog proposes the name chosen here.
std::optional<QString> TBackupProjectEditor::ChooseProject() {
    const auto Chosen =
        Dialogs_.OpenFileName({QStringLiteral("Open backup project"), BackupProjectFilter,
                               QStringLiteral("bpj"), ProgramFolder, QString()});
    if (Chosen) LastOpenedName_ = FileNamePart(*Chosen);
    return Chosen;
}

void TBackupProjectEditor::TakeExcludedTypes(const QStringList &Types) {
    ExcludedTypes_ = Types;
    emit ExcludedTypesChanged();
}

bool TBackupProjectEditor::Save() {
    if (Busy()) return false;
    // The sum may be stale here, so automatic calculation is turned on and the save follows a
    // fresh sum. False therefore does not mean cancelled.
    if (!CalculateOnChange_) {
        SetCalculateOnChange(true);
        Jobs_.Start(QStringLiteral("Calculating backup size"), SumThenSave());
        return false;
    }
    return SaveNow();
}

TTask<> TBackupProjectEditor::SumThenSave() {
    co_await SumJob();
    // If the editor is going away, the save is dropped.
    if (!Stopping_) SaveNow();
}

bool TBackupProjectEditor::SaveNow() {
    // Worked from the clamped gauge: 600 of 700 gives 85, which asks about closeness; 693 gives
    // 99, still closeness; only 700 of 700 gives 100 and the exceeds text.
    const int Percent = GaugePosition_ * 100 / std::max(1, GaugeMax_);
    if (Percent > 80 && !Dialogs_.AskYesNo(Percent > 99 ? ExceedsMedium : CloseToMaximum,
                                           MainCaption, TMsgIcon::Warning))
        return false;

    const TFileDialogRequest Request{QStringLiteral("Save project as"), BackupProjectFilter,
                                     QStringLiteral("bpj"), ProgramFolder, LastOpenedName_};
    QString Path;
    // Asks again until the name fits or the user cancels.
    for (;;) {
        const auto Chosen = Dialogs_.SaveFileName(Request);
        if (!Chosen) return false;
        Path = *Chosen;
        // A name without a dot gets ".bpj"; any dot, as in "my.backup", keeps the name as typed.
        if (!FileNamePart(Path).contains(QLatin1Char('.'))) Path += QStringLiteral(".bpj");
        // The length checked is the file name's, extension included.
        const int Length = NameLength(FileNamePart(Path));
        if (Length <= BackupProjectNameLimit) break;
        Dialogs_.ShowMessage(QStringLiteral("The project name is limited to 30 characters.\r\n"
                                            "You have entered %1 - please try again.")
                                 .arg(Length));
    }

    // The drive text is stored, not the main window's selection, so a recorder named by a loaded
    // project but absent now is kept.
    Project_.Device = DriveText_;
    QString Error;
    // Written as project, excluded types, counter. The first failure stops the rest and shows its
    // error, and files already written stay.
    if (!WriteBackupProject(Path, Project_, &Error) ||
        !WriteExcludedTypes(SiblingByLastThree(Path, QStringLiteral("exc")), ExcludedTypes_,
                            &Error) ||
        !CreateCounterFile(SiblingByLastThree(Path, QStringLiteral("ctr")), &Error)) {
        ShowError(Error);
        return false;
    }
    emit CloseRequested();
    return true;
}

void TBackupProjectEditor::SetWriteCatalog(bool On) {
    Project_.WriteCatalog = On;
}

bool TBackupProjectEditor::Load() {
    if (Busy()) return false;
    const auto Chosen = ChooseProject();
    if (!Chosen) return false;
    QString Error;
    auto Loaded = ReadBackupProject(*Chosen, &Error);
    if (!Loaded) {
        ShowError(Error);
        return false;
    }
    // Copied before the move, because *Loaded is moved from on the next line.
    const std::optional<QString> Device = Loaded->Device;
    Project_ = std::move(*Loaded);
    emit TreeReset();
    emit WriteCatalogChanged(Project_.WriteCatalog);
    if (Device) {
        // SetDriveText adds an absent drive to the list before ChangeDrive selects it in the main
        // window and redraws the gauge.
        SetDriveText(*Device);
        ChangeDrive(*Device);
    }
    const auto Types =
        ReadExcludedTypes(SiblingByLastThree(*Chosen, QStringLiteral("exc")), &Error);
    // A missing or unreadable types file shows its error but does not undo the load; the previous
    // types then stay.
    if (Types)
        TakeExcludedTypes(*Types);
    else
        ShowError(Error);
    Recalculate();
    return true;
}

bool TBackupProjectEditor::ImportExcludedTypes() {
    if (Busy()) return false;
    const auto Chosen = ChooseProject();
    if (!Chosen) return false;
    QString Error;
    const auto Types =
        ReadExcludedTypes(SiblingByProjectPath(*Chosen, QStringLiteral(".exc")), &Error);
    // On failure the current list is kept.
    if (!Types) {
        ShowError(Error);
        return false;
    }
    TakeExcludedTypes(*Types);
    Recalculate();
    return true;
}

} // namespace qb

#include "BackupProjectEditor.h"

#include "BackupDrives.h"
#include "DiscIdentity.h"

#include <QDir>
#include <QDirIterator>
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
    std::sort(Names.begin(), Names.end());
    return Names;
}

QString FileNamePart(const QString &Path) {
    return QFileInfo(Path).fileName();
}

} // namespace

// Marks the editor busy for the length of a long job: the window disables
// the tree, and commands that arrive meanwhile are ignored.
class TBackupProjectEditor::TBusy {
public:
    explicit TBusy(TBackupProjectEditor &E) : E_(E) {
        E_.Busy_ = true;
        E_.Tick_ = 0;
        E_.SincePump_.invalidate();
        emit E_.BusyChanged(true);
        emit E_.ProgressMoved(0);
    }
    ~TBusy() {
        E_.Busy_ = false;
        emit E_.ProgressShown(false, QString());
        emit E_.BusyChanged(false);
    }

private:
    TBackupProjectEditor &E_;
};

TBackupProjectEditor::TBackupProjectEditor(IDialogs &Dialogs, IBackupDrives &Drives,
                                           QObject *Parent)
    : QObject(Parent), HomeFolder(QDir::homePath()), Dialogs_(Dialogs), Drives_(Drives) {
    Project_.Tops.push_back(std::make_unique<TBackupNode>(QString()));
}

TBackupProjectEditor::~TBackupProjectEditor() = default;

// ---- Showing -------------------------------------------------------------------

void TBackupProjectEditor::Begin(const QString &VolumeLabel) {
    Project_ = TBackupProject();
    Project_.Tops.push_back(std::make_unique<TBackupNode>(VolumeLabel));
    ExcludedTypes_.clear();
    if (!Shown_) {
        Shown_ = true;
        DriveItems_ = Drives_.DriveList();
        const int I = Drives_.SelectedIndex();
        DriveText_ = I >= 0 && I < DriveItems_.size() ? DriveItems_[I] : QString();
    }
    // The tree is empty again, so is the backup.
    BackupBytes_ = 0;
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
    const QString P = QDir::cleanPath(Path);
    const QString H = Home.isEmpty() ? QString() : QDir::cleanPath(Home);
    if (!H.isEmpty() && H != QLatin1String("/") && P.startsWith(H + QLatin1Char('/')))
        return H + QLatin1Char('/') + P.mid(H.size() + 1).section(QLatin1Char('/'), 0, 0);
    if (P == QLatin1String("/")) return P;
    return QLatin1Char('/') + P.mid(1).section(QLatin1Char('/'), 0, 0);
}

void TBackupProjectEditor::AddFolders(const QStringList &Paths) {
    if (Busy_) return;
    {
        TBusy Guard(*this);
        emit ProgressShown(true, AddingFiles);
        for (const QString &Path : Paths) {
            const QFileInfo Info(Path);
            if (!Info.isDir()) continue;
            const QString Dragged = QDir::cleanPath(Info.absoluteFilePath());
            const QString Top = TopLevelFolder(Dragged, HomeFolder);
            TBackupNode *Node = Root()->FindChild(Top);
            if (!Node)
                Node = Root()->InsertFirstChild(Top, Within(Top, Dragged));
            else if (Within(Top, Dragged))
                Node->Selected = true;
            AddTree(Node, Top, Dragged);
        }
        emit TreeReset();
    }
    Recalculate();
}

// Adds the subfolders of Path below Node, recursively.  A folder new to the
// project is selected when it lies within the dragged folder; a folder
// already there becomes selected when it does and keeps its state otherwise.
void TBackupProjectEditor::AddTree(TBackupNode *Node, const QString &Path, const QString &Dragged) {
    for (const QString &Name : Subfolders(Path)) {
        const QString ChildPath = Path == QLatin1String("/") ? Path + Name : Path + '/' + Name;
        const bool In = Within(ChildPath, Dragged);
        TBackupNode *Child = Node->FindChild(Name);
        if (!Child)
            Child = Node->InsertFirstChild(Name, In);
        else if (In)
            Child->Selected = true;
        Step();
        AddTree(Child, ChildPath, Dragged);
    }
}

void TBackupProjectEditor::Step() {
    Tick_ = Tick_ >= ProgressTop ? 0 : Tick_ + 1;
    if (SincePump_.isValid() && SincePump_.elapsed() < PumpMs) return;
    emit ProgressMoved(Tick_);
    if (ProcessEvents) ProcessEvents();
    SincePump_.start();
}

// ---- Excluded types ------------------------------------------------------------------

void TBackupProjectEditor::ExcludeFiles(const QStringList &Paths) {
    if (Busy_) return;
    bool Changed = false;
    for (const QString &Path : Paths) {
        const QFileInfo Info(Path);
        if (Info.isDir()) continue;
        // A file without an extension gives no type to exclude.
        const QString Ext = FileExtension(Info.fileName());
        if (Ext.isEmpty() || ExcludedTypes_.contains(Ext)) continue;
        ExcludedTypes_ << Ext;
        Changed = true;
    }
    if (!Changed) return;
    emit ExcludedTypesChanged();
    Recalculate();
}

void TBackupProjectEditor::SetExcludedTypes(const QStringList &Types) {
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
    if (!Node->IsRoot()) return false;
    Dialogs_.ShowMessage(Note);
    return true;
}

void TBackupProjectEditor::DeselectNode(TBackupNode *Node) {
    if (!Node || Busy_ || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad!"))) return;
    Node->Selected = false;
    emit StatesChanged();
    Recalculate();
}

void TBackupProjectEditor::SelectNode(TBackupNode *Node) {
    if (!Node || Busy_ || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad!"))) return;
    Node->Selected = true;
    emit StatesChanged();
    Recalculate();
}

void TBackupProjectEditor::RemoveNode(TBackupNode *Node) {
    if (!Node || Busy_ || RefuseOnRoot(Node, QStringLiteral("Unhand my root you cad"))) return;
    Node->Parent()->RemoveChild(Node);
    emit TreeReset();
    Recalculate();
}

void TBackupProjectEditor::InvertSelection() {
    if (Busy_) return;
    for (auto &Top : Project_.Tops)
        Top->Walk([](TBackupNode &N) {
            if (!N.IsRoot()) N.Selected = !N.Selected;
        });
    emit StatesChanged();
    Recalculate();
}

// ---- Size -------------------------------------------------------------------------------

void TBackupProjectEditor::Recalculate() {
    if (CalculateOnChange_) CalculateSize();
}

void TBackupProjectEditor::CalculateSize() {
    if (Busy_) return;
    {
        TBusy Guard(*this);
        emit ProgressShown(true, QString());
        SetStatus(QStringLiteral("Calculating backup size - please wait"));
        BackupBytes_ = 0;
        BackupBytes_ = SumNode(*Root());
    }
    ShowSize();
}

// The node's subtrees first, then, for a selected folder, its own files.
// Sizes are whole 64-bit sizes: a file of 4 GiB or more counts in full.
int64_t TBackupProjectEditor::SumNode(const TBackupNode &Node) {
    int64_t Sum = 0;
    for (const auto &C : Node.Children()) {
        Step();
        Sum += SumNode(*C);
    }
    if (Node.IsRoot() || !Node.Selected) return Sum;
    QDirIterator It(Node.SourcePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (It.hasNext()) {
        It.next();
        const QFileInfo Info = It.fileInfo();
        // Only regular files are backed up: a pipe or a device has no size.
        if (!Info.isFile() || IsExcludedTypeExact(Info.fileName(), ExcludedTypes_)) continue;
        Sum += Info.size();
        Step();
    }
    return Sum;
}

QString TBackupProjectEditor::FormatMb(double Mb) {
    return QLocale().toString(Mb, 'f', 1);
}

void TBackupProjectEditor::ShowSize() {
    const double Mb = static_cast<double>(BackupBytes_) / 1048576.0;
    const int MediaMb = Drives_.TotalMB();
    GaugeMax_ = std::max(1, MediaMb);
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
    if (Busy_) return;
    DriveText_ = Device;
    Drives_.GetDiskSize(Device);
    if (!Drives_.CanWrite())
        Dialogs_.Inform(
            QStringLiteral("Device ") + Drives_.DeviceString() +
                QStringLiteral("\r\nis reported as read only.  Please check that you\r\n"
                               "have selected the correct device."),
            MainCaption, TMsgIcon::Information);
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
    if (Busy_) return false;
    if (!CalculateOnChange_) {
        SetCalculateOnChange(true);
        CalculateSize();
    }
    const int Percent = GaugePosition_ * 100 / std::max(1, GaugeMax_);
    if (Percent > 80 && !Dialogs_.AskYesNo(Percent > 99 ? ExceedsMedium : CloseToMaximum,
                                           MainCaption, TMsgIcon::Warning))
        return false;

    const TFileDialogRequest Request{QStringLiteral("Save project as"), BackupProjectFilter,
                                     QStringLiteral("bpj"), ProgramFolder, LastOpenedName_};
    QString Path;
    for (;;) {
        const auto Chosen = Dialogs_.SaveFileName(Request);
        if (!Chosen) return false;
        Path = *Chosen;
        if (!FileNamePart(Path).contains(QLatin1Char('.'))) Path += QStringLiteral(".bpj");
        const int Length = NameLength(FileNamePart(Path));
        if (Length <= BackupProjectNameLimit) break;
        Dialogs_.ShowMessage(QStringLiteral("The project name is limited to 30 characters.\r\n"
                                            "You have entered %1 - please try again.")
                                 .arg(Length));
    }

    Project_.Device = DriveText_;
    QString Error;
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
    if (Busy_) return false;
    const auto Chosen = ChooseProject();
    if (!Chosen) return false;
    QString Error;
    auto Loaded = ReadBackupProject(*Chosen, &Error);
    if (!Loaded) {
        ShowError(Error);
        return false;
    }
    const std::optional<QString> Device = Loaded->Device;
    Project_ = std::move(*Loaded);
    emit TreeReset();
    emit WriteCatalogChanged(Project_.WriteCatalog);
    if (Device) {
        SetDriveText(*Device);
        ChangeDrive(*Device);
    }
    const auto Types =
        ReadExcludedTypes(SiblingByLastThree(*Chosen, QStringLiteral("exc")), &Error);
    if (Types)
        TakeExcludedTypes(*Types);
    else
        ShowError(Error);
    Recalculate();
    return true;
}

bool TBackupProjectEditor::ImportExcludedTypes() {
    if (Busy_) return false;
    const auto Chosen = ChooseProject();
    if (!Chosen) return false;
    QString Error;
    const auto Types =
        ReadExcludedTypes(SiblingByProjectPath(*Chosen, QStringLiteral(".exc")), &Error);
    if (!Types) {
        ShowError(Error);
        return false;
    }
    TakeExcludedTypes(*Types);
    Recalculate();
    return true;
}

} // namespace qb

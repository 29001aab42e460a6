// TMainLogic: the project tree — adding folders and files with their
// imported/new marks, creating and deleting folders, the size recount, and
// the translation of the project into the burner's image tree.
#include "MainLogic.h"

#include "ExcludedTypes.h"
#include "Formats.h"
#include "ImageFolders.h"
#include "NameRules.h"
#include "WorkGuard.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// One name as Joliet may hold it; a backslash, which the image uses to
// separate its path components, counts as a forbidden character too.
QString JolietComponent(const QString &Name) {
    QString Out = QString::fromStdString(JolietName(Name.toStdString()));
    Out.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return Out;
}

QString LastComponent(const QString &Path) {
    QString P = Path;
    while (P.size() > 1 && P.endsWith(QLatin1Char('/')))
        P.chop(1);
    const qsizetype Slash = P.lastIndexOf(QLatin1Char('/'));
    return Slash < 0 ? P : P.mid(Slash + 1);
}

QString JoinPath(const QString &Folder, const QString &Name) {
    return Folder.endsWith(QLatin1Char('/')) ? Folder + Name : Folder + QLatin1Char('/') + Name;
}

} // namespace

QString JolietPath(const QString &Path) {
    QStringList Parts = Path.split(QLatin1Char('/'));
    for (QString &P : Parts)
        P = JolietComponent(P);
    return Parts.join(QLatin1Char('/'));
}

// The whole path: Linux has no drive to drop.
QString ImageFolderOf(const QString &Folder) {
    QString Out = JolietPath(Folder);
    Out.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return Out;
}

// ---- Where the burn puts the project's folders ------------------------------------

bool TMainLogic::WholePathFolders() const {
    // A backup (and the disc being prepared for one) keeps each top-level
    // folder at its whole path, so that the next run finds every file where
    // its own path says; the backup run fills the project before it sets
    // BackupMode, so its project path counts as well.
    return State.BackupMode || !State.BackupProjectPath.isEmpty();
}

QString TMainLogic::ChildImageFolder(const QString &ParentFolder, bool TopLevel,
                                     const QString &SourcePath) const {
    if (TopLevel && WholePathFolders()) return ImageFolderOf(SourcePath);
    return ParentFolder + QLatin1Char('\\') + LastComponent(JolietPath(SourcePath));
}

QString TMainLogic::NodeImageFolder(const TProjectNode *Node) const {
    // The root is the image's root ("": FindDir's key for it).
    if (!Node || Node == Project.Root() || Node == Project.Top()) return QString();
    const TProjectNode *Parent = Node->Parent();
    const QString Above = NodeImageFolder(Parent);
    if (Node->Data.SourcePath.isEmpty())
        return Above + QLatin1Char('\\') + JolietComponent(Node->Caption);
    return ChildImageFolder(Above, Parent == Project.Root() || Parent == Project.Top(),
                            Node->Data.SourcePath);
}

// ---- Date texts ----------------------------------------------------------------

namespace {
// The locale's short date of a day; the comparison formats a date for every
// file of a folder walk, and most of them share a few days.
const QString &ShortDate(int Year, int Month, int Day) {
    static QHash<int, QString> Days;
    const int Key = (Year * 16 + Month) * 32 + Day;
    auto It = Days.constFind(Key);
    if (It == Days.constEnd()) {
        static const QLocale L;
        It = Days.insert(Key, L.toString(QDate(Year, Month, Day), QLocale::ShortFormat));
    }
    return *It;
}
} // namespace

QString TMainLogic::CdDateText(TDateTime When) {
    const TDateParts P = DecodeDateTime(When);
    QString Text = ShortDate(P.Year, P.Month, P.Day);
    if (P.Hour || P.Minute || P.Second || P.Millisecond)
        Text += QString::asprintf(" %02d:%02d:%02d", P.Hour, P.Minute, P.Second);
    return Text;
}

QString TMainLogic::ShellModifiedText(const QDateTime &When) {
    const QDate D = When.date();
    const QTime T = When.time();
    return ShortDate(D.year(), D.month(), D.day()) +
           QString::asprintf(" %02d:%02d", T.hour(), T.minute());
}

// ---- Selection -----------------------------------------------------------------

void TMainLogic::SelectNode(TProjectNode *Node) {
    SelectedNode_ = Node;
}

void TMainLogic::TV1Click(TProjectNode *Node) {
    if (!Node) return;
    SelectedNode_ = Node;
    if (Node == CurrentNode_ && Files.Node() == Node) return;
    CurrentNode_ = Node;
    Files.Show(Node);
}

void TMainLogic::TV1Expanded(TProjectNode *Node) {
    if (!Node) return;
    CurrentNode_ = Node;
    Files.Show(Node);
}

void TMainLogic::SetRootCaption(const QString &Caption) {
    if (Project.Root()) Project.SetCaption(Project.Root(), Caption);
    Changed();
}

void TMainLogic::ClearProject() {
    TProjectNode *Root = Project.Root();
    if (!Root) return;
    Files.Show(nullptr);
    // Folders dropped with nothing selected stand beside the root.
    for (int I = Project.Top()->ChildCount() - 1; I >= 0; --I)
        if (Project.Top()->Child(I) != Root) Project.RemoveNode(Project.Top()->Child(I));
    while (Root->ChildCount() > 0)
        Project.RemoveNode(Root->Child(Root->ChildCount() - 1));
    Root->Data.FilePaths.clear();
    Root->Data.Marks.clear();
    CurrentNode_ = SelectedNode_ = Root;
    Files.Show(Root);
    State.SelectedBytes = 0;
    State.FileCount = 0;
    Changed();
}

// ---- Adding to the project -------------------------------------------------------

void TMainLogic::DropOnProject(TDropSource Source, const QList<TShellItem> &Items) {
    if (Working() || Closing_ || Burning_ || !CurrentNode_) return;
    TWorkGuard Guard(*this);
    View.LabProgress = QStringLiteral("Adding files");
    Repaint(true);
    if (Source == TDropSource::ShellTree) {
        QStringList Folders;
        for (const TShellItem &I : Items)
            Folders << I.Path;
        AddShellTreeSelection(Folders);
    } else {
        bool FilesAdded = false;
        for (const TShellItem &I : Items) {
            if (I.IsFolder) {
                AddFolder(I.Path, CurrentNode_);
            } else {
                CurrentNode_->AddFile(
                    I.Path, MarkDroppedFile(I.Path, I.Modified, NodeImageFolder(CurrentNode_)));
                FilesAdded = true;
            }
        }
        if (FilesAdded) Files.Show(SelectedNode_ ? SelectedNode_ : CurrentNode_);
    }
    GetBurnSize();
    View.PBCD.SetPosition(0);
    emit ExpandRequest(CurrentNode_);
    View.LabProgress = QStringLiteral("Progress");
    Changed();
}

void TMainLogic::AddShellTreeSelection(const QStringList &Folders) {
    TWorkGuard Guard(*this);
    TProjectNode *Parent = SelectedNode_;
    for (const QString &F : Folders)
        AddFolder(F, Parent);
    if (Parent) emit ExpandRequest(Parent);
    if (Files.Node() == Parent) Files.Refill();
    if (View.CG1.AtOrBeyondMax())
        Dialogs.MessageBox(QStringLiteral("This burn will exceed the capacity of the destination "
                                          "disk. Any attempt to burn the disk will fail"),
                           QStringLiteral("Warning"), TMsgIcon::Error, TMsgButton::Ok);
}

TProjectNode *TMainLogic::AddFolder(const QString &Path, TProjectNode *Parent) {
    TWorkGuard Guard(*this);
    std::set<std::pair<quint64, quint64>> Seen;
    const QString ImageFolder =
        ChildImageFolder(NodeImageFolder(Parent),
                         !Parent || Parent == Project.Root() || Parent == Project.Top(), Path);
    // The folder is walked apart from the tree and joins it as one node, so
    // the tree view takes one insertion however large the folder is.
    TProjectNode *Node = Project.AdoptNode(Parent, BuildFolderNode(Path, ImageFolder, Seen));
    if (Files.Node() == Parent) Files.Refill();
    return Node;
}

std::unique_ptr<TProjectNode>
TMainLogic::BuildFolderNode(const QString &Path, const QString &ImageFolder,
                            std::set<std::pair<quint64, quint64>> &Seen) {
    QString Caption = LastComponent(Path);
    if (Caption.isEmpty()) Caption = Path;
    auto Node = std::make_unique<TProjectNode>(Caption, ProjectFolderData{Path, {}, {}});
    const bool Excluded = State.ExcludedFolders.contains(Path);

    const QByteArray Local = Path.toLocal8Bit();
    struct stat St {};
    if (::stat(Local.constData(), &St) != 0) {
        LogDebug(QStringLiteral("Folder ") + Path + QStringLiteral(" cannot be read"));
        return Node;
    }
    // A link back to a folder already walked would never end.
    if (!Seen.insert({St.st_dev, St.st_ino}).second) {
        DebugOut(QStringLiteral("Folder ") + Path +
                 QStringLiteral(" is a link to a folder already added and will be skipped"));
        return Node;
    }

    DIR *Dir = ::opendir(Local.constData());
    if (!Dir) {
        LogDebug(QStringLiteral("Folder ") + Path + QStringLiteral(" cannot be read"));
        return Node;
    }
    const QString Folder = JoinPath(Path, QString());
    std::vector<std::unique_ptr<TProjectNode>> Subfolders;
    while (dirent *E = ::readdir(Dir)) {
        const char *N = E->d_name;
        if (N[0] == '.' && (N[1] == 0 || (N[1] == '.' && N[2] == 0))) continue;
        const QString Name = QString::fromLocal8Bit(N);
        const QString Full = Folder + Name;
        struct stat Cs {};
        if (::stat((Local + '/' + N).constData(), &Cs) != 0) continue; // a link to nothing
        if (S_ISDIR(Cs.st_mode)) {
            // Subfolders of an excluded folder are still walked.
            Subfolders.push_back(BuildFolderNode(
                Full, ImageFolder + QLatin1Char('\\') + JolietComponent(Name), Seen));
        } else if (S_ISREG(Cs.st_mode)) {
            if (Excluded || IsExcludedTypeLower(Name, State.ExcludedTypes)) continue;
            Node->AddFile(Full, MarkFoundFile(ImageFolder, Folder, Name,
                                              UnpackDosDateTime(PackDosDateTime(Cs.st_mtime))));
            AdvanceProgressTick();
            Repaint();
        } else {
            // Devices, pipes and sockets have no data to burn (a pipe would
            // block the burn's reader for ever); the burn tells they were
            // left out.
            Node->Data.Skipped << Full;
            DebugOut(Full + QStringLiteral(" is not a regular file and will be skipped"));
        }
    }
    ::closedir(Dir);
    Node->AdoptChildren(std::move(Subfolders));
    return Node;
}

QString FileExtension(const QString &FileName) {
    const QString Name = FileName.mid(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
    return Dot < 0 ? QString() : Name.mid(Dot);
}

bool IsExcludedTypeLower(const QString &FileName, const QStringList &LowerTypes) {
    if (LowerTypes.isEmpty()) return false;
    const QString Ext = FileExtension(FileName).toLower();
    return !Ext.isEmpty() && LowerTypes.contains(Ext);
}

// ---- Imported or new -------------------------------------------------------------

// The steps both marks share once the import is on; returns the mark.
QString TMainLogic::CompareWithImport(const QString &ImageFolder, const QString &Folder,
                                      const QString &Name, const QString &DiskText,
                                      const QString &Suffix, bool Dropped) {
    TDEntry *Dir = Burner1.FindDir(ImageFolder.toStdString());
    TFEntry *Entry = nullptr;
    // The trace lines are only made in debug mode: this runs for every file.
    const bool Trace = State.DebugMode;
    if (!Dir) {
        if (Trace) LogDebug(Folder + Name + QStringLiteral(" is new and will be added"));
    } else {
        Entry = Burner1.FindFile(Dir, Name.toStdString());
        if (!Entry) {
            Entry = Burner1.FindFile(Dir, (Name + QLatin1Char('.')).toStdString());
            if (Trace) LogDebug(QStringLiteral("Try with a full stop"));
        }
        if (!Entry && Trace) LogDebug(Name + QStringLiteral(" is new and will be added"));
    }
    bool Keep = true;
    if (Entry) {
        const QString CdText = CdDateText(Entry->DateTime);
        Keep = !CdText.startsWith(DiskText);
        if (Trace)
            LogDebug(Name +
                     (Keep ? QStringLiteral(" has different") : QStringLiteral(" has identical")) +
                     QStringLiteral(" dates CD/DVD = [") + CdText + QStringLiteral("] Disk = [") +
                     DiskText + QLatin1Char(']') + Suffix);
        // A changed file is written again: the old entry leaves the new
        // session's directory.
        if (Keep) Burner1.RemoveFile(ImageFolder.toStdString(), Entry->LongName);
    }
    if (Keep) {
        if (Trace) LogDebug(QStringLiteral("No previous - adding ") + Folder + Name);
        return QStringLiteral("Y");
    }
    if (Trace)
        LogDebug((Dropped ? QStringLiteral("Previous - NOT adding ")
                          : QStringLiteral("Previous NOT adding ")) +
                 Folder + Name);
    return QStringLiteral("N");
}

QString TMainLogic::MarkDroppedFile(const QString &Path, const QString &Modified,
                                    const QString &ImageFolder) {
    if (!Prefs.CBImport) {
        LogDebug(QStringLiteral("No previous - adding ") + Path);
        return QStringLiteral("Y");
    }
    const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
    const QString Folder = Path.left(Slash + 1);
    const QString Name = Path.mid(Slash + 1);
    // The trace line's SLFileDate: the Modified text read as a date and time
    // and written again (a text that is not one stays as it is). Only debug
    // mode shows it, so only debug mode pays for parsing it.
    QString Suffix;
    if (State.DebugMode) {
        static const QLocale L;
        QString SlText = Modified;
        const QDateTime Parsed =
            L.toDateTime(Modified, L.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
        if (Parsed.isValid()) {
            if (Parsed.time() == QTime(0, 0))
                SlText = L.toString(Parsed.date(), QLocale::ShortFormat);
            else
                SlText = L.toString(Parsed.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         Parsed.time().toString(QStringLiteral("HH:mm:ss"));
        }
        Suffix = QStringLiteral(" SLFileDate = [") + SlText + QLatin1Char(']');
    }
    return CompareWithImport(ImageFolder, Folder, Name, Modified, Suffix, true);
}

QString TMainLogic::MarkFoundFile(const QString &ImageFolder, const QString &Folder,
                                  const QString &Name, TDateTime LastWrite) {
    const QString F = JoinPath(Folder, QString());
    if (!Prefs.CBImport) {
        if (State.DebugMode) LogDebug(QStringLiteral("No import request - adding ") + F + Name);
        return QStringLiteral("Y");
    }
    return CompareWithImport(ImageFolder, F, Name, CdDateText(LastWrite), QString(), false);
}

// ---- Create and delete folders -------------------------------------------------------

void TMainLogic::CreateFolder() {
    if (!CurrentNode_ || Working() || Burning_) return;
    int N = 0;
    for (const auto &C : CurrentNode_->Children()) {
        const QString Cap = C->Caption.toUpper();
        if (!Cap.startsWith(QLatin1String("NEWFOLDER"))) continue;
        // "NewFolderX" (no number) counts as 0.
        bool Ok = false;
        const int V = Cap.mid(9).toInt(&Ok);
        if (Ok && V > N) N = V;
    }
    TProjectNode *Former = CurrentNode_;
    TProjectNode *Node =
        Project.AddNode(Former, QStringLiteral("NewFolder") + QString::number(N + 1), {});
    CurrentNode_ = Node;
    if (Files.Node() == Former) Files.Refill();
    emit ExpandRequest(Former);
    emit SelectRequest(Node);
    Changed();
}

void TMainLogic::DeleteSelectedFolder() {
    if (!CurrentNode_ || Working() || Burning_) return;
    if (CurrentNode_ == Project.Root()) {
        Dialogs.ShowMessage(QStringLiteral("You may not delete the CD root"));
        return;
    }
    TProjectNode *Doomed = CurrentNode_;
    TProjectNode *Parent = Doomed->Parent();
    if (Parent == Project.Top()) Parent = Project.Root();
    auto Within = [Doomed](const TProjectNode *N) {
        for (; N; N = N->Parent())
            if (N == Doomed) return true;
        return false;
    };
    const bool ShownGoes = Within(Files.Node());
    if (Within(SelectedNode_)) SelectedNode_ = Parent;
    if (ShownGoes) Files.Show(nullptr);
    Project.RemoveNode(Doomed);
    CurrentNode_ = Parent;
    Files.Show(Parent);
    emit ExpandRequest(Parent);
    emit SelectRequest(Parent);
    GetBurnSize();
}

// ---- Size ----------------------------------------------------------------------------

void TMainLogic::GetBurnSize() {
    TWorkGuard Guard(*this);
    View.PBCD.SetRange(0, 200);
    State.SelectedBytes = 0;
    State.FileCount = 0;
    if (TProjectNode *Root = Project.Root()) {
        Root->WalkChildrenFirst([&](TProjectNode &N) {
            for (qsizetype I = 0; I < N.Data.FilePaths.size(); ++I) {
                if (N.Data.Marks.value(I) != QLatin1String("Y")) continue;
                struct stat St {};
                // A file that has gone adds nothing.
                if (::stat(N.Data.FilePaths[I].toLocal8Bit().constData(), &St) != 0) continue;
                State.SelectedBytes += St.st_size;
                ++State.FileCount;
                AdvanceProgressTick();
                Repaint();
            }
        });
    }
    const double MB = static_cast<double>(State.SelectedBytes) / 1048576.0;
    View.LabSelSize =
        QStringLiteral("Selected size: ") + FormatGrouped(MB, 1) + QStringLiteral(" Mb.");
    View.CG1.SetPosition(int64_t{State.BaseProgress} + State.SelectedBytes / 1048576);
    if (View.CG1.AtOrBeyondMax()) {
        if (State.BackupProjectPath.isEmpty())
            Dialogs.MessageBox(QStringLiteral("This burn will exceed the capacity of the "
                                              "destination disk. Any attempt to burn the disk "
                                              "will fail"),
                               QStringLiteral("Warning"), TMsgIcon::Error, TMsgButton::Ok);
        else
            State.ProjectTooBig = true;
        LogDebug(QStringLiteral("Too big in GetBurnSize"));
    }
    Changed();
}

// ---- The image ---------------------------------------------------------------------------

void TMainLogic::OnAddFile(const std::string &FullPath, bool &Skip) {
    if (FullPath.empty()) return;
    const int Fd = ::open(FullPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd >= 0) {
        ::close(Fd);
        return;
    }
    const QString Path = QString::fromStdString(FullPath);
    DebugOut(QStringLiteral("File ") + Path + QStringLiteral(" is in use and will be skipped."));
    NoteLeftOut(Path, QStringLiteral("it cannot be opened"));
    Skip = true;
}

void TMainLogic::Reject(const QString &Folder, const QString &Name) {
    State.RejectedPaths << Folder;
    State.RejectedNames << Name;
}

void TMainLogic::NoteLeftOut(const QString &Path, const QString &Reason) {
    LeftOut << Path + QStringLiteral(": ") + Reason;
}

QString TMainLogic::LeftOutText(int Most) const {
    if (LeftOut.isEmpty()) return QString();
    QString Text = QStringLiteral("Left out of the disc (") + QString::number(LeftOut.size()) +
                   QStringLiteral("):");
    for (qsizetype I = 0; I < LeftOut.size() && I < Most; ++I)
        Text += QStringLiteral("\r\n") + LeftOut[I];
    if (LeftOut.size() > Most)
        Text += QStringLiteral("\r\n... and ") + QString::number(LeftOut.size() - Most) +
                QStringLiteral(" more (see the run log)");
    return Text;
}

void TMainLogic::BuildImage() {
    TWorkGuard Guard(*this);
    State.FileCount = 0;
    LeftOut.clear();
    View.PBCD.SetRange(0, 200);
    TDEntry *BackId = Burner1.CreateDir(Burner1.RootDir(), "backid", 16);
    // A disc's identity is fixed by its first session.  A burn that
    // continues the disc leaves backid/quarnel.dki to the import, which
    // brings the disc's own file (a file inserted here would win over it and
    // give the disc whatever identity the program folder holds).  A backup
    // that starts the directory afresh writes the identity of the disc it
    // runs on.
    const QString Dki = State.BackupMode && !DiscIdFile.isEmpty()
                            ? DiscIdFile
                            : State.ProgramFolder + QStringLiteral("quarnel.dki");
    if (BackId && Burner1.ImportSessionNumber == 0 && QFileInfo::exists(Dki))
        Burner1.InsertFile(BackId->Path, Dki.toStdString(), false);
    if (Project.Root()) AddNodeToImage(Burner1.RootDir(), Project.Root());
    Changed();
}

TDEntry *TMainLogic::WholePathParent(const QString &Folder) {
    // "/home/alice/Data": \home and \home\alice carry the chain; they are
    // found when an earlier folder made them.
    TDEntry *Dir = Burner1.RootDir();
    const QStringList Parts = Folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype I = 0; I + 1 < Parts.size() && Dir; ++I)
        Dir = Burner1.CreateDir(Dir, Parts[I].toStdString(), 16);
    return Dir;
}

void TMainLogic::RejectSubtree(TProjectNode *Node, const QString &Folder) {
    Reject(Folder, RejectedPathMarker);
    for (qsizetype I = 0; I < Node->Data.FilePaths.size(); ++I) {
        if (Node->Data.Marks.value(I) != QLatin1String("Y")) continue;
        Reject(Folder, QFileInfo(Node->Data.FilePaths[I]).fileName());
        NoteLeftOut(Node->Data.FilePaths[I], QStringLiteral("its folder could not be added"));
        ++State.FileCount;
    }
    for (const auto &C : Node->Children())
        RejectSubtree(C.get(),
                      C->Data.SourcePath.isEmpty() ? Folder : JolietPath(C->Data.SourcePath));
}

namespace {
// Longest folder path (with its file names) a folder of the project may have.
constexpr int FolderLimit = 106;
constexpr int FilePathLimit = 107;
} // namespace

void TMainLogic::AddNodeToImage(TDEntry *ParentDir, TProjectNode *Node) {
    QString Folder;
    TDEntry *Dir = ParentDir;
    if (!Node->Data.SourcePath.isEmpty()) {
        const QString &Source = Node->Data.SourcePath;
        Folder = JolietPath(Source);
        if (Folder != Source)
            DebugOut(QStringLiteral("Directory ") + Source + QStringLiteral(" renamed to ") +
                     Folder + QStringLiteral(" to comply with Joliet standard"));
        const QString Name = LastComponent(Folder);
        // In a backup the top-level folders keep their whole path, so that
        // the next run finds each file where its own path says.
        TDEntry *Base = ParentDir;
        if (State.BackupMode && Node->Parent() == Project.Root()) Base = WholePathParent(Folder);
        if (!Base) {
            DebugOut(QStringLiteral("Folder could not be added to the image (the image is full) "
                                    "and will be omitted ") +
                     Folder);
            RejectSubtree(Node, Folder);
            return;
        }
        // A second folder of the same name where this one would go (at the
        // root: "Data" from two places, or "backid"): its contents join the
        // folder already there.
        const std::string Key =
            (Base == Burner1.RootDir() ? std::string() : Base->Path) + "\\" + Name.toStdString();
        TDEntry *Clash = Burner1.FindDir(Key);
        if (Folder.size() > FolderLimit) {
            DebugOut(QStringLiteral("Folder path is %1 characters long, more than the %2 "
                                    "allowed; the folder will be omitted ")
                         .arg(Folder.size())
                         .arg(FolderLimit) +
                     Folder);
            Reject(Folder, RejectedPathMarker);
            NoteLeftOut(Source + QLatin1Char('/'),
                        QStringLiteral("the folder with everything in it: its path is %1 "
                                       "characters long, more than the %2 allowed")
                            .arg(Folder.size())
                            .arg(FolderLimit));
            return;
        }
        if (Clash) {
            DebugOut(QStringLiteral("A folder named ") + Name +
                     QStringLiteral(" is already in the image there; the contents of ") + Folder +
                     QStringLiteral(" join it"));
            Reject(Folder, RejectedPathMarker);
            Dir = Clash;
        } else {
            Dir = Burner1.CreateDir(Base, Name.toStdString(), 16);
            if (!Dir) {
                // The image tree is full: nothing below goes in, and all of it
                // is recorded as left out.
                DebugOut(QStringLiteral("Folder could not be added to the image (the image is "
                                        "full) and will be omitted ") +
                         Folder);
                RejectSubtree(Node, Folder);
                return;
            }
        }
    } else if (Node != Project.Root()) {
        // A folder made in the project: on the disc where the project shows
        // it, under its caption.
        const QString Name = JolietComponent(Node->Caption);
        if (Name != Node->Caption)
            DebugOut(QStringLiteral("Folder ") + Node->Caption + QStringLiteral(" renamed to ") +
                     Name + QStringLiteral(" to comply with Joliet standard"));
        Dir = Burner1.CreateDir(ParentDir, Name.toStdString(), 16);
        if (!Dir) {
            DebugOut(QStringLiteral("Folder could not be added to the image and will be "
                                    "omitted ") +
                     Node->Caption);
            RejectSubtree(Node, Node->Caption);
            return;
        }
    }

    for (const auto &C : Node->Children())
        AddNodeToImage(Dir, C.get());

    for (const QString &Special : Node->Data.Skipped)
        NoteLeftOut(Special, QStringLiteral("not a regular file (a pipe, socket or device)"));

    for (qsizetype I = 0; I < Node->Data.FilePaths.size(); ++I) {
        const QString &Path = Node->Data.FilePaths[I];
        const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
        const QString FileFolder = Path.left(Slash + 1);
        const QString FileName = Path.mid(Slash + 1);
        if (Node->Data.Marks.value(I) == QLatin1String("Y")) {
            const QString Shown = Folder + QLatin1Char('/') + FileName;
            const qsizetype Length = Folder.size() + FileName.size();
            if (Length <= FilePathLimit) {
                if (JolietComponent(FileName) != FileName) {
                    DebugOut(QStringLiteral("File does not comply with Joliet standard and will "
                                            "be omitted ") +
                             Shown);
                    Reject(Folder, FileName);
                    NoteLeftOut(Path, QStringLiteral("its name holds a character Joliet does "
                                                     "not allow (* / : ; ? or \\)"));
                } else {
                    // The image gives a name without extension a trailing dot.
                    const TFEntry *Existing = Burner1.FindFile(Dir, FileName.toStdString());
                    if (!Existing)
                        Existing =
                            Burner1.FindFile(Dir, (FileName + QLatin1Char('.')).toStdString());
                    if (Existing && Existing->SourcePath != Path.toStdString()) {
                        // Another file of that name got there first (two folders
                        // of one name joined): this one would be lost silently.
                        DebugOut(QStringLiteral("A file of that name is already in the folder. "
                                                "File will be omitted ") +
                                 Shown);
                        Reject(Folder, FileName);
                        NoteLeftOut(Path, QStringLiteral("a file of that name is already in its "
                                                         "folder on the disc"));
                    } else if (!Existing) {
                        // InsertFile by the directory itself: the same as by its
                        // path, without looking the path up for every file.
                        const std::string Source = Path.toStdString();
                        TSearchRec Rec;
                        bool Regular = false;
                        if (!FindFirstRecord(Source, Rec, &Regular)) {
                            DebugOut(QStringLiteral("File ") + Path +
                                     QStringLiteral(" no longer exists and will be omitted"));
                            NoteLeftOut(Path, QStringLiteral("it no longer exists"));
                        } else if (!Regular) {
                            DebugOut(Path + QStringLiteral(" is not a regular file and will be "
                                                           "omitted"));
                            NoteLeftOut(Path, QStringLiteral("not a regular file (a pipe, socket "
                                                             "or device)"));
                        } else {
                            Burner1.InsertFile(Dir, Rec, Source, 0, false);
                            DebugOut(QStringLiteral("Adding file ") + FileFolder + FileName);
                        }
                        AdvanceProgressTick();
                        Repaint();
                    }
                }
            } else {
                DebugOut(QStringLiteral("File path is %1 characters long (folder %2, name %3), "
                                        "more than the %4 allowed. File will be omitted ")
                             .arg(Length)
                             .arg(Folder.size())
                             .arg(FileName.size())
                             .arg(FilePathLimit) +
                         Shown);
                Reject(Folder, FileName);
                NoteLeftOut(Path, QStringLiteral("its path is %1 characters long (folder %2, "
                                                 "name %3), more than the %4 allowed")
                                      .arg(Length)
                                      .arg(Folder.size())
                                      .arg(FileName.size())
                                      .arg(FilePathLimit));
            }
            ++State.FileCount;
        } else if (Folder.size() + FileName.size() < 126) {
            DebugOut(QStringLiteral("Importing file ") + FileFolder + FileName +
                     QStringLiteral(" from earlier session"));
        }
    }
}

} // namespace qb

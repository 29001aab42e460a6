// TMainLogic: the project tree — adding folders and files with their
// imported/new marks, creating and deleting folders, the size recount, and
// the translation of the project into the burner's image tree.
#include "MainLogic.h"

#include "EntryRules.h"
#include "ExcludedTypes.h"
#include "Formats.h"
#include "ImageBuilder.h"
#include "ImageFolders.h"
#include "LocalNames.h"
#include "SearchRec.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

// One name as Joliet may hold it, in the form the image carries it
// (LocalNames.h).
QString JolietComponent(const QString &Name) {
    return QString::fromStdString(qb::JolietComponent(CarriedName(Name).toStdString()));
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

QString SystemError(int Errno) {
    return QString::fromLocal8Bit(std::strerror(Errno));
}

// Something that is no regular file, in words.
QString NotAFileReason(mode_t Mode) {
    if (S_ISFIFO(Mode)) return QStringLiteral("it is a pipe, not a file");
    if (S_ISSOCK(Mode)) return QStringLiteral("it is a socket, not a file");
    if (S_ISCHR(Mode) || S_ISBLK(Mode)) return QStringLiteral("it is a device, not a file");
    return QStringLiteral("it is not a regular file");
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
// file of a folder walk, and most of them share a few days.  Walks run on the
// job thread while the window formats dates of its own: one table a thread.
const QString &ShortDate(int Year, int Month, int Day) {
    thread_local QHash<int, QString> Days;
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
    Root->Data.Files.clear();
    Root->Data.LeftOutNames.clear();
    Root->Data.LeftOutReasons.clear();
    CurrentNode_ = SelectedNode_ = Root;
    Files.Show(Root);
    State.SelectedBytes = 0;
    State.FileCount = 0;
    Changed();
}

// ---- Adding to the project -------------------------------------------------------

void TMainLogic::DropOnProject(TDropSource Source, const QList<TShellItem> &Items) {
    if (Working() || Closing_ || Burning_ || !CurrentNode_) return;
    StartJob(QStringLiteral("Drop"), Drop(Source, Items));
}

TTask<> TMainLogic::Drop(TDropSource Source, QList<TShellItem> Items) {
    View.LabProgress = QStringLiteral("Adding files");
    Changed();
    if (Source == TDropSource::ShellTree) {
        QStringList Folders;
        for (const TShellItem &I : Items)
            Folders << I.Path;
        co_await AddShellTreeSelection(Folders);
    } else {
        bool FilesAdded = false;
        // What a dropped file is, and its mark: found on the job thread.
        struct TDropped {
            QString Reason; // not a regular file: why it stays out
            QString Mark;
        };
        for (qsizetype Next = 0; Next < Items.size();) {
            const TShellItem &First = Items[Next];
            if (First.IsFolder) {
                co_await AddFolder(First.Path, CurrentNode_);
                ++Next;
                continue;
            }
            // The files up to the next folder, in one step.
            qsizetype End = Next;
            while (End < Items.size() && !Items[End].IsFolder)
                ++End;
            TProjectNode *Node = CurrentNode_;
            const QString ImageFolder = NodeImageFolder(Node);
            std::vector<TDropped> Found;
            co_await Step([&] {
                for (qsizetype I = Next; I < End; ++I) {
                    const TShellItem &Item = Items[I];
                    struct stat St {};
                    TDropped D;
                    if (::stat(LocalNameBytes(Item.Path).constData(), &St) == 0 &&
                        !S_ISREG(St.st_mode)) {
                        // A pipe would block the burn's reader, and a device or a
                        // socket has no data to burn: it stays out of the project
                        // and is told as left out when the project is burned.
                        LogDebug(PrintableText(Item.Path) +
                                 QStringLiteral(" is not a regular file and will be left out"));
                        D.Reason = NotAFileReason(St.st_mode);
                    } else {
                        D.Mark = MarkDroppedFile(Item.Path, Item.Modified, ImageFolder);
                    }
                    Found.push_back(D);
                }
            });
            for (qsizetype I = Next; I < End; ++I) {
                const TShellItem &Item = Items[I];
                const TDropped &D = Found[static_cast<size_t>(I - Next)];
                if (!D.Reason.isEmpty()) {
                    if (!Node->Data.LeftOutNames.contains(Item.Path)) {
                        Node->Data.LeftOutNames << Item.Path;
                        Node->Data.LeftOutReasons << D.Reason;
                    }
                } else {
                    Node->AddFile(Item.Path, D.Mark);
                    FilesAdded = true;
                }
            }
            Next = End;
        }
        if (FilesAdded) Files.Show(SelectedNode_ ? SelectedNode_ : CurrentNode_);
    }
    co_await GetBurnSize();
    View.PBCD.SetPosition(0);
    emit ExpandRequest(CurrentNode_);
    View.LabProgress = QStringLiteral("Progress");
    Changed();
}

TTask<> TMainLogic::AddShellTreeSelection(QStringList Folders) {
    TProjectNode *Parent = SelectedNode_;
    for (const QString &F : Folders)
        co_await AddFolder(F, Parent);
    if (Parent) emit ExpandRequest(Parent);
    if (Files.Node() == Parent) Files.Refill();
    if (View.CG1.AtOrBeyondMax())
        Dialogs.MessageBox(QStringLiteral("This burn will exceed the capacity of the destination "
                                          "disk. Any attempt to burn the disk will fail"),
                           QStringLiteral("Warning"), TMsgIcon::Error, TMsgButton::Ok);
}

TTask<> TMainLogic::AddProjectFolder(QString Folder) {
    SelectNode(Project.Root());
    QStringList Folders{Folder};
    co_await AddShellTreeSelection(std::move(Folders));
}

// Which folders a walk takes the files of.  Outside a backup run every
// folder; in one, the folders the project selects, and a folder it does not
// name as the folder it is in.  A folder that is not taken and leads to no
// taken folder is not walked at all: it takes no place in the image.
struct TMainLogic::TFolderWalk {
    QSet<QString> Excluded, Selected;
    // Every folder above a selected one: walked to reach it.
    QSet<QString> Chain;
    std::set<std::pair<quint64, quint64>> Seen;

    explicit TFolderWalk(const TMainState &S)
        : Excluded(S.ExcludedFolders.cbegin(), S.ExcludedFolders.cend()),
          Selected(S.SelectedFolders.cbegin(), S.SelectedFolders.cend()) {
        for (const QString &F : S.SelectedFolders) {
            QString Up = F;
            for (;;) {
                const qsizetype Slash = Up.lastIndexOf(QLatin1Char('/'));
                if (Slash <= 0) break;
                Up.truncate(Slash);
                if (Chain.contains(Up)) break;
                Chain.insert(Up);
            }
            if (F.size() > 1) Chain.insert(QStringLiteral("/"));
        }
    }
    bool Taken(const QString &Path, bool ParentTaken) const {
        if (Excluded.contains(Path)) return false;
        if (Selected.contains(Path)) return true;
        return ParentTaken;
    }
    bool Walked(const QString &Path, bool ParentTaken) const {
        return Taken(Path, ParentTaken) || Chain.contains(Path);
    }
};

TTask<TProjectNode *> TMainLogic::AddFolder(QString Path, TProjectNode *Parent) {
    const QString ImageFolder =
        ChildImageFolder(NodeImageFolder(Parent),
                         !Parent || Parent == Project.Root() || Parent == Project.Top(), Path);
    // The folder is walked on the job thread apart from the tree and joins
    // it here as one node, so the tree view takes one insertion however
    // large the folder is.
    std::unique_ptr<TProjectNode> Built = co_await Step([&] {
        TFolderWalk Walk(State);
        return BuildFolderNode(Path, ImageFolder, Walk, true);
    });
    if (!Built) co_return nullptr;
    TProjectNode *Node = Project.AdoptNode(Parent, std::move(Built));
    if (Files.Node() == Parent) Files.Refill();
    co_return Node;
}

std::unique_ptr<TProjectNode> TMainLogic::BuildFolderNode(const QString &Path,
                                                          const QString &ImageFolder,
                                                          TFolderWalk &Walk, bool ParentTaken) {
    QString Caption = LastComponent(Path);
    if (Caption.isEmpty()) Caption = Path;
    auto Node = std::make_unique<TProjectNode>(Caption, ProjectFolderData{Path, {}, {}, {}});
    const bool Taken = Walk.Taken(Path, ParentTaken);
    // The folder itself could not be read: whatever it holds is left out.
    auto Unreadable = [&](int Errno) {
        const QString Why = QStringLiteral("the folder cannot be read: ") + SystemError(Errno);
        LogDebug(QStringLiteral("Folder ") + PrintableText(Path) +
                 QStringLiteral(" cannot be read"));
        Node->Data.LeftOutNames << QString();
        Node->Data.LeftOutReasons << Why;
        return std::move(Node);
    };

    const QByteArray Local = LocalNameBytes(Path);
    struct stat St {};
    if (::stat(Local.constData(), &St) != 0) return Unreadable(errno);
    // A link back to a folder already walked would never end.
    if (!Walk.Seen.insert({St.st_dev, St.st_ino}).second) {
        DebugOut(QStringLiteral("Folder ") + PrintableText(Path) +
                 QStringLiteral(" is a link to a folder already added and will be skipped"));
        return Node;
    }

    DIR *Dir = ::opendir(Local.constData());
    if (!Dir) return Unreadable(errno);
    const QString Folder = JoinPath(Path, QString());
    std::vector<std::unique_ptr<TProjectNode>> Subfolders;
    QByteArray Entry = Local;
    if (!Entry.endsWith('/')) Entry += '/';
    const qsizetype EntryBase = Entry.size();
    errno = 0;
    while (dirent *E = ::readdir(Dir)) {
        const char *N = E->d_name;
        if (N[0] == '.' && (N[1] == 0 || (N[1] == '.' && N[2] == 0))) continue;
        const QString Name = LocalNameText(N, static_cast<qsizetype>(std::strlen(N)));
        const QString Full = Folder + Name;
        Entry.truncate(EntryBase);
        Entry += N;
        struct stat Cs {};
        // With Rock Ridge a symbolic link is kept as a link, wherever it
        // points (or whether its target exists): it is never followed.  For
        // anything but a link its own status is the one the walk needs.
        const bool Looked = Prefs.CBRockRidge && ::lstat(Entry.constData(), &Cs) == 0;
        if (Looked && S_ISLNK(Cs.st_mode)) {
            if (Taken && !IsExcludedTypeLower(Name, State.ExcludedTypes)) {
                Node->AddFile(Full, MarkFoundFile(ImageFolder, Folder, Name,
                                                  UnpackDosDateTime(PackDosDateTime(Cs.st_mtime))));
                CountProgressTick();
            }
            errno = 0;
            continue;
        }
        if (!Looked && ::stat(Entry.constData(), &Cs) != 0) {
            const int Errno = errno;
            // What cannot even be looked at is left out, when it would have
            // been taken (its folder's files are, its type is not excluded).
            if (Taken && !IsExcludedTypeLower(Name, State.ExcludedTypes)) {
                struct stat Ls {};
                const bool Link = ::lstat(Entry.constData(), &Ls) == 0 && S_ISLNK(Ls.st_mode);
                Node->Data.LeftOutNames << Name;
                Node->Data.LeftOutReasons
                    << (Link && Errno == ENOENT
                            ? QStringLiteral("it is a symbolic link to nothing")
                            : QStringLiteral("it cannot be read: ") + SystemError(Errno));
            }
            errno = 0;
            continue;
        }
        if (S_ISDIR(Cs.st_mode)) {
            // A folder neither taken nor on the way to one is not walked.
            if (!Walk.Walked(Full, Taken)) continue;
            if (auto Sub = BuildFolderNode(
                    Full, ImageFolder + QLatin1Char('\\') + JolietComponent(Name), Walk, Taken))
                Subfolders.push_back(std::move(Sub));
        } else if (!Taken || IsExcludedTypeLower(Name, State.ExcludedTypes)) {
            // Not part of what is to be written.
        } else if (S_ISREG(Cs.st_mode)) {
            Node->AddFile(Full, MarkFoundFile(ImageFolder, Folder, Name,
                                              UnpackDosDateTime(PackDosDateTime(Cs.st_mtime))));
            CountProgressTick();
        } else {
            // Devices, pipes and sockets have no data to burn (a pipe would
            // block the burn's reader for ever).
            LogDebug(PrintableText(Full) +
                     QStringLiteral(" is not a regular file and will be skipped"));
            Node->Data.LeftOutNames << Name;
            Node->Data.LeftOutReasons << NotAFileReason(Cs.st_mode);
        }
        errno = 0;
    }
    const int ReadErrno = errno;
    ::closedir(Dir);
    if (ReadErrno != 0) {
        Node->Data.LeftOutNames << QString();
        Node->Data.LeftOutReasons << QStringLiteral("the folder could not be read to its end: ") +
                                         SystemError(ReadErrno);
    }
    Node->AdoptChildren(std::move(Subfolders));
    // A folder whose files are not taken and that leads to nothing taken
    // is no part of the backup.
    if (!Taken && Node->ChildCount() == 0 && Node->Data.LeftOutNames.isEmpty()) return nullptr;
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
    // The image holds the name as it carries it (bytes that are not UTF-8
    // read as Latin-1).
    const QString Carried = CarriedName(Name);
    if (!Dir) {
        if (Trace)
            LogDebug(PrintableText(Folder + Name) + QStringLiteral(" is new and will be added"));
    } else {
        Entry = Burner1.FindFile(Dir, Carried.toStdString());
        if (!Entry) {
            Entry = Burner1.FindFile(Dir, (Carried + QLatin1Char('.')).toStdString());
            if (Trace) LogDebug(QStringLiteral("Try with a full stop"));
        }
        if (!Entry && Trace)
            LogDebug(PrintableText(Name) + QStringLiteral(" is new and will be added"));
    }
    bool Keep = true;
    if (Entry) {
        const QString CdText = CdDateText(Entry->DateTime);
        Keep = !CdText.startsWith(DiskText);
        if (Trace)
            LogDebug(PrintableText(Name) +
                     (Keep ? QStringLiteral(" has different") : QStringLiteral(" has identical")) +
                     QStringLiteral(" dates CD/DVD = [") + CdText + QStringLiteral("] Disk = [") +
                     DiskText + QLatin1Char(']') + Suffix);
        // A changed file is written again: the old entry leaves the new
        // session's directory.
        if (Keep) Burner1.RemoveFile(ImageFolder.toStdString(), Entry->LongName);
    }
    if (Keep) {
        if (Trace) LogDebug(QStringLiteral("No previous - adding ") + PrintableText(Folder + Name));
        return QStringLiteral("Y");
    }
    if (Trace)
        LogDebug((Dropped ? QStringLiteral("Previous - NOT adding ")
                          : QStringLiteral("Previous NOT adding ")) +
                 PrintableText(Folder + Name));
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
        if (State.DebugMode)
            LogDebug(QStringLiteral("No import request - adding ") + PrintableText(F + Name));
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
    StartJob(QStringLiteral("DeleteFolder"), DeleteFolder());
}

TTask<> TMainLogic::DeleteFolder() {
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
    co_await GetBurnSize();
}

// ---- Size ----------------------------------------------------------------------------

TTask<> TMainLogic::GetBurnSize() {
    View.PBCD.SetRange(0, 200);
    State.SelectedBytes = 0;
    State.FileCount = 0;
    if (TProjectNode *Root = Project.Root()) {
        // Each file's size as the disk has it now, on the job thread.
        int64_t Bytes = 0;
        int Count = 0;
        // With Rock Ridge the image writes the data of a file with several
        // names (hard links) once, so its size counts once here too.
        std::set<std::pair<dev_t, ino_t>> Linked;
        co_await Step([&] {
            Root->WalkChildrenFirst([&](TProjectNode &N) {
                for (const TProjectFile &File : std::as_const(N.Data.Files)) {
                    if (!File.Marked) continue;
                    struct stat St {};
                    const QByteArray Local = LocalNameBytes(File.Path);
                    // A file that has gone adds nothing; nor does a link
                    // kept as a link (Rock Ridge).
                    // (For anything but a link its own status tells all.)
                    const bool Looked = Prefs.CBRockRidge && ::lstat(Local.constData(), &St) == 0;
                    const bool Link = Looked && S_ISLNK(St.st_mode);
                    if (!Looked && ::stat(Local.constData(), &St) != 0) continue;
                    const bool Again = !Link && Prefs.CBRockRidge && S_ISREG(St.st_mode) &&
                                       St.st_nlink > 1 &&
                                       !Linked.insert({St.st_dev, St.st_ino}).second;
                    if (!Link && !Again) Bytes += St.st_size;
                    ++Count;
                    CountProgressTick();
                }
            });
        });
        State.SelectedBytes = Bytes;
        State.FileCount = Count;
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
    // A link kept as a link (Rock Ridge) has no data to read.
    struct stat Ls {};
    if (Burner1.RockRidge && ::lstat(FullPath.c_str(), &Ls) == 0 && S_ISLNK(Ls.st_mode)) return;
    const QString Shown = PrintableText(LocalNameText(QByteArray::fromStdString(FullPath)));
    // Opened without waiting: a pipe put where a file was must not hold the
    // build up, and is no file to burn (its reader would block for ever).
    const int Fd = ::open(FullPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0) {
        AddFileRefusal_ = QStringLiteral("the file cannot be read: ") + SystemError(errno);
        DebugOut(QStringLiteral("File ") + Shown +
                 QStringLiteral(" is in use and will be skipped."));
        Skip = true;
        return;
    }
    struct stat St {};
    const bool Regular = ::fstat(Fd, &St) == 0 && S_ISREG(St.st_mode);
    ::close(Fd);
    if (Regular) return;
    AddFileRefusal_ = NotAFileReason(St.st_mode);
    DebugOut(Shown + QStringLiteral(" is not a regular file and will be omitted"));
    Skip = true;
}

void TMainLogic::Reject(const QString &Folder, const QString &Name, const QString &Reason) {
    // The history keeps what the image would carry of a name.  A folder
    // made in the project has no local path: it is named by where it is in
    // the project.
    State.Rejected.push_back({CarriedName(Folder), Name, Reason});
    DebugOut(QStringLiteral("Left out: ") +
             PrintableText(Name == RejectedPathMarker ? Folder : Folder + QLatin1Char('/') + Name) +
             (Reason.isEmpty() ? QString() : QStringLiteral(" (") + Reason + QLatin1Char(')')));
}

QList<TLeftOutEntry> LeftOutEntries(const TMainState &S) {
    QList<TLeftOutEntry> Out;
    for (const TRejected &R : S.Rejected) {
        QString Path = R.Folder;
        if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
        if (R.Name != RejectedPathMarker) Path += R.Name;
        Out.push_back({Path, R.Reason});
    }
    return Out;
}

QStringList TMainLogic::LeftOutLines() const {
    QStringList Lines;
    for (const TLeftOutEntry &E : LeftOutEntries(State))
        Lines << PrintableText(E.Path) +
                     (E.Reason.isEmpty() ? QString() : QStringLiteral(": ") + E.Reason);
    return Lines;
}

QString TMainLogic::LeftOutText(int Most) const {
    const QStringList Lines = LeftOutLines();
    if (Lines.isEmpty()) return QString();
    QString Text = QStringLiteral("Left out of the disc (") + QString::number(Lines.size()) +
                   QStringLiteral("):");
    for (qsizetype I = 0; I < Lines.size() && I < Most; ++I)
        Text += QStringLiteral("\r\n") + Lines[I];
    if (Lines.size() > Most)
        Text += QStringLiteral("\r\n... and ") + QString::number(Lines.size() - Most) +
                QStringLiteral(" more (see the run log)");
    return Text;
}

bool TMainLogic::CatalogWanted() const {
    return State.BackupMode ? State.BackupCatalog : Prefs.CBCatalog;
}

TTask<> TMainLogic::BuildImage() {
    View.PBCD.SetRange(0, 200);
    co_await Step([this] { BuildImageTree(); });
    if (!CatalogNote_.isEmpty()) DebugOut(QStringLiteral("Catalog: ") + CatalogNote_);
    Changed();
}

void TMainLogic::BuildImageTree() {
    State.FileCount = 0;
    State.ImageLimit.clear();
    // What an earlier build of the window's project left out is recorded
    // again by this one.  A backup run records before the build what it
    // cannot even walk (a folder of the project that has gone), and starts
    // its record afresh itself.
    if (!State.BackupMode) State.Rejected.clear();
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
    if (Project.Root()) {
        TImageBuilder Builder(Burner1.Image());
        AddNodeToImage(Builder, Burner1.RootDir(), Project.Root());
    }
    // The catalog lists what the build put in and left out, so it goes in last.
    State.CatalogRunDate = QDateTime();
    const bool Catalog = CatalogWanted();
    CatalogNote_.clear();
    if (BackId && Catalog && Hooks.AddCatalogFiles) CatalogNote_ = Hooks.AddCatalogFiles(BackId);
}

namespace {
// A folder of the disk at LocalPath into the image as Name under Parent,
// with its date (and with Rock Ridge its mode, owner and times), so that a
// restore gives them back.  One that cannot be read now (gone since it was
// added) gets the build's date, as a folder made in the project does.
TBuildOutcome AddDiskFolder(TImageBuilder &Builder, TDEntry *Parent, std::string_view RulePath,
                            const std::string &Name, const QString &LocalPath) {
    struct stat St {};
    if (::stat(LocalNameBytes(LocalPath).constData(), &St) != 0 || !S_ISDIR(St.st_mode))
        return Builder.AddFolder(Parent, RulePath, Name, nullptr);
    TSearchRec Rec;
    SearchRecFromStat(Name, St, Rec);
    Rec.Attr = faDirectory; // the attributes of before: a folder, nothing hidden
    return Builder.AddFolder(Parent, RulePath, Name, &Rec);
}
} // namespace

TDEntry *TMainLogic::WholePathParent(TImageBuilder &Builder, const QString &Folder,
                                     const QString &Source) {
    // "/home/alice/Data": \home and \home\alice carry the chain; they are
    // joined when an earlier folder made them.  Folder is Source made
    // Joliet-safe, component for component.  The chain's names go by the
    // name rules alone: its path is counted with the folder it leads to.
    TDEntry *Dir = Burner1.RootDir();
    const QStringList Parts = Folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList LocalParts = Source.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString Local;
    for (qsizetype I = 0; I + 1 < Parts.size() && Dir; ++I) {
        Local += QLatin1Char('/') + LocalParts.value(I);
        const TBuildOutcome Out =
            AddDiskFolder(Builder, Dir, std::string_view(), Parts[I].toStdString(), Local);
        Dir = Out.In() ? Out.Dir : nullptr;
    }
    return Dir;
}

namespace {
QString ImageFullText() {
    return QStringLiteral("the image is full: it holds at most %1 folders and %2 files and folders")
        .arg(QLocale().toString(MaxDirectories))
        .arg(QLocale().toString(MaxEntries));
}
} // namespace

void TMainLogic::RejectSubtree(TProjectNode *Node, const QString &Folder, const QString &Reason) {
    Reject(Folder, RejectedPathMarker, Reason);
    for (const TProjectFile &Each : std::as_const(Node->Data.Files)) {
        if (!Each.Marked) continue;
        // Each file in the folder it is in.
        const QFileInfo File(Each.Path);
        Reject(JolietPath(File.path()), CarriedName(File.fileName()), Reason);
        if (!State.BackupMode) ++State.FileCount;
    }
    for (const auto &C : Node->Children())
        RejectSubtree(C.get(),
                      C->Data.SourcePath.isEmpty() ? ProjectFolderPath(C.get())
                                                   : JolietPath(C->Data.SourcePath),
                      Reason);
}

QString TMainLogic::ProjectFolderPath(const TProjectNode *Node) const {
    // Where the folder lies on the disc: "/NewFolder1/Sub".
    QString Path = NodeImageFolder(Node);
    Path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return Path;
}

void TMainLogic::ImageIsFull(TProjectNode *Node, const QString &Folder) {
    // The image cannot take what the project holds: whatever did not fit is
    // recorded, and a backup is not written at all (a session missing part
    // of what was selected would pass for a whole one).
    if (State.ImageLimit.isEmpty()) State.ImageLimit = ImageFullText();
    DebugOut(QStringLiteral("Folder could not be added to the image (the image is full) and will "
                            "be omitted ") +
             PrintableText(Folder));
    RejectSubtree(Node, Folder, ImageFullText());
}

TDEntry *TMainLogic::AddSourceFolder(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node,
                                     const QString &Folder) {
    const QString &Source = Node->Data.SourcePath;
    const QString Carried = CarriedName(Source);
    if (Carried != Source)
        DebugOut(QStringLiteral("Directory ") + PrintableText(Source) +
                 QStringLiteral(" is not all UTF-8; its bytes are carried as Latin-1: ") +
                 PrintableText(Carried));
    if (Folder != Carried)
        DebugOut(QStringLiteral("Directory ") + PrintableText(Source) +
                 QStringLiteral(" renamed to ") + PrintableText(Folder) +
                 QStringLiteral(" to comply with Joliet standard"));
    const QString Name = LastComponent(Folder);
    // In a backup the top-level folders keep their whole path, so that
    // the next run finds each file where its own path says.
    TDEntry *Base = ParentDir;
    const bool TopLevel = Node->Parent() == Project.Root();
    if (State.BackupMode && TopLevel) Base = WholePathParent(Builder, Folder, Source);
    if (!Base) {
        ImageIsFull(Node, Folder);
        return nullptr;
    }
    const TBuildOutcome Out =
        AddDiskFolder(Builder, Base, Folder.toStdString(), Name.toStdString(), Source);
    switch (Out.Result) {
    case TBuildResult::Added:
        return Out.Dir;
    case TBuildResult::Joined:
        // In a backup a folder is at its own whole path: the one already
        // there is an ancestor made for another top-level folder's chain,
        // or the same folder named twice, and nothing is left out by joining.
        if (State.BackupMode && TopLevel) return Out.Dir;
        // Elsewhere a second folder of the same name where this one would go
        // (at the root: "Data" from two places, or "backid"): its contents
        // join the folder already there, and that is said.
        DebugOut(QStringLiteral("A folder named ") + PrintableText(Name) +
                 QStringLiteral(" is already in the image there; the contents of ") +
                 PrintableText(Folder) + QStringLiteral(" join it"));
        Reject(Folder, RejectedPathMarker,
               QStringLiteral("another folder of that name is already there; its files join "
                              "that folder"));
        return Out.Dir;
    case TBuildResult::LeftOut:
        // Nothing below this node goes into the image.
        if (Out.Verdict.Rule == TEntryRule::NameProblem)
            // A control character, a direction override.
            DebugOut(QStringLiteral("Folder name cannot be carried by the image and will be "
                                    "omitted ") +
                     PrintableText(Folder));
        else if (Out.Verdict.Rule == TEntryRule::FolderPathLength)
            DebugOut(QStringLiteral("Folder path is %1 characters long, more than the %2 "
                                    "allowed; the folder will be omitted ")
                         .arg(Out.Verdict.FolderLength)
                         .arg(FolderPathLimit) +
                     PrintableText(Folder));
        else
            DebugOut(QStringLiteral("Folder name is too long for the image and will be "
                                    "omitted ") +
                     PrintableText(Folder));
        Reject(Folder, RejectedPathMarker, QString::fromStdString(Out.Reason));
        return nullptr;
    default:
        // The image tree is full: nothing below goes in, and all of it is
        // recorded as left out.
        ImageIsFull(Node, Folder);
        return nullptr;
    }
}

TDEntry *TMainLogic::AddMadeFolder(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node) {
    // On the disc where the project shows it, under its caption.
    const QString Name = JolietComponent(Node->Caption);
    if (Name != Node->Caption)
        DebugOut(QStringLiteral("Folder ") + PrintableText(Node->Caption) +
                 QStringLiteral(" renamed to ") + PrintableText(Name) +
                 QStringLiteral(" to comply with Joliet standard"));
    const TBuildOutcome Out =
        Builder.AddFolder(ParentDir, std::string_view(), Name.toStdString(), nullptr);
    if (Out.In()) return Out.Dir;
    const QString Where = ProjectFolderPath(Node);
    DebugOut(QStringLiteral("Folder could not be added to the image and will be omitted ") +
             PrintableText(Where));
    if (Out.Result == TBuildResult::LeftOut)
        RejectSubtree(Node, Where, QString::fromStdString(Out.Reason));
    else if (Out.Result == TBuildResult::Full)
        ImageIsFull(Node, Where);
    else
        RejectSubtree(Node, Where,
                      QStringLiteral("the image cannot hold its name (too long for a directory "
                                     "record)"));
    return nullptr;
}

void TMainLogic::AddFileToImage(TImageBuilder &Builder, TDEntry *Dir, const QString &Folder,
                                const QString &Path) {
    const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
    const QString FileFolder = Path.left(Slash + 1);
    const QString FileName = Path.mid(Slash + 1);
    // The name as the image (and the history) carries it.
    const QString Carried = CarriedName(FileName);
    const QString Shown = PrintableText(Folder + QLatin1Char('/') + FileName);
    // A file is recorded in the folder it is in (a file dropped into the
    // project may come from anywhere).
    const auto LeaveOut = [&](const QString &Reason) {
        Reject(JolietPath(FileFolder.size() > 1 ? FileFolder.chopped(1) : FileFolder), Carried,
               Reason);
    };
    // Said once the rules take the file, before anything else is said of it.
    bool CarriedTold = false;
    const auto TellCarried = [&] {
        if (CarriedTold || Carried == FileName) return;
        CarriedTold = true;
        DebugOut(QStringLiteral("File ") + Shown +
                 QStringLiteral(" is not all UTF-8; its bytes are carried as Latin-1: ") +
                 PrintableText(Carried));
    };
    const std::string Source = LocalNameBytes(Path).toStdString();
    AddFileRefusal_.clear();
    const TBuildOutcome Out = Builder.AddFile(
        Dir, Folder.toStdString(), Carried.toStdString(), Source, [&](TSearchRec &Rec) {
            TellCarried();
            // With Rock Ridge a symbolic link goes in as the link it is.
            return Burner1.RockRidge ? FindLinkOrRecord(Source, Rec) : FindFirstRecord(Source, Rec);
        });
    if (Out.Result != TBuildResult::LeftOut) TellCarried();
    bool Inserted = false;
    switch (Out.Result) {
    case TBuildResult::LeftOut:
        switch (Out.Verdict.Rule) {
        case TEntryRule::FilePathLength:
            DebugOut(QStringLiteral("File path is %1 characters long (folder %2, name %3), "
                                    "more than the %4 allowed. File will be omitted ")
                         .arg(Out.Verdict.FolderLength + Out.Verdict.NameLength)
                         .arg(Out.Verdict.FolderLength)
                         .arg(Out.Verdict.NameLength)
                         .arg(FilePathLimit) +
                     Shown);
            break;
        case TEntryRule::JolietCharacter:
            DebugOut(QStringLiteral("File does not comply with Joliet standard and will "
                                    "be omitted ") +
                     Shown);
            break;
        case TEntryRule::NameProblem:
            DebugOut(QStringLiteral("File name cannot be carried by the image and will be "
                                    "omitted ") +
                     Shown);
            break;
        default:
            DebugOut(QStringLiteral("File name is too long for the image and will be "
                                    "omitted ") +
                     Shown);
            break;
        }
        LeaveOut(QString::fromStdString(Out.Reason));
        break;
    case TBuildResult::AlreadyThere:
        // The same file named twice: it is in the image once.
        Inserted = true;
        break;
    case TBuildResult::NameClash:
        // Another file of that name got there first (two folders of one
        // name joined): this one would be lost silently.
        DebugOut(QStringLiteral("A file of that name is already in the folder. "
                                "File will be omitted ") +
                 Shown);
        LeaveOut(QStringLiteral("a file of that name is already in the folder"));
        break;
    case TBuildResult::Unreadable:
        DebugOut(QStringLiteral("File ") + PrintableText(Path) +
                 QStringLiteral(" no longer exists and will be omitted"));
        LeaveOut(QStringLiteral("it no longer exists"));
        CountProgressTick();
        break;
    case TBuildResult::Added:
        Out.File->Tag = ProjectFileTag;
        DebugOut(QStringLiteral("Adding file ") + PrintableText(FileFolder + FileName));
        Inserted = true;
        CountProgressTick();
        break;
    default:
        if (!AddFileRefusal_.isEmpty()) {
            LeaveOut(AddFileRefusal_);
        } else if (Out.Result == TBuildResult::Full) {
            if (State.ImageLimit.isEmpty()) State.ImageLimit = ImageFullText();
            LeaveOut(ImageFullText());
        } else if (Out.Result == TBuildResult::TooLarge) {
            LeaveOut(QStringLiteral("it is 1 TiB or larger; no disc holds it"));
        } else {
            LeaveOut(QStringLiteral("the image cannot hold its name (too long for a "
                                    "directory record)"));
        }
        CountProgressTick();
        break;
    }
    // A backup counts what it writes: a run whose every candidate was left
    // out has nothing to write.
    if (Inserted || !State.BackupMode) ++State.FileCount;
}

void TMainLogic::AddNodeToImage(TImageBuilder &Builder, TDEntry *ParentDir, TProjectNode *Node) {
    QString Folder;
    TDEntry *Dir = ParentDir;
    if (!Node->Data.SourcePath.isEmpty()) {
        // The path as the image carries it, Joliet-safe.
        Folder = JolietPath(Node->Data.SourcePath);
        Dir = AddSourceFolder(Builder, ParentDir, Node, Folder);
        if (!Dir) return;
    } else if (Node != Project.Root()) {
        Dir = AddMadeFolder(Builder, ParentDir, Node);
        if (!Dir) return;
    }

    // What the folder walk found and could not take, and what was dropped
    // on the folder that no disc can hold.
    for (qsizetype I = 0; I < Node->Data.LeftOutNames.size(); ++I) {
        const QString &Left = Node->Data.LeftOutNames[I];
        const QString &Why = Node->Data.LeftOutReasons.value(I);
        if (Left.contains(QLatin1Char('/'))) {
            const QFileInfo Dropped(Left);
            Reject(JolietPath(Dropped.path()), CarriedName(Dropped.fileName()), Why);
        } else {
            Reject(Folder, Left.isEmpty() ? RejectedPathMarker : CarriedName(Left), Why);
        }
    }

    for (const auto &C : Node->Children())
        AddNodeToImage(Builder, Dir, C.get());

    for (const TProjectFile &File : std::as_const(Node->Data.Files)) {
        if (File.Marked) {
            AddFileToImage(Builder, Dir, Folder, File.Path);
            continue;
        }
        const QString &Path = File.Path;
        const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
        const QString FileName = Path.mid(Slash + 1);
        if (Folder.size() + FileName.size() < 126)
            DebugOut(QStringLiteral("Importing file ") +
                     PrintableText(Path.left(Slash + 1) + FileName) +
                     QStringLiteral(" from earlier session"));
    }
}

} // namespace qb

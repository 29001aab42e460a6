/*
 * Reads each session of the disc in the drive into a tree of nodes and file rows with their
 * display texts (Load, ReadSession, Fill), and tracks the selected node and the six status panels.
 * It restores what the user picks in two stages. First a plan: the node's session is imported
 * again into Image_ and a list of steps is built (PlanEntries, PlanNode, PlanFolder). Then a run
 * carries out those steps relative to open folder descriptors (Run), and Report tells the user
 * what failed. The steps point at entries of Image_, and each import clears Image_ first.
 * RunAndReport therefore runs and reports a plan with no import in between.
 */
#include "SessionBrowser.h"

#include "ExtractTarget.h"
#include "HistoryLog.h"
#include "ImageExtract.h"
#include "RestoreTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace qb {

namespace {

// One disc block. The primary volume descriptor buffer is one block of this size.
constexpr uint32_t kSector = 2048;

QString SessionText(int Session) {
    // Session numbers are padded to three digits: 7 gives "007".
    return QStringLiteral("%1").arg(Session, 3, 10, QLatin1Char('0'));
}

QString FromStd(const std::string &S) {
    return QString::fromStdString(S);
}

// The locale's size and date texts.  A load makes them for every file of
// every session: the locale, its formats and the local clock are made once.
struct TEntryTexts {
    TLocalClock Clock;
    QLocale Locale;
    QString TimeFormat; // the long time format without the time zone
    TEntryTexts() {
        // Clearing OmitGroupSeparator makes toString group thousands, e.g. 12345 becomes "12,345"
        // in an English locale.
        Locale.setNumberOptions(Locale.numberOptions() & ~QLocale::OmitGroupSeparator);
        // The disc records no time zone.
        TimeFormat = Locale.timeFormat(QLocale::LongFormat);
        // Every 't' (Qt's time-zone letter) is dropped, and the gap it leaves at the end is
        // trimmed.
        TimeFormat.remove(QLatin1Char('t'));
        TimeFormat = TimeFormat.trimmed();
    }
    QString Kilobytes(int64_t Bytes) const {
        // Sizes are rounded up: 1 byte gives 1 KB, 1024 gives 1 KB, 1025 gives 2 KB.
        const int64_t KB = Bytes / 1024 + (Bytes % 1024 ? 1 : 0);
        // "#,###" shows nothing for zero.
        return (KB == 0 ? QString() : Locale.toString(qlonglong(KB))) + QStringLiteral(" KB");
    }
    QString Date(const QDateTime &When) const {
        QString Text = Locale.toString(When.date(), QLocale::ShortFormat);
        // A time of exactly midnight shows the date alone, so a file written at 00:00:00 shows no
        // time.
        if (When.time() == QTime(0, 0)) return Text;
        return Text + QLatin1Char(' ') + When.time().toString(TimeFormat);
    }
};

// Reads a little-endian 32-bit number.
uint32_t LE32(const uint8_t *P) {
    return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// Builds the node's entries and child folders from an image directory.
void Fill(TSessionNode &Node, const TDEntry *Dir, TEntryTexts &Texts) {
    for (const TFEntry *E = Dir->FirstEntry; E; E = E->Next) {
        TSessionEntry Row;
        Row.ImageName = FromStd(E->LongName);
        Row.IsFolder = E->Dir != nullptr;
        Row.Name = FromStd(LocalName(E));
        if (!Row.IsFolder) {
            Row.Size = E->FileSize;
            Row.Modified = ToQDateTime(E->DateTime, Texts.Clock);
            Row.SizeText = Texts.Kilobytes(Row.Size);
            Row.DateText = Texts.Date(Row.Modified);
        }
        Node.Entries.append(Row);
        if (Row.IsFolder) {
            auto Child = std::make_unique<TSessionNode>();
            Child->Text = Row.ImageName;
            Child->Parent = &Node;
            Child->Session = Node.Session;
            Fill(*Child, E->Dir, Texts);
            Node.Children.push_back(std::move(Child));
        }
    }
}

// Collects the burner's error lines while it lives, passing every line on
// to the handler that was there before.
class TErrorLines {
public:
    // The burner's handler is swapped for one that records lines of message types 0 and 4 and
    // still forwards every message. The destructor puts the previous handler back, so lines are
    // only collected within the object's scope. The handler captures this, so the object must stay
    // where it was made.
    explicit TErrorLines(TNCDBurner &B) : B_(B), Previous_(B.OnDebugMessage) {
        B_.OnDebugMessage = [this](TSCSIDevice *Sender, const std::string &M, int Type) {
            if (Type == 0 || Type == 4) Lines_ << FromStd(M);
            if (Previous_) Previous_(Sender, M, Type);
        };
    }
    ~TErrorLines() { B_.OnDebugMessage = Previous_; }
    // Only the last collected line is kept as the error, or empty when none came.
    QString Last() const { return Lines_.isEmpty() ? QString() : Lines_.last(); }

private:
    TNCDBurner &B_;
    TOnDebugMsg Previous_;
    QStringList Lines_;
};

// Files(1) gives "1 file", Files(3) gives "3 files".
QString Files(qsizetype N) {
    return N == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(N);
}

QString ReadFailure(const TNCDBurner &B) {
    return B.LastError.empty() ? QStringLiteral("it could not be read from the disc")
                               : QStringLiteral("it could not be read from the disc (%1)")
                                     .arg(FromStd(B.LastError));
}

} // namespace

// ---- Nodes -----------------------------------------------------------------

const TSessionNode *TSessionNode::Top() const {
    // The topmost node, the one without a Parent, is the session node.
    const TSessionNode *N = this;
    while (N->Parent)
        N = N->Parent;
    return N;
}

QString TSessionNode::PathInSession() const {
    // Backslash-joined names from below the session down to this node; a session node gives an
    // empty path. For folder B in folder A of session "003", this gives "\A\B", and FullPath gives
    // "003\A\B".
    QString Path;
    for (const TSessionNode *N = this; N->Parent; N = N->Parent)
        Path.prepend(QLatin1Char('\\') + N->Text);
    return Path;
}

QString TSessionNode::FullPath() const {
    return Top()->Text + PathInSession();
}

TSessionNode *TSessionNode::Child(const QString &Name) const {
    // A linear search that returns the first child whose Text matches exactly.
    for (const auto &C : Children)
        if (C->Text == Name) return C.get();
    return nullptr;
}

int TRestoreJob::FilesPlanned() const {
    int N = 0;
    // Only Extract steps count, not the target or folder steps.
    for (const TRestoreStep &S : Steps)
        if (S.Kind == TRestoreStep::Extract) ++N;
    return N;
}

// ---- Texts -------------------------------------------------------------

int64_t SessionMegabytes(uint32_t Blocks) {
    // Whole megabytes of 2048-byte blocks: blocks / 512.  A DVD session
    // holds more than 4095 of them, so the whole number counts.
    const int64_t MB = int64_t(Blocks) >> 9;
    // A session smaller than a megabyte still shows 1: 300 blocks gives 1, and 1536 blocks gives
    // 3.
    return MB == 0 ? 1 : MB;
}

QString KilobyteText(int64_t Bytes) {
    // Each call builds a fresh locale and clock, unlike Fill, which shares one TEntryTexts across
    // a whole load.
    return TEntryTexts().Kilobytes(Bytes);
}

QString EntryDateText(const QDateTime &When) {
    return TEntryTexts().Date(When);
}

QString MsfText(int M, int S, int F) {
    return QStringLiteral("%1:%2.%3")
        .arg(M, 2, 10, QLatin1Char('0'))
        .arg(S, 2, 10, QLatin1Char('0'))
        .arg(F, 2, 10, QLatin1Char('0'));
}

QString StartText(uint32_t Block) {
    // The 150-frame offset is CD addressing's two-second lead, at 75 frames a second. Block 0
    // gives "00:02.00", and block 4350 gives 4500 frames, "01:00.00".
    const int64_t Frames = int64_t(Block) + 150;
    return MsfText(int(Frames / 4500), int(Frames / 75 % 60), int(Frames % 75));
}

QStringList DiscPanels(const TMainState &State) {
    QLocale L;
    L.setNumberOptions(L.numberOptions() & ~QLocale::OmitGroupSeparator);
    // These four texts fill panels 0–3. Load appends two empty ones, which Select fills as panels
    // 4 and 5.
    return {QStringLiteral("Medium ") + State.DiscTypeText,
            QStringLiteral("Size ") + QString::number(State.TotalMB) + QStringLiteral(" Mb."),
            QStringLiteral("Used ") + L.toString(double(State.UsedMBExact), 'f', 1) +
                QStringLiteral(" Mb."),
            QStringLiteral("Free ") + L.toString(double(State.FreeMB), 'f', 1) +
                QStringLiteral(" Mb.")};
}

// ---- Browsing ----------------------------------------------------------------

std::optional<uint32_t> SessionFirstBlock(TNCDBurner &Burner, int Session) {
    return Burner.SessionStartOf(Session);
}

// Six panels exist from the start, so Select can write indices 4 and 5 even before the first Load.
TSessionBrowser::TSessionBrowser(TNCDBurner &Burner, IDialogs &Dialogs)
    : Panels(6), Burner_(Burner), Dialogs_(Dialogs) {}

namespace {

// Session S of the disc as a node, read into Image: null when the disc has
// no such session; a node without folders, and Failure set, when its
// directory could not be read.
std::unique_ptr<TSessionNode> ReadSession(TNCDBurner &Burner, TIsoImage &Image, int S,
                                          TEntryTexts &Texts, std::optional<QString> &Failure) {
    // No start block, an unreadable descriptor (16 blocks into the session) or a volume size of
    // zero all mean the session is skipped.
    const auto Block = SessionFirstBlock(Burner, S);
    if (!Block) return nullptr;
    // The session's primary volume descriptor says how big it is.
    uint8_t Pvd[kSector] = {};
    if (!Burner.Read10(*Block + 16, 1, Pvd, sizeof Pvd)) return nullptr;
    // The session's size in blocks is read little-endian from byte 80 of the descriptor.
    const uint32_t VolumeBlocks = LE32(Pvd + 80);
    if (VolumeBlocks == 0) return nullptr;

    auto Node = std::make_unique<TSessionNode>();
    Node->Text = SessionText(S);
    Node->Session = S;
    Node->StartBlock = *Block;
    Node->Start = StartText(*Block);
    Node->SizeMB = SessionMegabytes(VolumeBlocks);

    // Image is emptied first, so after the import it holds only session S.
    Image.ClearAll();
    bool Imported = false;
    QString Error;
    {
        TErrorLines Errors(Burner);
        Imported = Burner.ImportSessionAt(Image, Node->StartBlock, S, Image.RootDir());
        Error = Errors.Last();
    }
    if (!Imported) {
        Failure = Error.isEmpty() ? FromStd(Burner.LastError) : Error;
        // A failed import still gives a node, without rows or children, so the session shows in
        // the tree.
        return Node;
    }
    Fill(*Node, Image.RootDir(), Texts);
    return Node;
}

} // namespace

TTask<> TSessionBrowser::Load(TMainState State, TJobRunner *Runner, TLoadProgress Progress) {
    // The tree is dropped before the disc is read again. Current_ is cleared with it, so no
    // pointer into the old nodes is kept.
    Sessions_.clear();
    Current_ = nullptr;
    Panels = DiscPanels(State);
    Panels << QString() << QString();

    const TDisc Disc = co_await OffOrHere(Runner, [this] { return Burner_.GetDiscInformation(); });
    if (!Disc.Ready) co_return;
    TEntryTexts Texts;
    // Sessions 1 to 3 give Total 3. If LastSession is below FirstSession, Total is 0 and the loop
    // does not run.
    const int Total = std::max(0, int(Disc.LastSession) - int(Disc.FirstSession) + 1);
    // The S >= 1 test means a first session of 0 reads nothing.
    for (int S = Disc.FirstSession; S >= 1 && S <= Disc.LastSession; ++S) {
        // Progress is (sessions done, total) before each read, and (Total, Total) at the end, but
        // only when the load was not cancelled.
        if (Progress) Progress(S - Disc.FirstSession, Total);
        if (Runner && Runner->CancelAsked()) break;
        // The disc is read, and the session's node made, on the job thread;
        // the node joins the browser's sessions here.
        std::optional<QString> Failure;
        // Failure is captured by reference. That is safe because the coroutine resumes only after
        // the job has returned.
        std::unique_ptr<TSessionNode> Node =
            co_await OffOrHere(Runner, [this, S, &Texts, &Failure] {
                return ReadSession(Burner_, Image_, S, Texts, Failure);
            });
        // Sessions the disc does not have, or whose descriptor says nothing, are skipped without a
        // message.
        if (!Node) continue;
        Sessions_.push_back(std::move(Node));
        if (Failure)
            Dialogs_.ShowMessage(QStringLiteral("Error importing session %1.\r\n\r\n").arg(S) +
                                 QStringLiteral("Error was - \r\n\r\n") + *Failure);
    }
    if (Progress && !(Runner && Runner->CancelAsked())) Progress(Total, Total);
    if (!Sessions_.empty()) Select(Sessions_.front().get());
}

TSessionNode *TSessionBrowser::Current() const {
    // With nothing selected, the first session is taken as current, or null when there are none.
    if (Current_) return Current_;
    return Sessions_.empty() ? nullptr : Sessions_.front().get();
}

void TSessionBrowser::Select(TSessionNode *Node) {
    if (!Node) return;
    Current_ = Node;
    // Only a session node rewrites panels 4 and 5; selecting a folder keeps the panels of the last
    // session selected.
    if (Node->IsSession()) {
        Panels[4] = QStringLiteral("Track start: ") + Node->Start;
        Panels[5] =
            QStringLiteral("Size: ") + QString::number(Node->SizeMB) + QStringLiteral(" Mb.");
    }
}

// ---- Restoring -------------------------------------------------------------

bool TSessionBrowser::TargetChosen(const QString &Target) {
    if (!Target.isEmpty()) return true;
    Dialogs_.MessageBox(QStringLiteral("No destination folder selected"), QStringLiteral("Error"),
                        TMsgIcon::Warning, TMsgButton::Ok);
    return false;
}

// Job.Session is set even when the import fails, so the failure and later texts name the session.
bool TSessionBrowser::ImportFor(const TSessionNode *Top, TRestoreJob &Job) {
    Job.Session = Top->Session;
    Image_.ClearAll();
    TErrorLines Errors(Burner_);
    // The session is found again on the disc in the drive now, which may
    // not be the one the tree was read from.
    const auto Start = SessionFirstBlock(Burner_, Top->Session);
    if (Start && Burner_.ImportSessionAt(Image_, *Start, Top->Session, Image_.RootDir()))
        return true;
    QString Why = Errors.Last();
    if (Why.isEmpty()) Why = FromStd(Burner_.LastError);
    // The failure is recorded under the session's own text. The caller then returns the job
    // without any steps, so running it restores nothing and Report shows only this failure.
    Job.Failures.append(
        {Top->Text,
         QStringLiteral("session %1 could not be read from the disc "
                        "in the drive%2")
             .arg(Top->Session)
             .arg(Why.isEmpty() ? QString() : QStringLiteral(" (") + Why + QLatin1Char(')'))});
    return false;
}

std::optional<TRestoreJob> TSessionBrowser::PlanEntries(const QList<TSessionEntry> &Rows,
                                                        const QString &Target) {
    // The target is checked first. Then any folder among the rows refuses the whole request,
    // before the current node is even looked at.
    if (!TargetChosen(Target)) return std::nullopt;
    for (const TSessionEntry &R : Rows)
        if (R.IsFolder) {
            Dialogs_.MessageBox(QStringLiteral("You have selected folders for extraction.\n"
                                               "Folders must be extracted from the left most pane "
                                               "of this screen."),
                                MainCaption, TMsgIcon::Information, TMsgButton::Ok);
            return std::nullopt;
        }
    const TSessionNode *Node = Current();
    // No current node or no rows gives no job at all, and no message.
    if (!Node || Rows.isEmpty()) return std::nullopt;

    TRestoreJob Job;
    Job.TargetFolder = Target;
    Job.KeepSetId = KeepSetId;
    if (!ImportFor(Node->Top(), Job)) return Job;
    // MakeTarget always comes first, so Run has the target open before any Extract step is placed.
    Job.Steps.append({TRestoreStep::MakeTarget, Target, Target});
    const QString Folder = Node->PathInSession();
    const TDEntry *Dir = Image_.FindDir(Folder.toStdString());
    for (const TSessionEntry &R : Rows) {
        const QString Entry = Node->FullPath() + QLatin1Char('\\') + R.Name;
        // Once the folder itself is gone from the session, every row fails with the same reason.
        if (!Dir) {
            Job.Failures.append({Entry, QStringLiteral("its folder %1 is no longer in session %2 "
                                                       "of the disc in the drive")
                                            .arg(Folder, QString::number(Job.Session))});
            continue;
        }
        const TFEntry *File = Image_.FindFile(Dir, R.ImageName.toStdString());
        // A name that is now a folder in the image counts as no longer there.
        if (!File || File->Dir) {
            Job.Failures.append({Entry, QStringLiteral("it is no longer in session %1 of the disc "
                                                       "in the drive")
                                            .arg(Job.Session)});
            continue;
        }
        QString Why;
        // The file is written straight into the target under its local name. SafeExtractPath may
        // refuse the name, and its reason becomes the failure.
        const auto Path = SafeExtractPath(Target, R.Name, &Why);
        if (!Path) {
            Job.Failures.append({Entry, Why});
            continue;
        }
        Job.Steps.append({TRestoreStep::Extract, Entry, *Path, File, File->FileSize});
        Job.TopLevel << *Path;
        Job.TotalBytes += File->FileSize;
    }
    return Job;
}

// Steps come depth first. The folder's MakeFolder step comes first, then each child folder's whole
// plan, then the folder's own files. Run's stack of open folders relies on this order.
void TSessionBrowser::PlanFolder(const TSessionNode *Node, const QString &Into, TRestoreJob &Job) {
    const QString Entry = Node->FullPath();
    const TDEntry *Dir = Image_.FindDir(Node->PathInSession().toStdString());
    if (!Dir) {
        Job.Failures.append({Entry, QStringLiteral("the folder is no longer in session %1 of the "
                                                   "disc in the drive")
                                        .arg(Job.Session)});
        return;
    }
    QString Why;
    const TFEntry *Self = FolderEntry(Dir);
    // The folder is named by its own entry's local name when the image has one, else by the node's
    // Text.
    const auto Own = SafeExtractPath(Into, Self ? FromStd(LocalName(Self)) : Node->Text, &Why);
    if (!Own) {
        Job.Failures.append({Entry, Why});
        return;
    }
    Job.Steps.append({TRestoreStep::MakeFolder, Entry, *Own, FolderEntry(Dir)});
    // Only folders made directly in the target are top-level results.
    if (Into == Job.TargetFolder) Job.TopLevel << *Own;
    for (const auto &Child : Node->Children)
        PlanFolder(Child.get(), *Own, Job);
    for (const TFEntry *E = Dir->FirstEntry; E; E = E->Next) {
        // Subfolders were planned above from the node's children; here only files are taken.
        if (E->Dir) continue;
        const QString Name = FromStd(LocalName(E));
        const QString FileEntry = Entry + QLatin1Char('\\') + Name;
        const auto Path = SafeExtractPath(*Own, Name, &Why);
        if (!Path) {
            Job.Failures.append({FileEntry, Why});
            continue;
        }
        Job.Steps.append({TRestoreStep::Extract, FileEntry, *Path, E, E->FileSize});
        Job.TotalBytes += E->FileSize;
    }
}

std::optional<TRestoreJob> TSessionBrowser::PlanNode(const TSessionNode *Node,
                                                     const QString &Target) {
    // No target chosen gives a message and no job; a null node gives no job silently.
    if (!TargetChosen(Target) || !Node) return std::nullopt;
    TRestoreJob Job;
    Job.TargetFolder = Target;
    Job.KeepSetId = KeepSetId;
    if (!ImportFor(Node->Top(), Job)) return Job;
    Job.Steps.append({TRestoreStep::MakeTarget, Target, Target});
    // For a session, each child folder goes to the target. Its root files are only counted into
    // RootFilesLeft, so Report can point to the list.
    if (Node->IsSession()) {
        // Each of the session's folders; the files in its root stay.
        for (const auto &Child : Node->Children)
            PlanFolder(Child.get(), Target, Job);
        for (const TSessionEntry &E : Node->Entries)
            if (!E.IsFolder) ++Job.RootFilesLeft;
    } else {
        PlanFolder(Node, Target, Job);
    }
    return Job;
}

void TSessionBrowser::Run(TRestoreJob &Job, const TRestoreProgress &Progress,
                          const std::atomic<bool> *Stop) {
    int64_t Done = 0;
    // Folders that could not be made: what lies below them is not tried.
    QStringList Failed;
    auto Below = [&](const QString &Path) {
        // A trailing '/' is added before the prefix test, so a failed "/x/a" covers "/x/a/f" but
        // not "/x/ab".
        for (const QString &F : Failed)
            if (Path.startsWith(F + QLatin1Char('/'))) return true;
        return false;
    };
    int Skipped = 0;
    // The target and the folders from it down to the one in use, open: each
    // step is planned after the folder it goes in, and a folder's files
    // after its subfolders.  What a step makes is made relative to its
    // folder, never by path, so that a folder swapped for a link while the
    // restore runs cannot send it elsewhere.
    struct TOpenFolder {
        QString Path;
        TUniqueFd Fd;
        const TFEntry *Facts = nullptr; // a restored folder's own entry
    };
    std::vector<TOpenFolder> Open;
    // A folder left is filled: it gets its own mode and time now (writing a
    // file changes its folder's time, and a folder without write permission
    // is still filled), the deepest first.
    auto Leave = [&] {
        // A folder's mode and time are set from its image entry only when it has one. The target
        // has none and is left as it is.
        if (const TFEntry *F = Open.back().Facts)
            RestoreFacts(Open.back().Fd.get(), F->Unix, F->DateTime, Job.KeepSetId);
        Open.pop_back();
    };
    // Trailing slashes are stripped, keeping a lone "/". The target's open path can then equal the
    // folder Place computes, e.g. "/home/u/" becomes "/home/u".
    auto Bare = [](QString Path) {
        while (Path.size() > 1 && Path.endsWith(QLatin1Char('/')))
            Path.chop(1);
        return Path;
    };
    auto Place = [&](const QString &Target, TTargetKind Kind) {
        // A slash at index 0 means the parent is the root. Otherwise the parent is everything
        // before the last slash.
        const qsizetype Slash = Target.lastIndexOf(QLatin1Char('/'));
        const QString Folder = Slash == 0 ? QStringLiteral("/") : Target.left(Slash);
        // Open folders are left (and their facts restored) until the step's parent is on top. If
        // it was never opened, the stack empties and the step fails as "not open".
        while (!Open.empty() && Open.back().Path != Folder)
            Leave();
        if (Open.empty()) {
            TExtractionPath None;
            None.Why = QFile::encodeName(Folder).toStdString() + " is not open";
            return None;
        }
        return ExtractionPathAt(Open.back().Fd.get(), QFile::encodeName(Folder).toStdString(),
                                {QFile::encodeName(Target.mid(Slash + 1)).toStdString()}, Kind);
    };
    for (qsizetype I = 0; I < Job.Steps.size(); ++I) {
        const TRestoreStep &S = Job.Steps[I];
        if (Stop && Stop->load()) {
            Job.Cancelled = true;
            // The current step and all later ones count as not tried, but only Extract steps are
            // counted.
            for (qsizetype J = I; J < Job.Steps.size(); ++J)
                if (Job.Steps[J].Kind == TRestoreStep::Extract) ++Job.NotTried;
            break;
        }
        // Steps below a failed folder report no progress and add nothing to Done. Skipped Extract
        // steps are summed into one failure at the end.
        if (Below(S.Target)) {
            if (S.Kind == TRestoreStep::Extract) ++Skipped;
            continue;
        }
        if (Progress) Progress(Done, Job.TotalBytes, S.Entry);
        switch (S.Kind) {
        case TRestoreStep::MakeTarget: {
            // The target is the user's choice (reached through links, if
            // its path has them); below it everything is made relative to
            // the open folder it goes in.
            while (!Open.empty())
                Leave();
            TExtractionPath Root;
            // Only the target is made by path. If mkpath fails, Root stays not Ok and the target
            // counts as failed.
            if (QDir().mkpath(S.Target))
                Root = ExtractionPath(QFile::encodeName(S.Target).toStdString(), {},
                                      TTargetKind::Folder);
            if (Root.Ok) {
                Open.push_back({Bare(S.Target), std::move(Root.Self)});
            } else {
                Job.Failures.append({S.Entry, QStringLiteral("the folder could not be created")});
                Failed << S.Target;
            }
            break;
        }
        case TRestoreStep::MakeFolder: {
            TExtractionPath P = Place(S.Target, TTargetKind::Folder);
            if (P.Ok) {
                ++Job.FoldersMade;
                // The folder's entry is kept with it, so Leave can set its mode and time once its
                // contents are done.
                Open.push_back({S.Target, std::move(P.Self), S.File});
            } else {
                Job.Failures.append({S.Entry, FromStd(P.Why)});
                Failed << S.Target;
            }
            break;
        }
        case TRestoreStep::Extract: {
            QString Why;
            // Whether the step makes a link comes from the image entry, not from what is on disk.
            const bool Link = IsImageLink(S.File);
            // A file over nothing or over a file, a link over nothing or a
            // link; never through a link.
            TExtractionPath P = Place(S.Target, Link ? TTargetKind::Link : TTargetKind::File);
            if (!P.Ok) {
                Why = FromStd(P.Why);
            } else {
                // A file with its data, mode and time; an empty one; a link.
                bool ReadFailed = false;
                Why = FromStd(Burner_.ExtractItemAt(S.File, P.Parent.get(), P.Name, P.Path,
                                                    Job.KeepSetId, ReadFailed));
                // A failed disc read replaces whatever text the extraction returned with the
                // read-failure text.
                if (ReadFailed) Why = ReadFailure(Burner_);
            }
            if (Why.isEmpty())
                Job.Restored << S.Target;
            else
                Job.Failures.append({S.Entry, Why});
            // Done advances by the planned size even when the step failed, so progress still
            // reaches TotalBytes.
            Done += S.Size;
            break;
        }
        }
    }
    // The folders still open are left deepest first, which gives them their mode and time.
    while (!Open.empty())
        Leave();
    if (Skipped)
        Job.Failures.append({Job.TargetFolder, Files(Skipped) + QStringLiteral(" not restored: "
                                                                               "their folder could "
                                                                               "not be created")});
    // The last progress call carries an empty entry name.
    if (Progress) Progress(Done, Job.TotalBytes, QString());
}

void TSessionBrowser::Report(const TRestoreJob &Job) {
    // Every failure goes to the burner's log, however many there are; the message box shows at
    // most 15.
    for (const TRestoreFailure &F : Job.Failures)
        Burner_.DebugMsg(
            ">>> NOT RESTORED " + F.Entry.toStdString() + ": " + F.Reason.toStdString(), 0);
    if (Job.Failures.isEmpty() && !Job.Cancelled) {
        // A clean run stays silent, unless nothing at all was made and the session had only root
        // files.
        if (Job.Restored.isEmpty() && Job.FoldersMade == 0 && Job.RootFilesLeft > 0)
            Dialogs_.MessageBox(QStringLiteral("Session %1 holds no folders.\r\nIts files are "
                                               "restored by dragging them from the list.")
                                    .arg(SessionText(Job.Session)),
                                MainCaption, TMsgIcon::Information, TMsgButton::Ok);
        return;
    }
    // The count comes first, e.g. "1 file was restored to /x." or "0 files were restored to /x.".
    QString Text = Files(Job.Restored.size()) +
                   (Job.Restored.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
                   QStringLiteral(" restored to ") + Job.TargetFolder + QLatin1Char('.');
    if (Job.Cancelled)
        Text += QStringLiteral("\r\nThe restore was cancelled: ") + Files(Job.NotTried) +
                QStringLiteral(" not tried.");
    if (!Job.Failures.isEmpty()) {
        Text += QStringLiteral("\r\n\r\nThese could not be restored:");
        const int Shown = 15;
        for (int I = 0; I < Job.Failures.size() && I < Shown; ++I)
            Text += QStringLiteral("\r\n") + Job.Failures[I].Entry + QStringLiteral(" - ") +
                    Job.Failures[I].Reason;
        if (Job.Failures.size() > Shown)
            Text += QStringLiteral("\r\n... and %1 more (the run log lists them all).")
                        .arg(Job.Failures.size() - Shown);
    }
    Dialogs_.MessageBox(Text, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
}

std::optional<TRestoreJob> TSessionBrowser::RunAndReport(std::optional<TRestoreJob> Job) {
    // Plans are run with no progress callback and no stop flag. A missing plan (the user was
    // already told, or there was nothing to do) is returned untouched.
    if (Job) {
        Run(*Job);
        Report(*Job);
    }
    return Job;
}

std::optional<TRestoreJob> TSessionBrowser::RestoreEntries(const QList<TSessionEntry> &Rows,
                                                           const QString &Target) {
    return RunAndReport(PlanEntries(Rows, Target));
}

std::optional<TRestoreJob> TSessionBrowser::RestoreNode(const TSessionNode *Node,
                                                        const QString &Target) {
    return RunAndReport(PlanNode(Node, Target));
}

} // namespace qb

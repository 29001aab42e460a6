// The "Session information" window's logic: every session of the disc in
// the drive as a folder tree read straight from the disc, what each folder
// holds, and restoring files, folders or whole sessions into a folder.
//
// Each session becomes a top-level node named by its number ("001"), with
// its folders below.  A node lists its entries (folders and files) in the
// image's order with the size and date texts the window shows.  Sessions are
// read into the browser's own image, never into the burner's (which holds the
// main window's project); restoring re-imports the session it needs there and
// copies files off the disc with ExtractFile.
//
// A restore is planned first (on the thread that owns the window: it may ask
// questions), then run (on any thread: it only reads the disc and writes
// files, reporting progress), then reported.  Whatever cannot be restored
// is listed with its reason; nothing that failed is counted as restored,
// and nothing is ever written outside the target folder.
#pragma once

#include "Dialogs.h"
#include "Job.h"
#include "MainState.h"
#include "NCDBurner.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

struct TSessionEntry {
    QString ImageName; // as the image holds it ("README.")
    QString Name;      // as it is shown and restored ("README")
    bool IsFolder = false;
    int64_t Size = 0;
    QDateTime Modified;
    QString SizeText; // "" for a folder, "2 KB" for a file of 1025 bytes
    QString DateText; // "" for a folder
};

class TSessionNode {
public:
    QString Text; // "001" for a session, the folder's name below
    TSessionNode *Parent = nullptr;
    int Session = 0;         // the session number of the node's session
    uint32_t StartBlock = 0; // session nodes: the session's first block
    QString Start;           // session nodes: "mm:ss.ff" of the first track
    int64_t SizeMB = 0;      // session nodes: megabytes of its volume
    QList<TSessionEntry> Entries;
    std::vector<std::unique_ptr<TSessionNode>> Children;

    bool IsSession() const { return Parent == nullptr; }
    const TSessionNode *Top() const;
    // The folder inside its session, "\Docs\Letters"; "" for the session.
    QString PathInSession() const;
    // "001\Docs\Letters".
    QString FullPath() const;
    // The child folder node of that name, or null.
    TSessionNode *Child(const QString &Name) const;
};

// ---- Texts -------------------------------------------------------------
// Megabytes of a volume of Blocks 2048-byte blocks (at least 1).
int64_t SessionMegabytes(uint32_t Blocks);
// "#,###" of the kilobytes (any part of one counting as a whole) + " KB".
QString KilobyteText(int64_t Bytes);
// The user's short date and long time; the time is left out at midnight.
QString EntryDateText(const QDateTime &When);
// "mm:ss.ff".
QString MsfText(int M, int S, int F);
// "mm:ss.ff" of a block address (the minutes go past 99 on a DVD).
QString StartText(uint32_t Block);
// The four disc panels: medium, size, used and free.
QStringList DiscPanels(const TMainState &State);

// The first block of a session of the disc in the drive (its first
// track's start in the table of contents), or nullopt when the disc has
// no such session.
std::optional<uint32_t> SessionFirstBlock(TNCDBurner &Burner, int Session);

// ---- Restoring -----------------------------------------------------------
struct TRestoreStep {
    enum TKind { MakeTarget, MakeFolder, Extract } Kind = Extract;
    QString Entry;  // "002\Docs\a.txt", for messages
    QString Target; // the path to create
    // The file, or the folder's own entry (its mode and times), when known.
    const TFEntry *File = nullptr;
    int64_t Size = 0;
};

struct TRestoreFailure {
    QString Entry;
    QString Reason;
};

struct TRestoreJob {
    QString TargetFolder;
    int Session = 0;
    QList<TRestoreStep> Steps;
    QStringList TopLevel;            // what the restore puts directly into the target
    QList<TRestoreFailure> Failures; // found while planning and while running
    QStringList Restored;            // files written, in order
    int FoldersMade = 0;
    int64_t TotalBytes = 0;
    int RootFilesLeft = 0; // a session's own files, which a session drop leaves
    bool Cancelled = false;
    int NotTried = 0;       // files left when the restore was cancelled
    bool KeepSetId = false; // set-user-ID and set-group-ID bits come back too
    int FilesPlanned() const;
};

// Bytes done, of the total, and the entry being restored.
using TRestoreProgress = std::function<void(int64_t Done, int64_t Total, const QString &Entry)>;

class TSessionBrowser {
public:
    TSessionBrowser(TNCDBurner &Burner, IDialogs &Dialogs);

    // Reads every session of the disc in the drive (the window's show
    // event).  The four disc panels come from State.  The disc is read on
    // Runner's job thread (null: here); Progress(sessions read, sessions on
    // the disc) is told here, between the sessions; a cancel asked of the
    // runner keeps the sessions read so far.
    using TLoadProgress = std::function<void(int Done, int Total)>;
    TTask<> Load(TMainState State, TJobRunner *Runner, TLoadProgress Progress = {});
    void Load(const TMainState &State) { RunHere(Load(State, nullptr)); }

    const std::vector<std::unique_ptr<TSessionNode>> &Sessions() const { return Sessions_; }
    // Whether the restores planned from now on give files and folders their
    // set-user-ID and set-group-ID bits: only when the user asks (a file a
    // stranger wrote should not come back as a privileged program).
    bool KeepSetId = false;
    // The six status panels.
    QStringList Panels;

    // The node last clicked or expanded; the first session before any.
    TSessionNode *Current() const;
    // A click on Node: it becomes current, and for a session panels 4 and 5
    // show its start and size.
    void Select(TSessionNode *Node);

    // A drop of list rows of the current node into Target.  nullopt when
    // nothing is to be done (no target, folder rows: the user is told).
    std::optional<TRestoreJob> PlanEntries(const QList<TSessionEntry> &Rows, const QString &Target);
    // A drop of a tree node: a folder with everything below it, or each
    // folder of a session.
    std::optional<TRestoreJob> PlanNode(const TSessionNode *Node, const QString &Target);
    // Creates the folders and extracts the files; Stop, when set, ends it
    // between files.  Asks nothing: safe on a worker thread.
    void Run(TRestoreJob &Job, const TRestoreProgress &Progress = {},
             const std::atomic<bool> *Stop = nullptr);
    // Tells the user what could not be restored (nothing when all was).
    void Report(const TRestoreJob &Job);

    // Plan, run and report in one go; nullopt as for the plan.
    std::optional<TRestoreJob> RestoreEntries(const QList<TSessionEntry> &Rows,
                                              const QString &Target);
    std::optional<TRestoreJob> RestoreNode(const TSessionNode *Node, const QString &Target);

private:
    std::optional<TRestoreJob> RunAndReport(std::optional<TRestoreJob> Job);
    bool ImportFor(const TSessionNode *Top, TRestoreJob &Job);
    void PlanFolder(const TSessionNode *Node, const QString &Into, TRestoreJob &Job);
    bool TargetChosen(const QString &Target);

    TNCDBurner &Burner_;
    TIsoImage Image_{TImageUse::Read}; // the session read last
    IDialogs &Dialogs_;
    std::vector<std::unique_ptr<TSessionNode>> Sessions_;
    TSessionNode *Current_ = nullptr;
};

} // namespace qb

// The logic of the "Define backup project" window (TForm5): the project's
// folder tree with its selection states, the excluded file types, the
// recorder, the backup size against the media size, and saving, loading and
// importing projects.  The window shows this state and forwards the user's
// commands here; questions go through the dialog interface.
#pragma once

#include "BackupProjectFile.h"
#include "Dialogs.h"
#include "Job.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace qb {

class IBackupDrives;

inline const QString BackupProjectFilter = QStringLiteral("Backup project (*.bpj)|*.bpj");

class TBackupProjectEditor : public QObject {
    Q_OBJECT
public:
    TBackupProjectEditor(IDialogs &Dialogs, IBackupDrives &Drives, QObject *Parent = nullptr);
    ~TBackupProjectEditor() override;

    // Where the open and save dialogs start.
    QString ProgramFolder;
    // A dragged folder inside this folder is reduced to its first level below
    // it; any other folder to its first level below "/".
    QString HomeFolder;

    // ---- What the window shows ----------------------------------------------
    TBackupNode *Root() const { return Project_.Root(); }
    const TBackupProject &Project() const { return Project_; }
    const QStringList &ExcludedTypes() const { return ExcludedTypes_; }
    const QStringList &DriveItems() const { return DriveItems_; }
    const QString &DriveText() const { return DriveText_; }
    bool CalculateOnChange() const { return CalculateOnChange_; }
    // "Write a catalog on the disc" of the project shown.
    bool WriteCatalog() const { return Project_.WriteCatalog; }
    int64_t BackupBytes() const { return BackupBytes_; }
    int GaugeMax() const { return GaugeMax_; }
    int GaugePosition() const { return GaugePosition_; }
    const QString &StatusText() const { return StatusText_; }
    // A folder walk or a size sum is running (on the editor's job thread):
    // the window refuses the user's input meanwhile, and so do the commands.
    bool Busy() const { return Jobs_.Running(); }
    // The file name of the project last chosen in the open dialog.
    const QString &LastOpenedName() const { return LastOpenedName_; }

    // ---- Commands -------------------------------------------------------------
    // The window is shown for a new project: empty tree and list, the root
    // named VolumeLabel; the drive list is copied on the first showing.
    void Begin(const QString &VolumeLabel);
    // Folders dropped on the tree: each is added with its top-level folder
    // (the whole tree of it); a folder deeper than its top-level folder
    // selects only itself and what lies below it.  A top-level folder already
    // in the project is not added twice: the drop adds to its selection.
    // The folders are walked as a job; the tree changes once the walk has
    // ended, and the size is summed in the same job.
    void AddFolders(const QStringList &Paths);
    // Files dropped on the excluded types: their extensions join the list.
    void ExcludeFiles(const QStringList &Paths);
    // The list as the user edited it.
    void SetExcludedTypes(const QStringList &Types);
    void SetCalculateOnChange(bool On);
    void SetWriteCatalog(bool On);

    // Node commands; on the root they refuse with a note.
    void DeselectNode(TBackupNode *Node);
    void SelectNode(TBackupNode *Node);
    void RemoveNode(TBackupNode *Node);
    void InvertSelection();

    // The user chose another recorder.
    void ChangeDrive(const QString &Device);
    // Sums the sizes of the selected folders' files (not excluded by type)
    // and shows them against the media size: a job over the selected
    // folders as they are when it starts.
    void CalculateSize();

    // "&Save project": true when saved (the window then closes).  Without
    // automatic calculation the size is summed first, as a job, and the save
    // goes on when it has ended (false here; CloseRequested tells a save).
    bool Save();
    // "&Load existing project": true when a project was loaded.
    bool Load();
    // "&Import from another project": true when the types were replaced.
    bool ImportExcludedTypes();

    // The folder a dragged folder is added with (see HomeFolder).
    static QString TopLevelFolder(const QString &Path, const QString &Home);
    // "#,##0.0" in the user's locale.
    static QString FormatMb(double Mb);

signals:
    void TreeReset();            // the tree was replaced or changed its shape
    void StatesChanged();        // selection states changed
    void ExcludedTypesChanged(); // the list was set by a command
    void DrivesChanged();        // drive list or the drive shown
    void CalculateOnChangeChanged(bool On);
    void WriteCatalogChanged(bool On); // set by Begin or Load
    void StatusChanged(const QString &Text);
    void GaugeChanged(int Position, int Maximum);
    // The progress panel: shown or hidden; Label, when not null, is its text.
    void ProgressShown(bool Visible, const QString &Label);
    void ProgressMoved(int Position);
    void BusyChanged(bool Busy);
    void CloseRequested();

public:
    // A folder's subfolders as a walk found them, in name order.
    struct TFolderScan {
        QString Name;
        std::vector<TFolderScan> Subfolders;
    };

private:
    class TTicker;
    // A dropped folder, its top-level folder and the walk of that.
    struct TDropScan {
        QString Dragged, Top;
        TFolderScan Tree;
    };
    TTask<> AddFoldersJob(QStringList Paths);
    TTask<> SumJob();
    TTask<> SumThenSave();
    bool SaveNow();
    static void Scan(const QString &Path, TFolderScan &Into, TTicker &Ticker);
    void Merge(TBackupNode *Node, const TFolderScan &Scan, const QString &Path,
               const QString &Dragged);
    static int64_t SumFolders(const QStringList &Folders, const QStringList &Types,
                              TTicker &Ticker);
    void Recalculate();
    void ShowSize();
    void SetStatus(const QString &Text);
    void SetDriveText(const QString &Device);
    bool RefuseOnRoot(const TBackupNode *Node, const QString &Note);
    void ShowError(const QString &Text);
    std::optional<QString> ChooseProject();
    void TakeExcludedTypes(const QStringList &Types);

    IDialogs &Dialogs_;
    IBackupDrives &Drives_;
    TBackupProject Project_;
    QStringList ExcludedTypes_;
    QStringList DriveItems_;
    QString DriveText_;
    QString LastOpenedName_;
    QString StatusText_;
    bool CalculateOnChange_ = true;
    bool Shown_ = false;
    int64_t BackupBytes_ = 0;
    int GaugeMax_ = 1, GaugePosition_ = 0;
    // Set as the editor goes: a walk in progress stops early.
    std::atomic<bool> Stopping_{false};
    TJobRunner Jobs_;
};

} // namespace qb

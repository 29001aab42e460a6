// The logic of the "Define backup project" window (TForm5): the project's
// folder tree with its selection states, the excluded file types, the
// recorder, the backup size against the media size, and saving, loading and
// importing projects.  The window shows this state and forwards the user's
// commands here; questions go through the dialog interface.
#pragma once

#include "BackupProjectFile.h"
#include "Dialogs.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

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
    // Run now and then while folders are added or sizes summed, so that the
    // window keeps painting.
    std::function<void()> ProcessEvents;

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
    bool Busy() const { return Busy_; }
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
    // and shows them against the media size.
    void CalculateSize();

    // "&Save project": true when saved (the window then closes).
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

private:
    class TBusy;
    void AddTree(TBackupNode *Node, const QString &Path, const QString &Dragged);
    int64_t SumNode(const TBackupNode &Node);
    void Step();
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
    bool Busy_ = false;
    int64_t BackupBytes_ = 0;
    int GaugeMax_ = 1, GaugePosition_ = 0;
    int Tick_ = 0;
    QElapsedTimer SincePump_;
};

} // namespace qb

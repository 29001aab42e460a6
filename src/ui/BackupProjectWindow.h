// "Define backup project" (TForm5): the project's folder tree fed by folder
// drags from its own folder view or the desktop's file manager, the excluded
// file types fed by file drags, the recorder, and the backup size against
// the medium.  The window only shows TBackupProjectEditor's state and hands
// it the user's commands.
#pragma once

#include "BackupProjectEditor.h"
#include "QtDialogs.h"

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <memory>

class QAction;
class QDropEvent;
class QFileSystemModel;
class QMenu;
class QMimeData;
class QTreeWidgetItem;

namespace Ui {
class TForm5;
}

namespace qb {

class IBackupDrives;

class TForm5 : public QDialog {
    Q_OBJECT
public:
    // Dialogs: where questions go (the window's own message boxes when null).
    TForm5(IBackupDrives &Drives, IDialogs *Dialogs = nullptr, QWidget *Parent = nullptr);
    ~TForm5() override;

    // The window set up for a new project named VolumeLabel (the main
    // window's "&Define backup project" action empties it this way) ...
    void Prepare(const QString &VolumeLabel);
    // ... and shown modally; the result is Accepted when a project was saved.
    int Define(const QString &VolumeLabel);

    TBackupProjectEditor &Editor() { return *Editor_; }
    // The folder view's folder (the file list shows its files).
    void ShowFolder(const QString &Path);

    // The tree item of a node, and the node of an item.
    QTreeWidgetItem *ItemOf(const TBackupNode *Node) const;
    TBackupNode *NodeOf(const QTreeWidgetItem *Item) const;

    QAction *ActOk, *ActLoad, *ActInvert, *ActCancel;
    QAction *Deselectnode1, *Selectnode1, *Removenode1, *Importfromanotherproject1;
    QMenu *PopSelection, *PopImport;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void BuildActions();
    void BuildFolderViews();
    void Connect();
    void FillTree();
    void SyncStates();
    void SyncExcluded();
    void SyncDrives();
    void MemoEdited();
    void NodeCommand(void (TBackupProjectEditor::*Command)(TBackupNode *));
    // Local paths of a drag; Folders selects folders or files.
    static QStringList DraggedPaths(const QMimeData *Mime, bool Folders);
    bool AcceptsDrag(const QObject *Target, const QObject *Source, const QMimeData *Mime) const;

    std::unique_ptr<Ui::TForm5> Ui_;
    std::unique_ptr<TQtDialogs> OwnDialogs_;
    std::unique_ptr<TBackupProjectEditor> Editor_;
    QFileSystemModel *Folders_ = nullptr;
    QFileSystemModel *Files_ = nullptr;
    QHash<const TBackupNode *, QTreeWidgetItem *> Items_;
    QTimer MemoTimer_;
    QString ShownFolder_; // the folder view's folder until it is on screen
    bool Syncing_ = false;
    bool DragAccepted_ = false; // what the drag's enter decided
};

// Registers the window's picture for `make screenshots`.
void RegisterBackupProjectScreenshots();

} // namespace qb

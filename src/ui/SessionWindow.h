// "Session information": every session of the disc in the drive as a folder
// tree, the files of the chosen folder, and restoring by dragging.
//
// Folders, files and whole sessions are dragged from the tree (TV1) or the
// list (LV1) onto the folder tree (ST1) or folder list (SL1) on the right,
// which restores them into the folder selected there; or onto the
// desktop's file manager, which receives them as an ordinary drag of files
// (they are taken off the disc into a temporary folder when the file
// manager asks for them).
//
// Entry point for the main window (Restore > Sessions):
//   OpenSessionWindow(parent, burner, state)
// tests whether the drive is ready and shows the window modally, or tells
// the user to insert the disc.  The status panels show the main window's
// figures for the disc (TMainState).
#pragma once

#include "DiscCheck.h"
#include "Job.h"
#include "QtDialogs.h"
#include "SessionBrowser.h"

#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <memory>

class QFileSystemModel;
class QLabel;
class QProgressDialog;

namespace Ui {
class TForm4;
}

namespace qb {

// A tree or list whose drags carry what the window puts into them.
class TDragTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
    // Makes the dragged data (null: no drag).
    std::function<QMimeData *()> MakeDragData;
    // Runs when the drag is over, with what its target did.
    std::function<void(Qt::DropAction)> AfterDrag;

protected:
    void startDrag(Qt::DropActions Actions) override;
};

class TForm4;

// The data of a drag out of the window: recognised by the window's own
// drop targets, and offered to other programs as a list of files when the
// files are already extracted (nothing is read from the disc during a drag).
class TSessionDragData : public QMimeData {
    Q_OBJECT
public:
    static const QString Format; // the window's own format

    explicit TSessionDragData(QList<QUrl> Files);
    QStringList formats() const override;
    bool hasFormat(const QString &MimeType) const override;

protected:
    QVariant retrieveData(const QString &MimeType, QMetaType Type) const override;

private:
    QList<QUrl> Files_;
};

class TForm4 : public QMainWindow {
    Q_OBJECT
public:
    TForm4(QWidget *Parent, TNCDBurner &Burner, const TMainState &State,
           IDialogs *Dialogs = nullptr);
    ~TForm4() override;

    TSessionBrowser &Browser() { return Browser_; }

    // FormShow: reads the disc's sessions into the tree, as a job (the disc
    // is read on the job thread) with progress and a Cancel; returns at once.
    void LoadSessions();
    // A job (reading the sessions, a restore) is at work.
    bool Working() const { return Jobs_.Running(); }
    // A click on a node (TV1MouseUp): its entries in the list.
    void ShowNode(QTreeWidgetItem *Item);

    // The data of a drag from TV1 (the current node) or LV1 (the selected
    // rows); null when there is nothing to drag.
    TSessionDragData *MakeDragData(QWidget *Source);
    // A drop of drag data from this window into Target (ST1DragDrop).
    // The restore runs as a job (the disc is read on the job thread) and
    // returns at once; it shows progress, can be cancelled, and reports what
    // failed when it has ended.  A drop while one runs is refused.
    void DropData(const QMimeData *Data, const QString &Target);
    // A restore or a check is at work.
    bool Restoring() const { return Jobs_.Running(); }
    // "Check disc": every session read back and checked against its
    // catalog, as a job with a progress bar; the result is told at the end.
    // Returns at once; refused while a job runs.
    void CheckDisc();
    // The folder ST1 has selected ("" when none).
    QString SelectedFolder() const;
    void SelectFolder(const QString &Path);

    // The drag made last has ended with Action.  A drag of what other
    // programs may take (files, or a folder of the tree) that no target
    // took, and whose files were not extracted yet, extracts them as a job
    // into a fresh temporary folder: the same drag, made again, hands them
    // over.  False when no extraction started.
    bool DragEnded(Qt::DropAction Action);
    // The files a drag of the same items hands to other programs (empty:
    // none extracted).
    QList<QUrl> PreparedFiles() const;

    QTreeWidget *TV1() const;
    QTreeWidget *LV1() const;
    QStringList PanelTexts() const;
    // The item of a node (to click it in tests).
    QTreeWidgetItem *ItemOf(const TSessionNode *Node) const;

signals:
    // The sessions are read and shown in the tree.
    void SessionsRead();

protected:
    void showEvent(QShowEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    // What a drag carries: a node of the tree, or rows of the current node.
    struct TDragged {
        const TSessionNode *Node = nullptr; // a tree drag
        QList<TSessionEntry> Rows;          // a list drag
    };
    static bool SameItems(const TDragged &A, const TDragged &B);
    std::optional<TRestoreJob> Plan(const TDragged &What, const QString &Target);
    TTask<> PrepareFiles(TDragged What);
    void RestoreDragged(const QString &Target);
    TTask<> Restore(TRestoreJob Job);
    TTask<> ReadSessions();
    // A progress dialog that leaves the event loop alone: a modal one turns
    // it at every step.  The window's own panes wait meanwhile.
    std::unique_ptr<QProgressDialog> JobProgress(const QString &Label, int Maximum);
    TTask<> Check();
    void AddNode(QTreeWidgetItem *Parent, const TSessionNode *Node);
    void ShowPanels();
    void ShowFolder(const QModelIndex &Index);
    const TSessionNode *NodeOf(const QTreeWidgetItem *Item) const;

    std::unique_ptr<Ui::TForm4> Ui_;
    TNCDBurner &Burner_;
    const TMainState &State_;
    TQtDialogs QtDialogs_;
    IDialogs &Dialogs_;
    TSessionBrowser Browser_;
    QList<QLabel *> Panels_;
    QFileSystemModel *Folders_;
    QFileSystemModel *Files_;
    TDragged Dragged_;
    bool DragOffersFiles_ = false; // what Dragged_ holds may go to other programs
    // Files extracted for other programs, and the items they came from.
    struct TPrepared {
        TDragged What;
        QList<QUrl> Files;
    };
    std::optional<TPrepared> Prepared_;
    bool Loaded_ = false;
    // Set by Cancel and by the window going: the job's run stops between files.
    std::atomic<bool> StopRun_{false};
    // Last member: a restore at work ends before what it uses goes.
    TJobRunner Jobs_;
};

// Tests the drive (30 s) and shows the session window modally, or tells the
// user to insert the disc.  Returns whether the window was shown.
bool OpenSessionWindow(QWidget *Parent, TNCDBurner &Burner, const TMainState &State,
                       IDialogs *Dialogs = nullptr);

} // namespace qb

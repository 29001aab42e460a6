// The shell views of the main window: ST1, the folders of this computer, and
// SL1, the files of the folder chosen there, in four view styles.  Both show
// hidden files and let folders and files be dragged onto the project.
#pragma once

#include "MainLogic.h"

#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QListView>
#include <QTreeView>
#include <QWidget>

class QStackedLayout;

namespace qb {

// The file system as SL1 shows it: the "Modified" column in the form the
// project's imported/new comparison reads it.
class TShellFilesModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit TShellFilesModel(QFileSystemModel *Source, QObject *Parent = nullptr);
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
    QFileSystemModel *FileSystem() const { return Fs_; }

private:
    QFileSystemModel *Fs_;
};

// ST1.
class TShellTree : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTree(QWidget *Parent = nullptr);
    // Shows and selects Path.
    void SetFolder(const QString &Path);
    QString CurrentFolder() const;
    // The selected folders, in the order shown.
    QStringList SelectedFolders() const;
    // Reads the folders again (after a disc was loaded).
    void Refresh();

signals:
    void FolderChosen(const QString &Path);

private:
    void ShowPending();
    QFileSystemModel *Fs_;
    QString Pending_; // shown once the model has read the folders on its way
};

// SL1.
class TShellList : public QWidget {
    Q_OBJECT
public:
    enum TViewStyle { LargeIcons, SmallIcons, List, Details };

    explicit TShellList(QWidget *Parent = nullptr);
    void SetFolder(const QString &Path);
    QString Folder() const;
    // The selected items in list order, with the "Modified" text shown.
    QList<TShellItem> SelectedItems() const;
    void SelectAll();
    void InvertSelection();
    void SetViewStyle(TViewStyle Style);
    TViewStyle ViewStyle() const { return Style_; }
    // The view in use (a list for the icon styles, a table for Details).
    QAbstractItemView *View() const;
    // True when Object is one of this list's views (a drag's source).
    bool Owns(const QObject *Object) const;
    TShellFilesModel *Model() const { return Proxy_; }

private:
    QFileSystemModel *Fs_;
    TShellFilesModel *Proxy_;
    QListView *Icons_;
    QTreeView *Details_;
    QStackedLayout *Stack_;
    TViewStyle Style_ = Details;
};

} // namespace qb

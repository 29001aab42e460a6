// The project's views in the main window: TV1, the project tree, and LV1,
// the contents of the node last clicked.  Both take drops from the shell
// views and, as text/uri-list, from the desktop's file manager; both add the
// icons the project models leave to the window.
#pragma once

#include "MainLogic.h"

#include <QIdentityProxyModel>
#include <QListView>
#include <QTreeView>

#include <functional>
#include <optional>

namespace qb {

// Decides what a drop brings: the source and its items, or nothing when the
// drag is not one the project takes.
using TDropReader = std::function<std::optional<std::pair<TDropSource, QList<TShellItem>>>(
    const QObject *Source, const QMimeData *Data)>;
// Takes a drop: At is the row under the pointer (invalid over empty space).
using TDropAtHandler =
    std::function<void(const QModelIndex &At, TDropSource Source, const QList<TShellItem> &Items)>;

// TV1's icons: the disc for the root, folders for the others.
class TProjectTreeIcons : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
};

// LV1's icons: folders, the file's type, and the state image (new or
// already on the disc) when the imported session is compared.
class TProjectFileIcons : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    void SetStateImages(bool On);
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;

private:
    bool StateImages_ = false;
};

class TProjectTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TProjectTreeView(QWidget *Parent = nullptr);
    TDropReader ReadDrop;
    // A drop goes to OnDropAt with the row under the pointer, or, when that
    // is not set, to OnDrop.
    std::function<void(TDropSource, QList<TShellItem>)> OnDrop;
    TDropAtHandler OnDropAt;

protected:
    void dragEnterEvent(QDragEnterEvent *E) override;
    void dragMoveEvent(QDragMoveEvent *E) override;
    void dropEvent(QDropEvent *E) override;

private:
    bool DragAccepted_ = false;
};

class TProjectListView : public QListView {
    Q_OBJECT
public:
    explicit TProjectListView(QWidget *Parent = nullptr);
    TDropReader ReadDrop;
    std::function<void(TDropSource, QList<TShellItem>)> OnDrop;
    TDropAtHandler OnDropAt;

protected:
    void dragEnterEvent(QDragEnterEvent *E) override;
    void dragMoveEvent(QDragMoveEvent *E) override;
    void dropEvent(QDropEvent *E) override;
    void resizeEvent(QResizeEvent *E) override;

private:
    bool DragAccepted_ = false;
};

// The items of a text/uri-list drop (local files and folders only).
QList<TShellItem> ItemsOfUrls(const QMimeData *Data);

} // namespace qb

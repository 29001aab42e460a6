/*
 * Builds the main window's two file system views: a tree of folders only, rooted at the file
 * system root, and a file list that stacks an icon list and a details table over one proxy model
 * and one shared selection model. The tree follows a folder the program asks for through Pending_:
 * SetFolder records it, and ShowPending expands and selects it, retried each time the model's
 * background reading finishes a folder, until the user picks a different one. The list's proxy
 * changes only the display text of the "Modified" column and passes everything else through. Both
 * views are drag sources only.
 */
#include "ShellViews.h"

#include "FileSystemModels.h"

#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStackedLayout>

#include <algorithm>

namespace qb {

namespace {
// Every entry, hidden and system ones included, but never "." or "..".
constexpr QDir::Filters Everything =
    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
}

TShellFilesModel::TShellFilesModel(QFileSystemModel *Source, QObject *Parent)
    : QIdentityProxyModel(Parent), Fs_(Source) {
    setSourceModel(Source);
}

QVariant TShellFilesModel::data(const QModelIndex &Index, int Role) const {
    // Column 3 is QFileSystemModel's date-modified column; lastModified needs the source index, so
    // the proxy index is mapped back first.
    if (Index.column() == 3 && Role == Qt::DisplayRole)
        return TMainLogic::ShellModifiedText(Fs_->lastModified(mapToSource(Index)));
    return QIdentityProxyModel::data(Index, Role);
}

// ---- ST1 ---------------------------------------------------------------------

TShellTree::TShellTree(QWidget *Parent)
    : QTreeView(Parent),
      Fs_(NewFileSystemModel(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives,
                             this)) {
    Fs_->setRootPath(QDir::rootPath());
    setModel(Fs_);
    // Only column 0, the name, stays visible.
    for (int C = 1; C < Fs_->columnCount(); ++C)
        hideColumn(C);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setToolTip(QStringLiteral("Drag folders/files for inclusion in project"));
    // The model reads folders in the background: the folder asked for is
    // shown again as the folders on its way arrive.
    connect(Fs_, &QFileSystemModel::directoryLoaded, this, [this](const QString &Loaded) {
        // startsWith matches when the loaded folder lies on the way to the pending one, e.g.
        // Pending_ "/home/a/b" and Loaded "/home", so its index may exist now.
        if (!Pending_.isEmpty() && Pending_.startsWith(Loaded)) ShowPending();
    });
    // The model sorts what it has read a little later: the folder the
    // program chose is brought into view again where its row has moved.
    connect(Fs_, &QAbstractItemModel::layoutChanged, this, [this] {
        // Queued, so the scroll runs from the event loop after the view has handled the reordering
        // itself.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Only while the current row is still the folder asked for; a folder the user
                // picked is left where it is.
                if (!Pending_.isEmpty() && currentIndex().isValid() &&
                    Fs_->filePath(currentIndex()) == Pending_)
                    scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
            },
            Qt::QueuedConnection);
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &Current) {
                if (!Current.isValid()) return;
                // A folder the user picks ends the wait for the one asked for.
                if (Fs_->filePath(Current) != Pending_) Pending_.clear();
                emit FolderChosen(Fs_->filePath(Current));
            });
}

void TShellTree::SetFolder(const QString &Path) {
    Pending_ = Path;
    ShowPending();
}

void TShellTree::ShowPending() {
    // While the model has no valid index for the path, nothing happens; the directoryLoaded
    // handler calls back here later.
    const QModelIndex I = Fs_->index(Pending_);
    if (!I.isValid()) return;
    // Every ancestor is expanded, so the row is reachable before it is selected and scrolled to.
    for (QModelIndex P = I.parent(); P.isValid(); P = P.parent())
        expand(P);
    setCurrentIndex(I);
    scrollTo(I, QAbstractItemView::PositionAtCenter);
}

QString TShellTree::CurrentFolder() const {
    return Fs_->filePath(currentIndex());
}

QStringList TShellTree::SelectedFolders() const {
    QModelIndexList Rows = selectionModel()->selectedRows(0);
    // Sorted by on-screen position, since selectedRows lists rows in the order they were selected
    // rather than the order shown.
    std::sort(Rows.begin(), Rows.end(), [this](const QModelIndex &A, const QModelIndex &B) {
        return visualRect(A).top() < visualRect(B).top();
    });
    QStringList Out;
    for (const QModelIndex &I : Rows)
        Out << Fs_->filePath(I);
    return Out;
}

void TShellTree::Refresh() {
    const QString Current = CurrentFolder();
    // The root is moved away and back so that the model reads the folders again; the current
    // folder is then asked for through SetFolder and shown once the new reading reaches it.
    Fs_->setRootPath(QString());
    Fs_->setRootPath(QDir::rootPath());
    if (!Current.isEmpty()) SetFolder(Current);
}

// ---- SL1 ---------------------------------------------------------------------

TShellList::TShellList(QWidget *Parent)
    : QWidget(Parent), Fs_(NewFileSystemModel(Everything, this)),
      Proxy_(new TShellFilesModel(Fs_, this)), Icons_(new QListView(this)),
      Details_(new QTreeView(this)), Stack_(new QStackedLayout(this)) {
    Stack_->setContentsMargins(0, 0, 0, 0);
    // One selection model serves both views, so a selection survives a change of view style, and
    // reading it through Icons_ covers whichever view is shown.
    auto *Selection = new QItemSelectionModel(Proxy_, this);
    for (QAbstractItemView *V :
         {static_cast<QAbstractItemView *>(Icons_), static_cast<QAbstractItemView *>(Details_)}) {
        V->setModel(Proxy_);
        V->setSelectionModel(Selection);
        V->setSelectionMode(QAbstractItemView::ExtendedSelection);
        V->setDragEnabled(true);
        V->setDragDropMode(QAbstractItemView::DragOnly);
        V->setToolTip(QStringLiteral("Drag folders/files for inclusion in project"));
        V->setContextMenuPolicy(Qt::NoContextMenu); // the list's own menu serves both
        Stack_->addWidget(V);
    }
    Details_->setRootIsDecorated(false);
    Details_->setItemsExpandable(false);
    Details_->setSortingEnabled(true);
    // Sorting is passed to the shared model, so the icon styles show rows in the same name order.
    Details_->sortByColumn(0, Qt::AscendingOrder);
    Details_->setUniformRowHeights(true);
    Details_->header()->setStretchLastSection(false);
    Details_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Size, type and modified take their contents' width; the name column takes the rest.
    for (int C = 1; C < 4; ++C)
        Details_->header()->setSectionResizeMode(C, QHeaderView::ResizeToContents);
    Icons_->setResizeMode(QListView::Adjust);
    Icons_->setUniformItemSizes(true);
    // Sets Style_ and brings Details_ to the front of the stack.
    SetViewStyle(Details);
}

void TShellList::SetFolder(const QString &Path) {
    // setRootPath returns a source index; it must be mapped into the proxy before both views use
    // it as their root.
    const QModelIndex Root = Proxy_->mapFromSource(Fs_->setRootPath(Path));
    Icons_->setRootIndex(Root);
    Details_->setRootIndex(Root);
    // Clears the selection in both views, since they share the model.
    Icons_->selectionModel()->clearSelection();
}

QString TShellList::Folder() const {
    return Fs_->rootPath();
}

QAbstractItemView *TShellList::View() const {
    return Style_ == Details ? static_cast<QAbstractItemView *>(Details_)
                             : static_cast<QAbstractItemView *>(Icons_);
}

bool TShellList::Owns(const QObject *Object) const {
    return Object && (Object == Icons_ || Object == Details_ || Object == this);
}

QList<TShellItem> TShellList::SelectedItems() const {
    QModelIndexList Rows = Icons_->selectionModel()->selectedRows(0);
    // Proxy row numbers follow the model's sorted order, so sorting by row gives the order shown
    // in the list.
    std::sort(Rows.begin(), Rows.end(),
              [](const QModelIndex &A, const QModelIndex &B) { return A.row() < B.row(); });
    QList<TShellItem> Out;
    for (const QModelIndex &I : Rows) {
        const QModelIndex S = Proxy_->mapToSource(I);
        Out.append({Fs_->filePath(S), Fs_->isDir(S),
                    Proxy_->index(I.row(), 3, I.parent()).data().toString()});
    }
    return Out;
}

void TShellList::SelectAll() {
    View()->selectAll();
}

void TShellList::InvertSelection() {
    const QModelIndex Root = Icons_->rootIndex();
    const int Rows = Proxy_->rowCount(Root);
    // An empty folder returns early, which keeps index(Rows - 1) from asking for row -1.
    if (Rows == 0) return;
    // Spans every row and column under the current root; Toggle flips each cell, so selected rows
    // become unselected and the rest selected.
    const QItemSelection All(Proxy_->index(0, 0, Root),
                             Proxy_->index(Rows - 1, Proxy_->columnCount(Root) - 1, Root));
    Icons_->selectionModel()->select(All, QItemSelectionModel::Toggle);
}

void TShellList::SetViewStyle(TViewStyle Style) {
    Style_ = Style;
    switch (Style) {
    case LargeIcons:
        Icons_->setViewMode(QListView::IconMode);
        Icons_->setIconSize(QSize(48, 48));
        Icons_->setGridSize(QSize(96, 80));
        Icons_->setWordWrap(true);
        break;
    case SmallIcons:
        Icons_->setViewMode(QListView::IconMode);
        Icons_->setIconSize(QSize(16, 16));
        Icons_->setGridSize(QSize(150, 24));
        Icons_->setWordWrap(false);
        break;
    case List:
        Icons_->setViewMode(QListView::ListMode);
        Icons_->setFlow(QListView::TopToBottom);
        Icons_->setWrapping(true);
        Icons_->setIconSize(QSize(16, 16));
        Icons_->setGridSize(QSize());
        break;
    case Details:
        break;
    }
    // List keeps its own wrapping; icon styles wrap; Details turns Icons_' wrapping off while it
    // is hidden.
    if (Style != List) Icons_->setWrapping(Style != Details);
    // setViewMode resets movement and drag settings, so both are set again after every switch to
    // keep items fixed and the views drag sources only.
    Icons_->setMovement(QListView::Static);
    Icons_->setDragDropMode(QAbstractItemView::DragOnly);
    // View() reads Style_, which is assigned first.
    Stack_->setCurrentWidget(View());
}

} // namespace qb

/*
 * Supplies project icons through identity proxies and lets two project views accept drops. The
 * tree proxy gives the root node an optical-media icon and every other node a folder icon. The
 * file proxy gives folders a folder icon and files their type icon, optionally with a state badge.
 * Both views ask ReadDrop once when a drag enters, reuse that answer for each move, and at the
 * drop read it again and pass the result to OnDropAt or OnDrop after a zero-length timer.
 */
#include "ProjectViews.h"

#include "Icons.h"
#include "WindowIcons.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <map>

namespace qb {

// Null data or data without URLs yields an empty list; non-local URLs and paths that no longer
// exist are skipped. Each item carries the absolute path, whether it is a folder, and
// ShellModifiedText of its modification time.
QList<TShellItem> ItemsOfUrls(const QMimeData *Data) {
    QList<TShellItem> Items;
    if (!Data || !Data->hasUrls()) return Items;
    for (const QUrl &U : Data->urls()) {
        if (!U.isLocalFile()) continue;
        const QFileInfo F(U.toLocalFile());
        if (!F.exists()) continue;
        Items.append(
            {F.absoluteFilePath(), F.isDir(), TMainLogic::ShellModifiedText(F.lastModified())});
    }
    return Items;
}

namespace {

QIcon FolderIcon() {
    // Built once, on the first call, and shared by both proxies.
    static const QIcon I = ProgramIcon(QStringLiteral("folder"));
    return I;
}

// The file's icon with the state image in its lower right corner.
QIcon WithState(const QIcon &Base, const QString &Mark) {
    // Each pair of base icon and mark is painted only once. The cache is never cleared, so it
    // grows with the distinct type icons and marks seen.
    static std::map<std::pair<qint64, QString>, QIcon> Cache;
    const auto Key = std::make_pair(Base.cacheKey(), Mark);
    auto It = Cache.find(Key);
    if (It != Cache.end()) return It->second;
    // "Y": new, to be written; "N": already on the disc from the earlier session.
    const QIcon Badge = BundledIcon(Mark == QLatin1String("N") ? QStringLiteral("state-on-disc")
                                                               : QStringLiteral("state-new"));
    QIcon Out;
    for (int Size : {16, 24, 32, 48}) {
        QPixmap P(Size, Size);
        P.fill(Qt::transparent);
        QPainter G(&P);
        G.drawPixmap(0, 0, Base.pixmap(Size, Size));
        // The badge takes five eighths of the size: at 16 pixels it is 10 pixels wide, drawn at
        // (6,6); at 48 it is 30 wide, drawn at (18,18).
        const int B = Size * 5 / 8;
        G.drawPixmap(Size - B, Size - B, Badge.pixmap(B, B));
        G.end();
        Out.addPixmap(P);
    }
    return Cache.emplace(Key, Out).first->second;
}

// Reading a drop lists every selected row or stats every dropped URL, so it
// is done when the drag enters and again at the drop, not at each mouse move.
template <class View> bool Accepts(View *V, const QMimeData *Data, const QObject *Source) {
    // A view without ReadDrop accepts nothing.
    return V->ReadDrop && V->ReadDrop(Source, Data).has_value();
}

template <class View> void Drop(View *V, QDropEvent *E) {
    // OnDropAt takes precedence over OnDrop when both are set.
    if (!V->ReadDrop || (!V->OnDrop && !V->OnDropAt)) return E->ignore();
    auto What = V->ReadDrop(E->source(), E->mimeData());
    if (!What) return E->ignore();
    E->acceptProposedAction();
    // The drop's own event loop (the drag source's) is left first: the
    // project may walk large folders, turning events as it goes.
    if (V->OnDropAt) {
        // A persistent index follows model changes made before the timer fires; a drop below the
        // last row gives an invalid index.
        const QPersistentModelIndex At = V->indexAt(E->position().toPoint());
        auto Handler = V->OnDropAt;
        // With the view as the timer's context, the handler does not run if the view is destroyed
        // first.
        QTimer::singleShot(0, V, [Handler, At, What] { Handler(At, What->first, What->second); });
        return;
    }
    auto Handler = V->OnDrop;
    QTimer::singleShot(0, V, [Handler, What] { Handler(What->first, What->second); });
}

} // namespace

QVariant TProjectTreeIcons::data(const QModelIndex &Index, int Role) const {
    if (Role == Qt::DecorationRole && Index.isValid()) {
        if (Index.data(IsRootRole).toBool()) return ProgramIcon(QStringLiteral("media-optical"));
        return FolderIcon();
    }
    return QIdentityProxyModel::data(Index, Role);
}

void TProjectFileIcons::SetStateImages(bool On) {
    // Setting the same value again is a no-op.
    if (On == StateImages_) return;
    StateImages_ = On;
    // Only the decoration role of column 0 is reported, so views repaint icons without rereading
    // other data. An empty model emits nothing.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

QVariant TProjectFileIcons::data(const QModelIndex &Index, int Role) const {
    if (Role == Qt::DecorationRole && Index.isValid()) {
        if (Index.data(IsFolderRole).toBool()) return FolderIcon();
        const QIcon Base = FileTypeIcon(Index.data(SourcePathRole).toString());
        // With state images off, a file shows its plain type icon and its mark is not read.
        if (!StateImages_) return Base;
        return WithState(Base, Index.data(MarkRole).toString());
    }
    return QIdentityProxyModel::data(Index, Role);
}

// ---- TV1 ---------------------------------------------------------------------

TProjectTreeView::TProjectTreeView(QWidget *Parent) : QTreeView(Parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setHeaderHidden(true);
    setToolTip(QStringLiteral("Drop folders/files here for inclusion in project"));
}

void TProjectTreeView::dragEnterEvent(QDragEnterEvent *E) {
    // ReadDrop runs here once per entering drag, and dragMoveEvent only replays its answer.
    DragAccepted_ = Accepts(this, E->mimeData(), E->source());
    DragAccepted_ ? E->acceptProposedAction() : E->ignore();
}

void TProjectTreeView::dragMoveEvent(QDragMoveEvent *E) {
    DragAccepted_ ? E->acceptProposedAction() : E->ignore();
}

void TProjectTreeView::dropEvent(QDropEvent *E) {
    Drop(this, E);
}

// ---- LV1 ---------------------------------------------------------------------

TProjectListView::TProjectListView(QWidget *Parent) : QListView(Parent) {
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setUniformItemSizes(true);
    // Small icons with uniform item sizes let the list lay out rows without measuring each one.
    setIconSize(QSize(20, 20));
    setToolTip(QStringLiteral("Drop folders/files here for inclusion in project"));
}

void TProjectListView::dragEnterEvent(QDragEnterEvent *E) {
    DragAccepted_ = Accepts(this, E->mimeData(), E->source());
    DragAccepted_ ? E->acceptProposedAction() : E->ignore();
}

void TProjectListView::dragMoveEvent(QDragMoveEvent *E) {
    DragAccepted_ ? E->acceptProposedAction() : E->ignore();
}

void TProjectListView::dropEvent(QDropEvent *E) {
    Drop(this, E);
}

void TProjectListView::resizeEvent(QResizeEvent *E) {
    // One column, as wide as the list.
    QListView::resizeEvent(E);
    setGridSize(QSize());
}

} // namespace qb

/*
 * Presents the TProjectNode tree to Qt views in two ways. TProjectModel shows every node as a
 * one-column tree row whose internal pointer is the node itself, under the never-shown Top_ node,
 * which stands for the invalid index. TProjectFilesModel lists one node's subfolders and then its
 * files as flat rows. Tree changes go through AddNode, AdoptNode, RemoveNode and SetCaption, so
 * each structural change is wrapped in the matching begin and end notifications. The files model
 * caches its counts in Show, so it must be shown again after the node's children or files change.
 */
#include "ProjectModel.h"

#include <QFileInfo>

namespace qb {

TProjectModel::TProjectModel(QObject *Parent)
    : QAbstractItemModel(Parent),
      Top_(std::make_unique<TProjectNode>(QString(), ProjectFolderData{})) {}

TProjectModel::~TProjectModel() = default;

TProjectNode *TProjectModel::NodeOf(const QModelIndex &Index) {
    // index and IndexOf store the node in every valid index they create, so the pointer can be
    // read back directly; the invalid index gives null.
    return Index.isValid() ? static_cast<TProjectNode *>(Index.internalPointer()) : nullptr;
}

TProjectNode *TProjectModel::NodeOrTop(const QModelIndex &Index) const {
    TProjectNode *N = NodeOf(Index);
    // Treating the invalid index as Top_ lets index and rowCount handle top-level rows as Top_'s
    // children.
    return N ? N : Top_.get();
}

QModelIndex TProjectModel::IndexOf(const TProjectNode *Node) const {
    // Null and Top_ both map to the invalid index that views use as their root. Row() searches the
    // parent's children one by one.
    if (!Node || Node == Top_.get()) return {};
    return createIndex(Node->Row(), 0, const_cast<TProjectNode *>(Node));
}

TProjectNode *TProjectModel::CreateRoot(const QString &Caption) {
    // A null parent places the root among Top_'s children in caption order.
    Root_ = AddNode(nullptr, Caption, {});
    return Root_;
}

TProjectNode *TProjectModel::AddNode(TProjectNode *Parent, const QString &Caption,
                                     ProjectFolderData Data) {
    return AdoptNode(Parent, std::make_unique<TProjectNode>(Caption, std::move(Data)));
}

TProjectNode *TProjectModel::AdoptNode(TProjectNode *Parent, std::unique_ptr<TProjectNode> Node) {
    TProjectNode *P = Parent ? Parent : Top_.get();
    // The row is worked out with the same InsertPosition that AdoptChild uses, so the row
    // announced to views is where the node lands. A subtree of any size is one inserted row, and
    // its descendants appear through rowCount.
    const int Row = P->InsertPosition(Node->Caption);
    beginInsertRows(IndexOf(P), Row, Row);
    TProjectNode *Added = P->AdoptChild(std::move(Node));
    endInsertRows();
    return Added;
}

void TProjectModel::RemoveNode(TProjectNode *Node) {
    if (!Node || Node == Top_.get()) return;
    TProjectNode *P = Node->Parent();
    const int Row = Node->Row();
    beginRemoveRows(IndexOf(P), Row, Row);
    // Root_ is cleared before the child is freed, so Root() and IsRootRole never reach a freed
    // node.
    if (Node == Root_) Root_ = nullptr;
    P->RemoveChild(Node);
    endRemoveRows();
}

void TProjectModel::SetCaption(TProjectNode *Node, const QString &Caption) {
    if (!Node || Node->Caption == Caption) return;
    // Siblings stay sorted: the node may move.
    TProjectNode *P = Node->Parent();
    // Sorting moves rows without adding or removing any, so this is a layout change. Persistent
    // indexes are mapped to their nodes before the sort and rebuilt from each node's new Row()
    // afterwards. For example, renaming "b" to "z" among "a", "b" and "c" moves it from row 1 to
    // row 2.
    emit layoutAboutToBeChanged();
    const QModelIndexList Before = persistentIndexList();
    QList<TProjectNode *> Nodes;
    for (const QModelIndex &I : Before)
        Nodes << NodeOf(I);
    Node->Caption = Caption;
    P->SortChildren();
    QModelIndexList After;
    for (TProjectNode *N : Nodes)
        After << (N ? createIndex(N->Row(), 0, N) : QModelIndex());
    changePersistentIndexList(Before, After);
    emit layoutChanged();
    const QModelIndex I = IndexOf(Node);
    // The caption's dataChanged is sent at the node's position after the sort.
    emit dataChanged(I, I);
}

QModelIndex TProjectModel::index(int Row, int Column, const QModelIndex &Parent) const {
    // Only column 0 exists. Out-of-range rows give an invalid index instead of reaching Child,
    // whose at() would throw.
    if (Column != 0) return {};
    const TProjectNode *P = NodeOrTop(Parent);
    if (Row < 0 || Row >= P->ChildCount()) return {};
    return createIndex(Row, 0, P->Child(Row));
}

QModelIndex TProjectModel::parent(const QModelIndex &Child) const {
    const TProjectNode *N = NodeOf(Child);
    if (!N) return {};
    return IndexOf(N->Parent());
}

int TProjectModel::rowCount(const QModelIndex &Parent) const {
    // A parent in any column other than 0 has no children.
    if (Parent.column() > 0) return 0;
    return NodeOrTop(Parent)->ChildCount();
}

int TProjectModel::columnCount(const QModelIndex &) const {
    return 1;
}

QVariant TProjectModel::data(const QModelIndex &Index, int Role) const {
    const TProjectNode *N = NodeOf(Index);
    if (!N) return {};
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return N->Caption;
    case SourcePathRole:
        return N->Data.SourcePath;
    case IsFolderRole:
        // Every tree row is a folder node, so this is always true here; MarkRole has no answer in
        // this model.
        return true;
    case IsRootRole:
        return N == Root_;
    default:
        return {};
    }
}

bool TProjectModel::IsRenamable(const TProjectNode *Node) const {
    // The root (its caption becomes the volume label) and the folders made
    // with "Create folder"; a folder added from the disk keeps the name of
    // the folder it stands for.
    return !Frozen_ && Node && Node != Top_.get() &&
           (Node == Root_ || Node->Data.SourcePath.isEmpty());
}

bool TProjectModel::setData(const QModelIndex &Index, const QVariant &Value, int Role) {
    TProjectNode *N = NodeOf(Index);
    // Only an edit-role change to a renamable node is accepted. The text is trimmed and an empty
    // result is refused, so "  Music " becomes "Music" and a blank caption never reaches the tree.
    if (!IsRenamable(N) || Role != Qt::EditRole) return false;
    const QString Caption = Value.toString().trimmed();
    if (Caption.isEmpty()) return false;
    SetCaption(N, Caption);
    if (N == Root_)
        emit RootRenamed(Caption);
    else
        emit FolderRenamed(N);
    return true;
}

Qt::ItemFlags TProjectModel::flags(const QModelIndex &Index) const {
    // The invalid index accepts drops, which lets items land on the view's empty area.
    if (!Index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags F = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (IsRenamable(NodeOf(Index))) F |= Qt::ItemIsEditable;
    return F;
}

// ---- TProjectFilesModel ----------------------------------------------------

TProjectFilesModel::TProjectFilesModel(QObject *Parent) : QAbstractListModel(Parent) {}

void TProjectFilesModel::Show(TProjectNode *Node) {
    // The reset makes views drop every row. rowCount then reports Folders_ + Files_ until the next
    // Show or Refill.
    beginResetModel();
    Node_ = Node;
    Folders_ = Node ? Node->ChildCount() : 0;
    Files_ = Node ? static_cast<int>(Node->Data.Files.size()) : 0;
    endResetModel();
}

TProjectNode *TProjectFilesModel::NodeAt(int Row) const {
    // Rows below Folders_ are the node's children in order. With 2 subfolders and 3 files, rows
    // 0–1 give nodes and rows 2–4 give null.
    return Node_ && Row >= 0 && Row < Folders_ ? Node_->Child(Row) : nullptr;
}

int TProjectFilesModel::rowCount(const QModelIndex &Parent) const {
    return Parent.isValid() ? 0 : Folders_ + Files_;
}

QVariant TProjectFilesModel::data(const QModelIndex &Index, int Role) const {
    if (!Node_ || !Index.isValid()) return {};
    const int Row = Index.row();
    if (Row < Folders_) {
        // The counts are cached, so the bounds are checked again against the live node; a row the
        // node no longer has returns no data.
        if (Row >= Node_->ChildCount()) return {};
        const TProjectNode *C = Node_->Child(Row);
        switch (Role) {
        case Qt::DisplayRole:
            return C->Caption;
        case SourcePathRole:
            return C->Data.SourcePath;
        case IsFolderRole:
            return true;
        default:
            return {};
        }
    }
    // File indexes count from the first file, so with 2 subfolders row 3 is file 1.
    const int F = Row - Folders_;
    if (F >= Node_->Data.Files.size()) return {};
    const TProjectFile &File = Node_->Data.Files[F];
    const QString &Path = File.Path;
    switch (Role) {
    case Qt::DisplayRole:
        // The display text is only the file name; the tooltip and SourcePathRole give the whole
        // path.
        return QFileInfo(Path).fileName();
    case Qt::ToolTipRole:
    case SourcePathRole:
        return Path;
    case IsFolderRole:
        return false;
    case MarkRole:
        return MarkText(File.Marked);
    default:
        return {};
    }
}

} // namespace qb

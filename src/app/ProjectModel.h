// The project as item models: TProjectModel is the project tree TV1 (one
// column, the node captions), TProjectFilesModel the file list LV1 (for the
// node last clicked or expanded: first its subfolders, then its files).
//
// Both are QtCore models: the window adds icons (folder, file type, the
// imported/new state images) from the roles below.
#pragma once

#include "ProjectTree.h"

#include <QAbstractItemModel>
#include <QAbstractListModel>

#include <memory>

namespace qb {

enum TProjectRole {
    // The local path: a node's SourcePath, a file's full path.
    SourcePathRole = Qt::UserRole + 1,
    // True for a folder row (a node), false for a file row.
    IsFolderRole,
    // A file's mark: "Y" to be written, "N" already on the disc.
    MarkRole,
    // The project root (TV1's first node).
    IsRootRole,
};

class TProjectModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TProjectModel(QObject *Parent = nullptr);
    ~TProjectModel() override;

    // The project root (null before CreateRoot).
    TProjectNode *Root() const { return Root_; }
    // Makes the project root, the first top-level node.
    TProjectNode *CreateRoot(const QString &Caption);
    // Holds the top-level nodes (the root and, rarely, folders dropped with
    // nothing selected); never shown itself.
    TProjectNode *Top() const { return Top_.get(); }

    // Adds a node under Parent (null: top level) in caption order.
    TProjectNode *AddNode(TProjectNode *Parent, const QString &Caption, ProjectFolderData Data);
    // Inserts a subtree built apart: one row for the view however large it is.
    TProjectNode *AdoptNode(TProjectNode *Parent, std::unique_ptr<TProjectNode> Node);
    // Deletes a node with its subtree.
    void RemoveNode(TProjectNode *Node);
    void SetCaption(TProjectNode *Node, const QString &Caption);
    // Whether the user may edit the node's caption in place: the root and
    // the folders made in the project, while the project is not frozen.
    bool IsRenamable(const TProjectNode *Node) const;
    // A job reads the project (a walk, the image build, the burn): no
    // caption is edited in place meanwhile.
    void SetFrozen(bool On) { Frozen_ = On; }
    bool Frozen() const { return Frozen_; }

    QModelIndex IndexOf(const TProjectNode *Node) const;
    static TProjectNode *NodeOf(const QModelIndex &Index);

    QModelIndex index(int Row, int Column, const QModelIndex &Parent = {}) const override;
    QModelIndex parent(const QModelIndex &Child) const override;
    int rowCount(const QModelIndex &Parent = {}) const override;
    int columnCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &Index, const QVariant &Value, int Role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;

signals:
    // The root's caption was edited in place.
    void RootRenamed(const QString &Caption);
    // A folder made in the project was renamed in place.
    void FolderRenamed(qb::TProjectNode *Node);

private:
    TProjectNode *NodeOrTop(const QModelIndex &Index) const;
    std::unique_ptr<TProjectNode> Top_;
    TProjectNode *Root_ = nullptr;
    bool Frozen_ = false;
};

class TProjectFilesModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TProjectFilesModel(QObject *Parent = nullptr);

    // Shows Node's subfolders and files (null: nothing).
    void Show(TProjectNode *Node);
    // Reads the shown node again (files added or removed).
    void Refill() { Show(Node_); }
    TProjectNode *Node() const { return Node_; }
    // A folder row's node (null for a file row).
    TProjectNode *NodeAt(int Row) const;

    int rowCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;

private:
    TProjectNode *Node_ = nullptr;
    int Folders_ = 0;
    int Files_ = 0;
};

} // namespace qb

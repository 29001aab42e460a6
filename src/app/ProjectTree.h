// The project: what the user wants on the disc, as a tree of folder nodes.
//
// One top-level node, the project root (its caption is the volume label);
// every node stands for a local folder (SourcePath) or, when SourcePath is
// empty, for a folder made in the project ("NewFolder1"), which the disc
// holds under its caption where the project shows it.  Each node lists
// its files in the order added: the full local path and the mark, "Y" to be
// written, "N" already on the disc from the imported session with the same
// date.
//
// Children are kept sorted by caption, without regard to case, as the tree
// view shows them.  The tree lives only in memory.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qb {

// One file of a folder node.
struct TProjectFile {
    QString Path;
    // "Y": to be written; "N": stays on the disc from the imported session.
    bool Marked = true;
};

// A mark as the project's texts give it: "Y" or "N".
inline QString MarkText(bool Marked) {
    return Marked ? QStringLiteral("Y") : QStringLiteral("N");
}

struct ProjectFolderData {
    QString SourcePath;
    QList<TProjectFile> Files;
    // What the folder walk found and could not take, with why: a name of
    // the folder (a pipe, a socket, a link to nothing) or "" for the folder
    // itself (it cannot be read); or the whole path of something dropped on
    // the node that no disc can hold (a pipe, a socket, a device).  They
    // are recorded as left out each time the image is built.
    QStringList LeftOutNames, LeftOutReasons;

    // The files' paths, and their marks as texts, in order.
    QStringList FilePaths() const;
    QStringList Marks() const;
};

class TProjectNode {
public:
    TProjectNode(QString Caption, ProjectFolderData Data, TProjectNode *Parent = nullptr);
    TProjectNode(const TProjectNode &) = delete;
    TProjectNode &operator=(const TProjectNode &) = delete;

    QString Caption;
    ProjectFolderData Data;

    TProjectNode *Parent() const { return Parent_; }
    const std::vector<std::unique_ptr<TProjectNode>> &Children() const { return Children_; }
    int ChildCount() const { return static_cast<int>(Children_.size()); }
    TProjectNode *Child(int I) const { return Children_.at(static_cast<size_t>(I)).get(); }
    // Position among the parent's children (0 for the root).
    int Row() const;
    bool IsRoot() const { return Parent_ == nullptr; }

    // Adds a child in caption order and returns it.
    TProjectNode *AddChild(QString Caption, ProjectFolderData Data);
    // Takes a node built apart (with its subtree) as a child, in caption
    // order, and returns it.
    TProjectNode *AdoptChild(std::unique_ptr<TProjectNode> Child);
    // Takes several nodes at once (a folder's subfolders as the disk lists
    // them): one sort instead of one ordered insertion each.
    void AdoptChildren(std::vector<std::unique_ptr<TProjectNode>> Nodes);
    // The position a child of this caption would take among the children.
    int InsertPosition(const QString &Caption) const;
    // Removes (and frees) the child with its subtree.
    void RemoveChild(TProjectNode *Child);
    // Re-sorts the children after a caption changed.
    void SortChildren();

    // Appends a file with its mark ("Y" marks it to be written).
    void AddFile(const QString &Path, const QString &Mark);

    // Depth first: each node's children (in order) before the node itself.
    template <class F> void WalkChildrenFirst(F &&Visit) {
        for (auto &C : Children_)
            C->WalkChildrenFirst(Visit);
        Visit(*this);
    }

private:
    TProjectNode *Parent_;
    std::vector<std::unique_ptr<TProjectNode>> Children_;
};

} // namespace qb

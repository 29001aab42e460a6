/*
 * Builds the folder-node tree. Each node owns its children through unique_ptr and keeps them
 * ordered by a case-insensitive caption comparison. Single insertions go straight to their sorted
 * position, while bulk adoption and renames restore order with one stable sort. ProjectFolderData
 * turns its file list into parallel lists of paths and marks.
 */
#include "ProjectTree.h"

#include <algorithm>

namespace qb {

namespace {
bool CaptionLess(const QString &A, const QString &B) {
    // Captions that differ only in case, such as "abc" and "ABC", compare equal.
    return QString::compare(A, B, Qt::CaseInsensitive) < 0;
}
} // namespace

TProjectNode::TProjectNode(QString C, ProjectFolderData D, TProjectNode *Parent)
    : Caption(std::move(C)), Data(std::move(D)), Parent_(Parent) {}

int TProjectNode::Row() const {
    if (!Parent_) return 0;
    const auto &S = Parent_->Children_;
    for (size_t i = 0; i < S.size(); ++i)
        if (S[i].get() == this) return static_cast<int>(i);
    // -1 means the node is not among its parent's children.
    return -1;
}

TProjectNode *TProjectNode::AddChild(QString C, ProjectFolderData D) {
    return AdoptChild(std::make_unique<TProjectNode>(std::move(C), std::move(D), this));
}

int TProjectNode::InsertPosition(const QString &Cap) const {
    // After every sibling of an equal caption, so equal captions keep the
    // order they were added in.
    const auto At = std::upper_bound(Children_.begin(), Children_.end(), Cap,
                                     [](const QString &C, const std::unique_ptr<TProjectNode> &N) {
                                         return CaptionLess(C, N->Caption);
                                     });
    return static_cast<int>(At - Children_.begin());
}

TProjectNode *TProjectNode::AdoptChild(std::unique_ptr<TProjectNode> Node) {
    Node->Parent_ = this;
    const int At = InsertPosition(Node->Caption);
    return Children_.insert(Children_.begin() + At, std::move(Node))->get();
}

void TProjectNode::AdoptChildren(std::vector<std::unique_ptr<TProjectNode>> Nodes) {
    for (auto &N : Nodes) {
        N->Parent_ = this;
        Children_.push_back(std::move(N));
    }
    // A stable sort keeps equal captions in the order they were given.
    SortChildren();
}

void TProjectNode::RemoveChild(TProjectNode *Child) {
    // Erasing the unique_ptr frees the child's whole subtree; a pointer that is not a child
    // changes nothing.
    std::erase_if(Children_,
                  [&](const std::unique_ptr<TProjectNode> &N) { return N.get() == Child; });
}

void TProjectNode::SortChildren() {
    std::stable_sort(Children_.begin(), Children_.end(), [](const auto &A, const auto &B) {
        return CaptionLess(A->Caption, B->Caption);
    });
}

void TProjectNode::AddFile(const QString &Path, const QString &Mark) {
    // Only exactly "Y" marks the file; any other text gives false.
    Data.Files.append({Path, Mark == QLatin1String("Y")});
}

// FilePaths and Marks have the same length and order, so index i of each describes the same file.
QStringList ProjectFolderData::FilePaths() const {
    QStringList Out;
    Out.reserve(Files.size());
    for (const TProjectFile &F : Files)
        Out << F.Path;
    return Out;
}

QStringList ProjectFolderData::Marks() const {
    QStringList Out;
    Out.reserve(Files.size());
    for (const TProjectFile &F : Files)
        Out << MarkText(F.Marked);
    return Out;
}

} // namespace qb

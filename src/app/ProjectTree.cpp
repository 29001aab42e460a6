#include "ProjectTree.h"

#include <algorithm>

namespace qb {

namespace {
bool CaptionLess(const QString &A, const QString &B) {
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
    return -1;
}

TProjectNode *TProjectNode::AddChild(QString C, ProjectFolderData D) {
    auto Node = std::make_unique<TProjectNode>(std::move(C), std::move(D), this);
    // After every sibling of an equal caption, so equal captions keep the
    // order they were added in.
    const auto At =
        std::upper_bound(Children_.begin(), Children_.end(), Node->Caption,
                         [](const QString &Cap, const std::unique_ptr<TProjectNode> &N) {
                             return CaptionLess(Cap, N->Caption);
                         });
    return Children_.insert(At, std::move(Node))->get();
}

void TProjectNode::RemoveChild(TProjectNode *Child) {
    std::erase_if(Children_,
                  [&](const std::unique_ptr<TProjectNode> &N) { return N.get() == Child; });
}

void TProjectNode::SortChildren() {
    std::stable_sort(Children_.begin(), Children_.end(), [](const auto &A, const auto &B) {
        return CaptionLess(A->Caption, B->Caption);
    });
}

void TProjectNode::AddFile(const QString &Path, const QString &Mark) {
    Data.FilePaths.append(Path);
    Data.Marks.append(Mark);
}

} // namespace qb

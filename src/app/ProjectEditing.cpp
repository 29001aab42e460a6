// Editing the project as a file manager is edited: drops onto the node under
// the pointer, and taking rows of the file list out of the project.
#include "MainLogic.h"

#include <algorithm>

namespace qb {

void TMainLogic::DropOnNode(TProjectNode *Target, TDropSource Source,
                            const QList<TShellItem> &Items) {
    if (Working() || Closing_ || Burning_ || Items.isEmpty()) return;
    if (Target) {
        TV1Click(Target);
        emit SelectRequest(Target);
    }
    DropOnProject(Source, Items);
}

void TMainLogic::RemoveListRows(const QList<int> &Rows) {
    if (!Files.Node() || Rows.isEmpty() || Working() || Closing_ || Burning_) return;
    StartJob(QStringLiteral("RemoveRows"), Remove(Rows));
}

TTask<> TMainLogic::Remove(QList<int> Rows) {
    TProjectNode *Shown = Files.Node();
    std::vector<TProjectNode *> Folders;
    QList<int> FileRows;
    for (const int R : Rows) {
        if (TProjectNode *N = Files.NodeAt(R))
            Folders.push_back(N);
        else if (R >= Shown->ChildCount() && R < Files.rowCount())
            FileRows << R - Shown->ChildCount();
    }
    // Files first (their rows count from the node's first file), the last
    // first so that the earlier indexes stay right.
    std::sort(FileRows.begin(), FileRows.end(), std::greater<>());
    FileRows.erase(std::unique(FileRows.begin(), FileRows.end()), FileRows.end());
    if (!FileRows.isEmpty()) {
        Files.Show(nullptr);
        for (const int F : FileRows)
            Shown->Data.Files.removeAt(F);
        Files.Show(Shown);
    }
    // Then the subfolders, each as "Delete selected folder" takes it.
    for (TProjectNode *N : Folders) {
        CurrentNode_ = N;
        co_await DeleteFolder();
    }
    if (Folders.empty()) co_await GetBurnSize();
    Changed();
}

} // namespace qb

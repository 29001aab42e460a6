// Insert + Prepare of a full tree: 65,535 entries in 8,191 directories.
// Target: well under one second.
#include "NCDBurner.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace qb;
using Clock = std::chrono::steady_clock;

int main() {
    TNCDBurner burner;
    TSearchRec file;
    file.Attr = faArchive;
    // One record serves every file; only its Name and Size change per insert, and all files share
    // the same attributes and timestamp.
    file.Time = PackDosDateTime(TDateParts{2024, 5, 17, 10, 30, 0, 0});

    // The root already exists, so the loop creates one directory fewer than the maximum, and the
    // files take the remaining entry slots.
    const int dirs = MaxDirectories - 1; // besides the root
    const int files = MaxEntries - dirs;
    double best = 1e9, bestInsert = 0, bestPrepare = 0;
    for (int round = 0; round < 3; ++round) {
        // The burner is reused across rounds, so each round must start from an empty tree.
        burner.ClearAll();
        const auto t0 = Clock::now();
        // 8190 directories, 91 top folders with 89 subfolders each (and one extra).
        std::vector<std::string> paths;
        paths.reserve(static_cast<size_t>(dirs));
        int made = 0;
        // Each top folder plus its 89 subfolders adds 90 directories, and the `made` checks stop
        // mid-folder once the count reaches `dirs`.
        for (int top = 0; made < dirs; ++top) {
            const std::string topName = "Folder " + std::to_string(top);
            burner.CreateDir(burner.RootDir(), topName, faDirectory);
            paths.push_back("\\" + topName);
            ++made;
            for (int sub = 0; sub < 89 && made < dirs; ++sub, ++made) {
                const std::string subName = "Sub folder " + std::to_string(sub);
                // The parent is looked up by path rather than kept from CreateDir, which times
                // FindDir as well.
                burner.CreateDir(burner.FindDir("\\" + topName), subName, faDirectory);
                paths.push_back("\\" + topName + "\\" + subName);
            }
        }
        // The files spread over every directory, found by path as the main
        // window does it.
        for (int i = 0; i < files; ++i) {
            file.Name = "document number " + std::to_string(i) + ".txt";
            file.Size = 1000 + i;
            // Taking the index modulo the path count deals the files round-robin over the created
            // directories, so the root gets none.
            burner.InsertFile(burner.FindDir(paths[static_cast<size_t>(i) % paths.size()]), file,
                              "/src/" + file.Name, 0, false);
        }
        const auto t1 = Clock::now();
        burner.Prepare(true, nullptr);
        const auto t2 = Clock::now();
        const double ins = std::chrono::duration<double>(t1 - t0).count();
        const double prep = std::chrono::duration<double>(t2 - t1).count();
        // The fastest round is chosen by total time, and its insert and prepare split is kept with
        // it.
        if (ins + prep < best) {
            best = ins + prep;
            bestInsert = ins;
            bestPrepare = prep;
        }
    }
    // These counts come from the last round's tree, which every round builds the same way.
    std::printf("tree: %d directories, %d entries, header %zu KiB, image %lld sectors\n",
                burner.GetDirsCount() + 1, burner.GetFilesCount(),
                burner.HeaderStream.size() / 1024, static_cast<long long>(burner.ImageSize));
    std::printf("insert %.3f s + prepare %.3f s = %.3f s (best of 3; target: well under 1 s)\n",
                bestInsert, bestPrepare, best);
    return 0;
}

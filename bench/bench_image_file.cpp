// SaveToISOFile of about 1 GiB in about 10,000 files, against `cat` of the
// same files into one file and against `genisoimage -J -o` of the same tree,
// on the same disk in the same run.  Targets: throughput >= 0.8 x cat, and
// faster than genisoimage.
//
// Usage: bench_image_file [WORKDIR] [MiB]   (default: ./bench-data, 1024)
#include "BenchTime.h"
#include "NCDBurner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::bench;

int main(int argc, char **argv) {
    const std::string work = argc > 1 ? argv[1] : "bench-data";
    const int64_t mib = argc > 2 ? std::atoll(argv[2]) : 1024;
    const std::string src = work + "/tree";
    const int files = 10000;
    const int64_t total = mib << 20;

    // The source tree: 100 folders of 100 files of varied sizes.
    // The tree is made once per size and kept for later runs.
    std::string madeFor;
    std::ifstream(src + "/.complete") >> madeFor;
    if (madeFor != std::to_string(mib)) {
        fs::remove_all(src);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 13);
        for (int i = 0; i < files; ++i) {
            const std::string dir = src + "/folder" + std::to_string(i / 100);
            fs::create_directories(dir);
            // Sizes from a few bytes to ~3x the mean, summing to about `total`.
            const int64_t mean = total / files;
            const int64_t size = (i * 7919 % 1000) * mean * 2 / 1000 + (i % 13);
            std::ofstream f(dir + "/file" + std::to_string(i) + ".dat", std::ios::binary);
            for (int64_t left = size; left > 0;) {
                const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
                f.write(block.data(), n);
                left -= n;
            }
        }
        std::ofstream(src + "/.complete") << mib;
    }
    int64_t bytes = 0;
    std::vector<std::string> list;
    for (const auto &e : fs::recursive_directory_iterator(src))
        if (e.is_regular_file() && e.path().filename() != ".complete") {
            bytes += static_cast<int64_t>(e.file_size());
            list.push_back(e.path().string());
        }
    std::ofstream(work + "/list.txt") << [&] {
        std::string s;
        for (const auto &p : list)
            s += p + "\n";
        return s;
    }();
    std::printf("source: %zu files, %.1f MiB\n", list.size(), bytes / 1048576.0);
    // Warm the page cache the same way for everyone.
    TimedShell("xargs -d '\\n' cat < '" + work + "/list.txt' > /dev/null");

    // The machine's page cache and writeback make single runs noisy: each
    // contender runs several times, interleaved, and the best run counts.
    const int rounds = 3;
    double ours = 1e9, layout = 0, write = 0, cat = 1e9, catSync = 1e9, geniso = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto t0 = Clock::now();
        TNCDBurner burner;
        burner.IdVolume = "BENCH";
        TDEntry *top = burner.CreateDir(burner.RootDir(), "tree", faDirectory);
        for (const auto &p : list) {
            const fs::path rel = fs::relative(p, src);
            TDEntry *dir = burner.CreateDir(top, rel.parent_path().string(), faDirectory);
            TSearchRec rec;
            FindFirstRecord(p, rec);
            burner.InsertFile(dir, rec, p, 0, false);
        }
        burner.Prepare(true, nullptr);
        const auto t1 = Clock::now();
        burner.SaveToISOFile(work + "/quarnel.iso", true);
        const auto t2 = Clock::now();
        if (Seconds(t0, t2) < ours) {
            ours = Seconds(t0, t2);
            layout = Seconds(t0, t1);
            write = Seconds(t1, t2);
        }
        fs::remove(work + "/quarnel.iso");

        const double c =
            TimedShell("xargs -d '\\n' cat < '" + work + "/list.txt' > '" + work + "/cat.out'");
        const double cs = c + TimedShell("sync '" + work + "/cat.out'");
        cat = std::min(cat, c);
        catSync = std::min(catSync, cs);
        fs::remove(work + "/cat.out");
        geniso = std::min(geniso, TimedShell("genisoimage -quiet -J -o '" + work +
                                             "/geniso.iso' '" + src + "' 2>/dev/null"));
        fs::remove(work + "/geniso.iso");
    }

    std::printf("best of %d runs each\n", rounds);
    std::printf("quarnel   %.2f s  (tree + layout %.2f s, write %.2f s)  %.0f MiB/s\n", ours,
                layout, write, bytes / 1048576.0 / ours);
    std::printf("cat       %.2f s  (%.2f s with a final sync)\n", cat, catSync);
    std::printf("genisoimage -J  %.2f s\n", geniso);
    // SaveToISOFile against cat of the same files; the whole job (tree,
    // layout and image) against genisoimage, which does all of it too.
    std::printf("SaveToISOFile throughput vs cat: %.2f (vs cat + sync: %.2f); target >= 0.8\n",
                cat / write, catSync / write);
    std::printf("time vs genisoimage: %.2f x (target: below 1)\n", ours / geniso);
    return 0;
}

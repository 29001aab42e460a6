// Writes the seed corpus of the import fuzzer: small sessions as the
// builder lays them out, from sector 16 on.
#include "NCDBurner.h"

#include <fstream>
#include <string>

using namespace qb;

namespace {

void Save(TNCDBurner &b, const std::string &path) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.HeaderStream.data()) + 16 * 2048,
            static_cast<std::streamsize>(b.HeaderStream.size() - 16 * 2048));
    // Some file data after the header, so that extraction has sectors to read.
    f << std::string(8 * 2048, 'd');
}

TSearchRec File(const std::string &name, int64_t size, int32_t extent = 0) {
    TSearchRec r;
    r.Name = name;
    r.Size = size;
    r.Attr = faArchive;
    r.Time = PackDosDateTime(TDateParts{2010, 6, 1, 12, 0, 0, 0});
    (void)extent;
    return r;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    TNCDBurner b;
    for (bool joliet : {true, false}) {
        b.ClearAll();
        b.JolietFileSystem = joliet;
        TDEntry *docs = b.CreateDir(b.RootDir(), "Docs", faDirectory);
        TDEntry *deep = b.CreateDir(docs, "Deep", faDirectory);
        b.CreateDir(b.RootDir(), "Empty", faDirectory);
        b.InsertFile(b.RootDir(), File("README", 3), "/r", 0, false);
        b.InsertFile(b.RootDir(), File("\xD0\x96.txt", 5000), "/z", 0, false);
        b.InsertFile(docs, File(".hidden", 10), "/h", 0, false);
        b.InsertFile(deep, File("note.txt", 2049), "/n", 0, false);
        b.InsertFile(deep, File("old.bin", 4096), "", 30, false);
        b.Prepare(true, nullptr);
        Save(b, dir + (joliet ? "/joliet.img" : "/iso9660.img"));
    }
    b.ClearAll();
    b.Prepare(true, nullptr);
    Save(b, dir + "/empty.img");
    return 0;
}

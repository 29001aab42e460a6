// Writes the seed corpus of the Rock Ridge reader's fuzzer: records as the
// encoder writes them, in the fuzzer's input form (kind, System Use length,
// System Use bytes, continuation sectors from block 0 on).
#include "RockRidge.h"

#include <cstring>
#include <fstream>
#include <string>

using namespace qb;

namespace {

// Places the continuation areas, copies each one into a zeroed disc buffer of (next.Block + 1) *
// RrMaxAreaSize bytes at its block and offset, then writes the fuzzer's input form; with no
// continuations the disc part is empty. The System Use length goes out as a single byte, as the
// fuzzer reads it.
void Save(const std::string &path, uint8_t head, TRockRidgeEncoded e) {
    TRrPlace next;
    const std::vector<TRrPlace> places = PlaceContinuations(e, next);
    std::vector<uint8_t> disc(e.Continuations.empty() ? 0 : (next.Block + 1) * RrMaxAreaSize, 0);
    for (size_t i = 0; i < e.Continuations.size(); ++i)
        std::memcpy(disc.data() + places[i].Block * RrMaxAreaSize + places[i].Offset,
                    e.Continuations[i].data(), e.Continuations[i].size());
    std::ofstream f(path, std::ios::binary);
    f.put(static_cast<char>(head));
    f.put(static_cast<char>(e.SystemUse.size()));
    f.write(reinterpret_cast<const char *>(e.SystemUse.data()),
            static_cast<std::streamsize>(e.SystemUse.size()));
    f.write(reinterpret_cast<const char *>(disc.data()), static_cast<std::streamsize>(disc.size()));
}

// Fixed values for every field but name and mode, so seeds differ only where a caller changes
// them.
TRrFacts Facts(const std::string &name, uint32_t mode) {
    TRrFacts f;
    f.Name = name;
    f.Mode = mode;
    f.Links = 2;
    f.Uid = 1000;
    f.Gid = 1000;
    f.Serial = 7;
    f.Modify = {true, 1700000000, 0};
    f.Access = {true, 1700000001, 0};
    f.Change = {true, 1700000002, 0};
    return f;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    Save(dir + "/file", 0, EncodeRockRidge(Facts("notes.txt", 0100644), 12));
    std::string longName;
    // Appends an accented letter and a four-byte emoji until the name holds at least 250 bytes.
    while (longName.size() < 250)
        longName += "caf\xC3\xA9 \xF0\x9F\x98\x80 ";
    Save(dir + "/long-name", 0, EncodeRockRidge(Facts(longName, 0100600), 14));
    TRrFacts link = Facts("link", 0120777);
    // A target with "..", "." and a trailing slash, so component handling is seeded.
    link.LinkTarget = "/usr/../lib/./x/";
    Save(dir + "/link", 0, EncodeRockRidge(link, 6));
    link.LinkTarget.clear();
    // Over 3000 bytes built from components of 124 bytes each.
    while (link.LinkTarget.size() < 3000)
        link.LinkTarget += "../" + std::string(120, 'd') + "/";
    Save(dir + "/long-link", 0, EncodeRockRidge(link, 6));
    TRrFacts root = Facts("", 040755);
    root.Kind = TRrRecordKind::Dot;
    root.IsRoot = true;
    // Head 4 sets the fuzzer's root flag, which reads the root's System Use first and forces the
    // Dot kind.
    Save(dir + "/root", 4, EncodeRockRidge(root, 1));
    root.IsRoot = false;
    root.Kind = TRrRecordKind::DotDot;
    // Head 2 gives kind value 2 in the fuzzer's low two bits.
    Save(dir + "/parent", 2, EncodeRockRidge(root, 1));
    return 0;
}

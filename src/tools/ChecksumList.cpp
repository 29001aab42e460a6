#include "ChecksumList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace qb::tools {

std::string ChecksumList(const std::vector<TLaidOutFile> &Files, const TFileDigests &Digests) {
    std::string text;
    for (size_t i = 0; i < Files.size(); ++i) {
        const TLaidOutFile &f = Files[i];
        if (f.Imported) continue;
        const auto digest = Digests.Of(i);
        if (!digest) continue;
        std::string name = f.DiscPath.substr(f.DiscPath.empty() || f.DiscPath[0] != '/' ? 0 : 1);
        bool escaped = false;
        std::string out;
        for (const char c : name) {
            if (c == '\\' || c == '\n' || c == '\r') {
                escaped = true;
                out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : "\\r";
            } else {
                out += c;
            }
        }
        text += (escaped ? "\\" : "") + Sha256Hex(*digest) + "  " + out + "\n";
    }
    return text;
}

bool WriteListFile(const std::string &Path, const std::string &Text, std::string &Why) {
    const std::string part = Path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (out) out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
        out.close();
        if (!out) {
            Why = "cannot write " + part + ": " + std::strerror(errno);
            std::remove(part.c_str());
            return false;
        }
    }
    if (std::rename(part.c_str(), Path.c_str()) != 0) {
        Why = "cannot write " + Path + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

} // namespace qb::tools

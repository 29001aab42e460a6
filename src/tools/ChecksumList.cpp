/*
 * Builds the sha256sum-style list of the files a session wrote. It saves the list by writing a
 * ".part" file and renaming it onto the target.
 */
#include "ChecksumList.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

namespace qb::tools {

std::string ChecksumList(const std::vector<TLaidOutFile> &Files, const TFileDigests &Digests) {
    std::string text;
    text.reserve(Files.size() * 100);
    for (size_t i = 0; i < Files.size(); ++i) {
        const TLaidOutFile &f = Files[i];
        // Files imported from an earlier session are skipped, and so are files with no digest, so
        // the list can be shorter than Files.
        if (f.Imported) continue;
        const auto digest = Digests.Of(i);
        if (!digest) continue;
        std::string_view name = f.DiscPath;
        // One leading slash is removed: "/Docs/a.txt" is listed as "Docs/a.txt".
        if (!name.empty() && name[0] == '/') name.remove_prefix(1);
        // sha256sum's escaped form: a leading "\" and \\, \n, \r in the name.
        const bool escaped = std::any_of(
            name.begin(), name.end(), [](char c) { return c == '\\' || c == '\n' || c == '\r'; });
        // For the name "a\b", the line is "\<hex>  a\\b".
        if (escaped) text += '\\';
        AppendSha256Hex(text, *digest);
        text += "  ";
        if (!escaped) {
            text += name;
        } else {
            for (const char c : name)
                if (c == '\\')
                    text += "\\\\";
                else if (c == '\n')
                    text += "\\n";
                else if (c == '\r')
                    text += "\\r";
                else
                    text += c;
        }
        text += '\n';
    }
    return text;
}

bool WriteListFile(const std::string &Path, const std::string &Text, std::string &Why) {
    const std::string part = Path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (out) out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
        // close flushes the stream, so a failed write or flush shows in the state checked next.
        out.close();
        if (!out) {
            Why = "cannot write " + part + ": " + std::strerror(errno);
            std::remove(part.c_str());
            return false;
        }
    }
    // Path is replaced only once the whole text is on disk, so an existing list is never left half
    // written. On failure the .part file is removed.
    if (std::rename(part.c_str(), Path.c_str()) != 0) {
        Why = "cannot write " + Path + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    return true;
}

} // namespace qb::tools

/*
 * Rewrites names for the image and for the local disk, replacing Joliet-forbidden characters and
 * trimming trailing dots.
 */
#include "NameRules.h"

namespace qb {

std::string JolietName(const std::string &Text) {
    std::string out = Text;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        // "C:\dir" keeps its colon at index 1, but "a:b" becomes "a_b" because no backslash
        // follows.
        if (c == ':' && i == 1 && out.size() >= 3 && out[2] == '\\') continue;
        if (c == '*' || c == '/' || c == ';' || c == ':' || c == '?') out[i] = '_';
    }
    return out;
}

std::string LocalFileName(const std::string &ImageName) {
    std::string out = ImageName;
    // At least one character is kept, so "a.." becomes "a" and a name of dots only shrinks to ".".
    while (out.size() >= 2 && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace qb

/*
 * Converts names between the tree's UTF-8 and the 8-bit and UCS-2 big-endian forms the image
 * carries, and counts or cuts them by character. DecodeUtf8 is the shared path: CharLength,
 * FirstChars, ToIso8 and ToUcs2BE decode through it, and AppendUtf8 and EncodeUtf8 go back to
 * UTF-8. CharLength, ToIso8 and ToUcs2BE first test the input with IsAscii and skip decoding when
 * every byte is below 0x80. Invalid bytes decode to one code point each, so no byte of a name
 * disappears.
 */
#include "TextCodec.h"

#include <cstdint>
#include <cstring>

namespace qb {

namespace {
// Eight bytes at a time: asked several times for every name of a tree.
bool IsAscii(std::string_view s) {
    // The high bit of every byte at once: any set bit in the word means some byte is 0x80 or
    // above. memcpy reads the eight bytes whatever their alignment.
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & kHigh) return false;
    }
    // The tail shorter than a word, byte by byte: for 13 bytes, one word covers 0-7 and bytes 8-12
    // come here.
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}
} // namespace

std::vector<char32_t> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    // Every byte yields at most one code point, so the size is an upper bound.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        size_t need = 0;
        char32_t cp = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            need = 1;
            cp = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            need = 2;
            cp = b0 & 0x0F;
        } else if ((b0 & 0xF8) == 0xF0) {
            need = 3;
            cp = b0 & 0x07;
        } else {
            // A stray byte is kept as a Latin-1 character, but 0x80-0x9F
            // would be C1 controls there (no name may hold them): those are
            // another code page's letters, shown as the replacement character.
            out.push_back(b0 <= 0x9F ? char32_t{0xFFFD} : char32_t{b0});
            ++i;
            continue;
        }
        // A lead byte needing more bytes than remain fails here. For example, an 0xE_ lead at
        // index 5 of a 7-byte string needs 2, and 5 + 2 < 7 is false.
        bool ok = i + need < s.size(); // all continuation bytes present
        for (size_t k = 1; ok && k <= need; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (b & 0x3F);
        }
        // Reject overlong forms, surrogates and values beyond Unicode.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // For example, C0 80 builds 0 with need 1, below 0x80, so it is rejected. The lead byte C0
        // is then kept alone, and 80 becomes U+FFFD on the next turn.
        if (ok && (cp < minimum[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        // Only the lead byte is consumed on failure, so the bytes after it are decoded afresh.
        if (!ok) {
            out.push_back(b0);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string EncodeUtf8(const std::vector<char32_t> &cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps)
        AppendUtf8(out, cp);
    return out;
}

size_t CharLength(std::string_view s) {
    return IsAscii(s) ? s.size() : DecodeUtf8(s).size();
}

std::string FirstChars(std::string_view s, size_t n) {
    const auto cps = DecodeUtf8(s);
    // A name that needs no cut comes back byte for byte. A cut one is re-encoded, so a stray byte
    // such as E9 comes out as C3 A9.
    if (cps.size() <= n) return std::string(s);
    return EncodeUtf8(std::vector<char32_t>(cps.begin(), cps.begin() + static_cast<long>(n)));
}

std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// ASCII names, nearly all of a large tree, take the short way: each byte is
// its own character.
std::string ToIso8(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (char32_t cp : DecodeUtf8(utf8))
        out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '_');
    return out;
}

std::string ToUcs2BE(std::string_view utf8) {
    std::string out;
    if (IsAscii(utf8)) {
        // The high byte of each pair stays zero from resize. "A" becomes 00 41.
        out.resize(utf8.size() * 2);
        for (size_t i = 0; i < utf8.size(); ++i)
            out[2 * i + 1] = utf8[i];
        return out;
    }
    const auto cps = DecodeUtf8(utf8);
    out.reserve(cps.size() * 2);
    for (char32_t cp : cps) {
        if (cp > 0xFFFF) cp = U'_';
        out.push_back(static_cast<char>(cp >> 8));
        out.push_back(static_cast<char>(cp & 0xFF));
    }
    return out;
}

std::string FromUcs2BE(std::string_view ucs2) {
    std::string out;
    out.reserve(ucs2.size());
    // The bound stops before an odd last byte, which is dropped.
    for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
        char32_t cp =
            (static_cast<unsigned char>(ucs2[i]) << 8) | static_cast<unsigned char>(ucs2[i + 1]);
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = U'_'; // lone surrogate halves have no character
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace qb

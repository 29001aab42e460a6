/*
 * Checks and rewrites names. JolietName and JolietNameDiffers share one per-byte test, so they
 * always agree on which bytes change. NameProblem refuses names the image tree cannot hold, and
 * PrintableName escapes the characters NameProblem objects to. Both take a byte-only pass first
 * and decode UTF-8 only when a byte falls outside printable ASCII.
 */
#include "NameRules.h"

#include "TextCodec.h"

#include <cstdio>

namespace qb {

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

bool IsDirectionalOverride(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether every byte is printable ASCII: such a text needs no decoding.
bool PrintableAscii(const std::string &Text) {
    // With a signed char, a byte of 0x80 or above is negative and fails the first test; with an
    // unsigned char it fails the second. Either way, non-ASCII text goes on to decoding.
    for (char c : Text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

} // namespace

namespace {
// Whether Joliet forbids the character at I of Text (a drive letter's ":"
// aside).
bool JolietForbids(std::string_view Text, size_t I) {
    const char c = Text[I];
    if (c == ':' && I == 1 && Text.size() >= 3 && Text[2] == '\\') return false;
    return c == '*' || c == '/' || c == ';' || c == ':' || c == '?';
}
} // namespace

std::string JolietName(const std::string &Text) {
    std::string out = Text;
    for (size_t i = 0; i < out.size(); ++i)
        if (JolietForbids(Text, i)) out[i] = '_';
    return out;
}

bool JolietNameDiffers(std::string_view Text) {
    for (size_t i = 0; i < Text.size(); ++i)
        if (JolietForbids(Text, i)) return true;
    return false;
}

std::string NameProblem(const std::string &Utf8Name) {
    if (Utf8Name.empty()) return "the name is empty";
    if (Utf8Name == "." || Utf8Name == "..") return "the name is \"" + Utf8Name + "\"";
    // Printable ASCII, as most names are, in one pass.
    bool slash = false, ascii = true;
    for (const char c : Utf8Name) {
        if (c < 0x20 || c > 0x7E) {
            ascii = false;
            break;
        }
        slash = slash || c == '/' || c == '\\';
    }
    if (ascii) return slash ? "the name holds a slash or a backslash" : std::string();
    // Characters are checked in order, so the first offending one decides the message: "a\x01/"
    // reports the control character.
    for (char32_t c : DecodeUtf8(Utf8Name)) {
        if (c == '/' || c == '\\') return "the name holds a slash or a backslash";
        if (IsControl(c)) return "the name holds a control character";
        if (IsDirectionalOverride(c)) return "the name holds a directional override";
    }
    return {};
}

std::string PrintableName(const std::string &Utf8Name) {
    if (PrintableAscii(Utf8Name)) return Utf8Name;
    std::string out;
    for (char32_t c : DecodeUtf8(Utf8Name)) {
        char hex[16];
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            out += hex;
        } else if (IsControl(c) || IsDirectionalOverride(c)) {
            std::snprintf(hex, sizeof hex, "\\u{%04X}", static_cast<unsigned>(c));
            out += hex;
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

} // namespace qb

// Name and text coding of the image builder.
//
// The tree holds names as UTF-8.  The ISO 9660 hierarchy and the primary
// descriptor carry 8-bit characters: Latin-1 characters keep their code, any
// other character becomes "_".  Joliet carries UCS-2 big-endian: characters
// outside the Basic Multilingual Plane become "_".  Lengths count characters.
// Invalid UTF-8 bytes are taken as Latin-1 characters, so that no name is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Code points of a UTF-8 string.
std::vector<char32_t> DecodeUtf8(std::string_view s);
// UTF-8 of code points.
std::string EncodeUtf8(const std::vector<char32_t> &cps);
void AppendUtf8(std::string &out, char32_t cp);

// Number of characters of a UTF-8 string.
size_t CharLength(std::string_view s);
// The first n characters of a UTF-8 string.
std::string FirstChars(std::string_view s, size_t n);

// ASCII letters upper-cased, every other byte kept.
std::string AsciiUpper(std::string_view s);

// The 8-bit form written into ISO 9660 identifiers and text fields.
std::string ToIso8(std::string_view utf8);
// The UCS-2 big-endian form written into Joliet identifiers and text fields.
std::string ToUcs2BE(std::string_view utf8);
// UCS-2 big-endian back to UTF-8 (an odd last byte is dropped).
std::string FromUcs2BE(std::string_view ucs2);

} // namespace qb

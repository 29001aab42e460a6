// Byte formats of the ISO 9660 / Joliet volume structures (ECMA-119 with the
// Joliet extension): field encoders shared by the writers and the reader.
#pragma once

#include "DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::iso {

inline void PutLE16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutBE16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutLE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// Both-endian fields: little-endian half first, then big-endian.
inline void PutBoth16(uint8_t *p, uint16_t v) {
    PutLE16(p, v);
    PutBE16(p + 2, v);
}
inline void PutBoth32(uint8_t *p, uint32_t v) {
    PutLE32(p, v);
    PutBE32(p + 4, v);
}
inline uint32_t GetLE32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t GetBE32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// An 8-bit text field: cut to Len bytes or padded with spaces.
void PutText(uint8_t *p, size_t Len, std::string_view Utf8);
// A UCS-2 text field of Bytes bytes (Bytes/2 characters), space-padded.
void PutTextJ(uint8_t *p, size_t Bytes, std::string_view Utf8);
// A 17-byte volume date; Set false writes the unset date.
void PutVolumeDate(uint8_t *p, TDateTime Date, bool Set);
// A 7-byte recording date with the given GMT offset (15-minute units).
void PutRecordingDate(uint8_t *p, TDateTime Date, int32_t TimeZoneDiff);

// Record length of a directory record with an identifier of L bytes.
inline int RecordLength(int L) {
    return 33 + L + (L % 2 == 0 ? 1 : 0);
}

struct DirRecord {
    uint32_t Extent = 0;
    uint32_t DataLength = 0;
    const TDateTime *Date = nullptr; // none: seven zero bytes
    int32_t TimeZoneDiff = 0;
    uint8_t Flags = 0;
    std::string_view Identifier;
    // Bytes after the identifier (Rock Ridge); their length must be even.
    const std::vector<uint8_t> *SystemUse = nullptr;
};
// Appends one directory record to Out.
void AppendDirRecord(std::vector<uint8_t> &Out, const DirRecord &R);

// Appends one path table record (identifier padded to an even length).
void AppendPathRecord(std::vector<uint8_t> &Out, std::string_view Identifier, uint32_t Sector,
                      uint16_t Parent, bool BigEndian);

} // namespace qb::iso

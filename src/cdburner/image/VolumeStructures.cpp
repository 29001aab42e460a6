/*
 * Writes ISO 9660 text and date fields in place at a caller's pointer, and grows a caller's vector
 * by one directory or path table record per call. Text is converted by the codecs, then cut to the
 * field and padded. The record appenders first enlarge the vector with zero bytes, then fill
 * fields at fixed offsets inside the new bytes.
 */
#include "VolumeStructures.h"

#include "TextCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qb::iso {

void PutText(uint8_t *p, size_t Len, std::string_view Utf8) {
    const std::string s = ToIso8(Utf8);
    const size_t n = std::min(Len, s.size());
    std::memcpy(p, s.data(), n);
    std::memset(p + n, ' ', Len - n);
}

void PutTextJ(uint8_t *p, size_t Bytes, std::string_view Utf8) {
    const std::string s = ToUcs2BE(Utf8);
    // Rounding down to even copies only whole UCS-2 characters. For Bytes 5, at most 4 bytes are
    // copied, and the loop's i + 1 < Bytes test leaves the fifth byte untouched.
    const size_t n = std::min(Bytes / 2 * 2, s.size());
    std::memcpy(p, s.data(), n);
    for (size_t i = n; i + 1 < Bytes; i += 2) {
        p[i] = 0x00;
        p[i + 1] = 0x20;
    }
}

void PutVolumeDate(uint8_t *p, TDateTime Date, bool Set) {
    if (!Set) {
        std::memset(p, '0', 16);
        p[16] = 0;
        return;
    }
    const TDateParts d = DecodeDateTime(Date);
    char ms[16];
    // Only the first two characters of this text are used, so 456 ms gives "45".
    std::snprintf(ms, sizeof ms, "%02d", d.Millisecond);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%c%c", std::clamp(d.Year, 0, 9999),
                  d.Month, d.Day, d.Hour, d.Minute, d.Second, ms[0], ms[1]);
    std::memcpy(p, buf, 16);
    p[16] = 0;
}

void PutRecordingDate(uint8_t *p, TDateTime Date, int32_t TimeZoneDiff) {
    const TDateParts d = DecodeDateTime(Date);
    // The year is stored as an offset from 1900 and clamped to one byte, so 2024 gives 124.
    p[0] = static_cast<uint8_t>(std::clamp(d.Year - 1900, 0, 255));
    p[1] = static_cast<uint8_t>(d.Month);
    p[2] = static_cast<uint8_t>(d.Day);
    p[3] = static_cast<uint8_t>(d.Hour);
    p[4] = static_cast<uint8_t>(d.Minute);
    p[5] = static_cast<uint8_t>(d.Second);
    // A negative offset wraps into a two's-complement byte, so -8 (two hours west) gives 0xF8.
    p[6] = static_cast<uint8_t>(static_cast<int8_t>(TimeZoneDiff));
}

void AppendDirRecord(std::vector<uint8_t> &Out, const DirRecord &R) {
    const int L = static_cast<int>(R.Identifier.size());
    const size_t su = R.SystemUse ? R.SystemUse->size() : 0;
    // An identifier of 3 bytes gives 33 + 3 = 36. One of 4 bytes gives 38, where the pad byte
    // stays zero from the resize, as does the date when R.Date is null.
    const int len = RecordLength(L) + static_cast<int>(su);
    const size_t at = Out.size();
    Out.resize(at + static_cast<size_t>(len), 0);
    uint8_t *p = Out.data() + at;
    p[0] = static_cast<uint8_t>(len);
    p[1] = 0; // extended attribute record length
    PutBoth32(p + 2, R.Extent);
    PutBoth32(p + 10, R.DataLength);
    if (R.Date) PutRecordingDate(p + 18, *R.Date, R.TimeZoneDiff);
    p[25] = R.Flags;
    p[26] = 0;            // file unit size
    p[27] = 0;            // interleave gap
    PutBoth16(p + 28, 1); // volume sequence number
    p[32] = static_cast<uint8_t>(L);
    std::memcpy(p + 33, R.Identifier.data(), static_cast<size_t>(L));
    if (su) std::memcpy(p + RecordLength(L), R.SystemUse->data(), su);
}

void AppendPathRecord(std::vector<uint8_t> &Out, std::string_view Identifier, uint32_t Sector,
                      uint16_t Parent, bool BigEndian) {
    const size_t n = Identifier.size();
    const size_t at = Out.size();
    // There is an 8-byte header and the identifier, plus one zero pad byte for an odd length, so
    // "DIR" takes 12 bytes.
    Out.resize(at + 8 + n + (n % 2), 0);
    uint8_t *p = Out.data() + at;
    p[0] = static_cast<uint8_t>(n);
    p[1] = 0;
    if (BigEndian) {
        PutBE32(p + 2, Sector);
        PutBE16(p + 6, Parent);
    } else {
        PutLE32(p + 2, Sector);
        PutLE16(p + 6, Parent);
    }
    std::memcpy(p + 8, Identifier.data(), n);
}

} // namespace qb::iso

/*
 * Builds a 256-entry table, once, that maps each SCSI operation code to a display string. Known
 * codes get their name padded with spaces to 22 characters, and every other code gets its two
 * upper-case hex digits. Build writes the hex default for every code first, then overwrites the
 * codes listed in kNames. CommandNames keeps the result in a function-local static, so every call
 * returns the same array.
 */
#include "CommandNames.h"

#include <cstdio>

namespace qb {

namespace {

struct TNamed {
    uint8_t code;
    const char *name;
};

// Codes must stay within 0x00 to 0xFF, since Build uses each one directly as an index into the
// 256-entry array.
constexpr TNamed kNames[] = {
    {0x00, "TEST UNIT READY"},
    {0x01, "REWIND UNIT"},
    {0x03, "REQUEST SENSE"},
    {0x04, "FORMAT UNIT"},
    {0x12, "INQUIRY"},
    {0x1B, "START STOP UNIT"},
    {0x1E, "PREVENT/ALLOW REMOVAL"},
    {0x23, "READ FORMAT CAPACITIES"},
    {0x25, "READ CAPACITY"},
    {0x28, "READ (10)"},
    {0x2A, "WRITE (10)"},
    {0x2B, "SEEK (10)"},
    {0x2E, "WRITE AND VERIFY (10)"},
    {0x2F, "VERIFY (10)"},
    {0x35, "SYNCHRONIZE CACHE"},
    {0x42, "READ SUB-CHANNEL"},
    {0x43, "READ TOC/PMA/ATIP"},
    {0x45, "PLAY AUDIO (10)"},
    {0x46, "GET CONFIGURATION"},
    {0x47, "PLAY AUDIO MSF"},
    {0x4A, "GET EVENT/STATUS NOTIF"},
    {0x4B, "PAUSE/RESUME"},
    {0x4E, "STOP PLAY/SCAN"},
    {0x51, "READ DISC INFORMATION"},
    {0x52, "READ TRACK INFORMATION"},
    {0x53, "RESERVE TRACK"},
    {0x54, "SEND OPC INFORMATION"},
    {0x55, "MODE SELECT (10)"},
    {0x58, "REPAIR TRACK"},
    {0x5A, "MODE SENSE (10)"},
    {0x5B, "CLOSE TRACK/SESSION"},
    {0x5C, "READ BUFFER CAPACITY"},
    {0x5D, "SEND CUE SHEET"},
    {0xA1, "BLANK"},
    {0xA2, "SEND EVENT"},
    {0xA3, "SEND KEY"},
    {0xA4, "REPORT KEY"},
    {0xA5, "PLAY AUDIO (12)"},
    {0xA6, "LOAD/UNLOAD CD/DVD"},
    {0xA7, "SET READ AHEAD"},
    {0xA8, "READ (12)"},
    {0xAA, "WRITE (12)"},
    {0xAC, "GET PERFORMANCE"},
    {0xAD, "READ DVD STRUCTURE"},
    {0xB6, "SET STREAMING"},
    {0xB9, "READ CD MSF"},
    {0xBA, "SCAN"},
    {0xBB, "SET CD SPEED"},
    {0xBD, "MECHANISM STATUS"},
    {0xBE, "READ CD"},
    {0xBF, "SEND DVD STRUCTURE"},
};

// For example, 0x12 first becomes "12", then "INQUIRY" plus 15 spaces (22 characters); a name of
// 22 or more characters is left unpadded.
std::array<std::string, 256> Build() {
    std::array<std::string, 256> a;
    for (int i = 0; i < 256; ++i) {
        // Three bytes are two hex digits plus the terminating NUL, which is enough for any i up to
        // 255.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", i);
        a[static_cast<size_t>(i)] = hex;
    }
    for (const auto &n : kNames) {
        std::string s = n.name;
        if (s.size() < 22) s.append(22 - s.size(), ' ');
        a[n.code] = s;
    }
    return a;
}

} // namespace

const std::array<std::string, 256> &CommandNames() {
    // Built on the first call only; C++11 makes this static's initialization thread-safe.
    static const std::array<std::string, 256> names = Build();
    return names;
}

} // namespace qb

// Helpers every command handler uses: replies, sense, big-endian fields.
#pragma once

#include "Drive.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::vrec {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put24(Bytes &b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 16);
    put16(b, at + 1, v);
}
inline void put32(Bytes &b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    put24(b, at + 1, v);
}
inline uint32_t get16(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
inline uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

CommandResult good(const Command &cmd);
CommandResult check(const Command &cmd, SenseKey key, uint8_t asc, uint8_t ascq);
CommandResult checkSense(const Command &cmd, const SenseData &sense);
inline CommandResult invalidField(const Command &cmd) {
    return check(cmd, SenseKey::IllegalRequest, asc::InvalidFieldInCdb, 0x00);
}
// Copies the reply, at most `allocation` bytes and never past the initiator's
// buffer; the reply keeps its own full length in its header.
CommandResult deliver(const Command &cmd, const Bytes &reply, std::size_t allocation);

// NOT READY 3A/02 with the tray open, 3A/01 when closed and empty.
std::optional<CommandResult> requireMedium(Drive &d, const Command &cmd);

// Puts an address as LBA or as 00 M S F.
void putAddress(Bytes &b, std::size_t at, int32_t lba, bool msf);

} // namespace qb::vrec

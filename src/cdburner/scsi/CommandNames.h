// Names of SCSI operation codes for the diagnostic lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qb {

// 256 entries: the known commands by name, left-justified in 22 characters;
// every other code as two upper-case hexadecimal digits.
const std::array<std::string, 256> &CommandNames();
inline const std::string &CommandName(uint8_t OpCode) {
    return CommandNames()[OpCode];
}

} // namespace qb

/*
 * Builds the CommandResult values every handler returns. good and check leave the residual at the
 * full data length, so no data counts as moved, and check adds CHECK CONDITION with sense. deliver
 * copies a reply cut to the smallest of its own size, the allocation length and the initiator's
 * buffer, and counts the rest as residual. requireMedium returns a failure only when the tray is
 * open or empty, so a handler can return it at once.
 */
#include "CommandSupport.h"

#include <algorithm>
#include <cstring>

namespace qb::vrec {

CommandResult good(const Command &cmd) {
    CommandResult r;
    r.residual = cmd.dataLength;
    return r;
}

CommandResult checkSense(const Command &cmd, const SenseData &sense) {
    CommandResult r;
    r.status = ScsiStatus::CheckCondition;
    r.sense = sense;
    r.residual = cmd.dataLength;
    return r;
}

CommandResult check(const Command &cmd, SenseKey key, uint8_t ascCode, uint8_t ascq) {
    return checkSense(cmd, makeSense(key, ascCode, ascq));
}

CommandResult deliver(const Command &cmd, const Bytes &reply, std::size_t allocation) {
    CommandResult r;
    // Only a data-in command with a buffer can receive bytes; otherwise nothing is copied.
    const std::size_t room = cmd.direction == Direction::In && cmd.data ? cmd.dataLength : 0;
    // Example: a 96-byte reply, allocation 36 and a 255-byte buffer copy 36 bytes and leave a
    // residual of 219.
    const std::size_t n = std::min({reply.size(), allocation, room});
    if (n) std::memcpy(cmd.data, reply.data(), n);
    r.residual = cmd.dataLength - n;
    return r;
}

std::optional<CommandResult> requireMedium(Drive &d, const Command &cmd) {
    // The open tray is checked first, so an open tray that still holds a disc reports 3A/02.
    if (d.state.trayOpen) return check(cmd, SenseKey::NotReady, asc::MediumNotPresent, 0x02);
    if (!d.disc) return check(cmd, SenseKey::NotReady, asc::MediumNotPresent, 0x01);
    return std::nullopt;
}

void putAddress(Bytes &b, std::size_t at, int32_t lba, bool msf) {
    if (msf) {
        Msf m = lbaToMsf(lba);
        b[at] = 0;
        b[at + 1] = m.m;
        b[at + 2] = m.s;
        b[at + 3] = m.f;
    } else {
        put32(b, at, static_cast<uint32_t>(lba));
    }
}

} // namespace qb::vrec

// The command block the recorder executes and what it answers.
#pragma once

#include "Sense.h"

#include <cstddef>
#include <cstdint>

namespace qb::vrec {

enum class Direction { None, In, Out };

// SCSI status byte (SAM).
enum class ScsiStatus : uint8_t { Good = 0x00, CheckCondition = 0x02, Busy = 0x08 };

// Whether the command reached a drive at all. A lost drive answers NoDevice to
// everything (an unplugged drive: selection time-out); TimedOut means the
// command outlived its time-out (the operation goes on in the drive).
enum class Transport { Delivered, NoDevice, TimedOut };

// SCSI address of a drive (the ASPI host adapter / target / lun triple).
struct ScsiAddress {
    uint8_t adapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    friend bool operator==(const ScsiAddress &, const ScsiAddress &) = default;
};

struct CommandBlock {
    const uint8_t *cdb = nullptr;
    std::size_t cdbLength = 0; // 6, 10 or 12
    Direction direction = Direction::None;
    // Data-in: the reply goes here, at most `dataLength` bytes.
    // Data-out: the parameter list or the blocks to write.
    uint8_t *data = nullptr;
    std::size_t dataLength = 0;
    uint32_t timeoutMs = 10000;
};

struct CommandResult {
    Transport transport = Transport::Delivered;
    ScsiStatus status = ScsiStatus::Good;
    // Valid when status is CheckCondition.
    SenseData sense;
    // dataLength minus the bytes actually transferred.
    std::size_t residual = 0;

    bool ok() const { return transport == Transport::Delivered && status == ScsiStatus::Good; }
};

} // namespace qb::vrec

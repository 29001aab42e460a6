// What changes in a drive while it runs: tray, lock, pending unit attention,
// write parameters, speeds, the operation in progress, the buffer, faults.
// Kept in the store's `state` file and re-read whenever another process
// changed it.
#pragma once

#include "Faults.h"
#include "KeyValueFile.h"

#include <array>
#include <cstdint>

namespace qb::vrec {

// Page 05h (write parameters) from its page code on: 2 + 0x32 bytes.
inline constexpr std::size_t kPage05Length = 52;
using Page05 = std::array<uint8_t, kPage05Length>;
Page05 defaultPage05();

enum class OperationKind { None, Blank, Format, CloseTrack, CloseSession, Flush };

// A long operation started by a command: while it runs the drive answers
// NOT READY 04/07 (04/04 while formatting) with its progress.
struct Operation {
    OperationKind kind = OperationKind::None;
    int64_t startMs = 0;
    int64_t durationMs = 0;
    friend bool operator==(const Operation &, const Operation &) = default;
};

struct DriveState {
    bool trayOpen = false;
    bool preventRemoval = false;
    bool unitAttention = false;
    Page05 page05 = defaultPage05();
    uint32_t writeKbps = 0; // 0: the fastest for the medium loaded
    uint32_t readKbps = 0;
    Operation op;
    uint64_t bufferBytes = 0; // data waiting in the drive's buffer
    int64_t bufferStampMs = 0;
    bool testWriteActive = false; // a simulated track is being "written"
    uint32_t testWriteNwa = 0;
    FaultPlan faults;

    KeyValueFile toFile() const;
    static DriveState fromFile(const KeyValueFile &f);
    friend bool operator==(const DriveState &, const DriveState &) = default;
};

} // namespace qb::vrec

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

// Media event codes of GET EVENT STATUS NOTIFICATION.
inline constexpr uint8_t kNewMedia = 2;
inline constexpr uint8_t kMediaRemoval = 3;

enum class OperationKind { None, Blank, Format, CloseTrack, CloseSession, Flush };

// A long operation started by a command: while it runs the drive answers
// NOT READY 04/07 (04/04 while formatting) with its progress.
struct Operation {
    OperationKind kind = OperationKind::None;
    int64_t startMs = 0;
    int64_t durationMs = 0;
    friend bool operator==(const Operation &, const Operation &) = default;
};

// A CD being written session at once: what the cue sheet laid out. The host
// writes from the pre-gap on; the drive closes the session when the cache is
// synchronized.
struct SessionAtOnce {
    bool active = false;
    int32_t next = 0;        // the address the next WRITE must have (the pre-gap is negative)
    uint32_t trackStart = 0; // index 1 of the data track
    uint32_t leadOut = 0;
    friend bool operator==(const SessionAtOnce &, const SessionAtOnce &) = default;
};

struct DriveState {
    bool trayOpen = false;
    bool preventRemoval = false;
    bool unitAttention = false;
    uint8_t mediaEvent = 0; // GET EVENT STATUS NOTIFICATION media event not yet reported
    Page05 page05 = defaultPage05();
    uint32_t writeKbps = 0; // 0: the fastest for the medium loaded
    uint32_t readKbps = 0;
    Operation op;
    uint64_t bufferBytes = 0; // data waiting in the drive's buffer
    int64_t bufferStampMs = 0;
    bool testWriteActive = false; // a simulated track is being "written"
    uint32_t testWriteNwa = 0;
    SessionAtOnce sao;
    FaultPlan faults;

    KeyValueFile toFile() const;
    static DriveState fromFile(const KeyValueFile &f);
    friend bool operator==(const DriveState &, const DriveState &) = default;
};

} // namespace qb::vrec

// Faults a drive is told to show. Each one fires as often as it was told and
// then disarms; what fired is counted, so the store shows both. Damaged
// sectors are the exception: like damage on a real disc they stay, and every
// read that reaches them meets them, until the faults are cleared.
#pragma once

#include "KeyValueFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb::vrec {

// How a damaged sector reads: not at all (MEDIUM ERROR 03/11/00), or with
// wrong data the drive does not notice (the stored data stays as written).
enum class ReadFaultKind : uint8_t { Unreadable = 1, Corrupt = 2 };

struct ReadFault {
    uint32_t first = 0;
    uint32_t count = 0;
    ReadFaultKind kind = ReadFaultKind::Unreadable;
    uint64_t end() const { return uint64_t(first) + count; }
    friend bool operator==(const ReadFault &, const ReadFault &) = default;
};

// The plan lives in the drive's shared mapped state, so it has a fixed size.
inline constexpr std::size_t kMaxReadFaults = 64;

struct FaultPlan {
    // Armed faults (0 / -1: none).
    int writeNotReady = 0;       // next N WRITEs: NOT READY 04/08 (long write in progress)
    int writeBusy = 0;           // next N WRITEs: status BUSY
    int64_t writeErrorAt = -1;   // the next WRITE covering this LBA: MEDIUM ERROR 0C/00
    int closeInProgress = 0;     // next N session closes: NOT READY 04/07
    int refuseBlank = 0;         // next N BLANK / FORMAT UNIT: MEDIUM ERROR 51/00
    int64_t loseDiscAfter = -1;  // the disc vanishes after this many more commands
    int64_t loseDriveAfter = -1; // the drive vanishes after this many more commands

    // What fired so far.
    int firedWriteNotReady = 0;
    int firedWriteBusy = 0;
    int firedWriteError = 0;
    int firedCloseInProgress = 0;
    int firedRefuseBlank = 0;
    int firedLoseDisc = 0;
    int firedLoseDrive = 0;

    bool driveLost = false; // the drive answers nothing until the faults are cleared

    // Damaged sectors, in the order they were added; they stay until cleared.
    std::array<ReadFault, kMaxReadFaults> readFaults{};
    uint32_t readFaultCount = 0;
    int firedReadError = 0;   // READs failed on an unreadable sector
    int firedReadCorrupt = 0; // READs that returned a corrupted sector

    // Adds damage to `count` sectors from `first`; throws VrecError when the
    // range is empty or runs past the last address, or the table is full.
    void addReadFault(ReadFaultKind kind, uint32_t first, uint32_t count);
    // The first unreadable sector of [lba, lba + count), if any.
    std::optional<uint32_t> firstUnreadable(uint32_t lba, uint64_t count) const;
    // Changes the corrupted ones among `count` sectors from `lba` held in
    // `blocks` (2048 bytes each); true when any was.
    bool corrupt(uint32_t lba, uint32_t count, uint8_t *blocks) const;

    bool anyArmed() const;
    friend bool operator==(const FaultPlan &, const FaultPlan &) = default;
    void save(KeyValueFile &f) const;
    static FaultPlan load(const KeyValueFile &f);
    // One line per armed or fired fault, for `status`.
    std::vector<std::string> describe() const;
};

// What a corrupted sector reads as: its first byte inverted, so that any
// file holding the sector differs (a file's data starts at a sector's start).
void corruptSector(uint8_t *sector);

// Applies `quarnel-vdrive fault` words to a plan:
//   not-ready N | busy N | write-error LBA | close-in-progress N | refuse-blank [N]
//   | lose-disc [AFTER] | lose-drive [AFTER] | read-error LBA[+COUNT]
//   | read-corrupt LBA[+COUNT] | clear
// Throws VrecError with a one-line message on a wrong word or number.
void applyFaultWords(FaultPlan &plan, const std::vector<std::string> &words);

} // namespace qb::vrec

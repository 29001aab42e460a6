// Faults a drive is told to show. Each one fires as often as it was told and
// then disarms; what fired is counted, so the store shows both.
#pragma once

#include "KeyValueFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb::vrec {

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

    bool anyArmed() const;
    friend bool operator==(const FaultPlan &, const FaultPlan &) = default;
    void save(KeyValueFile &f) const;
    static FaultPlan load(const KeyValueFile &f);
    // One line per armed or fired fault, for `status`.
    std::vector<std::string> describe() const;
};

// Applies `quarnel-vdrive fault` words to a plan:
//   not-ready N | busy N | write-error LBA | close-in-progress N | refuse-blank [N]
//   | lose-disc [AFTER] | lose-drive [AFTER] | clear
// Throws VrecError with a one-line message on a wrong word or number.
void applyFaultWords(FaultPlan &plan, const std::vector<std::string> &words);

} // namespace qb::vrec

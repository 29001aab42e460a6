/*
 * Routes a command block to its handler from a fixed opcode table. First it plays out any armed
 * fault that takes away the drive or the disc. It then applies checks in a fixed order: a missing
 * CDB, an unknown or configured-unsupported opcode, a CDB shorter than its opcode group needs, a
 * pending unit attention, and a long operation still running. Each check returns its own result,
 * and a handler runs only when all of them pass.
 */
#include "Commands.h"

#include <array>

namespace qb::vrec {

namespace {

using Handler = CommandResult (*)(Drive &, const Command &);

// One table row per opcode; the two flags decide whether the busy and unit-attention checks apply
// to the command.
struct Entry {
    uint8_t opcode;
    Handler handler;
    bool servedWhileBusy; // answers while a long operation runs
    bool reportsUnitAttention;
};

// INQUIRY, REQUEST SENSE, GET CONFIGURATION, GET EVENT STATUS NOTIFICATION and
// MECHANISM STATUS never report a unit attention (SPC, MMC); they and a few
// status queries also answer during an operation.
constexpr std::array kCommands = {
    Entry{0x00, cmd::testUnitReady, false, true},
    Entry{0x01, cmd::rezeroUnit, false, true},
    Entry{0x03, cmd::requestSense, true, false},
    Entry{0x04, cmd::formatUnit, false, true},
    Entry{0x12, cmd::inquiry, true, false},
    Entry{0x1B, cmd::startStopUnit, false, true},
    Entry{0x1E, cmd::preventAllow, true, true},
    Entry{0x23, cmd::readFormatCapacities, false, true},
    Entry{0x25, cmd::readCapacity, false, true},
    Entry{0x28, cmd::read10, false, true},
    Entry{0x2A, cmd::write10, false, true},
    Entry{0x35, cmd::synchronizeCache, false, true},
    Entry{0x43, cmd::readToc, false, true},
    Entry{0x46, cmd::getConfiguration, true, false},
    Entry{0x4A, cmd::getEventStatus, true, false},
    Entry{0x51, cmd::readDiscInformation, false, true},
    Entry{0x52, cmd::readTrackInformation, false, true},
    Entry{0x53, cmd::reserveTrack, false, true},
    Entry{0x54, cmd::sendOpc, false, true},
    Entry{0x55, cmd::modeSelect10, false, true},
    Entry{0x5A, cmd::modeSense10, true, true},
    Entry{0x5B, cmd::closeTrackSession, false, true},
    Entry{0x5C, cmd::readBufferCapacity, true, true},
    Entry{0x5D, cmd::sendCueSheet, false, true},
    Entry{0xA1, cmd::blank, false, true},
    Entry{0xA8, cmd::read12, false, true},
    Entry{0xAC, cmd::getPerformance, true, true},
    Entry{0xAD, cmd::readDvdStructure, false, true},
    Entry{0xB6, cmd::setStreaming, false, true},
    Entry{0xBB, cmd::setCdSpeed, false, true},
    Entry{0xBD, cmd::mechanismStatus, true, false},
    Entry{0xBE, cmd::readCd, false, true},
    Entry{0xBF, cmd::sendDvdStructure, false, true},
};

// The top three opcode bits give the group: 0x28 >> 5 = 1 gives 10, and 0xA8 >> 5 = 5 gives 12;
// groups 3, 6 and 7 default to 10.
std::size_t cdbLengthOf(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 10;
    }
}

const Entry *find(uint8_t opcode) {
    for (const Entry &e : kCommands)
        if (e.opcode == opcode) return &e;
    return nullptr;
}

// The residual is the whole data length, since nothing is transferred.
CommandResult unplugged(const Command &cmd) {
    CommandResult r;
    r.transport = Transport::NoDevice;
    r.residual = cmd.dataLength;
    return r;
}

} // namespace

CommandResult dispatchCommand(Drive &d, const Command &cmd) {
    FaultPlan &f = d.state.faults;
    // Once lost, the drive stays unplugged for every later command.
    if (f.driveLost) return unplugged(cmd);
    // A countdown of N lets N commands through and unplugs on the next one; for example, 2 passes
    // two commands and fails the third. -1 disarms it.
    if (f.loseDriveAfter >= 0) {
        if (f.loseDriveAfter == 0) {
            f.loseDriveAfter = -1;
            f.firedLoseDrive++;
            f.driveLost = true;
            return unplugged(cmd);
        }
        f.loseDriveAfter--;
    }
    // Same counting, but the command is still processed, now against an empty tray, with any
    // running operation dropped.
    if (f.loseDiscAfter >= 0) {
        if (f.loseDiscAfter == 0) {
            f.loseDiscAfter = -1;
            f.firedLoseDisc++;
            d.disc.reset(); // gone from the tray: the drive reads as empty
            d.state.op = Operation{};
        } else {
            f.loseDiscAfter--;
        }
    }

    if (!cmd.cdb || cmd.cdbLength == 0) return invalidField(cmd);
    const uint8_t opcode = cmd.opcode();
    const Entry *e = find(opcode);
    if (!e || d.config.unsupportedOpcodes.count(opcode))
        return check(cmd, SenseKey::IllegalRequest, asc::InvalidOpcode, 0x00);
    // A CDB shorter than its opcode group requires is rejected before the handler reads past its
    // end.
    if (cmd.cdbLength < cdbLengthOf(opcode)) return invalidField(cmd);

    // A pending unit attention is reported once and then cleared, only by commands whose entry
    // reports it.
    if (d.state.unitAttention && e->reportsUnitAttention) {
        d.state.unitAttention = false;
        return check(cmd, SenseKey::UnitAttention, asc::MediumChanged, 0x00);
    }

    const std::optional<uint16_t> progress = d.operationProgress();
    // A finished operation is cleared here, so later commands see the drive idle.
    if (!progress) d.state.op = Operation{};
    if (progress && !e->servedWhileBusy) {
        // A format in progress gets ASCQ 0x04, any other operation 0x07, along with its progress.
        const uint8_t ascq = d.state.op.kind == OperationKind::Format ? 0x04 : 0x07;
        return checkSense(cmd, makeProgressSense(ascq, *progress));
    }
    return e->handler(d, cmd);
}

} // namespace qb::vrec

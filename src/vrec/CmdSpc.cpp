// SPC basics: TEST UNIT READY, REZERO UNIT, REQUEST SENSE, INQUIRY,
// START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL.
#include "Commands.h"

#include <algorithm>

namespace qb::vrec::cmd {

namespace {

// Copies text into a fixed-width field, cutting it at width and filling the rest with spaces; b
// must hold at + width bytes.
void putText(Bytes &b, std::size_t at, const std::string &text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

} // namespace

CommandResult testUnitReady(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    return good(c);
}

CommandResult rezeroUnit(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    return good(c);
}

CommandResult requestSense(Drive &d, const Command &c) {
    // Autosense already carried the error of a failed command; what is left to
    // report is the drive's present condition.
    SenseData s;
    // Precedence: a running operation, then a pending unit attention, then an open tray, then no
    // disc; if none applies, the default SenseData is returned.
    if (auto progress = d.operationProgress()) {
        // A format reports a different progress code from every other operation.
        s = makeProgressSense(d.state.op.kind == OperationKind::Format ? 0x04 : 0x07, *progress);
    } else if (d.state.unitAttention) {
        // The unit attention is cleared once it is reported, so the next REQUEST SENSE moves on to
        // the tray and disc checks.
        d.state.unitAttention = false;
        s = makeSense(SenseKey::UnitAttention, asc::MediumChanged, 0x00);
    } else if (d.state.trayOpen) {
        s = makeSense(SenseKey::NotReady, asc::MediumNotPresent, 0x02);
    } else if (!d.disc) {
        s = makeSense(SenseKey::NotReady, asc::MediumNotPresent, 0x01);
    }
    const auto bytes = s.bytes();
    // The allocation length comes from CDB byte 4.
    return deliver(c, Bytes(bytes.begin(), bytes.end()), c.byte(4));
}

CommandResult inquiry(Drive &d, const Command &c) {
    const bool evpd = c.byte(1) & 0x01;
    const uint8_t page = c.byte(2);
    const std::size_t allocation = c.be16(3);
    if (c.byte(1) & 0x02) return invalidField(c); // CmdDt: obsolete
    if (!evpd) {
        if (page != 0) return invalidField(c);
        // Standard data is 96 bytes, so the additional length in byte 4 is 96 - 5 = 91.
        Bytes b(96, 0);
        b[0] = d.config.peripheral;
        b[1] = 0x80; // RMB: removable medium
        b[2] = 0x05; // SPC-3
        b[3] = 0x02; // response data format
        b[4] = static_cast<uint8_t>(b.size() - 5);
        putText(b, 8, d.config.vendor, 8);
        putText(b, 16, d.config.product, 16);
        putText(b, 32, d.config.revision, 4);
        put16(b, 58, 0x05A0); // version descriptor: MMC-5
        put16(b, 60, 0x0300); // SPC-3
        return deliver(c, b, allocation);
    }
    if (page == 0x00) {
        // The supported-pages list has a length of 2 and names pages 00h and 80h.
        Bytes b{d.config.peripheral, 0x00, 0x00, 0x02, 0x00, 0x80};
        return deliver(c, b, allocation);
    }
    if (page == 0x80) {
        Bytes b(4 + d.config.serial.size(), 0);
        b[0] = d.config.peripheral;
        b[1] = 0x80;
        b[3] = static_cast<uint8_t>(d.config.serial.size());
        putText(b, 4, d.config.serial, d.config.serial.size());
        return deliver(c, b, allocation);
    }
    return invalidField(c);
}

CommandResult startStopUnit(Drive &d, const Command &c) {
    const bool loej = c.byte(4) & 0x02;
    const bool start = c.byte(4) & 0x01;
    // With LoEj clear, only START needs a medium; STOP always succeeds.
    if (!loej) {
        // Spindle start/stop only.
        if (start)
            if (auto r = requireMedium(d, c)) return *r;
        return good(c);
    }
    if (!start) {
        if (d.state.preventRemoval)
            return check(c, SenseKey::IllegalRequest, asc::RemovalPrevented, 0x02);
        // A removal event is recorded only when a closed tray held a disc.
        if (!d.state.trayOpen && d.disc) d.state.mediaEvent = kMediaRemoval;
        d.state.trayOpen = true;
        // Ejecting drops any write in progress.
        d.abortWrite();
        return good(c);
    }
    // Loading with the tray already closed changes nothing.
    if (d.state.trayOpen) {
        d.state.trayOpen = false;
        // Loading a disc is a medium change for whoever asks next.
        if (d.disc) {
            d.state.unitAttention = true;
            d.state.mediaEvent = kNewMedia;
        }
    }
    return good(c);
}

CommandResult preventAllow(Drive &d, const Command &c) {
    // Bit 0 of byte 4 sets or clears the lock that makes an eject fail.
    d.state.preventRemoval = c.byte(4) & 0x01;
    return good(c);
}

} // namespace qb::vrec::cmd

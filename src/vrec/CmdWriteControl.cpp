// Ending what was written: SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, and the
// commands that prepare a write: RESERVE TRACK, SEND OPC INFORMATION, SEND
// CUE SHEET.
#include "Commands.h"

#include <algorithm>
#include <optional>

namespace qb::vrec::cmd {

namespace {

// Drive-side durations in seconds at a time scale of 1.
constexpr double kCloseTrackSeconds = 2;
constexpr double kCdFirstSessionCloseSeconds = 25; // lead-in + 6750-block lead-out
constexpr double kCdLaterSessionCloseSeconds = 15;
constexpr double kFinalizeExtraSeconds = 5;
constexpr double kDvdBorderCloseSeconds = 40;
constexpr double kDvdDaoLeadOutSeconds = 30;
constexpr double kDvdPlusSessionCloseSeconds = 30; // closure and the next intro
constexpr double kDvdPlusFinalizeSeconds = 60;     // the lead-out
constexpr double kBdSessionCloseSeconds = 5;       // the recording structures only
constexpr double kBdFinalizeSeconds = 10;
constexpr double kOpcSeconds = 2;

uint8_t writeType(const Drive &d) {
    return d.state.page05[2] & 0x0F;
}

// Long commands: with the immediate bit the drive answers at once and reports
// NOT READY while it works; without it the command returns when done.
CommandResult runLong(Drive &d, const Command &c, OperationKind kind, double seconds, bool immed) {
    d.startOperation(kind, seconds);
    if (!immed) d.waitAfterMs = d.state.op.durationMs;
    return good(c);
}

} // namespace

CommandResult synchronizeCache(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const bool immed = c.byte(1) & 0x02;
    d.drainBuffer();
    const uint32_t kbps = std::max<uint32_t>(1, d.currentWriteKbps());
    double seconds = static_cast<double>(d.state.bufferBytes) / (kbps * 1000.0);
    d.state.bufferBytes = 0;
    d.discDurable = true;
    d.state.testWriteActive = false; // a simulated track ends here, leaving nothing
    Disc &disc = *d.disc;
    const Track *open = disc.openTrack();
    if (d.state.sao.active) {
        // Session at once: the drive pads the track to the cue sheet's
        // lead-out, writes lead-in and lead-out and closes the session.
        if (open) {
            const bool first = disc.closedSessions() == 0;
            disc.closeTrack(false);
            disc.closeSession((d.state.page05[3] >> 6) != 3);
            seconds += first ? kCdFirstSessionCloseSeconds : kCdLaterSessionCloseSeconds;
        }
        d.state.sao = SessionAtOnce{};
    } else if (open && !disc.overwritable()) {
        if (disc.isCd() && writeType(d) == 1 && open->recorded > 0) {
            disc.closeTrack(true); // track at once: the track ends with its run-out
            seconds += kCloseTrackSeconds;
        } else if (!disc.isCd() && !closesWithoutPage05(disc.kind()) && writeType(d) == 2 &&
                   open->reserved) {
            // Disc at once: pad the reserved track, write the lead-out, done.
            disc.closeTrack(false);
            disc.closeSession(true);
            seconds += kDvdDaoLeadOutSeconds;
        }
    }
    return runLong(d, c, OperationKind::Flush, seconds, immed);
}

namespace {

// Closes or finalizes the session of a DVD+R or a BD-R: 010b closes it and
// the disc stays appendable; 101b (DVD+R: with minimal radius) and 110b
// finalize the disc, closing the open session with it.
CommandResult closePlusOrBdSession(Drive &d, const Command &c, uint8_t function, bool immed) {
    Disc &disc = *d.disc;
    const bool bd = disc.isBd();
    const bool finalize = function == 5 || function == 6;
    if (function != 2 && !(function == 6 || (function == 5 && !bd))) return invalidField(c);
    // A BD-R in pseudo-overwrite keeps its session open: the drive manages it.
    if (function == 2 && disc.pseudoOverwrite()) return invalidField(c);
    const bool sessionOpen =
        !disc.tracks().empty() && disc.tracks().back().session > disc.closedSessions();
    if (disc.finalized() || (!finalize && !sessionOpen) ||
        (finalize && !sessionOpen && disc.closedSessions() == 0))
        return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
    if (finalize)
        disc.finalizeDisc();
    else
        disc.closeSession(false);
    d.discDurable = true;
    double seconds = bd ? kBdSessionCloseSeconds : kDvdPlusSessionCloseSeconds;
    if (finalize) seconds += bd ? kBdFinalizeSeconds : kDvdPlusFinalizeSeconds;
    return runLong(d, c, OperationKind::CloseSession, seconds, immed);
}

} // namespace

CommandResult closeTrackSession(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const bool immed = c.byte(1) & 0x01;
    const uint8_t function = c.byte(2) & 0x07;
    const uint16_t trackNumber = c.be16(4);
    Disc &disc = *d.disc;
    FaultPlan &f = d.state.faults;
    if (function >= 2 && f.closeInProgress > 0) {
        f.closeInProgress--;
        f.firedCloseInProgress++;
        return check(c, SenseKey::NotReady, asc::NotReady, 0x07);
    }
    if (disc.overwritable()) {
        // DVD+RW: closing stops a background format; nothing else to do.
        if (function > 3) return invalidField(c);
        return runLong(d, c, OperationKind::CloseSession, kCloseTrackSeconds, immed);
    }
    if (function == 1) {
        const Track *open = disc.openTrack();
        if (open && open->number == trackNumber) {
            // Incremental DVD-R/RW: the drive records whole ECC blocks, so
            // the track ends (and the next one starts) on a block boundary.
            disc.closeTrack(disc.isCd() && writeType(d) == 1, !disc.isCd() && writeType(d) == 0);
            d.discDurable = true;
            return runLong(d, c, OperationKind::CloseTrack, kCloseTrackSeconds, immed);
        }
        for (const Track &t : disc.tracks())
            if (t.number == trackNumber && t.closed) return good(c); // already closed
        return invalidField(c);
    }
    if (closesWithoutPage05(disc.kind())) return closePlusOrBdSession(d, c, function, immed);
    if (function != 2) return invalidField(c);
    if (disc.finalized() || disc.tracks().empty() ||
        disc.tracks().back().session <= disc.closedSessions())
        return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
    // Multi-session field of page 05h: 11b leaves room for a next session,
    // anything else closes the disc (so does the one session of a DVD-R DL).
    const bool finalize = (d.state.page05[3] >> 6) != 3;
    const bool first = disc.closedSessions() == 0;
    disc.closeTrack(disc.isCd(), !disc.isCd() && writeType(d) == 0);
    disc.closeSession(finalize);
    d.discDurable = true;
    double seconds = disc.isCd()
                         ? (first ? kCdFirstSessionCloseSeconds : kCdLaterSessionCloseSeconds)
                         : kDvdBorderCloseSeconds;
    if (disc.finalized()) seconds += kFinalizeExtraSeconds;
    return runLong(d, c, OperationKind::CloseSession, seconds, immed);
}

CommandResult reserveTrack(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    Disc &disc = *d.disc;
    const uint32_t size = c.be32(5);
    if (disc.overwritable())
        return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x05);
    if (disc.finalized() || disc.openTrack())
        return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
    // DVD+R and BD-R reserve whole ECC blocks or clusters.
    const uint32_t unit = closesWithoutPage05(disc.kind()) ? disc.figures().writeUnit : 1;
    const uint64_t blocks = (uint64_t(size) + unit - 1) / unit * unit;
    if (size == 0 || blocks > disc.freeBlocks()) return invalidField(c);
    disc.reserveTrack(static_cast<uint32_t>(blocks));
    return good(c);
}

CommandResult sendCueSheet(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    Disc &disc = *d.disc;
    const uint32_t length = c.be24(6);
    if (!disc.isCd() || writeType(d) != 2 || disc.finalized() || disc.openTrack() ||
        d.state.sao.active)
        return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
    if (length == 0 || length % 8 || length > 4096 || c.dataOutLength() < length || !c.data)
        return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
    auto bad = [&] { return check(c, SenseKey::IllegalRequest, asc::InvalidFieldInParams, 0x00); };

    // One data track (CTL data bit, Mode 1 blocks of 2048 bytes from the
    // host): where its pre-gap (index 0) and its data (index 1) start, and
    // where the lead-out follows.
    int track = 0;
    std::optional<int32_t> pregap, start, leadOut;
    for (uint32_t at = 0; at < length; at += 8) {
        const uint8_t *e = c.data + at;
        const uint8_t number = e[1], index = e[2];
        const int32_t lba = msfToLba(Msf{e[5], e[6], e[7]});
        if (number == 0) continue; // lead-in
        if (number == 0xAA) {
            leadOut = lba;
            continue;
        }
        if (number > 99 || (track && number != track)) return bad();
        track = number;
        if (!(e[0] & 0x40) || (e[3] & 0x3F) != 0x10) return bad();
        if (index == 0) pregap = lba;
        if (index == 1) start = lba;
    }
    if (!start || !leadOut || *leadOut <= *start || (pregap && *pregap > *start) ||
        *start != static_cast<int32_t>(disc.nextWritableAddress()) ||
        static_cast<uint32_t>(*leadOut - *start) > disc.freeBlocks())
        return bad();
    const bool test = (d.state.page05[2] & 0x10) != 0;
    if (!test) disc.reserveTrack(static_cast<uint32_t>(*leadOut - *start));
    d.state.sao.active = true;
    d.state.sao.next = pregap ? *pregap : *start;
    d.state.sao.trackStart = static_cast<uint32_t>(*start);
    d.state.sao.leadOut = static_cast<uint32_t>(*leadOut);
    CommandResult r;
    r.residual = c.dataLength - length;
    return r;
}

CommandResult sendOpc(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    if (c.byte(1) & 0x01) d.waitAfterMs = d.scaled(kOpcSeconds); // calibrating takes a moment
    return good(c);
}

} // namespace qb::vrec::cmd

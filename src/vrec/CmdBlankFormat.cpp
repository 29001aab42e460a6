// Erasing: BLANK (CD-RW, DVD-RW) and FORMAT UNIT (DVD+RW, DVD-RAM, DVD-RW).
#include "Commands.h"

namespace qb::vrec::cmd {

namespace {

// Drive-side durations in seconds at a time scale of 1.
constexpr double kCdMinimalBlankSeconds = 60;
constexpr double kCdFullBlankSeconds = 600;
constexpr double kDvdMinimalBlankSeconds = 90;
constexpr double kDvdFullBlankSeconds = 1200;
constexpr double kCdSessionBlankSeconds = 30;
constexpr double kDvdPlusRwFormatSeconds = 30; // foreground part; the rest is background
constexpr double kDvdRamFormatSeconds = 1800;  // with certification
constexpr double kDvdRwQuickFormatSeconds = 60;
constexpr double kDvdRwFullFormatSeconds = 1200;

std::optional<CommandResult> refused(Drive &d, const Command &c) {
    FaultPlan &f = d.state.faults;
    if (f.refuseBlank <= 0) return std::nullopt;
    f.refuseBlank--;
    f.firedRefuseBlank++;
    return check(c, SenseKey::MediumError, asc::EraseFailure, 0x00);
}

CommandResult accepted(Drive &d, const Command &c, OperationKind kind, double seconds, bool immed) {
    d.discDurable = true;
    d.abortWrite();
    d.state.bufferBytes = 0;
    d.startOperation(kind, seconds);
    if (!immed) d.waitAfterMs = d.state.op.durationMs;
    return good(c);
}

} // namespace

CommandResult blank(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const bool immed = c.byte(1) & 0x10;
    const uint8_t type = c.byte(1) & 0x07;
    Disc &disc = *d.disc;
    const MediumKind kind = disc.kind();
    const bool cd = disc.isCd();
    if (kind != MediumKind::CdRw && kind != MediumKind::DvdRwSequential &&
        kind != MediumKind::DvdRwRestricted)
        return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x05);
    if (type != 0 && type != 1 && !(type == 6 && cd)) return invalidField(c);
    if (auto r = refused(d, c)) return *r;
    if (type == 6) {
        if (disc.tracks().empty())
            return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
        disc.eraseLastSession();
        return accepted(d, c, OperationKind::Blank, kCdSessionBlankSeconds, immed);
    }
    // Both leave no session the drive can find; the data goes with them.
    disc.blank();
    d.discCleared = true;
    const double seconds = type == 0 ? (cd ? kCdFullBlankSeconds : kDvdFullBlankSeconds)
                                     : (cd ? kCdMinimalBlankSeconds : kDvdMinimalBlankSeconds);
    return accepted(d, c, OperationKind::Blank, seconds, immed);
}

CommandResult formatUnit(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const bool fmtData = c.byte(1) & 0x10;
    if (!fmtData || (c.byte(1) & 0x07) != 1) return invalidField(c);
    // Format list header (4 bytes) and one format descriptor (8 bytes).
    if (c.dataOutLength() < 12 || !c.data)
        return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
    const uint8_t *p = c.data;
    if (get16(p + 2) != 8)
        return check(c, SenseKey::IllegalRequest, asc::InvalidFieldInParams, 0x00);
    const bool immed = p[1] & 0x02;
    const uint32_t blocks = get32(p + 4);
    const uint8_t type = p[8] >> 2;
    Disc &disc = *d.disc;
    const MediumKind kind = disc.kind();
    const uint32_t full =
        figuresOf(kind == MediumKind::DvdRwRestricted ? MediumKind::DvdRwSequential : kind,
                  disc.cdLength())
            .capacity;
    auto badList = [&] {
        return check(c, SenseKey::IllegalRequest, asc::InvalidFieldInParams, 0x00);
    };

    double seconds = 0;
    MediumKind becomes = kind;
    switch (kind) {
    case MediumKind::DvdPlusRw:
        if (type != 0x26) return badList();
        seconds = kDvdPlusRwFormatSeconds;
        break;
    case MediumKind::DvdRam:
        if (type != 0x00 || blocks > full) return badList();
        seconds = kDvdRamFormatSeconds;
        break;
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted:
        if (type != 0x00 && type != 0x15) return badList();
        becomes = MediumKind::DvdRwRestricted;
        seconds = type == 0x15 ? kDvdRwQuickFormatSeconds : kDvdRwFullFormatSeconds;
        break;
    case MediumKind::CdRw:
        return badList(); // no packet-writing formats here
    default:
        return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x06);
    }
    if (auto r = refused(d, c)) return *r;
    disc.format(kind == MediumKind::DvdPlusRw ? 0 : blocks, becomes);
    d.discCleared = true;
    CommandResult r = accepted(d, c, OperationKind::Format, seconds, immed);
    r.residual = c.dataLength - 12;
    return r;
}

} // namespace qb::vrec::cmd

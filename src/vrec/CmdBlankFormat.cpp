// Erasing: BLANK (CD-RW, DVD-RW) and FORMAT UNIT (DVD+RW, DVD-RAM, DVD-RW,
// BD-RE; BD-R gets its spare areas by it).
#include "Commands.h"

#include <optional>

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
constexpr double kBdQuickReformatSeconds = 10; // the areas are there already
constexpr double kBdQuickCertifySeconds = 120; // a first format, certification sampled
constexpr double kBdFullCertifySeconds = 3600; // every block verified
constexpr double kBdNoCertifySeconds = 30;     // the areas laid out, nothing verified
constexpr double kBdRSpareSeconds = 30;        // a BD-R's defect management areas

// BD formats (type 00h, 30h or 31h on BD-RE; 00h or 32h on BD-R): the user
// blocks and spare blocks asked for, and how long the drive takes.
struct BdFormat {
    uint32_t blocks = 0;
    uint32_t spare = 0;
    double seconds = 0;
    bool pseudoOverwrite = false;
};

std::optional<BdFormat> bdFormat(const Disc &disc, uint8_t type, uint8_t subtype, uint32_t blocks) {
    const uint32_t raw = figuresOf(disc.kind()).capacity;
    const uint32_t largest = bdFormatBlocks(kBdSmallestSpare);
    const uint32_t smallest = bdFormatBlocks(kBdLargestSpare);
    BdFormat f;
    if (disc.kind() == MediumKind::BdRe) {
        const bool reformat = disc.formatted();
        if (type == 0x00) {
            // The default size; a formatted disc is quickly re-formatted.
            f.blocks = bdFormatBlocks(kBdDefaultSpare);
            f.seconds = reformat ? kBdQuickReformatSeconds : kBdQuickCertifySeconds;
        } else if (type == 0x30) {
            // Spares of any size between the smallest and the largest
            // offered; sub-type 10b full, 11b quick certification, 00b a
            // quick re-format of a formatted disc.
            if (blocks < smallest || blocks > largest || subtype == 1) return std::nullopt;
            f.blocks = blocks / kBdClusterBlocks * kBdClusterBlocks;
            f.seconds = subtype == 2   ? kBdFullCertifySeconds
                        : subtype == 3 ? kBdQuickCertifySeconds
                        : reformat     ? kBdQuickReformatSeconds
                                       : kBdQuickCertifySeconds;
        } else if (type == 0x31) {
            // No spares: the whole disc; 00b quick re-format, 01b no certification.
            if (blocks > raw || subtype > 1) return std::nullopt;
            f.blocks = raw;
            f.seconds = subtype == 0 && reformat ? kBdQuickReformatSeconds : kBdNoCertifySeconds;
        } else {
            return std::nullopt;
        }
    } else {
        // BD-R: sequential recording with pseudo-overwrite (sub-type 00b) or
        // without (01b); this drive offers no random recording (10b).
        if (subtype > 1) return std::nullopt;
        f.pseudoOverwrite = subtype == 0;
        if (type == 0x00) {
            f.blocks = bdFormatBlocks(kBdDefaultSpare);
        } else if (type == 0x32) {
            if (blocks < smallest || blocks > largest) return std::nullopt;
            f.blocks = blocks / kBdClusterBlocks * kBdClusterBlocks;
        } else {
            return std::nullopt;
        }
        f.seconds = kBdRSpareSeconds;
    }
    f.spare = raw - f.blocks;
    return f;
}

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
    case MediumKind::BdRe:
    case MediumKind::BdR: {
        if (kind == MediumKind::BdR && disc.status() != DiscStatus::Blank)
            return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
        const std::optional<BdFormat> f = bdFormat(disc, type, p[8] & 0x03, blocks);
        if (!f) return badList();
        if (auto r = refused(d, c)) return *r;
        if (kind == MediumKind::BdRe) {
            disc.format(f->blocks, kind, f->spare);
            d.discCleared = true;
        } else {
            disc.formatSequential(f->blocks, f->spare, f->pseudoOverwrite);
        }
        CommandResult r = accepted(d, c, OperationKind::Format, f->seconds, immed);
        r.residual = c.dataLength - 12;
        return r;
    }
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

/*
 * Derives each medium's fixed figures and names, and converts CD addresses between LBA and
 * minute:second:frame. figuresOf is the central table. The family and write unit come from
 * familyOf and CD capacity from the ATIP lead-out via msfToLba; DVD and BD figures are constants
 * per kind. isSequential and bdFormatBlocks are read off that table. mediumName and mediumFromName
 * map kinds to names and back, and profileName names the profile numbers figuresOf assigns.
 */
#include "Media.h"

namespace qb::vrec {

// Frames count from LBA -150, so LBA 0 is 00:02:00, and 4500 frames make a minute. Example: LBA
// -151 gives frames -1, which wraps to 449999 and reads 99:59:74.
Msf lbaToMsf(int32_t lba) {
    // Negative addresses (lead-in) wrap below 100 minutes as on a real disc.
    int32_t frames = lba + 150;
    if (frames < 0) frames += 450000;
    Msf m;
    m.m = static_cast<uint8_t>(frames / 4500);
    m.s = static_cast<uint8_t>((frames / 75) % 60);
    m.f = static_cast<uint8_t>(frames % 75);
    return m;
}

// Inverse of lbaToMsf: minutes 90 and up are taken as lead-in, so 99:59:74 returns -151 rather
// than a positive address.
int32_t msfToLba(Msf msf) {
    int32_t frames = (msf.m * 60 + msf.s) * 75 + msf.f;
    if (msf.m >= 90) frames -= 450000;
    return frames - 150;
}

MediumFigures figuresOf(MediumKind kind, CdLength cdLength) {
    MediumFigures f;
    f.family = familyOf(kind);
    // Sectors per write unit: 1 for CD, 16 for DVD, 32 for BD.
    f.writeUnit = f.family == MediumFamily::Cd ? 1 : f.family == MediumFamily::Dvd ? 16 : 32;
    switch (kind) {
    case MediumKind::CdR:
    case MediumKind::CdRw:
        f.profile = kind == MediumKind::CdR ? 0x0009 : 0x000A;
        // The user area ends where the last possible lead-out starts.
        f.capacity = static_cast<uint32_t>(msfToLba(atipLeadOut(cdLength)));
        f.cd = true;
        f.erasable = kind == MediumKind::CdRw;
        break;
    case MediumKind::DvdR:
        f.profile = 0x0011;
        f.capacity = 2298496; // 4.7 GB single layer
        break;
    case MediumKind::DvdRwSequential:
        f.profile = 0x0014;
        f.capacity = 2298496;
        f.erasable = true;
        break;
    case MediumKind::DvdRwRestricted:
        f.profile = 0x0013;
        f.capacity = 2298496;
        f.erasable = true;
        f.overwritable = true;
        f.formattedWhenNew = true;
        break;
    case MediumKind::DvdPlusRw:
        f.profile = 0x001A;
        f.capacity = 2295104;
        f.erasable = true;
        f.overwritable = true;
        break;
    case MediumKind::DvdRam:
        f.profile = 0x0012;
        f.capacity = 2236704; // 4.7 GB DVD-RAM, 2048-byte blocks
        f.erasable = true;
        f.overwritable = true;
        f.formattedWhenNew = true; // sold pre-formatted
        break;
    case MediumKind::DvdPlusR:
        f.profile = 0x001B;
        f.capacity = 2295104; // 4.7 GB, as DVD+RW
        f.maxSessions = 153;  // the session table of the lead-in
        break;
    case MediumKind::DvdPlusRDl:
        f.profile = 0x002B;
        f.capacity = 4173824; // 8.5 GB, 2,086,912 blocks a layer
        f.layers = 2;
        f.maxSessions = 153;
        break;
    case MediumKind::DvdRDl:
        f.profile = 0x0015;   // sequential recording; no layer jump here
        f.capacity = 4171712; // 8.5 GB, 2,085,856 blocks a layer
        f.layers = 2;
        f.maxSessions = 1; // closing its session closes the disc
        break;
    case MediumKind::BdR:
        f.profile = 0x0041;    // sequential recording mode
        f.capacity = 12219392; // 25 GB single layer without spare areas
        f.maxSessions = 7927;  // one sequential recording range per session at least
        break;
    case MediumKind::BdRe:
        f.profile = 0x0043;
        f.capacity = 12219392; // until a format gives its size
        f.erasable = true;
        f.overwritable = true;
        break;
    }
    return f;
}

// The formatted size is the BD-RE capacity from figuresOf, less the blocks of the requested spare
// clusters.
uint32_t bdFormatBlocks(uint32_t spareClusters) {
    return figuresOf(MediumKind::BdRe).capacity - spareClusters * kBdClusterBlocks;
}

Msf atipLeadIn(MediumKind kind) {
    // Typical ATIP lead-in starts: dye CD-R and phase-change CD-RW differ.
    return kind == MediumKind::CdRw ? Msf{97, 20, 0} : Msf{97, 26, 66};
}

Msf atipLeadOut(CdLength length) {
    return length == CdLength::Min80 ? Msf{79, 59, 74} : Msf{74, 0, 0};
}

bool isCd(MediumKind kind) {
    return kind == MediumKind::CdR || kind == MediumKind::CdRw;
}

MediumFamily familyOf(MediumKind kind) {
    switch (kind) {
    case MediumKind::CdR:
    case MediumKind::CdRw:
        return MediumFamily::Cd;
    case MediumKind::BdR:
    case MediumKind::BdRe:
        return MediumFamily::Bd;
    default:
        return MediumFamily::Dvd;
    }
}

// Anything not overwritable counts as sequential, CD-RW and sequential DVD-RW included, even
// though both are erasable.
bool isSequential(MediumKind kind) {
    return !figuresOf(kind).overwritable;
}

bool closesWithoutPage05(MediumKind kind) {
    return kind == MediumKind::DvdPlusR || kind == MediumKind::DvdPlusRDl ||
           kind == MediumKind::BdR;
}

std::string_view mediumName(MediumKind kind) {
    switch (kind) {
    case MediumKind::CdR:
        return "cd-r";
    case MediumKind::CdRw:
        return "cd-rw";
    case MediumKind::DvdR:
        return "dvd-r";
    case MediumKind::DvdRwSequential:
        return "dvd-rw";
    case MediumKind::DvdRwRestricted:
        return "dvd-rw-ro";
    case MediumKind::DvdPlusRw:
        return "dvd+rw";
    case MediumKind::DvdRam:
        return "dvd-ram";
    case MediumKind::DvdPlusR:
        return "dvd+r";
    case MediumKind::DvdPlusRDl:
        return "dvd+r-dl";
    case MediumKind::DvdRDl:
        return "dvd-r-dl";
    case MediumKind::BdR:
        return "bd-r";
    case MediumKind::BdRe:
        return "bd-re";
    }
    // Reached only for a value outside the enum's named kinds.
    return "?";
}

// Linear search over kAllMedia using mediumName's own strings, so the two round-trip; an unknown
// name gives nullopt.
std::optional<MediumKind> mediumFromName(std::string_view name) {
    for (MediumKind k : kAllMedia)
        if (mediumName(k) == name) return k;
    return std::nullopt;
}

// Any profile not listed reads "none".
std::string_view profileName(uint16_t profile) {
    switch (profile) {
    case 0x0009:
        return "CD-R";
    case 0x000A:
        return "CD-RW";
    case 0x0011:
        return "DVD-R";
    case 0x0012:
        return "DVD-RAM";
    case 0x0013:
        return "DVD-RW Restricted Overwrite";
    case 0x0014:
        return "DVD-RW Sequential Recording";
    case 0x001A:
        return "DVD+RW";
    case 0x001B:
        return "DVD+R";
    case 0x002B:
        return "DVD+R Double Layer";
    case 0x0015:
        return "DVD-R Dual Layer Sequential Recording";
    case 0x0041:
        return "BD-R Sequential Recording";
    case 0x0043:
        return "BD-RE";
    default:
        return "none";
    }
}

} // namespace qb::vrec

// Recordable media the recorder takes, with their profiles and real figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::vrec {

enum class MediumKind { CdR, CdRw, DvdR, DvdRwSequential, DvdRwRestricted, DvdPlusRw, DvdRam };

// Length of a CD (ATIP lead-out position); DVDs have one size each.
enum class CdLength { Min74, Min80 };

struct MediumFigures {
    uint16_t profile = 0;  // MMC current profile
    uint32_t capacity = 0; // user blocks of 2048 bytes
    bool cd = false;
    bool erasable = false;
    bool overwritable = false; // random writes inside the formatted area
    bool formattedWhenNew = false;
    friend bool operator==(const MediumFigures &, const MediumFigures &) = default;
};

struct Msf {
    uint8_t m = 0, s = 0, f = 0;
    friend bool operator==(const Msf &, const Msf &) = default;
};

// MMC address conversion: LBA = (M * 60 + S) * 75 + F - 150; addresses past
// 90 minutes stand for negative LBAs (the lead-in).
Msf lbaToMsf(int32_t lba);
int32_t msfToLba(Msf msf);

MediumFigures figuresOf(MediumKind kind, CdLength cdLength = CdLength::Min80);
// ATIP of a CD: lead-in start and last possible lead-out start.
Msf atipLeadIn(MediumKind kind);
Msf atipLeadOut(CdLength length);
bool isCd(MediumKind kind);
bool isSequential(MediumKind kind); // CD-R/RW, DVD-R, DVD-RW sequential

// Names as the CLI and the store files use them: cd-r, cd-rw, dvd-r, dvd-rw,
// dvd-rw-ro (restricted overwrite), dvd+rw, dvd-ram.
std::string_view mediumName(MediumKind kind);
std::optional<MediumKind> mediumFromName(std::string_view name);
// The profile name drives report in their feature lists ("DVD-RW Sequential").
std::string_view profileName(uint16_t profile);

} // namespace qb::vrec

// Recordable media the recorder takes, with their profiles and real figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb::vrec {

enum class MediumKind {
    CdR,
    CdRw,
    DvdR,
    DvdRwSequential,
    DvdRwRestricted,
    DvdPlusRw,
    DvdRam,
    DvdPlusR,
    DvdPlusRDl,
    DvdRDl,
    BdR,
    BdRe,
};

// The disc families: what a drive reads and writes of them, their 1x rates
// and their addressing differ.
enum class MediumFamily : uint8_t { Cd, Dvd, Bd };

// Length of a CD (ATIP lead-out position); DVDs and BDs have one size each.
enum class CdLength { Min74, Min80 };

struct MediumFigures {
    uint16_t profile = 0;  // MMC current profile
    uint32_t capacity = 0; // user blocks of 2048 bytes
    bool cd = false;
    bool erasable = false;
    bool overwritable = false; // random writes inside the formatted area
    bool formattedWhenNew = false;
    MediumFamily family = MediumFamily::Cd;
    uint8_t layers = 1;
    // Blocks a drive records as one unit (DVD ECC block, BD cluster): a
    // closed track is padded to it and the next one starts on it.
    uint16_t writeUnit = 1;
    // Most sessions the medium's recording structures hold; 0 = no limit of
    // its own (the capacity ends the disc first).
    uint16_t maxSessions = 0;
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
MediumFamily familyOf(MediumKind kind);
// Written at the next writable address only: CD-R/RW, DVD-R, DVD-RW
// sequential, DVD-R DL, DVD+R, DVD+R DL, BD-R (sequential recording).
bool isSequential(MediumKind kind);
// DVD+R and BD-R: one logical track per session, closed by CLOSE TRACK/SESSION
// alone; page 05h has no say in how they are written or closed.
bool closesWithoutPage05(MediumKind kind);

// BD formats with spare areas for defect management: the spares in clusters
// of 32 blocks, as READ FORMAT CAPACITIES lists them and FORMAT UNIT takes
// them (the default, the largest and the smallest a drive offers).
inline constexpr uint32_t kBdClusterBlocks = 32;
inline constexpr uint32_t kBdDefaultSpare = 0x3000;  // 768 MiB
inline constexpr uint32_t kBdLargestSpare = 0x5000;  // 1,280 MiB
inline constexpr uint32_t kBdSmallestSpare = 0x1000; // 256 MiB
// User blocks of a 25 GB BD formatted with `spareClusters` of spares.
uint32_t bdFormatBlocks(uint32_t spareClusters);

// Every medium, in the order of the enumeration.
inline constexpr MediumKind kAllMedia[] = {MediumKind::CdR,
                                           MediumKind::CdRw,
                                           MediumKind::DvdR,
                                           MediumKind::DvdRwSequential,
                                           MediumKind::DvdRwRestricted,
                                           MediumKind::DvdPlusRw,
                                           MediumKind::DvdRam,
                                           MediumKind::DvdPlusR,
                                           MediumKind::DvdPlusRDl,
                                           MediumKind::DvdRDl,
                                           MediumKind::BdR,
                                           MediumKind::BdRe};

// Names as the CLI and the store files use them: cd-r, cd-rw, dvd-r, dvd-rw,
// dvd-rw-ro (restricted overwrite), dvd+rw, dvd-ram, dvd+r, dvd+r-dl,
// dvd-r-dl, bd-r, bd-re.
std::string_view mediumName(MediumKind kind);
std::optional<MediumKind> mediumFromName(std::string_view name);
// The profile name drives report in their feature lists ("DVD-RW Sequential").
std::string_view profileName(uint16_t profile);

} // namespace qb::vrec

// What a virtual drive is: its address, identity, capabilities and the media
// it takes. Kept in the store's drive.conf; changes only when edited.
#pragma once

#include "KeyValueFile.h"
#include "Media.h"
#include "ScsiTypes.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qb::vrec {

// Where MODE SENSE (10) puts the page: after the 8-byte header (MMC), after a
// header and an 8-byte block descriptor (drives that ignore "no block
// descriptors"), or after a 7-byte header (a known firmware slip).
enum class ModePageLayout { Standard, BlockDescriptor, ShortHeader };

struct DriveConfig {
    std::string name = "0";
    ScsiAddress address{0, 1, 0};
    uint8_t peripheral = 0x05;              // INQUIRY byte 0: qualifier + device type (5 = CD/DVD)
    std::string vendor = "QUARNEL";         // 8 characters in INQUIRY
    std::string product = "VIRTUAL DVD-RW"; // 16
    std::string revision = "1.00";          // 4
    std::string serial = "VR000001";
    std::vector<MediumKind> media;  // accepted media
    bool testWrite = true;          // page 2Ah write bit 2
    bool underrunProtection = true; // BUFE, page 2Ah byte 4 bit 7
    uint32_t bufferKiB = 2048;
    std::vector<uint16_t> cdWriteSpeeds{48, 40, 32, 24, 16, 8, 4}; // multiples of 1x CD
    uint16_t cdReadSpeed = 48;
    std::vector<uint16_t> dvdWriteSpeeds{16, 8, 4, 2}; // multiples of 1x DVD
    uint16_t dvdReadSpeed = 16;
    std::vector<uint16_t> bdWriteSpeeds{12, 8, 6, 4, 2}; // multiples of 1x BD
    uint16_t bdReadSpeed = 12;
    ModePageLayout modePageLayout = ModePageLayout::Standard;
    std::set<uint8_t> unsupportedOpcodes; // answered 20/00 (drives that lack a command)

    bool accepts(MediumKind kind) const;
    // Takes some medium of the family (CD, DVD, BD).
    bool handles(MediumFamily family) const;
    bool readsOrWrites(bool cd) const { return handles(cd ? MediumFamily::Cd : MediumFamily::Dvd); }
    // The family whose speeds the drive reports without a disc: the lowest it takes.
    MediumFamily idleFamily() const;
    std::vector<uint16_t> writeSpeeds(MediumFamily family) const; // multiples of the family's 1x
    uint16_t readSpeed(MediumFamily family) const;

    KeyValueFile toFile() const;
    static DriveConfig fromFile(const KeyValueFile &f);
    // The drive a first run gets: a CD/DVD writer taking every medium.
    static DriveConfig defaultWriter();
};

// 1x in kB/s: CD 176.4 (drives report 176 per x, SET CD SPEED callers send
// 177), DVD 1385, BD 4495.
uint32_t cdKbps(uint16_t x);
uint32_t dvdKbps(uint16_t x);
uint32_t bdKbps(uint16_t x);
uint32_t familyKbps(MediumFamily family, uint16_t x);

std::string addressText(const ScsiAddress &a);
bool parseAddress(const std::string &text, ScsiAddress &out);

} // namespace qb::vrec

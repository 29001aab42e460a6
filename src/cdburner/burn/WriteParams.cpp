// TSCSIDevice: the write parameters page, the DVD-R/RW preparation and the
// flush after the data.
#include "ScsiDevice.h"

#include <cstring>

namespace qb {

void TSCSIDevice::ChooseDvdWriteType(uint8_t Medium) {
    DvdIncremental = false;
    if (Medium != mtDVDR && Medium != mtDVDRWSR) return;
    if (!FinalizeDisc && !TestWrite) {
        DvdIncremental = true;
        return;
    }
    // A disc that already holds data takes no session-at-once.
    DvdIncremental = ReadDiscInformation() && (DiscInfo[2] & 0x03) != 0;
}

bool TSCSIDevice::SetWriteParams(bool TestWriting, bool Underrun, uint8_t Medium) {
    // DVD-RAM writes at random; DVD+R and BD-R know one way of writing and
    // no test write: none of them takes the page.
    if (Medium == mtDVDRAM || IsClosedByFunction(Medium)) return true;
    uint8_t reply[129];
    if (!ModeSense10(0x05, reply, 128, 128, false)) return false;
    // Where the page starts: after a block descriptor, after the 8-byte
    // header, after the 7-byte header some drives send; else after 8.
    size_t at = 8;
    if ((reply[16] & 0x3F) == 0x05)
        at = 16;
    else if ((reply[8] & 0x3F) == 0x05)
        at = 8;
    else if ((reply[7] & 0x3F) == 0x05)
        at = 7;
    std::memcpy(Page5.data(), reply + at, Page5.size());

    uint8_t *p = Page5.data();
    p[1] = 0x32;
    p[2] = 0x01; // track-at-once
    p[4] = 0x08; // Mode 1, 2048 bytes
    p[3] = 0x04; // data, uninterrupted
    if (LinkSizeQuirk) p[2] |= 0x20;
    // Multi-session field: 11b leaves room for a next session.
    if (!TestWriting && !FinalizeDisc)
        p[3] |= 0xC0;
    else
        p[3] &= 0x3F;
    if (Capabilities.Has(dcUnderrunProtection) && Underrun)
        p[2] |= 0x40;
    else
        p[2] &= static_cast<uint8_t>(~0x40);
    const bool incremental = DvdIncremental && (Medium == mtDVDR || Medium == mtDVDRWSR);
    if (incremental) {
        // Incremental: a session that CLOSE SESSION closes with the disc
        // left open (11b) or closed (00b), link blocks of 16 sectors.
        p[2] = Underrun && Capabilities.Has(dcUnderrunProtection) ? 0x40 : 0x00;
        p[3] = static_cast<uint8_t>((!TestWriting && !FinalizeDisc ? 0xC0 : 0x00) | 0x05);
        p[4] = 0x08;
        p[5] = 0x10;
    } else if (IsDvdSequential(Medium) || Medium == mtDVDRDL) {
        // A DVD-R DL holds one session: it is written at once as well.
        p[3] = 0x05;
        p[2] = 0x42; // session-at-once with BUFE
        p[4] = 0x08;
        p[5] = 0x10; // link size
    } else if (UnderrunQuirk) {
        p[2] = 0x41;
        if (!FinalizeDisc)
            p[3] |= 0xC0;
        else
            p[3] &= 0x3F;
    }
    if (Capabilities.Has(dcWriteTest) && TestWriting)
        p[2] |= 0x10;
    else
        p[2] &= static_cast<uint8_t>(~0x10);
    p[8] = 0x00; // session format CD-DA or CD-ROM

    uint8_t list[60] = {}; // mode parameter header without block descriptor, then the page
    std::memcpy(list + 8, p, 52);
    return ModeSelect10(list, sizeof list);
}

void TSCSIDevice::PrepareDVDWrite(uint32_t Sectors) {
    // Performance descriptor: whole disc, read 0xABBD kB / write 0x58A kB per second.
    std::memset(buf1.data(), 0, buf1.size());
    uint8_t *d = buf1.data();
    auto put32 = [](uint8_t *q, uint32_t v) {
        q[0] = static_cast<uint8_t>(v >> 24);
        q[1] = static_cast<uint8_t>(v >> 16);
        q[2] = static_cast<uint8_t>(v >> 8);
        q[3] = static_cast<uint8_t>(v);
    };
    put32(d + 4, 0);
    put32(d + 8, 0x0023127F);
    put32(d + 12, 0x0000ABBD);
    put32(d + 16, 0x000003E8);
    put32(d + 20, 0x0000058A);
    put32(d + 24, 0x000003E8);
    uint8_t descriptor[28];
    std::memcpy(descriptor, d, sizeof descriptor);
    SetStreaming(descriptor, sizeof descriptor);
    SendDVDStructureTimeStamp(Now());
    std::memset(buf1.data(), 0, buf1.size());
    std::vector<uint8_t> structure(3072);
    ReadDVDStructure(structure.data(), static_cast<uint16_t>(structure.size()));
    ReserveTrack(Sectors + 1);
}

void TSCSIDevice::FlushAfterWrite(uint8_t Medium) {
    if (IsDvdSequential(Medium) || Medium == mtDVDRDL || IsClosedByFunction(Medium)) {
        FlushCache(1800000, true);
        WaitForReady(1800000, 5000);
        return;
    }
    if (!FlushCache(120000, true)) FlushCache(120000, false);
    WaitForReady(120000, 5000);
}

} // namespace qb

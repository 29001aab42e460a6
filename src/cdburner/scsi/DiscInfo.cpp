// What kind of disc is loaded, how full it is, and what the drive can do.
#include "ByteOrder.h"
#include "ScsiDevice.h"

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace qb {

std::string SpeedText(double Multiple) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0fX", Multiple);
    return buf;
}

const std::array<const char *, 20> DiscTypeString = {
    "UNKNOWN",   "CD-ROM",    "CD-R",   "CD-RW",    "DVD-ROM", "DVD-R",   "DVD-RAM",
    "DVD-RW RO", "DVD-RW SR", "DVD+RW", "DDCD-ROM", "DDCD-R",  "DDCD-RW", "DVD+R",
    "DVD+R DL",  "DVD-R DL",  "BD-ROM", "BD-R",     "BD-R",    "BD-RE",
};

double MediumBaseRate(uint8_t Medium) {
    if (IsBdMedium(Medium)) return 4495.0;
    if (IsDvdMedium(Medium)) return 1385.0;
    return 176.46;
}

uint16_t MediumSpeedRate(uint16_t Speed, uint8_t Medium) {
    if (Speed == 0) return 0xFFFF;
    const uint32_t step = IsBdMedium(Medium) ? 4495 : IsDvdMedium(Medium) ? 1385 : 177;
    const uint32_t rate = static_cast<uint32_t>(Speed) * step;
    return rate >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(rate);
}

namespace {

uint8_t MediumFromProfile(uint16_t Profile) {
    switch (Profile) {
    case 0x0008:
        return mtCDROM;
    case 0x0009:
        return mtCDR;
    case 0x000A:
        return mtCDRW;
    case 0x0010:
        return mtDVDROM;
    case 0x0011:
        return mtDVDR;
    case 0x0012:
        return mtDVDRAM;
    case 0x0013:
        return mtDVDRWRO;
    case 0x0014:
        return mtDVDRWSR;
    case 0x001A:
        return mtDVDPlusRW;
    case 0x0020:
        return mtDDCDROM;
    case 0x0021:
        return mtDDCDR;
    case 0x0022:
        return mtDDCDRW;
    case 0x001B:
        return mtDVDPlusR;
    case 0x002B:
        return mtDVDPlusRDL;
    case 0x0015:
    case 0x0016:
        return mtDVDRDL;
    case 0x0040:
        return mtBDROM;
    case 0x0041:
        return mtBDR;
    case 0x0042:
        return mtBDRRRM;
    case 0x0043:
        return mtBDRE;
    default:
        return mtUnknown;
    }
}

struct TProfileName {
    uint16_t profile;
    const char *name;
    bool erasable;
};

constexpr TProfileName kProfileNames[] = {
    {0x0001, "Non-removable disk", false},
    {0x0002, "Removable disk", false},
    {0x0003, "MO Eraseable", true},
    {0x0004, "MO Write Once", false},
    {0x0005, "AS-MO", false},
    {0x0008, "CD-ROM", false},
    {0x0009, "CD-R", false},
    {0x000A, "CD-RW", true},
    {0x0010, "DVD-ROM", false},
    {0x0011, "DVD-R", false},
    {0x0012, "DVD-RAM", false},
    {0x0013, "DVD-RW Restricted Overwrite", true},
    {0x0014, "DVD-RW Sequential Recording", true},
    {0x001A, "DVD+RW", true},
    {0x0020, "DDCD-ROM", false},
    {0x0021, "DDCD-R", false},
    {0x0022, "DDCD-RW", true},
    {0x001B, "DVD+R", false},
    {0x002B, "DVD+R DL", false},
    {0x0015, "DVD-R DL", false},
    {0x0016, "DVD-R DL", false},
    {0x0040, "BD-ROM", false},
    {0x0041, "BD-R", false},
    {0x0042, "BD-R", false},
    {0x0043, "BD-RE", true},
};

// Speeds in kB/s to multiples of the CD base rate (or of the medium's 1x),
// rounded half to even.
uint16_t ToSpeed(uint16_t KBps, double BaseRate = 176.46) {
    return static_cast<uint16_t>(std::nearbyint(KBps / BaseRate));
}

// Where the capabilities page starts in a MODE SENSE (10) reply: after the
// 8-byte header, after a block descriptor, or after a 7-byte header some
// drives send.  Fallback when no offset holds the page code.
int LocatePage2A(const uint8_t *Reply, int Fallback) {
    for (int off : {16, 8, 7})
        if ((Reply[off] & 0x3F) == 0x2A) return off;
    return Fallback;
}

} // namespace

uint16_t TSCSIDevice::Page2AWord(size_t Offset) const {
    return GetHost16(Page2A.data() + Offset);
}

bool TSCSIDevice::CurrentProfile(uint16_t &Profile) {
    if (!GetConfiguration(2, 0, 114, config_.data())) return false;
    // The feature header must reach the current profile (bytes 6-7).
    if (LastReceived < 8 || GetBE32(config_.data()) < 4) return false;
    Profile = GetBE16(config_.data() + 6);
    return true;
}

bool TSCSIDevice::ReadAtip() {
    if (!ReadTOC(4, Atip.data(), static_cast<uint16_t>(Atip.size()), 0, true, 0)) return false;
    // A reply that stops before the lead-out start (bytes 12-14) tells nothing.
    return LastReceived >= 15 && GetBE16(Atip.data()) + 2u >= 15;
}

uint8_t TSCSIDevice::DiscType() {
    uint8_t index = mtUnknown;
    uint16_t profile = 0;
    if (CurrentProfile(profile)) index = MediumFromProfile(profile);
    if (index == mtUnknown && ReadAtip()) {
        if (Atip[6] & 0x80)
            index = (Atip[6] & 0x40) ? mtCDRW : mtCDR;
        else
            index = mtCDROM;
    }
    if (index == mtUnknown && ReadDiscInformation()) index = (DiscInfo[2] & 0x10) ? mtCDRW : mtCDR;
    if (index == mtUnknown && TestUnitReady(5000)) index = mtCDROM;
    return index;
}

bool TSCSIDevice::Erasable() {
    if (ReadDiscInformation()) return (DiscInfo[2] & 0x10) != 0;
    MediumIs = DiscType();
    return MediumIs == mtDVDRAM || MediumIs == mtDVDRWRO || MediumIs == mtDVDRWSR ||
           MediumIs == mtDVDPlusRW || MediumIs == mtBDRE;
}

uint32_t TSCSIDevice::RoomTrack(uint8_t Medium) {
    if (Medium < mtDVDROM) return 255;
    const bool sequential = Medium == mtDVDR || Medium == mtDVDRWSR || Medium == mtDVDPlusR ||
                            Medium == mtDVDPlusRDL || Medium == mtDVDRDL || Medium == mtBDR;
    if (sequential && ReadDiscInformation()) {
        const uint32_t last = static_cast<uint32_t>(DiscInfo[11]) << 8 | DiscInfo[6];
        if (last) return last;
    }
    return 1;
}

uint16_t TSCSIDevice::SessionsOnDisc() {
    uint8_t b[4];
    if (!ReadTOC(1, b, sizeof b, 0, false, 0)) return 0;
    // An overwritable medium's TOC shows its one formatted track whatever
    // it holds: its sessions are those of the volume chain.
    if (b[3] == 1 && OverwritableLoaded())
        return static_cast<uint16_t>(std::min<size_t>(EmulatedSessions().size(), 0xFFFF));
    return b[3];
}

bool TSCSIDevice::OverwritableLoaded() {
    uint16_t profile = 0;
    return CurrentProfile(profile) && IsOverwritable(MediumFromProfile(profile));
}

namespace {

// The primary volume descriptor of the volume whose descriptors follow
// sector Start + 16: its volume space size, or nothing when there is none
// before the set's terminator (or within 16 sectors).
std::optional<uint32_t> VolumeSizeAt(TSCSIDevice &D, uint32_t Start) {
    std::array<uint8_t, 16 * 2048> head{};
    if (!D.Read10(Start + 16, 16, head.data(), head.size())) return std::nullopt;
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t *d = head.data() + i * 2048;
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[6] != 1) return std::nullopt;
        if (d[0] == 255) return std::nullopt;
        // Volume space size, both-byte-order field: its little-endian half.
        if (d[0] == 1) return d[80] | d[81] << 8 | d[82] << 16 | static_cast<uint32_t>(d[83]) << 24;
    }
    return std::nullopt;
}

uint32_t AlignUp(uint64_t Sector, uint32_t Unit) {
    const uint64_t up = (Sector + Unit - 1) / Unit * Unit;
    return up > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(up);
}

} // namespace

std::vector<TEmulatedSession> TSCSIDevice::EmulatedSessions() {
    std::vector<TEmulatedSession> sessions;
    const std::optional<uint32_t> whole = VolumeSizeAt(*this, 0);
    if (!whole || *whole == 0) return sessions;
    const uint32_t end = *whole;
    if (end > kEmulatedHeadSectors && VolumeSizeAt(*this, kEmulatedHeadSectors)) {
        // Follow the chain up to the end the copy at sector 16 records: a
        // session written beyond it whose descriptors never reached sector
        // 16 (a burn cut short) is not part of the disc.  A session's size
        // is its own (libisofs, this program) or counts from sector 0
        // (mkisofs -C, as growisofs runs it), and growisofs aligns to 16.
        uint32_t lba = kEmulatedHeadSectors;
        while (lba < end && sessions.size() < 0xFFFF) {
            const std::optional<uint32_t> size = VolumeSizeAt(*this, lba);
            if (!size || *size == 0) break;
            sessions.push_back({lba, *size});
            uint32_t next = 0;
            const bool ownSize = uint64_t{lba} + *size <= end;
            for (const uint64_t sessionEnd : {uint64_t{lba} + *size, uint64_t{*size}}) {
                if (sessionEnd <= lba || (sessionEnd != *size && !ownSize)) continue;
                for (const uint32_t unit : {kEmulatedSessionAlign, 16u}) {
                    const uint32_t at = AlignUp(sessionEnd, unit);
                    if (at >= end || VolumeSizeAt(*this, at)) {
                        next = at;
                        sessions.back().Sectors = static_cast<uint32_t>(sessionEnd - lba);
                        break;
                    }
                }
                if (next) break;
            }
            if (next <= lba) break;
            lba = next;
        }
        if (!sessions.empty()) return sessions;
    }
    sessions.push_back({0, end});
    return sessions;
}

std::optional<uint32_t> TSCSIDevice::SessionStartOf(int Session) {
    if (Session < 1) return std::nullopt;
    if (OverwritableLoaded()) {
        const std::vector<TEmulatedSession> sessions = EmulatedSessions();
        if (static_cast<size_t>(Session) > sessions.size()) return std::nullopt;
        return sessions[static_cast<size_t>(Session) - 1].Start;
    }
    // Block form: minutes, seconds and frames stop at 255 minutes, which
    // the later sessions of a DVD lie beyond.
    uint8_t toc[254] = {};
    if (Session > 0xFF || !ReadTOC(0, toc, sizeof toc, static_cast<uint8_t>(Session), false, 0))
        return std::nullopt;
    if (LastReceived < 12 || toc[6] != Session) return std::nullopt;
    return GetBE32(toc + 8);
}

uint32_t TSCSIDevice::EmulatedNextStart() {
    const std::vector<TEmulatedSession> sessions = EmulatedSessions();
    if (sessions.empty()) return kEmulatedHeadSectors;
    const TEmulatedSession &last = sessions.back();
    return AlignUp(uint64_t{last.Start} + last.Sectors, kEmulatedSessionAlign);
}

TDisc TSCSIDevice::GetDiscInformation() {
    TDisc d;
    if (!TestUnitReady(5000)) {
        WaitForReady(3000, 1000);
        if (!TestUnitReady(5000)) {
            Disc = d;
            return d;
        }
    }
    d.Ready = true;

    if (ReadTOC(0, toc_.data(), 114, 0, false, 0)) {
        // Read from the last track on (the content itself is not used).
        if (ReadTOC(0, toc_.data(), 114, toc_[3], false, 0)) {
            ToHost16(toc_.data());
            ToHost32(toc_.data() + 8);
        }
        uint8_t s[4];
        if (ReadTOC(1, s, sizeof s, 0, false, 0)) {
            d.FirstSession = s[2];
            d.LastSession = s[3];
            if (s[3] == 1 && OverwritableLoaded()) {
                const size_t n = std::min<size_t>(EmulatedSessions().size(), 0xFF);
                d.FirstSession = n ? 1 : 0;
                d.LastSession = static_cast<uint8_t>(n);
            }
        }
        d.TotalBlocks = ReadAtip() ? Atip[12] * 4500u + Atip[13] * 75u + Atip[14] : 0;
        d.TypeName = "CD-ROM";
    }

    uint16_t profile = 0;
    if (CurrentProfile(profile)) {
        d.TypeName = "???????";
        for (const auto &p : kProfileNames)
            if (p.profile == profile) {
                d.TypeName = p.name;
                if (p.erasable) d.Erasable = true;
            }
        d.Profile = profile;
        if (ReadTrackInformation(RoomTrack(DiscType()))) {
            d.UsedBlocks = TrackInfoField(12);
            d.TotalBlocks = TrackInfoField(12) + TrackInfoField(16);
            d.BlockLength = 2048;
            ReadDiscInformation();
        } else if (GetFormatCapacity(d.UsedBlocks, d.BlockLength)) {
            if (d.TotalBlocks < d.UsedBlocks) d.TotalBlocks = d.UsedBlocks;
        }
    }

    if (ReadDiscInformation()) {
        d.DiscStatus = DiscInfo[2] & 0x03;
        d.LastSessionState = (DiscInfo[2] >> 2) & 0x03;
        d.Erasable = (DiscInfo[2] & 0x10) != 0;
    } else {
        ReadCapacity(d.UsedBlocks, d.BlockLength);
        if (ReadTrackInformation(0)) d.TypeName = "CD-ROM";
    }
    if (d.TotalBlocks < d.UsedBlocks) d.TotalBlocks = d.UsedBlocks;
    Disc = d;
    return d;
}

uint32_t TSCSIDevice::UsedBlocksOnDisc() {
    // An overwritable disc's capacity is all readable: what is used is the
    // volume on it.
    if (OverwritableLoaded()) {
        const std::vector<TEmulatedSession> sessions = EmulatedSessions();
        return sessions.empty() ? 0 : sessions.back().Start + sessions.back().Sectors;
    }
    uint32_t result = 0;
    if (!ReadCapacity(result, result)) {
        result = 0;
        const uint32_t n = SessionsOnDisc() + 1u;
        if (ReadTrackInformation(n)) result = TrackInfoField(16);
    }
    return result > 0x7FFFFFFF ? 0 : result;
}

uint32_t TSCSIDevice::FreeBlocksOnDisc() {
    if (OverwritableLoaded()) {
        // The formatted track, less what the volume and its next session's
        // alignment take.  Drives give the track's size, its free blocks
        // from its start, or both.
        const uint32_t next = EmulatedNextStart();
        if (!ReadTrackInformation(1)) return 0;
        const uint64_t end =
            uint64_t{TrackInfoField(8)} + std::max(TrackInfoField(24), TrackInfoField(16));
        return end > next ? static_cast<uint32_t>(std::min<uint64_t>(end - next, 0xFFFFFFFFu)) : 0;
    }
    const bool saved = FinalizeDisc;
    FinalizeDisc = true;
    SetWriteParams(TestWrite, UnderrunProtection, MediumIs);
    FinalizeDisc = saved;
    if (ReadTrackInformation(RoomTrack(DiscType()))) return TrackInfoField(16);
    if (ReadTrackInformation(SessionsOnDisc() + 1u)) return TrackInfoField(16);
    return 0;
}

uint32_t TSCSIDevice::TotalBlocksOnDisc() {
    uint32_t result = 0xFFFFFFFF;
    const uint32_t n = SessionsOnDisc() + 1u;
    if (ReadAtip()) {
        result = Atip[12] * 4500u + Atip[13] * 75u + Atip[14];
        uint32_t last = 0;
        if (result < 20000 && ReadCapacity(last, last) && last > result) result = last;
    } else if (ReadTrackInformation(n)) {
        result = TrackInfoField(16) + TrackInfoField(8);
    } else if (!GetFormatCapacity(result, result) && result == 0xFFFFFFFF) {
        result = UsedBlocksOnDisc();
    }
    return result;
}

bool TSCSIDevice::GetDeviceCapabilities(bool) {
    Capabilities.Clear();
    DeviceMaxWriteSpeed = DeviceMaxReadSpeed = 0;
    Page2A.fill(0);
    uint8_t reply[255];
    int offset = 15; // kept for the current values when the defaults fail

    bool defaults = ModeSense10(0x2A, reply, 254, 254, true);
    // A drive reports a new disc (or its own reset) once, to whichever
    // command comes next, and does not carry that command out.  On a real
    // drive the system's open and media polling usually take that report;
    // where nothing has, the capabilities are asked for again rather than
    // read as "writes nothing".
    if (!defaults && (SenseData[2] & 0x0F) == 0x06)
        defaults = ModeSense10(0x2A, reply, 254, 254, true);
    if (defaults) {
        offset = LocatePage2A(reply, 8);
        std::memcpy(Page2A.data(), reply + offset, Page2A.size());
        const uint8_t *p = Page2A.data();
        static constexpr TScsiDeviceCapabilities readBits[] = {dcReadCDR, dcReadCDRW, dcReadMethod2,
                                                               dcReadDVD, dcReadDVDR, dcReadDVDRAM};
        for (int i = 0; i < 6; ++i)
            if (p[2] & (1 << i)) Capabilities.Include(readBits[i]);
        if (p[3] & 0x01) Capabilities.Include(dcWriteCDR);
        if (p[3] & 0x02) Capabilities.Include(dcWriteCDRW);
        if (p[3] & 0x04) Capabilities.Include(dcWriteTest);
        if (p[3] & 0x10) Capabilities.Include(dcWriteDVDR);
        if (p[3] & 0x20) Capabilities.Include(dcWriteDVDRAM);
        if ((p[4] & 0x80) || UnderrunQuirk) Capabilities.Include(dcUnderrunProtection);

        const bool dvdRam = (p[3] & 0x20) != 0;
        const uint16_t maxWrite = GetBE16(p + 18), maxRead = GetBE16(p + 8);
        DeviceMaxWriteSpeed = maxWrite ? ToSpeed(maxWrite) : (dvdRam ? 1 : 0);
        DeviceMaxReadSpeed = maxRead ? ToSpeed(maxRead) : (dvdRam ? 1 : 0);
        DeviceBufferSize = GetBE16(p + 12);
    }

    if (!ModeSense10(0x2A, reply, 254, 254, false)) return false;
    offset = LocatePage2A(reply, offset);
    std::memcpy(Page2A.data(), reply + offset, Page2A.size());
    uint8_t *p = Page2A.data();
    // The drive's own write speeds, also when it writes DVD-RAM: a writer
    // of every medium burns CDs at its real CD speeds, not at one base rate.
    ToHost16(p + 20);
    ToHost16(p + 18);
    ToHost16(p + 14);
    ToHost16(p + 8);
    ToHost16(p + 12);

    if (DeviceMaxWriteSpeed < Page2AWord(20)) DeviceMaxWriteSpeed = ToSpeed(Page2AWord(18));
    if (DeviceMaxReadSpeed < Page2AWord(14)) DeviceMaxReadSpeed = ToSpeed(Page2AWord(8));
    return true;
}

// The speed list counts in the loaded medium's own 1x: a DVD writer offers
// "16x", not the CD rate's "126x", and what the user picks is sent back in
// the same unit.
uint16_t TSCSIDevice::MaxWriteSpeed() {
    if (!GetDeviceCapabilities(false)) return 0;
    return ToSpeed(Page2AWord(18), MediumBaseRate(DiscType()));
}

uint16_t TSCSIDevice::CurrentWriteSpeed() {
    if (!GetDeviceCapabilities(false)) return 0;
    return ToSpeed(Page2AWord(20), MediumBaseRate(DiscType()));
}

void TSCSIDevice::SetWriteSpeed(uint16_t Speed) {
    SetMediumSpeed(ReadSpeed, Speed, DiscType());
    WriteSpeed = Speed;
}

} // namespace qb

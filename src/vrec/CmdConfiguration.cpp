// GET CONFIGURATION: the current profile and the feature descriptors a
// CD/DVD writer reports (MMC-5 section 5).
#include "Commands.h"

#include <algorithm>

namespace qb::vrec::cmd {

namespace {

struct Feature {
    uint16_t code;
    uint8_t version;
    bool persistent;
    bool current;
    Bytes data; // additional data, a multiple of 4 bytes
};

std::vector<Feature> features(const Drive &d) {
    const bool present = d.disc && !d.state.trayOpen;
    const MediumKind kind = present ? d.disc->kind() : MediumKind::CdR;
    const bool cd = present && d.disc->isCd();
    const bool dvd = present && !d.disc->isCd();
    const bool seqDvd =
        present && (kind == MediumKind::DvdR || kind == MediumKind::DvdRwSequential);
    const bool randomWritable = present && d.disc->overwritable() && d.disc->formatted();
    std::vector<Feature> out;

    // Profile list: every medium the drive takes, the read-only ones it reads.
    std::vector<uint16_t> profiles;
    for (MediumKind k : d.config.media)
        profiles.push_back(figuresOf(k).profile);
    if (d.config.readsOrWrites(true)) profiles.push_back(0x0008);
    if (d.config.readsOrWrites(false)) profiles.push_back(0x0010);
    std::sort(profiles.rbegin(), profiles.rend());
    profiles.erase(std::unique(profiles.begin(), profiles.end()), profiles.end());
    Bytes list;
    const uint16_t currentProfile = present ? d.disc->figures().profile : 0;
    for (uint16_t p : profiles)
        list.insert(list.end(), {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                                 static_cast<uint8_t>(p == currentProfile ? 1 : 0), 0});
    out.push_back({0x0000, 0, true, true, list});
    out.push_back({0x0001, 2, true, true, {0, 0, 0, 2, 0, 0, 0, 0}}); // Core: ATAPI
    out.push_back({0x0002, 1, true, true, {0, 0, 0, 0}});             // Morphing
    // Removable medium: tray loader, eject, prevent jumper, lock.
    out.push_back({0x0003, 0, true, true, {0x29, 0, 0, 0}});
    out.push_back(
        {0x0010, 0, false, present, {0, 0, 0x08, 0, 0, static_cast<uint8_t>(dvd ? 16 : 1), 0, 0}});
    out.push_back({0x001D, 0, false, cd, {}});           // Multi-read
    out.push_back({0x001E, 2, false, cd, {0, 0, 0, 0}}); // CD read
    if (d.config.readsOrWrites(false)) out.push_back({0x001F, 1, false, dvd, {0, 0, 0, 0}});
    const bool writesDvdRandom = d.config.accepts(MediumKind::DvdPlusRw) ||
                                 d.config.accepts(MediumKind::DvdRam) ||
                                 d.config.accepts(MediumKind::DvdRwRestricted);
    if (writesDvdRandom) {
        Bytes rw(12, 0);
        if (randomWritable) put32(rw, 0, d.disc->capacity() - 1);
        put32(rw, 4, kBlockSize);
        put16(rw, 8, 16);
        out.push_back({0x0020, 0, false, randomWritable, rw});
    }
    // Incremental streaming writable (sequential DVD only: CDs are written
    // track at once): data block types 8 and 10 (bits of a 16-bit mask:
    // Mode 1 and Mode 2 Form 1), BUF, one link size.
    out.push_back({0x0021,
                   1,
                   false,
                   seqDvd,
                   {0x05, 0x00, static_cast<uint8_t>(d.config.underrunProtection ? 1 : 0), 1,
                    static_cast<uint8_t>(seqDvd ? 16 : 7), 0, 0, 0}});
    const bool formattable =
        present && (kind == MediumKind::DvdPlusRw || kind == MediumKind::DvdRam ||
                    kind == MediumKind::DvdRwSequential || kind == MediumKind::DvdRwRestricted);
    if (d.config.readsOrWrites(false))
        out.push_back({0x0023, 0, false, formattable, {0, 0, 0, 0, 0, 0, 0, 0}});
    if (d.config.accepts(MediumKind::DvdRam))
        out.push_back({0x0024, 0, false, present && kind == MediumKind::DvdRam, {}});
    if (d.config.accepts(MediumKind::DvdRwRestricted))
        out.push_back({0x0026, 0, false, present && kind == MediumKind::DvdRwRestricted, {}});
    if (d.config.accepts(MediumKind::DvdPlusRw))
        out.push_back(
            {0x002A, 1, false, present && kind == MediumKind::DvdPlusRw, {0x01, 0, 0, 0}});
    // CD track at once: BUF, test write, CD-RW; data types Mode 1 / Mode 2.
    const uint8_t tao = static_cast<uint8_t>((d.config.underrunProtection ? 0x40 : 0) |
                                             (d.config.testWrite ? 0x04 : 0) |
                                             (d.config.accepts(MediumKind::CdRw) ? 0x02 : 0));
    out.push_back({0x002D, 2, false, cd, {tao, 0, 0x05, 0x00}});
    // CD mastering: session at once (with BUF, test write, CD-RW), no raw
    // modes; cue sheets of up to 4 KiB.
    const uint8_t sao = static_cast<uint8_t>(0x20 | (d.config.underrunProtection ? 0x40 : 0) |
                                             (d.config.testWrite ? 0x04 : 0) |
                                             (d.config.accepts(MediumKind::CdRw) ? 0x02 : 0));
    out.push_back({0x002E, 1, false, cd, {sao, 0x00, 0x10, 0x00}});
    if (d.config.accepts(MediumKind::DvdR) || d.config.accepts(MediumKind::DvdRwSequential)) {
        const uint8_t w = static_cast<uint8_t>(
            (d.config.underrunProtection ? 0x40 : 0) | (d.config.testWrite ? 0x04 : 0) |
            (d.config.accepts(MediumKind::DvdRwSequential) ? 0x02 : 0));
        out.push_back({0x002F, 1, false, seqDvd, {w, 0, 0, 0}});
    }
    out.push_back({0x0100, 0, true, true, {}}); // power management
    // Real-time streaming: SET STREAMING (SW) and SET CD SPEED (SCS).
    out.push_back({0x0107, 3, false, true, {0x09, 0, 0, 0}});
    return out;
}

} // namespace

CommandResult getConfiguration(Drive &d, const Command &c) {
    const uint8_t rt = c.byte(1) & 0x03;
    const uint16_t start = c.be16(2);
    if (rt == 3) return invalidField(c);
    Bytes b(8, 0);
    if (d.disc && !d.state.trayOpen) put16(b, 6, d.disc->figures().profile);
    for (const Feature &f : features(d)) {
        if (rt == 2 ? f.code != start : f.code < start) continue;
        if (rt == 1 && !f.current) continue;
        std::size_t at = b.size();
        b.resize(at + 4, 0);
        put16(b, at, f.code);
        b[at + 2] = static_cast<uint8_t>(f.version << 2 | (f.persistent ? 0x02 : 0) |
                                         (f.current ? 0x01 : 0));
        b[at + 3] = static_cast<uint8_t>(f.data.size());
        b.insert(b.end(), f.data.begin(), f.data.end());
    }
    put32(b, 0, static_cast<uint32_t>(b.size() - 4));
    return deliver(c, b, c.be16(7));
}

} // namespace qb::vrec::cmd

// GET CONFIGURATION: the current profile and the feature descriptors a
// CD/DVD/BD writer reports (MMC-5 section 5).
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

bool formattable(const Disc &disc) {
    switch (disc.kind()) {
    case MediumKind::DvdPlusRw:
    case MediumKind::DvdRam:
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted:
    case MediumKind::BdRe:
        return true;
    case MediumKind::BdR:
        // Spare areas are given before the first write only.
        return disc.status() == DiscStatus::Blank;
    default:
        return false;
    }
}

std::vector<Feature> features(const Drive &d) {
    const bool present = d.disc && !d.state.trayOpen;
    const MediumKind kind = present ? d.disc->kind() : MediumKind::CdR;
    const MediumFamily family = present ? d.disc->family() : MediumFamily::Cd;
    const bool cd = present && family == MediumFamily::Cd;
    const bool dvd = present && family == MediumFamily::Dvd;
    const bool bd = present && family == MediumFamily::Bd;
    const bool incremental =
        present && (kind == MediumKind::DvdR || kind == MediumKind::DvdRwSequential ||
                    kind == MediumKind::DvdRDl);
    const bool randomWritable = present && d.disc->overwritable() && d.disc->formatted();
    const DriveConfig &c = d.config;
    const bool takesBd = c.handles(MediumFamily::Bd);
    auto takes = [&](MediumKind k) { return c.accepts(k); };
    auto is = [&](MediumKind k) { return present && kind == k; };
    std::vector<Feature> out;

    // Profile list: every medium the drive takes, the read-only ones it reads.
    std::vector<uint16_t> profiles;
    for (MediumKind k : c.media)
        profiles.push_back(figuresOf(k).profile);
    if (c.handles(MediumFamily::Cd)) profiles.push_back(0x0008);
    if (c.handles(MediumFamily::Dvd)) profiles.push_back(0x0010);
    if (takesBd) profiles.push_back(0x0040);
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
    // Random readable: 2048-byte blocks read in ECC blocks (DVD) or clusters (BD).
    const uint8_t blocking = static_cast<uint8_t>(present ? d.disc->figures().writeUnit : 1);
    out.push_back({0x0010, 0, false, present, {0, 0, 0x08, 0, 0, blocking, 0, 0}});
    out.push_back({0x001D, 0, false, cd, {}});           // Multi-read
    out.push_back({0x001E, 2, false, cd, {0, 0, 0, 0}}); // CD read
    if (c.handles(MediumFamily::Dvd)) {
        // DVD read: DVD-R DL and DVD+R DL read too (DualR).
        const bool dual = takes(MediumKind::DvdRDl) || takes(MediumKind::DvdPlusRDl);
        out.push_back({0x001F, 1, false, dvd, {0, 0, static_cast<uint8_t>(dual ? 1 : 0), 0}});
    }
    const bool writesRandom = takes(MediumKind::DvdPlusRw) || takes(MediumKind::DvdRam) ||
                              takes(MediumKind::DvdRwRestricted) || takes(MediumKind::BdRe);
    if (writesRandom) {
        Bytes rw(12, 0);
        if (randomWritable) put32(rw, 0, d.disc->capacity() - 1);
        put32(rw, 4, kBlockSize);
        put16(rw, 8, present ? d.disc->figures().writeUnit : 16);
        out.push_back({0x0020, 0, false, randomWritable, rw});
    }
    // Incremental streaming writable (sequential DVD-R only: CDs are written
    // track at once): data block types 8 and 10 (bits of a 16-bit mask:
    // Mode 1 and Mode 2 Form 1), BUF, one link size.
    out.push_back({0x0021,
                   1,
                   false,
                   incremental,
                   {0x05, 0x00, static_cast<uint8_t>(c.underrunProtection ? 1 : 0), 1,
                    static_cast<uint8_t>(incremental ? 16 : 7), 0, 0, 0}});
    if (c.handles(MediumFamily::Dvd) || takesBd) {
        // BD formats: without spares (RENoSA), with quick and full certification.
        const uint8_t bdFormats = takes(MediumKind::BdRe) ? 0x0B : 0x00;
        out.push_back({0x0023,
                       static_cast<uint8_t>(takesBd ? 1 : 0),
                       false,
                       present && formattable(*d.disc),
                       {bdFormats, 0, 0, 0, 0, 0, 0, 0}});
    }
    if (takes(MediumKind::DvdRam) || takesBd) {
        // Hardware defect management; SSA: the spare areas are told by READ
        // DISC STRUCTURE 0Ah.
        const bool managed = is(MediumKind::DvdRam) || (bd && d.disc->spareBlocks() > 0);
        out.push_back(
            {0x0024, 1, false, managed, {static_cast<uint8_t>(takesBd ? 0x80 : 0), 0, 0, 0}});
    }
    if (takes(MediumKind::DvdRwRestricted))
        out.push_back({0x0026, 0, false, is(MediumKind::DvdRwRestricted), {}});
    if (takes(MediumKind::DvdPlusRw))
        out.push_back({0x002A, 1, false, is(MediumKind::DvdPlusRw), {0x01, 0, 0, 0}});
    if (takes(MediumKind::DvdPlusR)) // DVD+R: writes them
        out.push_back({0x002B, 0, false, is(MediumKind::DvdPlusR), {0x01, 0, 0, 0}});
    // CD track at once: BUF, test write, CD-RW; data types Mode 1 / Mode 2.
    const uint8_t tao =
        static_cast<uint8_t>((c.underrunProtection ? 0x40 : 0) | (c.testWrite ? 0x04 : 0) |
                             (takes(MediumKind::CdRw) ? 0x02 : 0));
    out.push_back({0x002D, 2, false, cd, {tao, 0, 0x05, 0x00}});
    // CD mastering: session at once (with BUF, test write, CD-RW), no raw
    // modes; cue sheets of up to 4 KiB.
    const uint8_t sao =
        static_cast<uint8_t>(0x20 | (c.underrunProtection ? 0x40 : 0) | (c.testWrite ? 0x04 : 0) |
                             (takes(MediumKind::CdRw) ? 0x02 : 0));
    out.push_back({0x002E, 1, false, cd, {sao, 0x00, 0x10, 0x00}});
    if (takes(MediumKind::DvdR) || takes(MediumKind::DvdRwSequential) ||
        takes(MediumKind::DvdRDl)) {
        // DVD-R/-RW write (disc at once): BUF, RDL (DVD-R DL), test write, DVD-RW.
        const uint8_t w = static_cast<uint8_t>(
            (c.underrunProtection ? 0x40 : 0) | (takes(MediumKind::DvdRDl) ? 0x08 : 0) |
            (c.testWrite ? 0x04 : 0) | (takes(MediumKind::DvdRwSequential) ? 0x02 : 0));
        out.push_back({0x002F, 2, false, incremental, {w, 0, 0, 0}});
    }
    if (takes(MediumKind::BdR)) // BD-R pseudo-overwrite
        out.push_back(
            {0x0038, 0, false, is(MediumKind::BdR) && d.disc->pseudoOverwrite(), {0, 0, 0, 0}});
    if (takes(MediumKind::DvdPlusRDl))
        out.push_back({0x003B, 0, false, is(MediumKind::DvdPlusRDl), {0x01, 0, 0, 0}});
    if (takesBd) {
        // BD read: class 0 versions of BD-RE, BD-R and BD-ROM (bit n = version n).
        Bytes r(28, 0);
        put16(r, 4, 0x000E);
        put16(r, 12, 0x000E);
        put16(r, 20, 0x000E);
        out.push_back({0x0040, 1, false, bd, r});
        // BD write: SVNR (no verify when writing is not asked for), class 0
        // versions of BD-RE and BD-R written.
        Bytes w(20, 0);
        w[0] = 0x01;
        if (takes(MediumKind::BdRe)) put16(w, 4, 0x000E);
        if (takes(MediumKind::BdR)) put16(w, 12, 0x000E);
        out.push_back({0x0041, 2, false, bd, w});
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

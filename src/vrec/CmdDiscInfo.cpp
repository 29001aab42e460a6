// What is on the disc: READ TOC/PMA/ATIP, READ DISC INFORMATION, READ TRACK
// INFORMATION, READ FORMAT CAPACITIES, READ/SEND DVD STRUCTURE.
#include "Commands.h"

#include <algorithm>
#include <vector>

namespace qb::vrec::cmd {

namespace {

constexpr uint8_t kDataTrack = 0x14; // ADR 1, control 4: data track, recorded uninterrupted

// Tracks of closed sessions, the ones a TOC lists. Overwritable media show one
// track over the formatted area.
std::vector<Track> tocTracks(const Disc &disc) {
    std::vector<Track> out;
    if (disc.overwritable()) {
        if (disc.formatted()) {
            Track t;
            t.size = t.recorded = disc.capacity();
            t.closed = true;
            out.push_back(t);
        }
        return out;
    }
    for (const Track &t : disc.tracks())
        if (t.session <= disc.closedSessions()) out.push_back(t);
    return out;
}

uint32_t sessionLeadOut(const std::vector<Track> &tracks, int session) {
    uint32_t end = 0;
    for (const Track &t : tracks)
        if (t.session == session) end = t.end();
    return end;
}

CommandResult tocFormat0(const Command &c, const std::vector<Track> &tracks, bool msf) {
    uint8_t startTrack = c.byte(6);
    const int last = tracks.back().number;
    if (startTrack == 0) startTrack = 1;
    if (startTrack != 0xAA && startTrack > last) return invalidField(c);
    Bytes b(4, 0);
    b[2] = static_cast<uint8_t>(tracks.front().number);
    b[3] = static_cast<uint8_t>(last);
    auto descriptor = [&](uint8_t number, int32_t address) {
        std::size_t at = b.size();
        b.resize(at + 8, 0);
        b[at + 1] = kDataTrack;
        b[at + 2] = number;
        putAddress(b, at + 4, address, msf);
    };
    if (startTrack != 0xAA)
        for (const Track &t : tracks)
            if (t.number >= startTrack)
                descriptor(static_cast<uint8_t>(t.number), static_cast<int32_t>(t.start));
    descriptor(0xAA, static_cast<int32_t>(sessionLeadOut(tracks, tracks.back().session)));
    put16(b, 0, static_cast<uint32_t>(b.size() - 2));
    return deliver(c, b, c.be16(7));
}

CommandResult tocFormat1(const Command &c, const std::vector<Track> &tracks, bool msf) {
    const int lastSession = tracks.back().session;
    const Track *first = nullptr;
    for (const Track &t : tracks)
        if (t.session == lastSession) {
            first = &t;
            break;
        }
    Bytes b(12, 0);
    put16(b, 0, 10);
    b[2] = 1;
    b[3] = static_cast<uint8_t>(lastSession);
    b[5] = kDataTrack;
    b[6] = static_cast<uint8_t>(first->number);
    putAddress(b, 8, static_cast<int32_t>(first->start), msf);
    return deliver(c, b, c.be16(7));
}

CommandResult tocFormat2(const Command &c, const Disc &disc, const std::vector<Track> &tracks) {
    uint8_t startSession = c.byte(6);
    const int lastSession = tracks.back().session;
    if (startSession == 0) startSession = 1;
    if (startSession > lastSession) return invalidField(c);
    Bytes b(4, 0);
    b[2] = 1;
    b[3] = static_cast<uint8_t>(lastSession);
    auto entry = [&](int session, uint8_t control, uint8_t point, Msf at, Msf p, uint8_t zero) {
        std::size_t i = b.size();
        b.resize(i + 11, 0);
        b[i] = static_cast<uint8_t>(session);
        b[i + 1] = control;
        b[i + 3] = point;
        b[i + 4] = at.m;
        b[i + 5] = at.s;
        b[i + 6] = at.f;
        b[i + 7] = zero;
        b[i + 8] = p.m;
        b[i + 9] = p.s;
        b[i + 10] = p.f;
    };
    for (int s = startSession; s <= lastSession; ++s) {
        int firstTrack = 0, lastTrack = 0;
        for (const Track &t : tracks)
            if (t.session == s) {
                if (!firstTrack) firstTrack = t.number;
                lastTrack = t.number;
            }
        // A0: first track, disc type 00h (CD-ROM); A1: last track; A2: lead-out.
        entry(s, kDataTrack, 0xA0, {}, Msf{static_cast<uint8_t>(firstTrack), 0x00, 0}, 0);
        entry(s, kDataTrack, 0xA1, {}, Msf{static_cast<uint8_t>(lastTrack), 0, 0}, 0);
        entry(s, kDataTrack, 0xA2, {}, lbaToMsf(static_cast<int32_t>(sessionLeadOut(tracks, s))),
              0);
        for (const Track &t : tracks)
            if (t.session == s)
                entry(s, kDataTrack, static_cast<uint8_t>(t.number), {},
                      lbaToMsf(static_cast<int32_t>(t.start)), 0);
        // B0 (ADR 5) while another session may follow: where the next program
        // area starts, and the last possible lead-out.
        const bool more = s < lastSession || !disc.finalized();
        if (more) {
            int32_t nextArea = s < lastSession ? static_cast<int32_t>(disc.sessionStart(s + 1))
                                               : static_cast<int32_t>(disc.nextWritableAddress());
            entry(s, 0x54, 0xB0, lbaToMsf(nextArea - 150), atipLeadOut(disc.cdLength()), 1);
        }
    }
    put16(b, 0, static_cast<uint32_t>(b.size() - 2));
    return deliver(c, b, c.be16(7));
}

CommandResult tocFormat4(const Command &c, const Disc &disc) {
    if (!disc.isCd()) return invalidField(c);
    Bytes b(28, 0);
    put16(b, 0, 26);
    b[4] = 0x50; // indicative target writing power, reference speed
    b[6] = static_cast<uint8_t>(0x80 | (disc.kind() == MediumKind::CdRw ? 0x40 : 0x00));
    const Msf in = atipLeadIn(disc.kind()), out = atipLeadOut(disc.cdLength());
    b[8] = in.m;
    b[9] = in.s;
    b[10] = in.f;
    b[12] = out.m;
    b[13] = out.s;
    b[14] = out.f;
    return deliver(c, b, c.be16(7));
}

// Fills a READ TRACK INFORMATION reply for one track.
Bytes trackInfo(const Drive &d, const Disc &disc, const Track &t, bool invisible) {
    Bytes b(36, 0);
    put16(b, 0, 34);
    b[2] = static_cast<uint8_t>(t.number);
    b[3] = static_cast<uint8_t>(t.session);
    b[32] = static_cast<uint8_t>(t.number >> 8);
    b[33] = static_cast<uint8_t>(t.session >> 8);
    b[5] = invisible ? (d.state.page05[3] & 0x0F) : 0x04; // track mode
    const bool reserved = t.reserved != 0;
    const bool blank = invisible && t.recorded == 0 && !reserved;
    b[6] = static_cast<uint8_t>((reserved ? 0x80 : 0) | (blank ? 0x40 : 0) | (blank ? 0x0F : 0x01));
    put32(b, 8, t.start);
    uint32_t size = t.size;
    if (disc.overwritable()) {
        b[7] = 0x01 | (disc.highWater() ? 0x02 : 0x00);
        put32(b, 12, 0);
        put32(b, 16, disc.capacity());
        size = disc.capacity();
        if (disc.highWater()) put32(b, 28, disc.highWater() - 1);
        // A DVD-RW in restricted overwrite is one track of fixed packets of
        // one ECC block each (Packet/Inc and FP set, packet size 16), which
        // writers check before they take it as such.
        if (disc.kind() == MediumKind::DvdRwRestricted) {
            b[6] |= 0x30;
            put32(b, 20, 16);
        }
    } else if (invisible) {
        b[7] = 0x01 | (t.recorded ? 0x02 : 0x00); // NWA_V, LRA_V
        put32(b, 12, disc.nextWritableAddress());
        put32(b, 16, disc.freeBlocks());
        size = reserved ? t.reserved : t.recorded + disc.freeBlocks();
        if (t.recorded) put32(b, 28, t.start + t.recorded - 1);
    } else {
        b[7] = 0x02;
        put32(b, 28, t.start + t.recorded - 1);
    }
    put32(b, 24, size);
    return b;
}

} // namespace

CommandResult readToc(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const bool msf = c.byte(1) & 0x02;
    uint8_t format = c.byte(2) & 0x0F;
    if (format == 0 && (c.byte(9) >> 6)) format = c.byte(9) >> 6; // older drives' field
    const Disc &disc = *d.disc;
    if (format == 4) return tocFormat4(c, disc);
    if (format > 2) return invalidField(c);
    const std::vector<Track> tracks = tocTracks(disc);
    // Without a closed session there is no TOC to read.
    if (tracks.empty()) return invalidField(c);
    if (format == 0) return tocFormat0(c, tracks, msf);
    if (format == 1) return tocFormat1(c, tracks, msf);
    if (!disc.isCd()) return invalidField(c);
    return tocFormat2(c, disc, tracks);
}

CommandResult readDiscInformation(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    if (c.byte(1) & 0x07) return invalidField(c); // only standard disc information
    const Disc &disc = *d.disc;
    Bytes b(34, 0);
    put16(b, 0, 32);
    const DiscStatus status = disc.status();
    b[2] = static_cast<uint8_t>((disc.figures().erasable ? 0x10 : 0) |
                                static_cast<uint8_t>(disc.lastSessionState()) << 2 |
                                static_cast<uint8_t>(status));
    b[3] = 1; // first track on disc
    const int sessions = disc.sessionCount();
    const int firstTrack = disc.lastSessionFirstTrack();
    const int lastTrack = disc.lastSessionLastTrack();
    b[4] = static_cast<uint8_t>(sessions);
    b[9] = static_cast<uint8_t>(sessions >> 8);
    b[5] = static_cast<uint8_t>(firstTrack);
    b[10] = static_cast<uint8_t>(firstTrack >> 8);
    b[6] = static_cast<uint8_t>(lastTrack);
    b[11] = static_cast<uint8_t>(lastTrack >> 8);
    if (disc.isCd())
        b[7] = 0x20; // URU: unrestricted use
    else if (disc.kind() == MediumKind::DvdPlusRw)
        b[7] = disc.backgroundFormat() & 0x03;
    if (disc.isCd()) {
        if (status == DiscStatus::Complete) {
            put32(b, 16, 0xFFFFFFFF);
            put32(b, 20, 0xFFFFFFFF);
        } else {
            putAddress(b, 16, disc.nextLeadInStart(), true);
            putAddress(b, 20, static_cast<int32_t>(disc.capacity()), true);
        }
    } else {
        put32(b, 20, disc.capacity());
    }
    return deliver(c, b, c.be16(7));
}

CommandResult readTrackInformation(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const Disc &disc = *d.disc;
    const uint8_t addressType = c.byte(1) & 0x03;
    const uint32_t value = c.be32(2);
    const uint16_t allocation = c.be16(7);
    if (disc.overwritable()) {
        const bool one = (addressType == 1 && value == 1) || (addressType == 2 && value == 1) ||
                         (addressType == 0 && value < disc.capacity());
        if (!one || (!disc.formatted() && disc.kind() != MediumKind::DvdPlusRw))
            return invalidField(c);
        Track t;
        t.size = disc.capacity();
        return deliver(c, trackInfo(d, disc, t, false), allocation);
    }
    // The invisible (or incomplete) track: where the next data goes.
    const int invisible = disc.invisibleTrackNumber();
    Track next;
    if (const Track *open = disc.openTrack()) {
        next = *open;
    } else {
        next.number = invisible;
        next.session = disc.closedSessions() + 1;
        next.start = disc.nextWritableAddress();
    }
    const Track *found = nullptr;
    bool isInvisible = false;
    if (addressType == 1) {
        if (value == 0xFF || (invisible && value == static_cast<uint32_t>(invisible))) {
            if (!invisible) return invalidField(c);
            isInvisible = true;
        } else if (value >= 1 && value <= disc.tracks().size()) {
            found = &disc.tracks()[value - 1];
        }
    } else if (addressType == 0) {
        for (const Track &t : disc.tracks())
            if (t.closed && value >= t.start && value < t.end()) found = &t;
        if (!found && invisible && value >= next.start && value < disc.capacity())
            isInvisible = true;
    } else if (addressType == 2) {
        for (const Track &t : disc.tracks())
            if (t.closed && t.session == static_cast<int>(value)) {
                found = &t;
                break;
            }
        if (!found && invisible && value == static_cast<uint32_t>(next.session)) isInvisible = true;
    }
    if (isInvisible) return deliver(c, trackInfo(d, disc, next, true), allocation);
    if (!found) return invalidField(c);
    return deliver(c, trackInfo(d, disc, *found, false), allocation);
}

CommandResult readFormatCapacities(Drive &d, const Command &c) {
    Bytes b(4, 0);
    auto descriptor = [&](uint32_t blocks, uint8_t typeByte, uint32_t param) {
        std::size_t at = b.size();
        b.resize(at + 8, 0);
        put32(b, at, blocks);
        b[at + 4] = typeByte;
        put24(b, at + 5, param);
    };
    if (!d.disc || d.state.trayOpen) {
        descriptor(figuresOf(MediumKind::DvdR).capacity, 0x03, kBlockSize); // no medium
    } else {
        const Disc &disc = *d.disc;
        const MediumFigures full = figuresOf(disc.kind(), disc.cdLength());
        // A BD-R is laid out by its first write when nothing else did it.
        const bool unformatted =
            disc.kind() == MediumKind::BdR
                ? disc.status() == DiscStatus::Blank
                : (disc.kind() == MediumKind::DvdPlusRw || disc.isBd()) && !disc.formatted();
        // Descriptor type 01b unformatted (the largest size), 10b formatted.
        descriptor(unformatted ? full.capacity : disc.capacity(), unformatted ? 0x01 : 0x02,
                   kBlockSize);
        switch (disc.kind()) {
        case MediumKind::DvdPlusRw:
            descriptor(full.capacity, 0x26 << 2, 0);
            break;
        case MediumKind::DvdRam:
            descriptor(full.capacity, 0x00 << 2, kBlockSize);
            break;
        case MediumKind::DvdRwSequential:
        case MediumKind::DvdRwRestricted:
            descriptor(full.capacity, 0x00 << 2, 16); // full format to restricted overwrite
            descriptor(full.capacity, 0x15 << 2, 16); // quick format
            break;
        case MediumKind::BdRe:
            // The default size, then with spares: default, largest, smallest;
            // then without spares. The parameter of 00h/30h is the spare
            // area in clusters of 32 blocks.
            descriptor(bdFormatBlocks(kBdDefaultSpare), 0x00 << 2, kBdDefaultSpare);
            for (uint32_t spare : {kBdDefaultSpare, kBdLargestSpare, kBdSmallestSpare})
                descriptor(bdFormatBlocks(spare), 0x30 << 2, spare);
            descriptor(full.capacity, 0x31 << 2, kBlockSize);
            break;
        case MediumKind::BdR:
            // Spare areas can be given to a blank BD-R only.
            if (disc.status() != DiscStatus::Blank) break;
            descriptor(bdFormatBlocks(kBdDefaultSpare), 0x00 << 2, kBdDefaultSpare);
            for (uint32_t spare : {kBdDefaultSpare, kBdLargestSpare, kBdSmallestSpare})
                descriptor(bdFormatBlocks(spare), 0x32 << 2, spare);
            break;
        default:
            break;
        }
    }
    b[3] = static_cast<uint8_t>(b.size() - 4); // capacity list length
    return deliver(c, b, c.be16(7));
}

namespace {

constexpr uint32_t kDvdDataStart = 0x030000; // first physical sector of the data zone

// DVD physical format information (READ DISC STRUCTURE 00h and 10h).
Bytes dvdPhysicalFormat(const Disc &disc) {
    Bytes b(4 + 2048, 0);
    put16(b, 0, 2048 + 2);
    uint8_t book = 0x25, layerType = 0x02;
    switch (disc.kind()) {
    case MediumKind::DvdR:
    case MediumKind::DvdRDl:
        book = 0x25; // DVD-R, version 5
        layerType = 0x02;
        break;
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted:
        book = 0x32;
        layerType = 0x04;
        break;
    case MediumKind::DvdPlusRw:
        book = 0x92;
        layerType = 0x04;
        break;
    case MediumKind::DvdRam:
        book = 0x16;
        layerType = 0x04;
        break;
    case MediumKind::DvdPlusR:
        book = 0xA1; // DVD+R
        layerType = 0x02;
        break;
    case MediumKind::DvdPlusRDl:
        book = 0xE1; // DVD+R DL
        layerType = 0x02;
        break;
    default:
        break;
    }
    const bool dual = disc.figures().layers > 1;
    b[4] = book;                                                   // book type, part version
    b[5] = 0x0F;                                                   // 120 mm, no maximum rate given
    b[6] = static_cast<uint8_t>((dual ? 0x30 : 0x00) | layerType); // layers, opposite track path
    b[7] = 0x10;                                                   // densities
    put32(b, 8, kDvdDataStart);
    if (dual) {
        // Opposite track path: layer 1 runs back outside in, its sector
        // numbers the complement of those of layer 0.
        const uint32_t l0End = kDvdDataStart + disc.layer0Blocks() - 1;
        put32(b, 12, (0xFFFFFF - l0End) + (disc.capacity() - disc.layer0Blocks()) - 1);
        put32(b, 16, l0End);
    } else {
        put32(b, 12, kDvdDataStart + disc.capacity() - 1); // end of the data area
    }
    if (book >= 0x90) {
        // DVD+ media carry their maker's and their media type's ids from the
        // ADIP here (bytes 19-26 and 27-29), and the product revision.
        const char *maker = "QUARNEL ", *media = "V01";
        std::copy(maker, maker + 8, b.begin() + 4 + 19);
        std::copy(media, media + 3, b.begin() + 4 + 27);
        b[4 + 30] = 0x01;
    }
    return b;
}

// BD disc information (READ DISC STRUCTURE 00h, media type BD): one DI unit
// with its identifier, the disc type and the maker's ids.
Bytes bdDiscInformation(const Disc &disc) {
    Bytes b(4 + 112, 0);
    put16(b, 0, 112 + 2);
    uint8_t *di = b.data() + 4;
    di[0] = 'D';
    di[1] = 'I';
    di[2] = 0x01; // DI format
    di[3] = 0x01; // one unit in the block, unit 0
    const char *type = disc.kind() == MediumKind::BdRe ? "BDW" : "BDR";
    std::copy(type, type + 3, di + 8);
    const char *maker = "QUARNL", *media = "V01";
    std::copy(maker, maker + 6, di + 100);
    std::copy(media, media + 3, di + 106);
    di[111] = 0x01; // product revision
    return b;
}

} // namespace

CommandResult readDvdStructure(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const Disc &disc = *d.disc;
    const uint8_t mediaType = c.byte(1) & 0x0F; // 0: DVD, 1: BD
    const uint8_t format = c.byte(7);
    const uint16_t allocation = c.be16(8);
    // Structures of another family than the disc's cannot be read from it;
    // the list of what the drive serves (FFh) is the disc's family's.
    if (disc.isCd() || mediaType > 1 || (mediaType == 1) != disc.isBd())
        return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x02);
    const bool sequentialDvdMinus = disc.kind() == MediumKind::DvdR ||
                                    disc.kind() == MediumKind::DvdRwSequential ||
                                    disc.kind() == MediumKind::DvdRDl;
    if (format == 0xFF) {
        // The structures this drive reads (RDS) and takes (SDS).
        Bytes b(4, 0);
        auto entry = [&](uint8_t code, bool send, bool read, uint16_t length) {
            b.insert(b.end(), {code, static_cast<uint8_t>((send ? 0x80 : 0) | (read ? 0x40 : 0)),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        };
        if (disc.isBd()) {
            // Disc information, spare area information.
            entry(0x00, false, true, 112 + 4);
            entry(0x0A, false, true, 12 + 4);
        } else {
            // Physical format information, of the lead-in and of the control
            // data zone; the DVD-R/-RW recording time stamp; the DVD+R DL
            // layer boundary.
            entry(0x00, false, true, 2048 + 4);
            if (sequentialDvdMinus) entry(0x0F, true, false, 4 + 8);
            entry(0x10, false, true, 2048 + 4);
            if (disc.kind() == MediumKind::DvdPlusRDl) entry(0x20, true, true, 8 + 4);
        }
        entry(0xFF, false, true, 0);
        put16(b, 0, static_cast<uint32_t>(b.size() - 2));
        return deliver(c, b, allocation);
    }
    if (c.byte(6) != 0) return invalidField(c); // layer 0's structures only
    if (disc.isBd()) {
        if (format == 0x00) return deliver(c, bdDiscInformation(disc), allocation);
        if (format == 0x0A) {
            // Spare area information: free spare blocks, allocated spare blocks.
            Bytes b(4 + 12, 0);
            put16(b, 0, 12 + 2);
            put32(b, 8, disc.spareBlocks());
            put32(b, 12, disc.spareBlocks());
            return deliver(c, b, allocation);
        }
        return invalidField(c);
    }
    if (format == 0x00 || format == 0x10) return deliver(c, dvdPhysicalFormat(disc), allocation);
    if (format == 0x20 && disc.kind() == MediumKind::DvdPlusRDl) {
        // Layer boundary information: whether the layer break is fixed, and
        // the blocks of layer 0.
        Bytes b(4 + 8, 0);
        put16(b, 0, 8 + 2);
        b[4] = disc.layerBreakSet() ? 0x80 : 0x00;
        put32(b, 8, disc.layer0Blocks());
        return deliver(c, b, allocation);
    }
    return invalidField(c);
}

CommandResult sendDvdStructure(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    Disc &disc = *d.disc;
    if (disc.isCd() || disc.isBd())
        return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x05);
    const uint8_t format = c.byte(7);
    const uint16_t length = c.be16(8);
    const bool timeStamp = format == 0x0F && (disc.kind() == MediumKind::DvdR ||
                                              disc.kind() == MediumKind::DvdRwSequential ||
                                              disc.kind() == MediumKind::DvdRDl);
    const bool layerBreak = format == 0x20 && disc.kind() == MediumKind::DvdPlusRDl;
    // The DVD-R/-RW recording time stamp (0Fh) and the DVD+R DL layer break (20h).
    if (!timeStamp && !layerBreak) return invalidField(c);
    const uint16_t needed = layerBreak ? 12 : 4;
    if (length < needed || c.dataOutLength() < length || !c.data)
        return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
    if (layerBreak) {
        // Before anything is written, within layer 0's room and on an ECC block.
        const uint32_t blocks = get32(c.data + 8);
        const uint32_t l0Room = disc.figures().capacity / 2;
        if (disc.status() != DiscStatus::Blank)
            return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
        if (blocks == 0 || blocks > l0Room || blocks % 16)
            return check(c, SenseKey::IllegalRequest, asc::InvalidFieldInParams, 0x00);
        disc.setLayerBreak(blocks);
        d.discDurable = true;
    }
    CommandResult r;
    r.residual = c.dataLength - length;
    return r;
}

} // namespace qb::vrec::cmd

// Blocks in and out: READ CAPACITY, READ (10), READ (12), READ CD, WRITE (10),
// READ BUFFER CAPACITY.
#include "Commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qb::vrec::cmd {

namespace {

uint32_t recordedEnd(const Disc &disc) {
    if (disc.overwritable()) return disc.formatted() ? disc.capacity() : 0;
    uint32_t end = 0;
    for (const Track &t : disc.tracks())
        end = std::max(end, t.closed ? t.end() : t.start + t.recorded);
    return end;
}

CommandResult errorAt(const Command &c, SenseKey key, uint8_t ascCode, uint8_t ascq, uint32_t lba) {
    SenseData s = makeSense(key, ascCode, ascq);
    s.informationValid = true;
    s.information = lba;
    return checkSense(c, s);
}

// Checks page 05h against the medium for a sequential write; nullopt when fine.
std::optional<CommandResult> checkWriteParameters(const Drive &d, const Command &c) {
    const Page05 &p = d.state.page05;
    const uint8_t writeType = p[2] & 0x0F;
    const uint8_t trackMode = p[3] & 0x0F;
    const uint8_t blockType = p[4] & 0x0F;
    const Disc &disc = *d.disc;
    if (disc.isCd()) {
        // Session at once needs its cue sheet first.
        if (writeType == 2)
            return d.state.sao.active ? std::nullopt
                                      : std::optional(check(c, SenseKey::IllegalRequest,
                                                            asc::CommandSequence, 0x00));
        if (writeType != 1)
            return check(c, SenseKey::IllegalRequest, asc::IllegalModeForTrack, 0x00);
        // A 2048-byte data track: data track mode, Mode 1 or Mode 2 Form 1 blocks.
        if (!(trackMode & 0x04) || (blockType != 8 && blockType != 10))
            return check(c, SenseKey::IllegalRequest, asc::IllegalModeForTrack, 0x00);
        return std::nullopt;
    }
    if (writeType == 0) return std::nullopt; // incremental
    if (writeType == 2) {
        // Disc at once writes into a reserved track.
        const Track *t = disc.openTrack();
        if (!t || !t->reserved)
            return check(c, SenseKey::IllegalRequest, asc::CommandSequence, 0x00);
        return std::nullopt;
    }
    return check(c, SenseKey::IllegalRequest, asc::IllegalModeForTrack, 0x00);
}

} // namespace

CommandResult readCapacity(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const uint32_t end = recordedEnd(*d.disc);
    Bytes b(8, 0);
    put32(b, 0, end ? end - 1 : 0); // last logical block address
    put32(b, 4, kBlockSize);
    return deliver(c, b, b.size());
}

namespace {

// Reads `count` blocks of user data from `lba` into the command's buffer (as
// much as it holds), as READ (10), READ (12) and READ CD do: the first block
// that cannot be read fails the whole command with its address.
CommandResult readUserData(Drive &d, const Command &c, uint32_t lba, uint64_t count) {
    if (count == 0) return good(c);
    const Disc &disc = *d.disc;
    const uint64_t last = static_cast<uint64_t>(lba) + count;
    if (last > disc.capacity())
        return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, lba);
    FaultPlan &f = d.state.faults;
    const std::optional<uint32_t> damaged = f.firstUnreadable(lba, count);
    const uint32_t end = recordedEnd(disc);
    for (uint32_t a = lba; a < last; ++a) {
        if (damaged && a == *damaged) {
            f.firedReadError++;
            return errorAt(c, SenseKey::MediumError, asc::ReadError, 0x00, a);
        }
        if (disc.readable(a)) continue;
        // Past everything recorded: nothing there. Inside: a run-out block, a
        // gap between sessions or a track's unrecorded tail, which don't decode.
        if (a >= end) return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, a);
        return errorAt(c, SenseKey::MediumError, asc::ReadError, 0x00, a);
    }
    const std::size_t room = c.direction == Direction::In && c.data ? c.dataLength : 0;
    const uint64_t want = count * kBlockSize;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(room, want));
    if (n) {
        const uint32_t blocks = static_cast<uint32_t>((n + kBlockSize - 1) / kBlockSize);
        Bytes buf(static_cast<std::size_t>(blocks) * kBlockSize);
        d.data().read(lba, blocks, buf.data());
        // Damage that the drive does not notice: what it returns differs
        // from what was written, which stays as it was.
        if (f.corrupt(lba, blocks, buf.data())) f.firedReadCorrupt++;
        std::memcpy(c.data, buf.data(), n);
    }
    CommandResult r;
    r.residual = c.dataLength - n;
    return r;
}

} // namespace

CommandResult read10(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    return readUserData(d, c, c.be32(2), c.be16(7));
}

CommandResult read12(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    return readUserData(d, c, c.be32(2), c.be32(6));
}

CommandResult readCd(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    if (!d.disc->isCd()) return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x02);
    // Expected sector type (byte 1 bits 2-4): any, Mode 1 or Mode 2 Form 1
    // match the data tracks this recorder writes; CD-DA, Mode 2 formless and
    // Form 2 sectors are not there.
    const uint8_t sectorType = (c.byte(1) >> 2) & 0x07;
    if (sectorType > 5) return invalidField(c);
    if (sectorType != 0 && sectorType != 2 && sectorType != 4)
        return check(c, SenseKey::IllegalRequest, asc::IllegalModeForTrack, 0x00);
    // Byte 9 selects the fields of each sector; only the user data (10h) is
    // served, or nothing (00h); no sub-channel data (byte 10).
    const uint8_t fields = c.byte(9);
    if ((fields != 0x10 && fields != 0x00) || (c.byte(10) & 0x07)) return invalidField(c);
    const uint32_t lba = c.be32(2);
    const uint32_t count = c.be24(6);
    if (fields == 0x00) {
        // Nothing to transfer, but the sectors are still read.
        Command nothing = c;
        nothing.data = nullptr;
        return readUserData(d, nothing, lba, count);
    }
    return readUserData(d, c, lba, count);
}

CommandResult write10(Drive &d, const Command &c) {
    if (auto r = requireMedium(d, c)) return *r;
    const uint32_t lba = c.be32(2);
    const uint32_t count = c.be16(7);
    const std::size_t bytes = static_cast<std::size_t>(count) * kBlockSize;
    FaultPlan &f = d.state.faults;
    if (f.writeBusy > 0) {
        f.writeBusy--;
        f.firedWriteBusy++;
        CommandResult r;
        r.status = ScsiStatus::Busy;
        r.residual = c.dataLength;
        return r;
    }
    if (f.writeNotReady > 0) {
        f.writeNotReady--;
        f.firedWriteNotReady++;
        return check(c, SenseKey::NotReady, asc::NotReady, 0x08);
    }
    if (count == 0) return good(c);
    if (c.dataOutLength() < bytes || !c.data) return invalidField(c);

    Disc &disc = *d.disc;
    const uint64_t last = static_cast<uint64_t>(lba) + count;
    bool test = false;
    uint32_t replaced = 0; // clusters a pseudo-overwrite puts at the next writable address
    if (disc.overwritable()) {
        // A BD-RE takes nothing before FORMAT UNIT has laid out its areas.
        if (!disc.formatted() && disc.isBd())
            return check(c, SenseKey::IllegalRequest, asc::IncompatibleMedium, 0x10);
        if (last > disc.capacity())
            return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, lba);
        if (!disc.formatted())
            disc.format(0, disc.kind()); // DVD+RW: the drive formats on first write
    } else {
        if (disc.finalized())
            return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0x02, lba);
        // DVD+R and BD-R are written the one way they know, whatever page 05h
        // says, and know no test write.
        if (!closesWithoutPage05(disc.kind())) {
            if (auto r = checkWriteParameters(d, c)) return *r;
            test = (d.state.page05[2] & 0x10) != 0;
        }
        if (d.state.sao.active) {
            // Session at once: from the pre-gap (negative addresses) to the lead-out.
            const SessionAtOnce &sao = d.state.sao;
            if (static_cast<int32_t>(lba) != sao.next)
                return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0x02, lba);
            if (static_cast<int64_t>(sao.next) + count > static_cast<int64_t>(sao.leadOut))
                return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, lba);
        } else {
            const uint32_t nwa =
                test && d.state.testWriteActive ? d.state.testWriteNwa : disc.nextWritableAddress();
            if (lba != nwa) {
                // Pseudo-overwrite: recorded blocks written again; the drive
                // records the clusters they are in anew at the next writable
                // address and reads them from there.
                bool recorded = disc.pseudoOverwrite() && last <= nwa;
                for (uint64_t a = lba; recorded && a < last; ++a)
                    recorded = disc.readable(static_cast<uint32_t>(a));
                if (!recorded)
                    return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0x02, lba);
                const uint32_t unit = disc.figures().writeUnit;
                replaced = static_cast<uint32_t>((last - 1) / unit - lba / unit + 1);
                if (uint64_t(nwa) + uint64_t(replaced) * unit > disc.capacity())
                    return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, lba);
            } else {
                uint64_t limit = disc.capacity();
                if (const Track *t = disc.openTrack(); t && t->reserved)
                    limit = t->start + t->reserved;
                if (last > limit)
                    return errorAt(c, SenseKey::IllegalRequest, asc::LbaOutOfRange, 0, lba);
            }
        }
    }
    if (f.writeErrorAt >= 0 && static_cast<uint64_t>(f.writeErrorAt) >= lba &&
        static_cast<uint64_t>(f.writeErrorAt) < last) {
        const uint32_t at = static_cast<uint32_t>(f.writeErrorAt);
        f.writeErrorAt = -1;
        f.firedWriteError++;
        return errorAt(c, SenseKey::MediumError, asc::WriteError, 0x00, at);
    }

    if (d.state.sao.active) {
        // The pre-gap's blocks are the drive's own; the track's are recorded.
        SessionAtOnce &sao = d.state.sao;
        const int64_t first = std::max<int64_t>(sao.next, sao.trackStart);
        const int64_t end = static_cast<int64_t>(sao.next) + count;
        if (!test && end > first) {
            const uint32_t n = static_cast<uint32_t>(end - first);
            d.data().write(static_cast<uint32_t>(first), n,
                           c.data + static_cast<std::size_t>(first - sao.next) * kBlockSize);
            disc.recordSequential(n);
        }
        sao.next = static_cast<int32_t>(end);
    } else if (test) {
        // A test write goes through the motions and records nothing.
        d.state.testWriteActive = true;
        d.state.testWriteNwa = static_cast<uint32_t>(last);
    } else {
        d.data().write(lba, count, c.data);
        if (disc.overwritable())
            disc.recordRandom(lba, count);
        else if (replaced)
            disc.replaceClusters(replaced);
        else
            disc.recordSequential(count);
    }

    // The data goes through the buffer; when it is full the command waits
    // for room, as a drive holds the transfer back.
    d.drainBuffer();
    d.state.bufferBytes += bytes;
    if (d.state.bufferBytes > d.bufferCapacity()) {
        const uint64_t over = d.state.bufferBytes - d.bufferCapacity();
        const uint32_t kbps = std::max<uint32_t>(1, d.currentWriteKbps());
        d.waitAfterMs = static_cast<int64_t>(
            std::ceil(static_cast<double>(over) / kbps * d.settings.timeScale));
        // When the command returns the buffer is full again.
        d.state.bufferBytes = d.bufferCapacity();
        d.state.bufferStampMs = d.now + d.waitAfterMs;
    }
    CommandResult r;
    r.residual = c.dataLength - bytes;
    return r;
}

CommandResult readBufferCapacity(Drive &d, const Command &c) {
    const bool blockUnits = c.byte(1) & 0x01;
    d.drainBuffer();
    const uint64_t cap = d.bufferCapacity();
    const uint64_t freeBytes = cap - std::min(cap, d.state.bufferBytes);
    Bytes b(12, 0);
    put16(b, 0, 10); // data length
    if (blockUnits) {
        put32(b, 8, static_cast<uint32_t>(freeBytes / kBlockSize));
    } else {
        put32(b, 4, static_cast<uint32_t>(cap));
        put32(b, 8, static_cast<uint32_t>(freeBytes));
    }
    return deliver(c, b, c.be16(7));
}

} // namespace qb::vrec::cmd

// MODE SENSE (10) / MODE SELECT (10) of the write parameters page (05h) and
// the capabilities page (2Ah), and the speed commands that change page 2Ah:
// SET CD SPEED and SET STREAMING.
#include "Commands.h"

#include <algorithm>

namespace qb::vrec::cmd {

namespace {

enum class PageControl { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

Bytes page05(const Drive &d, PageControl pc) {
    Page05 p = pc == PageControl::Default ? defaultPage05() : d.state.page05;
    if (pc == PageControl::Changeable) {
        p.fill(0);
        p[2] = 0x7F;                                     // BUFE, LS_V, test write, write type
        p[3] = 0xFF;                                     // multi-session, FP, copy, track mode
        p[4] = 0x0F;                                     // data block type
        p[5] = 0xFF;                                     // link size
        p[7] = 0x3F;                                     // host application code
        p[8] = 0xFF;                                     // session format
        std::fill(p.begin() + 10, p.begin() + 16, 0xFF); // packet size, audio pause length
        std::fill(p.begin() + 16, p.end(), 0xFF);        // MCN, ISRC, sub-header
    }
    p[0] = 0x05;
    p[1] = kPage05Length - 2;
    return Bytes(p.begin(), p.end());
}

Bytes page2A(const Drive &d, PageControl pc) {
    const std::vector<uint32_t> speeds = d.writeSpeedsKbps();
    Bytes b(32 + 4 * speeds.size(), 0);
    b[0] = 0x2A;
    b[1] = static_cast<uint8_t>(b.size() - 2);
    if (pc == PageControl::Changeable) return b; // nothing here is set by MODE SELECT
    const DriveConfig &c = d.config;
    const bool cd = c.readsOrWrites(true), dvd = c.readsOrWrites(false);
    const bool writesDvdR = c.accepts(MediumKind::DvdR) || c.accepts(MediumKind::DvdRwSequential) ||
                            c.accepts(MediumKind::DvdRDl);
    // Byte 2 read: CD-R, CD-RW, Method 2, DVD-ROM, DVD-R, DVD-RAM.
    b[2] = static_cast<uint8_t>((cd ? 0x07 : 0) | (dvd ? 0x08 : 0) | (dvd ? 0x10 : 0) |
                                (c.accepts(MediumKind::DvdRam) ? 0x20 : 0));
    // Byte 3 write: CD-R, CD-RW, test write, DVD-R, DVD-RAM.
    b[3] =
        static_cast<uint8_t>((c.accepts(MediumKind::CdR) ? 0x01 : 0) |
                             (c.accepts(MediumKind::CdRw) ? 0x02 : 0) | (c.testWrite ? 0x04 : 0) |
                             (writesDvdR ? 0x10 : 0) | (c.accepts(MediumKind::DvdRam) ? 0x20 : 0));
    // Byte 4: BUFE, multi-session, Mode 2 Form 2 / Form 1.
    b[4] = static_cast<uint8_t>((c.underrunProtection ? 0x80 : 0) | 0x40 | 0x30);
    // Byte 6: tray loader, eject, lock, lock state (current prevent state).
    b[6] = static_cast<uint8_t>(0x20 | 0x08 | 0x01 |
                                (pc == PageControl::Current && d.state.preventRemoval ? 0x02 : 0));
    const bool current = pc == PageControl::Current;
    const uint32_t maxRead = d.maxReadKbps();
    const uint32_t maxWrite = speeds.empty() ? 0 : speeds.front();
    const uint32_t curWrite = current ? d.currentWriteKbps() : maxWrite;
    put16(b, 8, std::min<uint32_t>(maxRead, 0xFFFF));
    put16(b, 10, 256); // volume levels
    put16(b, 12, std::min<uint32_t>(c.bufferKiB, 0xFFFF));
    put16(b, 14, std::min<uint32_t>(current ? d.currentReadKbps() : maxRead, 0xFFFF));
    put16(b, 18, std::min<uint32_t>(maxWrite, 0xFFFF));
    put16(b, 20, std::min<uint32_t>(curWrite, 0xFFFF));
    put16(b, 28, std::min<uint32_t>(curWrite, 0xFFFF)); // current write speed selected
    put16(b, 30, static_cast<uint32_t>(speeds.size()));
    for (std::size_t i = 0; i < speeds.size(); ++i)
        put16(b, 32 + 4 * i + 2, std::min<uint32_t>(speeds[i], 0xFFFF));
    return b;
}

CommandResult badParameter(const Command &c) {
    return check(c, SenseKey::IllegalRequest, asc::InvalidFieldInParams, 0x00);
}

// The write types the loaded medium takes, as the features tell: track at
// once (002Dh) and session at once (002Eh) on CD, no packet writing there;
// incremental (0021h) and disc at once (002Fh) on sequential DVD.
// Random-writable media ignore the page; without a disc the drive cannot
// tell yet and takes what it knows.
bool writeTypeTaken(const Drive &d, uint8_t writeType) {
    if (writeType > 2) return false; // no raw or layer-jump recording
    // DVD+R and BD-R ignore the page: they are written one way only.
    if (!d.disc || d.state.trayOpen || d.disc->overwritable() ||
        closesWithoutPage05(d.disc->kind()))
        return true;
    if (d.disc->isCd()) return writeType == 1 || writeType == 2;
    return writeType == 0 || writeType == 2;
}

} // namespace

CommandResult modeSense10(Drive &d, const Command &c) {
    const bool dbd = c.byte(1) & 0x08;
    const auto pc = static_cast<PageControl>(c.byte(2) >> 6);
    const uint8_t code = c.byte(2) & 0x3F;
    const uint8_t subpage = c.byte(3);
    if (pc == PageControl::Saved)
        return check(c, SenseKey::IllegalRequest, asc::SavingNotSupported, 0x00);
    if (subpage != 0 && !(code == 0x3F && subpage == 0xFF)) return invalidField(c);
    Bytes pages;
    if (code == 0x05 || code == 0x3F) {
        Bytes p = page05(d, pc);
        pages.insert(pages.end(), p.begin(), p.end());
    }
    if (code == 0x2A || code == 0x3F) {
        Bytes p = page2A(d, pc);
        pages.insert(pages.end(), p.begin(), p.end());
    }
    if (pages.empty()) return invalidField(c);

    Bytes b;
    switch (d.config.modePageLayout) {
    case ModePageLayout::Standard:
        b.assign(8, 0);
        break;
    case ModePageLayout::BlockDescriptor:
        b.assign(8, 0);
        if (!dbd) {
            put16(b, 6, 8); // block descriptor length
            Bytes bd(8, 0);
            put24(bd, 5, kBlockSize);
            b.insert(b.end(), bd.begin(), bd.end());
        }
        break;
    case ModePageLayout::ShortHeader:
        b.assign(7, 0);
        break;
    }
    b.insert(b.end(), pages.begin(), pages.end());
    put16(b, 0, static_cast<uint32_t>(b.size() - 2)); // mode data length
    return deliver(c, b, c.be16(7));
}

CommandResult modeSelect10(Drive &d, const Command &c) {
    const uint16_t length = c.be16(7);
    if (!(c.byte(1) & 0x10) || (c.byte(1) & 0x01)) return invalidField(c); // PF required, no SP
    if (length == 0) return good(c);
    if (length < 8 || c.dataOutLength() < length || !c.data)
        return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
    const uint8_t *p = c.data;
    std::size_t at = 8 + get16(p + 6); // skip header and block descriptors
    Page05 next = d.state.page05;
    while (at + 2 <= length) {
        const uint8_t code = p[at] & 0x3F;
        const std::size_t pageLength = p[at + 1];
        if (at + 2 + pageLength > length)
            return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
        if (code != 0x05 || pageLength < kPage05Length - 2 || pageLength > 0x36)
            return badParameter(c);
        const uint8_t *page = p + at;
        const uint8_t writeType = page[2] & 0x0F;
        const uint8_t blockType = page[4] & 0x0F;
        const uint8_t multiSession = page[3] >> 6;
        if (!writeTypeTaken(d, writeType)) return badParameter(c);
        if ((page[2] & 0x10) && !d.config.testWrite) return badParameter(c);
        if ((page[2] & 0x40) && !d.config.underrunProtection) return badParameter(c);
        if ((blockType >= 4 && blockType <= 7) || blockType >= 14) return badParameter(c);
        if (multiSession == 2) return badParameter(c); // reserved
        std::copy(page + 2, page + kPage05Length, next.begin() + 2);
        at += 2 + pageLength;
    }
    d.state.page05 = next;
    CommandResult r;
    r.residual = c.dataLength - length;
    return r;
}

CommandResult setCdSpeed(Drive &d, const Command &c) {
    const uint16_t read = c.be16(2);
    const uint16_t write = c.be16(4);
    // FFFFh asks for the fastest; anything else picks the fastest speed not
    // above it (the slowest when it is below them all).
    d.state.readKbps = read == 0xFFFF ? 0 : std::max<uint32_t>(1, read);
    d.state.writeKbps = write == 0xFFFF ? 0 : std::max<uint32_t>(1, write);
    return good(c);
}

CommandResult setStreaming(Drive &d, const Command &c) {
    const uint8_t type = c.byte(8);
    const uint16_t length = c.be16(9);
    if (type == 0x05) return good(c); // DBI cache zone: nothing cached to release
    if (type != 0x00) return invalidField(c);
    if (length < 28 || c.dataOutLength() < length || !c.data)
        return check(c, SenseKey::IllegalRequest, asc::ParamListLength, 0x00);
    const uint8_t *p = c.data;
    CommandResult r;
    r.residual = c.dataLength - length;
    if (p[0] & 0x04) { // RDD: back to the drive's defaults
        d.state.readKbps = d.state.writeKbps = 0;
        return r;
    }
    const uint32_t startLba = get32(p + 4), endLba = get32(p + 8);
    const uint32_t readSize = get32(p + 12), readTime = get32(p + 16);
    const uint32_t writeSize = get32(p + 20), writeTime = get32(p + 24);
    if (endLba < startLba || readTime == 0 || writeTime == 0) return badParameter(c);
    // Sizes in kB per time in ms: kB/s = size * 1000 / time.
    d.state.readKbps =
        static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t(readSize) * 1000 / readTime));
    d.state.writeKbps =
        static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t(writeSize) * 1000 / writeTime));
    return r;
}

} // namespace qb::vrec::cmd

// The MMC command builders of TSCSIDevice.
//
// Each fills a zeroed request with its command block, direction, length and
// buffer, sends it with its own time-out and reports status 1 as success.
// Data-in buffers are zeroed before the command and everything past the
// bytes received (and past the reply's own length field) is zeroed after it,
// so a short reply reads as zeros, never as stale data.
#include "ByteOrder.h"
#include "ScsiDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qb {

namespace {

// Every direction flag built here carries SRB_EVENT_NOTIFY, so ExecScsiCommand creates a
// completion event for each request these builders send and waits on it rather than on the status
// byte alone.
constexpr uint8_t kNoData = SRB_EVENT_NOTIFY;                // 0x40
constexpr uint8_t kDataIn = SRB_EVENT_NOTIFY | SRB_DIR_IN;   // 0x48
constexpr uint8_t kDataOut = SRB_EVENT_NOTIFY | SRB_DIR_OUT; // 0x50

// Zeroes Buffer[Valid..Size) where Valid = min(Received, Declared).
void ClipReply(uint8_t *Buffer, uint32_t Size, uint32_t Received, uint32_t Declared) {
    // The three-way minimum means the smallest of buffer, transfer and reply claim wins. For
    // example, with Size 32, Received 20 and Declared 12, bytes 12 to 31 are zeroed. A Declared
    // larger than the buffer changes nothing.
    const uint32_t valid = std::min({Size, Received, Declared});
    if (valid < Size) std::memset(Buffer + valid, 0, Size - valid);
}

// Replies that start with a 16-bit length of the bytes after it.
uint32_t DeclaredBy16(const uint8_t *Buffer) {
    // The two length bytes count only what follows them, so they are added back. For example, a
    // reply starting 00 22 declares 2 + 34 = 36 bytes.
    return 2u + GetBE16(Buffer);
}

void Sleep(uint32_t Ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

} // namespace

// The CDB length comes from CdbLength, not from the list, and bytes the list leaves out stay zero
// after the memset. For example, {0x25} with length 10 gives a 10-byte block whose bytes 1 to 9
// are zero. The event, target and LUN fields are left for ExecScsiCommand to fill.
TSRB_ExecSCSICmd TSCSIDevice::MakeRequest(std::initializer_list<uint8_t> Cdb, uint8_t CdbLength,
                                          uint8_t Flags, uint8_t *Buffer, uint32_t Length) {
    TSRB_ExecSCSICmd r;
    std::memset(&r, 0, sizeof r);
    size_t i = 0;
    for (uint8_t b : Cdb)
        r.CDBByte[i++] = b;
    r.SRB_CDBLen = CdbLength;
    r.SRB_Flags = Flags;
    r.SRB_BufPointer = Buffer;
    r.SRB_BufLen = Length;
    r.SRB_SenseLen = SENSE_LEN;
    return r;
}

bool TSCSIDevice::Run(TSRB_ExecSCSICmd &Request, uint32_t Timeout) {
    // Only a data-in request with a buffer gets zeroed and clipped. No-data and data-out requests
    // pass through untouched, and LastReceived stays 0 for them.
    const bool in = (Request.SRB_Flags & SRB_DIR_IN) && Request.SRB_BufPointer;
    uint8_t *buffer = Request.SRB_BufPointer;
    const uint32_t asked = Request.SRB_BufLen;
    if (in) std::memset(buffer, 0, asked);
    ExecScsiCommand(Request, Timeout);
    const bool ok = Request.SRB_Status == SS_COMP;
    LastReceived = 0;
    if (in) {
        // The received count is the SRB_BufLen that the transport leaves in the request, capped at
        // the size asked for. A failed command counts as nothing received, so its whole buffer is
        // zeroed.
        LastReceived = ok ? std::min(uint32_t{Request.SRB_BufLen}, asked) : 0;
        ClipReply(buffer, asked, LastReceived, asked);
    }
    return ok;
}

bool TSCSIDevice::TestUnitReady(uint32_t Timeout) {
    auto r = MakeRequest({0x00}, 6, kNoData, nullptr, 0);
    return Run(r, Timeout);
}

// Unlike the others, this builder returns ExecScsiCommand's own value. That value says only
// whether the request could be sent, not how the drive answered it.
int TSCSIDevice::Rewind() {
    auto r = MakeRequest({0x01}, 6, kNoData, nullptr, 0);
    return ExecScsiCommand(r, 10000);
}

bool TSCSIDevice::RequestSense(uint8_t *Buffer, uint8_t Length) {
    auto r = MakeRequest({0x03, 0, 0, 0, Length}, 6, kDataIn, Buffer, Length);
    if (!Run(r, 10000)) return false;
    // Byte 7 of sense data counts the bytes after the first 8. For example, Buffer[7] = 10 keeps
    // 18 bytes. Under 8 received, that byte may not have arrived, so only Run's clipping applies.
    if (LastReceived >= 8) ClipReply(Buffer, Length, LastReceived, 8u + Buffer[7]);
    return true;
}

bool TSCSIDevice::FormatUnit(uint8_t Byte1, const uint8_t *ParameterList) {
    // The format parameter list is always a 16-byte header + descriptor.
    uint8_t list[16];
    // The caller's list is copied into a local buffer, so the const data is never handed to the
    // transport as a writable buffer. This builder, however, always sends exactly 16 bytes.
    std::memcpy(list, ParameterList, sizeof list);
    auto r = MakeRequest({0x04, Byte1}, 6, kDataOut, list, sizeof list);
    return Run(r, 10000);
}

bool TSCSIDevice::Inquiry() {
    auto r = MakeRequest({0x12, 0, 0, 0, 0x80}, 6, kDataIn, InquiryData.data(),
                         static_cast<uint32_t>(InquiryData.size()));
    if (!Run(r, 10000)) return false;
    // Byte 4 of the inquiry reply counts the bytes after the first 5, so 5u + InquiryData[4] is
    // the declared length.
    if (LastReceived >= 5)
        ClipReply(InquiryData.data(), static_cast<uint32_t>(InquiryData.size()), LastReceived,
                  5u + InquiryData[4]);
    return true;
}

// Byte 4 combines the load/eject bit with the start bit: 0x02 ejects and 0x03 loads.
bool TSCSIDevice::LoadMedium(bool Eject) {
    auto r = MakeRequest({0x1B, 0x00, 0, 0, static_cast<uint8_t>(Eject ? 0x02 : 0x03)}, 6, kNoData,
                         nullptr, 0);
    return Run(r, 20000);
}

// Release true clears the prevent bit, which lets the tray open again. False locks it.
bool TSCSIDevice::LockMedium(bool Release) {
    auto r = MakeRequest({0x1E, 0, 0, 0, static_cast<uint8_t>(Release ? 0x00 : 0x01)}, 6, kNoData,
                         nullptr, 0);
    return Run(r, 10000);
}

// Only the first capacity descriptor is read: its block count sits at bytes 4 to 7. After a failed
// command both outputs keep whatever the caller put in them.
bool TSCSIDevice::GetFormatCapacity(uint32_t &Blocks, uint32_t &BlockLength) {
    uint8_t *b = formatCapacity_.data();
    auto r = MakeRequest({0x23, 0, 0, 0, 0, 0, 0, 0, 0x1C}, 10, kDataIn, b,
                         static_cast<uint32_t>(formatCapacity_.size()));
    if (!Run(r, 10000)) return false;
    // Capacity list header: byte 3 is the length of the descriptors after it.
    ClipReply(b, static_cast<uint32_t>(formatCapacity_.size()), LastReceived, 4u + b[3]);
    BlockLength = GetBE16(b + 10);
    Blocks = GetBE32(b + 4);
    return true;
}

// ReadCapacity writes its reply into the shared buf1, which other builders here also overwrite.
bool TSCSIDevice::ReadCapacity(uint32_t &LastBlock, uint32_t &BlockLength) {
    auto r = MakeRequest({0x25}, 10, kDataIn, buf1.data(), 8);
    if (!Run(r, 10000)) return false;
    BlockLength = GetBE32(buf1.data() + 4);
    LastBlock = GetBE32(buf1.data());
    return true;
}

bool TSCSIDevice::Read10(uint32_t Lba, uint16_t Count, uint8_t *Buffer, uint32_t Length) {
    auto r = MakeRequest({0x28, 0, static_cast<uint8_t>(Lba >> 24), static_cast<uint8_t>(Lba >> 16),
                          static_cast<uint8_t>(Lba >> 8), static_cast<uint8_t>(Lba), 0,
                          static_cast<uint8_t>(Count >> 8), static_cast<uint8_t>(Count)},
                         10, kDataIn, Buffer, Length);
    return Run(r, 10000);
}

// Write10 calls ExecScsiCommand directly, not Run, so the data buffer is neither zeroed nor
// clipped. The caller's Flags choose the direction, and the time-out is ten minutes.
bool TSCSIDevice::Write10(uint32_t Lba, uint16_t Count, uint8_t *Buffer, uint32_t Length,
                          uint8_t Flags) {
    auto r = MakeRequest({0x2A, 0, static_cast<uint8_t>(Lba >> 24), static_cast<uint8_t>(Lba >> 16),
                          static_cast<uint8_t>(Lba >> 8), static_cast<uint8_t>(Lba), 0,
                          static_cast<uint8_t>(Count >> 8), static_cast<uint8_t>(Count)},
                         10, Flags, Buffer, Length);
    ExecScsiCommand(r, 600000);
    // A transport that completes without an event may still be busy with it.
    return r.SRB_Status == SS_COMP || r.SRB_Status == SS_PENDING;
}

// Immediate sets the IMMED bit, letting the command return before the cache is written out. The
// caller supplies the time-out because a full flush can take long.
bool TSCSIDevice::FlushCache(uint32_t Timeout, bool Immediate) {
    auto r =
        MakeRequest({0x35, static_cast<uint8_t>(Immediate ? 0x02 : 0x00)}, 10, kNoData, nullptr, 0);
    return Run(r, Timeout);
}

bool TSCSIDevice::ReadTOC(uint8_t Format, uint8_t *Buffer, uint16_t Length, uint8_t Track, bool Msf,
                          uint8_t Control) {
    auto r = MakeRequest({0x43, static_cast<uint8_t>(Msf ? 0x02 : 0x00), Format, 0, 0, 0, Track, 0,
                          static_cast<uint8_t>(Length), Control},
                         10, kDataIn, Buffer, Length);
    if (!Run(r, 10000)) return false;
    // ClipReply is skipped under two bytes because the reply's length field would not fit in the
    // buffer.
    if (Length >= 2) ClipReply(Buffer, Length, LastReceived, DeclaredBy16(Buffer));
    return true;
}

bool TSCSIDevice::GetConfiguration(uint8_t Rt, uint16_t Feature, uint16_t Length, uint8_t *Buffer) {
    auto r = MakeRequest(
        {0x46, Rt, 0, static_cast<uint8_t>(Feature), 0, 0, 0, 0, static_cast<uint8_t>(Length)}, 10,
        kDataIn, Buffer, Length);
    if (!Run(r, 10000)) return false;
    if (Length >= 4) {
        // The header's 32-bit length counts the bytes after its own four. It is capped first so
        // that 4u + declared cannot wrap. For example, declared 0x20 allows 36 bytes, and any huge
        // value allows at most 0xFFFF.
        const uint32_t declared = GetBE32(Buffer);
        ClipReply(Buffer, Length, LastReceived, declared > 0xFFFF ? 0xFFFFu : 4u + declared);
    }
    return true;
}

bool TSCSIDevice::ReadDiscInformationRaw(uint8_t *Buffer, uint16_t Length) {
    // DiscInfo is cleared on every call, even when Buffer is some other array, so a failed read
    // never leaves old disc information behind.
    DiscInfo.fill(0);
    auto r = MakeRequest({0x51, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(Length)}, 10, kDataIn,
                         Buffer, Length);
    if (!Run(r, 10000)) return false;
    if (Length >= 2) ClipReply(Buffer, Length, LastReceived, DeclaredBy16(Buffer));
    return true;
}

bool TSCSIDevice::ReadDiscInformation() {
    if (!ReadDiscInformationRaw(DiscInfo.data(), static_cast<uint16_t>(DiscInfo.size())))
        return false;
    // Only the 16-bit length at the start is turned into host order. Readers of DiscInfo must take
    // that field in host order and every other byte as sent.
    ToHost16(DiscInfo.data());
    return true;
}

bool TSCSIDevice::ReadTrackInformation(uint32_t Track) {
    uint8_t *t = TrackInfo.data();
    // Byte 1 = 0x01 addresses the track by its number, and Track fills bytes 2 to 5.
    auto r = MakeRequest({0x52, 0x01, static_cast<uint8_t>(Track >> 24),
                          static_cast<uint8_t>(Track >> 16), static_cast<uint8_t>(Track >> 8),
                          static_cast<uint8_t>(Track), 0, 0, 0x26},
                         10, kDataIn, t, static_cast<uint32_t>(TrackInfo.size()));
    if (!Run(r, 60000)) return false;
    ClipReply(t, static_cast<uint32_t>(TrackInfo.size()), LastReceived, DeclaredBy16(t));
    ToHost16(t);
    // The 32-bit fields at these offsets are swapped to host order in place. TrackInfoField reads
    // them as host values, so it is only meaningful after a successful ReadTrackInformation.
    for (size_t off : {8, 12, 16, 20, 24, 28})
        ToHost32(t + off);
    return true;
}

uint32_t TSCSIDevice::TrackInfoField(size_t Offset) const {
    return GetHost32(TrackInfo.data() + Offset);
}

bool TSCSIDevice::ReserveTrack(uint32_t Size) {
    auto r = MakeRequest({0x53, 0, 0, 0, 0, static_cast<uint8_t>(Size >> 24),
                          static_cast<uint8_t>(Size >> 16), static_cast<uint8_t>(Size >> 8),
                          static_cast<uint8_t>(Size)},
                         10, kDataIn, buf1.data(), 8);
    return Run(r, 10000);
}

bool TSCSIDevice::SendOPC() {
    auto r = MakeRequest({0x54, 0x01}, 10, kNoData, nullptr, 0);
    return Run(r, 150000);
}

bool TSCSIDevice::ModeSelect10(const uint8_t *ParameterList, uint16_t Length) {
    // At most buf2's size is copied and sent. The allocation byte in the CDB still carries the low
    // byte of Length.
    const uint16_t n = std::min<uint16_t>(Length, static_cast<uint16_t>(buf2.size()));
    std::memcpy(buf2.data(), ParameterList, n);
    auto r = MakeRequest({0x55, 0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(Length)}, 10, kDataOut,
                         buf2.data(), n);
    return Run(r, 10000);
}

bool TSCSIDevice::ModeSense10(uint8_t Page, uint8_t *Destination, uint32_t DestinationSize,
                              uint16_t Length, bool Defaults) {
    // The destination is cleared before the command, so a failed sense leaves zeros rather than
    // old page data.
    std::memset(Destination, 0, DestinationSize + 1);
    const uint16_t n = std::min<uint16_t>(Length, static_cast<uint16_t>(buf2.size()));
    auto r = MakeRequest({0x5A, 0, static_cast<uint8_t>(Page | (Defaults ? 0x80 : 0x00)), 0, 0, 0,
                          0, 0, static_cast<uint8_t>(Length)},
                         10, kDataIn, buf2.data(), n);
    if (!Run(r, 20000)) return false;
    if (n >= 2) ClipReply(buf2.data(), n, LastReceived, DeclaredBy16(buf2.data()));
    // The reply is staged in buf2 and clipped to its declared length before it is copied out.
    std::memcpy(Destination, buf2.data(), std::min<uint32_t>(n, DestinationSize + 1));
    return true;
}

bool TSCSIDevice::CloseTrack(bool Track, bool Immediate) {
    // Track true closes a track (function 1), and false closes the session (function 2).
    // CloseFunction below lets the caller pass any function code, masked to three bits.
    auto r = MakeRequest({0x5B, static_cast<uint8_t>(Immediate ? 0x01 : 0x00),
                          static_cast<uint8_t>(Track ? 0x01 : 0x02), 0, 0, 0},
                         10, kNoData, nullptr, 0);
    return Run(r, 180000);
}

bool TSCSIDevice::CloseFunction(uint8_t Function, bool Immediate) {
    auto r = MakeRequest({0x5B, static_cast<uint8_t>(Immediate ? 0x01 : 0x00),
                          static_cast<uint8_t>(Function & 0x07), 0, 0, 0},
                         10, kNoData, nullptr, 0);
    return Run(r, 180000);
}

bool TSCSIDevice::CloseTrackNumber(uint16_t Number) {
    auto r = MakeRequest(
        {0x5B, 0x00, 0x01, 0, static_cast<uint8_t>(Number >> 8), static_cast<uint8_t>(Number)}, 10,
        kNoData, nullptr, 0);
    return Run(r, 180000);
}

bool TSCSIDevice::ReadBufferCapacity(uint32_t &Total, uint32_t &Free) {
    auto r = MakeRequest({0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20}, 10, kDataIn, buf1.data(), 32);
    if (!Run(r, 10000)) return false;
    ClipReply(buf1.data(), 32, LastReceived, DeclaredBy16(buf1.data()));
    Total = GetBE32(buf1.data() + 4);
    Free = GetBE32(buf1.data() + 8);
    // The result is also kept in DeviceBufferSize and DeviceFreeBufferSize for later reads. A
    // failed command leaves them and the outputs unchanged.
    DeviceBufferSize = Total;
    DeviceFreeBufferSize = Free;
    return true;
}

bool TSCSIDevice::GetMediaEvent(uint8_t &Event, uint8_t &Status) {
    // Byte 1 bit 0: polled; byte 4: the media class (bit 4); 8 bytes: the
    // 4-byte header and the media event descriptor.
    uint8_t reply[8] = {};
    auto r = MakeRequest({0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, sizeof reply}, 10, kDataIn, reply,
                         sizeof reply);
    // Both outputs are zeroed first, so every false return also leaves Event and Status at 0.
    Event = Status = 0;
    if (!Run(r, 10000) || LastReceived < sizeof reply) return false;
    // NEA set, or another class reported: no media events from this drive.
    if ((reply[2] & 0x80) || (reply[2] & 0x07) != 4) return false;
    Event = reply[4] & 0x0F;
    Status = reply[5];
    return true;
}

bool TSCSIDevice::ReadDVDStructure(uint8_t *Buffer, uint16_t Length) {
    auto r = MakeRequest({0xAD, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(Length >> 8),
                          static_cast<uint8_t>(Length)},
                         12, kDataIn, Buffer, Length);
    if (!Run(r, 10000)) return false;
    if (Length >= 2) ClipReply(Buffer, Length, LastReceived, DeclaredBy16(Buffer));
    return true;
}

bool TSCSIDevice::SetStreaming(uint8_t *Descriptor, uint16_t Length) {
    // Byte 8 is the Type field: 0 sends a performance descriptor.  Drives
    // refuse any other value they do not know with 24/00, so the length
    // belongs in bytes 9-10 only.
    auto r = MakeRequest({0xB6, 0, 0, 0, 0, 0, 0, 0, 0x00, static_cast<uint8_t>(Length >> 8),
                          static_cast<uint8_t>(Length)},
                         12, kDataOut, Descriptor, Length);
    return Run(r, 10000);
}

bool TSCSIDevice::SetCDSpeed(uint16_t ReadSpeedX, uint16_t WriteSpeedX) {
    // Multiples of the CD base rate (177 kB/s); 0 asks for the drive's maximum.
    auto rate = [](uint16_t x) {
        // For example, 48x gives 48 * 177 = 8496 kB/s. The product is kept to 16 bits to fit the
        // rate field.
        return static_cast<uint16_t>(x == 0 ? 0xFFFF : (static_cast<uint32_t>(x) * 177) & 0xFFFF);
    };
    // CD media use multiples of 177 kB/s. DVD and BD media get their rates from MediumSpeedRate.
    return SendSpeedRates(rate(ReadSpeedX), rate(WriteSpeedX));
}

bool TSCSIDevice::SetMediumSpeed(uint16_t ReadSpeedX, uint16_t WriteSpeedX, uint8_t Medium) {
    if (!IsDvdMedium(Medium) && !IsBdMedium(Medium)) return SetCDSpeed(ReadSpeedX, WriteSpeedX);
    return SendSpeedRates(MediumSpeedRate(ReadSpeedX, Medium),
                          MediumSpeedRate(WriteSpeedX, Medium));
}

bool TSCSIDevice::SendSpeedRates(uint16_t ReadRate, uint16_t WriteRate) {
    auto r =
        MakeRequest({0xBB, 0, static_cast<uint8_t>(ReadRate >> 8), static_cast<uint8_t>(ReadRate),
                     static_cast<uint8_t>(WriteRate >> 8), static_cast<uint8_t>(WriteRate)},
                    12, kNoData, nullptr, 0);
    return Run(r, 10000);
}

bool TSCSIDevice::SendDVDStructure(uint8_t Format, uint8_t *Buffer, uint16_t Length) {
    auto r = MakeRequest({0xBF, 0, 0, 0, 0, 0, 0, Format, static_cast<uint8_t>(Length >> 8),
                          static_cast<uint8_t>(Length)},
                         12, kDataOut, Buffer, Length);
    return Run(r, 10000);
}

bool TSCSIDevice::SendDVDStructureTimeStamp(TDateTime DateTime) {
    // Time stamp structure (format 0Fh): data length 20, the time as
    // "yyyymmddhhnnss" at bytes 8-21.
    std::memset(buf1.data(), 0, 498);
    // The length field counts the 20 bytes after the 2-byte length. That is why 22 bytes are sent:
    // 2 + 20.
    buf1[1] = 0x14;
    const TDateParts p = DecodeDateTime(DateTime);
    char s[32];
    std::snprintf(s, sizeof s, "%04d%02d%02d%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    std::memcpy(buf1.data() + 8, s, 14);
    return SendDVDStructure(0x0F, buf1.data(), 22);
}

bool TSCSIDevice::WaitForReady(uint32_t Timeout, uint32_t Interval) {
    // A drive that reports no disc, or that is gone, will not become ready
    // by waiting: say so at once instead of polling out the time-out.
    int64_t budget = Timeout;
    // Phase one waits until disc information can be read; DVD-RAM skips it. Phase two then waits
    // for TEST UNIT READY. Each phase gets the full Timeout of its own.
    if (DiscType() != mtDVDRAM) {
        while (!ReadDiscInformation()) {
            if (MediumOrDriveGone()) return false;
            Sleep(PollPause(Interval));
            // The budget drops by Interval, not by the time actually slept. For example, Timeout
            // 90000 and Interval 1000 allow 91 failed tries before budget goes below zero.
            budget -= Interval;
            if (budget < 0) return false;
        }
    }
    budget = Timeout;
    while (!TestUnitReady(5000)) {
        if (MediumOrDriveGone()) return false;
        Sleep(PollPause(Interval));
        budget -= Interval;
        if (budget < 0) return false;
    }
    return true;
}

} // namespace qb

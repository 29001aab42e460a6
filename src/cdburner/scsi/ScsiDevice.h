// TSCSIDevice: the drive object the burner component derives from.
//
// It owns the address of one selected drive and issues every command to it
// through the selected transport (ScsiTransport.h).  Operations answer with a
// boolean success (request status 1) and never throw; the reason of the last
// failure is LastError, with TargetBusy and SenseData beside it.  Replies are
// read into buffers zeroed first and never past the bytes the drive sent.
//
// The command builders share the object's transfer buffers: one thread at a
// time may issue commands.
#pragma once

#include "DateTime.h"
#include "ScsiRequest.h"
#include "ScsiTransport.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb {

class TSCSIDevice;
class TEraseThread;

// Receives every diagnostic line (the log window of the program).
class TDebugWindow {
public:
    virtual ~TDebugWindow() = default;
    virtual void AppendLine(const std::string &Line) = 0;
};

// (Sender, Message, mType): mType 1 information, 0 error; the image builder
// uses 3 and 4 for its refusals.
using TOnDebugMsg = std::function<void(TSCSIDevice *Sender, const std::string &Message, int mType)>;
using TDeviceChangedEvent = std::function<void(TSCSIDevice *Sender)>;
using TEraseDoneEvent = std::function<void(TSCSIDevice *Sender, bool WithError)>;

// 16- and 32-bit byte-order swaps between MMC (big-endian) fields and the host.
constexpr uint16_t L2MW(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint32_t L2MDW(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Medium index (DiscType) and its names.
enum : uint8_t {
    mtUnknown = 0,
    mtCDROM = 1,
    mtCDR = 2,
    mtCDRW = 3,
    mtDVDROM = 4,
    mtDVDR = 5,
    mtDVDRAM = 6,
    mtDVDRWRO = 7,
    mtDVDRWSR = 8,
    mtDVDPlusRW = 9,
    mtDDCDROM = 10,
    mtDDCDR = 11,
    mtDDCDRW = 12,
    mtDVDPlusR = 13,
    mtDVDPlusRDL = 14,
    mtDVDRDL = 15, // sequential recording and layer jump
    mtBDROM = 16,
    mtBDR = 17,    // sequential recording
    mtBDRRRM = 18, // random recording
    mtBDRE = 19,
};
extern const std::array<const char *, 20> DiscTypeString;

// The families of the medium indices: CD (and DDCD), DVD, BD.
inline bool IsBdMedium(uint8_t Medium) {
    return Medium >= mtBDROM && Medium <= mtBDRE;
}
inline bool IsDvdMedium(uint8_t Medium) {
    return (Medium >= mtDVDROM && Medium <= mtDVDPlusRW) ||
           (Medium >= mtDVDPlusR && Medium <= mtDVDRDL);
}
// The medium's 1x in kB/s, the unit of its speeds: DVD 1,385, BD 4,495, and
// for CDs (and anything unknown) the CD rate the capabilities page's speeds
// are divided by.
double MediumBaseRate(uint8_t Medium);
// SET CD SPEED's rate field for `Speed` times the medium's 1x: 0xFFFF (the
// drive's fastest) for 0 and for what does not fit; CD speeds count 177 kB/s
// a step, as SetCDSpeed sends them.
uint16_t MediumSpeedRate(uint16_t Speed, uint8_t Medium);

// DVD-R and DVD-RW media: written sequentially, session-at-once or (a
// session that leaves the disc open) incrementally.
inline bool IsDvdSequential(uint8_t Medium) {
    return Medium == mtDVDR || Medium == mtDVDRWRO || Medium == mtDVDRWSR;
}
// DVD+R (DL) and BD-R in sequential recording: written at the next writable
// address whatever the write parameters page says; a session ends with CLOSE
// TRACK, then CLOSE SESSION (010b) or the disc's finalisation (110b).
inline bool IsClosedByFunction(uint8_t Medium) {
    return Medium == mtDVDPlusR || Medium == mtDVDPlusRDL || Medium == mtBDR;
}
// Write-once media whose sessions follow one another: a new session starts
// at the drive's next writable address, not at sector 0.
inline bool IsAppendable(uint8_t Medium) {
    return Medium == mtCDR || Medium == mtCDRW || Medium == mtDDCDR || Medium == mtDDCDRW ||
           Medium == mtDVDR || Medium == mtDVDRWSR || IsClosedByFunction(Medium);
}
// Media written at random inside one formatted track (DVD-RAM, DVD-RW
// restricted overwrite, DVD+RW, BD-RE): no sessions of their own, so a
// continuation grows the ISO 9660 volume (see TEmulatedSession).
inline bool IsOverwritable(uint8_t Medium) {
    return Medium == mtDVDRAM || Medium == mtDVDRWRO || Medium == mtDVDPlusRW || Medium == mtBDRE;
}

// A session on an overwritable medium, as the chain of volumes on it shows
// it (the layout xorriso's emulated TOC reads): sectors 0 to 31 hold a copy
// of the newest session's volume descriptors whose volume space size is the
// end of everything written; the first session starts at sector 32, each
// further one at the end of the one before rounded up to 32 sectors, and
// each keeps its own descriptors (its own size in the volume space size) at
// its start + 16.  A disc whose first volume starts at sector 0 (written
// whole, or grown by growisofs) shows one session over it.
struct TEmulatedSession {
    uint32_t Start = 0;
    uint32_t Sectors = 0;
};
inline constexpr uint32_t kEmulatedSessionAlign = 32;
inline constexpr uint32_t kEmulatedHeadSectors = 32;

// A speed as the log shows it: rounded to a whole number, then "X".
std::string SpeedText(double Multiple);

struct TDisc {
    bool Ready = false;
    uint32_t TotalBlocks = 0;
    uint32_t UsedBlocks = 0;
    uint32_t BlockLength = 0;
    uint8_t FirstSession = 0;
    uint8_t LastSession = 0;
    uint8_t LastSessionState = 0;
    uint8_t DiscStatus = 0;
    uint16_t Profile = 0;
    std::string TypeName;
    bool Erasable = false;
};

enum TScsiDeviceCapabilities : uint8_t {
    dcReadCDR,
    dcReadCDRW,
    dcReadMethod2,
    dcReadDVD,
    dcReadDVDR,
    dcReadDVDRAM,
    dcWriteCDR,
    dcWriteCDRW,
    dcWriteTest,
    dcWriteDVDR,
    dcWriteDVDRAM,
    dcWriteISRC,
    dcUnderrunProtection,
};

// A set of TScsiDeviceCapabilities.
class TDeviceCapabilities {
public:
    bool Has(TScsiDeviceCapabilities c) const { return bits_ & (1u << c); }
    void Include(TScsiDeviceCapabilities c) { bits_ |= 1u << c; }
    void Clear() { bits_ = 0; }
    bool Empty() const { return bits_ == 0; }
    uint32_t Bits() const { return bits_; }

private:
    uint32_t bits_ = 0;
};

constexpr uint8_t kNoDevice = 254; // HaId, Target, Lun when no drive is selected

class TSCSIDevice {
public:
    TSCSIDevice();
    virtual ~TSCSIDevice();
    TSCSIDevice(const TSCSIDevice &) = delete;
    TSCSIDevice &operator=(const TSCSIDevice &) = delete;

    // ---- Diagnostics ------------------------------------------------------
    // Appends the line to DebugWindow (when set), then raises OnDebugMessage.
    // Not gated by DoDebug.
    void DebugMsg(const std::string &Message, int mType);

    TDebugWindow *DebugWindow = nullptr;
    // Gates the image builder's own diagnostic lines, not DebugMsg.
    bool DoDebug = true;
    TOnDebugMsg OnDebugMessage;
    TDeviceChangedEvent OnDeviceChange;
    TEraseDoneEvent OnEraseDone;

    // ---- Requests ---------------------------------------------------------
    // Addresses the request to the selected drive, sends it and waits up to
    // Timeout ms (at least 10 s) for completion; failures are explained in
    // LastError.  1 when sent, 226 when no transport or no drive.
    int ExecScsiCommand(TSRB_ExecSCSICmd &Request, uint32_t Timeout);
    bool AbortSCSICommand(const TSRB_ExecSCSICmd &Request);
    // The time-out (ms) the last sent request was given, after the 10 s floor.
    uint32_t LastTimeout = 0;
    bool GetASPIInitialized() const;
    bool ASPIInitialized() const { return GetASPIInitialized(); }

    // ---- Sense decoding ---------------------------------------------------
    // Class text of the status bytes; sets TargetBusy.
    std::string GetAspiError(uint8_t Status, uint8_t HostAdapterStatus, uint8_t TargetStatus);
    // Sets LastError (class text and sense meaning), TargetBusy, SenseData;
    // returns the class text.
    std::string DecodeSense(const TSRB_ExecSCSICmd &Request);
    void AdditionalSenseInformation(const TSRB_ExecSCSICmd &Request);

    std::string LastError;
    bool TargetBusy = false;
    std::array<uint8_t, SENSE_AREA_LEN> SenseData{};
    // Request status and host adapter status of the last request sent.
    uint8_t LastStatus = 0;
    uint8_t LastHostStatus = 0;
    // The last request found no disc (NOT READY, MEDIUM NOT PRESENT) or no
    // drive at all: that does not pass by waiting.
    bool MediumOrDriveGone() const;

    // ---- Holding the drive --------------------------------------------------
    // Holds the selected drive for this object against every other holder
    // (burners of this process and, where the transport can tell, of other
    // processes) until ReleaseDrive, the end of the burn or erase that took
    // it, or the object's destruction.  False with LastError when another
    // holder has it.  A burn (from Prepare) and an erase take it.  A hold is
    // for one drive: selecting another one (SetDeviceID) lets it go.
    bool HoldDrive();
    void ReleaseDrive();
    bool HoldsDrive() const { return DriveHold_ != nullptr; }

    // ---- Discovery and selection -------------------------------------------
    bool InitializeASPI();
    uint8_t GetHostAdapterInfo(uint8_t Adapter);
    void ScanDevices();
    void SetDeviceID(const std::string &Id);
    void DeviceChanged();
    // No drive letters on this platform: always 0 (the device string shows "?:").
    char GetDriveLetter();
    uint8_t GetDiskLetter(uint8_t Adapter, uint8_t Target, uint8_t Unit);

    uint8_t HaId = kNoDevice, Target = kNoDevice, Lun = kNoDevice;
    int8_t HostAdapterCount = 0;
    std::vector<std::string> Devices;
    std::string DeviceID;
    uint8_t DeviceType = 0x7F;
    std::string DeviceName;
    std::array<uint8_t, 128> InquiryData{};
    TSRB_HAInquiry HostAdapterInfo{};
    bool LinkSizeQuirk = false;
    bool UnderrunQuirk = false;

    // ---- MMC commands -------------------------------------------------------
    bool TestUnitReady(uint32_t Timeout);
    int Rewind();
    bool RequestSense(uint8_t *Buffer, uint8_t Length);
    bool FormatUnit(uint8_t Byte1, const uint8_t *ParameterList);
    // A blank DVD+RW or BD-RE (MediumIs) is formatted and waited for before
    // its first burn; true when the disc is formatted (or needs none).
    bool FormatForFirstUse();
    bool Inquiry();
    bool LoadMedium(bool Eject);
    bool LockMedium(bool Release);
    bool GetFormatCapacity(uint32_t &Blocks, uint32_t &BlockLength);
    bool ReadCapacity(uint32_t &LastBlock, uint32_t &BlockLength);
    bool Read10(uint32_t Lba, uint16_t Count, uint8_t *Buffer, uint32_t Length);
    bool Write10(uint32_t Lba, uint16_t Count, uint8_t *Buffer, uint32_t Length, uint8_t Flags);
    bool FlushCache(uint32_t Timeout, bool Immediate);
    bool ReadTOC(uint8_t Format, uint8_t *Buffer, uint16_t Length, uint8_t Track, bool Msf,
                 uint8_t Control);
    bool GetConfiguration(uint8_t Rt, uint16_t Feature, uint16_t Length, uint8_t *Buffer);
    bool ReadDiscInformationRaw(uint8_t *Buffer, uint16_t Length);
    bool ReadDiscInformation();
    bool ReadTrackInformation(uint32_t Track);
    bool ReserveTrack(uint32_t Size);
    bool SendOPC();
    bool ModeSelect10(const uint8_t *ParameterList, uint16_t Length);
    // Destination must hold DestinationSize + 1 bytes; they are zeroed first.
    bool ModeSense10(uint8_t Page, uint8_t *Destination, uint32_t DestinationSize, uint16_t Length,
                     bool Defaults);
    bool CloseTrack(bool Track, bool Immediate);
    // CLOSE TRACK/SESSION with a close function of its own (010b close the
    // session, 110b finalise the disc of a DVD+R or BD-R).
    bool CloseFunction(uint8_t Function, bool Immediate);
    // CLOSE TRACK/SESSION closing the track of that number (not immediate).
    bool CloseTrackNumber(uint16_t Number);
    bool ReadBufferCapacity(uint32_t &Total, uint32_t &Free);
    bool ReadDVDStructure(uint8_t *Buffer, uint16_t Length);
    bool SetStreaming(uint8_t *Descriptor, uint16_t Length);
    bool SetCDSpeed(uint16_t ReadSpeed, uint16_t WriteSpeed);
    // SET CD SPEED with the speeds in multiples of the medium's own 1x.
    bool SetMediumSpeed(uint16_t ReadSpeed, uint16_t WriteSpeed, uint8_t Medium);
    bool SendDVDStructure(uint8_t Format, uint8_t *Buffer, uint16_t Length);
    bool SendDVDStructureTimeStamp(TDateTime DateTime);
    bool WaitForReady(uint32_t Timeout, uint32_t Interval);
    // GET EVENT STATUS NOTIFICATION, polled, media class: the drive's last
    // media event (0 none, 1 eject request, 2 new media, 3 media removal,
    // 4 media changed; told once) and its media status byte (bit 0 tray
    // open, bit 1 a medium present).  False when the drive does not answer
    // or does not report the media class.
    bool GetMediaEvent(uint8_t &Event, uint8_t &Status);

    // Bytes the last data-in command received (its requested length when the
    // transport does not say).
    uint32_t LastReceived = 0;

    // Reply blocks (big-endian as received unless a builder says otherwise).
    std::array<uint8_t, 56> DiscInfo{};
    std::array<uint8_t, 38> TrackInfo{}; // 16/32-bit fields in host order after a read
    std::array<uint8_t, 26> Atip{};
    // 32-bit host-order field of TrackInfo (8 start, 12 next writable address,
    // 16 free blocks, 20 packet size, 24 track size, 28 last recorded address).
    uint32_t TrackInfoField(size_t Offset) const;

    // ---- Disc and track information ----------------------------------------
    TDisc GetDiscInformation();
    uint8_t DiscType();
    bool Erasable();
    // Sessions on the disc: the TOC's, or on an overwritable medium the
    // emulated ones (EmulatedSessions).  Every listing of sessions asks here.
    uint16_t SessionsOnDisc();
    // The overwritable medium in the drive now (by its current profile).
    bool OverwritableLoaded();
    // The emulated sessions of the overwritable disc in the drive, oldest
    // first; empty when sector 16 holds no volume.
    std::vector<TEmulatedSession> EmulatedSessions();
    // The first sector of session Session (1 = the first): an emulated
    // session's start, or the start of the session's first track as READ
    // TOC in block form gives it (each session of the discs this program
    // writes is one track of the same number).
    std::optional<uint32_t> SessionStartOf(int Session);
    // Where a new session goes on an overwritable disc: sector 32 on one
    // without a volume, else after the newest session's end, aligned.
    uint32_t EmulatedNextStart();
    uint32_t UsedBlocksOnDisc();
    uint32_t FreeBlocksOnDisc();
    uint32_t TotalBlocksOnDisc();
    bool GetDeviceCapabilities(bool Flag = false);
    // Speeds of the loaded medium in multiples of its 1x (MediumBaseRate).
    uint16_t MaxWriteSpeed();
    uint16_t CurrentWriteSpeed();
    void SetWriteSpeed(uint16_t Speed);
    // 16-bit host-order field of Page2A (8 max read, 12 buffer, 14 current
    // read, 18 max write, 20 current write speed).
    uint16_t Page2AWord(size_t Offset) const;

    // ---- Write parameters and track closing ----------------------------------
    // Sets the write parameters page (05h) for the medium index: track-at-
    // once data on CD; on DVD-R/RW session-at-once, or incremental (link size
    // 16) when DvdIncremental; BUFE, test write and the multi-session field
    // from the arguments and FinalizeDisc.  DVD-RAM, DVD+R and BD-R need none
    // (true without a command).
    virtual bool SetWriteParams(bool TestWriting, bool Underrun, uint8_t Medium);
    // Decides how a DVD-R or sequential DVD-RW is written (DvdIncremental):
    // session-at-once closes the disc whatever the multi-session field says
    // and takes only a blank disc, so it serves only a blank disc's one
    // session that closes it (or a test write); everything else is written
    // incrementally.  Other media: false.  Asks the drive only on DVD-R/RW.
    void ChooseDvdWriteType(uint8_t Medium);
    bool DvdIncremental = false;
    // SET STREAMING, time stamp, READ DVD STRUCTURE and RESERVE TRACK before
    // a session-at-once DVD-R/RW write of Sectors sectors; results are not
    // needed.
    void PrepareDVDWrite(uint32_t Sectors);
    // SYNCHRONIZE CACHE after the data and the wait for the drive.
    void FlushAfterWrite(uint8_t Medium);
    // The track whose information tells the disc's room: the incomplete
    // track (FFh) on CD; on sequential DVD and BD media the last track of the
    // last session as READ DISC INFORMATION names it (the one being written,
    // or the invisible one of an appendable disc: a disc of several sessions
    // has no room in its track 1, and not every drive takes FFh there); track
    // 1 on other media and when the drive does not say.
    uint32_t RoomTrack(uint8_t Medium);
    // The current write parameters page as last read (from its page code on).
    std::array<uint8_t, 54> Page5{};

    // ---- Erase ------------------------------------------------------------
    // Starts blanking (BLANK type 0 full, 1 minimal) or formatting (DVD+RW,
    // DVD-RAM) in immediate mode; a thread then polls the drive and ends
    // with OnEraseDone (on that thread).  False when the drive is not ready
    // (no event) or refused the command (OnEraseDone(..., true)).
    bool EraseDisc(uint8_t BlankType);
    // Percent of the expected erase time that has passed, 0 when idle.
    int EraseProgress() const;
    // BLANK (A1h) with the immediate bit; accepted on status 1 or 0.
    bool Blank(uint8_t BlankType);
    // Longest pause between two polls of a busy drive, in milliseconds; 0
    // keeps the intervals the operations call for (1-5 s).  A fast drive,
    // such as the virtual recorder in tests, can be polled more often.
    uint32_t PollIntervalLimit = 0;
    // The pause before the next poll: Interval, capped by PollIntervalLimit.
    uint32_t PollPause(uint32_t Interval) const {
        return PollIntervalLimit && PollIntervalLimit < Interval ? PollIntervalLimit : Interval;
    }
    // Ends a running erase's polling and waits for its thread (no event).
    void StopErase();

    TDisc Disc;
    TDeviceCapabilities Capabilities;
    std::array<uint8_t, 22> Page2A{};
    uint16_t DeviceMaxWriteSpeed = 0;
    uint16_t DeviceMaxReadSpeed = 0;
    uint32_t DeviceBufferSize = 0;
    uint32_t DeviceFreeBufferSize = 0;
    uint16_t ReadSpeed = 0;
    uint16_t WriteSpeed = 0;
    uint8_t MediumIs = 0;
    bool UnderrunProtection = false;
    bool TestWrite = false;
    bool FinalizeDisc = false;
    bool Erasing = false;

protected:
    // Shared transfer buffers of the command builders.
    std::array<uint8_t, 500> buf1{};
    std::array<uint8_t, 3072> buf2{};
    std::array<uint8_t, 28> formatCapacity_{};
    std::array<uint8_t, 256> toc_{};
    std::array<uint8_t, 256> config_{};

private:
    // A zeroed request with the given command block, direction and buffer.
    static TSRB_ExecSCSICmd MakeRequest(std::initializer_list<uint8_t> Cdb, uint8_t CdbLength,
                                        uint8_t Flags, uint8_t *Buffer, uint32_t Length);
    // Sends the request; true on status 1.  For data-in requests records the
    // bytes received and zeroes the rest of the buffer.
    bool Run(TSRB_ExecSCSICmd &Request, uint32_t Timeout);
    std::string FailureLine(const TSRB_ExecSCSICmd &Request) const;
    bool ReadAtip();
    bool CurrentProfile(uint16_t &Profile);
    // SET CD SPEED with the two rate fields as given (kB/s, FFFFh fastest).
    bool SendSpeedRates(uint16_t ReadRate, uint16_t WriteRate);

    TSRB_Abort abortRequest_{};
    std::unique_ptr<TDriveHold> DriveHold_;
    std::array<uint8_t, 3> HeldAddress_{}; // HaId, Target, Lun of DriveHold_
    std::unique_ptr<TEraseThread> eraseThread_;
    friend class TEraseThread;
    bool inquiryFailed_ = false;
};

} // namespace qb

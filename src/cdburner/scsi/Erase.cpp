// TSCSIDevice::EraseDisc and the thread that follows the erase.
#include "Erase.h"

#include "ByteOrder.h"
#include "ScsiDevice.h"
#include "ScsiRequest.h"
#include "ScsiTransport.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace qb {

namespace {

// FORMAT UNIT parameter lists: header with the immediate and format-options-
// valid bits, one format descriptor.
const uint8_t kDvdRamFormat[16] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20,
                                   0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kDvdPlusRwFormat[16] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                                      0x98, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// BD-RE: format type 00h, the drive's default spare areas; on a formatted
// disc the drive re-formats it quickly.  The block count is the one READ
// FORMAT CAPACITIES offers (bytes 4 to 7, filled in before sending).
std::array<uint8_t, 16> BdReFormat(uint32_t Blocks) {
    std::array<uint8_t, 16> list{0x00, 0x82, 0x00, 0x08};
    PutBE32(list.data() + 4, Blocks);
    return list;
}

} // namespace

bool TSCSIDevice::FormatForFirstUse() {
    const uint8_t m = MediumIs;
    // DVD-RAM and DVD-RW restricted overwrite come formatted; a DVD+RW and
    // a BD-RE are blank until their first format.
    if (m != mtBDRE && m != mtDVDPlusRW) return true;
    if (!ReadDiscInformation() || (DiscInfo[2] & 0x03) != 0) return true;
    DebugMsg(">>> FORMATTING " + std::string(DiscTypeString[m]) + " FOR ITS FIRST USE", 1);
    bool accepted;
    if (m == mtBDRE) {
        uint32_t blocks = 0, length = 0;
        GetFormatCapacity(blocks, length);
        accepted = FormatUnit(0x11, BdReFormat(blocks).data());
    } else {
        accepted = FormatUnit(0x11, kDvdPlusRwFormat);
    }
    if (!accepted) return false;
    // A first BD-RE format certifies the disc: it can take an hour.  A
    // DVD+RW's format goes on in the background once it has begun.
    WaitForReady(m == mtBDRE ? 7200000 : 600000, 1000);
    return ReadDiscInformation() && (DiscInfo[2] & 0x03) != 0;
}

uint16_t TEraseThread::ExpectedSecondsFor(uint8_t Medium, uint8_t BlankType) {
    if (Medium < 4) return BlankType == 1 ? 150 : 4500;
    return BlankType == 1 ? 600 : BlankType == 0 ? 4465 : 8880;
}

TEraseThread::TEraseThread(TSCSIDevice &Device, uint8_t Medium, uint16_t ExpectedSeconds)
    : Device_(Device), Medium_(Medium), ExpectedSeconds_(ExpectedSeconds) {}

TEraseThread::~TEraseThread() {
    Stop();
    if (Thread_.joinable()) Thread_.join();
}

void TEraseThread::Start() {
    Running_ = true;
    Thread_ = std::thread([this] { Execute(); });
}

void TEraseThread::Stop() {
    {
        std::lock_guard<std::mutex> g(Lock_);
        Stop_ = true;
    }
    Wake_.notify_all();
}

bool TEraseThread::Pause() {
    std::unique_lock<std::mutex> g(Lock_);
    Wake_.wait_for(g, std::chrono::milliseconds(Device_.PollPause(5000)),
                   [&] { return Stop_.load(); });
    return !Stop_;
}

void TEraseThread::Step(int &Seconds) {
    Progress_ = static_cast<int>(std::lround(Seconds * 100.0 / ExpectedSeconds_));
}

void TEraseThread::Execute() {
    if (!Poll()) {
        // Stopped (StopErase, the component's end): nothing more is sent to
        // the drive, but the burner is no longer erasing and the drive is
        // free for others.
        Device_.ReleaseDrive();
        Device_.Erasing = false;
        Running_ = false;
    }
}

// Follows the drive until the erase has ended or was given up, then ends
// it; false when stopped on the way.
bool TEraseThread::Poll() {
    int t = 0;
    const int limit = 4 * ExpectedSeconds_; // then the drive is taken to be stuck
    bool gaveUp = false;
    Progress_ = 0;
    auto asc = [&] { return Device_.SenseData[12]; };

    const bool readyAtOnce = Device_.TestUnitReady(5000) && Device_.ReadDiscInformation();
    if (!readyAtOnce) {
        // Until the drive no longer answers "not ready".
        do {
            Step(t);
            if (!Pause()) return false;
            t += 5;
            Device_.TestUnitReady(5000);
            if (t > limit) gaveUp = true;
        } while (asc() == 0x04 && !gaveUp);
        if (Medium_ != 6) {
            do {
                Step(t);
                const bool ok = Device_.ReadDiscInformation();
                t += 5;
                if (ok) break;
                if (asc() == 0x04 && !Pause()) return false;
                if (t > limit) gaveUp = true;
            } while (asc() == 0x04 && !gaveUp);
        }
        uint8_t sense[39];
        for (;;) {
            if (gaveUp) break;
            Step(t);
            std::memset(sense, 0, sizeof sense);
            Device_.RequestSense(sense, sizeof sense);
            t += 5;
            uint8_t code = sense[12];
            if (sense[0] == 0xF0) code = 0x04; // the drive's own "still busy" form
            if (code == 0) break;
            // Other codes are polled too, but never without a pause or a bound.
            if (!Pause()) return false;
            if (t > limit) gaveUp = true;
        }
    }
    // The pass-through layer's view of the drive is rebuilt after an erase,
    // as after a burn: the blanked disc may answer differently.
    if (ASPILayerName() == kPassThroughLayerName) _ReInitializeASPI();
    Progress_ = 100;
    if (gaveUp)
        Device_.DebugMsg(
            ">>> ERASE NOT FINISHED AFTER " + std::to_string(t) + " SECONDS; GIVING UP", 0);
    // A format leaves what was recorded readable on a DVD+RW, DVD-RAM or
    // BD-RE: the volume descriptors at sector 16 are cleared so that the
    // disc is empty to every reader and its emulated sessions are gone.  (A
    // blanked restricted-overwrite DVD-RW is a blank sequential disc.)
    bool failed = gaveUp;
    if (!gaveUp && IsOverwritable(Medium_) && Medium_ != mtDVDRWRO) {
        std::vector<uint8_t> zeros(static_cast<size_t>(kEmulatedHeadSectors) * 2048, 0);
        failed = !Device_.Write10(0, static_cast<uint16_t>(kEmulatedHeadSectors), zeros.data(),
                                  static_cast<uint32_t>(zeros.size()), 0x50) ||
                 !Device_.FlushCache(120000, false);
        if (failed)
            Device_.DebugMsg(
                ">>> ERROR CLEARING THE VOLUME DESCRIPTORS [" + Device_.LastError + "]", 0);
    }
    if (Device_.OnEraseDone) Device_.OnEraseDone(&Device_, failed);
    Device_.LockMedium(true);
    Device_.LoadMedium(false);
    Device_.ReleaseDrive();
    Device_.Erasing = false;
    Running_ = false;
    return true;
}

bool TSCSIDevice::Blank(uint8_t BlankType) {
    auto r = MakeRequest({0xA1, static_cast<uint8_t>(BlankType | 0x10)}, 12, SRB_EVENT_NOTIFY,
                         nullptr, 0);
    ExecScsiCommand(r, 4800000);
    return r.SRB_Status == SS_COMP || r.SRB_Status == SS_PENDING;
}

bool TSCSIDevice::EraseDisc(uint8_t BlankType) {
    if (eraseThread_ && eraseThread_->Running()) return false;
    eraseThread_.reset();
    // A blank in the middle of another burner's session would destroy it.
    if (!HoldDrive()) return false;
    TestUnitReady(5000);
    LoadMedium(false);
    const uint8_t m = DiscType();
    if (!TestUnitReady(5000) && !WaitForReady(90000, 1000)) {
        ReleaseDrive();
        return false;
    }
    if (m != mtDVDRAM) {
        SetMediumSpeed(ReadSpeed, WriteSpeed, m);
        SetWriteParams(false, false, m);
    }
    const uint16_t w = CurrentWriteSpeed();
    if (!TestUnitReady(5000) && !WaitForReady(90000, 1000)) {
        ReleaseDrive();
        return false;
    }
    // The speed counts in the medium's own 1x already.
    const std::string speed = m == mtDVDRAM ? std::string("1X") : SpeedText(w);
    DebugMsg(">>> ERASING " + std::string(DiscTypeString[m]) + " AT " + speed, 1);

    bool accepted;
    if (m == mtDVDRAM) {
        uint32_t blocks = 0, length = 0;
        GetFormatCapacity(blocks, length);
        accepted = FormatUnit(0x11, kDvdRamFormat);
    } else if (m == mtDVDPlusRW) {
        accepted = FormatUnit(0x11, kDvdPlusRwFormat);
    } else if (m == mtBDRE) {
        uint32_t blocks = 0, length = 0;
        GetFormatCapacity(blocks, length);
        accepted = FormatUnit(0x11, BdReFormat(blocks).data());
    } else {
        accepted = Blank(BlankType);
    }
    if (!accepted) {
        Erasing = false;
        ReleaseDrive();
        if (OnEraseDone) OnEraseDone(this, true);
        return false;
    }
    eraseThread_ =
        std::make_unique<TEraseThread>(*this, m, TEraseThread::ExpectedSecondsFor(m, BlankType));
    Erasing = true;
    eraseThread_->Start();
    return true;
}

int TSCSIDevice::EraseProgress() const {
    return Erasing && eraseThread_ ? eraseThread_->Progress() : 0;
}

} // namespace qb

// TSectorBurner: the burn of a stream of sectors, and closing a session (at
// the end of a burn, and for a session a burn left unfinished).
#include "SectorBurner.h"

#include "ScsiTransport.h"

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qb {

namespace {
constexpr int kSector = 2048;
// Written into a reserved track, at once, or incrementally: DVD-R, DVD-RW
// and the one session of a DVD-R DL.
bool WrittenLikeDvdR(uint8_t Medium) {
    return IsDvdSequential(Medium) || Medium == mtDVDRDL;
}
constexpr int64_t kPostGapSectors = PostGapBytes / kSector;
} // namespace

TSectorBurner::TSectorBurner(TSCSIDevice &Drive) : Drive_(Drive) {}

TSectorBurner::~TSectorBurner() {
    Abort();
    Wait();
    Cache_.reset();
}

void TSectorBurner::SetCacheSize(int64_t Value) {
    CacheSize_ = Value < 2097152 ? 2097152 : Value - Value % kSector;
}

std::string TSectorBurner::CurrentFile() const {
    std::lock_guard<std::mutex> g(Lock_);
    return CurrentFile_;
}

void TSectorBurner::SetCurrentFile(const std::string &Path) {
    std::lock_guard<std::mutex> g(Lock_);
    CurrentFile_ = Path;
}

TWriteReport TSectorBurner::LastWrite() const {
    std::lock_guard<std::mutex> g(Lock_);
    return Report_;
}

void TSectorBurner::Abort() {
    Stop_ = true;
    if (Cache_) Cache_->Abort();
}

void TSectorBurner::Wait() {
    if (Thread_.joinable()) Thread_.join();
}

int TSectorBurner::BufferPercent(int64_t Held, int64_t CacheSize) {
    if (Held <= 0 || CacheSize <= 0) return 0;
    const int64_t num = Held * 100;
    int64_t q = num / CacheSize;
    const int64_t twice = 2 * (num % CacheSize);
    if (twice > CacheSize || (twice == CacheSize && (q % 2) != 0)) ++q; // halves to even
    return static_cast<int>(q);
}

int TSectorBurner::BufferProgress() const {
    if (!Cache_) return 0;
    // The count the display reads is 32 bits wide.
    return BufferPercent(Cache_->BytesCached() & 0xFFFFFFFF, CacheSize_);
}

bool TSectorBurner::Prime(std::unique_ptr<ISectorStream> Source, bool FillToPostGap,
                          const std::function<void()> &Meanwhile) {
    Wait();
    Stop_ = false;
    {
        std::lock_guard<std::mutex> g(Lock_);
        Report_ = TWriteReport{};
    }
    const int64_t sectors = Source ? Source->Sectors() : 0;
    Cache_.reset();
    Head_.clear();
    Cache_ = std::make_unique<TCacheThread>(CacheSize_, std::move(Source), FillToPostGap);
    // What the writer is to write: the stream, or 300 sectors for a short one.
    Pending_ = FillToPostGap && sectors < kPostGapSectors ? kPostGapSectors : sectors;
    if (Meanwhile) Meanwhile();
    // Writing starts on a full cache (or the whole stream, if shorter).
    while (!Cache_->WaitReady(std::chrono::milliseconds(200)))
        continue;
    const std::string error = Cache_->Error();
    if (error.empty()) return true;
    SetCurrentFile(Cache_->CurrentFile());
    {
        std::lock_guard<std::mutex> g(Lock_);
        Report_.Error = error;
    }
    Drive_.ReleaseDrive();
    if (OnDone) OnDone(error);
    return false;
}

void TSectorBurner::SetHead(uint32_t At, std::vector<uint8_t> Sectors) {
    HeadAt_ = At;
    Head_ = std::move(Sectors);
}

bool TSectorBurner::Write(uint32_t Start) {
    const int64_t sectors = Pending_;
    {
        std::lock_guard<std::mutex> g(Lock_);
        Report_.Start = Start;
        Report_.Sectors = sectors;
    }
    Burning_ = true;
    Thread_ = std::thread([this, Start, sectors] {
        // The writer must not starve: raise its priority where allowed.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
        WriteThread(Start, sectors);
        Burning_ = false;
    });
    return true;
}

bool TSectorBurner::Burn(std::unique_ptr<ISectorStream> Source, uint32_t Start,
                         bool FillToPostGap) {
    if (Burning_) {
        if (OnDone) OnDone("A BURN IS ALREADY RUNNING");
        return false;
    }
    return Prime(std::move(Source), FillToPostGap) && Write(Start);
}

bool TSectorBurner::NextWritableAddress(uint32_t &Address) {
    TSCSIDevice &d = Drive_;
    d.WaitForReady(10000, 1000);
    if (IsDvdMedium(d.MediumIs) || IsBdMedium(d.MediumIs)) {
        // The track being written or the invisible one, with the write type
        // the burn will use (an incremental DVD-R answers with the link
        // blocks counted).
        d.ChooseDvdWriteType(d.MediumIs);
        d.SetWriteParams(d.TestWrite, d.UnderrunProtection, d.MediumIs);
        const bool ok = d.ReadTrackInformation(d.RoomTrack(d.MediumIs)) && (d.TrackInfo[7] & 0x01);
        Address = ok ? d.TrackInfoField(12) : 0;
        return ok;
    }
    const bool finalize = d.FinalizeDisc;
    d.FinalizeDisc = true;
    d.SetWriteParams(d.TestWrite, d.UnderrunProtection, d.MediumIs);
    d.FinalizeDisc = finalize;
    d.WaitForReady(10000, 1000);
    const bool ok = d.ReadTrackInformation(255);
    Address = ok ? d.TrackInfoField(12) : 0;
    return ok;
}

bool TSectorBurner::CloseSessionAndWait(std::string &Why) {
    Why.clear();
    // DVD+R and BD-R: 010b closes the session and leaves room for the next,
    // 110b finalises the disc.  Everything else closes with 010b, the write
    // parameters' multi-session field deciding whether the disc stays open.
    const bool finalize = IsClosedByFunction(Drive_.MediumIs) && Drive_.FinalizeDisc;
    auto close = [&](bool immediate) {
        return finalize ? Drive_.CloseFunction(0x06, immediate)
                        : Drive_.CloseTrack(false, immediate);
    };
    bool closed = close(true) || close(false);
    // A drive still busy with the flush answers "operation in progress":
    // try again while it says so, within the wait below.
    const auto deadline = std::chrono::steady_clock::now() + CloseRetryTime;
    while (!closed && Drive_.SenseData[12] == 0x04 && !Stop_ && !Drive_.MediumOrDriveGone() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CloseRetryDelay));
        closed = close(false);
    }
    // The close's own explanation: the wait below asks the drive again and
    // replaces LastError.
    if (!closed) Why = Drive_.LastError;
    Drive_.WaitForReady(240000, 5000);
    return closed;
}

bool TSectorBurner::LastSessionUnfinished() {
    if (!Drive_.ReadDiscInformation()) return false;
    const uint8_t state = (Drive_.DiscInfo[2] >> 2) & 0x03;
    // 01b incomplete, 10b damaged (MMC: an unfinished border or session).
    return state == 1 || state == 2;
}

bool TSectorBurner::CloseUnfinishedSession() {
    if (Burning_) {
        Drive_.LastError = "A BURN IS RUNNING";
        return false;
    }
    if (!Drive_.HoldDrive()) return false;
    // A burn stopped earlier does not cut this close's retries short.
    Stop_ = false;
    const bool ok = [this] {
        if (!Drive_.WaitForReady(30000, 1000) && Drive_.MediumOrDriveGone()) return false;
        Drive_.MediumIs = Drive_.DiscType();
        Drive_.ChooseDvdWriteType(Drive_.MediumIs);
        Drive_.SetWriteParams(false, Drive_.UnderrunProtection, Drive_.MediumIs);
        // The track first (a drive that closed it with the flush answers at
        // once), then the session as a burn closes it.
        if (Drive_.ReadTrackInformation(255) && !(Drive_.TrackInfo[6] & 0x40))
            Drive_.CloseTrackNumber(
                static_cast<uint16_t>(Drive_.TrackInfo[2] | (Drive_.TrackInfo[32] << 8)));
        std::string why;
        const bool closed = CloseSessionAndWait(why);
        if (!closed) Drive_.LastError = why;
        return closed;
    }();
    Drive_.ReleaseDrive();
    return ok;
}

void TSectorBurner::WriteThread(uint32_t Start, int64_t Sectors) {
    TSCSIDevice &d = Drive_;
    TCacheThread &cache = *Cache_;
    int pollCountdown = 5;
    BytesWritten = 0;

    // Preparation: results are not needed; a drive that is not ready fails
    // at its first write with the writer's text.
    d.WaitForReady(10000, 1000);
    d.MediumIs = d.DiscType();
    d.TestUnitReady(5000);
    if (d.MediumIs != mtDVDRAM) d.LoadMedium(false);
    // The tray stays shut until the burn has ended, however it ends.
    d.LockMedium(false);
    d.WaitForReady(30000, 1000);
    if (d.MediumIs != mtDVDPlusRW) d.Rewind();
    if (d.MediumIs != mtDVDRAM) d.SetMediumSpeed(d.ReadSpeed, d.WriteSpeed, d.MediumIs);
    d.WaitForReady(30000, 1000);
    // Chosen once for the whole burn: the disc is no longer blank after the data.
    d.ChooseDvdWriteType(d.MediumIs);
    d.SetWriteParams(d.TestWrite, d.UnderrunProtection, d.MediumIs);
    const uint16_t w = d.CurrentWriteSpeed();
    // The reservation covers every sector written, the fill of a small image
    // included.  An incremental session, a DVD+R's and a BD-R's grow into the
    // invisible track and end where CLOSE TRACK closes them.
    if (WrittenLikeDvdR(d.MediumIs) && !d.DvdIncremental)
        d.PrepareDVDWrite(static_cast<uint32_t>(Sectors));
    d.WaitForReady(30000, 1000);
    if (d.MediumIs != mtDVDRAM && !d.TestWrite && PerformOPC) d.SendOPC();
    // The speed counts in the medium's own 1x already.
    d.DebugMsg(">>> STARTING WRITE PROCESS ON " + std::string(DiscTypeString[d.MediumIs]) + " AT " +
                   SpeedText(static_cast<double>(w)),
               1);

    // Data
    std::vector<uint8_t> buffer(CacheBlockBytes);
    uint32_t s = 0;
    // A stop is the burn's error from here on, whether or not the cache's
    // reader is still there to say so: a stopped burn never closes its
    // session.
    auto stopped = [&] {
        if (cache.Error().empty()) cache.SetError("OPERATION ABORTED BY USER");
        cache.Abort();
    };
    auto next = [&]() -> int {
        const auto deadline = std::chrono::steady_clock::now() + DataTimeout;
        for (;;) {
            const int n = cache.GetFirst(buffer.data(), std::chrono::milliseconds(100));
            if (!cache.Error().empty()) return 0;
            if (n != -1) return n;
            if (Stop_) {
                stopped();
                return 0;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                cache.SetError("THE READ-AHEAD CACHE STOPPED DELIVERING DATA");
                cache.Abort();
                return 0;
            }
        }
    };
    // Writes `blocks` sectors of the buffer at the next address, trying again
    // while the drive is busy; false (with the cache's error set) when not.
    auto put = [&](uint16_t blocks) {
        for (int attempt = 0; attempt < 10000 && !Stop_; ++attempt) {
            if (d.Write10(Start + s, blocks, buffer.data(), static_cast<uint32_t>(blocks) * kSector,
                          0x50)) {
                s += blocks;
                return true;
            }
            if (!d.TargetBusy && d.SenseData[12] != 0x04) {
                cache.SetError("WRITER ERROR [" + d.LastError + "]");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(BusyRetryDelay));
        }
        if (cache.Error().empty())
            cache.SetError(Stop_ ? "OPERATION ABORTED BY USER" : "WRITER BUSY/BUFFER FULL");
        cache.Abort();
        return false;
    };
    int n = next();
    while (n > 0) {
        SetCurrentFile(cache.CurrentFile());
        if (Stop_) {
            stopped();
            break;
        }
        BytesWritten += n;
        if (d.MediumIs != mtDVDRAM) {
            if (pollCountdown == 0) {
                uint32_t total = 0, free = 0;
                if (d.ReadBufferCapacity(total, free)) pollCountdown = 5;
            }
            --pollCountdown;
        }
        if (!put(static_cast<uint16_t>(n / kSector))) break;
        n = next();
    }
    // A DVD's ECC block (16 sectors) and a BD's cluster (32) are recorded
    // whole: the session is filled up to the next one with zeros, so that
    // the next writable address after it is one where a block starts.
    const uint32_t unit = IsBdMedium(d.MediumIs)                               ? 32
                          : d.DvdIncremental || IsClosedByFunction(d.MediumIs) ? 16
                                                                               : 1;
    if (unit > 1 && s > 0 && cache.Error().empty() && !Stop_ && (Start + s) % unit) {
        const uint16_t fill = static_cast<uint16_t>(unit - (Start + s) % unit);
        std::fill(buffer.begin(), buffer.begin() + fill * kSector, uint8_t{0});
        put(fill);
    }

    // Completion (also after an error)
    uint32_t total = 0, free = 0;
    if (d.MediumIs != mtDVDRAM) d.ReadBufferCapacity(total, free);
    {
        std::lock_guard<std::mutex> g(Lock_);
        if (OnFinalizing) OnFinalizing();
    }
    if (WrittenLikeDvdR(d.MediumIs) && d.UnderrunQuirk)
        d.DebugMsg("WRITING LEAD-OUT (THIS CAN TAKE APPROXIMATELY 15-20 MINUTES)", 1);
    d.FlushAfterWrite(d.MediumIs);
    if (d.MediumIs != mtDVDRAM) d.ReadBufferCapacity(total, free);
    if (!Head_.empty() && cache.Error().empty() && !Stop_) {
        const uint16_t blocks = static_cast<uint16_t>(Head_.size() / kSector);
        bool written = false;
        for (int attempt = 0; attempt < 10000 && !Stop_ && !written; ++attempt) {
            written =
                d.Write10(HeadAt_, blocks, Head_.data(), static_cast<uint32_t>(Head_.size()), 0x50);
            if (!written && !d.TargetBusy && d.SenseData[12] != 0x04) break;
            if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(BusyRetryDelay));
        }
        if (!written)
            cache.SetError(Stop_ ? "OPERATION ABORTED BY USER"
                                 : "WRITER ERROR [" + d.LastError + "]");
        else
            d.FlushAfterWrite(d.MediumIs);
    }
    Head_.clear();

    bool sessionClosed = false;
    if (cache.Error().empty()) {
        d.SetWriteParams(d.TestWrite, d.UnderrunProtection, d.MediumIs);
        // A session-at-once DVD-R/RW closes itself with the flush.
        const bool byTrack = d.DvdIncremental || IsClosedByFunction(d.MediumIs);
        const bool closes = !d.TestWrite && d.MediumIs != mtDVDRAM &&
                            (!WrittenLikeDvdR(d.MediumIs) || d.DvdIncremental) && FinalizeTrack;
        sessionClosed = true;
        std::string notClosed;
        if (closes) {
            d.SetWriteParams(d.TestWrite, d.UnderrunProtection, d.MediumIs);
            // The track first, then its session.
            if (byTrack && d.ReadTrackInformation(d.RoomTrack(d.MediumIs)) &&
                !(d.TrackInfo[6] & 0x40))
                d.CloseTrackNumber(static_cast<uint16_t>(d.TrackInfo[2] | (d.TrackInfo[32] << 8)));
            sessionClosed = CloseSessionAndWait(notClosed);
        } else {
            d.WaitForReady(240000, 5000);
        }
        // Data on a disc whose session stays open is not readable as a
        // finished session: that is a failed burn, not a success.
        if (!sessionClosed) cache.SetError("SESSION NOT CLOSED [" + notClosed + "]");
        d.LoadMedium(false);
        d.LockMedium(true);
        d.WaitForReady(240000, 5000);
        if (d.MediumIs != mtDVDPlusRW) d.Rewind();
    } else {
        d.LockMedium(true);
    }

    {
        std::lock_guard<std::mutex> g(Lock_);
        if (ASPILayerName() == kPassThroughLayerName) _ReInitializeASPI();
        CurrentFile_ = cache.CurrentFile();
        Report_.SectorsWritten = s;
        Report_.Error = cache.Error();
        Report_.SessionClosed = Report_.Error.empty() && sessionClosed;
    }
    // Another burner may have the drive once this burn has ended.
    d.ReleaseDrive();
    {
        // The handler may ask for the current file: no lock held here.
        const std::string error = cache.Error();
        if (OnDone) OnDone(error);
    }
    SetCurrentFile("");
}

} // namespace qb

// TNCDBurner: the burn.  BurnCD primes the read-ahead cache and starts the
// burn thread, which prepares the drive, streams the image with WRITE (10)
// at consecutive addresses from SessionStart, flushes, closes the session
// and reports through OnWriteDone.
//
// The burn thread is the only user of the drive while it runs; the calling
// thread may read BytesWritten, GetCurrentFile(), BufferProgress() and the
// drive buffer fields.  A burn stops cooperatively (AbortBurn, or the
// component's destruction); nothing is killed.
#include "NCDBurner.h"

#include "ScsiTransport.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb {

std::string TNCDBurner::GetCurrentFile() const {
    std::lock_guard<std::mutex> g(BurnLock_);
    return CurrentFile_;
}

void TNCDBurner::SetCurrentFile(const std::string &Path) {
    std::lock_guard<std::mutex> g(BurnLock_);
    CurrentFile_ = Path;
}

void TNCDBurner::AbortBurn() {
    StopBurn_ = true;
    if (Cache) Cache->Abort();
}

void TNCDBurner::WaitForBurn() {
    if (BurnThread_.joinable()) BurnThread_.join();
}

bool TNCDBurner::GetNextWritableAddress() {
    WaitForReady(10000, 1000);
    const bool finalize = FinalizeDisc;
    FinalizeDisc = true;
    SetWriteParams(TestWrite, UnderrunProtection, MediumIs);
    FinalizeDisc = finalize;
    WaitForReady(10000, 1000);
    const bool ok = ReadTrackInformation(255);
    SessionStart = ok ? TrackInfoField(12) : 0;
    return ok;
}

// The imported files whose data the new session would overwrite: a session
// written from SessionStart to EndSector must not cover them.
std::string TNCDBurner::OverwrittenImport() const {
    for (const TFEntry *e : ImageTree().Files) {
        if (!e->Imported || e->FileSize == 0) continue;
        const int64_t first = static_cast<uint32_t>(e->Extent);
        const int64_t last = first + (e->FileSize + SectorSize - 1) / SectorSize;
        if (first < EndSector && last > static_cast<int64_t>(SessionStart)) return e->LongName;
    }
    return {};
}

bool TNCDBurner::BurnCD() {
    if (Burning_) {
        // One burn at a time: the next one starts once OnWriteDone has
        // returned (WaitForBurn waits for that).
        if (OnWriteDone) OnWriteDone(this, "A BURN IS ALREADY RUNNING");
        return false;
    }
    WaitForBurn();
    StopBurn_ = false;
    // A refused burn writes nothing and lets other burners have the drive.
    auto refuse = [this](const std::string &error) {
        DebugMsg(">>> " + error, 0);
        ReleaseDrive();
        if (OnWriteDone) OnWriteDone(this, error);
        return false;
    };
    if (!PrepareError.empty()) return refuse(PrepareError);
    if (HeaderStream.empty()) {
        // Every burn needs its own Prepare: the last one took the header.
        return refuse("NO IMAGE PREPARED FOR THIS BURN");
    }
    if (!HoldDrive()) return refuse(LastError);
    const std::string victim = OverwrittenImport();
    if (!victim.empty())
        return refuse("CAN'T CONTINUE THIS DISC: THE NEW SESSION WOULD OVERWRITE "
                      "THE DATA OF EARLIER FILES (" +
                      victim + ")");
    Cache.reset();
    Cache = std::make_unique<TCacheThread>(CacheSize, std::move(HeaderStream),
                                           ImageSize * SectorSize, WritePostGap);
    HeaderStream.clear();
    while (!Cache->Ready() && Cache->Error().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string error = Cache->Error();
    if (!error.empty()) {
        SetCurrentFile(Cache->CurrentFile());
        ReleaseDrive();
        if (OnWriteDone) OnWriteDone(this, error);
        return false;
    }
    return DoBurn(false);
}

bool TNCDBurner::DoBurn(bool /*ToFile*/) {
    // What the stream holds: the image, or 300 sectors for a small one.
    const int64_t sectors = GetImageSize();
    Burning_ = true;
    BurnThread_ = std::thread([this, sectors] {
        // The writer must not starve: raise its priority where allowed.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
        WriteThread(sectors);
        Burning_ = false;
    });
    return true;
}

void TNCDBurner::WriteThread(int64_t Sectors) {
    TCacheThread &cache = *Cache;
    int pollCountdown = 5;
    BytesWritten = 0;

    // Preparation: results are not needed; a drive that is not ready fails
    // at its first write with the writer's text.
    WaitForReady(10000, 1000);
    MediumIs = DiscType();
    TestUnitReady(5000);
    if (MediumIs != mtDVDRAM) LoadMedium(false);
    // The tray stays shut until the burn has ended, however it ends.
    LockMedium(false);
    WaitForReady(30000, 1000);
    if (MediumIs != mtDVDPlusRW) Rewind();
    if (MediumIs != mtDVDRAM) SetMediumSpeed(ReadSpeed, WriteSpeed, MediumIs);
    WaitForReady(30000, 1000);
    SetWriteParams(TestWrite, UnderrunProtection, MediumIs);
    const uint16_t w = CurrentWriteSpeed();
    // The reservation covers every sector written, the fill of a small image included.
    if (IsDvdSequential(MediumIs)) PrepareDVDWrite(static_cast<uint32_t>(Sectors));
    WaitForReady(30000, 1000);
    if (MediumIs != mtDVDRAM && !TestWrite && PerformOPC) SendOPC();
    // The speed counts in the medium's own 1x already.
    DebugMsg(">>> STARTING WRITE PROCESS ON " + std::string(DiscTypeString[MediumIs]) + " AT " +
                 SpeedText(static_cast<double>(w)),
             1);

    // Data
    std::vector<uint8_t> buffer(CacheBlockBytes);
    uint32_t s = 0;
    auto next = [&]() -> int {
        const auto deadline = std::chrono::steady_clock::now() + DataTimeout;
        for (;;) {
            const int n = cache.GetFirst(buffer.data(), std::chrono::milliseconds(100));
            if (!cache.Error().empty()) return 0;
            if (n != -1) return n;
            if (StopBurn_) {
                cache.Abort();
                return 0;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                cache.SetError("THE READ-AHEAD CACHE STOPPED DELIVERING DATA");
                cache.Abort();
                return 0;
            }
        }
    };
    int n = next();
    while (n > 0) {
        SetCurrentFile(cache.CurrentFile());
        if (StopBurn_) {
            cache.Abort();
            break;
        }
        BytesWritten += n;
        if (MediumIs != mtDVDRAM) {
            if (pollCountdown == 0) {
                uint32_t total = 0, free = 0;
                if (ReadBufferCapacity(total, free)) pollCountdown = 5;
            }
            --pollCountdown;
        }
        const uint16_t blocks = static_cast<uint16_t>(n / SectorSize);
        bool written = false;
        for (int attempt = 0; attempt < 10000 && !StopBurn_; ++attempt) {
            if (Write10(SessionStart + s, blocks, buffer.data(), static_cast<uint32_t>(n), 0x50)) {
                written = true;
                break;
            }
            if (!TargetBusy && SenseData[12] != 0x04) {
                cache.SetError("WRITER ERROR [" + LastError + "]");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(BusyRetryDelay));
        }
        if (!written) {
            if (cache.Error().empty())
                cache.SetError(StopBurn_ ? "OPERATION ABORTED BY USER" : "WRITER BUSY/BUFFER FULL");
            cache.Abort();
            break;
        }
        s += blocks;
        n = next();
    }

    // Completion (also after an error)
    uint32_t total = 0, free = 0;
    if (MediumIs != mtDVDRAM) ReadBufferCapacity(total, free);
    {
        std::lock_guard<std::mutex> g(BurnLock_);
        if (OnFinalizingTrack) OnFinalizingTrack(this);
    }
    if (IsDvdSequential(MediumIs) && UnderrunQuirk)
        DebugMsg("WRITING LEAD-OUT (THIS CAN TAKE APPROXIMATELY 15-20 MINUTES)", 1);
    FlushAfterWrite(MediumIs);
    if (MediumIs != mtDVDRAM) ReadBufferCapacity(total, free);

    if (cache.Error().empty()) {
        SetWriteParams(TestWrite, UnderrunProtection, MediumIs);
        const bool closes =
            !TestWrite && MediumIs != mtDVDRAM && !IsDvdSequential(MediumIs) && FinalizeTrack;
        bool sessionClosed = true;
        std::string notClosed;
        if (closes) {
            SetWriteParams(TestWrite, UnderrunProtection, MediumIs);
            sessionClosed = CloseSessionAndWait(notClosed);
        } else {
            WaitForReady(240000, 5000);
        }
        // Data on a disc whose session stays open is not readable as a
        // finished session: that is a failed burn, not a success.
        if (!sessionClosed) cache.SetError("SESSION NOT CLOSED [" + notClosed + "]");
        LoadMedium(false);
        LockMedium(true);
        WaitForReady(240000, 5000);
        if (MediumIs != mtDVDPlusRW) Rewind();
    } else {
        LockMedium(true);
    }

    {
        std::lock_guard<std::mutex> g(BurnLock_);
        if (ASPILayerName() == kPassThroughLayerName) _ReInitializeASPI();
        CurrentFile_ = cache.CurrentFile();
    }
    // Another burner may have the drive once this burn has ended.
    ReleaseDrive();
    {
        // The handler may ask for the current file: no lock held here.
        const std::string error = cache.Error();
        if (OnWriteDone) OnWriteDone(this, error);
    }
    SetCurrentFile("");
}

} // namespace qb

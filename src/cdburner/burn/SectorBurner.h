// TSectorBurner: writes a stream of sectors to the drive as one track of a
// new session, and says what it wrote.
//
// It knows the drive (a TSCSIDevice) and the stream, nothing of images:
// whoever hands it a stream has laid the sectors out for the address it
// writes them at.  Burn primes the read-ahead cache and starts the burn
// thread, which prepares the drive (speed, write parameters, DVD
// reservation, power calibration), writes the stream with WRITE (10) at
// consecutive addresses, flushes the drive's cache, closes the session and
// reports through OnDone.
//
// The burn thread is the only user of the drive while it runs; the calling
// thread may read BytesWritten, CurrentFile(), BufferProgress() and the
// drive's buffer fields.  A burn stops cooperatively (Abort, or the burner's
// destruction); nothing is killed.
#pragma once

#include "CacheThread.h"
#include "ScsiDevice.h"
#include "SectorStream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {

// What the last burn wrote.
struct TWriteReport {
    uint32_t Start = 0;         // the first sector written to
    int64_t Sectors = 0;        // the sectors the stream (and its fill) held
    int64_t SectorsWritten = 0; // those the drive took
    bool SessionClosed = false; // the session was closed after them
    std::string Error;          // empty when the burn ended well
};

class TSectorBurner {
public:
    explicit TSectorBurner(TSCSIDevice &Drive);
    // A running burn is stopped and waited for (without further events).
    ~TSectorBurner();
    TSectorBurner(const TSectorBurner &) = delete;
    TSectorBurner &operator=(const TSectorBurner &) = delete;

    // The burn has ended (Error empty on success): raised on the burn
    // thread, or on the caller's when the burn cannot start.
    std::function<void(const std::string &Error)> OnDone;
    // The data is written; the drive's cache is flushed and the session
    // closed next (on the burn thread).
    std::function<void()> OnFinalizing;

    // Starts writing Source from sector Start on, followed by a fill of
    // 0xFF up to 300 sectors when FillToPostGap and the stream is shorter.
    // The drive must be held (HoldDrive) for this burn; it is released at
    // the burn's end.  Returns at once; false (after OnDone with the reason)
    // when the burn cannot start.
    bool Burn(std::unique_ptr<ISectorStream> Source, uint32_t Start, bool FillToPostGap);
    // Burn in its two steps: the read-ahead cache is started and primed
    // (false, after OnDone, when the stream fails before it is), then the
    // burn thread writes what it holds from Start on.  Meanwhile, if given,
    // runs on the caller's thread while the cache fills.
    bool Prime(std::unique_ptr<ISectorStream> Source, bool FillToPostGap,
               const std::function<void()> &Meanwhile = {});
    bool Write(uint32_t Start);
    // Asks a running burn to stop; it ends with "OPERATION ABORTED BY USER".
    void Abort();
    bool Burning() const { return Burning_.load(); }
    // Waits until the burn thread has ended (after OnDone); not to be called
    // from an OnDone handler.
    void Wait();
    // What the last burn wrote, once it has ended.
    TWriteReport LastWrite() const;
    std::string CurrentFile() const;

    // Read-ahead cache fill in percent (0 while no cache exists).
    int BufferProgress() const;
    // Held / CacheSize in percent, rounded to the nearest (halves to even).
    static int BufferPercent(int64_t Held, int64_t CacheSize);
    int64_t GetCacheSize() const { return CacheSize_; }
    void SetCacheSize(int64_t Value);

    // The drive's next writable address (CD: of its incomplete track).
    bool NextWritableAddress(uint32_t &Address);
    // The disc's last session was left open by a burn that did not end
    // (READ DISC INFORMATION: incomplete or damaged).
    bool LastSessionUnfinished();
    // Closes an unfinished last session as it stands (its track, then the
    // session).  False with the drive's LastError when the drive refuses,
    // the drive is held by another burn, or this burner is burning.
    bool CloseUnfinishedSession();
    // Closes the session, trying again within CloseRetryTime while the drive
    // answers "operation in progress" and neither a stop nor a lost disc or
    // drive ends it; then waits for the drive.  False with the close's own
    // explanation in Why.
    bool CloseSessionAndWait(std::string &Why);

    // Sectors written at HeadAt once the data is on the disc and flushed,
    // before the burn counts as done: on an overwritable medium the volume
    // descriptors that make the new session the disc's current one.  Kept
    // last, so that a burn cut before them leaves the disc as it was.  Set
    // after Prime, for the one burn that follows.
    void SetHead(uint32_t At, std::vector<uint8_t> Sectors);

    std::atomic<int64_t> BytesWritten{0};
    bool PerformOPC = false;
    // Close the session after the data (CD; DVD-R closes it by itself).
    bool FinalizeTrack = true;
    // Milliseconds between retries of a write the drive answered busy or
    // not ready (10000 tries), and between tries of a session close the
    // drive answered "operation in progress".
    uint32_t BusyRetryDelay = 10;
    uint32_t CloseRetryDelay = 1000;
    // How long a session close the drive answers "operation in progress" is
    // tried again.
    std::chrono::milliseconds CloseRetryTime{240000};
    // How long the writer waits for data from the read-ahead cache.
    std::chrono::milliseconds DataTimeout{std::chrono::minutes(10)};

private:
    void WriteThread(uint32_t Start, int64_t Sectors);
    void SetCurrentFile(const std::string &Path);

    TSCSIDevice &Drive_;
    int64_t CacheSize_ = 4194304;
    // The read-ahead cache of the running (or last) burn.  Released only on
    // the thread that owns the burner, so that progress can be read while
    // the burn runs.
    std::unique_ptr<TCacheThread> Cache_;
    int64_t Pending_ = 0; // the sectors the primed cache will deliver
    std::thread Thread_;
    std::atomic<bool> Burning_{false};
    std::atomic<bool> Stop_{false};
    mutable std::mutex Lock_; // CurrentFile_, Report_ and the event calls
    std::string CurrentFile_;
    TWriteReport Report_;
    uint32_t HeadAt_ = 0;
    std::vector<uint8_t> Head_;
};

} // namespace qb

// TCacheThread: the read-ahead cache between a stream of sectors and the
// burn thread.
//
// A producer thread turns the stream (for an image: the header sectors, then
// every file's data padded to whole sectors), followed for streams shorter
// than 300 sectors by a fill of 0xFF bytes, into blocks of at most 31
// sectors, queued first-in first-out.  Each part of the stream, and the
// fill, starts a block of its own.  The consumer (the burn thread) takes them with
// GetFirst.  At most BlockLimit - 1 blocks are queued; the producer lowers
// its priority as the queue fills.
//
// Contract:
//  * GetFirst returns the bytes copied (at most 63488), 0 at the end of the
//    data or after an abort, -1 when nothing is queued yet.
//  * Error() is empty while all is well; otherwise it is the text that ends
//    the burn ("CAN'T OPEN FILE ...", "OPERATION ABORTED BY USER", ...).
//  * Abort() stops the producer; the destructor aborts and joins, so a
//    destroyed cache never leaves its thread running.
//  * No wait is unbounded: a producer whose blocks are not taken for
//    StallTimeout gives up with an error, and GetFirst can wait for data
//    for a bounded time.
#pragma once

#include "SectorStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {

constexpr uint32_t CacheBlockBytes = 63488; // 31 sectors
constexpr int64_t PostGapBytes = 614400;    // 300 sectors

class TCacheThread {
public:
    struct TBlock {
        std::unique_ptr<uint8_t[]> Data;
        uint32_t Count = 0;
    };

    // Starts the producer on Source (none: an empty stream), which it owns
    // from now on.
    TCacheThread(int64_t CacheSize, std::unique_ptr<ISectorStream> Source, bool WritePostGap,
                 std::chrono::milliseconds StallTimeout = std::chrono::minutes(10));
    ~TCacheThread();
    TCacheThread(const TCacheThread &) = delete;
    TCacheThread &operator=(const TCacheThread &) = delete;

    // Copies the first queued block to Destination (room for 63488 bytes).
    // With Wait > 0 an empty queue is waited on for at most that long.
    int GetFirst(uint8_t *Destination,
                 std::chrono::milliseconds Wait = std::chrono::milliseconds(0));
    void Abort();
    // The consumer's failure text (replaces the current one); Abort() after it.
    void SetError(const std::string &Message);

    int BlockLimit() const { return BlockLimit_; }
    int64_t BytesCached() const { return BytesCached_.load(); }
    int64_t BytesRemaining() const { return BytesRemaining_.load(); }
    bool Ready() const { return Ready_.load(); }
    // Waits at most Wait for the cache to be ready (full, or the whole
    // stream read) or to have failed; true when either happened.
    bool WaitReady(std::chrono::milliseconds Wait);
    bool Finished() const { return Finished_.load(); }
    bool PadSmallImage() const { return PadSmallImage_; }
    int PriorityLevel() const { return PriorityLevel_.load(); } // 0 idle .. 3 normal
    int QueuedBlocks() const;
    std::string CurrentFile() const;
    std::string Error() const;

private:
    void Execute();
    void Produce();
    bool Push(TBlock &&Block, int64_t Cached);
    bool WaitForRoom();
    void Fail(const std::string &Message);
    void AbortCleanUp();
    void SetPriority(int Level);

    const int64_t CacheSize_;
    const int BlockLimit_;
    const bool PadSmallImage_;
    const std::chrono::milliseconds StallTimeout_;
    int64_t ImageSize_;
    std::unique_ptr<ISectorStream> Source_;

    mutable std::mutex Lock_;
    std::condition_variable Changed_;
    std::deque<TBlock> Blocks_;
    std::string Error_;
    std::chrono::steady_clock::time_point LastTaken_;

    std::atomic<int64_t> BytesCached_{0};
    std::atomic<int64_t> BytesRemaining_{0};
    std::atomic<bool> AbortFlag_{false};
    std::atomic<bool> Finished_{false};
    std::atomic<bool> Ready_{false};
    std::atomic<int> PriorityLevel_{2};
    int BaseNice_ = 0;
    bool CanRaise_ = false;

    std::thread Thread_;
};

} // namespace qb

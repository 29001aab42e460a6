/*
 * Runs a producer thread that reads the sector stream into blocks of up to 31 sectors and queues
 * them for the burn thread, which takes them with GetFirst. Produce fills and pushes blocks, and
 * after each read WaitForRoom slows it down and adjusts its nice value according to the queue
 * length. Execute then waits until every byte, the 0xFF fill included, has been taken before it
 * sets Finished_. Lock_ guards the queue, Error_, LastTaken_ and Source_, and Changed_ wakes both
 * sides when the queue, readiness or abort state changes.
 */
#include "CacheThread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr int64_t kSector = 2048;

int64_t StreamBytes(const std::unique_ptr<ISectorStream> &Source) {
    return Source ? Source->Sectors() * kSector : 0;
}

TCacheThread::TBlock NewBlock() {
    TCacheThread::TBlock b;
    b.Data = std::make_unique<uint8_t[]>(CacheBlockBytes);
    return b;
}

} // namespace

// Members initialise in declaration order, so ImageSize_ and PadSmallImage_ measure Source before
// Source_ takes it over. BlockLimit_ counts 64 KiB units: a CacheSize of 4194304 gives 64, so at
// most 63 blocks wait in the queue.
TCacheThread::TCacheThread(int64_t CacheSize, std::unique_ptr<ISectorStream> Source,
                           bool WritePostGap, std::chrono::milliseconds StallTimeout)
    : CacheSize_(CacheSize), BlockLimit_(static_cast<int>(CacheSize / 65536)),
      PadSmallImage_(WritePostGap && StreamBytes(Source) < PostGapBytes),
      StallTimeout_(StallTimeout), ImageSize_(StreamBytes(Source)), Source_(std::move(Source)) {
    BytesRemaining_ = ImageSize_;
    LastTaken_ = std::chrono::steady_clock::now();
    Thread_ = std::thread([this] { Execute(); });
}

TCacheThread::~TCacheThread() {
    Abort();
    if (Thread_.joinable()) Thread_.join();
}

void TCacheThread::Abort() {
    AbortFlag_ = true;
    Changed_.notify_all();
}

void TCacheThread::SetError(const std::string &Message) {
    std::lock_guard<std::mutex> g(Lock_);
    Error_ = Message;
}

int TCacheThread::QueuedBlocks() const {
    std::lock_guard<std::mutex> g(Lock_);
    return static_cast<int>(Blocks_.size());
}

std::string TCacheThread::CurrentFile() const {
    std::lock_guard<std::mutex> g(Lock_);
    return Source_ ? Source_->CurrentFile() : std::string();
}

std::string TCacheThread::Error() const {
    std::lock_guard<std::mutex> g(Lock_);
    return Error_;
}

bool TCacheThread::WaitReady(std::chrono::milliseconds Wait) {
    std::unique_lock<std::mutex> g(Lock_);
    return Changed_.wait_for(g, Wait, [&] { return Ready_.load() || !Error_.empty(); });
}

int TCacheThread::GetFirst(uint8_t *Destination, std::chrono::milliseconds Wait) {
    std::unique_lock<std::mutex> g(Lock_);
    if (BytesRemaining_ == 0 && Finished_) return 0;
    if (Blocks_.empty() && Wait.count() > 0)
        Changed_.wait_for(g, Wait, [&] { return !Blocks_.empty() || Finished_ || AbortFlag_; });
    // An empty queue means the end only after the producer has finished or after an abort;
    // otherwise -1 tells the caller to poll again.
    if (Blocks_.empty()) return Finished_ || AbortFlag_ ? 0 : -1;
    TBlock b = std::move(Blocks_.front());
    Blocks_.pop_front();
    std::memcpy(Destination, b.Data.get(), b.Count);
    BytesCached_ -= b.Count;
    BytesRemaining_ -= b.Count;
    LastTaken_ = std::chrono::steady_clock::now();
    g.unlock();
    Changed_.notify_all();
    return static_cast<int>(b.Count);
}

// Queues a block; false when the producer must stop.
bool TCacheThread::Push(TBlock &&Block, int64_t Cached) {
    {
        std::lock_guard<std::mutex> g(Lock_);
        Blocks_.push_back(std::move(Block));
        BytesCached_ += Cached;
    }
    Changed_.notify_all();
    // The block is queued even on abort; the false return makes Produce stop, and Execute's
    // AbortCleanUp then drops the block.
    return !AbortFlag_;
}

// Adjusts the priority to the queue length and waits while the queue is at
// its limit.  False on abort or when the consumer stopped taking blocks.
bool TCacheThread::WaitForRoom() {
    std::unique_lock<std::mutex> g(Lock_);
    const int q = static_cast<int>(Blocks_.size());
    // With BlockLimit_ 64, fewer than 16 queued blocks give level 3, fewer than 32 give level 2,
    // and anything more gives 1; at 63 the producer drops to level 0 and waits.
    const int level = q < BlockLimit_ / 4 ? 3 : q < BlockLimit_ / 2 ? 2 : 1;
    if (q < BlockLimit_ - 1) {
        g.unlock();
        SetPriority(level);
        return !AbortFlag_;
    }
    g.unlock();
    SetPriority(0);
    g.lock();
    // A full queue counts as ready, so the burn can start before the whole stream has been read.
    Ready_ = true;
    Changed_.notify_all();
    while (static_cast<int>(Blocks_.size()) >= BlockLimit_ - 1 && !AbortFlag_) {
        Changed_.wait_for(g, std::chrono::milliseconds(100));
        // GetFirst sets LastTaken_; a consumer that takes nothing for StallTimeout_ ends the wait
        // with an error instead of blocking it forever.
        if (std::chrono::steady_clock::now() - LastTaken_ > StallTimeout_) {
            if (Error_.empty()) Error_ = "THE WRITER STOPPED TAKING DATA";
            return false;
        }
    }
    return !AbortFlag_;
}

void TCacheThread::SetPriority(int Level) {
    if (PriorityLevel_.exchange(Level) == Level) return;
    // The thread's nice value follows the level only where it may be raised
    // back again; elsewhere the level stays a hint.
    if (!CanRaise_) return;
    // Niceness added to the thread's starting value: level 0 adds 10 and level 3 adds nothing.
    static const int offset[] = {10, 5, 2, 0};
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)),
                  BaseNice_ + offset[Level]);
}

void TCacheThread::Fail(const std::string &Message) {
    std::lock_guard<std::mutex> g(Lock_);
    if (Error_.empty()) Error_ = Message;
}

void TCacheThread::AbortCleanUp() {
    {
        std::lock_guard<std::mutex> g(Lock_);
        Blocks_.clear();
        BytesCached_ = 0;
        if (Error_.empty()) Error_ = "OPERATION ABORTED BY USER";
    }
    Finished_ = true;
    {
        std::lock_guard<std::mutex> g(Lock_);
        Ready_ = true;
    }
    Changed_.notify_all();
}

void TCacheThread::Execute() {
    errno = 0;
    BaseNice_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    rlimit rl{};
    // Root may always lower niceness again; otherwise RLIMIT_NICE must allow a nice value as low
    // as BaseNice_ before a lowered priority can be restored.
    CanRaise_ = ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &rl) == 0 &&
                                     20 - static_cast<int>(rl.rlim_cur) <= BaseNice_);
    // -1 matches no level, so the SetPriority(2) that follows really sets the nice value.
    PriorityLevel_ = -1;
    SetPriority(2);
    Produce();
    if (!Error().empty() || AbortFlag_) {
        AbortCleanUp();
        return;
    }
    std::unique_lock<std::mutex> g(Lock_);
    Ready_ = true;
    Changed_.notify_all();
    // Hand-over of the last blocks.
    while (BytesRemaining_ > 0 && !AbortFlag_) {
        Changed_.wait_for(g, std::chrono::milliseconds(100));
        // Blocks still queued with none taken for StallTimeout_ means the writer has stalled.
        if (!Blocks_.empty() && std::chrono::steady_clock::now() - LastTaken_ > StallTimeout_) {
            Error_ = "THE WRITER STOPPED TAKING DATA";
            break;
        }
        if (Blocks_.empty() && BytesRemaining_ > 0) {
            // Everything was handed over but the counts disagree with the
            // layout: nothing more will come.
            Error_ = "INTERNAL ERROR 0005";
            break;
        }
    }
    const bool failed = !Error_.empty() || AbortFlag_;
    g.unlock();
    if (failed) {
        AbortCleanUp();
        return;
    }
    Finished_ = true;
    Changed_.notify_all();
}

void TCacheThread::Produce() {
    // The stream, part by part: a block is queued when it is full or when
    // its part has ended, so that each part starts a block of its own.
    TBlock block;
    uint32_t fill = 0;
    constexpr uint32_t blockSectors = CacheBlockBytes / kSector;
    while (Source_) {
        if (!block.Data) {
            block = NewBlock();
            fill = 0;
        }
        // Room is counted in sectors because Read takes and returns sector counts; fill is always
        // a multiple of 2048.
        const uint32_t room = blockSectors - fill / kSector;
        const int64_t n = Source_->Read(block.Data.get() + fill, room);
        if (n < 0) {
            Fail(Source_->Error());
            return;
        }
        const uint32_t bytes = static_cast<uint32_t>(n) * kSector;
        fill += bytes;
        // A short read ends the current part, so the block is queued as it is and the next part
        // begins in a fresh block.
        const bool partEnded = static_cast<uint32_t>(n) < room;
        if (fill > 0 && (fill == CacheBlockBytes || partEnded)) {
            block.Count = fill;
            if (!Push(std::move(block), bytes)) return;
            block = TBlock{};
        } else {
            // For a block filled by reads of 20 and 11 sectors, this adds 40960 and Push adds the
            // last 22528, matching the 63488 that GetFirst subtracts.
            BytesCached_ += bytes;
        }
        if (n == 0) break;
        if (AbortFlag_ || !WaitForRoom()) return;
    }

    // Images shorter than 300 sectors are followed by a fill of 0xFF bytes.
    if (PadSmallImage_) {
        int64_t left = PostGapBytes - ImageSize_;
        // A 100-sector image leaves 409600 bytes, pushed as six full blocks and one of 28672;
        // BytesRemaining_ grows first so that Execute also waits for the fill.
        BytesRemaining_ += left;
        while (left > 0) {
            TBlock b = NewBlock();
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(CacheBlockBytes, left));
            std::memset(b.Data.get(), 0xFF, n);
            b.Count = n;
            if (!Push(std::move(b), n)) return;
            left -= n;
        }
    }
    // The stream is done with: its files are closed.
    std::lock_guard<std::mutex> g(Lock_);
    // Done under Lock_ because CurrentFile reads Source_ from other threads.
    Source_.reset();
}

} // namespace qb

// One virtual drive at work. The drive's state and disc live in memory and
// in the drive's live file, shared with the other processes using the drive
// (SharedState.h); a command takes the drive's locks, catches up with what
// another process changed, lets the handler run, and publishes what changed.
// The files at rest are written at the durable points only. The handlers
// (Cmd*.cpp) work on the members directly.
#pragma once

#include "Clock.h"
#include "DriveStore.h"
#include "ScsiTypes.h"
#include "SharedState.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace qb::vrec {

// A command block as the handlers read it.
struct Command {
    const uint8_t *cdb = nullptr;
    std::size_t cdbLength = 0;
    Direction direction = Direction::None;
    uint8_t *data = nullptr;
    std::size_t dataLength = 0;
    uint32_t timeoutMs = 0;

    uint8_t opcode() const { return cdb[0]; }
    uint8_t byte(std::size_t i) const { return i < cdbLength ? cdb[i] : 0; }
    uint16_t be16(std::size_t i) const { return static_cast<uint16_t>(byte(i) << 8 | byte(i + 1)); }
    uint32_t be24(std::size_t i) const {
        return static_cast<uint32_t>(byte(i)) << 16 | static_cast<uint32_t>(byte(i + 1)) << 8 |
               byte(i + 2);
    }
    uint32_t be32(std::size_t i) const {
        return static_cast<uint32_t>(byte(i)) << 24 | be24(i + 1);
    }
    // The data-out bytes offered by the initiator.
    std::size_t dataOutLength() const { return direction == Direction::Out ? dataLength : 0; }
};

class Drive {
public:
    Drive(const DriveStore &store, std::string name, std::shared_ptr<Clock> clock);
    // The end of the process's use: the files at rest catch up.
    ~Drive();
    Drive(const Drive &) = delete;
    Drive &operator=(const Drive &) = delete;

    const std::string &name() const { return name_; }
    CommandResult execute(const Command &cmd);

    // Around fork(): the drive's lock taken so that no other thread is in
    // the middle of a command, and given back in the parent and the child.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }

    // Runs `fn` on the drive with its locks held and its state current; what
    // it changes is saved at rest at once. Used by the management calls.
    // Throws VrecError when the drive is no longer in the store.
    template <class Fn> auto withLocked(Fn &&fn) {
        std::lock_guard<std::mutex> guard(mutex_);
        Turn turn(*this);
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, Drive &>>) {
            fn(*this);
            turn.finish(true);
        } else {
            auto result = fn(*this);
            turn.finish(true);
            return result;
        }
    }

    // Writes the files at rest when they lag behind the live state.
    void flush();

    // ---- for the handlers and the management calls (locks held) ----
    const DriveStore &store_;
    DriveConfig config;
    DriveState state;
    std::optional<Disc> disc;
    StoreSettings settings;
    int64_t now = 0;
    bool discDurable = false; // a durable point: data and state saved at rest, synced
    bool discCleared = false; // a full blank: the data file goes back to zeros
    int64_t waitAfterMs = 0;  // the command completes this long after it was accepted

    Clock &clock() { return *clock_; }
    DiscData &data();
    int64_t scaled(double seconds) const;
    // Progress of the running operation (0..65535), or nothing when idle.
    std::optional<uint16_t> operationProgress() const;
    void startOperation(OperationKind kind, double seconds);
    // A write in progress ends without its data: the disc left the drive or
    // is being blanked. Nothing of a simulated track or a cue sheet remains.
    void abortWrite();
    // The medium and speeds in effect: those of the disc's family, else of
    // the lowest family the drive takes.
    MediumFamily speedFamily() const;
    std::vector<uint32_t> writeSpeedsKbps() const; // fastest first, for the loaded medium
    uint32_t maxReadKbps() const;
    uint32_t currentWriteKbps() const;
    uint32_t currentReadKbps() const;
    // Buffer model: drains at the write speed, time scaled.
    void drainBuffer();
    uint64_t bufferCapacity() const { return static_cast<uint64_t>(config.bufferKiB) * 1024; }

private:
    // One command's hold on the drive: locked and current from construction,
    // published by finish(); a turn left without finish() (an exception)
    // drops what it changed.
    class Turn {
    public:
        explicit Turn(Drive &d);
        ~Turn();
        void finish(bool management);

    private:
        Drive &d_;
        bool done_ = false;
    };

    bool attach(); // false: the drive is no longer in the store
    void detach(); // closes everything; locks go with the descriptors
    void lock();   // the drive's command lock, across processes
    void unlock();
    void catchUp();    // reads what another process published
    void saveAtRest(); // the durable point: data synced, state files written
    bool sameDriveFiles() const;

    std::mutex mutex_;
    std::string name_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<DiscData> data_;
    std::unique_ptr<LiveFile> live_;
    int lockFd_ = -1;
    long pid_ = 0;           // the process that opened the descriptors
    uint64_t storeSeen_ = 0; // store generation the settings and config are from
    uint64_t liveSeen_ = 0;  // live generation the members are from; 0 = none
    DriveState shownState_;  // the state and disc as last published
    std::optional<Disc> shownDisc_;
    bool restKnown_ = false; // restDisc_ is the disc this process last saw at rest
    std::optional<Disc> restDisc_;
};

} // namespace qb::vrec

// One virtual drive at work: for each command it takes the drive's locks,
// re-reads its state from the store, lets the command handler run, and writes
// back what changed. The handlers (Cmd*.cpp) work on the members directly.
#pragma once

#include "Clock.h"
#include "DriveStore.h"
#include "ScsiTypes.h"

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

    const std::string &name() const { return name_; }
    CommandResult execute(const Command &cmd);

    // Runs `fn` on the drive with its locks held and its state fresh from the
    // store; saves what changed. Used by the management calls.
    template <class Fn> auto withLocked(Fn &&fn) {
        std::lock_guard<std::mutex> guard(mutex_);
        FileLock lock = store_.lockDrive(name_);
        load();
        if constexpr (std::is_void_v<std::invoke_result_t<Fn, Drive &>>) {
            fn(*this);
            save();
        } else {
            auto result = fn(*this);
            save();
            return result;
        }
    }

    // ---- for the handlers and the management calls (locks held) ----
    const DriveStore &store_;
    DriveConfig config;
    DriveState state;
    std::optional<Disc> disc;
    StoreSettings settings;
    int64_t now = 0;
    bool discDurable = false; // fsync data and metadata when saving
    bool discCleared = false; // a full blank: the data file goes back to zeros
    int64_t waitAfterMs = 0;  // the command completes this long after it was accepted

    Clock &clock() { return *clock_; }
    DiscData &data();
    int64_t scaled(double seconds) const;
    // Progress of the running operation (0..65535), or nothing when idle.
    std::optional<uint16_t> operationProgress() const;
    void startOperation(OperationKind kind, double seconds);
    // The medium and speeds in effect.
    std::vector<uint32_t> writeSpeedsKbps() const; // fastest first, for the loaded medium
    uint32_t maxReadKbps() const;
    uint32_t currentWriteKbps() const;
    uint32_t currentReadKbps() const;
    // Buffer model: drains at the write speed, time scaled.
    void drainBuffer();
    uint64_t bufferCapacity() const { return static_cast<uint64_t>(config.bufferKiB) * 1024; }

    void load();
    void save();

private:
    std::mutex mutex_;
    std::string name_;
    std::shared_ptr<Clock> clock_;
    std::unique_ptr<DiscData> data_;
    std::string loadedState_, loadedDisc_;
    bool hadDisc_ = false;
};

} // namespace qb::vrec

#include "Drive.h"

#include "Commands.h"
#include "VrecError.h"

#include <algorithm>
#include <cmath>

namespace qb::vrec {

Drive::Drive(const DriveStore &store, std::string name, std::shared_ptr<Clock> clock)
    : store_(store), name_(std::move(name)), clock_(std::move(clock)) {}

CommandResult Drive::execute(const Command &cmd) {
    CommandResult result;
    int64_t wait = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!store_.hasDrive(name_)) { // removed by a reset: as good as unplugged
            result.transport = Transport::NoDevice;
            result.residual = cmd.dataLength;
            return result;
        }
        try {
            FileLock lock = store_.lockDrive(name_);
            load();
            result = dispatchCommand(*this, cmd);
            save();
            wait = waitAfterMs;
        } catch (const std::exception &) {
            // The store failed under us (disk full, files edited badly): the
            // drive reports an internal failure rather than pretending.
            data_.reset();
            result = check(cmd, SenseKey::HardwareError, asc::InternalFailure, 0x00);
            wait = 0;
        }
    }
    if (result.transport == Transport::Delivered && wait > 0) {
        const int64_t timeout = cmd.timeoutMs;
        if (timeout > 0 && wait > timeout) {
            clock_->sleepMs(timeout);
            result.transport = Transport::TimedOut;
        } else {
            clock_->sleepMs(wait);
        }
    }
    return result;
}

void Drive::load() {
    settings = store_.settings();
    config = store_.loadConfig(name_);
    state = store_.loadState(name_);
    disc = store_.loadDisc(name_);
    loadedState_ = state.toFile().serialize();
    loadedDisc_ = disc ? disc->toFile().serialize() : std::string();
    hadDisc_ = disc.has_value();
    data_.reset();
    discDurable = false;
    discCleared = false;
    waitAfterMs = 0;
    now = clock_->nowMs();
}

void Drive::save() {
    if (disc) {
        if (discCleared) data().clear();
        // Blocks written by earlier commands are on disk only once synced.
        if (discDurable) data().sync();
        const std::string text = disc->toFile().serialize();
        if (text != loadedDisc_ || discDurable || discCleared)
            store_.saveDisc(name_, *disc, discDurable);
        loadedDisc_ = text;
    } else if (hadDisc_) {
        data_.reset();
        store_.removeDisc(name_);
    }
    hadDisc_ = disc.has_value();
    const std::string text = state.toFile().serialize();
    if (text != loadedState_) store_.saveState(name_, state, discDurable);
    loadedState_ = text;
    data_.reset();
}

DiscData &Drive::data() {
    if (!data_) data_ = std::make_unique<DiscData>(store_.discDataPath(name_));
    return *data_;
}

int64_t Drive::scaled(double seconds) const {
    return static_cast<int64_t>(std::llround(seconds * 1000.0 * settings.timeScale));
}

std::optional<uint16_t> Drive::operationProgress() const {
    if (state.op.kind == OperationKind::None) return std::nullopt;
    const int64_t elapsed = now - state.op.startMs;
    if (elapsed >= state.op.durationMs) return std::nullopt;
    if (elapsed <= 0) return 0;
    return static_cast<uint16_t>(std::min<int64_t>(65535, elapsed * 65536 / state.op.durationMs));
}

void Drive::startOperation(OperationKind kind, double seconds) {
    state.op.kind = kind;
    state.op.startMs = now;
    state.op.durationMs = scaled(seconds);
    if (state.op.durationMs <= 0) state.op = Operation{};
}

std::vector<uint32_t> Drive::writeSpeedsKbps() const {
    std::vector<uint32_t> out;
    const bool dvd = disc ? !disc->isCd() : !config.readsOrWrites(true);
    for (uint16_t x : dvd ? config.dvdWriteSpeeds : config.cdWriteSpeeds)
        out.push_back(dvd ? dvdKbps(x) : cdKbps(x));
    std::sort(out.rbegin(), out.rend());
    return out;
}

uint32_t Drive::maxReadKbps() const {
    const bool dvd = disc ? !disc->isCd() : !config.readsOrWrites(true);
    return dvd ? dvdKbps(config.dvdReadSpeed) : cdKbps(config.cdReadSpeed);
}

uint32_t Drive::currentWriteKbps() const {
    const std::vector<uint32_t> speeds = writeSpeedsKbps();
    if (speeds.empty()) return 0;
    if (state.writeKbps == 0) return speeds.front();
    // The fastest supported speed not above the one asked for; else the slowest.
    for (uint32_t s : speeds)
        if (s <= state.writeKbps) return s;
    return speeds.back();
}

uint32_t Drive::currentReadKbps() const {
    const uint32_t max = maxReadKbps();
    return state.readKbps == 0 ? max : std::min(max, state.readKbps);
}

void Drive::drainBuffer() {
    const int64_t elapsed = std::max<int64_t>(0, now - state.bufferStampMs);
    state.bufferStampMs = std::max(now, state.bufferStampMs);
    if (state.bufferBytes == 0) return;
    if (settings.timeScale <= 0) {
        state.bufferBytes = 0;
        return;
    }
    // kB/s is bytes per millisecond; a scaled clock drains proportionally faster.
    const double drained = static_cast<double>(elapsed) * currentWriteKbps() / settings.timeScale;
    state.bufferBytes = drained >= static_cast<double>(state.bufferBytes)
                            ? 0
                            : state.bufferBytes - static_cast<uint64_t>(drained);
}

} // namespace qb::vrec

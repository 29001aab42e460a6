#include "Drive.h"

#include "Commands.h"
#include "ProcessId.h"
#include "VrecError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::vrec {

namespace {
struct DriveGone : VrecError {
    using VrecError::VrecError;
};
} // namespace

Drive::Drive(const DriveStore &store, std::string name, std::shared_ptr<Clock> clock)
    : store_(store), name_(std::move(name)), clock_(std::move(clock)) {}

Drive::~Drive() {
    try {
        flush();
    } catch (const std::exception &) {
        // Nothing to tell anyone at this point; the files keep the last durable state.
    }
    detach();
}

CommandResult Drive::execute(const Command &cmd) {
    CommandResult result;
    int64_t wait = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        try {
            Turn turn(*this);
            result = dispatchCommand(*this, cmd);
            wait = waitAfterMs;
            turn.finish(false);
        } catch (const DriveGone &) {
            // Removed by a reset: as good as unplugged.
            result.transport = Transport::NoDevice;
            result.residual = cmd.dataLength;
            return result;
        } catch (const std::exception &) {
            // The store failed under us (disk full, files edited badly): the
            // drive reports an internal failure rather than pretending.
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

Drive::Turn::Turn(Drive &d) : d_(d) {
    if (!d_.attach()) throw DriveGone("no drive " + d_.name_ + " in the store");
    d_.lock();
    try {
        d_.catchUp();
    } catch (...) {
        d_.unlock();
        throw;
    }
    d_.discDurable = false;
    d_.discCleared = false;
    d_.waitAfterMs = 0;
    d_.now = d_.clock_->nowMs();
}

Drive::Turn::~Turn() {
    if (done_) return;
    d_.liveSeen_ = 0; // half-done changes are dropped: the next turn reads the live state
    d_.unlock();
}

void Drive::Turn::finish(bool management) {
    Drive &d = d_;
    const bool changed = d.discCleared || !(d.state == d.shownState_) || d.disc != d.shownDisc_;
    // Durable points: what the handlers marked, the tray, the disc coming or
    // going, faults armed or fired, and every change a management call makes.
    const bool durable = d.discDurable || d.discCleared || (management && changed) ||
                         d.state.trayOpen != d.shownState_.trayOpen ||
                         !(d.state.faults == d.shownState_.faults) ||
                         d.disc.has_value() != d.shownDisc_.has_value();
    if (d.discCleared && d.disc) d.data().clear();
    if (changed) {
        d.liveSeen_ = d.live_->write(d.state, d.disc);
        d.shownState_ = d.state;
        d.shownDisc_ = d.disc;
    }
    if (durable) d.saveAtRest();
    done_ = true;
    d.unlock();
}

bool Drive::attach() {
    if (live_ && pid_ != ProcessId()) {
        // A forked child: descriptors of its own, so that its locks are its own.
        data_.reset();
        live_.reset();
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        liveSeen_ = 0;
    }
    const uint64_t generation = store_.generation();
    if (live_ && generation == storeSeen_) return true;
    // Drives came or went, or the settings changed.
    if (!store_.hasDrive(name_)) {
        detach();
        return false;
    }
    if (live_ && !sameDriveFiles()) detach(); // removed and made again: a new drive
    settings = store_.settings();
    config = store_.loadConfig(name_);
    storeSeen_ = generation;
    if (live_) return true;

    lockFd_ = ::open((store_.driveDir(name_) / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) throw VrecError("cannot open the lock of drive " + name_);
    pid_ = ProcessId();
    lock();
    try {
        live_ = std::make_unique<LiveFile>(store_.driveDir(name_) / "live");
        if (live_->join()) {
            // Nobody else uses the drive: it is what its files say.
            state = store_.loadState(name_);
            disc = store_.loadDisc(name_);
            liveSeen_ = live_->write(state, disc);
            live_->markDurable(liveSeen_);
            shownState_ = state;
            shownDisc_ = disc;
            restDisc_ = disc;
            restKnown_ = true;
        } else {
            liveSeen_ = 0;
        }
    } catch (...) {
        unlock();
        detach();
        throw;
    }
    unlock();
    return true;
}

bool Drive::sameDriveFiles() const {
    struct stat mine {
    }, onDisk{};
    return ::fstat(lockFd_, &mine) == 0 &&
           ::stat((store_.driveDir(name_) / "lock").c_str(), &onDisk) == 0 &&
           mine.st_ino == onDisk.st_ino && mine.st_dev == onDisk.st_dev;
}

void Drive::detach() {
    data_.reset();
    live_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    liveSeen_ = 0;
    restKnown_ = false;
}

void Drive::lock() {
    while (::flock(lockFd_, LOCK_EX) != 0)
        if (errno != EINTR) throw VrecError("cannot lock drive " + name_);
}

void Drive::unlock() {
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
}

void Drive::catchUp() {
    const uint64_t g = live_->generation();
    if (g == liveSeen_ && liveSeen_ != 0) return;
    live_->read(state, disc);
    liveSeen_ = g;
    shownState_ = state;
    shownDisc_ = disc;
}

void Drive::saveAtRest() {
    if (disc) {
        // The blocks first, then the metadata that says they are there.
        data().sync();
        store_.saveDisc(name_, *disc, true);
    } else {
        store_.removeDisc(name_);
    }
    store_.saveState(name_, state, true);
    live_->markDurable(liveSeen_);
    restDisc_ = disc;
    restKnown_ = true;
}

void Drive::flush() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!live_ || pid_ != ProcessId()) return;
    // A drive removed, or removed and made again under the same name by a
    // reset, is not the one this process held: what it held goes nowhere.
    if (store_.generation() != storeSeen_ && (!store_.hasDrive(name_) || !sameDriveFiles())) return;
    lock();
    try {
        if (live_->generation() != live_->durableGeneration()) {
            catchUp();
            if (restKnown_ && disc == restDisc_) {
                // Only the drive's own state moved on (polling, speeds, the
                // buffer): the disc at rest is still this one.
                store_.saveState(name_, state, false);
                live_->markDurable(liveSeen_);
            } else {
                saveAtRest();
            }
        }
    } catch (...) {
        unlock();
        throw;
    }
    unlock();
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

void Drive::abortWrite() {
    state.testWriteActive = false;
    state.sao = SessionAtOnce{};
}

MediumFamily Drive::speedFamily() const {
    return disc ? disc->family() : config.idleFamily();
}

std::vector<uint32_t> Drive::writeSpeedsKbps() const {
    std::vector<uint32_t> out;
    const MediumFamily family = speedFamily();
    for (uint16_t x : config.writeSpeeds(family))
        out.push_back(familyKbps(family, x));
    std::sort(out.rbegin(), out.rend());
    return out;
}

uint32_t Drive::maxReadKbps() const {
    const MediumFamily family = speedFamily();
    return familyKbps(family, config.readSpeed(family));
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

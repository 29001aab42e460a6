/*
 * Implements the recorder on top of a DriveStore. Each call first turns a name or
 * "adapter:target:lun" address into a drive name, using a directory of names and addresses that is
 * rebuilt only when the store's generation changes. It then works on a Drive object, which is
 * created on first use and kept in drives_, inside that drive's withLocked. mapMutex_ guards both
 * drives_ and the directory. It is always released before a drive's own lock is taken, so a slow
 * command never blocks lookups for other drives. Management calls throw VrecError when they
 * refuse; execute reports NoDevice instead.
 */
#include "VirtualRecorder.h"

#include "Drive.h"
#include "ImageExport.h"
#include "KeyValueFile.h"

#include <algorithm>

namespace qb::vrec {

VirtualRecorder::VirtualRecorder(std::filesystem::path store, std::shared_ptr<Clock> clock)
    : store_(std::move(store)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
}

VirtualRecorder::~VirtualRecorder() = default;

Drive &VirtualRecorder::drive(const std::string &name) {
    std::lock_guard<std::mutex> guard(mapMutex_);
    // operator[] inserts an empty slot for an unknown name, and the Drive is built only then.
    // Entries are not erased in this file, so the returned reference stays valid after the guard
    // is released.
    auto &slot = drives_[name];
    if (!slot) slot = std::make_unique<Drive>(store_, name, clock_);
    return *slot;
}

void VirtualRecorder::lockForFork() {
    // The map mutex is taken before any drive lock, so no Drive can be added while the drives are
    // being locked. unlockAfterFork releases the locks in the reverse order.
    mapMutex_.lock();
    for (auto &[name, d] : drives_)
        d->lockForFork();
}

void VirtualRecorder::unlockAfterFork() {
    for (auto &[name, d] : drives_)
        d->unlockAfterFork();
    mapMutex_.unlock();
}

void VirtualRecorder::refreshDirectory() {
    // Called with mapMutex_ held.
    const uint64_t generation = store_.generation();
    // directoryValid_ covers the first call, when the generation may already equal
    // directorySeen_'s initial 0.
    if (directoryValid_ && generation == directorySeen_) return;
    directory_.clear();
    for (const std::string &n : store_.driveNames()) {
        std::optional<ScsiAddress> address;
        try {
            // Only VrecError is absorbed here; any other exception from loadConfig leaves the
            // directory half-built and propagates.
            address = store_.loadConfig(n).address;
        } catch (const VrecError &) {
            // A drive whose configuration can't be read has no address.
        }
        directory_.emplace_back(n, address);
    }
    directorySeen_ = generation;
    directoryValid_ = true;
}

std::optional<std::string> VirtualRecorder::findDrive(const std::string &nameOrAddress) {
    std::lock_guard<std::mutex> guard(mapMutex_);
    refreshDirectory();
    // Names are matched before addresses. A drive literally named "0:1:0" therefore wins over
    // another drive whose address is 0:1:0.
    for (const auto &[name, address] : directory_)
        if (name == nameOrAddress) return name;
    ScsiAddress wanted;
    // Text that is neither a known name nor a parsable address resolves to nothing.
    if (!parseAddress(nameOrAddress, wanted)) return std::nullopt;
    for (const auto &[name, address] : directory_)
        if (address && *address == wanted) return name;
    return std::nullopt;
}

std::string VirtualRecorder::requireDrive(const std::string &nameOrAddress) {
    auto name = findDrive(nameOrAddress);
    if (!name) throw VrecError("no drive '" + nameOrAddress + "' (see 'quarnel-vdrive list')");
    return *name;
}

std::unique_ptr<FileLock> VirtualRecorder::holdDrive(const ScsiAddress &address) {
    return store_.holdDrive(requireDrive(addressText(address)));
}

CommandResult VirtualRecorder::execute(const ScsiAddress &address, const CommandBlock &block) {
    auto name = findDrive(addressText(address));
    if (!name) {
        CommandResult r;
        r.transport = Transport::NoDevice;
        // Nothing was transferred, so the residual is the whole buffer length.
        r.residual = block.dataLength;
        return r;
    }
    return execute(*name, block);
}

CommandResult VirtualRecorder::execute(const std::string &name, const CommandBlock &block) {
    Command cmd;
    cmd.cdb = block.cdb;
    cmd.cdbLength = block.cdbLength;
    cmd.direction = block.direction;
    cmd.data = block.data;
    // A null buffer counts as a zero-length transfer whatever length the caller passed.
    cmd.dataLength = block.data ? block.dataLength : 0;
    cmd.timeoutMs = block.timeoutMs;
    // Only an exact, current drive name is accepted here. An address string such as "0:1:0"
    // resolves to another name and gets NoDevice, as does a name that a store reset has since
    // removed.
    if (findDrive(name) != name) {
        CommandResult r;
        r.transport = Transport::NoDevice;
        r.residual = cmd.dataLength;
        return r;
    }
    return drive(name).execute(cmd);
}

void VirtualRecorder::flush() {
    std::vector<Drive *> all;
    {
        std::lock_guard<std::mutex> guard(mapMutex_);
        for (auto &[name, d] : drives_)
            all.push_back(d.get());
    }
    for (Drive *d : all)
        d->flush();
}

std::vector<DriveInfo> VirtualRecorder::drives() {
    std::vector<DriveInfo> out;
    // Each entry comes from status(), which takes that drive's lock in turn, so the list is not
    // one atomic snapshot.
    for (const std::string &n : store_.driveNames())
        out.push_back(status(n).info);
    return out;
}

void VirtualRecorder::addDrive(const DriveConfig &config) {
    // The store-wide lock is held across the change so that processes sharing the store serialize
    // their edits.
    FileLock lock = store_.lockStore();
    store_.addDrive(config);
}

namespace {
// A disc has gone in and the tray closed: the host sees a unit attention and
// a new-media event, and nothing of the previous disc's operation remains.
void discLoaded(Drive &d, Disc disc) {
    d.disc = std::move(disc);
    d.discDurable = true;
    d.state.trayOpen = false;
    d.state.unitAttention = true;
    d.state.mediaEvent = kNewMedia;
    d.state.op = Operation{};
    d.abortWrite();
    d.state.bufferBytes = 0;
    d.state.readKbps = d.state.writeKbps = 0;
}

// The disc has been taken out: the tray stays open and empty.
void discTakenOut(Drive &d) {
    // A removal event is posted only if the tray was closed. Taking a disc from an already open
    // tray adds none, since eject already posted one when it opened.
    if (!d.state.trayOpen) d.state.mediaEvent = kMediaRemoval;
    d.disc.reset();
    d.discCleared = true;
    d.state.trayOpen = true;
    d.state.op = Operation{};
    d.abortWrite();
    d.state.bufferBytes = 0;
}
} // namespace

void VirtualRecorder::insert(const std::string &nameOrAddress, MediumKind kind,
                             const InsertOptions &options) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) {
        // Checks run in a fixed order: lost drive, then medium kind, then prevented removal. The
        // last applies only with the tray closed, because an open tray can always take a disc.
        if (d.state.faults.driveLost) throw VrecError("drive " + name + " is lost (fault)");
        if (!d.config.accepts(kind))
            throw VrecError("drive " + name + " does not take " + std::string(mediumName(kind)));
        if (d.state.preventRemoval && !d.state.trayOpen)
            throw VrecError("drive " + name + ": medium removal is prevented");
        Disc disc(kind, options.cdLength);
        if (options.blocks) {
            // For example, blocks = 1000 on a medium of capacity 359847 limits the disc to 1000
            // blocks, while a value above the capacity is refused. 0 keeps the full size.
            if (options.blocks > disc.capacity())
                throw VrecError(std::to_string(options.blocks) + " blocks is more than a " +
                                std::string(mediumName(kind)) + " holds (" +
                                std::to_string(disc.capacity()) + ")");
            disc.limitCapacity(options.blocks);
        }
        d.discCleared = true;
        discLoaded(d, std::move(disc));
    });
}

void VirtualRecorder::eject(const std::string &nameOrAddress) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) {
        if (d.state.faults.driveLost) throw VrecError("drive " + name + " is lost (fault)");
        // Refused whenever removal is prevented, even with the tray already open. The disc itself
        // stays in; only the tray opens.
        if (d.state.preventRemoval)
            throw VrecError("drive " + name + ": medium removal is prevented");
        if (!d.state.trayOpen && d.disc) d.state.mediaEvent = kMediaRemoval;
        d.state.trayOpen = true;
        d.abortWrite();
    });
}

namespace {
// Copies the recorded blocks, a few hundred at a time; what lies beyond
// the recorded extent was never written and reads as zeros anyway.
void copyBlocks(DiscData &from, DiscData &to, uint32_t blocks) {
    constexpr uint32_t kChunk = 256;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(kChunk) * kBlockSize);
    for (uint32_t lba = 0; lba < blocks; lba += kChunk) {
        // For example, blocks = 600 copies 256, 256, then 88 blocks; blocks = 0 copies nothing.
        const uint32_t n = std::min(kChunk, blocks - lba);
        from.read(lba, n, buffer.data());
        to.write(lba, n, buffer.data());
    }
}
} // namespace

void VirtualRecorder::shelveDisc(const std::string &nameOrAddress,
                                 const std::filesystem::path &folder) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) {
        if (d.state.faults.driveLost) throw VrecError("drive " + name + " is lost (fault)");
        if (d.state.preventRemoval)
            throw VrecError("drive " + name + ": medium removal is prevented");
        if (!d.disc) throw VrecError("drive " + name + " holds no disc");
        std::filesystem::create_directories(folder);
        // Only blocks up to the recorded extent are exported; the metadata file then records the
        // disc's state.
        exportImage(store_.discDataPath(name), d.disc->recordedExtent(), folder / "disc.data");
        d.disc->toFile().save(folder / "disc.meta", true);
        // The drive is emptied only after both files were written. A throw from the export or the
        // save leaves the disc in the drive.
        discTakenOut(d);
    });
}

void VirtualRecorder::unshelveDisc(const std::string &nameOrAddress,
                                   const std::filesystem::path &folder) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) {
        if (d.state.faults.driveLost) throw VrecError("drive " + name + " is lost (fault)");
        if (d.state.preventRemoval && !d.state.trayOpen)
            throw VrecError("drive " + name + ": medium removal is prevented");
        // Both files, before anything of the drive's own disc is touched.
        if (!std::filesystem::exists(folder / "disc.meta") ||
            !std::filesystem::exists(folder / "disc.data"))
            throw VrecError("no shelved disc in " + folder.string());
        // The metadata is parsed and the medium kind checked before the drive's data is cleared,
        // so a bad or unsuitable shelf leaves the current disc untouched.
        Disc disc = Disc::fromFile(KeyValueFile::load(folder / "disc.meta"));
        if (!d.config.accepts(disc.kind()))
            throw VrecError("drive " + name + " does not take " +
                            std::string(mediumName(disc.kind())));
        // The shelf opens before the drive's blocks go; a copy that fails
        // half-way leaves an open, empty tray, never the old disc's record
        // over blocks it no longer has.
        DiscData shelf(folder / "disc.data");
        d.data().clear();
        try {
            copyBlocks(shelf, d.data(), disc.recordedExtent());
        } catch (...) {
            discTakenOut(d);
            d.data().clear();
            throw;
        }
        discLoaded(d, std::move(disc));
    });
}

void VirtualRecorder::load(const std::string &nameOrAddress) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) {
        if (d.state.faults.driveLost) throw VrecError("drive " + name + " is lost (fault)");
        // Closing a closed tray does nothing. Closing an empty tray raises no unit attention,
        // since no medium arrived.
        if (d.state.trayOpen) {
            d.state.trayOpen = false;
            if (d.disc) {
                d.state.unitAttention = true;
                d.state.mediaEvent = kNewMedia;
            }
        }
    });
}

DriveStatus VirtualRecorder::status(const std::string &nameOrAddress) {
    const std::string name = requireDrive(nameOrAddress);
    // The snapshot is taken under the drive lock, so tray, state, disc and progress are consistent
    // with one another.
    return drive(name).withLocked([&](Drive &d) {
        DriveStatus s;
        s.info.name = name;
        s.info.config = d.config;
        s.info.trayOpen = d.state.trayOpen;
        s.info.removalPrevented = d.state.preventRemoval;
        s.info.lost = d.state.faults.driveLost;
        if (d.disc) s.info.medium = d.disc->kind();
        s.state = d.state;
        s.disc = d.disc;
        s.progress = d.operationProgress();
        return s;
    });
}

FaultPlan VirtualRecorder::faults(const std::string &nameOrAddress) {
    return status(nameOrAddress).state.faults;
}

void VirtualRecorder::setFaults(const std::string &nameOrAddress, const FaultPlan &plan) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) { d.state.faults = plan; });
}

void VirtualRecorder::applyFaults(const std::string &nameOrAddress,
                                  const std::vector<std::string> &words) {
    const std::string name = requireDrive(nameOrAddress);
    drive(name).withLocked([&](Drive &d) { applyFaultWords(d.state.faults, words); });
}

uint32_t VirtualRecorder::writeImage(const std::string &nameOrAddress,
                                     const std::filesystem::path &file) {
    const std::string name = requireDrive(nameOrAddress);
    return drive(name).withLocked([&](Drive &d) {
        if (!d.disc) throw VrecError("drive " + name + " has no disc");
        const uint32_t blocks = d.disc->recordedExtent();
        // An empty disc is refused rather than producing a zero-length image.
        if (blocks == 0)
            throw VrecError("the disc in drive " + name + " has nothing written on it");
        exportImage(store_.discDataPath(name), blocks, file);
        return blocks;
    });
}

double VirtualRecorder::timeScale() const {
    return store_.settings().timeScale;
}

void VirtualRecorder::setTimeScale(double scale) {
    // The negated comparison rejects NaN as well as negative values.
    if (!(scale >= 0)) throw VrecError("time scale must be 0 or more");
    // Settings are read, changed and saved under the store lock, so concurrent writers in other
    // processes do not overwrite each other's changes.
    FileLock lock = store_.lockStore();
    StoreSettings s = store_.settings();
    s.timeScale = scale;
    store_.saveSettings(s);
}

void VirtualRecorder::reset() {
    // Drive objects stay: the store's generation tells them to look again.
    store_.reset();
}

} // namespace qb::vrec

/*
 * Lays out the virtual drive store on disk: a root with store.conf, a store-wide lock and a shared
 * generation counter, and one directory per drive holding drive.conf, state, disc.meta and
 * disc.data. Cross-process exclusion comes from flock on lock files that stay open for as long as
 * a FileLock lives. The generation is raised after each change that other processes must reread.
 * DiscData reads and writes disc.data in blocks, and a block never written reads as zeros.
 */
#include "DriveStore.h"

#include "VrecError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qb::vrec {

namespace {
std::string errnoText() {
    // Called straight after the failing call, before anything else can change errno.
    return std::strerror(errno);
}
} // namespace

FileLock::FileLock(const fs::path &path) {
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started by exec.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw VrecError("cannot open lock " + path.string() + ": " + errnoText());
    // Blocks until the exclusive lock is granted and retries when a signal interrupts the wait.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saves errno before close, which could overwrite it.
        int e = errno;
        ::close(fd_);
        throw VrecError("cannot lock " + path.string() + ": " + std::strerror(e));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the flock
}

std::unique_ptr<FileLock> FileLock::tryLock(const fs::path &path) {
    std::unique_ptr<FileLock> lock(new FileLock());
    lock->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock->fd_ < 0) throw VrecError("cannot open lock " + path.string() + ": " + errnoText());
    // Non-blocking. The loop repeats only when interrupted.
    while (::flock(lock->fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Held elsewhere: returns null, and destroying `lock` closes the descriptor.
        if (errno == EWOULDBLOCK) return nullptr;
        throw VrecError("cannot lock " + path.string() + ": " + errnoText());
    }
    return lock;
}

DiscData::DiscData(const fs::path &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw VrecError("cannot open " + path.string() + ": " + errnoText());
}

DiscData::~DiscData() {
    if (fd_ >= 0) ::close(fd_);
}

void DiscData::read(uint32_t lba, uint32_t count, uint8_t *out) {
    std::size_t want = static_cast<std::size_t>(count) * kBlockSize;
    off_t at = static_cast<off_t>(lba) * kBlockSize;
    std::size_t done = 0;
    while (done < want) {
        // pread may return fewer bytes than asked, so the loop continues from where the last read
        // ended.
        ssize_t n = ::pread(fd_, out + done, want - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw VrecError("cannot read " + path_.string() + ": " + errnoText());
        }
        // For example, with a file 4 blocks long, reading blocks 2 to 5 copies blocks 2 and 3 and
        // fills the last two with zeros.
        if (n == 0) { // past the end of the sparse file: never written
            std::memset(out + done, 0, want - done);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

void DiscData::write(uint32_t lba, uint32_t count, const uint8_t *in) {
    std::size_t want = static_cast<std::size_t>(count) * kBlockSize;
    off_t at = static_cast<off_t>(lba) * kBlockSize;
    std::size_t done = 0;
    while (done < want) {
        // pwrite may write fewer bytes than asked, so the loop finishes the rest. Writing beyond
        // the end extends the file, and any gap reads back as zeros.
        ssize_t n = ::pwrite(fd_, in + done, want - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw VrecError("cannot write " + path_.string() + ": " + errnoText());
        }
        done += static_cast<std::size_t>(n);
    }
}

void DiscData::sync() {
    if (::fsync(fd_) != 0) throw VrecError("cannot sync " + path_.string() + ": " + errnoText());
}

void DiscData::clear() {
    // Truncating to zero length makes every block read as zeros through the end-of-file path in
    // read.
    if (::ftruncate(fd_, 0) != 0)
        throw VrecError("cannot clear " + path_.string() + ": " + errnoText());
}

DriveStore::DriveStore(fs::path root) : root_(std::move(root)) {
    std::error_code ec;
    fs::create_directories(root_ / "drives", ec);
    if (ec) throw VrecError("cannot create store " + root_.string() + ": " + ec.message());
    // Raised by saveSettings, addDrive and reset so that other processes notice the change.
    generation_ = std::make_unique<SharedCounter>(root_ / "store.live");
    // The store lock is held until the constructor returns, so only one process at a time can set
    // up a store.
    FileLock lock = lockStore();
    // A missing store.conf marks a first run. The default drive is added only if no drive
    // directory already exists.
    if (!fs::exists(root_ / "store.conf")) {
        saveSettings(StoreSettings{});
        if (driveNames().empty()) createDefaultSet();
    }
}

fs::path DriveStore::defaultPath() {
    // Order of precedence: QUARNELBURN_VDRIVE as the whole path, then QUARNELBURN_HOME, then
    // XDG_DATA_HOME/QuarnelBurn, then HOME/.local/share/QuarnelBurn, and finally the current
    // directory.
    if (const char *v = std::getenv("QUARNELBURN_VDRIVE"); v && *v) return v;
    fs::path home;
    if (const char *h = std::getenv("QUARNELBURN_HOME"); h && *h) {
        home = h;
    } else if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x) {
        home = fs::path(x) / "QuarnelBurn";
    } else {
        const char *u = std::getenv("HOME");
        home = fs::path(u && *u ? u : ".") / ".local" / "share" / "QuarnelBurn";
    }
    return home / "vdrive";
}

fs::path DriveStore::driveDir(const std::string &name) const {
    return root_ / "drives" / name;
}
fs::path DriveStore::discDataPath(const std::string &name) const {
    return driveDir(name) / "disc.data";
}

StoreSettings DriveStore::settings() const {
    StoreSettings s;
    const fs::path p = root_ / "store.conf";
    // With no store.conf the settings are the defaults. A time scale of zero is accepted; only a
    // negative one is refused.
    if (!fs::exists(p)) return s;
    KeyValueFile f = KeyValueFile::load(p);
    const std::string scale = f.text("time_scale", "1");
    try {
        s.timeScale = std::stod(scale);
    } catch (const std::exception &) {
        throw VrecError(p.string() + ": time_scale is not a number: " + scale);
    }
    if (s.timeScale < 0) throw VrecError(p.string() + ": time_scale must not be negative");
    return s;
}

void DriveStore::saveSettings(const StoreSettings &s) const {
    KeyValueFile f;
    f.comment("virtual recorder store; time_scale multiplies every drive-side duration");
    f.set("time_scale", std::to_string(s.timeScale));
    // Written without the durable flag, then the generation is raised.
    f.save(root_ / "store.conf", false);
    generation_->raise();
}

std::vector<std::string> DriveStore::driveNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code is discarded, so an unreadable drives directory gives an empty list. Only
    // directories that contain drive.conf count as drives.
    for (const auto &e : fs::directory_iterator(root_ / "drives", ec))
        if (e.is_directory() && fs::exists(e.path() / "drive.conf"))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool DriveStore::hasDrive(const std::string &name) const {
    // Rejects names that would leave the drives directory, such as "..", or that contain '/'.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
           fs::exists(driveDir(name) / "drive.conf");
}

void DriveStore::addDrive(const DriveConfig &config) const {
    // Also refuses names starting with '.', which hasDrive alone would not catch.
    if (config.name.empty() || config.name.find('/') != std::string::npos || config.name[0] == '.')
        throw VrecError("bad drive name '" + config.name + "'");
    if (hasDrive(config.name)) throw VrecError("drive " + config.name + " exists already");
    // Each existing drive's config is loaded so that two drives never share one SCSI address.
    for (const std::string &n : driveNames())
        if (loadConfig(n).address == config.address)
            throw VrecError("address " + addressText(config.address) + " is taken by drive " + n);
    std::error_code ec;
    fs::create_directories(driveDir(config.name), ec);
    if (ec)
        throw VrecError("cannot create " + driveDir(config.name).string() + ": " + ec.message());
    // drive.conf is written last. Because hasDrive and driveNames look for it, the drive appears
    // only once its state file exists.
    saveState(config.name, DriveState{}, true);
    config.toFile().save(driveDir(config.name) / "drive.conf", true);
    generation_->raise();
}

void DriveStore::createDefaultSet() const {
    DriveConfig writer = DriveConfig::defaultWriter();
    addDrive(writer);
    // replaceDisc truncates disc.data, so the new disc starts with every block reading zero.
    replaceDisc(writer.name, Disc(MediumKind::CdR)); // a blank CD-R in the closed tray
}

void DriveStore::reset() const {
    FileLock lock = lockStore();
    for (const std::string &n : driveNames()) {
        std::error_code ec;
        // Only directories listed by driveNames are removed; others under drives are left in
        // place.
        fs::remove_all(driveDir(n), ec);
        if (ec) throw VrecError("cannot remove " + driveDir(n).string() + ": " + ec.message());
    }
    // Raised here, and again by saveSettings, so other processes see the removal even if
    // recreating the defaults fails.
    generation_->raise();
    saveSettings(StoreSettings{});
    createDefaultSet();
}

FileLock DriveStore::lockStore() const {
    return FileLock(root_ / "store.lock");
}
FileLock DriveStore::lockDrive(const std::string &name) const {
    return FileLock(driveDir(name) / "lock");
}

std::unique_ptr<FileLock> DriveStore::holdDrive(const std::string &name) const {
    // Non-blocking, unlike lockDrive. A null result means another holder has the drive's hold
    // file.
    return FileLock::tryLock(driveDir(name) / "hold");
}

DriveConfig DriveStore::loadConfig(const std::string &name) const {
    return DriveConfig::fromFile(KeyValueFile::load(driveDir(name) / "drive.conf"));
}

DriveState DriveStore::loadState(const std::string &name) const {
    const fs::path p = driveDir(name) / "state";
    if (!fs::exists(p)) return DriveState{};
    return DriveState::fromFile(KeyValueFile::load(p));
}

void DriveStore::saveState(const std::string &name, const DriveState &s, bool durable) const {
    s.toFile().save(driveDir(name) / "state", durable);
}

std::optional<Disc> DriveStore::loadDisc(const std::string &name) const {
    const fs::path p = driveDir(name) / "disc.meta";
    if (!fs::exists(p)) return std::nullopt;
    return Disc::fromFile(KeyValueFile::load(p));
}

void DriveStore::saveDisc(const std::string &name, const Disc &d, bool durable) const {
    d.toFile().save(driveDir(name) / "disc.meta", durable);
}

void DriveStore::replaceDisc(const std::string &name, const Disc &d) const {
    {
        // The inner scope closes disc.data after it has been truncated and synced, before
        // disc.meta is saved durably.
        DiscData data(discDataPath(name));
        data.clear();
        data.sync();
    }
    saveDisc(name, d, true);
}

void DriveStore::removeDisc(const std::string &name) const {
    std::error_code ec;
    // A missing disc.meta is not an error. disc.data is kept but emptied, and it is not synced.
    fs::remove(driveDir(name) / "disc.meta", ec);
    if (fs::exists(discDataPath(name))) {
        DiscData data(discDataPath(name));
        data.clear();
    }
}

} // namespace qb::vrec

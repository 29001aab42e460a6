// The drive store: a folder holding every virtual drive and its disc.
//
//   store.conf               settings (time_scale: 1 realistic, 0.001 in tests)
//   store.lock               taken while drives are added, listed or reset
//   drives/NAME/drive.conf   identity and capabilities (DriveConfig)
//   drives/NAME/state        tray, lock, write parameters, operation, faults (DriveState)
//   drives/NAME/disc.meta    the disc's medium, sessions and tracks (Disc)
//   drives/NAME/disc.data    the disc's sectors, 2048 bytes each at LBA * 2048 (sparse)
//   drives/NAME/lock         flock()ed for every command, so processes take turns
//   store.live, drives/NAME/live   shared by the processes at work (SharedState.h)
#pragma once

#include "Disc.h"
#include "DriveConfig.h"
#include "DriveState.h"
#include "SharedState.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qb::vrec {

struct StoreSettings {
    double timeScale = 1.0;
};

// An exclusive flock() held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    // The lock without waiting: null while another holder (this process
    // included) has it.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path &path);

private:
    FileLock() = default;
    int fd_ = -1;
};

// The sectors of one disc, opened for one command.
class DiscData {
public:
    explicit DiscData(const std::filesystem::path &path);
    ~DiscData();
    DiscData(const DiscData &) = delete;
    DiscData &operator=(const DiscData &) = delete;
    // Blocks never written read as zeros. Throw VrecError on I/O failure.
    void read(uint32_t lba, uint32_t count, uint8_t *out);
    void write(uint32_t lba, uint32_t count, const uint8_t *in);
    void sync();
    void clear(); // a full blank: every sector back to zeros

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

inline constexpr uint32_t kBlockSize = 2048;

class DriveStore {
public:
    // Opens the store, creating it with the default drive set when missing.
    explicit DriveStore(std::filesystem::path root);

    // $QUARNELBURN_VDRIVE, else vdrive/ in the program folder
    // ($QUARNELBURN_HOME, else $XDG_DATA_HOME/QuarnelBurn, else ~/.local/share/QuarnelBurn).
    static std::filesystem::path defaultPath();

    const std::filesystem::path &root() const { return root_; }
    std::filesystem::path driveDir(const std::string &name) const;
    std::filesystem::path discDataPath(const std::string &name) const;

    // Raised by every change of the drive set or the settings, in any process.
    uint64_t generation() const { return generation_->value(); }

    StoreSettings settings() const;
    void saveSettings(const StoreSettings &s) const;

    std::vector<std::string> driveNames() const; // sorted
    bool hasDrive(const std::string &name) const;
    // Creates the drive with an empty, closed tray; throws on a name or address clash.
    void addDrive(const DriveConfig &config) const;
    // Removes every drive and recreates the default set.
    void reset() const;

    FileLock lockStore() const;
    FileLock lockDrive(const std::string &name) const;
    // drives/NAME/hold, held by one burner from its preparation to its end
    // so that no other burner (of any process) writes to the drive meanwhile;
    // null when another holds it.
    std::unique_ptr<FileLock> holdDrive(const std::string &name) const;

    DriveConfig loadConfig(const std::string &name) const;
    DriveState loadState(const std::string &name) const;
    void saveState(const std::string &name, const DriveState &s, bool durable) const;
    std::optional<Disc> loadDisc(const std::string &name) const;
    void saveDisc(const std::string &name, const Disc &d, bool durable) const;
    // Puts a new disc in (its data starts empty).
    void replaceDisc(const std::string &name, const Disc &d) const;
    // The disc goes; its data file stays, empty, so that descriptors open on
    // it keep meaning this drive's disc.
    void removeDisc(const std::string &name) const;

private:
    void createDefaultSet() const;
    std::filesystem::path root_;
    std::unique_ptr<SharedCounter> generation_;
};

} // namespace qb::vrec

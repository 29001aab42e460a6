// QuarnelBurn's virtual recorder: software CD/DVD recorders that answer SCSI
// MMC command blocks as real MMC-5 drives do, with their discs kept on disk.
//
// The contract of the core call, VirtualRecorder::execute(address, block):
//
//  - One call executes one command block (6, 10 or 12 bytes) to completion
//    and never throws. The caller passes the direction, a data buffer and its
//    length, and a time-out in milliseconds.
//  - Data-in: the reply is copied to the buffer, at most the command's own
//    allocation length and never more than the buffer's length. Every reply
//    carries its full length in its header however little was asked for, so
//    clients may read a header first and then the whole.
//  - Data-out: the drive takes what the command says (blocks x 2048, the
//    parameter list length); a buffer shorter than that fails the command.
//  - `residual` is the buffer length minus the bytes actually transferred.
//  - `status` is the SCSI status byte: GOOD, CHECK CONDITION (then `sense`
//    holds fixed-format sense data, 18 bytes from SenseData::bytes(): key,
//    ASC/ASCQ, progress in bytes 15-17) or BUSY (no sense).
//  - `transport` is NoDevice for an unknown address or a drive that has been
//    lost (nothing is executed), TimedOut when a command without the
//    immediate bit takes longer than its time-out (the operation goes on in
//    the drive, which reports NOT READY until it ends).
//  - Long operations (BLANK, FORMAT UNIT, CLOSE TRACK/SESSION, SYNCHRONIZE
//    CACHE) with the immediate bit return at once; the drive then answers
//    NOT READY 04/07 (04/04 while formatting) with progress until done. All
//    drive-side durations are multiplied by the store's time scale.
//  - Thread-safe: commands to one drive are serialized by a mutex and, across
//    processes, by a flock() on the drive's folder; different drives run in
//    parallel. Each command sees the state the previous one left, whichever
//    process sent it (SharedState.h).
//  - The drive's state is written to the store's files at durable points
//    (track and session close, tray, blank and format, management calls) and
//    when the recorder is destroyed or flush() is called; a process that
//    dies in between leaves the disc as it was at its last durable point.
//
// Management calls (insert, eject, faults, image...) throw VrecError with a
// one-line message when they can't do what was asked.
#pragma once

#include "Clock.h"
#include "Disc.h"
#include "DriveConfig.h"
#include "DriveState.h"
#include "DriveStore.h"
#include "Faults.h"
#include "ScsiTypes.h"
#include "Sense.h"
#include "VrecError.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qb::vrec {

class Drive;

struct DriveInfo {
    std::string name;
    DriveConfig config;
    bool trayOpen = false;
    bool removalPrevented = false;
    bool lost = false;
    std::optional<MediumKind> medium;
};

struct DriveStatus {
    DriveInfo info;
    DriveState state;
    std::optional<Disc> disc;
    // Progress (0..65535) of the operation running now, if one runs.
    std::optional<uint16_t> progress;
};

struct InsertOptions {
    CdLength cdLength = CdLength::Min80;
    // Fewer blocks than the medium's real size (small test discs); 0 = real.
    uint32_t blocks = 0;
};

class VirtualRecorder {
public:
    // Opens (creating when missing, with the default drive set) the store at
    // `store`; `clock` defaults to the system clock.
    explicit VirtualRecorder(std::filesystem::path store = DriveStore::defaultPath(),
                             std::shared_ptr<Clock> clock = nullptr);
    ~VirtualRecorder();
    VirtualRecorder(const VirtualRecorder &) = delete;
    VirtualRecorder &operator=(const VirtualRecorder &) = delete;

    // The core call; see the contract above.
    CommandResult execute(const ScsiAddress &address, const CommandBlock &block);
    CommandResult execute(const std::string &drive, const CommandBlock &block);

    std::vector<DriveInfo> drives();
    // A drive by its name or its "adapter:target:lun" address.
    std::optional<std::string> findDrive(const std::string &nameOrAddress);

    void addDrive(const DriveConfig &config);
    // A new blank disc in the drive, tray closed; the next command gets
    // UNIT ATTENTION 28/00.
    void insert(const std::string &drive, MediumKind kind, const InsertOptions &options = {});
    // Opens the tray (refused while removal is prevented), closes it.
    void eject(const std::string &drive);
    void load(const std::string &drive);
    // A disc taken out of the drive and kept on a shelf (Folder: its
    // disc.meta and disc.data), as a user keeps several backup discs for one
    // drive; the tray is left open and empty.  shelveDisc refuses while
    // removal is prevented or when the drive holds no disc.
    void shelveDisc(const std::string &drive, const std::filesystem::path &folder);
    // Puts a shelved disc back in and closes the tray; the drive reports a
    // new medium, as it does for any disc put in.
    void unshelveDisc(const std::string &drive, const std::filesystem::path &folder);
    DriveStatus status(const std::string &drive);

    // Faults: the plan as it stands (armed and fired), replace it, or apply
    // the CLI's words to it ("not-ready 3", "write-error 16", "clear"...).
    FaultPlan faults(const std::string &drive);
    void setFaults(const std::string &drive, const FaultPlan &plan);
    void applyFaults(const std::string &drive, const std::vector<std::string> &words);

    // Holds the drive at the address for one burner (see
    // DriveStore::holdDrive); null when another burner holds it.  Throws
    // VrecError for an unknown address.
    std::unique_ptr<FileLock> holdDrive(const ScsiAddress &address);

    // The written disc as one file, every sector at LBA * 2048 (unwritten
    // stretches left as holes), up to the last recorded block.
    // Returns the number of blocks the file spans.
    uint32_t writeImage(const std::string &drive, const std::filesystem::path &file);

    // Saves at rest whatever the drives of this recorder changed since their
    // last durable point (the destructor does the same).
    void flush();

    double timeScale() const;
    void setTimeScale(double scale);
    // Every drive removed, the default set back, settings back to defaults.
    void reset();

    const DriveStore &store() const { return store_; }

    // For pthread_atfork() in a multi-threaded process: fork() while another
    // thread ran a command would leave the child a drive whose lock nobody
    // releases.  lockForFork() waits for the commands in progress and holds
    // every lock; unlockAfterFork() gives them back, in the parent and in the
    // child (the forking thread holds them in both).
    void lockForFork();
    void unlockAfterFork();

private:
    Drive &drive(const std::string &name);
    std::string requireDrive(const std::string &nameOrAddress);
    void refreshDirectory();

    DriveStore store_;
    std::shared_ptr<Clock> clock_;
    std::mutex mapMutex_;
    std::map<std::string, std::unique_ptr<Drive>> drives_;
    // Names and addresses of the store's drives, as of store generation directorySeen_.
    std::vector<std::pair<std::string, std::optional<ScsiAddress>>> directory_;
    uint64_t directorySeen_ = 0;
    bool directoryValid_ = false;
};

} // namespace qb::vrec

// A virtual drive as a Linux CD/DVD device node /dev/srN: what the kernel's
// sr and cdrom drivers do for a program that opens, reads and ioctls the
// node, carried out with command blocks sent to the virtual recorder.
//
//  - open: the media check the driver makes at every open (a TEST UNIT READY,
//    which takes a pending unit attention); without O_NONBLOCK the driver
//    closes an open tray, wants a disc with a table of contents (ENOMEDIUM
//    otherwise), refuses writing unless the disc is random-writable (EROFS)
//    and locks the door.
//  - close: the last close of any open, by any process using the store,
//    unlocks the door, unless CDROM_LOCKDOOR asked to keep it locked; a program that locked it
//    itself (PREVENT ALLOW MEDIUM REMOVAL through SG_IO) and ends leaves it free.
//  - read: the block device, READ CAPACITY long, read with READ (10).
//  - ioctl: SG_IO and the SG / SCSI / CD-ROM / block requests that burning
//    programs use (see DeviceNode.cpp for the list); anything else ENOTTY.
//
// Results follow the system-call convention: >= 0 for success, -errno for a
// failure. The node never throws.
#pragma once

#include "VirtualRecorder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace qb::vrec {

class UseCount;

class DeviceNode {
public:
    // `minor` is the N of /dev/srN.
    DeviceNode(VirtualRecorder &recorder, std::string drive, int minor);
    ~DeviceNode();

    // Told every command a program sends through SG_IO or CDROM_SEND_PACKET.
    using Observer =
        std::function<void(const uint8_t *cdb, std::size_t length, const CommandResult &result)>;
    void observe(Observer observer) { observer_ = std::move(observer); }

    const std::string &drive() const { return drive_; }
    int minor() const { return minor_; }

    // The drive exists and is not lost: the node is there.
    bool present();
    // The driver's part of open(2), and of close(2) when the last descriptor
    // of that open goes; each successful open() is matched by one close().
    int open(int flags);
    void close();

    // Around fork(), as VirtualRecorder::lockForFork: no thread is left in
    // the middle of an open or close.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }
    // In the child of fork(), after unlockAfterFork: the child has no opens
    // of its own yet.
    void forkedChild();
    // After exec: when the shared count holds an open of this very process
    // (made before the exec, its descriptor kept), the node takes it as its
    // own open, to be closed by the matching close().  False when there is
    // none.
    bool adoptOwnOpens();
    // Processes that ended without closing the device (killed, _exit) had
    // their last release when they ended: their opens are dropped and, when
    // no living process has the device open, the door they left locked is
    // unlocked.  True when that happened.
    bool releaseEndedOpens();

    int ioctl(unsigned long request, void *arg);
    // Bytes [offset, offset + length) of the disc as the block device shows them.
    ssize_t pread(void *buffer, std::size_t length, uint64_t offset);
    ssize_t pwrite(const void *buffer, std::size_t length, uint64_t offset);
    // The block device's size in bytes (READ CAPACITY), 0 without a disc.
    uint64_t size();

    // Runs one command block; the recorder's answer.
    CommandResult command(std::initializer_list<uint8_t> cdb, Direction direction = Direction::None,
                          void *data = nullptr, std::size_t length = 0, uint32_t timeoutMs = 60000);

private:
    int sgIo(void *header);
    int sendPacket(void *command);
    int driveStatus();
    int discStatus();
    int multiSession(void *arg);
    int tocHeader(void *arg);
    int tocEntry(void *arg);
    // TEST UNIT READY as the driver issues it: a unit attention is taken and asked again.
    CommandResult testUnitReady();
    int capability();
    // The use count every process shares (null when its file cannot be had:
    // this process's own count then decides).
    UseCount *useCount();
    void opened(bool lockedNow);
    // ALLOW MEDIUM REMOVAL, when the door is locked.
    void allowRemoval();

    VirtualRecorder &recorder_;
    std::string drive_;
    int minor_;
    std::mutex mutex_;
    int opens_ = 0;           // this process's opens, with or without O_NONBLOCK
    bool keepLocked_ = false; // CDROM_LOCKDOOR locked the door: the last close leaves it so
    std::unique_ptr<UseCount> useCount_; // every process's opens
    // Set by ioctls from any thread; read without the mutex.
    std::atomic<int> options_ = 0x0D; // CDO_AUTO_CLOSE | CDO_USE_FFLAGS | CDO_LOCK, the defaults
    std::atomic<int> timeoutTicks_ = 60 * 100; // SG_SET_TIMEOUT, in jiffies (HZ 100)
    std::atomic<int> reservedSize_ = 512 * 1024;
    Observer observer_;
};

} // namespace qb::vrec

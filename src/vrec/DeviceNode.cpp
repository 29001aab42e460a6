#include "DeviceNode.h"

#include "DriveStore.h"
#include "ProcessId.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace qb::vrec {

namespace {

// The version of the SG driver the kernel's block layer reports (3.5.27).
constexpr int kSgVersion = 30527;
// Requests the block layer takes at most (BLKSECTGET, in 512-byte sectors).
constexpr unsigned short kMaxSectors = 1024;
constexpr uint32_t kReadChunkBlocks = 32;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool senseIs(const CommandResult &r, SenseKey key, int ascCode = -1) {
    return r.transport == Transport::Delivered && r.status == ScsiStatus::CheckCondition &&
           r.sense.key == key && (ascCode < 0 || r.sense.asc == ascCode);
}

} // namespace

// The driver's use count of the device, which every process using the store
// shares as the kernel's is shared: drives/NAME/opens holds, for each process
// that has the device open, a slot (pid, 1) and the CDROM_LOCKDOOR setting,
// read and written under an flock of the file.  A process's slot changes
// only when its first open comes and its last goes: the opens in between
// cannot make the count reach 0.  The slot of a process that has ended
// without closing (killed, _exit) is dropped by the next process that
// counts, as the kernel closes a dead process's descriptors.
class UseCount {
public:
    explicit UseCount(const std::filesystem::path &file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~UseCount() {
        if (fd_ >= 0) ::close(fd_);
    }
    UseCount(const UseCount &) = delete;
    UseCount &operator=(const UseCount &) = delete;

    bool usable() const { return fd_ >= 0; }

    struct Counted {
        int total = -1;         // the opens of living processes; -1: not counted
        bool keep = false;      // CDROM_LOCKDOOR keeps the door locked
        bool endedLast = false; // processes that ended held the last opens of the others
        bool mine = false;      // this process holds a slot
    };
    // This process's opens move by `delta` (0: only look); the slots of
    // processes that have ended are dropped.
    Counted change(int delta) {
        Table t;
        Counted c;
        if (!locked([&] {
                read(t);
                const int32_t self = static_cast<int32_t>(ProcessId());
                Slot *mine = nullptr;
                for (Slot &slot : t.slots)
                    if (slot.pid == self) mine = &slot;
                if (!mine && delta > 0)
                    for (Slot &slot : t.slots)
                        if (slot.count <= 0 && !mine) mine = &slot;
                if (mine) {
                    mine->pid = self;
                    mine->count = std::max(0, mine->count + delta);
                }
                bool ended = false, othersLive = false;
                for (Slot &slot : t.slots) {
                    if (slot.count <= 0 || slot.pid == self) continue;
                    if (alive(slot.pid)) {
                        othersLive = true;
                    } else {
                        slot = Slot{};
                        ended = true;
                    }
                }
                c.endedLast = ended && !othersLive;
                c.mine = mine && mine->count > 0;
                write(t);
            }))
            return c;
        c.total = 0;
        for (const Slot &slot : t.slots)
            c.total += std::max(0, slot.count);
        c.keep = t.keepLocked != 0;
        return c;
    }
    void keepLocked(bool keep) {
        locked([&] {
            Table t;
            read(t);
            t.keepLocked = keep ? 1 : 0;
            write(t);
        });
    }

private:
    struct Slot {
        int32_t pid = 0;
        int32_t count = 0;
    };
    // The opens of more processes than there are slots go uncounted; burning
    // programs and their helpers use a handful.
    struct Table {
        int32_t keepLocked = 0;
        int32_t unused = 0;
        Slot slots[64];
    };
    static bool alive(int32_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }
    void read(Table &t) {
        t = Table{};
        if (::pread(fd_, &t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) t = Table{};
    }
    void write(const Table &t) {
        if (::pwrite(fd_, &t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) {
            // A full disk: the count stays as it was on file.
        }
    }
    template <class F> bool locked(F &&f) {
        if (fd_ < 0) return false;
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        f();
        ::flock(fd_, LOCK_UN);
        return true;
    }
    int fd_;
};

DeviceNode::DeviceNode(VirtualRecorder &recorder, std::string drive, int minor)
    : recorder_(recorder), drive_(std::move(drive)), minor_(minor) {}

DeviceNode::~DeviceNode() = default;

UseCount *DeviceNode::useCount() {
    if (!useCount_) {
        try {
            useCount_ = std::make_unique<UseCount>(recorder_.store().driveDir(drive_) / "opens");
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    return useCount_->usable() ? useCount_.get() : nullptr;
}

// An open of this process; the shared count learns of its first.  Opens of
// processes that ended without closing, and were the last besides this one,
// had their last release then: the door they left locked is unlocked, unless
// this open has just locked it itself.
void DeviceNode::opened(bool lockedNow) {
    if (opens_++ > 0) return;
    UseCount *u = useCount();
    if (!u) return;
    const UseCount::Counted c = u->change(+1);
    if (c.endedLast && !c.keep && !lockedNow) allowRemoval();
}

void DeviceNode::allowRemoval() {
    try {
        // A door nobody locked needs no command.
        if (!recorder_.status(drive_).info.removalPrevented) return;
    } catch (const std::exception &) {
        return; // the store is gone or broken: there is no lock left to lift
    }
    // As the driver's own commands, it is sent again after a unit attention.
    const CommandResult r = command({0x1E, 0, 0, 0, 0, 0});
    if (senseIs(r, SenseKey::UnitAttention)) command({0x1E, 0, 0, 0, 0, 0});
}

bool DeviceNode::releaseEndedOpens() {
    std::lock_guard<std::mutex> guard(mutex_);
    // No count yet: the device was never opened.
    if (!useCount_ && ::access((recorder_.store().driveDir(drive_) / "opens").c_str(), F_OK) != 0)
        return false;
    UseCount *u = useCount();
    if (!u) return false;
    const UseCount::Counted c = u->change(0);
    if (!c.endedLast || c.keep || c.total != 0) return false;
    allowRemoval();
    return true;
}

bool DeviceNode::adoptOwnOpens() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (opens_ > 0) return true;
    UseCount *u = useCount();
    if (!u || !u->change(0).mine) return false;
    opens_ = 1; // the slot counts this process already
    return true;
}

void DeviceNode::forkedChild() {
    // The parent's opens are the parent's to close; the child gets a
    // descriptor of its own on the count, so that its flock is its own.
    opens_ = 0;
    useCount_.reset();
}

CommandResult DeviceNode::command(std::initializer_list<uint8_t> cdb, Direction direction,
                                  void *data, std::size_t length, uint32_t timeoutMs) {
    uint8_t bytes[16] = {};
    std::copy(cdb.begin(), cdb.end(), bytes);
    CommandBlock b;
    b.cdb = bytes;
    b.cdbLength = cdb.size();
    b.direction = direction;
    b.data = static_cast<uint8_t *>(data);
    b.dataLength = data ? length : 0;
    b.timeoutMs = timeoutMs;
    return recorder_.execute(drive_, b);
}

bool DeviceNode::present() {
    try {
        return recorder_.findDrive(drive_) && !recorder_.status(drive_).info.lost;
    } catch (const std::exception &) {
        return false;
    }
}

CommandResult DeviceNode::testUnitReady() {
    CommandResult r = command({0x00, 0, 0, 0, 0, 0});
    if (senseIs(r, SenseKey::UnitAttention)) r = command({0x00, 0, 0, 0, 0, 0});
    return r;
}

int DeviceNode::open(int flags) {
    std::lock_guard<std::mutex> guard(mutex_);
    // While this process has the device open the node is there; only a
    // drive that answers nothing needs the look at the store.
    if (opens_ == 0 && !present()) return -ENOENT;
    // The media check at every open: a pending unit attention is taken here,
    // so the program's first command does not see it.
    CommandResult r = testUnitReady();
    if (r.transport == Transport::NoDevice) return opens_ == 0 || present() ? -ENXIO : -ENOENT;
    if (flags & O_NONBLOCK) {
        opened(false);
        return 0;
    }

    // Opened for data: the tray is closed, the disc must have a TOC.
    if (senseIs(r, SenseKey::NotReady, asc::MediumNotPresent) && r.sense.ascq == 0x02 &&
        (options_ & CDO_AUTO_CLOSE)) {
        command({0x1B, 0, 0, 0, 0x03, 0});
        r = testUnitReady();
    }
    if (!r.ok()) return -ENOMEDIUM;
    uint8_t header[4] = {};
    if (!command({0x43, 0, 0, 0, 0, 0, 0, 0, sizeof header, 0}, Direction::In, header,
                 sizeof header)
             .ok())
        return -ENOMEDIUM;
    if ((flags & O_ACCMODE) != O_RDONLY) {
        // Only random-writable media take block writes.
        const DriveStatus s = recorder_.status(drive_);
        if (!s.disc || !s.disc->overwritable() || !s.disc->formatted()) return -EROFS;
    }
    const bool lock = options_ & CDO_LOCK;
    if (lock) command({0x1E, 0, 0, 0, 1, 0});
    opened(lock);
    return 0;
}

void DeviceNode::close() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (opens_ == 0) return;
    // While this process has the device open, no close is the last.
    if (--opens_ > 0) return;
    // The last close of the device by any process, as the driver counts.
    // Without the shared count (its file cannot be had) this process's own
    // opens decide.
    const UseCount::Counted c = useCount() ? useCount()->change(-1) : UseCount::Counted{};
    if (c.total < 0 ? keepLocked_ : (c.total > 0 || c.keep)) return;
    allowRemoval();
}

uint64_t DeviceNode::size() {
    uint8_t cap[8] = {};
    CommandResult r = command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::In, cap, sizeof cap);
    if (senseIs(r, SenseKey::UnitAttention))
        r = command({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::In, cap, sizeof cap);
    if (!r.ok()) return 0;
    const uint32_t last = be32(cap);
    // A disc with nothing recorded answers 0 as its last block; there is no block 0.
    uint8_t one[kBlockSize];
    if (last == 0 &&
        !command({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Direction::In, one, sizeof one).ok())
        return 0;
    return (uint64_t(last) + 1) * kBlockSize;
}

ssize_t DeviceNode::pread(void *buffer, std::size_t length, uint64_t offset) {
    const uint64_t total = size();
    if (total == 0) {
        const CommandResult r = testUnitReady();
        if (senseIs(r, SenseKey::NotReady, asc::MediumNotPresent)) return -ENOMEDIUM;
    }
    if (offset >= total || length == 0) return 0;
    length = static_cast<std::size_t>(std::min<uint64_t>(length, total - offset));
    std::vector<uint8_t> chunk(kReadChunkBlocks * kBlockSize);
    std::size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint32_t lba = static_cast<uint32_t>(at / kBlockSize);
        const std::size_t skip = static_cast<std::size_t>(at % kBlockSize);
        const std::size_t want = std::min(length - done, chunk.size() - skip);
        uint32_t blocks = static_cast<uint32_t>((skip + want + kBlockSize - 1) / kBlockSize);
        auto readBlocks = [&](uint32_t n) {
            return command({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                            uint8_t(lba), 0, uint8_t(n >> 8), uint8_t(n), 0},
                           Direction::In, chunk.data(), n * kBlockSize);
        };
        CommandResult r = readBlocks(blocks);
        if (!r.ok() && blocks > 1) {
            // Some of them are unreadable: what comes before them is still read.
            blocks = 1;
            r = readBlocks(1);
        }
        if (!r.ok()) {
            if (done) break;
            return senseIs(r, SenseKey::NotReady, asc::MediumNotPresent) ? -ENOMEDIUM : -EIO;
        }
        const std::size_t got = std::min(want, blocks * kBlockSize - skip);
        std::memcpy(static_cast<uint8_t *>(buffer) + done, chunk.data() + skip, got);
        done += got;
    }
    return static_cast<ssize_t>(done);
}

ssize_t DeviceNode::pwrite(const void *buffer, std::size_t length, uint64_t offset) {
    // The block layer writes whole blocks; only random-writable discs take them.
    if (offset % kBlockSize || length % kBlockSize) return -EINVAL;
    const DriveStatus s = recorder_.status(drive_);
    if (!s.disc || !s.disc->overwritable()) return -EIO;
    std::vector<uint8_t> chunk(kReadChunkBlocks * kBlockSize);
    std::size_t done = 0;
    while (done < length) {
        const uint32_t lba = static_cast<uint32_t>((offset + done) / kBlockSize);
        const std::size_t want = std::min(length - done, chunk.size());
        const uint32_t blocks = static_cast<uint32_t>(want / kBlockSize);
        std::memcpy(chunk.data(), static_cast<const uint8_t *>(buffer) + done, want);
        const CommandResult r =
            command({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                     uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks), 0},
                    Direction::Out, chunk.data(), want);
        if (!r.ok()) {
            if (done) break;
            return -EIO;
        }
        done += want;
    }
    return static_cast<ssize_t>(done);
}

int DeviceNode::sgIo(void *arg) {
    auto &h = *static_cast<sg_io_hdr_t *>(arg);
    if (h.interface_id != 'S') return -ENOSYS;
    if (h.cmd_len == 0 || h.cmd_len > 16 || !h.cmdp) return -EINVAL;
    Direction dir = Direction::None;
    switch (h.dxfer_direction) {
    case SG_DXFER_NONE:
        break;
    case SG_DXFER_TO_DEV:
        dir = Direction::Out;
        break;
    case SG_DXFER_FROM_DEV:
    case SG_DXFER_TO_FROM_DEV:
        dir = Direction::In;
        break;
    default:
        return -EINVAL;
    }
    if (h.dxfer_len == 0) dir = Direction::None;

    // Scatter-gather lists are gathered into one buffer and scattered back.
    std::vector<uint8_t> gathered;
    uint8_t *data = static_cast<uint8_t *>(h.dxferp);
    std::size_t length = h.dxfer_len;
    if (h.iovec_count && dir != Direction::None) {
        const auto *v = static_cast<const sg_iovec_t *>(h.dxferp);
        std::size_t total = 0;
        for (unsigned i = 0; i < h.iovec_count; ++i)
            total += v[i].iov_len;
        gathered.resize(std::min<std::size_t>(total, h.dxfer_len));
        if (dir == Direction::Out) {
            std::size_t at = 0;
            for (unsigned i = 0; i < h.iovec_count && at < gathered.size(); ++i) {
                const std::size_t n = std::min(v[i].iov_len, gathered.size() - at);
                std::memcpy(gathered.data() + at, v[i].iov_base, n);
                at += n;
            }
        }
        data = gathered.data();
        length = gathered.size();
    }
    if (dir != Direction::None && !data) return -EFAULT;

    CommandBlock b;
    b.cdb = h.cmdp;
    b.cdbLength = h.cmd_len;
    b.direction = dir;
    b.data = dir == Direction::None ? nullptr : data;
    b.dataLength = dir == Direction::None ? 0 : length;
    b.timeoutMs = h.timeout ? h.timeout : 60000;
    const CommandResult r = recorder_.execute(drive_, b);
    if (observer_) observer_(h.cmdp, h.cmd_len, r);

    if (!gathered.empty() && dir == Direction::In) {
        const auto *v = static_cast<const sg_iovec_t *>(h.dxferp);
        std::size_t at = 0;
        for (unsigned i = 0; i < h.iovec_count && at < gathered.size(); ++i) {
            const std::size_t n = std::min(v[i].iov_len, gathered.size() - at);
            std::memcpy(v[i].iov_base, gathered.data() + at, n);
            at += n;
        }
    }

    h.status = h.masked_status = h.msg_status = 0;
    h.host_status = h.driver_status = 0;
    h.sb_len_wr = 0;
    h.resid = static_cast<int>(dir == Direction::None ? 0 : std::min(r.residual, length));
    h.duration = 1;
    h.info = SG_INFO_OK;
    if (r.transport == Transport::NoDevice) {
        h.host_status = 0x01; // DID_NO_CONNECT
        h.resid = static_cast<int>(h.dxfer_len);
        h.info = SG_INFO_CHECK;
        return 0;
    }
    if (r.transport == Transport::TimedOut) {
        h.host_status = 0x03; // DID_TIME_OUT
        h.info = SG_INFO_CHECK;
        return 0;
    }
    h.status = static_cast<uint8_t>(r.status);
    h.masked_status = static_cast<uint8_t>(h.status >> 1);
    if (r.status == ScsiStatus::CheckCondition) {
        const auto sense = r.sense.bytes();
        const std::size_t n = std::min<std::size_t>(sense.size(), h.mx_sb_len);
        if (h.sbp && n) std::memcpy(h.sbp, sense.data(), n);
        h.sb_len_wr = static_cast<unsigned char>(h.sbp ? n : 0);
        h.driver_status = 0x08; // DRIVER_SENSE
    }
    if (r.status != ScsiStatus::Good) h.info = SG_INFO_CHECK;
    return 0;
}

int DeviceNode::sendPacket(void *arg) {
    auto &c = *static_cast<cdrom_generic_command *>(arg);
    Direction dir = c.data_direction == CGC_DATA_WRITE  ? Direction::Out
                    : c.data_direction == CGC_DATA_READ ? Direction::In
                                                        : Direction::None;
    if (c.buflen == 0 || !c.buffer) dir = Direction::None;
    CommandBlock b;
    b.cdb = c.cmd;
    b.cdbLength = 12;
    b.direction = dir;
    b.data = dir == Direction::None ? nullptr : c.buffer;
    b.dataLength = dir == Direction::None ? 0 : c.buflen;
    b.timeoutMs = c.timeout > 0 ? static_cast<uint32_t>(c.timeout) : 60000;
    const CommandResult r = recorder_.execute(drive_, b);
    if (observer_) observer_(c.cmd, 12, r);
    if (r.transport != Transport::Delivered) {
        c.stat = -EIO;
        return -EIO;
    }
    c.stat = static_cast<int>(r.status);
    if (r.status == ScsiStatus::CheckCondition) {
        if (c.sense) {
            const auto sense = r.sense.bytes();
            std::memcpy(c.sense, sense.data(), std::min(sense.size(), sizeof(request_sense)));
        }
        return -EIO;
    }
    if (r.status != ScsiStatus::Good) return -EIO;
    return 0;
}

int DeviceNode::driveStatus() {
    const CommandResult r = testUnitReady();
    if (r.ok()) return CDS_DISC_OK;
    if (r.transport != Transport::Delivered) return CDS_NO_INFO;
    if (senseIs(r, SenseKey::NotReady, asc::MediumNotPresent))
        return r.sense.ascq == 0x02 ? CDS_TRAY_OPEN : CDS_NO_DISC;
    if (senseIs(r, SenseKey::NotReady)) return CDS_DRIVE_NOT_READY;
    return CDS_DISC_OK;
}

int DeviceNode::discStatus() {
    const int drive = driveStatus();
    if (drive != CDS_DISC_OK) return drive == CDS_TRAY_OPEN ? CDS_TRAY_OPEN : CDS_NO_DISC;
    uint8_t header[4] = {};
    if (!command({0x43, 0, 0, 0, 0, 0, 0, 0, sizeof header, 0}, Direction::In, header,
                 sizeof header)
             .ok())
        return CDS_NO_INFO; // blank
    uint8_t info[34] = {};
    const bool xa =
        command({0x43, 0, 2, 0, 0, 0, 1, 0, sizeof info, 0}, Direction::In, info, sizeof info)
            .ok() &&
        info[3] > 1;
    return xa ? CDS_XA_2_1 : CDS_DATA_1;
}

int DeviceNode::multiSession(void *arg) {
    auto &ms = *static_cast<cdrom_multisession *>(arg);
    if (ms.addr_format != CDROM_LBA && ms.addr_format != CDROM_MSF) return -EINVAL;
    uint8_t toc[12] = {};
    int32_t lba = 0;
    if (command({0x43, 0, 1, 0, 0, 0, 0, 0, sizeof toc, 0}, Direction::In, toc, sizeof toc).ok())
        lba = static_cast<int32_t>(be32(toc + 8));
    ms.xa_flag = lba != 0;
    if (ms.addr_format == CDROM_LBA) {
        ms.addr.lba = lba;
    } else {
        const Msf m = lbaToMsf(lba);
        ms.addr.msf.minute = m.m;
        ms.addr.msf.second = m.s;
        ms.addr.msf.frame = m.f;
    }
    return 0;
}

int DeviceNode::tocHeader(void *arg) {
    auto &h = *static_cast<cdrom_tochdr *>(arg);
    uint8_t b[4] = {};
    if (!command({0x43, 0, 0, 0, 0, 0, 0, 0, sizeof b, 0}, Direction::In, b, sizeof b).ok())
        return -EIO;
    h.cdth_trk0 = b[2];
    h.cdth_trk1 = b[3];
    return 0;
}

int DeviceNode::tocEntry(void *arg) {
    auto &e = *static_cast<cdrom_tocentry *>(arg);
    const bool msf = e.cdte_format == CDROM_MSF;
    if (!msf && e.cdte_format != CDROM_LBA) return -EINVAL;
    uint8_t b[12] = {};
    if (!command({0x43, uint8_t(msf ? 2 : 0), 0, 0, 0, 0, e.cdte_track, 0, sizeof b, 0},
                 Direction::In, b, sizeof b)
             .ok())
        return -EIO;
    e.cdte_ctrl = b[5] & 0x0F;
    e.cdte_adr = b[5] >> 4;
    e.cdte_datamode = 1;
    if (msf) {
        e.cdte_addr.msf.minute = b[9];
        e.cdte_addr.msf.second = b[10];
        e.cdte_addr.msf.frame = b[11];
    } else {
        e.cdte_addr.lba = static_cast<int>(be32(b + 8));
    }
    return 0;
}

int DeviceNode::capability() {
    int caps = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION |
               CDC_MCN | CDC_MEDIA_CHANGED | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
    try {
        const DriveConfig c = recorder_.status(drive_).info.config;
        if (c.accepts(MediumKind::CdR)) caps |= CDC_CD_R;
        if (c.accepts(MediumKind::CdRw)) caps |= CDC_CD_RW;
        if (c.readsOrWrites(false)) caps |= CDC_DVD;
        if (c.accepts(MediumKind::DvdR) || c.accepts(MediumKind::DvdRwSequential))
            caps |= CDC_DVD_R;
        if (c.accepts(MediumKind::DvdRam)) caps |= CDC_DVD_RAM | CDC_RAM;
        if (c.accepts(MediumKind::DvdPlusRw)) caps |= CDC_RAM;
    } catch (const std::exception &) {
    }
    return caps;
}

int DeviceNode::ioctl(unsigned long request, void *arg) {
    try {
        switch (request) {
        // The SCSI generic requests the block layer serves for every SCSI disk.
        case SG_IO:
            return sgIo(arg);
        case SG_GET_VERSION_NUM:
            *static_cast<int *>(arg) = kSgVersion;
            return 0;
        case SG_GET_TIMEOUT:
            return timeoutTicks_;
        case SG_SET_TIMEOUT:
            timeoutTicks_ = std::max(0, *static_cast<int *>(arg));
            return 0;
        case SG_GET_RESERVED_SIZE:
            *static_cast<int *>(arg) = reservedSize_;
            return 0;
        case SG_SET_RESERVED_SIZE:
            reservedSize_ = std::clamp(*static_cast<int *>(arg), 0, kMaxSectors * 512);
            return 0;
        case SG_EMULATED_HOST:
            *static_cast<int *>(arg) = 0;
            return 0;
        case SCSI_IOCTL_GET_IDLUN:
        case SCSI_IOCTL_GET_BUS_NUMBER: {
            const ScsiAddress a = recorder_.status(drive_).info.config.address;
            if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
                *static_cast<int *>(arg) = a.adapter;
            } else {
                // target | lun << 8 | channel << 16 | host << 24; then a host id.
                int *idlun = static_cast<int *>(arg);
                idlun[0] = a.target | a.lun << 8 | a.adapter << 24;
                idlun[1] = a.adapter + 1;
            }
            return 0;
        }
        case CDROM_SEND_PACKET:
            return sendPacket(arg);

        // The CD-ROM driver's own requests.
        case CDROM_GET_CAPABILITY:
            return capability();
        case CDROM_DRIVE_STATUS:
            return driveStatus();
        case CDROM_DISC_STATUS:
            return discStatus();
        case CDROM_MEDIA_CHANGED:
            return 0;
        case CDROM_LOCKDOOR: {
            const bool lock = reinterpret_cast<uintptr_t>(arg) != 0;
            const CommandResult r = command({0x1E, 0, 0, 0, uint8_t(lock ? 1 : 0), 0});
            if (!r.ok()) return -EIO;
            std::lock_guard<std::mutex> guard(mutex_);
            keepLocked_ = lock;
            if (UseCount *u = useCount()) u->keepLocked(lock);
            return 0;
        }
        case CDROMEJECT: {
            // The driver lifts its own lock before it ejects.
            command({0x1E, 0, 0, 0, 0, 0});
            const CommandResult r = command({0x1B, 0, 0, 0, 0x02, 0});
            return r.ok() ? 0 : senseIs(r, SenseKey::IllegalRequest) ? -EBUSY : -EIO;
        }
        case CDROMCLOSETRAY:
            return command({0x1B, 0, 0, 0, 0x03, 0}).ok() ? 0 : -EIO;
        case CDROM_SET_OPTIONS:
            return options_ |= static_cast<int>(reinterpret_cast<uintptr_t>(arg));
        case CDROM_CLEAR_OPTIONS:
            return options_ &= ~static_cast<int>(reinterpret_cast<uintptr_t>(arg));
        case CDROM_SELECT_SPEED: {
            const unsigned x = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
            const uint16_t kbps =
                x == 0 ? 0xFFFF : static_cast<uint16_t>(std::min(x * 177u, 0xFFFEu));
            return command(
                       {0xBB, 0, uint8_t(kbps >> 8), uint8_t(kbps), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0})
                           .ok()
                       ? 0
                       : -EIO;
        }
        case CDROMMULTISESSION:
            return multiSession(arg);
        case CDROMREADTOCHDR:
            return tocHeader(arg);
        case CDROMREADTOCENTRY:
            return tocEntry(arg);

        // The block device.
        case BLKGETSIZE64:
            *static_cast<uint64_t *>(arg) = size();
            return 0;
        case BLKGETSIZE:
            *static_cast<unsigned long *>(arg) = static_cast<unsigned long>(size() / 512);
            return 0;
        case BLKSSZGET:
        case BLKBSZGET:
        case BLKPBSZGET:
        case BLKIOMIN:
            *static_cast<int *>(arg) = static_cast<int>(kBlockSize);
            return 0;
        case BLKIOOPT:
            *static_cast<unsigned *>(arg) = 0;
            return 0;
        case BLKSECTGET:
            *static_cast<unsigned short *>(arg) = kMaxSectors;
            return 0;
        case BLKROGET: {
            const DriveStatus s = recorder_.status(drive_);
            *static_cast<int *>(arg) = s.disc && s.disc->overwritable() ? 0 : 1;
            return 0;
        }
        case BLKRAGET:
            *static_cast<long *>(arg) = 256;
            return 0;
        case BLKFLSBUF:
            return 0;
        case BLKRRPART:
            return -EINVAL; // no partitions on a CD/DVD device
        default:
            return -ENOTTY;
        }
    } catch (const std::exception &) {
        return -EIO;
    }
}

} // namespace qb::vrec

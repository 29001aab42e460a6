// The SG_IO pass-through layer.
#include "SgioTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qb {

namespace {

// Forwards each call to the system call of the same name. The transport makes every open, ioctl,
// lock and close through an ISgioSystem, so the constructor can be given another implementation
// instead.
class TRealSgioSystem : public ISgioSystem {
public:
    int Open(const char *Path, int Flags) override { return ::open(Path, Flags); }
    int Ioctl(int Fd, unsigned long Request, void *Arg) override {
        return ::ioctl(Fd, Request, Arg);
    }
    int Close(int Fd) override { return ::close(Fd); }
    int Flock(int Fd, int Operation) override { return ::flock(Fd, Operation); }
};

// Linux host byte values (DID_*) and driver byte values (DRIVER_*).
constexpr unsigned kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                   kDidBadTarget = 0x04, kDidAbort = 0x05, kDidParity = 0x06, kDidReset = 0x08,
                   kDidBadIntr = 0x09;
// Only the low four bits of driver_status are compared with these; both users mask with 0x0F
// first.
constexpr unsigned kDriverTimeout = 0x06, kDriverSense = 0x08;

constexpr char kManagerId[17] = "QUARNEL SG_IO PT"; // 16 characters

std::string ErrnoText(int e) {
    return std::strerror(e);
}

} // namespace

std::shared_ptr<ISgioSystem> RealSgioSystem() {
    return std::make_shared<TRealSgioSystem>();
}

// Fills an SG_IO header that points at the record's own CDB and data buffer, and uses Sense as the
// kernel's sense buffer.
void BuildSgioHeader(TSRB_ExecSCSICmd &Srb, sg_io_hdr_t &Hdr, uint8_t *Sense, uint8_t SenseMax,
                     unsigned TimeoutMs) {
    std::memset(&Hdr, 0, sizeof Hdr);
    Hdr.interface_id = 'S';
    if (Srb.SRB_Flags & SRB_DIR_IN)
        Hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    else if (Srb.SRB_Flags & SRB_DIR_OUT)
        Hdr.dxfer_direction = SG_DXFER_TO_DEV;
    else
        Hdr.dxfer_direction = SG_DXFER_NONE;
    // A zero length or a null buffer means no data moves, whatever the direction flags say;
    // dxfer_len and dxferp then stay zero and null.
    if (Srb.SRB_BufLen == 0 || Srb.SRB_BufPointer == nullptr) Hdr.dxfer_direction = SG_DXFER_NONE;
    // CDBs are capped at 16 bytes; a record that claims 20 sends only its first 16.
    Hdr.cmd_len = std::min<uint8_t>(Srb.SRB_CDBLen, 16);
    Hdr.mx_sb_len = SenseMax;
    Hdr.dxfer_len = Hdr.dxfer_direction == SG_DXFER_NONE ? 0 : Srb.SRB_BufLen;
    Hdr.dxferp = Hdr.dxfer_direction == SG_DXFER_NONE ? nullptr : Srb.SRB_BufPointer;
    Hdr.cmdp = Srb.CDBByte;
    Hdr.sbp = Sense;
    // kSgioTimeoutMs is a lower bound: a shorter requested time-out is raised to it, and a longer
    // one passes through unchanged.
    Hdr.timeout = std::max(TimeoutMs, kSgioTimeoutMs);
}

// A host byte other than DID_OK decides the result, and unlisted host bytes give HASTAT_PHASE_ERR.
// Only under DID_OK is the driver byte checked, and there a driver timeout still reports
// HASTAT_TIMEOUT.
uint8_t HostStatusFromSgio(unsigned HostStatus, unsigned DriverStatus) {
    switch (HostStatus) {
    case kDidOk:
        break;
    case kDidNoConnect:
    case kDidBusBusy:
    case kDidBadTarget:
        return HASTAT_SEL_TO;
    case kDidTimeOut:
        return HASTAT_TIMEOUT;
    case kDidAbort:
        return HASTAT_COMMAND_TIMEOUT;
    case kDidParity:
        return HASTAT_PARITY_ERROR;
    case kDidReset:
        return HASTAT_BUS_RESET;
    case kDidBadIntr:
        return HASTAT_BUS_FREE;
    default:
        return HASTAT_PHASE_ERR;
    }
    if ((DriverStatus & 0x0F) == kDriverTimeout) return HASTAT_TIMEOUT;
    return HASTAT_OK;
}

// Success needs every layer to be clean and no sense bytes written. A GOOD status that still came
// with sense data is therefore reported as SS_ERR, with that sense copied.
void MapSgioResult(const sg_io_hdr_t &Hdr, const uint8_t *Sense, TSRB_ExecSCSICmd &Srb) {
    const unsigned driverByte = Hdr.driver_status & 0x0F;
    const bool driverClean = driverByte == 0 || driverByte == kDriverSense;
    const bool ok = (Hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK && Hdr.status == 0 &&
                    Hdr.host_status == kDidOk && driverClean && Hdr.sb_len_wr == 0;
    if (ok) {
        // A short read shrinks SRB_BufLen to the bytes actually received: dxfer_len 2048 with
        // resid 48 leaves 2000. A resid outside 1..dxfer_len leaves the length unchanged.
        if (Hdr.dxfer_direction == SG_DXFER_FROM_DEV && Hdr.resid > 0 &&
            static_cast<unsigned>(Hdr.resid) <= Hdr.dxfer_len)
            Srb.SRB_BufLen = Hdr.dxfer_len - static_cast<unsigned>(Hdr.resid);
        Srb.SRB_HaStat = HASTAT_OK;
        Srb.SRB_TargStat = STATUS_GOOD;
        Srb.SRB_Status = SS_COMP;
        return;
    }
    // The number of sense bytes copied is the least of four sizes: what the kernel wrote, the
    // buffer size it was given, SRB_SenseLen, and the record's sense area.
    size_t n = Hdr.sb_len_wr;
    n = std::min<size_t>(n, Hdr.mx_sb_len);
    n = std::min<size_t>(n, Srb.SRB_SenseLen);
    n = std::min<size_t>(n, SENSE_AREA_LEN);
    if (Sense && n) std::memcpy(Srb.SenseArea, Sense, n);
    Srb.SRB_TargStat = Hdr.status;
    Srb.SRB_HaStat = HostStatusFromSgio(Hdr.host_status, Hdr.driver_status);
    Srb.SRB_Status = SS_ERR;
}

TSgioTransport::TSgioTransport(std::shared_ptr<ISgioSystem> System, std::string PathPrefix)
    : sys_(std::move(System)), prefix_(std::move(PathPrefix)) {}

// The drive table index is appended in decimal, so prefix "P" and index 3 give "P3".
std::string TSgioTransport::DevicePath(int Index) const {
    return prefix_ + std::to_string(Index);
}

// Tries read-write first and read-only second, both non-blocking and close-on-exec; a negative
// result means both opens failed.
int TSgioTransport::OpenDevice(const std::string &Path) {
    int fd = sys_->Open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = sys_->Open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return fd;
}

// Sends one INQUIRY through a short-lived descriptor, then asks the kernel for the drive's
// address. The entry is marked present only when the address query succeeds, so a device that
// answers INQUIRY but gives no address is recorded as absent.
bool TSgioTransport::ProbeDrive(int Index) {
    TSptiDrive &d = drives_[static_cast<size_t>(Index)];
    const int fd = OpenDevice(DevicePath(Index));
    if (fd < 0) return false;

    uint8_t inq[96] = {};
    uint8_t sense[32] = {};
    uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inq, 0};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = sizeof cdb;
    h.mx_sb_len = sizeof sense;
    h.dxfer_len = sizeof inq;
    h.dxferp = inq;
    h.cmdp = cdb;
    h.sbp = sense;
    h.timeout = kSgioTimeoutMs;
    if (sys_->Ioctl(fd, SG_IO, &h) < 0 || (h.info & SG_INFO_OK_MASK) != SG_INFO_OK ||
        h.status != 0) {
        sys_->Close(fd);
        return false;
    }
    // Only what the drive sent counts; the rest stays zero.
    size_t got = sizeof inq;
    if (h.resid > 0 && static_cast<size_t>(h.resid) <= sizeof inq)
        got -= static_cast<size_t>(h.resid);
    std::memcpy(d.Inquiry, inq, std::min(got, sizeof d.Inquiry));

    int idlun[2] = {0, 0};
    int bus = -1;
    // SCSI_IOCTL_GET_IDLUN packs the target into bits 0-7, the LUN into bits 8-15 and the host
    // number into bits 24-31 of idlun[0]. HaId uses the bus number ioctl when it works and falls
    // back to the host number.
    const bool addressed = sys_->Ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun) == 0;
    if (addressed && sys_->Ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &bus) < 0) bus = -1;
    if (addressed) {
        const auto id = static_cast<uint32_t>(idlun[0]);
        d.Present = true;
        d.Target = static_cast<uint8_t>(id & 0xFF);
        d.Lun = static_cast<uint8_t>((id >> 8) & 0xFF);
        d.HaId = static_cast<uint8_t>(bus >= 0 ? bus : static_cast<int>((id >> 24) & 0xFF));
        d.DriveIndex = static_cast<uint8_t>(Index);
        d.Handle = -1;
        // The most the block layer lets through in one request: a longer
        // one fails as an invalid argument.
        unsigned short sectors = 0;
        // BLKSECTGET counts 512-byte sectors, so 256 gives 131072 bytes. A value of 0 means
        // unknown and is skipped when the adapter limit is computed.
        d.MaxTransfer = sys_->Ioctl(fd, BLKSECTGET, &sectors) == 0 ? uint32_t{sectors} * 512 : 0;
    } else {
        d.Present = false;
        std::memset(d.Inquiry, 0, sizeof d.Inquiry);
    }
    sys_->Close(fd);
    return addressed;
}

// Probes every index below kSptiTableSize and returns how many drives answered. While the layer is
// already available it probes nothing and returns 0, so a rescan needs SPTIDeInit first.
uint8_t TSgioTransport::SPTIInit() {
    if (available_) return 0;
    adapterCount_ = 0;
    drives_ = {};
    for (auto &d : drives_)
        d.Handle = -1;
    uint8_t count = 0;
    int highestPort = -1;
    for (int i = 0; i < kSptiTableSize; ++i) {
        if (!ProbeDrive(i)) continue;
        ++count;
        highestPort = std::max<int>(highestPort, drives_[static_cast<size_t>(i)].HaId);
    }
    // Counts adapters as the highest bus number plus one, gaps included: drives on buses 0 and 2
    // give 3, and finding no drive still gives 1.
    adapterCount_ = static_cast<uint8_t>(highestPort + 1 > 0 ? highestPort + 1 : 1);
    available_ = true;
    return count;
}

// Closes any per-request handle still open and empties the table; descriptors owned by holds are
// left alone. Returns whether the layer had been initialized.
bool TSgioTransport::SPTIDeInit() {
    const bool was = available_;
    for (auto &d : drives_)
        if (d.Handle >= 0) sys_->Close(d.Handle);
    drives_ = {};
    for (auto &d : drives_)
        d.Handle = -1;
    adapterCount_ = 0;
    available_ = false;
    return was;
}

// Reports no adapters unless the layer is initialized and at least one drive is present; two
// adapters give (SS_COMP << 8) | 2.
uint32_t TSgioTransport::GetASPI32SupportInfo() {
    size_t present = 0;
    for (const auto &d : drives_)
        present += d.Present ? 1 : 0;
    if (available_ && present > 0 && adapterCount_ > 0)
        return (static_cast<uint32_t>(SS_COMP) << 8) | adapterCount_;
    return static_cast<uint32_t>(SS_NO_ADAPTERS) << 8;
}

TSptiDrive *TSgioTransport::Find(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    for (auto &d : drives_)
        if (d.Present && d.HaId == HaId && d.Target == Target && d.Lun == Lun) return &d;
    return nullptr;
}

uint32_t TSgioTransport::SendASPI32Command(void *Srb) {
    return Dispatch(Srb, kSgioTimeoutMs);
}

uint32_t TSgioTransport::SendWithTimeout(void *Srb, uint32_t TimeoutMs) {
    return Dispatch(Srb, TimeoutMs);
}

namespace {

// While it lives, it keeps the flock on the device node and publishes its descriptor in the shared
// table, so Execute sends requests through the locked descriptor.
template <class Nodes> class TNodeHold : public TDriveHold {
public:
    TNodeHold(std::shared_ptr<ISgioSystem> Sys, int Fd, std::shared_ptr<Nodes> Held, size_t Index)
        : sys_(std::move(Sys)), fd_(Fd), held_(std::move(Held)), index_(Index) {
        std::lock_guard<std::mutex> g(held_->Lock);
        held_->Fd[index_] = fd_;
    }
    ~TNodeHold() override {
        {
            std::lock_guard<std::mutex> g(held_->Lock);
            // Clears the slot only if it still holds this descriptor, so a slot taken over by a
            // later hold is not wiped.
            if (held_->Fd[index_] == fd_) held_->Fd[index_] = -1;
        }
        if (fd_ >= 0) sys_->Close(fd_); // closing drops the lock
    }

private:
    std::shared_ptr<ISgioSystem> sys_;
    int fd_;
    std::shared_ptr<Nodes> held_;
    size_t index_;
};

} // namespace

// An exclusive non-blocking flock on the node shuts out other processes. An unknown address, a
// node that cannot be opened, or any lock failure other than EWOULDBLOCK falls back to the base
// class's in-process hold.
std::unique_ptr<TDriveHold> TSgioTransport::HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                                      std::string &Why) {
    TSptiDrive *d = Find(HaId, Target, Lun);
    if (!d) return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
    const std::string path = DevicePath(d->DriveIndex);
    const int fd = OpenDevice(path); // as for a request: the hold's descriptor carries them
    if (fd < 0) return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
    if (sys_->Flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        sys_->Close(fd);
        // EWOULDBLOCK means another descriptor already holds the lock, so the hold is refused and
        // Why names the node.
        if (e == EWOULDBLOCK) {
            Why = "the drive " + path + " is in use by another burn";
            return nullptr;
        }
        // A node that cannot be locked still keeps this process's burners apart.
        return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
    }
    return std::make_unique<TNodeHold<THeldNodes>>(sys_, fd, held_, d->DriveIndex);
}

int TSgioTransport::HeldFd(uint8_t DriveIndex) const {
    std::lock_guard<std::mutex> g(held_->Lock);
    return DriveIndex < held_->Fd.size() ? held_->Fd[DriveIndex] : -1;
}

// Routes on the record's first byte, the command kind. error_ is cleared first, so TransportError
// describes this request only. Unsupported kinds write a status into byte 1 and return SS_ERR.
uint32_t TSgioTransport::Dispatch(void *Srb, unsigned TimeoutMs) {
    if (!Srb) return SS_ERR;
    error_.clear();
    auto *cmd = static_cast<uint8_t *>(Srb);
    switch (cmd[0]) {
    case SC_HA_INQUIRY: {
        auto *r = static_cast<TSRB_HAInquiry *>(Srb);
        r->HA_Count = adapterCount_;
        if (r->SRB_HaId < adapterCount_) {
            r->HA_SCSI_ID = 7;
            std::memcpy(r->HA_ManagerId, kManagerId, 16);
            std::memset(r->HA_Identifier, 0, sizeof r->HA_Identifier);
            std::memcpy(r->HA_Identifier, "SPTI ", 5);
            r->HA_Identifier[5] = static_cast<uint8_t>('0' + r->SRB_HaId);
            std::memset(r->HA_Unique, 0, sizeof r->HA_Unique);
            r->HA_Unique[0] = 7; // buffer alignment mask
            r->HA_Unique[3] = 8; // targets
            // Maximum transfer length: the least any drive of the adapter
            // takes, else 64 KiB, which every CD/DVD host adapter passes.
            uint32_t most = 0;
            // Takes the smallest nonzero MaxTransfer among the adapter's present drives, so limits
            // of 131072 and 65536 give 65536; the result is stored little-endian in HA_Unique
            // bytes 4 to 7.
            for (const TSptiDrive &d : drives_)
                if (d.Present && d.HaId == r->SRB_HaId && d.MaxTransfer)
                    most = most ? std::min(most, d.MaxTransfer) : d.MaxTransfer;
            if (!most) most = 64 << 10;
            for (int i = 0; i < 4; ++i)
                r->HA_Unique[4 + i] = static_cast<uint8_t>(most >> (8 * i));
            r->SRB_Status = SS_COMP;
        } else {
            r->SRB_Status = SS_INVALID_HA;
        }
        return r->SRB_Status;
    }
    case SC_GET_DEV_TYPE: {
        auto *r = static_cast<TSRB_GDEVBlock *>(Srb);
        const bool found = Find(r->SRB_HaId, r->SRB_Target, r->SRB_Lun) != nullptr;
        // 5 is the SCSI peripheral device type of a CD/DVD drive; 0x1F means no device.
        r->SRB_DeviceType = found ? 5 : 0x1F;
        r->SRB_Status = found ? SS_COMP : SS_NO_DEVICE;
        return r->SRB_Status;
    }
    case SC_EXEC_SCSI_CMD:
        return Execute(*static_cast<TSRB_ExecSCSICmd *>(Srb), TimeoutMs);
    case SC_GET_DISK_INFO:
        cmd[1] = SS_PENDING;
        return SS_ERR;
    default:
        cmd[1] = SS_ERR;
        return SS_ERR;
    }
}

// Sends one CDB to the drive at the record's address, opening the node for this request alone
// unless a hold has registered a descriptor for that drive.
uint32_t TSgioTransport::Execute(TSRB_ExecSCSICmd &Srb, unsigned TimeoutMs) {
    TSptiDrive *d = Find(Srb.SRB_HaId, Srb.SRB_Target, Srb.SRB_Lun);
    if (!d) {
        Srb.SRB_Status = SS_NO_DEVICE;
        return Srb.SRB_Status;
    }
    if (Srb.CDBByte[0] == 0x12) {
        // INQUIRY answers from the table; the drive is not asked again.
        if (Srb.SRB_HaId >= adapterCount_) {
            Srb.SRB_Status = SS_INVALID_HA;
            return Srb.SRB_Status;
        }
        // Returns at most the 36 standard INQUIRY bytes: a 96-byte buffer receives 36, and
        // SRB_BufLen becomes 36.
        const uint32_t n = std::min(36u, uint32_t{Srb.SRB_BufLen});
        if (Srb.SRB_BufPointer && n) std::memcpy(Srb.SRB_BufPointer, d->Inquiry, n);
        Srb.SRB_BufLen = n;
        Srb.SRB_Status = SS_COMP;
        return Srb.SRB_Status;
    }

    const std::string path = DevicePath(d->DriveIndex);
    const int held = HeldFd(d->DriveIndex);
    // A held descriptor takes precedence over the per-drive Handle; in that case nothing is opened
    // or closed here.
    if (held < 0 && d->Handle < 0) {
        d->Handle = OpenDevice(path);
        if (d->Handle < 0) {
            const int e = errno;
            error_ = "cannot open " + path + ": " + ErrnoText(e);
            Srb.SRB_HaStat = HASTAT_OK;
            Srb.SRB_TargStat = STATUS_GOOD;
            Srb.SRB_Status = SS_NO_DEVICE;
            return Srb.SRB_Status;
        }
    }

    uint8_t sense[SENSE_AREA_LEN] = {};
    // A zero SRB_SenseLen falls back to SENSE_LEN; either way the kernel may write at most
    // SENSE_AREA_LEN bytes into the local buffer.
    const auto senseMax = static_cast<uint8_t>(
        std::min<size_t>(Srb.SRB_SenseLen ? Srb.SRB_SenseLen : SENSE_LEN, SENSE_AREA_LEN));
    sg_io_hdr_t h;
    BuildSgioHeader(Srb, h, sense, senseMax, TimeoutMs);
    if (sys_->Ioctl(held >= 0 ? held : d->Handle, SG_IO, &h) < 0) {
        const int e = errno;
        error_ = "SG_IO on " + path + " failed: " + ErrnoText(e);
        Srb.SRB_HaStat = HASTAT_OK;
        Srb.SRB_TargStat = STATUS_GOOD;
        // The kernel refuses lengths it cannot map as invalid arguments.
        Srb.SRB_Status =
            (e == EINVAL || e == ENOMEM || e == EOVERFLOW) ? SS_BUFFER_TO_BIG : SS_NO_DEVICE;
    } else {
        MapSgioResult(h, sense, Srb);
    }
    // Outside a hold a handle is held for one request only.
    if (held < 0 && sys_->Close(d->Handle) == 0) d->Handle = -1;
    return Srb.SRB_Status;
}

} // namespace qb

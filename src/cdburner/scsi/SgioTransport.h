// The built-in pass-through layer: request records carried to /dev/srN with
// the SG_IO ioctl.
//
// It emulates the ASPI entry points over a table of the CD/DVD devices found
// at start: each /dev/srN that opens and answers INQUIRY is entered with its
// SCSI address (host number, target id, lun from SCSI_IOCTL_GET_IDLUN and
// SCSI_IOCTL_GET_BUS_NUMBER) and the first 40 bytes of its INQUIRY data.
// The host number serves as the adapter number.  A device is opened for one
// request and closed after it.
#pragma once

#include "ScsiTransport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <scsi/sg.h>

namespace qb {

// The system calls the layer makes, so that tests can stand in for a device.
class ISgioSystem {
public:
    virtual ~ISgioSystem() = default;
    virtual int Open(const char *Path, int Flags) = 0;
    virtual int Ioctl(int Fd, unsigned long Request, void *Arg) = 0;
    virtual int Close(int Fd) = 0;
    // flock(2); a system without locks (a test's stand-in) locks nothing.
    virtual int Flock(int Fd, int Operation) {
        (void)Fd;
        (void)Operation;
        return 0;
    }
};
// open(2), ioctl(2), close(2); errors through errno.
std::shared_ptr<ISgioSystem> RealSgioSystem();

struct TSptiDrive {
    uint8_t HaId = 0;
    uint8_t Target = 0;
    uint8_t Lun = 0;
    uint8_t DriveIndex = 0; // N of /dev/srN
    bool Present = false;
    int Handle = -1;
    uint8_t Inquiry[40] = {};
    uint32_t MaxTransfer = 0; // bytes one request may carry (BLKSECTGET), 0 unknown
};

constexpr int kSptiTableSize = 27;
// The least time the kernel gives a request; commands that may take longer
// (a flush, a session close, a blank) bring their own, longer limit.
constexpr unsigned kSgioTimeoutMs = 120000;

// Fills an sg_io_hdr for the request (direction from its flags, its buffer,
// length, command bytes, and the larger of TimeoutMs and kSgioTimeoutMs);
// Sense receives the sense bytes.
void BuildSgioHeader(TSRB_ExecSCSICmd &Srb, sg_io_hdr_t &Hdr, uint8_t *Sense, uint8_t SenseMax,
                     unsigned TimeoutMs = kSgioTimeoutMs);

// Puts the outcome of a completed SG_IO call into the request: success
// (SS_COMP) needs a clean info word, GOOD status, no host or driver error and
// no sense data; then a data-in request's SRB_BufLen becomes the bytes
// received.  Otherwise SS_ERR with SRB_TargStat = the SCSI status,
// SRB_HaStat from the host and driver status, and the sense bytes written
// (at most SRB_SenseLen, at most the sense area) copied into SenseArea.
void MapSgioResult(const sg_io_hdr_t &Hdr, const uint8_t *Sense, TSRB_ExecSCSICmd &Srb);

// The host adapter status that stands for a Linux host/driver status pair.
uint8_t HostStatusFromSgio(unsigned HostStatus, unsigned DriverStatus);

class TSgioTransport : public IScsiTransport {
public:
    explicit TSgioTransport(std::shared_ptr<ISgioSystem> System = RealSgioSystem(),
                            std::string PathPrefix = "/dev/sr");

    // Builds the drive table; the number of drives found (0 when the table
    // was already built).
    uint8_t SPTIInit();
    // Closes open handles and clears the table; false when nothing was built.
    bool SPTIDeInit();
    bool SPTIAvailable() const { return available_; }
    uint8_t AdapterCount() const { return adapterCount_; }
    const std::array<TSptiDrive, kSptiTableSize> &Drives() const { return drives_; }

    uint32_t SendASPI32Command(void *Srb) override;
    uint32_t SendWithTimeout(void *Srb, uint32_t TimeoutMs) override;
    uint32_t GetASPI32SupportInfo() override;
    // An exclusive flock on the drive's device node, so that other
    // processes of this program (and any burner that locks the node the
    // same way) keep off the drive.  While the hold lasts, the drive's
    // requests go through its descriptor: the device stays open, instead of
    // being opened (with the driver's media check) and closed (the last
    // close unlocking the door) for every request of a burn.
    std::unique_ptr<TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                          std::string &Why) override;
    std::string TransportError() const override { return error_; }

    std::string DevicePath(int Index) const;

private:
    int OpenDevice(const std::string &Path);
    bool ProbeDrive(int Index);
    uint32_t Execute(TSRB_ExecSCSICmd &Srb, unsigned TimeoutMs);
    uint32_t Dispatch(void *Srb, unsigned TimeoutMs);
    TSptiDrive *Find(uint8_t HaId, uint8_t Target, uint8_t Lun);

    // The descriptors of held drives, by drive index (-1: not held); shared
    // with the holds, which take theirs back when they end.
    struct THeldNodes {
        std::mutex Lock;
        std::array<int, kSptiTableSize> Fd;
        THeldNodes() { Fd.fill(-1); }
    };
    int HeldFd(uint8_t DriveIndex) const;

    std::shared_ptr<ISgioSystem> sys_;
    std::string prefix_;
    std::shared_ptr<THeldNodes> held_ = std::make_shared<THeldNodes>();
    std::array<TSptiDrive, kSptiTableSize> drives_{};
    uint8_t adapterCount_ = 0;
    bool available_ = false;
    std::string error_;
};

} // namespace qb

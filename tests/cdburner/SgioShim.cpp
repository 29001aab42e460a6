// A test shim, loaded with LD_PRELOAD, that makes virtual drives appear as
// /dev/srN to the SG_IO pass-through layer, so that its real system calls
// are what runs.
//
//   QB_SGIO_SHIM_DRIVES="/dev/sr0=0,/dev/sr3=cd"   fake path = drive name
//   QUARNELBURN_VDRIVE=STORE                        the recorder's store
//
// Only the listed paths and the descriptors opened for them are answered
// here; every other open, ioctl and close goes to the C library unchanged.
// A drive that is lost (quarnel-vdrive fault DRIVE lose-drive) has no device
// node: opening it fails with ENOENT, and SG_IO on a descriptor opened
// before answers as the kernel does for a device that went away.
// Defines open() itself: the fortified inline wrapper must stay out.
#undef _FORTIFY_SOURCE

#include "VirtualRecorder.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace {

using OpenFn = int (*)(const char *, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

template <typename F> F Next(const char *Name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

// Never destroyed: close() may run after static destruction.  Recursive,
// as the recorder opens and closes its own files while it is held.
std::recursive_mutex &Lock() {
    static auto *m = new std::recursive_mutex;
    return *m;
}

std::map<int, std::string> &OpenDrives() { // descriptor -> drive name
    static auto *m = new std::map<int, std::string>;
    return *m;
}

qb::vrec::VirtualRecorder *Recorder() {
    static qb::vrec::VirtualRecorder *r = nullptr;
    if (!r) {
        try {
            r = new qb::vrec::VirtualRecorder();
        } catch (const std::exception &) {
            return nullptr;
        }
    }
    return r;
}

// The drive a fake path stands for, or empty.
std::string DriveFor(const char *Path) {
    const char *list = std::getenv("QB_SGIO_SHIM_DRIVES");
    if (!list || !Path) return {};
    const std::string all = list;
    size_t at = 0;
    while (at <= all.size()) {
        size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == Path) return item.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

// -1 with errno set when the fake path cannot be opened; -2 when Path is
// not a fake one.
int OpenFake(const char *Path) {
    const std::string drive = DriveFor(Path);
    if (drive.empty()) return -2;
    std::lock_guard<std::recursive_mutex> g(Lock());
    qb::vrec::VirtualRecorder *vr = Recorder();
    bool present = false;
    try {
        present = vr && !vr->status(drive).info.lost;
    } catch (const std::exception &) {
        present = false; // no such drive in the store
    }
    if (!present) {
        errno = ENOENT;
        return -1;
    }
    // A real descriptor number, so that nothing else can be given it.
    static const OpenFn realOpen = Next<OpenFn>("open");
    const int fd = realOpen("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) OpenDrives()[fd] = drive;
    return fd;
}

int SgIo(const std::string &Drive, sg_io_hdr_t &h) {
    using namespace qb::vrec;
    if (h.interface_id != 'S') {
        errno = ENOSYS;
        return -1;
    }
    CommandBlock b;
    b.cdb = h.cmdp;
    b.cdbLength = h.cmd_len;
    b.direction = h.dxfer_direction == SG_DXFER_FROM_DEV ? Direction::In
                  : h.dxfer_direction == SG_DXFER_TO_DEV ? Direction::Out
                                                         : Direction::None;
    b.data = b.direction == Direction::None ? nullptr : static_cast<uint8_t *>(h.dxferp);
    b.dataLength = b.data ? h.dxfer_len : 0;
    b.timeoutMs = h.timeout;
    const CommandResult r = Recorder()->execute(Drive, b);

    h.status = h.masked_status = h.msg_status = 0;
    h.host_status = h.driver_status = 0;
    h.sb_len_wr = 0;
    h.resid = static_cast<int>(r.residual);
    h.duration = 1;
    h.info = SG_INFO_OK;
    if (r.transport == Transport::NoDevice) {
        h.host_status = 0x01; // DID_NO_CONNECT
        h.resid = static_cast<int>(b.dataLength);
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
        const size_t n = std::min<size_t>(sense.size(), h.mx_sb_len);
        if (h.sbp && n) std::memcpy(h.sbp, sense.data(), n);
        h.sb_len_wr = static_cast<unsigned char>(h.sbp ? n : 0);
        h.driver_status = 0x08; // DRIVER_SENSE
    }
    if (r.status != ScsiStatus::Good) h.info = SG_INFO_CHECK;
    return 0;
}

int IoctlFake(int Fd, unsigned long Request, void *Arg, bool &Handled) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = OpenDrives().find(Fd);
    Handled = it != OpenDrives().end();
    if (!Handled) return 0;
    const std::string drive = it->second;
    qb::vrec::VirtualRecorder *vr = Recorder();
    try {
        switch (Request) {
        case SG_IO:
            return SgIo(drive, *static_cast<sg_io_hdr_t *>(Arg));
        case SCSI_IOCTL_GET_IDLUN:
        case SCSI_IOCTL_GET_BUS_NUMBER: {
            const qb::vrec::ScsiAddress a = vr->status(drive).info.config.address;
            if (Request == SCSI_IOCTL_GET_BUS_NUMBER) {
                *static_cast<int *>(Arg) = a.adapter;
            } else {
                // target | lun << 8 | channel << 16 | host << 24; then a host id.
                int *idlun = static_cast<int *>(Arg);
                idlun[0] = a.target | a.lun << 8 | a.adapter << 24;
                idlun[1] = a.adapter + 1;
            }
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    } catch (const std::exception &) {
        errno = EIO;
        return -1;
    }
}

int OpenWith(const char *Name, const char *Path, int Flags, va_list Args) {
    const int fake = OpenFake(Path);
    if (fake != -2) return fake;
    mode_t mode = 0;
    if (Flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(Args, int));
    static const OpenFn realOpen = Next<OpenFn>("open");
    static const OpenFn realOpen64 = Next<OpenFn>("open64");
    const OpenFn real = std::strcmp(Name, "open64") == 0 ? realOpen64 : realOpen;
    return real(Path, Flags, mode);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *Path, int Flags, ...) {
    va_list a;
    va_start(a, Flags);
    const int r = OpenWith("open", Path, Flags, a);
    va_end(a);
    return r;
}

__attribute__((visibility("default"))) int open64(const char *Path, int Flags, ...) {
    va_list a;
    va_start(a, Flags);
    const int r = OpenWith("open64", Path, Flags, a);
    va_end(a);
    return r;
}

__attribute__((visibility("default"))) int ioctl(int Fd, unsigned long Request, ...) noexcept {
    va_list a;
    va_start(a, Request);
    void *arg = va_arg(a, void *);
    va_end(a);
    bool handled = false;
    const int r = IoctlFake(Fd, Request, arg, handled);
    if (handled) return r;
    static const IoctlFn realIoctl = Next<IoctlFn>("ioctl");
    return realIoctl(Fd, Request, arg);
}

__attribute__((visibility("default"))) int close(int Fd) {
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        OpenDrives().erase(Fd);
    }
    static const CloseFn realClose = Next<CloseFn>("close");
    return realClose(Fd);
}

} // extern "C"

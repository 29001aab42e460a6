// Run under `quarnel-vdrive exec`: locks the door of DEVICE and ends without
// closing the device, as a burning program that exits or fails half-way does.
//
//   vdrive-lock-and-exit DEVICE prevent   open O_NONBLOCK, PREVENT through SG_IO
//   vdrive-lock-and-exit DEVICE data      open for data (the driver locks the door)
//
// Before it ends, a forked child exits; the door must stay locked for the
// parent (START STOP UNIT eject refused). Exit status 0 when it did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The command's sense key, 0 for GOOD, -1 when SG_IO failed.
int command(int fd, unsigned char b1, unsigned char b4, unsigned char opcode) {
    unsigned char cdb[6] = {opcode, b1, 0, 0, b4, 0};
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = sizeof cdb;
    h.cmdp = cdb;
    h.dxfer_direction = SG_DXFER_NONE;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = 10000;
    if (::ioctl(fd, SG_IO, &h) != 0) return -1;
    if (h.status == 0) return 0;
    return h.sb_len_wr > 2 ? sense[2] & 0x0F : -1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const bool data = std::strcmp(argv[2], "data") == 0;
    const int fd = ::open(argv[1], data ? O_RDONLY : O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror(argv[1]);
        return 3;
    }
    if (!data && command(fd, 0, 1, 0x1E) != 0) return 4; // PREVENT ALLOW MEDIUM REMOVAL
    const pid_t child = ::fork();
    if (child == 0) std::exit(0); // its exit is no close of the parent's open
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 5;
    // Still locked: ejecting is refused with ILLEGAL REQUEST (53/02).
    if (command(fd, 0, 0x02, 0x1B) != 5) return 6;
    return 0; // without close()
}

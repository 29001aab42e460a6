// Run under `quarnel-vdrive exec`; exit status 0 when all went as expected.
//
//   vdrive-test-program DEVICE prevent   open O_NONBLOCK, PREVENT through SG_IO
//   vdrive-test-program DEVICE data      open for data (the driver locks the door)
//     Locks the door and ends without closing the device, as a burning
//     program that exits or fails half-way does. Before it ends, a forked
//     child exits: the door stays locked for the parent (eject refused).
//   vdrive-test-program DEVICE stale FILE
//     Closes the device behind the C library's back; the number then opened
//     on FILE (a regular file reading "plain") is FILE, not the device.
//   vdrive-test-program DEVICE threads
//     While one thread waits for a BLANK (no IMMED) of a few seconds, another
//     finds the device with stat() before the blanking is done.
//   vdrive-test-program DEVICE fork
//     While one thread sends commands without pause, the other forks
//     children that each send one command and end: none may hang on a lock
//     the busy thread held when it forked.
//   vdrive-test-program DEVICE forkedopen
//     The program locks the door; a forked child opens the device on its
//     own.  The program's close is then not the last: the door stays locked
//     until the child closes too.
//   vdrive-test-program DEVICE child HOW
//     A child opens the device, locks the door through SG_IO and ends
//     without closing the device: HOW is exit, _exit, kill (SIGKILL), or
//     exec (it runs this program again keeping the descriptor, as growisofs
//     does; that program finds the device still locked and ends with exit).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The command's sense key, 0 for GOOD, -1 when SG_IO failed.
int command(int fd, unsigned char b1, unsigned char b4, unsigned char opcode) {
    // The command block's length follows the opcode's group.
    unsigned char cdb[12] = {opcode, b1, 0, 0, b4, 0};
    unsigned char sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = opcode >= 0xA0 ? 12 : opcode >= 0x20 ? 10 : 6;
    h.cmdp = cdb;
    h.dxfer_direction = SG_DXFER_NONE;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    h.timeout = 60000;
    if (::ioctl(fd, SG_IO, &h) != 0) return -1;
    if (h.status == 0) return 0;
    return h.sb_len_wr > 2 ? sense[2] & 0x0F : -1;
}

} // namespace

int stale(const char *device, const char *file) {
    const int fd = ::open(device, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return 3;
    if (::syscall(SYS_close, fd) != 0) return 4;
    const int other = ::open(file, O_RDONLY);
    if (other != fd) return 5; // the lowest free number comes back
    struct stat st {};
    if (::fstat(other, &st) != 0 || !S_ISREG(st.st_mode)) return 6;
    char text[6] = {};
    if (::read(other, text, 5) != 5 || std::strcmp(text, "plain") != 0) return 7;
    if (::ioctl(other, SG_IO, nullptr) == 0) return 8;
    return ::close(other) == 0 ? 0 : 9;
}

int threads(const char *device) {
    const int fd = ::open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) return 3;
    std::atomic<bool> started{false}, done{false};
    int blanked = -1;
    std::thread blanking([&] {
        started = true;
        blanked = command(fd, 0x01, 0, 0xA1); // BLANK, minimal, waits until done
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct stat st {};
    const bool found = ::stat(device, &st) == 0 && S_ISBLK(st.st_mode);
    const bool before = !done;
    blanking.join();
    if (!found || blanked != 0) return 4;
    return before ? 0 : 5;
}

int forks(const char *device) {
    const int fd = ::open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) return 3;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop)
            command(fd, 0, 0, 0x00); // TEST UNIT READY
    });
    int result = 0;
    for (int i = 0; i < 200 && result == 0; ++i) {
        const pid_t child = ::fork();
        if (child == 0) _exit(command(fd, 0, 0, 0x00) == 0 ? 0 : 1);
        if (child < 0) {
            result = 4;
            break;
        }
        // A child that has not ended after ten seconds hangs.
        int status = 0;
        pid_t got = 0;
        for (int waited = 0; waited < 1000 && got == 0; ++waited) {
            got = ::waitpid(child, &status, WNOHANG);
            if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (got == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result = 5;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            result = 6;
        }
    }
    stop = true;
    busy.join();
    return result;
}

// The child of `child`: opens, locks, ends as told, never closing.
[[noreturn]] void lockAndEnd(const char *device, const char *how) {
    const int fd = ::open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) _exit(3);
    if (command(fd, 0, 1, 0x1E) != 0) _exit(4); // PREVENT ALLOW MEDIUM REMOVAL
    // SYNCHRONIZE CACHE: the drive's state, the locked door with it, is at
    // rest; a drive that the next process finds unused is what it says.
    if (command(fd, 0, 0, 0x35) != 0) _exit(5);
    if (std::strcmp(how, "exit") == 0) std::exit(0);
    if (std::strcmp(how, "_exit") == 0) _exit(0);
    if (std::strcmp(how, "kill") == 0) ::raise(SIGKILL);
    if (std::strcmp(how, "exec") == 0) {
        ::fcntl(fd, F_SETFD, 0);
        char number[16];
        std::snprintf(number, sizeof number, "%d", fd);
        ::execl("/proc/self/exe", "vdrive-test-program", device, "kept", number,
                static_cast<char *>(nullptr));
    }
    _exit(6);
}

int child(const char *device, const char *how) {
    const pid_t pid = ::fork();
    if (pid == 0) lockAndEnd(device, how);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 7;
    if (std::strcmp(how, "kill") == 0)
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 8;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 10 + WEXITSTATUS(status);
}

// The descriptor kept across exec is still the device, its door locked.
int kept(const char *number) {
    const int fd = std::atoi(number);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return 3;
    if (command(fd, 0, 0x02, 0x1B) != 5) return 4; // eject refused: ILLEGAL REQUEST
    return 0;                                      // without close()
}

int forkedOpen(const char *device) {
    const int fd = ::open(device, O_RDWR | O_NONBLOCK);
    if (fd < 0) return 3;
    if (command(fd, 0, 1, 0x1E) != 0) return 4; // PREVENT ALLOW MEDIUM REMOVAL
    int opened[2], closed[2];
    if (::pipe(opened) != 0 || ::pipe(closed) != 0) return 5;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fd); // the parent's open is the parent's
        const int own = ::open(device, O_RDWR | O_NONBLOCK);
        char c = 'o';
        if (own < 0 || ::write(opened[1], &c, 1) != 1 || ::read(closed[0], &c, 1) != 1) _exit(3);
        if (command(own, 0, 0x02, 0x1B) != 5) _exit(4); // still locked: eject refused
        ::close(own);                                   // the last close
        _exit(0);
    }
    char c = 0;
    if (pid < 0 || ::read(opened[0], &c, 1) != 1) return 6;
    ::close(fd);
    if (::write(closed[1], &c, 1) != 1) return 7;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 8;
    if (WEXITSTATUS(status) != 0) return 10 + WEXITSTATUS(status);
    const int again = ::open(device, O_RDWR | O_NONBLOCK);
    if (again < 0 || command(again, 0, 0x02, 0x1B) != 0) return 9; // unlocked: ejects
    ::close(again);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[2], "forkedopen") == 0) return forkedOpen(argv[1]);
    if (argc == 4 && std::strcmp(argv[2], "child") == 0) return child(argv[1], argv[3]);
    if (argc == 4 && std::strcmp(argv[2], "kept") == 0) return kept(argv[3]);
    if (argc == 4 && std::strcmp(argv[2], "stale") == 0) return stale(argv[1], argv[3]);
    if (argc == 3 && std::strcmp(argv[2], "threads") == 0) return threads(argv[1]);
    if (argc == 3 && std::strcmp(argv[2], "fork") == 0) return forks(argv[1]);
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

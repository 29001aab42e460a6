// libquarnel-vdrive-preload.so: loaded with LD_PRELOAD by `quarnel-vdrive
// exec`, it presents the store's virtual drives as device nodes /dev/srN to
// an unmodified program.
//
//   QB_VDRIVE_DEVICES="/dev/sr0=0,/dev/sr1=cd"   device path = drive name
//   QUARNELBURN_VDRIVE=STORE                     the recorder's store
//   QB_VDRIVE_TRACE=FILE                         log what the library answers
//
// The C library's entry points for paths (open, stat, access, readlink,
// realpath families) and for descriptors (read, pread, lseek, write, ioctl,
// fcntl, dup, close, fstat families) are answered here for the listed paths
// and the descriptors opened on them; everything else goes to the C library
// unchanged. A descriptor of a device is a real descriptor on the drive's
// data file, so that its number, flags, locks and file offset behave as the
// kernel's own, it survives fork and exec, and a child that reopens it as
// /dev/fd/N gets the device again. What the kernel's drivers do is in
// DeviceNode.
// Defines open() and friends itself: the fortified inline wrappers must stay out.
#undef _FORTIFY_SOURCE

#include "DeviceNode.h"
#include "ProcessId.h"
#include "VirtualRecorder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace qb::vrec;

// ---- the C library's own entry points ----

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define REAL(name, type)                                                                           \
    static const auto real_##name = real<type>(#name);                                             \
    (void)real_##name

// ---- trace ----

void trace(const char *format, ...) {
    static FILE *out = [] {
        const char *where = std::getenv("QB_VDRIVE_TRACE");
        if (!where || !*where) return static_cast<FILE *>(nullptr);
        if (std::strcmp(where, "1") == 0) return stderr;
        return std::fopen(where, "ae");
    }();
    if (!out) return;
    va_list a;
    va_start(a, format);
    std::fprintf(out, "vdrive[%d]: ", static_cast<int>(::getpid()));
    std::vfprintf(out, format, a);
    std::fputc('\n', out);
    std::fflush(out);
    va_end(a);
}

// ---- devices and descriptors ----

struct Device {
    std::string path;  // /dev/srN
    std::string drive; // the store's drive name
    int minor = 0;
    std::unique_ptr<DeviceNode> node; // made on first use
};

struct Devices {
    std::vector<Device> list;
    std::string store;
};

Devices &devices() {
    static Devices *d = [] {
        auto *all = new Devices;
        const char *mapping = std::getenv("QB_VDRIVE_DEVICES");
        const std::string text = mapping ? mapping : "";
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find(',', at);
            if (end == std::string::npos) end = text.size();
            const std::string item = text.substr(at, end - at);
            const std::size_t eq = item.find('=');
            if (eq != std::string::npos && eq > 0 && eq + 1 < item.size()) {
                Device dev;
                dev.path = item.substr(0, eq);
                dev.drive = item.substr(eq + 1);
                std::size_t digits = dev.path.size();
                while (digits > 0 && dev.path[digits - 1] >= '0' && dev.path[digits - 1] <= '9')
                    --digits;
                dev.minor = digits < dev.path.size() ? std::atoi(dev.path.c_str() + digits)
                                                     : static_cast<int>(all->list.size());
                all->list.push_back(std::move(dev));
            }
            at = end + 1;
        }
        all->store = DriveStore::defaultPath().string();
        return all;
    }();
    return *d;
}

// Guards the device list's nodes and the descriptor table. It is held to
// look a device up, never while a node runs a command: a drive's simulated
// waits hold up no other thread.  fork() takes it first (beforeFork).
// Nodes, once made, live as long as the process, and guard themselves.
// Never destroyed: descriptors are closed after static destruction too.
std::recursive_mutex &lock() {
    static auto *m = new std::recursive_mutex;
    return *m;
}

// The recorder once something used it; never destroyed.
std::atomic<VirtualRecorder *> madeRecorder{nullptr};

VirtualRecorder *recorder() {
    static VirtualRecorder *r = [] {
        VirtualRecorder *made = nullptr;
        try {
            made = new VirtualRecorder(DriveStore::defaultPath());
        } catch (const std::exception &e) {
            trace("no store: %s", e.what());
        }
        madeRecorder.store(made);
        return made;
    }();
    return r;
}

DeviceNode *nodeOf(Device &d) {
    if (!d.node) {
        VirtualRecorder *vr = recorder();
        if (!vr) return nullptr;
        d.node = std::make_unique<DeviceNode>(*vr, d.drive, d.minor);
        if (std::getenv("QB_VDRIVE_TRACE"))
            d.node->observe([path = d.path](const uint8_t *cdb, std::size_t length,
                                            const CommandResult &r) {
                char bytes[64] = "";
                for (std::size_t i = 0; i < length && i < 16; ++i)
                    std::snprintf(bytes + 3 * i, 4, "%02x ", cdb[i]);
                if (r.ok())
                    trace("%s %s: good", path.c_str(), bytes);
                else
                    trace("%s %s: %s %X/%02X/%02X", path.c_str(), bytes,
                          r.transport == Transport::Delivered ? "check condition" : "no delivery",
                          static_cast<unsigned>(r.sense.key), r.sense.asc, r.sense.ascq);
            });
    }
    return d.node.get();
}

Device *deviceAt(const char *path) {
    if (!path) return nullptr;
    for (Device &d : devices().list)
        if (d.path == path) return &d;
    return nullptr;
}

// One open(2) of a device, shared by the descriptors dup'ed from it: the
// driver's close runs when the last of them goes, as the kernel releases a
// file at its last reference. A forked child shares its parent's open; the
// child's closing its copies is no close of the open.
struct OpenFile {
    DeviceNode *node;
    pid_t pid; // the process that opened it
    OpenFile(DeviceNode *n, pid_t p) : node(n), pid(p) {}
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile() {
        if (ProcessId() == pid) node->close();
    }
};

struct OpenDevice {
    Device *device = nullptr;
    int flags = 0;
    std::shared_ptr<int> claim;     // the O_EXCL claim, shared by dups
    std::shared_ptr<OpenFile> open; // none for a descriptor inherited across exec
    dev_t dev = 0;                  // the drive's data file the descriptor is open on
    ino_t ino = 0;
};

// Descriptors of devices. A flag per descriptor number answers "not ours"
// without a lock for every other descriptor of the process.
constexpr int kMaxFd = 1 << 16;
std::atomic<bool> ours[kMaxFd];

// Descriptor -> device; used with lock() held.
std::map<int, OpenDevice> &table() {
    static auto *t = new std::map<int, OpenDevice>;
    return *t;
}

bool isOurs(int fd) {
    return fd >= 0 && fd < kMaxFd && ours[fd].load(std::memory_order_acquire);
}

void remember(int fd, const OpenDevice &o) {
    if (fd < 0 || fd >= kMaxFd) return;
    std::lock_guard<std::recursive_mutex> g(lock());
    table()[fd] = o;
    ours[fd].store(true, std::memory_order_release);
}

void forget(int fd) {
    if (fd < 0 || fd >= kMaxFd || !isOurs(fd)) return;
    std::lock_guard<std::recursive_mutex> g(lock());
    ours[fd].store(false, std::memory_order_release);
    table().erase(fd);
}

// Whether a descriptor flagged as a device still is one. It may have been
// closed behind the library's back (fclose of an fdopen'ed stream,
// close_range, a raw system call) and its number taken by another file: the
// file it is open on tells.
bool stillOurs(int fd) {
    if (!isOurs(fd)) return false;
    std::lock_guard<std::recursive_mutex> g(lock());
    auto it = table().find(fd);
    if (it == table().end()) return false;
    struct stat st {};
    REAL(fstat, int (*)(int, struct stat *));
    if (real_fstat(fd, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino)
        return true;
    trace("fd %d is no longer %s", fd, it->second.device->path.c_str());
    forget(fd);
    return false;
}

// The device a descriptor is open on, or nullptr.
Device *deviceOfFd(int fd) {
    if (!isOurs(fd)) return nullptr;
    std::lock_guard<std::recursive_mutex> g(lock());
    return stillOurs(fd) ? table().at(fd).device : nullptr;
}

// Where a descriptor is open: false when fstat fails.
bool fileOf(int fd, OpenDevice &o) {
    struct stat st {};
    REAL(fstat, int (*)(int, struct stat *));
    if (real_fstat(fd, &st) != 0) return false;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    return true;
}

std::string dataPath(const Device &d) {
    return devices().store + "/drives/" + d.drive + "/disc.data";
}

// /dev/fd/N and /proc/self/fd/N of a device descriptor stand for the device.
Device *deviceOfFdPath(const char *path) {
    if (!path) return nullptr;
    const char *n = nullptr;
    if (std::strncmp(path, "/dev/fd/", 8) == 0)
        n = path + 8;
    else if (std::strncmp(path, "/proc/self/fd/", 14) == 0)
        n = path + 14;
    if (!n || !*n) return nullptr;
    char *end = nullptr;
    const long fd = std::strtol(n, &end, 10);
    if (*end || fd < 0 || fd >= kMaxFd) return nullptr;
    return deviceOfFd(static_cast<int>(fd));
}

Device *deviceOfPath(const char *path) {
    if (Device *d = deviceAt(path)) return d;
    return deviceOfFdPath(path);
}

// ---- stat ----

void fillStat(const Device &d, struct stat *st) {
    std::memset(st, 0, sizeof *st);
    struct stat dev {};
    REAL(stat, int (*)(const char *, struct stat *));
    if (real_stat && real_stat("/dev", &dev) == 0) st->st_dev = dev.st_dev;
    st->st_ino = 0x51420000u + static_cast<unsigned>(d.minor);
    st->st_mode = S_IFBLK | 0660;
    st->st_nlink = 1;
    st->st_uid = 0;
    st->st_gid = 0;
    st->st_rdev = makedev(11, d.minor);
    st->st_blksize = 2048;
    const time_t now = ::time(nullptr);
    st->st_atime = st->st_mtime = st->st_ctime = now;
}

void fillStatx(const Device &d, struct statx *sx) {
    struct stat st {};
    fillStat(d, &st);
    std::memset(sx, 0, sizeof *sx);
    sx->stx_mask = STATX_BASIC_STATS;
    sx->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    sx->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    sx->stx_mode = static_cast<uint16_t>(st.st_mode);
    sx->stx_ino = st.st_ino;
    sx->stx_rdev_major = 11;
    sx->stx_rdev_minor = static_cast<uint32_t>(d.minor);
    sx->stx_dev_major = major(st.st_dev);
    sx->stx_dev_minor = minor(st.st_dev);
    sx->stx_atime.tv_sec = sx->stx_mtime.tv_sec = sx->stx_ctime.tv_sec = st.st_mtime;
}

DeviceNode *lockedNodeOf(Device &d) {
    std::lock_guard<std::recursive_mutex> g(lock());
    return nodeOf(d);
}

// The node of a descriptor that stillOurs() has just found to be a device's,
// or nullptr.
DeviceNode *nodeOfFd(int fd, Device *&d) {
    std::lock_guard<std::recursive_mutex> g(lock());
    auto it = table().find(fd);
    d = it == table().end() ? nullptr : it->second.device;
    return d ? nodeOf(*d) : nullptr;
}

// 0 when the device is there, else -1 with errno ENOENT.
int presentOrEnoent(Device &d) {
    DeviceNode *n = lockedNodeOf(d);
    if (n && n->present()) return 0;
    errno = ENOENT;
    return -1;
}

// ---- open ----

int openDevice(Device &d, int flags, const char *asked) {
    DeviceNode *n = lockedNodeOf(d);
    if (!n) {
        errno = ENODEV;
        return -1;
    }
    OpenDevice o;
    o.device = &d;
    o.flags = flags;
    if (flags & O_EXCL) {
        // An exclusive open claims the device: a second one fails, here or elsewhere.
        REAL(open, int (*)(const char *, int, ...));
        const std::string claim = devices().store + "/drives/" + d.drive + "/claim";
        const int c = real_open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (c < 0 || ::flock(c, LOCK_EX | LOCK_NB) != 0) {
            if (c >= 0) ::close(c);
            trace("open %s: busy (claimed)", asked);
            errno = EBUSY;
            return -1;
        }
        o.claim = std::shared_ptr<int>(new int(c), [](int *p) {
            REAL(close, int (*)(int));
            real_close(*p);
            delete p;
        });
    }
    const int status = n->open(flags);
    if (status < 0) {
        trace("open %s flags %#x: %s", asked, flags, std::strerror(-status));
        errno = -status;
        return -1;
    }
    REAL(open, int (*)(const char *, int, ...));
    const int access = flags & O_ACCMODE;
    const int fd =
        real_open(dataPath(d).c_str(), access | (flags & (O_CLOEXEC | O_NONBLOCK)) | O_CREAT, 0644);
    if (fd >= kMaxFd || (fd >= 0 && !fileOf(fd, o))) {
        // Not a number the library can follow: refused rather than left
        // reading the data file as a plain file.
        REAL(close, int (*)(int));
        const int e = fd >= kMaxFd ? EMFILE : errno;
        real_close(fd);
        n->close();
        errno = e;
        return -1;
    }
    if (fd < 0) {
        const int e = errno;
        n->close();
        errno = e;
        return -1;
    }
    o.open = std::make_shared<OpenFile>(n, static_cast<pid_t>(ProcessId()));
    remember(fd, o);
    trace("open %s flags %#x: fd %d", asked, flags, fd);
    return fd;
}

// -2: not a device path.
int maybeOpen(const char *path, int flags) {
    Device *d = deviceOfPath(path);
    if (!d) return -2;
    return openDevice(*d, flags, path);
}

int openWith(const char *name, const char *path, int flags, va_list args) {
    const int fake = maybeOpen(path, flags);
    if (fake != -2) return fake;
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(args, int));
    using OpenFn = int (*)(const char *, int, ...);
    static const OpenFn o = real<OpenFn>("open"), o64 = real<OpenFn>("open64");
    return (std::strcmp(name, "open64") == 0 ? o64 : o)(path, flags, mode);
}

int openatWith(const char *name, int dirfd, const char *path, int flags, va_list args) {
    if (path && path[0] == '/') {
        const int fake = maybeOpen(path, flags);
        if (fake != -2) return fake;
    }
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(args, int));
    using OpenatFn = int (*)(int, const char *, int, ...);
    static const OpenatFn o = real<OpenatFn>("openat"), o64 = real<OpenatFn>("openat64");
    return (std::strcmp(name, "openat64") == 0 ? o64 : o)(dirfd, path, flags, mode);
}

// ---- descriptors inherited across exec ----

// A descriptor open on a drive's data file when the program started was
// opened on the device before the exec: it still is the device.  Opened by
// the parent process, its close is the parent's to make.  Opened by this
// very process before it ran exec (growisofs runs itself again that way,
// keeping the device open), it is this process's open: all such descriptors
// of a device together stand for one open, whose close comes when the last
// of them is closed or the process ends.
void adoptInherited() {
    REAL(stat, int (*)(const char *, struct stat *));
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    std::map<Device *, std::shared_ptr<OpenFile>> own;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (*end || fd < 0 || fd >= kMaxFd || fd == ::dirfd(dir)) continue;
        OpenDevice o;
        if (!fileOf(static_cast<int>(fd), o)) continue;
        for (Device &d : devices().list)
            if (struct stat st{}; real_stat(dataPath(d).c_str(), &st) == 0 && st.st_dev == o.dev &&
                                  st.st_ino == o.ino) {
                o.device = &d;
                o.flags = ::fcntl(static_cast<int>(fd), F_GETFL);
                auto it = own.find(&d);
                if (it == own.end()) {
                    DeviceNode *n = lockedNodeOf(d);
                    std::shared_ptr<OpenFile> mine;
                    if (n && n->adoptOwnOpens())
                        mine = std::make_shared<OpenFile>(n, static_cast<pid_t>(ProcessId()));
                    it = own.emplace(&d, mine).first;
                }
                o.open = it->second;
                remember(static_cast<int>(fd), o);
                trace("fd %ld inherited on %s%s", fd, d.path.c_str(),
                      o.open ? " (this process's own open)" : "");
            }
    }
    ::closedir(dir);
}

// ---- reading and writing ----

ssize_t deviceRead(int fd, void *buffer, std::size_t length, off_t offset, bool moveOffset) {
    Device *d = nullptr;
    DeviceNode *n = nodeOfFd(fd, d);
    if (!n) {
        errno = EBADF;
        return -1;
    }
    REAL(lseek, off_t(*)(int, off_t, int));
    if (moveOffset) offset = real_lseek(fd, 0, SEEK_CUR);
    const ssize_t got = n->pread(buffer, length, static_cast<uint64_t>(offset));
    if (got < 0) {
        trace("read fd %d at %lld: %s", fd, static_cast<long long>(offset),
              std::strerror(int(-got)));
        errno = static_cast<int>(-got);
        return -1;
    }
    if (moveOffset) real_lseek(fd, offset + got, SEEK_SET);
    return got;
}

ssize_t deviceWrite(int fd, const void *buffer, std::size_t length, off_t offset, bool moveOffset) {
    DeviceNode *n = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(lock());
        auto it = table().find(fd);
        if (it != table().end() && (it->second.flags & O_ACCMODE) != O_RDONLY)
            n = nodeOf(*it->second.device);
    }
    if (!n) {
        errno = EBADF;
        return -1;
    }
    REAL(lseek, off_t(*)(int, off_t, int));
    if (moveOffset) offset = real_lseek(fd, 0, SEEK_CUR);
    const ssize_t put = n->pwrite(buffer, length, static_cast<uint64_t>(offset));
    if (put < 0) {
        errno = static_cast<int>(-put);
        return -1;
    }
    if (moveOffset) real_lseek(fd, offset + put, SEEK_SET);
    return put;
}

off_t deviceSeek(int fd, off_t offset, int whence) {
    REAL(lseek, off_t(*)(int, off_t, int));
    if (whence == SEEK_END) {
        Device *d = nullptr;
        DeviceNode *n = nodeOfFd(fd, d);
        if (!n) {
            errno = EBADF;
            return -1;
        }
        const off_t size = static_cast<off_t>(n->size());
        if (size + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        return real_lseek(fd, size + offset, SEEK_SET);
    }
    if (whence == SEEK_DATA || whence == SEEK_HOLE) {
        errno = EINVAL;
        return -1;
    }
    return real_lseek(fd, offset, whence);
}

int deviceIoctl(int fd, unsigned long request, void *arg) {
    Device *d = nullptr;
    DeviceNode *n = nodeOfFd(fd, d);
    if (!n) {
        errno = EBADF;
        return -1;
    }
    const int r = n->ioctl(request, arg);
    if (r == -ENOTTY) trace("ioctl %#lx on %s: not served", request, d->path.c_str());
    if (r < 0) {
        errno = -r;
        return -1;
    }
    return r;
}

void deviceClosed(int fd) {
    std::lock_guard<std::recursive_mutex> g(lock());
    auto it = table().find(fd);
    if (it == table().end()) return;
    const Device *d = it->second.device;
    // The driver's close follows when this was the open's last descriptor.
    forget(fd);
    trace("close fd %d (%s)", fd, d->path.c_str());
}

// After dup(from) gave `to`: the duplicate shares the one open. A number
// the library cannot follow is closed again and the call fails (EMFILE).
int deviceDuplicated(int from, int to) {
    if (to < 0 || !isOurs(from)) return to;
    std::lock_guard<std::recursive_mutex> g(lock());
    if (!stillOurs(from)) return to;
    if (to >= kMaxFd) {
        REAL(close, int (*)(int));
        real_close(to);
        errno = EMFILE;
        return -1;
    }
    remember(to, table().at(from));
    return to;
}

// ---- the end of the process ----

// Exit closes every descriptor: the driver's close of each open this process
// made and still holds (a door the program locked is unlocked then), after
// which the files at rest catch up with the drive.
void closeAtProcessEnd() {
    const pid_t self = static_cast<pid_t>(ProcessId());
    std::vector<int> held;
    for (const auto &[fd, o] : table())
        if (o.open && o.open->pid == self) held.push_back(fd);
    REAL(close, int (*)(int));
    for (int fd : held) {
        deviceClosed(fd);
        real_close(fd);
    }
    if (VirtualRecorder *vr = madeRecorder.load()) {
        try {
            vr->flush();
        } catch (const std::exception &) {
        }
    }
}

void atProcessEnd() {
    std::lock_guard<std::recursive_mutex> g(lock());
    closeAtProcessEnd();
}

// _exit() skips the exit handlers, but ends the process all the same.  Only
// the process itself closes: the child of vfork() (which shares the parent's
// memory and calls _exit when its exec fails) has another id and touches
// nothing, not even the kept id; a process that never kept its id never
// opened a device; and a thread that finds the table taken by another leaves
// the closing to the next process that counts the device's opens.
void atQuickExit() {
    const long known = KnownProcessId();
    if (known == 0 || devices().list.empty() || ::getpid() != known) return;
    if (!lock().try_lock()) return;
    closeAtProcessEnd();
    lock().unlock();
}

// fork() in a multi-threaded program: a lock another thread held at that
// moment would stay held in the child for good, and the child's first use of
// the device would wait forever.  The forking thread takes every lock first
// (in the order the library takes them: the table, the nodes, the recorder's
// drives), so no other thread is inside; the parent and the child give them
// back.
void beforeFork() {
    lock().lock();
    for (Device &d : devices().list)
        if (d.node) d.node->lockForFork();
    if (VirtualRecorder *vr = madeRecorder.load()) vr->lockForFork();
}

void afterForkInParent() {
    if (VirtualRecorder *vr = madeRecorder.load()) vr->unlockAfterFork();
    for (Device &d : devices().list)
        if (d.node) d.node->unlockAfterFork();
    lock().unlock();
}

void afterForkInChild() {
    if (VirtualRecorder *vr = madeRecorder.load()) vr->unlockAfterFork();
    for (Device &d : devices().list)
        if (d.node) {
            d.node->unlockAfterFork();
            d.node->forkedChild();
        }
    // A recursive mutex belongs to the thread id that took it, and the
    // child's thread has a new one: the child starts the table's lock afresh.
    new (&lock()) std::recursive_mutex;
}

// Registered before the program's own exit handlers and static destructors,
// so that it runs after them: they may still use the device.
__attribute__((constructor)) void start() {
    if (devices().list.empty()) return;
    adoptInherited();
    std::atexit(atProcessEnd);
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

} // namespace

extern "C" {

#define EXPORT __attribute__((visibility("default")))

// ---- the end of the process ----

EXPORT void _exit(int status) {
    atQuickExit();
    REAL(_exit, void (*)(int));
    real__exit(status);
    __builtin_unreachable();
}

EXPORT void _Exit(int status) {
    atQuickExit();
    REAL(_Exit, void (*)(int));
    real__Exit(status);
    __builtin_unreachable();
}

// ---- open ----

EXPORT int open(const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const int r = openWith("open", path, flags, a);
    va_end(a);
    return r;
}

EXPORT int open64(const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const int r = openWith("open64", path, flags, a);
    va_end(a);
    return r;
}

EXPORT int __open_2(const char *path, int flags) {
    const int fake = maybeOpen(path, flags);
    if (fake != -2) return fake;
    REAL(__open_2, int (*)(const char *, int));
    return real___open_2(path, flags);
}

EXPORT int __open64_2(const char *path, int flags) {
    const int fake = maybeOpen(path, flags);
    if (fake != -2) return fake;
    REAL(__open64_2, int (*)(const char *, int));
    return real___open64_2(path, flags);
}

EXPORT int openat(int dirfd, const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const int r = openatWith("openat", dirfd, path, flags, a);
    va_end(a);
    return r;
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const int r = openatWith("openat64", dirfd, path, flags, a);
    va_end(a);
    return r;
}

EXPORT int __openat_2(int dirfd, const char *path, int flags) {
    if (path && path[0] == '/') {
        const int fake = maybeOpen(path, flags);
        if (fake != -2) return fake;
    }
    REAL(__openat_2, int (*)(int, const char *, int));
    return real___openat_2(dirfd, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags) {
    if (path && path[0] == '/') {
        const int fake = maybeOpen(path, flags);
        if (fake != -2) return fake;
    }
    REAL(__openat64_2, int (*)(int, const char *, int));
    return real___openat64_2(dirfd, path, flags);
}

// ---- descriptors ----

EXPORT int close(int fd) {
    if (stillOurs(fd)) deviceClosed(fd);
    REAL(close, int (*)(int));
    return real_close(fd);
}

EXPORT int dup(int fd) {
    REAL(dup, int (*)(int));
    return deviceDuplicated(fd, real_dup(fd));
}

EXPORT int dup2(int fd, int to) {
    if (fd != to && stillOurs(to)) deviceClosed(to);
    REAL(dup2, int (*)(int, int));
    const int r = real_dup2(fd, to);
    return fd != to ? deviceDuplicated(fd, r) : r;
}

EXPORT int dup3(int fd, int to, int flags) {
    if (fd != to && stillOurs(to)) deviceClosed(to);
    REAL(dup3, int (*)(int, int, int));
    return deviceDuplicated(fd, real_dup3(fd, to, flags));
}

static int fcntlWith(const char *name, int fd, int cmd, va_list args) {
    // Every fcntl argument is an int or a pointer.
    void *arg = va_arg(args, void *);
    using FcntlFn = int (*)(int, int, ...);
    static const FcntlFn f = real<FcntlFn>("fcntl"), f64 = real<FcntlFn>("fcntl64");
    const FcntlFn call = std::strcmp(name, "fcntl64") == 0 && f64 ? f64 : f;
    const int r = call(fd, cmd, arg);
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && r >= 0) return deviceDuplicated(fd, r);
    return r;
}

EXPORT int fcntl(int fd, int cmd, ...) {
    va_list a;
    va_start(a, cmd);
    const int r = fcntlWith("fcntl", fd, cmd, a);
    va_end(a);
    return r;
}

EXPORT int fcntl64(int fd, int cmd, ...) {
    va_list a;
    va_start(a, cmd);
    const int r = fcntlWith("fcntl64", fd, cmd, a);
    va_end(a);
    return r;
}

EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list a;
    va_start(a, request);
    void *arg = va_arg(a, void *);
    va_end(a);
    if (stillOurs(fd)) return deviceIoctl(fd, request, arg);
    REAL(ioctl, int (*)(int, unsigned long, ...));
    return real_ioctl(fd, request, arg);
}

EXPORT ssize_t read(int fd, void *buffer, size_t length) {
    if (stillOurs(fd)) return deviceRead(fd, buffer, length, 0, true);
    REAL(read, ssize_t(*)(int, void *, size_t));
    return real_read(fd, buffer, length);
}

EXPORT ssize_t __read_chk(int fd, void *buffer, size_t length, size_t room) {
    if (length > room) std::abort();
    return read(fd, buffer, length);
}

EXPORT ssize_t pread(int fd, void *buffer, size_t length, off_t offset) {
    if (stillOurs(fd)) return deviceRead(fd, buffer, length, offset, false);
    REAL(pread, ssize_t(*)(int, void *, size_t, off_t));
    return real_pread(fd, buffer, length, offset);
}

EXPORT ssize_t pread64(int fd, void *buffer, size_t length, off64_t offset) {
    if (stillOurs(fd)) return deviceRead(fd, buffer, length, offset, false);
    REAL(pread64, ssize_t(*)(int, void *, size_t, off64_t));
    return real_pread64(fd, buffer, length, offset);
}

EXPORT ssize_t __pread_chk(int fd, void *buffer, size_t length, off_t offset, size_t room) {
    if (length > room) std::abort();
    return pread(fd, buffer, length, offset);
}

EXPORT ssize_t __pread64_chk(int fd, void *buffer, size_t length, off64_t offset, size_t room) {
    if (length > room) std::abort();
    return pread64(fd, buffer, length, offset);
}

EXPORT ssize_t readv(int fd, const struct iovec *v, int count) {
    if (!stillOurs(fd)) {
        REAL(readv, ssize_t(*)(int, const struct iovec *, int));
        return real_readv(fd, v, count);
    }
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t n = deviceRead(fd, v[i].iov_base, v[i].iov_len, 0, true);
        if (n < 0) return total ? total : n;
        total += n;
        if (static_cast<size_t>(n) < v[i].iov_len) break;
    }
    return total;
}

EXPORT ssize_t write(int fd, const void *buffer, size_t length) {
    if (stillOurs(fd)) return deviceWrite(fd, buffer, length, 0, true);
    REAL(write, ssize_t(*)(int, const void *, size_t));
    return real_write(fd, buffer, length);
}

EXPORT ssize_t pwrite(int fd, const void *buffer, size_t length, off_t offset) {
    if (stillOurs(fd)) return deviceWrite(fd, buffer, length, offset, false);
    REAL(pwrite, ssize_t(*)(int, const void *, size_t, off_t));
    return real_pwrite(fd, buffer, length, offset);
}

EXPORT ssize_t pwrite64(int fd, const void *buffer, size_t length, off64_t offset) {
    if (stillOurs(fd)) return deviceWrite(fd, buffer, length, offset, false);
    REAL(pwrite64, ssize_t(*)(int, const void *, size_t, off64_t));
    return real_pwrite64(fd, buffer, length, offset);
}

EXPORT off_t lseek(int fd, off_t offset, int whence) {
    if (stillOurs(fd)) return deviceSeek(fd, offset, whence);
    REAL(lseek, off_t(*)(int, off_t, int));
    return real_lseek(fd, offset, whence);
}

EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
    if (stillOurs(fd)) return deviceSeek(fd, offset, whence);
    REAL(lseek64, off64_t(*)(int, off64_t, int));
    return real_lseek64(fd, offset, whence);
}

// ---- stat ----

EXPORT int stat(const char *path, struct stat *st) {
    if (Device *d = deviceOfPath(path)) {
        if (presentOrEnoent(*d) != 0) return -1;
        fillStat(*d, st);
        return 0;
    }
    REAL(stat, int (*)(const char *, struct stat *));
    return real_stat(path, st);
}

EXPORT int stat64(const char *path, struct stat64 *st) {
    return stat(path, reinterpret_cast<struct stat *>(st));
}

EXPORT int lstat(const char *path, struct stat *st) {
    if (Device *d = deviceAt(path)) {
        if (presentOrEnoent(*d) != 0) return -1;
        fillStat(*d, st);
        return 0;
    }
    REAL(lstat, int (*)(const char *, struct stat *));
    return real_lstat(path, st);
}

EXPORT int lstat64(const char *path, struct stat64 *st) {
    return lstat(path, reinterpret_cast<struct stat *>(st));
}

EXPORT int fstat(int fd, struct stat *st) {
    if (Device *d = deviceOfFd(fd)) {
        fillStat(*d, st);
        return 0;
    }
    REAL(fstat, int (*)(int, struct stat *));
    return real_fstat(fd, st);
}

EXPORT int fstat64(int fd, struct stat64 *st) {
    return fstat(fd, reinterpret_cast<struct stat *>(st));
}

EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    if ((flags & AT_EMPTY_PATH) && path && !*path)
        if (Device *d = deviceOfFd(dirfd)) {
            fillStat(*d, st);
            return 0;
        }
    if (path && path[0] == '/') {
        if (Device *d = (flags & AT_SYMLINK_NOFOLLOW) ? deviceAt(path) : deviceOfPath(path)) {
            if (presentOrEnoent(*d) != 0) return -1;
            fillStat(*d, st);
            return 0;
        }
    }
    REAL(fstatat, int (*)(int, const char *, struct stat *, int));
    return real_fstatat(dirfd, path, st, flags);
}

EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
    return fstatat(dirfd, path, reinterpret_cast<struct stat *>(st), flags);
}

EXPORT int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *sx) {
    Device *d = nullptr;
    if ((flags & AT_EMPTY_PATH) && path && !*path)
        d = deviceOfFd(dirfd);
    else if (path && path[0] == '/')
        d = (flags & AT_SYMLINK_NOFOLLOW) ? deviceAt(path) : deviceOfPath(path);
    if (d) {
        if (presentOrEnoent(*d) != 0) return -1;
        fillStatx(*d, sx);
        return 0;
    }
    REAL(statx, int (*)(int, const char *, int, unsigned, struct statx *));
    return real_statx(dirfd, path, flags, mask, sx);
}

// Programs built against older C libraries call these.
EXPORT int __xstat(int, const char *path, struct stat *st) {
    return stat(path, st);
}
EXPORT int __xstat64(int, const char *path, struct stat64 *st) {
    return stat64(path, st);
}
EXPORT int __lxstat(int, const char *path, struct stat *st) {
    return lstat(path, st);
}
EXPORT int __lxstat64(int, const char *path, struct stat64 *st) {
    return lstat64(path, st);
}
EXPORT int __fxstat(int, int fd, struct stat *st) {
    return fstat(fd, st);
}
EXPORT int __fxstat64(int, int fd, struct stat64 *st) {
    return fstat64(fd, st);
}
EXPORT int __fxstatat(int, int dirfd, const char *path, struct stat *st, int flags) {
    return fstatat(dirfd, path, st, flags);
}
EXPORT int __fxstatat64(int, int dirfd, const char *path, struct stat64 *st, int flags) {
    return fstatat64(dirfd, path, st, flags);
}

// ---- names ----

EXPORT int access(const char *path, int mode) {
    if (Device *d = deviceOfPath(path)) return presentOrEnoent(*d);
    REAL(access, int (*)(const char *, int));
    return real_access(path, mode);
}

EXPORT int eaccess(const char *path, int mode) {
    if (Device *d = deviceOfPath(path)) return presentOrEnoent(*d);
    REAL(eaccess, int (*)(const char *, int));
    return real_eaccess(path, mode);
}

EXPORT int euidaccess(const char *path, int mode) {
    return eaccess(path, mode);
}

EXPORT int faccessat(int dirfd, const char *path, int mode, int flags) {
    if (path && path[0] == '/')
        if (Device *d = deviceOfPath(path)) return presentOrEnoent(*d);
    REAL(faccessat, int (*)(int, const char *, int, int));
    return real_faccessat(dirfd, path, mode, flags);
}

static ssize_t readlinkDevice(const char *path, char *buffer, size_t size, bool &handled) {
    handled = true;
    if (deviceAt(path)) {
        errno = EINVAL; // a device node, not a link
        return -1;
    }
    if (Device *d = deviceOfFdPath(path)) {
        const size_t n = std::min(size, d->path.size());
        std::memcpy(buffer, d->path.data(), n);
        return static_cast<ssize_t>(n);
    }
    handled = false;
    return 0;
}

EXPORT ssize_t readlink(const char *path, char *buffer, size_t size) {
    bool handled = false;
    const ssize_t r = readlinkDevice(path, buffer, size, handled);
    if (handled) return r;
    REAL(readlink, ssize_t(*)(const char *, char *, size_t));
    return real_readlink(path, buffer, size);
}

EXPORT ssize_t readlinkat(int dirfd, const char *path, char *buffer, size_t size) {
    if (path && path[0] == '/') {
        bool handled = false;
        const ssize_t r = readlinkDevice(path, buffer, size, handled);
        if (handled) return r;
    }
    REAL(readlinkat, ssize_t(*)(int, const char *, char *, size_t));
    return real_readlinkat(dirfd, path, buffer, size);
}

EXPORT char *realpath(const char *path, char *resolved) {
    if (Device *d = deviceOfPath(path)) {
        if (presentOrEnoent(*d) != 0) return nullptr;
        if (!resolved) return ::strdup(d->path.c_str());
        std::snprintf(resolved, PATH_MAX, "%s", d->path.c_str());
        return resolved;
    }
    REAL(realpath, char *(*)(const char *, char *));
    return real_realpath(path, resolved);
}

EXPORT char *__realpath_chk(const char *path, char *resolved, size_t) {
    return realpath(path, resolved);
}

EXPORT char *canonicalize_file_name(const char *path) {
    return realpath(path, nullptr);
}

} // extern "C"

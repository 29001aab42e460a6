// TNCDBurner: the image stream written as an ISO image file.
//
// The stream is HeaderStream followed by every file's data, each padded with
// zeros to a whole sector, in layout order.  Data is copied in large blocks
// (in-kernel where the file system allows it); the bytes are exactly those of
// the stream.  A regular image file is written under a temporary name in the
// target folder and renamed only once complete, so that a failed write never
// leaves a file that looks like an image.
#include "NCDBurner.h"
#include "ReplacingFile.h"
#include "SourceFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

constexpr size_t kBufferSize = SourceCopyBuffer; // write buffer, a multiple of a sector
static_assert(kBufferSize % SectorSize == 0);
constexpr int64_t kInKernelCopyMin = 1 << 20; // files from this size are copied in-kernel

std::string ErrText(int err) {
    return std::strerror(err);
}

[[noreturn]] void ThrowTarget(const std::string &what, const std::string &file, int err) {
    throw EInOutError(what + " " + file + ": " + ErrText(err), file);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Buffered output to the image file.
class ImageWriter {
public:
    ImageWriter(int fd, const std::string &name, int64_t total, const TImageProgressEvent &progress)
        : fd_(fd), name_(name), total_(total), progress_(progress),
          buf_(static_cast<uint8_t *>(std::aligned_alloc(4096, kBufferSize))) {
        if (!buf_) throw std::bad_alloc();
    }
    ~ImageWriter() { std::free(buf_); }

    void Put(const uint8_t *p, size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, kBufferSize - used_);
            std::memcpy(buf_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == kBufferSize) Flush();
        }
    }
    void Zeros(size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, kBufferSize - used_);
            std::memset(buf_ + used_, 0, take);
            used_ += take;
            n -= take;
            if (used_ == kBufferSize) Flush();
        }
    }
    // Room at the end of the buffer that a reader may fill directly.
    uint8_t *Room(size_t &n) {
        n = kBufferSize - used_;
        return buf_ + used_;
    }
    void Commit(size_t n) {
        used_ += n;
        if (used_ == kBufferSize) Flush();
    }
    void Flush() {
        size_t off = 0;
        while (off < used_) {
            const ssize_t w = ::write(fd_, buf_ + off, used_ - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                ThrowTarget("Cannot write image file", name_, errno);
            }
            off += static_cast<size_t>(w);
        }
        done_ += static_cast<int64_t>(used_);
        used_ = 0;
        Report();
    }
    void Advance(int64_t n) {
        done_ += n;
        Report();
    }
    int64_t Done() const { return done_ + static_cast<int64_t>(used_); }
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }

private:
    void Report() {
        if (progress_) progress_(done_, total_);
    }
    int fd_;
    std::string name_;
    int64_t total_;
    const TImageProgressEvent &progress_;
    uint8_t *buf_;
    size_t used_ = 0;
    int64_t done_ = 0;
};

// Errors of copy_file_range that mean "not possible here", not a failure.
bool CopyNotSupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == EPERM || err == ETXTBSY;
}

// Copies up to `want` bytes of a source file; returns the bytes copied, which
// are fewer only when the source ended early.
int64_t CopyData(ImageWriter &out, int in, const std::string &source, int64_t want,
                 bool &inKernel) {
    int64_t copied = 0;
    if (inKernel && want >= kInKernelCopyMin) {
        out.Flush();
        const int64_t bulk = want - want % SectorSize;
        while (copied < bulk) {
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(bulk - copied, 1 << 30));
            const ssize_t n = ::copy_file_range(in, nullptr, out.fd(), nullptr, chunk, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (copied == 0 && CopyNotSupported(errno)) {
                    inKernel = false;
                    break;
                }
                const int err = errno;
                if (err == ENOSPC || err == EFBIG || err == EDQUOT)
                    ThrowTarget("Cannot write image file", out.name(), err);
                throw EInOutError("Cannot read " + source + ": " + ErrText(err), source);
            }
            if (n == 0) break; // the source ended early
            copied += n;
            out.Advance(n);
        }
        if (copied < bulk && inKernel) return copied;
    }
    while (copied < want) {
        size_t room;
        uint8_t *p = out.Room(room);
        const size_t ask =
            static_cast<size_t>(std::min<int64_t>(want - copied, static_cast<int64_t>(room)));
        const ssize_t n = ::read(in, p, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EInOutError("Cannot read " + source + ": " + ErrText(errno), source);
        }
        if (n == 0) break;
        out.Commit(static_cast<size_t>(n));
        copied += n;
    }
    return copied;
}

} // namespace

void TNCDBurner::WriteFiles(int FdOut, const std::string &TargetName, int64_t &Done,
                            int64_t Total) {
    ImageWriter out(FdOut, TargetName, Total, OnImageProgress);
    out.Advance(Done);
    bool inKernel = true;
    TSourceFiles sources;
    for (const TDEntry *d : ImageTree().Dirs) {
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir || e->Imported || e->FileSize == 0) continue;
            Fd in(sources.Open(e->SourcePath));
            if (in.get() < 0)
                throw EInOutError("Cannot open " + e->SourcePath + ": " + ErrText(errno),
                                  e->SourcePath);
            // A file that one read takes whole gains nothing from read-ahead.
            if (e->FileSize >= static_cast<int64_t>(kBufferSize))
                ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            const int64_t got = CopyData(out, in.get(), e->SourcePath, e->FileSize, inKernel);
            // A file that shrank since it was inserted still fills its sectors.
            const int64_t padded = (e->FileSize + SectorSize - 1) / SectorSize * SectorSize;
            out.Zeros(static_cast<size_t>(padded - got));
        }
    }
    out.Flush();
    Done = out.Done();
}

bool TNCDBurner::SaveToISOFile(const std::string &FileName, bool /*Direct*/) {
    if (HeaderStream.empty())
        throw EInOutError("No image has been prepared for " + FileName, FileName);
    const int64_t total = ImageSize * SectorSize;

    TReplacingFile out(FileName, "Cannot create image file");
    int64_t done = 0;
    {
        ImageWriter header(out.fd(), FileName, total, OnImageProgress);
        header.Put(HeaderStream.data(), HeaderStream.size());
        header.Flush();
        done = header.Done();
    }
    WriteFiles(out.fd(), FileName, done, total);
    if (done != total)
        throw std::logic_error("image stream: the bytes written do not match the layout");
    // No fsync: like cp or genisoimage the image is complete for every reader
    // once this returns; the rename only keeps a failed write from leaving a
    // file that looks complete.  Durability against a power cut is the file
    // system's, as for any other file.
    out.Commit();
    return true;
}

int TNCDBurner::BufferPercent(int64_t Held, int64_t CacheSize) {
    if (Held <= 0 || CacheSize <= 0) return 0;
    const int64_t num = Held * 100;
    int64_t q = num / CacheSize;
    const int64_t twice = 2 * (num % CacheSize);
    if (twice > CacheSize || (twice == CacheSize && (q % 2) != 0)) ++q; // halves to even
    return static_cast<int>(q);
}

int TNCDBurner::BufferProgress() const {
    if (!Cache) return 0;
    // The count the display reads is 32 bits wide.
    return BufferPercent(Cache->BytesCached() & 0xFFFFFFFF, CacheSize);
}

} // namespace qb

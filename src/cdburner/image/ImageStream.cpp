// TIsoImage: the image's sectors, written as an ISO image file or handed
// to a burner as a stream.
//
// Both are HeaderStream followed by every file's data, each padded with zeros
// to a whole sector, in layout order.  The image file copies data in large
// blocks (in-kernel where the file system allows it); the bytes are exactly
// those of the stream.  A regular image file is written under a temporary
// name in the target folder and renamed only once complete, so that a failed
// write never leaves a file that looks like an image.
#include "IsoImage.h"
#include "ReplacingFile.h"
#include "SourceFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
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

// Copies a sparse source's data and leaves its holes as holes of the image
// file (a virtual disc of 6 GiB that holds 10 MB takes 10 MB there too).
// Returns the bytes that stand for the source: its size, or `want` when it
// is longer.
int64_t CopySparse(ImageWriter &out, int in, const std::string &source, int64_t want) {
    struct stat st {};
    if (::fstat(in, &st) != 0)
        throw EInOutError("Cannot read " + source + ": " + ErrText(errno), source);
    const int64_t end = std::min<int64_t>(want, st.st_size);
    int64_t pos = 0;
    while (pos < end) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0 || data > end) data = end; // ENXIO: a hole up to the end
        if (data > pos) {
            out.Flush();
            if (::lseek(out.fd(), data - pos, SEEK_CUR) < 0)
                ThrowTarget("Cannot write image file", out.name(), errno);
            out.Advance(data - pos);
            pos = data;
        }
        if (pos >= end) break;
        off_t hole = ::lseek(in, pos, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        while (pos < hole) {
            size_t room;
            uint8_t *p = out.Room(room);
            const size_t ask =
                static_cast<size_t>(std::min<int64_t>(hole - pos, static_cast<int64_t>(room)));
            const ssize_t n = ::pread(in, p, ask, pos);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EInOutError("Cannot read " + source + ": " + ErrText(errno), source);
            }
            if (n == 0) return pos; // it ended early after all
            out.Commit(static_cast<size_t>(n));
            pos += n;
        }
    }
    return end;
}

// Whether a source has a hole before `want` (and so is worth CopySparse).
bool HasHole(int in, int64_t want) {
    const off_t hole = ::lseek(in, 0, SEEK_HOLE);
    const bool sparse = hole >= 0 && hole < want;
    ::lseek(in, 0, SEEK_SET);
    return sparse;
}

// Copies up to `want` bytes of a source file; returns the bytes copied, which
// are fewer only when the source ended early.  With `holes` (the image file
// is a regular file), a sparse source stays sparse.
int64_t CopyData(ImageWriter &out, int in, const std::string &source, int64_t want, bool &inKernel,
                 bool holes) {
    if (holes && want >= kInKernelCopyMin && HasHole(in, want))
        return CopySparse(out, in, source, want);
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

void TIsoImage::WriteFiles(int FdOut, const std::string &TargetName, int64_t &Done, int64_t Total) {
    ImageWriter out(FdOut, TargetName, Total, OnImageProgress);
    out.Advance(Done);
    bool inKernel = true;
    struct stat st {};
    const bool holes = ::fstat(FdOut, &st) == 0 && S_ISREG(st.st_mode);
    TSourceFiles sources;
    for (const TDEntry *d : Tree_.Dirs) {
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir || e->Imported || e->SameData || e->FileSize == 0) continue;
            Fd in(sources.Open(e->SourcePath));
            if (in.get() < 0)
                throw EInOutError("Cannot open " + e->SourcePath + ": " + ErrText(errno),
                                  e->SourcePath);
            // A file that one read takes whole gains nothing from read-ahead.
            if (e->FileSize >= static_cast<int64_t>(kBufferSize))
                ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            const int64_t got =
                CopyData(out, in.get(), e->SourcePath, e->FileSize, inKernel, holes);
            // A file that shrank since it was inserted still fills its sectors.
            const int64_t padded = (e->FileSize + SectorSize - 1) / SectorSize * SectorSize;
            out.Zeros(static_cast<size_t>(padded - got));
        }
    }
    out.Flush();
    Done = out.Done();
}

bool TIsoImage::SaveToISOFile(const std::string &FileName, bool /*Direct*/) {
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
    // A hole at the end of the image is the file's length, not a write.
    struct stat st {};
    if (::fstat(out.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < total &&
        ::ftruncate(out.fd(), total) != 0)
        ThrowTarget("Cannot write image file", FileName, errno);
    // No fsync: like cp or genisoimage the image is complete for every reader
    // once this returns; the rename only keeps a failed write from leaving a
    // file that looks complete.  Durability against a power cut is the file
    // system's, as for any other file.
    out.Commit();
    return true;
}

// ---- The stream a burner reads ---------------------------------------------

namespace {

// A file whose data one read of the burner takes whole gains nothing from
// read-ahead advice.
constexpr int64_t kOneRead = 31 * SectorSize;

// The image's sectors for a burner: the header it took over (a part of its
// own), then the data of every file in layout order, each padded with zeros
// to whole sectors.  A file is opened when the reader reaches it and stays
// open across reads until its data is taken.
class TImageSectors : public ISectorStream {
public:
    struct TSource {
        std::string Path;
        int64_t Size;
    };

    TImageSectors(std::vector<uint8_t> &&Header, std::vector<TSource> &&Files, int64_t Sectors)
        : header_(std::move(Header)), files_(std::move(Files)), sectors_(Sectors) {}
    ~TImageSectors() override { CloseFile(); }

    int64_t Sectors() const override { return sectors_; }
    int64_t Read(uint8_t *Buffer, uint32_t MaxSectors) override;
    std::string Error() const override { return error_; }
    std::string CurrentFile() const override {
        std::lock_guard<std::mutex> g(currentLock_);
        return current_;
    }

private:
    int64_t Fail(std::string Message) {
        error_ = std::move(Message);
        CloseFile();
        return -1;
    }
    void CloseFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::vector<uint8_t> header_;
    size_t headerAt_ = 0;
    std::vector<TSource> files_;
    size_t next_ = 0;      // the file being read
    int fd_ = -1;          // open on files_[next_] once reached
    int64_t fileDone_ = 0; // bytes of it taken
    TSourceFiles opener_;
    int64_t sectors_;
    std::string error_;
    mutable std::mutex currentLock_; // current_ is read by other threads
    std::string current_;
};

int64_t TImageSectors::Read(uint8_t *Buffer, uint32_t MaxSectors) {
    if (!error_.empty()) return -1;
    if (headerAt_ < header_.size()) {
        const size_t n = std::min(header_.size() - headerAt_, size_t{MaxSectors} * SectorSize);
        std::memcpy(Buffer, header_.data() + headerAt_, n);
        headerAt_ += n;
        if (headerAt_ == header_.size()) {
            header_.clear();
            header_.shrink_to_fit();
        }
        return static_cast<int64_t>(n / SectorSize);
    }
    uint32_t done = 0;
    while (done < MaxSectors && next_ < files_.size()) {
        const TSource &f = files_[next_];
        if (fd_ < 0) {
            {
                std::lock_guard<std::mutex> g(currentLock_);
                current_ = f.Path;
            }
            fd_ = opener_.Open(f.Path);
            if (fd_ < 0)
                return Fail("CAN'T OPEN FILE \"" + f.Path +
                            "\" OR FILE IS IN USES BY OTHER SOFTWARE");
            if (f.Size > kOneRead) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
            fileDone_ = 0;
        }
        uint8_t *at = Buffer + size_t{done} * SectorSize;
        const int64_t want =
            std::min<int64_t>(f.Size - fileDone_, int64_t{MaxSectors - done} * SectorSize);
        int64_t got = 0;
        while (got < want) {
            const ssize_t r = ::read(fd_, at + got, static_cast<size_t>(want - got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0)
                return Fail("ERROR READING FILE \"" + f.Path + "\": " + std::strerror(errno));
            if (r == 0) break;
            got += r;
        }
        if (got < want)
            // The file got shorter since the layout gave it its sectors: the
            // session would hold zeros in its place.
            return Fail("FILE \"" + f.Path + "\" GOT SHORTER DURING THE BURN (" +
                        std::to_string(fileDone_ + got) + " OF " + std::to_string(f.Size) +
                        " BYTES READ)");
        fileDone_ += got;
        const int64_t padded = (got + SectorSize - 1) / SectorSize * SectorSize;
        std::memset(at + got, 0, static_cast<size_t>(padded - got));
        done += static_cast<uint32_t>(padded / SectorSize);
        if (fileDone_ == f.Size) {
            CloseFile();
            ++next_;
        }
    }
    if (next_ == files_.size()) {
        std::lock_guard<std::mutex> g(currentLock_);
        current_.clear();
    }
    return done;
}

} // namespace

std::unique_ptr<ISectorStream> TIsoImage::TakeSectors() {
    if (HeaderStream.empty()) return nullptr;
    std::vector<TImageSectors::TSource> files;
    for (const TDEntry *d : Tree_.Dirs)
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next)
            if (!e->Dir && !e->Imported && !e->SameData && e->FileSize != 0)
                files.push_back({e->SourcePath, e->FileSize});
    auto stream =
        std::make_unique<TImageSectors>(std::move(HeaderStream), std::move(files), ImageSize);
    HeaderStream.clear();
    return stream;
}

} // namespace qb

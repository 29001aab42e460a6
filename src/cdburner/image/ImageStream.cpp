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
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qb {

namespace {

// The write buffer, a multiple of a sector.  While hashing, each buffer is
// handed to the hasher's thread: a megabyte keeps those hand-overs (a
// wake-up each) few enough not to show beside the writing.
constexpr size_t kBufferSize = 4 * SourceCopyBuffer;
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

// Hashes the files of an image file on a thread of its own, one buffer
// behind the writer, so that taking the digests costs the writer (which is
// busy reading sources and writing the image) next to nothing.  The writer
// notes what each buffer holds -- runs of a file's bytes, runs of zeros (a
// sparse source's holes, a shrunk source's missing end) and where each file
// ends -- and hands the notes over when it writes the buffer; it fills that
// buffer again only once they have been hashed.
class BufferHasher {
public:
    explicit BufferHasher(TFileDigests &digests) : digests_(digests) {
        thread_ = std::thread([this] { Run(); });
    }
    ~BufferHasher() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    BufferHasher(const BufferHasher &) = delete;
    BufferHasher &operator=(const BufferHasher &) = delete;

    void Bytes(const uint8_t *p, size_t n) {
        if (n > 0) filling_.push_back({p, n, kNoFile});
    }
    void Zeros(int64_t n) {
        for (; n > 0; n -= kZeroRun)
            filling_.push_back({nullptr, static_cast<size_t>(std::min(n, kZeroRun)), kNoFile});
    }
    void EndFile(size_t index) { filling_.push_back({nullptr, 0, index}); }
    // Hands over the notes made so far (the buffer they point into is about
    // to be written) once the notes handed over before them are hashed: the
    // buffer those pointed into is then free to be filled again.
    void Handover() {
        std::unique_lock<std::mutex> g(lock_);
        idle_.wait(g, [this] { return !busy_; });
        if (filling_.empty()) return;
        pending_.swap(filling_);
        busy_ = true;
        g.unlock();
        wake_.notify_one();
    }
    // Hands over what is left and waits until everything is hashed.
    void Drain() {
        Handover();
        std::unique_lock<std::mutex> g(lock_);
        idle_.wait(g, [this] { return !busy_; });
    }

private:
    struct Note {
        const uint8_t *Data; // nullptr: Length zeros
        size_t Length;
        size_t EndsFile; // the file's index once its bytes are all noted
    };
    static constexpr size_t kNoFile = SIZE_MAX;
    static constexpr int64_t kZeroRun = 64 * 1024;

    void Run() {
        static const uint8_t zeros[kZeroRun] = {};
        std::vector<Note> work;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(lock_);
                wake_.wait(g, [this] { return stop_ || !pending_.empty(); });
                if (stop_) return;
                work.swap(pending_);
            }
            for (const Note &n : work) {
                if (n.EndsFile != kNoFile)
                    digests_.Set(n.EndsFile, hash_.Final());
                else
                    hash_.Update(n.Data ? n.Data : zeros, n.Length);
            }
            work.clear();
            {
                std::lock_guard<std::mutex> g(lock_);
                busy_ = false;
            }
            idle_.notify_one();
        }
    }

    TFileDigests &digests_;
    TSha256 hash_;
    std::vector<Note> filling_; // the writer's notes on the buffer being filled
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::vector<Note> pending_; // handed over, not yet taken by the thread
    bool busy_ = false;         // notes handed over are not all hashed yet
    bool stop_ = false;
    std::thread thread_;
};

// Buffered output to the image file.
class ImageWriter {
public:
    ImageWriter(int fd, const std::string &name, int64_t total, const TImageProgressEvent &progress)
        : fd_(fd), name_(name), total_(total), progress_(progress),
          buf_(static_cast<uint8_t *>(std::aligned_alloc(4096, kBufferSize))) {
        if (!buf_) throw std::bad_alloc();
    }
    ~ImageWriter() {
        hasher_.reset(); // it may still read the buffers
        std::free(buf_);
        std::free(spare_);
    }
    // From here on the data passes through `hasher`, a buffer behind: two
    // buffers take turns, one written and hashed while the other fills.
    void HashWith(TFileDigests &digests) {
        spare_ = static_cast<uint8_t *>(std::aligned_alloc(4096, kBufferSize));
        if (!spare_) throw std::bad_alloc();
        hasher_ = std::make_unique<BufferHasher>(digests);
    }
    BufferHasher *Hasher() { return hasher_.get(); }
    // Every note handed over and hashed.
    void FinishHashing() {
        Flush();
        if (hasher_) hasher_->Drain();
    }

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
        // The hasher reads this buffer while it is written; the other one
        // is filled next, once the hasher is done with it.
        if (hasher_) hasher_->Handover();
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
        if (hasher_) std::swap(buf_, spare_);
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
    uint8_t *spare_ = nullptr; // the other buffer while hashing
    size_t used_ = 0;
    int64_t done_ = 0;
    std::unique_ptr<BufferHasher> hasher_;
};

// Errors of copy_file_range that mean "not possible here", not a failure.
bool CopyNotSupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF ||
           err == EPERM || err == ETXTBSY;
}

// Copies a sparse source's data and leaves its holes as holes of the image
// file (a virtual disc of 6 GiB that holds 10 MB takes 10 MB there too),
// feeding data and holes to `hash` when given.  Returns the bytes that stand
// for the source: its size, or `want` when it is longer.
int64_t CopySparse(ImageWriter &out, int in, const std::string &source, int64_t want,
                   BufferHasher *hash) {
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
            if (hash) hash->Zeros(data - pos);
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
            if (hash) hash->Bytes(p, static_cast<size_t>(n));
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

// Copies up to `want` bytes of a source file, feeding them to `hash` when
// given; returns the bytes copied, which are fewer only when the source
// ended early.  With `holes` (the image file is a regular file), a sparse
// source stays sparse.  Bytes to be hashed pass through the buffer, never
// in-kernel.
int64_t CopyData(ImageWriter &out, int in, const std::string &source, int64_t want, bool &inKernel,
                 bool holes, BufferHasher *hash) {
    if (holes && want >= kInKernelCopyMin && HasHole(in, want))
        return CopySparse(out, in, source, want, hash);
    int64_t copied = 0;
    if (inKernel && !hash && want >= kInKernelCopyMin) {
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
        if (hash) hash->Bytes(p, static_cast<size_t>(n));
        out.Commit(static_cast<size_t>(n));
        copied += n;
    }
    return copied;
}

} // namespace

void TIsoImage::WriteFiles(int FdOut, const std::string &TargetName, int64_t &Done, int64_t Total) {
    ImageWriter out(FdOut, TargetName, Total, OnImageProgress);
    if (Digests_) out.HashWith(*Digests_);
    BufferHasher *const hasher = out.Hasher();
    out.Advance(Done);
    bool inKernel = true;
    struct stat st {};
    const bool holes = ::fstat(FdOut, &st) == 0 && S_ISREG(st.st_mode);
    TSourceFiles sources;
    size_t next = 0; // the index in LaidOutFiles() of the next file entry
    std::vector<std::pair<const TFEntry *, size_t>> generated, sameData;
    for (const TDEntry *d : Tree_.Dirs) {
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir) continue;
            const size_t index = next++;
            if (e->Imported || e->FileSize == 0) continue;
            if (e->SameData) {
                sameData.emplace_back(e, index);
                continue;
            }
            if (e->Generator) {
                generated.emplace_back(e, index);
                continue;
            }
            Fd in(sources.Open(e->SourcePath));
            if (in.get() < 0)
                throw EInOutError("Cannot open " + e->SourcePath + ": " + ErrText(errno),
                                  e->SourcePath);
            // A file that one read takes whole gains nothing from read-ahead.
            if (e->FileSize >= static_cast<int64_t>(kBufferSize))
                ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            const int64_t got =
                CopyData(out, in.get(), e->SourcePath, e->FileSize, inKernel, holes, hasher);
            // A file that shrank since it was inserted still fills its sectors
            // (and its digest is that of the bytes the image holds).
            const int64_t padded = (e->FileSize + SectorSize - 1) / SectorSize * SectorSize;
            if (hasher) {
                hasher->Zeros(e->FileSize - got);
                hasher->EndFile(index);
            }
            out.Zeros(static_cast<size_t>(padded - got));
        }
    }
    out.FinishHashing();
    // The other names of a file written once have its digest.
    if (Digests_ && !sameData.empty()) {
        std::unordered_map<const TFEntry *, size_t> indexOf; // of the files written
        size_t at = 0;
        for (const TDEntry *d : Tree_.Dirs)
            for (const TFEntry *e = d->FirstEntry; e; e = e->Next)
                if (!e->Dir) indexOf.emplace(e, at++);
        for (const auto &[e, index] : sameData)
            if (const auto first = indexOf.find(e->SameData); first != indexOf.end())
                if (const auto digest = Digests_->Of(first->second)) Digests_->Set(index, *digest);
    }
    // The generated files last, as the layout placed them, once every digest
    // they may list is known.
    if (!generated.empty()) {
        const auto list = CurrentList();
        const std::vector<TLaidOutFile> &files = *list;
        for (const auto &[e, index] : generated) {
            const std::string bytes =
                (*e->Generator)(TGeneratorInput{files, SessionStart, Digests_.get()});
            const std::string name = files[index].ImagePath;
            if (static_cast<int64_t>(bytes.size()) != e->FileSize)
                throw EInOutError("The generated file " + name + " came out at " +
                                      std::to_string(bytes.size()) + " bytes, not the " +
                                      std::to_string(e->FileSize) + " laid out",
                                  name);
            out.Put(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            if (Digests_) Digests_->Set(index, Sha256Of(bytes.data(), bytes.size()));
            const int64_t padded = (e->FileSize + SectorSize - 1) / SectorSize * SectorSize;
            out.Zeros(static_cast<size_t>(padded - e->FileSize));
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
    Digests_ = NewDigests();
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
        size_t Index;                                    // in LaidOutFiles()
        std::shared_ptr<const TFileGenerator> Generator; // makes the bytes; no Path then
        std::vector<size_t> Also; // the other names of the same data (hard links)
    };
    // What generated files are made from, kept with the stream.
    struct TGenerated {
        std::shared_ptr<const std::vector<TLaidOutFile>> Files;
        uint32_t SessionStart = 0;
    };

    TImageSectors(std::vector<uint8_t> &&Header, std::vector<TSource> &&Files, int64_t Sectors,
                  std::shared_ptr<TFileDigests> Digests, std::unique_ptr<TGenerated> Generated)
        : header_(std::move(Header)), files_(std::move(Files)), sectors_(Sectors),
          digests_(std::move(Digests)), generated_(std::move(Generated)) {}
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
        made_.clear();
        making_ = false;
    }

    std::vector<uint8_t> header_;
    size_t headerAt_ = 0;
    std::vector<TSource> files_;
    size_t next_ = 0;      // the file being read
    int fd_ = -1;          // open on files_[next_] once reached
    int64_t fileDone_ = 0; // bytes of it taken
    TSourceFiles opener_;
    int64_t sectors_;
    std::shared_ptr<TFileDigests> digests_; // null when not hashing
    TSha256 hash_;                          // of the file being read
    std::unique_ptr<TGenerated> generated_; // null when no file is generated
    std::string made_;                      // the bytes of the generated file being read
    bool making_ = false;                   // files_[next_] is generated and made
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
        if (f.Generator && !making_) {
            {
                std::lock_guard<std::mutex> g(currentLock_);
                current_ = (*generated_->Files)[f.Index].ImagePath;
            }
            made_ = (*f.Generator)(
                TGeneratorInput{*generated_->Files, generated_->SessionStart, digests_.get()});
            if (static_cast<int64_t>(made_.size()) != f.Size)
                return Fail("GENERATED FILE \"" + (*generated_->Files)[f.Index].ImagePath +
                            "\" CAME OUT AT " + std::to_string(made_.size()) + " BYTES, NOT " +
                            std::to_string(f.Size));
            making_ = true;
            fileDone_ = 0;
        } else if (!f.Generator && fd_ < 0) {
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
        if (making_) {
            std::memcpy(at, made_.data() + fileDone_, static_cast<size_t>(want));
            got = want;
        }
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
        if (digests_) hash_.Update(at, static_cast<size_t>(got));
        fileDone_ += got;
        const int64_t padded = (got + SectorSize - 1) / SectorSize * SectorSize;
        std::memset(at + got, 0, static_cast<size_t>(padded - got));
        done += static_cast<uint32_t>(padded / SectorSize);
        if (fileDone_ == f.Size) {
            if (digests_) {
                const TSha256Digest digest = hash_.Final();
                digests_->Set(f.Index, digest);
                for (const size_t also : f.Also)
                    digests_->Set(also, digest);
            }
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

std::shared_ptr<TFileDigests> TIsoImage::NewDigests() {
    if (!HashFiles && !HasGeneratedFiles()) return nullptr;
    size_t files = 0;
    for (const TDEntry *d : Tree_.Dirs)
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next)
            files += e->Dir ? 0 : 1;
    auto digests = std::make_shared<TFileDigests>(files);
    const TSha256Digest empty = Sha256Of(nullptr, 0);
    size_t index = 0;
    for (const TDEntry *d : Tree_.Dirs)
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir) continue;
            if (!e->Imported && e->FileSize == 0) digests->Set(index, empty);
            ++index;
        }
    return digests;
}

std::unique_ptr<ISectorStream> TIsoImage::TakeSectors() {
    if (HeaderStream.empty()) return nullptr;
    std::vector<TImageSectors::TSource> files, generated;
    std::unordered_map<const TFEntry *, size_t> at; // a written file's place in files
    std::vector<std::pair<const TFEntry *, size_t>> sameData;
    size_t index = 0;
    for (const TDEntry *d : Tree_.Dirs)
        for (const TFEntry *e = d->FirstEntry; e; e = e->Next) {
            if (e->Dir) continue;
            if (!e->Imported && e->FileSize != 0) {
                if (e->SameData) {
                    sameData.emplace_back(e->SameData, index);
                } else if (e->Generator) {
                    generated.push_back({e->SourcePath, e->FileSize, index, e->Generator, {}});
                } else {
                    at[e] = files.size();
                    files.push_back({e->SourcePath, e->FileSize, index, nullptr, {}});
                }
            }
            ++index;
        }
    for (const auto &[first, name] : sameData)
        if (const auto f = at.find(first); f != at.end()) files[f->second].Also.push_back(name);
    // Generated files come last, as the layout placed them.
    std::unique_ptr<TImageSectors::TGenerated> made;
    if (!generated.empty()) {
        made = std::make_unique<TImageSectors::TGenerated>();
        made->Files = CurrentList();
        made->SessionStart = SessionStart;
        for (TImageSectors::TSource &g : generated)
            files.push_back(std::move(g));
    }
    Digests_ = NewDigests();
    auto stream = std::make_unique<TImageSectors>(std::move(HeaderStream), std::move(files),
                                                  ImageSize, Digests_, std::move(made));
    HeaderStream.clear();
    return stream;
}

} // namespace qb

/*
 * Copies a disc's data file into a standalone image, each block at its own address. It reads 256
 * blocks at a time and writes only chunks holding a nonzero byte. ftruncate then gives the image
 * its full size, so skipped chunks and any tail the data file never reached stay holes that read
 * as zeros. The image is built under the target name plus ".part", synced and renamed into place.
 */
#include "ImageExport.h"

#include "DriveStore.h"
#include "VrecError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace qb::vrec {

namespace {

// Closes on every exit, throws included, so neither descriptor leaks when fail() throws.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool allZero(const uint8_t *p, std::size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

} // namespace

void exportImage(const std::filesystem::path &discData, uint32_t blocks,
                 const std::filesystem::path &file) {
    const std::filesystem::path tmp = file.string() + ".part";
    Fd in, out;
    in.fd = ::open(discData.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        throw VrecError("cannot read " + discData.string() + ": " + std::strerror(errno));
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out.fd < 0) throw VrecError("cannot write " + tmp.string() + ": " + std::strerror(errno));

    constexpr std::size_t kChunkBlocks = 256;
    std::vector<uint8_t> buf(kChunkBlocks * kBlockSize);
    const off_t total = static_cast<off_t>(blocks) * kBlockSize;
    // errno is captured before unlink, which may overwrite it, so the message names the original
    // failure; the partial file is removed.
    auto fail = [&](const std::string &what) {
        const int e = errno;
        ::unlink(tmp.c_str());
        throw VrecError(what + ": " + std::strerror(e));
    };
    for (off_t at = 0; at < total;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(total - at, buf.size()));
        ssize_t n = ::pread(in.fd, buf.data(), want, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read " + discData.string());
        }
        // A data file shorter than blocks sectors ends the copy early; the ftruncate below still
        // gives the image its full size.
        if (n == 0) break; // the rest was never written: left as a hole
        if (!allZero(buf.data(), static_cast<std::size_t>(n))) {
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                ssize_t w = ::pwrite(out.fd, buf.data() + done, static_cast<std::size_t>(n) - done,
                                     at + static_cast<off_t>(done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    fail("cannot write " + tmp.string());
                }
                done += static_cast<std::size_t>(w);
            }
        }
        at += n;
    }
    if (::ftruncate(out.fd, total) != 0) fail("cannot size " + tmp.string());
    if (::fsync(out.fd) != 0) fail("cannot sync " + tmp.string());
    if (::rename(tmp.c_str(), file.c_str()) != 0) fail("cannot create " + file.string());
}

} // namespace qb::vrec

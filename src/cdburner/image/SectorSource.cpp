/*
 * Turns an image file into a sector source: the descriptor is opened once, and each copy of the
 * returned function shares it, so it closes when the last copy goes.
 */
#include "SectorSource.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace qb {

namespace {
struct OpenFile {
    int fd;
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

TSectorSource ImageFileSectors(const std::string &Path) {
    auto file = std::make_shared<OpenFile>(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    return [file](uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
        // A failed open leaves fd at -1, and every read then fails.
        if (file->fd < 0) return false;
        const size_t want = static_cast<size_t>(Count) * 2048;
        size_t got = 0;
        // Sector 3 with Count 2 reads bytes 6144 to 10239. Short reads are continued, and end of
        // file (0 bytes) fails the whole read.
        while (got < want) {
            const ssize_t n = ::pread(file->fd, Buffer + got, want - got,
                                      static_cast<off_t>(Sector) * 2048 + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    };
}

} // namespace qb

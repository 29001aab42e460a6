/*
 * Shares drive state between processes through memory-mapped files. mapFile opens and maps a file,
 * SharedCounter keeps one 64-bit value changed with atomic builtins, and LiveFile maps a 1 MiB
 * file with a Header in its first 4096-byte page and a Track array after it. A process calls
 * join() to take a shared flock and learn whether it must start from the files at rest. Then
 * read() copies the header and tracks into a Disc, write() copies them back and raises the
 * generation, and markDurable() records which generation the files at rest match.
 */
#include "SharedState.h"

#include "VrecError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace qb::vrec {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

// Opens `file` and maps its first `size` bytes shared, growing it (as a hole)
// when it is shorter.
void *mapFile(const std::filesystem::path &file, std::size_t size, int &fd) {
    // O_CLOEXEC closes the descriptor across exec, so a program started through execvp does not
    // inherit it.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw VrecError("cannot open " + file.string() + ": " + errnoText());
    struct stat st {};
    // The file is only ever grown, never cut: a longer file keeps its size and contents, and the
    // grown bytes read as zero, so a new counter starts at 0 and a new header has no magic.
    if (::fstat(fd, &st) != 0 ||
        (static_cast<std::size_t>(st.st_size) < size && ::ftruncate(fd, off_t(size)) != 0)) {
        // errno is taken before close(), which may change it.
        const std::string e = errnoText();
        ::close(fd);
        throw VrecError("cannot size " + file.string() + ": " + e);
    }
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const std::string e = errnoText();
        ::close(fd);
        throw VrecError("cannot map " + file.string() + ": " + e);
    }
    return p;
}

// Only a file stamped with this value is read as this layout: join() treats any other contents as
// left over, and write() starts a zeroed header.
constexpr uint64_t kLiveMagic = 0x32564c5256425121; // "!QBVRLV2", this layout
constexpr std::size_t kLiveSize = 1 << 20;

// read() and write() copy these types as raw bytes in and out of the mapping.
static_assert(std::is_trivially_copyable_v<DriveState>);
static_assert(std::is_trivially_copyable_v<Track>);
static_assert(std::is_trivially_copyable_v<MediumFigures>);

} // namespace

SharedCounter::SharedCounter(const std::filesystem::path &file) {
    // Maps just the 8 bytes; the file is grown to at least that.
    value_ = static_cast<uint64_t *>(mapFile(file, sizeof(uint64_t), fd_));
}

SharedCounter::~SharedCounter() {
    ::munmap(value_, sizeof(uint64_t));
    ::close(fd_);
}

uint64_t SharedCounter::value() const {
    // The atomic builtins act on the shared mapping, so a raise in one process is seen by value()
    // in the others.
    return __atomic_load_n(value_, __ATOMIC_ACQUIRE);
}

void SharedCounter::raise() {
    __atomic_add_fetch(value_, 1, __ATOMIC_ACQ_REL);
}

// The disc's fields beside its tracks, then the tracks.
struct LiveFile::Header {
    uint64_t magic;
    uint64_t generation;
    uint64_t durableGeneration;
    uint32_t hasDisc;
    uint32_t trackCount;
    DriveState state;
    MediumKind kind;
    CdLength cdLength;
    MediumFigures figures;
    int32_t closedSessions;
    uint8_t finalized, formatted, bgFormat;
    uint32_t nextTrackStart;
    uint32_t highWater;
    uint32_t spare;
    uint32_t layerBreak;
    uint8_t pseudoOverwrite;
};

namespace {
constexpr std::size_t kTracksAt = 4096; // the header's page, then the tracks
} // namespace

LiveFile::LiveFile(const std::filesystem::path &file) {
    // The header must fit in the page before the tracks at kTracksAt.
    static_assert(sizeof(Header) <= kTracksAt);
    map_ = mapFile(file, kLiveSize, fd_);
}

LiveFile::~LiveFile() {
    ::munmap(map_, kLiveSize);
    ::close(fd_);
}

LiveFile::Header &LiveFile::header() const {
    return *static_cast<Header *>(map_);
}

bool LiveFile::join() {
    // Everybody using the drive holds a shared lock on the file; an exclusive
    // one is to be had only when nobody does.
    bool alone = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    // EWOULDBLOCK only means another process holds a lock; any other failure is fatal.
    if (!alone && errno != EWOULDBLOCK)
        throw VrecError(std::string("cannot lock a drive's live state: ") + errnoText());
    // On the same descriptor this turns a held exclusive lock into a shared one, or waits for one;
    // EINTR retries the wait.
    while (::flock(fd_, LOCK_SH) != 0)
        if (errno != EINTR)
            throw VrecError(std::string("cannot lock a drive's live state: ") + errnoText());
    // A file without the magic is treated like being alone: its contents cannot be taken for the
    // disc.
    return alone || header().magic != kLiveMagic;
}

uint64_t LiveFile::generation() const {
    // 0 for a file never written in this layout.
    return header().magic == kLiveMagic ? header().generation : 0;
}

uint64_t LiveFile::durableGeneration() const {
    return header().durableGeneration;
}

void LiveFile::read(DriveState &state, std::optional<Disc> &disc) const {
    const Header &h = header();
    state = h.state;
    // Without a disc the disc fields are ignored, whatever they hold.
    if (!h.hasDisc) {
        disc.reset();
        return;
    }
    Disc d;
    d.kind_ = h.kind;
    d.cdLength_ = h.cdLength;
    d.figures_ = h.figures;
    d.closedSessions_ = h.closedSessions;
    d.finalized_ = h.finalized;
    d.formatted_ = h.formatted;
    d.bgFormat_ = h.bgFormat;
    d.nextTrackStart_ = h.nextTrackStart;
    d.highWater_ = h.highWater;
    d.spare_ = h.spare;
    d.layerBreak_ = h.layerBreak;
    d.pow_ = h.pseudoOverwrite != 0;
    const auto *tracks =
        reinterpret_cast<const Track *>(static_cast<const char *>(map_) + kTracksAt);
    // trackCount entries from offset kTracksAt.
    d.tracks_.assign(tracks, tracks + h.trackCount);
    disc = std::move(d);
}

uint64_t LiveFile::write(const DriveState &state, const std::optional<Disc> &disc) {
    // As many tracks as fit between the header page and the end of the 1 MiB mapping.
    constexpr std::size_t maxTracks = (kLiveSize - kTracksAt) / sizeof(Track);
    if (disc && disc->tracks_.size() > maxTracks)
        throw VrecError("a disc of more than " + std::to_string(maxTracks) + " tracks");
    Header &h = header();
    if (h.magic != kLiveMagic) {
        // A fresh or foreign file gets a zeroed header, so its generation restarts and the first
        // write returns 1.
        h = Header{};
        h.magic = kLiveMagic;
    }
    h.state = state;
    h.hasDisc = disc.has_value();
    if (disc) {
        const Disc &d = *disc;
        h.kind = d.kind_;
        h.cdLength = d.cdLength_;
        h.figures = d.figures_;
        h.closedSessions = d.closedSessions_;
        h.finalized = d.finalized_;
        h.formatted = d.formatted_;
        h.bgFormat = d.bgFormat_;
        h.nextTrackStart = d.nextTrackStart_;
        h.highWater = d.highWater_;
        h.spare = d.spare_;
        h.layerBreak = d.layerBreak_;
        h.pseudoOverwrite = d.pow_ ? 1 : 0;
        h.trackCount = static_cast<uint32_t>(d.tracks_.size());
        if (!d.tracks_.empty())
            std::memcpy(static_cast<char *>(map_) + kTracksAt, d.tracks_.data(),
                        d.tracks_.size() * sizeof(Track));
    } else {
        // The disc fields keep old values; hasDisc = 0 makes read() drop them.
        h.trackCount = 0;
    }
    // The returned generation is what the caller later hands to markDurable().
    return ++h.generation;
}

void LiveFile::markDurable(uint64_t g) {
    header().durableGeneration = g;
}

} // namespace qb::vrec

// State that the processes using a store share while they run, in small
// mapped files, so that a command costs no file reads or writes:
//
//   store.live               a counter raised whenever drives are added or
//                            removed or the settings change
//   drives/NAME/live         the drive's state and disc as the processes that
//                            use the drive right now see them
//
// The text files of the store (state, disc.meta) are what a drive is at rest;
// the drive writes them at its durable points only (track and session close,
// tray, blanking and formatting, the end of the last process using it). A
// process that joins a drive nobody else is using starts from those files,
// so whatever a crashed process left in a live file is never taken for the
// disc: the disc is what it was at its last durable point.
#pragma once

#include "Disc.h"
#include "DriveState.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qb::vrec {

// A 64-bit counter in a mapped file.
class SharedCounter {
public:
    explicit SharedCounter(const std::filesystem::path &file);
    ~SharedCounter();
    SharedCounter(const SharedCounter &) = delete;
    SharedCounter &operator=(const SharedCounter &) = delete;

    uint64_t value() const;
    void raise();

private:
    int fd_ = -1;
    uint64_t *value_ = nullptr;
};

class LiveFile {
public:
    explicit LiveFile(const std::filesystem::path &file);
    ~LiveFile(); // leaves the drive: the shared lock goes with the descriptor
    LiveFile(const LiveFile &) = delete;
    LiveFile &operator=(const LiveFile &) = delete;

    // Joins the processes using the drive; call with the drive's command lock
    // held. True when nobody else uses it: the contents are left over from
    // earlier processes and must be set from the files at rest.
    bool join();

    uint64_t generation() const;
    uint64_t durableGeneration() const;
    void read(DriveState &state, std::optional<Disc> &disc) const;
    // Stores the state and raises the generation; returns the new one.
    // Throws VrecError when the disc has more tracks than the file holds.
    uint64_t write(const DriveState &state, const std::optional<Disc> &disc);
    // The files at rest now say what generation `g` says.
    void markDurable(uint64_t g);

private:
    struct Header;
    Header &header() const;

    int fd_ = -1;
    void *map_ = nullptr;
};

} // namespace qb::vrec

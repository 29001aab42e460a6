// The disc in a drive: its medium, sessions and tracks, and the recording
// geometry a real recorder applies when tracks and sessions are closed.
// The sectors themselves live in the store's data file (DriveStore).
#pragma once

#include "KeyValueFile.h"
#include "Media.h"

#include <cstdint>
#include <vector>

namespace qb::vrec {

struct Track {
    int number = 1;
    int session = 1;
    uint32_t start = 0;
    uint32_t recorded = 0; // readable user blocks from `start`
    uint32_t size = 0;     // blocks the track occupies once closed (run-out included)
    uint32_t reserved = 0; // fixed size from RESERVE TRACK, 0 when none
    bool closed = false;
    uint32_t end() const { return start + size; }
    friend bool operator==(const Track &, const Track &) = default;
};

// Disc status and last-session state as READ DISC INFORMATION byte 2 gives them.
enum class DiscStatus : uint8_t { Blank = 0, Appendable = 1, Complete = 2 };
enum class SessionState : uint8_t { Empty = 0, Incomplete = 1, Complete = 3 };

// CD gaps between sessions: the closed session's lead-out (6750 blocks after
// the first session, 2250 after later ones), the next lead-in (4500) and the
// next track's pre-gap (150).
inline constexpr uint32_t kCdFirstSessionGap = 6750 + 4500 + 150;
inline constexpr uint32_t kCdLaterSessionGap = 2250 + 4500 + 150;
inline constexpr uint32_t kCdTrackPregap = 150;
inline constexpr uint32_t kCdTaoRunOut = 2;
// DVD-R/-RW sequential: border-out of the closed session plus the next border-in.
inline constexpr uint32_t kDvdBorderGap = 16384;
// DVD+R: the closure of a closed session plus the next session's intro.
inline constexpr uint32_t kDvdPlusSessionGap = 4096;

class Disc {
public:
    Disc() = default;
    explicit Disc(MediumKind kind, CdLength cdLength = CdLength::Min80);

    MediumKind kind() const { return kind_; }
    CdLength cdLength() const { return cdLength_; }
    const MediumFigures &figures() const { return figures_; }
    uint32_t capacity() const { return figures_.capacity; }
    bool isCd() const { return figures_.cd; }
    bool overwritable() const { return figures_.overwritable; }

    const std::vector<Track> &tracks() const { return tracks_; }
    int closedSessions() const { return closedSessions_; }
    bool finalized() const { return finalized_; }
    bool formatted() const { return formatted_; }
    uint8_t backgroundFormat() const { return bgFormat_; }
    uint32_t highWater() const { return highWater_; }
    MediumFamily family() const { return figures_.family; }
    bool isBd() const { return figures_.family == MediumFamily::Bd; }
    // Blocks set aside for defect management by a BD format; 0 = none.
    uint32_t spareBlocks() const { return spare_; }
    // A BD-R formatted for pseudo-overwrite: recorded blocks may be written
    // again, the drive putting the new ones at the next writable address.
    bool pseudoOverwrite() const { return pow_; }
    // Blocks of layer 0 (the layer break) of a double-layer disc, as the host
    // set it or the medium's default: half the capacity.
    uint32_t layer0Blocks() const;
    bool layerBreakSet() const { return layerBreak_ != 0; }
    void setLayerBreak(uint32_t blocks) { layerBreak_ = blocks; }
    // The session the next track goes into may still be opened: the medium's
    // session table has room.
    bool sessionRoom() const;

    DiscStatus status() const;
    SessionState lastSessionState() const;
    // Sessions counting the open (or empty next) one, as disc information does.
    int sessionCount() const;
    int lastSessionFirstTrack() const;
    int lastSessionLastTrack() const;

    const Track *openTrack() const;
    // Number of the invisible/incomplete track; 0 when the disc is closed.
    int invisibleTrackNumber() const;
    uint32_t nextWritableAddress() const;
    uint32_t freeBlocks() const;
    // End of the last closed session (where its lead-out starts); 0 when none.
    uint32_t lastSessionEnd() const;
    uint32_t sessionStart(int session) const;
    uint32_t sessionEnd(int session) const;
    // Where the next session's lead-in starts (disc information bytes 16-19).
    int32_t nextLeadInStart() const;
    // One past the last block anything was recorded at (the image's length).
    uint32_t recordedExtent() const;
    bool readable(uint32_t lba) const;

    // Geometry changes. Callers have checked the command is valid.
    void recordSequential(uint32_t blocks);
    void recordRandom(uint32_t lba, uint32_t blocks);
    void reserveTrack(uint32_t blocks);
    // Closes the open track (TAO tracks on CD get their run-out blocks; an
    // incrementally written DVD track is filled up to its last ECC block).
    void closeTrack(bool taoRunOut, bool wholeUnits = false);
    // Closes the session; `finalize` forbids a next session.
    void closeSession(bool finalize);
    // Closes the disc to further sessions: the open session is closed with it
    // when it holds anything. False when nothing was ever recorded.
    bool finalizeDisc();
    // Full and minimal blanking both leave no track the drive can find.
    void blank();
    void eraseLastSession();
    void format(uint32_t blocks, MediumKind becomes, uint32_t spare = 0);
    // A BD-R given spare areas before its first write: still sequential, the
    // user area smaller by the spares.
    void formatSequential(uint32_t blocks, uint32_t spare, bool pseudoOverwrite);
    // Pseudo-overwrite of recorded blocks: the replacement clusters are
    // recorded at the next writable address. The caller has checked there is
    // room.
    void replaceClusters(uint32_t clusters);
    // A smaller disc than the medium's real size (small test discs).
    void limitCapacity(uint32_t blocks) {
        if (blocks && blocks < figures_.capacity) figures_.capacity = blocks;
    }

    KeyValueFile toFile() const;
    static Disc fromFile(const KeyValueFile &f);
    friend bool operator==(const Disc &, const Disc &) = default;

private:
    friend class LiveFile; // copies the fields into the shared live state and back
    void updateNextStart();

    MediumKind kind_ = MediumKind::CdR;
    CdLength cdLength_ = CdLength::Min80;
    MediumFigures figures_;
    std::vector<Track> tracks_;
    int closedSessions_ = 0;
    bool finalized_ = false;
    bool formatted_ = false;
    uint8_t bgFormat_ = 0;
    uint32_t nextTrackStart_ = 0;
    uint32_t highWater_ = 0;
    uint32_t spare_ = 0;
    uint32_t layerBreak_ = 0;
    bool pow_ = false;
};

} // namespace qb::vrec

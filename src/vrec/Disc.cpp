/*
 * Keeps a disc's recording geometry as an ordered list of tracks plus counters for closed
 * sessions, finalization, formatting and where the next track starts, and derives from these the
 * values that disc and track information report. recordSequential and reserveTrack append to or
 * grow the last track. closeTrack and closeSession close it and call updateNextStart, which places
 * the next track past the medium's gaps. Overwritable media bypass tracks: only highWater_ grows,
 * and most queries give fixed answers. format, blank and eraseLastSession reset or trim this
 * state, and toFile and fromFile turn it into key-value text and back.
 */
#include "Disc.h"

#include "VrecError.h"

#include <algorithm>
#include <sstream>

namespace qb::vrec {

Disc::Disc(MediumKind kind, CdLength cdLength)
    : kind_(kind), cdLength_(cdLength), figures_(figuresOf(kind, cdLength)) {
    // A medium that is formatted when new gets background format value 3, the same value format()
    // sets.
    formatted_ = figures_.formattedWhenNew;
    if (formatted_) bgFormat_ = 3;
}

DiscStatus Disc::status() const {
    // Overwritable media have no sessions: they are complete once formatted and blank before.
    if (overwritable()) return formatted_ ? DiscStatus::Complete : DiscStatus::Blank;
    if (finalized_) return DiscStatus::Complete;
    // A BD-R given its spare areas is no longer blank, though nothing is on it.
    if (tracks_.empty() && !formatted_) return DiscStatus::Blank;
    return DiscStatus::Appendable;
}

SessionState Disc::lastSessionState() const {
    if (overwritable()) return formatted_ ? SessionState::Complete : SessionState::Empty;
    if (finalized_) return SessionState::Complete;
    // The last session is incomplete only while the last track belongs to a session above
    // closedSessions_; for example, one closed session and a last track in session 2 gives
    // Incomplete.
    if (!tracks_.empty() && tracks_.back().session > closedSessions_)
        return SessionState::Incomplete;
    return SessionState::Empty;
}

int Disc::sessionCount() const {
    if (overwritable()) return 1;
    if (finalized_) return closedSessions_;
    // An appendable disc also counts the open or empty next session, so two closed sessions give
    // 3.
    return closedSessions_ + 1;
}

int Disc::lastSessionFirstTrack() const {
    if (overwritable()) return 1;
    const int session = sessionCount();
    for (const Track &t : tracks_)
        if (t.session == session) return t.number;
    // With no track in the open session yet, the first track is the invisible one, which is one
    // past the existing tracks.
    return invisibleTrackNumber() ? invisibleTrackNumber() : 1;
}

int Disc::lastSessionLastTrack() const {
    if (overwritable()) return 1;
    if (finalized_) return tracks_.empty() ? 1 : tracks_.back().number;
    // On an unfinalized disc the last track of the last session is always the invisible or open
    // one.
    return invisibleTrackNumber();
}

const Track *Disc::openTrack() const {
    // Only the last track can be open, because new tracks are always appended at the end.
    if (!tracks_.empty() && !tracks_.back().closed) return &tracks_.back();
    return nullptr;
}

int Disc::invisibleTrackNumber() const {
    if (finalized_ || overwritable()) return 0;
    if (const Track *t = openTrack()) return t->number;
    // With no open track, this is the number of the track yet to be made: 3 tracks give 4.
    return static_cast<int>(tracks_.size()) + 1;
}

uint32_t Disc::nextWritableAddress() const {
    if (overwritable()) return 0;
    // Appending continues right after the open track's recorded blocks.
    if (const Track *t = openTrack()) return t->start + t->recorded;
    return nextTrackStart_;
}

uint32_t Disc::freeBlocks() const {
    if (finalized_) return 0;
    if (overwritable()) return capacity();
    // In a reserved track only the rest of the reservation is free: reserved 1000 with 300
    // recorded gives 700.
    if (const Track *t = openTrack(); t && t->reserved)
        return t->reserved > t->recorded ? t->reserved - t->recorded : 0;
    const uint32_t nwa = nextWritableAddress();
    // Guards against underflow when the gaps have pushed the next start past capacity.
    return nwa < capacity() ? capacity() - nwa : 0;
}

uint32_t Disc::sessionStart(int session) const {
    for (const Track &t : tracks_)
        if (t.session == session) return t.start;
    return 0;
}

uint32_t Disc::sessionEnd(int session) const {
    uint32_t end = 0;
    for (const Track &t : tracks_)
        if (t.session == session) end = t.end();
    return end;
}

uint32_t Disc::lastSessionEnd() const {
    return closedSessions_ ? sessionEnd(closedSessions_) : 0;
}

int32_t Disc::nextLeadInStart() const {
    // Before any session is closed, the lead-in is the ATIP lead-in time converted to an LBA.
    if (closedSessions_ == 0) return msfToLba(atipLeadIn(kind_));
    // The next lead-in follows the lead-out of the last closed session.
    return static_cast<int32_t>(lastSessionEnd() + (closedSessions_ == 1 ? 6750 : 2250));
}

uint32_t Disc::recordedExtent() const {
    // Overwritable media keep no tracks; their extent is the highest block ever written.
    if (overwritable()) return highWater_;
    uint32_t end = 0;
    for (const Track &t : tracks_)
        end = std::max(end, t.start + t.recorded);
    return end;
}

bool Disc::readable(uint32_t lba) const {
    // Any block below capacity reads once the medium is formatted, written or not.
    if (overwritable()) return formatted_ && lba < capacity();
    for (const Track &t : tracks_)
        if (lba >= t.start && lba < t.start + t.recorded) return true;
    return false;
}

void Disc::recordSequential(uint32_t blocks) {
    // Without an open track, a new one opens in the next session at nextTrackStart_.
    if (!openTrack()) {
        Track t;
        t.number = static_cast<int>(tracks_.size()) + 1;
        t.session = closedSessions_ + 1;
        t.start = nextTrackStart_;
        tracks_.push_back(t);
    }
    Track &t = tracks_.back();
    t.recorded += blocks;
    // size follows the larger of recorded and reserved, so end() covers a reservation that is not
    // yet filled.
    t.size = std::max(t.recorded, t.reserved);
}

void Disc::recordRandom(uint32_t lba, uint32_t blocks) {
    // Only the extent is tracked: writing 16 blocks at 100 raises highWater_ to at least 116.
    highWater_ = std::max(highWater_, lba + blocks);
}

void Disc::reserveTrack(uint32_t blocks) {
    Track t;
    t.number = static_cast<int>(tracks_.size()) + 1;
    t.session = closedSessions_ + 1;
    t.start = nextTrackStart_;
    // The reserved track stays open, so the following recordSequential writes into it instead of
    // making a new track.
    t.reserved = blocks;
    t.size = blocks;
    tracks_.push_back(t);
}

uint32_t Disc::layer0Blocks() const {
    if (figures_.layers < 2) return capacity();
    if (layerBreak_) return layerBreak_;
    // The default break is half the capacity, rounded down to whole write units: capacity 1000
    // with a 16-block unit gives 500, then 496.
    return capacity() / 2 / figures_.writeUnit * figures_.writeUnit;
}

bool Disc::sessionRoom() const {
    // A maxSessions of 0 means no session limit.
    return figures_.maxSessions == 0 || closedSessions_ < figures_.maxSessions;
}

void Disc::closeTrack(bool taoRunOut, bool wholeUnits) {
    // Returns with nothing to do when there is no track or the last one is already closed.
    if (tracks_.empty() || tracks_.back().closed) return;
    Track &t = tracks_.back();
    if (t.reserved > t.recorded) t.recorded = t.reserved; // the drive pads a reserved track
    if (closesWithoutPage05(kind_) || wholeUnits) {
        // The last ECC block or cluster is filled up; the next track starts on
        // the next one.
        const uint32_t unit = figures_.writeUnit;
        // Rounds up to a whole write unit: 17 blocks with a 16-block unit become 32.
        t.recorded = (t.recorded + unit - 1) / unit * unit;
    }
    // A CD TAO track then occupies 32 + 2 = 34 blocks.
    t.size = t.recorded + (taoRunOut ? kCdTaoRunOut : 0);
    t.closed = true;
    updateNextStart();
}

void Disc::closeSession(bool finalize) {
    // On CD the open track gets its run-out; if the last track is already closed, this call does
    // nothing.
    closeTrack(isCd());
    // An open session without tracks has nothing to close.
    if (tracks_.empty() || tracks_.back().session <= closedSessions_) return;
    closedSessions_ = tracks_.back().session;
    updateNextStart();
    // The disc becomes finalized when asked, when the next track would start at or past capacity,
    // or when the session table is full.
    if (finalize || nextTrackStart_ >= capacity() || !sessionRoom()) finalized_ = true;
}

bool Disc::finalizeDisc() {
    if (finalized_) return true;
    // An open session that holds a track is closed and finalized in one step.
    if (!tracks_.empty() && tracks_.back().session > closedSessions_) {
        closeSession(true);
        return true;
    }
    // Nothing was ever closed or recorded, so there is nothing to finalize.
    if (closedSessions_ == 0) return false;
    finalized_ = true;
    return true;
}

void Disc::updateNextStart() {
    if (tracks_.empty()) {
        nextTrackStart_ = 0;
        return;
    }
    const Track &last = tracks_.back();
    // The last track is still in the open session.
    if (last.session > closedSessions_) {
        // Another track in the same session: CD tracks get their pre-gap.
        nextTrackStart_ = last.end() + (isCd() ? kCdTrackPregap : 0);
    } else if (isCd()) {
        // For example, a first session ending at 20000 puts the next track at 20000 + 11400 =
        // 31400.
        nextTrackStart_ =
            last.end() + (closedSessions_ == 1 ? kCdFirstSessionGap : kCdLaterSessionGap);
    } else if (isBd()) {
        nextTrackStart_ = last.end(); // BD-R sessions follow each other directly
    } else if (closesWithoutPage05(kind_)) {
        nextTrackStart_ = last.end() + kDvdPlusSessionGap;
    } else {
        nextTrackStart_ = last.end() + kDvdBorderGap;
    }
}

void Disc::blank() {
    tracks_.clear();
    closedSessions_ = 0;
    finalized_ = false;
    nextTrackStart_ = 0;
    highWater_ = 0;
    if (kind_ == MediumKind::DvdRwRestricted) {
        // Blanking a restricted-overwrite DVD-RW returns it to sequential recording.
        kind_ = MediumKind::DvdRwSequential;
        figures_ = figuresOf(kind_, cdLength_);
        // The sequential medium starts unformatted, with background format 0.
        formatted_ = false;
        bgFormat_ = 0;
    }
}

void Disc::eraseLastSession() {
    // Erases the open session only when it has an open track and the disc is not finalized;
    // otherwise the last closed session is erased.
    const int session = finalized_ || !openTrack() ? closedSessions_ : closedSessions_ + 1;
    std::erase_if(tracks_, [&](const Track &t) { return t.session == session; });
    // The closed-session count is taken from the last remaining track, or 0 when none remain.
    closedSessions_ = tracks_.empty() ? 0 : tracks_.back().session;
    finalized_ = false;
    updateNextStart();
}

void Disc::format(uint32_t blocks, MediumKind becomes, uint32_t spare) {
    kind_ = becomes;
    figures_ = figuresOf(kind_, cdLength_);
    // A block count of 0, or one not below the medium's capacity, keeps the medium's capacity.
    if (blocks && blocks < figures_.capacity) figures_.capacity = blocks;
    spare_ = spare;
    tracks_.clear();
    closedSessions_ = 0;
    finalized_ = false;
    nextTrackStart_ = 0;
    highWater_ = 0;
    formatted_ = true;
    bgFormat_ = 3;
}

void Disc::formatSequential(uint32_t blocks, uint32_t spare, bool pseudoOverwrite) {
    // Sets the user area directly and leaves the kind and tracks as they are.
    figures_.capacity = blocks;
    spare_ = spare;
    formatted_ = true;
    pow_ = pseudoOverwrite;
}

void Disc::replaceClusters(uint32_t clusters) {
    // For example, 3 clusters with a 32-block write unit record 96 blocks.
    recordSequential(clusters * figures_.writeUnit);
}

KeyValueFile Disc::toFile() const {
    KeyValueFile f;
    f.comment("disc of a virtual recorder; sectors in disc.data at LBA * 2048");
    f.set("medium", std::string(mediumName(kind_)));
    f.set("profile", std::to_string(figures_.profile));
    f.set("capacity", figures_.capacity);
    if (isCd()) {
        // Only 80 and 74 are written; fromFile reads any other value as 80.
        f.set("cd_minutes", cdLength_ == CdLength::Min80 ? 80 : 74);
        const Msf in = atipLeadIn(kind_), out = atipLeadOut(cdLength_);
        std::ostringstream s;
        // The int casts print the MSF bytes as numbers rather than as characters.
        s << int(in.m) << ':' << int(in.s) << ':' << int(in.f);
        f.set("atip_lead_in", s.str());
        s.str("");
        s << int(out.m) << ':' << int(out.s) << ':' << int(out.f);
        f.set("atip_lead_out", s.str());
    }
    f.set("erasable", figures_.erasable ? 1 : 0);
    f.set("disc_status", static_cast<int>(status()));
    f.set("last_session_state", static_cast<int>(lastSessionState()));
    f.set("closed_sessions", closedSessions_);
    f.set("finalized", finalized_ ? 1 : 0);
    f.set("formatted", formatted_ ? 1 : 0);
    f.set("background_format", bgFormat_);
    f.set("next_track_start", nextTrackStart_);
    f.set("high_water", highWater_);
    // Optional keys are written only when nonzero; fromFile reads them back as 0 when absent.
    if (spare_) f.set("spare_blocks", spare_);
    if (layerBreak_) f.set("layer_break", layerBreak_);
    if (pow_) f.set("pseudo_overwrite", 1);
    f.comment("track=number session start size recorded reserved closed");
    for (const Track &t : tracks_) {
        std::ostringstream s;
        s << t.number << ' ' << t.session << ' ' << t.start << ' ' << t.size << ' ' << t.recorded
          << ' ' << t.reserved << ' ' << (t.closed ? 1 : 0);
        f.add("track", s.str());
    }
    return f;
}

Disc Disc::fromFile(const KeyValueFile &f) {
    auto kind = mediumFromName(f.text("medium"));
    if (!kind) throw VrecError("disc metadata: unknown medium '" + f.text("medium") + "'");
    // Starts from the medium's own figures, then overrides them with the stored keys.
    Disc d(*kind, f.number("cd_minutes", 80) == 74 ? CdLength::Min74 : CdLength::Min80);
    d.figures_.capacity = static_cast<uint32_t>(f.number("capacity", d.figures_.capacity));
    d.closedSessions_ = static_cast<int>(f.number("closed_sessions", 0));
    d.finalized_ = f.number("finalized", 0) != 0;
    // When the key is absent, formatted keeps the value the constructor derived from the medium.
    d.formatted_ = f.number("formatted", d.formatted_) != 0;
    d.bgFormat_ = static_cast<uint8_t>(f.number("background_format", d.bgFormat_));
    d.nextTrackStart_ = static_cast<uint32_t>(f.number("next_track_start", 0));
    d.highWater_ = static_cast<uint32_t>(f.number("high_water", 0));
    d.spare_ = static_cast<uint32_t>(f.number("spare_blocks", 0));
    d.layerBreak_ = static_cast<uint32_t>(f.number("layer_break", 0));
    d.pow_ = f.number("pseudo_overwrite", 0) != 0;
    for (const std::string &line : f.all("track")) {
        std::istringstream s(line);
        Track t;
        int closed = 0;
        // All seven fields must parse, or the whole load fails.
        if (!(s >> t.number >> t.session >> t.start >> t.size >> t.recorded >> t.reserved >>
              closed))
            throw VrecError("disc metadata: bad track line '" + line + "'");
        t.closed = closed != 0;
        d.tracks_.push_back(t);
    }
    return d;
}

} // namespace qb::vrec

// TNCDBurner: closing a session, at the end of a burn and for a session a
// burn left unfinished (quarnel-drive close), in one way.
#include "NCDBurner.h"

#include <thread>

namespace qb {

bool TNCDBurner::CloseSessionAndWait(std::string &Why) {
    Why.clear();
    bool closed = CloseTrack(false, true) || CloseTrack(false, false);
    // A drive still busy with the flush answers "operation in progress":
    // try again while it says so, within the wait below.
    const auto deadline = std::chrono::steady_clock::now() + CloseRetryTime;
    while (!closed && SenseData[12] == 0x04 && !StopBurn_ && !MediumOrDriveGone() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(CloseRetryDelay));
        closed = CloseTrack(false, false);
    }
    // The close's own explanation: the wait below asks the drive again and
    // replaces LastError.
    if (!closed) Why = LastError;
    WaitForReady(240000, 5000);
    return closed;
}

bool TNCDBurner::LastSessionUnfinished() {
    if (!ReadDiscInformation()) return false;
    const uint8_t state = (DiscInfo[2] >> 2) & 0x03;
    // 01b incomplete, 10b damaged (MMC: an unfinished border or session).
    return state == 1 || state == 2;
}

bool TNCDBurner::CloseUnfinishedSession() {
    if (Burning_) {
        LastError = "A BURN IS RUNNING";
        return false;
    }
    if (!HoldDrive()) return false;
    // A burn stopped earlier does not cut this close's retries short.
    StopBurn_ = false;
    const bool ok = [this] {
        if (!WaitForReady(30000, 1000) && MediumOrDriveGone()) return false;
        MediumIs = DiscType();
        SetWriteParams(false, UnderrunProtection, MediumIs);
        // The track first (a drive that closed it with the flush answers at
        // once), then the session as a burn closes it.
        if (ReadTrackInformation(255) && !(TrackInfo[6] & 0x40))
            CloseTrackNumber(static_cast<uint16_t>(TrackInfo[2] | (TrackInfo[32] << 8)));
        std::string why;
        const bool closed = CloseSessionAndWait(why);
        if (!closed) LastError = why;
        return closed;
    }();
    ReleaseDrive();
    return ok;
}

} // namespace qb

// libwnaspi32.so: the virtual recorder's drives behind the two ASPI-style
// entry points, so that the program, run from the folder holding this
// library, finds them as it finds real drives.  The drive store is
// $QUARNELBURN_VDRIVE, else vdrive/ in the program folder.
#include "VrecAspi.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

qb::vrec::TVrecAspi *Front() {
    static std::once_flag once;
    static std::unique_ptr<qb::vrec::TVrecAspi> front;
    std::call_once(once, [] {
        try {
            front = std::make_unique<qb::vrec::TVrecAspi>(
                std::make_shared<qb::vrec::VirtualRecorder>());
        } catch (const std::exception &) {
            front.reset(); // no store: no adapters
        }
    });
    return front.get();
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void *Srb) {
    qb::vrec::TVrecAspi *f = Front();
    if (!f) {
        if (Srb) static_cast<uint8_t *>(Srb)[1] = qb::SS_NO_ADAPTERS;
        return qb::SS_NO_ADAPTERS;
    }
    return f->SendASPI32Command(Srb);
}

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo(void) {
    qb::vrec::TVrecAspi *f = Front();
    return f ? f->GetASPI32SupportInfo() : static_cast<uint32_t>(qb::SS_NO_ADAPTERS) << 8;
}

namespace {

std::mutex holdsLock;
std::map<int32_t, std::unique_ptr<qb::TDriveHold>> holds;
int32_t lastHold = 0;

} // namespace

// Holds a drive for the calling burner (see ScsiRequest.h): a handle above
// 0, 0 when another burner of any process holds it, -1 when it cannot be held.
extern "C" __attribute__((visibility("default"))) int32_t
HoldASPI32Drive(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    qb::vrec::TVrecAspi *f = Front();
    if (!f) return -1;
    std::string why;
    auto hold = f->HoldDrive(HaId, Target, Lun, why);
    if (!hold) return 0;
    std::lock_guard<std::mutex> g(holdsLock);
    holds[++lastHold] = std::move(hold);
    return lastHold;
}

extern "C" __attribute__((visibility("default"))) void ReleaseASPI32Drive(int32_t Handle) {
    std::lock_guard<std::mutex> g(holdsLock);
    holds.erase(Handle);
}

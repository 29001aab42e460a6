// libwnaspi32.so: the virtual recorder's drives behind the two ASPI-style
// entry points, so that the program, run from the folder holding this
// library, finds them as it finds real drives.  The drive store is
// $QUARNELBURN_VDRIVE, else vdrive/ in the program folder.
#include "VrecAspi.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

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

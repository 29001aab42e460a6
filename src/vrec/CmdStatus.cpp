// What the drive tells about itself while it works: GET EVENT STATUS
// NOTIFICATION (polled), GET PERFORMANCE (nominal performance and write
// speeds), MECHANISM STATUS.
#include "Commands.h"

#include <algorithm>

namespace qb::vrec::cmd {

namespace {

// Event classes (bit numbers of the class request and supported masks).
constexpr uint8_t kOperationalChange = 1;
constexpr uint8_t kPowerManagement = 2;
constexpr uint8_t kMedia = 4;
constexpr uint8_t kDeviceBusy = 6;
constexpr uint8_t kSupportedClasses =
    1 << kOperationalChange | 1 << kPowerManagement | 1 << kMedia | 1 << kDeviceBusy;

uint32_t discEnd(const Drive &d) {
    return d.disc && !d.state.trayOpen ? d.disc->capacity() - 1 : 0;
}

} // namespace

CommandResult getEventStatus(Drive &d, const Command &c) {
    // Only polled operation: asynchronous notification is not offered.
    if (!(c.byte(1) & 0x01)) return invalidField(c);
    const uint8_t wanted = c.byte(4) & kSupportedClasses;
    Bytes b(4, 0);
    b[3] = kSupportedClasses;
    if (!wanted) {
        b[2] = 0x80; // NEA: none of the requested classes is supported
        put16(b, 0, 2);
        return deliver(c, b, c.be16(7));
    }
    // The lowest requested class is reported; its event, once told, is gone.
    uint8_t cls = 0;
    while (!(wanted & (1 << cls)))
        ++cls;
    b[2] = cls;
    b.resize(8, 0);
    switch (cls) {
    case kOperationalChange:
        break; // no change; operational status 0: available
    case kPowerManagement:
        b[5] = 0x01; // active
        break;
    case kMedia:
        b[4] = d.state.mediaEvent;
        d.state.mediaEvent = 0;
        b[5] = static_cast<uint8_t>((d.disc && !d.state.trayOpen ? 0x02 : 0) |
                                    (d.state.trayOpen ? 0x01 : 0));
        break;
    case kDeviceBusy:
        if (auto progress = d.operationProgress()) {
            b[5] = 0x01; // busy
            const int64_t left = d.state.op.startMs + d.state.op.durationMs - d.now;
            put16(b, 6, static_cast<uint32_t>(std::clamp<int64_t>(left / 100, 0, 0xFFFF)));
        }
        break;
    }
    put16(b, 0, static_cast<uint32_t>(b.size() - 2));
    return deliver(c, b, c.be16(7));
}

CommandResult getPerformance(Drive &d, const Command &c) {
    const uint8_t type = c.byte(10);
    const uint16_t maxDescriptors = c.be16(8);
    const std::size_t allocation = static_cast<std::size_t>(maxDescriptors) * 16 + 8;
    Bytes b(8, 0);
    if (type == 0x00) {
        // Nominal performance over the whole disc, read or write as asked.
        if (auto r = requireMedium(d, c)) return *r;
        const bool write = c.byte(1) & 0x04;
        if ((c.byte(1) & 0x03) != 0) return invalidField(c); // exceptions: none to list
        b[4] = write ? 0x02 : 0x00;
        const uint32_t kbps = write ? d.currentWriteKbps() : d.currentReadKbps();
        if (maxDescriptors) {
            Bytes p(16, 0);
            put32(p, 0, 0);
            put32(p, 4, kbps);
            put32(p, 8, discEnd(d));
            put32(p, 12, kbps);
            b.insert(b.end(), p.begin(), p.end());
        }
    } else if (type == 0x03) {
        // Write speed descriptors, fastest first, for the loaded medium.
        for (uint32_t kbps : d.writeSpeedsKbps()) {
            Bytes p(16, 0);
            p[0] = 0x00; // WRC 0: default rotation control; not exact
            put32(p, 4, discEnd(d));
            put32(p, 8, d.maxReadKbps());
            put32(p, 12, kbps);
            b.insert(b.end(), p.begin(), p.end());
        }
    } else {
        return invalidField(c);
    }
    put32(b, 0, static_cast<uint32_t>(b.size() - 4));
    return deliver(c, b, allocation);
}

CommandResult mechanismStatus(Drive &d, const Command &c) {
    Bytes b(8, 0);
    b[1] = d.state.trayOpen ? 0x10 : 0x00; // mechanism idle; door open
    return deliver(c, b, c.be16(8));
}

} // namespace qb::vrec::cmd

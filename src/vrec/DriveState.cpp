/*
 * Defines the default write parameters page and serializes DriveState to and from its key-value
 * `state` file. Page 05h is stored as one hex string and the operation kind by name. Keys missing
 * on load fall back to zero, false, "none" or the default page. The fault plan saves and loads
 * itself into the same file.
 */
#include "DriveState.h"

#include "VrecError.h"

#include <cstdio>

namespace qb::vrec {

Page05 defaultPage05() {
    Page05 p{};
    p[0] = 0x05;
    // The page length byte counts the bytes after it: 52 − 2 = 50 (0x32).
    p[1] = kPage05Length - 2;
    p[2] = 0x01; // write type: track at once
    p[3] = 0x04; // track mode 4: data, uninterrupted
    p[4] = 0x08; // data block type 8: Mode 1, 2048 bytes
    p[14] = 0x00;
    // Bytes 14 and 15 hold the pause length big-endian: 0x0096 = 150.
    p[15] = 0x96; // audio pause length: 150 blocks
    return p;
}

namespace {

const char *opName(OperationKind k) {
    switch (k) {
    case OperationKind::None:
        return "none";
    case OperationKind::Blank:
        return "blank";
    case OperationKind::Format:
        return "format";
    case OperationKind::CloseTrack:
        return "close-track";
    case OperationKind::CloseSession:
        return "close-session";
    case OperationKind::Flush:
        return "flush";
    }
    return "none";
}

OperationKind opFromName(const std::string &s) {
    for (OperationKind k :
         {OperationKind::None, OperationKind::Blank, OperationKind::Format,
          OperationKind::CloseTrack, OperationKind::CloseSession, OperationKind::Flush})
        if (s == opName(k)) return k;
    // Any other name throws rather than falling back to None, so a state file with a bad operation
    // fails to load.
    throw VrecError("state: unknown operation '" + s + "'");
}

std::string hex(const Page05 &p) {
    std::string out;
    char b[4];
    for (uint8_t v : p) {
        // Two lower-case digits per byte, so the 52-byte page becomes a 104-character string. The
        // buffer of 4 fits two digits and the terminator.
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

Page05 unhex(const std::string &s) {
    // The length check comes first, so each 2-character slice below always exists.
    if (s.size() != kPage05Length * 2) throw VrecError("state: page05 must be 104 hex digits");
    Page05 p{};
    for (std::size_t i = 0; i < kPage05Length; ++i) {
        try {
            p[i] = static_cast<uint8_t>(std::stoul(s.substr(i * 2, 2), nullptr, 16));
        } catch (const std::exception &) {
            throw VrecError("state: page05 is not hexadecimal");
        }
    }
    return p;
}

} // namespace

KeyValueFile DriveState::toFile() const {
    KeyValueFile f;
    f.comment("virtual recorder: drive state");
    f.set("tray_open", trayOpen ? 1 : 0);
    f.set("prevent_removal", preventRemoval ? 1 : 0);
    f.set("unit_attention", unitAttention ? 1 : 0);
    f.set("media_event", mediaEvent);
    f.set("page05", hex(page05));
    f.set("write_kbps", writeKbps);
    f.set("read_kbps", readKbps);
    f.set("operation", opName(op.kind));
    f.set("operation_start_ms", op.startMs);
    f.set("operation_duration_ms", op.durationMs);
    f.set("buffer_bytes", static_cast<int64_t>(bufferBytes));
    f.set("buffer_stamp_ms", bufferStampMs);
    f.set("test_write_active", testWriteActive ? 1 : 0);
    f.set("test_write_nwa", testWriteNwa);
    f.set("sao_active", sao.active ? 1 : 0);
    f.set("sao_next", sao.next);
    f.set("sao_track_start", sao.trackStart);
    f.set("sao_lead_out", sao.leadOut);
    faults.save(f);
    return f;
}

DriveState DriveState::fromFile(const KeyValueFile &f) {
    DriveState s;
    s.trayOpen = f.number("tray_open", 0) != 0;
    s.preventRemoval = f.number("prevent_removal", 0) != 0;
    s.unitAttention = f.number("unit_attention", 0) != 0;
    s.mediaEvent = static_cast<uint8_t>(f.number("media_event", 0));
    // Without a page05 key the state keeps the default page from defaultPage05.
    if (auto p = f.get("page05")) s.page05 = unhex(*p);
    s.writeKbps = static_cast<uint32_t>(f.number("write_kbps", 0));
    s.readKbps = static_cast<uint32_t>(f.number("read_kbps", 0));
    s.op.kind = opFromName(f.text("operation", "none"));
    s.op.startMs = f.number("operation_start_ms", 0);
    s.op.durationMs = f.number("operation_duration_ms", 0);
    // Stored through the int64 writer in toFile and read back as a number, then cast to uint64_t.
    s.bufferBytes = static_cast<uint64_t>(f.number("buffer_bytes", 0));
    s.bufferStampMs = f.number("buffer_stamp_ms", 0);
    s.testWriteActive = f.number("test_write_active", 0) != 0;
    s.testWriteNwa = static_cast<uint32_t>(f.number("test_write_nwa", 0));
    s.sao.active = f.number("sao_active", 0) != 0;
    s.sao.next = static_cast<int32_t>(f.number("sao_next", 0));
    s.sao.trackStart = static_cast<uint32_t>(f.number("sao_track_start", 0));
    s.sao.leadOut = static_cast<uint32_t>(f.number("sao_lead_out", 0));
    s.faults = FaultPlan::load(f);
    return s;
}

} // namespace qb::vrec

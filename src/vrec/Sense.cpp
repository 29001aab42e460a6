/*
 * Builds fixed-format sense data: makeSense sets the key and codes, makeProgressSense adds a
 * progress count under NOT READY, and bytes() lays the fields into the 18-byte array. The VALID
 * bit and the SKSV bit are set only when their fields are marked valid, and those fields are left
 * zero otherwise.
 */
#include "Sense.h"

namespace qb::vrec {

std::array<uint8_t, SenseData::kLength> SenseData::bytes() const {
    std::array<uint8_t, kLength> b{};
    b[0] = responseCode | (informationValid ? 0x80 : 0x00);
    b[2] = static_cast<uint8_t>(key) & 0x0F;
    if (informationValid) {
        b[3] = static_cast<uint8_t>(information >> 24);
        b[4] = static_cast<uint8_t>(information >> 16);
        b[5] = static_cast<uint8_t>(information >> 8);
        b[6] = static_cast<uint8_t>(information);
    }
    // Byte 7 counts the bytes after it: 18 - 8 = 10.
    b[7] = kLength - 8; // additional sense length
    b[12] = asc;
    b[13] = ascq;
    if (progressValid) {
        b[15] = 0x80; // SKSV
        b[16] = static_cast<uint8_t>(progress >> 8);
        b[17] = static_cast<uint8_t>(progress);
    }
    return b;
}

SenseData makeSense(SenseKey key, uint8_t ascCode, uint8_t ascq) {
    SenseData s;
    s.key = key;
    s.asc = ascCode;
    s.ascq = ascq;
    return s;
}

SenseData makeProgressSense(uint8_t ascq, uint16_t progress) {
    // Always NOT READY 04/ascq; the caller picks the qualifier.
    SenseData s = makeSense(SenseKey::NotReady, asc::NotReady, ascq);
    s.progressValid = true;
    s.progress = progress;
    return s;
}

} // namespace qb::vrec

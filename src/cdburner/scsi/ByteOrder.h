// Reading and writing big-endian (MMC) and host-order fields in byte blocks.
#pragma once

#include <cstdint>
#include <cstring>

namespace qb {

inline uint16_t GetBE16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t GetBE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void PutBE16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// Host-order fields inside byte blocks (converted in place from MMC order).
inline uint16_t GetHost16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t GetHost32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void PutHost16(uint8_t *p, uint16_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline void PutHost32(uint8_t *p, uint32_t v) {
    std::memcpy(p, &v, sizeof v);
}
// Turns a big-endian field into host order in place.
inline void ToHost16(uint8_t *p) {
    PutHost16(p, GetBE16(p));
}
inline void ToHost32(uint8_t *p) {
    PutHost32(p, GetBE32(p));
}

} // namespace qb

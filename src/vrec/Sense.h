// Fixed-format sense data (SPC, response code 70h) as the recorder returns it.
#pragma once

#include <array>
#include <cstdint>

namespace qb::vrec {

// Sense keys used by the recorder (SPC table "sense key descriptions").
enum class SenseKey : uint8_t {
    NoSense = 0x0,
    RecoveredError = 0x1,
    NotReady = 0x2,
    MediumError = 0x3,
    HardwareError = 0x4,
    IllegalRequest = 0x5,
    UnitAttention = 0x6,
};

struct SenseData {
    uint8_t responseCode = 0x70; // current error, fixed format
    SenseKey key = SenseKey::NoSense;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // Progress indication (0..65535) in bytes 15-17 (SKSV set),
    // valid while NOT READY 04/04 or 04/07 is reported.
    bool progressValid = false;
    uint16_t progress = 0;
    // Information field (bytes 3-6), e.g. the failing block of a MEDIUM ERROR.
    bool informationValid = false;
    uint32_t information = 0;

    static constexpr std::size_t kLength = 18;

    // The 18 fixed-format bytes: additional sense length (byte 7) is 10.
    std::array<uint8_t, kLength> bytes() const;
    bool isError() const { return key != SenseKey::NoSense || asc != 0 || ascq != 0; }
};

SenseData makeSense(SenseKey key, uint8_t asc, uint8_t ascq);
SenseData makeProgressSense(uint8_t ascq, uint16_t progress); // NOT READY 04/ascq + progress

// Additional sense codes the recorder reports, named after their meaning.
namespace asc {
inline constexpr uint8_t NotReady = 0x04;        // 04/04 format, 04/07 operation, 04/08 long write
inline constexpr uint8_t WriteError = 0x0C;      // 0C/00
inline constexpr uint8_t ReadError = 0x11;       // 11/00 unrecovered, 11/05 L-EC uncorrectable
inline constexpr uint8_t ParamListLength = 0x1A; // 1A/00
inline constexpr uint8_t InvalidOpcode = 0x20;   // 20/00
inline constexpr uint8_t LbaOutOfRange =
    0x21; // 21/00 out of range, 21/02 invalid address for write
inline constexpr uint8_t InvalidFieldInCdb = 0x24;    // 24/00
inline constexpr uint8_t InvalidFieldInParams = 0x26; // 26/00
inline constexpr uint8_t MediumChanged = 0x28;        // 28/00
inline constexpr uint8_t CommandSequence = 0x2C;      // 2C/00
inline constexpr uint8_t IncompatibleMedium = 0x30;   // 30/02 read, 30/05 write, 30/10 unformatted
inline constexpr uint8_t SavingNotSupported = 0x39;   // 39/00
inline constexpr uint8_t MediumNotPresent = 0x3A;     // 3A/01 tray closed, 3A/02 tray open
inline constexpr uint8_t InternalFailure = 0x44;      // 44/00
inline constexpr uint8_t EraseFailure = 0x51;         // 51/00
inline constexpr uint8_t RemovalPrevented = 0x53;     // 53/02
inline constexpr uint8_t IllegalModeForTrack = 0x64;  // 64/00
} // namespace asc

} // namespace qb::vrec

// Fuzz target: the Rock Ridge reader on arbitrary System Use bytes and
// continuation sectors.
//
// Input: one byte of record kind (bits 0-1) and root flag (bit 2), one byte
// of System Use length, the System Use bytes, then the sectors that
// continuation areas are read from, from block 0 on.  Reading must not
// crash, hang or run past its limits; whatever is read without a refusal
// must be written again and read back the same.
#include "RockRidge.h"

#include <algorithm>
#include <cstring>

using namespace qb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    if (Size < 2) return 0;
    const uint8_t head = Data[0];
    const size_t suLength = std::min<size_t>(Data[1], Size - 2);
    const uint8_t *su = Data + 2;
    const uint8_t *sectors = su + suLength;
    const size_t sectorBytes = Size - 2 - suLength;
    size_t areaBytes = 0;
    const TRrAreaReader reader = [&](uint32_t Block, uint32_t Offset, uint32_t Length,
                                     std::vector<uint8_t> &Out) {
        const uint64_t at = static_cast<uint64_t>(Block) * RrMaxAreaSize + Offset;
        if (at + Length > sectorBytes) return false;
        areaBytes += Length;
        Out.assign(sectors + at, sectors + at + Length);
        return true;
    };
    const TRrLimits limits;
    TRrRecordKind kind = static_cast<TRrRecordKind>(std::min(head & 3, 2));
    uint8_t skip = 0;
    if (head & 4) {
        const TSuspRoot root = ReadSuspRoot(su, suLength, reader, limits);
        skip = root.Skip;
        kind = TRrRecordKind::Dot;
    }
    const TRrRead read = DecodeRockRidge(su, suLength, skip, kind, reader, limits);
    if (areaBytes > 2 * limits.MaxTotalBytes) __builtin_trap();
    if (!read.Problem.empty()) return 0;
    if (read.Name.size() > RrMaxName || read.LinkTarget.size() > RrMaxLinkTarget) __builtin_trap();
    if (read.Name.find('/') != std::string::npos) __builtin_trap();

    // Written again and read back, the facts stay the same.
    TRrFacts facts;
    facts.Kind = kind;
    facts.Name = read.Name;
    facts.Mode = read.Mode;
    facts.LinkTarget = read.LinkTarget;
    facts.Modify = read.Modify;
    facts.DeviceHigh = read.DeviceHigh;
    facts.DeviceLow = read.DeviceLow;
    if (kind != TRrRecordKind::Entry || read.Name.empty()) return 0;
    if (!RockRidgeProblem(facts).empty()) return 0;
    TRockRidgeEncoded e = EncodeRockRidge(facts, 14);
    TRrPlace next;
    const std::vector<TRrPlace> places = PlaceContinuations(e, next);
    std::vector<uint8_t> disc((next.Block + 1) * RrMaxAreaSize, 0);
    for (size_t i = 0; i < e.Continuations.size(); ++i)
        std::memcpy(disc.data() + places[i].Block * RrMaxAreaSize + places[i].Offset,
                    e.Continuations[i].data(), e.Continuations[i].size());
    const TRrAreaReader again = [&](uint32_t Block, uint32_t Offset, uint32_t Length,
                                    std::vector<uint8_t> &Out) {
        const uint64_t at = static_cast<uint64_t>(Block) * RrMaxAreaSize + Offset;
        if (at + Length > disc.size()) return false;
        Out.assign(disc.begin() + static_cast<std::ptrdiff_t>(at),
                   disc.begin() + static_cast<std::ptrdiff_t>(at + Length));
        return true;
    };
    const TRrRead back =
        DecodeRockRidge(e.SystemUse.data(), e.SystemUse.size(), 0, kind, again, limits);
    if (!back.Problem.empty() || back.Name != read.Name || back.Mode != read.Mode) __builtin_trap();
    if ((read.Mode & 0170000) == 0120000 && back.LinkTarget != read.LinkTarget) __builtin_trap();
    const uint32_t type = read.Mode & 0170000;
    if ((type == 0020000 || type == 0060000) &&
        (back.DeviceHigh != read.DeviceHigh || back.DeviceLow != read.DeviceLow))
        __builtin_trap();
    if (read.Modify.Present && back.Modify.Seconds != read.Modify.Seconds &&
        read.Modify.Seconds >= -2208988800LL && read.Modify.Seconds <= 5808067199LL)
        __builtin_trap();
    return 0;
}

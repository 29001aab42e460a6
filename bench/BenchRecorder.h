// Writing to the virtual recorder's drive "0" in-process, as the benchmarks
// prepare and measure its discs.
#pragma once

#include "VirtualRecorder.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qb::bench {

// One command block to drive "0" (ten minutes allowed).
vrec::CommandResult Run(vrec::VirtualRecorder &Vr, std::vector<uint8_t> Cdb, vrec::Direction Dir,
                        uint8_t *Data = nullptr, std::size_t Length = 0);

// MODE SELECT of the write parameters page: incremental on a DVD, track at
// once on a CD, buffer underrun protection on.
void SetTrackAtOnce(vrec::VirtualRecorder &Vr, bool Dvd);

// Writes File from Lba on in WRITE (10)s of 32 blocks; false when one fails.
bool WriteFile(vrec::VirtualRecorder &Vr, const std::filesystem::path &File, uint32_t Lba);

} // namespace qb::bench

// Writing a disc out as one image file.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qb::vrec {

// Copies `blocks` sectors of the disc's data file to `file`, each at its own
// address; all-zero stretches become holes. Written under a temporary name
// and renamed when complete. Throws VrecError.
void exportImage(const std::filesystem::path &discData, uint32_t blocks,
                 const std::filesystem::path &file);

} // namespace qb::vrec

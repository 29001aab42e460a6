// Where the session import reads 2048-byte sectors from: the disc in the
// drive, or an image file whose byte offset / 2048 is the sector number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qb {

// Reads Count sectors from Sector on into Buffer (Count * 2048 bytes);
// false when any of them cannot be read.
using TSectorSource = std::function<bool(uint32_t Sector, uint32_t Count, uint8_t *Buffer)>;

// Sectors of an image file (or a whole-disc image with every sector at its
// own address).  Sectors beyond the end of the file cannot be read.  The
// file stays open while the returned source lives.
TSectorSource ImageFileSectors(const std::string &Path);

} // namespace qb

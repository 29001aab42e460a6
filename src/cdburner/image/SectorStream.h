// A stream of 2048-byte sectors, read once from its first sector to its
// last: what a burner writes.  An image hands its sectors over as one
// (TIsoImage::TakeSectors); the burner knows nothing else of it.
//
// A stream may come in parts (an image: its volume structures, then its
// files' data).  Read fills what it is asked for and stops short only at
// the end of a part, so that a reader writing in blocks starts every part
// on a block of its own.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

class ISectorStream {
public:
    virtual ~ISectorStream() = default;

    // The sectors the stream holds in all.
    virtual int64_t Sectors() const = 0;
    // Copies the next sectors into Buffer (room for MaxSectors of them) and
    // returns how many: MaxSectors, fewer at the end of a part, 0 at the
    // end of the stream, -1 when the stream failed (Error says why; it
    // yields nothing more).
    virtual int64_t Read(uint8_t *Buffer, uint32_t MaxSectors) = 0;
    // Why the stream failed; empty while it has not.
    virtual std::string Error() const = 0;
    // The local file being read (while Read opens it, too); empty outside
    // a file.  May be asked from another thread while Read runs.
    virtual std::string CurrentFile() const = 0;
};

} // namespace qb

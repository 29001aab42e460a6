// The SHA-256 of every file an image's sectors carry, taken from the very
// bytes handed to the burner or written to the image file.  A verification
// then proves the disc against what was read from the source, and the
// source is read only once.
//
// One digest per laid-out file, by its index in TIsoImage::LaidOutFiles()
// of the layout the stream was taken from.  The stream (or the image file
// writer) fills them in as the files pass, on its own thread; read them
// once it is done (the burn joined, the image file written).  A file whose
// bytes a generator makes as the stream reaches it may read the digests of
// every file before it in layout order.
#pragma once

#include "Sha256.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace qb {

class TFileDigests {
public:
    explicit TFileDigests(size_t Files) : Digests_(Files), Known_(Files, 0) {}

    // Laid-out files in all (imported ones included, which get no digest).
    size_t Files() const { return Digests_.size(); }
    // The digest of laid-out file Index, once its bytes have passed; nothing
    // for an imported file, one not reached yet, or an index out of range.
    std::optional<TSha256Digest> Of(size_t Index) const {
        if (Index >= Digests_.size() || !Known_[Index]) return std::nullopt;
        return Digests_[Index];
    }
    void Set(size_t Index, const TSha256Digest &Digest) {
        if (Index >= Digests_.size()) return;
        Digests_[Index] = Digest;
        Known_[Index] = 1;
    }
    // How many files have a digest.
    size_t Known() const {
        size_t n = 0;
        for (const uint8_t k : Known_)
            n += k;
        return n;
    }

private:
    std::vector<TSha256Digest> Digests_;
    std::vector<uint8_t> Known_;
};

} // namespace qb

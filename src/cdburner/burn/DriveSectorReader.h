// Reading a disc's sectors back through the drive, as the verifier asks for
// them: after a burn (the session just written), and when a disc is checked
// or its catalogs read later.
//
// READ(10) counts sectors in 16 bits and an adapter passes only so many
// bytes in one command, so a request is cut into transfers of the longest
// length the adapter takes (TNCDBurner::ReadBackSectors).  A drive that
// answers NOT READY (still finishing the close of a session, or spinning
// up a disc just put in) is waited out, within a bound and never past a
// stop; any other failure is the sector's own and is reported at once.
#pragma once

#include "Verifier.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qb {

class TNCDBurner;

class TDriveSectorReader : public TSectorReader {
public:
    // Stop (optional) is set from another thread to give up waiting.
    explicit TDriveSectorReader(TNCDBurner &Burner, const std::atomic<bool> *Stop = nullptr);

    TResult Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) override;

    // Sectors per READ(10): what callers should ask for at a time to keep
    // the drive streaming.
    uint32_t TransferSectors() const { return Transfer_; }

    // How long NOT READY is waited out: tries, and the pause after each.
    int NotReadyTries = 240; // two minutes
    std::chrono::milliseconds NotReadyPause{500};

private:
    TResult ReadTransfer(uint32_t Lba, uint32_t Count, uint8_t *Buffer);
    bool Stopped() const { return Stop_ && Stop_->load(); }

    TNCDBurner &Burner_;
    const std::atomic<bool> *Stop_;
    uint32_t Transfer_;
};

} // namespace qb

/*
 * Reads sectors for the verifier through the burner's READ(10). Read splits a request into
 * transfers of at most Transfer_ sectors, clamped to 1..0xFFFF so that the 16-bit count cast in
 * ReadTransfer cannot wrap, and it returns the first failure. ReadTransfer retries only while the
 * drive reports NOT READY, pausing between tries and giving up when the optional stop flag is set.
 */
#include "DriveSectorReader.h"

#include "NCDBurner.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace qb {

TDriveSectorReader::TDriveSectorReader(TNCDBurner &Burner, const std::atomic<bool> *Stop)
    : Burner_(Burner), Stop_(Stop),
      Transfer_(std::clamp<uint32_t>(Burner.ReadBackSectors(), 1, 0xFFFF)) {}

TSectorReader::TResult TDriveSectorReader::Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) {
    while (Count > 0) {
        // Count 100 with Transfer_ 32 is sent as 32, 32, 32 and then 4 sectors.
        const uint32_t N = std::min(Count, Transfer_);
        if (TResult R = ReadTransfer(Lba, N, Buffer); !R.Ok) return R;
        Lba += N;
        Count -= N;
        Buffer += size_t(N) * VerifySectorBytes;
    }
    return {};
}

TSectorReader::TResult TDriveSectorReader::ReadTransfer(uint32_t Lba, uint32_t Count,
                                                        uint8_t *Buffer) {
    const uint32_t Bytes = Count * VerifySectorBytes;
    for (int Try = 0;; ++Try) {
        // Zeroed first: a short reply leaves no stale bytes behind.
        std::memset(Buffer, 0, Bytes);
        if (Burner_.Read10(Lba, uint16_t(Count), Buffer, Bytes)) return {};
        // Sense key 2 (NOT READY) in byte 2, with additional sense code 0x04 in byte 12 of
        // fixed-format sense data.
        const bool NotReady =
            (Burner_.SenseData[2] & 0x0F) == 0x02 && Burner_.SenseData[12] == 0x04;
        // Try starts at 0, so at most NotReadyTries + 1 reads are made. Any other error, a
        // vanished medium or a stop ends the loop at once.
        if (!NotReady || Burner_.MediumOrDriveGone() || Try >= NotReadyTries || Stopped())
            return {false,
                    Burner_.LastError.empty() ? std::string("READ(10) failed") : Burner_.LastError};
        // Waited in short steps, so that a stop is seen soon.
        const auto Until = std::chrono::steady_clock::now() + NotReadyPause;
        // Each step sleeps at most 50 ms, so the default 500 ms pause checks the stop flag about
        // ten times.
        while (std::chrono::steady_clock::now() < Until && !Stopped())
            std::this_thread::sleep_for(
                std::min<std::chrono::milliseconds>(NotReadyPause, std::chrono::milliseconds(50)));
    }
}

} // namespace qb

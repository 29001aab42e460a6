// Fuzz target: a session import of arbitrary disc content.
//
// The input is the disc from sector 16 on (the sectors before it read as
// zeros), so that the volume descriptors come first.  The import must not
// crash, hang or exhaust memory, the tree it leaves must lay out, and
// extracting imported files must either succeed or fail cleanly.
#include "NCDBurner.h"

#include <cstring>

using namespace qb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    static TNCDBurner *burner = new TNCDBurner;
    burner->ClearAll();
    burner->SectorSource = [Data, Size](uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
        for (uint32_t i = 0; i < Count; ++i) {
            const uint64_t s = static_cast<uint64_t>(Sector) + i;
            if (s < 16) continue; // the system area: zeros
            const uint64_t at = (s - 16) * 2048;
            if (at >= Size) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(2048, Size - at));
            std::memcpy(Buffer + i * 2048, Data + at, n);
        }
        return true;
    };
    burner->ImportSessionAt(0, 1, nullptr);
    burner->LayOut(0);
    int extracted = 0;
    for (const TFEntry *e : burner->Image().Tree().Files) {
        if (!e->Imported || e->FileSize > (1 << 20)) continue;
        burner->ExtractFile(e, "/dev/null");
        if (++extracted == 4) break;
    }
    return 0;
}

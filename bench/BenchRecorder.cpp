/*
 * Sends command blocks to the virtual recorder's drive "0": a MODE SELECT (10) of the write
 * parameters page, and a file written as WRITE (10)s of whole 2048-byte blocks. Every command goes
 * through Run.
 */
#include "BenchRecorder.h"

#include <algorithm>
#include <fstream>

namespace qb::bench {

using namespace qb::vrec;

CommandResult Run(VirtualRecorder &Vr, std::vector<uint8_t> Cdb, Direction Dir, uint8_t *Data,
                  std::size_t Length) {
    CommandBlock b{Cdb.data(), Cdb.size(), Dir, Data, Length, 600000};
    return Vr.execute("0", b);
}

void SetTrackAtOnce(VirtualRecorder &Vr, bool Dvd) {
    // The page begins after an 8-byte mode parameter header: page code 5, length 0x32 (50 bytes).
    std::vector<uint8_t> page(60, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = Dvd ? 0x40 : 0x41; // incremental on DVD, track at once on CD; BUFE
    page[11] = Dvd ? 0xC5 : 0xC4;
    page[12] = 0x08;
    page[13] = Dvd ? 0x10 : 0;
    Run(Vr, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Direction::Out, page.data(), page.size());
}

bool WriteFile(VirtualRecorder &Vr, const std::filesystem::path &File, uint32_t Lba) {
    std::ifstream in(File, std::ios::binary);
    std::vector<uint8_t> buf(32 * 2048);
    while (in) {
        in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        // Rounds up to whole blocks, then zero-pads the last one: 5000 bytes give n = 3, and bytes
        // 5000..6143 are zeroed.
        const uint32_t n = static_cast<uint32_t>((got + 2047) / 2048);
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got),
                  buf.begin() + static_cast<std::ptrdiff_t>(n * 2048), 0);
        // The transfer length goes in byte 8 alone, which holds n because n is at most 32.
        if (!Run(Vr,
                 {0x2A, 0, uint8_t(Lba >> 24), uint8_t(Lba >> 16), uint8_t(Lba >> 8), uint8_t(Lba),
                  0, 0, uint8_t(n), 0},
                 Direction::Out, buf.data(), n * 2048)
                 .ok())
            return false;
        Lba += n;
    }
    return true;
}

} // namespace qb::bench

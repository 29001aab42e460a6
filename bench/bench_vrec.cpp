// The virtual recorder at disk speed.
//
//  1. Burn throughput: `quarnel-drive burn` of one file of N MiB to a
//     virtual DVD-R (through libwnaspi32.so, time scale 0), and the
//     recorder alone (WRITE (10) of 32 blocks, SYNCHRONIZE CACHE), against
//     `dd bs=1M conv=fsync` of the same bytes to the same disk.
//     Target: >= 0.8 x dd.
//  2. Session import: `quarnel-drive sessions` of a session of 65,535 files
//     on a virtual CD-R, against `isoinfo -l` (and -J -l) of the same image.
//     Target: within 2 x isoinfo -l.
//
// Usage: bench_vrec BINDIR [WORKDIR] [MiB]   (default: bench-data, 1024)
#include "VirtualRecorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qb::vrec;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double shell(const std::string &cmd) {
    const auto t0 = Steady::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    return seconds(t0, Steady::now());
}

// The best of `runs` timings: the least disturbed by the rest of the machine.
template <class F> double best(int runs, F f) {
    double b = 1e30;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, f());
    return b;
}

CommandResult run(VirtualRecorder &vr, std::vector<uint8_t> cdb, Direction dir,
                  uint8_t *data = nullptr, std::size_t length = 0) {
    CommandBlock b{cdb.data(), cdb.size(), dir, data, length, 600000};
    return vr.execute("0", b);
}

void setTrackAtOnce(VirtualRecorder &vr, bool dvd) {
    std::vector<uint8_t> page(60, 0);
    page[8] = 0x05;
    page[9] = 0x32;
    page[10] = dvd ? 0x40 : 0x41; // incremental on DVD, track at once on CD; BUFE
    page[11] = dvd ? 0xC5 : 0xC4;
    page[12] = 0x08;
    page[13] = dvd ? 0x10 : 0;
    run(vr, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Direction::Out, page.data(), page.size());
}

// Writes `file` at the next writable address in commands of 32 blocks.
void writeFile(VirtualRecorder &vr, const fs::path &file, uint32_t lba) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> buf(32 * 2048);
    while (in) {
        in.read(reinterpret_cast<char *>(buf.data()), static_cast<std::streamsize>(buf.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        const uint32_t n = static_cast<uint32_t>((got + 2047) / 2048);
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got),
                  buf.begin() + static_cast<std::ptrdiff_t>(n * 2048), 0);
        const CommandResult r = run(vr,
                                    {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16),
                                     uint8_t(lba >> 8), uint8_t(lba), 0, 0, uint8_t(n), 0},
                                    Direction::Out, buf.data(), n * 2048);
        if (!r.ok()) {
            std::fprintf(stderr, "WRITE at %u failed\n", lba);
            return;
        }
        lba += n;
    }
}

void freshDisc(const fs::path &store, MediumKind kind) {
    fs::remove_all(store);
    VirtualRecorder vr(store);
    vr.setTimeScale(0);
    vr.insert("0", kind);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_vrec BINDIR [WORKDIR] [MiB]\n");
        return 2;
    }
    const fs::path bin = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argc > 2 ? argv[2] : "bench-data");
    const int64_t mib = argc > 3 ? std::atoll(argv[3]) : 1024;
    fs::create_directories(work);
    const fs::path store = work / "vdrive";
    const std::string env = "QUARNELBURN_VDRIVE='" + store.string() + "' ";

    // ---- 1. burn throughput ----
    const fs::path srcDir = work / "burn-source";
    const fs::path src = srcDir / "payload.bin";
    if (!fs::exists(src) || fs::file_size(src) != static_cast<uintmax_t>(mib) << 20) {
        fs::create_directories(srcDir);
        shell("head -c " + std::to_string(mib << 20) + " /dev/urandom > '" + src.string() + "'");
    }
    shell("cat '" + src.string() + "' > /dev/null"); // in the page cache for everyone
    const fs::path ddOut = work / "dd.out";
    // Interleaved, each after a sync and with its target made beforehand, so
    // that no run pays for another's write-back; the best of three counts.
    double dd = 1e30, burn = 1e30, recorder = 1e30;
    for (int round = 0; round < 3; ++round) {
        fs::remove(ddOut);
        shell("sync");
        dd = std::min(dd, shell("dd if='" + src.string() + "' of='" + ddOut.string() +
                                "' bs=1M conv=fsync status=none"));
        fs::remove(ddOut);

        freshDisc(store, MediumKind::DvdR);
        shell("sync");
        burn = std::min(burn,
                        shell("cd '" + bin.string() + "' && " + env +
                              "./quarnel-drive burn 0:1:0 '" + srcDir.string() + "' > /dev/null"));

        freshDisc(store, MediumKind::DvdR);
        shell("sync");
        const auto t0 = Steady::now();
        {
            VirtualRecorder vr(store);
            run(vr, {0x00, 0, 0, 0, 0, 0}, Direction::None);
            setTrackAtOnce(vr, true);
            writeFile(vr, src, 0);
            run(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None);
        }
        recorder = std::min(recorder, seconds(t0, Steady::now()));
    }
    fs::remove_all(store);
    const double mb = static_cast<double>(mib);
    std::printf("burn of %lld MiB to a virtual DVD-R\n", static_cast<long long>(mib));
    std::printf("  dd bs=1M conv=fsync       %7.2f s  %7.1f MiB/s\n", dd, mb / dd);
    std::printf("  quarnel-drive burn        %7.2f s  %7.1f MiB/s  %.2f x dd (target >= 0.8)\n",
                burn, mb / burn, dd / burn);
    std::printf("  recorder WRITE (10) only  %7.2f s  %7.1f MiB/s  %.2f x dd\n", recorder,
                mb / recorder, dd / recorder);

    // ---- 2. session import ----
    constexpr int kFiles = 65535;
    const fs::path tree = work / "import-source";
    const fs::path iso = work / "import.iso";
    if (!fs::exists(tree / ".complete") || !fs::exists(iso)) {
        fs::remove_all(tree);
        for (int i = 0; i < kFiles; ++i) {
            const fs::path dir = tree / ("folder" + std::to_string(i / 256));
            if (i % 256 == 0) fs::create_directories(dir);
            std::ofstream(dir / ("entry" + std::to_string(i) + ".txt")) << i << '\n';
        }
        std::ofstream(tree / ".complete") << kFiles;
        shell("genisoimage -quiet -J -R -o '" + iso.string() + "' '" + tree.string() + "'");
    }
    freshDisc(store, MediumKind::CdR);
    {
        VirtualRecorder vr(store);
        run(vr, {0x00, 0, 0, 0, 0, 0}, Direction::None);
        setTrackAtOnce(vr, false);
        writeFile(vr, iso, 0);
        run(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None);
        run(vr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None);
    }
    const double isoinfo =
        best(3, [&] { return shell("isoinfo -l -i '" + iso.string() + "' > /dev/null"); });
    const double isoinfoJ =
        best(3, [&] { return shell("isoinfo -J -l -i '" + iso.string() + "' > /dev/null"); });
    const double import = best(3, [&] {
        return shell("cd '" + bin.string() + "' && " + env +
                     "./quarnel-drive sessions 0:1:0 > /dev/null");
    });
    fs::remove_all(store);
    std::printf("import of a session of %d files (%.1f MiB image)\n", kFiles,
                static_cast<double>(fs::file_size(iso)) / (1 << 20));
    std::printf("  isoinfo -l                %7.3f s\n", isoinfo);
    std::printf("  isoinfo -J -l             %7.3f s\n", isoinfoJ);
    std::printf("  quarnel-drive sessions    %7.3f s  %.2f x isoinfo -l (target <= 2)\n", import,
                import / isoinfo);
    return 0;
}

// The virtual recorder at disk speed: `quarnel-drive burn` of one file of
// N MiB to a virtual DVD-R (through libwnaspi32.so, time scale 0), and the
// recorder alone (WRITE (10) of 32 blocks, SYNCHRONIZE CACHE), against
// `dd bs=1M conv=fsync` of the same bytes to the same disk; MEDIUM bd-r
// gives the same to a virtual BD-R (a 20 GB session: MiB 20480).
// Target: >= 0.8 x dd.  The burn is timed without its read-back
// (--no-verify): this measures writing; bench_verify measures the read-back.
// (Session import against isoinfo is one of the ratios of bench_ratios.)
//
// Usage: bench_vrec BINDIR [WORKDIR] [MiB] [MEDIUM]   (default: bench-data, 1024, dvd-r)
#include "BenchRecorder.h"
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
using namespace qb::bench;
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

void freshDisc(const fs::path &store, MediumKind kind) {
    fs::remove_all(store);
    VirtualRecorder vr(store);
    vr.setTimeScale(0);
    vr.insert("0", kind);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_vrec BINDIR [WORKDIR] [MiB] [MEDIUM]\n");
        return 2;
    }
    const fs::path bin = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argc > 2 ? argv[2] : "bench-data");
    const int64_t mib = argc > 3 ? std::atoll(argv[3]) : 1024;
    const std::string mediumName = argc > 4 ? argv[4] : "dvd-r";
    const auto medium = mediumFromName(mediumName);
    if (!medium) {
        std::fprintf(stderr, "unknown medium %s\n", mediumName.c_str());
        return 2;
    }
    fs::create_directories(work);
    const fs::path store = work / "vdrive";
    const std::string env = "QUARNELBURN_VDRIVE='" + store.string() + "' ";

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

        freshDisc(store, *medium);
        shell("sync");
        burn = std::min(burn, shell("cd '" + bin.string() + "' && " + env +
                                    "./quarnel-drive burn 0:1:0 --no-verify '" + srcDir.string() +
                                    "' > /dev/null"));

        freshDisc(store, *medium);
        shell("sync");
        const auto t0 = Steady::now();
        {
            VirtualRecorder vr(store);
            Run(vr, {0x00, 0, 0, 0, 0, 0}, Direction::None);
            SetTrackAtOnce(vr, true);
            if (!WriteFile(vr, src, 0)) std::fprintf(stderr, "a WRITE (10) failed\n");
            Run(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None);
        }
        recorder = std::min(recorder, seconds(t0, Steady::now()));
    }
    fs::remove_all(store);
    const double mb = static_cast<double>(mib);
    std::printf("burn of %lld MiB to a virtual %s\n", static_cast<long long>(mib),
                mediumName.c_str());
    std::printf("  dd bs=1M conv=fsync               %7.2f s  %7.1f MiB/s\n", dd, mb / dd);
    std::printf(
        "  quarnel-drive burn (no read-back) %7.2f s  %7.1f MiB/s  %.2f x dd (target >= 0.8)\n",
        burn, mb / burn, dd / burn);
    std::printf("  recorder WRITE (10) only          %7.2f s  %7.1f MiB/s  %.2f x dd\n", recorder,
                mb / recorder, dd / recorder);
    return 0;
}

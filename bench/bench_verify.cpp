// Reading a session back and proving it: the verifier over an image file of
// about 1 GiB in 256 files (transfers of 64 sectors), against `sha256sum`
// of the same source files, side by side in one run, each timed on its
// second pass so that both read from the page cache.  Target: verifying
// takes at most 1.5 x the time of sha256sum.  Then the same through the
// program's own path: the files burned to a virtual DVD-R in-process with
// "Verify after burn", and the burn job's read-back (READ (10) through the
// drive, in the adapter's transfers) timed against sha256sum again.  Also
// the accumulator alone against sha256sum of one file.
//
// Usage: bench_verify [WORKDIR] [MiB]   (default: ./bench-data, 1024)
#include "BenchTime.h"
#include "DiscJobs.h"
#include "NCDBurner.h"
#include "ScsiTransport.h"
#include "SectorSource.h"
#include "Verifier.h"
#include "VirtualRecorder.h"
#include "VrecAspi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qb;
using namespace qb::bench;

namespace {

double Shell(const std::string &cmd) {
    bool ok = false;
    const double s = TimedShell(cmd, &ok);
    if (!ok) std::exit(1);
    return s;
}

} // namespace

int main(int argc, char **argv) {
    const std::string work = (argc > 1 ? argv[1] : std::string("bench-data")) + "/verify";
    const int64_t mib = argc > 2 ? std::atoll(argv[2]) : 1024;
    const int count = 256;
    const std::string src = work + "/tree", image = work + "/session.iso";
    fs::remove_all(work);
    fs::create_directories(src);

    // The files and the session image that holds them, each file from a
    // sector of its own, hashed as it is written.
    std::vector<TVerifyFile> files;
    std::ofstream img(image, std::ios::binary);
    std::mt19937_64 gen(42);
    std::vector<char> block(1 << 20);
    uint32_t lba = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t size = (uint64_t(mib) << 20) / count + (i % 7) * 1000;
        const std::string path = src + "/file" + std::to_string(i) + ".dat";
        std::ofstream f(path, std::ios::binary);
        TSha256 hash;
        for (uint64_t left = size; left > 0;) {
            for (size_t k = 0; k < block.size(); k += 8) {
                const uint64_t v = gen();
                std::memcpy(block.data() + k, &v, 8);
            }
            const size_t n = size_t(std::min<uint64_t>(left, block.size()));
            f.write(block.data(), std::streamsize(n));
            img.write(block.data(), std::streamsize(n));
            hash.Update(block.data(), n);
            left -= n;
        }
        const uint64_t pad = (VerifySectorBytes - size % VerifySectorBytes) % VerifySectorBytes;
        img.write(std::string(pad, '\0').data(), std::streamsize(pad));
        files.push_back({path, size, {{lba, size}}, hash.Final()});
        lba += uint32_t((size + pad) / VerifySectorBytes);
    }
    img.close();

    const std::string sums = "cd '" + src + "' && sha256sum *.dat > /dev/null";
    auto verify = [&] {
        TFunctionSectorReader reader(ImageFileSectors(image));
        const auto t0 = Clock::now();
        TVerifyReport report = VerifyFiles(files, reader, {64});
        const double s = Seconds(t0, Clock::now());
        if (report.Verified != files.size()) {
            std::fprintf(stderr, "verification failed: %zu of %zu verified\n", report.Verified,
                         files.size());
            std::exit(1);
        }
        return s;
    };
    Shell(sums);
    verify();
    const double tSums = Shell(sums);
    const double tVerify = verify();
    std::printf("verify %lld MiB in %d files: %.2f s; sha256sum of the sources: %.2f s; "
                "ratio %.2f (target <= 1.5)\n",
                static_cast<long long>(mib), count, tVerify, tSums, tVerify / tSums);

    // The program's own path: a burn of the tree with its read-back.
    {
        auto rec = std::make_shared<vrec::VirtualRecorder>(work + "/vdrive");
        rec->setTimeScale(0);
        rec->insert("0", vrec::MediumKind::DvdR);
        UseTransport(std::make_shared<vrec::TVrecAspi>(rec), kLibraryLayerName);
        {
            TNCDBurner b;
            b.CloseRetryDelay = 10;
            b.GetHostAdapterInfo(0);
            b.ScanDevices();
            if (b.Devices.empty()) {
                std::fprintf(stderr, "no virtual drive\n");
                return 1;
            }
            b.SetDeviceID(b.Devices.front());
            b.TestUnitReady(1000);
            b.ClearAll();
            b.JolietFileSystem = true;
            for (const TVerifyFile &f : files)
                if (b.InsertFile("\\", f.Path, false) != 1) {
                    std::fprintf(stderr, "cannot add %s\n", f.Path.c_str());
                    return 1;
                }
            b.HashFiles = true;
            if (!b.Prepare(false, nullptr)) {
                std::fprintf(stderr, "not prepared: %s\n", b.PrepareError.c_str());
                return 1;
            }
            TBurnJob job(b);
            job.VerifyAfterBurn = true;
            if (!job.Start()) {
                std::fprintf(stderr, "burn did not start: %s\n", job.Error().c_str());
                return 1;
            }
            while (!job.Wait(std::chrono::milliseconds(200))) {
            }
            job.Join();
            const TBurnVerification v = job.Verification();
            if (!job.Error().empty() || !v.Passed() || v.Verified != files.size()) {
                std::fprintf(stderr, "burn or read-back failed: %s %s (%zu of %zu verified)\n",
                             job.Error().c_str(), v.Error.c_str(), v.Verified, files.size());
                return 1;
            }
            const double tSums2 = Shell(sums);
            std::printf("after-burn read-back of %lld MiB in %d files (transfers of %u sectors): "
                        "%.2f s; sha256sum of the sources: %.2f s; ratio %.2f (target <= 1.5)\n",
                        static_cast<long long>(mib), count, b.ReadBackSectors(), v.Seconds, tSums2,
                        v.Seconds / tSums2);
        }
        UseTransport(nullptr, "");
    }

    // The accumulator alone over one file's bytes in memory, against
    // sha256sum of that file from the page cache.
    std::ifstream one(files[0].Path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(one)), std::istreambuf_iterator<char>());
    const auto t0 = Clock::now();
    TSha256Digest d{};
    for (int r = 0; r < 8; ++r)
        d = Sha256Of(bytes.data(), bytes.size());
    const double tHash = Seconds(t0, Clock::now()) / 8;
    if (d != *files[0].Expected) {
        std::fprintf(stderr, "digest differs\n");
        return 1;
    }
    Shell("sha256sum '" + files[0].Path + "' > /dev/null");
    double tOne = 0;
    for (int r = 0; r < 8; ++r)
        tOne += Shell("sha256sum '" + files[0].Path + "' > /dev/null");
    std::printf("SHA-256 of %zu bytes in memory: %.0f MB/s; sha256sum of the file: %.0f MB/s\n",
                bytes.size(), bytes.size() / tHash / 1e6, bytes.size() / (tOne / 8) / 1e6);
    fs::remove_all(work);
    return 0;
}

// Continuing a full disc: twenty sessions of 3,000 files each on a virtual
// BD-R (in process, time scale 0), each continuing the one before, timed
// from the start of the continuation (tree built, last session found and
// imported, layout) to the burn's first WRITE (10).  Target: the twentieth
// session, whose import carries 57,000 entries forward, starts writing no
// later than the first did (the import is not the bottleneck); the ratio
// first / twentieth is printed (target >= 1.0 within noise), and for each
// session shown where its time went: building the tree, Prepare (the last
// session found and imported, the layout) and the burn's start (the cache
// filling) up to the WRITE.
//
// Usage: bench_grow [WORKDIR] [FILES] [MEDIUM]   (default: bench-data, 3000, bd-r)
#include "NCDBurner.h"
#include "PathBuilder.h"
#include "ScsiTransport.h"
#include "VirtualRecorder.h"
#include "VrecAspi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Passes every request on and notes when the first WRITE (10) after Arm
// went through.
class FirstWrite : public qb::IScsiTransport {
public:
    explicit FirstWrite(std::shared_ptr<qb::IScsiTransport> Inner) : Inner_(std::move(Inner)) {}
    uint32_t SendASPI32Command(void *Srb) override {
        const auto *cmd = static_cast<const qb::TSRB_ExecSCSICmd *>(Srb);
        if (cmd->SRB_Cmd == qb::SC_EXEC_SCSI_CMD && cmd->CDBByte[0] == 0x2A &&
            armed_.exchange(false))
            at_ = Steady::now();
        return Inner_->SendASPI32Command(Srb);
    }
    uint32_t GetASPI32SupportInfo() override { return Inner_->GetASPI32SupportInfo(); }
    std::unique_ptr<qb::TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                              std::string &Why) override {
        return Inner_->HoldDrive(HaId, Target, Lun, Why);
    }
    void Arm() { armed_ = true; }
    Steady::time_point At() const { return at_; }

private:
    std::shared_ptr<qb::IScsiTransport> Inner_;
    std::atomic<bool> armed_{false};
    Steady::time_point at_{};
};

void makeFolder(const fs::path &dir, int files, int session) {
    if (fs::exists(dir / "done")) return;
    fs::create_directories(dir);
    for (int i = 0; i < files; ++i) {
        const fs::path sub = dir / ("d" + std::to_string(i / 100));
        fs::create_directories(sub);
        std::ofstream(sub / ("f" + std::to_string(i) + ".txt"))
            << "session " << session << " file " << i << '\n';
    }
    std::ofstream(dir / "done") << "";
}

} // namespace

int main(int argc, char **argv) {
    const fs::path work = fs::absolute(argc > 1 ? argv[1] : "bench-data") / "grow";
    const int files = argc > 2 ? std::atoi(argv[2]) : 3000;
    const std::string medium = argc > 3 ? argv[3] : "bd-r";
    const auto kind = qb::vrec::mediumFromName(medium);
    if (!kind || files <= 0) {
        std::fprintf(stderr, "usage: bench_grow [WORKDIR] [FILES] [MEDIUM]\n");
        return 2;
    }
    constexpr int kSessions = 20;
    for (int s = 1; s <= kSessions; ++s)
        makeFolder(work / "src" / ("s" + std::to_string(s)), files, s);

    const fs::path store = work / "vdrive";
    fs::remove_all(store);
    auto rec = std::make_shared<qb::vrec::VirtualRecorder>(store);
    rec->setTimeScale(0);
    rec->insert("0", *kind);
    auto probe = std::make_shared<FirstWrite>(std::make_shared<qb::vrec::TVrecAspi>(rec));
    qb::UseTransport(probe, qb::kLibraryLayerName);

    std::vector<double> toFirstWrite;
    // Where each session's time went: the tree, Prepare (finding the last
    // session, importing it, the layout) and the burn up to its first WRITE
    // (the cache filling).
    struct TSplit {
        double Tree = 0, Prepare = 0, Burn = 0;
    };
    std::vector<TSplit> splits;
    {
        qb::TNCDBurner b;
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        std::string error;
        b.OnWriteDone = [&](qb::TNCDBurner *, const std::string &e) {
            std::lock_guard<std::mutex> g(lock);
            error = e;
            done = true;
            cv.notify_all();
        };
        b.PollIntervalLimit = 10;
        b.GetHostAdapterInfo(0);
        b.ScanDevices();
        if (b.Devices.empty()) {
            std::fprintf(stderr, "no virtual drive\n");
            return 1;
        }
        b.SetDeviceID(b.Devices[0]);
        b.TestUnitReady(5000);
        for (int s = 1; s <= kSessions; ++s) {
            const auto t0 = Steady::now();
            probe->Arm();
            b.ClearAll();
            b.JolietFileSystem = true;
            b.RockRidge = true;
            qb::tools::TPathBuilder tree(b.Image(), std::cerr, "bench_grow: ");
            if (!tree.Add({(work / "src" / ("s" + std::to_string(s))).string()})) return 1;
            const auto built = Steady::now();
            b.ImportSessionNumber = s > 1 ? -1 : 0;
            done = false;
            const bool prepared = b.Prepare(false, nullptr);
            const auto laidOut = Steady::now();
            if (!prepared || !b.BurnCD()) {
                std::fprintf(stderr, "session %d not burned: %s\n", s, b.PrepareError.c_str());
                return 1;
            }
            std::unique_lock<std::mutex> g(lock);
            cv.wait(g, [&] { return done; });
            g.unlock();
            b.WaitForBurn();
            if (!error.empty()) {
                std::fprintf(stderr, "session %d: %s\n", s, error.c_str());
                return 1;
            }
            toFirstWrite.push_back(std::chrono::duration<double>(probe->At() - t0).count());
            splits.push_back({std::chrono::duration<double>(built - t0).count(),
                              std::chrono::duration<double>(laidOut - built).count(),
                              std::chrono::duration<double>(probe->At() - laidOut).count()});
            // Each session carries every earlier one forward.
            if (s > 1 && b.ImportReport.Entries < static_cast<int64_t>(files) * (s - 1)) {
                std::fprintf(stderr, "session %d imported only %lld entries\n", s,
                             static_cast<long long>(b.ImportReport.Entries));
                return 1;
            }
        }
        if (b.SessionsOnDisc() != kSessions) {
            std::fprintf(stderr, "the disc lists %d sessions, not %d\n", b.SessionsOnDisc(),
                         kSessions);
            return 1;
        }
    }
    qb::UseTransport(nullptr, "");
    fs::remove_all(store);

    std::printf("time to the first WRITE (10), %d files a session, %s, time scale 0\n", files,
                medium.c_str());
    auto split = [&](int s) {
        const TSplit &t = splits[static_cast<size_t>(s - 1)];
        std::printf("      (tree %.3f s, prepare %.3f s, cache %.3f s)\n", t.Tree, t.Prepare,
                    t.Burn);
    };
    std::printf("  session  1 (nothing to import)    %8.3f s\n", toFirstWrite.front());
    split(1);
    std::printf("  session 10 (%6d carried over)   %8.3f s\n", files * 9, toFirstWrite[9]);
    split(10);
    std::printf("  session 20 (%6d carried over)   %8.3f s  first / twentieth %.2f x "
                "(target >= 1.0)\n",
                files * 19, toFirstWrite.back(), toFirstWrite.front() / toFirstWrite.back());
    split(20);
    return 0;
}

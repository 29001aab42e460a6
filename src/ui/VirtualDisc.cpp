#include "VirtualDisc.h"

#include "ScsiTransport.h"
#include "SearchRec.h"
#include "VrecAspi.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace qb {

namespace {
bool Add(TNCDBurner &B, TDEntry *Dir, const std::string &Path) {
    TSearchRec Rec;
    if (!FindFirstRecord(Path, Rec)) return false;
    if (!(Rec.Attr & faDirectory)) return B.InsertFile(Dir, Rec, Path, 0, false);
    TDEntry *Sub = B.CreateDir(Dir, Rec);
    if (!Sub) return false;
    std::vector<std::string> Names;
    for (const auto &E : std::filesystem::directory_iterator(Path))
        Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    for (const std::string &N : Names)
        if (!Add(B, Sub, Path + "/" + N)) return false;
    return true;
}
} // namespace

TVirtualDisc::TVirtualDisc(const std::string &Store)
    : Recorder_(std::make_shared<vrec::VirtualRecorder>(Store)) {
    Recorder_->setTimeScale(0.001); // closing sessions takes milliseconds
    UseTransport(std::make_shared<vrec::TVrecAspi>(Recorder_), kLibraryLayerName);
    Burner_.PollIntervalLimit = 10;
    Burner_.CloseRetryDelay = 10;
    Burner_.GetHostAdapterInfo(0);
    Burner_.ScanDevices();
    if (!Burner_.Devices.empty()) Burner_.SetDeviceID(Burner_.Devices.front());
    const auto Drives = Recorder_->drives();
    if (!Drives.empty()) Drive_ = Drives.front().name;
}

TVirtualDisc::~TVirtualDisc() {
    Burner_.WaitForBurn();
    UseTransport(nullptr, "");
}

void TVirtualDisc::Insert(vrec::MediumKind Kind) {
    Recorder_->insert(Drive_, Kind);
    Burner_.TestUnitReady(5000); // takes the new disc's unit attention
}

std::string TVirtualDisc::Burn(const std::vector<std::string> &Paths, bool Continue) {
    Burner_.ClearAll();
    Burner_.IdVolume = "QuarnelBurn";
    Burner_.JolietFileSystem = true;
    Burner_.DateCreation = Burner_.DateModification = Now();
    for (const std::string &P : Paths)
        if (!Add(Burner_, Burner_.RootDir(), P)) return "cannot add " + P;
    Burner_.ImportSessionNumber = Continue && Burner_.SessionsOnDisc() > 0 ? -1 : 0;
    if (!Burner_.Prepare(false, nullptr)) return "the disc cannot be prepared";
    std::mutex Lock;
    std::condition_variable Done;
    bool Ended = false;
    std::string Error;
    Burner_.OnWriteDone = [&](TNCDBurner *, const std::string &E) {
        std::lock_guard<std::mutex> G(Lock);
        Error = E;
        Ended = true;
        Done.notify_all();
    };
    Burner_.BurnCD();
    {
        std::unique_lock<std::mutex> G(Lock);
        Done.wait(G, [&] { return Ended; });
    }
    Burner_.WaitForBurn();
    Burner_.OnWriteDone = nullptr;
    return Error;
}

} // namespace qb

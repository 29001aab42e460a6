/*
 * Puts a virtual recorder on a store folder, routes the process's burner transport to it, and
 * selects the first device and drive found. Burn clears the burner, builds an image from the given
 * paths, prepares it, starts the asynchronous BurnCD, then blocks until OnWriteDone reports,
 * returning that error text.
 */
#include "VirtualDisc.h"

#include "PathBuilder.h"
#include "ScsiTransport.h"
#include "VrecAspi.h"

#include <condition_variable>
#include <mutex>
#include <sstream>

namespace qb {

TVirtualDisc::TVirtualDisc(const std::string &Store)
    : Recorder_(std::make_shared<vrec::VirtualRecorder>(Store)) {
    Recorder_->setTimeScale(0.001); // closing sessions takes milliseconds
    UseTransport(std::make_shared<vrec::TVrecAspi>(Recorder_), kLibraryLayerName);
    Burner_.PollIntervalLimit = 10;
    Burner_.CloseRetryDelay = 10;
    Burner_.GetHostAdapterInfo(0);
    Burner_.ScanDevices();
    // With no device found, no device is selected.
    if (!Burner_.Devices.empty()) Burner_.SetDeviceID(Burner_.Devices.front());
    const auto Drives = Recorder_->drives();
    // Drive_ stays empty when the recorder reports no drive.
    if (!Drives.empty()) Drive_ = Drives.front().name;
}

TVirtualDisc::~TVirtualDisc() {
    // The burn thread must finish before the transport it uses is removed.
    Burner_.WaitForBurn();
    UseTransport(nullptr, "");
}

void TVirtualDisc::Insert(vrec::MediumKind Kind) {
    Recorder_->insert(Drive_, Kind);
    Burner_.TestUnitReady(5000); // takes the new disc's unit attention
}

std::string TVirtualDisc::Burn(const std::vector<std::string> &Paths, bool Continue,
                               const std::function<void(TNCDBurner &)> &Patch) {
    Burner_.ClearAll();
    Burner_.IdVolume = "QuarnelBurn";
    Burner_.JolietFileSystem = true;
    Burner_.DateCreation = Burner_.DateModification = Now();
    {
        std::ostringstream Err;
        tools::TPathBuilder Project(Burner_.Image(), Err, "");
        if (!Project.Add(Paths)) return Err.str();
    }
    // -1 only when continuing a disc that already holds sessions; a blank disc gets 0 even with
    // Continue.
    Burner_.ImportSessionNumber = Continue && Burner_.SessionsOnDisc() > 0 ? -1 : 0;
    if (!Burner_.Prepare(false, nullptr)) return "the disc cannot be prepared";
    if (Patch) Patch(Burner_);
    std::mutex Lock;
    std::condition_variable Done;
    bool Ended = false;
    std::string Error;
    // Runs on the burn's side; Ended, set under the lock, makes the wait below immune to a
    // spurious wakeup or a notify that comes before it.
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
    // Ensures the burn has fully ended before OnWriteDone, which captures these locals by
    // reference, is cleared and they go out of scope.
    Burner_.WaitForBurn();
    Burner_.OnWriteDone = nullptr;
    return Error;
}

} // namespace qb

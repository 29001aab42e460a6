#include "DiscJobs.h"

namespace qb {

bool TDiscJobEnd::Ended() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Ended_;
}

bool TDiscJobEnd::Wait(std::chrono::milliseconds Timeout) {
    std::unique_lock<std::mutex> G(Lock_);
    return Cv_.wait_for(G, Timeout, [this] { return Ended_; });
}

void TDiscJobEnd::MarkEnded(const std::string &Error, bool Failed) {
    std::lock_guard<std::mutex> G(Lock_);
    Error_ = Error;
    Failed_ = Failed;
    Ended_ = true;
    Cv_.notify_all();
}

// ---- TBurnJob -------------------------------------------------------------------

TBurnJob::TBurnJob(TNCDBurner &Burner) : B_(Burner) {}

TBurnJob::~TBurnJob() {
    if (Started_ && !Joined_) {
        if (!Ended()) Cancel();
        Join();
    }
}

bool TBurnJob::Start() {
    Started_ = true;
    Total_ = B_.GetImageSize() * SectorSize;
    OldDone_ = std::move(B_.OnWriteDone);
    OldFinalizing_ = std::move(B_.OnFinalizingTrack);
    B_.OnFinalizingTrack = [this](TNCDBurner *) {
        if (OnFinalizing) OnFinalizing();
    };
    B_.OnWriteDone = [this](TNCDBurner *, const std::string &Error) {
        // The owner hears first; a waiter may go on (and the job end with
        // it) only after that, and the destructor joins this thread.
        if (OnEnded) OnEnded(Error);
        MarkEnded(Error, !Error.empty());
    };
    return B_.BurnCD();
}

void TBurnJob::Cancel() {
    CancelAsked_ = true;
    B_.AbortBurn();
}

std::string TBurnJob::Error() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Error_;
}

TBurnProgress TBurnJob::Progress() const {
    TBurnProgress P;
    P.Written = B_.BytesWritten.load();
    P.Total = Total_;
    P.Cache = B_.BufferProgress();
    P.DriveBuffer = B_.DeviceBufferSize;
    P.DriveFree = B_.DeviceFreeBufferSize;
    return P;
}

void TBurnJob::Join() {
    if (!Started_ || Joined_) return;
    B_.WaitForBurn();
    Joined_ = true;
    B_.OnWriteDone = std::move(OldDone_);
    B_.OnFinalizingTrack = std::move(OldFinalizing_);
}

// ---- TEraseJob ------------------------------------------------------------------

TEraseJob::TEraseJob(TSCSIDevice &Device, uint8_t BlankType) : D_(Device), BlankType_(BlankType) {}

TEraseJob::~TEraseJob() {
    if (Started_ && !Joined_) {
        if (!Ended()) Cancel();
        Join();
    }
}

bool TEraseJob::Start() {
    Started_ = true;
    OldDone_ = std::move(D_.OnEraseDone);
    D_.OnEraseDone = [this](TSCSIDevice *, bool WithError) {
        if (OnEnded) OnEnded(WithError);
        MarkEnded(std::string(), WithError);
    };
    return D_.EraseDisc(BlankType_);
}

void TEraseJob::Cancel() {
    CancelAsked_ = true;
    D_.StopErase();
}

bool TEraseJob::Failed() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Failed_;
}

void TEraseJob::Join() {
    if (!Started_ || Joined_) return;
    // After the end the thread sends its last commands whatever a stop
    // says; before it, the stop ends the polling.
    D_.StopErase();
    Joined_ = true;
    D_.OnEraseDone = std::move(OldDone_);
}

} // namespace qb

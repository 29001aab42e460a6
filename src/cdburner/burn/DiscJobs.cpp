/*
 * Runs a burn or an erase as a job whose end can be waited for. Start saves the component's
 * completion events and installs handlers that call OnEnded first and then MarkEnded, which sets
 * the shared end under Lock_ and wakes Wait. Join hands the saved events back, and a destructor
 * cancels and joins a job that was started but never joined. With VerifyAfterBurn set, the burn's
 * write-done handler runs VerifySession on the burn thread; it stores a TBurnVerification that
 * Verification() copies out under Lock_. Progress figures come from atomics and burner counters,
 * without the lock.
 */
#include "DiscJobs.h"

#include "DriveSectorReader.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace qb {

bool TDiscJobEnd::Ended() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Ended_;
}

bool TDiscJobEnd::Wait(std::chrono::milliseconds Timeout) {
    std::unique_lock<std::mutex> G(Lock_);
    // The predicate form returns true at once when the end came before the call, and it rides out
    // spurious wakeups.
    return Cv_.wait_for(G, Timeout, [this] { return Ended_; });
}

void TDiscJobEnd::MarkEnded(const std::string &Error, bool Failed) {
    std::lock_guard<std::mutex> G(Lock_);
    Error_ = Error;
    Failed_ = Failed;
    Ended_ = true;
    // Ended_ is set and the notify is sent under the same lock a waiter checks it under, so no
    // wakeup is lost.
    Cv_.notify_all();
}

// ---- TBurnJob -------------------------------------------------------------------

TBurnJob::TBurnJob(TNCDBurner &Burner) : B_(Burner) {}

TBurnJob::~TBurnJob() {
    // The installed handlers capture this, so a running job is stopped and joined before it is
    // destroyed.
    if (Started_ && !Joined_) {
        if (!Ended()) Cancel();
        Join();
    }
}

bool TBurnJob::Start() {
    Started_ = true;
    // Progress reports this as Total: the image size scaled by SectorSize.
    Total_ = B_.GetImageSize() * SectorSize;
    // Kept until Join, which puts both back on the burner.
    OldDone_ = std::move(B_.OnWriteDone);
    OldFinalizing_ = std::move(B_.OnFinalizingTrack);
    B_.OnFinalizingTrack = [this](TNCDBurner *) {
        if (OnFinalizing) OnFinalizing();
    };
    {
        std::lock_guard<std::mutex> G(Lock_);
        // Cleared so that a later start reports nothing from an earlier one. Asked is recorded
        // even when the read-back never runs, for example after a failed burn.
        Verification_ = TBurnVerification{};
        Verification_.Asked = VerifyAfterBurn;
    }
    B_.OnWriteDone = [this](TNCDBurner *, const std::string &Error) {
        // A session that was written and closed is read back before the
        // end is raised, so that the end says what the disc holds.
        if (Error.empty() && VerifyAfterBurn) VerifySession();
        // The owner hears first; a waiter may go on (and the job end with
        // it) only after that, and the destructor joins this thread.
        if (OnEnded) OnEnded(Error);
        MarkEnded(Error, !Error.empty());
    };
    return B_.BurnCD();
}

void TBurnJob::Cancel() {
    CancelAsked_ = true;
    // StopVerify_ is the flag that the reader and VerifyFiles poll, so a Cancel that arrives
    // during the read-back ends it. CancelAsked_ is checked only before the read-back begins.
    StopVerify_ = true;
    B_.AbortBurn();
}

std::string VerifyFailureText(const TVerifyFailure &F) {
    // Unreadable, BadLba 1234, Detail "X" gives "cannot be read (sector 1234: X)". Every status
    // other than the two named falls to "not proved".
    const std::string Detail = F.Detail.empty() ? std::string() : ": " + F.Detail;
    switch (F.Status) {
    case TVerifyStatus::Unreadable:
        return "cannot be read (sector " + std::to_string(F.BadLba) + Detail + ")";
    case TVerifyStatus::Differs:
        return "differs from what was written" + (F.Detail.empty() ? "" : " (" + F.Detail + ")");
    default:
        return "not proved" + (F.Detail.empty() ? "" : " (" + F.Detail + ")");
    }
}

TVerifyProgress TBurnJob::VerifyProgress() const {
    TVerifyProgress P;
    P.BytesDone = VerifyDone_.load();
    P.BytesTotal = VerifyTotal_.load();
    P.FilesDone = VerifyFilesDone_.load();
    P.FilesTotal = VerifyFilesTotal_.load();
    return P;
}

TBurnVerification TBurnJob::Verification() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Verification_;
}

void TBurnJob::VerifySession() {
    TBurnVerification V;
    V.Asked = true;
    // A test write leaves nothing on the disc to read.
    if (B_.TestWrite) {
        std::lock_guard<std::mutex> G(Lock_);
        Verification_ = V;
        return;
    }
    // Digests are looked up by the index into Laid, which is why Of keeps that index next to each
    // entry of Files.
    const std::vector<TLaidOutFile> &Laid = B_.BurnedFiles();
    const std::shared_ptr<const TFileDigests> Digests = B_.BurnedDigests();
    std::vector<TVerifyFile> Files;
    std::vector<size_t> Of; // index into Laid of each file read
    for (size_t I = 0; I < Laid.size(); ++I) {
        const TLaidOutFile &F = Laid[I];
        // Files of earlier sessions were proved (or not) when they were written.
        if (F.Imported) continue;
        TVerifyFile File;
        File.Path = F.ImagePath;
        File.Size = static_cast<uint64_t>(F.Size);
        // A zero-size file gets no extent, so nothing is read for it. Any other file is one run of
        // Size bytes from FirstSector.
        if (F.Size > 0) File.Extents.push_back({F.FirstSector, File.Size});
        if (Digests) File.Expected = Digests->Of(I);
        Files.push_back(std::move(File));
        Of.push_back(I);
    }
    V.Files = Files.size();
    if (CancelAsked_) {
        // The stop came as the burn ended: nothing is read.
        V.Cancelled = true;
        V.NotChecked = V.Files;
        std::lock_guard<std::mutex> G(Lock_);
        Verification_ = V;
        return;
    }
    uint64_t Total = 0;
    for (const TVerifyFile &F : Files)
        Total += F.Size;
    VerifyDone_ = 0;
    VerifyTotal_ = Total;
    VerifyFilesDone_ = 0;
    VerifyFilesTotal_ = Files.size();
    Verifying_ = true;
    // The burn let the drive go as it ended; reading it back holds it again.
    const bool Held = B_.HoldsDrive() || B_.HoldDrive();
    if (!Held) {
        V.Error = "the drive is in use by another program (" + B_.LastError + ")";
    } else {
        const auto Began = std::chrono::steady_clock::now();
        TDriveSectorReader Reader(B_, &StopVerify_);
        TVerifyOptions Options;
        Options.TransferSectors = Reader.TransferSectors();
        Options.Cancel = &StopVerify_;
        Options.OnProgress = [this](const TVerifyProgress &P) {
            VerifyDone_ = P.BytesDone;
            VerifyFilesDone_ = P.FilesDone;
        };
        const TVerifyReport R = VerifyFiles(Files, Reader, Options);
        V.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
        // The drive is released as soon as reading ends, before the report is built.
        B_.ReleaseDrive();
        V.Ran = true;
        V.Cancelled = R.Cancelled;
        V.Verified = R.Verified;
        V.NotChecked = R.NotChecked;
        // In sector order, as they were read.
        std::vector<size_t> Order(Files.size());
        for (size_t I = 0; I < Order.size(); ++I)
            Order[I] = I;
        std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
            return Laid[Of[A]].FirstSector < Laid[Of[B]].FirstSector;
        });
        for (size_t I : Order) {
            const TFileVerdict &Verdict = R.Files[I];
            switch (Verdict.Status) {
            case TVerifyStatus::Verified:
            case TVerifyStatus::NotChecked:
                break;
            case TVerifyStatus::Readable:
                // Read, but nothing to compare it with: not proved.
                V.Failed.push_back({Files[I].Path, Laid[Of[I]].SourcePath, TVerifyStatus::Readable,
                                    0, "no digest was taken while it was written"});
                break;
            case TVerifyStatus::Differs:
            case TVerifyStatus::Unreadable:
                V.Failed.push_back({Files[I].Path, Laid[Of[I]].SourcePath, Verdict.Status,
                                    Verdict.BadLba, Verdict.Detail});
                break;
            }
        }
    }
    // Verifying_ drops before the result is stored, so for a short time a poll can see neither the
    // read-back running nor its result.
    V.Finished = std::chrono::system_clock::now();
    Verifying_ = false;
    std::lock_guard<std::mutex> G(Lock_);
    Verification_ = std::move(V);
}

std::string TBurnJob::Error() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Error_;
}

TBurnProgress TBurnJob::Progress() const {
    TBurnProgress P;
    // Read without Lock_: BytesWritten is loaded atomically and Total_ was fixed in Start.
    P.Written = B_.BytesWritten.load();
    P.Total = Total_;
    P.Cache = B_.BufferProgress();
    P.DriveBuffer = B_.DeviceBufferSize;
    P.DriveFree = B_.DeviceFreeBufferSize;
    return P;
}

void TBurnJob::Join() {
    if (!Started_ || Joined_) return;
    // Blocks until the burn thread has ended. Only then are the events swapped back, so the thread
    // cannot be inside the job's handler while it is replaced.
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
    // Same order as the burn: the owner hears first, then the end is marked. Error_ stays empty,
    // and only Failed_ carries the result.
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
    // Gives the device back whatever erase handler it had before Start.
    D_.OnEraseDone = std::move(OldDone_);
}

} // namespace qb

// The burn and the erase as jobs that their starter watches: progress read
// at any time, an end (an event on the component's thread, or a wait), a
// result and a stop.  A command-line tool waits for them; the main window
// hands their events on to its own thread.
//
// A job takes over the component's completion events while it runs and
// gives back whatever was set before once it has been joined (the join
// lets the component's thread end; the destructor joins a job its owner
// did not).
//
// A burn may read its session back once it is closed (VerifyAfterBurn):
// every file it wrote is read through the drive in sector order and
// compared with the digest the stream took while writing it (HashFiles).
// That reading is part of the job: it runs on the burn's thread before the
// end is raised, shows its own progress and stops with Cancel.
#pragma once

#include "NCDBurner.h"
#include "Verifier.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qb {

// Where a burn stands.
struct TBurnProgress {
    int64_t Written = 0;      // bytes sent to the drive
    int64_t Total = 0;        // bytes of the session
    int Cache = 0;            // the read-ahead cache's fill, percent
    uint32_t DriveBuffer = 0; // the drive's buffer and what of it is free
    uint32_t DriveFree = 0;
};

// A file of the session that did not read back as it was written.
struct TVerifyFailure {
    std::string Path;       // as the image holds it ("/Data/README.")
    std::string SourcePath; // the local file it was written from
    TVerifyStatus Status = TVerifyStatus::Differs;
    uint32_t BadLba = 0; // the first sector that could not be read (Unreadable)
    std::string Detail;  // the drive's error, or how it differs
};

// "cannot be read (sector 1234: MEDIUM ERROR ...)", "differs from what was
// written (SHA-256 ...)": what became of the file, for messages and logs.
std::string VerifyFailureText(const TVerifyFailure &Failure);

// What reading the session back found.
struct TBurnVerification {
    bool Asked = false;                 // the burn was to be verified
    bool Ran = false;                   // the session was read back (to its end or to a stop)
    bool Cancelled = false;             // stopped before every file was read
    size_t Files = 0;                   // files written in the session
    size_t Verified = 0;                // read back and equal to what was written
    size_t NotChecked = 0;              // not read (a stop)
    std::vector<TVerifyFailure> Failed; // in sector order
    std::string Error;                  // why the session could not be read back at all
    std::chrono::system_clock::time_point Finished{}; // when the reading ended
    double Seconds = 0;                               // how long it took
    // Every file was read back and found as written.
    bool Passed() const {
        return Ran && !Cancelled && Error.empty() && Failed.empty() && Verified == Files;
    }
    // Some file (or the whole session) cannot be shown to be as written,
    // and not because of a stop.
    bool FailedAny() const { return !Failed.empty() || !Error.empty(); }
};

// The completion shared by both jobs: an end that can be waited for.
class TDiscJobEnd {
public:
    bool Ended() const;
    // Waits up to Timeout; true once ended.
    bool Wait(std::chrono::milliseconds Timeout);

protected:
    void MarkEnded(const std::string &Error, bool Failed);
    mutable std::mutex Lock_;
    std::condition_variable Cv_;
    bool Ended_ = false;
    bool Failed_ = false;
    std::string Error_;
};

// Writes the image the burner has prepared (Prepare) to the disc.
class TBurnJob : public TDiscJobEnd {
public:
    explicit TBurnJob(TNCDBurner &Burner);
    ~TBurnJob();

    // Read the session back once it is closed (set before Start; the
    // burner's HashFiles must be on for the digests to compare with).
    bool VerifyAfterBurn = false;
    TBurnJob(const TBurnJob &) = delete;
    TBurnJob &operator=(const TBurnJob &) = delete;

    // Starts the burn thread (BurnCD).  False when the burn could not
    // start: the job has ended then, with the reason in Error().
    bool Start();
    // Stops writing: the burn flushes, closes what it must and ends with
    // "OPERATION ABORTED BY USER".  While the session is read back, stops
    // the reading: the files not read yet stay unchecked.
    void Cancel();
    bool CancelAsked() const { return CancelAsked_; }
    // After the end: empty when the session was written, else why not.
    std::string Error() const;
    TBurnProgress Progress() const;
    // The session is being read back; how far that has come (bytes of the
    // files read against all of them).
    bool Verifying() const { return Verifying_.load(); }
    TVerifyProgress VerifyProgress() const;
    // After the end: what reading the session back found.
    TBurnVerification Verification() const;
    // Lets the burn thread end and gives the component's events back.
    // Not to be called from OnEnded.
    void Join();

    // Raised on the burn thread (or in Start when the burn cannot start).
    std::function<void()> OnFinalizing;
    std::function<void(const std::string &Error)> OnEnded;

private:
    // Reads back what the burn wrote (on the burn thread, before the end).
    void VerifySession();

    TNCDBurner &B_;
    int64_t Total_ = 0;
    bool Started_ = false;
    bool Joined_ = false;
    bool CancelAsked_ = false;
    TWriteDoneEvent OldDone_;
    TNotifyEvent OldFinalizing_;
    std::atomic<bool> StopVerify_{false};
    std::atomic<bool> Verifying_{false};
    std::atomic<uint64_t> VerifyDone_{0}, VerifyTotal_{0};
    std::atomic<size_t> VerifyFilesDone_{0}, VerifyFilesTotal_{0};
    TBurnVerification Verification_; // under Lock_
};

// Blanks or formats the rewritable disc in the drive.
class TEraseJob : public TDiscJobEnd {
public:
    // BlankType: 0 the whole disc, 1 minimal blanking (EraseDisc).
    TEraseJob(TSCSIDevice &Device, uint8_t BlankType);
    ~TEraseJob();
    TEraseJob(const TEraseJob &) = delete;
    TEraseJob &operator=(const TEraseJob &) = delete;

    // Starts the erase (EraseDisc), which may first wait for the drive for
    // a minute and more.  False when it did not start: Ended() then tells
    // whether the drive refused it (Failed()) or never became ready.
    bool Start();
    // Stops following the erase: the drive finishes it by itself, and no
    // end is reported.  Waits for the polling thread's current command.
    void Cancel();
    bool CancelAsked() const { return CancelAsked_; }
    // After the end: the drive did not accept or did not finish the erase.
    bool Failed() const;
    // Percent of the expected time passed.
    int Progress() const { return D_.EraseProgress(); }
    // Lets the erase thread send its last commands and end; gives the
    // component's event back.  Not to be called from OnEnded.
    void Join();

    // Raised on the erase thread (or in Start when the drive refuses).
    std::function<void(bool WithError)> OnEnded;

private:
    TSCSIDevice &D_;
    uint8_t BlankType_;
    bool Started_ = false;
    bool Joined_ = false;
    bool CancelAsked_ = false;
    TEraseDoneEvent OldDone_;
};

} // namespace qb

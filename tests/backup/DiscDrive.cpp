/*
 * Connects a TNCDBurner to an in-process virtual recorder so tests can burn, shelve and reinsert
 * discs. The constructor installs the recorder's transport, scans for devices and selects the
 * first one found. Burn prepares the image, starts the burn, then blocks on a condition variable
 * until the OnWriteDone callback stores the error text and sets Done_. The destructor aborts and
 * waits for any burn before it removes the transport.
 */
#include "DiscDrive.h"

#include "ScsiTransport.h"
#include "VrecAspi.h"

#include <gtest/gtest.h>

#include <chrono>

namespace fs = std::filesystem;

namespace qbtest {

TDiscDrive::TDiscDrive(const QString &Folder)
    : Rec(std::make_shared<qb::vrec::VirtualRecorder>(fs::path(Folder.toStdString()) / "vdrive")),
      Shelf_(fs::path(Folder.toStdString()) / "shelf") {
    Rec->setTimeScale(0.001);
    qb::UseTransport(std::make_shared<qb::vrec::TVrecAspi>(Rec), qb::kLibraryLayerName);
    // The callback holds Lock_ while it sets Error_ and Done_, so Burn's wait predicate never sees
    // a half-written result.
    B.OnWriteDone = [this](qb::TNCDBurner *, const std::string &E) {
        std::lock_guard<std::mutex> G(Lock_);
        Error_ = E;
        Done_ = true;
        Cv_.notify_all();
    };
    B.PollIntervalLimit = 10;
    B.CloseRetryDelay = 10;
    B.GetHostAdapterInfo(0);
    B.ScanDevices();
    EXPECT_FALSE(B.Devices.empty());
    if (!B.Devices.empty()) B.SetDeviceID(B.Devices[0]);
}

TDiscDrive::~TDiscDrive() {
    B.AbortBurn();
    B.WaitForBurn();
    // The transport is removed only after WaitForBurn returns, so a burn still running never
    // reaches a cleared transport.
    qb::UseTransport(nullptr, "");
}

void TDiscDrive::InsertBlank() {
    Rec->insert(Drive, qb::vrec::MediumKind::CdR);
    B.TestUnitReady(5000);
}

void TDiscDrive::Shelve(const QString &Name) {
    Rec->shelveDisc(Drive, Shelf_ / Name.toStdString());
}

void TDiscDrive::Insert(const QString &Name, const QString &Current) {
    if (!Current.isEmpty())
        Shelve(Current);
    else
        Rec->eject(Drive);
    Rec->unshelveDisc(Drive, Shelf_ / Name.toStdString());
}

std::string TDiscDrive::Burn() {
    if (!B.Prepare(false, nullptr)) return "(prepare failed)";
    {
        std::lock_guard<std::mutex> G(Lock_);
        Done_ = false;
        Error_.clear();
    }
    const bool Started = B.BurnCD();
    std::unique_lock<std::mutex> G(Lock_);
    // If BurnCD fails, no callback is awaited; the error it left is returned, or "(not started)"
    // if it left none.
    if (!Started) return Error_.empty() ? "(not started)" : Error_;
    // The predicate covers a callback that arrived before the wait began and any spurious wakeups;
    // a burn that never finishes gives up after 120 seconds.
    const bool Ended = Cv_.wait_for(G, std::chrono::seconds(120), [&] { return Done_; });
    G.unlock();
    EXPECT_TRUE(Ended) << "the burn did not end";
    // Waiting after the callback makes sure the burn thread has ended before the next call uses
    // the burner.
    B.WaitForBurn();
    return Error_;
}

} // namespace qbtest

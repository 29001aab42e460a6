#include "BurnFixture.h"

#include "ScsiTransport.h"

#include <chrono>

namespace qbtest {

BurnFixture::BurnFixture() : rec(std::make_shared<qb::vrec::VirtualRecorder>(tmp / "vdrive")) {
    rec->setTimeScale(0.001); // blanking, closing and draining take milliseconds
    qb::UseTransport(std::make_shared<qb::vrec::TVrecAspi>(rec), qb::kLibraryLayerName);
    b.OnDebugMessage = [this](qb::TSCSIDevice *, const std::string &m, int) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(m);
    };
    b.OnWriteDone = [this](qb::TNCDBurner *, const std::string &e) {
        std::lock_guard<std::mutex> g(lock_);
        error_ = e;
        done_ = true;
        cv_.notify_all();
    };
    b.PollIntervalLimit = 10;
    b.CloseRetryDelay = 10;
    SelectDrive();
}

BurnFixture::~BurnFixture() {
    b.AbortBurn();
    b.WaitForBurn();
    b.StopErase();
    qb::UseTransport(nullptr, "");
}

void BurnFixture::SelectDrive() {
    b.GetHostAdapterInfo(0);
    b.ScanDevices();
    ASSERT_FALSE(b.Devices.empty());
    b.SetDeviceID(b.Devices[0]);
}

void BurnFixture::Insert(qb::vrec::MediumKind Kind, uint32_t Blocks) {
    qb::vrec::InsertOptions o;
    o.blocks = Blocks;
    rec->insert(drive, Kind, o);
    b.TestUnitReady(5000); // takes the unit attention of the new disc
}

std::string BurnFixture::Burn() {
    {
        std::lock_guard<std::mutex> g(lock_);
        done_ = false;
        error_.clear();
    }
    const bool started = b.BurnCD();
    std::unique_lock<std::mutex> g(lock_);
    if (!started) {
        EXPECT_TRUE(done_) << "a burn that did not start reports through OnWriteDone";
        return error_.empty() ? "(not started)" : error_;
    }
    const bool ended = cv_.wait_for(g, std::chrono::seconds(120), [&] { return done_; });
    g.unlock();
    EXPECT_TRUE(ended) << "the burn did not end";
    b.WaitForBurn();
    return error_;
}

std::string BurnFixture::DiscImage() {
    const std::string path = tmp / "disc.img";
    rec->writeImage(drive, path);
    return path;
}

qb::vrec::Disc BurnFixture::DiscNow() {
    const auto disc = rec->status(drive).disc;
    EXPECT_TRUE(disc.has_value()) << "no disc in the drive";
    return disc.value_or(qb::vrec::Disc{});
}

std::vector<std::string> BurnFixture::Lines() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_;
}

bool BurnFixture::Logged(const std::string &Part) const {
    for (const auto &l : Lines())
        if (l.find(Part) != std::string::npos) return true;
    return false;
}

} // namespace qbtest

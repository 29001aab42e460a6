// A burner wired to an in-process virtual recorder in a temporary store.
#pragma once

#include "NCDBurner.h"
#include "TempDir.h"
#include "VirtualRecorder.h"
#include "VrecAspi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qbtest {

class BurnFixture : public ::testing::Test {
protected:
    BurnFixture();
    ~BurnFixture() override;

    // Puts a new blank disc in the drive.
    void Insert(qb::vrec::MediumKind Kind, uint32_t Blocks = 0);
    // Selects the recorder's drive (scan, then the first device string).
    void SelectDrive();
    // Runs BurnCD and waits for OnWriteDone; returns its error text.
    std::string Burn();
    // The whole disc as one image file, every sector at its own address.
    std::string DiscImage();
    // The disc in the drive now (an empty disc when there is none).
    qb::vrec::Disc DiscNow();
    // The log lines of the burner.
    std::vector<std::string> Lines() const;
    bool Logged(const std::string &Part) const;

    qbtest::TempDir tmp;
    std::shared_ptr<qb::vrec::VirtualRecorder> rec;
    qb::TNCDBurner b;
    std::string drive = "0";

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string error_;
    std::vector<std::string> lines_;
};

} // namespace qbtest

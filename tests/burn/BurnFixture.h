// A burner wired to an in-process virtual recorder in a temporary store.
#pragma once

#include "DiscCommands.h"
#include "NCDBurner.h"
#include "ScsiTransport.h"
#include "TempDir.h"
#include "VirtualRecorder.h"
#include "VrecAspi.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qbtest {

// Passes every request on and keeps the command blocks and the MODE SELECT
// parameter lists, so that tests can look at what a burn sent.
class RecordingTransport : public qb::IScsiTransport {
public:
    explicit RecordingTransport(std::shared_ptr<qb::IScsiTransport> inner)
        : inner_(std::move(inner)) {}
    uint32_t SendASPI32Command(void *Srb) override;
    uint32_t GetASPI32SupportInfo() override { return inner_->GetASPI32SupportInfo(); }
    std::unique_ptr<qb::TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                              std::string &Why) override {
        return inner_->HoldDrive(HaId, Target, Lun, Why);
    }
    void Clear();
    // The commands that shape a burn, in order; a run of writes counts once.
    std::vector<uint8_t> Shape();
    std::vector<uint8_t> Opcodes();
    std::vector<std::vector<uint8_t>> pages;
    // The close function (byte 2) of every CLOSE TRACK/SESSION sent.
    std::vector<uint8_t> closes;

private:
    std::shared_ptr<qb::IScsiTransport> inner_;
    std::mutex lock_;
    std::vector<uint8_t> opcodes_;
};

// Writes an image file as the next session of the disc in Drive, the way
// another burning program would: one track-at-once track from the next
// writable address, then the session closed (open for a next one).
void WriteRawSession(qb::vrec::VirtualRecorder &Rec, const std::string &Drive,
                     const std::string &ImagePath);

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
    // WriteRawSession on the fixture's drive.  The image's addresses must
    // fit where it lands (a first session starts at 0).
    void WriteRawSession(const std::string &ImagePath);
    // Runs a quarnel-drive disc command on the fixture's burner.
    struct CommandRun {
        int status;
        std::string out, err;
    };
    using DiscCommand = int (*)(qb::TNCDBurner &, const std::vector<std::string> &,
                                qb::tools::DiscCommandIo);
    CommandRun RunDisc(DiscCommand Command, const std::vector<std::string> &Args);
    // Reads the session at sector Start of the disc with xorriso (every file
    // extracted) and isoinfo (the listing): exactly the expected files (path
    // in the session -> source file), each equal to its source.
    void ExpectSession(uint32_t Start, const std::map<std::string, std::string> &Expected);
    // The log lines of the burner.
    std::vector<std::string> Lines() const;
    bool Logged(const std::string &Part) const;

    qbtest::TempDir tmp;
    std::shared_ptr<qb::vrec::VirtualRecorder> rec;
    qb::TNCDBurner b;
    std::string drive = "0";

private:
    int reads_ = 0;
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string error_;
    std::vector<std::string> lines_;
};

} // namespace qbtest

/*
 * Provides the test fixture that puts a burner on an in-process virtual recorder, plus a transport
 * that records what a burn sends. The constructor installs the recorder's transport under the
 * library layer name, hooks the burner's debug and write-done callbacks into state guarded by
 * lock_, and selects the first scanned drive. Tests then call Insert, Burn and the read-back
 * helpers in that order. The destructor stops any work and uninstalls the transport.
 * WriteRawSession drives the recorder with raw SCSI commands to lay down a session as another
 * burning program would.
 */
#include "BurnFixture.h"

#include "ScsiTransport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

namespace qbtest {

BurnFixture::BurnFixture() : rec(std::make_shared<qb::vrec::VirtualRecorder>(tmp / "vdrive")) {
    // Scaling time down keeps slow drive phases from stretching tests.
    rec->setTimeScale(0.001); // blanking, closing and draining take milliseconds
    qb::UseTransport(std::make_shared<qb::vrec::TVrecAspi>(rec), qb::kLibraryLayerName);
    // Callbacks may arrive from the burn's thread, so every shared field is touched only under
    // lock_.
    b.OnDebugMessage = [this](qb::TSCSIDevice *, const std::string &m, int) {
        std::lock_guard<std::mutex> g(lock_);
        lines_.push_back(m);
    };
    // Setting done_ and notifying under the lock lets Burn's predicate wait see it even if it
    // comes before the wait starts.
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

// Any running burn or erase is stopped and waited for before the transport is removed, so no
// command reaches a recorder that is being destroyed.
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
    // Without this, the first real command would meet the pending unit attention.
    b.TestUnitReady(5000); // takes the unit attention of the new disc
}

// Resetting done_ before BurnCD keeps a previous burn's completion from ending this wait at once.
std::string BurnFixture::Burn() {
    {
        std::lock_guard<std::mutex> g(lock_);
        done_ = false;
        error_.clear();
    }
    const bool started = b.BurnCD();
    std::unique_lock<std::mutex> g(lock_);
    // When BurnCD returns false, OnWriteDone is expected to have fired synchronously. An empty
    // error then reads as "(not started)".
    if (!started) {
        EXPECT_TRUE(done_) << "a burn that did not start reports through OnWriteDone";
        return error_.empty() ? "(not started)" : error_;
    }
    // The predicate guards against spurious wakeups. After 120 seconds the wait gives up and ended
    // is false.
    const bool ended = cv_.wait_for(g, std::chrono::seconds(120), [&] { return done_; });
    g.unlock();
    EXPECT_TRUE(ended) << "the burn did not end";
    // WaitForBurn is called only after the lock is released, so a late callback cannot block on
    // lock_.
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

BurnFixture::CommandRun BurnFixture::RunDisc(DiscCommand Command,
                                             const std::vector<std::string> &Args) {
    std::ostringstream out, err;
    const int status = Command(b, Args, qb::tools::DiscCommandIo{out, err, false, "0:1:0"});
    return {status, out.str(), err.str()};
}

void BurnFixture::ExpectSession(uint32_t Start,
                                const std::map<std::string, std::string> &Expected) {
    const std::string image = DiscImage();
    // ++reads_ gives every call its own extraction directory, e.g. x0-1 and then x0-2 for session
    // 0.
    const std::string out = tmp / ("x" + std::to_string(Start) + "-" + std::to_string(++reads_));
    auto quote = [](const std::string &s) { return "'" + s + "'"; };
    std::string log;
    ASSERT_EQ(Shell("xorriso -indev " + quote(image) + " -load sbsector " + std::to_string(Start) +
                        " -osirrox on -extract / " + quote(out) + " 2>&1",
                    &log),
              0)
        << log;
    // Relative paths of regular files only are compared, so empty directories do not count.
    std::set<std::string> found;
    for (const auto &e : std::filesystem::recursive_directory_iterator(out))
        if (e.is_regular_file()) found.insert(std::filesystem::relative(e.path(), out).string());
    std::set<std::string> wanted;
    for (const auto &[name, source] : Expected)
        wanted.insert(name);
    EXPECT_EQ(found, wanted) << "session at " << Start;
    for (const auto &[name, source] : Expected)
        EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(source))
            << name << " in session at " << Start;
    // isoinfo reads the same session through its descriptors.
    std::string listing;
    ASSERT_EQ(Shell("isoinfo -J -l -T " + std::to_string(Start) + " -i " + quote(image), &listing),
              0);
    for (const auto &[name, source] : Expected)
        EXPECT_NE(listing.find(std::filesystem::path(name).filename().string()), std::string::npos)
            << name << "\n"
            << listing;
}

void BurnFixture::WriteRawSession(const std::string &ImagePath) {
    qbtest::WriteRawSession(*rec, drive, ImagePath);
}

void WriteRawSession(qb::vrec::VirtualRecorder &Rec, const std::string &Drive,
                     const std::string &ImagePath) {
    const std::string image = ReadFile(ImagePath);
    // The image must be whole 2048-byte sectors, because writes address it by sector.
    ASSERT_EQ(image.size() % 2048, 0u);
    using namespace qb::vrec;
    auto run = [&](std::vector<uint8_t> cdb, Direction dir, uint8_t *data, size_t length) {
        CommandBlock block;
        block.cdb = cdb.data();
        block.cdbLength = cdb.size();
        block.direction = dir;
        block.data = data;
        block.dataLength = length;
        block.timeoutMs = 600000;
        return Rec.execute(Drive, block);
    };
    // Page 05h: track at once, data mode 1, next session allowed.
    std::vector<uint8_t> mode(128, 0);
    // MODE SENSE for page 05h. Its 8-byte header is followed by the page, which is copied into a
    // fresh parameter list with a zeroed header for MODE SELECT.
    ASSERT_TRUE(run({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}, Direction::In, mode.data(), 128).ok());
    std::vector<uint8_t> list(60, 0);
    std::copy(mode.begin() + 8, mode.begin() + 60, list.begin() + 8);
    list[8 + 2] = 0x41;
    list[8 + 3] = 0xC4;
    list[8 + 4] = 0x08;
    ASSERT_TRUE(run({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Direction::Out, list.data(), 60).ok());
    std::vector<uint8_t> track(36, 0);
    // READ TRACK INFORMATION for the invisible track. Bytes 12 to 15 hold the next writable
    // address, big-endian. For example, 00 00 2C 88 gives 11400.
    ASSERT_TRUE(
        run({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 36, 0}, Direction::In, track.data(), 36).ok());
    uint32_t lba =
        static_cast<uint32_t>(track[12]) << 24 | track[13] << 16 | track[14] << 8 | track[15];
    const uint32_t sectors = static_cast<uint32_t>(image.size() / 2048);
    std::vector<uint8_t> data(image.begin(), image.end());
    for (uint32_t at = 0; at < sectors;) {
        // Writes go in chunks of at most 31 sectors. A 100-sector image becomes 31, 31, 31 and 7.
        const uint32_t n = std::min<uint32_t>(31, sectors - at);
        const uint32_t a = lba + at;
        const auto w = run({0x2A, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                            uint8_t(a), 0, 0, uint8_t(n), 0},
                           Direction::Out, data.data() + size_t{at} * 2048, size_t{n} * 2048);
        ASSERT_TRUE(w.ok()) << "write at " << a << ": sense " << int(w.sense.key) << "/"
                            << int(w.sense.asc) << "/" << int(w.sense.ascq);
        at += n;
    }
    // SYNCHRONIZE CACHE flushes the written data before CLOSE TRACK/SESSION with close function 2
    // ends the session.
    ASSERT_TRUE(run({0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None, nullptr, 0).ok());
    ASSERT_TRUE(run({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, Direction::None, nullptr, 0).ok());
}

uint32_t RecordingTransport::SendASPI32Command(void *Srb) {
    auto *r = static_cast<qb::TSRB_ExecSCSICmd *>(Srb);
    if (r->SRB_Cmd == qb::SC_EXEC_SCSI_CMD) {
        std::lock_guard<std::mutex> g(lock_);
        opcodes_.push_back(r->CDBByte[0]);
        // Only the 52 bytes after the 8-byte MODE SELECT header are kept, which is the page
        // itself.
        if (r->CDBByte[0] == 0x55 && r->SRB_BufPointer)
            pages.emplace_back(r->SRB_BufPointer + 8, r->SRB_BufPointer + 8 + 52);
        // The low three bits of byte 2 are the close function.
        if (r->CDBByte[0] == 0x5B) closes.push_back(r->CDBByte[2] & 0x07);
    }
    // Every request is forwarded whether or not it was recorded, so the recording never changes
    // what the burn sees.
    return inner_->SendASPI32Command(Srb);
}

void RecordingTransport::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    opcodes_.clear();
    pages.clear();
    closes.clear();
}

std::vector<uint8_t> RecordingTransport::Opcodes() {
    std::lock_guard<std::mutex> g(lock_);
    return opcodes_;
}

// Only opcodes in the kept list survive, and consecutive writes collapse. For example, 2A 2A 2A 35
// becomes 2A 35.
std::vector<uint8_t> RecordingTransport::Shape() {
    static const std::vector<uint8_t> kept = {0x1B, 0x01, 0xBB, 0x55, 0xB6, 0xBF, 0xAD,
                                              0x53, 0x54, 0x2A, 0x35, 0x5B, 0x1E};
    std::vector<uint8_t> out;
    for (uint8_t op : Opcodes()) {
        if (std::find(kept.begin(), kept.end(), op) == kept.end()) continue;
        if (op == 0x2A && !out.empty() && out.back() == 0x2A) continue;
        out.push_back(op);
    }
    return out;
}

} // namespace qbtest

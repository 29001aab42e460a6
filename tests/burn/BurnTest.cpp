// Burning, continuing and reading back discs on the virtual recorder.
#include "BurnFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

using namespace qb;
using namespace qbtest;
namespace fs = std::filesystem;

namespace {

class CdBurnTest : public BurnFixture {
protected:
    // Builds a session of the given files (relative to src/) at the root,
    // continuing the disc when asked, and burns it.
    std::string BurnSession(const std::vector<std::string> &files, bool continueDisc) {
        b.ClearAll();
        b.IdVolume = "SESSION";
        b.DateCreation = b.DateModification = Now();
        for (const std::string &f : files) {
            const std::string src = tmp / ("src/" + f);
            const std::string dir = fs::path(f).parent_path().string();
            TDEntry *d = b.RootDir();
            if (!dir.empty()) d = b.CreateDir(d, dir, faDirectory);
            EXPECT_EQ(b.InsertFile(d->Path, src, false), 1) << f;
        }
        b.ImportSessionNumber = continueDisc ? -1 : 0;
        b.Prepare(false, nullptr);
        return Burn();
    }
};

} // namespace

TEST_F(CdBurnTest, ThreeSessionsOnACdR) {
    tmp.WritePattern("src/a.txt", 100, 1);
    tmp.WritePattern("src/big.bin", 300000, 2);
    tmp.WritePattern("src/Docs/note.txt", 5000, 3);
    ASSERT_EQ(BurnSession({"a.txt", "big.bin", "Docs/note.txt"}, false), "");
    EXPECT_EQ(b.SessionStart, 0u);
    EXPECT_TRUE(Logged(">>> STARTING WRITE PROCESS ON CD-R AT "));
    auto disc = rec->status(drive).disc;
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->closedSessions(), 1);
    EXPECT_EQ(disc->status(), vrec::DiscStatus::Appendable);
    const uint32_t end1 = disc->sessionEnd(1);
    ExpectSession(0, {{"a.txt", tmp / "src/a.txt"},
                      {"big.bin", tmp / "src/big.bin"},
                      {"Docs/note.txt", tmp / "src/Docs/note.txt"}});
    const TFEntry *big1 = b.FindFile(b.RootDir(), "big.bin");
    const int32_t bigSector = big1->Extent + static_cast<int32_t>(b.FirstFileSector);

    // Session 2 continues the disc: a new file and a changed a.txt.
    tmp.WritePattern("src/new.txt", 7000, 4);
    tmp.WritePattern("src/a.txt", 150, 5);
    ASSERT_EQ(BurnSession({"new.txt", "a.txt"}, true), "");
    EXPECT_EQ(b.SessionStart, end1 + 11400); // lead-out, lead-in and pre-gap of the first session
    const TFEntry *big2 = b.FindFile(b.RootDir(), "big.bin");
    ASSERT_NE(big2, nullptr);
    EXPECT_TRUE(big2->Imported);
    EXPECT_EQ(big2->Extent, bigSector); // the imported file keeps its sectors
    disc = rec->status(drive).disc;
    const uint32_t start2 = disc->sessionStart(2), end2 = disc->sessionEnd(2);
    EXPECT_EQ(start2, end1 + 11400);
    ExpectSession(start2, {{"a.txt", tmp / "src/a.txt"},
                           {"big.bin", tmp / "src/big.bin"},
                           {"Docs/note.txt", tmp / "src/Docs/note.txt"},
                           {"new.txt", tmp / "src/new.txt"}});

    // Session 3: later sessions follow at + 6,900.
    tmp.WritePattern("src/third.bin", 70000, 6);
    ASSERT_EQ(BurnSession({"third.bin"}, true), "");
    disc = rec->status(drive).disc;
    EXPECT_EQ(disc->closedSessions(), 3);
    EXPECT_EQ(disc->sessionStart(3), end2 + 6900);
    ExpectSession(disc->sessionStart(3), {{"a.txt", tmp / "src/a.txt"},
                                          {"big.bin", tmp / "src/big.bin"},
                                          {"Docs/note.txt", tmp / "src/Docs/note.txt"},
                                          {"new.txt", tmp / "src/new.txt"},
                                          {"third.bin", tmp / "src/third.bin"}});

    // Every file of the last session, extracted through the drive, equals its source.
    b.ClearAll();
    ASSERT_TRUE(b.ImportSession(-1, nullptr));
    const std::map<std::string, std::string> sources = {{"a.txt", "src/a.txt"},
                                                        {"big.bin", "src/big.bin"},
                                                        {"new.txt", "src/new.txt"},
                                                        {"third.bin", "src/third.bin"}};
    for (const auto &[name, source] : sources) {
        const TFEntry *e = b.FindFile(b.RootDir(), name);
        ASSERT_NE(e, nullptr) << name;
        ASSERT_TRUE(b.ExtractFile(e, tmp / ("out-" + name)));
        EXPECT_EQ(ReadFile(tmp / ("out-" + name)), ReadFile(tmp / source)) << name;
    }
    const TFEntry *note = b.FindFile(b.FindDir("\\DOCS"), "note.txt");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(b.ExtractFile(note, tmp / "out-note"));
    EXPECT_EQ(ReadFile(tmp / "out-note"), ReadFile(tmp / "src/Docs/note.txt"));
}

TEST_F(CdBurnTest, SmallSessionsArePaddedTo300Sectors) {
    tmp.WritePattern("src/tiny.txt", 10, 1);
    ASSERT_EQ(BurnSession({"tiny.txt"}, false), "");
    EXPECT_EQ(b.ImageSize, 27);
    EXPECT_EQ(b.GetImageSize(), 300);
    const auto disc = rec->status(drive).disc;
    ASSERT_TRUE(disc);
    ASSERT_FALSE(disc->tracks().empty());
    EXPECT_EQ(disc->tracks()[0].recorded, 300u); // 27 image sectors + 273 of 0xFF
    const std::string image = ReadFile(DiscImage());
    EXPECT_EQ(image.substr(27 * 2048, 273 * 2048), std::string(273 * 2048, '\xFF'));
    EXPECT_EQ(b.BytesWritten.load(), 300 * 2048);
}

TEST_F(CdBurnTest, TestWriteWritesNothingAndFinalizeClosesTheDisc) {
    tmp.WritePattern("src/f.bin", 50000, 1);
    b.TestWrite = true;
    ASSERT_EQ(BurnSession({"f.bin"}, false), "");
    auto disc = rec->status(drive).disc;
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->status(), vrec::DiscStatus::Blank); // the test write stored nothing

    b.TestWrite = false;
    b.FinalizeDisc = true;
    ASSERT_EQ(BurnSession({"f.bin"}, false), "");
    disc = rec->status(drive).disc;
    EXPECT_EQ(disc->status(), vrec::DiscStatus::Complete);
    EXPECT_TRUE(disc->finalized());
    // No further session: the next burn fails at its first write.
    b.FinalizeDisc = false;
    const std::string error = BurnSession({"f.bin"}, false);
    EXPECT_EQ(error.rfind("WRITER ERROR [", 0), 0u) << error;
}

// The media that keep sessions, burnt and continued by this program: each
// session starts at the drive's next writable address, the disc stays open,
// and any earlier session is imported again from where it starts (READ
// TRACK INFORMATION), its files as they were then.
class AppendableBurnTest : public CdBurnTest,
                           public ::testing::WithParamInterface<vrec::MediumKind> {};

INSTANTIATE_TEST_SUITE_P(Media, AppendableBurnTest,
                         ::testing::Values(vrec::MediumKind::DvdR,
                                           vrec::MediumKind::DvdRwSequential,
                                           vrec::MediumKind::DvdPlusR, vrec::MediumKind::BdR),
                         [](const ::testing::TestParamInfo<vrec::MediumKind> &I) {
                             std::string n;
                             for (char c : vrec::mediumName(I.param))
                                 n += c == '+' ? std::string("_plus")
                                               : std::string(1, c == '-' ? '_' : c);
                             return n;
                         });

TEST_P(AppendableBurnTest, ThreeSessionsAndEachImportedAgain) {
    Insert(GetParam());
    for (int session = 1; session <= 3; ++session) {
        tmp.WritePattern("src/a.txt", 100 * session, static_cast<uint32_t>(session));
        tmp.WritePattern("src/s" + std::to_string(session) + ".bin", 40000,
                         static_cast<uint32_t>(10 + session));
        ASSERT_EQ(BurnSession({"a.txt", "s" + std::to_string(session) + ".bin"}, session > 1), "")
            << session;
        const vrec::Disc disc = DiscNow();
        ASSERT_EQ(disc.closedSessions(), session);
        EXPECT_FALSE(disc.finalized());
        EXPECT_EQ(b.SessionStart, disc.sessionStart(session));
        tmp.WritePattern("v" + std::to_string(session) + ".txt", 100 * session,
                         static_cast<uint32_t>(session));
    }
    const vrec::Disc disc = DiscNow();
    EXPECT_GT(disc.sessionStart(3), disc.sessionStart(2));
    std::map<std::string, std::string> last = {{"a.txt", tmp / "src/a.txt"}};
    for (int s = 1; s <= 3; ++s)
        last["s" + std::to_string(s) + ".bin"] = tmp / ("src/s" + std::to_string(s) + ".bin");
    ExpectSession(disc.sessionStart(3), last);
    // Each session through the drive: a.txt in that session's version.
    for (int session = 1; session <= 3; ++session) {
        b.ClearAll();
        ASSERT_TRUE(b.ImportSession(static_cast<int8_t>(session), nullptr)) << session;
        EXPECT_EQ(b.ImportedStart, disc.sessionStart(session)) << session;
        const TFEntry *a = b.FindFile(b.RootDir(), "a.txt");
        ASSERT_NE(a, nullptr) << session;
        const std::string out = tmp / ("out-a" + std::to_string(session));
        ASSERT_TRUE(b.ExtractFile(a, out));
        EXPECT_EQ(ReadFile(out), ReadFile(tmp / ("v" + std::to_string(session) + ".txt")))
            << session;
    }
    // A fourth session that closes the disc: nothing can follow it.
    b.FinalizeDisc = true;
    tmp.WritePattern("src/s4.bin", 5000, 14);
    ASSERT_EQ(BurnSession({"s4.bin"}, true), "");
    const vrec::Disc closed = DiscNow();
    EXPECT_EQ(closed.closedSessions(), 4);
    EXPECT_TRUE(closed.finalized());
    last["s4.bin"] = tmp / "src/s4.bin";
    ExpectSession(closed.sessionStart(4), last);
}

// DVD+R and BD-R know no test write: a drive would write the disc.
TEST_F(CdBurnTest, NoTestWriteOnDvdPlusROrBdR) {
    for (const auto kind : {vrec::MediumKind::DvdPlusR, vrec::MediumKind::BdR}) {
        Insert(kind);
        tmp.WritePattern("src/a.txt", 100, 1);
        b.TestWrite = true;
        EXPECT_NE(BurnSession({"a.txt"}, false), "");
        EXPECT_NE(b.PrepareError.find("CANNOT BE TEST-WRITTEN"), std::string::npos)
            << b.PrepareError;
        EXPECT_TRUE(DiscNow().tracks().empty());
    }
}

namespace {

// The recorder's BD-R as a drive shows one that was formatted for random
// recording (profile 0042h current): the recorder itself formats BD-R for
// sequential recording only.  Every command is counted.
class RandomRecordingBdR : public IScsiTransport {
public:
    explicit RandomRecordingBdR(std::shared_ptr<IScsiTransport> Inner) : inner_(std::move(Inner)) {}
    uint32_t SendASPI32Command(void *Srb) override {
        auto *r = static_cast<TSRB_ExecSCSICmd *>(Srb);
        const uint32_t status = inner_->SendASPI32Command(Srb);
        if (r->SRB_Cmd != SC_EXEC_SCSI_CMD) return status;
        std::lock_guard<std::mutex> g(lock_);
        opcodes.push_back(r->CDBByte[0]);
        // GET CONFIGURATION: the current profile in the header.
        if (r->CDBByte[0] == 0x46 && r->SRB_BufPointer && r->SRB_BufLen >= 8 &&
            r->SRB_BufPointer[6] == 0x00 && r->SRB_BufPointer[7] == 0x41)
            r->SRB_BufPointer[7] = 0x42;
        return status;
    }
    uint32_t GetASPI32SupportInfo() override { return inner_->GetASPI32SupportInfo(); }
    std::unique_ptr<TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                          std::string &Why) override {
        return inner_->HoldDrive(HaId, Target, Lun, Why);
    }
    std::vector<uint8_t> opcodes;

private:
    std::shared_ptr<IScsiTransport> inner_;
    std::mutex lock_;
};

} // namespace

// A BD-R in random recording keeps no sessions and takes each sector once:
// the burn is refused with the reason before anything is written, on the
// command line as in the window.
TEST_F(CdBurnTest, ABdRInRandomRecordingIsRefusedUntouched) {
    Insert(vrec::MediumKind::BdR);
    auto shown = std::make_shared<RandomRecordingBdR>(std::make_shared<vrec::TVrecAspi>(rec));
    UseTransport(shown, kLibraryLayerName);
    tmp.WritePattern("src/a.txt", 100, 1);
    const CommandRun r = RunDisc(tools::BurnCommand, {tmp / "src/a.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.out + r.err).find("FORMATTED FOR RANDOM RECORDING"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(b.PrepareError.find("FORMATTED FOR RANDOM RECORDING"), std::string::npos)
        << b.PrepareError;
    for (uint8_t op : {0x2A, 0x55, 0x53, 0x5B, 0x04, 0x35})
        EXPECT_EQ(std::count(shown->opcodes.begin(), shown->opcodes.end(), op), 0)
            << "command " << int{op} << " sent";
    EXPECT_TRUE(DiscNow().tracks().empty());
    EXPECT_EQ(DiscNow().status(), vrec::DiscStatus::Blank);
}

// Two sessions written with raw command blocks, as the burner writes them,
// then read back through the TOC, disc and track information, and by
// independent ISO readers from the drive's image.
#include "VrecTestSupport.h"

#include <fstream>
#include <map>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

#ifndef QB_VDRIVE_BIN
#error "QB_VDRIVE_BIN must name the quarnel-vdrive binary"
#endif

class MultiSession : public RecorderTest {
protected:
    // Page 05h for TAO + next session allowed, the image written at the NWA in
    // pieces of 31 blocks, SYNCHRONIZE CACHE, CLOSE SESSION.
    uint32_t burnSession(const std::filesystem::path &iso) {
        EXPECT_GOOD(setWriteParameters(1, true));
        const uint32_t nwa = nextWritableAddress();
        Bytes image = readFile(iso);
        EXPECT_EQ(image.size() % 2048, 0u);
        const uint32_t blocks = static_cast<uint32_t>(image.size() / 2048);
        for (uint32_t at = 0; at < blocks; at += 31) {
            const uint32_t n = std::min<uint32_t>(31, blocks - at);
            Bytes piece(image.begin() + at * 2048, image.begin() + (at + n) * 2048);
            CommandResult w = write(nwa + at, piece);
            EXPECT_GOOD(w);
            if (!w.ok()) break;
        }
        EXPECT_GOOD(synchronizeCache(true));
        waitReady();
        EXPECT_GOOD(closeSession(true));
        waitReady();
        return blocks;
    }

    // Polls TEST UNIT READY as the burner does, moving the clock 5 s a step.
    void waitReady() {
        for (int i = 0; i < 1000; ++i) {
            CommandResult r = none({0x00, 0, 0, 0, 0, 0});
            if (r.ok()) return;
            ASSERT_EQ(int(r.sense.key), int(SenseKey::NotReady));
            ASSERT_EQ(int(r.sense.asc), 0x04);
            clock_->advance(5000);
        }
        FAIL() << "drive never became ready";
    }

    std::string run(const std::string &cmd) {
        std::string output;
        EXPECT_EQ(runCommand(cmd + " 2>&1", &output), 0) << cmd << "\n" << output;
        return output;
    }
};

TEST_F(MultiSession, TwoSessionsGetRealGeometryAndReadBackAtBothSessions) {
    insert(MediumKind::CdR);
    const auto iso1 = makeIso(dir_.path(), "FIRST", {{"alpha.txt", "alpha content\n"}});
    const uint32_t blocks1 = burnSession(iso1);

    // Session 1: one TAO track with its 2 run-out blocks; then lead-out 6750,
    // lead-in 4500 and pre-gap 150 before the next writable address.
    const uint32_t end1 = blocks1 + 2;
    Reply t1 = trackInformation(1);
    ASSERT_GOOD(t1.result);
    EXPECT_EQ(t1.be32(8), 0u);       // track start
    EXPECT_EQ(t1.be32(24), end1);    // track size
    EXPECT_EQ(t1.data[7] & 0x01, 0); // closed: no NWA
    const uint32_t nwa2 = nextWritableAddress();
    EXPECT_EQ(nwa2, end1 + 11400);

    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    EXPECT_EQ(di.data[2] & 0x03, 1);        // appendable
    EXPECT_EQ((di.data[2] >> 2) & 0x03, 0); // next session empty
    EXPECT_EQ(di.data[4], 2);               // sessions, counting the empty next one
    EXPECT_EQ(di.data[5], 2);               // first track of the last session
    EXPECT_EQ(di.data[6], 2);
    // Next lead-in right after the first session's 6750-block lead-out.
    EXPECT_EQ(di.data[17] * 4500 + di.data[18] * 75 + di.data[19] - 150, int(end1 + 6750));

    // Session 2 continues the first: genisoimage reads it from the drive's image.
    const auto image1 = dir_.path() / "disc1.img";
    run(std::string(QB_VDRIVE_BIN) + " --store '" + vr_.store().root().string() + "' image 0 '" +
        image1.string() + "'");
    const auto iso2 = makeIso(dir_.path(), "SECOND", {{"beta.txt", "beta content\n"}},
                              "-C 0," + std::to_string(nwa2) + " -M '" + image1.string() + "'");
    const uint32_t blocks2 = burnSession(iso2);
    const uint32_t end2 = nwa2 + blocks2 + 2;
    EXPECT_EQ(nextWritableAddress(), end2 + 6900);

    // TOC format 0 (LBA): tracks 1 and 2, lead-out of the last session.
    Reply toc0 = toc(0, false);
    ASSERT_GOOD(toc0.result);
    EXPECT_EQ(toc0.be16(0), 2u + 3 * 8);
    EXPECT_EQ(toc0.data[2], 1);
    EXPECT_EQ(toc0.data[3], 2);
    EXPECT_EQ(toc0.data[4 + 1], 0x14);
    EXPECT_EQ(toc0.data[4 + 2], 1);
    EXPECT_EQ(toc0.be32(4 + 4), 0u);
    EXPECT_EQ(toc0.data[12 + 2], 2);
    EXPECT_EQ(toc0.be32(12 + 4), nwa2);
    EXPECT_EQ(toc0.data[20 + 2], 0xAA);
    EXPECT_EQ(toc0.be32(20 + 4), end2);
    // The same in MSF: LBA + 150 frames.
    Reply toc0m = toc(0, true);
    ASSERT_GOOD(toc0m.result);
    const uint32_t f2 = nwa2 + 150;
    EXPECT_EQ(toc0m.data[12 + 5], f2 / 4500);
    EXPECT_EQ(toc0m.data[12 + 6], (f2 / 75) % 60);
    EXPECT_EQ(toc0m.data[12 + 7], f2 % 75);
    EXPECT_EQ(toc0m.data[4 + 6], 2); // track 1 at 00:02:00

    // Format 1: sessions 1..2, last session starts with track 2 at nwa2.
    Reply toc1 = toc(1, false);
    ASSERT_GOOD(toc1.result);
    EXPECT_EQ(toc1.be16(0), 10u);
    EXPECT_EQ(toc1.data[2], 1);
    EXPECT_EQ(toc1.data[3], 2);
    EXPECT_EQ(toc1.data[6], 2);
    EXPECT_EQ(toc1.be32(8), nwa2);

    // Format 2: per session A0, A1, A2, the track and B0 (still appendable).
    Reply toc2 = toc(2, false);
    ASSERT_GOOD(toc2.result);
    const uint32_t len = toc2.be16(0);
    ASSERT_EQ((len - 2) % 11, 0u);
    std::map<std::pair<int, int>, const uint8_t *> points;
    for (uint32_t at = 4; at < len + 2; at += 11)
        points[{toc2.data[at], toc2.data[at + 3]}] = &toc2.data[at];
    ASSERT_EQ(points.size(), 10u);
    auto point = [&](int session, int p) { return points.at({session, p}); };
    EXPECT_EQ(point(1, 0xA0)[8], 1);
    EXPECT_EQ(point(1, 0xA1)[8], 1);
    EXPECT_EQ(point(2, 0xA0)[8], 2);
    EXPECT_EQ(point(2, 0xA1)[8], 2);
    auto msf = [](const uint8_t *p) { return p[8] * 4500 + p[9] * 75 + p[10] - 150; };
    EXPECT_EQ(msf(point(1, 0xA2)), int(end1));
    EXPECT_EQ(msf(point(2, 0xA2)), int(end2));
    EXPECT_EQ(msf(point(2, 2)), int(nwa2));
    EXPECT_EQ(point(1, 0xB0)[1], 0x54);
    EXPECT_EQ(point(2, 0xB0)[1], 0x54);

    // The whole disc as one image, read at both sessions.
    const auto image = dir_.path() / "disc.img";
    run(std::string(QB_VDRIVE_BIN) + " --store '" + vr_.store().root().string() + "' image 0 '" +
        image.string() + "'");
    EXPECT_EQ(std::filesystem::file_size(image), uint64_t(nwa2 + blocks2) * 2048);
    const std::string s1 = run("isoinfo -J -l -T 0 -i '" + image.string() + "'");
    EXPECT_NE(s1.find("alpha.txt"), std::string::npos) << s1;
    EXPECT_EQ(s1.find("beta.txt"), std::string::npos) << s1;
    const std::string s2 =
        run("isoinfo -J -l -T " + std::to_string(nwa2) + " -i '" + image.string() + "'");
    EXPECT_NE(s2.find("alpha.txt"), std::string::npos) << s2;
    EXPECT_NE(s2.find("beta.txt"), std::string::npos) << s2;
    const std::string alpha =
        run("isoinfo -J -T " + std::to_string(nwa2) + " -i '" + image.string() + "' -x /alpha.txt");
    EXPECT_EQ(alpha, "alpha content\n");
    const std::string x1 =
        run("xorriso -indev '" + image.string() + "' -load sbsector 0 -ls / 2>/dev/null");
    EXPECT_NE(x1.find("alpha.txt"), std::string::npos) << x1;
    EXPECT_EQ(x1.find("beta.txt"), std::string::npos) << x1;
    const std::string x2 = run("xorriso -indev '" + image.string() + "' -load sbsector " +
                               std::to_string(nwa2) + " -ls / 2>/dev/null");
    EXPECT_NE(x2.find("alpha.txt"), std::string::npos) << x2;
    EXPECT_NE(x2.find("beta.txt"), std::string::npos) << x2;
}

TEST_F(MultiSession, ClosingWithoutNextSessionFinalizesTheDisc) {
    insert(MediumKind::CdR);
    ASSERT_GOOD(setWriteParameters(1, false));
    ASSERT_GOOD(write(0, 300));
    ASSERT_GOOD(synchronizeCache());
    ASSERT_GOOD(closeSession());
    Reply di = discInformation();
    ASSERT_GOOD(di.result);
    EXPECT_EQ(di.data[2] & 0x03, 2);        // complete
    EXPECT_EQ((di.data[2] >> 2) & 0x03, 3); // last session complete
    EXPECT_EQ(di.data[4], 1);
    EXPECT_EQ(di.be32(16), 0xFFFFFFFFu);
    // No invisible track any more, and nothing takes a write.
    EXPECT_SENSE(trackInformation(0xFF).result, SenseKey::IllegalRequest, 0x24, 0x00);
    EXPECT_SENSE(write(302, 1), SenseKey::IllegalRequest, 0x21, 0x02);
}

} // namespace

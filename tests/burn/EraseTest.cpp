// Erasing rewritable discs on the virtual recorder.
#include "BurnFixture.h"

#include <gtest/gtest.h>

#include "Erase.h"

#include <atomic>
#include <thread>

using namespace qb;
using namespace qbtest;

namespace {

class EraseTest : public BurnFixture {
protected:
    EraseTest() {
        b.OnEraseDone = [this](TSCSIDevice *, bool withError) {
            errors += withError ? 1 : 0;
            ++calls;
        };
    }
    // Waits for the erase thread to end; returns the largest progress seen.
    int WaitForErase() {
        int seen = 0;
        for (int i = 0; i < 3000 && b.Erasing; ++i) {
            seen = std::max(seen, b.EraseProgress());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(b.Erasing);
        return seen;
    }
    void BurnSomething() {
        b.ClearAll();
        tmp.WritePattern("src/f.bin", 100000, 1);
        ASSERT_EQ(b.InsertFile("\\", tmp / "src/f.bin", false), 1);
        b.Prepare(false, nullptr);
        ASSERT_EQ(Burn(), "");
    }
    std::atomic<int> calls{0}, errors{0};
};

} // namespace

TEST_F(EraseTest, QuickEraseOfACdRw) {
    Insert(vrec::MediumKind::CdRw);
    BurnSomething();
    ASSERT_EQ(DiscNow().status(), vrec::DiscStatus::Appendable);
    EXPECT_EQ(b.EraseProgress(), 0);
    rec->setTimeScale(0.01); // a minimal blank: 1.5 s of drive time
    ASSERT_TRUE(b.EraseDisc(1));
    EXPECT_TRUE(Logged(">>> ERASING CD-RW AT "));
    const int seen = WaitForErase();
    EXPECT_GT(seen, 0); // progress grew while the drive was busy
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(b.EraseProgress(), 0); // idle again
    EXPECT_EQ(DiscNow().status(), vrec::DiscStatus::Blank);
    // The erased disc takes a new first session.
    BurnSomething();
}

TEST_F(EraseTest, FormatsAndFullBlanks) {
    struct Case {
        vrec::MediumKind medium;
        uint8_t type;
        const char *line;
    } cases[] = {
        {vrec::MediumKind::DvdRam, 0, ">>> ERASING DVD-RAM AT 1X"},
        {vrec::MediumKind::DvdPlusRw, 0, ">>> ERASING DVD+RW AT "},
        {vrec::MediumKind::DvdRwSequential, 0, ">>> ERASING DVD-RW"},
        {vrec::MediumKind::CdRw, 0, ">>> ERASING CD-RW AT "},
    };
    rec->setTimeScale(0.0001);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Insert(c.medium);
        calls = 0;
        errors = 0;
        ASSERT_TRUE(b.EraseDisc(c.type)) << b.LastError;
        EXPECT_TRUE(Logged(c.line));
        WaitForErase();
        EXPECT_EQ(calls, 1);
        std::string log;
        for (const std::string &l : Lines())
            log += l + "\n";
        EXPECT_EQ(errors, 0) << log;
    }
}

TEST_F(EraseTest, ARefusedBlankReportsAnError) {
    Insert(vrec::MediumKind::CdRw);
    rec->applyFaults(drive, {"refuse-blank", "1"});
    EXPECT_FALSE(b.EraseDisc(1));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(b.Erasing);
    EXPECT_FALSE(b.LastError.empty());
}

TEST_F(EraseTest, AnEraseThatNeverEndsIsGivenUp) {
    Insert(vrec::MediumKind::CdRw);
    rec->setTimeScale(1000); // the drive would take days
    ASSERT_TRUE(b.EraseDisc(1));
    // 150 s expected, given up after four times that: 120 polls of 10 ms.
    for (int i = 0; i < 1000 && b.Erasing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(b.Erasing);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(Logged("GIVING UP"));
}

TEST(EraseTimes, ExpectedSecondsByMediumAndType) {
    struct Case {
        uint8_t medium, type;
        uint16_t seconds;
    } cases[] = {{3, 1, 150},  {3, 0, 4500}, {2, 2, 4500}, {8, 1, 600},
                 {8, 0, 4465}, {9, 2, 8880}, {4, 7, 8880}};
    for (const Case &c : cases)
        EXPECT_EQ(TEraseThread::ExpectedSecondsFor(c.medium, c.type), c.seconds)
            << int(c.medium) << "/" << int(c.type);
}

// Through the pass-through layer an erase ends, as a burn does, by
// re-initialising the layer: the drive table is built anew for the blanked
// disc.  (Here the layer is the recorder under the pass-through layer's
// name; after the re-initialisation the process has the transport the
// selection finds, no longer this one.)
TEST_F(EraseTest, AnEraseThroughThePassThroughLayerReinitialisesIt) {
    Insert(vrec::MediumKind::CdRw);
    BurnSomething();
    auto layer = std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
    UseTransport(layer, kPassThroughLayerName);
    rec->setTimeScale(0.0001);
    ASSERT_TRUE(b.EraseDisc(1));
    WaitForErase();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(CurrentTransport(), layer.get()) << "the layer was not re-initialised";
    UseTransport(std::make_shared<vrec::TVrecAspi>(rec), kLibraryLayerName);
    EXPECT_EQ(DiscNow().status(), vrec::DiscStatus::Blank);

    // The library layer is left as it is.
    BurnSomething();
    auto library = std::make_shared<RecordingTransport>(std::make_shared<vrec::TVrecAspi>(rec));
    UseTransport(library, kLibraryLayerName);
    ASSERT_TRUE(b.EraseDisc(1));
    WaitForErase();
    EXPECT_EQ(CurrentTransport(), library.get());
}

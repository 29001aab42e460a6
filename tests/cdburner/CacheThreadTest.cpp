/*
 * Checks the cache thread that streams a prepared disc image to a writer. A burner object builds
 * the header and the file list, the thread takes its sectors and fills a bounded queue of blocks
 * on its own thread, and the test side pulls blocks with GetFirst. GetFirst returns a byte count,
 * -1 when nothing arrived within the wait, and 0 once the stream has ended. The tests cover the
 * block limit for each cache size, byte-exact order against an ISO written from the same tree, the
 * 0xFF fill of small images, a FIFO that stalls the producer, source errors, abort, a stalled
 * writer and destruction mid-run.
 */
#include "CacheThread.h"
#include "NCDBurner.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qb;
using namespace std::chrono_literals;
using qbtest::ReadFile;

namespace {

// What Drain collected: the bytes joined in order, and the size of each block in the order
// GetFirst returned them, so block boundaries can be checked.
struct Drained {
    std::string bytes;
    std::vector<int> sizes;
};

// Takes everything the cache delivers, in order.
Drained Drain(TCacheThread &c) {
    Drained d;
    // Sized to one cache block, the size the tests expect for every full block.
    std::vector<uint8_t> buf(CacheBlockBytes);
    // Reads until GetFirst reports the end with 0. A negative result only means nothing arrived
    // within the second, so the loop asks again. The counter caps the loop, so a stream that never
    // ends fails the comparison instead of hanging the test.
    for (int guard = 0; guard < 1000000; ++guard) {
        const int n = c.GetFirst(buf.data(), 1000ms);
        if (n == 0) break;
        if (n < 0) continue;
        d.sizes.push_back(n);
        d.bytes.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
    }
    return d;
}

// Fixture with a fresh burner and a temporary directory. PrepareImage must run after the files are
// inserted and before a TCacheThread takes the sectors.
class CacheThreadTest : public ::testing::Test {
protected:
    // Prepares the tree and writes the same image as a file for comparison.
    std::string PrepareImage() {
        // Prepare builds HeaderStream and the image layout. Saving to a file afterwards gives the
        // reference bytes that the cached stream must reproduce exactly.
        b.Prepare(true, nullptr);
        const std::string iso = tmp / "expected.iso";
        b.SaveToISOFile(iso, true);
        return ReadFile(iso);
    }
    TNCDBurner b;
    qbtest::TempDir tmp;
};

} // namespace

// Each expected limit equals the cache size over 65536, rounded down: 2097152 gives 32, 4194304
// gives 64, and 8386560 / 65536 = 127.97 gives 127. No sectors are passed, since only the limit is
// read.
TEST_F(CacheThreadTest, BlockLimits) {
    for (auto [cache, limit] :
         {std::pair<int64_t, int>{2097152, 32}, {8386560, 127}, {4194304, 64}}) {
        TCacheThread c(cache, nullptr, false);
        EXPECT_EQ(c.BlockLimit(), limit);
    }
}

TEST_F(CacheThreadTest, StreamsTheImageInOrderWithinTheQueueLimit) {
    // The sizes cover a single byte, a file larger than the whole cache, an empty file and one
    // that ends mid-block, so full, partial and absent data all pass through the queue.
    tmp.WritePattern("a.bin", 1, 1);
    tmp.WritePattern("b.bin", 5 << 20, 2); // 5 MiB: more than a 2 MiB cache holds
    tmp.Write("empty.bin", "");
    tmp.WritePattern("c.bin", 70000, 3);
    for (const char *f : {"a.bin", "b.bin", "empty.bin", "c.bin"})
        ASSERT_EQ(b.InsertFile("\\", tmp / f, false), 1);
    TSearchRec old;
    old.Name = "imported.bin";
    old.Size = 9000;
    // An entry with a size but an empty source path. It adds no bytes to the stream, which the
    // exact comparison below confirms.
    b.InsertFile(b.RootDir(), old, "", 400, false); // no data in this stream
    b.CreateDir(b.RootDir(), "Folder", faDirectory);
    const std::string expected = PrepareImage();
    // Read before the thread is built, because TakeSectors moves the header out of the burner.
    const int64_t headerBytes = static_cast<int64_t>(b.HeaderStream.size());

    // The third argument true asks for the small-image fill; this image is too big for the fill to
    // apply.
    TCacheThread c(2097152, b.Image().TakeSectors(), true);
    EXPECT_TRUE(b.HeaderStream.empty()); // taken over
    // Nobody takes anything: the producer stops at BlockLimit - 1 blocks.
    for (int i = 0; i < 500 && !c.Ready(); ++i)
        std::this_thread::sleep_for(10ms);
    // Ready is polled for up to five seconds. The further 50 ms gives the producer time to push
    // past the limit if it were going to.
    ASSERT_TRUE(c.Ready());
    std::this_thread::sleep_for(50ms);
    // 31 is BlockLimit() - 1 for a 2 MiB cache, whose limit is 32.
    EXPECT_EQ(c.QueuedBlocks(), 31);
    EXPECT_EQ(c.PriorityLevel(), 0); // idle while the queue is full
    // The header block and 30 data blocks are queued; the block being
    // assembled is counted as read too.
    const int64_t queued = headerBytes + 30LL * CacheBlockBytes;
    EXPECT_GE(c.BytesCached(), queued);
    EXPECT_LT(c.BytesCached(), queued + CacheBlockBytes);

    // Draining frees room in the queue, so the producer resumes and the whole image arrives.
    const Drained d = Drain(c);
    EXPECT_EQ(d.bytes, expected); // no fill: the image has more than 300 sectors
    EXPECT_TRUE(c.Finished());
    // After the end, both byte counters fall to zero and no error text is set.
    EXPECT_EQ(c.BytesRemaining(), 0);
    EXPECT_EQ(c.BytesCached(), 0);
    EXPECT_TRUE(c.Error().empty());
    // Full blocks but for the last header block and the final data block.
    const size_t headerBlocks =
        static_cast<size_t>((headerBytes + CacheBlockBytes - 1) / CacheBlockBytes);
    // Header blocks are cut at the end of the header rather than merged with file data. Block
    // headerBlocks - 1 is therefore short, and every other block but the last is full. For
    // example, a header of 1.5 blocks gives a full block 0 and a half-full block 1.
    for (size_t i = 0; i + 1 < d.sizes.size(); ++i)
        if (i + 1 != headerBlocks) {
            EXPECT_EQ(d.sizes[i], static_cast<int>(CacheBlockBytes)) << i;
        }
    EXPECT_EQ(d.sizes[headerBlocks - 1],
              static_cast<int>(headerBytes - (headerBlocks - 1) * CacheBlockBytes));
    // Once the stream is finished, GetFirst returns 0 even when given a null buffer.
    EXPECT_EQ(c.GetFirst(nullptr), 0);
}

TEST_F(CacheThreadTest, SmallImagesAreFilledTo300SectorsOf0xFF) {
    // 74 sectors of file data give a 100-sector image (ImageSize), well under the 300-sector
    // minimum.
    tmp.WritePattern("f.bin", 74 * 2048, 7);
    ASSERT_EQ(b.InsertFile("\\", tmp / "f.bin", false), 1);
    const std::string expected = PrepareImage();
    ASSERT_EQ(b.ImageSize, 100);

    TCacheThread c(8386560, b.Image().TakeSectors(), true);
    // With the fill flag on, PadSmallImage reports that this image will be padded.
    EXPECT_TRUE(c.PadSmallImage());
    const Drained d = Drain(c);
    // The image is padded to 300 sectors, 614400 bytes in all. The last 200 × 2048 = 409600 bytes
    // are 0xFF.
    ASSERT_EQ(d.bytes.size(), 614400u);
    EXPECT_EQ(d.bytes.substr(0, expected.size()), expected);
    EXPECT_EQ(d.bytes.substr(expected.size()), std::string(409600, '\xFF'));
    // 200 sectors of fill: six blocks of 63488 bytes and one of 28672.
    const std::vector<int> fill(d.sizes.end() - 7, d.sizes.end());
    EXPECT_EQ(fill, (std::vector<int>{63488, 63488, 63488, 63488, 63488, 63488, 28672}));

    // Without the post-gap the stream is the image alone.
    b.ClearAll();
    ASSERT_EQ(b.InsertFile("\\", tmp / "f.bin", false), 1);
    // A fresh Prepare is needed after ClearAll, because the earlier TakeSectors emptied the
    // header.
    b.Prepare(true, nullptr);
    // With the flag false, the same 100-sector image streams unpadded and equals the ISO file.
    TCacheThread plain(8386560, b.Image().TakeSectors(), false);
    EXPECT_EQ(Drain(plain).bytes, expected);
}

TEST_F(CacheThreadTest, NothingQueuedYetIsMinusOneAndTheEndIsZero) {
    // A pipe as source: the producer waits for data we have not written yet.
    const std::string fifo = tmp / "pipe";
    // A FIFO makes the producer block while reading the source, until this test writes to it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TSearchRec rec;
    rec.Name = "pipe.bin";
    rec.Size = 4096;
    // The entry claims 4096 bytes at the FIFO path, so the producer waits for exactly that much
    // data.
    ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, fifo, 0, false));
    b.Prepare(true, nullptr);
    const size_t headerBytes = b.HeaderStream.size();
    TCacheThread c(2097152, b.Image().TakeSectors(), false);
    std::vector<uint8_t> buf(CacheBlockBytes);
    size_t taken = 0;
    // Only the header can arrive before the FIFO has data. It is consumed in whatever block sizes
    // come.
    while (taken < headerBytes) {
        const int n = c.GetFirst(buf.data(), 1000ms);
        ASSERT_GT(n, 0);
        taken += static_cast<size_t>(n);
    }
    // With the header gone and the producer stuck, the default wait of GetFirst expires and it
    // yields -1.
    EXPECT_EQ(c.GetFirst(buf.data()), -1);
    for (int i = 0; i < 200 && c.CurrentFile() != fifo; ++i)
        std::this_thread::sleep_for(10ms);
    // CurrentFile names the source being read, which shows the producer has reached the FIFO.
    EXPECT_EQ(c.CurrentFile(), fifo);
    EXPECT_EQ(c.GetFirst(buf.data(), 50ms), -1);
    // Opening a FIFO for writing blocks until some reader has it open, so this returns only once
    // the producer has opened it.
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(::write(w, std::string(4096, 'p').data(), 4096), 4096);
    ::close(w);
    // The data block is exactly the 4096 bytes written. With no fill requested, the next call
    // reports the end.
    EXPECT_EQ(c.GetFirst(buf.data(), 2000ms), 4096);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 4096), std::string(4096, 'p'));
    EXPECT_EQ(c.GetFirst(buf.data(), 2000ms), 0);
}

TEST_F(CacheThreadTest, SourceFailuresEndTheStreamWithTheirText) {
    // The file exists while it is inserted and prepared, and it is unlinked before the thread
    // starts, so only the producer's open fails.
    const std::string gone = tmp.Write("gone.bin", "x");
    const std::string folder = tmp.MakeDir("folder");
    // Each source is paired with the exact error text the thread ends with. The directory case
    // carries the system's message for reading a directory.
    struct Case {
        std::string source;
        std::string error;
    } cases[] = {
        {gone, "CAN'T OPEN FILE \"" + gone + "\" OR FILE IS IN USES BY OTHER SOFTWARE"},
        {folder, "ERROR READING FILE \"" + folder + "\": Is a directory"},
    };
    for (const Case &cs : cases) {
        b.ClearAll();
        TSearchRec rec;
        rec.Name = "data.bin";
        rec.Size = 100;
        ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, cs.source, 0, false));
        b.Prepare(true, nullptr);
        ::unlink(gone.c_str());
        TCacheThread c(2097152, b.Image().TakeSectors(), true);
        // Drain returns once the failure ends the stream. The error text, not a byte count, tells
        // the two cases apart.
        Drain(c);
        EXPECT_TRUE(c.Finished());
        EXPECT_EQ(c.Error(), cs.error);
        EXPECT_EQ(c.GetFirst(nullptr), 0);
    }
}

TEST_F(CacheThreadTest, AbortAndAStalledWriter) {
    tmp.WritePattern("big.bin", 8 << 20, 9);
    ASSERT_EQ(b.InsertFile("\\", tmp / "big.bin", false), 1);
    b.Prepare(true, nullptr);
    // Kept because each TakeSectors empties HeaderStream. Every block below restores it, so three
    // threads can stream the same image.
    const auto header = b.HeaderStream;
    {
        b.HeaderStream = header;
        TCacheThread c(2097152, b.Image().TakeSectors(), true);
        std::vector<uint8_t> buf(CacheBlockBytes);
        // One block arrives first, so Abort interrupts a producer that is already running.
        EXPECT_GT(c.GetFirst(buf.data(), 1000ms), 0);
        c.Abort();
        for (int i = 0; i < 200 && !c.Finished(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(c.Finished());
        EXPECT_EQ(c.Error(), "OPERATION ABORTED BY USER");
        EXPECT_EQ(c.GetFirst(buf.data()), 0);
        // Abort also discards whatever was already queued.
        EXPECT_EQ(c.QueuedBlocks(), 0);
    }
    {
        b.HeaderStream = header;
        // The fourth argument is how long the producer waits on a full queue for the writer before
        // it gives up. With no reader, 200 ms ends the run with the stall error.
        TCacheThread c(2097152, b.Image().TakeSectors(), true, 200ms);
        for (int i = 0; i < 300 && !c.Finished(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(c.Finished());
        EXPECT_EQ(c.Error(), "THE WRITER STOPPED TAKING DATA");
    }
    {
        // Destroyed while full and waiting: the thread ends with the object.
        b.HeaderStream = header;
        auto c = std::make_unique<TCacheThread>(2097152, b.Image().TakeSectors(), true);
        for (int i = 0; i < 300 && !c->Ready(); ++i)
            std::this_thread::sleep_for(10ms);
        // The test passes only if the destructor returns, which means it wakes the producer
        // blocked on the full queue and ends its thread.
        c.reset();
    }
}

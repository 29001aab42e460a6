// Reading sectors back through a drive (TDriveSectorReader) against a
// scripted transport: requests cut into the adapter's transfers, NOT READY
// waited out within its bound and never past a stop, other failures at once.
#include "DriveSectorReader.h"
#include "NCDBurner.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace qb;
using namespace qb::test;

namespace {

constexpr uint8_t kRead10 = 0x28;

// LbaOf reads CDB bytes 2 to 5 as one big-endian address, the way READ(10) lays it out; for
// example, 1064 arrives as 00 00 04 28. CountOf reads bytes 7 and 8 as a big-endian sector count.
uint32_t LbaOf(const TRecordedRequest &R) {
    const auto C = R.Cdb();
    return uint32_t(C[2]) << 24 | uint32_t(C[3]) << 16 | uint32_t(C[4]) << 8 | C[5];
}
uint32_t CountOf(const TRecordedRequest &R) {
    const auto C = R.Cdb();
    return uint32_t(C[7]) << 8 | C[8];
}

// Each sector read carries its own address in its first bytes.
TScriptedReply Sectors(const TSRB_ExecSCSICmd &Srb) {
    // Answers each read with a zeroed buffer of the requested length. The low two bytes of each
    // sector's own address are stamped little-endian at the sector's start. For example, the
    // fourth sector of a read at 1064 begins 0x2B 0x04.
    const uint32_t Lba = uint32_t(Srb.CDBByte[2]) << 24 | uint32_t(Srb.CDBByte[3]) << 16 |
                         uint32_t(Srb.CDBByte[4]) << 8 | Srb.CDBByte[5];
    std::vector<uint8_t> Data(Srb.SRB_BufLen);
    for (size_t I = 0; I * 2048 < Data.size(); ++I) {
        const uint32_t At = Lba + uint32_t(I);
        Data[I * 2048] = uint8_t(At);
        Data[I * 2048 + 1] = uint8_t(At >> 8);
    }
    return Ok(Data);
}

// Addresses drive 0:0:0 and hands every read that finds no queued reply to Sectors.
struct TReaderSetup {
    TReaderSetup() {
        B.HaId = B.Target = B.Lun = 0;
        T->Responder = Sectors;
    }
    // Members are built in declaration order, so T exists before B is constructed and outlives it.
    TScriptedLayer T;
    TNCDBurner B;
};

} // namespace

// 200 sectors at 64 per transfer come to 64+64+64+8, so four READ(10)s are expected, starting at
// 1000, 1064, 1128 and 1192.
TEST(DriveSectorReader, ALongRequestGoesInTransfersTheAdapterTakes) {
    TReaderSetup S;
    TDriveSectorReader Reader(S.B);
    // An adapter that does not give its limit is read 64 sectors at a time.
    ASSERT_EQ(Reader.TransferSectors(), 64u);
    // The 0xEE fill shows up wherever the reader did not copy a sector.
    std::vector<uint8_t> Buffer(200 * 2048, 0xEE);
    ASSERT_TRUE(Reader.Read(1000, 200, Buffer.data()).Ok);
    const auto Reads = S.T->WithOp(kRead10);
    ASSERT_EQ(Reads.size(), 4u);
    const std::vector<std::pair<uint32_t, uint32_t>> Want = {
        {1000, 64}, {1064, 64}, {1128, 64}, {1192, 8}};
    for (size_t I = 0; I < Reads.size(); ++I) {
        EXPECT_EQ(LbaOf(Reads[I]), Want[I].first) << I;
        EXPECT_EQ(CountOf(Reads[I]), Want[I].second) << I;
    }
    for (uint32_t I = 0; I < 200; ++I) {
        EXPECT_EQ(Buffer[I * 2048], uint8_t(1000 + I)) << I;
        // Byte 2 is zero only if the responder's sector really landed here, because an uncopied
        // sector still holds 0xEE.
        EXPECT_EQ(Buffer[I * 2048 + 2], 0) << I;
    }
}

TEST(DriveSectorReader, NotReadyIsWaitedOutOtherFailuresAreNot) {
    struct TCase {
        const char *Name;
        std::vector<TScriptedReply> First; // answers before the responder's
        bool Stop;
        bool Ok;
        size_t Reads;
    };
    // Reads counts every READ(10) sent. Two not-ready answers followed by the responder's make 3.
    // With NotReadyTries at 3, five not-ready answers are cut off after 4 reads. A stop, or any
    // failure that is not NOT READY, ends after the first read.
    const std::vector<TCase> Cases = {
        {"closing the session, then ready", {Check(2, 4, 8), Check(2, 4, 7)}, false, true, 3},
        {"becoming ready", {Check(2, 4, 1)}, false, true, 2},
        {"not ready past the bound", std::vector<TScriptedReply>(5, Check(2, 4, 1)), false, false,
         4},
        {"not ready, stopped", {Check(2, 4, 1)}, true, false, 1},
        {"an unreadable sector", {Check(3, 0x11, 0)}, false, false, 1},
        {"no disc", {Check(2, 0x3A, 0)}, false, false, 1},
    };
    for (const TCase &C : Cases) {
        TReaderSetup S;
        for (const TScriptedReply &R : C.First)
            S.T->Queue.push_back(R);
        std::atomic<bool> Stop{C.Stop};
        TDriveSectorReader Reader(S.B, &Stop);
        Reader.NotReadyTries = 3;
        // A 1 ms pause keeps the retry cases fast.
        Reader.NotReadyPause = std::chrono::milliseconds(1);
        std::vector<uint8_t> Buffer(2 * 2048);
        // Two sectors fit in one transfer, so every extra read counted is a retry.
        const TSectorReader::TResult R = Reader.Read(77, 2, Buffer.data());
        EXPECT_EQ(R.Ok, C.Ok) << C.Name;
        EXPECT_EQ(R.Error.empty(), C.Ok) << C.Name << ": " << R.Error;
        EXPECT_EQ(S.T->WithOp(kRead10).size(), C.Reads) << C.Name;
        if (C.Ok) {
            // The second sector starts with 78, which is 77+1, showing the retried read's data
            // reached the buffer.
            EXPECT_EQ(Buffer[2048], 78) << C.Name;
        }
    }
}

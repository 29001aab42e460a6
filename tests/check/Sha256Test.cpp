/*
 * Checks the TSha256 hasher against the sha256sum tool for several input sizes, each fed in pieces
 * of several sizes. It also checks that Final resets the stream, that a moved hasher still works,
 * and that hex text converts in both directions with malformed text refused.
 */
#include "Sha256.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qb;
using namespace qbtest;

namespace {

std::string ToolDigest(const std::string &Path) {
    std::string Out;
    EXPECT_EQ(Shell("sha256sum '" + Path + "'", &Out), 0);
    // sha256sum prints the 64 hex digits first and then the file name, so only the prefix is kept.
    return Out.substr(0, 64);
}

} // namespace

// The digest equals the one sha256sum computes, however the bytes are cut
// into buffers (one byte, an odd size, a whole sector run).
TEST(Sha256, EqualsSha256sumForAnyBufferSizes) {
    ASSERT_TRUE(HaveTool("sha256sum"));
    TempDir Dir;
    struct Case {
        const char *Name;
        size_t Size;
    } Cases[] = {
        {"empty", 0}, {"one", 1}, {"block", 64}, {"odd", 2048 * 3 + 5}, {"large", (1 << 20) + 17}};
    for (const Case &C : Cases) {
        std::string Path = Dir.WritePattern(C.Name, C.Size, uint32_t(C.Size + 3));
        std::string Bytes = ReadFile(Path);
        std::string Expected = ToolDigest(Path);
        // A chunk of Bytes.size() + 1 hands over the whole input in one call. For the empty case,
        // no call is made at all.
        for (size_t Chunk : {size_t(1), size_t(7), size_t(65536), Bytes.size() + 1}) {
            // Skips byte-at-a-time hashing of the 1 MiB case only to keep the test short.
            if (Chunk == 1 && Bytes.size() > 100000) continue;
            TSha256 Hash;
            for (size_t At = 0; At < Bytes.size(); At += Chunk)
                Hash.Update(Bytes.data() + At, std::min(Chunk, Bytes.size() - At));
            EXPECT_EQ(Sha256Hex(Hash.Final()), Expected) << C.Name << " in pieces of " << Chunk;
        }
        EXPECT_EQ(Sha256Hex(Sha256Of(Bytes.data(), Bytes.size())), Expected) << C.Name;
    }
}

TEST(Sha256, FinalStartsANewStream) {
    TSha256 Hash;
    Hash.Update("abc", 3);
    TSha256Digest First = Hash.Final();
    Hash.Update("abc", 3);
    // Rehashing "abc" after Final yields the same digest only if Final reset the state.
    EXPECT_EQ(Hash.Final(), First);
    EXPECT_EQ(Sha256Hex(First), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TSha256 Moved = std::move(Hash);
    Moved.Update("abc", 3);
    EXPECT_EQ(Moved.Final(), First);
}

TEST(Sha256, HexRoundTripAndRefusals) {
    TSha256Digest Digest = Sha256Of("x", 1);
    std::string Hex = Sha256Hex(Digest);
    EXPECT_EQ(Sha256FromHex(Hex), Digest);
    std::string Upper = Hex;
    std::transform(Upper.begin(), Upper.end(), Upper.begin(), ::toupper);
    EXPECT_EQ(Sha256FromHex(Upper), Digest);
    // Refused inputs are: empty text, 63 digits, 65 digits, a non-hex letter, a leading space, and
    // a trailing newline in place of the last digit.
    for (std::string Bad : {std::string(), Hex.substr(1), Hex + "0", "g" + Hex.substr(1),
                            " " + Hex.substr(1), Hex.substr(0, 63) + "\n"})
        EXPECT_FALSE(Sha256FromHex(Bad)) << Bad;
}

// A virtual recorder in a temporary store, driven with raw command blocks.
#pragma once

#include "VirtualRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace qb::vrec::test {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Reply {
    CommandResult result;
    Bytes data; // the whole buffer handed to the drive
    uint32_t be16(std::size_t i) const { return static_cast<uint32_t>(data[i]) << 8 | data[i + 1]; }
    uint32_t be32(std::size_t i) const { return be16(i) << 16 | be16(i + 2); }
};

// Fixture base: a store with the default drive, a manual clock, time scale 1
// (durations are the realistic ones; the test moves the clock).
class RecorderTest : public ::testing::Test {
protected:
    RecorderTest();

    Reply in(std::initializer_list<uint8_t> cdb, std::size_t length);
    CommandResult out(std::initializer_list<uint8_t> cdb, const Bytes &data);
    CommandResult none(std::initializer_list<uint8_t> cdb, uint32_t timeoutMs = 10000);

    // A new blank disc; the unit attention it raises is consumed.
    void insert(MediumKind kind, InsertOptions options = {});
    // Page 05h: write type, multi-session field, test write, as the burner sets it.
    CommandResult setWriteParameters(uint8_t writeType, bool multiSession, bool testWrite = false,
                                     uint8_t trackMode = 4);
    // WRITE (10) of `count` blocks, every byte of block n = (lba + n) & 0xFF.
    CommandResult write(uint32_t lba, uint16_t count);
    CommandResult write(uint32_t lba, const Bytes &blocks);
    Reply read(uint32_t lba, uint16_t count);
    CommandResult synchronizeCache(bool immediate = false);
    CommandResult closeSession(bool immediate = false);
    Reply discInformation();
    Reply trackInformation(uint32_t track);
    Reply toc(uint8_t format, bool msf, uint8_t track = 0, std::size_t length = 804);
    uint32_t nextWritableAddress(); // of track FFh

    TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    VirtualRecorder vr_;
    std::string drive_ = "0";
};

Bytes pattern(uint32_t lba, uint16_t count);

// Test-case tables print as their name in gtest's output.
#define QB_PRINTS_AS_NAME(Case)                                                                    \
    [[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) {                               \
        *os << c.name;                                                                             \
    }

// Each evaluates its command once.
::testing::AssertionResult isGood(const CommandResult &r);
::testing::AssertionResult hasSense(const CommandResult &r, SenseKey key, int asc, int ascq);
#define EXPECT_GOOD(r) EXPECT_TRUE(::qb::vrec::test::isGood(r))
#define ASSERT_GOOD(r) ASSERT_TRUE(::qb::vrec::test::isGood(r))
#define EXPECT_SENSE(r, k, a, q) EXPECT_TRUE(::qb::vrec::test::hasSense((r), (k), (a), (q)))

// Runs a shell command, returns its exit status and its standard output.
int runCommand(const std::string &command, std::string *output = nullptr);
// An ISO image of a folder holding the given files (name, content), made
// with genisoimage; `previous` = "-C a,b -M image" arguments for a follow-on session.
std::filesystem::path makeIso(const std::filesystem::path &dir, const std::string &name,
                              const std::vector<std::pair<std::string, std::string>> &files,
                              const std::string &previous = {});
Bytes readFile(const std::filesystem::path &p);

} // namespace qb::vrec::test

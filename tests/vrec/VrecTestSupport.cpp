/*
 * Implements the test fixture's helpers, which drive the virtual recorder with raw command blocks.
 * Each helper packs CDB bytes (multi-byte fields big-endian), a buffer, a direction and a timeout
 * into a CommandBlock, and passes it to vr_.execute for drive_. dir_ is declared before vr_, so
 * the store under dir_'s path exists before the recorder is built, and the recorder is destroyed
 * before the tree is removed. Free helpers turn results into gtest assertions, run shell commands,
 * build ISO images with genisoimage and read whole files.
 */
#include "VrecTestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace qb::vrec::test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vrec-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

RecorderTest::RecorderTest()
    : clock_(std::make_shared<ManualClock>()), vr_(dir_.path() / "store", clock_) {}

Reply RecorderTest::in(std::initializer_list<uint8_t> cdb, std::size_t length) {
    Bytes c(cdb);
    Reply r;
    r.data.assign(length, 0xEE); // not zero, so untouched bytes show
    CommandBlock b{c.data(), c.size(), Direction::In, r.data.data(), r.data.size(), 10000};
    r.result = vr_.execute(drive_, b);
    return r;
}

CommandResult RecorderTest::out(std::initializer_list<uint8_t> cdb, const Bytes &data) {
    Bytes c(cdb);
    Bytes d = data;
    // Writes get ten minutes rather than the ten seconds that in() uses.
    CommandBlock b{c.data(), c.size(), Direction::Out, d.data(), d.size(), 600000};
    return vr_.execute(drive_, b);
}

CommandResult RecorderTest::none(std::initializer_list<uint8_t> cdb, uint32_t timeoutMs) {
    Bytes c(cdb);
    CommandBlock b{c.data(), c.size(), Direction::None, nullptr, 0, timeoutMs};
    return vr_.execute(drive_, b);
}

void RecorderTest::insert(MediumKind kind, InsertOptions options) {
    vr_.insert(drive_, kind, options);
    // The first TEST UNIT READY after insertion must report UNIT ATTENTION and the second GOOD; a
    // failed ASSERT returns from insert at once.
    CommandResult r = none({0x00, 0, 0, 0, 0, 0});
    ASSERT_EQ(int(r.sense.key), int(SenseKey::UnitAttention));
    ASSERT_TRUE(none({0x00, 0, 0, 0, 0, 0}).ok());
}

CommandResult RecorderTest::setWriteParameters(uint8_t writeType, bool multiSession, bool testWrite,
                                               uint8_t trackMode) {
    // MODE SENSE (10) of page 05h. The page follows the 8-byte header, so bytes 8..59 are copied
    // behind a zeroed header for MODE SELECT.
    Reply sense = in({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}, 128);
    if (!sense.result.ok()) return sense.result;
    Bytes list(60, 0);
    std::copy(sense.data.begin() + 8, sense.data.begin() + 60, list.begin() + 8);
    // Byte 2 of the page always gets 0x40, plus the write type and 0x10 for a test write. Byte 3
    // gets 0xC0 for multi-session, OR'd with the track mode.
    list[8 + 2] = static_cast<uint8_t>(writeType | 0x40 | (testWrite ? 0x10 : 0));
    list[8 + 3] = static_cast<uint8_t>((multiSession ? 0xC0 : 0x00) | trackMode);
    list[8 + 4] = 0x08;
    list[8 + 5] = writeType == 2 ? 0x10 : 0;
    // MODE SELECT (10) with 0x10 in byte 1 and a 60-byte parameter list.
    return out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, list);
}

// Example: lba 300, count 2 gives 4096 bytes, the first block all 44 (300 & 0xFF) and the second
// all 45.
Bytes pattern(uint32_t lba, uint16_t count) {
    Bytes b(static_cast<std::size_t>(count) * 2048);
    for (uint16_t n = 0; n < count; ++n)
        std::fill(b.begin() + n * 2048, b.begin() + (n + 1) * 2048, static_cast<uint8_t>(lba + n));
    return b;
}

CommandResult RecorderTest::write(uint32_t lba, uint16_t count) {
    return write(lba, pattern(lba, count));
}

CommandResult RecorderTest::write(uint32_t lba, const Bytes &blocks) {
    // The transfer length counts whole 2048-byte blocks only, rounding the buffer size down.
    const uint16_t count = static_cast<uint16_t>(blocks.size() / 2048);
    return out({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                uint8_t(count >> 8), uint8_t(count), 0},
               blocks);
}

Reply RecorderTest::read(uint32_t lba, uint16_t count) {
    return in({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
               uint8_t(count >> 8), uint8_t(count), 0},
              static_cast<std::size_t>(count) * 2048);
}

CommandResult RecorderTest::synchronizeCache(bool immediate) {
    // 0x02 in byte 1 is the IMMED bit.
    return none({0x35, uint8_t(immediate ? 0x02 : 0), 0, 0, 0, 0, 0, 0, 0, 0}, 600000);
}

CommandResult RecorderTest::closeSession(bool immediate) {
    // Byte 2 = 0x02 asks for the session to be closed; bit 0 of byte 1 is IMMED.
    return none({0x5B, uint8_t(immediate ? 1 : 0), 0x02, 0, 0, 0, 0, 0, 0, 0}, 600000);
}

Reply RecorderTest::discInformation() {
    return in({0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, 56);
}

Reply RecorderTest::trackInformation(uint32_t track) {
    // 0x01 in byte 1 makes bytes 2..5 a track number.
    return in({0x52, 0x01, uint8_t(track >> 24), uint8_t(track >> 16), uint8_t(track >> 8),
               uint8_t(track), 0, 0, 38, 0},
              38);
}

Reply RecorderTest::toc(uint8_t format, bool msf, uint8_t track, std::size_t length) {
    // The MSF flag is 0x02 in byte 1; the allocation length goes big-endian into bytes 7..8.
    return in({0x43, uint8_t(msf ? 0x02 : 0), format, 0, 0, 0, track, uint8_t(length >> 8),
               uint8_t(length), 0},
              length);
}

uint32_t RecorderTest::nextWritableAddress() {
    // Bit 0 of byte 7 flags the address valid; bytes 12..15 are returned even when the flag is
    // clear, because EXPECT does not stop the test.
    Reply t = trackInformation(0xFF);
    EXPECT_GOOD(t.result);
    EXPECT_TRUE(t.data[7] & 0x01) << "NWA valid";
    return t.be32(12);
}

namespace {
std::string describe(const CommandResult &r) {
    char b[96];
    // Example output: "transport 0 status 02 sense 5/24/00".
    std::snprintf(b, sizeof b, "transport %d status %02X sense %X/%02X/%02X", int(r.transport),
                  unsigned(r.status), unsigned(r.sense.key), r.sense.asc, r.sense.ascq);
    return b;
}
} // namespace

::testing::AssertionResult isGood(const CommandResult &r) {
    if (r.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected GOOD, got " << describe(r);
}

::testing::AssertionResult hasSense(const CommandResult &r, SenseKey key, int asc, int ascq) {
    // Matching sense alone is not enough: the command must also have been delivered and ended in
    // CHECK CONDITION.
    if (r.transport == Transport::Delivered && r.status == ScsiStatus::CheckCondition &&
        r.sense.key == key && r.sense.asc == asc && r.sense.ascq == ascq)
        return ::testing::AssertionSuccess();
    char want[48];
    std::snprintf(want, sizeof want, "%X/%02X/%02X", unsigned(key), asc, ascq);
    return ::testing::AssertionFailure()
           << "expected CHECK CONDITION " << want << ", got " << describe(r);
}

int runCommand(const std::string &command, std::string *output) {
    // Only standard output is read; callers append 2>&1 to capture errors too.
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 4096> buf{};
    std::string text;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        text.append(buf.data(), n);
    int status = ::pclose(p);
    if (output) *output = text;
    // -1 also covers a shell that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path makeIso(const std::filesystem::path &dir, const std::string &name,
                              const std::vector<std::pair<std::string, std::string>> &files,
                              const std::string &previous) {
    const std::filesystem::path src = dir / (name + ".src");
    std::filesystem::create_directories(src);
    for (const auto &[file, content] : files)
        std::ofstream(src / file, std::ios::binary) << content;
    const std::filesystem::path iso = dir / (name + ".iso");
    // name and previous are spliced in as bare shell words, so previous may carry several
    // arguments; only the two paths are single-quoted.
    const std::string cmd = "genisoimage -quiet -J -r -V " + name + " " + previous + " -o '" +
                            iso.string() + "' '" + src.string() + "' 2>&1";
    std::string out;
    if (runCommand(cmd, &out) != 0) throw std::runtime_error("genisoimage failed: " + out);
    return iso;
}

Bytes readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened yields empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

} // namespace qb::vrec::test

// Discs begun by other Linux tools, continued by quarnel-drive burn
// --multisession: the earlier files come back in the new session (from the
// Joliet names when the session has them, else from the ISO 9660 names of
// records that may carry Rock Ridge data), every one readable by xorriso and
// isoinfo and equal to its source.
#include "BurnFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qb;
using namespace qb::tools;
using namespace qbtest;
namespace fs = std::filesystem;

namespace {

struct Tool {
    const char *name;
    const char *command; // IMG and SRC are replaced
    bool wholeNames;     // names come back as they were (Joliet or Rock Ridge); else as
                         // ISO 9660 names
};

void PrintTo(const Tool &t, std::ostream *os) {
    *os << t.name;
}

class ContinueOtherToolsTest : public BurnFixture, public ::testing::WithParamInterface<Tool> {};

std::string Replace(std::string s, const std::string &what, const std::string &with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST_P(ContinueOtherToolsTest, EveryEarlierFileIsInTheNextSession) {
    const Tool &t = GetParam();
    const std::vector<std::pair<std::string, size_t>> files = {
        {"a.txt", 1000}, {"data.bin", 150000}, {"sub/note.txt", 5000}, {"sub/deep/x.dat", 3}};
    uint32_t seed = 1;
    for (const auto &[name, size] : files)
        tmp.WritePattern("src/" + name, size, seed++);
    const std::string image = tmp / "first.iso";
    std::string log;
    const std::string command =
        Replace(Replace(t.command, "IMG", "'" + image + "'"), "SRC", "'" + (tmp / "src") + "'");
    ASSERT_EQ(Shell(command + " 2>&1", &log), 0) << command << "\n" << log;
    WriteRawSession(image);
    ASSERT_EQ(DiscNow().closedSessions(), 1);

    tmp.WritePattern("new.txt", 7000, 9);
    const CommandRun r = RunDisc(BurnCommand, {"--multisession", tmp / "new.txt"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Continuing session 1: 6 files and folders carried over"),
              std::string::npos)
        << r.out;

    std::map<std::string, std::string> expected = {{"new.txt", tmp / "new.txt"}};
    for (const auto &[name, size] : files)
        expected[t.wholeNames ? name : Upper(name)] = tmp / ("src/" + name);
    ExpectSession(DiscNow().sessionStart(2), expected);

    // The session listing names every earlier file with its size.
    const CommandRun listing = RunDisc(SessionsCommand, {});
    const std::string second = listing.out.substr(listing.out.find("Session 2"));
    for (const auto &[name, size] : files)
        EXPECT_NE(
            second.find("/" + (t.wholeNames ? name : Upper(name)) + "  " + std::to_string(size)),
            std::string::npos)
            << second;

    // Extracted through the drive, every file equals its source.
    const std::string dest = tmp.MakeDir("restore");
    const CommandRun x = RunDisc(ExtractCommand, {"last", "/", dest});
    ASSERT_EQ(x.status, 0) << x.err;
    for (const auto &[name, source] : expected)
        EXPECT_EQ(ReadFile(dest + "/" + name), ReadFile(source)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ContinueOtherToolsTest,
    ::testing::Values(Tool{"XorrisoDefault", "xorriso -outdev IMG -map SRC / -commit", true},
                      Tool{"GenisoimageRockRidge", "genisoimage -quiet -R -o IMG SRC", true},
                      Tool{"GenisoimageJolietRockRidge", "genisoimage -quiet -J -R -o IMG SRC",
                           true},
                      Tool{"GenisoimageJoliet", "genisoimage -quiet -J -o IMG SRC", true},
                      Tool{"GenisoimagePlain", "genisoimage -quiet -o IMG SRC", false}),
    [](const ::testing::TestParamInfo<Tool> &i) { return std::string(i.param.name); });

// A continuation whose import cannot stand for the earlier session is refused.
TEST_F(BurnFixture, AContinuationThatImportsNothingIsRefused) {
    // A session of zeros: no volume at all.
    tmp.Write("zeros.img", std::string(300 * 2048, '\0'));
    WriteRawSession(tmp / "zeros.img");
    tmp.WritePattern("new.txt", 100, 1);
    const std::string before = ReadFile(DiscImage());
    CommandRun r = RunDisc(BurnCommand, {"--multisession", tmp / "new.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not burned: CAN'T CONTINUE THIS DISC: SESSION 1 HOLDS NO ISO 9660 "
                         "VOLUME THAT CAN BE READ"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(DiscImage()), before);
}

TEST_F(BurnFixture, AnEmptyEarlierSessionIsContinued) {
    tmp.MakeDir("empty");
    ASSERT_EQ(Shell("genisoimage -quiet -R -o '" + tmp / "empty.iso" + "' '" + tmp / "empty" + "'"),
              0);
    WriteRawSession(tmp / "empty.iso");
    tmp.WritePattern("new.txt", 100, 1);
    const CommandRun r = RunDisc(BurnCommand, {"--multisession", tmp / "new.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Continuing session 1: 0 files and folders carried over"),
              std::string::npos);
    ExpectSession(DiscNow().sessionStart(2), {{"new.txt", tmp / "new.txt"}});
}

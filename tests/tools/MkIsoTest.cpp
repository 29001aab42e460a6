// quarnel-mkiso end to end: images read back by independent readers
// (isoinfo, xorriso, bsdtar, 7z), and the tool's errors and exit statuses.
#include "MkIso.h"
#include "ChecksumList.h"
#include "ImageExtract.h"
#include "SessionImport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qbtest::ReadFile;
using qbtest::Shell;

namespace {

// Twelve levels deep, yet short enough for a disc without Rock Ridge (a
// folder path and name of at most 107 characters with the fixture's
// folder in /tmp).
const char *const kDeep = "top/d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/deep file.txt";

// Source files: path below the fixture, size.
const std::pair<const char *, size_t> kFiles[] = {
    {"top/empty.txt", 0},
    {"top/one.b", 1},
    {"top/s2048.bin", 2048},
    {"top/s2049.bin", 2049},
    {"top/README", 3},
    {"top/.hidden", 2},
    {"top/caf\xC3\xA9.txt", 4},
    {"top/\xD0\x96\xD1\x83\xD0\xBA.txt", 5},
    {"top/\xE6\x97\xA5\xE6\x9C\xAC.txt", 6},
    {"top/sub/.hid/in.txt", 7},
    {"top/sub/big.dat", 3 << 20},
    {kDeep, 8},
};

std::string Quote(const std::string &s) {
    return "'" + s + "'";
}

class MkIsoTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *tool : {"isoinfo", "xorriso", "bsdtar", "7z"})
            ASSERT_TRUE(qbtest::HaveTool(tool))
                << tool << " is missing (scripts/bootstrap installs it)";
        uint32_t seed = 1;
        for (const auto &[rel, size] : kFiles)
            tmp.WritePattern(std::string("src/") + rel, size, seed++);
        tmp.MakeDir("src/top/empty folder");
        src = tmp / "src/top";
    }

    int MkIso(const std::string &args, std::string *err = nullptr) {
        std::string out;
        const int rc = Shell(std::string(QB_MKISO) + " " + args + " 2>&1", &out);
        if (err) *err = out;
        return rc;
    }

    // Extracts with a reader command ("%I" the image, "%O" the folder) and
    // compares the result with a folder.
    void ExpectExtractsTo(const std::string &reader, const std::string &image,
                          const std::string &expected, const std::string &label) {
        const std::string out = tmp.MakeDir("x-" + label);
        std::string cmd = reader;
        cmd.replace(cmd.find("%I"), 2, Quote(image));
        cmd.replace(cmd.find("%O"), 2, Quote(out));
        ASSERT_EQ(Shell(cmd + " >/dev/null 2>&1"), 0) << cmd;
        std::string diff;
        EXPECT_EQ(Shell("diff -r " + Quote(expected) + " " + Quote(out + "/top") + " 2>&1", &diff),
                  0)
            << label << ":\n"
            << diff;
    }

    qbtest::TempDir tmp;
    std::string src;
};

// name -> size of the files isoinfo lists, by directory.
std::map<std::string, long> IsoinfoFiles(const std::string &listing) {
    std::map<std::string, long> files;
    std::istringstream in(listing);
    std::string line, dir;
    while (std::getline(in, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            dir = line.substr(21);
            while (!dir.empty() && dir.back() == ' ')
                dir.pop_back();
            continue;
        }
        if (line.size() < 10 || line[0] != '-') continue;
        std::istringstream f(line);
        std::string perms, a, b, c;
        long size;
        f >> perms >> a >> b >> c >> size;
        const size_t name = line.find("]  ");
        if (name == std::string::npos) continue;
        std::string n = line.substr(name + 3);
        while (!n.empty() && n.back() == ' ')
            n.pop_back();
        files[dir + n] = size;
    }
    return files;
}

} // namespace

TEST_F(MkIsoTest, JolietImageReadsBackIdentically) {
    const std::string image = tmp / "out.iso";
    std::string err;
    ASSERT_EQ(MkIso("--no-rock-ridge -o " + Quote(image) + " " + Quote(src), &err), 0) << err;

    // xorriso and 7z drop the dot the builder gives names without one.
    ExpectExtractsTo("xorriso -osirrox on -indev %I -extract /top %O/top", image, src, "xorriso");
    ExpectExtractsTo("7z x -y -o%O %I", image, src, "7z");
    // bsdtar shows the Joliet names as recorded: README.
    const std::string expected = tmp / "expected";
    ASSERT_EQ(Shell("cp -a " + Quote(src) + " " + Quote(expected)), 0);
    fs::rename(expected + "/README", expected + "/README.");
    ExpectExtractsTo("bsdtar -x -C %O -f %I", image, expected, "bsdtar");

    std::string listing;
    ASSERT_EQ(Shell("isoinfo -l -J -i " + Quote(image), &listing), 0);
    const auto files = IsoinfoFiles(listing);
    const std::map<std::string, long> ascii = {
        {"/top/empty.txt;1", 0},
        {"/top/one.b;1", 1},
        {"/top/s2048.bin;1", 2048},
        {"/top/s2049.bin;1", 2049},
        {"/top/README.;1", 3},
        {"/top/.hidden;1", 2},
        {"/top/sub/.hid/in.txt;1", 7},
        {"/top/sub/big.dat;1", 3 << 20},
        {"/top/d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/deep file.txt;1", 8},
    };
    for (const auto &[name, size] : ascii) {
        ASSERT_TRUE(files.count(name)) << name << "\n" << listing;
        EXPECT_EQ(files.at(name), size) << name;
    }
    EXPECT_EQ(files.size(), std::size(kFiles));
}

TEST_F(MkIsoTest, Iso9660OnlyImage) {
    const std::string image = tmp / "plain.iso";
    ASSERT_EQ(MkIso("--no-joliet --no-rock-ridge -V PLAIN -o " + Quote(image) + " " + Quote(src)),
              0);
    std::string listing;
    ASSERT_EQ(Shell("isoinfo -d -i " + Quote(image), &listing), 0);
    EXPECT_NE(listing.find("Volume id: PLAIN"), std::string::npos) << listing;
    EXPECT_NE(listing.find("NO Joliet present"), std::string::npos) << listing;

    ASSERT_EQ(Shell("isoinfo -l -i " + Quote(image), &listing), 0);
    const auto files = IsoinfoFiles(listing);
    EXPECT_EQ(files.at("/TOP/S2049.BIN;1"), 2049);
    EXPECT_EQ(files.at("/TOP/README.;1"), 3);
    EXPECT_EQ(files.at("/TOP/CAF\xE9.TXT;1"),
              4);                             // Latin-1 keeps its code (only ASCII is upper-cased)
    EXPECT_EQ(files.at("/TOP/___.TXT;1"), 5); // other characters become "_"
    EXPECT_EQ(files.size(), std::size(kFiles));

    const std::string out = tmp.MakeDir("x-plain");
    ASSERT_EQ(Shell("bsdtar -x -C " + Quote(out) + " -f " + Quote(image)), 0);
    EXPECT_EQ(ReadFile(out + "/TOP/S2049.BIN"), ReadFile(src + "/s2049.bin"));
    EXPECT_EQ(ReadFile(out + "/TOP/SUB/BIG.DAT"), ReadFile(src + "/sub/big.dat"));
    EXPECT_EQ(ReadFile(out + "/TOP/D01/D02/D03/D04/D05/D06/D07/D08/D09/D10/D11/D12/DEEP FILE.TXT"),
              ReadFile(tmp / (std::string("src/") + kDeep)));
}

// Without Joliet or Rock Ridge a name of 120 characters fits its ISO 9660
// record and is kept; with Joliet it would not fit and is left out.
TEST_F(MkIsoTest, LongNamesWithoutJoliet) {
    const std::string name = std::string(116, 'l') + ".txt";
    tmp.Write("long/" + name, "a long name");
    const std::string image = tmp / "long.iso";
    std::string err;
    ASSERT_EQ(
        MkIso("--no-joliet --no-rock-ridge -o " + Quote(image) + " " + Quote(tmp / "long"), &err),
        0)
        << err;
    std::string listing;
    ASSERT_EQ(Shell("isoinfo -l -i " + Quote(image), &listing), 0);
    EXPECT_EQ(IsoinfoFiles(listing).at("/LONG/" + std::string(116, 'L') + ".TXT;1"), 11) << listing;
    const std::string out = tmp.MakeDir("x-long");
    ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(out) +
                    " 2>/dev/null"),
              0);
    std::string found;
    for (const auto &e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) found = e.path().filename().string();
    EXPECT_EQ(found.size(), 120u) << found;
    EXPECT_EQ(ReadFile(out + "/LONG/" + found), "a long name");

    EXPECT_EQ(MkIso("--no-rock-ridge -o " + Quote(tmp / "j.iso") + " " + Quote(tmp / "long"), &err),
              qb::mkiso::WithOmissions);
    EXPECT_NE(err.find("left out " + (tmp / "long/") + name + ": its path is "), std::string::npos)
        << err;
}

TEST_F(MkIsoTest, ThePublisherIsTheProgramsDefault) {
    const std::string image = tmp / "pub.iso";
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(src + "/one.b")), 0);
    std::string info;
    ASSERT_EQ(Shell("isoinfo -d -i " + Quote(image), &info), 0);
    EXPECT_NE(info.find("Publisher id: QuarnelSoft\n"), std::string::npos) << info;
    std::string help;
    MkIso("--help", &help);
    EXPECT_NE(help.find("(default \"QuarnelSoft\")"), std::string::npos) << help;
}

TEST_F(MkIsoTest, FileArgumentsGoToTheRootAndIdentifiersAreSet) {
    const std::string image = tmp / "files.iso";
    ASSERT_EQ(MkIso("-V Label -P Someone -o " + Quote(image) + " " + Quote(src + "/one.b") + " " +
                    Quote(src + "/s2049.bin")),
              0);
    std::string info;
    ASSERT_EQ(Shell("isoinfo -d -i " + Quote(image), &info), 0);
    EXPECT_NE(info.find("Volume id: Label"), std::string::npos) << info;
    EXPECT_NE(info.find("Publisher id: Someone"), std::string::npos) << info;
    EXPECT_NE(info.find("System id: Burned with QuarnelBurn!"), std::string::npos) << info;
    EXPECT_NE(info.find("Data preparer id: Prepared with QuarnelBurn"), std::string::npos) << info;
    EXPECT_NE(info.find("Joliet with UCS level 1"), std::string::npos) << info;
    std::string listing;
    ASSERT_EQ(Shell("isoinfo -l -J -i " + Quote(image), &listing), 0);
    const auto files = IsoinfoFiles(listing);
    EXPECT_EQ(files, (std::map<std::string, long>{{"/one.b;1", 1}, {"/s2049.bin;1", 2049}}));
}

TEST_F(MkIsoTest, OmissionsAreListedAndTheImageIsStillWritten) {
    tmp.Write("src/top/bad:name.txt", "x");
    tmp.Write("src/top/" + std::string(110, 'n') + ".txt", "x");
    const std::string image = tmp / "out.iso";
    std::string err;
    // (With Rock Ridge the long name would be kept: see LongNamesAreKeptWholeWithRockRidge.)
    EXPECT_EQ(MkIso("--no-rock-ridge -o " + Quote(image) + " " + Quote(src), &err),
              qb::mkiso::WithOmissions);
    EXPECT_NE(err.find("left out " + src + "/bad:name.txt: "), std::string::npos) << err;
    EXPECT_NE(err.find("left out " + src + "/" + std::string(110, 'n') + ".txt: its path is " +
                       std::to_string(src.size() + 114) + " characters long (folder " +
                       std::to_string(src.size()) + ", name 114); the image takes at most 107"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("2 entries left out"), std::string::npos) << err;
    std::string files;
    ASSERT_EQ(Shell("xorriso -indev " + Quote(image) + " -find /top -type f 2>/dev/null", &files),
              0);
    EXPECT_NE(files.find("s2049.bin"), std::string::npos);
    EXPECT_EQ(files.find("bad"), std::string::npos);
}

// "README" and "readme" are one name in the image (README. in Joliet and
// README.;1 in ISO 9660): the second is left out and said so, instead of a
// second record of the same name that readers cannot reach.
TEST_F(MkIsoTest, NamesTheImageHoldsAsOneGoInOnce) {
    tmp.Write("src/top/readme", "lower");
    const std::string image = tmp / "one-name.iso";
    for (const std::string option : {"", "--no-rock-ridge "}) {
        SCOPED_TRACE(option);
        std::string err;
        EXPECT_EQ(MkIso(option + "-o " + Quote(image) + " " + Quote(src), &err),
                  qb::mkiso::WithOmissions);
        EXPECT_NE(err.find("left out " + src +
                           "/readme: another entry of that name is "
                           "already in its folder"),
                  std::string::npos)
            << err;
        std::string listing;
        ASSERT_EQ(Shell("isoinfo -l -i " + Quote(image) + " 2>/dev/null", &listing), 0);
        size_t records = 0;
        for (size_t at = listing.find("README.;1"); at != std::string::npos;
             at = listing.find("README.;1", at + 1))
            ++records;
        EXPECT_EQ(records, 1u) << listing;
        // The one that went in is the first in name order, whole.
        std::string readme;
        // (Rock Ridge keeps the name as it is; Joliet has the dot.)
        ASSERT_EQ(Shell("bsdtar -xOf " + Quote(image) + " top/README" +
                            (option.empty() ? "" : ".") + " 2>/dev/null",
                        &readme),
                  0);
        EXPECT_EQ(readme, ReadFile(src + "/README"));
    }
}

// With Rock Ridge a file whose name holds characters Joliet forbids goes in
// whole; Joliet and ISO 9660 get "_" in their place, or a name of its own
// where another file of the folder already has that one.  Every reader
// finds three distinct files with their own data.
TEST_F(MkIsoTest, NamesWithCharactersJolietForbidsGoInWithRockRidge) {
    const std::string dir = tmp.MakeDir("forbidden/top");
    const std::vector<std::string> names = {"a:b.txt", "a_b.txt", "what?.txt"};
    for (const std::string &n : names)
        tmp.Write("forbidden/top/" + n, "content of " + n);
    const std::string image = tmp / "forbidden.iso";
    std::string err;
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(dir), &err), 0) << err;

    std::string rr, joliet, plain;
    ASSERT_EQ(Shell("isoinfo -R -l -i " + Quote(image), &rr), 0);
    ASSERT_EQ(Shell("isoinfo -J -l -i " + Quote(image), &joliet), 0);
    ASSERT_EQ(Shell("isoinfo -l -i " + Quote(image), &plain), 0);
    for (const std::string &n : names)
        EXPECT_NE(rr.find(" " + n), std::string::npos) << rr;
    // "a_b.txt" keeps its Joliet name; "a:b.txt" gets one of its own.
    EXPECT_NE(joliet.find(" a_b.txt;1"), std::string::npos) << joliet;
    EXPECT_NE(joliet.find(" a_b~"), std::string::npos) << joliet;
    EXPECT_NE(joliet.find(" what_.txt;1"), std::string::npos) << joliet;
    for (const std::string &listing : {joliet, plain}) {
        const auto files = IsoinfoFiles(listing);
        EXPECT_EQ(files.size(), 3u) << listing;
        for (const auto &[name, size] : files)
            EXPECT_EQ(name.find_first_of(":;?"), name.size() - 2) << listing; // only the ";1"
    }

    ExpectExtractsTo("xorriso -osirrox on -indev %I -extract /top %O/top", image, dir, "xorriso");
    ExpectExtractsTo("bsdtar -x -C %O -f %I", image, dir, "bsdtar");
    // 7-Zip reads Joliet: three files, each with its own data.
    const std::string out7z = tmp.MakeDir("x-7z");
    ASSERT_EQ(Shell("7z x -y -o" + Quote(out7z) + " " + Quote(image) + " >/dev/null"), 0);
    std::set<std::string> contents;
    for (const auto &e : fs::recursive_directory_iterator(out7z))
        if (e.is_regular_file()) contents.insert(ReadFile(e.path().string()));
    EXPECT_EQ(contents, (std::set<std::string>{"content of a:b.txt", "content of a_b.txt",
                                               "content of what?.txt"}));
}

TEST_F(MkIsoTest, FailuresLeaveNoImage) {
    struct Case {
        std::string args;
        std::string message;
        std::string target;
    } cases[] = {
        {"-o " + Quote(tmp / "a.iso") + " " + Quote(tmp / "missing"),
         "cannot read " + tmp / "missing", tmp / "a.iso"},
        {"-o " + Quote(tmp / "no/folder/b.iso") + " " + Quote(src), "no/folder/b.iso",
         tmp / "no/folder/b.iso"},
        {"-o /dev/full " + Quote(src), "/dev/full: No space left on device", ""},
        {"-o " + Quote(tmp / "c.iso"), "nothing to put into the image", tmp / "c.iso"},
        {Quote(src), "no image file given", ""},
        {"--bogus -o x " + Quote(src), "unknown option --bogus", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(MkIso(c.args, &err), qb::mkiso::Failed);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (!c.target.empty()) {
            EXPECT_FALSE(fs::exists(c.target));
        }
    }
    for (const auto &e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
}

TEST_F(MkIsoTest, HelpDocumentsTheExitStatuses) {
    std::string out;
    EXPECT_EQ(MkIso("--help", &out), 0);
    EXPECT_NE(out.find("0  the image is complete"), std::string::npos);
    EXPECT_NE(out.find("1  the image was written, with omissions"), std::string::npos);
    EXPECT_NE(out.find("2  failure"), std::string::npos);
}

TEST_F(MkIsoTest, TheImageBeingWrittenIsNotPutIntoItself) {
    const std::string image = src + "/self.iso";
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(src)), 0); // first run: not there yet
    const auto size = fs::file_size(image);
    std::string err;
    EXPECT_EQ(MkIso("-o " + Quote(image) + " " + Quote(src), &err), qb::mkiso::WithOmissions);
    EXPECT_NE(err.find("self.iso: the image being written"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(image), size); // the old image is not nested in the new one
}

namespace {

// The image with the volume descriptors' own creation and modification
// times zeroed (each run stamps its clock there), as a SHA-256.
std::string StampFreeDigest(const std::string &image, const std::string &scratch) {
    std::string bytes = ReadFile(image);
    for (size_t s = 16; (s + 1) * 2048 <= bytes.size(); ++s) {
        const size_t at = s * 2048;
        if (bytes.compare(at + 1, 5, "CD001") != 0) break;
        const auto type = static_cast<uint8_t>(bytes[at]);
        if (type == 255) break;
        if (type == 1 || type == 2) std::fill_n(bytes.begin() + at + 813, 34, '\0');
    }
    std::ofstream(scratch, std::ios::binary | std::ios::trunc) << bytes;
    std::string out;
    if (Shell("sha256sum " + Quote(scratch), &out) != 0) return {};
    return out.substr(0, 64);
}

} // namespace

// Without Rock Ridge the image is byte for byte what the program wrote
// before it had Rock Ridge: the digests are of the fixture's images as such
// a build writes them (local time UTC, every file and folder dated
// 2023-11-14 22:13:20 UTC).  With QB_OLD_MKISO naming such a build's
// quarnel-mkiso (or a script that runs a later one with --no-rock-ridge),
// its images are compared here as well.
TEST_F(MkIsoTest, WithoutRockRidgeTheImageIsTheOldOne) {
    ASSERT_EQ(Shell("find " + Quote(tmp / "src") + " -exec touch -h -d @1700000000 {} +"), 0);
    const struct {
        const char *options;
        const char *digest;
    } cases[] = {
        {"", "df108cf624462461ff023995654cd7aae735f174b0d92670be20c5a35aab15de"},
        {"--no-joliet", "954ac6854d9e0612f2d0895b37c6be4b989e291f98ebd94e1597ff99c2921297"},
    };
    const char *old = std::getenv("QB_OLD_MKISO");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string image = tmp / "plain.iso";
        ASSERT_EQ(Shell(std::string("TZ=UTC ") + QB_MKISO + " --no-rock-ridge " + c.options +
                        " -o " + Quote(image) + " " + Quote(src) + " >/dev/null 2>&1"),
                  0);
        const std::string digest = StampFreeDigest(image, tmp / "scratch");
        EXPECT_EQ(digest, c.digest);
        if (old && *old) {
            const std::string before = tmp / "old.iso";
            ASSERT_EQ(Shell(std::string("TZ=UTC ") + Quote(old) + " " + c.options + " -o " +
                            Quote(before) + " " + Quote(src) + " >/dev/null 2>&1"),
                      0);
            EXPECT_EQ(StampFreeDigest(before, tmp / "scratch"), digest);
        }
    }
}

namespace {

// Permission bits (set-user-ID included) and modification time of every
// entry below a folder, by path relative to it.
std::map<std::string, std::pair<unsigned, long>> ModesAndTimes(const std::string &dir) {
    std::map<std::string, std::pair<unsigned, long>> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        out[fs::relative(e.path(), dir).string()] = {st.st_mode & 07777,
                                                     static_cast<long>(st.st_mtime)};
    }
    return out;
}

} // namespace

// With Rock Ridge the readers give the tree back as it was: whole names
// (no dot added to a name without one, characters Joliet cannot hold),
// permissions with set-user-ID, and modification times.
TEST_F(MkIsoTest, RockRidgeImageReadsBackIdentically) {
    // 100 bytes: accents and an emoji.
    const std::string name100 = "Caf\xC3\xA9 \xF0\x9F\x98\x80 " + std::string(85, 'n') + ".txt";
    ASSERT_EQ(name100.size(), 100u);
    tmp.Write("src/top/modes/secret", "s");
    tmp.Write("src/top/modes/tool", "t");
    tmp.Write("src/top/modes/setuid", "u");
    tmp.Write("src/top/modes/" + name100, "long");
    for (const auto &[rel, mode] :
         {std::pair<const char *, mode_t>{"secret", 0600}, {"tool", 0755}, {"setuid", 04755}})
        ASSERT_EQ(::chmod((src + "/modes/" + rel).c_str(), mode), 0);
    ASSERT_EQ(Shell("find " + Quote(src) + " -exec touch -h -d @1700000000 {} +"), 0);
    const std::string image = tmp / "rr.iso";
    std::string err;
    ASSERT_EQ(MkIso("--rock-ridge -o " + Quote(image) + " " + Quote(src), &err), 0) << err;

    std::string listing;
    ASSERT_EQ(Shell("isoinfo -R -l -i " + Quote(image), &listing), 0);
    // (isoinfo shows no set-user-ID bit; the extractions below check it.)
    EXPECT_NE(listing.find("-rw-------"), std::string::npos) << listing;
    EXPECT_NE(listing.find(name100), std::string::npos) << listing;
    EXPECT_NE(listing.find("  README "), std::string::npos) << listing;

    const auto expected = ModesAndTimes(src);
    ExpectExtractsTo("xorriso -osirrox on -indev %I -extract /top %O/top", image, src, "xorriso");
    EXPECT_EQ(ModesAndTimes(tmp / "x-xorriso/top"), expected);
    ExpectExtractsTo("bsdtar -x -p -C %O -f %I", image, src, "bsdtar");
    EXPECT_EQ(ModesAndTimes(tmp / "x-bsdtar/top"), expected);
    // 7z reads the Joliet names (without the emoji) but the data is the same.
    const std::string out7z = tmp.MakeDir("x-7z");
    ASSERT_EQ(Shell("7z x -y -o" + Quote(out7z) + " " + Quote(image) + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(out7z + "/top/sub/big.dat"), ReadFile(src + "/sub/big.dat"));
    EXPECT_EQ(ReadFile(out7z + "/top/modes/setuid"), "u");
}

// With Rock Ridge, names of up to 255 bytes are kept whole there; Joliet and
// ISO 9660 get shortened names, the same at every run, and stderr says which.
TEST_F(MkIsoTest, LongNamesAreKeptWholeWithRockRidge) {
    const std::string accents = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 "; // 11 bytes
    const std::vector<std::string> names = {
        accents + std::string(89, 'a'),           // 100 bytes: fits Joliet
        accents + std::string(185, 'b') + ".txt", // 200 bytes
        accents + std::string(240, 'c') + ".dat", // 255 bytes
        accents + std::string(244, 'd'),          // 255 bytes, a folder
    };
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_LE(names[i].size(), 255u);
        tmp.Write("long/top/" + names[i], "content " + std::to_string(i));
    }
    ASSERT_EQ(names[3].size(), 255u);
    tmp.Write("long/top/" + names[3] + "/inner.txt", "inner");
    ASSERT_EQ(names[2].size(), 255u);
    const std::string top = tmp / "long/top";

    const std::string image = tmp / "long.iso", again = tmp / "again.iso";
    std::string err;
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(top), &err), 0) << err;
    // Three names do not fit Joliet: each is named on stderr.
    size_t said = 0;
    for (size_t at = err.find("NAME SHORTENED"); at != std::string::npos;
         at = err.find("NAME SHORTENED", at + 1))
        ++said;
    EXPECT_EQ(said, 3u) << err;
    ASSERT_EQ(MkIso("-o " + Quote(again) + " " + Quote(top), &err), 0) << err;

    // Rock Ridge readers give the whole names back.
    ExpectExtractsTo("xorriso -osirrox on -indev %I -extract /top %O/top", image, top, "xorriso");
    ExpectExtractsTo("bsdtar -x -C %O -f %I", image, top, "bsdtar");
    std::string listing;
    ASSERT_EQ(Shell("isoinfo -R -l -i " + Quote(image), &listing), 0);
    for (const std::string &n : names)
        EXPECT_NE(listing.find(n), std::string::npos) << n << "\n" << listing;

    // Joliet names: the short one whole, the others shortened with "~", and
    // the same in both runs.
    std::string joliet, jolietAgain;
    ASSERT_EQ(Shell("isoinfo -J -l -i " + Quote(image), &joliet), 0);
    ASSERT_EQ(Shell("isoinfo -J -l -i " + Quote(again), &jolietAgain), 0);
    // (UCS-2 holds no emoji: Joliet has "_" in its place.)
    EXPECT_NE(joliet.find(" _ " + std::string(89, 'a') + ".;1"), std::string::npos) << joliet;
    EXPECT_EQ(joliet.find(std::string(185, 'b')), std::string::npos) << joliet;
    EXPECT_NE(joliet.find("~"), std::string::npos) << joliet;
    auto namesOnly = [](const std::string &l) {
        std::string out;
        std::istringstream in(l);
        for (std::string line; std::getline(in, line);)
            if (const size_t at = line.find("]  "); at != std::string::npos)
                out += line.substr(at) + "\n";
        return out;
    };
    EXPECT_EQ(namesOnly(joliet), namesOnly(jolietAgain));
    // 7-Zip reads the Joliet names: every file's data is there.
    const std::string out7z = tmp.MakeDir("x-7z");
    ASSERT_EQ(Shell("7z x -y -o" + Quote(out7z) + " " + Quote(image) + " >/dev/null"), 0);
    size_t files = 0;
    for (const auto &e : fs::recursive_directory_iterator(out7z))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 4u);

    // Without Rock Ridge the rule stays: names Joliet cannot hold are left out.
    EXPECT_EQ(MkIso("--no-rock-ridge -o " + Quote(tmp / "plain.iso") + " " + Quote(top), &err),
              qb::mkiso::WithOmissions);
}

// --sha256 writes the digest of every file as the image took it: the real
// sha256sum accepts the list in what xorriso extracts (Rock Ridge names,
// non-ASCII, spaces, an empty file, a name without extension), and names
// the one file changed afterwards.
TEST_F(MkIsoTest, TheChecksumListIsAcceptedBySha256sum) {
    ASSERT_TRUE(qbtest::HaveTool("sha256sum"));
    const std::string image = tmp / "sums.iso", list = tmp / "sums.txt";
    std::string err;
    ASSERT_EQ(MkIso("--sha256 " + Quote(list) + " -o " + Quote(image) + " " + Quote(src), &err), 0)
        << err;
    const std::string text = ReadFile(list);
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), std::size(kFiles));
    const std::string out = tmp.MakeDir("x-sums");
    ASSERT_EQ(Shell("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(out) +
                    " >/dev/null 2>&1"),
              0);
    std::string check;
    EXPECT_EQ(
        Shell("cd " + Quote(out) + " && sha256sum --strict -c " + Quote(list) + " 2>&1", &check), 0)
        << check;
    EXPECT_NE(check.find("top/README: OK"), std::string::npos) << check;
    fs::permissions(out + "/top/one.b", fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(out + "/top/one.b", std::ios::binary) << "X";
    EXPECT_NE(Shell("cd " + Quote(out) + " && sha256sum -c " + Quote(list) + " 2>&1", &check), 0);
    EXPECT_NE(check.find("top/one.b: FAILED"), std::string::npos) << check;
}

// Names the image leaves out today (a backslash, a line feed) still get
// the escaped form sha256sum reads, should a disc path ever hold one; an
// imported file and one without a digest get no line.
TEST_F(MkIsoTest, TheChecksumListEscapesNamesAsSha256sumDoes) {
    ASSERT_TRUE(qbtest::HaveTool("sha256sum"));
    const std::string dir = tmp.MakeDir("escaped");
    const std::vector<std::string> names = {"plain name.txt", "back\\slash", "line\nfeed",
                                            "imported", "no digest"};
    std::vector<qb::TLaidOutFile> files(names.size());
    qb::TFileDigests digests(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string content = "content " + std::to_string(i);
        std::ofstream(dir + "/" + names[i], std::ios::binary) << content;
        files[i].DiscPath = "/" + names[i];
        files[i].Imported = names[i] == "imported";
        if (names[i] != "no digest") digests.Set(i, qb::Sha256Of(content.data(), content.size()));
    }
    const std::string text = qb::tools::ChecksumList(files, digests);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("\\" + qb::Sha256Hex(*digests.Of(1)) + "  back\\\\slash\n"),
              std::string::npos)
        << text;
    const std::string list = tmp / "escaped.txt";
    std::ofstream(list, std::ios::binary) << text;
    std::string check;
    EXPECT_EQ(
        Shell("cd " + Quote(dir) + " && sha256sum --strict -c " + Quote(list) + " 2>&1", &check), 0)
        << check;
    EXPECT_NE(check.find("plain name.txt: OK"), std::string::npos) << check;
}

namespace {

// Every symbolic link below a folder and its target, by path relative to it.
std::map<std::string, std::string> Links(const std::string &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_symlink()) out[fs::relative(e.path(), dir).string()] = fs::read_symlink(e.path());
    return out;
}

// The extent and link count isoinfo -R -l gives for a file name.
std::pair<std::string, std::string> ExtentAndLinks(const std::string &listing,
                                                   const std::string &name) {
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("]  " + name);
        if (at == std::string::npos) continue;
        const size_t open = line.rfind('[', at);
        std::istringstream f(line);
        std::string perms, links;
        f >> perms >> links;
        std::istringstream ext(line.substr(open + 1));
        std::string extent;
        ext >> extent;
        return {extent, links};
    }
    return {};
}

} // namespace

// With Rock Ridge a symbolic link is kept as a link (one inside the tree,
// one pointing out of it, one to nothing, one to a folder: none followed),
// and names of one file are written once, each counting both.
TEST_F(MkIsoTest, RockRidgeKeepsLinksAndWritesHardLinkedFilesOnce) {
    fs::create_symlink("one.b", src + "/in-link");
    fs::create_symlink("../../outside/secret", src + "/out-link");
    fs::create_symlink("nothing here", src + "/dangling");
    fs::create_directory_symlink("sub", src + "/folder-link");
    fs::create_hard_link(src + "/sub/big.dat", src + "/hard.dat");
    ASSERT_EQ(Shell("find " + Quote(src) + " -exec touch -h -d @1700000000 {} +"), 0);

    const std::string image = tmp / "links.iso";
    std::string err;
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(src), &err), 0) << err;
    // The 3 MiB file is there once: the image holds less than twice it.
    EXPECT_LT(fs::file_size(image), 2u * (3u << 20));

    std::string listing;
    ASSERT_EQ(Shell("isoinfo -R -l -i " + Quote(image), &listing), 0);
    EXPECT_NE(listing.find("out-link -> ../../outside/secret"), std::string::npos) << listing;
    const auto big = ExtentAndLinks(listing, "big.dat");
    const auto hard = ExtentAndLinks(listing, "hard.dat");
    ASSERT_FALSE(big.first.empty()) << listing;
    EXPECT_EQ(big, hard);
    EXPECT_EQ(hard.second, "2");

    const auto links = Links(src);
    ASSERT_EQ(links.size(), 4u);
    // (The readers do not set a link's own time: links are compared by
    // target only.)
    auto modesOf = [&](const std::string &dir) {
        auto m = ModesAndTimes(dir);
        for (const auto &l : links)
            m.erase(l.first);
        return m;
    };
    const auto modes = modesOf(src);
    for (const char *reader :
         {"xorriso -osirrox on -indev %I -extract /top %O/top", "bsdtar -x -p -C %O -f %I"}) {
        SCOPED_TRACE(reader);
        const std::string label = reader[0] == 'x' ? "xorriso" : "bsdtar";
        const std::string out = tmp.MakeDir("x-" + label);
        std::string cmd = reader;
        cmd.replace(cmd.find("%I"), 2, Quote(image));
        cmd.replace(cmd.find("%O"), 2, Quote(out));
        ASSERT_EQ(Shell(cmd + " >/dev/null 2>&1"), 0) << cmd;
        EXPECT_EQ(Links(out + "/top"), links);
        EXPECT_EQ(modesOf(out + "/top"), modes);
        EXPECT_EQ(ReadFile(out + "/top/hard.dat"), ReadFile(src + "/sub/big.dat"));
        EXPECT_FALSE(fs::is_symlink(out + "/top/hard.dat"));
    }

    // Without Rock Ridge nothing can say "link": links are followed, as
    // before, and each name has its own copy of the data.
    const std::string plain = tmp / "plain.iso";
    ASSERT_EQ(MkIso("--no-rock-ridge -o " + Quote(plain) + " " + Quote(src), &err),
              qb::mkiso::WithOmissions)
        << err;
    EXPECT_NE(err.find("dangling"), std::string::npos) << err;
    EXPECT_GT(fs::file_size(plain), 2u * (3u << 20));
}

namespace {

// Writes Text at Offset of a file, leaving the rest as it is (holes).
void PutAt(const std::string &path, int64_t offset, const std::string &text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Disc blocks a file takes, in bytes.
int64_t Allocated(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t{st.st_blocks} * 512 : -1;
}

} // namespace

// The whole of what Linux keeps of a tree comes back from an image through
// every reader: modes (set-user-ID too), times, links inside and pointing
// out, a hard link, names of 100, 200 and 255 bytes with accents and emoji,
// an empty folder, and a sparse file of 6 GiB (several extents).  The big
// file is streamed to cmp (or extracted sparse), never copied whole to disc.
TEST_F(MkIsoTest, WholeLinuxTreeReadsBackThroughEveryReader) {
    const std::string top = tmp / "all/top";
    const std::string accents = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 "; // 11 bytes
    const std::string n100 = accents + std::string(85, 'a') + ".txt";
    const std::string n200 = accents + std::string(185, 'b') + ".txt";
    const std::string n255 = accents + std::string(244, 'c');
    ASSERT_EQ(n100.size(), 100u);
    ASSERT_EQ(n200.size(), 200u);
    ASSERT_EQ(n255.size(), 255u);
    tmp.Write("all/top/modes/secret", "s");
    tmp.Write("all/top/modes/tool", "t");
    tmp.Write("all/top/modes/setuid", "u");
    tmp.Write("all/top/names/" + n100, "100");
    tmp.Write("all/top/names/" + n200, "200");
    tmp.Write("all/top/names/" + n255 + "/inside.txt", "255");
    tmp.MakeDir("all/top/empty");
    tmp.Write("all/top/data.txt", "shared data");
    fs::create_hard_link(top + "/data.txt", top + "/names/hard.txt");
    fs::create_symlink("../data.txt", top + "/modes/inside-link");
    fs::create_symlink("/nonexistent/outside", top + "/modes/outside-link");
    const int64_t big = int64_t{6} << 30;
    const std::string bigPath = top + "/big.img";
    // Data at the start, across the first extent's end, deep in the second
    // extent and at the very end; holes between.
    PutAt(bigPath, 0, "start of the big file");
    PutAt(bigPath, 0xFFFFF800LL - 7, "across the extent boundary");
    PutAt(bigPath, int64_t{5} << 30, "five gigabytes in");
    PutAt(bigPath, big - 4, "end.");
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(bigPath)), big);
    for (const auto &[rel, mode] : {std::pair<const char *, mode_t>{"modes/secret", 0600},
                                    {"modes/tool", 0755},
                                    {"modes/setuid", 04755}})
        ASSERT_EQ(::chmod((top + "/" + rel).c_str(), mode), 0);
    ASSERT_EQ(Shell("find " + Quote(top) + " -exec touch -h -d @1700000000 {} +"), 0);

    const std::string image = tmp / "all.iso";
    std::string err;
    ASSERT_EQ(MkIso("-o " + Quote(image) + " " + Quote(top), &err), 0) << err;
    EXPECT_GE(static_cast<int64_t>(fs::file_size(image)), big);
    // The holes stayed holes.
    EXPECT_LT(Allocated(image), int64_t{64} << 20);

    std::string listing;
    ASSERT_EQ(Shell("isoinfo -R -l -i " + Quote(image), &listing), 0);
    EXPECT_NE(listing.find("-rw-------"), std::string::npos) << listing;
    EXPECT_NE(listing.find("outside-link -> /nonexistent/outside"), std::string::npos);
    EXPECT_NE(listing.find(n255), std::string::npos);

    // A tree compared with the source: names, data, links (by target),
    // modes and times (links aside: the readers leave a link's own time).
    const auto links = Links(top);
    ASSERT_EQ(links.size(), 2u);
    auto modesOf = [&](const std::string &dir) {
        auto m = ModesAndTimes(dir);
        for (const auto &l : links)
            m.erase(l.first);
        return m;
    };
    const auto modes = modesOf(top);
    auto expectTree = [&](const std::string &out, bool withBig) {
        std::string diff;
        EXPECT_EQ(Shell(std::string("diff -r --no-dereference ") + (withBig ? "" : "-x big.img ") +
                            Quote(top) + " " + Quote(out) + " 2>&1",
                        &diff),
                  0)
            << out << ":\n"
            << diff;
        EXPECT_EQ(Links(out), links);
        auto got = modesOf(out);
        auto want = modes;
        if (!withBig) want.erase("big.img");
        EXPECT_EQ(got, want) << out;
        struct stat a {
        }, b{};
        ASSERT_EQ(::stat((out + "/data.txt").c_str(), &a), 0);
        ASSERT_EQ(::stat((out + "/names/hard.txt").c_str(), &b), 0);
        EXPECT_EQ(ReadFile(out + "/names/hard.txt"), "shared data");
    };
    auto bigStreamsEqual = [&](const std::string &command, const std::string &label) {
        std::string out;
        EXPECT_EQ(Shell(command + " | cmp - " + Quote(bigPath) + " 2>&1", &out), 0)
            << label << ": " << out;
    };

    // xorriso extracts everything, the big file sparse.
    const std::string xo = tmp / "x-xorriso";
    ASSERT_EQ(Shell("xorriso -osirrox on:sparse=1m -indev " + Quote(image) + " -extract /top " +
                    Quote(xo) + " >/dev/null 2>&1"),
              0);
    expectTree(xo, true);
    EXPECT_LT(Allocated(xo + "/big.img"), int64_t{64} << 20);
    fs::remove_all(xo);

    // bsdtar and 7z: the tree without the big file, which is streamed.
    const std::string bt = tmp.MakeDir("x-bsdtar");
    ASSERT_EQ(Shell("bsdtar -x -p --exclude top/big.img -C " + Quote(bt) + " -f " + Quote(image)),
              0);
    expectTree(bt + "/top", false);
    bigStreamsEqual("bsdtar -x -O -f " + Quote(image) + " top/big.img", "bsdtar");
    const std::string sz = tmp.MakeDir("x-7z");
    ASSERT_EQ(Shell("7z x -y '-x!top/big.img' -o" + Quote(sz) + " " + Quote(image) + " >/dev/null"),
              0);
    // 7-Zip reads Joliet: no modes, links or long names; the data is there.
    EXPECT_EQ(ReadFile(sz + "/top/modes/secret"), "s");
    EXPECT_EQ(ReadFile(sz + "/top/data.txt"), "shared data");
    bigStreamsEqual("7z x -so " + Quote(image) + " top/big.img 2>/dev/null", "7z");
    // isoinfo lists a file of several extents as its extents (and extracts
    // only one): they follow each other and add up to the file.
    {
        std::istringstream in(listing);
        int64_t total = 0, next = -1;
        int extents = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find(" big.img") == std::string::npos) continue;
            std::istringstream f(line);
            std::string perms, a, b, c;
            int64_t size = 0;
            f >> perms >> a >> b >> c >> size;
            const int64_t extent = std::stoll(line.substr(line.find('[') + 1));
            if (next >= 0) {
                EXPECT_EQ(extent, next) << line;
            }
            next = extent + (size + 2047) / 2048;
            total += size;
            ++extents;
        }
        EXPECT_EQ(extents, 2) << listing;
        EXPECT_EQ(total, big);
    }

    // This program's own import and extraction, set-user-ID asked for.
    qb::TIsoImage read;
    read.RockRidge = true;
    std::vector<std::string> said;
    qb::TSessionImport import(read, qb::ImageFileSectors(image),
                              [&](const std::string &m, int) { said.push_back(m); });
    ASSERT_TRUE(import.ImportAt(0, 1, nullptr));
    EXPECT_EQ(import.Report.PassedOverCount, 0) << (said.empty() ? "" : said.front());
    const qb::TFEntry *topEntry = read.FindFile(read.RootDir(), "top");
    ASSERT_NE(topEntry, nullptr);
    const std::string own = tmp.MakeDir("x-own");
    qb::TExtractRun run;
    run.Read = qb::ImageFileSectors(image);
    run.KeepSetId = true;
    std::string failures;
    run.Failed = [&](const std::string &why, bool) { failures += why + "\n"; };
    EXPECT_TRUE(qb::ExtractImageEntry(topEntry, own, {"top"}, run)) << failures;
    expectTree(own + "/top", true);
    EXPECT_LT(Allocated(own + "/top/big.img"), int64_t{64} << 20);
    for (const auto &l : links) {
        struct stat st {};
        ASSERT_EQ(::lstat((own + "/top/" + l.first).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000000) << l.first;
    }
    fs::remove_all(own);
    fs::remove(image);
}

#include "NCDBurner.h"
#include "SourceFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace qb;
namespace fs = std::filesystem;
using qbtest::ReadFile;

namespace {

// The sectors a burner would take from the image, read in odd amounts.
std::string Streamed(TIsoImage &image, std::string &error) {
    std::string bytes;
    std::unique_ptr<ISectorStream> stream = image.TakeSectors();
    std::vector<uint8_t> buffer(7 * 2048);
    for (int64_t n; (n = stream->Read(buffer.data(), 7)) > 0;)
        bytes.append(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(n) * 2048);
    error = stream->Error();
    return bytes;
}

// A fixed date for folders and generated files: two images built a clock
// tick apart stay equal.
const TDateTime kFixedDate = EncodeDateTime({2026, 5, 4, 3, 2, 10, 0});

TDEntry *FixedDir(TIsoImage &image, TDEntry *parent, const std::string &name) {
    TSearchRec rec;
    rec.Name = name;
    rec.ShortName = image.MakeShortName(name);
    rec.Time = PackDosDateTime(DecodeDateTime(kFixedDate));
    rec.Attr = 0x10;
    return image.CreateDir(parent, rec);
}

class ImageStreamTest : public ::testing::Test {
protected:
    std::string Sector(const std::string &image, int64_t sector) {
        return image.substr(static_cast<size_t>(sector) * 2048, 2048);
    }
    // Nothing but the image itself may be left in the folder.
    std::vector<std::string> Leftovers(const std::string &dir) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename());
        return names;
    }

    TNCDBurner b;
    qbtest::TempDir tmp;
};

} // namespace

TEST_F(ImageStreamTest, EmptyProjectImageSizes) {
    for (bool joliet : {true, false}) {
        b.ClearAll();
        b.JolietFileSystem = joliet;
        b.Prepare(true, nullptr);
        const std::string out = tmp / (joliet ? "j.iso" : "i.iso");
        ASSERT_TRUE(b.SaveToISOFile(out, true));
        const std::string image = ReadFile(out);
        EXPECT_EQ(image.size(), joliet ? 53248u : 45056u); // no 0xFF padding in a file
        EXPECT_EQ(image, std::string(b.HeaderStream.begin(), b.HeaderStream.end()));
        EXPECT_EQ(b.GetImageSize(), 300); // what a burn would stream
    }
}

TEST_F(ImageStreamTest, FileDataFollowsTheHeaderSectorAligned) {
    const std::string one = tmp.Write("src/one.bin", "Z");
    const std::string a = tmp.WritePattern("src/a.bin", 3000, 1);
    const std::string c = tmp.WritePattern("src/c.bin", 3000, 2);
    const std::string big =
        tmp.WritePattern("src/big.bin", (3 << 20) + 5, 3); // in-kernel copy path
    tmp.Write("src/empty.bin", "");
    for (const char *name : {"one.bin", "a.bin", "c.bin", "empty.bin", "big.bin"})
        ASSERT_EQ(b.InsertFile("\\", tmp / "src/" + name, false), 1);
    b.Prepare(true, nullptr);
    const std::string out = tmp / "out.iso";
    ASSERT_TRUE(b.SaveToISOFile(out, true));
    const std::string image = ReadFile(out);
    const int64_t first = b.FirstFileSector;
    const int64_t bigSectors = ((3 << 20) + 5 + 2047) / 2048;
    ASSERT_EQ(static_cast<int64_t>(image.size()), (first + 1 + 2 + 2 + bigSectors) * 2048);
    EXPECT_EQ(b.ImageSize, first + 5 + bigSectors);

    EXPECT_EQ(Sector(image, first), "Z" + std::string(2047, '\0'));
    EXPECT_EQ(image.substr((first + 1) * 2048, 3000), ReadFile(a));
    EXPECT_EQ(image.substr((first + 1) * 2048 + 3000, 1096), std::string(1096, '\0'));
    EXPECT_EQ(b.FindFile(b.RootDir(), "c.bin")->Extent, 3); // second 3000-byte file: +2 after a.bin
    EXPECT_EQ(image.substr((first + 3) * 2048, 3000), ReadFile(c));
    EXPECT_EQ(image.substr((first + 5) * 2048, (3 << 20) + 5), ReadFile(big));
    EXPECT_EQ(image.substr((first + 5) * 2048 + (3 << 20) + 5), std::string(2043, '\0'));
    auto left = Leftovers(tmp.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"out.iso", "src"})); // no temporary file left
}

// The digests come from the bytes the image holds, whichever way its sectors
// leave (an image file, in-kernel copies and sparse sources included; a
// burner's stream read in odd amounts), the image's bytes stay the same with
// hashing on, and an imported file gets none.  The many small files cross
// the image file writer's buffers at every offset, which its hashing thread
// reads behind it.
TEST_F(ImageStreamTest, DigestsAreThoseOfTheBytesWritten) {
    std::vector<std::string> sources = {
        tmp.Write("src/one.bin", "Z"), tmp.Write("src/empty.bin", ""),
        tmp.WritePattern("src/a.bin", 3000, 1),
        tmp.WritePattern("src/big.bin", (3 << 20) + 5, 3)}; // in-kernel copy size
    {
        // Holes around data, at sizes that take the sparse copy.
        const std::string sparse = tmp.WritePattern("src/sparse.bin", 70000, 5);
        ASSERT_EQ(::truncate(sparse.c_str(), (2 << 20) + 4097), 0);
        const std::string holeFirst = tmp / "src/hole-first.bin";
        ASSERT_EQ(::truncate(tmp.Write("src/hole-first.bin", "").c_str(), 3 << 20), 0);
        sources.push_back(sparse);
        sources.push_back(holeFirst);
    }
    const size_t firstSmall = sources.size();
    for (int i = 0; i < 300; ++i)
        sources.push_back(tmp.WritePattern("src/m/f" + std::to_string(i) + ".bin",
                                           1 + static_cast<size_t>(i) * 7919 % 6000,
                                           100 + static_cast<uint32_t>(i)));
    auto build = [&](TIsoImage &image, bool hash) {
        image.HashFiles = hash;
        ASSERT_TRUE(FixedDir(image, image.RootDir(), "Sub"));
        ASSERT_TRUE(FixedDir(image, image.RootDir(), "Many"));
        ASSERT_EQ(image.InsertFile("\\", sources[0], false), 1);
        ASSERT_EQ(image.InsertFile("\\", sources[1], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[2], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[3], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[4], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[5], false), 1);
        for (size_t i = firstSmall; i < sources.size(); ++i)
            ASSERT_EQ(image.InsertFile("\\MANY", sources[i], false), 1);
        TSearchRec old;
        old.Name = "old.bin";
        old.Size = 4096;
        ASSERT_TRUE(image.InsertFile(image.RootDir(), old, "", 20, false)); // imported
        std::string why;
        ASSERT_TRUE(image.PrepareFile(why)) << why;
    };
    TIsoImage plain;
    build(plain, false);
    ASSERT_TRUE(plain.SaveToISOFile(tmp / "plain.iso", true));
    EXPECT_EQ(plain.Digests(), nullptr);

    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "image file" : "stream");
        TIsoImage image;
        build(image, true);
        const std::vector<TLaidOutFile> files = image.LaidOutFiles();
        std::string bytes;
        if (toFile) {
            ASSERT_TRUE(image.SaveToISOFile(tmp / "hashed.iso", true));
            bytes = ReadFile(tmp / "hashed.iso");
        } else {
            std::string error;
            bytes = Streamed(image, error);
            ASSERT_TRUE(error.empty()) << error;
        }
        EXPECT_TRUE(bytes == ReadFile(tmp / "plain.iso")) << "hashing changed the image";
        const std::shared_ptr<const TFileDigests> digests = image.Digests();
        ASSERT_NE(digests, nullptr);
        ASSERT_EQ(digests->Files(), files.size());
        EXPECT_EQ(digests->Known(), sources.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].ImagePath);
            if (files[i].Imported) {
                EXPECT_FALSE(digests->Of(i));
                continue;
            }
            const std::string content = ReadFile(files[i].SourcePath);
            ASSERT_TRUE(digests->Of(i));
            EXPECT_EQ(*digests->Of(i), Sha256Of(content.data(), content.size()));
        }
    }
}

// A source that shrank after the layout is written padded with zeros; its
// digest is that of what the image holds, so a verification against the
// source's bytes would not pass it.
TEST_F(ImageStreamTest, AShrunkSourceIsHashedAsTheImageHoldsIt) {
    const std::string shrink = tmp.WritePattern("s.bin", 5000, 4);
    TIsoImage image;
    image.HashFiles = true;
    ASSERT_EQ(image.InsertFile("\\", shrink, false), 1);
    std::string why;
    ASSERT_TRUE(image.PrepareFile(why)) << why;
    fs::resize_file(shrink, 10);
    ASSERT_TRUE(image.SaveToISOFile(tmp / "x.iso", true));
    const std::string held = ReadFile(tmp / "x.iso").substr(image.FirstFileSector * 2048, 5000);
    EXPECT_EQ(held.substr(10), std::string(4990, '\0'));
    EXPECT_EQ(*image.Digests()->Of(0), Sha256Of(held.data(), held.size()));
}

TEST_F(ImageStreamTest, ShrunkAndGrownSourcesKeepTheirLaidOutSize) {
    const std::string shrink = tmp.WritePattern("s.bin", 5000, 4);
    const std::string grow = tmp.WritePattern("g.bin", 100, 5);
    ASSERT_EQ(b.InsertFile("\\", shrink, false), 1);
    ASSERT_EQ(b.InsertFile("\\", grow, false), 1);
    b.Prepare(true, nullptr);
    fs::resize_file(shrink, 10);
    tmp.WritePattern("g.bin", 9000, 6);
    const std::string out = tmp / "x.iso";
    ASSERT_TRUE(b.SaveToISOFile(out, true));
    const std::string image = ReadFile(out);
    const int64_t first = b.FirstFileSector;
    ASSERT_EQ(static_cast<int64_t>(image.size()), (first + 3 + 1) * 2048);
    EXPECT_EQ(image.substr(first * 2048, 10), ReadFile(shrink));
    EXPECT_EQ(image.substr(first * 2048 + 10, 3 * 2048 - 10), std::string(3 * 2048 - 10, '\0'));
    EXPECT_EQ(image.substr((first + 3) * 2048, 100), ReadFile(grow).substr(0, 100));
}

TEST_F(ImageStreamTest, AVanishedSourceFailsAndLeavesNoImage) {
    const std::string keep = tmp.Write("keep.txt", "keep");
    const std::string gone = tmp.Write("gone.txt", "gone");
    ASSERT_EQ(b.InsertFile("\\", keep, false), 1);
    ASSERT_EQ(b.InsertFile("\\", gone, false), 1);
    b.Prepare(true, nullptr);
    fs::remove(gone);
    const std::string out = tmp / "out.iso";
    tmp.Write("out.iso", "an older image"); // must survive a failed write
    try {
        b.SaveToISOFile(out, true);
        FAIL() << "no error";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.File, gone);
        EXPECT_NE(std::string(e.what()).find(gone), std::string::npos);
    }
    EXPECT_EQ(ReadFile(out), "an older image");
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(tmp.path()))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.txt", "out.iso"}));
}

TEST_F(ImageStreamTest, AnUnreadableSourceFailsAndNamesIt) {
    // A folder opens but cannot be read as a file, whoever runs the test.
    const std::string folder = tmp.MakeDir("not-a-file");
    TSearchRec rec;
    rec.Name = "data.bin";
    rec.Size = 10;
    ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, folder, 0, false));
    b.Prepare(true, nullptr);
    try {
        b.SaveToISOFile(tmp / "out.iso", true);
        FAIL() << "no error";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.File, folder);
        EXPECT_NE(std::string(e.what()).find("Cannot read " + folder), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(tmp / "out.iso"));
}

TEST_F(ImageStreamTest, TargetErrorsNameTheTarget) {
    b.Prepare(true, nullptr);
    const std::string cases[] = {tmp / "no/such/folder/x.iso", tmp.path(), "/dev/full"};
    for (const std::string &target : cases) {
        SCOPED_TRACE(target);
        try {
            b.SaveToISOFile(target, true);
            FAIL() << "no error";
        } catch (const EInOutError &e) {
            EXPECT_EQ(e.File, target);
            EXPECT_NE(std::string(e.what()).find(target), std::string::npos);
        }
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full")); // written in place, never replaced
}

TEST_F(ImageStreamTest, ReplacesAnImageAndRepeats) {
    tmp.Write("f.txt", "data");
    b.InsertFile("\\", tmp / "f.txt", false);
    b.Prepare(true, nullptr);
    const std::string out = tmp / "out.iso";
    tmp.Write("out.iso", std::string(1 << 20, 'x'));
    ::chmod(out.c_str(), 0644);
    ASSERT_TRUE(b.SaveToISOFile(out, true));
    const std::string first = ReadFile(out);
    EXPECT_EQ(first.size(), 27u * 2048);
    ASSERT_TRUE(b.SaveToISOFile(tmp / "again.iso", true)); // no new layout needed
    EXPECT_EQ(ReadFile(tmp / "again.iso"), first);
    // Through a link the file it names is replaced, the link stays.
    fs::create_symlink(out, tmp / "link.iso");
    ASSERT_TRUE(b.SaveToISOFile(tmp / "link.iso", true));
    EXPECT_TRUE(fs::is_symlink(tmp / "link.iso"));
    EXPECT_EQ(ReadFile(tmp / "link.iso"), first);
}

TEST_F(ImageStreamTest, UnpreparedTreeIsAnError) {
    EXPECT_THROW(b.SaveToISOFile(tmp / "x.iso", true), EInOutError);
    EXPECT_FALSE(fs::exists(tmp / "x.iso"));
}

TEST(ImageStream, BufferPercent) {
    struct Case {
        int64_t held, cache;
        int percent;
    } cases[] = {
        {0, 4194304, 0},           {2097152, 4194304, 50},
        {-5, 4194304, 0},          {131072, 26214400, 0}, // 0.5 % rounds to even: 0
        {393216, 26214400, 2},                            // 1.5 % rounds to even: 2
        {262144 + 1, 26214400, 1}, {26214400, 26214400, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TNCDBurner::BufferPercent(c.held, c.cache), c.percent)
            << c.held << "/" << c.cache;
    TNCDBurner b;
    EXPECT_EQ(b.BufferProgress(), 0); // no cache
}

TEST(ImageStream, CacheSizeSetter) {
    TNCDBurner b;
    EXPECT_EQ(b.GetCacheSize(), 4194304);
    const int64_t cases[][2] = {{0, 2097152},       {2097151, 2097152}, {2097152, 2097152},
                                {8386560, 8386560}, {8388607, 8386560}, {4194305, 4194304}};
    for (const auto &c : cases) {
        b.SetCacheSize(c[0]);
        EXPECT_EQ(b.GetCacheSize(), c[1]) << c[0];
    }
}

// Source files are opened relative to their folder; whatever order the
// folders come in, each path opens its own file, and a failure is the one a
// plain open of the path gives.
TEST(SourceFiles, EachPathOpensItsOwnFile) {
    qbtest::TempDir tmp;
    tmp.Write("a/one", "a1");
    tmp.Write("a/two", "a2");
    tmp.Write("b/one", "b1");
    tmp.Write("ab/one", "ab1");
    fs::create_directory_symlink(tmp / "b", tmp / "link");
    const std::string cwd = fs::current_path();
    fs::current_path(tmp.path());
    struct Case {
        std::string path;
        std::string content; // empty: the open fails
        int error = 0;
    } cases[] = {
        {tmp / "a/one", "a1"},   {tmp / "a/two", "a2"},        {tmp / "b/one", "b1"},
        {tmp / "a/one", "a1"},   {tmp / "ab/one", "ab1"},      {tmp / "link/one", "b1"},
        {"a/two", "a2"},         {tmp / "a//two", "a2"},       {tmp / "a/missing", "", ENOENT},
        {tmp / "a/two", "a2"},   {tmp / "none/x", "", ENOENT}, {tmp / "a/one/x", "", ENOTDIR},
        {tmp / "ab/one", "ab1"},
    };
    TSourceFiles sources;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        const int fd = sources.Open(c.path);
        if (c.content.empty()) {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(fd, 0);
        char text[8] = {};
        EXPECT_EQ(::read(fd, text, sizeof text), static_cast<ssize_t>(c.content.size()));
        EXPECT_EQ(std::string(text), c.content);
        ::close(fd);
    }
    fs::current_path(cwd);
}

// A generated file is laid out after every file read from a source, even
// one inserted before them in a folder created first, so that it can list
// them with the digests of the bytes written; the image file and a burner's
// stream hold the same bytes, and independent readers see the file.
TEST_F(ImageStreamTest, AGeneratedFileComesLastAndListsTheDigestsBeforeIt) {
    // "path first-sector digest" for every other file written, zeros for
    // digests not given (the layout asks for the size with none).
    auto list = std::make_shared<const TFileGenerator>([](const TGeneratorInput &In) {
        std::string text = "start " + std::to_string(In.SessionStart) + "\n";
        for (size_t i = 0; i < In.Files.size(); ++i) {
            const TLaidOutFile &f = In.Files[i];
            if (f.Generated || f.Imported) continue;
            std::string hex(64, '0');
            if (In.Digests)
                if (const auto d = In.Digests->Of(i)) hex = Sha256Hex(*d);
            text += f.DiscPath + " " + std::to_string(f.FirstSector) + " " + hex + "\n";
        }
        return text;
    });
    const std::vector<std::string> sources = {
        tmp.Write("src/one.bin", "Z"), tmp.WritePattern("src/A name.bin", 3000, 1),
        tmp.WritePattern("src/big.bin", (3 << 20) + 5, 3), tmp.Write("src/README", "read")};
    auto build = [&](TIsoImage &image) {
        image.RockRidge = true;
        TDEntry *ids = FixedDir(image, image.RootDir(), "ids");
        ASSERT_TRUE(ids);
        ASSERT_TRUE(image.AddGeneratedFile(ids, "list.txt", kFixedDate, list));
        ASSERT_TRUE(FixedDir(image, image.RootDir(), "Sub"));
        ASSERT_EQ(image.InsertFile("\\", sources[0], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[1], false), 1);
        ASSERT_EQ(image.InsertFile("\\SUB", sources[2], false), 1);
        ASSERT_EQ(image.InsertFile("\\IDS", sources[3], false), 1);
        std::string why;
        ASSERT_TRUE(image.PrepareFile(why)) << why;
    };

    std::string fromFile, fromStream;
    // Both laid out before either reads its sources: reading them may move
    // their access times, which Rock Ridge records.
    TIsoImage images[2]; // HashFiles off: a generated file takes the digests it needs
    for (TIsoImage &image : images)
        build(image);
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "image file" : "stream");
        TIsoImage &image = images[toFile ? 0 : 1];
        const std::vector<TLaidOutFile> files = image.LaidOutFiles();
        // Tree order: the root's files, then ids/, then Sub/.
        ASSERT_EQ(files.size(), 5u);
        const size_t g = 1;
        ASSERT_EQ(files[g].DiscPath, "/ids/list.txt");
        ASSERT_TRUE(files[g].Generated);
        for (size_t i = 0; i < files.size(); ++i)
            if (i != g) {
                EXPECT_LT(files[i].FirstSector, files[g].FirstSector) << files[i].DiscPath;
            }
        EXPECT_EQ(files[2].DiscPath, "/ids/README"); // the Rock Ridge name, without the dot
        EXPECT_EQ(files[2].ImagePath, "/ids/README.");
        EXPECT_EQ(files[3].DiscPath, "/Sub/A name.bin");
        std::string bytes;
        if (toFile) {
            ASSERT_TRUE(image.SaveToISOFile(tmp / "gen.iso", true));
            bytes = fromFile = ReadFile(tmp / "gen.iso");
        } else {
            std::string error;
            bytes = Streamed(image, error);
            ASSERT_TRUE(error.empty()) << error;
            fromStream = bytes;
        }
        std::string expected = "start 0\n";
        for (size_t i = 0; i < files.size(); ++i) {
            if (i == g) continue;
            const std::string content = ReadFile(files[i].SourcePath);
            expected += files[i].DiscPath + " " + std::to_string(files[i].FirstSector) + " " +
                        Sha256Hex(Sha256Of(content.data(), content.size())) + "\n";
        }
        ASSERT_EQ(files[g].Size, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(bytes.substr(size_t{files[g].FirstSector} * 2048, expected.size()), expected);
        ASSERT_NE(image.Digests(), nullptr);
        EXPECT_EQ(*image.Digests()->Of(g), Sha256Of(expected.data(), expected.size()));
        EXPECT_EQ(image.Digests()->Known(), files.size());
    }
    EXPECT_TRUE(fromFile == fromStream) << "the stream and the image file differ";

    // What xorriso and bsdtar extract is the generated text, under its name.
    const std::string iso = tmp / "gen.iso";
    std::string out;
    ASSERT_EQ(qbtest::Shell("xorriso -osirrox on -indev '" + iso + "' -extract /ids '" +
                                tmp.path() + "/x' 2>&1",
                            &out),
              0)
        << out;
    ASSERT_EQ(qbtest::Shell("mkdir -p '" + tmp.path() + "/t' && bsdtar -xf '" + iso + "' -C '" +
                                tmp.path() + "/t' 2>&1",
                            &out),
              0)
        << out;
    const std::string listed = ReadFile(tmp / "x/list.txt");
    EXPECT_EQ(listed.substr(0, 8), "start 0\n");
    EXPECT_EQ(ReadFile(tmp / "t/ids/list.txt"), listed);
    EXPECT_NE(listed.find("/Sub/A name.bin "), std::string::npos);
}

// A generator whose text changes length between the layout and the stream
// fails the stream (and the image file) rather than cut or pad the file.
TEST_F(ImageStreamTest, AGeneratedFileOfAnotherLengthFailsTheImage) {
    auto grows = std::make_shared<const TFileGenerator>(
        [](const TGeneratorInput &In) { return std::string(In.Digests ? 10 : 9, 'x'); });
    const std::string one = tmp.Write("one.txt", "1");
    for (const bool toFile : {true, false}) {
        TIsoImage image;
        ASSERT_TRUE(image.AddGeneratedFile(image.RootDir(), "g.txt", 0, grows));
        ASSERT_EQ(image.InsertFile("\\", one, false), 1);
        std::string why;
        ASSERT_TRUE(image.PrepareFile(why)) << why;
        if (toFile) {
            EXPECT_THROW(image.SaveToISOFile(tmp / "g.iso", true), EInOutError);
            EXPECT_FALSE(fs::exists(tmp / "g.iso"));
            continue;
        }
        std::unique_ptr<ISectorStream> stream = image.TakeSectors();
        std::vector<uint8_t> buffer(16 * 2048);
        int64_t n = 0;
        while ((n = stream->Read(buffer.data(), 16)) > 0) {
        }
        EXPECT_EQ(n, -1);
        EXPECT_NE(stream->Error().find("/g.txt"), std::string::npos) << stream->Error();
    }
}

// Local paths for files of an image: an image name loses the trailing dot
// of an extension-less name (LocalName), a path's parts are taken as they
// are, and nothing outside the target folder or through a link is ever
// named.
#include "ExtractTarget.h"
#include "ReplacingFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace qb;
namespace fs = std::filesystem;

TEST(ExtractTarget, LocalNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"README.", "README"}, {"a.txt", "a.txt"},     {"archive.tar.", "archive.tar"},
        {"x..", "x"},          {".hidden", ".hidden"}, {".", "."},
        {"...", "."},          {"no dot", "no dot"},
    };
    for (const auto &[image, local] : cases)
        EXPECT_EQ(LocalName(image), local) << image;
}

TEST(ExtractTarget, PathsStayInsideTheTarget) {
    qbtest::TempDir tmp;
    const std::string root = tmp.MakeDir("dest");
    struct Case {
        std::vector<std::string> parts;
        TTargetKind kind;
        bool ok;
        std::string path; // below root when ok, a part of Why otherwise
    } cases[] = {
        {{"Docs", "notes."}, TTargetKind::File, true, "/Docs/notes."}, // taken as it is
        {{"Docs", "Sub"}, TTargetKind::Folder, true, "/Docs/Sub"},
        {{".."}, TTargetKind::File, false, "\"..\" cannot be created: the name is"},
        {{"Docs", ".."}, TTargetKind::Folder, false, "\"..\" cannot be created"},
        {{"..."}, TTargetKind::File, true, "/..."},
        {{"a/b"}, TTargetKind::File, false, "slash"},
        {{"a\\b"}, TTargetKind::File, false, "slash"},
        {{""}, TTargetKind::File, false, "empty"},
        {{"new\nline"}, TTargetKind::File, false, "\"new\\x0Aline\" cannot be created"},
        {{"evil\xE2\x80\xAEtxt.exe"}, TTargetKind::File, false, "directional override"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const TExtractionPath p = ExtractionPath(root, c.parts, c.kind);
        EXPECT_EQ(p.Ok, c.ok) << p.Why;
        if (c.ok) {
            EXPECT_EQ(p.Path, root + c.path);
        } else {
            EXPECT_NE(p.Why.find(c.path), std::string::npos) << p.Why;
        }
    }
    // The folders on the way were made; the file was not.
    EXPECT_TRUE(fs::is_directory(root + "/Docs/Sub"));
    EXPECT_FALSE(fs::exists(root + "/Docs/notes."));
}

TEST(ExtractTarget, NothingGoesThroughALink) {
    qbtest::TempDir tmp;
    const std::string root = tmp.MakeDir("dest");
    const std::string outside = tmp.MakeDir("outside");
    tmp.Write("outside/f.txt", "keep");
    fs::create_directory_symlink(outside, root + "/linked");
    fs::create_symlink(outside + "/f.txt", root + "/f.txt");
    tmp.Write("dest/plain", "a file");

    TExtractionPath p = ExtractionPath(root, {"linked", "f.txt"}, TTargetKind::File);
    EXPECT_FALSE(p.Ok);
    EXPECT_NE(p.Why.find("linked is a symbolic link"), std::string::npos) << p.Why;
    p = ExtractionPath(root, {"f.txt"}, TTargetKind::File);
    EXPECT_FALSE(p.Ok);
    p = ExtractionPath(root, {"linked"}, TTargetKind::Folder);
    EXPECT_FALSE(p.Ok);
    p = ExtractionPath(root, {"plain", "x"}, TTargetKind::File);
    EXPECT_FALSE(p.Ok);
    EXPECT_NE(p.Why.find("is not a folder"), std::string::npos) << p.Why;
    p = ExtractionPath(root, {"plain"}, TTargetKind::File); // a file is replaced
    EXPECT_TRUE(p.Ok);
    EXPECT_EQ(qbtest::ReadFile(outside + "/f.txt"), "keep");
    EXPECT_FALSE(ExtractionPath(tmp / "missing", {"a"}, TTargetKind::File).Ok);
}

// A temporary name fits the 255 bytes of a file name beside any name, cut
// at a whole UTF-8 character where it must be.
TEST(ExtractTarget, TemporaryNamesFitBesideLongNames) {
    const std::string e = "\xc3\xa9"; // é, two bytes
    std::string accents;
    for (int i = 0; i < 127; ++i)
        accents += e; // 254 bytes
    const struct {
        std::string name, suffix, want;
    } cases[] = {
        {"notes.txt", ".part-42", "notes.txt.part-42"},
        {std::string(246, 'a'), ".part-123", std::string(246, 'a') + ".part-123"},
        {std::string(255, 'a'), ".part-123", std::string(246, 'a') + ".part-123"},
        {accents, ".part-12", accents.substr(0, 246) + ".part-12"},   // 247 would split
        {accents, ".part-123", accents.substr(0, 246) + ".part-123"}, // 246 falls between
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string got = qb::TemporaryName(c.name, c.suffix);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(got.size(), 255u);
    }
}

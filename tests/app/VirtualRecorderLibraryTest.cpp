// --virtual: which library belongs to an executable, and that the device
// layer then reaches the virtual drives through it.
#include "VirtualRecorderLibrary.h"
#include "AspiTransport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace fs = std::filesystem;
using namespace qb;

namespace {

// Where the library lies in a made-up tree; the executable's folder is bin/.
struct LayoutCase {
    const char *Name;
    std::vector<std::string> Files; // relative to the tree
    std::string Found;              // relative to the tree; empty: none
};

void PrintTo(const LayoutCase &C, std::ostream *Os) {
    *Os << C.Name;
}

class VirtualRecorderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(VirtualRecorderLayout, FindsTheLibraryOfTheExecutable) {
    const LayoutCase &c = GetParam();
    qbtest::TempDir tree;
    tree.MakeDir("bin");
    for (const std::string &f : c.Files) {
        if (f.back() == '/')
            tree.MakeDir(f);
        else
            tree.Write(f, "not really a library");
    }
    const fs::path found = VirtualRecorderLibrary(fs::path(tree.path()) / "bin");
    EXPECT_EQ(found, c.Found.empty() ? fs::path() : fs::path(tree.path()) / c.Found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualRecorderLayout,
    ::testing::Values(
        LayoutCase{
            "Installed", {"lib/quarnelburn/libwnaspi32.so"}, "lib/quarnelburn/libwnaspi32.so"},
        LayoutCase{"BuildFolder", {"bin/libwnaspi32.so"}, "bin/libwnaspi32.so"},
        LayoutCase{"InstallBeforeStrayCopy",
                   {"bin/libwnaspi32.so", "lib/quarnelburn/libwnaspi32.so"},
                   "lib/quarnelburn/libwnaspi32.so"},
        LayoutCase{"OnTheLoadersPathIsNotOurs", {"lib/libwnaspi32.so"}, ""},
        LayoutCase{"FolderOfThatNameIsNoLibrary", {"lib/quarnelburn/libwnaspi32.so/"}, ""},
        LayoutCase{"Nothing", {}, ""}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(VirtualRecorder, UnknownExecutableFolderFindsNothing) {
    EXPECT_EQ(VirtualRecorderLibrary(fs::path()), fs::path());
}

// Puts the working directory and QUARNELBURN_ASPI back after a test.
struct Restore {
    std::optional<std::string> aspi;
    fs::path cwd = fs::current_path();
    Restore() {
        if (const char *v = std::getenv("QUARNELBURN_ASPI")) aspi = v;
    }
    ~Restore() {
        fs::current_path(cwd);
        if (aspi)
            ::setenv("QUARNELBURN_ASPI", aspi->c_str(), 1);
        else
            ::unsetenv("QUARNELBURN_ASPI");
    }
};

// This test program lives in the build's bin/, beside libwnaspi32.so.
TEST(VirtualRecorder, UseNamesTheBuildsLibraryAndTheDeviceLayerLoadsIt) {
    Restore restore;
    ::unsetenv("QUARNELBURN_ASPI");
    qbtest::TempDir elsewhere; // no ./libwnaspi32.so to win over the variable
    fs::current_path(elsewhere.path());

    std::string error = "stale";
    ASSERT_TRUE(UseVirtualRecorder(error)) << error;
    EXPECT_EQ(error, "");
    const fs::path expected = ExecutableFolder() / "libwnaspi32.so";
    ASSERT_NE(std::getenv("QUARNELBURN_ASPI"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("QUARNELBURN_ASPI")), expected);

    auto lib = TAspiLibraryTransport::Load(error);
    ASSERT_TRUE(lib) << error;
    EXPECT_EQ(fs::path(lib->Path()), expected);
}

} // namespace

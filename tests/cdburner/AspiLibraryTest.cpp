// Loading an ASPI-style library with dlopen, and selecting it as transport.
#include "AspiTransport.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

using namespace qb;
using namespace qb::test;

namespace {

// LoadFrom is given an explicit path and must bind both entry points: GetASPI32SupportInfo answers
// 0x0101, and a host adapter inquiry sent through SendASPI32Command completes with SS_COMP and a
// count of one adapter filled into the request block.
TEST(AspiLibrary, LoadsAndCallsBothEntryPoints) {
    std::string error;
    auto lib = TAspiLibraryTransport::LoadFrom(QB_FAKE_ASPI_FULL, error);
    ASSERT_TRUE(lib) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(lib->GetASPI32SupportInfo(), 0x0101u);
    TSRB_HAInquiry h{};
    h.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(lib->SendASPI32Command(&h), SS_COMP);
    EXPECT_EQ(h.HA_Count, 1);
}

// The partial library opens but lacks an entry point, so LoadFrom returns null and names the
// missing symbol in the error. Opening a file alone is not enough to accept it.
TEST(AspiLibrary, LibraryWithoutAnEntryPointIsRefused) {
    std::string error;
    auto lib = TAspiLibraryTransport::LoadFrom(QB_FAKE_ASPI_PARTIAL, error);
    EXPECT_FALSE(lib);
    EXPECT_NE(error.find("lacks GetASPI32SupportInfo"), std::string::npos) << error;
}

// Only the presence of some error text is checked, not its wording.
TEST(AspiLibrary, MissingLibrary) {
    std::string error;
    EXPECT_FALSE(TAspiLibraryTransport::LoadFrom("/nonexistent/libwnaspi32.so", error));
    EXPECT_FALSE(error.empty());
}

// A working directory holding a library: it is preferred, and the scan
// finds its drive.
struct InFolder {
    // The working directory is captured before the constructor changes it, so the destructor can
    // return there before removing the folder.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    // Library null: an empty folder.
    explicit InFolder(const char *Library, const char *Name = "libwnaspi32.so") {
        // The process id and the current test's name go into the folder name, so concurrent test
        // processes and successive tests never share a folder.
        dir = std::filesystem::temp_directory_path() /
              ("qb-aspi-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // A null Library leaves the folder empty, which the search cases use to mean that the
        // working directory holds no library.
        if (Library)
            std::filesystem::copy_file(Library, dir / Name,
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(dir);
    }
    ~InFolder() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

TEST(AspiLibrary, SelectedFromTheWorkingDirectory) {
    InFolder here(QB_FAKE_ASPI_FULL);
    TTestDevice d;
    // With no address chosen, the device only takes part in the scan; SetDeviceID later picks the
    // one drive it finds.
    d.Dev.HaId = d.Dev.Target = d.Dev.Lun = kNoDevice;
    ASSERT_TRUE(d.Dev.InitializeASPI()) << InitializeError();
    EXPECT_EQ(ASPILayerName(), "libwnaspi32.so");
    EXPECT_TRUE(d.Dev.ASPIInitialized());
    EXPECT_EQ(d.Dev.Devices, (std::vector<std::string>{"0:1:0,?: FAKELIB DLOPEN DRIVE    0.01"}));
    EXPECT_EQ(d.Lines.front().first, "_InitializeASPI Ok");
    d.Dev.SetDeviceID(d.Dev.Devices[0]);
    EXPECT_EQ(d.Dev.DeviceName, "FAKELIB  DLOPEN DRIVE     0.01");
    EXPECT_TRUE(d.Dev.TestUnitReady(0));
    // Re-initialising keeps the same working-directory library. Deinitialising unloads it, clears
    // the layer name and leaves the device unable to send commands.
    EXPECT_TRUE(_ReInitializeASPI());
    EXPECT_EQ(ASPILayerName(), "libwnaspi32.so");
    EXPECT_TRUE(_DeInitializeASPI());
    EXPECT_FALSE(ASPIDLLLoaded());
    EXPECT_EQ(ASPILayerName(), "");
    EXPECT_FALSE(d.Dev.TestUnitReady(0));
}

TEST(AspiLibrary, BrokenLibraryInTheWorkingDirectorySelectsNoLibrary) {
    InFolder here(QB_FAKE_ASPI_PARTIAL);
    // A success here means some other transport answered, so the broken folder library cannot be
    // observed. The selection is reset with UseTransport(nullptr, "") before skipping, so later
    // tests do not inherit it.
    const bool ok = _InitializeASPI();
    if (ok) {
        // Only when this machine has a pass-through drive or an installed library.
        EXPECT_NE(ASPILayerName(), "");
        UseTransport(nullptr, "");
        GTEST_SKIP() << "another transport is present here";
    }
    EXPECT_NE(InitializeError().find("lacks GetASPI32SupportInfo"), std::string::npos)
        << InitializeError();
    EXPECT_FALSE(ASPIDLLLoaded());
}

// QUARNELBURN_ASPI set (or unset, for null) for one test.
struct AspiVariable {
    std::optional<std::string> saved;
    explicit AspiVariable(const char *Value) {
        // The previous value, or its absence, is kept so the destructor restores the environment
        // exactly, including leaving the variable unset.
        if (const char *v = std::getenv("QUARNELBURN_ASPI")) saved = v;
        if (Value)
            ::setenv("QUARNELBURN_ASPI", Value, 1);
        else
            ::unsetenv("QUARNELBURN_ASPI");
    }
    ~AspiVariable() {
        if (saved)
            ::setenv("QUARNELBURN_ASPI", saved->c_str(), 1);
        else
            ::unsetenv("QUARNELBURN_ASPI");
    }
};

// A libwnaspi32.so that the loader finds by name would answer every search
// that falls through; the failure texts can only be seen without one.
bool LibraryOnTheLoadersPath() {
    std::string error;
    // Passing the bare layer name lets the loader resolve it by its own search; success means a
    // library would answer any search that falls through.
    return TAspiLibraryTransport::LoadFrom(kLibraryLayerName, error) != nullptr;
}

// Which library Load takes: the working directory's, then the one the
// environment names, then the loader's.
struct SearchCase {
    const char *Name;
    const char *InWorkingDirectory; // copied there as libwnaspi32.so; null: none
    const char *Variable;           // QUARNELBURN_ASPI; null: unset
    std::string Loaded;             // Path() of the library taken
};

void PrintTo(const SearchCase &C, std::ostream *Os) {
    *Os << C.Name;
}

class AspiSearchOrder : public ::testing::TestWithParam<SearchCase> {};

TEST_P(AspiSearchOrder, TakesTheFirstUsableLibrary) {
    const SearchCase &c = GetParam();
    InFolder here(c.InWorkingDirectory);
    AspiVariable variable(c.Variable);
    // The error is preset to "stale" so the last check proves that a successful Load clears it.
    std::string error = "stale";
    auto lib = TAspiLibraryTransport::Load(error);
    ASSERT_TRUE(lib) << error;
    // A library taken from the working directory reports "./libwnaspi32.so" as its Path(). One
    // named by the variable reports the path exactly as given.
    EXPECT_EQ(lib->Path(), c.Loaded);
    EXPECT_EQ(error, "");
    EXPECT_EQ(lib->GetASPI32SupportInfo(), 0x0101u); // bound, not just opened
}

// The third case shows that a broken folder library does not end the search; Load goes on to the
// variable's library.
INSTANTIATE_TEST_SUITE_P(Cases, AspiSearchOrder,
                         ::testing::Values(SearchCase{"VariableWhenTheFolderHasNone", nullptr,
                                                      QB_FAKE_ASPI_FULL, QB_FAKE_ASPI_FULL},
                                           SearchCase{"FolderBeforeVariable", QB_FAKE_ASPI_FULL,
                                                      QB_FAKE_ASPI_FULL, "./libwnaspi32.so"},
                                           SearchCase{"VariableWhenTheFolderLibraryIsBroken",
                                                      QB_FAKE_ASPI_PARTIAL, QB_FAKE_ASPI_FULL,
                                                      QB_FAKE_ASPI_FULL}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A bare file name in the variable resolves against the working directory and is reported with a
// "./" prefix.
TEST(AspiLibrary, BareNameInTheVariableIsAFileInTheWorkingDirectory) {
    InFolder here(QB_FAKE_ASPI_FULL, "libvirtualdrives.so");
    AspiVariable variable("libvirtualdrives.so");
    std::string error;
    auto lib = TAspiLibraryTransport::Load(error);
    ASSERT_TRUE(lib) << error;
    EXPECT_EQ(lib->Path(), "./libvirtualdrives.so");
}

// When nothing loads, the error names what the user asked for.
struct FailureCase {
    const char *Name;
    const char *InWorkingDirectory;
    const char *Variable;
    std::vector<std::string> Says; // parts the error must hold
    std::vector<std::string> SaysNot;
};

void PrintTo(const FailureCase &C, std::ostream *Os) {
    *Os << C.Name;
}

class AspiSearchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AspiSearchFailure, ErrorNamesTheLibrariesTried) {
    // Any library the loader finds by name would satisfy these cases, so none of the failure texts
    // could be checked.
    if (LibraryOnTheLoadersPath()) GTEST_SKIP() << "libwnaspi32.so is on the loader's path here";
    const FailureCase &c = GetParam();
    InFolder here(c.InWorkingDirectory);
    AspiVariable variable(c.Variable);
    std::string error;
    EXPECT_FALSE(TAspiLibraryTransport::Load(error));
    for (const std::string &part : c.Says)
        EXPECT_NE(error.find(part), std::string::npos) << "'" << part << "' missing in: " << error;
    for (const std::string &part : c.SaysNot)
        EXPECT_EQ(error.find(part), std::string::npos) << "'" << part << "' in: " << error;
}

// An empty variable counts as unset: the error then names only the default library and never the
// variable. When the folder is empty, its path stays out of the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AspiSearchFailure,
    ::testing::Values(
        FailureCase{"MissingFileInTheVariable",
                    nullptr,
                    "/nonexistent/libwnaspi32.so",
                    {"QUARNELBURN_ASPI: /nonexistent/libwnaspi32.so"},
                    {"./libwnaspi32.so"}},
        FailureCase{"BrokenLibraryInTheVariable",
                    nullptr,
                    QB_FAKE_ASPI_PARTIAL,
                    {"QUARNELBURN_ASPI: ", "lacks GetASPI32SupportInfo"},
                    {}},
        FailureCase{"BrokenFolderLibraryAndMissingVariableFile",
                    QB_FAKE_ASPI_PARTIAL,
                    "/nonexistent/libwnaspi32.so",
                    {"./libwnaspi32.so lacks GetASPI32SupportInfo",
                     "QUARNELBURN_ASPI: /nonexistent/libwnaspi32.so"},
                    {}},
        FailureCase{
            "EmptyVariableIsNotALibrary", nullptr, "", {"libwnaspi32.so"}, {"QUARNELBURN_ASPI"}},
        FailureCase{"NothingAnywhere", nullptr, nullptr, {"libwnaspi32.so"}, {"QUARNELBURN_ASPI"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace

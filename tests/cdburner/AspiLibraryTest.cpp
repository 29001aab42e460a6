// Loading an ASPI-style library with dlopen, and selecting it as transport.
#include "AspiTransport.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace qb;
using namespace qb::test;

namespace {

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

TEST(AspiLibrary, LibraryWithoutAnEntryPointIsRefused) {
    std::string error;
    auto lib = TAspiLibraryTransport::LoadFrom(QB_FAKE_ASPI_PARTIAL, error);
    EXPECT_FALSE(lib);
    EXPECT_NE(error.find("lacks GetASPI32SupportInfo"), std::string::npos) << error;
}

TEST(AspiLibrary, MissingLibrary) {
    std::string error;
    EXPECT_FALSE(TAspiLibraryTransport::LoadFrom("/nonexistent/libwnaspi32.so", error));
    EXPECT_FALSE(error.empty());
}

// A working directory holding a library: it is preferred, and the scan
// finds its drive.
struct InFolder {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path dir;
    explicit InFolder(const char *Library) {
        dir = std::filesystem::temp_directory_path() /
              ("qb-aspi-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(Library, dir / "libwnaspi32.so",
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
    d.Dev.HaId = d.Dev.Target = d.Dev.Lun = kNoDevice;
    ASSERT_TRUE(d.Dev.InitializeASPI()) << InitializeError();
    EXPECT_EQ(ASPILayerName(), "libwnaspi32.so");
    EXPECT_TRUE(d.Dev.ASPIInitialized());
    EXPECT_EQ(d.Dev.Devices, (std::vector<std::string>{"0:1:0,?: FAKELIB DLOPEN DRIVE    0.01"}));
    EXPECT_EQ(d.Lines.front().first, "_InitializeASPI Ok");
    d.Dev.SetDeviceID(d.Dev.Devices[0]);
    EXPECT_EQ(d.Dev.DeviceName, "FAKELIB  DLOPEN DRIVE     0.01");
    EXPECT_TRUE(d.Dev.TestUnitReady(0));
    EXPECT_TRUE(_ReInitializeASPI());
    EXPECT_EQ(ASPILayerName(), "libwnaspi32.so");
    EXPECT_TRUE(_DeInitializeASPI());
    EXPECT_FALSE(ASPIDLLLoaded());
    EXPECT_EQ(ASPILayerName(), "");
    EXPECT_FALSE(d.Dev.TestUnitReady(0));
}

TEST(AspiLibrary, BrokenLibraryInTheWorkingDirectorySelectsNoLibrary) {
    InFolder here(QB_FAKE_ASPI_PARTIAL);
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

} // namespace

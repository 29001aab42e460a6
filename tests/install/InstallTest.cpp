// The install as a packager and a user meet it: `cmake --install` into a
// temporary DESTDIR, then the file list, the desktop entries, metainfo,
// icons and manual pages checked with the desktop's own validators, where
// the program finds its shipped files, and the installed tools run from a
// folder that holds no library.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#if !defined(QB_CMAKE) || !defined(QB_BUILD_DIR) || !defined(QB_SOURCE_DIR) || !defined(QB_PROBE)
#error "QB_CMAKE, QB_BUILD_DIR, QB_SOURCE_DIR and QB_PROBE must be defined"
#endif

namespace fs = std::filesystem;
using qbtest::ReadFile;
using qbtest::Shell;
using qbtest::TempDir;

namespace {

const std::string kAppId = QB_APP_ID;

std::string Quote(const std::string &S) {
    std::string q = "'";
    for (char c : S)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> Words(const std::string &S) {
    std::istringstream in(S);
    std::vector<std::string> w;
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &o, const Outcome &R) {
    return o << "status " << R.status << "\n--- stdout\n" << R.out << "--- stderr\n" << R.err;
}

class InstallTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        root_ = *dir_ / "root";
        installStatus_ = Shell("DESTDIR=" + Quote(root_) + " " + Quote(QB_CMAKE) + " --install " +
                                   Quote(QB_BUILD_DIR) + " --prefix /usr 2>&1",
                               &installLog_);
        for (auto it = fs::recursive_directory_iterator(root_);
             it != fs::recursive_directory_iterator(); ++it)
            if (!it->is_directory()) installed_.insert(fs::relative(it->path(), root_).string());
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        ASSERT_EQ(installStatus_, 0) << installLog_;
        for (const char *tool : {"desktop-file-validate", "appstreamcli", "groff", "readelf",
                                 "isoinfo", "bsdtar", "gzip"})
            ASSERT_TRUE(qbtest::HaveTool(tool)) << tool << " is missing: run scripts/bootstrap";
        work_ = std::make_unique<TempDir>();
        empty_ = work_->MakeDir("empty");
    }

    static std::string usr(const std::string &Rel) { return root_ + "/usr/" + Rel; }

    // Runs Command in Folder with none of the program's variables, no
    // loader path and no preloads from the test's environment, plus Env.
    Outcome run(const std::string &Command, const std::string &Folder,
                const std::string &Env = "") {
        const std::string errFile = *work_ / "stderr";
        Outcome o;
        o.status =
            Shell("cd " + Quote(Folder) +
                      " && env -u QUARNELBURN_ASPI -u QUARNELBURN_DATA"
                      " -u QUARNELBURN_VDRIVE -u QUARNELBURN_SETTINGS -u LD_LIBRARY_PATH"
                      " -u LD_PRELOAD QUARNELBURN_HOME=" +
                      Quote(*work_ / "home") + " " + Env + " " + Command + " 2>" + Quote(errFile),
                  &o.out);
        o.err = ReadFile(errFile);
        return o;
    }
    // An installed tool, from the folder without any library.
    Outcome tool(const std::string &Name, const std::string &Args, const std::string &Env = "") {
        return run(Quote(usr("bin/" + Name)) + " " + Args, empty_, Env);
    }

    // A fresh virtual store whose drives run a thousand times faster than
    // real ones; returns the variable naming it.
    std::string newStore(const std::string &Name) {
        const std::string env = "QUARNELBURN_VDRIVE=" + Quote(*work_ / Name);
        const Outcome o = tool("quarnel-vdrive", "time-scale 0.001", env);
        EXPECT_EQ(o.status, 0) << o;
        return env;
    }

    // A small folder to burn: docs/a.txt and docs/sub/b.bin.
    std::string sourceFolder() {
        work_->Write("src/docs/a.txt", "installed and burnt\n");
        work_->WritePattern("src/docs/sub/b.bin", 70000, 7);
        return *work_ / "src/docs";
    }

    // Burns the source folder, then checks the disc with the tool's own
    // session listing and extraction and with an independent reader.
    void burnAndReadBack(const std::string &Options, const std::string &Env) {
        const std::string src = sourceFolder();
        Outcome o = tool("quarnel-drive", Options + " burn 0:1:0 -V INSTALLED " + Quote(src), Env);
        ASSERT_EQ(o.status, 0) << o;
        o = tool("quarnel-drive", Options + " sessions 0:1:0", Env);
        ASSERT_EQ(o.status, 0) << o;
        EXPECT_NE(o.out.find("a.txt"), std::string::npos) << o;
        EXPECT_NE(o.out.find("b.bin"), std::string::npos) << o;

        const std::string dest = work_->MakeDir("out");
        o = tool("quarnel-drive", Options + " extract 0:1:0 1 docs/sub/b.bin " + Quote(dest), Env);
        ASSERT_EQ(o.status, 0) << o;
        EXPECT_TRUE(ReadFile(dest + "/b.bin") == ReadFile(src + "/sub/b.bin"));

        const std::string image = *work_ / "disc.img";
        o = tool("quarnel-vdrive", "image 0:1:0 " + Quote(image), Env);
        ASSERT_EQ(o.status, 0) << o;
        std::string text;
        ASSERT_EQ(Shell("bsdtar -xOf " + Quote(image) + " docs/a.txt", &text), 0);
        EXPECT_EQ(text, "installed and burnt\n");
    }

    static std::unique_ptr<TempDir> dir_;
    static std::string root_;
    static int installStatus_;
    static std::string installLog_;
    static std::set<std::string> installed_; // relative to root_, right after the install

    std::unique_ptr<TempDir> work_;
    std::string empty_;
};

std::unique_ptr<TempDir> InstallTree::dir_;
std::string InstallTree::root_;
int InstallTree::installStatus_ = -1;
std::string InstallTree::installLog_;
std::set<std::string> InstallTree::installed_;

TEST_F(InstallTree, HoldsExactlyTheExpectedFiles) {
    std::set<std::string> expected = {
        "usr/bin/quarnel-mkiso",
        "usr/bin/quarnel-drive",
        "usr/bin/quarnel-vdrive",
        "usr/lib/quarnelburn/libwnaspi32.so",
        "usr/lib/quarnelburn/libquarnel-vdrive-preload.so",
        "usr/share/applications/" + kAppId + ".desktop",
        "usr/share/applications/" + kAppId + ".Virtual.desktop",
        "usr/share/metainfo/" + kAppId + ".metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
    };
    if (QB_HAVE_PROGRAM) expected.insert("usr/bin/quarnelburn");
    for (const std::string &size : Words(QB_ICON_SIZES))
        expected.insert("usr/share/icons/hicolor/" + size + "x" + size + "/apps/" + kAppId +
                        ".png");
    for (const std::string &page : Words(QB_MAN_PAGES))
        expected.insert("usr/share/man/man1/" + page + ".1.gz");
    // Every shipped file of data/, at the same place below share/quarnelburn.
    const fs::path data = fs::path(QB_SOURCE_DIR) / "data";
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator();
         ++it)
        if (!it->is_directory())
            expected.insert("usr/share/quarnelburn/" + fs::relative(it->path(), data).string());

    std::vector<std::string> missing, unexpected;
    std::set_difference(expected.begin(), expected.end(), installed_.begin(), installed_.end(),
                        std::back_inserter(missing));
    std::set_difference(installed_.begin(), installed_.end(), expected.begin(), expected.end(),
                        std::back_inserter(unexpected));
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});

    // Shipped files arrive unchanged and readable by everyone.
    for (const std::string &f : installed_)
        if (f.rfind("usr/share/quarnelburn/", 0) == 0) {
            const std::string rel = f.substr(std::string("usr/share/quarnelburn/").size());
            EXPECT_TRUE(ReadFile(root_ + "/" + f) == ReadFile((data / rel).string())) << f;
            EXPECT_NE(fs::status(root_ + "/" + f).permissions() & fs::perms::others_read,
                      fs::perms::none)
                << f;
        }
}

TEST_F(InstallTree, VirtualRecorderLibraryStaysOffTheLoadersPath) {
    // The only shared objects are the private ones: a libwnaspi32.so in a
    // folder the loader searches would hide real drives from every user,
    // and the preload library of `quarnel-vdrive exec` is for that command.
    for (const std::string &f : installed_) {
        const std::string name = fs::path(f).filename().string();
        if (name.find(".so") != std::string::npos) {
            EXPECT_EQ(fs::path(f).parent_path().string(), "usr/lib/quarnelburn") << f;
        }
    }
    // Nor does any installed binary carry a search path of its own (into
    // the build folder, or to the private folder).
    for (const std::string &f : installed_) {
        if (f.rfind("usr/bin/", 0) != 0 && f.rfind("usr/lib/", 0) != 0) continue;
        std::string dynamic;
        ASSERT_EQ(Shell("readelf -d " + Quote(root_ + "/" + f), &dynamic), 0) << f;
        EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << f << "\n" << dynamic;
        EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << f << "\n" << dynamic;
    }
    // And it answers through the two entry points the device layer binds.
    std::string symbols;
    ASSERT_EQ(
        Shell("readelf --dyn-syms -W " + Quote(usr("lib/quarnelburn/libwnaspi32.so")), &symbols),
        0);
    for (const char *entry : {" SendASPI32Command", " GetASPI32SupportInfo"})
        EXPECT_NE(symbols.find(entry), std::string::npos) << entry;
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> DesktopKeys(const std::string &Path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(ReadFile(Path));
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        const auto eq = line.find('=');
        if (inGroup && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

TEST_F(InstallTree, DesktopEntriesValidateAndStartTheProgram) {
    struct Entry {
        std::string File;
        std::string Exec;
    };
    for (const Entry &e : {Entry{kAppId + ".desktop", "quarnelburn"},
                           Entry{kAppId + ".Virtual.desktop", "quarnelburn --virtual"}}) {
        const std::string path = usr("share/applications/" + e.File);
        std::string report;
        EXPECT_EQ(Shell("desktop-file-validate " + Quote(path) + " 2>&1", &report), 0) << report;
        EXPECT_EQ(report, "") << e.File;

        auto keys = DesktopKeys(path);
        EXPECT_EQ(keys["Type"], "Application");
        EXPECT_EQ(keys["Exec"], e.Exec);
        EXPECT_EQ(keys["TryExec"], "quarnelburn"); // hidden from menus until the program is there
        EXPECT_EQ(keys["Terminal"], "false");
        EXPECT_EQ(keys["Name"].rfind("QuarnelBurn", 0), 0u) << keys["Name"];
        // The icon is a theme name the install provides at every size.
        EXPECT_EQ(keys["Icon"], kAppId);
        EXPECT_TRUE(fs::exists(usr("share/icons/hicolor/scalable/apps/" + keys["Icon"] + ".svg")));
        EXPECT_TRUE(fs::exists(usr("share/icons/hicolor/48x48/apps/" + keys["Icon"] + ".png")));
    }
}

TEST_F(InstallTree, MetainfoValidatesAndNamesTheInstalledEntry) {
    const std::string path = usr("share/metainfo/" + kAppId + ".metainfo.xml");
    std::string report;
    EXPECT_EQ(Shell("appstreamcli validate --no-net --strict " + Quote(path) + " 2>&1", &report), 0)
        << report;
    // The whole tree, as a software centre reads it: metainfo, desktop entry
    // and icon belong together.
    EXPECT_EQ(
        Shell("appstreamcli validate-tree --no-net --strict " + Quote(root_ + "/usr") + " 2>&1",
              &report),
        0)
        << report;

    const std::string xml = ReadFile(path);
    EXPECT_NE(xml.find("<id>" + kAppId + "</id>"), std::string::npos);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<launchable type=\"desktop-id\">([^<]+)<")));
    EXPECT_TRUE(installed_.count("usr/share/applications/" + m[1].str())) << m[1];
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<release version=\"([^\"]+)\"")));
    EXPECT_EQ(m[1].str(), QB_VERSION);
}

TEST_F(InstallTree, IconPngsHaveTheSizesOfTheirFolders) {
    for (const std::string &size : Words(QB_ICON_SIZES)) {
        const std::string png =
            ReadFile(usr("share/icons/hicolor/" + size + "x" + size + "/apps/" + kAppId + ".png"));
        ASSERT_GE(png.size(), 24u) << size;
        ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << size;
        ASSERT_EQ(png.substr(12, 4), "IHDR") << size;
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i)
                v = v << 8 | static_cast<uint8_t>(png[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), std::stoul(size)) << "width of " << size;
        EXPECT_EQ(be32(20), std::stoul(size)) << "height of " << size;
    }
}

// A manual page as plain text: no wrapping and no hyphenation, so that
// option names stay whole.
std::string ManText(const std::string &Gz, std::string *Warnings = nullptr) {
    std::string text;
    const std::string err = Gz + ".warnings";
    Shell("gzip -dc " + Quote(Gz) + " | groff -man -ww -Tascii -P-cbou -rLL=2000n -rHY=0 2>" +
              Quote(err),
          &text);
    if (Warnings) *Warnings = ReadFile(err);
    fs::remove(err);
    return text;
}

TEST_F(InstallTree, ManPagesRenderWithoutWarnings) {
    for (const std::string &page : Words(QB_MAN_PAGES)) {
        std::string warnings;
        const std::string text = ManText(usr("share/man/man1/" + page + ".1.gz"), &warnings);
        EXPECT_EQ(warnings, "") << page;
        EXPECT_NE(text.find("NAME\n       " + page + " - "), std::string::npos) << page << text;
        for (const char *section : {"SYNOPSIS", "DESCRIPTION", "SEE ALSO"})
            EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos)
                << page << " lacks " << section;
    }
}

// What a tool's --help promises: its options (words starting with "-") and
// its commands (the first word of the lines of its command list, and of the
// deeper-indented lines below them, such as the kinds of fault).
std::set<std::string> HelpTerms(const std::string &Help) {
    std::set<std::string> terms;
    const std::regex option(R"((?:^|[\s\[(|])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto it = std::sregex_iterator(Help.begin(), Help.end(), option);
         it != std::sregex_iterator(); ++it)
        terms.insert((*it)[1]);
    std::istringstream in(Help);
    bool commands = false;
    const std::regex command(R"(^ {2,9}([a-z][a-z-]*)(?: |$))");
    for (std::string line; std::getline(in, line);) {
        if (line == "Commands:") {
            commands = true;
            continue;
        }
        if (line.empty()) commands = false;
        std::smatch m;
        if (commands && std::regex_search(line, m, command)) terms.insert(m[1]);
    }
    return terms;
}

TEST_F(InstallTree, ManPagesDescribeEveryOptionAndCommandOfTheTools) {
    for (const std::string page : {"quarnel-mkiso", "quarnel-drive", "quarnel-vdrive"}) {
        const Outcome help = tool(page, "--help");
        ASSERT_EQ(help.status, 0) << help;
        const std::set<std::string> terms = HelpTerms(help.out);
        ASSERT_GE(terms.size(), 5u) << page << ": too few terms read from\n" << help.out;
        const std::string text = ManText(usr("share/man/man1/" + page + ".1.gz"));
        for (const std::string &term : terms) {
            const std::regex word("(^|[^A-Za-z0-9-])" +
                                  std::regex_replace(term, std::regex("-"), "\\-") +
                                  "([^A-Za-z0-9-]|$)");
            EXPECT_TRUE(std::regex_search(text, word))
                << page << "(1) does not mention " << term << ", which --help shows";
        }
    }
}

TEST_F(InstallTree, ProgramFindsItsShippedFilesInTheInstall) {
    // The probe asks the program's own ProgramFolder code, from an installed
    // bin/ (away from the source tree's data/, which it must not take).
    const std::string probe = usr("bin/quarnel-probe");
    fs::copy_file(QB_PROBE, probe);
    const Outcome o = run(Quote(probe), empty_);
    fs::remove(probe);
    ASSERT_EQ(o.status, 0) << o;
    std::istringstream lines(o.out);
    std::string shipped, folder;
    std::getline(lines, shipped);
    std::getline(lines, folder);
    EXPECT_EQ(shipped, usr("share/quarnelburn/"));
    EXPECT_EQ(folder, *work_ / "home/");

    // The first start copies every shipped file into the program folder,
    // as the user's own, writable copies.
    int copied = 0;
    for (const std::string &f : installed_)
        if (f.rfind("usr/share/quarnelburn/", 0) == 0) {
            const std::string rel = f.substr(std::string("usr/share/quarnelburn/").size());
            const std::string copy = *work_ / ("home/" + rel);
            EXPECT_TRUE(ReadFile(copy) == ReadFile(root_ + "/" + f)) << rel;
            EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_write, fs::perms::none);
            ++copied;
        }
    EXPECT_GT(copied, 0);
}

TEST_F(InstallTree, MkisoWritesAnImageFromAFolderWithoutLibrary) {
    const std::string src = sourceFolder();
    const std::string image = *work_ / "docs.iso";
    const Outcome o = tool("quarnel-mkiso", "-o " + Quote(image) + " -V INSTALLED " + Quote(src));
    ASSERT_EQ(o.status, 0) << o;
    std::string text;
    ASSERT_EQ(Shell("bsdtar -xOf " + Quote(image) + " docs/sub/b.bin", &text), 0);
    EXPECT_TRUE(text == ReadFile(src + "/sub/b.bin")) << text.size() << " bytes read back";
    ASSERT_EQ(Shell("isoinfo -d -i " + Quote(image), &text), 0);
    EXPECT_NE(text.find("Volume id: INSTALLED"), std::string::npos) << text;
}

TEST_F(InstallTree, DriveDoesNotReachTheVirtualDrivesUnasked) {
    // Neither the working directory nor the loader offers a library, so the
    // device layer goes to /dev/srN: the virtual drives stay out of sight.
    const Outcome o = tool("quarnel-drive", "devices", newStore("store"));
    EXPECT_EQ(o.out.find("transport: libwnaspi32.so"), std::string::npos) << o;
    EXPECT_EQ(o.out.find("QUARNEL VIRTUAL"), std::string::npos) << o;
    bool realDrives = false;
    for (int i = 0; i < 27; ++i)
        realDrives |= fs::exists("/dev/sr" + std::to_string(i));
    if (!realDrives) {
        EXPECT_EQ(o.status, 3) << o; // no transport at all
    }
}

TEST_F(InstallTree, DriveBurnsThroughTheLibraryTheEnvironmentNames) {
    const std::string env =
        newStore("store") + " QUARNELBURN_ASPI=" + Quote(usr("lib/quarnelburn/libwnaspi32.so"));
    const Outcome o = tool("quarnel-drive", "devices", env);
    ASSERT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.out, "transport: libwnaspi32.so\n"
                     "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00\n");
    burnAndReadBack("", env);
}

TEST_F(InstallTree, DriveVirtualOptionTakesThePrivateLibrary) {
    const std::string env = newStore("store");
    const Outcome o = tool("quarnel-drive", "--virtual devices", env);
    ASSERT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.out, "transport: libwnaspi32.so\n"
                     "0:1:0,?: QUARNEL VIRTUAL DVD-RW  1.00\n");
    burnAndReadBack("--virtual", env);
}

TEST_F(InstallTree, DriveVirtualOptionWithoutThePrivateLibraryFails) {
    // The same program in a bin/ with no lib/quarnelburn/ beside it.
    const std::string bin = work_->MakeDir("elsewhere/bin");
    fs::copy_file(usr("bin/quarnel-drive"), bin + "/quarnel-drive");
    const Outcome o = run(Quote(bin + "/quarnel-drive") + " --virtual devices", empty_);
    EXPECT_EQ(o.status, 3) << o;
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("quarnel-drive: no virtual recorder library (looked for " +
                         fs::path(*work_ / "elsewhere/lib/quarnelburn/libwnaspi32.so").string()),
              std::string::npos)
        << o;
}

} // namespace

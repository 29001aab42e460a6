/*
 * Exercises the image tree kept by TNCDBurner. Covered are the lone root after ClearAll, each
 * instance owning its own tree, and how CreateDir and InsertFile turn a source name into a long
 * name, a short name and a path. It also covers the name, size and table limits those calls
 * enforce, with the debug messages they log, and how RemoveFile and FindFile keep entry lists,
 * directory tables and the name index consistent. A fixture records every OnDebugMessage call with
 * its level and builds TSearchRec records with a fixed time. Prepare is run to show a tree lays
 * out, and PrepareError and HeaderStream are checked when it refuses.
 */
#include "NCDBurner.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <utime.h>

using namespace qb;

namespace {

// gtest builds the fixture anew for every TEST_F, so each test starts with a fresh TNCDBurner, an
// empty message log and its own temporary directory.
class ImageTreeTest : public ::testing::Test {
protected:
    ImageTreeTest() {
        // Messages and levels are pushed together, so index i of both vectors belongs to the same
        // message and back() of each gives the latest one; the device argument is ignored.
        burner.OnDebugMessage = [this](TSCSIDevice *, const std::string &m, int level) {
            messages.push_back(m);
            levels.push_back(level);
        };
    }

    // Builds the record that InsertFile and CreateDir take, defaulting to a 10-byte archive file;
    // only Name, Size, Attr and Time are filled.
    TSearchRec FileRec(const std::string &name, int64_t size = 10, int32_t attr = faArchive) {
        TSearchRec r;
        r.Name = name;
        r.Size = size;
        r.Attr = attr;
        // A fixed time inside the DOS date range, packed the way file times are stored in the
        // record.
        r.Time = PackDosDateTime(TDateParts{2004, 3, 7, 18, 5, 8, 0});
        return r;
    }

    TNCDBurner burner;
    std::vector<std::string> messages;
    std::vector<int> levels;
    // Gives InsertFile real source files: Write returns the path of the file it made, and
    // operator/ gives the path of a name in the directory, which need not exist.
    qbtest::TempDir tmp;
};

} // namespace

// After ClearAll only the root remains: both the empty path and a lone backslash find it, an
// unknown path gives null, and its Parent points at itself.
TEST_F(ImageTreeTest, EmptyTreeAfterClearAll) {
    ASSERT_TRUE(burner.ClearAll());
    EXPECT_EQ(burner.GetDirsCount(), 0);
    EXPECT_EQ(burner.GetFilesCount(), 0);
    EXPECT_EQ(burner.FindDir(""), burner.RootDir());
    EXPECT_EQ(burner.FindDir("\\"), burner.RootDir());
    EXPECT_EQ(burner.FindDir("\\X"), nullptr);
    const TDEntry *root = burner.RootDir();
    EXPECT_EQ(root->ShortName, "CD_ROOT");
    EXPECT_EQ(root->LongName, "CD Root Directory");
    EXPECT_EQ(root->Path, "\\");
    EXPECT_EQ(root->Parent, root);
    EXPECT_EQ(root->FirstEntry, nullptr);
}

// A second TNCDBurner and a standalone TIsoImage start empty, and this burner's tree is unchanged
// by them, even after both are destroyed at the end of the inner block.
TEST_F(ImageTreeTest, EveryInstanceOwnsItsTree) {
    burner.CreateDir(burner.RootDir(), "Docs", faDirectory);
    EXPECT_EQ(burner.GetDirsCount(), 1);
    {
        TNCDBurner other;
        EXPECT_EQ(other.GetDirsCount(), 0);
        other.CreateDir(other.RootDir(), "Other", faDirectory);
        EXPECT_EQ(burner.FindDir("\\OTHER"), nullptr); // another instance's tree
        EXPECT_EQ(burner.GetDirsCount(), 1);
        TIsoImage image; // an image of its own, beside both
        EXPECT_EQ(image.GetDirsCount(), 0);
        EXPECT_EQ(image.FindDir("\\DOCS"), nullptr);
    }
    ASSERT_NE(burner.FindDir("\\DOCS"), nullptr); // untouched by the other's end
    // ClearAll empties the tree again but leaves a root whose path is still a backslash.
    burner.ClearAll();
    EXPECT_EQ(burner.GetDirsCount(), 0);
    EXPECT_EQ(burner.RootDir()->Path, "\\");
}

// A second CreateDir with a name already present returns the existing node instead of adding one.
// The directory also counts once in GetFilesCount, since it takes an entry in its parent's list.
TEST_F(ImageTreeTest, CreateDirFindsAnExistingDirectory) {
    TDEntry *a = burner.CreateDir(burner.RootDir(), "Docs", faDirectory);
    TDEntry *b = burner.CreateDir(burner.RootDir(), "Docs", faDirectory);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(burner.GetDirsCount(), 1);
    EXPECT_EQ(burner.GetFilesCount(), 1);
    // FindDir accepts a trailing separator and lower-case letters for an upper-case path.
    EXPECT_EQ(burner.FindDir("\\docs\\"), a);
    EXPECT_EQ(burner.CreateDir(burner.RootDir(), "DOCS", faDirectory), a); // paths ignore case
}

// Traced from the table: the long name drops surrounding backslashes, and the path is a backslash
// plus the long name in upper case. The short name is upper case, with a space or any of {, }, ~
// turned into '_', and is cut to 13 characters (MY_FOLDER_NAM). In the last case each two-byte
// character becomes one '_', giving CAF + _ + _ + OL + _, while the path keeps the original bytes.
TEST_F(ImageTreeTest, CreateDirNames) {
    struct Case {
        const char *name, *longName, *shortName, *path;
    } cases[] = {
        {"\\my folder name\\", "my folder name", "MY_FOLDER_NAM", "\\MY FOLDER NAME"},
        {"short", "short", "SHORT", "\\SHORT"},
        {"a{b}~c", "a{b}~c", "A_B__C", "\\A{B}~C"}, // {, } and ~ are above 122
        {"caf\xC3\xA9 ol\xC3\xA9", "caf\xC3\xA9 ol\xC3\xA9", "CAF__OL_",
         "\\CAF\xC3\xA9 OL\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDEntry *d = burner.CreateDir(burner.RootDir(), c.name, faDirectory);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->LongName, c.longName);
        EXPECT_EQ(d->ShortName, c.shortName);
        EXPECT_EQ(d->Path, c.path);
        EXPECT_EQ(d->Parent, burner.RootDir());
    }
    // A nested path is the parent's path, a backslash and the upper-cased child name.
    TDEntry *sub = burner.CreateDir(burner.FindDir("\\SHORT"), "Inner", faDirectory);
    EXPECT_EQ(sub->Path, "\\SHORT\\INNER");
    EXPECT_EQ(burner.FindDir("\\short\\inner"), sub);
}

// This overload reports with a number: 1 when the file goes in, 0 for a destination that does not
// exist (logged at level 4), and -1 for a missing source, which is not logged.
TEST_F(ImageTreeTest, InsertFileFromTheFileSystem) {
    const std::string readme = tmp.Write("README", "hello");
    EXPECT_EQ(burner.InsertFile("\\", readme, false), 1);
    // A name without an extension is stored with a trailing dot, and FindFile matches it without
    // regard to case.
    TFEntry *e = burner.FindFile(burner.RootDir(), "readme.");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->LongName, "README.");
    EXPECT_EQ(e->ShortName, "README.");
    EXPECT_EQ(e->SourcePath, readme);
    EXPECT_EQ(e->FileSize, 5);
    EXPECT_EQ(e->FileSizeJ, 5);
    EXPECT_FALSE(e->Imported);

    EXPECT_EQ(burner.InsertFile("\\NOWHERE", readme, false), 0);
    EXPECT_EQ(messages.back(), "INVALID DESTINATION PATH");
    EXPECT_EQ(levels.back(), 4);
    const size_t before = messages.size();
    EXPECT_EQ(burner.InsertFile("\\", tmp / "missing.txt", false), -1);
    EXPECT_EQ(messages.size(), before); // no message for a missing source
}

// A modification time of 0 lies before the first DOS date. InsertFile still accepts the file but
// stores its year as 1980, and Prepare then lays the image out.
TEST_F(ImageTreeTest, FileDatesOutsideTheDosRangeAreClampedNotFatal) {
    const std::string old = tmp.Write("old.txt", "x");
    struct utimbuf t {
        0, 0
    }; // 1970-01-01, common on Linux
    ASSERT_EQ(::utime(old.c_str(), &t), 0);
    ASSERT_EQ(burner.InsertFile("\\", old, false), 1);
    TFEntry *e = burner.FindFile(burner.RootDir(), "old.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(DecodeDateTime(e->DateTime).Year, 1980);
    burner.Prepare(true, nullptr); // lays out without complaint
    EXPECT_EQ(burner.ImageSize, 27);
}

// Without ReplaceFile, a second file whose name differs only in case is refused, and the first
// keeps its source.
TEST_F(ImageTreeTest, DuplicateNamesAndReplaceFile) {
    TDEntry *root = burner.RootDir();
    ASSERT_TRUE(burner.InsertFile(root, FileRec("a.txt", 10), "/src/one", 0, false));
    EXPECT_FALSE(burner.InsertFile(root, FileRec("A.TXT", 20), "/src/two", 0, false));
    EXPECT_EQ(burner.GetFilesCount(), 1);
    EXPECT_EQ(burner.FindFile(root, "a.txt")->SourcePath, "/src/one");

    // With ReplaceFile on, the same TFEntry is refilled from the new record. Pointers to it stay
    // valid, it takes the new name's letters, and it keeps its place at the head of the list ahead
    // of b.txt.
    burner.ReplaceFile = true;
    TFEntry *first = burner.FindFile(root, "a.txt");
    ASSERT_TRUE(burner.InsertFile(root, FileRec("b.txt"), "/src/b", 0, false));
    ASSERT_TRUE(burner.InsertFile(root, FileRec("A.TXT", 20), "/src/two", 0, false));
    EXPECT_EQ(burner.GetFilesCount(), 2);
    EXPECT_EQ(burner.FindFile(root, "a.txt"), first); // refilled in place
    EXPECT_EQ(first->SourcePath, "/src/two");
    EXPECT_EQ(first->FileSize, 20);
    EXPECT_EQ(first->LongName, "A.TXT");
    EXPECT_EQ(root->FirstEntry, first); // keeps its place in the list
    EXPECT_EQ(first->Next->LongName, "b.txt");

    // A directory is never replaced by a file of the same name.
    burner.CreateDir(root, "Docs", faDirectory);
    // Even with ReplaceFile on, a file named like an existing directory is refused; the entry
    // found as DOCS still carries its Dir pointer.
    EXPECT_FALSE(burner.InsertFile(root, FileRec("docs", 1), "/src/docs", 0, false));
    EXPECT_NE(burner.FindFile(root, "DOCS")->Dir, nullptr);
}

TEST_F(ImageTreeTest, LongNamesAndTheAddFileEvent) {
    TDEntry *root = burner.RootDir();
    const std::string name130 = std::string(126, 'n') + ".txt";
    // 130 characters is over the 108 a Joliet file record allows (see RecordLengthLimits), so with
    // no OnAddFile handler the file is refused.
    EXPECT_FALSE(burner.InsertFile(root, FileRec(name130), "/src/long", 0, false));

    // The handler sees the candidate and may rename it and clear Skip.
    std::string seenLong, seenShort;
    bool seenSkip = false;
    // The handler receives the candidate names with skip already true for the too-long name. It
    // may rewrite both names and clear skip; InsertFile then stores the rewritten names and
    // upper-cases the short one.
    burner.OnAddFile = [&](TNCDBurner *, const std::string &, std::string &longName,
                           std::string &shortName, TDateTime &, int32_t, int64_t, bool &skip) {
        seenLong = longName;
        seenShort = shortName;
        seenSkip = skip;
        longName = "renamed.txt";
        shortName = "renamed.txt";
        skip = false;
    };
    EXPECT_TRUE(burner.InsertFile(root, FileRec(name130), "/src/long", 0, false));
    EXPECT_EQ(seenLong, name130);
    EXPECT_TRUE(seenSkip);
    const TFEntry *e = burner.FindFile(root, "renamed.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ShortName, "RENAMED.TXT");

    // Clearing Skip cannot let a record longer than 255 bytes through.
    burner.OnAddFile = [](TNCDBurner *, const std::string &, std::string &, std::string &,
                          TDateTime &, int32_t, int64_t, bool &skip) { skip = false; };
    messages.clear();
    // With skip cleared but the names unchanged, the length check still refuses the entry. Exactly
    // one level-3 message is logged, naming the source path.
    EXPECT_FALSE(burner.InsertFile(root, FileRec(name130), "/src/long", 0, false));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "NAME TOO LONG FOR A DIRECTORY RECORD /src/long");
    EXPECT_EQ(levels[0], 3);
}

// Traced for files: 104 f's plus .txt is 108 characters, and 33 + 2*110 + 1 = 254 fits, while 109
// characters give 256. For directories, 110 characters give 33 + 220 + 1 = 254 and 111 give 256.
TEST_F(ImageTreeTest, RecordLengthLimits) {
    // Joliet: 33 + 2*(n+2) + 1 <= 255 for a file, 33 + 2n + 1 for a directory.
    TDEntry *root = burner.RootDir();
    const std::string f108 = std::string(104, 'f') + ".txt";
    const std::string f109 = std::string(105, 'f') + ".txt";
    EXPECT_TRUE(burner.InsertFile(root, FileRec(f108), "", 0, false));
    EXPECT_FALSE(burner.InsertFile(root, FileRec(f109), "", 0, false));
    // Characters, not bytes: 108 two-byte characters still fit.
    std::string wide;
    // 104 copies of a two-byte character are 208 bytes but 104 characters, so with .txt the name
    // counts as 108 and fits.
    for (int i = 0; i < 104; ++i)
        wide += "\xC3\xA9";
    EXPECT_TRUE(burner.InsertFile(root, FileRec(wide + ".txt"), "", 0, false));

    TSearchRec d;
    d.Attr = faDirectory;
    d.Name = std::string(110, 'd');
    EXPECT_NE(burner.CreateDir(root, d), nullptr);
    d.Name = std::string(111, 'd');
    EXPECT_EQ(burner.CreateDir(root, d), nullptr);
    EXPECT_EQ(messages.back().rfind("NAME TOO LONG FOR A DIRECTORY RECORD", 0), 0u);

    // Every record laid out stays within its one-byte length.
    burner.Prepare(true, nullptr);
    // The Joliet root directory size comes out as a whole number of 2048-byte sectors.
    EXPECT_EQ(burner.RootDir()->DirSizeJ % 2048, 0);
}

// Without Joliet only the ISO 9660 record counts: names up to 127 characters
// fit (33 + 127 + 2 bytes), and only the 128-character rule refuses.
TEST_F(ImageTreeTest, RecordLengthLimitsWithoutJoliet) {
    burner.JolietFileSystem = false;
    TDEntry *root = burner.RootDir();
    // Each case gives the name's length in characters, counting .txt for files, whether it is a
    // folder, and whether CreateDir or InsertFile should accept it.
    struct Case {
        size_t chars;
        bool directory;
        bool fits;
    } cases[] = {{109, false, true},  {120, false, true}, {127, false, true},
                 {128, false, false}, {111, true, true},  {127, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.chars) + (c.directory ? " folder" : " file"));
        if (c.directory) {
            TSearchRec d;
            d.Attr = faDirectory;
            d.Name = std::string(c.chars, 'd');
            EXPECT_EQ(burner.CreateDir(root, d) != nullptr, c.fits);
        } else {
            const std::string name = std::string(c.chars - 4, 'f') + ".txt";
            EXPECT_EQ(burner.InsertFile(root, FileRec(name), "", 0, false), c.fits);
        }
    }
    burner.Prepare(true, nullptr);
    // After layout, each root entry's short name still fits a one-byte record length, counting two
    // extra bytes for files only.
    for (const TFEntry *e = root->FirstEntry; e; e = e->Next)
        EXPECT_LE(33 + e->ShortName.size() + (e->Dir ? 0 : 2) + 1, 255u);

    // Switched to Joliet afterwards, no image with such a record is laid out:
    // the layout is refused, naming the first entry, and the tree is left
    // as it was.
    burner.JolietFileSystem = true;
    // Counted before the refused layout, to show that Prepare removes nothing when it refuses.
    const int entries = burner.GetFilesCount() + burner.GetDirsCount();
    EXPECT_FALSE(burner.Prepare(true, nullptr));
    // The first offending entry is the 109-character file, one over the 108 Joliet allows; the
    // path in the message uses forward slashes.
    EXPECT_EQ(burner.PrepareError,
              "NAME TOO LONG FOR A JOLIET RECORD: /" + std::string(105, 'f') + ".txt");
    // A refused layout leaves no header bytes.
    EXPECT_TRUE(burner.HeaderStream.empty());
    EXPECT_EQ(burner.GetFilesCount() + burner.GetDirsCount(), entries);
    EXPECT_NE(burner.FindFile(root, std::string(105, 'f') + ".txt"), nullptr);
    // Inside a folder the path says where.
    burner.ClearAll();
    burner.JolietFileSystem = false;
    TDEntry *sub = burner.CreateDir(burner.RootDir(), "sub", faDirectory);
    ASSERT_NE(sub, nullptr);
    // A 120-character name inside a folder, so the error path carries the folder name.
    ASSERT_TRUE(burner.InsertFile(sub, FileRec(std::string(116, 'g') + ".txt"), "", 0, false));
    burner.JolietFileSystem = true;
    EXPECT_FALSE(burner.Prepare(true, nullptr));
    EXPECT_EQ(burner.PrepareError,
              "NAME TOO LONG FOR A JOLIET RECORD: /sub/" + std::string(116, 'g') + ".txt");
    // Without the long name the image is laid out, every record within 255 bytes.
    ASSERT_TRUE(burner.RemoveFile("\\sub", std::string(116, 'g') + ".txt"));
    // The failure text is streamed into the assertion, so an unexpected refusal shows why.
    EXPECT_TRUE(burner.Prepare(true, nullptr)) << burner.PrepareError;
    EXPECT_FALSE(burner.HeaderStream.empty());
}

// A file of 4 GiB or more goes in (recorded in several extents); one no
// disc could hold does not.
TEST_F(ImageTreeTest, FilesOf4GiBGoInAndFilesOfATerabyteDoNot) {
    TDEntry *root = burner.RootDir();
    // 0xFFFFFFFF bytes and exactly 4 GiB are both accepted; 2^40 bytes is refused and logged with
    // the source path.
    EXPECT_TRUE(burner.InsertFile(root, FileRec("max.bin", 0xFFFFFFFFLL), "/src/max", 0, false));
    EXPECT_TRUE(burner.InsertFile(root, FileRec("big.bin", 0x100000000LL), "/src/big", 0, false));
    EXPECT_FALSE(
        burner.InsertFile(root, FileRec("huge.bin", int64_t{1} << 40), "/src/huge", 0, false));
    EXPECT_EQ(messages.back(), "FILE TOO LARGE FOR AN IMAGE (1 TB OR MORE) /src/huge");
    EXPECT_EQ(burner.GetFilesCount(), 2);
}

// The loop makes MaxDirectories - 1 directories, which GetDirsCount shows as 8190. The next
// CreateDir fails with a level-3 message naming 8191, so the root takes the last place. Each
// directory already holds an entry, so file filling starts at GetFilesCount and stops at 65535.
TEST_F(ImageTreeTest, TableLimits) {
    TDEntry *root = burner.RootDir();
    for (int i = 1; i < MaxDirectories; ++i)
        ASSERT_NE(burner.CreateDir(root, "d" + std::to_string(i), faDirectory), nullptr) << i;
    EXPECT_EQ(burner.GetDirsCount(), 8190);
    EXPECT_EQ(burner.CreateDir(root, "one too many", faDirectory), nullptr);
    EXPECT_EQ(messages.back(), "MAXIMUM DIRECTORIES CAN BE 8191");
    EXPECT_EQ(levels.back(), 3);
    EXPECT_EQ(burner.GetDirsCount(), 8190);

    const int filesNow = burner.GetFilesCount();
    for (int i = filesNow; i < MaxEntries; ++i)
        ASSERT_TRUE(burner.InsertFile(root, FileRec("f" + std::to_string(i) + ".x"), "", 0, false));
    EXPECT_EQ(burner.GetFilesCount(), 65535);
    EXPECT_FALSE(burner.InsertFile(root, FileRec("last.x"), "", 0, false));
    EXPECT_EQ(messages.back(), "MAXIMUM FILES CAN BE 65535");
    EXPECT_EQ(burner.GetFilesCount(), 65535);

    // A directory needs an entry too: with the entry table full none is made.
    ASSERT_TRUE(burner.RemoveFile("\\", "d1"));
    ASSERT_TRUE(burner.InsertFile(root, FileRec("fill.x"), "", 0, false));
    EXPECT_EQ(burner.CreateDir(root, "no entry left", faDirectory), nullptr);
    EXPECT_EQ(messages.back(), "MAXIMUM FILES CAN BE 65535");
    EXPECT_EQ(burner.GetDirsCount(), 8189);
}

TEST_F(ImageTreeTest, DebugLinesOfTheBuilderFollowDoDebug) {
    // With DoDebug off, the failing insert still returns 0 but no message reaches OnDebugMessage.
    burner.DoDebug = false;
    EXPECT_EQ(burner.InsertFile("\\NOWHERE", "/x", false), 0);
    EXPECT_TRUE(messages.empty());
}

// Builds A\B\C beside Keep, with one file at each of three levels; GetFilesCount includes the four
// directories, giving 7.
TEST_F(ImageTreeTest, RemoveFileTakesTheWholeSubtree) {
    TDEntry *root = burner.RootDir();
    TDEntry *a = burner.CreateDir(root, "A", faDirectory);
    TDEntry *b = burner.CreateDir(a, "B", faDirectory);
    burner.CreateDir(b, "C", faDirectory);
    burner.CreateDir(root, "Keep", faDirectory);
    burner.InsertFile(b, FileRec("deep.txt"), "", 0, false);
    burner.InsertFile(a, FileRec("mid.txt"), "", 0, false);
    burner.InsertFile(root, FileRec("top.txt"), "", 0, false);
    ASSERT_EQ(burner.GetDirsCount(), 4);
    ASSERT_EQ(burner.GetFilesCount(), 7);

    // Removing A by a lower-case name also removes B, C, deep.txt and mid.txt. Dirs and both path
    // tables shrink to the root and Keep.
    ASSERT_TRUE(burner.RemoveFile("\\", "a"));
    EXPECT_EQ(burner.GetDirsCount(), 1);  // A, B, C gone
    EXPECT_EQ(burner.GetFilesCount(), 2); // Keep and top.txt remain
    EXPECT_EQ(burner.FindDir("\\A"), nullptr);
    EXPECT_EQ(burner.FindDir("\\A\\B"), nullptr);
    const TImageTree &tree = burner.Image().Tree();
    EXPECT_EQ(tree.Dirs.size(), 2u);
    EXPECT_EQ(tree.PathTable.size(), 2u);
    EXPECT_EQ(tree.PathTableJ.size(), 2u);
    EXPECT_EQ(tree.Dirs[1]->LongName, "Keep");
    EXPECT_EQ(root->FirstEntry->LongName, "Keep");
    EXPECT_EQ(root->FirstEntry->Next->LongName, "top.txt");
    EXPECT_EQ(root->FirstEntry->Next->Next, nullptr);

    // The list's tail is right after removing its last entry.
    ASSERT_TRUE(burner.RemoveFile("\\", "top.txt"));
    // new.txt is appended right after Keep, so the list's tail moved back when top.txt was
    // removed.
    ASSERT_TRUE(burner.InsertFile(root, FileRec("new.txt"), "", 0, false));
    EXPECT_EQ(root->FirstEntry->Next->LongName, "new.txt");
    // RemoveFile returns false both for a name no longer present and for a directory that does not
    // exist.
    EXPECT_FALSE(burner.RemoveFile("\\", "top.txt"));
    EXPECT_FALSE(burner.RemoveFile("\\NONE", "x"));
}

TEST_F(ImageTreeTest, FindFileReturnsTheFirstOfEqualNames) {
    TDEntry *root = burner.RootDir();
    // README is recorded as "README."; a second README is not found under
    // its own name first, so two entries of one name can exist.
    ASSERT_TRUE(burner.InsertFile(root, FileRec("README", 1), "/one", 0, false));
    ASSERT_TRUE(burner.InsertFile(root, FileRec("README", 2), "/two", 0, false));
    // FindFile returns the earlier of the two equal names until that one is removed.
    EXPECT_EQ(burner.FindFile(root, "readme.")->SourcePath, "/one");
    ASSERT_TRUE(burner.RemoveFile("\\", "README."));
    EXPECT_EQ(burner.FindFile(root, "readme.")->SourcePath, "/two");
}

// Names found, refused and freed again as entries come and go, in numbers
// that make the directory's index grow and reuse the places of removed ones.
TEST_F(ImageTreeTest, TheNameIndexFollowsInsertsAndRemovals) {
    TDEntry *root = burner.RootDir();
    TDEntry *dir = burner.CreateDir(root, "Many", faDirectory);
    // Keys are lower case; insert expects InsertFile to succeed exactly when the name is absent
    // from the model, and records the source only then.
    std::map<std::string, std::string> model; // name -> source path of the entry found
    auto insert = [&](const std::string &name, const std::string &source) {
        const bool added = burner.InsertFile(dir, FileRec(name), source, 0, false);
        EXPECT_EQ(added, model.count(name) == 0) << name;
        if (added) model[name] = source;
    };
    // 3000 names fill the index. Every third is then removed, one name is added and removed 2000
    // times, and every sixth is put back with a /b source. All of those are among the removed
    // names, since multiples of six are multiples of three.
    for (int i = 0; i < 3000; ++i)
        insert("n" + std::to_string(i) + ".x", "/a" + std::to_string(i));
    // The same name in other letters is refused.
    EXPECT_FALSE(burner.InsertFile(dir, FileRec("N7.X"), "/refused", 0, false));
    for (int i = 0; i < 3000; i += 3) {
        const std::string name = "n" + std::to_string(i) + ".x";
        ASSERT_TRUE(burner.RemoveFile(dir->Path, name));
        model.erase(name);
    }
    for (int round = 0; round < 2000; ++round) {
        insert("churn.x", "/c" + std::to_string(round));
        ASSERT_TRUE(burner.RemoveFile(dir->Path, "CHURN.X"));
        model.erase("churn.x");
    }
    for (int i = 0; i < 3000; i += 6)
        insert("n" + std::to_string(i) + ".x", "/b" + std::to_string(i));
    // Each of the 3000 names is checked both ways: an absent name must not be found, and a present
    // one must lead to the source the model holds.
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "n" + std::to_string(i) + ".x";
        const TFEntry *e = burner.FindFile(dir, name);
        auto it = model.find(name);
        if (it == model.end()) {
            EXPECT_EQ(e, nullptr) << name;
        } else {
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->SourcePath, it->second);
        }
    }
    // The directory list must hold exactly as many entries as the model, so no removed entry stays
    // linked and no inserted one is missing.
    size_t listed = 0;
    for (const TFEntry *e = dir->FirstEntry; e; e = e->Next)
        ++listed;
    EXPECT_EQ(listed, model.size());
}

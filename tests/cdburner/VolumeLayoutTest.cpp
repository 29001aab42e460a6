/*
 * Checks where TNCDBurner puts each part of an ISO 9660 image, with or without Joliet, by reading
 * the sector fields that Prepare or LayOut fills in. Each test builds a fresh burner and adds
 * entries through InsertFile or CreateDir. It then lays the image out and compares positions,
 * sizes and the generated HeaderStream. Positions are absolute sectors, so a session start shifts
 * every one of them but leaves ImageSize alone. Other tests check how directory records pack into
 * 2048-byte sectors, how the path table is ordered and numbered, and that laying out twice gives
 * identical bytes.
 */
#include "NCDBurner.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Builds an archive-file entry of the given size with a fixed DOS timestamp, so records differ
// only by name and size.
TSearchRec File(const std::string &name, int64_t size) {
    TSearchRec r;
    r.Name = name;
    r.Size = size;
    r.Attr = faArchive;
    r.Time = PackDosDateTime(TDateParts{2004, 3, 7, 18, 5, 8, 0});
    return r;
}

// Expected sector numbers, in the order ExpectPositions compares them; zero marks a Joliet
// structure that is not laid out.
struct Positions {
    uint32_t pathL, pathM, pathLJ, pathMJ, dirs, dirsJ, firstFile;
    int64_t end, imageSize;
};

void ExpectPositions(const TNCDBurner &b, const Positions &p) {
    EXPECT_EQ(b.PathTableL, p.pathL);
    EXPECT_EQ(b.PathTableM, p.pathM);
    EXPECT_EQ(b.PathTableLJ, p.pathLJ);
    EXPECT_EQ(b.PathTableMJ, p.pathMJ);
    EXPECT_EQ(b.DirRecordsStart, p.dirs);
    EXPECT_EQ(b.DirRecordsStartJ, p.dirsJ);
    EXPECT_EQ(b.FirstFileSector, p.firstFile);
    EXPECT_EQ(b.EndSector, p.end);
    EXPECT_EQ(b.ImageSize, p.imageSize);
}

} // namespace

// With Joliet and nothing added: sectors 16 and 17 hold the primary descriptor, 18 the Joliet one
// and 19 the terminator. Sectors 20 to 23 hold the four path tables and 24 and 25 the two root
// directories, so file data would start at 26.
TEST(VolumeLayout, RootOnlyImage) {
    TNCDBurner b;
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.SessionStart, 0u);
    EXPECT_EQ(b.PathTableSize, 10);
    EXPECT_EQ(b.PathTableSizeJ, 10);
    EXPECT_EQ(b.DirRecordsSize, 2048);
    EXPECT_EQ(b.DirRecordsSizeJ, 2048);
    ExpectPositions(b, {20, 21, 22, 23, 24, 25, 26, 26, 26});
    // GetImageSize gives 300 while WritePostGap is set and the 26 laid-out sectors once it is
    // cleared.
    EXPECT_EQ(b.GetImageSize(), 300);
    b.WritePostGap = false;
    EXPECT_EQ(b.GetImageSize(), 26);
    EXPECT_EQ(b.HeaderStream.size(), 26u * 2048);
    EXPECT_TRUE(b.DoDebug);
}

TEST(VolumeLayout, RootOnlyWithoutJoliet) {
    TNCDBurner b;
    b.JolietFileSystem = false;
    b.Prepare(true, nullptr);
    // Without Joliet, the primary path tables follow the terminator at 19 and 20, the root lies at
    // 21 and files start at 22; the Joliet fields stay 0.
    ExpectPositions(b, {19, 20, 0, 0, 21, 0, 22, 22, 22});
    EXPECT_EQ(b.HeaderStream.size(), 22u * 2048);
}

TEST(VolumeLayout, SessionStartMovesEveryPosition) {
    TNCDBurner b;
    // LayOut takes the session's first sector, and each position becomes that sector plus its
    // root-only value, while ImageSize and the header stream stay 26 sectors.
    b.LayOut(20000);
    ExpectPositions(b, {20020, 20021, 20022, 20023, 20024, 20025, 20026, 20026, 26});
    EXPECT_EQ(b.HeaderStream.size(), 26u * 2048);
}

TEST(VolumeLayout, FileSectors) {
    TNCDBurner b;
    // Each file takes its size rounded up to whole 2048-byte sectors (0, 1, 1, 2, 2). Its extent
    // is the sum of the sectors taken before it, counted from FirstFileSector, so the empty file
    // and the 1-byte file both sit at 0.
    const int64_t sizes[] = {0, 1, 2048, 2049, 3000};
    const int32_t extents[] = {0, 0, 1, 2, 4};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(b.InsertFile(b.RootDir(), File("f" + std::to_string(i) + ".bin", sizes[i]),
                                 "/src", 0, false));
    // An entry given no source path but sector 777 is marked Imported, keeps that extent and adds
    // nothing to FileSectors.
    TSearchRec imported = File("old.bin", 5000);
    ASSERT_TRUE(b.InsertFile(b.RootDir(), imported, "", 777, false));
    b.Prepare(true, nullptr);
    int i = 0;
    for (const TFEntry *e = b.RootDir()->FirstEntry; e && i < 5; e = e->Next, ++i) {
        SCOPED_TRACE(e->LongName);
        EXPECT_EQ(e->Extent, extents[i]);
        // The Joliet hierarchy points at the same data, so its extents and sizes match the ISO
        // ones.
        EXPECT_EQ(e->ExtentJ, extents[i]);
        EXPECT_EQ(e->FileSizeJ, sizes[i]);
    }
    const TFEntry *old = b.FindFile(b.RootDir(), "old.bin");
    EXPECT_TRUE(old->Imported);
    EXPECT_EQ(old->Extent, 777);
    EXPECT_EQ(b.FileSectors, 6u); // 0 + 1 + 1 + 2 + 2; imported data takes none
    EXPECT_EQ(b.EndSector, b.FirstFileSector + 6);
}

TEST(VolumeLayout, DirectoryRecordsFillSectors) {
    // "." and ".." take 68 bytes; a file named like "F0000000.TXT" (12 chars,
    // identifier 14, record 48) fits 41 times in the remaining 1980 bytes,
    // leaving 12 bytes.  A record of 44 bytes (identifier 10, 8-char name)
    // then no longer fits.
    struct Case {
        int files48;
        int64_t dirSize;
    } cases[] = {{0, 2048}, {41, 2048}, {42, 4096}};
    for (const Case &c : cases) {
        TNCDBurner b;
        b.JolietFileSystem = false;
        for (int i = 0; i < c.files48; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%07d.TXT", i);
            ASSERT_TRUE(b.InsertFile(b.RootDir(), File(name, 1), "", 0, false));
        }
        b.Prepare(true, nullptr);
        EXPECT_EQ(b.RootDir()->DirSize, c.dirSize) << c.files48;
    }

    // Exactly 2048 bytes: 68 + 41*48 = 2036, plus one record of 12 bytes is
    // impossible (minimum 34), so fill with 40*48 = 1920 + 60 (identifier 26,
    // name of 24 characters + ";1") = 2048.
    TNCDBurner b;
    b.JolietFileSystem = false;
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07d.TXT", i);
        b.InsertFile(b.RootDir(), File(name, 1), "", 0, false);
    }
    b.InsertFile(b.RootDir(), File("ABCDEFGHIJKLMNOPQRST.TXT", 1), "", 0, false);
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.RootDir()->DirSize, 2048);
    // ClearAll empties the tree, so the same burner can be filled and laid out again.
    b.ClearAll();
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07d.TXT", i);
        b.InsertFile(b.RootDir(), File(name, 1), "", 0, false);
    }
    b.InsertFile(b.RootDir(), File("ABCDEFGHIJKLMNOPQRST.TXT", 1), "", 0, false);
    // After the first sector is filled exactly, the 40-byte record of X.TXT has no room there and
    // the root grows to 4096.
    b.InsertFile(b.RootDir(), File("X.TXT", 1), "", 0, false);
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.RootDir()->DirSize, 4096);
    // The first sector's end is zero; the last record starts the second sector.
    const size_t rootAt = static_cast<size_t>(b.DirRecordsStart) * 2048;
    EXPECT_EQ(b.HeaderStream[rootAt + 2048], 40); // X.TXT;1: 33 + 7
    EXPECT_EQ(b.HeaderStream[rootAt + 2048 + 33], 'X');
}

TEST(VolumeLayout, PathTableOrderAndCreationOrder) {
    TNCDBurner b;
    TDEntry *B = b.CreateDir(b.RootDir(), "B", faDirectory);
    TDEntry *A = b.CreateDir(b.RootDir(), "A", faDirectory);
    TDEntry *C = b.CreateDir(A, "C", faDirectory);
    b.Prepare(true, nullptr);
    const TImageTree &t = b.Image().Tree();
    // The path table sorts by level, then by name, so A comes before B. Number is the 1-based
    // position in that table, which gives A 2, B 3 and C 4.
    ASSERT_EQ(t.PathTable.size(), 4u);
    EXPECT_EQ(t.PathTable[0], b.RootDir());
    EXPECT_EQ(t.PathTable[1], A);
    EXPECT_EQ(t.PathTable[2], B);
    EXPECT_EQ(t.PathTable[3], C);
    // The Joliet path table holds the same directories in the same order.
    EXPECT_EQ(t.PathTableJ, t.PathTable);
    EXPECT_EQ(A->Number, 2);
    EXPECT_EQ(B->Number, 3);
    EXPECT_EQ(C->Number, 4);
    // Records lie in creation order: root, B, A, C.
    EXPECT_EQ(b.RootDir()->DirSector, 0);
    EXPECT_EQ(B->DirSector, 1);
    EXPECT_EQ(A->DirSector, 2);
    EXPECT_EQ(C->DirSector, 3);
}

TEST(VolumeLayout, PathTableOrderByLevelParentAndName) {
    TNCDBurner b;
    TDEntry *root = b.RootDir();
    TDEntry *z = b.CreateDir(root, "Z", faDirectory);
    TDEntry *m = b.CreateDir(root, "M", faDirectory);
    TDEntry *zb = b.CreateDir(z, "B", faDirectory);
    TDEntry *za = b.CreateDir(z, "AB", faDirectory);
    TDEntry *zaa = b.CreateDir(z, "A", faDirectory); // a prefix sorts first
    TDEntry *mq = b.CreateDir(m, "Q", faDirectory);
    TDEntry *deep = b.CreateDir(zaa, "DEEP", faDirectory);
    b.Prepare(true, nullptr);
    // Level one sorts M before Z. Level two groups children by their parent's number: M's child Q
    // first, then Z's children by name. DEEP is alone at level three.
    const std::vector<TDEntry *> expect = {root, m, z, mq, zaa, za, zb, deep};
    EXPECT_EQ(b.Image().Tree().PathTable, expect);
    for (size_t i = 1; i < expect.size(); ++i) // parents' numbers never decrease
        EXPECT_LE(expect[i - 1]->Parent->Number, expect[i]->Parent->Number);
}

TEST(VolumeLayout, SiblingsWithOneShortNameKeepCreationOrder) {
    TNCDBurner b;
    // Both give the short name LONGDIRECTORY (13 characters).
    TDEntry *second = b.CreateDir(b.RootDir(), "longdirectoryname2", faDirectory);
    TDEntry *first = b.CreateDir(b.RootDir(), "longdirectoryname1", faDirectory);
    ASSERT_EQ(first->ShortName, second->ShortName);
    // Equal short names tie in the sort, and the tie keeps creation order; "second" was created
    // first.
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.Image().Tree().PathTable[1], second);
    EXPECT_EQ(b.Image().Tree().PathTable[2], first);
}

TEST(VolumeLayout, PrepareTwiceGivesTheSameHeader) {
    TNCDBurner b;
    b.CreateDir(b.RootDir(), "Docs", faDirectory);
    b.Prepare(true, nullptr);
    const auto first = b.HeaderStream;
    // A second Prepare on the same tree yields the same header byte for byte, so nothing from the
    // first pass carries over.
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.HeaderStream, first);
}

/*
 * Reads back the bytes TNCDBurner writes into HeaderStream and checks them against the ISO 9660
 * and Joliet formats: volume descriptors, path tables and directory records. The helpers turn an
 * absolute sector number into a stream offset by subtracting SessionStart, so the same checks work
 * after LayOut moves the session. Numbers on disc are little-endian, big-endian, or both in turn
 * with the little-endian half first, and the expected bytes spell out each form. Joliet copies of
 * names and identifiers are UCS-2 big-endian, two bytes per character.
 */
#include "NCDBurner.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qb;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies n bytes of the header stream from a byte offset; the range has to lie inside the stream.
Bytes At(const TNCDBurner &b, size_t offset, size_t n) {
    return Bytes(b.HeaderStream.begin() + static_cast<long>(offset),
                 b.HeaderStream.begin() + static_cast<long>(offset + n));
}
// HeaderStream starts at the session's first sector, so sector minus SessionStart gives its place;
// with a session at 30000, sector 30001 starts at byte 2048.
Bytes Sector(const TNCDBurner &b, uint32_t sector, size_t offset, size_t n) {
    return At(b, static_cast<size_t>(sector - b.SessionStart) * 2048 + offset, n);
}
std::string Text(const TNCDBurner &b, uint32_t sector, size_t offset, size_t n) {
    const Bytes v = Sector(b, sector, offset, n);
    return std::string(v.begin(), v.end());
}

TSearchRec File(const std::string &name, int64_t size, int32_t attr = faArchive) {
    TSearchRec r;
    r.Name = name;
    r.Size = size;
    r.Attr = attr;
    r.Time = PackDosDateTime(TDateParts{2004, 3, 7, 18, 5, 8, 0});
    return r;
}

// The directory record of the first entry of the root in one hierarchy.
Bytes FirstEntryRecord(const TNCDBurner &b, bool joliet) {
    const uint32_t sector = joliet ? b.DirRecordsStartJ : b.DirRecordsStart;
    // The root's "." and ".." records take 34 bytes each, so the first real entry starts at byte
    // 68, and its first byte is its own record length.
    const Bytes head = Sector(b, sector, 68, 1);
    return Sector(b, sector, 68, head[0]);
}

} // namespace

TEST(VolumeStructures, EmptyProjectPrimaryDescriptor) {
    TNCDBurner b;
    b.Prepare(true, nullptr);
    // Primary descriptor: type 1, standard identifier "CD001", version 1.
    EXPECT_EQ(Sector(b, 16, 0, 7), (Bytes{1, 'C', 'D', '0', '0', '1', 1}));
    // Volume space size 26 in both-endian form: four little-endian bytes, then four big-endian
    // ones.
    EXPECT_EQ(Sector(b, 16, 80, 8), (Bytes{26, 0, 0, 0, 0, 0, 0, 26})); // volume space size
    // Volume set size 1, sequence number 1 and logical block size 2048 (0x0800), each a 16-bit
    // both-endian pair.
    EXPECT_EQ(Sector(b, 16, 120, 12), (Bytes{1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0}));
    EXPECT_EQ(Sector(b, 16, 132, 8), (Bytes{10, 0, 0, 0, 0, 0, 0, 10})); // path table size
    EXPECT_EQ(Sector(b, 16, 140, 4), (Bytes{0x14, 0, 0, 0}));            // PathTableL 20
    // The optional little-endian path table is absent (0); the big-endian table's sector is stored
    // big-endian.
    EXPECT_EQ(Sector(b, 16, 144, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Sector(b, 16, 148, 4), (Bytes{0, 0, 0, 0x15})); // PathTableM 21
    // Root record: length 34, extent 24, data length 2048, no date, flags 2
    EXPECT_EQ(Sector(b, 16, 156, 34),
              (Bytes{34, 0, 0x18, 0, 0, 0, 0, 0, 0, 0x18, 0, 8, 0, 0, 0, 0, 8,
                     0,  0, 0,    0, 0, 0, 0, 0, 2, 0,    0, 1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(Sector(b, 16, 847, 17), (Bytes{'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                             '0', '0', '0', '0', '0', 0})); // expiration unset
    EXPECT_EQ(Sector(b, 16, 864, 17), Sector(b, 16, 847, 17));              // effective unset
    // File structure version 1.
    EXPECT_EQ(Sector(b, 16, 881, 1), Bytes{1});
    EXPECT_EQ(Sector(b, 16, 0, 2048), Sector(b, 17, 0, 2048)); // written twice
    // The system area is zero.
    EXPECT_EQ(At(b, 0, 16 * 2048), Bytes(16 * 2048, 0));
    // Terminator
    Bytes term(2048, 0);
    std::memcpy(term.data(),
                "\xff"
                "CD001\x01",
                7);
    // The terminator is type 255 followed by "CD001" and version 1, with the rest of the sector
    // zero.
    EXPECT_EQ(Sector(b, 19, 0, 2048), term);
}

TEST(VolumeStructures, JolietDescriptor) {
    TNCDBurner b;
    b.IdVolume = "Backup";
    b.IdPublisher = "Quarnel!";
    b.FileCopyright = "copyright.txt";
    b.Prepare(true, nullptr);
    // The Joliet supplementary descriptor is type 2 at sector 18.
    EXPECT_EQ(Sector(b, 18, 0, 8), (Bytes{2, 'C', 'D', '0', '0', '1', 1, 0}));
    // The volume identifier "Backup" in UCS-2, padded with UCS-2 spaces to fill the 32-byte field.
    EXPECT_EQ(Sector(b, 18, 40, 8), (Bytes{0, 'B', 0, 'a', 0, 'c', 0, 'k'}));
    EXPECT_EQ(Sector(b, 18, 48, 20), (Bytes{0, 'u', 0, 'p', 0, ' ', 0, ' ', 0, ' ',
                                            0, ' ', 0, ' ', 0, ' ', 0, ' ', 0, ' '}));
    // The escape sequence 25h 2Fh 40h marks the descriptor as Joliet UCS-2 level 1; the rest of
    // the field is zero.
    EXPECT_EQ(Sector(b, 18, 88, 32),
              (Bytes{0x25, 0x2F, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The Joliet path tables lie at 22 (little-endian) and 23 (big-endian).
    EXPECT_EQ(Sector(b, 18, 140, 4), (Bytes{22, 0, 0, 0}));
    EXPECT_EQ(Sector(b, 18, 148, 4), (Bytes{0, 0, 0, 23}));
    EXPECT_EQ(Sector(b, 18, 158, 8), (Bytes{25, 0, 0, 0, 0, 0, 0, 25})); // root at DirRecordsStartJ
    // The publisher identifier is also written in UCS-2.
    EXPECT_EQ(Sector(b, 18, 318, 4), (Bytes{0, 'Q', 0, 'u'}));
    // Copyright: 18 UCS-2 characters then one zero byte.
    EXPECT_EQ(Sector(b, 18, 702 + 24, 13),
              (Bytes{0, 't', 0, ' ', 0, ' ', 0, ' ', 0, ' ', 0, ' ', 0}));
    EXPECT_EQ(Sector(b, 18, 813, 17), Sector(b, 16, 813, 17)); // dates as ASCII digits
    EXPECT_EQ(Sector(b, 18, 80, 8), Sector(b, 16, 80, 8));
}

TEST(VolumeStructures, VolumeIdentifierCutAndPadded) {
    TNCDBurner b;
    b.IdVolume = std::string(40, 'V');
    b.Prepare(true, nullptr);
    // A 40-character identifier is cut to the 32-byte field, and the 8 bytes after it stay zero.
    EXPECT_EQ(Text(b, 16, 40, 32), std::string(32, 'V'));
    EXPECT_EQ(Text(b, 16, 72, 8), std::string(8, '\0'));
    Bytes j;
    for (int i = 0; i < 16; ++i)
        j.insert(j.end(), {0, 'V'});
    // Joliet fits 16 characters into the same 32 bytes.
    EXPECT_EQ(Sector(b, 18, 40, 32), j);

    // ClearAll resets the burner before the second identifier; a short identifier is padded with
    // spaces in both descriptors.
    b.ClearAll();
    b.IdVolume = "SHORT";
    b.Prepare(true, nullptr);
    EXPECT_EQ(Text(b, 16, 40, 32), "SHORT" + std::string(27, ' '));
    Bytes k = {0, 'S', 0, 'H', 0, 'O', 0, 'R', 0, 'T'};
    for (int i = 0; i < 11; ++i)
        k.insert(k.end(), {0, ' '});
    EXPECT_EQ(Sector(b, 18, 40, 32), k);
}

TEST(VolumeStructures, VolumeDates) {
    TNCDBurner b;
    b.DateCreation = EncodeDateTime(TDateParts{2026, 12, 13, 9, 5, 7, 450});
    b.DateModification = EncodeDateTime(TDateParts{1999, 1, 2, 23, 59, 58, 0});
    b.Prepare(true, nullptr);
    // Volume dates are 16 ASCII digits, YYYYMMDDHHMMSS plus hundredths (450 ms gives 45), then a
    // time zone byte, here 0.
    EXPECT_EQ(Text(b, 16, 813, 16), "2026121309050745");
    EXPECT_EQ(Sector(b, 16, 829, 1), Bytes{0});
    EXPECT_EQ(Text(b, 16, 830, 16), "1999010223595800");
}

TEST(VolumeStructures, PathTableRecords) {
    TNCDBurner b;
    TDEntry *docs = b.CreateDir(b.RootDir(), "Docs", faDirectory);
    b.CreateDir(docs, "Abc", faDirectory);
    b.Prepare(true, nullptr);
    // 10 (root) + 8+4 (DOCS) + 8+3+1 (ABC) = 34
    EXPECT_EQ(b.PathTableSize, 34);
    // Joliet identifiers take two bytes per character and never need a pad byte: 10 for the root,
    // 8+8 for Docs and 8+6 for Abc, 40 in all.
    EXPECT_EQ(b.PathTableSizeJ, 10 + 8 + 8 + 8 + 6);
    const uint32_t d = b.DirRecordsStart;
    const auto d8 = static_cast<uint8_t>(d);
    // Each record holds the identifier length, an extended attribute length of 0, the extent as 4
    // little-endian bytes, the parent number as 2, the identifier, and a pad byte after an odd
    // length. ISO names are upper-cased, and the directories lie one sector each in creation
    // order.
    EXPECT_EQ(Sector(b, b.PathTableL, 0, 34), (Bytes{1,   0,   d8,
                                                     0,   0,   0,
                                                     1,   0,   0,
                                                     0, // root
                                                     4,   0,   static_cast<uint8_t>(d8 + 1),
                                                     0,   0,   0,
                                                     1,   0,   'D',
                                                     'O', 'C', 'S', // DOCS
                                                     3,   0,   static_cast<uint8_t>(d8 + 2),
                                                     0,   0,   0,
                                                     2,   0,   'A',
                                                     'B', 'C', 0}));
    // The M table carries the same fields big-endian.
    EXPECT_EQ(Sector(b, b.PathTableM, 0, 10), (Bytes{1, 0, 0, 0, 0, d8, 0, 1, 0, 0}));
    EXPECT_EQ(Sector(b, b.PathTableM, 10, 8),
              (Bytes{4, 0, 0, 0, 0, static_cast<uint8_t>(d8 + 1), 0, 1}));
    const auto j8 = static_cast<uint8_t>(b.DirRecordsStartJ);
    EXPECT_EQ(
        Sector(b, b.PathTableLJ, 0, 18),
        (Bytes{1, 0, j8, 0, 0, 0, 1, 0, 0, 0, 8, 0, static_cast<uint8_t>(j8 + 1), 0, 0, 0, 1, 0}));
    // Joliet keeps the mixed case of "Docs".
    EXPECT_EQ(Sector(b, b.PathTableLJ, 18, 8), (Bytes{0, 'D', 0, 'o', 0, 'c', 0, 's'}));
    EXPECT_EQ(Sector(b, b.PathTableMJ, 0, 10), (Bytes{1, 0, 0, 0, 0, j8, 0, 1, 0, 0}));
    // The rest of the path table's last sector is zero-filled.
    EXPECT_EQ(Sector(b, b.PathTableL, 34, 2048 - 34), Bytes(2048 - 34, 0));
}

TEST(VolumeStructures, PathTableOfExactlyTwoSectors) {
    TNCDBurner b;
    b.JolietFileSystem = false;
    // 227 records of 18 bytes (10-character identifiers) + 10 = 4096.
    for (int i = 0; i < 227; ++i) {
        TSearchRec r;
        char name[16];
        std::snprintf(name, sizeof name, "DIR%07d", i);
        r.Name = name;
        r.Attr = faDirectory;
        ASSERT_NE(b.CreateDir(b.RootDir(), r), nullptr);
    }
    b.Prepare(true, nullptr);
    EXPECT_EQ(b.PathTableSize, 4096);
    // A table of exactly 4096 bytes takes two sectors, not three. The M table starts two sectors
    // after L, and its first record begins with the root's identifier length 1.
    EXPECT_EQ(b.PathTableM, b.PathTableL + 2);
    EXPECT_EQ(Sector(b, b.PathTableM, 0, 2), (Bytes{1, 0}));
    EXPECT_EQ(b.DirRecordsStart, b.PathTableM + 2);
}

TEST(VolumeStructures, FileAndDirectoryRecords) {
    TNCDBurner b;
    // A time zone difference of 4 ends up as the last date byte of each record.
    b.Image().Tree().TimeZoneDiff = 4;
    ASSERT_TRUE(b.InsertFile(b.RootDir(), File("A.TXT", 3000), "/src/a", 0, false));
    b.Prepare(true, nullptr);
    const Bytes iso = FirstEntryRecord(b, false);
    // 33 fixed bytes plus the 7-byte identifier "A.TXT;1" make 40, already even, so no pad.
    ASSERT_EQ(iso.size(), 40u);
    EXPECT_EQ(iso[32], 7);
    EXPECT_EQ(std::string(iso.begin() + 33, iso.end()), "A.TXT;1");
    const uint8_t f = static_cast<uint8_t>(b.FirstFileSector);
    // Extent FirstFileSector and length 3000 (0x0BB8), each both-endian.
    EXPECT_EQ(Bytes(iso.begin() + 2, iso.begin() + 18),
              (Bytes{f, 0, 0, 0, 0, 0, 0, f, 0xB8, 0x0B, 0, 0, 0, 0, 0x0B, 0xB8}));
    // The recording date holds years since 1900 (104), then month, day, hour, minute, second and
    // time zone.
    EXPECT_EQ(Bytes(iso.begin() + 18, iso.begin() + 25), (Bytes{104, 3, 7, 18, 5, 8, 4}));
    EXPECT_EQ(iso[25], 0); // flags of a file
    // Volume sequence number 1, both-endian.
    EXPECT_EQ(Bytes(iso.begin() + 28, iso.begin() + 32), (Bytes{1, 0, 0, 1}));

    const Bytes jol = FirstEntryRecord(b, true);
    // In Joliet the 7 characters take 14 bytes; 33 + 14 = 47 is padded to 48.
    ASSERT_EQ(jol.size(), 48u);
    EXPECT_EQ(jol[32], 14);
    EXPECT_EQ(Bytes(jol.begin() + 33, jol.end()),
              (Bytes{0, 'A', 0, '.', 0, 'T', 0, 'X', 0, 'T', 0, ';', 0, '1', 0}));

    // "." and ".." of the root
    const Bytes dot = Sector(b, b.DirRecordsStart, 0, 68);
    // "." and ".." are 34 bytes each, with a zero date and flag 2 (directory); "." has identifier
    // byte 0 and ".." byte 1.
    EXPECT_EQ(dot[0], 34);
    EXPECT_EQ(dot[2], static_cast<uint8_t>(b.DirRecordsStart));
    EXPECT_EQ(Bytes(dot.begin() + 18, dot.begin() + 25), Bytes(7, 0));
    EXPECT_EQ(dot[25], 2);
    EXPECT_EQ(dot[33], 0);
    EXPECT_EQ(dot[34 + 33], 1);
    EXPECT_EQ(dot[34 + 2], static_cast<uint8_t>(b.DirRecordsStart)); // the root's ".." is itself
}

TEST(VolumeStructures, SubdirectoryRecordsAndFlags) {
    struct Case {
        const char *name;
        bool dir;
        int32_t attr;
        uint8_t flags;
        uint8_t length;
    } cases[] = {
        {"DOCS", true, faDirectory, 2, 38},            // L 4, pad byte
        {"HIDE", true, faDirectory | faHidden, 3, 38}, // hidden subdirectory
        {".profile", false, faArchive | faHidden, 1, 44},
        {"plain.c", false, faArchive, 0, 42},
    };
    // Flag 1 marks hidden and 2 a directory, so HIDE gets 3. A record's length is 33 plus the
    // identifier, rounded up to even: DOCS gives 37, padded to 38.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TNCDBurner b;
        if (c.dir) {
            TSearchRec r;
            r.Name = c.name;
            r.Attr = c.attr;
            ASSERT_NE(b.CreateDir(b.RootDir(), r), nullptr);
        } else {
            ASSERT_TRUE(b.InsertFile(b.RootDir(), File(c.name, 1, c.attr), "/x", 0, false));
        }
        b.Prepare(true, nullptr);
        const Bytes rec = FirstEntryRecord(b, false);
        EXPECT_EQ(rec[0], c.length);
        EXPECT_EQ(rec[25], c.flags);
        if (c.dir) {
            // FindDir takes a path rooted at a backslash.
            const TDEntry *sub = b.FindDir(std::string("\\") + c.name);
            // A subdirectory's extent is DirRecordsStart plus its DirSector, and its data length
            // is one 2048-byte sector; Joliet uses DirRecordsStartJ and DirSectorJ.
            EXPECT_EQ(rec[2], static_cast<uint8_t>(b.DirRecordsStart + sub->DirSector));
            EXPECT_EQ(rec[10], 0);
            EXPECT_EQ(rec[11], 8); // data length 2048
            const Bytes jrec = FirstEntryRecord(b, true);
            EXPECT_EQ(jrec[2], static_cast<uint8_t>(b.DirRecordsStartJ + sub->DirSectorJ));
        }
    }
}

TEST(VolumeStructures, TimeZoneByte) {
    // The time zone difference is stored as one signed byte in both hierarchies, so -20 becomes
    // 0xEC.
    for (int tz : {4, -20, 0, 52}) {
        TNCDBurner b;
        b.Image().Tree().TimeZoneDiff = tz;
        b.InsertFile(b.RootDir(), File("a.b", 1), "/x", 0, false);
        b.Prepare(true, nullptr);
        EXPECT_EQ(FirstEntryRecord(b, false)[24], static_cast<uint8_t>(static_cast<int8_t>(tz)));
        EXPECT_EQ(FirstEntryRecord(b, true)[24], static_cast<uint8_t>(static_cast<int8_t>(tz)));
    }
}

TEST(VolumeStructures, ImportedAndEmptyFiles) {
    TNCDBurner b;
    b.InsertFile(b.RootDir(), File("old.dat", 5000), "", 123456, false);
    b.InsertFile(b.RootDir(), File("empty.dat", 0), "/e", 0, false);
    // The session starts at sector 30000, yet the imported extent 123456 (0x01E240) is written as
    // given, not shifted.
    b.LayOut(30000);
    const uint32_t sector = b.DirRecordsStart;
    const Bytes iso = Sector(b, sector, 68, 42);
    EXPECT_EQ(iso[0], 42); // OLD.DAT;1
    EXPECT_EQ(Bytes(iso.begin() + 2, iso.begin() + 10),
              (Bytes{0x40, 0xE2, 0x01, 0, 0, 0x01, 0xE2, 0x40}));
    // The empty file's record follows at 68 + 42; its extent and its length are both zero.
    const Bytes empty = Sector(b, sector, 68 + 42, 18);
    EXPECT_EQ(Bytes(empty.begin() + 2, empty.begin() + 18), Bytes(16, 0)); // extent and length 0
    // The Joliet record of the imported file carries the same extent.
    const Bytes jol = Sector(b, b.DirRecordsStartJ, 68, 10);
    EXPECT_EQ(Bytes(jol.begin() + 2, jol.begin() + 10),
              (Bytes{0x40, 0xE2, 0x01, 0, 0, 0x01, 0xE2, 0x40}));
}

TEST(VolumeStructures, NonLatinNamesInBothHierarchies) {
    TNCDBurner b;
    // "Ж.txt": ISO 9660 carries "_.TXT;1", Joliet the real character.
    ASSERT_TRUE(b.InsertFile(b.RootDir(), File("\xD0\x96.txt", 1), "/x", 0, false));
    b.Prepare(true, nullptr);
    const Bytes iso = FirstEntryRecord(b, false);
    EXPECT_EQ(std::string(iso.begin() + 33, iso.begin() + 40), "_.TXT;1");
    const Bytes jol = FirstEntryRecord(b, true);
    // In Joliet the 7 characters take 14 bytes, and the first is the character's own UCS-2 code,
    // 0x0416.
    EXPECT_EQ(jol[32], 14);
    EXPECT_EQ(jol[33], 0x04);
    EXPECT_EQ(jol[34], 0x16);
}

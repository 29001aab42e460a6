#include "NCDBurner.h"
#include "TempDir.h"
#include "VolumeStructures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace qb;
namespace fs = std::filesystem;
using qbtest::ReadFile;

namespace {

class SessionImportTest : public ::testing::Test {
public:
    SessionImportTest() {
        b.OnDebugMessage = [this](TSCSIDevice *, const std::string &m, int) {
            messages.push_back(m);
        };
    }

    // A small project: nested folders, a file without extension, a hidden
    // file, non-Latin names, a file of 100000 bytes.
    void BuildProject() {
        tmp.WritePattern("src/README", 3, 1);
        tmp.WritePattern("src/.hidden", 10, 2);
        tmp.WritePattern("src/\xD0\x96\xD1\x83\xD0\xBA.txt", 20, 3);
        tmp.WritePattern("src/big.bin", 100000, 4);
        tmp.WritePattern("src/Docs/Deep/note.txt", 2049, 5);
        tmp.Write("src/empty.txt", "");
        for (const char *f :
             {"README", ".hidden", "\xD0\x96\xD1\x83\xD0\xBA.txt", "big.bin", "empty.txt"})
            ASSERT_EQ(b.InsertFile("\\", tmp / "src/" + f, false), 1);
        TDEntry *docs = b.CreateDir(b.RootDir(), "Docs", faDirectory);
        TDEntry *deep = b.CreateDir(docs, "Deep", faDirectory);
        ASSERT_EQ(b.InsertFile(deep->Path, tmp / "src/Docs/Deep/note.txt", false), 1);
    }

    std::string Save(const std::string &name) {
        const std::string out = tmp / name;
        b.SaveToISOFile(out, true);
        return out;
    }

    void ImportFrom(const std::string &image, uint32_t start = 0) {
        b.ClearAll();
        messages.clear();
        b.SectorSource = ImageFileSectors(image);
        ASSERT_TRUE(b.ImportSessionAt(start, 1, nullptr));
    }

    // Offset in HeaderStream of the first entry record of a directory.
    size_t FirstRecord(const TDEntry *d, bool joliet) {
        const uint32_t sector = joliet ? b.DirRecordsStartJ + static_cast<uint32_t>(d->DirSectorJ)
                                       : b.DirRecordsStart + static_cast<uint32_t>(d->DirSector);
        return (sector - b.SessionStart) * 2048 + 68;
    }

    TNCDBurner b;
    qbtest::TempDir tmp;
    std::vector<std::string> messages;
};

} // namespace

TEST_F(SessionImportTest, JolietNamesSizesAndSectorsComeBack) {
    BuildProject();
    b.Prepare(true, nullptr);
    const uint32_t first = b.FirstFileSector;
    const std::string image = Save("s1.iso");
    ImportFrom(image);

    TDEntry *root = b.RootDir();
    struct Expect {
        const char *name;
        int64_t size;
        int32_t extent; // absolute; 0 for the empty file
    } files[] = {
        {"README.", 3, static_cast<int32_t>(first)}, // keeps the dot; only ";1" is cut
        {".hidden", 10, static_cast<int32_t>(first + 1)},
        {"\xD0\x96\xD1\x83\xD0\xBA.txt", 20,
         static_cast<int32_t>(first + 2)}, // full UCS-2 back to UTF-8
        {"big.bin", 100000, static_cast<int32_t>(first + 3)},
        {"empty.txt", 0, 0},
    };
    for (const Expect &e : files) {
        SCOPED_TRACE(e.name);
        const TFEntry *f = b.FindFile(root, e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->FileSize, e.size);
        EXPECT_EQ(f->Extent, e.extent);
        EXPECT_EQ(f->ExtentJ, e.extent);
        EXPECT_EQ(f->Imported, e.extent != 0);
        EXPECT_TRUE(f->SourcePath.empty());
    }
    EXPECT_EQ(b.FindFile(root, ".hidden")->Attr & faHidden, faHidden);
    const TDEntry *deep = b.FindDir("\\DOCS\\DEEP");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->LongName, "Deep");
    const TFEntry *note = b.FindFile(deep, "note.txt");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->FileSize, 2049);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "src/Docs/Deep/note.txt").c_str(), &st), 0);
    EXPECT_EQ(PackDosDateTime(DecodeDateTime(note->DateTime)), PackDosDateTime(st.st_mtime));
    EXPECT_TRUE(messages.empty()) << messages.front();

    // Importing the same session again adds nothing.
    const int count = b.GetFilesCount();
    b.ImportSessionAt(0, 1, nullptr);
    EXPECT_EQ(b.GetFilesCount(), count);

    // A new session over the imported tree keeps the old sectors.
    tmp.Write("src/new.txt", "new");
    ASSERT_EQ(b.InsertFile("\\", tmp / "src/new.txt", false), 1);
    b.LayOut(5000);
    EXPECT_EQ(b.FindFile(root, "big.bin")->Extent, static_cast<int32_t>(first + 3));
    EXPECT_EQ(b.FileSectors, 1u); // only new.txt is written again
}

TEST_F(SessionImportTest, Iso9660OnlySessionUsesItsNames) {
    BuildProject();
    b.JolietFileSystem = false;
    b.Prepare(true, nullptr);
    ImportFrom(Save("plain.iso"));
    EXPECT_NE(b.FindFile(b.RootDir(), "README."), nullptr);
    EXPECT_EQ(b.FindFile(b.RootDir(), "big.bin")->LongName, "BIG.BIN");
    EXPECT_NE(b.FindDir("\\DOCS\\DEEP"), nullptr);
}

TEST_F(SessionImportTest, ASessionFurtherOnTheDisc) {
    BuildProject();
    b.LayOut(20000);
    // A whole-disc image: the session's sectors at their own addresses.
    const std::string disc = tmp / "disc.img";
    {
        std::ofstream f(disc, std::ios::binary);
        f.seekp(20000LL * 2048);
        f.write(reinterpret_cast<const char *>(b.HeaderStream.data()),
                static_cast<std::streamsize>(b.HeaderStream.size()));
    }
    const uint32_t first = b.FirstFileSector;
    ImportFrom(disc, 20000);
    EXPECT_EQ(b.FindFile(b.RootDir(), "README.")->Extent, static_cast<int32_t>(first));
    EXPECT_NE(b.FindDir("\\DOCS\\DEEP"), nullptr);
}

TEST_F(SessionImportTest, NoVolumeDescriptor) {
    const std::string blank = tmp.Write("blank.img", std::string(40 * 2048, '\0'));
    b.SectorSource = ImageFileSectors(blank);
    EXPECT_FALSE(b.ImportSessionAt(0, 3, nullptr));
    EXPECT_EQ(messages.back(), "ERROR IMPORTING SESSION 3 (ISO Image not found)");
    b.SectorSource = ImageFileSectors(tmp / "missing.img");
    EXPECT_FALSE(b.ImportSessionAt(0, 1, nullptr));
}

TEST_F(SessionImportTest, ExtractFile) {
    BuildProject();
    b.Prepare(true, nullptr);
    const std::string image = Save("s1.iso");
    ImportFrom(image);
    const TFEntry *big = b.FindFile(b.RootDir(), "big.bin");
    const std::string dest = tmp / "restored.bin";
    ASSERT_TRUE(b.ExtractFile(big, dest));
    EXPECT_EQ(ReadFile(dest), ReadFile(tmp / "src/big.bin"));
    EXPECT_EQ(messages.back(), ">>> EXTRACTING FILE big.bin TO " + dest);
    struct stat st {};
    ::stat(dest.c_str(), &st);
    EXPECT_EQ(PackDosDateTime(st.st_mtime), PackDosDateTime([&] {
                  struct stat s {};
                  ::stat((tmp / "src/big.bin").c_str(), &s);
                  return s.st_mtime;
              }()));

    // A read that fails leaves no file that looks complete.
    fs::resize_file(image, (big->Extent + 40) * 2048LL);
    ASSERT_TRUE(fs::exists(dest));
    EXPECT_FALSE(b.ExtractFile(big, dest + "2"));
    EXPECT_FALSE(fs::exists(dest + "2"));
    EXPECT_EQ(messages.back(), ">>> ERROR READING SECTOR " + std::to_string(big->Extent + 31) +
                                   " EXTRACTING FILE big.bin");
    // Only imported entries have their data on the disc.
    TFEntry local;
    EXPECT_FALSE(b.ExtractFile(&local, dest + "3"));
}

// Each case damages the Joliet records of the session in one way; the import
// must survive it, keep the healthy entries and say what it passed over.
TEST_F(SessionImportTest, HostileRecordsArePassedOver) {
    struct Case {
        const char *what;
        std::function<void(SessionImportTest &, std::vector<uint8_t> &)> damage;
        const char *message; // a part of the expected DebugMsg line
        bool keepsBig;       // big.bin (a healthy sibling after README.) still comes back
    };
    const Case cases[] = {
        {"record crossing the sector end",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             // Seven well-formed records of 250 bytes, then one that would
             // run 20 bytes past the end of the sector.
             size_t at = t.FirstRecord(t.b.RootDir(), true);
             std::memset(&h[at], 0, 2048 - 68);
             for (int i = 0; i < 8; ++i, at += 250) {
                 h[at] = 250;
                 h[at + 32] = 2;
                 h[at + 33] = 0;
                 h[at + 34] = static_cast<uint8_t>('a' + i);
             }
         },
         "MALFORMED DIRECTORY RECORD", false},
        {"impossible record length",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             h[t.FirstRecord(t.b.RootDir(), true)] = 12;
         },
         "MALFORMED DIRECTORY RECORD", false},
        {"identifier longer than the record",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             h[t.FirstRecord(t.b.RootDir(), true) + 32] = 250;
         },
         "MALFORMED DIRECTORY RECORD", false},
        {"name with a slash",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             h[t.FirstRecord(t.b.RootDir(), true) + 34] = '/';
         },
         "PASSED OVER", true},
        {"name ..",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             const size_t at = t.FirstRecord(t.b.RootDir(), true);
             // "README.;1" -> ".." followed by a NUL character
             const uint8_t dots[] = {0, '.', 0, '.', 0, 0};
             std::memcpy(&h[at + 33], dots, sizeof dots);
         },
         "NAME \"..\" PASSED OVER", true},
        {"name with a control character",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             h[t.FirstRecord(t.b.RootDir(), true) + 36] = 0x07;
         },
         "\\x07", true},
        {"file data at sector 0",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             iso::PutBoth32(&h[t.FirstRecord(t.b.RootDir(), true) + 2], 0);
         },
         "HAS NO DATA SECTOR", true},
        {"directory that contains its parent",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             const TDEntry *deep = t.b.FindDir("\\DOCS\\DEEP");
             const TDEntry *docs = t.b.FindDir("\\DOCS");
             // Deep's entry in Docs now points at Docs itself.
             iso::PutBoth32(&h[t.FirstRecord(docs, true) + 2],
                            t.b.DirRecordsStartJ + docs->DirSectorJ);
             (void)deep;
         },
         "POINTS AT A DIRECTORY ALREADY READ", true},
        {"directory size near 4 GiB",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             const TDEntry *docs = t.b.FindDir("\\DOCS");
             for (const TFEntry *e = t.b.RootDir()->FirstEntry; e; e = e->Next)
                 if (e->Dir == docs) {
                     size_t at = t.FirstRecord(t.b.RootDir(), true);
                     for (const TFEntry *x = t.b.RootDir()->FirstEntry; x != e; x = x->Next)
                         at += h[at];
                     iso::PutBoth32(&h[at + 10], 0xFFFFF800u);
                 }
         },
         "CLAIMS 4294965248 BYTES", true},
        {"impossible recording date",
         [](SessionImportTest &t, std::vector<uint8_t> &h) {
             const size_t at = t.FirstRecord(t.b.RootDir(), true) + 18;
             h[at] = 75; // 1975
             h[at + 1] = 13;
             h[at + 2] = 40;
             h[at + 3] = 99;
         },
         "", true},
    };
    BuildProject();
    b.Prepare(true, nullptr);
    const std::vector<uint8_t> healthy = b.HeaderStream;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        b.HeaderStream = healthy;
        c.damage(*this, b.HeaderStream);
        const std::string image = Save("hostile.iso");
        b.ClearAll();
        messages.clear();
        b.SectorSource = ImageFileSectors(image);
        b.ImportSessionAt(0, 1, nullptr);
        if (*c.message) {
            bool found = false;
            for (const auto &m : messages)
                found |= m.find(c.message) != std::string::npos;
            EXPECT_TRUE(found) << (messages.empty() ? "(no message)" : messages.back());
        }
        EXPECT_EQ(b.FindFile(b.RootDir(), "big.bin") != nullptr, c.keepsBig);
        for (const TFEntry *e = b.RootDir()->FirstEntry; e; e = e->Next) {
            EXPECT_NE(e->LongName, "..");
            EXPECT_EQ(e->LongName.find('/'), std::string::npos);
        }
        // The tree stays one that lays out.
        b.LayOut(0);
        // Rebuild the original tree for the next case's offsets.
        b.ClearAll();
        BuildProject();
        b.Prepare(true, nullptr);
    }
}

TEST_F(SessionImportTest, DeepTreesStopAtTheNestingBound) {
    TDEntry *d = b.RootDir();
    for (int i = 0; i < 70; ++i)
        d = b.CreateDir(d, "d" + std::to_string(i), faDirectory);
    b.Prepare(true, nullptr);
    ImportFrom(Save("deep.iso"));
    EXPECT_EQ(b.GetDirsCount(), 64);
    EXPECT_NE(messages.back().find("NESTED TOO DEEP"), std::string::npos) << messages.back();
}

// Sessions written by other tools: Rock Ridge names and modes come first
// (with or without Joliet beside them); a type-2 descriptor without Joliet's
// escape sequence (ISO 9660:1999) is not taken for Joliet.
TEST_F(SessionImportTest, SessionsOfOtherTools) {
    tmp.WritePattern("tool/a.txt", 1000, 1);
    tmp.WritePattern("tool/sub/b.bin", 5000, 2);
    ASSERT_EQ(::chmod((tmp / "tool/a.txt").c_str(), 0640), 0);
    struct Case {
        const char *options;
        const char *a, *sub, *b;
        bool joliet, rockRidge;
    } cases[] = {
        {"-R", "a.txt", "\\SUB", "b.bin", false, true},
        {"-R -J", "a.txt", "\\SUB", "b.bin", false, true},
        {"-J", "a.txt", "\\SUB", "b.bin", true, false},
        {"-iso-level 4", "a.txt", "\\SUB", "b.bin", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string image = tmp / "tool.iso";
        ASSERT_EQ(qbtest::Shell(std::string("genisoimage -quiet ") + c.options + " -o '" + image +
                                "' '" + tmp / "tool" + "'"),
                  0);
        ImportFrom(image);
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(b.ImportReport.Joliet, c.joliet);
        EXPECT_EQ(b.ImportReport.RockRidge, c.rockRidge);
        EXPECT_TRUE(b.ImportReport.RootRead);
        EXPECT_EQ(b.ImportReport.Entries, 3);
        const TFEntry *a = b.FindFile(b.RootDir(), c.a);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->LongName, c.a);
        EXPECT_EQ(a->Unix.Known, c.rockRidge);
        if (c.rockRidge) {
            EXPECT_EQ(a->Unix.Mode, static_cast<uint32_t>(S_IFREG | 0640));
        }
        EXPECT_EQ(a->FileSize, 1000);
        const TDEntry *sub = b.FindDir(c.sub);
        ASSERT_NE(sub, nullptr);
        const TFEntry *bin = b.FindFile(sub, c.b);
        ASSERT_NE(bin, nullptr);
        EXPECT_EQ(bin->LongName, c.b);
        ASSERT_TRUE(b.ExtractFile(bin, tmp / "out.bin"));
        EXPECT_EQ(ReadFile(tmp / "out.bin"), ReadFile(tmp / "tool/sub/b.bin"));
    }
}

// A limit that stops the import marks the report as cut; an entry whose data
// lies beyond its volume is passed over and named.
TEST_F(SessionImportTest, TheReportSaysWhatWasLeftOut) {
    BuildProject();
    b.Prepare(true, nullptr);
    // big.bin's Joliet record claims a size that runs past the volume.
    size_t at = FirstRecord(b.RootDir(), true);
    for (const TFEntry *e = b.RootDir()->FirstEntry; e && e->LongName != "big.bin"; e = e->Next)
        at += b.HeaderStream[at];
    iso::PutBoth32(&b.HeaderStream[at + 10], 0xFFFFFFFF);
    ImportFrom(Save("impossible.iso"));
    EXPECT_EQ(b.FindFile(b.RootDir(), "big.bin"), nullptr);
    EXPECT_NE(b.FindFile(b.RootDir(), "README."), nullptr);
    ASSERT_EQ(b.ImportReport.PassedOverCount, 1);
    EXPECT_EQ(b.ImportReport.PassedOver[0].rfind("/big.bin: its data lies outside the recorded "
                                                 "session",
                                                 0),
              0u)
        << b.ImportReport.PassedOver[0];
    EXPECT_FALSE(b.ImportReport.Cut);

    b.ClearAll();
    TDEntry *d = b.RootDir();
    for (int i = 0; i < 70; ++i)
        d = b.CreateDir(d, "d" + std::to_string(i), faDirectory);
    b.Prepare(true, nullptr);
    ImportFrom(Save("deep2.iso"));
    EXPECT_TRUE(b.ImportReport.Cut);
    EXPECT_NE(b.ImportReport.CutReason.find("nested deeper than 64 levels"), std::string::npos);
}

// A folder of several sectors is read with one read.  Where one of its
// sectors cannot be read, the folder ends just before it, as when the
// folder is read a sector at a time, and no sector is asked for twice.
TEST_F(SessionImportTest, AFolderIsReadInOneGoAndEndsBeforeASectorThatCannotBeRead) {
    TDEntry *many = b.CreateDir(b.RootDir(), "Many", faDirectory);
    for (int i = 0; i < 120; ++i) {
        TSearchRec r;
        r.Name = "a-rather-long-file-name-" + std::to_string(1000 + i) + ".txt";
        r.Time = PackDosDateTime(TDateParts{2010, 5, 6, 7, 8, 10, 0});
        ASSERT_TRUE(b.InsertFile(many, r, "", 0, false));
    }
    b.Prepare(true, nullptr);
    const uint32_t first = b.DirRecordsStartJ + static_cast<uint32_t>(many->DirSectorJ);
    const uint32_t sectors = static_cast<uint32_t>((many->DirSizeJ + 2047) / 2048);
    ASSERT_GE(sectors, 5u);
    const std::string image = Save("many.iso");
    const std::string bytes = ReadFile(image);

    // The names recorded in the folder's first `n` sectors.
    auto namesIn = [&](uint32_t n) {
        std::set<std::string> names;
        for (uint32_t s = 0; s < n; ++s) {
            const auto *sector =
                reinterpret_cast<const uint8_t *>(bytes.data()) + size_t{first + s} * 2048;
            for (uint32_t pos = s == 0 ? 68 : 0; pos < 2048 && sector[pos]; pos += sector[pos]) {
                std::string name;
                for (int k = 0; k + 1 < sector[pos + 32]; k += 2)
                    name += static_cast<char>(sector[pos + 34 + k]);
                names.insert(name.substr(0, name.find(';')));
            }
        }
        return names;
    };

    for (const uint32_t bad : {sectors, 3u, 1u}) {
        SCOPED_TRACE(bad);
        std::vector<std::pair<uint32_t, uint32_t>> reads; // of the folder's sectors
        const TSectorSource file = ImageFileSectors(image);
        b.ClearAll();
        b.SectorSource = [&](uint32_t s, uint32_t n, uint8_t *buf) {
            if (s >= first && s < first + sectors) reads.emplace_back(s - first, n);
            if (s <= first + bad && first + bad < s + n) return false;
            return file(s, n, buf);
        };
        ASSERT_TRUE(b.ImportSessionAt(0, 1, nullptr));
        std::set<std::string> got;
        const TDEntry *dir = b.FindDir("\\MANY");
        ASSERT_NE(dir, nullptr);
        for (const TFEntry *e = dir->FirstEntry; e; e = e->Next)
            got.insert(e->LongName);
        EXPECT_EQ(got, namesIn(std::min(bad, sectors)));
        if (bad == sectors) {
            EXPECT_EQ(got.size(), 120u);
            EXPECT_EQ(reads, (std::vector<std::pair<uint32_t, uint32_t>>{{0, sectors}}));
        } else {
            // The long read, then one sector at a time up to the bad one.
            std::vector<std::pair<uint32_t, uint32_t>> expected{{0, sectors}};
            for (uint32_t s = 0; s <= bad; ++s)
                expected.emplace_back(s, 1);
            EXPECT_EQ(reads, expected);
        }
    }
}

// A Rock Ridge session comes back with its Linux names, modes, owners, times
// and links, and a continuation writes them again unchanged.
TEST_F(SessionImportTest, RockRidgeFactsSurviveContinuations) {
    TDEntry *sub = b.CreateDir(b.RootDir(), "Sub", faDirectory);
    ASSERT_NE(sub, nullptr);
    TSearchRec rec;
    rec.Name = "README";
    rec.Time = PackDosDateTime(std::time_t{1700000000});
    rec.Unix = {true, S_IFREG | 04755, 1000, 100, 1700000000, 1700000100, 1700000200, ""};
    ASSERT_TRUE(b.InsertFile(sub, rec, "", 0, false));
    // A name Joliet cannot hold: whole in Rock Ridge, and so after the import.
    const std::string longName = std::string(196, 'x') + ".txt";
    TSearchRec longRec = rec;
    longRec.Name = longName;
    b.RockRidge = true;
    ASSERT_TRUE(b.InsertFile(sub, longRec, "", 0, false));
    TSearchRec link = rec;
    link.Name = "to readme";
    link.Unix.Mode = S_IFLNK | 0777;
    link.Unix.LinkTarget = "../Sub/README";
    ASSERT_TRUE(b.InsertFile(sub, link, "", 0, false));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        b.RockRidge = true;
        ASSERT_TRUE(b.Prepare(true, nullptr));
        ImportFrom(Save("rr" + std::to_string(round) + ".iso"));
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_TRUE(b.ImportReport.RockRidge);
        const TDEntry *d = b.FindDir("\\Sub");
        ASSERT_NE(d, nullptr);
        const TFEntry *f = b.FindFile(d, "README.");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->RrName, "README");
        EXPECT_EQ(f->Unix.Mode, static_cast<uint32_t>(S_IFREG | 04755));
        EXPECT_EQ(f->Unix.Uid, 1000u);
        EXPECT_EQ(f->Unix.Gid, 100u);
        EXPECT_EQ(f->Unix.Modify, 1700000000);
        EXPECT_EQ(f->Unix.Access, 1700000100);
        EXPECT_EQ(f->Unix.Change, 1700000200);
        const TFEntry *l = b.FindFile(d, "to readme.");
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Unix.Mode, static_cast<uint32_t>(S_IFLNK | 0777));
        EXPECT_EQ(l->Unix.LinkTarget, "../Sub/README");
        const TFEntry *lf = b.FindFile(d, longName);
        ASSERT_NE(lf, nullptr);
        EXPECT_EQ(lf->RrName, longName);
    }
    // Laid out again, it gets its shortened Joliet name back.
    ASSERT_TRUE(b.Prepare(true, nullptr));
    const TFEntry *lf = b.FindFile(b.FindDir("\\Sub"), longName);
    ASSERT_NE(lf, nullptr);
    EXPECT_NE(lf->ShortenedJ.find('~'), std::string::npos) << lf->ShortenedJ;
    EXPECT_LT(lf->ShortenedJ.size(), 109u);
}

// Damaged Rock Ridge data of one record passes that entry over, named, and
// the rest of the session is read.
TEST_F(SessionImportTest, HostileRockRidgeIsPassedOver) {
    TSearchRec rec;
    rec.Name = "victim.txt";
    rec.Unix = {true, S_IFREG | 0644, 0, 0, 1700000000, 1700000000, 1700000000, ""};
    ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, "", 0, false));
    rec.Name = "other.txt";
    ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, "", 0, false));
    b.RockRidge = true;
    ASSERT_TRUE(b.Prepare(true, nullptr));
    // victim.txt's NM entry gets a "/" in its name.
    const std::string image = Save("hostile.iso");
    std::string bytes = ReadFile(image);
    const size_t nm = bytes.find("victim.txt");
    ASSERT_NE(nm, std::string::npos);
    bytes[nm + 3] = '/';
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    ImportFrom(image);
    EXPECT_EQ(b.FindFile(b.RootDir(), "vic/im.txt"), nullptr);
    EXPECT_NE(b.FindFile(b.RootDir(), "other.txt"), nullptr);
    ASSERT_EQ(b.ImportReport.PassedOver.size(), 1u);
    EXPECT_NE(b.ImportReport.PassedOver[0].find("Rock Ridge"), std::string::npos)
        << b.ImportReport.PassedOver[0];
}

// A Rock Ridge name with characters Joliet forbids keeps them in Rock Ridge;
// Joliet gets "_" in their place (";" would cut the name for its readers).
TEST_F(SessionImportTest, RockRidgeNamesJolietForbidsAreMappedInJoliet) {
    TSearchRec rec;
    rec.Name = "a:b;c?.txt";
    rec.Unix = {true, S_IFREG | 0644, 0, 0, 1700000000, 1700000000, 1700000000, ""};
    b.RockRidge = true;
    ASSERT_TRUE(b.InsertFile(b.RootDir(), rec, "", 0, false));
    ASSERT_TRUE(b.Prepare(true, nullptr));
    const std::string image = Save("forbidden.iso");
    std::string joliet, rockRidge;
    ASSERT_EQ(qbtest::Shell("isoinfo -J -l -i '" + image + "'", &joliet), 0);
    ASSERT_EQ(qbtest::Shell("isoinfo -R -l -i '" + image + "'", &rockRidge), 0);
    EXPECT_NE(joliet.find("a_b_c_.txt;1"), std::string::npos) << joliet;
    EXPECT_NE(rockRidge.find("a:b;c?.txt"), std::string::npos) << rockRidge;
    ImportFrom(image);
    EXPECT_NE(b.FindFile(b.RootDir(), "a:b;c?.txt"), nullptr);
}

// A record without NM in a Rock Ridge tree takes its Joliet name when the
// Joliet tree has the file, not its upper-cased ISO 9660 name.
TEST_F(SessionImportTest, RockRidgeRecordWithoutNameTakesItsJolietName) {
    const std::string name = "Mixed Case name.txt";
    tmp.WritePattern("src/" + name, 5000, 7);
    tmp.WritePattern("src/other.txt", 10, 8);
    b.RockRidge = true;
    ASSERT_EQ(b.InsertFile("\\", tmp / ("src/" + name), false), 1);
    ASSERT_EQ(b.InsertFile("\\", tmp / "src/other.txt", false), 1);
    ASSERT_TRUE(b.Prepare(true, nullptr));
    const std::string image = Save("no-nm.iso");
    // Its NM entry becomes one no reader knows (and passes over).
    std::string bytes = ReadFile(image);
    const size_t at = bytes.find(name);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.substr(at - 5, 2), "NM");
    bytes[at - 5] = 'X';
    bytes[at - 4] = 'X';
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    ImportFrom(image);
    EXPECT_TRUE(b.ImportReport.RockRidge);
    const TFEntry *f = b.FindFile(b.RootDir(), name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->LongName, name);
    EXPECT_EQ(f->Unix.Mode & S_IFMT, static_cast<uint32_t>(S_IFREG));
    EXPECT_NE(b.FindFile(b.RootDir(), "other.txt"), nullptr);
}

// A file of 5 GiB (a sparse source) is recorded in two extents in both
// hierarchies, imported whole, and recorded the same way again by the next
// session, which points at its data where the first one put it.
TEST_F(SessionImportTest, AFileOf5GiBInSeveralExtentsSurvivesAContinuation) {
    const std::string big = tmp / "src/big.img";
    tmp.Write("src/big.img", "start");
    const int64_t size = int64_t{5} << 30;
    fs::resize_file(big, static_cast<uintmax_t>(size));
    b.RockRidge = true;
    ASSERT_EQ(b.InsertFile("\\", big, false), 1);
    ASSERT_TRUE(b.Prepare(true, nullptr));
    const std::string first = Save("first.iso");
    // The image keeps the source's holes.
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_GE(st.st_size, size);
    EXPECT_LT(int64_t{st.st_blocks} * 512, int64_t{16} << 20);

    // Two records in each hierarchy: the first of 0xFFFFF800 bytes marked
    // "more extents follow", the second right after it.
    for (const char *hierarchy : {"-R", "-J"}) {
        SCOPED_TRACE(hierarchy);
        std::string listing;
        ASSERT_EQ(
            qbtest::Shell(std::string("isoinfo ") + hierarchy + " -l -i '" + first + "'", &listing),
            0);
        std::vector<std::pair<int64_t, int64_t>> extents; // first sector, size
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            if (line.find("big.img") == std::string::npos) continue;
            std::istringstream f(line);
            std::string perms, a, bb, c;
            int64_t bytes = 0;
            f >> perms >> a >> bb >> c >> bytes;
            extents.emplace_back(std::stoll(line.substr(line.find('[') + 1)), bytes);
        }
        ASSERT_EQ(extents.size(), 2u) << listing;
        EXPECT_EQ(extents[0].second, 0xFFFFF800LL);
        EXPECT_EQ(extents[1].first, extents[0].first + 0xFFFFF800LL / 2048);
        EXPECT_EQ(extents[0].second + extents[1].second, size);
    }

    ImportFrom(first);
    EXPECT_EQ(b.ImportReport.PassedOverCount, 0);
    const TFEntry *f = b.FindFile(b.RootDir(), "big.img");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Imported);
    EXPECT_EQ(f->FileSize, size);
    const int32_t extent = f->Extent;

    // The continuation (a second session after the first on the same
    // "disc") records it again, in two extents at the same place.
    const uint32_t start = static_cast<uint32_t>((st.st_size + 2047) / 2048) + 150;
    b.Image().LayOut(start);
    std::unique_ptr<ISectorStream> stream = b.Image().TakeSectors();
    ASSERT_NE(stream, nullptr);
    {
        std::fstream disc(first, std::ios::in | std::ios::out | std::ios::binary);
        disc.seekp(static_cast<std::streamoff>(start) * 2048);
        std::vector<uint8_t> sector(2048);
        for (int64_t n; (n = stream->Read(sector.data(), 1)) > 0;)
            disc.write(reinterpret_cast<const char *>(sector.data()), 2048);
        ASSERT_TRUE(stream->Error().empty()) << stream->Error();
    }
    ImportFrom(first, start);
    EXPECT_EQ(b.ImportReport.PassedOverCount, 0);
    const TFEntry *again = b.FindFile(b.RootDir(), "big.img");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->FileSize, size);
    EXPECT_EQ(again->Extent, extent);
    fs::remove(first);
}

/*
 * Tests the backup catalog: the line-based text that CatalogText writes and ReadCatalog reads
 * back, the checksum list run through the real sha256sum, the file names and readme stored beside
 * them, and checking a session's files against its catalog. Sample builds a catalog whose names,
 * identity and reasons hold tabs, line feeds, backslashes and non-ASCII text, and ExpectEqual
 * compares two catalogs field by field. The reader tests feed broken text, built by hand or by
 * random edits, and expect either a full catalog or an error that names a line, never part of one.
 * The last test goes from two sessions' catalogs, directories and read reports to the damaged
 * files and their intact earlier copies.
 */
#include "Catalog.h"
#include "NameRules.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

using namespace qb;
using namespace qbtest;

namespace {

// Names a file system allows and a careless format would break on.
const QStringList HostileNames = {
    QStringLiteral("tab\there.txt"),
    QStringLiteral("new\nline"),
    QStringLiteral("back\\slash"),
    QStringLiteral("ends in a backslash\\"),
    QStringLiteral("carriage\rreturn"),
    QStringLiteral("\\n not a line feed"),
    QStringLiteral("Ünïcödé ß straße"),
    QStringLiteral("emoji 😀🎉"),
    QStringLiteral("  leading and trailing spaces  "),
    QStringLiteral("#not a comment"),
    QStringLiteral("-dash"),
    QStringLiteral("日本語/フォルダ/ファイル.txt"),
};

QDateTime At(int Day, int OffsetSeconds) {
    return QDateTime(QDate(2026, 12, Day), QTime(10, 20, 30), Qt::OffsetFromUTC, OffsetSeconds);
}

TCatalog Sample(const QStringList &Names, const std::vector<std::string> &Contents = {}) {
    TCatalog C;
    C.Header = {QStringLiteral("Off\tice\\_00003"), 3, At(13, 3600), QStringLiteral("Off\tice\\"),
                123456};
    for (qsizetype I = 0; I < Names.size(); ++I) {
        std::string Bytes =
            I < qsizetype(Contents.size()) ? Contents[size_t(I)] : "content " + std::to_string(I);
        C.Files.append({QStringLiteral("/home/alice/") + Names[I], int64_t(Bytes.size()),
                        At(1 + int(I), I % 2 ? -12600 : 19800),
                        Sha256Of(Bytes.data(), Bytes.size()), uint32_t(123500 + I * 7),
                        int(1 + I % 3)});
    }
    // One left-out file whose path holds a tab and whose reason holds a line feed, and one
    // left-out folder whose path ends in a backslash.
    C.LeftOut.append({QStringLiteral("/home/alice/big\tfile.iso"), false,
                      QStringLiteral("too large\nfor the disc")});
    C.LeftOut.append(
        {QStringLiteral("/home/alice/cache\\"), true, QStringLiteral("excluded by the project")});
    return C;
}

// QDateTime's == compares instants only, so each date's UTC offset is checked on its own. Without
// that, a catalog that lost the offset would still pass.
void ExpectEqual(const TCatalog &A, const TCatalog &B) {
    EXPECT_EQ(A.Header.Identity, B.Header.Identity);
    EXPECT_EQ(A.Header.Session, B.Header.Session);
    EXPECT_EQ(A.Header.RunDate, B.Header.RunDate);
    EXPECT_EQ(A.Header.RunDate.offsetFromUtc(), B.Header.RunDate.offsetFromUtc());
    EXPECT_EQ(A.Header.Project, B.Header.Project);
    EXPECT_EQ(A.Header.StartSector, B.Header.StartSector);
    ASSERT_EQ(A.Files.size(), B.Files.size());
    for (qsizetype I = 0; I < A.Files.size(); ++I) {
        SCOPED_TRACE(A.Files[I].Path.toStdString());
        EXPECT_EQ(A.Files[I].Path, B.Files[I].Path);
        EXPECT_EQ(A.Files[I].Size, B.Files[I].Size);
        EXPECT_EQ(A.Files[I].Date, B.Files[I].Date);
        EXPECT_EQ(A.Files[I].Date.offsetFromUtc(), B.Files[I].Date.offsetFromUtc());
        EXPECT_EQ(A.Files[I].Sha256, B.Files[I].Sha256);
        EXPECT_EQ(A.Files[I].FirstSector, B.Files[I].FirstSector);
        EXPECT_EQ(A.Files[I].Extents, B.Files[I].Extents);
    }
    ASSERT_EQ(A.LeftOut.size(), B.LeftOut.size());
    for (qsizetype I = 0; I < A.LeftOut.size(); ++I) {
        EXPECT_EQ(A.LeftOut[I].Path, B.LeftOut[I].Path);
        EXPECT_EQ(A.LeftOut[I].Folder, B.LeftOut[I].Folder);
        EXPECT_EQ(A.LeftOut[I].Reason, B.LeftOut[I].Reason);
    }
}

} // namespace

// Every field comes back as it went in, hostile names included, and each
// record stays one line of exactly its fields.
TEST(Catalog, RoundTripsHostileNames) {
    TCatalog Written = Sample(HostileNames);
    QByteArray Text = CatalogText(Written);
    TCatalogRead Read = ReadCatalog(Text);
    ASSERT_TRUE(Read) << Read.Error.toStdString();
    ExpectEqual(Written, Read.Catalog);

    // The text ends in a line feed, so splitting leaves an empty last element, which is taken off.
    // That leaves the header, the column names, 12 file rows and 2 left-out rows: 16 lines.
    QList<QByteArray> Lines = Text.split('\n');
    ASSERT_EQ(Lines.takeLast(), QByteArray());
    ASSERT_EQ(Lines.size(), 2 + HostileNames.size() + 2);
    // The header has 7 fields (magic, version, identity, session, run date, project, start
    // sector), so 6 tabs. Every other line has 8 fields, so 7 tabs. A tab inside a name must
    // therefore be written escaped, never raw.
    EXPECT_EQ(Lines[0].count('\t'), 6);
    for (qsizetype I = 1; I < Lines.size(); ++I) {
        EXPECT_EQ(Lines[I].count('\t'), 7) << Lines[I].toStdString();
        EXPECT_FALSE(Lines[I].contains('\r')) << Lines[I].toStdString();
    }
    // The tab in the first name is written as a backslash followed by t.
    EXPECT_TRUE(Lines[2].startsWith("file\t/home/alice/tab\\there.txt\t"));
    // In the identity, the tab becomes \t and the backslash is doubled.
    EXPECT_TRUE(Lines[0].startsWith(
        "QuarnelBurn catalog\t1\tOff\\tice\\\\_00003\t3\t2026-12-13T10:20:30+01:00\t"));
    EXPECT_TRUE(Lines[3].contains("\t2026-12-02T10:20:30-03:30\t")) << Lines[3].toStdString();
}

TEST(Catalog, RoundTripsAPlainBurnWithoutIdentity) {
    TCatalog Written;
    Written.Header = {QString(), 1, At(5, 0), QString(), 0};
    TCatalogRead Read = ReadCatalog(CatalogText(Written));
    ASSERT_TRUE(Read) << Read.Error.toStdString();
    ExpectEqual(Written, Read.Catalog);
    EXPECT_TRUE(CatalogText(Written).startsWith(
        "QuarnelBurn catalog\t1\t\t1\t2026-12-05T10:20:30+00:00\t\t0\n"));
}

// The list is accepted by the real sha256sum -c in a folder holding the
// files; one changed file makes it fail on exactly that name.
TEST(Catalog, ChecksumListPassesSha256sum) {
    ASSERT_TRUE(HaveTool("sha256sum"));
    TempDir Dir;
    std::vector<std::string> Contents;
    for (qsizetype I = 0; I < HostileNames.size(); ++I) {
        Contents.push_back("bytes of file " + std::to_string(I) +
                           std::string(size_t(I) * 1000, char('a' + I)));
        Dir.Write("home/alice/" + HostileNames[I].toStdString(), Contents.back());
    }
    TCatalog C = Sample(HostileNames, Contents);
    Dir.Write("backid/" + ChecksumListFileName(3).toStdString(), ChecksumListText(C).toStdString());

    std::string Out;
    // The command runs from the temporary folder, so the listed names resolve inside it rather
    // than under the real /home. The FAILED line at 293 shows the name without its leading slash.
    EXPECT_EQ(Shell("cd '" + Dir.path() + "' && sha256sum -c backid/sha256.003 2>&1", &Out), 0)
        << Out;
    size_t Oks = 0;
    // Counts the per-file OK lines. There must be one for each of the 12 names.
    for (size_t At = Out.find(": OK\n"); At != std::string::npos; At = Out.find(": OK\n", At + 1))
        ++Oks;
    EXPECT_EQ(Oks, size_t(HostileNames.size())) << Out;

    // Change the file whose name holds a line feed: sha256sum names it in
    // its escaped form, and no other.
    Dir.Write("home/alice/new\nline", "changed");
    // Stderr is thrown away so that only sha256sum's per-file lines are searched for FAILED.
    EXPECT_NE(Shell("cd '" + Dir.path() + "' && sha256sum -c backid/sha256.003 2>/dev/null", &Out),
              0);
    size_t Failed = 0;
    for (size_t At = Out.find("FAILED"); At != std::string::npos; At = Out.find("FAILED", At + 1))
        ++Failed;
    EXPECT_EQ(Failed, 1u) << Out;
    // The leading backslash is sha256sum's sign that the name that follows is escaped, and the
    // line feed shows as \n.
    EXPECT_NE(Out.find("\\home/alice/new\\nline: FAILED\n"), std::string::npos) << Out;
}

// A damaged catalog gives an error naming the line, never a partial one.
TEST(Catalog, RefusesWhateverIsMalformed) {
    const QByteArray Head =
        "QuarnelBurn catalog\t1\tOffice_00003\t3\t2026-12-13T10:20:30+01:00\tOffice\t500\n";
    const QByteArray Cols = "kind\tpath\tsize\tdate\tsha256\tfirst sector\textents\treason\n";
    const QByteArray Hash = QByteArray(64, 'a');
    const QByteArray Good = "file\t/a\t5\t2026-12-01T10:00:00+01:00\t" + Hash + "\t600\t1\t\n";
    // Joins eight fields into one row ending in a line feed. It is used for kinds and field mixes
    // that File cannot produce.
    auto Row = [&](const QByteArray &Kind, const QByteArray &Path, const QByteArray &Size,
                   const QByteArray &Date, const QByteArray &Sha, const QByteArray &Sector,
                   const QByteArray &Extents, const QByteArray &Reason) {
        return Kind + '\t' + Path + '\t' + Size + '\t' + Date + '\t' + Sha + '\t' + Sector + '\t' +
               Extents + '\t' + Reason + '\n';
    };
    const QByteArray D = "2026-12-01T10:00:00+01:00";
    // Its defaults give a valid file row equal to Good except for the path, so each case changes
    // just one field.
    auto File = [&](const QByteArray &Path, const QByteArray &Size = "5",
                    const QByteArray &Date = "2026-12-01T10:00:00+01:00",
                    const QByteArray &Sha = QByteArray(64, 'a'), const QByteArray &Sector = "600",
                    const QByteArray &Extents = "1", const QByteArray &Reason = "") {
        return Row("file", Path, Size, Date, Sha, Sector, Extents, Reason);
    };
    struct Case {
        const char *Name;
        QByteArray Text;
        int Line;
    } Cases[] = {
        {"empty", "", 1},
        {"last line cut off", Head + Cols + Good.chopped(1), 3},
        {"not UTF-8", Head + Cols + Good + File("/b\xff\xfe"), 4},
        {"foreign header", "QuarnelBurn catalogue\t1\n" + Cols, 1},
        {"newer format", "QuarnelBurn catalog\t2\tx\n" + Cols, 1},
        {"header too short", "QuarnelBurn catalog\t1\tOffice_00003\t3\n" + Cols, 1},
        {"session zero", "QuarnelBurn catalog\t1\tO\t0\t" + D + "\tO\t5\n" + Cols, 1},
        {"session signed", "QuarnelBurn catalog\t1\tO\t-1\t" + D + "\tO\t5\n" + Cols, 1},
        {"run date month 13",
         "QuarnelBurn catalog\t1\tO\t1\t2026-13-01T10:00:00+01:00\tO\t5\n" + Cols, 1},
        {"start sector too large",
         "QuarnelBurn catalog\t1\tO\t1\t" + D + "\tO\t4294967296\n" + Cols, 1},
        {"bad escape in identity", "QuarnelBurn catalog\t1\tO\\x\t1\t" + D + "\tO\t5\n" + Cols, 1},
        {"no column names", Head + Good, 2},
        {"seven fields", Head + Cols + "file\t/a\t5\t" + D + "\t" + Hash + "\t600\t1\n", 3},
        {"nine fields", Head + Cols + File("/a", "5", D, Hash, "600", "1", "\t"), 3},
        {"unknown kind", Head + Cols + Row("folder", "/a", "", "", "", "", "", ""), 3},
        {"unknown escape", Head + Cols + Good + File("/b\\x"), 4},
        {"lone backslash", Head + Cols + File("/b\\"), 3},
        {"raw carriage return", Head + Cols + File("/b\rc"), 3},
        {"NUL", Head + Cols + File(QByteArray("/b\0c", 4)), 3},
        {"size with sign", Head + Cols + File("/a", "+5"), 3},
        {"size in exponent form", Head + Cols + File("/a", "1e3"), 3},
        {"size beyond 64 bits", Head + Cols + File("/a", "99999999999999999999"), 3},
        {"empty size", Head + Cols + File("/a", ""), 3},
        {"date without offset", Head + Cols + File("/a", "5", "2026-12-01T10:00:00"), 3},
        {"date at 24:00", Head + Cols + File("/a", "5", "2026-12-01T24:00:00+00:00"), 3},
        {"February 30", Head + Cols + File("/a", "5", "2026-02-30T10:00:00+00:00"), 3},
        {"digest too short", Head + Cols + File("/a", "5", D, QByteArray(63, 'a')), 3},
        {"digest not hex", Head + Cols + File("/a", "5", D, QByteArray(63, 'a') + "g"), 3},
        {"digest in capitals", Head + Cols + File("/a", "5", D, QByteArray(64, 'A')), 3},
        {"sector beyond 32 bits", Head + Cols + File("/a", "5", D, Hash, "4294967296"), 3},
        {"negative extents", Head + Cols + File("/a", "5", D, Hash, "600", "-1"), 3},
        {"file with a reason", Head + Cols + File("/a", "5", D, Hash, "600", "1", "why"), 3},
        {"relative path", Head + Cols + File("a/b"), 3},
        {"root as a file", Head + Cols + File("/"), 3},
        {"empty name", Head + Cols + File("/a//b"), 3},
        {"dot-dot", Head + Cols + File("/a/../b"), 3},
        {"a path twice", Head + Cols + Good + Good, 4},
        {"left out with a size",
         Head + Cols + Row("left-out-file", "/a", "5", "", "", "", "", "why"), 3},
        {"left out without a reason",
         Head + Cols + Row("left-out-folder", "/a", "", "", "", "", "", ""), 3},
        {"empty line", Head + Cols + Good + "\n", 4},
    };
    // The well-formed text these cases break is read.
    ASSERT_TRUE(
        ReadCatalog(Head + Cols + Good + Row("left-out-folder", "/c", "", "", "", "", "", "why")));
    for (const Case &C : Cases) {
        TCatalogRead Read = ReadCatalog(C.Text);
        EXPECT_FALSE(Read) << C.Name;
        EXPECT_TRUE(Read.Error.startsWith(QStringLiteral("Catalog line %1: ").arg(C.Line)))
            << C.Name << ": " << Read.Error.toStdString();
        EXPECT_TRUE(Read.Catalog.Files.isEmpty() && Read.Catalog.LeftOut.isEmpty() &&
                    Read.Catalog.Header.Identity.isEmpty())
            << C.Name;
    }
}

// What the writer is given is checked before it is written: a catalog that
// would not read back is named with the line it would have.
TEST(Catalog, NamesWhatCannotBeWritten) {
    // The sample itself has no problem, so each case's message comes from its one spoilt field.
    EXPECT_EQ(CatalogProblem(Sample(HostileNames)), QString());
    struct Case {
        const char *Name;
        std::function<void(TCatalog &)> Spoil;
        int Line;
    } Cases[] = {
        {"no run date", [](TCatalog &C) { C.Header.RunDate = QDateTime(); }, 1},
        {"session 0", [](TCatalog &C) { C.Header.Session = 0; }, 1},
        {"a file without a date", [](TCatalog &C) { C.Files[1].Date = QDateTime(); }, 4},
        {"year 10000", [](TCatalog &C) { C.Files[0].Date = C.Files[0].Date.addYears(8000); }, 3},
        {"a relative path", [](TCatalog &C) { C.Files[2].Path = QStringLiteral("home/a"); }, 5},
        {"a NUL in a name", [](TCatalog &C) { C.Files[0].Path += QChar(0); }, 3},
        {"a path twice", [](TCatalog &C) { C.Files[3].Path = C.Files[0].Path; }, 6},
        {"no reason", [](TCatalog &C) { C.LeftOut[1].Reason.clear(); }, 2 + 12 + 2},
        {"a negative size", [](TCatalog &C) { C.Files[0].Size = -1; }, 3},
    };
    for (const Case &C : Cases) {
        TCatalog Spoilt = Sample(HostileNames);
        C.Spoil(Spoilt);
        QString Problem = CatalogProblem(Spoilt);
        EXPECT_TRUE(Problem.startsWith(QStringLiteral("Catalog line %1: ").arg(C.Line)))
            << C.Name << ": " << Problem.toStdString();
    }
}

// Random damage to a good catalog is either refused with an error or read
// as a catalog that writes back to a text read the same way: never a
// crash, never a half-read catalog.
TEST(Catalog, SurvivesRandomDamage) {
    // A fixed seed keeps the 3000 rounds the same on every run. Each round applies 1 to 3 edits:
    // insert a byte from Inserts, remove a byte, flip one bit, or cut the text off.
    const QByteArray Good = CatalogText(Sample(HostileNames));
    const char Inserts[] = {'\t', '\n', '\\', '\r', '\0', char(0xFF), 'x', '9', '/'};
    std::mt19937 Gen(13122026);
    int Refused = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        QByteArray Text = Good;
        for (int Edits = 1 + int(Gen() % 3); Edits-- > 0;) {
            // The position may equal the text's size. Inserting there appends, and truncating
            // there changes nothing, which is why removal and bit flips check the bound.
            qsizetype At = qsizetype(Gen() % uint32_t(Text.size() + 1));
            switch (Gen() % 4) {
            case 0:
                Text.insert(At, Inserts[Gen() % sizeof Inserts]);
                break;
            case 1:
                if (At < Text.size()) Text.remove(At, 1);
                break;
            case 2:
                if (At < Text.size()) Text[At] = char(Text[At] ^ (1 << (Gen() % 8)));
                break;
            case 3:
                Text.truncate(At);
                break;
            }
        }
        TCatalogRead Read = ReadCatalog(Text);
        if (!Read) {
            ++Refused;
            EXPECT_FALSE(Read.Error.isEmpty());
            continue;
        }
        // Whatever the reader accepts must be writable and read back to the same catalog, so
        // damage that gets through never leaves a catalog the writer cannot reproduce.
        TCatalogRead Again = ReadCatalog(CatalogText(Read.Catalog));
        ASSERT_TRUE(Again) << Again.Error.toStdString();
        ExpectEqual(Read.Catalog, Again.Catalog);
    }
    // Most damage is seen; the rest changed a name or a number in place.
    EXPECT_GT(Refused, 1500);
}

// The folder's file names suit the image: short, no character the image
// refuses, at least three digits so that they sort by session.
TEST(Catalog, FileNamesSuitTheImage) {
    // Session numbers are zero-padded to three digits. From 1000 on they simply grow, and
    // "catalog.1000" is 12 characters, the limit checked below.
    struct Case {
        int Session;
        const char *Catalog, *List;
    } Cases[] = {{1, "catalog.001", "sha256.001"},
                 {42, "catalog.042", "sha256.042"},
                 {1000, "catalog.1000", "sha256.1000"}};
    for (const Case &C : Cases) {
        EXPECT_EQ(CatalogFileName(C.Session), QLatin1String(C.Catalog));
        EXPECT_EQ(ChecksumListFileName(C.Session), QLatin1String(C.List));
    }
    // Each name, the readme's included, must raise no NameProblem, keep its exact spelling under
    // JolietName, and fit in 12 characters.
    for (const QString &Name : {CatalogFileName(3), ChecksumListFileName(3), CatalogReadmeName}) {
        EXPECT_EQ(NameProblem(Name.toStdString()), "") << Name.toStdString();
        EXPECT_EQ(JolietName(Name.toStdString()), Name.toStdString());
        EXPECT_LE(Name.size(), 12); // 8.3
    }
}

TEST(Catalog, ReadmeSaysHowToRestoreAndCheck) {
    TCatalogHeader H{QStringLiteral("Office_00003"), 3, At(13, 3600), QStringLiteral("Office"),
                     123456};
    QString Text = QString::fromUtf8(ReadmeText(H));
    // The readme must carry the identity, the project, the session with its run date and the first
    // sector. It must also name the mount, xorriso, 7z and bsdtar ways to read the disc, plus the
    // checksum command and catalog name for session 3.
    for (const char *Needed :
         {"Office_00003", "Backup project:  Office",
          "Session:         3, written 2026-12-13T10:20:30+01:00", "First sector:    123456",
          "mount -o ro", "sbsector=", "xorriso", "7z x", "bsdtar -xf",
          "sha256sum -c backid/sha256.003", "catalog.003"})
        EXPECT_TRUE(Text.contains(QLatin1String(Needed))) << Needed;
    // Every line stays within 80 characters, and no tab appears anywhere.
    for (const QString &Line : Text.split(QLatin1Char('\n')))
        EXPECT_LE(Line.size(), 80) << Line.toStdString();
    EXPECT_FALSE(Text.contains(QLatin1Char('\t')));

    // Without an identity, the backup-disc sentence is left out. The checksum command is still
    // given, numbered for session 1.
    QString Plain = QString::fromUtf8(ReadmeText({QString(), 1, At(13, 0), QString(), 0}));
    EXPECT_FALSE(Plain.contains(QLatin1String("This is a backup disc")));
    EXPECT_TRUE(Text.contains(QLatin1String("This is a backup disc")));
    EXPECT_TRUE(Plain.contains(QLatin1String("sha256sum -c backid/sha256.001")));
}

// From a catalog and the session's directory to the list of damaged files
// with their intact earlier copies: files are found through the directory,
// through the catalog alone where the directory lost a one-extent file,
// and a file that cannot be found is damaged, never passed over.
TEST(Catalog, ChecksASessionAgainstItsCatalog) {
    // Session 2's sectors from 100 on, in memory; session 1 wrote "b" before.
    std::map<std::string, std::string> Bytes = {{"/a", std::string(3000, 'a')},
                                                {"/b", "bee"},
                                                {"/c", std::string(5000, 'c')},
                                                {"/d", "dee"},
                                                {"/e", std::string(4096, 'e')}};
    // Twenty 2048-byte sectors stand for LBAs 100 to 119, and Put writes at (Lba-100)*2048.
    std::vector<uint8_t> Disc(20 * 2048, 0);
    auto Put = [&](uint32_t Lba, const std::string &Data) {
        std::copy(Data.begin(), Data.end(), Disc.begin() + (Lba - 100) * 2048);
    };
    Put(100, Bytes["/a"]);
    // The bytes stored for /b are "BEE" while the catalog's digest is of "bee", so reading /b
    // gives a mismatch.
    Put(102, "BEE");
    // /c's 5000 bytes form two extents: 2048 bytes at 103, then 2952 at 105, with sector 104 left
    // between them.
    Put(103, Bytes["/c"].substr(0, 2048));
    Put(105, Bytes["/c"].substr(2048));
    // /d is stored at 107, where the catalog says, while the directory below claims 109.
    Put(107, Bytes["/d"]);
    Put(108, Bytes["/e"].substr(0, 2048));
    Put(110, Bytes["/e"].substr(2048));
    // The catalog record's digest is always of the true bytes in Bytes, not of what was put on the
    // disc.
    auto Entry = [&](const char *Path, int64_t Size, uint32_t Lba, int Extents) {
        const std::string &B = Bytes[Path];
        return TCatalogFile{QString::fromLatin1(Path),    Size, At(1, 0),
                            Sha256Of(B.data(), B.size()), Lba,  Extents};
    };
    TCatalog Second;
    // Session 2's header gives start sector 100, matching the in-memory sectors.
    Second.Header = {QStringLiteral("Office_00001"), 2, At(13, 0), QStringLiteral("Office"), 100};
    Second.Files = {Entry("/a", 3000, 100, 1), Entry("/b", 3, 102, 1), Entry("/c", 5000, 103, 2),
                    Entry("/d", 3, 107, 1), Entry("/e", 4096, 108, 2)};
    // The directory lost "b" and "c" and puts "d" elsewhere.
    std::vector<TVerifyFile> Directory = {{"/a", 3000, {{100, 3000}}, std::nullopt},
                                          {"/d", 3, {{109, 3}}, std::nullopt},
                                          {"/e", 4096, {{108, 2048}, {110, 2048}}, std::nullopt}};
    // /b is missing from the directory but has one extent, so the catalog's sector 102 alone
    // locates it, and it is listed as not in the directory. /c is missing with two extents, so it
    // cannot be located. /d's directory sector 109 disagrees with the catalog's 107. Both are
    // Lost, in catalog order, and /d's message names sector 109.
    TCatalogCheckList List = CatalogCheckList(Second, Directory);
    EXPECT_EQ(List.NotInDirectory, QStringList{QStringLiteral("/b")});
    ASSERT_EQ(List.Lost.size(), 2);
    EXPECT_EQ(List.Lost[0].first, QStringLiteral("/c"));
    EXPECT_EQ(List.Lost[1].first, QStringLiteral("/d"));
    EXPECT_TRUE(List.Lost[1].second.contains(QLatin1String("sector 109")))
        << List.Lost[1].second.toStdString();

    // Reads outside LBAs 100 to 119 fail, so a file located wrongly cannot silently read bytes
    // from past the buffer.
    TFunctionSectorReader Reader([&](uint32_t Lba, uint32_t Count, uint8_t *Buffer) {
        if (Lba < 100 || Lba + Count > 120) return false;
        std::copy_n(Disc.begin() + (Lba - 100) * 2048, Count * 2048, Buffer);
        return true;
    });
    TVerifyReport Report = VerifyFiles(List.Files, Reader);

    // Session 1 holds /b and /d at sectors 30 and 31. Its report is built by hand, with /b
    // verified and /d unreadable at 31, so the disc buffer never has to hold them.
    TCatalog First;
    First.Header = {QStringLiteral("Office_00001"), 1, At(12, 0), QStringLiteral("Office"), 20};
    First.Files = {Entry("/b", 3, 30, 1), Entry("/d", 3, 31, 1)};
    TVerifyReport FirstReport;
    FirstReport.Files = {{TVerifyStatus::Verified}, {TVerifyStatus::Unreadable, {}, 31}};
    TCatalogCheckList FirstList =
        CatalogCheckList(First, {{"/b", 3, {{30, 3}}}, {"/d", 3, {{31, 3}}}});

    // Session 2's /b has session 1's verified copy as an intact earlier copy. Session 2's /d gets
    // none, because session 1's own /d was unreadable, and /c appears in no earlier session.
    std::vector<TDamagedFile> Damaged = DamagedWithIntactCopies(
        {CheckedSession(First, FirstList, FirstReport), CheckedSession(Second, List, Report)});
    std::vector<std::pair<std::string, std::vector<int>>> Got;
    for (const TDamagedFile &D : Damaged) {
        std::vector<int> Sessions;
        for (const TEarlierCopy &C : D.IntactCopies)
            Sessions.push_back(C.Session);
        // Key each damaged file as session number plus path, for example "2/b", with the sessions
        // of its intact copies.
        Got.push_back({std::to_string(D.Session) + D.Path, Sessions});
    }
    // "a" and "e" are intact; "b" differs and has session 1's copy; "c" and
    // "d" cannot be found; session 1's "d" is unreadable itself.
    EXPECT_EQ(Got, (std::vector<std::pair<std::string, std::vector<int>>>{
                       {"1/d", {}}, {"2/b", {1}}, {"2/c", {}}, {"2/d", {}}}));
    // Only /a and /e read back with matching digests.
    EXPECT_EQ(Report.Verified, 2u);
}

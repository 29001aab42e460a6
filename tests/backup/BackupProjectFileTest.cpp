// Backup project files: reading ".bpj" texts into trees, writing them back
// byte for byte, sibling names, the name limit and the excluded types.
#include "BackupProjectFile.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace qb;

namespace {

// "level:text" per node, " (off)" for a deselected one, then "device:..."
// when the file has a device line.
QStringList Dump(const TBackupProject &P) {
    // Each top node's Walk is expected to visit a node before its children: every expected tree
    // below lists a parent ahead of its subfolders.
    QStringList Out;
    for (const auto &Top : P.Tops)
        static_cast<const TBackupNode &>(*Top).Walk([&](const TBackupNode &N) {
            // The level comes from the node itself, not from the line's indentation. For example,
            // a deselected "Old" two levels down gives "2:Old (off)".
            Out << QStringLiteral("%1:%2%3").arg(N.Level()).arg(
                N.Text, N.Selected ? QString() : QStringLiteral(" (off)"));
        });
    // An empty device line still shows as "device:", so a file with a blank last line can be told
    // apart from one with no device line at all.
    if (P.Device) Out << QStringLiteral("device:") + *P.Device;
    return Out;
}

// Serves as the last, unindented line of most cases, which the parser takes as the device line
// rather than as another top node.
const QString Device = QStringLiteral("0:1:0,?: QUARNEL  VIRTUAL DVD-RW    1.00");

} // namespace

// Each case lists a file's lines and the tree expected from them. Every indentation character,
// whether TAB or space, counts as one level.
TEST(BackupProjectFile, ReadsTreesFromTheirLines) {
    struct Case {
        const char *Name;
        QStringList Lines;
        QStringList Tree;
    } Cases[] = {
        {"the example project",
         {"QuarnelBurn", "\t/home/alice/Data", "\t\tLetters", "\t\tOld,N", "\t\t\tKeep",
          "\t/srv/Photos", Device},
         {"0:QuarnelBurn", "1:/home/alice/Data", "2:Letters", "2:Old (off)", "3:Keep",
          "1:/srv/Photos", "device:" + Device}},
        {"spaces count as levels, one per space",
         {"Label", " /data", "  Sub", "   Deep,N", " /srv", Device},
         {"0:Label", "1:/data", "2:Sub", "3:Deep (off)", "1:/srv", "device:" + Device}},
        {"TABs and spaces mixed",
         {"Label", "\t/data", "\t Sub", " \t Deep", Device},
         {"0:Label", "1:/data", "2:Sub", "3:Deep", "device:" + Device}},
        {"a shallower line goes back up as many levels",
         {"L", "\t/a", "\t\tb", "\t\t\tc", "\t\t\t\td", "\t/e", "\t\tf", Device},
         {"0:L", "1:/a", "2:b", "3:c", "4:d", "1:/e", "2:f", "device:" + Device}},
        {"a folder name with ,N inside keeps it",
         {"L", "\t/Data,New", "\t\tOld,Never", "\t\tGone,N", "\t\tData,New,N", Device},
         {"0:L", "1:/Data,New", "2:Old,Never", "2:Gone (off)", "2:Data,New (off)",
          "device:" + Device}},
        {"the root and the device line are taken as they are",
         {"Label,N", "\t/d", "9:9:9,N: x,N"},
         {"0:Label,N", "1:/d", "device:9:9:9,N: x,N"}},
        {"a last line deeper than level 0 is a folder, not a device",
         {"L", "\t/d", "\t\tx"},
         {"0:L", "1:/d", "2:x"}},
        {"an empty drive box gives an empty device line",
         {"L", "\t/d", ""},
         {"0:L", "1:/d", "device:"}},
        {"the root alone", {"L"}, {"0:L"}},
        {"an indented first line is still the root",
         {"\t\tL", "\t/d", Device},
         {"0:L", "1:/d", "device:" + Device}},
        {"an unindented line that is not the last is another top node",
         {"L", "\t/d", "Other,N", "\t/e", Device},
         {"0:L", "1:/d", "0:Other (off)", "1:/e", "device:" + Device}},
    };
    for (const Case &C : Cases) {
        QString Error;
        // A falsy result means the parse failed, with the reason left in Error; the assertion
        // prints it next to the case name.
        const auto P = ParseBackupProject(C.Lines, &Error);
        ASSERT_TRUE(P) << C.Name << ": " << Error.toStdString();
        EXPECT_EQ(Dump(*P), C.Tree) << C.Name;
        // Lines in the program's own form (TABs only, the root unindented)
        // are written back as they were.
        const bool OwnForm = !C.Lines.front().startsWith('\t') &&
                             std::none_of(C.Lines.begin(), C.Lines.end(), [](const QString &L) {
                                 // The writer puts out one TAB per level and no spaces. Cases with
                                 // a space in the indentation, or an indented root, would come
                                 // back in a different form, so their round trip is not compared.
                                 return L.startsWith(' ') || L.contains("\t ");
                             });
        if (OwnForm) {
            // The lines are rebuilt from the tree: ",N" is added back for deselected nodes and the
            // device line goes last. That is how "Old (off)" turns back into "\t\tOld,N".
            EXPECT_EQ(BackupProjectLines(*P), C.Lines) << C.Name;
        }
    }
}

// A line may go at most one level deeper than the line before it. The message gives the counted
// level and the raw line text, ",N" included. For example, four spaces after a level-2 line give
// level 4, which is rejected.
TEST(BackupProjectFile, BadIndentationFailsNamingLevelAndText) {
    struct Case {
        QStringList Lines;
        QString Error;
    } Cases[] = {
        {{"L", "\t/d", "\t\t\tKeep", Device}, "Invalid level (3) for item \"Keep\""},
        {{"L", "\t\t/d", Device}, "Invalid level (2) for item \"/d\""},
        {{"L", "\t/d", "\t\tx", "    four,N"}, "Invalid level (4) for item \"four,N\""},
    };
    for (const Case &C : Cases) {
        QString Error;
        EXPECT_FALSE(ParseBackupProject(C.Lines, &Error)) << C.Error.toStdString();
        EXPECT_EQ(Error, C.Error);
    }
    QString Error;
    // An empty line list has no root, so it fails too; only a non-empty message is required.
    EXPECT_FALSE(ParseBackupProject({}, &Error));
    EXPECT_FALSE(Error.isEmpty());
}

TEST(BackupProjectFile, SaveLoadSaveIsByteIdentical) {
    qbtest::TempDir T;
    // These bytes cover CRLF endings, a deselected top folder, a folder name containing ",New", a
    // UTF-8 name and the device line. Writing them back must reproduce every byte.
    const std::string Bytes = "QuarnelBurn\r\n"
                              "\t/home/alice/Data\r\n"
                              "\t\tLetters\r\n"
                              "\t\tOld,N\r\n"
                              "\t\t\tKeep\r\n"
                              "\t\tData,New\r\n"
                              "\t\tcaf\xC3\xA9,N\r\n"
                              "\t/srv/Photos,N\r\n"
                              "\t\tAlbum\r\n"
                              "0:1:0,?: QUARNEL  VIRTUAL DVD-RW    1.00\r\n";
    const QString In = QString::fromStdString(T.Write("in.bpj", Bytes));
    QString Error;
    const auto P = ReadBackupProject(In, &Error);
    ASSERT_TRUE(P) << Error.toStdString();
    const QString Out = QString::fromStdString(T / "out.bpj");
    ASSERT_TRUE(WriteBackupProject(Out, *P, &Error)) << Error.toStdString();
    EXPECT_EQ(qbtest::ReadFile(Out.toStdString()), Bytes);
    const auto Again = ReadBackupProject(Out, &Error);
    ASSERT_TRUE(Again);
    // The written file, read again, gives the same tree as the first read.
    EXPECT_EQ(Dump(*Again), Dump(*P));
}

TEST(BackupProjectFile, ADeselectedTopFolderIsWrittenWithNAndItsSubfoldersWithout) {
    TBackupProject P;
    P.Tops.push_back(std::make_unique<TBackupNode>(QStringLiteral("QuarnelBurn")));
    // The second argument false deselects the new top folder. Children added without it come out
    // selected, so they are written with no ",N".
    TBackupNode *Top = P.Root()->AddChild(QStringLiteral("/home/alice/Data"), false);
    Top->AddChild(QStringLiteral("Letters"))->AddChild(QStringLiteral("2003"));
    Top->AddChild(QStringLiteral("Old"));
    P.Device = Device;
    EXPECT_EQ(BackupProjectLines(P), QStringList({"QuarnelBurn", "\t/home/alice/Data,N",
                                                  "\t\tLetters", "\t\t\t2003", "\t\tOld", Device}));
    // Only the deselected top folder is listed; its selected subfolders are not.
    EXPECT_EQ(P.DeselectedFolders(), QStringList{"/home/alice/Data"});
}

TEST(BackupProjectFile, SourcePathsAndDeselectedFolders) {
    const auto P = ParseBackupProject({"L", "\t/home/alice/Data", "\t\tOld,N", "\t\t\tKeep",
                                       "\t\t\tDrop,N", "\t/,N", "\t\tetc", Device},
                                      nullptr);
    ASSERT_TRUE(P);
    // "Keep" is the first child of "Old", which is the first child of the first top folder.
    const TBackupNode *Keep = P->Root()->Child(0)->Child(0)->Child(0);
    EXPECT_EQ(Keep->SourcePath(), "/home/alice/Data/Old/Keep");
    // A top folder of "/" joins to "/etc", not "//etc".
    EXPECT_EQ(P->Root()->Child(1)->Child(0)->SourcePath(), "/etc");
    // Deselected folders come in tree order as full source paths, the root "/" among them.
    EXPECT_EQ(P->DeselectedFolders(),
              QStringList({"/home/alice/Data/Old", "/home/alice/Data/Old/Drop", "/"}));
    EXPECT_TRUE(P->NamesRecorder());
    // The last line here is unindented like a device line, yet NamesRecorder is false. An
    // unindented last line alone therefore does not make it true.
    const auto NoRecorder = ParseBackupProject({"L", "\t/d", "Label two"}, nullptr);
    ASSERT_TRUE(NoRecorder);
    EXPECT_FALSE(NoRecorder->NamesRecorder());
}

TEST(BackupProjectFile, UnreadableFileSaysWhich) {
    qbtest::TempDir T;
    QString Error;
    const QString Missing = QString::fromStdString(T / "missing.bpj");
    // A missing file fails, and the error begins with the quoted path.
    EXPECT_FALSE(ReadBackupProject(Missing, &Error));
    EXPECT_TRUE(Error.startsWith("Cannot open file \"" + Missing + "\"")) << Error.toStdString();
    // An empty file has no root line, so reading it fails as well, and the error names the file.
    const QString Empty = QString::fromStdString(T.Write("empty.bpj", ""));
    EXPECT_FALSE(ReadBackupProject(Empty, &Error));
    EXPECT_TRUE(Error.contains(Empty));
}

TEST(BackupProjectFile, SiblingNamesBothWays) {
    struct Case {
        // Each case gives one project path and the result of each sibling rule. SiblingByLastThree
        // replaces the last three characters. SiblingByProjectPath and ProjectNameOf cut at the
        // first ".bpj" in the file name. For example, "/p/Office.BPJ" has no lower-case ".bpj", so
        // the whole name is kept and becomes "Office.BPJ.exc".
        QString Bpj, ByLastThree, ByProjectPath, ProjectName;
    } Cases[] = {
        {"/p/Office.bpj", "/p/Office.exc", "/p/Office.exc", "Office"},
        // The window replaces the last three characters, whatever they are ...
        {"/p/Office.BPJ", "/p/Office.exc", "/p/Office.BPJ.exc", "Office.BPJ"},
        // ... the other readers cut at the first ".bpj" of the file name.
        {"/p/Office.bpj.bak", "/p/Office.bpj.exc", "/p/Office.exc", "Office"},
        {"/p/a.bpj.bpj", "/p/a.bpj.exc", "/p/a.exc", "a"},
        // A folder name is never cut.
        {"/p/old.bpjs/Office.bpj", "/p/old.bpjs/Office.exc", "/p/old.bpjs/Office.exc", "Office"},
    };
    for (const Case &C : Cases) {
        EXPECT_EQ(SiblingByLastThree(C.Bpj, "exc"), C.ByLastThree) << C.Bpj.toStdString();
        EXPECT_EQ(SiblingByProjectPath(C.Bpj, ".exc"), C.ByProjectPath) << C.Bpj.toStdString();
        EXPECT_EQ(ProjectNameOf(ProjectPathOf(C.Bpj)), C.ProjectName) << C.Bpj.toStdString();
    }
    // The same two rules give the counter file ".ctr" beside the project.
    EXPECT_EQ(SiblingByLastThree("/p/Office.bpj", "ctr"), "/p/Office.ctr");
    EXPECT_EQ(SiblingByProjectPath("/p/Office.bpj", ".ctr"), "/p/Office.ctr");
}

TEST(BackupProjectFile, NameLengthCountsCharacters) {
    EXPECT_EQ(NameLength(QStringLiteral("abcdefghijklmnopqrstuvwxyz.bpj")), 30);
    EXPECT_EQ(NameLength(QString::fromUtf8("caf\xC3\xA9.bpj")), 8);
    // The emoji is two UTF-16 code units but counts as one character, so the length is 5, not 6.
    EXPECT_EQ(NameLength(QString::fromUtf8("\xF0\x9F\x93\x80.bpj")), 5); // one character
}

// The extension is taken from the last full stop of the file name only. A name that starts with a
// full stop is all extension, and a full stop in a folder name gives no extension.
TEST(ExcludedTypes, ExtensionsAndTheTwoRules) {
    struct Ext {
        QString Name, Extension;
    } Exts[] = {{"x.tmp", ".tmp"}, {"archive.tar.gz", ".gz"},
                {"README", ""},    {".bashrc", ".bashrc"},
                {"x.", "."},       {"/a.b/c", ""}};
    for (const Ext &E : Exts)
        EXPECT_EQ(FileExtension(E.Name), E.Extension) << E.Name.toStdString();

    // The types mix case, a type without a full stop and an empty line.
    const QStringList Types = {".TMP", "tmp", "", ".bak"};
    // The lower-cased copy is what the run's lower-case comparison takes; the size check compares
    // the original list exactly.
    const QStringList Lower = LowerCaseTypes(Types);
    struct Case {
        QString File;
        bool ByRun, BySize;
    } Cases[] = {
        {"x.tmp", true, false}, // ".TMP": the run compares in lower case, the size exactly
        {"x.TMP", true, true},
        {"xtmp", false, false}, // "tmp" without a full stop excludes
                                // nothing
        {"tmp", false, false},
        {"README", false, false}, // an empty line excludes no file without
                                  // extension
        {"old.bak", true, true},
        {"old.BAK", true, false},
        {"x.txt", false, false},
    };
    for (const Case &C : Cases) {
        EXPECT_EQ(IsExcludedTypeLower(C.File, Lower), C.ByRun) << C.File.toStdString();
        EXPECT_EQ(IsExcludedTypeExact(C.File, Types), C.BySize) << C.File.toStdString();
    }
}

TEST(ExcludedTypes, FileRoundTrip) {
    qbtest::TempDir T;
    const QString P = QString::fromStdString(T / "Office.exc");
    QString Error;
    // Each type is written on its own line with CRLF, its case kept.
    ASSERT_TRUE(WriteExcludedTypes(P, {".tmp", ".BAK"}, &Error));
    EXPECT_EQ(qbtest::ReadFile(P.toStdString()), ".tmp\r\n.BAK\r\n");
    EXPECT_EQ(ReadExcludedTypes(P, &Error), QStringList({".tmp", ".BAK"}));
    // An empty list writes an empty file, which reads back as an empty list rather than a failure.
    ASSERT_TRUE(WriteExcludedTypes(P, {}, &Error));
    EXPECT_EQ(qbtest::ReadFile(P.toStdString()), "");
    EXPECT_EQ(ReadExcludedTypes(P, &Error), QStringList());
    // A missing file fails, and the error starts with "Cannot open file".
    EXPECT_FALSE(ReadExcludedTypes(QString::fromStdString(T / "none.exc"), &Error));
    EXPECT_TRUE(Error.startsWith("Cannot open file"));
}

// "Write a catalog on the disc" is on unless the file holds the line that
// turns it off, which stays out of the tree and is written back before the
// device line; a project with the catalog on is written as before.
TEST(BackupProjectFile, TheCatalogChoiceIsALineOfItsOwn) {
    struct Case {
        QStringList Lines;
        bool Catalog;
        bool Device;
    };
    // This device line shadows the file-wide one, so each case builds its own lines.
    const QString Device = QStringLiteral("0:1:0,?: QUARNEL VREC 1.0");
    const Case Cases[] = {
        {{"Vol", "\t/home/a/Data", Device}, true, true},
        {{"Vol", "\t/home/a/Data", NoCatalogLine, Device}, false, true},
        {{"Vol", "\t/home/a/Data", NoCatalogLine}, false, false},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Lines.join(QLatin1Char('|')).toStdString());
        QString Error;
        const auto P = ParseBackupProject(C.Lines, &Error);
        ASSERT_TRUE(P) << Error.toStdString();
        EXPECT_EQ(P->WriteCatalog, C.Catalog);
        EXPECT_EQ(P->Device.has_value(), C.Device);
        // The no-catalog line never becomes a top node, so a single top folder remains in every
        // case.
        EXPECT_EQ(P->Tops.size(), 1u);
        EXPECT_EQ(P->TopLevelFolders(), QStringList{"/home/a/Data"});
        // The round trip also puts the no-catalog line back where it was, or leaves it out when
        // the catalog is on.
        EXPECT_EQ(BackupProjectLines(*P), C.Lines);
    }
}

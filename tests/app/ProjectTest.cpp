// The project tree: adding, marks against an imported session, folders made
// and deleted, the size recount and the image built from the project.
#include "ImageFolders.h"
#include "LocalNames.h"
#include "MainFixture.h"
#include "SectorSource.h"
#include "SessionImport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace qb;
using namespace qbtest;
using qb::vrec::MediumKind;

namespace {

// Every entry of the image tree as "/Folder/name" (directories end in "/").
void ListImage(const TDEntry *Dir, const QString &Prefix, QStringList &Out) {
    for (const TFEntry *E = Dir->FirstEntry; E; E = E->Next) {
        const QString P = Prefix + "/" + Q(E->LongName);
        if (E->Dir) {
            Out << P + "/";
            ListImage(E->Dir, P, Out);
        } else {
            Out << P;
        }
    }
}

class ProjectFixture : public MainFixture {
protected:
    QStringList Image() {
        QStringList Out;
        ListImage(logic->Burner1.RootDir(), "", Out);
        return Out;
    }
    // The project as burned: the image tree made from it.
    QStringList Build() {
        logic->Burner1.ClearAll();
        Run(logic->BuildImage());
        return Image();
    }
    QString Dir(const std::string &Rel) { return Q(tmp.MakeDir(Rel)); }
    QString File(const std::string &Rel, size_t Size = 10) {
        return Q(tmp.WritePattern(Rel, Size));
    }
    // A folder below tmp whose whole path has exactly Length characters.
    QString FolderOfLength(const std::string &Under, int Length) {
        const std::string Base = tmp / Under;
        const int Rest = Length - static_cast<int>(Base.size()) - 1;
        EXPECT_GT(Rest, 0);
        return Q(tmp.MakeDir(Under + "/" + std::string(static_cast<size_t>(Rest), 'f')));
    }
    bool Rejected(const QString &Folder, const QString &Name) {
        const TMainState &S = logic->State;
        for (const TRejected &R : S.Rejected)
            if (R.Folder == Folder && R.Name == Name) return true;
        return false;
    }
    TShellItem Item(const QString &Path) {
        const QFileInfo F(Path);
        return {Path, F.isDir(), TMainLogic::ShellModifiedText(F.lastModified())};
    }
};

// ---- The image built from the project: the name rules ------------------------------

TEST_F(ProjectFixture, ImageNameRules) {
    struct Case {
        const char *Name;
        std::function<void(TTestLogic &)> Check;
    };
    const Case Cases[] = {
        {"FolderPathOf106IsWritten",
         [this](TTestLogic &L) {
             const QString D = FolderOfLength("p106", 106);
             File("p106/" + QFileInfo(D).fileName().toStdString() + "/in.txt");
             Run(L.AddFolder(D, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/" + QFileInfo(D).fileName() + "/"));
             // Its files are too long for it: 106 + 6 characters.
             EXPECT_FALSE(Img.contains("/" + QFileInfo(D).fileName() + "/in.txt"));
             ASSERT_EQ(L.State.Rejected.size(), 1);
             EXPECT_EQ(L.State.Rejected[0].Folder, D);
             EXPECT_EQ(L.State.Rejected[0].Name, "in.txt");
         }},
        {"FolderPathOf107IsLeftOutWithItsSubtree",
         [this](TTestLogic &L) {
             const QString D = FolderOfLength("p107", 107);
             const std::string Leaf = QFileInfo(D).fileName().toStdString();
             File("p107/" + Leaf + "/in.txt");
             File("p107/" + Leaf + "/sub/deep.txt");
             Run(L.AddFolder(D, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_EQ(Img, QStringList({"/backid/"}));
             EXPECT_TRUE(Rejected(D, "*** Rejected path ***"));
             EXPECT_EQ(L.State.Rejected.size(), 1);
             EXPECT_TRUE(Logged("Folder path is 107 characters long, more than the 106 allowed; "
                                "the folder will be omitted " +
                                D));
             EXPECT_EQ(L.LeftOutLines(),
                       QStringList({D + "/: the folder's path is 107 characters long; the image "
                                        "takes at most 106"}));
         }},
        {"FileNameOf7InAFolderOf100IsWrittenOf8IsNot",
         [this](TTestLogic &L) {
             const QString D = FolderOfLength("p100", 100);
             const std::string Leaf = QFileInfo(D).fileName().toStdString();
             File("p100/" + Leaf + "/abc.txt");  // 7 characters
             File("p100/" + Leaf + "/abcd.txt"); // 8
             Run(L.AddFolder(D, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/" + QFileInfo(D).fileName() + "/abc.txt"));
             EXPECT_FALSE(Img.contains("/" + QFileInfo(D).fileName() + "/abcd.txt"));
             EXPECT_TRUE(Rejected(D, "abcd.txt"));
             // The message gives the real length, its parts and the limit.
             EXPECT_TRUE(Logged("File path is 108 characters long (folder 100, name 8), more "
                                "than the 107 allowed. File will be omitted " +
                                D + "/abcd.txt"));
             EXPECT_EQ(L.LeftOutLines(),
                       QStringList({D + "/abcd.txt: its path is 108 characters long (folder 100, "
                                        "name 8); the image takes at most 107"}));
             EXPECT_EQ(L.State.FileCount, 2); // both were met
         }},
        {"SemicolonInAFileLeavesItOutInAFolderRenamesIt",
         [this](TTestLogic &L) {
             const QString D = Dir("semi/a;b");
             File("semi/a;b/ok.txt");
             File("semi/a;b/x;1.txt");
             Run(L.AddFolder(D, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/a_b/ok.txt")) << Img.join(' ').toStdString();
             EXPECT_FALSE(Img.join(' ').contains("x;1"));
             const QString Renamed = Q(tmp / "semi/a_b");
             EXPECT_TRUE(Rejected(Renamed, "x;1.txt"));
             EXPECT_TRUE(Logged("Directory " + D + " renamed to " + Renamed +
                                " to comply with Joliet standard"));
             EXPECT_TRUE(Logged("File does not comply with Joliet standard and will be "
                                "omitted " +
                                Renamed + "/x;1.txt"));
         }},
        {"ASecondRootFolderOfTheSameNameJoinsTheFirst",
         [this](TTestLogic &L) {
             // Said as it is: the second folder's contents join the first.
             const QString A = Dir("one/Data");
             const QString B = Dir("two/Data");
             File("one/Data/a.txt");
             File("two/Data/b.txt");
             Run(L.AddFolder(A, L.Project.Root()));
             Run(L.AddFolder(B, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/Data/a.txt"));
             EXPECT_TRUE(Img.contains("/Data/b.txt"));
             EXPECT_EQ(Img.filter(QRegularExpression("^/Data/$")).size(), 1);
             EXPECT_EQ(L.State.Rejected.size(), 1);
             EXPECT_EQ(L.State.Rejected.value(0).Name, "*** Rejected path ***");
             EXPECT_TRUE(Logged("A folder named Data is already in the image there; the contents "
                                "of " +
                                B + " join it"));
             EXPECT_FALSE(Logged("longer than"));
             // No file is left out; the folder of its own is, and that is told.
             EXPECT_EQ(L.LeftOutLines(),
                       QStringList({B + "/: another folder of that name is already there; its "
                                        "files join that folder"}));
         }},
        {"AFolderNamedBackidJoinsTheIdentityFolder",
         [this](TTestLogic &L) {
             const QString D = Dir("x/backid");
             File("x/backid/mine.txt");
             Run(L.AddFolder(D, L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/backid/mine.txt"));
             EXPECT_TRUE(Rejected(D, "*** Rejected path ***"));
         }},
        {"NewFoldersAreOnTheDiscWhereTheProjectShowsThem",
         [this](TTestLogic &L) {
             L.CreateFolder();
             EXPECT_EQ(L.CurrentNode()->Caption, "NewFolder1");
             TProjectNode *First = L.CurrentNode();
             L.TV1Click(L.Project.Root());
             L.CreateFolder();
             EXPECT_EQ(L.CurrentNode()->Caption, "NewFolder2");
             L.TV1Click(First);
             const QString A = File("loose/a.txt");
             File("loose/in/b.txt");
             L.DropOnProject(TDropSource::ShellList, {Item(A), Item(Q(tmp / "loose/in"))});
             EXPECT_TRUE(Idle());
             ASSERT_EQ(First->Data.FilePaths(), QStringList({A}));
             // A folder made inside a dropped folder sits inside it too.
             L.TV1Click(First->Child(0));
             L.CreateFolder();
             L.DropOnProject(TDropSource::ShellList, {Item(File("loose/c.txt"))});
             EXPECT_TRUE(Idle());
             const QStringList Img = Build();
             EXPECT_EQ(Img,
                       QStringList({"/backid/", "/NewFolder1/", "/NewFolder1/in/",
                                    "/NewFolder1/in/NewFolder1/", "/NewFolder1/in/NewFolder1/c.txt",
                                    "/NewFolder1/in/b.txt", "/NewFolder1/a.txt", "/NewFolder2/"}))
                 << Img.join(' ').toStdString();
             EXPECT_TRUE(L.State.Rejected.isEmpty());
         }},
        {"NestedFolderNamedLikeARootFolderStaysInItsParent",
         [this](TTestLogic &L) {
             File("nest/Photos/top.jpg");
             File("nest/Data/Photos/inner.jpg");
             Run(L.AddFolder(Q(tmp / "nest/Photos"), L.Project.Root()));
             Run(L.AddFolder(Q(tmp / "nest/Data"), L.Project.Root()));
             const QStringList Img = Build();
             EXPECT_TRUE(Img.contains("/Data/Photos/inner.jpg")) << Img.join(' ').toStdString();
             EXPECT_TRUE(Img.contains("/Photos/top.jpg"));
             EXPECT_TRUE(L.State.Rejected.isEmpty());
         }},
    };
    // The lengths are those of a disc without Rock Ridge (with it, see
    // BothBuildersKeepAndLeaveOutTheSameEntries).
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Name);
        settings->WriteBool("Debug mode", true);
        settings->WriteBool("Rock Ridge", false);
        TTestLogic &L = Start(false);
        C.Check(L);
    }
}

// ---- The same name rules for the window and the command line -----------------------

namespace {

// Every entry of an image file as this program's import reads it (Rock
// Ridge first, then Joliet), "/backid" aside: the window's own folder.
QStringList ImportedEntries(const std::string &ImageFile) {
    TIsoImage Read;
    Read.RockRidge = true; // so that it takes the long names Rock Ridge gives
    TSessionImport Import(Read, ImageFileSectors(ImageFile), [](const std::string &, int) {});
    EXPECT_TRUE(Import.ImportAt(0, 1, nullptr)) << ImageFile;
    EXPECT_EQ(Import.Report.PassedOverCount, 0);
    QStringList All;
    ListImage(Read.RootDir(), "", All);
    QStringList Out;
    for (const QString &E : All)
        if (!E.startsWith("/backid/")) Out << E;
    Out.sort();
    return Out;
}

} // namespace

// One tree of names and paths at and around every limit, put into an image
// by the main window's build and by quarnel-mkiso: the same entries go in,
// and the same are left out with the same reasons, with Rock Ridge and
// without.  Without it the lengths hold (a folder path of 106 characters,
// a folder path and name of 107); with it a name Joliet cannot hold is kept
// whole and the lengths give way.
TEST_F(ProjectFixture, BothBuildersKeepAndLeaveOutTheSameEntries) {
    const QString P106 = FolderOfLength("r106", 106);
    const QString P107 = FolderOfLength("r107", 107);
    const QString P100 = FolderOfLength("r100", 100);
    const std::string L106 = "r106/" + QFileInfo(P106).fileName().toStdString();
    const std::string L107 = "r107/" + QFileInfo(P107).fileName().toStdString();
    const std::string L100 = "r100/" + QFileInfo(P100).fileName().toStdString();
    const std::string Accents = "\xC3\xA9t\xC3\xA9 "; // "été ": 6 bytes, 4 characters
    const std::string Name200 = Accents + std::string(190, 'l') + ".txt";
    const std::string Folder255 = Accents + std::string(249, 'd');
    const std::string Smile = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    ASSERT_EQ(Name200.size(), 200u);
    ASSERT_EQ(Folder255.size(), 255u);
    struct Row {
        std::string Rel;        // below tmp; a folder ends in "/"
        bool InWithout, InWith; // in the image without Rock Ridge, with it
    };
    const Row Rows[] = {
        {L106 + "/", true, true},
        {L106 + "/in.txt", false, true}, // 106 + 6
        {L107 + "/", false, true},
        {L107 + "/in.txt", false, true},
        {L107 + "/sub/deep.txt", false, true},
        {L100 + "/", true, true},
        {L100 + "/abc.txt", true, true},                    // 107
        {L100 + "/abcd.txt", false, true},                  // 108
        {L100 + "/" + Smile + ".txt", true, true},          // 100 + 6 units
        {L100 + "/" + Smile + Smile + ".txt", false, true}, // 100 + 8 units
        {"rmix/Data/", true, true},
        {"rmix/Data/" + Name200, false, true},
        {"rmix/Data/semi;colon.txt", false, true}, // Joliet gets "semi_colon.txt"
        {"rmix/Data/tab\there.txt", false, false},
        {"rmix/Data/" + Folder255 + "/", false, true},
        {"rmix/Data/" + Folder255 + "/x.txt", false, true},
        {"rmix/Data/plain.txt", true, true},
    };
    for (const Row &R : Rows) {
        if (R.Rel.back() == '/')
            tmp.MakeDir(R.Rel);
        else
            tmp.Write(R.Rel, "x");
    }
    tmp.Write("rmix2/Data/other.txt", "x"); // a second Data: it joins the first
    const QStringList Tops = {P106, P107, P100, Q(tmp / "rmix/Data"), Q(tmp / "rmix2/Data")};
    // Where each row is in the image: below its top folder's name.
    const auto ImagePath = [&](const Row &R) {
        for (const QString &T : Tops) {
            const QString Rel = Q(tmp / R.Rel);
            if (Rel.startsWith(T + "/")) return "/" + QFileInfo(T).fileName() + Rel.mid(T.size());
        }
        return QString();
    };

    for (const bool RockRidge : {false, true}) {
        SCOPED_TRACE(RockRidge ? "with Rock Ridge" : "without Rock Ridge");
        // The window: the folders added to the project, the image built and
        // written as a burn would write it.
        settings->WriteBool("Rock Ridge", RockRidge);
        TTestLogic &L = Start(false);
        ASSERT_EQ(L.Burner1.RockRidge, RockRidge);
        for (const QString &T : Tops)
            Run(L.AddFolder(T, L.Project.Root()));
        Build();
        const std::string WindowIso = tmp / (RockRidge ? "window-rr.iso" : "window.iso");
        std::string Why;
        ASSERT_TRUE(L.Burner1.Image().PrepareFile(Why)) << Why;
        ASSERT_TRUE(L.Burner1.Image().SaveToISOFile(WindowIso, true));
        std::map<std::string, std::string> WindowLeftOut;
        for (const TLeftOutEntry &E : LeftOutEntries(L.State)) {
            QString P = PrintableText(E.Path);
            if (P.endsWith('/')) P.chop(1);
            WindowLeftOut[P.toStdString()] = E.Reason.toStdString();
        }

        // The command line, given the same folders.
        const std::string CliIso = tmp / (RockRidge ? "cli-rr.iso" : "cli.iso");
        std::string Command =
            std::string(QB_MKISO) + (RockRidge ? "" : " --no-rock-ridge") + " -o '" + CliIso + "'";
        for (const QString &T : Tops)
            Command += " '" + T.toStdString() + "'";
        std::string Err;
        ASSERT_EQ(Shell(Command + " 2>&1 >/dev/null", &Err), 1) << Err;
        std::map<std::string, std::string> CliLeftOut;
        std::istringstream Lines(Err);
        for (std::string Line; std::getline(Lines, Line);) {
            const std::string Head = "quarnel-mkiso: left out ";
            if (Line.rfind(Head, 0) != 0) continue;
            const size_t Colon = Line.find(": ", Head.size());
            ASSERT_NE(Colon, std::string::npos) << Line;
            CliLeftOut[Line.substr(Head.size(), Colon - Head.size())] = Line.substr(Colon + 2);
        }

        const QStringList Window = ImportedEntries(WindowIso);
        const QStringList Cli = ImportedEntries(CliIso);
        EXPECT_EQ(Window.join('\n').toStdString(), Cli.join('\n').toStdString());
        EXPECT_EQ(WindowLeftOut, CliLeftOut);
        for (const Row &R : Rows) {
            SCOPED_TRACE(R.Rel);
            const bool In = RockRidge ? R.InWith : R.InWithout;
            // Without Rock Ridge the import reads Joliet, which holds no
            // character outside the Basic Multilingual Plane.
            QString Path = ImagePath(R);
            if (!RockRidge) Path.replace(Q(Smile), "_");
            EXPECT_EQ(Window.contains(Path), In) << Path.toStdString();
            EXPECT_EQ(Cli.contains(Path), In) << Path.toStdString();
        }
        EXPECT_TRUE(Window.contains("/Data/other.txt"));
        EXPECT_EQ(WindowLeftOut.count(tmp / "rmix2/Data"), 1u);
    }
}

TEST_F(ProjectFixture, InABackupTopLevelFoldersKeepTheirWholePath) {
    TTestLogic &L = Start(false);
    const QString A = Dir("home/alice/Data");
    const QString B = Dir("home/alice/Mail");
    File("home/alice/Data/a.txt");
    File("home/alice/Mail/m.txt");
    Run(L.AddFolder(A, L.Project.Root()));
    Run(L.AddFolder(B, L.Project.Root()));
    L.State.BackupMode = true;
    const QStringList Img = Build();
    const QString Whole = QString(A).replace('\\', '/');
    EXPECT_TRUE(Img.contains(Whole + "/a.txt")) << Img.join('\n').toStdString();
    EXPECT_TRUE(Img.contains(Q(tmp / "home/alice/Mail/m.txt")));
    // The chain of ancestors is shared and never a reject.
    EXPECT_EQ(Img.filter(QRegularExpression("/home/$")).size(), 1);
    EXPECT_TRUE(L.State.Rejected.isEmpty());
}

// ---- Adding, deleting, counting ------------------------------------------------------

TEST_F(ProjectFixture, SizeRecountGaugeAndCapacityWarning) {
    TTestLogic &L = Start();
    L.State.TotalMB = 5; // a small disc
    L.ShowDiskUsage();
    ASSERT_EQ(L.View.CG1.Max, 5);
    const QString A = File("size/a.bin", 1024 * 1024);
    const QString B = File("size/sub/b.bin", 512 * 1024);
    L.DropOnProject(TDropSource::ShellList, {Item(Q(tmp / "size"))});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.State.SelectedBytes, 1536 * 1024);
    EXPECT_EQ(L.State.FileCount, 2);
    EXPECT_EQ(L.View.LabSelSize, "Selected size: 1.5 Mb.");
    EXPECT_EQ(L.View.CG1.Position, L.State.BaseProgress + 1);
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    EXPECT_EQ(L.View.PBCD.Position, 0);
    EXPECT_EQ(L.View.LabProgress, "Progress");

    // Dropped twice, counted twice.
    L.DropOnProject(TDropSource::ShellList, {Item(A)});
    EXPECT_TRUE(Idle());
    L.DropOnProject(TDropSource::ShellList, {Item(A)});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.State.FileCount, 4);
    // Past the disc's capacity: the warning (the project stays as it is).
    const QString Big = File("big.bin", 5 * 1024 * 1024);
    L.DropOnProject(TDropSource::ShellList, {Item(Big)});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(CountAsked("This burn will exceed the capacity of the destination disk. Any attempt "
                         "to burn the disk will fail"),
              1);
    EXPECT_EQ(dialogs.Asked.last().Caption, "Warning");
    EXPECT_EQ(dialogs.Asked.last().Icon, TMsgIcon::Error);
    EXPECT_TRUE(L.View.CG1.AtOrBeyondMax());

    // Deleting a folder lowers the size by its files; the root stays.
    TProjectNode *SizeNode = L.Project.Root()->Child(0);
    L.TV1Click(SizeNode);
    L.DeleteSelectedFolder();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.CurrentNode(), L.Project.Root());
    EXPECT_EQ(L.State.SelectedBytes, 2 * 1024 * 1024 + 5 * 1024 * 1024);
    L.DeleteSelectedFolder();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Showed("You may not delete the CD root"));
    EXPECT_NE(L.Project.Root(), nullptr);
    // A file that has gone adds nothing.
    QFile::remove(Big);
    Run(L.GetBurnSize());
    EXPECT_EQ(L.State.SelectedBytes, 2 * 1024 * 1024);
    EXPECT_EQ(L.State.FileCount, 2);
    (void)B;
}

// A file with two names (a hard link) is written once by a Rock Ridge image,
// so the selected size counts its data once; without Rock Ridge each name
// carries its own copy and counts.
TEST_F(ProjectFixture, AHardLinkedFileCountsOnceWithRockRidge) {
    TTestLogic &L = Start();
    const QString A = File("hl/a.bin", 1024 * 1024);
    File("hl/c.bin", 256 * 1024);
    tmp.MakeDir("hl/sub");
    ASSERT_EQ(::link(QFile::encodeName(A).constData(),
                     QFile::encodeName(Q(tmp / "hl/sub/b.bin")).constData()),
              0);
    ASSERT_TRUE(L.Prefs.CBRockRidge);
    L.DropOnProject(TDropSource::ShellList, {Item(Q(tmp / "hl"))});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(L.State.FileCount, 3);
    EXPECT_EQ(L.State.SelectedBytes, 1024 * 1024 + 256 * 1024);

    L.Prefs.CBRockRidge = false;
    Run(L.GetBurnSize());
    EXPECT_EQ(L.State.FileCount, 3);
    EXPECT_EQ(L.State.SelectedBytes, 2 * 1024 * 1024 + 256 * 1024);
}

TEST_F(ProjectFixture, InABackupTheOversizedProjectIsFlaggedNotAsked) {
    TTestLogic &L = Start();
    L.State.TotalMB = 2;
    L.ShowDiskUsage();
    L.State.BackupProjectPath = Q(tmp / "daily");
    L.DropOnProject(TDropSource::ShellList, {Item(File("x.bin", 3 * 1024 * 1024))});
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(L.State.ProjectTooBig);
    EXPECT_EQ(CountAsked("This burn will exceed"), 0);
}

TEST_F(ProjectFixture, ShellTreeFoldersGoUnderTheSelectedNode) {
    TTestLogic &L = Start(false);
    File("tree/one/a.txt");
    File("tree/two/b.txt");
    L.CreateFolder(); // NewFolder1, selected
    TProjectNode *NF = L.CurrentNode();
    L.SelectNode(NF);
    L.DropOnProject(TDropSource::ShellTree, {Item(Q(tmp / "tree/one")), Item(Q(tmp / "tree/two"))});
    EXPECT_TRUE(Idle());
    ASSERT_EQ(NF->ChildCount(), 2);
    EXPECT_EQ(NF->Child(0)->Caption, "one");
    EXPECT_EQ(NF->Child(1)->Data.FilePaths(), QStringList({Q(tmp / "tree/two/b.txt")}));
    // Nothing selected: further top-level nodes.
    L.SelectNode(nullptr);
    Run(L.AddShellTreeSelection({Q(tmp / "tree/one")}));
    EXPECT_EQ(L.Project.Top()->ChildCount(), 2);
}

// A backup's selection: a deselected folder gives none of its own files,
// a selected folder below it gives its own; a folder the project does not
// name goes with the folder it is in; a deselected branch leading to
// nothing selected is not in the project at all.
TEST_F(ProjectFixture, ExcludedFoldersAndTypes) {
    TTestLogic &L = Start(false);
    File("ex/keep.txt");
    File("ex/skip.TMP");
    File("ex/Old/old.txt");
    File("ex/Old/Keep/deep.txt");
    File("ex/Old/Since/unnamed.txt");
    File("ex/Fresh/fresh.txt");
    File("ex/Junk/Deeper/junk.txt");
    L.State.ExcludedFolders = {Q(tmp / "ex/Old"), Q(tmp / "ex/Junk"), Q(tmp / "ex/Junk/Deeper")};
    L.State.SelectedFolders = {Q(tmp / "ex"), Q(tmp / "ex/Old/Keep")};
    L.State.ExcludedTypes = {".tmp"};
    TProjectNode *N = Run(L.AddFolder(Q(tmp / "ex"), L.Project.Root()));
    ASSERT_TRUE(N);
    EXPECT_EQ(N->Data.FilePaths(), QStringList({Q(tmp / "ex/keep.txt")}));
    ASSERT_EQ(N->ChildCount(), 2);
    TProjectNode *Fresh = N->Child(0);
    EXPECT_EQ(Fresh->Data.FilePaths(), QStringList({Q(tmp / "ex/Fresh/fresh.txt")}));
    TProjectNode *Old = N->Child(1);
    EXPECT_EQ(Old->Caption, "Old");
    EXPECT_TRUE(Old->Data.FilePaths().isEmpty());
    ASSERT_EQ(Old->ChildCount(), 1);
    EXPECT_EQ(Old->Child(0)->Data.FilePaths(), QStringList({Q(tmp / "ex/Old/Keep/deep.txt")}));

    // Outside a backup every folder and file is taken.
    L.State.ExcludedFolders.clear();
    L.State.SelectedFolders.clear();
    L.State.ExcludedTypes.clear();
    TProjectNode *All = Run(L.AddFolder(Q(tmp / "ex"), L.Project.Root()));
    ASSERT_TRUE(All);
    EXPECT_EQ(All->ChildCount(), 3);
}

// Without Rock Ridge a link to a folder is followed, and a link back to an
// ancestor is walked once; with it (the default) the link is kept as a link.
TEST_F(ProjectFixture, ALinkBackToAnAncestorDoesNotLoop) {
    TTestLogic &L = Start(false);
    File("loop/a.txt");
    std::filesystem::create_directory_symlink(tmp / "loop", tmp / "loop/back");
    ASSERT_TRUE(L.Prefs.CBRockRidge);
    TProjectNode *Kept = Run(L.AddFolder(Q(tmp / "loop"), L.Project.Root()));
    EXPECT_EQ(Kept->Data.FilePaths().size(), 2);
    EXPECT_TRUE(Kept->Data.FilePaths().contains(Q(tmp / "loop/a.txt")));
    EXPECT_TRUE(Kept->Data.FilePaths().contains(Q(tmp / "loop/back")));
    EXPECT_EQ(Kept->ChildCount(), 0);

    L.Prefs.CBRockRidge = false;
    TProjectNode *N = Run(L.AddFolder(Q(tmp / "loop"), L.Project.Root()));
    EXPECT_EQ(N->Data.FilePaths().size(), 1);
    ASSERT_EQ(N->ChildCount(), 1);
    EXPECT_EQ(N->Child(0)->ChildCount(), 0);
    EXPECT_TRUE(Logged("is a link to a folder already added and will be skipped"));
}

TEST_F(ProjectFixture, NewFolderCaptionsWithoutANumberCountAsNought) {
    TTestLogic &L = Start(false);
    Dir("nf/NewFolderX");
    Dir("nf/newfolder7");
    Run(L.AddFolder(Q(tmp / "nf/NewFolderX"), L.Project.Root()));
    L.CreateFolder();
    EXPECT_EQ(L.CurrentNode()->Caption, "NewFolder1");
    L.TV1Click(L.Project.Root());
    Run(L.AddFolder(Q(tmp / "nf/newfolder7"), L.Project.Root()));
    L.CreateFolder();
    EXPECT_EQ(L.CurrentNode()->Caption, "NewFolder8");
}

TEST_F(ProjectFixture, ImageFullLeavesTheRestOutAsRejects) {
    TTestLogic &L = Start(false);
    for (int I = 0; I < 10; ++I)
        tmp.MakeDir("full/d" + std::to_string(10000 + I));
    File("full/d10009/last.txt");
    Run(L.AddFolder(Q(tmp / "full"), L.Project.Root()));
    // An image tree all but full (8191 directories with the root): the
    // project's folders run out of room after "full" and three of its own.
    L.Burner1.ClearAll();
    for (int I = 0; I < 8185; ++I)
        ASSERT_NE(L.Burner1.CreateDir(L.Burner1.RootDir(), "pad" + std::to_string(I), 16), nullptr);
    Run(L.BuildImage());
    EXPECT_EQ(L.Burner1.GetDirsCount(), 8190);
    EXPECT_NE(L.Burner1.FindDir("\\full\\d10002"), nullptr);
    EXPECT_EQ(L.Burner1.FindDir("\\full\\d10003"), nullptr);
    // What did not fit is recorded, its file too, and nothing was put
    // into a missing directory.
    for (int I = 10003; I < 10010; ++I)
        EXPECT_TRUE(Rejected(Q(tmp / ("full/d" + std::to_string(I))), "*** Rejected path ***"))
            << I;
    EXPECT_TRUE(Rejected(Q(tmp / "full/d10009"), "last.txt"));
    EXPECT_EQ(L.State.Rejected.size(), 8);
    EXPECT_EQ(L.State.FileCount, 1);
    EXPECT_TRUE(Logged("Folder could not be added to the image (the image is full) and will be "
                       "omitted " +
                       Q(tmp / "full/d10009")));
}

// A folder made in the project that finds the image's table of folders full
// is left out because the image is full, not for a name it could not hold.
TEST_F(ProjectFixture, AFolderMadeInTheProjectFindsTheImageFull) {
    TTestLogic &L = Start(false);
    L.CreateFolder();
    ASSERT_EQ(L.CurrentNode()->Caption, "NewFolder1");
    // With "backid", the image's last folder.
    L.Burner1.ClearAll();
    for (int I = 0; I < 8189; ++I)
        ASSERT_NE(L.Burner1.CreateDir(L.Burner1.RootDir(), "pad" + std::to_string(I), 16), nullptr);
    Run(L.BuildImage());
    EXPECT_EQ(L.Burner1.GetDirsCount(), 8190);
    EXPECT_EQ(L.Burner1.FindDir("\\NewFolder1"), nullptr);
    EXPECT_EQ(L.LeftOutLines().join('\n').toStdString(),
              "/NewFolder1/: the image is full: it holds at most 8,191 folders and 65,535 files "
              "and folders");
    EXPECT_FALSE(L.State.ImageLimit.isEmpty());
    EXPECT_TRUE(Logged("Folder could not be added to the image (the image is full) and will be "
                       "omitted /NewFolder1"));
}

TEST_F(ProjectFixture, AFileThatCannotBeOpenedIsSkippedWhenTheImageIsBuilt) {
    TTestLogic &L = Start(false);
    // A file nobody may read: without read permission, or (root reads
    // everything) a write-only kernel setting.
    QString Locked = File("locked/secret.txt");
    if (::geteuid() == 0)
        Locked = "/proc/sys/vm/drop_caches";
    else
        QFile::setPermissions(Locked, QFileDevice::Permissions());
    ASSERT_TRUE(QFileInfo::exists(Locked));
    const QString Open = File("locked/open.txt");
    L.DropOnProject(TDropSource::ShellList, {Item(Locked), Item(Open)});
    EXPECT_TRUE(Idle());
    const QStringList Img = Build();
    EXPECT_FALSE(Img.contains("/" + QFileInfo(Locked).fileName()));
    EXPECT_TRUE(Img.contains("/open.txt")) << Img.join(' ').toStdString();
    EXPECT_TRUE(Logged("File " + Locked + " is in use and will be skipped."));
}

TEST_F(ProjectFixture, TheListShowsFoldersThenFilesWithTheirMarks) {
    TTestLogic &L = Start(false);
    File("list/z.txt");
    File("list/sub/y.txt");
    TProjectNode *N = Run(L.AddFolder(Q(tmp / "list"), L.Project.Root()));
    L.TV1Click(N);
    ASSERT_EQ(L.Files.rowCount(), 2);
    EXPECT_EQ(L.Files.index(0).data().toString(), "sub");
    EXPECT_TRUE(L.Files.index(0).data(IsFolderRole).toBool());
    EXPECT_EQ(L.Files.index(1).data().toString(), "z.txt");
    EXPECT_EQ(L.Files.index(1).data(MarkRole).toString(), "Y");
    EXPECT_EQ(L.Project.rowCount(L.Project.IndexOf(L.Project.Root())), 1);
    EXPECT_EQ(L.Project.IndexOf(N).data(SourcePathRole).toString(), Q(tmp / "list"));
}

// ---- Marks against an imported session ---------------------------------------------------

class Marks : public ProjectFixture {
protected:
    // A first run burns what is dropped on the project's root, as the
    // window does: a dropped folder at the image's root, dropped files in it.
    void BurnFirstSession(const QList<TShellItem> &Dropped) {
        settings->WriteBool("Eject disk after burn", false);
        TTestLogic &L = Start();
        L.DropOnProject(TDropSource::ShellList, Dropped);
        EXPECT_TRUE(Idle());
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(DiscNow().closedSessions(), 1);
        Stop();
    }
    static void Touch(const QString &Path, const QDateTime &When) {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        ASSERT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
    }
};

TEST_F(Marks, SameDateIsOnTheDiscChangedDateIsWrittenAgain) {
    const QString A = File("data/a.txt", 100);
    const QString B = File("data/b.txt", 200);
    const QDateTime Then(QDate(2023, 6, 1), QTime(10, 20, 30));
    Touch(A, Then);
    Touch(B, Then);
    BurnFirstSession({Item(A), Item(B)});

    Touch(B, Then.addDays(1));                 // changed since
    const QString C = File("data/c.txt", 300); // new
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    ASSERT_TRUE(Logged("Session imported"));
    // Dropped on the root, they are compared with the root of the session.
    const std::string Folder = "\\";
    ASSERT_NE(L.Burner1.FindFile(L.Burner1.FindDir(Folder), "a.txt"), nullptr);

    L.DropOnProject(TDropSource::ShellList, {Item(A), Item(B), Item(C)});
    EXPECT_TRUE(Idle());
    const ProjectFolderData &D = L.Project.Root()->Data;
    EXPECT_EQ(D.FilePaths(), QStringList({A, B, C}));
    EXPECT_EQ(D.Marks(), QStringList({"N", "Y", "Y"}));
    // The changed file left the imported tree; the unchanged one stays.
    EXPECT_EQ(L.Burner1.FindFile(L.Burner1.FindDir(Folder), "b.txt"), nullptr);
    EXPECT_NE(L.Burner1.FindFile(L.Burner1.FindDir(Folder), "a.txt"), nullptr);
    EXPECT_TRUE(Logged("a.txt has identical dates CD/DVD = ["));
    EXPECT_TRUE(Logged("b.txt has different dates CD/DVD = ["));
    EXPECT_TRUE(Logged("c.txt is new and will be added"));
    EXPECT_TRUE(Logged("Previous - NOT adding " + A));
    // Only the files marked "Y" count.
    EXPECT_EQ(L.State.FileCount, 2);
    // The list shows the imported state.
    L.TV1Click(L.Project.Root());
    EXPECT_TRUE(L.View.StateImages);
}

TEST_F(Marks, AFolderWalkComparesEveryFile) {
    const QString A = File("data/a.txt", 100);
    const QString Sub = File("data/sub/s.txt", 100);
    const QDateTime Then(QDate(2023, 6, 1), QTime(10, 20, 31)); // odd second: 2 s resolution
    Touch(A, Then);
    Touch(Sub, Then);
    BurnFirstSession({Item(Q(tmp / "data"))});
    Touch(Sub, Then.addSecs(120));
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    TProjectNode *N = Run(L.AddFolder(Q(tmp / "data"), L.Project.Root()));
    EXPECT_EQ(N->Data.Marks(), QStringList({"N"}));
    ASSERT_EQ(N->ChildCount(), 1);
    EXPECT_EQ(N->Child(0)->Data.Marks(), QStringList({"Y"}));
    EXPECT_TRUE(Logged("Previous NOT adding " + A));
}

// A folder dropped into a folder made in the project lies below that folder
// on the disc: the next session finds it there.
TEST_F(Marks, AFolderInAFolderMadeInTheProjectIsComparedWhereItGoes) {
    const QString A = File("data/a.txt", 100);
    const QString B = File("data/b.txt", 100);
    settings->WriteBool("Eject disk after burn", false);
    {
        TTestLogic &L = Start();
        L.CreateFolder();
        L.DropOnProject(TDropSource::ShellList, {Item(Q(tmp / "data"))});
        EXPECT_TRUE(Idle());
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        Stop();
    }
    Touch(B, QDateTime::currentDateTime().addDays(1));
    settings->WriteBool("Import earlier session", true);
    TTestLogic &L = Start();
    ASSERT_NE(L.Burner1.FindFile(L.Burner1.FindDir("\\NewFolder1\\data"), "a.txt"), nullptr);
    L.CreateFolder();
    EXPECT_EQ(L.NodeImageFolder(L.CurrentNode()), "\\NewFolder1");
    L.DropOnProject(TDropSource::ShellList, {Item(Q(tmp / "data"))});
    EXPECT_TRUE(Idle());
    TProjectNode *Data = L.CurrentNode()->Child(0);
    EXPECT_EQ(L.NodeImageFolder(Data), "\\NewFolder1\\data");
    ASSERT_EQ(Data->Data.FilePaths().size(), 2);
    EXPECT_EQ(Data->Data.Marks().value(Data->Data.FilePaths().indexOf(A)), "N");
    EXPECT_EQ(Data->Data.Marks().value(Data->Data.FilePaths().indexOf(B)), "Y");
    // The same folder dropped on the root would go elsewhere: new there.
    L.TV1Click(L.Project.Root());
    TProjectNode *AtRoot = Run(L.AddFolder(Q(tmp / "data"), L.Project.Root()));
    EXPECT_EQ(L.NodeImageFolder(AtRoot), "\\data");
    EXPECT_EQ(AtRoot->Data.Marks(), QStringList({"Y", "Y"}));
}

TEST_F(Marks, AModifiedTextThatIsNoDateStillMarksTheFile) {
    const QString A = File("data/a.txt", 100);
    BurnFirstSession({Item(A)});
    settings->WriteBool("Import earlier session", true);
    settings->WriteBool("Debug mode", true);
    TTestLogic &L = Start();
    L.DropOnProject(TDropSource::ShellList, {{A, false, "not a date"}});
    EXPECT_TRUE(Idle());
    const ProjectFolderData &D = L.Project.Root()->Data;
    EXPECT_EQ(D.FilePaths(), QStringList({A}));
    EXPECT_EQ(D.Marks(), QStringList({"Y"}));
    EXPECT_TRUE(Logged("SLFileDate = [not a date]"));
}

TEST_F(Marks, WithoutImportEveryFileIsNew) {
    TTestLogic &L = Start(false);
    settings->WriteBool("Debug mode", true);
    const QString A = File("plain/a.txt");
    TProjectNode *N = Run(L.AddFolder(Q(tmp / "plain"), L.Project.Root()));
    EXPECT_EQ(N->Data.Marks(), QStringList({"Y"}));
    EXPECT_EQ(L.MarkDroppedFile(A, "whatever", QString()), "Y");
}

} // namespace

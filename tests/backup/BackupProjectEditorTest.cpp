// The "Define backup project" logic driven as the window drives it, with
// scripted answers and the virtual recorder as the project's drive.
#include "BackupProjectEditor.h"
#include "BackupDrives.h"
#include "MainFixture.h"
#include "QtPrinters.h"
#include "ScriptedDialogs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qb;
using namespace qbtest;
namespace fs = std::filesystem;

namespace {

// The refusal text shown when the root is deselected or selected; RemoveNode's refusal, checked in
// NodeCommandsRefuseTheRoot, lacks the exclamation mark.
const QString Unhand = QStringLiteral("Unhand my root you cad!");

// Starts the main window over the virtual recorder, then builds the editor on the same dialogs and
// drives. Members initialise in declaration order: Dialogs, then Drives from StartMain, then
// Editor, which takes both of them.
class BackupProjectEditorTest : public MainFixture {
protected:
    // WithReader: a DVD reader beside the writer, there when the main
    // window starts and lists the drives.
    explicit BackupProjectEditorTest(bool WithReader = false)
        : Drives(StartMain(WithReader)), Editor(Dialogs, Drives) {
        // Home and ProgramFolder lie under the fixture's temporary tree. ProgramFolder ends in a
        // slash because tests build paths by appending bare file names to it.
        Home = QString::fromStdString(tmp.MakeDir("home"));
        Editor.HomeFolder = Home;
        Editor.ProgramFolder = QString::fromStdString(tmp.MakeDir("program")) + "/";
        // The main window's drive text right after start: the writer the editor offers first.
        Device = logic->View.DriveText;
    }

    TMainLogic &StartMain(bool WithReader) {
        // The reader must exist before Start, so that the main window lists it beside the writer
        // when it enumerates the drives.
        if (WithReader) {
            vrec::DriveConfig Reader;
            Reader.name = "reader";
            Reader.address = {0, 2, 0};
            Reader.product = "VIRTUAL DVD-ROM";
            rec->addDrive(Reader);
        }
        return Start(true);
    }

    // A blank CD-R in the drive, read by the editor; its size in megabytes.
    int BlankCd() {
        // The editor reads the medium when a drive is chosen, so the drive is chosen again after
        // inserting the disc; TotalMB then holds the blank's size.
        Insert(vrec::MediumKind::CdR);
        Editor.ChangeDrive(Device);
        return Drives.TotalMB();
    }

    // home/Data with Letters/2003, Letters2, Old/Keep, each holding files.
    void MakeData() {
        // The sizes double from file to file, so every byte total names exactly which files
        // counted. For example, 6000 can only be a.txt plus b.txt.
        tmp.WritePattern("home/Data/top.txt", 1000);
        tmp.WritePattern("home/Data/Letters/a.txt", 2000);
        tmp.WritePattern("home/Data/Letters/2003/b.txt", 4000);
        tmp.WritePattern("home/Data/Letters2/c.txt", 8000);
        tmp.WritePattern("home/Data/Old/d.txt", 16000);
        tmp.WritePattern("home/Data/Old/Keep/e.txt", 32000);
    }

    // Absolute path of Rel under the fixture's home folder.
    QString H(const QString &Rel) const { return Home + "/" + Rel; }

    // Turns events until the editor's walk or sum has ended (false when it
    // did not within Ms).
    bool Idle(int Ms = 60000) {
        // Processing events here is what lets the editor's job report back. The deadline keeps a
        // job that never ends from hanging the test.
        QDeadlineTimer Deadline(Ms);
        while (Editor.Busy()) {
            if (Deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // "level:text" per node, " (off)" for a deselected one.
    QStringList Tree() const {
        QStringList Out;
        // Walk visits each parent before its children, so the list reads top to bottom as the tree
        // shows. The root is cast to TBackupNode to reach Walk.
        static_cast<const TBackupNode &>(*Editor.Root()).Walk([&](const TBackupNode &N) {
            Out << QStringLiteral("%1:%2%3").arg(N.Level()).arg(
                N.Text, N.Selected ? QString() : QStringLiteral(" (off)"));
        });
        return Out;
    }

    // A sparse file of Mb megabytes.
    void BigFile(const std::string &Rel, int64_t Bytes) {
        // Write creates an empty file and returns its path; resize_file then extends it. Bytes is
        // a byte count, for example 3 * 1048576 + 1048576 / 4 for 3.25 Mb.
        const std::string P = tmp.Write(Rel, "");
        fs::resize_file(P, static_cast<uintmax_t>(Bytes));
    }

    ScriptedDialogs Dialogs;
    // Bound at construction to the main logic that StartMain returns; the editor reads drive sizes
    // through it.
    TMainDrives Drives;
    TBackupProjectEditor Editor;
    QString Home, Device;
};

} // namespace

// A path inside the home folder maps to the home folder's child that holds it. A path at or
// outside the home folder maps to its first component below the root. /home/alicebob is not inside
// /home/alice despite the shared prefix, and a trailing slash is dropped.
TEST(BackupProjectEditorRules, TopLevelFolders) {
    struct Case {
        QString Path, Top;
    } Cases[] = {
        {"/home/alice/Data/Letters/2003", "/home/alice/Data"},
        {"/home/alice/Data", "/home/alice/Data"},
        {"/home/alice/Data/", "/home/alice/Data"},
        {"/home/alice", "/home"},
        {"/home/alicebob/x", "/home"},
        {"/srv/photos/2003", "/srv"},
        {"/srv", "/srv"},
        {"/", "/"},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(TBackupProjectEditor::TopLevelFolder(C.Path, "/home/alice"), C.Top)
            << C.Path.toStdString();
}

// Begin seeds the root with the label and offers only the main window's drive. With nothing summed
// yet, the status shows only its prefix.
TEST_F(BackupProjectEditorTest, ShowingStartsWithTheVolumeLabelAndTheMainWindowsDrive) {
    Editor.Begin("QuarnelBurn");
    EXPECT_EQ(Tree(), QStringList{"0:QuarnelBurn"});
    EXPECT_EQ(Editor.DriveItems(), QStringList{Device});
    EXPECT_EQ(Editor.DriveText(), Device);
    EXPECT_EQ(Editor.StatusText(), "Backup size");
    EXPECT_TRUE(Editor.ExcludedTypes().isEmpty());
}

TEST_F(BackupProjectEditorTest, DroppingASubfolderSelectsOnlyItAndWhatLiesBelow) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    // Dropping Data/Letters brings in the whole top folder Data, with only Letters and what lies
    // below it selected.
    Editor.AddFolders({H("Data/Letters")});
    ASSERT_TRUE(Idle());
    // Siblings stand in the reverse of the order they were added in (name order).
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data") + " (off)", "2:Old (off)",
                                   "3:Keep (off)", "2:Letters2 (off)", "2:Letters", "3:2003"}));
    // Only Letters' own files and 2003's: 2000 + 4000 bytes.
    EXPECT_EQ(Editor.BackupBytes(), 6000);

    // Dropping another subfolder of the same top folder adds to the selection.
    Editor.AddFolders({H("Data/Old/Keep")});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data") + " (off)", "2:Old (off)",
                                   "3:Keep", "2:Letters2 (off)", "2:Letters", "3:2003"}));
    // 38000 = 6000 + Keep's e.txt (32000). Old's own d.txt stays out because Old is still off.
    EXPECT_EQ(Editor.BackupBytes(), 38000);

    // The top folder itself selects everything, and a new subfolder appears.
    tmp.WritePattern("home/Data/New/f.txt", 64000);
    // Data's own top.txt and Letters2, Old and the new New folder all join:
    // 1000+2000+4000+8000+16000+32000+64000 = 127000.
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data"), "2:New", "2:Old", "3:Keep",
                                   "2:Letters2", "2:Letters", "3:2003"}));
    EXPECT_EQ(Editor.BackupBytes(), 127000);
}

// The walk and the sum run on the editor's job thread: AddFolders returns
// with the tree as it was, commands wait for the job's end (refused, no
// question asked), and the tree and the size change once, when it ends.
TEST_F(BackupProjectEditorTest, FoldersAreWalkedAsAJobAndCommandsWaitForItsEnd) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    QSignalSpy Busy(&Editor, &TBackupProjectEditor::BusyChanged);
    QSignalSpy Reset(&Editor, &TBackupProjectEditor::TreeReset);
    QSignalSpy Panel(&Editor, &TBackupProjectEditor::ProgressShown);
    // This call starts the job. Every command up to Idle below is issued while that job is
    // running.
    Editor.AddFolders({H("Data")});
    EXPECT_TRUE(Editor.Busy());
    EXPECT_EQ(Tree(), QStringList{"0:QuarnelBurn"});
    EXPECT_EQ(Reset.size(), 0);

    // Each of these is refused while the job runs. None of them changes the tree, the excluded
    // types or the selection afterwards, and Save and Load return false without any dialog.
    Editor.AddFolders({H("Data/Old")});
    Editor.InvertSelection();
    Editor.CalculateSize();
    Editor.ExcludeFiles({H("Data/top.txt")});
    Editor.DeselectNode(Editor.Root());
    EXPECT_FALSE(Editor.Save());
    EXPECT_FALSE(Editor.Load());
    EXPECT_TRUE(Dialogs.Asked.isEmpty());

    ASSERT_TRUE(Idle());
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data"), "2:Old", "3:Keep",
                                   "2:Letters2", "2:Letters", "3:2003"}));
    // 63000 is every file that MakeData writes: 1000+2000+4000+8000+16000+32000.
    EXPECT_EQ(Editor.BackupBytes(), 63000);
    EXPECT_TRUE(Editor.ExcludedTypes().isEmpty());
    EXPECT_EQ(Reset.size(), 1);
    // One job walked and summed: busy once, the panel shown then hidden.
    ASSERT_EQ(Busy.size(), 2);
    EXPECT_TRUE(Busy[0].at(0).toBool());
    EXPECT_FALSE(Busy[1].at(0).toBool());
    // Each ProgressShown signal carries a visibility flag first and a title second. The first
    // shows "Adding files" and the last hides the panel.
    ASSERT_GE(Panel.size(), 2);
    EXPECT_EQ(Panel.first().at(1).toString(), "Adding files");
    EXPECT_FALSE(Panel.last().at(0).toBool());
}

TEST_F(BackupProjectEditorTest, SizeCountsSelectedFoldersAndExcludesTypesExactly) {
    tmp.WritePattern("home/Data/a.txt", 1000);
    tmp.WritePattern("home/Data/x.tmp", 2000);
    tmp.WritePattern("home/Data/y.TMP", 4000);
    tmp.WritePattern("home/Data/README", 8000);
    tmp.WritePattern("home/Data/.hidden", 16000);
    tmp.WritePattern("home/Data/Sub/s.txt", 32000);
    Editor.Begin("QuarnelBurn");
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    // All six files count, including the one with no extension and the hidden one:
    // 1000+2000+4000+8000+16000+32000.
    EXPECT_EQ(Editor.BackupBytes(), 63000);

    Editor.SetExcludedTypes({".TMP"}); // the size calculation compares exactly
    ASSERT_TRUE(Idle());
    // Only y.TMP (4000) matches; x.tmp differs in case and still counts: 63000 - 4000 = 59000.
    EXPECT_EQ(Editor.BackupBytes(), 59000);
    Editor.SetExcludedTypes({"tmp"}); // no full stop: excludes nothing
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Editor.BackupBytes(), 63000);
    Editor.SetExcludedTypes({".tmp", ""}); // an empty line excludes no README
    ASSERT_TRUE(Idle());
    // 63000 - x.tmp's 2000 = 61000. y.TMP counts again, because .tmp does not match .TMP.
    EXPECT_EQ(Editor.BackupBytes(), 61000);

    // A deselected folder's own files go; its selected subfolder's stay.
    Editor.DeselectNode(Editor.Root()->Child(0));
    ASSERT_TRUE(Idle());
    // Only Sub's s.txt remains, so the sum is 32000.
    EXPECT_EQ(Editor.BackupBytes(), 32000);
    // Inverting turns Data on and Sub off. The sum is then Data's own files less the excluded
    // x.tmp: 1000+4000+8000+16000 = 29000.
    Editor.InvertSelection();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data"), "2:Sub (off)"}));
    EXPECT_EQ(Editor.BackupBytes(), 29000);
    // A vanished folder is skipped.
    fs::remove_all(tmp / "home/Data");
    Editor.CalculateSize();
    ASSERT_TRUE(Idle());
    // With the folders gone on disk, the sum falls to 0 without any message.
    EXPECT_EQ(Editor.BackupBytes(), 0);
}

TEST_F(BackupProjectEditorTest, SizeIsShownAgainstTheMediaSize) {
    const int Media = BlankCd();
    // A blank CD-R holds more than 600 Mb, so the 3.25 Mb file sits far below the medium.
    ASSERT_GT(Media, 600);
    BigFile("home/Data/big.bin", 3 * 1048576 + 1048576 / 4);
    Editor.Begin("QuarnelBurn");
    QSignalSpy Gauge(&Editor, &TBackupProjectEditor::GaugeChanged);
    QSignalSpy Status(&Editor, &TBackupProjectEditor::StatusChanged);
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    // The status pairs the medium's whole megabytes with the backup's size, shown through
    // FormatMb: 3 MiB plus a quarter gives 3.25.
    EXPECT_EQ(Editor.StatusText(), QStringLiteral("Media size %1 Mb. Backup size ").arg(Media) +
                                       TBackupProjectEditor::FormatMb(3.25) + " Mb.");
    ASSERT_FALSE(Status.isEmpty());
    EXPECT_EQ(Status.first().at(0).toString(), "Calculating backup size - please wait");
    ASSERT_FALSE(Gauge.isEmpty());
    // The gauge signal carries a position in whole megabytes (3 for 3.25) and the medium's size as
    // its maximum.
    EXPECT_EQ(Gauge.last().at(0).toInt(), 3);
    EXPECT_EQ(Gauge.last().at(1).toInt(), Media);
    // Files of 4 GiB and more count in full.
    BigFile("home/Data/huge.bin", int64_t{5} << 30);
    Editor.CalculateSize();
    ASSERT_TRUE(Idle());
    // The total needs 64 bits, since 5 << 30 alone exceeds the 32-bit range.
    EXPECT_EQ(Editor.BackupBytes(), (int64_t{5} << 30) + 3 * 1048576 + 1048576 / 4);
    EXPECT_EQ(Editor.GaugePosition(), Media); // held at the maximum
}

TEST_F(BackupProjectEditorTest, SavingAsksAboutSizeCloseToOrBeyondTheMedium) {
    const QString Close =
        "This backup is close to the maximum size of the selected backup medium.\r\n\r\n"
        "Are you sure you wish to save it ?";
    const QString Exceeds = "This backup exceeds the size of the selected backup medium.\r\n\r\n"
                            "Are you sure you wish to save it ?";
    const int64_t Media = BlankCd();
    // The backup's whole megabytes that make Percent % of the medium.
    auto Mb = [Media](int Percent) { return (Percent * Media + 99) / 100 * 1048576; };
    // Below 81 % nothing is asked. From 81 % to a byte under the medium, Save warns that the
    // backup is close to the limit. At or above the medium's size, it warns that the backup
    // exceeds it.
    struct Case {
        int64_t Bytes;
        QString Question; // empty: none asked
    } Cases[] = {
        {Mb(80), ""},
        {Mb(81) - 1, ""}, // a byte short of 81 %
        {Mb(81), Close},
        {Media * 1048576 - 1, Close}, // a byte short of the medium: 99 %
        {Media * 1048576, Exceeds},
        {Media * 1048576 * 3 / 2, Exceeds},
    };
    for (const Case &C : Cases) {
        // Data is emptied first, so only this case's single file counts.
        fs::remove_all(tmp / "home/Data");
        BigFile("home/Data/big.bin", C.Bytes);
        Dialogs.Asked.clear();
        Editor.Begin("QuarnelBurn");
        Editor.AddFolders({H("Data")});
        ASSERT_TRUE(Idle());
        // No declines the warning, so Save returns false in every case.
        Dialogs.Answers = {TModalResult::No};
        EXPECT_FALSE(Editor.Save());
        ASSERT_TRUE(Idle());
        if (C.Question.isEmpty()) {
            // No question: straight to the save dialog (cancelled).
            ASSERT_EQ(Dialogs.Asked.size(), 1) << C.Bytes;
            EXPECT_EQ(Dialogs.Asked[0].What, TAsked::SaveFile);
        } else {
            ASSERT_EQ(Dialogs.Asked.size(), 1) << C.Bytes;
            EXPECT_EQ(Dialogs.Asked[0].Text, C.Question) << C.Bytes;
            EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn!");
            EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Warning);
            EXPECT_EQ(Dialogs.Asked[0].Buttons, TMsgButton::Yes | TMsgButton::No);
        }
        Dialogs.Answers.clear();
        Dialogs.Paths.clear();
    }
    // Yes goes on to the save dialog.
    Dialogs.Asked.clear();
    // The editor still holds the last case, at 150 % of the medium. Yes on its warning leads on to
    // the save dialog, where nullopt cancels.
    Dialogs.Answers = {TModalResult::Yes};
    Dialogs.Paths = {std::nullopt};
    EXPECT_FALSE(Editor.Save());
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Dialogs.Asked.size(), 2);
    EXPECT_EQ(Dialogs.Asked[1].What, TAsked::SaveFile);
}

TEST_F(BackupProjectEditorTest, SaveWritesTheThreeFilesAndHoldsTheNameToThirtyCharacters) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    Editor.AddFolders({H("Data/Letters")});
    ASSERT_TRUE(Idle());
    // ExcludeFiles keeps only extensions. top.txt and a.txt give a single .txt, x.TMP gives .TMP,
    // and README and the folder Old add nothing.
    Editor.ExcludeFiles({H("Data/top.txt"), QString::fromStdString(tmp.Write("x.TMP", "")),
                         QString::fromStdString(tmp.Write("README", "")), H("Data/Old"),
                         H("Data/Letters/a.txt")});
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Editor.ExcludedTypes(), QStringList({".txt", ".TMP"}));

    const QString Dir = Editor.ProgramFolder;
    // 27 letters plus .bpj makes 31 characters, one over the limit. The first answer is therefore
    // rejected and the dialog is shown again.
    const QString Longer = Dir + "abcdefghijklmnopqrstuvwxyz1.bpj";
    const QString Ok = Dir + "abcdefghijklmnopqrstuvwxyz.bpj"; // 30
    ASSERT_EQ(NameLength(QFileInfo(Ok).fileName()), 30);
    Dialogs.Paths = {Longer, Ok};
    QSignalSpy Closed(&Editor, &TBackupProjectEditor::CloseRequested);
    // Save succeeds on the second path and asks the window to close.
    ASSERT_TRUE(Editor.Save());
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Closed.size(), 1);
    ASSERT_EQ(Dialogs.Asked.size(), 3);
    EXPECT_EQ(Dialogs.Asked[0].Request.Title, "Save project as");
    EXPECT_EQ(Dialogs.Asked[0].Request.Filter, "Backup project (*.bpj)|*.bpj");
    EXPECT_EQ(Dialogs.Asked[0].Request.DefaultExt, "bpj");
    EXPECT_EQ(Dialogs.Asked[0].Request.InitialDir, Dir);
    EXPECT_EQ(Dialogs.Asked[1].What, TAsked::Message);
    EXPECT_EQ(Dialogs.Asked[1].Text, "The project name is limited to 30 characters.\r\n"
                                     "You have entered 31 - please try again.");
    EXPECT_EQ(Dialogs.Asked[2].What, TAsked::SaveFile);
    // The rejected name leaves no file behind.
    EXPECT_FALSE(fs::exists(Longer.toStdString()));

    const std::string Base = (Dir + "abcdefghijklmnopqrstuvwxyz.").toStdString();
    const std::string Top = H("Data").toStdString();
    // The .bpj holds the label, then one line per node indented one tab per level, with ",N" on
    // each deselected node, then the drive. Every line ends in CR LF.
    EXPECT_EQ(ReadFile(Base + "bpj"), "QuarnelBurn\r\n\t" + Top +
                                          ",N\r\n\t\tOld,N\r\n\t\t\tKeep,N\r\n\t\tLetters2,N\r\n"
                                          "\t\tLetters\r\n\t\t\t2003\r\n" +
                                          Device.toStdString() + "\r\n");
    EXPECT_EQ(ReadFile(Base + "exc"), ".txt\r\n.TMP\r\n");
    // A new project's counter starts at 1.
    EXPECT_EQ(ReadFile(Base + "ctr"), "1\r\n");

    // Saving again keeps a counter that has moved on meanwhile.
    std::ofstream(Base + "ctr", std::ios::binary) << "9\r\n";
    Dialogs.Asked.clear();
    Dialogs.Paths = {Dir + "abcdefghijklmnopqrstuvwxyz"}; // the default extension is added
    ASSERT_TRUE(Editor.Save());
    ASSERT_TRUE(Idle());
    // The counter stays at 9 rather than being written back as 1.
    EXPECT_EQ(ReadFile(Base + "ctr"), "9\r\n");
}

TEST_F(BackupProjectEditorTest, LoadingAndSavingUnchangedReproducesTheFiles) {
    MakeData();
    // "Data,New" loads as a selected node of that name, so a comma alone does not mark a node off.
    // Only the ",N" lines come back deselected.
    const std::string Bpj = "Office label\r\n"
                            "\t" +
                            H("Data").toStdString() +
                            "\r\n"
                            "\t\tOld,N\r\n"
                            "\t\t\tKeep\r\n"
                            "\t\tData,New\r\n"
                            "\t\tLetters\r\n" +
                            Device.toStdString() + "\r\n";
    // The types keep their case and their order as written.
    const std::string Exc = ".tmp\r\n.BAK\r\n";
    const QString Path = QString::fromStdString(tmp.Write("program/Office.bpj", Bpj));
    tmp.Write("program/Office.exc", Exc);
    Editor.Begin("QuarnelBurn");
    Dialogs.Paths = {Path};
    ASSERT_TRUE(Editor.Load());
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Dialogs.Asked[0].Request.Title, "Open backup project");
    EXPECT_EQ(Dialogs.Asked[0].Request.InitialDir, Editor.ProgramFolder);
    EXPECT_EQ(Tree(), QStringList({"0:Office label", "1:" + H("Data"), "2:Old (off)", "3:Keep",
                                   "2:Data,New", "2:Letters"}));
    EXPECT_EQ(Editor.DriveText(), Device);
    EXPECT_EQ(Editor.ExcludedTypes(), QStringList({".tmp", ".BAK"}));
    EXPECT_EQ(Editor.LastOpenedName(), "Office.bpj");
    // The folders of the tree only: Data, Keep and Letters (Old is off,
    // Data,New does not exist, 2003 and Letters2 are not in this project).
    EXPECT_EQ(Editor.BackupBytes(), 1000 + 32000 + 2000);

    Dialogs.Asked.clear();
    const QString Copy = Editor.ProgramFolder + "Copy.bpj";
    Dialogs.Paths = {Copy};
    ASSERT_TRUE(Editor.Save());
    ASSERT_TRUE(Idle());
    // The save dialog proposes the name the project was loaded from.
    EXPECT_EQ(Dialogs.Asked[0].Request.FileName, "Office.bpj");
    // Byte for byte the same, including the node that does not exist on disk.
    EXPECT_EQ(ReadFile(Copy.toStdString()), Bpj);
    EXPECT_EQ(ReadFile((Editor.ProgramFolder + "Copy.exc").toStdString()), Exc);
}

TEST_F(BackupProjectEditorTest, AProjectThatCannotBeReadLeavesTheWindowAsItWas) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    Editor.AddFolders({H("Data/Old")});
    ASSERT_TRUE(Idle());
    const QStringList Before = Tree();
    const QString Bad = QString::fromStdString(
        tmp.Write("program/Bad.bpj", "L\r\n\t/data\r\n\t\t\tKeep\r\n0:1:0,?: X\r\n"));
    // One scripted path for each of the three Load calls below: the bad file, a missing file, then
    // a cancel.
    Dialogs.Paths = {Bad, Editor.ProgramFolder + "Missing.bpj", std::nullopt};
    EXPECT_FALSE(Editor.Load());
    ASSERT_TRUE(Idle());
    // Entry 0 is the open dialog and entry 1 the error message.
    ASSERT_EQ(Dialogs.Asked.size(), 2);
    EXPECT_EQ(Dialogs.Asked[1].Text, "Invalid level (3) for item \"Keep\"");
    EXPECT_EQ(Dialogs.Asked[1].Icon, TMsgIcon::Error);
    EXPECT_FALSE(Editor.Load());
    ASSERT_TRUE(Idle());
    // The second Load adds entry 2 (the open dialog) and entry 3 (the error).
    EXPECT_TRUE(Dialogs.Asked[3].Text.startsWith("Cannot open file \"" + Editor.ProgramFolder +
                                                 "Missing.bpj\""));
    EXPECT_FALSE(Editor.Load()); // cancelled
    // None of the three failed loads changed the tree or the drive.
    EXPECT_EQ(Tree(), Before);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Editor.DriveText(), Device);
}

TEST_F(BackupProjectEditorTest, ImportTakesAnotherProjectsTypesAndLeavesTheTree) {
    MakeData();
    tmp.Write("program/Other.exc", ".iso\r\n.o\r\n");
    // The bpj file needs only a label line; the types come from Other.exc beside it.
    tmp.Write("program/Other.bpj", "L\r\n");
    Editor.Begin("QuarnelBurn");
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    Editor.ExcludeFiles({H("Data/top.txt")});
    ASSERT_TRUE(Idle());
    const QStringList Before = Tree();
    Dialogs.Paths = {Editor.ProgramFolder + "Other.bpj"};
    ASSERT_TRUE(Editor.ImportExcludedTypes());
    ASSERT_TRUE(Idle());
    // The imported types replace the .txt that ExcludeFiles set rather than adding to it.
    EXPECT_EQ(Editor.ExcludedTypes(), QStringList({".iso", ".o"}));
    EXPECT_EQ(Tree(), Before);
    EXPECT_EQ(Editor.LastOpenedName(), "Other.bpj");
}

TEST_F(BackupProjectEditorTest, NodeCommandsRefuseTheRoot) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    Editor.DeselectNode(Editor.Root());
    ASSERT_TRUE(Idle());
    Editor.SelectNode(Editor.Root());
    ASSERT_TRUE(Idle());
    Editor.RemoveNode(Editor.Root());
    ASSERT_TRUE(Idle());
    // Each refused command shows one message, and the root stays selected and keeps its child.
    EXPECT_EQ(Dialogs.Texts(), QStringList({Unhand, Unhand, "Unhand my root you cad"}));
    EXPECT_TRUE(Editor.Root()->Selected);
    EXPECT_EQ(Editor.Root()->ChildCount(), 1);

    TBackupNode *Data = Editor.Root()->Child(0);
    TBackupNode *Old = Data->FindChild("Old");
    Editor.DeselectNode(Old);
    ASSERT_TRUE(Idle());
    EXPECT_FALSE(Old->Selected);
    Editor.SelectNode(Old);
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(Old->Selected);
    QSignalSpy Reset(&Editor, &TBackupProjectEditor::TreeReset);
    // Removing Old drops Keep with it and fires TreeReset once.
    Editor.RemoveNode(Old);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Reset.size(), 1);
    EXPECT_EQ(Tree(), QStringList({"0:QuarnelBurn", "1:" + H("Data"), "2:Letters2", "2:Letters",
                                   "3:2003"}));
    // top.txt, Letters2, Letters and 2003 remain: 1000+8000+2000+4000 = 15000.
    EXPECT_EQ(Editor.BackupBytes(), 1000 + 8000 + 2000 + 4000);
}

TEST_F(BackupProjectEditorTest, WithoutAutomaticCalculationSavingCalculatesFirst) {
    MakeData();
    Editor.Begin("QuarnelBurn");
    QSignalSpy Switched(&Editor, &TBackupProjectEditor::CalculateOnChangeChanged);
    Editor.SetCalculateOnChange(false);
    Editor.AddFolders({H("Data")});
    ASSERT_TRUE(Idle());
    // With automatic calculation off, adding folders runs no sum, so the size stays 0 and the
    // status keeps its bare prefix.
    EXPECT_EQ(Editor.BackupBytes(), 0);
    EXPECT_EQ(Editor.StatusText(), "Backup size");
    Dialogs.Paths = {std::nullopt};
    // Save starts the sum and returns false at once; the save dialog is held back until the sum
    // ends.
    EXPECT_FALSE(Editor.Save());
    // The save dialog comes once the sum has ended.
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].What, TAsked::SaveFile);
    // Saving switches automatic calculation back on, so the signal fired twice: off, then on.
    EXPECT_TRUE(Editor.CalculateOnChange());
    ASSERT_EQ(Switched.size(), 2);
    EXPECT_TRUE(Switched.last().at(0).toBool());
    EXPECT_EQ(Editor.BackupBytes(), 63000);
}

class BackupProjectEditorTwoDrivesTest : public BackupProjectEditorTest {
protected:
    // The same fixture with a DVD reader added beside the writer before the main window starts.
    BackupProjectEditorTwoDrivesTest() : BackupProjectEditorTest(true) {}
};

TEST_F(BackupProjectEditorTwoDrivesTest, ChoosingARecorderThatWritesNothingWarns) {
    ASSERT_EQ(logic->View.Drives.size(), 2);
    // The reader is listed after the writer.
    const QString ReaderDevice = logic->View.Drives.at(1);
    ASSERT_NE(ReaderDevice, Device);
    Editor.Begin("QuarnelBurn");
    Editor.ChangeDrive(Device);
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
    // Choosing the writer asked nothing; choosing the reader shows one information message.
    Editor.ChangeDrive(ReaderDevice);
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Text, "Device " + ReaderDevice +
                                         "\r\nis reported as read only.  Please check that you\r\n"
                                         "have selected the correct device.");
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn!");
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Information);
    EXPECT_EQ(Editor.DriveText(), ReaderDevice);
    // No disc in the reader: the 100 MB placeholder.
    EXPECT_TRUE(Editor.StatusText().startsWith("Media size 100 Mb."));
}

// The project window and the main window share one selected recorder: the
// main window shows the drive the project window chose (or a loaded project
// named), with that drive's disc and speeds, and burns to it.
TEST_F(BackupProjectEditorTwoDrivesTest, TheMainWindowFollowsTheRecorderChosenForTheProject) {
    const QString ReaderDevice = logic->View.Drives.at(1);
    Insert(vrec::MediumKind::CdR);
    Editor.Begin("QuarnelBurn");
    ASSERT_EQ(logic->View.DriveText, Device);

    // Choosing the reader in the editor moves the main window's burner, drive index and drive text
    // with it. With no disc in the reader, the size falls to the 100 Mb placeholder and burning is
    // disabled.
    Editor.ChangeDrive(ReaderDevice);
    EXPECT_EQ(logic->Burner1.DeviceID, ReaderDevice.toStdString());
    EXPECT_EQ(logic->View.DriveIndex, 1);
    EXPECT_EQ(logic->View.DriveText, ReaderDevice);
    EXPECT_EQ(logic->State.TotalMB, 100);
    EXPECT_FALSE(logic->View.BurnEnabled);

    Editor.ChangeDrive(Device);
    EXPECT_EQ(logic->Burner1.DeviceID, Device.toStdString());
    EXPECT_EQ(logic->View.DriveIndex, 0);
    EXPECT_EQ(logic->View.DriveText, Device);
    // Back on the writer with its blank CD-R, burning is enabled again.
    EXPECT_TRUE(logic->View.BurnEnabled);
    // The blank CD's size, in the main window and in the project window.
    EXPECT_GT(logic->State.TotalMB, 600);
    EXPECT_TRUE(Editor.StatusText().startsWith(
        QStringLiteral("Media size %1 Mb.").arg(logic->State.TotalMB)))
        << Editor.StatusText().toStdString();
}

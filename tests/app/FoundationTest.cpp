// Settings store, run log, version line and the unattended answers.
#include "HeadlessDialogs.h"
#include "ProgramFolder.h"
#include "ProjectTree.h"
#include "RunLog.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "TempDir.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qb;
using qb::TProjectNode;

namespace {
// Turns the std::string paths that TempDir builds into the QString paths the code under test
// takes.
QString Q(const std::string &S) {
    return QString::fromStdString(S);
}
// A file that cannot be opened reads as "<missing>", so a comparison against expected content
// fails and shows that marker instead of an empty array.
QByteArray Slurp(const QString &Path) {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}
} // namespace

// ReadBool reads the stored text as an integer: "2" gives true, "0" false, and text that is no
// integer ("x") or a missing key gives back the default passed in. So "Word" yields true with
// default true and false with default false.
TEST(SettingsStore, BooleansReadAsIntegersWithDefaults) {
    qbtest::TempDir T;
    const QString Ini = Q(T / "s.ini");
    {
        TSettingsStore S(Ini);
        ASSERT_TRUE(S.WriteString("Two", "2"));
        ASSERT_TRUE(S.WriteString("Word", "x"));
        ASSERT_TRUE(S.WriteString("Zero", "0"));
        ASSERT_TRUE(S.WriteBool("Use Joliet file system", false));
        ASSERT_TRUE(S.WriteInt("Hint No", 7));
    }
    TSettingsStore S(Ini);
    // Each case names a key, the default handed to ReadBool and the value expected back.
    struct Case {
        const char *Name;
        bool Default, Expected;
    } Cases[] = {
        {"Two", false, true},
        {"Word", true, true},
        {"Word", false, false},
        {"Zero", true, false},
        {"Missing", true, true},
        {"Missing", false, false},
        {"Use Joliet file system", true, false},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(S.ReadBool(C.Name, C.Default), C.Expected) << C.Name << " default " << C.Default;
    // ReadInt follows the same rule as ReadBool: 7 parses, and the non-numeric "x" falls back to
    // the default 1.
    EXPECT_EQ(S.ReadInt("Hint No", 1), 7);
    EXPECT_EQ(S.ReadInt("Word", 1), 1);
    EXPECT_EQ(S.ReadString("Missing", "QuarnelSoft"), "QuarnelSoft");
    // Booleans are stored as the texts "0" and "1".
    EXPECT_EQ(S.ReadString("Use Joliet file system"), "0");
}

// WriteString reports false when the file cannot be created, rather than failing silently.
TEST(SettingsStore, UnwritableFileReportsFailure) {
    qbtest::TempDir T;
    // A folder that cannot exist, whoever runs the test: its parent is a file.
    const QString Blocker = Q(T.Write("blocker", "x"));
    TSettingsStore S(Blocker + "/s.ini");
    EXPECT_FALSE(S.WriteString("Program folder", "/x"));
}

TEST(Version, SplitsFourNumbers) {
    EXPECT_EQ(VersionText("2.6.1.2"), "2.6.1");
    EXPECT_EQ(BuildText("2.6.1.2"), "2");
    EXPECT_EQ(FileVersion().count('.'), 3);
    const QString Line = StartLine("0.1.0.0", QDateTime::currentDateTime());
    EXPECT_TRUE(Line.startsWith("QuarnelBurn! v0.1.0 build 0. Run date - ")) << Line.toStdString();
}

// Text appended before Open is kept and written once the log opens. The file is first named by the
// start minute (09:04 gives 202403030904.log). Save at 09:05:10 moves it to 202403030905.log, and
// no file is left under the start name.
TEST(RunLog, WritesLinesAsTheyArriveAndNamesTheFileByTheEndMinute) {
    qbtest::TempDir T;
    const QString Logs = Q(T / "logs");
    const QDateTime Start(QDate(2024, 3, 3), QTime(9, 4, 30));
    const QDateTime End(QDate(2024, 3, 3), QTime(9, 5, 10));
    TRunLog Log;
    Log.Append("before open");
    ASSERT_TRUE(Log.Open(Logs, Start));
    Log.AppendLine("Medium loaded");
    Log.Append("two\r\nlines");
    // Already on disk, under the start minute, before the run ends.
    EXPECT_EQ(Slurp(Logs + "/202403030904.log"),
              "before open\r\nMedium loaded\r\ntwo\r\nlines\r\n");
    EXPECT_EQ(Log.Save(End), Logs + "/202403030905.log");
    EXPECT_FALSE(QFileInfo::exists(Logs + "/202403030904.log"));
    EXPECT_EQ(Slurp(Logs + "/202403030905.log"), Log.Text());
    // Four lines, because Append splits "two\r\nlines" at the CRLF: "before open", "Medium
    // loaded", "two", "lines".
    EXPECT_EQ(Log.Lines().size(), 4);
}

// Both runs end at 09:05, so both map to 202403030905.log. The second run's text is added after
// the first's instead of replacing it, and one file remains.
TEST(RunLog, TwoRunsEndingInTheSameMinuteKeepBothLogs) {
    qbtest::TempDir T;
    const QString Logs = Q(T / "logs");
    const QDateTime End(QDate(2024, 3, 3), QTime(9, 5));
    for (const char *Run : {"first run", "second run"}) {
        TRunLog Log;
        ASSERT_TRUE(Log.Open(Logs, QDateTime(QDate(2024, 3, 3), QTime(8, 0))));
        Log.Append(Run);
        Log.Save(End);
    }
    EXPECT_EQ(Slurp(Logs + "/202403030905.log"), "first run\r\nsecond run\r\n");
    EXPECT_EQ(QDir(Logs).entryList(QDir::Files).size(), 1);
}

// With no user present, a Yes/No question gets No, Ok/Cancel gets Cancel, and the save dialog
// yields no file name. Each of the four calls adds one log line, and a CRLF in a question's text
// is logged as " / ".
TEST(HeadlessDialogs, EveryQuestionTakesTheSafeAnswerAndIsLogged) {
    QStringList Lines;
    THeadlessDialogs D([&](const QString &L) { Lines << L; });
    EXPECT_EQ(D.MessageBox("Insert?\r\nNow", "Information", TMsgIcon::Question,
                           TMsgButton::Yes | TMsgButton::No),
              TModalResult::No);
    EXPECT_EQ(
        D.MessageBox("Go on?", "Confirm", TMsgIcon::Warning, TMsgButton::Ok | TMsgButton::Cancel),
        TModalResult::Cancel);
    EXPECT_FALSE(D.SaveFileName({"Select ISO file name", "ISO files|*.iso", "iso", "/", ""}));
    D.ShowMessage("Disk erased");
    ASSERT_EQ(Lines.size(), 4);
    EXPECT_EQ(Lines[0], "[unattended] question \"Information\": Insert? / Now -> No");
    EXPECT_TRUE(Lines[3].contains("Disk erased"));
}

// CopyMissingFiles counts only the one file it copied. The user's changed burntips.txt stays as it
// is, and help/contents.htm is copied with its subfolder created in the target.
TEST(ProgramFolder, CopiesShippedFilesOnlyWhenMissing) {
    qbtest::TempDir T;
    T.Write("data/burntips.txt", "shipped");
    T.Write("data/help/contents.htm", "<html/>");
    T.Write("home/burntips.txt", "changed by the user");
    QStringList Errors;
    EXPECT_EQ(CopyMissingFiles(Q(T / "data"), Q(T / "home"), &Errors), 1);
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_EQ(Slurp(Q(T / "home/burntips.txt")), "changed by the user");
    EXPECT_EQ(Slurp(Q(T / "home/help/contents.htm")), "<html/>");
    EXPECT_TRUE(ProgramFolderPath().endsWith('/'));
}

// The filter alternates description and pattern fields split on '|'. A pattern field holding
// several patterns is split on ';'.
TEST(FileFilter, ParsesDescriptionPatternPairs) {
    const auto F = ParseFileFilter("ISO files|*.iso|Projects|*.bpj;*.BPJ");
    ASSERT_EQ(F.size(), 2);
    EXPECT_EQ(F[1].first, "Projects");
    EXPECT_EQ(F[1].second, QStringList({"*.bpj", "*.BPJ"}));
}

// Children are sorted by caption without regard to case. Captions that compare equal ("data",
// "Data") keep the order they were added in, so the expected order is alpha, Beta, data, Data.
TEST(ProjectTree, ChildrenSortedByCaptionWithoutCaseAndEqualCaptionsInOrder) {
    qb::TProjectNode Root("QuarnelBurn", {});
    Root.AddChild("data", {"/a/data", {}, {}});
    Root.AddChild("Beta", {"/b/Beta", {}, {}});
    Root.AddChild("Data", {"/c/Data", {}, {}});
    Root.AddChild("alpha", {"/d/alpha", {}, {}});
    QStringList Order;
    for (const auto &C : Root.Children())
        Order << C->Data.SourcePath;
    EXPECT_EQ(Order, QStringList({"/d/alpha", "/b/Beta", "/a/data", "/c/Data"}));
    // Row is the child's position after sorting, so the third child reports 2.
    EXPECT_EQ(Root.Child(2)->Row(), 2);

    TProjectNode *Beta = Root.Child(1);
    Beta->AddChild("sub", {});
    Beta->AddFile("/b/Beta/x.txt", "Y");
    // Adding the same path twice keeps both entries, each with its own mark.
    Beta->AddFile("/b/Beta/x.txt", "N");
    EXPECT_EQ(Beta->Data.FilePaths(), QStringList({"/b/Beta/x.txt", "/b/Beta/x.txt"}));
    EXPECT_EQ(Beta->Data.Marks(), QStringList({"Y", "N"}));
    QStringList Walk;
    // The walk visits every child's subtree before the node itself: Beta's "sub" comes before
    // Beta, and the root comes last.
    Root.WalkChildrenFirst([&](TProjectNode &N) { Walk << N.Caption; });
    EXPECT_EQ(Walk, QStringList({"alpha", "sub", "Beta", "data", "Data", "QuarnelBurn"}));
    Root.RemoveChild(Beta);
    EXPECT_EQ(Root.ChildCount(), 3);
}

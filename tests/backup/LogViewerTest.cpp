// The "View logs" window's logic: names, viewing, saving.
#include "LogViewer.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "TextLines.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

QString Q(const std::string &S) {
    return QString::fromStdString(S);
}

// Each test gets a fresh temporary folder and scripted dialogs. Viewer is declared after Dir and
// Dialogs because members are initialised in declaration order and it takes both.
class LogViewerTest : public ::testing::Test {
protected:
    qbtest::TempDir Dir;
    qbtest::ScriptedDialogs Dialogs;
    TLogViewer Viewer{Q(Dir.path()), Dialogs};
};

} // namespace

TEST_F(LogViewerTest, NewestFirstInDisplayForm) {
    Dir.Write("logs/200312311405.log", "old run\r\n");
    Dir.Write("logs/200401010930.log", "new run\r\n");
    Dir.Write("logs/notes.log", "not a run log\r\n");
    Dir.Write("logs/200401011000.txt", "not a log\r\n");
    // Only names of twelve digits followed by .log are listed, so notes.log and the .txt file are
    // left out; the two runs straddle a year and still come newest first.
    EXPECT_EQ(Viewer.LogNames(), (QStringList{"2004-01-01 09:30", "2003-12-31 14:05"}));
}

TEST_F(LogViewerTest, NamesBothWays) {
    EXPECT_EQ(TLogViewer::DisplayName("200312311405.log"), "2003-12-31 14:05");
    EXPECT_EQ(TLogViewer::DisplayName("notes.log"), "");
    EXPECT_EQ(TLogViewer::FileNameOf("2003-12-31 14:05"), "200312311405.log");
    // FileNameOf gives an empty name for anything that is not a full display name, so a relative
    // path or a bare date maps to no file.
    EXPECT_EQ(TLogViewer::FileNameOf("../../etc/passwd"), "");
    EXPECT_EQ(TLogViewer::FileNameOf("2003-12-31"), "");
    EXPECT_EQ(TLogViewer::Title("2003-12-31 14:05"), "QuarnelBurn! log for 2003-12-31 14:05");
}

TEST_F(LogViewerTest, ViewAddsTheTwoHeaderLines) {
    Dir.Write("logs/200401010930.log", "QuarnelBurn! v0.1.0 build 0.\r\n\r\nBurn completed\r\n");
    const auto Lines = Viewer.View("2004-01-01 09:30");
    ASSERT_TRUE(Lines);
    // The file's CRLF endings are gone from the lines and its empty line stays; the title and an
    // empty line come before the file's own text.
    EXPECT_EQ(*Lines, (QStringList{"QuarnelBurn! log for 2004-01-01 09:30", "",
                                   "QuarnelBurn! v0.1.0 build 0.", "", "Burn completed"}));
    EXPECT_TRUE(Dialogs.Asked.isEmpty());
}

TEST_F(LogViewerTest, AnUnreadableLogIsReported) {
    EXPECT_FALSE(Viewer.View("2004-01-01 09:31")); // deleted since the list was made
    EXPECT_FALSE(Viewer.View("whatever"));         // edited into something else
    // Each failed View shows its own error; the first one names the file that the display name
    // maps to.
    ASSERT_EQ(Dialogs.Asked.size(), 2);
    EXPECT_TRUE(Dialogs.Asked[0].Text.contains("200401010931.log"));
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Error);
}

TEST_F(LogViewerTest, SaveThenLoadGivesTheShownText) {
    // Leading spaces, a trailing space and a two-byte UTF-8 character check that the save and
    // reload keep the text exactly.
    Dir.Write("logs/200401010930.log", "line one\r\n  indented line\r\n\r\nlast \xC3\xA9\r\n");
    const auto Shown = Viewer.View("2004-01-01 09:30");
    ASSERT_TRUE(Shown);
    const QString Target = Q(Dir / "saved.txt");
    // One path is queued for the save dialog, and it is used by the first Save only.
    Dialogs.Paths.push_back(Target);
    ASSERT_TRUE(Viewer.Save(*Shown));
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].What, qbtest::TAsked::SaveFile);
    EXPECT_EQ(ReadTextLines(Target), Shown);
    // 39 characters is the 37-character title plus CR LF, so the saved file uses CRLF line ends.
    EXPECT_EQ(qbtest::ReadFile(Dir / "saved.txt").substr(0, 39),
              "QuarnelBurn! log for 2004-01-01 09:30\r\n");
    // Cancelled: nothing written.
    EXPECT_FALSE(Viewer.Save(*Shown));
}

TEST_F(LogViewerTest, AnEmptyLogsFolderListsNothing) {
    // Nothing was written, so there is not even a logs folder, and LogNames gives an empty list.
    EXPECT_TRUE(Viewer.LogNames().isEmpty());
}

// The hint file reader and the hint of the day: which hint shows, how the
// window steps, and what is remembered.
#include "Hints.h"
#include "HintFile.h"
#include "SettingsStore.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {

// Turns the std::string paths that the temporary folder hands back into the QString paths that the
// hint and settings code take.
QString Q(const std::string &S) {
    return QString::fromStdString(S);
}

// Five hints; 2 and 4 carry a help reference.
const char *const FiveHints = "; comment line\n"
                              "[1]\n"
                              "First hint, line one\n"
                              "Line two\n"
                              "\n"
                              "[2]\n"
                              "Second hint\n"
                              "help ref = quarnelburn.chm::/tut_bp.htm\n"
                              "[3]\n"
                              "Third hint\n"
                              "[4]\r\n"
                              "Fourth hint\r\n"
                              "Help Ref=quarnelburn.chm::/sql.htm\r\n"
                              "[5]\n"
                              "Fifth hint\n";

// Each test gets a fresh temporary folder holding the five-hint file and a settings file. Dir is
// declared first so that it exists before the two initializers below use it.
class HintFixture : public ::testing::Test {
protected:
    qbtest::TempDir Dir;
    QString HintPath = Q(Dir.Write("burntips.txt", FiveHints));
    // The settings file sits in that fresh folder, so a test starts with nothing stored; the
    // first-run checks rely on this.
    TSettingsStore Settings{Q(Dir / "settings.ini")};
};

} // namespace

// Text before the first section is dropped and comment lines are skipped. Bare lines are trimmed
// and listed whole, and key=value lines are listed by their key. A section repeated in another
// case does not add its lines.
TEST(HintFile, KeepsBareLinesNamesAndOrder) {
    const THintFile F = THintFile::Parse("before any section\n"
                                         "[Intro]\n"
                                         "  Bare line  \n"
                                         "key = value with = sign\n"
                                         "; not a line\n"
                                         "Another bare line\n"
                                         "[intro]\n"
                                         "from a repeated section\n"
                                         "[7]\n"
                                         "x=1\n");
    // Section names keep their first spelling and order, and "[intro]" counts as a repeat of
    // "[Intro]".
    EXPECT_EQ(F.SectionNames(), (QStringList{"Intro", "7"}));
    EXPECT_EQ(F.LineNames("INTRO"), (QStringList{"Bare line", "key", "Another bare line"}));
    // Only the first '=' splits the line, so the value keeps its own '='. Key and section lookups
    // ignore case.
    EXPECT_EQ(F.Value("intro", "KEY"), "value with = sign");
    EXPECT_EQ(F.Value("Intro", "missing"), "");
    EXPECT_TRUE(F.LineNames("nope").isEmpty());
    EXPECT_EQ(F.LastHintNumber(), 7);
}

// The three leading bytes are the UTF-8 byte order mark. Were it kept, the first section would not
// be named "1".
TEST(HintFile, ByteOrderMarkAndMissingFile) {
    qbtest::TempDir Dir;
    const QString P = Q(Dir.Write("b.txt", "\xEF\xBB\xBF[1]\nHint\n"));
    EXPECT_EQ(THintFile::Load(P).LineNames("1"), QStringList{"Hint"});
    EXPECT_TRUE(THintFile::Load(Q(Dir / "missing.txt")).SectionNames().isEmpty());
}

// The last hint number is the highest section name that is a number in plain form. "[07]" and
// "[x7]" do not count, and with no such section the result is 0.
TEST(HintFile, SectionsThatAreNoNumbersAreIgnored) {
    struct Case {
        const char *Text;
        int Last;
    } Cases[] = {
        {"[1]\na\n[2]\nb\n[Notes]\nc\n", 2}, // a trailing section of another name
        {"[1]\na\n[x7]\nb\n[3]\nc\n", 3},
        {"[1]\na\n[07]\nb\n", 1}, // not the plain form of a number
        {"[-4]\na\n[0]\nb\n", 0},
        {"", 0},
        {"[3]\na\n[1]\nb\n", 3}, // out of order: the highest counts
    };
    for (const Case &C : Cases)
        EXPECT_EQ(THintFile::Parse(C.Text).LastHintNumber(), C.Last) << C.Text;
}

// The stored "Show hint" and "Hint No" settings and the menu flag decide whether a window opens
// and which hint it starts on. A stored number past the last hint (7 of 5) starts over at 1. The
// menu with hints off starts at 1 rather than at the stored 4.
TEST_F(HintFixture, HintOfTheDayTable) {
    struct Case {
        const char *What;
        const char *ShowHint; // stored "Show hint" ("" = none)
        int HintNo;           // stored "Hint No" (0 = none)
        bool Forced;
        bool Shown;
        int FirstHint;
    } Cases[] = {
        {"first run", "", 0, false, true, 1},
        {"stored hint 3", "1", 3, false, true, 3},
        {"Hint No 7 of 5 hints", "1", 7, false, true, 1},
        {"hints off", "0", 4, false, false, 0},
        {"hints off, menu", "0", 4, true, true, 1},
        {"hints on, menu", "1", 4, true, true, 4},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.What);
        // All cases share one settings store, so both keys are cleared before each case is set up.
        Settings.Remove("Show hint");
        Settings.Remove("Hint No");
        if (*C.ShowHint) Settings.WriteString("Show hint", C.ShowHint);
        if (C.HintNo) Settings.WriteInt("Hint No", C.HintNo);
        auto B = BeginHintOfTheDay(Settings, HintPath, C.Forced);
        ASSERT_EQ(B.has_value(), C.Shown);
        if (!B) continue;
        // The browser starts one step before its first hint, and this Next lands on it. With "Hint
        // No" at 3, HintNo becomes 3.
        B->Next(); // the window's show event
        EXPECT_EQ(B->HintNo, C.FirstHint);
    }
}

TEST_F(HintFixture, FirstRunRemembersTheNextHintAndTheBox) {
    auto B = BeginHintOfTheDay(Settings, HintPath, false);
    ASSERT_TRUE(B);
    B->Next();
    ASSERT_EQ(B->HintNo, 1);
    EXPECT_EQ(B->Lines, (QStringList{"First hint, line one", "Line two"}));
    // With the box checked, the hint after the one shown is stored, here 1 becomes 2, and hints
    // stay on.
    ASSERT_TRUE(EndHintOfTheDay(Settings, *B, true));
    EXPECT_EQ(Settings.ReadInt("Hint No", 0), 2);
    EXPECT_EQ(Settings.ReadString("Show hint"), "1");

    // The menu with hints switched off shows a hint and, with the box left
    // checked, switches them on again.
    ASSERT_TRUE(EndHintOfTheDay(Settings, *B, false));
    EXPECT_EQ(Settings.ReadString("Show hint"), "0");
    // With "Show hint" at "0", only a forced start opens the window.
    EXPECT_FALSE(BeginHintOfTheDay(Settings, HintPath, false));
    auto Forced = BeginHintOfTheDay(Settings, HintPath, true);
    ASSERT_TRUE(Forced);
    Forced->Next();
    EndHintOfTheDay(Settings, *Forced, true);
    EXPECT_TRUE(Settings.ReadBool("Show hint", false));
}

TEST_F(HintFixture, StepsAndWrapsBothWays) {
    // A browser built at 0 stands before hint 1, so the first Next shows hint 1.
    THintBrowser B(THintFile::Load(HintPath), 0);
    B.Next();
    EXPECT_EQ(B.HintNo, 1);
    B.Previous(); // from the first to the last
    EXPECT_EQ(B.HintNo, 5);
    EXPECT_EQ(B.Lines, QStringList{"Fifth hint"});
    B.Next(); // from the last to the first
    EXPECT_EQ(B.HintNo, 1);
    B.Next();
    EXPECT_EQ(B.HintNo, 2);
}

// The key is found whether written "help ref = " or "Help Ref=", so spacing and case around it do
// not matter.
TEST_F(HintFixture, HelpRefIsHiddenAndEnablesTellMeMore) {
    THintBrowser B(THintFile::Load(HintPath), 1);
    B.Next();
    ASSERT_EQ(B.HintNo, 2);
    EXPECT_EQ(B.Lines, QStringList{"Second hint"}); // the "help ref" line is not shown
    EXPECT_EQ(B.HelpRef, "quarnelburn.chm::/tut_bp.htm");
    EXPECT_TRUE(B.MoreHelpEnabled());
    B.Next();
    EXPECT_EQ(B.Lines, QStringList{"Third hint"});
    EXPECT_EQ(B.HelpRef, "");
    EXPECT_FALSE(B.MoreHelpEnabled());
    // Section 4 ends its lines with CRLF, and its value carries no carriage return.
    B.Next();
    EXPECT_EQ(B.HelpRef, "quarnelburn.chm::/sql.htm");
}

// A non-numeric section after the hints leaves LastHintNo at 5, so stepping back from 1 still
// reaches hint 5.
TEST_F(HintFixture, ALastSectionThatIsNoNumberDoesNotStopTheHints) {
    const QString P = Q(Dir.Write("tips2.txt", std::string(FiveHints) + "[Notes]\nnot a hint\n"));
    THintBrowser B(THintFile::Load(P), 0);
    B.Next();
    EXPECT_EQ(B.LastHintNo, 5);
    B.Previous();
    EXPECT_EQ(B.HintNo, 5);
    EXPECT_EQ(B.Lines, QStringList{"Fifth hint"});
}

// Even from the menu, a file with no hints or no file at all opens no window.
TEST_F(HintFixture, NoHintsNoWindow) {
    const QString Empty = Q(Dir.Write("empty.txt", "; nothing\n"));
    EXPECT_FALSE(BeginHintOfTheDay(Settings, Empty, true));
    EXPECT_FALSE(BeginHintOfTheDay(Settings, Q(Dir / "missing.txt"), true));
}

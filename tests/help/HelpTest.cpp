// Help topics, the shipped help pages (every link resolves), the start-up
// checks, the documents and the about box's texts.
#include "AboutInfo.h"
#include "Documents.h"
#include "HelpTopics.h"
#include "HintFile.h"
#include "Hints.h"
#include "ProgramFolder.h"
#include "ScriptedDialogs.h"
#include "StartupChecks.h"
#include "TempDir.h"
#include "Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace qb;

namespace {

QString Q(const std::string &S) {
    return QString::fromStdString(S);
}

// A file that cannot be opened reads as an empty string, so checks on its content fail instead of
// erroring.
QString ReadAll(const QString &Path) {
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? QString::fromUtf8(F.readAll()) : QString();
}

// The program folder of a fresh user, with the shipped files copied in.
QString FreshProgramFolder() {
    QStringList Errors;
    // EXPECT rather than ASSERT: an error is reported, but the folder is still returned and used.
    const QString Folder = EnsureProgramFolder(&Errors);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
    return Folder;
}

// Only finds anchors written exactly as name="Anchor" with double quotes in the raw page text.
bool HasAnchor(const QString &Page, const QString &Anchor) {
    return ReadAll(Page).contains(QStringLiteral("name=\"%1\"").arg(Anchor));
}

} // namespace

// A Page of "" marks a topic that must be refused. The chm prefix matches regardless of case, and
// a leading slash and an anchor are accepted; another chm, any directory part, a hidden name, a
// non-htm file and the empty topic are all refused.
TEST(HelpTopics, TopicAddressesTable) {
    struct Case {
        const char *Topic;
        const char *Page; // "" = refused
        const char *Anchor;
    } Cases[] = {
        {"quarnelburn.chm::/tut_bp.htm", "tut_bp.htm", ""},
        {"QuarnelBurn.CHM::/sql.htm", "sql.htm", ""},
        {"contents.htm", "contents.htm", ""},
        {"quarnelburn.chm::/tut_restore.htm#sessions", "tut_restore.htm", "sessions"},
        {"/windows.htm#preferences", "windows.htm", "preferences"},
        {"other.chm::/contents.htm", "", ""},
        {"quarnelburn.chm::/../../etc/passwd", "", ""},
        {"../contents.htm", "", ""},
        {"sub/contents.htm", "", ""},
        {".hidden.htm", "", ""},
        {"notes.txt", "", ""},
        {"", "", ""},
    };
    for (const Case &C : Cases) {
        const auto T = ParseHelpTopic(C.Topic);
        if (!*C.Page) {
            EXPECT_FALSE(T) << C.Topic;
            continue;
        }
        // ASSERT stops this case before T is dereferenced when parsing wrongly fails.
        ASSERT_TRUE(T) << C.Topic;
        EXPECT_EQ(T->Page, C.Page);
        EXPECT_EQ(T->Anchor, C.Anchor);
    }
}

TEST(HelpTopics, OnlyPagesThatAreThere) {
    qbtest::TempDir Dir;
    // Only sql.htm exists, so a well-formed topic for an absent page such as tut_bp.htm yields no
    // URL.
    Dir.Write("help/sql.htm", "<html></html>");
    const QString Folder = Q(Dir.path()) + "/";
    const auto Url = HelpTopicUrl("quarnelburn.chm::/sql.htm#fields", Folder);
    ASSERT_TRUE(Url);
    EXPECT_EQ(Url->toLocalFile(), Folder + "help/sql.htm");
    EXPECT_EQ(Url->fragment(), "fields");
    EXPECT_FALSE(HelpTopicUrl("tut_bp.htm", Folder));
}

TEST(ShippedHelp, AFreshUserGetsEveryHelpFile) {
    const QString Folder = FreshProgramFolder();
    EXPECT_TRUE(MissingFiles(HelpFolder(Folder), RequiredHelpPages()).isEmpty());
    EXPECT_TRUE(MissingFiles(Folder, RequiredDocuments()).isEmpty());
    qbtest::ScriptedDialogs D;
    EXPECT_TRUE(CheckHelpViewer(D, Folder));
    EXPECT_TRUE(CheckShippedDocuments(D, Folder));
    // A complete fresh folder must pass both checks without putting up any dialog.
    EXPECT_TRUE(D.Asked.isEmpty());
}

TEST(ShippedHelp, EveryEntryPointOpensAnExistingPage) {
    const QString Folder = FreshProgramFolder();
    // Collects the entry points' controls in order, so the comparison below also checks their
    // order.
    const QStringList Controls = [] {
        QStringList C;
        for (const THelpEntryPoint &E : HelpEntryPoints())
            C << E.Control;
        return C;
    }();
    // The Help menu, its four tutorials and the Find file window's button.
    EXPECT_EQ(Controls, (QStringList{"ActHelp", "Archival1", "Backupprojects1",
                                     "Schedulingbackups1", "Findandrestore1", "ToolButton1"}));
    for (const THelpEntryPoint &E : HelpEntryPoints()) {
        const auto Url = HelpTopicUrl(E.Topic, Folder);
        ASSERT_TRUE(Url) << E.Control.toStdString() << " " << E.Topic.toStdString();
        EXPECT_TRUE(QFileInfo(Url->toLocalFile()).isFile());
    }
}

TEST(ShippedHelp, EveryHintsHelpReferenceOpensAnExistingPage) {
    const QString Folder = FreshProgramFolder();
    const THintFile F = THintFile::Load(Folder + HintFileName);
    // The hints must run from 1 to LastHintNumber with no number missing; a help reference is
    // optional per hint, but more than six must have one.
    ASSERT_GE(F.LastHintNumber(), 12) << "a dozen hints or more";
    int WithRef = 0;
    for (int N = 1; N <= F.LastHintNumber(); ++N) {
        SCOPED_TRACE(N);
        ASSERT_FALSE(F.LineNames(QString::number(N)).isEmpty())
            << "hints are numbered without gaps";
        const QString Ref = F.Value(QString::number(N), HelpRefName);
        if (Ref.isEmpty()) continue;
        ++WithRef;
        const auto Url = HelpTopicUrl(Ref, Folder);
        ASSERT_TRUE(Url) << Ref.toStdString();
        if (!Url->fragment().isEmpty()) {
            EXPECT_TRUE(HasAnchor(Url->toLocalFile(), Url->fragment())) << Ref.toStdString();
        }
    }
    EXPECT_GT(WithRef, 6);
}

TEST(ShippedHelp, EveryLinkOfEveryPageResolves) {
    const QString Help = HelpFolder(FreshProgramFolder());
    const QStringList Pages = QDir(Help).entryList({"*.htm"}, QDir::Files);
    ASSERT_GE(Pages.size(), RequiredHelpPages().size());
    // Captures only double-quoted href and src values; single-quoted or unquoted links go
    // unchecked.
    static const QRegularExpression Link(R"re((?:href|src)\s*=\s*"([^"]*)")re");
    int Checked = 0;
    // Seeded with the contents page, the entry page that need not be linked from any other.
    QSet<QString> Reached{TopicContents};
    for (const QString &Page : Pages) {
        const QString Text = ReadAll(Help + Page);
        EXPECT_TRUE(Text.contains("<title>")) << Page.toStdString();
        for (auto It = Link.globalMatch(Text); It.hasNext();) {
            const QString Target = It.next().captured(1);
            SCOPED_TRACE((Page + " -> " + Target).toStdString());
            const QUrl Url(Target);
            ASSERT_TRUE(Url.scheme().isEmpty()) << "help pages link to help pages only";
            // A fragment-only link such as "#top" has an empty path and points into the same page.
            const QString File = Url.path().isEmpty() ? Page : Url.path();
            ASSERT_FALSE(File.contains('/')) << "pages lie side by side";
            ASSERT_TRUE(QFileInfo(Help + File).isFile());
            if (Url.hasFragment()) {
                EXPECT_TRUE(HasAnchor(Help + File, Url.fragment()));
            }
            Reached << File;
            ++Checked;
        }
    }
    // More than 40 links checked guards against the pattern silently matching nothing.
    EXPECT_GT(Checked, 40);
    // No page is an orphan: each is reached from another.
    for (const QString &Page : Pages)
        EXPECT_TRUE(Reached.contains(Page)) << Page.toStdString() << " is linked from nowhere";
}

TEST(ShippedHelp, PagesUseTheProgramsMenuNames) {
    const QString Help = HelpFolder(FreshProgramFolder());
    // A tutorial that names a menu item names one the program has.
    struct Case {
        const char *Page;
        QStringList Phrases;
    } Cases[] = {
        {"tut_archive.htm",
         {"Medium &gt; Load disk", "Burn &gt; Burn", "Disk &gt; Quick erase",
          "Continue multi session", "Backup &gt; View logs"}},
        {"tut_bp.htm",
         {"Backup &gt; Define/modify backup project", "Backup &gt; Prepare new backup disk",
          "Backup &gt; Run backup", "Backup &gt; Database setup", "Deselect node",
          "Excluded file types"}},
        {"tut_schedule.htm",
         {"systemctl --user enable --now", "OnCalendar=", "crontab -e", "--headless",
          "loginctl enable-linger"}},
        {"tut_restore.htm",
         {"Restore &gt; Find file", "Recover selected files", "Restore to original path?",
          "Roll back", "Trim database", "Restore &gt; Sessions"}},
        {"check.htm",
         {"Restore &gt; Sessions", "Check disc", "quarnel-drive verify",
          "Rebuild history from this disc", "quarnel-drive rebuild-history",
          "sha256sum -c backid/sha256.003"}},
        {"sql.htm",
         {"FILE_NAME", "FILE_DATE", "FILE_SIZE", "BACKUP_DATE", "TEST_WRITE", "REJECTED_FILE",
          "DISK_ID", "SESSION_NO", "FILE_PATH", "PROJECT_NAME", "SELECT", "Run query"}},
    };
    for (const Case &C : Cases) {
        // Whitespace is collapsed so a phrase broken across lines in the HTML still matches; the
        // phrases use &gt; because the text is raw HTML.
        const QString Text = ReadAll(Help + C.Page).simplified();
        for (const QString &P : C.Phrases)
            EXPECT_TRUE(Text.contains(P)) << C.Page << ": " << P.toStdString();
    }
}

// With only contents.htm and the hint file present, both checks fail and each asks once: the first
// names the help folder and the missing pages but not contents.htm and says the program goes on;
// the second names the missing documents but not the hint file.
TEST(StartupChecks, SayWhatIsMissingAndGoOn) {
    qbtest::TempDir Dir;
    const QString Folder = Q(Dir.path()) + "/";
    Dir.Write("help/contents.htm", "x");
    Dir.Write("burntips.txt", "[1]\nx\n");
    qbtest::ScriptedDialogs D;
    EXPECT_FALSE(CheckHelpViewer(D, Folder));
    EXPECT_FALSE(CheckShippedDocuments(D, Folder));
    ASSERT_EQ(D.Asked.size(), 2);
    const QString Help = D.Asked[0].Text;
    EXPECT_TRUE(Help.contains(Folder + "help/")) << Help.toStdString();
    EXPECT_TRUE(Help.contains("tut_schedule.htm"));
    EXPECT_TRUE(Help.contains("sql.htm"));
    EXPECT_FALSE(Help.contains("contents.htm"));
    EXPECT_TRUE(Help.contains("will still run"));
    const QString Docs = D.Asked[1].Text;
    EXPECT_TRUE(Docs.contains("readme.first"));
    EXPECT_TRUE(Docs.contains(StopPressDocument.FileName));
    EXPECT_FALSE(Docs.contains("burntips.txt"));
}

TEST(Documents, FormatByNameAndClearErrors) {
    EXPECT_EQ(DocumentFormat("qb_stoppress.htm"), TDocumentFormat::Html);
    EXPECT_EQ(DocumentFormat("readme.first"), TDocumentFormat::PlainText);
    EXPECT_EQ(DocumentFormat("notes.md"), TDocumentFormat::Markdown);
    qbtest::TempDir Dir;
    // The leading UTF-8 byte order mark must be dropped from the loaded text.
    Dir.Write("readme.first", "\xEF\xBB\xBFHello \xC3\xA9t\xC3\xA9\n");
    const TLoadedDocument D = LoadDocument(Q(Dir.path()), "readme.first");
    ASSERT_TRUE(D.Ok);
    EXPECT_EQ(D.Text, QString::fromUtf8("Hello \xC3\xA9t\xC3\xA9\n"));
    // A missing document gives Ok false and an error naming the file.
    const TLoadedDocument M = LoadDocument(Q(Dir.path()), "qb_stoppress.htm");
    EXPECT_FALSE(M.Ok);
    EXPECT_TRUE(M.Error.contains("qb_stoppress.htm")) << M.Error.toStdString();
}

TEST(AboutBox, VersionValuesFromTheCompiledInVersion) {
    const TAboutTexts T = AboutTexts(QDate(2031, 5, 6));
    EXPECT_EQ(T.ProductName, "Product Name QuarnelBurn!");
    EXPECT_EQ(T.FileVersion, "File version " + FileVersion());
    EXPECT_EQ(T.Version, "Version " + VersionText(FileVersion()));
    EXPECT_TRUE(T.Copyright.endsWith("2031")) << T.Copyright.toStdString();
    EXPECT_TRUE(T.Copyright.startsWith("Copyright")) << T.Copyright.toStdString();
    EXPECT_FALSE(T.Comments.isEmpty());
    EXPECT_EQ(FileVersion().count('.'), 3);
}

TEST(AboutBox, MissingValuesLeaveTheCaption) {
    const auto None = [](const QString &) { return QString(); };
    const TAboutTexts T = AboutTexts(QDate(2004, 1, 1), None);
    EXPECT_EQ(T.ProductName, "Product Name ");
    EXPECT_EQ(T.Version, "Version ");
    EXPECT_EQ(T.FileVersion, "File version ");
    EXPECT_EQ(T.Copyright, "2004");
    // A copyright that ends in a year and a dash reads as a range.
    const auto Range = [](const QString &K) {
        return K == "LegalCopyright" ? QString("(C) 1999-") : QString();
    };
    EXPECT_EQ(AboutTexts(QDate(2004, 1, 1), Range).Copyright, "(C) 1999-2004");
}

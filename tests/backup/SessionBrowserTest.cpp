// The session browser on the virtual recorder: sessions, folders, sizes,
// and restoring by drop, with what fails reported and nothing written
// outside the target.
#include "SessionBrowser.h"
#include "RestoreTarget.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "VirtualDisc.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

using namespace qb;
using qbtest::ReadFile;

namespace {

QString Q(const std::string &S) {
    return QString::fromStdString(S);
}

// Every file below Folder, relative, with its content.
std::map<std::string, std::string> Tree(const QString &Folder) {
    std::map<std::string, std::string> Out;
    QDirIterator It(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString P = It.next();
        Out[QDir(Folder).relativeFilePath(P).toStdString()] = ReadFile(P.toStdString());
    }
    return Out;
}

class SessionBrowserTest : public ::testing::Test {
protected:
    SessionBrowserTest() {
        b.OnDebugMessage = [this](TSCSIDevice *, const std::string &M, int) {
            std::lock_guard<std::mutex> G(Lock);
            Lines.push_back(M);
        };
    }
    // Writes the paths as a new session (continuing the disc when asked);
    // Patch may change the prepared leading sectors before they are written.
    void BurnSession(const std::vector<std::string> &Paths, bool Continue,
                     const std::function<void(TNCDBurner &)> &Patch = {}) {
        ASSERT_EQ(Disc.Burn(Paths, Continue, Patch), "");
    }
    void Insert(vrec::MediumKind Kind) { Disc.Insert(Kind); }
    vrec::Disc DiscNow() {
        return Disc.Recorder().status(Disc.Drive()).disc.value_or(vrec::Disc{});
    }
    bool Logged(const std::string &Part) {
        std::lock_guard<std::mutex> G(Lock);
        for (const std::string &L : Lines)
            if (L.find(Part) != std::string::npos) return true;
        return false;
    }

    qbtest::TempDir tmp;
    TVirtualDisc Disc{tmp / "vdrive"};
    TNCDBurner &b = Disc.Burner();
    std::mutex Lock;
    std::vector<std::string> Lines;

    // The three-session disc of the tests: each session adds a folder,
    // the third also a file at the root.
    void ThreeSessions() {
        tmp.Write("src/one/a.txt", "x");                // 1 byte
        tmp.WritePattern("src/one/sub/b.bin", 1025, 2); // 1025 bytes
        tmp.Write("src/one/sub/README", "no extension\n");
        BurnSession({tmp / "src/one"}, false);
        tmp.WritePattern("src/two/c.bin", 70000, 3);
        tmp.Write("src/two/deeper/d.txt", "d");
        BurnSession({tmp / "src/two"}, true);
        tmp.WritePattern("src/three/e.bin", 5000, 4);
        tmp.Write("src/root.txt", "at the root");
        BurnSession({tmp / "src/three", tmp / "src/root.txt"}, true);
    }

    QStringList SessionTexts() const {
        QStringList T;
        for (const auto &S : Browser.Sessions())
            T << S->Text;
        return T;
    }
    // The names of a node's entries, sorted (the image keeps its own order).
    static QStringList Names(const TSessionNode &N) {
        QStringList T;
        for (const TSessionEntry &E : N.Entries)
            T << E.Name;
        T.sort();
        return T;
    }
    static const TSessionEntry &Entry(const TSessionNode &N, const QString &Name) {
        for (const TSessionEntry &E : N.Entries)
            if (E.Name == Name) return E;
        ADD_FAILURE() << "no entry " << Name.toStdString();
        static const TSessionEntry None;
        return None;
    }

    TMainState State;
    qbtest::ScriptedDialogs Dialogs;
    TSessionBrowser Browser{b, Dialogs};
};

} // namespace

TEST(SessionTexts, SizesAndStarts) {
    struct Case {
        uint32_t Blocks;
        int64_t MB;
    } Sizes[] = {{1, 1},
                 {511, 1},
                 {512, 1},
                 {1024, 2},
                 {700000, 1367},
                 {2300000, 4492},
                 {0xFFFFFFFFu, 8388607}};
    for (const Case &C : Sizes)
        EXPECT_EQ(SessionMegabytes(C.Blocks), C.MB) << C.Blocks;
    struct Kb {
        int64_t Bytes;
        const char *Text;
    } Kbs[] = {{0, " KB"},     {1, "1 KB"},           {1024, "1 KB"},
               {1025, "2 KB"}, {1048576, "1,024 KB"}, {5000000000LL, "4,882,813 KB"}};
    for (const Kb &C : Kbs)
        EXPECT_EQ(KilobyteText(C.Bytes), C.Text) << C.Bytes;
    EXPECT_EQ(MsfText(0, 2, 0), "00:02.00");
    EXPECT_EQ(MsfText(79, 59, 74), "79:59.74");
    struct Start {
        uint32_t Block;
        const char *Text;
    } Starts[] = {{0, "00:02.00"},
                  {11702, "02:38.02"},
                  {449849, "99:59.74"},
                  // A DVD's later session: past what minutes in a byte can hold.
                  {2000000, "444:28.50"}};
    for (const Start &C : Starts)
        EXPECT_EQ(StartText(C.Block), C.Text) << C.Block;
}

TEST(SessionTexts, DiscPanelsAndDates) {
    TMainState S;
    S.DiscTypeText = "CD-R";
    S.TotalMB = 702;
    S.UsedMBExact = 1234.56f;
    S.FreeMB = 10.04f;
    EXPECT_EQ(DiscPanels(S),
              (QStringList{"Medium CD-R", "Size 702 Mb.", "Used 1,234.6 Mb.", "Free 10.0 Mb."}));
    const QDateTime Midnight(QDate(2004, 1, 2), QTime(0, 0));
    EXPECT_EQ(EntryDateText(Midnight), QLocale().toString(QDate(2004, 1, 2), QLocale::ShortFormat));
    const QString WithTime = EntryDateText(QDateTime(QDate(2004, 1, 2), QTime(14, 5, 9)));
    EXPECT_TRUE(WithTime.contains("14:05:09")) << WithTime.toStdString();
}

TEST_F(SessionBrowserTest, AThreeSessionDiscShowsEachSessionWithItsFiles) {
    ThreeSessions();
    State.DiscTypeText = "CD-R";
    Browser.Load(State);
    ASSERT_EQ(SessionTexts(), (QStringList{"001", "002", "003"}));
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join('\n').toStdString();
    const auto &S = Browser.Sessions();
    // Each session shows what it carried on from the earlier ones.
    EXPECT_EQ(Names(*S[0]), QStringList{"one"});
    EXPECT_EQ(Names(*S[1]), (QStringList{"one", "two"}));
    EXPECT_EQ(Names(*S[2]), (QStringList{"one", "root.txt", "three", "two"}));

    const TSessionNode *One = S[2]->Child("one");
    ASSERT_TRUE(One);
    ASSERT_EQ(Names(*One), (QStringList{"a.txt", "sub"}));
    EXPECT_EQ(Entry(*One, "a.txt").SizeText, "1 KB");
    EXPECT_FALSE(Entry(*One, "a.txt").DateText.isEmpty());
    EXPECT_TRUE(Entry(*One, "sub").IsFolder);
    EXPECT_EQ(Entry(*One, "sub").SizeText, "");
    EXPECT_EQ(Entry(*One, "sub").DateText, "");
    const TSessionNode *Sub = One->Child("sub");
    ASSERT_TRUE(Sub);
    EXPECT_EQ(Sub->PathInSession(), "\\one\\sub");
    EXPECT_EQ(Sub->FullPath(), "003\\one\\sub");
    EXPECT_EQ(Names(*Sub), (QStringList{"README", "b.bin"}));
    EXPECT_EQ(Entry(*Sub, "b.bin").SizeText, "2 KB");
    EXPECT_EQ(Entry(*Sub, "README").ImageName, "README."); // the image's form

    // A click on a session shows where it starts and how big it is.
    const uint32_t Start2 = DiscNow().sessionStart(2);
    Browser.Select(S[1].get());
    const uint32_t Msf = Start2 + 150;
    EXPECT_EQ(Browser.Panels[4], "Track start: " + MsfText(Msf / 4500, Msf / 75 % 60, Msf % 75));
    EXPECT_EQ(Browser.Panels[5], "Size: 1 Mb.");
    EXPECT_EQ(Browser.Panels[0], "Medium CD-R");
    EXPECT_EQ(S[1]->StartBlock, Start2);
}

// Read as a job, the disc is read on the runner's job thread: the sessions
// join the browser between the steps, progress is told on this thread, and
// a cancel keeps the sessions read so far.
TEST_F(SessionBrowserTest, ReadAsAJobTheSessionsJoinBetweenStepsAndACancelKeepsThoseRead) {
    ThreeSessions();
    TJobRunner Runner;
    auto Wait = [&Runner] {
        QDeadlineTimer Deadline(60000);
        while (Runner.Running() && !Deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !Runner.Running();
    };
    QList<QPair<int, int>> Steps;
    bool OnThisThread = true;
    ASSERT_TRUE(Runner.Start("Read", Browser.Load(State, &Runner, [&](int Done, int Total) {
        Steps << qMakePair(Done, Total);
        OnThisThread =
            OnThisThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    })));
    EXPECT_TRUE(Runner.Running());
    EXPECT_TRUE(Browser.Sessions().empty());
    ASSERT_TRUE(Wait());
    EXPECT_EQ(SessionTexts(), (QStringList{"001", "002", "003"}));
    EXPECT_EQ(Steps, (QList<QPair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(OnThisThread);
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join('\n').toStdString();

    ASSERT_TRUE(Runner.Start("Read", Browser.Load(State, &Runner, [&Runner](int Done, int) {
        if (Done == 1) Runner.Cancel();
    })));
    ASSERT_TRUE(Wait());
    EXPECT_EQ(SessionTexts(), QStringList{"001"});
}

TEST_F(SessionBrowserTest, DroppingSession002RestoresEachOfItsFolders) {
    ThreeSessions();
    Browser.Load(State);
    ASSERT_EQ(Browser.Sessions().size(), 3u);
    const QString Target = Q(tmp / "restore/deep/target"); // made with all its levels
    const auto Job = Browser.RestoreNode(Browser.Sessions()[1].get(), Target);
    ASSERT_TRUE(Job);
    EXPECT_TRUE(Job->Failures.isEmpty());
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join('\n').toStdString();
    // One folder per top-level folder of the session, equal to the source.
    EXPECT_EQ(QDir(Target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"one", "two"}));
    EXPECT_EQ(Tree(Target + "/one"), Tree(Q(tmp / "src/one")));
    EXPECT_EQ(Tree(Target + "/two"), Tree(Q(tmp / "src/two")));
    EXPECT_EQ(Job->Restored.size(), 5);
    QStringList Top = Job->TopLevel;
    Top.sort();
    EXPECT_EQ(Top, (QStringList{Target + "/one", Target + "/two"}));
    // The file's date comes back from the disc.
    EXPECT_EQ(QFileInfo(Target + "/two/c.bin").lastModified().toSecsSinceEpoch() / 2,
              QFileInfo(Q(tmp / "src/two/c.bin")).lastModified().toSecsSinceEpoch() / 2);
}

// A restored folder and what it holds get their modes and times from the
// disc, the folders once they are filled; the set-user-ID and set-group-ID
// bits only when the user asks for them.  A name only Rock Ridge holds
// comes back too, however the burner is set for the next burn, and a name
// that ends with a dot keeps it.
TEST_F(SessionBrowserTest, ModesAndTimesComeBackAndSetIdBitsOnlyWhenAsked) {
    const std::string Run = tmp.Write("src/top/inner/run", "#!/bin/sh\n");
    const std::string Long = std::string(150, 'n') + ".txt";
    tmp.Write("src/top/inner/" + Long, "a long name");
    tmp.Write("src/top/inner/draft.", "ends with a dot");
    ASSERT_EQ(::chmod(Run.c_str(), 06755), 0);
    ASSERT_EQ(::chmod((tmp / "src/top/inner").c_str(), 0750), 0);
    const auto Touch = [](const std::string &Path, time_t When) {
        const timespec T[2] = {{When, 0}, {When, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), T, 0), 0);
    };
    const time_t InnerTime = 1577934245, TopTime = 1546300800; // 2020-01-02, 2019-01-01
    Touch(tmp / "src/top/inner", InnerTime);
    Touch(tmp / "src/top", TopTime);
    b.RockRidge = true;
    BurnSession({tmp / "src/top"}, false);
    b.RockRidge = false;
    Browser.Load(State);
    ASSERT_EQ(Browser.Sessions().size(), 1u);
    for (const bool Keep : {false, true}) {
        SCOPED_TRACE(Keep);
        const QString Target = Q(tmp.MakeDir(Keep ? "kept" : "plain"));
        Browser.KeepSetId = Keep;
        const auto Job = Browser.RestoreNode(Browser.Sessions()[0]->Child("top"), Target);
        ASSERT_TRUE(Job);
        EXPECT_TRUE(Job->Failures.isEmpty());
        struct stat St {};
        ASSERT_EQ(::stat(QFile::encodeName(Target + "/top/inner/run").constData(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, Keep ? 06755u : 0755u);
        EXPECT_EQ(ReadFile((Target + "/top/inner/").toStdString() + Long), "a long name");
        EXPECT_EQ(ReadFile((Target + "/top/inner/draft.").toStdString()), "ends with a dot");
        ASSERT_EQ(::stat(QFile::encodeName(Target + "/top/inner").constData(), &St), 0);
        EXPECT_EQ(St.st_mode & 07777, 0750u);
        EXPECT_EQ(St.st_mtime, InnerTime);
        ASSERT_EQ(::stat(QFile::encodeName(Target + "/top").constData(), &St), 0);
        EXPECT_EQ(St.st_mtime, TopTime);
    }
}

TEST_F(SessionBrowserTest, ASessionsOwnFilesStayWhenTheSessionIsDropped) {
    ThreeSessions();
    Browser.Load(State);
    const QString Target = Q(tmp.MakeDir("t3"));
    const auto Job = Browser.RestoreNode(Browser.Sessions()[2].get(), Target);
    ASSERT_TRUE(Job);
    EXPECT_FALSE(QFileInfo::exists(Target + "/root.txt"));
    EXPECT_EQ(Job->RootFilesLeft, 1);
    EXPECT_EQ(QDir(Target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"one", "three", "two"}));
}

TEST_F(SessionBrowserTest, AFolderNodeAndListRows) {
    ThreeSessions();
    Browser.Load(State);
    TSessionNode *One = Browser.Sessions()[0]->Child("one");
    ASSERT_TRUE(One);
    const QString Target = Q(tmp.MakeDir("folder"));
    ASSERT_TRUE(Browser.RestoreNode(One->Child("sub"), Target));
    EXPECT_EQ(Tree(Target + "/sub"), Tree(Q(tmp / "src/one/sub")));
    // README comes back without the image's trailing dot.
    EXPECT_TRUE(QFileInfo::exists(Target + "/sub/README"));
    EXPECT_FALSE(QFileInfo::exists(Target + "/sub/README."));

    // Rows of the list: the files of the current node.
    TSessionNode *Sub = One->Child("sub");
    Browser.Select(Sub);
    const QString Rows = Q(tmp / "rows/new"); // created with all its levels
    const auto Job = Browser.RestoreEntries({Entry(*Sub, "b.bin"), Entry(*Sub, "README")}, Rows);
    ASSERT_TRUE(Job);
    EXPECT_TRUE(Job->Failures.isEmpty());
    EXPECT_EQ(ReadFile((Rows + "/b.bin").toStdString()), ReadFile(tmp / "src/one/sub/b.bin"));
    EXPECT_EQ(ReadFile((Rows + "/README").toStdString()), "no extension\n");
}

TEST_F(SessionBrowserTest, AFolderRowInTheListIsRefusedWithTheMessage) {
    ThreeSessions();
    Browser.Load(State);
    TSessionNode *One = Browser.Sessions()[0]->Child("one");
    Browser.Select(One);
    const QString Target = Q(tmp.MakeDir("refused"));
    // A file and a folder row together: nothing at all is extracted.
    EXPECT_FALSE(Browser.RestoreEntries({Entry(*One, "a.txt"), Entry(*One, "sub")}, Target));
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Text, "You have selected folders for extraction.\nFolders must be "
                                     "extracted from the left most pane of this screen.");
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn!");
    EXPECT_TRUE(QDir(Target).isEmpty());
    // No target folder chosen.
    EXPECT_FALSE(Browser.RestoreEntries({Entry(*One, "a.txt")}, ""));
    EXPECT_EQ(Dialogs.Asked.last().Text, "No destination folder selected");
    EXPECT_EQ(Dialogs.Asked.last().Caption, "Error");
}

TEST_F(SessionBrowserTest, WhatTheDiscNoLongerHoldsIsReportedNotRestored) {
    ThreeSessions();
    Browser.Load(State);
    TSessionNode *Two = Browser.Sessions()[1]->Child("two");
    ASSERT_TRUE(Two);
    Browser.Select(Two);
    const QList<TSessionEntry> Rows = {Entry(*Two, "c.bin")};
    // Another disc goes into the drive: its session 2 holds other files.
    Insert(vrec::MediumKind::CdR);
    tmp.Write("other1/x.txt", "x");
    BurnSession({tmp / "other1"}, false);
    tmp.Write("other2/y.txt", "y");
    BurnSession({tmp / "other2"}, true);
    const QString Target = Q(tmp.MakeDir("changed"));
    const auto Job = Browser.RestoreEntries(Rows, Target);
    ASSERT_TRUE(Job);
    EXPECT_TRUE(Job->Restored.isEmpty());
    ASSERT_EQ(Job->Failures.size(), 1);
    EXPECT_EQ(Job->Failures[0].Entry, "002\\two\\c.bin");
    EXPECT_TRUE(Job->Failures[0].Reason.contains("no longer"))
        << Job->Failures[0].Reason.toStdString();
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    const QString Text = Dialogs.Asked[0].Text;
    EXPECT_TRUE(Text.startsWith("0 files were restored")) << Text.toStdString();
    EXPECT_TRUE(Text.contains("002\\two\\c.bin")) << Text.toStdString();
    EXPECT_EQ(Dialogs.Asked[0].Icon, TMsgIcon::Error);
    EXPECT_FALSE(QFileInfo::exists(Target + "/c.bin"));
    // A folder node the disc no longer holds.
    const auto Folder = Browser.RestoreNode(Two, Target);
    ASSERT_TRUE(Folder);
    ASSERT_EQ(Folder->Failures.size(), 1);
    EXPECT_EQ(Folder->Failures[0].Entry, "002\\two");
    EXPECT_TRUE(QDir(Target).isEmpty());
}

TEST_F(SessionBrowserTest, UnreadableFilesAreListedAndNotCountedAsRestored) {
    ThreeSessions();
    Browser.Load(State);
    const TSessionNode *Two = Browser.Sessions()[1]->Child("two");
    auto Job = Browser.PlanNode(Two, Q(tmp / "lost"));
    ASSERT_TRUE(Job);
    ASSERT_EQ(Job->FilesPlanned(), 2);
    Disc.Recorder().applyFaults(Disc.Drive(), {"lose-disc", "0"}); // every read from now on fails
    Browser.Run(*Job);
    Browser.Report(*Job);
    EXPECT_TRUE(Job->Restored.isEmpty());
    EXPECT_EQ(Job->Failures.size(), 2);
    for (const TRestoreFailure &F : Job->Failures)
        EXPECT_TRUE(F.Reason.contains("could not be read")) << F.Reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Q(tmp / "lost/two/c.bin")));
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.contains("two\\c.bin"));
    EXPECT_TRUE(Logged(">>> NOT RESTORED 002\\two\\c.bin"));
}

TEST_F(SessionBrowserTest, NothingIsWrittenThroughALinkOrOverAFile) {
    ThreeSessions();
    Browser.Load(State);
    const QString Target = Q(tmp.MakeDir("linked"));
    const QString Elsewhere = Q(tmp.MakeDir("elsewhere"));
    ASSERT_TRUE(QFile::link(Elsewhere, Target + "/one"));
    tmp.Write("linked/two", "a file where a folder would go");
    const auto Job = Browser.RestoreNode(Browser.Sessions()[1].get(), Target);
    ASSERT_TRUE(Job);
    EXPECT_TRUE(QDir(Elsewhere).isEmpty());
    EXPECT_TRUE(Job->Restored.isEmpty());
    QStringList Entries;
    for (const TRestoreFailure &F : Job->Failures)
        Entries << F.Entry;
    EXPECT_TRUE(Entries.contains("002\\one"));
    EXPECT_TRUE(Entries.contains("002\\two"));
    EXPECT_EQ(ReadFile(tmp / "linked/two"), "a file where a folder would go");
}

// A folder swapped for a link while the restore runs (here just before its
// first file is written) does not send that file through the link: what is
// made goes into the folder that was made, wherever it has been moved.
TEST_F(SessionBrowserTest, AFolderSwappedForALinkDuringTheRestoreIsNotWrittenThrough) {
    ThreeSessions();
    Browser.Load(State);
    const QString Target = Q(tmp.MakeDir("swapped"));
    const QString Elsewhere = Q(tmp.MakeDir("elsewhere"));
    auto Job = Browser.PlanNode(Browser.Sessions()[1].get(), Target);
    ASSERT_TRUE(Job);
    bool Swapped = false;
    Browser.Run(*Job, [&](int64_t, int64_t, const QString &Entry) {
        if (Swapped || Entry != "002\\two\\c.bin") return;
        Swapped =
            QDir(Target).rename("two", "two.moved") && QFile::link(Elsewhere, Target + "/two");
    });
    ASSERT_TRUE(Swapped);
    EXPECT_TRUE(QDir(Elsewhere).isEmpty());
    EXPECT_EQ(ReadFile(tmp / "swapped/two.moved/c.bin"), ReadFile(tmp / "src/two/c.bin"));
    EXPECT_TRUE(Job->Failures.isEmpty());
}

TEST_F(SessionBrowserTest, ASessionShowsItsWholeSize) {
    // The session's volume descriptor says how many blocks the session
    // holds; the test discs say it without writing them all.
    struct Case {
        vrec::MediumKind Medium;
        uint32_t Blocks;
        const char *Panel;
    } Cases[] = {
        {vrec::MediumKind::CdR, 700000, "Size: 1367 Mb."},
        {vrec::MediumKind::DvdR, 2300000, "Size: 4492 Mb."}, // 4.39 GiB, not its low 12 bits
    };
    tmp.Write("disc/a.txt", "a");
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Panel);
        Insert(C.Medium);
        BurnSession({tmp / "disc"}, false, [&C](TNCDBurner &B) {
            uint8_t *Pvd = B.HeaderStream.data() + 16 * 2048;
            ASSERT_EQ(Pvd[0], 1);
            for (int I = 0; I < 4; ++I) {
                Pvd[80 + I] = uint8_t(C.Blocks >> (8 * I)); // both-endian field
                Pvd[87 - I] = uint8_t(C.Blocks >> (8 * I));
            }
        });
        Browser.Load(State);
        ASSERT_EQ(Browser.Sessions().size(), 1u);
        Browser.Select(Browser.Sessions()[0].get());
        EXPECT_EQ(Browser.Panels[5], C.Panel);
        EXPECT_EQ(Names(*Browser.Sessions()[0]), QStringList{"disc"});
    }
}

TEST_F(SessionBrowserTest, ASessionThatCannotBeImportedIsReportedAndTheOthersShown) {
    tmp.Write("first/a.txt", "a");
    // The first session's descriptors lose their signature.
    BurnSession({tmp / "first"}, false, [](TNCDBurner &B) {
        for (size_t S = 16; S * 2048 < B.HeaderStream.size(); ++S) {
            uint8_t *D = B.HeaderStream.data() + S * 2048;
            if (std::memcmp(D + 1, "CD001", 5) != 0) break;
            D[1] = 'X';
        }
    });
    tmp.Write("second/b.txt", "b");
    BurnSession({tmp / "second"}, false);
    Browser.Load(State);
    ASSERT_EQ(SessionTexts(), (QStringList{"001", "002"}));
    EXPECT_TRUE(Browser.Sessions()[0]->Entries.isEmpty());
    EXPECT_EQ(Names(*Browser.Sessions()[1]), QStringList{"second"});
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_TRUE(Dialogs.Asked[0].Text.startsWith("Error importing session 1.\r\n\r\nError was - "
                                                 "\r\n\r\n"))
        << Dialogs.Asked[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Asked[0].Text.contains("ISO Image not found"));
}

TEST_F(SessionBrowserTest, NoDiscNoSessions) {
    Disc.Recorder().eject(Disc.Drive());
    State.DiscTypeText = "CD-R";
    State.TotalMB = 100;
    Browser.Load(State);
    EXPECT_TRUE(Browser.Sessions().empty());
    EXPECT_EQ(Browser.Panels.size(), 6);
    EXPECT_EQ(Browser.Panels[1], "Size 100 Mb.");
    EXPECT_EQ(Browser.Current(), nullptr);
}

// The session browser beside the main window: it reads the disc's sessions
// into an image of its own, so that browsing and restoring never change the
// earlier session the window compares its project with, nor what it burns.
#include "DiscIdentity.h"
#include "HistoryRepair.h"
#include "MainFixture.h"
#include "SessionBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

class BrowsingBesideAProject : public MainFixture {
protected:
    // The project's one file with its content (by Seed) and date.
    QString WriteFile(int Seed, const QDateTime &When) {
        const QString P = Q(tmp.WritePattern("proj/a.bin", 40000 + Seed, Seed));
        QFile F(P);
        EXPECT_TRUE(F.open(QIODevice::ReadWrite));
        EXPECT_TRUE(F.setFileTime(When, QFileDevice::FileModificationTime));
        return P;
    }
    void Add(TTestLogic &L, const QString &Path) {
        L.DropOnProject(TDropSource::ShellList,
                        {{Path, QFileInfo(Path).isDir(),
                          TMainLogic::ShellModifiedText(QFileInfo(Path).lastModified())}});
        EXPECT_TRUE(Idle());
    }
    void BurnProject() {
        TTestLogic &L = Start();
        Add(L, Q(tmp / "proj"));
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
        Stop();
    }
    // Two sessions of the project: a.bin's first version (V1, dated
    // First), then its second (dated Second), the way the window burns.
    void BurnTwoVersions() {
        settings->WriteBool("Eject disk after burn", false);
        settings->WriteBool("Exit on completion", false);
        A = WriteFile(1, First);
        V1 = ReadFile(A.toStdString());
        BurnProject();
        settings->WriteBool("Import earlier session", true);
        WriteFile(2, Second);
        BurnProject();
        ASSERT_EQ(DiscNow().closedSessions(), 2);
    }
    // The window adds the project (a.bin marked as new against the last
    // session) and burns it; read back, the third session's a.bin is V1.
    void BurnAndExpectTheFirstVersionWritten(TTestLogic &L) {
        Add(L, Q(tmp / "proj"));
        const TProjectNode *Node = L.Project.Root()->Child(0);
        ASSERT_EQ(Node->Data.FilePaths(), QStringList({A}));
        EXPECT_EQ(Node->Data.Marks(), QStringList({"Y"})); // not the last session's version
        L.ActBurnExecute();
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(WaitForClose());
        ASSERT_EQ(L.LastBurn.End, TBurnEnd::Written);
        Stop();

        TTestLogic &N = Start();
        Run(N.ImportLast());
        const TFEntry *E = N.Burner1.FindFile(N.Burner1.FindDir("\\proj"), "a.bin");
        ASSERT_NE(E, nullptr);
        EXPECT_GE(static_cast<uint32_t>(E->Extent), DiscNow().sessionStart(3));
        const std::string Copy = tmp / "read-back";
        ASSERT_TRUE(N.Burner1.ExtractFile(E, Copy));
        EXPECT_EQ(ReadFile(Copy), V1);
    }

    const QDateTime First{QDate(2023, 6, 1), QTime(10, 20, 30)};
    const QDateTime Second{QDate(2024, 2, 3), QTime(4, 5, 6)};
    QString A;
    std::string V1;
};

// The user has lost proj/a.bin, restores it from the first session with the
// session browser (the file comes back with its first date), then burns the
// project, continuing the disc.  The burn compares with the last session,
// where a.bin is another version, so the restored file is written: the disc
// holds exactly the project.
TEST_F(BrowsingBesideAProject, RestoringFromAnEarlierSessionLeavesTheProjectsBurnAlone) {
    BurnTwoVersions();
    ASSERT_TRUE(QFile::remove(A));

    TTestLogic &L = Start();
    ASSERT_TRUE(L.HasPreviousSession());
    TSessionBrowser Browser(L.Burner1, dialogs);
    Browser.Load(L.State);
    ASSERT_EQ(Browser.Sessions().size(), 2u);
    const TSessionNode *Proj1 = nullptr;
    for (const auto &Child : Browser.Sessions()[0]->Children)
        if (Child->Text == "proj") Proj1 = Child.get();
    ASSERT_NE(Proj1, nullptr);
    const auto Job = Browser.RestoreNode(Proj1, Q(tmp.path()));
    ASSERT_TRUE(Job);
    ASSERT_TRUE(Job->Failures.isEmpty());
    ASSERT_EQ(ReadFile(A.toStdString()), V1);
    ASSERT_EQ(QFileInfo(A).lastModified(), First);

    BurnAndExpectTheFirstVersionWritten(L);
}

// Reading the disc's identity and reading an earlier session as the
// history's repair does go through images of their own: the main window's
// copy of the last session, which its project is compared with, stays.  The
// user put back a.bin's first version: it differs from the last session's,
// so it is burnt, and the disc holds exactly the project.
TEST_F(BrowsingBesideAProject, ReadingTheIdentityAndAnEarlierSessionLeavesTheProjectsBurnAlone) {
    BurnTwoVersions();
    WriteFile(1, First); // put back as a restore would

    TTestLogic &L = Start();
    ASSERT_TRUE(L.HasPreviousSession());
    auto LastSessionsA = [&L]() -> const TFEntry * {
        const TDEntry *Proj = L.Burner1.FindDir("\\proj");
        return Proj ? L.Burner1.FindFile(Proj, "a.bin") : nullptr;
    };
    ASSERT_NE(LastSessionsA(), nullptr);
    ASSERT_GE(static_cast<uint32_t>(LastSessionsA()->Extent), DiscNow().sessionStart(2));

    QString Why;
    EXPECT_EQ(ReadDiscId(L.Burner1, &Why), QString()); // these discs carry no identity
    const TSessionWrites W = ReadSessionWrites(L.Burner1, 1, 1, 2);
    ASSERT_TRUE(W.Error.isEmpty()) << W.Error.toStdString();
    ASSERT_EQ(W.Files.size(), 1);
    EXPECT_EQ(W.Files[0].FileName, "a.bin");
    ASSERT_NE(LastSessionsA(), nullptr);
    EXPECT_GE(static_cast<uint32_t>(LastSessionsA()->Extent), DiscNow().sessionStart(2));

    BurnAndExpectTheFirstVersionWritten(L);
}

} // namespace

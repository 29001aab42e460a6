// Reading a backup disc's identity from the disc itself, on the virtual
// recorder: the last session's backid/quarnel.dki, through the burner.
#include "BurnFixture.h"
#include "DiscIdentity.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

class ReadDiscIdTest : public BurnFixture {
protected:
    // A session of the given files: (image folder, "" for the root; local file).
    std::string BurnSession(const std::vector<std::pair<std::string, std::string>> &Files,
                            bool ContinueDisc) {
        b.ClearAll();
        b.IdVolume = "Office_00001";
        b.DateCreation = b.DateModification = Now();
        for (const auto &[Folder, Source] : Files) {
            TDEntry *D = b.RootDir();
            if (!Folder.empty()) D = b.CreateDir(D, Folder, faDirectory);
            EXPECT_EQ(b.InsertFile(D->Path, Source, false), 1) << Source;
        }
        b.ImportSessionNumber = ContinueDisc ? -1 : 0;
        b.Prepare(false, nullptr);
        return Burn();
    }

    QString Read() {
        Why.clear();
        return ReadDiscId(b, &Why);
    }
    QString Why;
};

} // namespace

TEST_F(ReadDiscIdTest, APreparedDiscGivesTheFirstLineOfItsIdentityFile) {
    Insert(vrec::MediumKind::CdR);
    const std::string Dki = tmp.Write("first/quarnel.dki", "Office_00001\r\nanything else\r\n");
    ASSERT_EQ(BurnSession({{"backid", Dki}}, false), "");
    EXPECT_EQ(Read(), "Office_00001") << Why.toStdString();
    EXPECT_TRUE(Why.isEmpty());
}

// A later session carries the first session's identity file through the
// import, whatever the program folder's copy says: the burn of a continued
// disc creates the folder backid and lets the import bring the disc's file.
TEST_F(ReadDiscIdTest, ASecondSessionKeepsTheFirstSessionsIdentity) {
    Insert(vrec::MediumKind::CdR);
    const std::string Dki = tmp.Write("first/quarnel.dki", "Office_00001\r\n");
    ASSERT_EQ(BurnSession({{"backid", Dki}}, false), "");
    const std::string ProgramCopy = tmp.Write("home/quarnel.dki", "Office_00002\r\n");
    const std::string Letter = tmp.WritePattern("src/letter.txt", 5000);
    b.ClearAll();
    b.IdVolume = "Office_00001";
    b.DateCreation = b.DateModification = Now();
    b.CreateDir(b.RootDir(), "backid", faDirectory);
    ASSERT_EQ(b.InsertFile("\\", Letter, false), 1);
    b.ImportSessionNumber = -1;
    b.Prepare(false, nullptr);
    ASSERT_EQ(Burn(), "");
    ASSERT_EQ(b.SessionsOnDisc(), 2);

    // The burner's image holds a project of its own meanwhile: the reading
    // leaves it as it is.
    b.ClearAll();
    ASSERT_EQ(b.InsertFile("\\", ProgramCopy, false), 1);
    EXPECT_EQ(Read(), "Office_00001") << Why.toStdString();
    EXPECT_EQ(b.FindDir("\\BACKID"), nullptr);
    EXPECT_EQ(b.FindFile(b.RootDir(), "letter.txt"), nullptr);
    EXPECT_NE(b.FindFile(b.RootDir(), "quarnel.dki"), nullptr);
    // Read into an image of the caller's, that image holds the last
    // session: the new file and the old identity.
    TIsoImage Into;
    EXPECT_EQ(ReadDiscId(b, Into, &Why), "Office_00001") << Why.toStdString();
    const TDEntry *Backid = Into.FindDir("\\BACKID");
    ASSERT_NE(Backid, nullptr);
    const TFEntry *Entry = Into.FindFile(Backid, "quarnel.dki");
    ASSERT_NE(Entry, nullptr);
    EXPECT_TRUE(Entry->Imported);
    EXPECT_NE(Into.FindFile(Into.RootDir(), "letter.txt"), nullptr);
}

TEST_F(ReadDiscIdTest, NoIdentityOnABlankDiscADiscWithoutTheFileOrWithoutADisc) {
    Insert(vrec::MediumKind::CdR);
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Why, "the disc holds no session");

    const std::string Plain = tmp.WritePattern("src/plain.txt", 100);
    ASSERT_EQ(BurnSession({{"", Plain}}, false), "");
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Why, "the disc holds no backid/quarnel.dki");

    rec->eject(drive);
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Why, "no disc is ready in the drive");
}

TEST_F(ReadDiscIdTest, AnEmptyIdentityFileIsNoIdentity) {
    Insert(vrec::MediumKind::DvdR);
    const std::string Empty = tmp.Write("first/quarnel.dki", "");
    ASSERT_EQ(BurnSession({{"backid", Empty}}, false), "");
    EXPECT_EQ(Read(), "");
    EXPECT_EQ(Why, "backid/quarnel.dki on the disc is empty");
}

// The builder's own decisions, entry by entry: what is already in a folder,
// what the image refuses, and when the walker's facts are read.  The name
// rules themselves are shown through both walkers in the app tests
// (BothBuildersKeepAndLeaveOutTheSameEntries).
#include "ImageBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qb;

namespace {

TSearchRec FileFacts(int64_t Size = 10) {
    TSearchRec R;
    R.Size = Size;
    R.Attr = faArchive;
    R.Time = PackDosDateTime(TDateParts{2004, 3, 7, 18, 5, 8, 0});
    return R;
}

// Adds a file whose facts are read as Facts; Reads counts the reads.
TBuildOutcome Add(TImageBuilder &B, TDEntry *Dir, const std::string &Name,
                  const std::string &Source, int &Reads, bool Readable = true, int64_t Size = 10) {
    return B.AddFile(Dir, "/src", Name, Source, [&](TSearchRec &Rec) {
        ++Reads;
        Rec = FileFacts(Size);
        return Readable;
    });
}

} // namespace

TEST(ImageBuilderTest, EachFileGoesInOnceOrIsToldWhyNot) {
    struct Row {
        const char *What;
        std::string Name, Source;
        TBuildResult Result;
        bool Read; // whether the walker's facts were read
        bool Readable = true;
        int64_t Size = 10;
    };
    const Row Rows[] = {
        {"a new file", "README", "/src/a/README", TBuildResult::Added, true},
        {"the same source again", "README", "/src/a/README", TBuildResult::AlreadyThere, false},
        // The image holds both as README. (and ISO 9660 as README.;1).
        {"the name differing in case", "readme", "/src/b/readme", TBuildResult::NameClash, false},
        {"the name with the dot it gets", "README.", "/src/c/README.", TBuildResult::NameClash,
         false},
        {"a folder's name", "Sub", "/src/d/Sub", TBuildResult::NameClash, false},
        {"left out by the rules", "semi;colon.txt", "/src/semi;colon.txt", TBuildResult::LeftOut,
         false},
        {"gone before its facts were read", "gone.txt", "/src/gone.txt", TBuildResult::Unreadable,
         true, false},
        {"1 TiB", "huge.bin", "/src/huge.bin", TBuildResult::TooLarge, true, true,
         MaxImageFileSize + 1},
        {"another file", "other.txt", "/src/other.txt", TBuildResult::Added, true},
    };
    TIsoImage Image;
    TImageBuilder B(Image);
    TDEntry *Root = Image.RootDir();
    ASSERT_TRUE(B.AddFolder(Root, "/src/Sub", "Sub", nullptr).In());
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.What);
        int Reads = 0;
        const TBuildOutcome Out = Add(B, Root, R.Name, R.Source, Reads, R.Readable, R.Size);
        EXPECT_EQ(Out.Result, R.Result);
        EXPECT_EQ(Reads, R.Read ? 1 : 0);
        EXPECT_EQ(Out.Dir, Root);
        EXPECT_EQ(Out.In(),
                  R.Result == TBuildResult::Added || R.Result == TBuildResult::AlreadyThere);
        if (Out.In()) {
            ASSERT_NE(Out.File, nullptr);
            EXPECT_EQ(Out.File->SourcePath, R.Source);
        }
        if (R.Result == TBuildResult::LeftOut) {
            EXPECT_FALSE(Out.Verdict.Taken());
        }
        if (R.Result == TBuildResult::TooLarge) {
            EXPECT_NE(Out.Reason.find("TOO LARGE"), std::string::npos) << Out.Reason;
        }
    }
    // The folder, README. and other.txt: nothing else went in.
    EXPECT_EQ(Image.GetFilesCount(), 3);
    EXPECT_EQ(Image.FindFile(Root, "README.")->SourcePath, "/src/a/README");
}

TEST(ImageBuilderTest, FoldersOfOneNameJoinAndNamesAreMadeJolietSafe) {
    TIsoImage Image;
    TImageBuilder B(Image);
    TDEntry *Root = Image.RootDir();
    TSearchRec Facts = FileFacts(0);
    Facts.Attr = faDirectory | faHidden;
    const TBuildOutcome First = B.AddFolder(Root, "/one/Da:ta", "Da:ta", &Facts);
    ASSERT_EQ(First.Result, TBuildResult::Added);
    EXPECT_EQ(First.Name, "Da_ta");
    EXPECT_EQ(First.Dir->LongName, "Da_ta");
    // The folder keeps the facts it was given, under its new name.
    const TFEntry *Entry = Image.FindFile(Root, "Da_ta");
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->Attr, faDirectory | faHidden);
    EXPECT_EQ(Entry->DateTime, UnpackDosDateTime(Facts.Time));

    const TBuildOutcome Second = B.AddFolder(Root, "/two/Da_ta", "Da_ta", nullptr);
    EXPECT_EQ(Second.Result, TBuildResult::Joined);
    EXPECT_EQ(Second.Dir, First.Dir);
    EXPECT_TRUE(Second.In());
    EXPECT_EQ(Image.GetDirsCount(), 1);

    // A name the image can hold in no hierarchy: left out before anything
    // is made.
    const TBuildOutcome Bad = B.AddFolder(Root, "/x/a\tb", "a\tb", nullptr);
    EXPECT_EQ(Bad.Result, TBuildResult::LeftOut);
    EXPECT_EQ(Bad.Verdict.Rule, TEntryRule::NameProblem);
    EXPECT_EQ(Bad.Dir, nullptr);
    EXPECT_EQ(Image.GetDirsCount(), 1);
}

TEST(ImageBuilderTest, AFullImageAndTheCallersRefusalAreToldApart) {
    TIsoImage Image;
    TImageBuilder B(Image);
    TDEntry *Root = Image.RootDir();
    // The caller's handler keeps one file out, giving no words of the image.
    Image.OnAddFile = [](const std::string &FullPath, std::string &, std::string &, TDateTime &,
                         int32_t, int64_t, bool &Skip) { Skip = FullPath == "/src/pipe"; };
    int Reads = 0;
    const TBuildOutcome Skipped = Add(B, Root, "pipe", "/src/pipe", Reads);
    EXPECT_EQ(Skipped.Result, TBuildResult::Refused);
    EXPECT_TRUE(Skipped.Reason.empty()) << Skipped.Reason;

    // Folders up to the image's table of folders (the root is one of them).
    for (int I = 1; I < MaxDirectories; ++I)
        ASSERT_EQ(B.AddFolder(Root, "", "d" + std::to_string(I), nullptr).Result,
                  TBuildResult::Added)
            << I;
    const TBuildOutcome NoFolder = B.AddFolder(Root, "", "one more", nullptr);
    EXPECT_EQ(NoFolder.Result, TBuildResult::Full);
    EXPECT_FALSE(NoFolder.Reason.empty());
    // Files go on until the table of entries is full.
    for (int I = Image.GetFilesCount(); I < MaxEntries; ++I)
        ASSERT_EQ(Add(B, Root, "f" + std::to_string(I), "/src/f" + std::to_string(I), Reads).Result,
                  TBuildResult::Added)
            << I;
    const TBuildOutcome NoFile = Add(B, Root, "last.txt", "/src/last.txt", Reads);
    EXPECT_EQ(NoFile.Result, TBuildResult::Full);
    EXPECT_FALSE(NoFile.In());
    EXPECT_EQ(Image.GetFilesCount(), MaxEntries);
}

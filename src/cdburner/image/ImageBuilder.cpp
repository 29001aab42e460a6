#include "ImageBuilder.h"

namespace qb {

bool TImageBuilder::ImageFull(bool Folder) const {
    // The tables the image refuses a new entry by (the root counts among
    // the folders).
    const TImageTree &Tree = image_.Tree();
    return Tree.FileCounter() >= MaxEntries || (Folder && Tree.DirCounter() >= MaxDirectories);
}

TBuildOutcome TImageBuilder::AddFolder(TDEntry *Parent, std::string_view RulePath,
                                       const std::string &Name, const TSearchRec *Facts) {
    TBuildOutcome Out;
    // The same length as the name it stands for: the path the rules count
    // need not change.
    Out.Name = JolietComponent(Name);
    Out.Verdict = FolderVerdict(RulePath, Out.Name, Rules());
    if (!Out.Verdict.Taken()) {
        Out.Result = TBuildResult::LeftOut;
        Out.Reason = Out.Verdict.Reason;
        return Out;
    }
    // A second folder of a name already at that place: what it holds joins
    // the folder there.
    const std::string Key =
        (Parent == image_.RootDir() ? std::string() : Parent->Path) + "\\" + Out.Name;
    if (TDEntry *There = image_.FindDir(Key)) {
        Out.Result = TBuildResult::Joined;
        Out.Dir = There;
        return Out;
    }
    TSearchRec Rec = Facts ? *Facts : TIsoImage::FolderRecord(Out.Name, faDirectory);
    Rec.Name = Out.Name;
    Rec.ShortName = TIsoImage::MakeShortName(Out.Name);
    image_.ClearRefusal();
    Out.Dir = image_.CreateDir(Parent, Rec);
    if (!Out.Dir) {
        Out.Result = ImageFull(true) ? TBuildResult::Full : TBuildResult::Refused;
        Out.Reason = image_.LastRefusal();
    }
    return Out;
}

TBuildOutcome TImageBuilder::AdmitFile(TDEntry *Dir, std::string_view Folder,
                                       const std::string &Name, const std::string &Source) const {
    TBuildOutcome Out;
    Out.Name = Name;
    Out.Dir = Dir;
    Out.Verdict = FileVerdict(Folder, Name, Rules());
    if (!Out.Verdict.Taken()) {
        Out.Result = TBuildResult::LeftOut;
        Out.Reason = Out.Verdict.Reason;
        return Out;
    }
    // The image gives a name without extension a trailing dot, so "README"
    // and "readme" are one name there.
    TFEntry *Existing = image_.FindFile(Dir, Name);
    if (!Existing) Existing = image_.FindFile(Dir, Name + '.');
    if (Existing) {
        // The same file named twice is in the image once; another of its
        // name (two folders of one name joined) would be lost silently.
        Out.Result = !Existing->Dir && Existing->SourcePath == Source ? TBuildResult::AlreadyThere
                                                                      : TBuildResult::NameClash;
        if (Out.Result == TBuildResult::AlreadyThere) Out.File = Existing;
    }
    return Out;
}

void TImageBuilder::InsertFile(TBuildOutcome &Out, const TSearchRec &Rec,
                               const std::string &Source) {
    image_.ClearRefusal();
    Out.File = image_.AddFile(Out.Dir, Rec, Source, 0);
    if (Out.File) return;
    Out.Reason = image_.LastRefusal();
    if (ImageFull(false))
        Out.Result = TBuildResult::Full;
    else if (Rec.Size > MaxImageFileSize)
        Out.Result = TBuildResult::TooLarge;
    else
        Out.Result = TBuildResult::Refused;
}

} // namespace qb

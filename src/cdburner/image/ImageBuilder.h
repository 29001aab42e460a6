// TImageBuilder: the one step by which a project's entries go into an image.
// A walker goes over its own source (the main window's project tree, the
// command line's folders on disk) and hands each folder and file to the
// builder with the path the name rules count for it; the builder applies
// the rules (EntryRules.h), makes the folder or puts the file or link in,
// notices what is already there (a folder of that name, which the entries
// join; a file of that name from another source) and what the image itself
// refuses, and answers with one outcome.  What the walker says about an
// outcome, and in which words, is its own.
#pragma once

#include "EntryRules.h"
#include "IsoImage.h"

#include <string>
#include <string_view>
#include <utility>

namespace qb {

enum class TBuildResult {
    Added,        // the folder made, or the file or link put in
    Joined,       // a folder of that name is already there: Dir is it
    AlreadyThere, // the same source is in the folder under that name already
    NameClash,    // another entry of that name is in the folder
    LeftOut,      // the name rules leave it out (Verdict says why)
    Unreadable,   // the walker could not read the file's facts
    Full,         // the image holds as many folders or entries as it takes
    TooLarge,     // a file of 1 TiB or more
    Refused,      // the image (or its OnAddFile handler) refused it
};

struct TBuildOutcome {
    TBuildResult Result = TBuildResult::Added;
    TEntryVerdict Verdict;
    // The name as the image holds it (a folder's made Joliet-safe).
    std::string Name;
    // The folder made or joined; for a file, the folder it went into.
    TDEntry *Dir = nullptr;
    // The file's entry when Added or AlreadyThere.
    TFEntry *File = nullptr;
    // Why it is not in: the rules' reason when LeftOut, else the image's own
    // words (empty when the OnAddFile handler skipped the file).
    std::string Reason;

    // Whether the entry is in the image now (a joined folder is).
    bool In() const {
        return Result == TBuildResult::Added || Result == TBuildResult::Joined ||
               Result == TBuildResult::AlreadyThere;
    }
};

class TImageBuilder {
public:
    explicit TImageBuilder(TIsoImage &Image) : image_(Image) {}

    TNameRuleSet Rules() const { return {image_.JolietFileSystem, image_.RockRidge}; }
    TIsoImage &Image() const { return image_; }

    // A folder named Name (made Joliet-safe, the length unchanged) in
    // Parent, whose path the rules count as RulePath.  Facts gives its date,
    // attributes and, with Rock Ridge, its mode, owner and times; without
    // them it is a folder of the build's date.
    TBuildOutcome AddFolder(TDEntry *Parent, std::string_view RulePath, const std::string &Name,
                            const TSearchRec *Facts);

    // A file (or, with Rock Ridge, a link) named Name into Dir, read from
    // Source; Folder is the path the rules count for Dir (empty at the root).
    // Read(TSearchRec &) gives the file's facts, and is called only once the
    // rules take the file and nothing of its name is in Dir: false leaves it
    // out as Unreadable.
    template <class TRead>
    TBuildOutcome AddFile(TDEntry *Dir, std::string_view Folder, const std::string &Name,
                          const std::string &Source, TRead &&Read) {
        TBuildOutcome Out = AdmitFile(Dir, Folder, Name, Source);
        if (Out.Result != TBuildResult::Added) return Out;
        TSearchRec Rec;
        if (!std::forward<TRead>(Read)(Rec)) {
            Out.Result = TBuildResult::Unreadable;
            return Out;
        }
        Rec.Name = Name;
        InsertFile(Out, Rec, Source);
        return Out;
    }

private:
    // The rules' verdict on a file and what of its name is in Dir already.
    TBuildOutcome AdmitFile(TDEntry *Dir, std::string_view Folder, const std::string &Name,
                            const std::string &Source) const;
    // Puts an admitted file in, or says why the image would not.
    void InsertFile(TBuildOutcome &Out, const TSearchRec &Rec, const std::string &Source);
    bool ImageFull(bool Folder) const;

    TIsoImage &image_;
};

} // namespace qb

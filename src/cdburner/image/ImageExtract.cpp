#include "ImageExtract.h"

#include "ExtractTarget.h"
#include "NameRules.h"
#include "ReplacingFile.h"
#include "SessionImport.h"

#include <sys/stat.h>

namespace qb {

bool IsImageLink(const TFEntry *Entry) {
    return !Entry->Dir && Entry->Unix.Known && (Entry->Unix.Mode & S_IFMT) == S_IFLNK &&
           !Entry->Unix.LinkTarget.empty();
}

std::string ExtractImageItem(const TFEntry *Entry, const std::string &Target,
                             const TExtractRun &Run, bool &ReadFailed) {
    ReadFailed = false;
    if (IsImageLink(Entry))
        return CreateSymbolicLink(Target, Entry->Unix.LinkTarget, Entry->Unix, Entry->DateTime);
    try {
        if (Entry->FileSize == 0 && !Entry->Imported) {
            TReplacingFile empty(Target, "Cannot create", TReplacingFile::Links::Refuse);
            RestoreFacts(empty.fd(), Entry->Unix, Entry->DateTime, Run.KeepSetId);
            empty.Commit();
            return {};
        }
        if (!ExtractImportedFile(Entry, Target, Run.Read, Run.Say, Run.KeepSetId)) {
            ReadFailed = true;
            return "cannot read " + PrintableName(Entry->LongName) + " from the disc";
        }
    } catch (const EInOutError &e) {
        return e.what();
    }
    return {};
}

bool ExtractImageEntry(const TFEntry *Entry, const std::string &Root,
                       const std::vector<std::string> &Parts, const TExtractRun &Run) {
    auto fail = [&](const std::string &why, bool read) {
        if (Run.Failed) Run.Failed(why, read);
        return false;
    };
    const bool link = IsImageLink(Entry);
    const TExtractionPath target = ExtractionPath(
        Root, Parts,
        Entry->Dir ? TTargetKind::Folder : (link ? TTargetKind::Link : TTargetKind::File));
    if (!target.Ok) return fail("not extracted: " + target.Why, false);
    if (Entry->Dir) {
        bool ok = true;
        for (const TFEntry *e = Entry->Dir->FirstEntry; e; e = e->Next) {
            std::vector<std::string> child = Parts;
            child.push_back(e->LongName);
            ok = ExtractImageEntry(e, Root, child, Run) && ok;
        }
        // Once filled: a folder without write permission is filled all the same.
        if (const std::string why =
                RestoreFolderFacts(target.Path, Entry->Unix, Entry->DateTime, Run.KeepSetId);
            !why.empty())
            ok = fail("cannot set the mode and time of " + why, false);
        return ok;
    }
    bool read = false;
    const std::string why = ExtractImageItem(Entry, target.Path, Run, read);
    if (!why.empty()) return fail(link ? "not extracted: " + why : why, read);
    return true;
}

} // namespace qb

#include "ImageExtract.h"

#include "ExtractTarget.h"
#include "NameRules.h"
#include "ReplacingFile.h"
#include "SessionImport.h"

#include <sys/stat.h>

namespace qb {

namespace {

// Whether an imported entry is a symbolic link (Rock Ridge told so).
bool IsLink(const TFEntry *Entry) {
    return !Entry->Dir && Entry->Unix.Known && (Entry->Unix.Mode & S_IFMT) == S_IFLNK &&
           !Entry->Unix.LinkTarget.empty();
}

} // namespace

bool ExtractImageEntry(const TFEntry *Entry, const std::string &Root,
                       const std::vector<std::string> &Parts, const TExtractRun &Run) {
    auto fail = [&](const std::string &why, bool read) {
        if (Run.Failed) Run.Failed(why, read);
        return false;
    };
    const bool link = IsLink(Entry);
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
    if (link) {
        const std::string why =
            CreateSymbolicLink(target.Path, Entry->Unix.LinkTarget, Entry->Unix, Entry->DateTime);
        return why.empty() || fail("not extracted: " + why, false);
    }
    try {
        if (Entry->FileSize == 0 && !Entry->Imported) {
            TReplacingFile empty(target.Path, "Cannot create", TReplacingFile::Links::Refuse);
            RestoreFacts(empty.fd(), Entry->Unix, Entry->DateTime, Run.KeepSetId);
            empty.Commit();
            return true;
        }
        if (!ExtractImportedFile(Entry, target.Path, Run.Read, Run.Say, Run.KeepSetId))
            return fail("cannot read " + PrintableName(Entry->LongName) + " from the disc", true);
    } catch (const EInOutError &e) {
        return fail(e.what(), false);
    }
    return true;
}

} // namespace qb

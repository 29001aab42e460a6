/*
 * Copies imported image entries to the local file system. ExtractImageEntry picks the target kind
 * and has ExtractionPath check and open the path. ExtractBelow then walks folders recursively,
 * opening each child relative to its folder's open descriptor, and restores a folder's facts only
 * after its contents are written. Files and links go through ExtractImageItemAt, which makes a
 * link, an empty file or a copy of the disc data. A failed entry is reported through Run.Failed
 * and the walk goes on.
 */
#include "ImageExtract.h"

#include "ExtractTarget.h"
#include "NameRules.h"
#include "ReplacingFile.h"
#include "SessionImport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

bool IsImageLink(const TFEntry *Entry) {
    return !Entry->Dir && Entry->Unix.Known && (Entry->Unix.Mode & S_IFMT) == S_IFLNK &&
           !Entry->Unix.LinkTarget.empty();
}

std::string LocalName(const TFEntry *Entry) {
    // The Rock Ridge name is used only when the Unix facts are known and the name is non-empty;
    // otherwise the image name loses its trailing dots, so "README." becomes "README".
    return Entry->Unix.Known && !Entry->RrName.empty() ? Entry->RrName
                                                       : LocalName(Entry->LongName);
}

const TFEntry *FolderEntry(const TDEntry *Dir) {
    // The root has no parent or is its own parent, so it has no standing entry.
    if (!Dir || !Dir->Parent || Dir->Parent == Dir) return nullptr;
    for (const TFEntry *e = Dir->Parent->FirstEntry; e; e = e->Next)
        if (e->Dir == Dir) return e;
    return nullptr;
}

std::string ExtractImageItemAt(const TFEntry *Entry, int Dir, const std::string &Name,
                               const std::string &Target, const TExtractRun &Run,
                               bool &ReadFailed) {
    ReadFailed = false;
    if (IsImageLink(Entry))
        return CreateSymbolicLinkAt(Dir, Name, Target, Entry->Unix.LinkTarget, Entry->Unix,
                                    Entry->DateTime);
    try {
        // A non-imported file of size zero has no sectors to read, so it is created empty. Its
        // facts are applied before Commit puts it under its name.
        if (Entry->FileSize == 0 && !Entry->Imported) {
            TReplacingFile empty(Dir, Name, Target, "Cannot create");
            RestoreFacts(empty.fd(), Entry->Unix, Entry->DateTime, Run.KeepSetId);
            empty.Commit();
            return {};
        }
        // A false answer counts as a failed read of the disc, which the caller can tell apart from
        // a local write error.
        if (!ExtractImportedFileAt(Entry, Dir, Name, Target, Run.Read, Run.Say, Run.KeepSetId)) {
            ReadFailed = true;
            return "cannot read " + PrintableName(Entry->LongName) + " from the disc";
        }
    } catch (const EInOutError &e) {
        // Creation and write errors come back as their message, and ReadFailed stays false.
        return e.what();
    }
    return {};
}

std::string ExtractImageItem(const TFEntry *Entry, const std::string &Target,
                             const TExtractRun &Run, bool &ReadFailed) {
    ReadFailed = false;
    // Made relative to its folder, opened once: the name itself is never
    // followed.
    const size_t cut = Target.rfind('/');
    const std::string folder =
        cut == std::string::npos ? "." : (cut == 0 ? "/" : Target.substr(0, cut));
    const std::string name = cut == std::string::npos ? Target : Target.substr(cut + 1);
    const TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return (IsImageLink(Entry) ? "cannot create " : "Cannot create ") + Target + ": " +
               std::strerror(errno);
    return ExtractImageItemAt(Entry, dir.get(), name, Target, Run, ReadFailed);
}

namespace {

bool ExtractBelow(const TFEntry *Entry, TExtractionPath target, const TExtractRun &Run) {
    auto fail = [&](const std::string &why, bool read) {
        if (Run.Failed) Run.Failed(why, read);
        return false;
    };
    const bool link = IsImageLink(Entry);
    // When ExtractionPath refuses the path, nothing is made and its reason is reported.
    if (!target.Ok) return fail("not extracted: " + target.Why, false);
    if (Entry->Dir) {
        bool ok = true;
        for (const TFEntry *e = Entry->Dir->FirstEntry; e; e = e->Next) {
            const TTargetKind kind = e->Dir
                                         ? TTargetKind::Folder
                                         : (IsImageLink(e) ? TTargetKind::Link : TTargetKind::File);
            // The recursive call comes before "&& ok", so a failed sibling never stops the
            // remaining children from being extracted.
            ok = ExtractBelow(e,
                              ExtractionPathAt(target.Self.get(), target.Path, {LocalName(e)}, kind),
                              Run) &&
                 ok;
        }
        // Once filled: a folder without write permission is filled all the
        // same.  Given to the folder opened on the way, not to its path.
        RestoreFacts(target.Self.get(), Entry->Unix, Entry->DateTime, Run.KeepSetId);
        return ok;
    }
    bool read = false;
    const std::string why =
        ExtractImageItemAt(Entry, target.Parent.get(), target.Name, target.Path, Run, read);
    // A link's reason gets the "not extracted" prefix; a file's reason is passed on as it is.
    if (!why.empty()) return fail(link ? "not extracted: " + why : why, read);
    return true;
}

} // namespace

bool ExtractImageEntry(const TFEntry *Entry, const std::string &Root,
                       const std::vector<std::string> &Parts, const TExtractRun &Run) {
    const TTargetKind kind = Entry->Dir
                                 ? TTargetKind::Folder
                                 : (IsImageLink(Entry) ? TTargetKind::Link : TTargetKind::File);
    return ExtractBelow(Entry, ExtractionPath(Root, Parts, kind), Run);
}

} // namespace qb

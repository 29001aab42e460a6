// Copying an imported session's files and folders to the local file system:
// what the drive utility's extract does, and what reads an image file back
// the way a disc is read.
#pragma once

#include "IsoImage.h"
#include "SectorSource.h"

#include <functional>
#include <string>
#include <vector>

namespace qb {

struct TExtractRun {
    TSectorSource Read;     // the sectors of the disc or image
    TImageMessageEvent Say; // diagnostic lines of the file copies
    bool KeepSetId = false; // set-user-ID and set-group-ID bits come back too
    // A refusal or failure of one entry: why, and whether it was a read of
    // the disc that failed (the caller may know more about that read).
    std::function<void(const std::string &Why, bool ReadFailed)> Failed;
};

// Extracts Entry (a file, a symbolic link, or a folder with everything below
// it) to the path Parts below Root; never outside Root, never through a
// link (ExtractionPath).  Files and folders get their recorded mode and
// time, links are made as links.  Goes on with the other entries after a
// refusal; false when anything failed.
bool ExtractImageEntry(const TFEntry *Entry, const std::string &Root,
                       const std::vector<std::string> &Parts, const TExtractRun &Run);

// The entry that stands for Dir in its parent folder (it carries the
// folder's mode and times); null for the root.
const TFEntry *FolderEntry(const TDEntry *Dir);

// Whether an imported entry is a symbolic link (Rock Ridge said so).
bool IsImageLink(const TFEntry *Entry);

// The name an entry comes back under: its whole name when the disc's Rock
// Ridge gave its facts ("notes." stays "notes."), else its image name
// without the "." the image gives a name without extension.
std::string LocalName(const TFEntry *Entry);

// Makes one file or symbolic link (not a folder) at Target, a path the
// caller has checked (ExtractionPath with the kind the entry needs): a file
// with its data, mode and time, an empty one, or a link replacing only a
// link.  Empty when done, else why not; ReadFailed says a read of the disc
// failed.
std::string ExtractImageItem(const TFEntry *Entry, const std::string &Target,
                             const TExtractRun &Run, bool &ReadFailed);
// The same for the name Name in the open folder Dir (an ExtractionPath's
// Parent and Name); Target names it in messages.
std::string ExtractImageItemAt(const TFEntry *Entry, int Dir, const std::string &Name,
                               const std::string &Target, const TExtractRun &Run, bool &ReadFailed);

} // namespace qb

// Where the files of an image go when the program creates them on the local
// file system (extraction, recovery, the session browser).
//
// Two rules hold wherever an image name becomes a local file:
//  * the image gives a name without extension a trailing dot ("README.");
//    the local file drops it ("README"), as Windows and the Linux Joliet
//    reader do;
//  * nothing is written outside the target folder, and nothing through a
//    symbolic link that already exists below it: every name is checked
//    before it is used and every existing step of the path must be a real
//    folder.  The path is walked one folder at a time from the open target
//    folder (each step opened without following a link), and what is made
//    is made relative to the open folder it goes in, so that a folder
//    swapped for a link while the extraction runs cannot redirect it.
//    Files are written under a temporary name and renamed over the name
//    (never through a link).
#pragma once

#include "DateTime.h"
#include "SearchRec.h"

#include <string>
#include <vector>

namespace qb {

// The local form of an image name that has no Rock Ridge name: trailing
// dots dropped (at least one character is kept).  An entry's own name comes
// from LocalName(const TFEntry *) (ImageExtract.h).
std::string LocalName(const std::string &ImageName);

// File: a regular file (an existing one is replaced).  Folder: a folder,
// created when missing.  Link: a symbolic link (an existing link of that
// name is replaced; nothing else is).
enum class TTargetKind { File, Folder, Link };

// An open file descriptor, closed when it goes.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int Fd) : Fd_(Fd) {}
    ~TUniqueFd();
    TUniqueFd(TUniqueFd &&Other) noexcept : Fd_(Other.Fd_) { Other.Fd_ = -1; }
    TUniqueFd &operator=(TUniqueFd &&Other) noexcept;
    TUniqueFd(const TUniqueFd &) = delete;
    TUniqueFd &operator=(const TUniqueFd &) = delete;
    int get() const { return Fd_; }
    explicit operator bool() const { return Fd_ >= 0; }

private:
    int Fd_ = -1;
};

struct TExtractionPath {
    bool Ok = false;
    std::string Path; // Root + "/" + the local names, when Ok
    std::string Why;  // when not Ok: which name and what is wrong with it
    // When Ok: the folder the last part goes in, open, and the last part's
    // local name; for a Folder also the folder itself, open (Parts empty:
    // Root, and no Parent).  Whatever is made is made relative to these.
    TUniqueFd Parent;
    std::string Name;
    TUniqueFd Self;
};

// The local path below Root for the path Parts (local names from the image
// root down, the last one the file or folder itself, each taken as it is).
// Root must be an existing folder.  Every part must be a name NameProblem
// accepts; an existing part may not be a symbolic link, and every part
// but the last must be a folder.  The folders on the way are created, and
// the last part too when Kind is Folder.  An existing last part of a File
// must be a regular file (it will be replaced).
TExtractionPath ExtractionPath(const std::string &Root, const std::vector<std::string> &Parts,
                               TTargetKind Kind);
// The same below the open folder Base (a Self of an earlier ExtractionPath),
// whose path is BasePath.
TExtractionPath ExtractionPathAt(int Base, const std::string &BasePath,
                                 const std::vector<std::string> &Parts, TTargetKind Kind);

// Gives the file or folder open as Fd what the image recorded of it: its
// permission bits (set-user-ID and set-group-ID only with KeepSetId; a
// file that a stranger wrote should not become a privileged program on
// restore) when Unix is known, and its modification time (Unix's, else
// Recorded, a local time).  Owners stay the restoring user's.
void RestoreFacts(int Fd, const TUnixFacts &Unix, TDateTime Recorded, bool KeepSetId);

// Creates the symbolic link Path (from ExtractionPath with Kind Link)
// pointing at Target, replacing a link of that name, never following one:
// the link is made under a temporary name beside it and renamed over it.
// Its target is only text: it may point anywhere, and nothing is ever
// written through it.  Empty when done, else why not.
std::string CreateSymbolicLink(const std::string &Path, const std::string &Target,
                               const TUnixFacts &Unix, TDateTime Recorded);
// The same for the link Name in the open folder Dir (Path names it in
// messages).
std::string CreateSymbolicLinkAt(int Dir, const std::string &Name, const std::string &Path,
                                 const std::string &Target, const TUnixFacts &Unix,
                                 TDateTime Recorded);

// Gives the folder Path (a real folder, not a link) its recorded facts, as
// RestoreFacts.  Called once everything in it is written, so that a folder
// without write permission is still filled.  Empty when done, else why not.
std::string RestoreFolderFacts(const std::string &Path, const TUnixFacts &Unix, TDateTime Recorded,
                               bool KeepSetId);

} // namespace qb

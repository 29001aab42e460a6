// Fills an image's tree from paths of the local file system, as the
// command-line tools take them: each folder becomes a directory of its own
// name at the image root with its whole subtree, each file goes to the root.
// Each entry goes in through the builder the main window's project goes
// through (ImageBuilder.h): what it leaves out is listed with the reason; a
// path that cannot be read stops the build.
#pragma once

#include "ImageBuilder.h"
#include "IsoImage.h"

#include <iosfwd>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace qb::tools {

struct Omission {
    std::string Path;
    std::string Reason;
};

class TPathBuilder {
public:
    // Messages go to Err, prefixed with Program ("quarnel-mkiso: ").
    TPathBuilder(TIsoImage &Image, std::ostream &Err, std::string Program);
    TPathBuilder(const TPathBuilder &) = delete;
    TPathBuilder &operator=(const TPathBuilder &) = delete;

    // A file never to put into the tree (the image being written).
    void Exclude(const std::string &Path);
    // Adds every path; false (with a one-line error) when one cannot be read.
    bool Add(const std::vector<std::string> &Paths);

    const std::vector<Omission> &Omissions() const { return omissions_; }
    // Lists the omissions on Err.
    void ReportOmissions() const;
    // Writes a one-line error; always false.
    bool Fail(const std::string &Message) const;

private:
    // Folder is the path the name rules count for the file's folder (empty
    // at the image root).  False only on a failure that stops the build.
    bool AddFile(TDEntry *Dir, const std::string &Folder, const std::string &Path,
                 const std::string &Name, const struct stat &St);
    // A symbolic link as a link (Rock Ridge); its folder is open as DirFd.
    void AddLink(TDEntry *Dir, int DirFd, const std::string &Folder, const std::string &Path,
                 const std::string &Name, const struct stat &St);
    // Notes why a file or link the builder did not put in is left out.
    void NoteFile(const std::string &Path, const TBuildOutcome &Outcome);
    TDEntry *AddDir(TDEntry *Parent, const std::string &RulePath, const std::string &Path,
                    const struct stat &St);
    bool AddTree(const std::string &Top, const struct stat &TopStatus);
    void Omit(const std::string &Path, const std::string &Reason);
    bool IsExcluded(const struct stat &St) const;

    TIsoImage &burner_;
    TImageBuilder builder_;
    std::ostream &err_;
    std::string program_;
    std::vector<Omission> omissions_;
    dev_t excludedDev_ = 0;
    ino_t excludedIno_ = 0;
};

} // namespace qb::tools

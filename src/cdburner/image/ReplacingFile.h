// A file that replaces its target only once it is complete.
//
// A regular file (or a new one) is written under a temporary name beside the
// target and renamed over it by Commit; dropped without Commit, the temporary
// file is removed and the target is left as it was.  A target that is not a
// regular file (a device such as /dev/null, a pipe) is written in place.
// A link to a regular file replaces the file it names, unless the file is
// opened with Links::Refuse (extraction: nothing is written through a link;
// a link or a folder in the target's place is refused).
#pragma once

#include <string>

namespace qb {

// A temporary name beside the file Name: Name, then Suffix, within the 255
// bytes a file name may take.  A name too long for both is cut at a whole
// UTF-8 character first, so a file whose own name is near the limit can
// still be written under a temporary name and renamed.
std::string TemporaryName(const std::string &Name, const std::string &Suffix);

class TReplacingFile {
public:
    enum class Links { Follow, Refuse };
    // Opens for writing; throws EInOutError ("<What> <Target>: <reason>").
    TReplacingFile(const std::string &Target, const std::string &What,
                   Links LinkRule = Links::Follow);
    // The file Name in the open folder Dir, with Links::Refuse: made and
    // renamed relative to that folder, whatever happens to the path that
    // led to it.  Target names it in messages.
    TReplacingFile(int Dir, const std::string &Name, const std::string &Target,
                   const std::string &What);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile &) = delete;
    TReplacingFile &operator=(const TReplacingFile &) = delete;

    int fd() const { return fd_; }
    const std::string &Target() const { return target_; }
    // Closes and puts the file in place; throws EInOutError.
    void Commit();

private:
    std::string target_;    // as given, for messages
    std::string final_;     // the file to create or replace
    std::string temporary_; // empty when written in place
    std::string what_;
    int fd_ = -1;
    int dir_ = -1; // the folder final_ and temporary_ are names in; -1: paths
};

} // namespace qb

#include "ExtractTarget.h"

#include "NameRules.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace qb {

std::string LocalName(const std::string &ImageName) {
    std::string name = ImageName;
    while (name.size() >= 2 && name.back() == '.')
        name.pop_back();
    return name;
}

TExtractionPath ExtractionPath(const std::string &Root, const std::vector<std::string> &Parts,
                               TTargetKind Kind) {
    TExtractionPath r;
    struct stat st {};
    if (::stat(Root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.Why = Root + " is not a folder";
        return r;
    }
    std::string path = Root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (size_t i = 0; i < Parts.size(); ++i) {
        const std::string name = LocalName(Parts[i]);
        const std::string problem = NameProblem(name);
        if (!problem.empty()) {
            r.Why = "\"" + PrintableName(Parts[i]) + "\" cannot be created: " + problem;
            return r;
        }
        path += (path == "/" ? "" : "/") + name;
        const bool last = i + 1 == Parts.size();
        const bool folder = !last || Kind == TTargetKind::Folder;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                r.Why = path + " is a symbolic link; nothing is written through it";
                return r;
            }
            if (folder && !S_ISDIR(st.st_mode)) {
                r.Why = path + " exists and is not a folder";
                return r;
            }
            if (!folder && !S_ISREG(st.st_mode)) {
                r.Why = path + " exists and is not a regular file";
                return r;
            }
            continue;
        }
        if (errno != ENOENT) {
            r.Why = path + ": " + std::strerror(errno);
            return r;
        }
        if (folder && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            r.Why = "cannot create " + path + ": " + std::strerror(errno);
            return r;
        }
        // A folder that appeared meanwhile is checked like any other.
        if (folder && (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            r.Why = path + " is not a folder";
            return r;
        }
    }
    r.Ok = true;
    r.Path = path;
    return r;
}

} // namespace qb

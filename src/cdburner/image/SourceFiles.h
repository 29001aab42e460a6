// Opening the source files of an image in layout order.
//
// Files of one folder follow each other in the layout, so each is opened
// relative to its folder's descriptor: the kernel walks the folder's path
// once instead of once per file.
#pragma once

#include <cstddef>
#include <string>

namespace qb {

// The buffer file data is copied through when an image file is written.
// Files smaller than it are read with a single call: they get no read-ahead
// advice, and the folder walk of the image tools does not check them for
// readability ahead of time (their open does that, a moment later).
constexpr std::size_t SourceCopyBuffer = 256 << 10;

class TSourceFiles {
public:
    TSourceFiles() = default;
    ~TSourceFiles();
    TSourceFiles(const TSourceFiles &) = delete;
    TSourceFiles &operator=(const TSourceFiles &) = delete;

    // open(Path, O_RDONLY | O_CLOEXEC), with errno set as that call sets it.
    int Open(const std::string &Path);

private:
    std::string folder_; // the folder part of the last path, "/" included
    int folderFd_ = -1;  // open on folder_ (O_PATH), or -1
};

} // namespace qb

// The tools' "--sha256 LIST": the SHA-256 of every file an image or a burn
// wrote, taken as its bytes were written, in the form `sha256sum -c LIST`
// accepts when run in the root of the mounted disc (or an extracted copy).
#pragma once

#include "IsoImage.h"

#include <string>
#include <vector>

namespace qb::tools {

// The list's text: one line per file the session wrote (not the earlier
// sessions' files), paths relative to the root as a mounted disc shows
// them.  A name holding a backslash, line feed or carriage return is
// written as sha256sum writes it: the line starts with "\" and the name has
// "\\", "\n" and "\r" in their place.
std::string ChecksumList(const std::vector<TLaidOutFile> &Files, const TFileDigests &Digests);

// Writes Text to Path (under a temporary name, renamed when complete);
// false with Why set when it could not.
bool WriteListFile(const std::string &Path, const std::string &Text, std::string &Why);

} // namespace qb::tools

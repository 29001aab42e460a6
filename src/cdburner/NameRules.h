// Name rules the project applies before names reach the image tree.
#pragma once

#include <string>

namespace qb {

// The name with every character that Joliet forbids (* / ; : ?) replaced by
// "_"; a ":" that is the second of three or more characters followed by "\"
// (a drive letter) is kept.
std::string JolietName(const std::string &Text);

// The name a file extracted from an image gets on the local disk: the image
// gives a name without extension a trailing dot ("README."), which is
// dropped as the Linux kernel drops it when it reads Joliet ("README").
std::string LocalFileName(const std::string &ImageName);

} // namespace qb

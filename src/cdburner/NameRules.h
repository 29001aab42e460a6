// Name rules the project applies before names reach the image tree.
#pragma once

#include <string>

namespace qb {

// The name with every character that Joliet forbids (* / ; : ?) replaced by
// "_"; a ":" that is the second of three or more characters followed by "\"
// (a drive letter) is kept.
std::string JolietName(const std::string &Text);

} // namespace qb

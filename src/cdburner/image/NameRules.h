// Name rules the project applies before names reach the image tree, and the
// rule that keeps names out of the tree that a file system could not take
// or that would mislead whoever reads them.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The name with every character that Joliet forbids (* / ; : ?) replaced by
// "_"; a ":" that is the second of three or more characters followed by "\"
// (a drive letter) is kept.
std::string JolietName(const std::string &Text);
// Whether JolietName changes Text (without making the changed copy).
bool JolietNameDiffers(std::string_view Text);

// Why a name cannot be an entry of the image tree, or empty when it can.
// Refused: the empty name, "." and "..", names holding "/" or "\", control
// characters (C0, DEL and C1: U+0080-U+009F) and the bidirectional
// overrides and isolates (U+202A-U+202E, U+2066-U+2069), which make a
// listing show another name than the one the file has.  The same rule
// serves the burn (such names are left out) and the import of a session
// (they are passed over), so a name that was burned is never dropped by the
// next continuation.
std::string NameProblem(const std::string &Utf8Name);

// The name with every control character and directional override shown as
// \xNN or \u{NNNN}, for messages and listings.
std::string PrintableName(const std::string &Utf8Name);

} // namespace qb

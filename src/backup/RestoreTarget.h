// Where a file or folder taken off a disc may be created.
//
// Names come from the disc, which is untrusted input.  A name without an
// extension carries a trailing dot in the image ("README."), which the
// desktop drops when it reads the disc, and so do we: such files come back
// as "README".  A name is only ever joined to the target folder as one path
// component: nothing that could climb out of the folder ("..", "/") gets
// through, and nothing is written through a symbolic link that already
// stands where the file or folder would go.
//
// The session browser plans a restore with these before it writes anything;
// the rules themselves are the burner's (ExtractTarget.h, NameRules.h), so
// that extraction, recovery and the session browser agree on every name.
#pragma once

#include <QString>

#include <optional>

namespace qb {

// Folder + "/" + Name (an entry's local name, LocalName in ImageExtract.h),
// or nullopt (and *Why) when the name cannot be created inside Folder, or
// when something that is not a plain file or folder (a symbolic link)
// already stands at that path.
std::optional<QString> SafeExtractPath(const QString &Folder, const QString &Name,
                                       QString *Why = nullptr);

// True when Path exists as a symbolic link (not followed).
bool IsSymbolicLink(const QString &Path);

} // namespace qb

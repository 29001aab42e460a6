// The program's private folders in the system's temporary folder.
//
// Each is named "QuarnelBurn-PID-XXXXXX" after the process that made it, and
// goes when that process is done with it.  A run that is killed cannot
// remove its own: the next start removes every such folder of this user
// whose process no longer runs (folders of a run still going are left
// alone, so two runs at once never take each other's files).
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qb {

// A new private folder (check isValid()); it is removed with the object.
std::unique_ptr<QTemporaryDir> MakePrivateTempDir();

// Removes the private folders that runs which ended without removing them
// left behind.  Returns how many were removed.
int RemoveStaleTempDirs();
// The same in Folder (the system's temporary folder by default).
int RemoveStaleTempDirs(const QString &Folder);

} // namespace qb

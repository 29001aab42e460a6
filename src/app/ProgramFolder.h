// The program folder: the per-user folder that holds the run logs, the
// default history database, the backup disc identity file, backup projects
// and the files the program ships (hints, documents, help pages).
//
// It is $QUARNELBURN_HOME when set, else $XDG_DATA_HOME/QuarnelBurn, else
// ~/.local/share/QuarnelBurn.  Paths handed out end with "/".
#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// The folder, with a trailing "/" (not created).
QString ProgramFolderPath();

// Where the shipped files come from: $QUARNELBURN_DATA, else the install's
// share/quarnelburn next to the executable's bin/, else the source tree's
// data/ folder the build was made from.  Empty when none exists.
QString ShippedDataDir();

// Creates the program folder when missing and copies every shipped file that
// is not there yet (existing files, which the user may have changed, are
// kept).  Returns the folder; Errors receives one line per file that could
// not be copied.
QString EnsureProgramFolder(QStringList *Errors = nullptr);

// Copies the files below From into To, keeping sub-folders, skipping files
// that already exist.  Returns the number of files copied.
int CopyMissingFiles(const QString &From, const QString &To, QStringList *Errors = nullptr);

} // namespace qb

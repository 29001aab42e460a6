// Small text files of the backup tool (projects, excluded types, counters,
// the disc identity): UTF-8 with CR LF line ends.  Reading also accepts LF
// alone and a leading byte-order mark, since people edit these files by hand.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// The lines of the file, without their line ends; nullopt when it cannot be
// read (Error, when given, says why).  A last line without a line end counts;
// a final line end does not add an empty line.
std::optional<QStringList> ReadTextLines(const QString &Path, QString *Error = nullptr);

// Every line followed by CR LF.
QByteArray JoinTextLines(const QStringList &Lines);

// Writes the lines under a temporary name in the same folder and renames it
// over Path, so that a crash leaves either the old or the new file, never a
// half-written one.  False (and Error) on failure.
bool WriteTextLinesAtomic(const QString &Path, const QStringList &Lines, QString *Error = nullptr);

} // namespace qb

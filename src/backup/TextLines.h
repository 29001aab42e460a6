// Small text files of the backup tool (projects, excluded types, counters,
// the disc identity): UTF-8 with CR LF line ends.  Reading also accepts LF
// alone and a leading byte-order mark, since people edit these files by hand.
//
// Every read goes through ReadRegularFile: a name that stands for a pipe, a
// socket, a device or a folder is refused before anything is read from it
// (opening a pipe would wait for a writer for ever, a device would give data
// without end), and no more than the file's own size is read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// The bytes of a regular file of at most Limit bytes; nullopt (and Error,
// when given, says why) for anything else.
std::optional<QByteArray> ReadRegularFile(const QString &Path, qint64 Limit,
                                          QString *Error = nullptr);

// The lines of the file, without their line ends; nullopt when it cannot be
// read (Error, when given, says why).  A last line without a line end counts;
// a final line end does not add an empty line.
std::optional<QStringList> ReadTextLines(const QString &Path, QString *Error = nullptr);

// As ReadTextLines, for the files the backup tool writes itself and reads
// back as settings (projects, types, counters, identities): besides what
// cannot be read, text that is not what those files hold is refused with the
// reason: UTF-16 (a byte-order mark or NUL bytes), bytes that are not UTF-8,
// control characters other than TAB, and lines ended by CR alone.
std::optional<QStringList> ReadSettingLines(const QString &Path, QString *Error = nullptr);

// Why Bytes cannot be the text of a setting file (see ReadSettingLines), or
// empty when they can.
QString SettingTextProblem(const QByteArray &Bytes);

// The lines of text already read (BOM dropped, CR LF or LF ends).
QStringList TextLinesOf(const QByteArray &Bytes);

// Every line followed by CR LF.
QByteArray JoinTextLines(const QStringList &Lines);

// Writes the lines under a temporary name in the same folder and renames it
// over Path, so that a crash leaves either the old or the new file, never a
// half-written one.  False (and Error) on failure.
bool WriteTextLinesAtomic(const QString &Path, const QStringList &Lines, QString *Error = nullptr);

} // namespace qb

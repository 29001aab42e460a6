// The "View logs" window's logic: the run logs of the program folder's
// logs/ listed newest first by the minute their run ended, one shown with
// its two header lines, saved as a text file, and the title of its print
// job.
//
// A run log is named "yyyymmddhhmm.log" (RunLog.h) and listed as
// "yyyy-mm-dd hh:mm".  Files of other names in logs/ are not run logs and
// are not listed; a name typed into the list that is not of that form names
// no log.
#pragma once

#include "Dialogs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

class TLogViewer {
public:
    TLogViewer(QString ProgramFolder, IDialogs &Dialogs);

    // Display names of every run log, newest first.
    QStringList LogNames() const;

    // "200312311405.log" -> "2003-12-31 14:05"; "" for a name of another form.
    static QString DisplayName(const QString &FileName);
    // "2003-12-31 14:05" -> "200312311405.log" ("-", ":" and " " removed);
    // "" when what remains is not twelve digits.
    static QString FileNameOf(const QString &Display);
    // "QuarnelBurn! log for 2003-12-31 14:05": the first shown line and the
    // print job's title.
    static QString Title(const QString &Display);

    QString LogsFolder() const;

    // The lines to show for a log: the title, an empty line, then the log.
    // nullopt (and the user is told why) when it cannot be read.
    std::optional<QStringList> View(const QString &Display);

    // Asks for a file name and writes the lines with CR LF; false when
    // cancelled or when writing failed (the user is told).
    bool Save(const QStringList &Lines);

private:
    QString Folder_;
    IDialogs &Dialogs_;
};

} // namespace qb

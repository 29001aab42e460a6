// The unattended backup run: `quarnelburn --headless PROJECT.bpj`, and
// `quarnelburn PROJECT.bpj` where there is no display.  The main window's
// logic runs without any window: every question takes its safe answer (No,
// else Cancel) and is written to the run log, so nothing waits for a person;
// the run log is written as for any run, and the exit status says what
// happened (BackupRun.h: 0 session written, 1 nothing new to write,
// 2 refused, 3 failed, 4 files or folders left out, 5 session written but
// its history not: the rows wait in the history journal).  Standard error
// gets a line for a run that did not end with 0 or 1, and a "left out: PATH
// (reason)" line for every file or folder left out.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace qb {

class TNCDBurner;
struct TMainState;

// "left out: PATH (reason)" for each file or folder the run left out (a
// folder's path ends with "/"), control characters of the names escaped.
QStringList LeftOutLines(const TMainState &State);

struct THeadlessOptions {
    // The project as given on the command line (relative: in the program folder).
    QString Project;
    // How the SCSI layer is set up (default: the component's InitializeASPI).
    std::function<bool(TNCDBurner &)> InitializeScsi;
    // Where the summary and warnings go (default: standard error).
    std::function<void(const QString &)> Print;
};

// Runs the backup once; needs a QCoreApplication.  Returns the exit status.
int RunHeadlessBackup(const THeadlessOptions &Options);

} // namespace qb

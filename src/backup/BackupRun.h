// The backup run ("&Run backup", ActBackupExecute) and "&Prepare new backup
// disk" (ActPrepareBackupExecute), on the main window's logic.
//
// A run reads a backup project (BackupProjectFile.h), selects the project's
// recorder and reads its disc, checks the disc's identity (DiscIdentity.h) or
// gives a blank disc the project's next one, imports the disc's last session,
// adds the project's top-level folders to the main window's project with the
// run's excluded folders and types (every file new or changed since the last
// session is marked to be written), and hands over to the main window's burn
// in backup mode.  The burn ends in the main window's completion handler,
// which logs the run in the history and closes the program.
//
// Prepare starts a backup disc: a first session holding only
// backid/quarnel.dki with the project's next identity.
//
// Both run as jobs of the main window (Job.h): the drive and disc work on
// the job thread, the questions between the steps.  Every question goes
// through the main window's dialog interface, so an unattended run
// (HeadlessRun.h) takes the safe answer to each and never waits for a
// person.  The run reaches the window only through IMainWindow: it says
// what it does, and the window shows it.
#pragma once

#include "HistoryLog.h"
#include "Job.h"
#include "MainWindowHost.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace qb {

// How a run (or a preparation) ended.
enum class TBackupEnd {
    None,       // not run, or it stopped on an unexpected error
    Cancelled,  // the user cancelled the choice of the project
    Refused,    // the disc is not a backup disc, the project does not fit,
                // no drive or disc is ready: nothing was written
    Failed,     // unreadable project or counter, the burn failed
    NothingNew, // nothing new or changed: no session was written
    Running,    // the burn is writing
    Written,    // a session was written
};

struct TBackupResult {
    TBackupEnd End = TBackupEnd::None;
    QString Text; // what was shown or logged about it
    // Files and folders the run left out (each recorded with its reason).
    int LeftOut = 0;
    // A session was written but its history could not be (Text says why
    // and where the rows are kept).
    bool HistoryNotWritten = false;
    // A session was written, but reading it back found files that differ
    // from what was written or cannot be read (or could not read it back).
    bool VerifyFailed = false;
};

// The exit statuses of `quarnelburn PROJECT.bpj` (with or without a window).
enum TBackupExitStatus : int {
    ExitSessionWritten = 0,
    ExitNothingNew = 1,
    ExitRefused = 2,
    ExitFailed = 3,
    ExitLeftOut = 4,           // files or folders were left out, with or without a session
    ExitHistoryNotWritten = 5, // written; the history's rows wait in the journal
    ExitVerifyFailed = 6,      // written, but verification after the burn failed
};

// The status of a run to which several apply: the most serious, in the
// order 3 > 6 > 5 > 4 > 2 > 1 > 0.
int MostSeriousExitStatus(int A, int B);
int ExitStatusOf(const TBackupResult &Result);
// "session written", "nothing new to write", ...
QString ExitStatusText(int Status);

class TBackupRun : public QObject {
    Q_OBJECT
public:
    explicit TBackupRun(IMainWindow &Window, QObject *Parent = nullptr);
    ~TBackupRun() override;

    // Start the run and the preparation as jobs of the window.
    void ActBackupExecute();
    void ActPrepareBackupExecute();
    // The same as steps of a job of the caller's.
    TTask<> Backup();
    TTask<> PrepareDisc();

    // How the latest run or preparation ended (Running while its burn writes).
    TBackupResult Result() const;
    int ExitStatus() const { return ExitStatusOf(Result()); }

    // The folder the open dialog starts in; a run sets it to the program
    // folder, Prepare uses it as it was last set.
    QString InitialDir;

    // What became of the history of the latest run: its catching up at the
    // start (HistoryRepair.h), then the logging of its burn (set by the
    // wiring).  Message is empty when all went in.
    THistoryOutcome History;

private:
    TTask<> Run();
    TTask<> Prepare();
    // The disc in the drive can take this run's session: false (and the
    // run ended) when there is no disc, its last session is unfinished and
    // stays so, or it is closed.
    TTask<bool> DiscCanTakeASession();
    // Records what the run left out in the history when no burn does it
    // (nothing was left to write).
    TTask<> LogLeftOutWithoutBurn();
    void End(TBackupEnd How, const QString &Text);
    // Shown as the user interface shows a failed file operation, and logged.
    void Error(const QString &Text);
    // The identity put on the disc by this burn, kept in a private folder
    // until the burn has read it.
    bool KeepIdentityFile(const QString &Id);
    void DropIdentityFile();

    IMainWindow &W;
    TBackupResult Own_;
    bool Handed_ = false; // the burn action has taken over
    bool Active_ = false; // the run's job is at work
    std::unique_ptr<QTemporaryDir> IdDir_;
    QString IdFile_;
};

} // namespace qb

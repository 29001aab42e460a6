// What the backup run may ask of the main window (TMainLogic implements it):
// its recorder and the disc in it, its project, its burn, and what the window
// shows while the run works.  The run never sets the window's labels or
// controls itself: it says what it is doing, and the window shows it.
//
// Methods returning a TTask are steps of the run's job (Job.h): awaited from
// the run's own body, they do their drive and disk work on the job thread.
#pragma once

#include "Dialogs.h"
#include "DiscJobs.h"
#include "Job.h"
#include "MainState.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace qb {

class TNCDBurner;
struct TPreferences;
class TSettingsStore;
struct TDisc;

// How the latest burn ended, for callers that start it by program (the
// backup run, and the exit status of an unattended run).
enum class TBurnEnd {
    None,          // no burn asked for yet
    Refused,       // a check before writing said no: nothing was written
    NothingToBurn, // no file was to be written: nothing was written
    Started,       // the burn thread is writing
    Written,       // the burn ended without an error
    Failed,        // the burn could not start, or ended with an error
};

struct TBurnReport {
    TBurnEnd End = TBurnEnd::None;
    QString Text; // the message or the burn's error text
    // What reading the written session back found ("Verify after burn").
    TBurnVerification Verification;
};

class IMainWindow {
public:
    virtual ~IMainWindow() = default;

    // ---- What the run shares with the window ------------------------------------
    virtual IDialogs &Questions() = 0;
    virtual TSettingsStore &SettingsFile() = 0;
    virtual TPreferences &Preferences() = 0;
    virtual TMainState &Shared() = 0;
    virtual TNCDBurner &Burner() = 0;
    // The run's jobs run on the window's runner (one job at a time).
    virtual TJobRunner &Runner() = 0;
    virtual bool StartJob(const QString &Name, TTask<> Body) = 0;
    // Trace lines: debug-mode only, and always.
    virtual void Trace(const QString &Text) = 0;
    virtual void Report(const QString &Text) = 0;

    // ---- What the window shows ----------------------------------------------------
    // The hourglass while the run works.
    virtual void ShowBusy(bool On) = 0;
    // The information line (LabInfo).
    virtual void ShowInfo(const QString &Text) = 0;

    // ---- The recorder and its disc --------------------------------------------------
    // The recorders found (the drive box's entries) and the one shown.
    virtual QStringList Recorders() const = 0;
    virtual QString RecorderShown() const = 0;
    // Reads the disc in Device: the drive box shows Device when it is one of
    // the recorders found, and stays as it was otherwise.
    virtual TTask<> UseRecorder(QString Device) = 0;
    // Reads the disc in Device again (it may have been changed); the write
    // speed chosen stays when the recorder does.
    virtual TTask<> ReadDisc(QString Device) = 0;
    // The disc as last read, and whether it holds a session.
    virtual const TDisc &Disc() const = 0;
    virtual bool HasPreviousSession() const = 0;
    // Imports the disc's last session (Import false: the image holds it
    // already; only the session number is taken).
    virtual TTask<> ImportLastSession(bool Import) = 0;
    // Closes the disc's unfinished last session, asking nothing more.
    virtual TTask<> CloseUnfinishedSession() = 0;

    // ---- The project and its burn ----------------------------------------------------
    // The backup project named on the command line (empty: none).
    virtual QString CommandLineProject() const = 0;
    virtual void ClearProject() = 0;
    virtual void SetVolumeLabel(const QString &Label) = 0;
    // Adds a folder to the project's root, as dragged from the folder tree.
    virtual TTask<> AddProjectFolder(QString Folder) = 0;
    virtual TTask<> CountProjectSize() = 0;
    // The identity file the burn puts into backid (empty: the program
    // folder's own).
    virtual void UseDiscIdFile(const QString &Path) = 0;
    // The window's burn of the project, with its checks and questions, up
    // to the start of the writing.
    virtual TTask<> BurnProject() = 0;
    // The drive's buffer (for the gauge) and the write speed chosen, as a
    // burn takes them before its image is built.
    virtual TTask<> ReadyForWriting() = 0;
    // Writes the image the run has laid out itself (Prepare done), showing
    // its size and progress as the window's burn does.
    virtual TTask<> WritePreparedImage() = 0;
    virtual const TBurnReport &LatestBurn() const = 0;
    virtual bool Burning() const = 0;
    // Told on Receiver's thread when a burn has ended (its error text).
    virtual void WatchBurnEnd(QObject *Receiver, std::function<void(const QString &)> Handler) = 0;
    // The history: LoadDatabaseSettings, then the burn's logging with Error;
    // false when nothing logs to the history.
    virtual TTask<bool> LogToHistory(QString Error) = 0;
};

} // namespace qb

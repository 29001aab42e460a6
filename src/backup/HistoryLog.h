// Recording a burn in the backup history, and the database settings the
// main window reads for it.
//
// Entry points for the main window:
//
//   // At the first activation, and in the write-done handler before logging
//   // (in the job's body: the password arrives when the store answers):
//   co_await qb::LoadDatabaseSettings(Settings, State, Secrets.get(), Log);
//
//   // In the write-done handler, after "Burn completed.  Disk will now be
//   // re-read. Please wait." (Error is the burn's error text, "" on success):
//   qb::TSqlHistoryStore Store(Settings);
//   qb::THistoryBurn Burn{State, ProjectRoot, Burner1, CBTest->isChecked(),
//                         CBLog->isChecked(), Error};
//   qb::THistoryContext Ctx{Dialogs, LogDebug, [&](auto &T) { LabInfo->setText(T); }};
//   qb::THistoryOutcome Outcome = qb::LogBurnToHistory(Store, Burn, Ctx);
//
// Only a burn of a backup run or of a prepared backup disc is logged
// (BackupProjectPath set), and only with "Log to database" on.  A burn that
// ended with an error text logs none of its files as written: their rows
// would send a later recovery to a disc that does not hold them.  All rows
// of a burn go in one transaction; a row the engine refuses is reported and
// left out, the others are kept.
//
// Rows the database does not take (it cannot be opened, written or
// committed to, or it refuses a row) are kept in the history journal of the
// program folder (HistoryJournal.h) and written by the next run that can;
// the outcome says so, and the run ends with its own exit status.  Rows
// kept from earlier runs are written first.
#pragma once

#include "Dialogs.h"
#include "DiscJobs.h"
#include "HistoryStore.h"
#include "ImageFolders.h"
#include "LocalClock.h"
#include "MainState.h"
#include "NCDBurner.h"
#include "ProjectTree.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace qb {

// What the logging needs from the main window besides the store.
struct THistoryContext {
    IDialogs &Dialogs;
    std::function<void(const QString &)> Log;     // the run log (LogDebug)
    std::function<void(const QString &)> SetInfo; // the status label LabInfo
};

// The burn to record.
struct THistoryBurn {
    TMainState &State;
    const TProjectNode *Root; // the project tree's root
    const TNCDBurner &Burner; // the burner that wrote the session
    bool TestWrite;           // the "Test write" preference
    bool LogToDatabase;       // the "Log to database" preference
    QString BurnError;        // the burn's error text; empty on success
    // The files the image laid out for the burn; none: the burner's
    // BurnedFiles().  The project's files are those tagged ProjectFileTag.
    const std::vector<TLaidOutFile> *Files = nullptr;
    // What reading the session back found (none: it was not read back);
    // recorded in the table of verifications.
    const TBurnVerification *Verification = nullptr;
};

// Reads "Selected Db" and the user name into State; the password comes
// from Secrets (none: empty, and libpq's ~/.pgpass serves) and is in
// State when the task ends (the store answers when it will: the task waits
// without holding the thread).  With no database chosen yet, the default
// "QuarnelBurn" (an SQLite file in the program folder, with its table) is
// added and chosen for the next call.  A password left in clear in the
// settings file is used, and moved to Secrets where they can keep it
// (TakeHistoryPassword).  Gives "Shown stop press" as it was read (then
// stores it as true).
TTask<bool> LoadDatabaseSettings(TSettingsStore &Settings, TMainState &State, ISecretStore *Secrets,
                                 std::function<void(const QString &)> Log = {});

// What became of a burn's history.
struct THistoryOutcome {
    bool Attempted = false; // a backup burn was to be logged
    bool Complete = true;   // every row of it is in the history
    int Kept = 0;           // rows kept in the journal for a later run
    int Lost = 0;           // rows neither written nor kept
    // What the user is told when the history is not complete (one line):
    // the cause, the engine's text and where the rows are.
    QString Message;
};

THistoryOutcome LogBurnToHistory(IHistoryStore &Store, THistoryBurn &Burn, THistoryContext &Ctx);

// The rows of the table of verifications for the burn's read-back: one per
// file that failed, or one without a path when none did; none when the
// session was not read back (not asked for, a test write, a failed burn).
QList<THistoryVerifyRow> VerifyRows(const THistoryBurn &Burn);

// The project's name as BACKHIST keeps it: the file name of
// BackupProjectPath.
QString HistoryProjectName(const QString &BackupProjectPath);

// The parts of the logging, for tests and for the benchmark.
struct THistoryLogCounts {
    int Written = 0;
    int Rejects = 0;
};
// Queues a written-file row on Appender for each file of the project that
// the image laid out (tagged ProjectFileTag, not imported), in layout order.
void LogWrittenFiles(IHistoryAppender &Appender, const std::vector<TLaidOutFile> &Files,
                     THistoryBurn &Burn, THistoryLogCounts &Counts);
void LogRejectedFiles(IHistoryAppender &Appender, THistoryBurn &Burn, THistoryLogCounts &Counts);

// The image tree's date (a local time) as a date-time.
QDateTime ToQDateTime(TDateTime Value, TLocalClock &Clock);
QDateTime ToQDateTime(TDateTime Value);

} // namespace qb

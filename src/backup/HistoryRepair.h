// Bringing the history up to date at the start of a backup run.
//
// A run that could not write its rows kept them in the history journal
// (HistoryJournal.h); a run killed, or failed, after its session reached
// the disc (between the burn's end and the history's commit, or cut short
// mid-write and closed afterwards) left files on the disc with no rows at
// all.  So every backup run, before it adds to the disc:
//
//   1. writes the journal's rows (those the history does not hold yet);
//   2. compares the disc's sessions with the history of the disc's
//      identity: a session without a single written-file row is read from
//      the disc, and every file it wrote (its data lies in that session and
//      was recorded; files it carried over from earlier sessions are not
//      its own) is logged with the session's own date, as written by that
//      session.  What it did leave out cannot be known from the disc.
//
// Everything it does or cannot do is said in the run log.  A history that
// cannot be opened does not stop the run: the backup comes first, and the
// run's own rows then go to the journal.
#pragma once

#include "HistoryStore.h"
#include "MainState.h"
#include "NCDBurner.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace qb {

class IMainWindow;

// The files one session of the disc wrote, as history rows (FILE_PATH,
// FILE_NAME, FILE_SIZE and FILE_DATE set).
struct TSessionWrites {
    int Session = 0;
    uint32_t Start = 0;
    // The session's date: its volume's creation date, else (a disc that
    // records none) the newest date of its files.
    QDateTime Date;
    bool DateRecorded = false;
    QList<THistoryRow> Files;
    int64_t NotRecorded = 0; // entries whose data is not on the disc
    bool Cut = false;        // a limit stopped reading its directory
    QString Error;           // why it could not be read (then nothing else is set)
};

// Reads session Session of the disc in the drive into an image of its own
// (and, for its empty files, the session before it) and lists what it
// wrote; the burner's image is left as it is.
// Sessions holds the disc's sessions (first to last).  The folder "backid"
// at the root (the disc's identity) is not a file of the project.
TSessionWrites ReadSessionWrites(TNCDBurner &Burner, int Session, int FirstSession,
                                 int LastSession);

// The volume creation date of a primary volume descriptor (2048 bytes);
// nullopt when it records none (zeros, or a date before 1980).
std::optional<QDateTime> VolumeCreationDate(const uint8_t *Descriptor);

struct THistoryCatchUp {
    bool Opened = false; // the history could be opened
    int JournalWritten = 0;
    int JournalLeft = 0;
    int SessionsRepaired = 0;
    int FilesLogged = 0;
    // Why the history could not be brought up to date (one line), empty
    // when it was.
    QString Problem;
};

// The two steps on an open-able store.  DiscId is the identity of the disc
// in the drive (empty: a blank disc, only the journal is written).  Log
// gets the run-log lines.
THistoryCatchUp CatchUpHistory(IHistoryStore &Store, TNCDBurner &Burner, const TMainState &State,
                               const QString &DiscId,
                               const std::function<void(const QString &)> &Log);

// The same for a backup run on the main window's logic (with "Log to
// database" on and a database chosen): the store of its settings, its
// recorder, its run log.
THistoryCatchUp CatchUpHistory(IMainWindow &Window, const QString &DiscId);

} // namespace qb

// Rebuilding the backup history from the discs themselves: every catalog
// on the disc in the drive (backid/catalog.NNN of each session, Catalog.h)
// gives the BACKHIST rows its session's run logged, and those the open
// history does not hold yet are added through the store's appender (which
// keeps the tables of runs, discs and reasons as a run does).  Rebuilding
// from the same disc twice adds nothing the second time.
//
// A row of the history from a catalog:
//
//   written file  FILE_PATH  the folder of its disc path, with a trailing "/"
//                 FILE_NAME  its name
//                 FILE_SIZE, FILE_DATE  the catalog's size and date
//   left out      FILE_PATH  a file's folder (no trailing "/"), or the folder
//                 FILE_NAME  a file's name, or "*** REJECTED PATH ***"
//                 FILE_SIZE 0, no FILE_DATE, the reason to the table of reasons
//   both          BACKUP_DATE the catalog's run date, TEST_WRITE "N" (a test
//                 write leaves no disc), DISK_ID, SESSION_NO, PROJECT_NAME
//                 from the catalog's header
//
// The disc's identity file (backid/quarnel.dki), which the catalog of the
// session that wrote it lists, gives no row: it is not a file of the project.
//
// A backup disc's paths are its files' local paths (the image holds the whole
// source path), so the rows name the files where they came from.
#pragma once

#include "Catalog.h"
#include "Dialogs.h"
#include "HistoryIndexJob.h"
#include "HistoryStore.h"
#include "NCDBurner.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace qb {

QList<THistoryRow> CatalogHistoryRows(const TCatalog &Catalog);

struct THistoryRebuildProgress {
    int Session = 0; // the session being read
    int Index = 0;   // of Count
    int Count = 0;
};

struct THistoryRebuild {
    bool Ok = true;
    QString Error; // no disc, or the history refused the rows
    int Sessions = 0;
    int Catalogs = 0;
    int RowsAdded = 0;
    int RowsPresent = 0; // already in the history
    int RowsRefused = 0;
    // Stopped on request before every session was read: the rows of the
    // sessions read are in the history.
    bool Stopped = false;
    // Sessions without a catalog, catalogs that could not be read, rows the
    // engine refused: one line each.
    QStringList Notes;
};

// Gives the open store the table BACKHIST where it has none: a history that
// was lost is made anew before it is rebuilt.
THistoryStatus EnsureHistoryTable(IHistoryStore &Store);

// Reads every catalog of the disc in the drive and adds its rows to the
// open store.  Progress and Cancel may be used from another thread; Cancel
// is looked at between sessions, each session's rows being added whole.
THistoryRebuild
RebuildHistoryFromDisc(IHistoryStore &Store, TNCDBurner &Burner,
                       const std::function<void(const THistoryRebuildProgress &)> &Progress = {},
                       const std::atomic<bool> *Cancel = nullptr);

// One line that says what the rebuild did.
QString HistoryRebuildSummary(const THistoryRebuild &R);

// "Rebuild history from this disc" of the Find file window: asked, run on
// the window's job thread with a connection of its own (a Qt connection
// belongs to the thread that opened it), and told.
class THistoryRebuildJob {
public:
    THistoryRebuildJob(TNCDBurner &Burner, IDialogs &Dialogs, THistoryIndexTarget Target)
        : Burner_(Burner), Dialogs_(Dialogs), Target_(std::move(Target)) {}

    // Window thread: whether the user wants it (Yes/No).
    bool Confirm();
    // Job thread.  Progress gets the permille done and what is read; Stop
    // (the window's cancel) ends it after the session being read.
    void Run(const std::function<void(int Permille, const QString &Label)> &Progress,
             const std::atomic<bool> *Stop);
    // Window thread: the result in a message box.
    void Report();
    const THistoryRebuild &Result() const { return Result_; }

private:
    TNCDBurner &Burner_;
    IDialogs &Dialogs_;
    THistoryIndexTarget Target_;
    THistoryRebuild Result_;
};

} // namespace qb

// The history journal: rows of BACKHIST that the database could not take
// (locked, read-only, full, damaged, gone, a server that went away), kept in
// a file of the program folder until a later run can write them.
//
// One journal per named database, "<name>.history-journal" in the program
// folder (for the default database that is beside QuarnelBurn.db).  It is a
// text file, UTF-8, one line per row, appended to in batches:
//
//   QuarnelBurn history journal 1
//   batch<TAB>why the rows were not written
//   row<TAB>FILE_NAME<TAB>FILE_DATE<TAB>FILE_SIZE<TAB>BACKUP_DATE<TAB>TEST_WRITE
//      <TAB>REJECTED_FILE<TAB>DISK_ID<TAB>SESSION_NO<TAB>FILE_PATH<TAB>PROJECT_NAME
//   verify<TAB>DISK_ID<TAB>SESSION_NO<TAB>BACKUP_DATE<TAB>VERIFIED<TAB>FILES_CHECKED
//      <TAB>FILES_FAILED<TAB>FAILED_PATH<TAB>FAILURE
//   end<TAB>rows of the batch (row lines; verify lines not counted)
//
// Texts escape backslash, tab and line ends (\\ \t \n \r) and every other
// control character or lone surrogate as \uXXXX, so that any name comes
// back exactly; dates are milliseconds since 1970 ("-" for none).  A batch
// counts only with its end line: an append cut short by a crash leaves a
// batch without one, which is reported and skipped.  Writing what is left
// after a replay replaces the file whole (QSaveFile); the file goes when
// nothing is left.  A lock file keeps two runs from working on it at once.
#pragma once

#include "HistoryStore.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace qb {

struct THistoryJournalBatch {
    QString Reason; // why the rows were not written
    QList<THistoryRow> Rows;
    // What reading the burn's session back found (the table of
    // verifications), kept with its rows.
    QList<THistoryVerifyRow> Verify;
    bool Empty() const { return Rows.isEmpty() && Verify.isEmpty(); }
};

class THistoryJournal {
public:
    // The journal of database Database in Folder (the program folder).
    THistoryJournal(const QString &Folder, const QString &Database);

    static QString FileNameFor(const QString &Database);
    QString Path() const { return Path_; }
    bool Exists() const;

    // Appends one batch.  False (and Error) when it cannot be written.
    bool Add(const QList<THistoryRow> &Rows, const QString &Reason, QString *Error,
             const QList<THistoryVerifyRow> &Verify = {});
    // The complete batches, in order.  False (and Error) when the file
    // cannot be read or is not a journal; Notes gets a line for each part
    // that had to be skipped.
    bool Read(QList<THistoryJournalBatch> *Batches, QString *Error,
              QStringList *Notes = nullptr) const;
    // Replaces the journal by Batches (none: the file is removed).
    bool Replace(const QList<THistoryJournalBatch> &Batches, QString *Error);
    // Rows in the complete batches (0 when there is no journal).
    int RowCount() const;

    // The text of one batch as Add writes it (for tests of the format).
    static QByteArray BatchText(const QList<THistoryRow> &Rows, const QString &Reason,
                                const QList<THistoryVerifyRow> &Verify = {});

private:
    QString Path_;
};

// What writing a journal into the history did.
struct TJournalReplay {
    bool Ok = true;        // the journal could be read and the database written
    int Written = 0;       // rows written now
    int AlreadyThere = 0;  // rows the history held already (not written again)
    int Verifications = 0; // rows of the table of verifications written now
    int Left = 0;          // rows still kept in the journal
    QString Error;         // why rows are left
};

// Writes the journal's rows into the open store in one transaction.  A row
// the history already holds (the commit that was thought lost went
// through, or the session was read back from the disc meanwhile) is not
// written again; rows the engine refuses stay in the journal with the
// engine's reason.  Log gets one line per step.
TJournalReplay ReplayHistoryJournal(IHistoryStore &Store, THistoryJournal &Journal,
                                    const std::function<void(const QString &)> &Log);

// Whether two rows stand for the same record: the same file of the same
// disc session (for written rows of a real burn, whenever it was logged),
// or the same row of the same run (rejects, test writes).  Texts cut to an
// older table's width match their whole value.
bool SameHistoryRecord(const THistoryRow &Stored, const THistoryRow &Kept);

} // namespace qb

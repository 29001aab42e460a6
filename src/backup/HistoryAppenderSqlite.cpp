#include "HistoryAppenderSqlite.h"

#include "HistoryValues.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace qb {

namespace {

// Errors of the database rather than of a row: every row after it would
// fail alike.
bool DatabaseLost(int Rc) {
    switch (Rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
        return true;
    default:
        return false;
    }
}

} // namespace

// The index of parts of names is kept by triggers (HistoryNameIndex).
TSqliteAppender::TSqliteAppender(const THistoryAppendTarget &Target)
    : THistoryAppenderBase(Target, SqliteDriver), NameIndex_(Target.NameIndex) {}

sqlite3 *TSqliteAppender::Native(const QSqlDatabase &Db) {
    return static_cast<sqlite3 *>(NativeHandle(Db, {"sqlite3*"}));
}

// The name index writes what a statement added when the statement ends:
// row by row through its trigger it would write 65,535 small pieces and
// merge them.  So the trigger is set aside for the burn's rows, which are
// indexed in one statement afterwards, and put back, all in the burn's
// transaction (nobody else ever sees it missing).
THistoryStatus TSqliteAppender::CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) {
    sqlite3 *Lite = Native(Db);
    if (!Lite) return THistoryStatus::Failed(QStringLiteral("the database is not open"));
    const auto Exec = [Lite](const QString &Sql) {
        return sqlite3_exec(Lite, Sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    // The write lock is taken at once, waiting the busy time-out for a
    // writer that holds it: a transaction that reads first and then asks
    // for it while another writer waits to commit gets "database is
    // locked" without any wait.
    if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
        return THistoryStatus::Failed(QString::fromUtf8(sqlite3_errmsg(Lite)));
    const auto Fail = [&](QString E = {}) {
        if (E.isEmpty()) E = QString::fromUtf8(sqlite3_errmsg(Lite));
        Db.rollback();
        return THistoryStatus::Failed(E);
    };
    // The name and date indexes of a long history take the new rows all
    // over their pages: a larger page cache keeps them in memory (64 MiB,
    // as long as the connection lasts).
    Exec(QStringLiteral("PRAGMA cache_size = -65536"));
    // The burn's rows are those after the table's last rowid.
    sqlite3_int64 Last = std::numeric_limits<sqlite3_int64>::min();
    if (NameIndex_) {
        sqlite3_stmt *St = nullptr;
        if (sqlite3_prepare_v2(Lite, "SELECT MAX(rowid) FROM BACKHIST", -1, &St, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(St) == SQLITE_ROW && sqlite3_column_type(St, 0) != SQLITE_NULL)
            Last = sqlite3_column_int64(St, 0);
        sqlite3_finalize(St);
        if (!Exec(QStringLiteral("DROP TRIGGER BACKHIST_NAMES_ADD"))) return Fail();
    }
    QString RowsError;
    if (!InsertRows(Lite, InsertText(1), Failed, &RowsError)) return Fail(RowsError);
    if (NameIndex_) {
        sqlite3_stmt *St = nullptr;
        const bool Indexed =
            sqlite3_prepare_v2(Lite,
                               "INSERT INTO BACKHIST_NAMES(rowid, FILE_NAME) "
                               "SELECT rowid, FILE_NAME FROM BACKHIST WHERE rowid > ?",
                               -1, &St, nullptr) == SQLITE_OK &&
            sqlite3_bind_int64(St, 1, Last) == SQLITE_OK && sqlite3_step(St) == SQLITE_DONE;
        sqlite3_finalize(St);
        if (!Indexed || !Exec(NameIndexAddTrigger)) return Fail();
    }
    return CommitPending(Db);
}

// Inserts every pending row with Sql (ten placeholders in the table's
// order); each refused row is reported and the others go on.  False (and
// Error) when the statement cannot be prepared, or when SQLite has given up
// the whole transaction (a full disc, an I/O error, no memory): the rows
// after it would each be refused, or committed one by one outside the
// burn's transaction.
bool TSqliteAppender::InsertRows(sqlite3 *Lite, const QString &Sql, const THistoryRowFailed &Failed,
                                 QString *Error) {
    sqlite3_stmt *St = nullptr;
    if (sqlite3_prepare_v2(Lite, Sql.toUtf8().constData(), -1, &St, nullptr) != SQLITE_OK) {
        *Error = QString::fromUtf8(sqlite3_errmsg(Lite));
        return false;
    }
    // The bytes stay in their buffers until the row is stepped, so SQLite
    // need not copy them; a text the previous row had keeps its binding (a
    // reset keeps bindings).
    TUtf8Column Texts[6];
    const auto Text = [&](int Index, int Column, const QString &V) {
        TUtf8Column &C = Texts[Index];
        if (C.Set(V)) sqlite3_bind_text(St, Column, C.Data(), C.Size(), SQLITE_STATIC);
    };
    char FileDate[StampLength], Backup[StampLength];
    TLocalClock Clock;
    for (const THistoryRow &R : std::as_const(Pending_)) {
        Text(0, 1, R.FileName);
        if (R.FileDate.isValid()) {
            EngineStamp(FileDate, R.FileDate, false, Clock);
            sqlite3_bind_text(St, 2, FileDate, StampLength, SQLITE_STATIC);
        } else {
            sqlite3_bind_null(St, 2);
        }
        sqlite3_bind_int64(St, 3, R.FileSize);
        EngineStamp(Backup, R.BackupDate, false, Clock);
        sqlite3_bind_text(St, 4, Backup, StampLength, SQLITE_STATIC);
        Text(1, 5, R.TestWrite);
        Text(2, 6, R.RejectedFile);
        Text(3, 7, R.DiskId);
        sqlite3_bind_int(St, 8, R.SessionNo);
        Text(4, 9, R.FilePath);
        Text(5, 10, R.ProjectName);
        if (const int Rc = sqlite3_step(St); Rc != SQLITE_DONE) {
            const QString E = QString::fromUtf8(sqlite3_errmsg(Lite));
            if (sqlite3_get_autocommit(Lite) || DatabaseLost(Rc)) {
                *Error = E;
                sqlite3_finalize(St);
                return false;
            }
            if (Failed) Failed(R, E);
        }
        sqlite3_reset(St);
    }
    sqlite3_finalize(St);
    return true;
}

} // namespace qb

/*
 * Writes the pending history rows through Qt SQL alone, as multi-row INSERTs inside one
 * transaction. CommitOn walks the rows in steps of BatchRows and binds ten values for each row.
 * CommitOrRetry commits when every statement succeeded, and otherwise rolls back and calls
 * RowByRow. RowByRow writes each row inside a savepoint of its own, reports each refused row
 * through Failed and goes on. It fails the whole burn when a savepoint cannot be set or undone,
 * or, on PostgreSQL, when the error state is not a row's.
 */
#include "HistoryAppenderQt.h"

#include "HistoryStore.h"
#include "HistoryValues.h"

#include <QSqlError>

#include <algorithm>

namespace qb {

THistoryStatus TQtBatchAppender::CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) {
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    bool AllWent = true;
    {
        // Two prepared queries are kept. Full serves batches of BatchRows rows and Last serves the
        // shorter tail, so each is prepared at most once. For example, 450 rows use Full twice for
        // 200 rows each and Last once for 50.
        QSqlQuery Full(Db), Last(Db);
        int FullRows = -1, LastRows = -1;
        // The loop stops at the first statement that fails, leaving the rest unsent for the
        // row-by-row retry.
        for (qsizetype I = 0; I < Pending_.size() && AllWent; I += BatchRows) {
            const int N = static_cast<int>(std::min<qsizetype>(BatchRows, Pending_.size() - I));
            const bool IsFull = N == BatchRows;
            QSqlQuery &Q = IsFull ? Full : Last;
            int &Prepared = IsFull ? FullRows : LastRows;
            if (Prepared != N) {
                if (!Q.prepare(InsertText(N))) {
                    AllWent = false;
                    break;
                }
                Prepared = N;
            }
            for (int K = 0; K < N; ++K)
                Bind(Q, K, Pending_[I + K]);
            if (!Q.exec()) AllWent = false;
        }
    }
    // The queries go out of scope before CommitOrRetry ends the transaction.
    return CommitOrRetry(Db, AllWent, Failed);
}

THistoryStatus TQtBatchAppender::CommitOrRetry(QSqlDatabase &Db, bool AllWent,
                                               const THistoryRowFailed &Failed) {
    if (AllWent) return CommitPending(Db);
    Db.rollback();
    return RowByRow(Db, Failed);
}

void TQtBatchAppender::Bind(QSqlQuery &Q, int K, const THistoryRow &R) const {
    // Row K of a statement takes the ten placeholders starting at K*10, so row 3 binds 30 to 39.
    // The order must match the columns InsertText lists.
    const int B = K * 10;
    Q.bindValue(B + 0, R.FileName);
    Q.bindValue(B + 1,
                R.FileDate.isValid() ? HistoryBindValue(Driver_, R.FileDate) : NullDate(Driver_));
    Q.bindValue(B + 2, QVariant::fromValue<qlonglong>(R.FileSize));
    Q.bindValue(B + 3, HistoryBindValue(Driver_, R.BackupDate));
    Q.bindValue(B + 4, R.TestWrite);
    Q.bindValue(B + 5, R.RejectedFile);
    Q.bindValue(B + 6, R.DiskId);
    Q.bindValue(B + 7, R.SessionNo);
    Q.bindValue(B + 8, R.FilePath);
    Q.bindValue(B + 9, R.ProjectName);
}

THistoryStatus TQtBatchAppender::RowByRow(QSqlDatabase &Db, const THistoryRowFailed &Failed) {
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    {
        QSqlQuery Q(Db), Mark(Db);
        if (!Q.prepare(InsertText(1))) {
            const QString E = EngineError(Q.lastError());
            Db.rollback();
            return THistoryStatus::Failed(E);
        }
        // A savepoint the engine will not set or undo means the
        // transaction (or the connection) is lost: every further row
        // would be reported refused, so the whole burn fails once.
        const auto Lost = [&](const QSqlQuery &Failing) {
            const QString E = EngineError(Failing.lastError());
            Db.rollback();
            return THistoryStatus::Failed(E);
        };
        for (const THistoryRow &R : std::as_const(Pending_)) {
            // Each row gets its own savepoint, so a refused row undoes only itself and the
            // transaction stays usable for the rows after it.
            if (!Mark.exec(QStringLiteral("SAVEPOINT QB_ROW"))) return Lost(Mark);
            Bind(Q, 0, R);
            if (Q.exec()) {
                if (!Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_ROW"))) return Lost(Mark);
                continue;
            }
            const QString E = EngineError(Q.lastError());
            // A lock that is not given, a full disc, a lost connection:
            // every row after this one would fail alike.
            if (Driver_ == PostgresDriver && !RowRefused(Q.lastError().nativeErrorCode()))
                return Lost(Q);
            // Rolling back to the savepoint and then releasing it leaves no savepoint stacked up
            // for the next row.
            if (!Mark.exec(QStringLiteral("ROLLBACK TO SAVEPOINT QB_ROW")) ||
                !Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_ROW")))
                return Lost(Mark);
            if (Failed) Failed(R, E);
        }
    }
    return CommitPending(Db);
}

// Only the first two characters are tested. For example, "23505" (a unique violation) is a row's,
// while "40P01" or an empty state is the database's.
bool TQtBatchAppender::RowRefused(const QString &State) {
    return State.startsWith(QLatin1String("22")) || State.startsWith(QLatin1String("23")) ||
           State.startsWith(QLatin1String("P0"));
}

} // namespace qb

// The history's rows through Qt SQL alone: whole batches of rows per INSERT
// in one transaction, for any engine without an appender of its own.  A
// refused row makes some engines drop the transaction, so on a failure the
// burn is sent again row by row, each behind a savepoint; PostgreSQL's COPY
// (HistoryAppenderPostgres.h) falls back on the same.
#pragma once

#include "HistoryAppender.h"

#include <QSqlQuery>

namespace qb {

class TQtBatchAppender : public THistoryAppenderBase {
public:
    using THistoryAppenderBase::THistoryAppenderBase;

    // Rows per INSERT statement.
    static constexpr int BatchRows = 200;

protected:
    THistoryStatus CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) override;

    // Ends a fast attempt: committed when every row went, else undone and
    // the rows sent one by one, each refusal reported.
    THistoryStatus CommitOrRetry(QSqlDatabase &Db, bool AllWent, const THistoryRowFailed &Failed);

    // Whether a PostgreSQL error state (SQLSTATE) is about the row itself:
    // a value the table cannot take (22), a constraint (23), a trigger's
    // refusal (P0).  Anything else is the database's.
    static bool RowRefused(const QString &State);

private:
    void Bind(QSqlQuery &Q, int K, const THistoryRow &R) const;
    THistoryStatus RowByRow(QSqlDatabase &Db, const THistoryRowFailed &Failed);
};

} // namespace qb

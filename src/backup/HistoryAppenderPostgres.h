// The history's rows on PostgreSQL: one COPY on Qt's connection (an INSERT
// of many rows through Qt's driver sends every value as text in an EXECUTE,
// which the server parses again).  A COPY is all or nothing: when the
// engine refuses one row, the burn is sent again row by row through Qt
// (HistoryAppenderQt.h), each refusal reported.
#pragma once

#include "HistoryAppenderQt.h"

#include <string>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace qb {

class TPostgresAppender : public TQtBatchAppender {
public:
    explicit TPostgresAppender(const THistoryAppendTarget &Target);

    // libpq's connection under Qt's; nullptr when Qt does not hand it over.
    static PGconn *Native(const QSqlDatabase &Db);

protected:
    THistoryStatus CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) override;

private:
    bool CopyRows(PGconn *Pg);
    // Notes the state and text of a failed result of the COPY.
    void NoteCopyError(PGconn *Pg, const PGresult *R);

    QString CopyState_, CopyError_;
};

} // namespace qb

// The history's rows on SQLite, through its own interface on Qt's
// connection: Qt's binding costs about 2 us a value, which a run of 65,535
// files cannot afford.  A refused row only undoes itself there, so no
// savepoint is needed.
#pragma once

#include "HistoryAppender.h"

struct sqlite3;

namespace qb {

class TSqliteAppender : public THistoryAppenderBase {
public:
    explicit TSqliteAppender(const THistoryAppendTarget &Target);

    // SQLite's own connection under Qt's; nullptr when Qt does not hand it over.
    static sqlite3 *Native(const QSqlDatabase &Db);

protected:
    THistoryStatus CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) override;

private:
    bool InsertRows(sqlite3 *Lite, const QString &Sql, const THistoryRowFailed &Failed,
                    QString *Error);

    bool NameIndex_;
};

} // namespace qb

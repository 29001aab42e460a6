// The indexes of BACKHIST and the table of backup discs, as each engine
// makes them (used by TSqlHistoryStore; HistoryStore.h says what each index
// serves).
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace qb {

struct THistoryIndexDef {
    QString Name;
    // The statement that makes it; %1 takes "CONCURRENTLY " on PostgreSQL
    // when other connections go on writing meanwhile, else "".
    QString Create;
};

// The indexes the searches use on Driver.  TrigramOps: pg_trgm's GIN
// operator class as this connection names it ("" leaves out the index of
// parts of names on PostgreSQL).
QList<THistoryIndexDef> HistoryIndexDefs(const QString &Driver, const QString &TrigramOps);

// The statement that makes the table of backup discs where it is missing.
QString DiscTableSql();
// The statements that make the table of reasons and its index where they
// are missing.
QStringList ReasonTableSql();
// ... and the table of verifications and its index.
QStringList VerifyTableSql();

// The statement that makes the table of runs where it is missing, and the
// one that fills it from BACKHIST (one row a run, as the appenders keep it).
QString RunTableSql();
QString RunTableFillSql();

// PostgreSQL: grants on a table beside BACKHIST (Name), just made by this
// user, what BACKHIST grants: reading to those who may read the history,
// adding rows to those who may write it, removing them to those who may
// trim it.  Counts: a table of counts, which those who add rows also change.
bool ShareSideTable(QSqlDatabase &Db, const QString &Name, bool Counts = false);

// PostgreSQL: pg_trgm's GIN operator class, qualified by the schema the
// extension is in; "" when the database does not have it.  With Create, the
// extension is added first where it is missing (Why: the server's answer
// when that fails).
QString PostgresTrigramOps(QSqlDatabase &Db, bool Create, QString *Why = nullptr);

// PostgreSQL advisory locks of the program (the first of the two keys),
// so that machines opening one history at once take turns.
constexpr int HistoryLockSpace = 0x51424853; // "QBHS"
enum THistoryLock : int { LockTables = 1, LockIndexes = 2 };

} // namespace qb

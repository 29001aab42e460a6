/*
 * Finds which search indexes and side tables a history database lacks, and makes them on SQLite or
 * PostgreSQL. IndexPlan reads what exists (sqlite_master on SQLite, pg_index through
 * PostgresIndexes on PostgreSQL) and lists the missing names. When a part-of-name index cannot be
 * had, it writes a ScanNote saying why. MakeIndexes builds what the plan lists. On PostgreSQL it
 * takes an advisory lock, drops invalid leftovers, adds pg_trgm when needed, and builds each index
 * CONCURRENTLY while a second connection reads the progress view. Interrupt reaches a running
 * build through a callback set under InterruptLock_. The statements for the side tables BACKDISC,
 * BACKREASON, BACKVERIFY and BACKRUN are here too.
 */
#include "HistoryIndexes.h"

#include "HistoryStore.h"
#include "HistoryValues.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

namespace qb {

namespace {

// These names are upper case because PostgresIndexes compares them with UPPER(relname).
const QString NameIndexName = QStringLiteral("BACKHIST_NAME");
const QString BackupIndexName = QStringLiteral("BACKHIST_BACKUP");
const QString PartsIndexName = QStringLiteral("BACKHIST_NAME_PARTS");

// Embedded quotes are doubled, so my"schema becomes "my""schema".
QString QuotedIdentifier(const QString &Name) {
    QString Q = Name;
    Q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + Q + QLatin1Char('"');
}

// The first value of the first row of a statement; invalid when it fails.
QVariant One(QSqlQuery &Q, const QString &Sql) {
    // finish() releases the result, so the caller can run its next statement on the same query.
    const QVariant V = Q.exec(Sql) && Q.next() ? Q.value(0) : QVariant();
    Q.finish();
    return V;
}

// ---- PostgreSQL ------------------------------------------------------------------------

// The indexes BACKHIST has, found by what they index (a history may have
// been given them under other names), and those of the program's names
// that a build cut short left invalid.
struct TPgIndexes {
    bool Name = false, Backup = false, Parts = false;
    QStringList Invalid;
    // Owner defaults to true, so a failed ownership query does not turn missing indexes into an
    // owner's note.
    bool Owner = true; // this user may add indexes to the table
    QString OwnerName; // the table's owner
    QString Database;  // the server's name of the database
    QString User;      // this connection's user
};

TPgIndexes PostgresIndexes(QSqlDatabase &Db) {
    TPgIndexes I;
    QSqlQuery Q(Db);
    // to_regclass('backhist') resolves the table unquoted, which makes it case-insensitive. The
    // third column is false for an index that a cut-short concurrent build left behind.
    if (Q.exec(QStringLiteral("SELECT UPPER(c.relname), LOWER(pg_get_indexdef(i.indexrelid)), "
                              "i.indisvalid AND i.indisready FROM pg_index i "
                              "JOIN pg_class c ON c.oid = i.indexrelid "
                              "WHERE i.indrelid = to_regclass('backhist')"))) {
        while (Q.next()) {
            const QString Name = Q.value(0).toString();
            const QString Def = Q.value(1).toString();
            // Invalid indexes are never counted as present. Only those with one of the program's
            // names are listed for dropping.
            if (!Q.value(2).toBool()) {
                if (Name == NameIndexName || Name == BackupIndexName || Name == PartsIndexName)
                    I.Invalid << Name;
                continue;
            }
            // The index definition is matched as lower-case text. For example, a definition
            // containing " using btree (lower((file_name)::text))" sets Name under any index name.
            const bool OnLowerName = Def.contains(QLatin1String("(lower((file_name)::text)"));
            if (Def.contains(QLatin1String(" using btree ")) && OnLowerName) I.Name = true;
            if (Def.contains(QLatin1String(" using btree (backup_date"))) I.Backup = true;
            if (Def.contains(QLatin1String(" using gin ")) && OnLowerName &&
                Def.contains(QLatin1String("gin_trgm_ops")))
                I.Parts = true;
        }
    }
    Q.finish();
    // pg_has_role with USAGE is true when the current user owns the table or holds its owning
    // role's rights.
    if (Q.exec(
            QStringLiteral("SELECT pg_has_role(c.relowner, 'USAGE'), pg_get_userbyid(c.relowner), "
                           "current_database(), current_user FROM pg_class c "
                           "WHERE c.oid = to_regclass('backhist')")) &&
        Q.next()) {
        I.Owner = Q.value(0).toBool();
        I.OwnerName = Q.value(1).toString();
        I.Database = Q.value(2).toString();
        I.User = Q.value(3).toString();
    }
    return I;
}

// Whether pg_trgm is there, or may be added by this user.
struct TPgTrigrams {
    bool Installed = false;
    bool Available = false; // the server has the module
    bool MayCreate = false; // this user may add it to the database
};

TPgTrigrams PostgresTrigrams(QSqlDatabase &Db) {
    TPgTrigrams T;
    QSqlQuery Q(Db);
    // A failed query gives an invalid value, which reads as 0, so it counts as not installed.
    T.Installed = One(Q, QStringLiteral("SELECT COUNT(*) FROM pg_extension "
                                        "WHERE extname = 'pg_trgm'"))
                      .toInt() > 0;
    if (T.Installed) return T;
    T.Available = One(Q, QStringLiteral("SELECT COUNT(*) FROM pg_available_extensions "
                                        "WHERE name = 'pg_trgm'"))
                      .toInt() > 0;
    const bool Super = One(Q, QStringLiteral("SELECT rolsuper FROM pg_roles "
                                             "WHERE rolname = current_user"))
                           .toBool();
    const bool Create =
        One(Q, QStringLiteral("SELECT has_database_privilege(current_database(), 'CREATE')"))
            .toBool();
    // Since PostgreSQL 13 an extension marked trusted is added by anybody
    // who may create in the database.
    bool Trusted = false;
    if (One(Q, QStringLiteral("SELECT current_setting('server_version_num')::int")).toInt() >=
        130000)
        Trusted = One(Q, QStringLiteral("SELECT COALESCE(bool_or(trusted), false) FROM "
                                        "pg_available_extension_versions WHERE name = 'pg_trgm'"))
                      .toBool();
    // For example, a non-superuser with CREATE on a server of version 13 or later, where pg_trgm
    // is marked trusted, may add it. Without the trusted mark, only a superuser may.
    T.MayCreate = T.Available && (Super || (Trusted && Create));
    return T;
}

// How far one CREATE INDEX has come, from the server's progress view: the
// share of that index's work done (0 to 1) and the phase's name.
struct TPgPhase {
    double Done = 0;
    QString Phase;
};

// At most one row is expected, for the building backend's pid. Any other result leaves Done at 0
// and Phase empty.
TPgPhase ReadPhase(PGconn *Watch, int Pid) {
    TPgPhase P;
    const QByteArray Id = QByteArray::number(Pid);
    const char *Values[] = {Id.constData()};
    PGresult *R = PQexecParams(Watch,
                               "SELECT phase, blocks_total, blocks_done, tuples_total, "
                               "tuples_done FROM pg_stat_progress_create_index WHERE pid = $1",
                               1, nullptr, Values, nullptr, nullptr, 0);
    if (PQresultStatus(R) == PGRES_TUPLES_OK && PQntuples(R) == 1) {
        P.Phase = QString::fromUtf8(PQgetvalue(R, 0, 0));
        // Share divides done by total and clamps the result to 0 to 1. A total of 0 gives 0, and
        // 250 of 1000 blocks gives 0.25.
        const auto Share = [&](int Total, int Done) {
            const double T = QByteArray(PQgetvalue(R, 0, Total)).toDouble();
            return T > 0 ? std::clamp(QByteArray(PQgetvalue(R, 0, Done)).toDouble() / T, 0.0, 1.0)
                         : 0.0;
        };
        // For example, scanning the table with half its blocks read gives 0.02 + 0.58 * 0.5 =
        // 0.31. A phase matching none of these stays at 0.
        const double Blocks = Share(1, 2), Tuples = Share(3, 4);
        // The phases of a build that lets others write meanwhile, weighed
        // as they take time on a large table: reading the table to build,
        // and reading it again to validate.
        if (P.Phase.startsWith(QLatin1String("waiting for writers before build"))) P.Done = 0.01;
        // (A GIN index reads the table in the phase without a sub-phase.)
        else if (P.Phase == QLatin1String("building index: scanning table") ||
                 (P.Phase == QLatin1String("building index") && Blocks > 0))
            P.Done = 0.02 + 0.58 * Blocks;
        else if (P.Phase.startsWith(QLatin1String("building index")))
            P.Done = 0.60 + 0.10 * Tuples;
        else if (P.Phase.startsWith(QLatin1String("waiting for writers before validation")))
            P.Done = 0.70;
        else if (P.Phase == QLatin1String("index validation: scanning index"))
            P.Done = 0.70 + 0.10 * Blocks;
        else if (P.Phase == QLatin1String("index validation: sorting tuples"))
            P.Done = 0.80;
        else if (P.Phase == QLatin1String("index validation: scanning table"))
            P.Done = 0.82 + 0.15 * Blocks;
        else if (P.Phase.startsWith(QLatin1String("waiting")))
            P.Done = 0.97;
    }
    PQclear(R);
    return P;
}

// A second connection to the same database as Pg (libpq hands its own
// connection's parameters over, the password included, which never leaves
// libpq), to watch the progress view while Pg builds.
PGconn *WatchConnection(PGconn *Pg) {
    // The option array owns the key and value strings, so it is freed only after PQconnectdbParams
    // has read them. Only set values are passed, and both arrays end in nullptr as libpq requires.
    PQconninfoOption *Options = PQconninfo(Pg);
    if (!Options) return nullptr;
    std::vector<const char *> Keys, Values;
    for (PQconninfoOption *O = Options; O->keyword; ++O)
        if (O->val && *O->val) {
            Keys.push_back(O->keyword);
            Values.push_back(O->val);
        }
    Keys.push_back(nullptr);
    Values.push_back(nullptr);
    PGconn *Watch = PQconnectdbParams(Keys.data(), Values.data(), 0);
    PQconninfoFree(Options);
    // A connection that fails is still finished so it is freed. With no watch connection, builds
    // run without progress.
    if (PQstatus(Watch) != CONNECTION_OK) {
        PQfinish(Watch);
        return nullptr;
    }
    return Watch;
}

// Runs Sql on Pg, reporting its progress (through Watch, when there is
// one) every quarter second.  False (and Error) when it fails.
bool RunWatched(PGconn *Pg, PGconn *Watch, const QString &Sql,
                const std::function<void(const TPgPhase &)> &Progress, QString *Error) {
    // The query is sent without waiting, so this thread can poll and read progress while the
    // server builds. The pid filters the progress view to this backend.
    if (!PQsendQuery(Pg, Sql.toUtf8().constData())) {
        *Error = QString::fromUtf8(PQerrorMessage(Pg)).trimmed();
        return false;
    }
    const int Pid = PQbackendPID(Pg);
    bool Ok = true;
    for (;;) {
        // poll waits at most 250 ms, and its result is not needed. Each pass reads what has
        // arrived and, while Pg is still busy, reads the progress once.
        pollfd P{PQsocket(Pg), POLLIN, 0};
        ::poll(&P, 1, 250);
        if (!PQconsumeInput(Pg)) {
            *Error = QString::fromUtf8(PQerrorMessage(Pg)).trimmed();
            Ok = false;
            break;
        }
        if (!PQisBusy(Pg)) break;
        if (Watch && Progress) Progress(ReadPhase(Watch, Pid));
    }
    // All results are drained until null, and the first failing result's message is kept.
    while (PGresult *R = PQgetResult(Pg)) {
        if (PQresultStatus(R) != PGRES_COMMAND_OK && Ok) {
            *Error = QString::fromUtf8(PQresultErrorMessage(R)).trimmed();
            Ok = false;
        }
        PQclear(R);
    }
    if (!Ok && Error->isEmpty()) *Error = QString::fromUtf8(PQerrorMessage(Pg)).trimmed();
    return Ok;
}

QString ScanNoteStart(const QString &History) {
    return QStringLiteral("Searches for part of a name in the history %1 will read the whole "
                          "table: ")
        .arg(History);
}

const QString ThenOpenAgain =
    QStringLiteral(" Then open Database setup or Find file again: the index is made then "
                   "(a one-time step).");

} // namespace

// ---- The statements --------------------------------------------------------------------

QList<THistoryIndexDef> HistoryIndexDefs(const QString &Driver, const QString &TrigramOps) {
    // %1 takes "CONCURRENTLY " on PostgreSQL and an empty string on SQLite, as MakePostgresIndexes
    // and MakeSqliteIndexes pass it.
    QList<THistoryIndexDef> Defs = {
        {NameIndexName,
         QStringLiteral("CREATE INDEX %1BACKHIST_NAME ON BACKHIST (LOWER(FILE_NAME))")},
        {BackupIndexName,
         QStringLiteral("CREATE INDEX %1BACKHIST_BACKUP ON BACKHIST (BACKUP_DATE)")},
    };
    // The parts index exists only on PostgreSQL, and only with a schema-qualified trigram operator
    // class such as "public".gin_trgm_ops.
    if (Driver == PostgresDriver && !TrigramOps.isEmpty())
        Defs << THistoryIndexDef{PartsIndexName,
                                 QStringLiteral("CREATE INDEX %1BACKHIST_NAME_PARTS ON BACKHIST "
                                                "USING GIN (LOWER(FILE_NAME) ") +
                                     TrigramOps + QLatin1Char(')')};
    return Defs;
}

QString DiscTableSql() {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS BACKDISC (\n"
                          "    DISK_ID VARCHAR(40) NOT NULL PRIMARY KEY,\n"
                          "    MACHINE VARCHAR(255) NOT NULL,\n"
                          "    PROJECT_NAME VARCHAR(40),\n"
                          "    RECORDED TIMESTAMP\n"
                          ")");
}

QStringList ReasonTableSql() {
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS BACKREASON (\n"
                           "    DISK_ID VARCHAR(40),\n"
                           "    SESSION_NO INTEGER,\n"
                           "    BACKUP_DATE TIMESTAMP,\n"
                           "    FILE_PATH VARCHAR(4096),\n"
                           "    FILE_NAME VARCHAR(255),\n"
                           "    REASON VARCHAR(%1)\n"
                           ")")
                .arg(HistoryReasonWidth),
            // A reject row's reason is looked up by its run.
            QStringLiteral("CREATE INDEX IF NOT EXISTS BACKREASON_RUN ON BACKREASON "
                           "(BACKUP_DATE, DISK_ID)")};
}

QStringList VerifyTableSql() {
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS BACKVERIFY (\n"
                           "    DISK_ID VARCHAR(40),\n"
                           "    SESSION_NO INTEGER,\n"
                           "    BACKUP_DATE TIMESTAMP,\n"
                           "    VERIFIED TIMESTAMP,\n"
                           "    FILES_CHECKED INTEGER,\n"
                           "    FILES_FAILED INTEGER,\n"
                           "    FAILED_PATH VARCHAR(4096),\n"
                           "    FAILURE VARCHAR(%1)\n"
                           ")")
                .arg(HistoryFailureWidth),
            // A disc's sessions are looked up by the disc.
            QStringLiteral("CREATE INDEX IF NOT EXISTS BACKVERIFY_DISC ON BACKVERIFY "
                           "(DISK_ID, SESSION_NO)")};
}

QString RunTableSql() {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS BACKRUN (\n"
                          "    BACKUP_DATE TIMESTAMP NOT NULL PRIMARY KEY,\n"
                          "    PROJECT_NAME VARCHAR(255),\n"
                          "    FILES BIGINT NOT NULL,\n"
                          "    TESTS BIGINT NOT NULL,\n"
                          "    REJECTS BIGINT NOT NULL\n"
                          ")");
}

// Each backup date gets one row. FILES counts rows that are neither rejected nor test writes, so a
// run with one plain, one rejected and one test-write row gives FILES 1, REJECTS 1 and TESTS 1.
QString RunTableFillSql() {
    return QStringLiteral(
        "INSERT INTO BACKRUN (BACKUP_DATE, PROJECT_NAME, FILES, TESTS, REJECTS)\n"
        "SELECT BACKUP_DATE, MIN(PROJECT_NAME),\n"
        "    SUM(CASE WHEN REJECTED_FILE = 'N' AND TEST_WRITE = 'N' THEN 1 ELSE 0 END),\n"
        "    SUM(CASE WHEN TEST_WRITE = 'Y' THEN 1 ELSE 0 END),\n"
        "    SUM(CASE WHEN REJECTED_FILE = 'Y' THEN 1 ELSE 0 END)\n"
        "FROM BACKHIST WHERE BACKUP_DATE IS NOT NULL GROUP BY BACKUP_DATE");
}

// Copies BACKHIST's SELECT, INSERT and DELETE grants to Name, with grantee 0 written as PUBLIC.
// The grants are collected before any is run, because Q is reused for them. It returns false at
// the first grant that fails, and earlier grants stay in place.
bool ShareSideTable(QSqlDatabase &Db, const QString &Name, bool Counts) {
    QSqlQuery Q(Db);
    if (!Q.exec(QStringLiteral("SELECT a.privilege_type, CASE WHEN a.grantee = 0 THEN 'PUBLIC' "
                               "ELSE quote_ident(pg_get_userbyid(a.grantee)) END "
                               "FROM pg_class c, aclexplode(c.relacl) a "
                               "WHERE c.oid = to_regclass('backhist') AND a.privilege_type IN "
                               "('SELECT', 'INSERT', 'DELETE')")))
        return false;
    QStringList Grants;
    while (Q.next()) {
        // A trim removes what it removes from BACKHIST beside it too; a
        // table of counts is added to by whoever adds rows.
        QString Right = Q.value(0).toString();
        if (Counts && Right == QLatin1String("INSERT")) Right += QStringLiteral(", UPDATE");
        Grants << QStringLiteral("GRANT %1 ON %2 TO %3").arg(Right, Name, Q.value(1).toString());
    }
    Q.finish();
    for (const QString &G : std::as_const(Grants))
        if (!Q.exec(G)) return false;
    return true;
}

// Returns the opclass qualified by the schema pg_trgm lives in, or empty when it is not there.
// With Create set, it is added under a transaction-scoped advisory lock, which commit or rollback
// releases. The schema is read again afterwards, so an extension that another connection added
// also counts.
QString PostgresTrigramOps(QSqlDatabase &Db, bool Create, QString *Why) {
    QSqlQuery Q(Db);
    const auto Schema = [&] {
        return One(Q, QStringLiteral("SELECT n.nspname FROM pg_extension e JOIN pg_namespace n "
                                     "ON n.oid = e.extnamespace WHERE e.extname = 'pg_trgm'"))
            .toString();
    };
    QString In = Schema();
    if (In.isEmpty() && Create) {
        // Two machines adding it at once would collide in the catalog.
        bool Added = Db.transaction();
        if (Added)
            Added = Q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)")
                               .arg(HistoryLockSpace)
                               .arg(LockTables)) &&
                    Q.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"));
        if (!Added && Why) *Why = EngineError(Q.lastError());
        Q.finish();
        if (Added) {
            Added = Db.commit();
            if (!Added && Why) *Why = EngineError(Db.lastError());
        }
        if (!Added) Db.rollback();
        In = Schema();
    }
    if (In.isEmpty()) return {};
    return QuotedIdentifier(In) + QStringLiteral(".gin_trgm_ops");
}

// ---- The plan --------------------------------------------------------------------------

THistoryIndexPlan TSqlHistoryStore::IndexPlan() {
    THistoryIndexPlan P;
    bool Exists = false;
    // A missing table, or a failed check, gives an empty plan with nothing missing.
    if (!TableExists(HistoryTableName, &Exists) || !Exists) return P;
    if (IsPostgres()) return PostgresIndexPlan();
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QSqlQuery Q(Db);
    bool Name = false, Backup = false;
    if (Q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                              "UPPER(tbl_name) = 'BACKHIST' AND sql IS NOT NULL"))) {
        // All whitespace is removed before matching, so "ON BACKHIST ( LOWER(FILE_NAME) )" matches
        // "backhist(lower(file_name))".
        static const QRegularExpression Blanks(QStringLiteral("\\s+"));
        while (Q.next()) {
            const QString Sql = Q.value(0).toString().toLower().remove(Blanks);
            Name = Name || Sql.contains(QLatin1String("backhist(lower(file_name))"));
            Backup = Backup || Sql.contains(QLatin1String("backhist(backup_date"));
        }
    }
    Q.finish();
    if (!Name) P.Missing << NameIndexName;
    if (!Backup) P.Missing << BackupIndexName;
    if (!RunTable_) P.Missing << HistoryRunTableName;
    if (!NameIndex_) {
        // The version test and FTS5 choose which reason the note gives. The message itself names
        // 3.34 as the threshold.
        const bool Trigrams =
            sqlite3_libversion_number() >= 3034000 && sqlite3_compileoption_used("ENABLE_FTS5");
        P.ScanNote = ScanNoteStart(Database_) +
                     (Trigrams ? QStringLiteral("its index of parts of names could not be made "
                                                "when it was opened (the database may be "
                                                "read-only or locked); it is made when the "
                                                "history is next opened.")
                               : QStringLiteral("this SQLite (%1) cannot index parts of names, "
                                                "which takes SQLite 3.34 or later built with "
                                                "FTS5.")
                                     .arg(QString::fromLatin1(sqlite3_libversion())));
    }
    return P;
}

THistoryIndexPlan TSqlHistoryStore::PostgresIndexPlan() {
    THistoryIndexPlan P;
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    const TPgIndexes Have = PostgresIndexes(Db);
    if (!Have.Name) P.Missing << NameIndexName;
    if (!Have.Backup) P.Missing << BackupIndexName;
    if (!Have.Parts) {
        const TPgTrigrams T = PostgresTrigrams(Db);
        // The parts index is listed when pg_trgm is installed or this user may add it. Otherwise
        // the note says whether the server lacks the module or the user lacks the right to add it.
        if (T.Installed || T.MayCreate) {
            P.Missing << PartsIndexName;
        } else if (!T.Available) {
            P.ScanNote = ScanNoteStart(Database_) +
                         QStringLiteral("the PostgreSQL server has no pg_trgm, which the index "
                                        "of parts of names needs.  Install PostgreSQL's contrib "
                                        "modules on the server (on Debian and Ubuntu they come "
                                        "with the server package postgresql-NN, elsewhere in "
                                        "postgresql-contrib).") +
                         ThenOpenAgain;
        } else {
            P.ScanNote = ScanNoteStart(Database_) +
                         QStringLiteral("the user %1 may not add pg_trgm, which the index of "
                                        "parts of names needs, to the database %2.  The "
                                        "database's owner (or a superuser) adds it with:  "
                                        "CREATE EXTENSION pg_trgm;  in %2.")
                             .arg(Have.User, Have.Database) +
                         ThenOpenAgain;
        }
    }
    // For a user who does not own the table, the note lists the missing indexes and any earlier
    // note, and Missing is emptied, so MakeIndexes builds none. The run table is checked
    // afterwards and can still be listed.
    if (!P.Missing.isEmpty() && !Have.Owner) {
        // Only the table's owner may index it.
        const QString Scan = P.Missing.contains(PartsIndexName) || !P.ScanNote.isEmpty()
                                 ? ScanNoteStart(Database_)
                                 : QStringLiteral("Searches in the history %1 read more of the "
                                                  "table than they need: ")
                                       .arg(Database_);
        P.ScanNote = Scan +
                     QStringLiteral("its indexes %1 are missing, and only the owner of the table "
                                    "BACKHIST (%2) may add them: open Database setup or Find "
                                    "file as %2 once.")
                         .arg(P.Missing.join(QStringLiteral(", ")), Have.OwnerName) +
                     (P.ScanNote.isEmpty() ? QString() : QStringLiteral(" ") + P.ScanNote);
        P.Missing.clear();
    }
    // Where this user may not make it, the roll-back list counts the rows
    // of each run (and Find file says so).
    bool Runs = false;
    // A failed existence check leaves Runs false but also makes TableExists false, so the table is
    // not listed.
    if (TableExists(HistoryRunTableName, &Runs) && !Runs && MayMakeTables())
        P.Missing << HistoryRunTableName;
    return P;
}

THistoryStatus TSqlHistoryStore::MakeMissingRunTable(const THistoryIndexPlan &Plan,
                                                     const THistoryIndexReport &Report) {
    // An empty status is success, and a missing run table is the only thing this adds. The -1
    // tells Report that no share is known.
    if (!Plan.Missing.contains(HistoryRunTableName)) return {};
    if (Interrupted_) return THistoryStatus::Failed(QStringLiteral("interrupted"));
    // Neither engine says how far a GROUP BY has come.
    if (Report) Report({HistoryRunTableName + QStringLiteral(": counting the runs"), -1});
    return MakeRunTable(false);
}

// ---- The one-time step -----------------------------------------------------------------

void TSqlHistoryStore::Interrupt() {
    // The flag is set before the lock. A call that comes before any callback is installed is then
    // still seen at the next check of Interrupted_.
    Interrupted_ = true;
    std::lock_guard<std::mutex> G(InterruptLock_);
    if (Interrupt_) Interrupt_();
}

THistoryStatus TSqlHistoryStore::MakeIndexes(const THistoryIndexReport &Report) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    // The flag is reset per call, so an earlier Interrupt does not fail this one.
    Interrupted_ = false;
    THistoryStatus S = IsPostgres() ? MakePostgresIndexes(Report) : MakeSqliteIndexes(Report);
    {
        std::lock_guard<std::mutex> G(InterruptLock_);
        // The callback is cleared under the lock, so a later Interrupt finds nothing to call.
        Interrupt_ = nullptr;
    }
    return S;
}

THistoryStatus TSqlHistoryStore::MakeSqliteIndexes(const THistoryIndexReport &Report) {
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    auto *Lite = static_cast<sqlite3 *>(NativeHandle(Db, {"sqlite3*"}));
    {
        std::lock_guard<std::mutex> G(InterruptLock_);
        if (Lite) Interrupt_ = [Lite] { sqlite3_interrupt(Lite); };
    }
    const THistoryIndexPlan Plan = IndexPlan();
    const QList<THistoryIndexDef> Defs = HistoryIndexDefs(SqliteDriver, {});
    for (const THistoryIndexDef &D : Defs) {
        if (!Plan.Missing.contains(D.Name)) continue;
        if (Interrupted_) return THistoryStatus::Failed(QStringLiteral("interrupted"));
        // SQLite does not say how far a build has come.
        if (Report) Report({D.Name, -1});
        QSqlQuery Q(Db);
        // On SQLite %1 becomes empty, and IF NOT EXISTS keeps an index of the same name made
        // meanwhile from failing the build.
        QString Sql = D.Create.arg(QString());
        Sql.replace(QLatin1String("CREATE INDEX "), QLatin1String("CREATE INDEX IF NOT EXISTS "));
        if (!Q.exec(Sql)) return THistoryStatus::Failed(EngineError(Q.lastError()));
    }
    if (THistoryStatus S = MakeMissingRunTable(Plan, Report); !S) return S;
    // Progress is counted in thousandths, so 1000 means finished.
    if (Report) Report({QStringLiteral("done"), 1000});
    return {};
}

THistoryStatus TSqlHistoryStore::MakePostgresIndexes(const THistoryIndexReport &Report) {
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    auto *Pg = static_cast<PGconn *>(NativeHandle(Db, {"pg_conn*", "PGconn*"}));
    if (!Pg) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    // PQgetCancel may return nullptr, which the callback checks before it calls PQcancel.
    PGcancel *Cancel = PQgetCancel(Pg);
    {
        std::lock_guard<std::mutex> G(InterruptLock_);
        Interrupt_ = [Cancel] {
            char Buf[256];
            if (Cancel) PQcancel(Cancel, Buf, sizeof Buf);
        };
    }
    const std::unique_ptr<PGcancel, void (*)(PGcancel *)> CancelKept(Cancel, PQfreeCancel);
    QSqlQuery Q(Db);
    // One connection at a time makes them; the others leave it to that one.
    if (!One(Q, QStringLiteral("SELECT pg_try_advisory_lock(%1, %2)")
                    .arg(HistoryLockSpace)
                    .arg(LockIndexes))
             .toBool())
        return THistoryStatus::Failed(
            QStringLiteral("another connection is making the indexes of this history now"));
    // Restore is declared after Q and so is destroyed before it. On every return from here on, its
    // destructor releases the lock and resets lock_timeout and maintenance_work_mem.
    struct TRestore {
        QSqlQuery &Q;
        ~TRestore() {
            Q.exec(QStringLiteral("SELECT pg_advisory_unlock(%1, %2)")
                       .arg(HistoryLockSpace)
                       .arg(LockIndexes));
            Q.exec(QStringLiteral("SET lock_timeout = %1").arg(BusyTimeoutMs));
            Q.exec(QStringLiteral("RESET maintenance_work_mem"));
        }
    } Restore{Q};
    // A build that lets others write waits for their transactions to end,
    // however long; the user can stop it.  Its sort may take more memory
    // than a session's default.
    Q.exec(QStringLiteral("SET lock_timeout = 0"));
    // The setting is only raised, never lowered. A session already at 256 MiB or more keeps its
    // own value.
    if (One(Q, QStringLiteral("SELECT pg_size_bytes(current_setting('maintenance_work_mem'))"))
            .toLongLong() < 256LL * 1024 * 1024)
        Q.exec(QStringLiteral("SET maintenance_work_mem = '256MB'"));

    // What a build cut short left behind is dropped first.
    const TPgIndexes Have = PostgresIndexes(Db);
    // Q runs outside a transaction here, as DROP INDEX CONCURRENTLY requires. The upper-case name
    // is unquoted, so it folds to the lower-case index name.
    for (const QString &Name : Have.Invalid)
        if (!Q.exec(QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS ") + Name))
            return THistoryStatus::Failed(EngineError(Q.lastError()));
    // The plan is read after the drops. An empty plan, including a non-owner's cleared one, ends
    // the step as a success.
    const THistoryIndexPlan Plan = PostgresIndexPlan();
    if (Plan.Missing.isEmpty()) return {};
    QString Why;
    // When pg_trgm cannot be added, Trigrams stays empty and HistoryIndexDefs leaves the parts
    // index out. The other indexes are still built, and the failure is returned after them.
    const QString Trigrams =
        Plan.Missing.contains(PartsIndexName) ? PostgresTrigramOps(Db, true, &Why) : QString();
    QList<THistoryIndexDef> Todo;
    for (const THistoryIndexDef &D : HistoryIndexDefs(PostgresDriver, Trigrams))
        if (Plan.Missing.contains(D.Name)) Todo << D;

    const std::unique_ptr<PGconn, void (*)(PGconn *)> Watch(WatchConnection(Pg), PQfinish);
    for (int I = 0; I < Todo.size(); ++I) {
        if (Interrupted_) return THistoryStatus::Failed(QStringLiteral("interrupted"));
        const QString &Name = Todo[I].Name;
        // With three indexes, the second one starts at 333. During its build, a phase share of
        // 0.31 reports (1 + 0.31) * 1000 / 3 = 436.
        if (Report) Report({Name, I * 1000 / int(Todo.size())});
        QString Error;
        const bool Made = RunWatched(
            Pg, Watch.get(), Todo[I].Create.arg(QStringLiteral("CONCURRENTLY ")),
            [&](const TPgPhase &P) {
                if (Report && !P.Phase.isEmpty())
                    Report({Name + QStringLiteral(": ") + P.Phase,
                            int((I + P.Done) * 1000 / Todo.size())});
            },
            &Error);
        if (!Made) {
            // A build that fails leaves an invalid index, which every
            // write would still keep up.  Dropping it waits for those who
            // use the table, but not for good: what is left is dropped by
            // the next step.
            Q.exec(QStringLiteral("SET lock_timeout = %1").arg(BusyTimeoutMs));
            Q.exec(QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS ") + Name);
            // A stopped build reports "interrupted" rather than the server's message about the
            // cancelled statement.
            return THistoryStatus::Failed(Interrupted_ ? QStringLiteral("interrupted") : Error);
        }
    }
    if (Plan.Missing.contains(PartsIndexName) && Trigrams.isEmpty())
        return THistoryStatus::Failed(QStringLiteral("pg_trgm could not be added (%1)").arg(Why));
    if (THistoryStatus S = MakeMissingRunTable(Plan, Report); !S) return S;
    if (Report) Report({QStringLiteral("done"), 1000});
    return {};
}

} // namespace qb

/*
 * Keeps the program's backup history in an SQL database through Qt SQL, either SQLite or
 * PostgreSQL, chosen by name from definitions stored under "Databases/<name>/" in the settings.
 * Each store has its own connection name. Open fills that connection and then works out which
 * extras the database offers: the SQLite FTS5 name index, and the side tables for discs, reasons,
 * verification and runs. It records each answer in a flag, and Close clears all of those flags.
 * CreateTable builds BACKHIST with its indexes and then sets up the same extras. BeginAppend hands
 * the flags and the column widths read from the table to the appender, and RunQuery and Execute
 * run statements on the open connection.
 */
#include "HistoryStore.h"

#include "HistoryAppender.h"
#include "HistoryIndexes.h"
#include "HistoryValues.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>

#include <utility>

namespace qb {

namespace {

// The settings key prefix of a named database: for the name "Main" it gives "Databases/Main/", so
// Group(Name) + "Driver" reads "Databases/Main/Driver".
QString Group(const QString &Name) {
    return QStringLiteral("Databases/") + Name + QLatin1Char('/');
}

// The match ignores case because RunQuery passes the field names exactly as the engine returns
// them. Only these three columns are turned into QDateTime values.
bool IsDateColumn(const QString &Name) {
    return Name.compare(QLatin1String("FILE_DATE"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("BACKUP_DATE"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("VERIFIED"), Qt::CaseInsensitive) == 0;
}

// Gives the SQL type of a column as used in CREATE TABLE. For example, VarChar with Size 255
// becomes "VARCHAR(255)", and DateTime becomes TIMESTAMP on both engines.
QString TypeName(const THistoryField &F) {
    switch (F.Type) {
    case THistoryFieldType::VarChar:
        return QStringLiteral("VARCHAR(%1)").arg(F.Size);
    case THistoryFieldType::Char:
        return QStringLiteral("CHAR(%1)").arg(F.Size);
    case THistoryFieldType::DateTime:
        return QStringLiteral("TIMESTAMP");
    case THistoryFieldType::Integer:
        return QStringLiteral("INTEGER");
    case THistoryFieldType::BigInt:
        return QStringLiteral("BIGINT");
    }
    // A type value outside the listed ones yields an empty type name.
    return {};
}

// A statement with values is prepared and bound; one without is sent as it
// is (PostgreSQL cannot prepare every kind of statement a user may run).
bool ExecStatement(QSqlQuery &Q, const THistorySql &Sql, const QString &Driver) {
    // With no values, the text is executed directly, without a prepare step.
    if (Sql.Values.isEmpty()) return Q.exec(Sql.Text());
    if (!Q.prepare(Sql.Text())) return false;
    // Each named value is converted by HistoryBindValue, so dates reach the engine in the form it
    // stores.
    for (const auto &[Name, Value] : Sql.Values)
        Q.bindValue(Name, HistoryBindValue(Driver, Value));
    return Q.exec();
}

} // namespace

// ---- The table ----------------------------------------------------------------

const QList<THistoryField> &HistoryFields() {
    // The column order of BACKHIST as CreateTable makes it. OldHistoryFields edits entries 0, 2
    // and 8 by position, so reordering this list would change which columns those edits reach.
    static const QList<THistoryField> Fields = {
        {"FILE_NAME", THistoryFieldType::VarChar, 255},
        {"FILE_DATE", THistoryFieldType::DateTime, 0},
        {"FILE_SIZE", THistoryFieldType::BigInt, 0},
        {"BACKUP_DATE", THistoryFieldType::DateTime, 0},
        {"TEST_WRITE", THistoryFieldType::Char, 1},
        {"REJECTED_FILE", THistoryFieldType::Char, 1},
        {"DISK_ID", THistoryFieldType::VarChar, 40},
        {"SESSION_NO", THistoryFieldType::Integer, 0},
        {"FILE_PATH", THistoryFieldType::VarChar, 4096},
        {"PROJECT_NAME", THistoryFieldType::VarChar, 40},
    };
    return Fields;
}

const QList<THistoryField> &OldHistoryFields() {
    // The older layout is built once from the current one. FILE_NAME and FILE_PATH are 64
    // characters wide, and FILE_SIZE is INTEGER instead of BIGINT.
    static const QList<THistoryField> Fields = [] {
        QList<THistoryField> F = HistoryFields();
        F[0].Size = 64;
        F[2].Type = THistoryFieldType::Integer;
        F[8].Size = 64;
        return F;
    }();
    return Fields;
}

// A linear search that ignores case and returns -1 when no column has the name.
int THistoryRows::Column(const QString &Name) const {
    for (int I = 0; I < Columns.size(); ++I)
        if (Columns[I].compare(Name, Qt::CaseInsensitive) == 0) return I;
    return -1;
}

QVariant THistoryRows::Value(int Row, const QString &Name) const {
    const int C = Column(Name);
    // An unknown column, or a row outside 0..Rows.size()-1, gives an invalid QVariant instead of
    // failing.
    if (C < 0 || Row < 0 || Row >= Rows.size()) return {};
    return Rows[Row].value(C);
}

// Only QDateTime values are changed. A null date becomes the driver's NullDate. Any other date
// goes through EngineStamp, with a flag telling it whether the engine is PostgreSQL.
QVariant HistoryBindValue(const QString &Driver, const QVariant &Value) {
    if (Value.metaType() != QMetaType::fromType<QDateTime>()) return Value;
    if (Value.isNull()) return NullDate(Driver);
    const QDateTime D = Value.toDateTime();
    return EngineStamp(D, Driver == PostgresDriver);
}

// Uses the trimmed "Machine name" setting, else the host name, else "unknown", so the result is
// never empty.
QString HistoryMachineName(TSettingsStore &Settings) {
    QString Name = Settings.ReadString(QStringLiteral("Machine name")).trimmed();
    if (Name.isEmpty()) Name = QSysInfo::machineHostName();
    return Name.isEmpty() ? QStringLiteral("unknown") : Name;
}

// ---- Named databases --------------------------------------------------------------

QStringList THistoryDatabases::Names() const {
    // Each defined database is a child group of "Databases", and the names are those groups'
    // names.
    QSettings &S = Settings_.Raw();
    S.beginGroup(QStringLiteral("Databases"));
    QStringList N = S.childGroups();
    S.endGroup();
    return N;
}

std::optional<THistoryDatabase> THistoryDatabases::Find(const QString &Name) const {
    // An empty name, or a name with no group, gives nullopt. A missing Port reads as 0.
    if (Name.isEmpty() || !Names().contains(Name)) return std::nullopt;
    THistoryDatabase D;
    D.Name = Name;
    D.Driver = Settings_.ReadString(Group(Name) + "Driver");
    D.Host = Settings_.ReadString(Group(Name) + "Host");
    D.Port = Settings_.ReadInt(Group(Name) + "Port", 0);
    D.Database = Settings_.ReadString(Group(Name) + "Database");
    return D;
}

// Driver and Database are always written, while Host and Port are written only when set. The &&
// stops at the first failed write, so later keys are not written after a failure.
bool THistoryDatabases::Save(const THistoryDatabase &D) {
    bool Ok = Settings_.WriteString(Group(D.Name) + "Driver", D.Driver) &&
              Settings_.WriteString(Group(D.Name) + "Database", D.Database);
    if (!D.Host.isEmpty()) Ok = Ok && Settings_.WriteString(Group(D.Name) + "Host", D.Host);
    if (D.Port) Ok = Ok && Settings_.WriteInt(Group(D.Name) + "Port", D.Port);
    return Ok;
}

// ---- The store ------------------------------------------------------------------------

TSqlHistoryStore::TSqlHistoryStore(TSettingsStore &Settings) : Settings_(Settings) {
    // The counter is shared by every store in the process, so each instance gets its own name
    // ("qb-history-0", "qb-history-1", …). Qt keys connections by name, so two stores never share
    // one. fetchAndAddRelaxed returns the value before it adds one.
    static QAtomicInt Counter;
    Connection_ = QStringLiteral("qb-history-%1").arg(Counter.fetchAndAddRelaxed(1));
}

// Closing here removes the named connection from Qt's registry.
TSqlHistoryStore::~TSqlHistoryStore() {
    Close();
}

QStringList TSqlHistoryStore::DatabaseNames() {
    return THistoryDatabases(Settings_).Names();
}

// The order matters: the directory is created first, then the definition is saved, and only then
// can the scratch store find the name and open it. Scratch is a separate instance, so this store's
// own connection is not touched, and Scratch closes in its destructor.
THistoryStatus TSqlHistoryStore::AddDefaultDatabase(const QString &Name, const QString &Directory) {
    THistoryDatabase D;
    D.Name = Name;
    D.Driver = SqliteDriver;
    D.Database = QDir(Directory).filePath(DefaultDatabaseFile);
    if (!QDir().mkpath(Directory))
        return THistoryStatus::Failed(QStringLiteral("Cannot create ") + Directory);
    if (!THistoryDatabases(Settings_).Save(D))
        return THistoryStatus::Failed(QStringLiteral("Cannot write the settings"));
    // The default database gets its table at once, so that the first
    // backup after the first start is logged.
    TSqlHistoryStore Scratch(Settings_);
    // The default database is opened without a user name or password.
    if (THistoryStatus S = Scratch.Open(Name, {}, {}); !S) return S;
    bool Exists = false;
    if (THistoryStatus S = Scratch.TableExists(HistoryTableName, &Exists); !S) return S;
    return Exists ? THistoryStatus{} : Scratch.CreateHistoryTable();
}

// Asks for the named connection without opening it (the second argument is false).
bool TSqlHistoryStore::IsPostgres() const {
    return QSqlDatabase::database(Connection_, false).driverName() == PostgresDriver;
}

// Any earlier connection is closed first, so a failed Open leaves the store closed.
THistoryStatus TSqlHistoryStore::Open(const QString &Database, const QString &UserName,
                                      const QString &Password) {
    Close();
    const auto Def = THistoryDatabases(Settings_).Find(Database);
    if (!Def)
        return THistoryStatus::Failed(QStringLiteral("The database ") + Database +
                                      QStringLiteral(" is not set up"));
    if (!QSqlDatabase::isDriverAvailable(Def->Driver))
        return THistoryStatus::Failed(QStringLiteral("No database driver ") + Def->Driver);
    // With OpenExistingOnly set, a missing SQLite file fails here. Otherwise the SQLite driver
    // would create an empty file when it opens.
    if (Def->Driver == SqliteDriver && OpenExistingOnly && !QFileInfo::exists(Def->Database))
        return THistoryStatus::Failed(QStringLiteral("The database file ") + Def->Database +
                                      QStringLiteral(" does not exist"));
    QString Error;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(Def->Driver, Connection_);
        Db.setDatabaseName(Def->Database);
        if (Def->Driver == SqliteDriver) {
            // SQLite waits up to BusyTimeoutMs for a lock held by another writer instead of
            // failing at once.
            Db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        } else {
            if (!Def->Host.isEmpty()) Db.setHostName(Def->Host);
            if (Def->Port) Db.setPort(Def->Port);
            // libpq gives up connecting after 10 seconds.
            Db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        }
        if (!UserName.isEmpty()) Db.setUserName(UserName);
        if (!Password.isEmpty()) Db.setPassword(Password);
        if (Db.open()) {
            // The session runs in UTC, which RunQuery relies on when it reads dates, and
            // lock_timeout uses the same milliseconds as the SQLite busy timeout. If any SET
            // fails, the whole Open fails.
            if (Def->Driver == PostgresDriver) {
                QSqlQuery Q(Db);
                // The server's notices (a table another machine made a
                // moment before) are not the user's business: libpq would
                // print them on standard error.
                if (!Q.exec(QStringLiteral("SET TIME ZONE 'UTC'")) ||
                    !Q.exec(QStringLiteral("SET client_min_messages = warning")) ||
                    !Q.exec(QStringLiteral("SET lock_timeout = %1").arg(BusyTimeoutMs)))
                    Error = EngineError(Q.lastError());
            }
        } else {
            Error = EngineError(Db.lastError());
        }
        // Nothing of the password stays in the connection's settings once
        // it is open (the engine's session keeps what it needs).
        Db.setPassword(QString());
        // A connection that opened but could not be set up is closed before it is removed.
        if (!Error.isEmpty()) Db.close();
    }
    if (!Error.isEmpty()) {
        QSqlDatabase::removeDatabase(Connection_);
        return THistoryStatus::Failed(Error);
    }
    // Reached only on success. If the name index or side tables cannot be set up, Open still
    // succeeds, and only their flags stay false.
    Database_ = Database;
    EnsureNameIndex();
    EnsureSideTables();
    return {};
}

void TSqlHistoryStore::Close() {
    // Nothing to do when no connection was ever added under this name.
    if (!QSqlDatabase::contains(Connection_)) return;
    {
        QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
        Db.close();
    }
    QSqlDatabase::removeDatabase(Connection_);
    // Every flag is reset, so the next Open works them out afresh.
    Database_.clear();
    NameIndex_ = false;
    DiscTable_ = DiscWritable_ = ReasonTable_ = ReasonWritable_ = false;
    VerifyTable_ = VerifyWritable_ = false;
    RunTable_ = RunWritable_ = false;
}

bool TSqlHistoryStore::IsOpen() const {
    // contains is checked first so that database() is never asked for an unknown name.
    return QSqlDatabase::contains(Connection_) &&
           QSqlDatabase::database(Connection_, false).isOpen();
}

THistoryStatus TSqlHistoryStore::TableExists(const QString &Table, bool *Exists) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    *Exists = false;
    // If listing the tables fails, the method returns a failure rather than reporting that the
    // table does not exist. The names are compared ignoring case because PostgreSQL folds unquoted
    // names to lower case.
    const QStringList Tables = Db.tables(QSql::Tables);
    if (Db.lastError().isValid()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    for (const QString &T : Tables)
        if (T.compare(Table, Qt::CaseInsensitive) == 0) *Exists = true;
    return {};
}

THistoryStatus TSqlHistoryStore::CreateHistoryTable() {
    return CreateTable(HistoryFields());
}

// The table name is always BACKHIST, and each field gives one line, such as "    FILE_NAME
// VARCHAR(255)".
THistoryStatus TSqlHistoryStore::CreateTable(const QList<THistoryField> &Fields) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QStringList Columns;
    for (const THistoryField &F : Fields)
        Columns << QStringLiteral("    %1 %2").arg(QLatin1String(F.Name), TypeName(F));
    // Trigrams for the search by part of a name, where the server has them
    // or lets this user add them; without them such searches read the whole
    // table, which IndexPlan says.
    const QString Trigrams = IsPostgres() ? PostgresTrigramOps(Db, true) : QString();
    // No key: a backup may log the same file twice.  The indexes serve the
    // searches, the roll-back list and the trim.
    QStringList Statements = {QStringLiteral("CREATE TABLE BACKHIST (\n") +
                              Columns.join(QStringLiteral(",\n")) + QStringLiteral("\n)")};
    // Each index definition's Create text is added with its placeholder filled by an empty string.
    for (const THistoryIndexDef &I : HistoryIndexDefs(Db.driverName(), Trigrams))
        Statements << I.Create.arg(QString());
    // The tables beside it are made after (EnsureSideTables), where they
    // are not already: one kept from an earlier history may be another
    // user's, whose index this user may not even name.
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    // All statements run in one transaction, so the first failure rolls back the table and every
    // index.
    for (const QString &S : Statements) {
        QSqlQuery Q(Db);
        if (!Q.exec(S)) {
            const QString E = EngineError(Q.lastError());
            // The query is finished before the rollback, so no active statement remains on the
            // connection.
            Q.finish();
            Db.rollback();
            return THistoryStatus::Failed(E);
        }
    }
    if (!Db.commit()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    // The name index and side tables are set up on the new table. Then the run table is made with
    // Replace set, so any old rows are emptied out.
    EnsureNameIndex();
    EnsureSideTables();
    // A new history starts with its table of runs (emptied, where a history
    // dropped before left one).  Where it cannot be made the roll-back list
    // counts the rows of each run instead.
    if (MayMakeTables()) MakeRunTable(true);
    return {};
}

void TSqlHistoryStore::EnsureSideTables() {
    // The flags are cleared first. If BACKHIST is missing or cannot be checked, every side table
    // counts as absent.
    DiscTable_ = DiscWritable_ = ReasonTable_ = ReasonWritable_ = false;
    VerifyTable_ = VerifyWritable_ = false;
    RunTable_ = RunWritable_ = false;
    bool History = false;
    if (!TableExists(HistoryTableName, &History) || !History) return;
    EnsureSideTable(HistoryDiscTableName, {DiscTableSql()}, &DiscTable_, &DiscWritable_);
    EnsureSideTable(HistoryReasonTableName, ReasonTableSql(), &ReasonTable_, &ReasonWritable_);
    EnsureSideTable(HistoryVerifyTableName, VerifyTableSql(), &VerifyTable_, &VerifyWritable_);
    // The run table is only looked for here; only MakeRunTable creates it.
    FindRunTable();
}

void TSqlHistoryStore::EnsureSideTable(const QString &Name, const QStringList &Create, bool *Read,
                                       bool *Write) {
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    bool Exists = false;
    if (!TableExists(Name, &Exists) || !Exists) {
        // Machines that open an older history at once take turns: the
        // first makes the table, the others find it made.  Whoever may
        // write the history may write it.  A database this user may not
        // change keeps its history without it.
        if (!Db.transaction()) return;
        bool Made = true;
        {
            QSqlQuery Q(Db);
            // pg_advisory_xact_lock holds the pair (HistoryLockSpace, LockTables) until the commit
            // or rollback, so concurrent creators run one after another.
            if (IsPostgres())
                Made = Q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)")
                                  .arg(HistoryLockSpace)
                                  .arg(LockTables));
            for (const QString &S : Create)
                Made = Made && Q.exec(S);
            Made = Made && (!IsPostgres() || ShareSideTable(Db, Name));
        }
        if (!Made || !Db.commit()) {
            Db.rollback();
            return;
        }
    }
    // Whether the table already existed or was just made, its rights are checked, with INSERT as
    // the only write right.
    SideTableRights(Name, {QStringLiteral("INSERT")}, Read, Write);
}

void TSqlHistoryStore::SideTableRights(const QString &Name, const QStringList &Write, bool *Read,
                                       bool *Writable) {
    // Outside PostgreSQL, the table counts as both readable and writable.
    if (!IsPostgres()) {
        *Read = *Writable = true;
        return;
    }
    // A history kept by an administrator may let this user write BACKHIST
    // but not the table beside it: the rows are logged all the same.
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QSqlQuery Q(Db);
    // Each right in a column of its own, reading first.
    QString Sql = QStringLiteral("SELECT has_table_privilege('%1', 'SELECT')").arg(Name.toLower());
    for (const QString &Right : Write)
        Sql += QStringLiteral(", has_table_privilege('%1', '%2')").arg(Name.toLower(), Right);
    if (Q.exec(Sql) && Q.next()) {
        *Read = Q.value(0).toBool();
        *Writable = true;
        // Columns 1 to Write.size() must all be true for the table to count as writable. If the
        // query fails, both outputs stay unchanged.
        for (int I = 1; I <= Write.size(); ++I)
            *Writable = *Writable && Q.value(I).toBool();
    }
}

void TSqlHistoryStore::FindRunTable() {
    // Cleared first, so a missing table or a failed check means the run table is treated as
    // absent.
    RunTable_ = RunWritable_ = false;
    bool Exists = false;
    if (!TableExists(HistoryRunTableName, &Exists) || !Exists) return;
    // A run another run of the same second counted before is added to.
    SideTableRights(HistoryRunTableName, {QStringLiteral("INSERT"), QStringLiteral("UPDATE")},
                    &RunTable_, &RunWritable_);
}

bool TSqlHistoryStore::MayMakeTables() {
    // Outside PostgreSQL this is always true. On PostgreSQL it needs the CREATE right on the
    // current schema, and a failed query counts as no.
    if (!IsPostgres()) return true;
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QSqlQuery Q(Db);
    return Q.exec(QStringLiteral("SELECT has_schema_privilege(current_schema(), 'CREATE')")) &&
           Q.next() && Q.value(0).toBool();
}

// Everything runs in one transaction. Fail finishes the query, rolls back, and re-checks the run
// table, so RunTable_ and RunWritable_ match what is really there.
THistoryStatus TSqlHistoryStore::MakeRunTable(bool Replace) {
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    QSqlQuery Q(Db);
    const auto Fail = [&](const QString &E) {
        Q.finish();
        Db.rollback();
        FindRunTable();
        return THistoryStatus::Failed(E);
    };
    // Machines that open the history at once take turns; whoever comes
    // second finds the table made.
    if (IsPostgres() && !Q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1, %2)")
                                    .arg(HistoryLockSpace)
                                    .arg(LockTables)))
        return Fail(EngineError(Q.lastError()));
    bool Exists = false;
    if (THistoryStatus S = TableExists(HistoryRunTableName, &Exists); !S) return Fail(S.Error);
    // A missing table is created, while an existing one is emptied only when Replace is set.
    // Either way RunTableFillSql then fills it. With Replace false on an existing table, nothing
    // changes and the transaction just commits.
    if (!Exists || Replace) {
        if (!Q.exec(Exists ? QStringLiteral("DELETE FROM BACKRUN") : RunTableSql()) ||
            !Q.exec(RunTableFillSql()))
            return Fail(EngineError(Q.lastError()));
        // Only a newly created table is shared on PostgreSQL. If sharing fails, the creation is
        // undone as well.
        if (!Exists && IsPostgres() && !ShareSideTable(Db, HistoryRunTableName, true))
            return Fail(QStringLiteral("the table BACKRUN could not be shared with the users of "
                                       "BACKHIST"));
    }
    Q.finish();
    if (!Db.commit()) return Fail(EngineError(Db.lastError()));
    FindRunTable();
    return {};
}

// Used only with SQLite. It sets up an FTS5 trigram index over FILE_NAME that three triggers keep
// in step with BACKHIST, and NameIndex_ tells the appender whether the index can be used.
void TSqlHistoryStore::EnsureNameIndex() {
    NameIndex_ = false;
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    if (!Db.isOpen() || Db.driverName() != SqliteDriver) return;
    QSqlQuery Q(Db);
    // Returns the first column of the first row, or an invalid QVariant when the statement fails
    // or returns no row.
    const auto One = [&Q](const QString &Sql) {
        return Q.exec(Sql) && Q.next() ? Q.value(0) : QVariant();
    };
    // Looks up a table in sqlite_master ignoring case, and finishes the query so Q can be reused.
    const auto Exists = [&](const QString &Table) {
        Q.prepare(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                 "UPPER(name) = UPPER(?)"));
        Q.addBindValue(Table);
        const bool Found = Q.exec() && Q.next() && Q.value(0).toInt() > 0;
        Q.finish();
        return Found;
    };
    if (!Exists(HistoryTableName)) return;
    bool Indexed = Exists(HistoryNameIndex);
    if (Indexed) {
        // Dropping BACKHIST drops its triggers but leaves the index.
        const QVariant Triggers = One(QStringLiteral(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
            "('BACKHIST_NAMES_ADD', 'BACKHIST_NAMES_REMOVE', 'BACKHIST_NAMES_CHANGE')"));
        Q.finish();
        // Fewer than three triggers means the index is treated as absent and rebuilt from scratch
        // below.
        Indexed = Triggers.toInt() == 3;
    }
    if (Indexed) {
        // The index names rows by rowid: both ends agree unless the table's
        // rows were renumbered behind the triggers' back.
        const QVariant Table = One(QStringLiteral("SELECT MAX(rowid) FROM BACKHIST"));
        Q.finish();
        const QVariant Index = One(QStringLiteral("SELECT MAX(id) FROM BACKHIST_NAMES_docsize"));
        Q.finish();
        // If BACKHIST's highest rowid is 120 and docsize's highest id is 120, the index is in
        // step. An empty table gives NULL at both ends. The isNull check keeps a NULL on one side
        // from matching a real 0 on the other.
        if (Table.toLongLong() == Index.toLongLong() && Table.isNull() == Index.isNull()) {
            NameIndex_ = true;
            return;
        }
        // When the two ends differ, 'rebuild' re-reads the whole content table, and the index
        // counts as usable only if that succeeds.
        NameIndex_ =
            Q.exec(QStringLiteral("INSERT INTO BACKHIST_NAMES(BACKHIST_NAMES) VALUES('rebuild')"));
        return;
    }
    // Made (again, from whatever is left of it) in one transaction: an
    // SQLite without FTS5 or its trigram tokenizer refuses the table and
    // nothing is left behind.
    static const QStringList Statements = {
        QStringLiteral("DROP TRIGGER IF EXISTS BACKHIST_NAMES_ADD"),
        QStringLiteral("DROP TRIGGER IF EXISTS BACKHIST_NAMES_REMOVE"),
        QStringLiteral("DROP TRIGGER IF EXISTS BACKHIST_NAMES_CHANGE"),
        QStringLiteral("DROP TABLE IF EXISTS BACKHIST_NAMES"),
        QStringLiteral("CREATE VIRTUAL TABLE BACKHIST_NAMES USING fts5(FILE_NAME, "
                       "content='BACKHIST', content_rowid='rowid', tokenize='trigram')"),
        NameIndexAddTrigger,
        QStringLiteral("CREATE TRIGGER BACKHIST_NAMES_REMOVE AFTER DELETE ON BACKHIST BEGIN\n"
                       "    INSERT INTO BACKHIST_NAMES(BACKHIST_NAMES, rowid, FILE_NAME) "
                       "VALUES ('delete', old.rowid, old.FILE_NAME);\nEND"),
        QStringLiteral("CREATE TRIGGER BACKHIST_NAMES_CHANGE AFTER UPDATE ON BACKHIST BEGIN\n"
                       "    INSERT INTO BACKHIST_NAMES(BACKHIST_NAMES, rowid, FILE_NAME) "
                       "VALUES ('delete', old.rowid, old.FILE_NAME);\n"
                       "    INSERT INTO BACKHIST_NAMES(rowid, FILE_NAME) "
                       "VALUES (new.rowid, new.FILE_NAME);\nEND"),
        QStringLiteral("INSERT INTO BACKHIST_NAMES(BACKHIST_NAMES) VALUES('rebuild')"),
    };
    // If the transaction cannot start, there is no index. A failing statement undoes every
    // statement before it.
    if (!Db.transaction()) return;
    for (const QString &S : Statements)
        if (!Q.exec(S)) {
            Q.finish();
            Db.rollback();
            return;
        }
    Q.finish();
    // If the commit fails, the transaction is rolled back and NameIndex_ stays false.
    NameIndex_ = Db.commit();
    if (!NameIndex_) Db.rollback();
}

// Fills Widths with the declared widths of BACKHIST's columns, keyed by their names in upper case.
// WideSize tells whether FILE_SIZE is taken as 64-bit.
THistoryStatus TSqlHistoryStore::FieldWidths(QMap<QString, int> *Widths, bool *WideSize) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QSqlQuery Q(Db);
    Widths->clear();
    *WideSize = false;
    bool Found = false;
    if (IsPostgres()) {
        Q.prepare(QStringLiteral(
            "SELECT UPPER(column_name), character_maximum_length, data_type "
            "FROM information_schema.columns "
            "WHERE table_schema = current_schema() AND LOWER(table_name) = LOWER(?)"));
        Q.addBindValue(HistoryTableName);
        if (!Q.exec()) return THistoryStatus::Failed(EngineError(Q.lastError()));
        while (Q.next()) {
            Found = true;
            const QString Name = Q.value(0).toString();
            // character_maximum_length is NULL for columns that are not text, so those columns get
            // no entry.
            if (!Q.value(1).isNull()) Widths->insert(Name, Q.value(1).toInt());
            if (Name == QLatin1String("FILE_SIZE"))
                *WideSize = Q.value(2).toString().compare(QLatin1String("bigint"),
                                                          Qt::CaseInsensitive) == 0;
        }
    } else {
        // SQLite keeps declared types as text and enforces no width: the
        // program keeps to what the table declares.
        if (!Q.exec(QStringLiteral("PRAGMA table_info(BACKHIST)")))
            return THistoryStatus::Failed(EngineError(Q.lastError()));
        static const QRegularExpression Width(QStringLiteral("\\(\\s*(\\d+)\\s*\\)"));
        while (Q.next()) {
            Found = true;
            const QString Name = Q.value(1).toString().toUpper();
            const QString Type = Q.value(2).toString();
            const auto M = Width.match(Type);
            if (M.hasMatch()) Widths->insert(Name, M.captured(1).toInt());
            // For example, "BIGINT" counts as wide and "INTEGER" as narrow, while a declared type
            // with no INT in it also counts as wide.
            if (Name == QLatin1String("FILE_SIZE"))
                *WideSize = !Type.contains(QLatin1String("INT"), Qt::CaseInsensitive) ||
                            Type.contains(QLatin1String("BIG"), Qt::CaseInsensitive);
        }
    }
    // Both queries return no rows for a missing table rather than failing, so finding no columns
    // means there is no table.
    if (!Found) return THistoryStatus::Failed(QStringLiteral("The table BACKHIST does not exist"));
    return {};
}

// Fails when the widths cannot be read, for example when there is no BACKHIST. Otherwise the
// appender gets this store's connection name together with the flags set by the last Open or
// CreateTable.
THistoryStatus TSqlHistoryStore::BeginAppend(std::unique_ptr<IHistoryAppender> *Appender) {
    QMap<QString, int> Widths;
    bool Wide = false;
    if (THistoryStatus S = FieldWidths(&Widths, &Wide); !S) return S;
    *Appender = MakeHistoryAppender({Connection_, Widths, Wide, NameIndex_, DiscWritable_,
                                     ReasonWritable_, HistoryMachineName(Settings_), RunTable_,
                                     RunWritable_, VerifyWritable_});
    return {};
}

THistoryStatus TSqlHistoryStore::RunQuery(const THistorySql &Sql, THistoryRows *Rows) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    const QString Driver = Db.driverName();
    QSqlQuery Q(Db);
    // Forward-only, because the rows are read once, in order.
    Q.setForwardOnly(true);
    if (!ExecStatement(Q, Sql, Driver)) return THistoryStatus::Failed(EngineError(Q.lastError()));
    THistoryRows Out;
    const QSqlRecord Rec = Q.record();
    QList<bool> Dates;
    for (int I = 0; I < Rec.count(); ++I) {
        // Column names are kept in upper case, so THistoryRows::Column finds them in any case.
        Out.Columns << Rec.fieldName(I).toUpper();
        Dates << IsDateColumn(Rec.fieldName(I));
    }
    while (Q.next()) {
        QVariantList Row;
        Row.reserve(Rec.count());
        for (int I = 0; I < Rec.count(); ++I) {
            QVariant V = Q.value(I);
            if (Dates[I] && !V.isNull()) {
                if (Driver == SqliteDriver) {
                    // SQLite returns dates as text, and text that does not parse gives an invalid
                    // QDateTime.
                    V = QDateTime::fromString(V.toString(), Qt::ISODateWithMs);
                } else if (V.metaType() == QMetaType::fromType<QDateTime>()) {
                    // The session is in UTC: the driver hands the stored
                    // instant over; show it in local time.
                    QDateTime D = V.toDateTime();
                    // The driver's value is marked as UTC and then shown in local time.
                    D.setTimeSpec(Qt::UTC);
                    V = D.toLocalTime();
                }
            }
            Row << V;
        }
        Out.Rows << Row;
    }
    // An error while fetching fails the whole query, and *Rows is replaced only on success.
    if (Q.lastError().isValid()) return THistoryStatus::Failed(EngineError(Q.lastError()));
    *Rows = std::move(Out);
    return {};
}

THistoryStatus TSqlHistoryStore::Execute(const THistorySql &Sql, int *RowsAffected) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    const QString Driver = Db.driverName();
    QSqlQuery Q(Db);
    if (!ExecStatement(Q, Sql, Driver)) return THistoryStatus::Failed(EngineError(Q.lastError()));
    // RowsAffected may be null, in which case it is skipped. Qt reports -1 when the engine cannot
    // tell the count.
    if (RowsAffected) *RowsAffected = Q.numRowsAffected();
    return {};
}

} // namespace qb

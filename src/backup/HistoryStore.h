// The history store: every way the program touches the backup history.
//
// The history is one table, BACKHIST, in a named database.  Named databases
// are kept in the settings, each with its Qt SQL driver and connection
// parameters:
//
//   [Databases]
//   QuarnelBurn\Driver=QSQLITE
//   QuarnelBurn\Database=/home/alice/.local/share/QuarnelBurn/QuarnelBurn.db
//   Office\Driver=QPSQL
//   Office\Host=db.example.org
//   Office\Port=5432
//   Office\Database=backups
//
// The logic (logging, database setup, find and restore) is written against
// IHistoryStore; TSqlHistoryStore is the one on Qt SQL, with SQLite for the
// default database and PostgreSQL for a history several machines share.
//
// Values never go into SQL as text: every statement is prepared and its
// values are bound.  Dates are bound as date-times.  On PostgreSQL the
// session's time zone is UTC, so that machines in different zones sharing
// one history store the same instant the same way.
#pragma once

#include "SettingsStore.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

// ---- The table ---------------------------------------------------------------

enum class THistoryFieldType { VarChar, Char, DateTime, Integer, BigInt };

struct THistoryField {
    const char *Name;
    THistoryFieldType Type;
    int Size; // characters of a character field, else 0
};

inline const QString HistoryTableName = QStringLiteral("BACKHIST");

// The ten fields of BACKHIST in their order, as new tables get them: the
// whole of a Linux path (4096) and name (255) fits, and a size is 64 bits.
const QList<THistoryField> &HistoryFields();

// The widths the program's first tables had (FILE_NAME and FILE_PATH 64,
// FILE_SIZE 32 bits).  Such tables are still written, with values cut.
const QList<THistoryField> &OldHistoryFields();

// One row of BACKHIST.  FileDate is null for a reject row.
struct THistoryRow {
    QString FileName;
    QDateTime FileDate;
    int64_t FileSize = 0;
    QDateTime BackupDate;
    QString TestWrite = QStringLiteral("N");
    QString RejectedFile = QStringLiteral("N");
    QString DiskId;
    int SessionNo = 0;
    QString FilePath;
    QString ProjectName;
    // Why a reject row's file or folder was left out.  Not a field of
    // BACKHIST: it goes to the table of reasons (HistoryReasonTableName).
    QString Reason;
};

// One row of the table of verifications (HistoryVerifyTableName): a session
// read back after its burn, with one of the files that failed (or none).
struct THistoryVerifyRow {
    QString DiskId;
    int SessionNo = 0;
    QDateTime BackupDate; // the run, as its BACKHIST rows have it
    QDateTime Verified;   // when the session was read back
    int FilesChecked = 0;
    int FilesFailed = 0;
    QString FailedPath; // the local file it was written from; empty: none failed
    QString Failure;    // what became of it ("cannot be read (sector ...)")
};

// ---- Results -------------------------------------------------------------------

// Success, or the engine's text of what went wrong.
struct THistoryStatus {
    bool Ok = true;
    QString Error;
    static THistoryStatus Failed(QString Text) { return {false, std::move(Text)}; }
    explicit operator bool() const { return Ok; }
};

// A statement: its lines (joined with line breaks) and the values bound to
// its named placeholders (":name").
struct THistorySql {
    QStringList Lines;
    QList<QPair<QString, QVariant>> Values;
    QString Text() const { return Lines.join(QLatin1Char('\n')); }
};

// What a query returned: the column names as the statement named them and
// the rows.  Columns holding dates come back as QDateTime (local time).
struct THistoryRows {
    QStringList Columns;
    QList<QVariantList> Rows;
    int Count() const { return static_cast<int>(Rows.size()); }
    int Column(const QString &Name) const; // -1 when absent (case-insensitive)
    QVariant Value(int Row, const QString &Name) const;
};

// A message about one value that had to be cut to fit an old table.
using THistoryNote = std::function<void(const QString &)>;

// ---- Named databases --------------------------------------------------------------

struct THistoryDatabase {
    QString Name;
    QString Driver; // "QSQLITE" or "QPSQL"
    QString Host;
    int Port = 0;
    QString Database; // the file of an SQLite database, the database name on a server
};

// The named databases of the settings.
class THistoryDatabases {
public:
    explicit THistoryDatabases(TSettingsStore &Settings) : Settings_(Settings) {}
    QStringList Names() const;
    std::optional<THistoryDatabase> Find(const QString &Name) const;
    bool Save(const THistoryDatabase &Db);

private:
    TSettingsStore &Settings_;
};

inline const QString DefaultDatabaseName = QStringLiteral("QuarnelBurn");
inline const QString DefaultDatabaseFile = QStringLiteral("QuarnelBurn.db");

// ---- Machines -------------------------------------------------------------------------

// The table of backup discs beside BACKHIST, for a history that several
// machines share: the machine and the project each disc identity belongs
// to.  A disc is recorded when it is prepared and whenever a machine logs
// rows of a disc the table does not know yet (a first backup, a disc from
// before the table); the first machine stays.  BACKHIST keeps its ten
// fields: a row's machine is its disc's.
//
//   DISK_ID       VARCHAR(40), the key
//   MACHINE       VARCHAR(255)
//   PROJECT_NAME  VARCHAR(40)
//   RECORDED      TIMESTAMP, when the disc was recorded
inline const QString HistoryDiscTableName = QStringLiteral("BACKDISC");

// The table of reasons beside BACKHIST: why each file or folder a run left
// out was left out, keyed as its reject row (disc, session, run, path and
// name, with the values as BACKHIST holds them), written in the run's
// transaction with the rows.
//
//   DISK_ID       VARCHAR(40)
//   SESSION_NO    INTEGER
//   BACKUP_DATE   TIMESTAMP
//   FILE_PATH     VARCHAR(4096)
//   FILE_NAME     VARCHAR(255)
//   REASON        VARCHAR(1000)
inline const QString HistoryReasonTableName = QStringLiteral("BACKREASON");
constexpr int HistoryReasonWidth = 1000;

// The table of runs beside BACKHIST: one row a backup run (its BACKUP_DATE),
// with what the roll-back list says of it, so that the list reads a row a
// run instead of counting every row of the history.  The appenders keep it
// in the run's transaction, the trim removes the runs it removes, and a
// history from before it gets it, filled, in the one-time step
// (MakeIndexes).  The roll-back list counts in BACKHIST a run the table does
// not hold (rows a user without the right to the table logged).
//
//   BACKUP_DATE   TIMESTAMP, the key
//   PROJECT_NAME  VARCHAR(255), the least of the run's rows
//   FILES         BIGINT, rows neither left out nor of a test write
//   TESTS         BIGINT, rows of a test write
//   REJECTS       BIGINT, rows left out
inline const QString HistoryRunTableName = QStringLiteral("BACKRUN");

// The table of verifications beside BACKHIST: each session a run read back
// after its burn ("Verify after burn"), one row for every file that did not
// read back as written, or one row with no path when every file did.  The
// counts repeat on each row of a session, so that any row tells the whole.
// Written in the run's transaction with the rows, or kept in the journal
// with them when the database cannot take them.
//
//   DISK_ID        VARCHAR(40)
//   SESSION_NO     INTEGER
//   BACKUP_DATE    TIMESTAMP, the run (as its BACKHIST rows)
//   VERIFIED       TIMESTAMP, when the session was read back
//   FILES_CHECKED  INTEGER, files of the session read back
//   FILES_FAILED   INTEGER, of those: differ or cannot be read
//   FAILED_PATH    VARCHAR(4096), the local path of a file that failed
//   FAILURE        VARCHAR(1000), what became of it
inline const QString HistoryVerifyTableName = QStringLiteral("BACKVERIFY");
constexpr int HistoryFailureWidth = 1000;

// This machine's name in the history: the setting "Machine name", else the
// host name.
QString HistoryMachineName(TSettingsStore &Settings);

// ---- Indexes ---------------------------------------------------------------------------

// The indexes the searches use.  An exact name is found through
// BACKHIST_NAME (LOWER(FILE_NAME)), the roll-back list, a roll back and a
// trim through BACKHIST_BACKUP (BACKUP_DATE), and part of a name through
// BACKHIST_NAME_PARTS on PostgreSQL (pg_trgm's trigrams of LOWER(FILE_NAME))
// or HistoryNameIndex on SQLite.
struct THistoryIndexPlan {
    // What the one-time step (MakeIndexes) would make.
    QStringList Missing;
    // Set when searches for part of a name cannot have an index here: that
    // they will scan the whole table, why, and how to enable the index.
    QString ScanNote;
};

// How far the one-time step has come.
struct THistoryIndexProgress {
    QString Step;      // what it does now ("BACKHIST_NAME_PARTS: reading the table")
    int Permille = -1; // of the whole step; -1 when the engine does not say
};
using THistoryIndexReport = std::function<void(const THistoryIndexProgress &)>;

// ---- The store ------------------------------------------------------------------------

// Adds rows of one burn in one transaction.  A row the engine refuses is
// reported through Failed and left out; the others are kept.  Each engine
// has its own (HistoryAppender.h).
class IHistoryAppender {
public:
    virtual ~IHistoryAppender() = default;
    // Queues a row (rows are sent in batches).
    virtual void Append(const THistoryRow &Row) = 0;
    // Sends what is queued and commits.  Failed is called once per row the
    // engine refused, with the row and the engine's text.
    virtual THistoryStatus
    Commit(const std::function<void(const THistoryRow &, const QString &)> &Failed) = 0;
    // Values cut to fit the table's fields so far, one text each.
    virtual QStringList Cuts() const = 0;
    // What could not be recorded beside the rows (the machine of a disc),
    // one text each; the rows themselves are not held back by it.
    virtual QStringList Notes() const = 0;
    // The disc the burn wrote, recorded with this machine in the table of
    // backup discs in the burn's transaction unless the table knows it (a
    // prepared disc logs no rows).  The discs of appended rows are
    // recorded alike.
    virtual void AddDisc(const QString &DiskId, const QString &ProjectName) = 0;
    // What reading the burn's session back found, recorded in the table of
    // verifications in the burn's transaction.
    virtual void AddVerification(const THistoryVerifyRow &Row) = 0;
};

class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;

    // list database names
    virtual QStringList DatabaseNames() = 0;
    // add default database: a database file in Directory, with its table
    virtual THistoryStatus AddDefaultDatabase(const QString &Name, const QString &Directory) = 0;
    // open connection / close connection / is open.  An empty password
    // leaves the engine to its own means (libpq reads ~/.pgpass or
    // PGPASSFILE); the engine never prompts.
    virtual THistoryStatus Open(const QString &Database, const QString &UserName,
                                const QString &Password) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual QString DatabaseName() const = 0;
    // table exists / create table (on the open database)
    virtual THistoryStatus TableExists(const QString &Table, bool *Exists) = 0;
    virtual THistoryStatus CreateHistoryTable() = 0;
    // open updatable result + append row: the rows of one burn
    virtual THistoryStatus BeginAppend(std::unique_ptr<IHistoryAppender> *Appender) = 0;
    // run query / execute statement
    virtual THistoryStatus RunQuery(const THistorySql &Sql, THistoryRows *Rows) = 0;
    virtual THistoryStatus Execute(const THistorySql &Sql, int *RowsAffected = nullptr) = 0;
    // Whether the open database has the index of parts of names
    // (HistoryNameIndex) that a partial-match search can use.
    virtual bool HasNameIndex() const = 0;
    // Whether the engine's LOWER() and LIKE fold only A-Z (SQLite), so a
    // name with other letters that have a case is searched another way.
    virtual bool FoldsOnlyAscii() const = 0;
    // Whether parts of names are looked up by their runs of three
    // characters in an index the engine keeps itself (PostgreSQL's pg_trgm;
    // the statement need not name it).
    virtual bool PartsByTrigrams() const = 0;
    // Whether the open database has the table of backup discs, which names
    // the machine of a row.
    virtual bool HasDiscTable() const = 0;
    // Whether the open database has the table of reasons, which says why a
    // reject row was left out.
    virtual bool HasReasonTable() const = 0;
    // Whether the open database has the table of runs, which the roll-back
    // list reads.
    virtual bool HasRunTable() const = 0;
    // Whether the open database has the table of verifications and this
    // user may write it.
    virtual bool HasVerifyTable() const = 0;
    // What the open table lacks of the indexes the searches use (and of
    // the table of runs).
    virtual THistoryIndexPlan IndexPlan() = 0;
    // The one-time step that makes what IndexPlan lacks, reporting as it
    // goes.  Other machines go on logging meanwhile.
    virtual THistoryStatus MakeIndexes(const THistoryIndexReport &Report) = 0;
};

// The index of parts of names on SQLite: a full-text table of FILE_NAME cut
// into every run of three characters (the trigram tokenizer, which folds
// case), kept in step with BACKHIST by triggers.  BACKHIST itself keeps its
// ten fields; the index only lists rowids.  An SQLite built without FTS5 or
// before 3.34 searches by a plain scan.  (PostgreSQL's index of parts of
// names, BACKHIST_NAME_PARTS, serves the search's LIKE itself.)
inline const QString HistoryNameIndex = QStringLiteral("BACKHIST_NAMES");

class TSqlHistoryStore : public IHistoryStore {
public:
    explicit TSqlHistoryStore(TSettingsStore &Settings);
    ~TSqlHistoryStore() override;

    QStringList DatabaseNames() override;
    THistoryStatus AddDefaultDatabase(const QString &Name, const QString &Directory) override;
    THistoryStatus Open(const QString &Database, const QString &UserName,
                        const QString &Password) override;
    void Close() override;
    bool IsOpen() const override;
    QString DatabaseName() const override { return Database_; }
    THistoryStatus TableExists(const QString &Table, bool *Exists) override;
    THistoryStatus CreateHistoryTable() override;
    THistoryStatus BeginAppend(std::unique_ptr<IHistoryAppender> *Appender) override;
    THistoryStatus RunQuery(const THistorySql &Sql, THistoryRows *Rows) override;
    THistoryStatus Execute(const THistorySql &Sql, int *RowsAffected = nullptr) override;
    bool HasNameIndex() const override { return NameIndex_; }
    bool FoldsOnlyAscii() const override { return !IsPostgres(); }
    bool PartsByTrigrams() const override { return IsPostgres(); }
    bool HasDiscTable() const override { return DiscTable_; }
    bool HasReasonTable() const override { return ReasonTable_; }
    bool HasVerifyTable() const override { return VerifyWritable_; }
    bool HasRunTable() const override { return RunTable_; }
    THistoryIndexPlan IndexPlan() override;
    THistoryStatus MakeIndexes(const THistoryIndexReport &Report) override;
    // Stops MakeIndexes from another thread (it then fails, and leaves
    // nothing half made for the searches to trip over).
    void Interrupt();

    // The declared size of each character field of the open BACKHIST (field
    // name -> characters), and whether FILE_SIZE holds 64 bits.
    THistoryStatus FieldWidths(QMap<QString, int> *Widths, bool *WideSize);
    // The Qt SQL connection name (tests look at the engine through it).
    QString ConnectionName() const { return Connection_; }
    bool IsPostgres() const;

    // Creates BACKHIST with the given field list (the old widths, in tests
    // of tables made by the program's first versions).
    THistoryStatus CreateTable(const QList<THistoryField> &Fields);

    // How long a statement waits for a lock another connection holds
    // (SQLite's busy time-out, PostgreSQL's lock_timeout) before it fails:
    // a history that stays locked must not hold a backup run for good.
    static constexpr int BusyTimeoutMs = 5000;

    // SQLite: a database file that does not exist is not made by Open (a
    // history that has gone is reported, not replaced by an empty one).
    // Off for making a database (the default one, the setup window).
    bool OpenExistingOnly = false;

private:
    // On SQLite: makes the name index when BACKHIST has none (filling it
    // from the table), and fills it again when it no longer matches the
    // table's rowids (a VACUUM may renumber them).  Sets NameIndex_.
    void EnsureNameIndex();
    // Makes the tables beside BACKHIST (backup discs, reasons) where
    // BACKHIST is and they are not (a history from before them), also when
    // several machines open the history at once.  Sets DiscTable_,
    // DiscWritable_, ReasonTable_ and ReasonWritable_.
    void EnsureSideTables();
    // One of them: whether this user may read it (Read) and write it (Write)
    // after.
    void EnsureSideTable(const QString &Name, const QStringList &Create, bool *Read, bool *Write);
    // Whether this user may read (Read) and write (Write: add and change
    // rows) the existing table Name.
    void SideTableRights(const QString &Name, const QStringList &Write, bool *Read, bool *Writable);
    // Makes the table of runs where it is missing and fills it from
    // BACKHIST, in one transaction; with Replace, an existing one is filled
    // again (left from a history that was dropped).  Sets RunTable_ and
    // RunWritable_.
    THistoryStatus MakeRunTable(bool Replace);
    // The one-time step's part for the table of runs, where Plan lacks it.
    THistoryStatus MakeMissingRunTable(const THistoryIndexPlan &Plan,
                                       const THistoryIndexReport &Report);
    // Sets RunTable_ and RunWritable_ from the table of runs as it is.
    void FindRunTable();
    // PostgreSQL: whether this user may make tables beside BACKHIST.
    bool MayMakeTables();
    THistoryIndexPlan PostgresIndexPlan();
    THistoryStatus MakePostgresIndexes(const THistoryIndexReport &Report);
    THistoryStatus MakeSqliteIndexes(const THistoryIndexReport &Report);

    TSettingsStore &Settings_;
    QString Connection_;
    QString Database_;
    bool NameIndex_ = false;
    bool DiscTable_ = false;    // the table of discs is there and may be read
    bool DiscWritable_ = false; // ... and written
    bool ReasonTable_ = false, ReasonWritable_ = false; // the same of the reasons
    bool VerifyTable_ = false, VerifyWritable_ = false; // ... of the verifications
    bool RunTable_ = false, RunWritable_ = false;       // ... of the runs
    // What Interrupt stops: the engine's cancel of the running statement.
    std::mutex InterruptLock_;
    std::function<void()> Interrupt_;
    std::atomic<bool> Interrupted_ = false;
};

// A value as the engine takes it (dates to the form the engine compares).
QVariant HistoryBindValue(const QString &Driver, const QVariant &Value);

} // namespace qb

#include "HistoryStore.h"

#include "LocalClock.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <cstdio>
#include <utility>

namespace qb {

namespace {

const QString Sqlite = QStringLiteral("QSQLITE");
const QString Postgres = QStringLiteral("QPSQL");

// SQLite keeps dates as text in local time, fixed width
// ("yyyy-MM-ddTHH:mm:ss.zzz"), so that comparing texts compares instants.
// PostgreSQL gets them as text in UTC, the session's zone (see Open).

constexpr int StampLength = 23;

// The text of a date and time, made from its fields (QDateTime's own
// formatting costs microseconds a value).  Out holds StampLength chars.
void FormatStamp(char *Out, QDate D, QTime T, char Separator) {
    int Y = 0, M = 0, Dd = 0;
    D.getDate(&Y, &M, &Dd);
    Y = std::clamp(Y, 0, 9999);
    const auto Put = [&Out](int Value, int Digits) {
        for (int I = Digits - 1; I >= 0; --I, Value /= 10)
            Out[I] = static_cast<char>('0' + Value % 10);
        Out += Digits;
    };
    Put(Y, 4);
    *Out++ = '-';
    Put(M, 2);
    *Out++ = '-';
    Put(Dd, 2);
    *Out++ = Separator;
    Put(T.hour(), 2);
    *Out++ = ':';
    Put(T.minute(), 2);
    *Out++ = ':';
    Put(T.second(), 2);
    *Out++ = '.';
    Put(T.msec(), 3);
}

// A date as its engine keeps it.  Local date-times are converted through
// Clock, the others by arithmetic.
void EngineStamp(char *Out, const QDateTime &Value, bool Utc, TLocalClock &Clock) {
    QDate D;
    QTime T;
    if (Utc) {
        const QDateTime U = QDateTime::fromMSecsSinceEpoch(Clock.Instant(Value), Qt::UTC);
        FormatStamp(Out, U.date(), U.time(), ' ');
        return;
    }
    if (Value.timeSpec() == Qt::LocalTime) {
        D = Value.date();
        T = Value.time();
    } else {
        Clock.ToLocal(Value.toMSecsSinceEpoch(), &D, &T);
    }
    FormatStamp(Out, D, T, 'T');
}

QString EngineStamp(const QDateTime &Value, bool Utc) {
    TLocalClock Clock;
    char Buf[StampLength];
    EngineStamp(Buf, Value, Utc, Clock);
    return QString::fromLatin1(Buf, StampLength);
}

QString Group(const QString &Name) {
    return QStringLiteral("Databases/") + Name + QLatin1Char('/');
}

QString EngineError(const QSqlError &E) {
    QString T = E.text().trimmed();
    return T.isEmpty() ? QStringLiteral("unknown database error") : T;
}

bool IsDateColumn(const QString &Name) {
    return Name.compare(QLatin1String("FILE_DATE"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("BACKUP_DATE"), Qt::CaseInsensitive) == 0;
}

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
    return {};
}

// Cuts Value to Size characters (never inside a surrogate pair) and notes
// the cut.
QString Fit(const QString &Value, const char *Field, int Size, QStringList &Cuts) {
    if (Size <= 0 || Value.size() <= Size) return Value;
    // Characters, as the engines count them: code points.
    const QList<uint> Points = Value.toUcs4();
    if (Points.size() <= Size) return Value;
    const QString Cut =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(Points.constData()), Size);
    Cuts << QStringLiteral("%1 cut to %2 characters: %3")
                .arg(QLatin1String(Field))
                .arg(Size)
                .arg(Value);
    return Cut;
}

QVariant NullDate(const QString &Driver) {
    return Driver == Sqlite ? QVariant(QMetaType::fromType<QString>())
                            : QVariant(QMetaType::fromType<QDateTime>());
}

// A statement with values is prepared and bound; one without is sent as it
// is (PostgreSQL cannot prepare every kind of statement a user may run).
bool ExecStatement(QSqlQuery &Q, const THistorySql &Sql, const QString &Driver) {
    if (Sql.Values.isEmpty()) return Q.exec(Sql.Text());
    if (!Q.prepare(Sql.Text())) return false;
    for (const auto &[Name, Value] : Sql.Values)
        Q.bindValue(Name, HistoryBindValue(Driver, Value));
    return Q.exec();
}

using TRowFailed = std::function<void(const THistoryRow &, const QString &)>;

// The trigger that adds an inserted row's name to the name index.
const QString NameIndexAddTrigger =
    QStringLiteral("CREATE TRIGGER BACKHIST_NAMES_ADD AFTER INSERT ON BACKHIST BEGIN\n"
                   "    INSERT INTO BACKHIST_NAMES(rowid, FILE_NAME) "
                   "VALUES (new.rowid, new.FILE_NAME);\nEND");

// A column's text as UTF-8, in a buffer kept from row to row.  The rows of
// one burn share most of their texts (the folder of its files, the disc, the
// project), so a text the previous row had is not encoded again: the rows
// stay alive until the commit ends, so the same characters' address means
// the same text.
class TUtf8Column {
public:
    // False when Text is the previous row's, whose bytes are still there.
    bool Set(const QString &Text) {
        if (Set_ && Text.constData() == Last_ && Text.size() == LastSize_) return false;
        const size_t Need = static_cast<size_t>(Text.size()) * 3 + 1;
        if (Buf_.size() < Need) Buf_.resize(Need);
        Size_ = static_cast<int>(Encoder_.appendToBuffer(Buf_.data(), Text) - Buf_.data());
        Last_ = Text.constData();
        LastSize_ = Text.size();
        Set_ = true;
        return true;
    }
    const char *Data() const { return Buf_.data(); }
    int Size() const { return Size_; }

private:
    QStringEncoder Encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::vector<char> Buf_;
    int Size_ = 0;
    const QChar *Last_ = nullptr;
    qsizetype LastSize_ = 0;
    bool Set_ = false;
};

// Appends the bytes to a COPY text row: backslash, tab and line ends escaped.
void AppendCopyText(std::string &Out, const char *Data, int Size) {
    for (int I = 0; I < Size; ++I) {
        const char C = Data[I];
        switch (C) {
        case '\\':
            Out += "\\\\";
            break;
        case '\t':
            Out += "\\t";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        default:
            Out += C;
        }
    }
}

void AppendNumber(std::string &Out, int64_t Value) {
    char Buf[24];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
    Out.append(Buf, R.ptr);
}

const char *const InsertColumns = "FILE_NAME, FILE_DATE, FILE_SIZE, BACKUP_DATE, TEST_WRITE, "
                                  "REJECTED_FILE, DISK_ID, SESSION_NO, FILE_PATH, PROJECT_NAME";

class TSqlAppender : public IHistoryAppender {
public:
    TSqlAppender(QString Connection, QString Driver, const QMap<QString, int> &Widths,
                 bool WideSize, bool NameIndex)
        : Connection_(std::move(Connection)), Driver_(std::move(Driver)), WideSize_(WideSize),
          NameIndex_(NameIndex) {
        // The widths are looked up once: they are read for every row.
        for (int I = 0; I < static_cast<int>(std::size(Widths_)); ++I)
            Widths_[I] = Widths.value(QLatin1String(FittedFields[I]));
    }

    void Append(const THistoryRow &Row) override {
        THistoryRow R = Row;
        R.FileName = Fit(R.FileName, FittedFields[0], Widths_[0], Cuts_);
        R.FilePath = Fit(R.FilePath, FittedFields[1], Widths_[1], Cuts_);
        R.DiskId = Fit(R.DiskId, FittedFields[2], Widths_[2], Cuts_);
        R.ProjectName = Fit(R.ProjectName, FittedFields[3], Widths_[3], Cuts_);
        R.TestWrite = Fit(R.TestWrite, FittedFields[4], Widths_[4], Cuts_);
        R.RejectedFile = Fit(R.RejectedFile, FittedFields[5], Widths_[5], Cuts_);
        if (!WideSize_ && (R.FileSize > INT32_MAX || R.FileSize < INT32_MIN)) {
            Cuts_ << QStringLiteral("FILE_SIZE %1 of %2%3 stored as %4 (the table holds 32 bits)")
                         .arg(R.FileSize)
                         .arg(R.FilePath, R.FileName)
                         .arg(R.FileSize > 0 ? INT32_MAX : INT32_MIN);
            R.FileSize = R.FileSize > 0 ? INT32_MAX : INT32_MIN;
        }
        Pending_.append(std::move(R));
    }

    QStringList Cuts() const override { return Cuts_; }

    THistoryStatus Commit(const TRowFailed &Failed) override {
        QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
        if (!Db.isOpen()) return THistoryStatus::Failed(QStringLiteral("the database is not open"));
        const QVariant Handle = Db.driver()->handle();
        if (Driver_ == Sqlite && Handle.isValid() && qstrcmp(Handle.typeName(), "sqlite3*") == 0)
            return SqliteCommit(Db, *static_cast<sqlite3 *const *>(Handle.data()), Failed);
        // Qt names libpq's connection by its struct.
        if (Driver_ == Postgres && Handle.isValid() &&
            (qstrcmp(Handle.typeName(), "pg_conn*") == 0 ||
             qstrcmp(Handle.typeName(), "PGconn*") == 0))
            return PostgresCommit(Db, *static_cast<PGconn *const *>(Handle.data()), Failed);
        return BatchCommit(Db, Failed);
    }

private:
    // The character fields Append fits, in this order.
    static constexpr const char *FittedFields[] = {"FILE_NAME",    "FILE_PATH",  "DISK_ID",
                                                   "PROJECT_NAME", "TEST_WRITE", "REJECTED_FILE"};

    // SQLite through its own interface on Qt's connection: Qt's binding
    // costs about 2 us a value, which a run of 65,535 files cannot afford.
    // A refused row only undoes itself there, so no savepoint is needed.
    //
    // The name index writes what a statement added when the statement
    // ends: row by row through its trigger it would write 65,535 small
    // pieces and merge them.  So the trigger is set aside for the burn's
    // rows, which are indexed in one statement afterwards, and put back,
    // all in the burn's transaction (nobody else ever sees it missing).
    THistoryStatus SqliteCommit(QSqlDatabase &Db, sqlite3 *Lite, const TRowFailed &Failed) {
        const auto Exec = [Lite](const QString &Sql) {
            return sqlite3_exec(Lite, Sql.toUtf8().constData(), nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
        };
        // The write lock is taken at once, waiting the busy time-out for a
        // writer that holds it: a transaction that reads first and then
        // asks for it while another writer waits to commit gets "database
        // is locked" without any wait.
        if (!Exec(QStringLiteral("BEGIN IMMEDIATE")))
            return THistoryStatus::Failed(QString::fromUtf8(sqlite3_errmsg(Lite)));
        const auto Fail = [&](QString E = {}) {
            if (E.isEmpty()) E = QString::fromUtf8(sqlite3_errmsg(Lite));
            Db.rollback();
            return THistoryStatus::Failed(E);
        };
        // The name and date indexes of a long history take the new rows all
        // over their pages: a larger page cache keeps them in memory (64
        // MiB, as long as the connection lasts).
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
        if (!SqliteRows(Lite, InsertText(1), Failed, &RowsError)) return Fail(RowsError);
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

    // Errors of the database rather than of a row: every row after it
    // would fail alike.
    static bool DatabaseLost(int Rc) {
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

    // Inserts every pending row with Sql (ten placeholders in the table's
    // order); each refused row is reported and the others go on.  False
    // (and Error) when the statement cannot be prepared, or when SQLite has
    // given up the whole transaction (a full disc, an I/O error, no memory):
    // the rows after it would each be refused, or committed one by one
    // outside the burn's transaction.
    bool SqliteRows(sqlite3 *Lite, const QString &Sql, const TRowFailed &Failed, QString *Error) {
        sqlite3_stmt *St = nullptr;
        if (sqlite3_prepare_v2(Lite, Sql.toUtf8().constData(), -1, &St, nullptr) != SQLITE_OK) {
            *Error = QString::fromUtf8(sqlite3_errmsg(Lite));
            return false;
        }
        // The bytes stay in their buffers until the row is stepped, so
        // SQLite need not copy them; a text the previous row had keeps its
        // binding (a reset keeps bindings).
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

    // PostgreSQL: the rows go in one COPY on Qt's connection (an INSERT of
    // many rows through Qt's driver sends every value as text in an
    // EXECUTE, which the server parses again).  A COPY is all or nothing:
    // when the engine refuses one row, the burn is sent again row by row.
    THistoryStatus PostgresCommit(QSqlDatabase &Db, PGconn *Pg, const TRowFailed &Failed) {
        if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
        CopyState_.clear();
        CopyError_.clear();
        const bool Copied = CopyRows(Pg);
        if (!Copied && !RowRefused(CopyState_)) {
            // The database, not a row, said no: sent again row by row, every
            // row would wait and fail alike.
            Db.rollback();
            return THistoryStatus::Failed(CopyError_.isEmpty() ? EngineError(Db.lastError())
                                                               : CopyError_);
        }
        return CommitOrRetry(Db, Copied, Failed);
    }

    // Notes the state and text of a failed result of the COPY.
    void NoteCopyError(PGconn *Pg, const PGresult *R) {
        if (!CopyState_.isEmpty()) return;
        if (R) CopyState_ = QString::fromLatin1(PQresultErrorField(R, PG_DIAG_SQLSTATE));
        CopyError_ = QString::fromUtf8(R ? PQresultErrorMessage(R) : PQerrorMessage(Pg)).trimmed();
        if (CopyError_.isEmpty()) CopyError_ = QString::fromUtf8(PQerrorMessage(Pg)).trimmed();
    }

    bool CopyRows(PGconn *Pg) {
        const std::string Copy = std::string("COPY BACKHIST (") + InsertColumns + ") FROM STDIN";
        PGresult *Started = PQexec(Pg, Copy.c_str());
        const bool In = PQresultStatus(Started) == PGRES_COPY_IN;
        if (!In) NoteCopyError(Pg, Started);
        PQclear(Started);
        if (!In) return false;
        constexpr size_t Chunk = 1 << 20;
        std::string Buf;
        Buf.reserve(Chunk + 8192);
        TUtf8Column Texts[6];
        const auto Text = [&](int Index, const QString &V) {
            TUtf8Column &C = Texts[Index];
            C.Set(V);
            AppendCopyText(Buf, C.Data(), C.Size());
            Buf += '\t';
        };
        char Stamp[StampLength];
        TLocalClock Clock;
        bool Sent = true;
        for (const THistoryRow &R : std::as_const(Pending_)) {
            Text(0, R.FileName);
            if (R.FileDate.isValid()) {
                EngineStamp(Stamp, R.FileDate, true, Clock);
                Buf.append(Stamp, StampLength);
            } else {
                Buf += "\\N";
            }
            Buf += '\t';
            AppendNumber(Buf, R.FileSize);
            Buf += '\t';
            EngineStamp(Stamp, R.BackupDate, true, Clock);
            Buf.append(Stamp, StampLength);
            Buf += '\t';
            Text(1, R.TestWrite);
            Text(2, R.RejectedFile);
            Text(3, R.DiskId);
            AppendNumber(Buf, R.SessionNo);
            Buf += '\t';
            Text(4, R.FilePath);
            Text(5, R.ProjectName);
            Buf.back() = '\n';
            if (Buf.size() >= Chunk) {
                Sent = PQputCopyData(Pg, Buf.data(), static_cast<int>(Buf.size())) == 1;
                Buf.clear();
                if (!Sent) break;
            }
        }
        if (Sent && !Buf.empty())
            Sent = PQputCopyData(Pg, Buf.data(), static_cast<int>(Buf.size())) == 1;
        bool Done = PQputCopyEnd(Pg, Sent ? nullptr : "the rows could not be sent") == 1;
        while (PGresult *R = PQgetResult(Pg)) {
            if (PQresultStatus(R) != PGRES_COMMAND_OK) {
                Done = false;
                NoteCopyError(Pg, R);
            }
            PQclear(R);
        }
        if (!(Sent && Done)) NoteCopyError(Pg, nullptr);
        return Sent && Done;
    }

    // Any other engine: whole batches of rows per INSERT in one transaction.
    // A refused row makes some engines drop the transaction, so on a
    // failure the burn is sent again row by row, each behind a savepoint.
    THistoryStatus BatchCommit(QSqlDatabase &Db, const TRowFailed &Failed) {
        if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
        bool AllWent = true;
        {
            QSqlQuery Full(Db), Last(Db);
            int FullRows = -1, LastRows = -1;
            for (qsizetype I = 0; I < Pending_.size() && AllWent;
                 I += TSqlHistoryStore::BatchRows) {
                const int N = static_cast<int>(
                    std::min<qsizetype>(TSqlHistoryStore::BatchRows, Pending_.size() - I));
                const bool IsFull = N == TSqlHistoryStore::BatchRows;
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
        return CommitOrRetry(Db, AllWent, Failed);
    }

    // Ends the burn's transaction.
    THistoryStatus CommitPending(QSqlDatabase &Db) {
        Pending_.clear();
        if (Db.commit()) return {};
        const QString E = EngineError(Db.lastError());
        Db.rollback();
        return THistoryStatus::Failed(E);
    }

    // Ends a fast attempt: committed when every row went, else undone and
    // the rows sent one by one, each refusal reported.
    THistoryStatus CommitOrRetry(QSqlDatabase &Db, bool AllWent, const TRowFailed &Failed) {
        if (AllWent) return CommitPending(Db);
        Db.rollback();
        return RowByRow(Db, Failed);
    }

    static QString InsertText(int Rows) {
        QString S = QStringLiteral("INSERT INTO BACKHIST (") + QLatin1String(InsertColumns) +
                    QStringLiteral(") VALUES ");
        for (int K = 0; K < Rows; ++K) {
            if (K) S += QLatin1Char(',');
            S += QStringLiteral("(?,?,?,?,?,?,?,?,?,?)");
        }
        return S;
    }

    void Bind(QSqlQuery &Q, int K, const THistoryRow &R) const {
        const int B = K * 10;
        Q.bindValue(B + 0, R.FileName);
        Q.bindValue(B + 1, R.FileDate.isValid() ? HistoryBindValue(Driver_, R.FileDate)
                                                : NullDate(Driver_));
        Q.bindValue(B + 2, QVariant::fromValue<qlonglong>(R.FileSize));
        Q.bindValue(B + 3, HistoryBindValue(Driver_, R.BackupDate));
        Q.bindValue(B + 4, R.TestWrite);
        Q.bindValue(B + 5, R.RejectedFile);
        Q.bindValue(B + 6, R.DiskId);
        Q.bindValue(B + 7, R.SessionNo);
        Q.bindValue(B + 8, R.FilePath);
        Q.bindValue(B + 9, R.ProjectName);
    }

    THistoryStatus RowByRow(QSqlDatabase &Db, const TRowFailed &Failed) {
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
                if (!Mark.exec(QStringLiteral("SAVEPOINT QB_ROW"))) return Lost(Mark);
                Bind(Q, 0, R);
                if (Q.exec()) {
                    if (!Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_ROW"))) return Lost(Mark);
                    continue;
                }
                const QString E = EngineError(Q.lastError());
                // A lock that is not given, a full disc, a lost connection:
                // every row after this one would fail alike.
                if (Driver_ == Postgres && !RowRefused(Q.lastError().nativeErrorCode()))
                    return Lost(Q);
                if (!Mark.exec(QStringLiteral("ROLLBACK TO SAVEPOINT QB_ROW")) ||
                    !Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_ROW")))
                    return Lost(Mark);
                if (Failed) Failed(R, E);
            }
        }
        return CommitPending(Db);
    }

    // Whether a PostgreSQL error state (SQLSTATE) is about the row itself:
    // a value the table cannot take (22), a constraint (23), a trigger's
    // refusal (P0).  Anything else is the database's.
    static bool RowRefused(const QString &State) {
        return State.startsWith(QLatin1String("22")) || State.startsWith(QLatin1String("23")) ||
               State.startsWith(QLatin1String("P0"));
    }

    QString CopyState_, CopyError_;
    QString Connection_, Driver_;
    int Widths_[std::size(FittedFields)] = {};
    bool WideSize_;
    bool NameIndex_;
    QList<THistoryRow> Pending_;
    QStringList Cuts_;
};

} // namespace

// ---- The table ----------------------------------------------------------------

const QList<THistoryField> &HistoryFields() {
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
    static const QList<THistoryField> Fields = [] {
        QList<THistoryField> F = HistoryFields();
        F[0].Size = 64;
        F[2].Type = THistoryFieldType::Integer;
        F[8].Size = 64;
        return F;
    }();
    return Fields;
}

int THistoryRows::Column(const QString &Name) const {
    for (int I = 0; I < Columns.size(); ++I)
        if (Columns[I].compare(Name, Qt::CaseInsensitive) == 0) return I;
    return -1;
}

QVariant THistoryRows::Value(int Row, const QString &Name) const {
    const int C = Column(Name);
    if (C < 0 || Row < 0 || Row >= Rows.size()) return {};
    return Rows[Row].value(C);
}

QVariant HistoryBindValue(const QString &Driver, const QVariant &Value) {
    if (Value.metaType() != QMetaType::fromType<QDateTime>()) return Value;
    if (Value.isNull()) return NullDate(Driver);
    const QDateTime D = Value.toDateTime();
    return EngineStamp(D, Driver == Postgres);
}

// ---- Named databases --------------------------------------------------------------

QStringList THistoryDatabases::Names() const {
    QSettings &S = Settings_.Raw();
    S.beginGroup(QStringLiteral("Databases"));
    QStringList N = S.childGroups();
    S.endGroup();
    return N;
}

std::optional<THistoryDatabase> THistoryDatabases::Find(const QString &Name) const {
    if (Name.isEmpty() || !Names().contains(Name)) return std::nullopt;
    THistoryDatabase D;
    D.Name = Name;
    D.Driver = Settings_.ReadString(Group(Name) + "Driver");
    D.Host = Settings_.ReadString(Group(Name) + "Host");
    D.Port = Settings_.ReadInt(Group(Name) + "Port", 0);
    D.Database = Settings_.ReadString(Group(Name) + "Database");
    return D;
}

bool THistoryDatabases::Save(const THistoryDatabase &D) {
    bool Ok = Settings_.WriteString(Group(D.Name) + "Driver", D.Driver) &&
              Settings_.WriteString(Group(D.Name) + "Database", D.Database);
    if (!D.Host.isEmpty()) Ok = Ok && Settings_.WriteString(Group(D.Name) + "Host", D.Host);
    if (D.Port) Ok = Ok && Settings_.WriteInt(Group(D.Name) + "Port", D.Port);
    return Ok;
}

// ---- The store ------------------------------------------------------------------------

TSqlHistoryStore::TSqlHistoryStore(TSettingsStore &Settings) : Settings_(Settings) {
    static QAtomicInt Counter;
    Connection_ = QStringLiteral("qb-history-%1").arg(Counter.fetchAndAddRelaxed(1));
}

TSqlHistoryStore::~TSqlHistoryStore() {
    Close();
}

QStringList TSqlHistoryStore::DatabaseNames() {
    return THistoryDatabases(Settings_).Names();
}

THistoryStatus TSqlHistoryStore::AddDefaultDatabase(const QString &Name, const QString &Directory) {
    THistoryDatabase D;
    D.Name = Name;
    D.Driver = Sqlite;
    D.Database = QDir(Directory).filePath(DefaultDatabaseFile);
    if (!QDir().mkpath(Directory))
        return THistoryStatus::Failed(QStringLiteral("Cannot create ") + Directory);
    if (!THistoryDatabases(Settings_).Save(D))
        return THistoryStatus::Failed(QStringLiteral("Cannot write the settings"));
    // The default database gets its table at once, so that the first
    // backup after the first start is logged.
    TSqlHistoryStore Scratch(Settings_);
    if (THistoryStatus S = Scratch.Open(Name, {}, {}); !S) return S;
    bool Exists = false;
    if (THistoryStatus S = Scratch.TableExists(HistoryTableName, &Exists); !S) return S;
    return Exists ? THistoryStatus{} : Scratch.CreateHistoryTable();
}

bool TSqlHistoryStore::IsPostgres() const {
    return QSqlDatabase::database(Connection_, false).driverName() == Postgres;
}

THistoryStatus TSqlHistoryStore::Open(const QString &Database, const QString &UserName,
                                      const QString &Password) {
    Close();
    const auto Def = THistoryDatabases(Settings_).Find(Database);
    if (!Def)
        return THistoryStatus::Failed(QStringLiteral("The database ") + Database +
                                      QStringLiteral(" is not set up"));
    if (!QSqlDatabase::isDriverAvailable(Def->Driver))
        return THistoryStatus::Failed(QStringLiteral("No database driver ") + Def->Driver);
    if (Def->Driver == Sqlite && OpenExistingOnly && !QFileInfo::exists(Def->Database))
        return THistoryStatus::Failed(QStringLiteral("The database file ") + Def->Database +
                                      QStringLiteral(" does not exist"));
    QString Error;
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(Def->Driver, Connection_);
        Db.setDatabaseName(Def->Database);
        if (Def->Driver == Sqlite) {
            Db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        } else {
            if (!Def->Host.isEmpty()) Db.setHostName(Def->Host);
            if (Def->Port) Db.setPort(Def->Port);
            Db.setConnectOptions(QStringLiteral("connect_timeout=10"));
        }
        if (!UserName.isEmpty()) Db.setUserName(UserName);
        if (!Password.isEmpty()) Db.setPassword(Password);
        if (Db.open()) {
            if (Def->Driver == Postgres) {
                QSqlQuery Q(Db);
                if (!Q.exec(QStringLiteral("SET TIME ZONE 'UTC'")) ||
                    !Q.exec(QStringLiteral("SET lock_timeout = %1").arg(BusyTimeoutMs)))
                    Error = EngineError(Q.lastError());
            }
        } else {
            Error = EngineError(Db.lastError());
        }
        // Nothing of the password stays in the connection's settings once
        // it is open (the engine's session keeps what it needs).
        Db.setPassword(QString());
        if (!Error.isEmpty()) Db.close();
    }
    if (!Error.isEmpty()) {
        QSqlDatabase::removeDatabase(Connection_);
        return THistoryStatus::Failed(Error);
    }
    Database_ = Database;
    EnsureNameIndex();
    return {};
}

void TSqlHistoryStore::Close() {
    if (!QSqlDatabase::contains(Connection_)) return;
    {
        QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
        Db.close();
    }
    QSqlDatabase::removeDatabase(Connection_);
    Database_.clear();
    NameIndex_ = false;
}

bool TSqlHistoryStore::IsOpen() const {
    return QSqlDatabase::contains(Connection_) &&
           QSqlDatabase::database(Connection_, false).isOpen();
}

THistoryStatus TSqlHistoryStore::TableExists(const QString &Table, bool *Exists) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    *Exists = false;
    const QStringList Tables = Db.tables(QSql::Tables);
    if (Db.lastError().isValid()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    for (const QString &T : Tables)
        if (T.compare(Table, Qt::CaseInsensitive) == 0) *Exists = true;
    return {};
}

THistoryStatus TSqlHistoryStore::CreateHistoryTable() {
    return CreateTable(HistoryFields());
}

THistoryStatus TSqlHistoryStore::CreateTable(const QList<THistoryField> &Fields) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    QStringList Columns;
    for (const THistoryField &F : Fields)
        Columns << QStringLiteral("    %1 %2").arg(QLatin1String(F.Name), TypeName(F));
    // No key: a backup may log the same file twice.  The indexes serve the
    // exact-name search, the roll-back list and the trim.
    const QStringList Statements = {
        QStringLiteral("CREATE TABLE BACKHIST (\n") + Columns.join(QStringLiteral(",\n")) +
            QStringLiteral("\n)"),
        QStringLiteral("CREATE INDEX BACKHIST_NAME ON BACKHIST (LOWER(FILE_NAME))"),
        QStringLiteral("CREATE INDEX BACKHIST_BACKUP ON BACKHIST (BACKUP_DATE)"),
    };
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    for (const QString &S : Statements) {
        QSqlQuery Q(Db);
        if (!Q.exec(S)) {
            const QString E = EngineError(Q.lastError());
            Q.finish();
            Db.rollback();
            return THistoryStatus::Failed(E);
        }
    }
    if (!Db.commit()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    EnsureNameIndex();
    return {};
}

void TSqlHistoryStore::EnsureNameIndex() {
    NameIndex_ = false;
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    if (!Db.isOpen() || Db.driverName() != Sqlite) return;
    QSqlQuery Q(Db);
    const auto One = [&Q](const QString &Sql) {
        return Q.exec(Sql) && Q.next() ? Q.value(0) : QVariant();
    };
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
        Indexed = Triggers.toInt() == 3;
    }
    if (Indexed) {
        // The index names rows by rowid: both ends agree unless the table's
        // rows were renumbered behind the triggers' back.
        const QVariant Table = One(QStringLiteral("SELECT MAX(rowid) FROM BACKHIST"));
        Q.finish();
        const QVariant Index = One(QStringLiteral("SELECT MAX(id) FROM BACKHIST_NAMES_docsize"));
        Q.finish();
        if (Table.toLongLong() == Index.toLongLong() && Table.isNull() == Index.isNull()) {
            NameIndex_ = true;
            return;
        }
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
    if (!Db.transaction()) return;
    for (const QString &S : Statements)
        if (!Q.exec(S)) {
            Q.finish();
            Db.rollback();
            return;
        }
    Q.finish();
    NameIndex_ = Db.commit();
    if (!NameIndex_) Db.rollback();
}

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
            if (Name == QLatin1String("FILE_SIZE"))
                *WideSize = !Type.contains(QLatin1String("INT"), Qt::CaseInsensitive) ||
                            Type.contains(QLatin1String("BIG"), Qt::CaseInsensitive);
        }
    }
    if (!Found) return THistoryStatus::Failed(QStringLiteral("The table BACKHIST does not exist"));
    return {};
}

THistoryStatus TSqlHistoryStore::BeginAppend(std::unique_ptr<IHistoryAppender> *Appender) {
    QMap<QString, int> Widths;
    bool Wide = false;
    if (THistoryStatus S = FieldWidths(&Widths, &Wide); !S) return S;
    *Appender = std::make_unique<TSqlAppender>(
        Connection_, QSqlDatabase::database(Connection_, false).driverName(), Widths, Wide,
        NameIndex_);
    return {};
}

THistoryStatus TSqlHistoryStore::RunQuery(const THistorySql &Sql, THistoryRows *Rows) {
    if (!IsOpen()) return THistoryStatus::Failed(QStringLiteral("The database is not open"));
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    const QString Driver = Db.driverName();
    QSqlQuery Q(Db);
    Q.setForwardOnly(true);
    if (!ExecStatement(Q, Sql, Driver)) return THistoryStatus::Failed(EngineError(Q.lastError()));
    THistoryRows Out;
    const QSqlRecord Rec = Q.record();
    QList<bool> Dates;
    for (int I = 0; I < Rec.count(); ++I) {
        Out.Columns << Rec.fieldName(I).toUpper();
        Dates << IsDateColumn(Rec.fieldName(I));
    }
    while (Q.next()) {
        QVariantList Row;
        Row.reserve(Rec.count());
        for (int I = 0; I < Rec.count(); ++I) {
            QVariant V = Q.value(I);
            if (Dates[I] && !V.isNull()) {
                if (Driver == Sqlite) {
                    V = QDateTime::fromString(V.toString(), Qt::ISODateWithMs);
                } else if (V.metaType() == QMetaType::fromType<QDateTime>()) {
                    // The session is in UTC: the driver hands the stored
                    // instant over; show it in local time.
                    QDateTime D = V.toDateTime();
                    D.setTimeSpec(Qt::UTC);
                    V = D.toLocalTime();
                }
            }
            Row << V;
        }
        Out.Rows << Row;
    }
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
    if (RowsAffected) *RowsAffected = Q.numRowsAffected();
    return {};
}

} // namespace qb

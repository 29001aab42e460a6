/*
 * Writes the pending history rows to PostgreSQL with one COPY FROM STDIN, sent over libpq's
 * connection beneath Qt's and inside a Qt transaction. CommitOn opens the transaction, clears the
 * noted error and calls CopyRows, which builds tab-separated text rows in a buffer, sends them in
 * chunks of about 1 MiB and ends the COPY. A failure whose SQLSTATE RowRefused counts as a row's
 * goes to CommitOrRetry, which undoes the COPY and retries row by row. Any other failure rolls
 * back and returns the noted message. NoteCopyError keeps the first error only, so the calls must
 * clear it before each COPY.
 */
#include "HistoryAppenderPostgres.h"

#include "HistoryValues.h"

#include <libpq-fe.h>

#include <charconv>
#include <utility>

namespace qb {

namespace {

// Appends the bytes to a COPY text row: backslash, tab and line ends escaped.
void AppendCopyText(std::string &Out, const char *Data, int Size) {
    // Only these four bytes are escaped, and everything else is copied as it is. Bytes of
    // multi-byte UTF-8 characters have their high bit set and so never match. For example, the
    // three bytes a, tab, b become the four bytes a, backslash, t, b.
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

// The 24 chars hold any int64, the longest being the 20 of the most negative value, so to_chars
// cannot run out of room and R.ptr always ends the digits. For example, -42 appends the three
// characters "-42".
void AppendNumber(std::string &Out, int64_t Value) {
    char Buf[24];
    const auto R = std::to_chars(Buf, Buf + sizeof Buf, Value);
    Out.append(Buf, R.ptr);
}

} // namespace

TPostgresAppender::TPostgresAppender(const THistoryAppendTarget &Target)
    : TQtBatchAppender(Target, PostgresDriver) {}

PGconn *TPostgresAppender::Native(const QSqlDatabase &Db) {
    // Qt names libpq's connection by its struct.
    return static_cast<PGconn *>(NativeHandle(Db, {"pg_conn*", "PGconn*"}));
}

THistoryStatus TPostgresAppender::CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) {
    PGconn *Pg = Native(Db);
    if (!Pg) return THistoryStatus::Failed(QStringLiteral("the database is not open"));
    if (!Db.transaction()) return THistoryStatus::Failed(EngineError(Db.lastError()));
    // NoteCopyError keeps only the first error, so both fields must be empty before each COPY or
    // an earlier commit's error would win.
    CopyState_.clear();
    CopyError_.clear();
    const bool Copied = CopyRows(Pg);
    // A failed COPY whose state is a row's goes on with Copied false, so CommitOrRetry rolls back
    // and retries row by row. A successful COPY goes on with true and is committed.
    if (!Copied && !RowRefused(CopyState_)) {
        // The database, not a row, said no: sent again row by row, every
        // row would wait and fail alike.
        Db.rollback();
        // CopyError_ is empty only when no error was noted, as when Qt's transaction began but
        // libpq said nothing.
        return THistoryStatus::Failed(CopyError_.isEmpty() ? EngineError(Db.lastError())
                                                           : CopyError_);
    }
    return CommitOrRetry(Db, Copied, Failed);
}

void TPostgresAppender::NoteCopyError(PGconn *Pg, const PGresult *R) {
    // Later results of the same failure do not overwrite the first one. This covers the extra
    // results drained after it and the call with no result at the end of CopyRows.
    if (!CopyState_.isEmpty()) return;
    // Only a result carries a SQLSTATE. A failure noted from the connection alone leaves the state
    // empty, which RowRefused takes as the database's, so the whole burn fails.
    if (R) CopyState_ = QString::fromLatin1(PQresultErrorField(R, PG_DIAG_SQLSTATE));
    CopyError_ = QString::fromUtf8(R ? PQresultErrorMessage(R) : PQerrorMessage(Pg)).trimmed();
    // A result with an empty message falls back to the connection's message.
    if (CopyError_.isEmpty()) CopyError_ = QString::fromUtf8(PQerrorMessage(Pg)).trimmed();
}

bool TPostgresAppender::CopyRows(PGconn *Pg) {
    // Each row below writes its ten fields in the order of InsertColumns: name, file date, size,
    // backup date, test write, rejected, disc id, session, path and project.
    const std::string Copy = std::string("COPY BACKHIST (") + InsertColumns + ") FROM STDIN";
    PGresult *Started = PQexec(Pg, Copy.c_str());
    // Any status but PGRES_COPY_IN means the server never entered copy mode. The result is freed
    // on both paths before returning.
    const bool In = PQresultStatus(Started) == PGRES_COPY_IN;
    if (!In) NoteCopyError(Pg, Started);
    PQclear(Started);
    if (!In) return false;
    // The extra 8 KiB of room takes the row that crosses the 1 MiB mark, as long as that row stays
    // under 8 KiB.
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
        // \N is COPY text's null marker, so an invalid file date is stored as NULL.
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
        // Every row ends with a Text call, whose trailing tab is turned into the row's newline. A
        // row ending in any other field would lose its last byte here.
        Buf.back() = '\n';
        // PQputCopyData returns 1 once the data is queued. After the first failure no more is sent
        // and the loop stops.
        if (Buf.size() >= Chunk) {
            Sent = PQputCopyData(Pg, Buf.data(), static_cast<int>(Buf.size())) == 1;
            Buf.clear();
            if (!Sent) break;
        }
    }
    if (Sent && !Buf.empty())
        Sent = PQputCopyData(Pg, Buf.data(), static_cast<int>(Buf.size())) == 1;
    // Ending with an error message makes the server abort the COPY, so none of the rows already
    // sent are kept.
    bool Done = PQputCopyEnd(Pg, Sent ? nullptr : "the rows could not be sent") == 1;
    // All results are drained until null. Any result that is not PGRES_COMMAND_OK, such as a
    // refused row's constraint violation, marks the COPY failed and notes its state.
    while (PGresult *R = PQgetResult(Pg)) {
        if (PQresultStatus(R) != PGRES_COMMAND_OK) {
            Done = false;
            NoteCopyError(Pg, R);
        }
        PQclear(R);
    }
    // When no result was noted, this takes the connection's message and leaves the state empty.
    if (!(Sent && Done)) NoteCopyError(Pg, nullptr);
    return Sent && Done;
}

} // namespace qb

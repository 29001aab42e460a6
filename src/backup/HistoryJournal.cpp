/*
 * Keeps history rows that could not reach the database in a text file beside it, one file per
 * database, and writes them into the history later. Add appends a batch (a batch line with its
 * reason, row and verify lines, then an end line with the row count) under a lock file and syncs
 * it to disc. Read parses the file back, keeping only batches whose end line arrived with a
 * matching count and noting the rest. Replace rewrites the file with what is left, or removes it.
 * ReplayHistoryJournal ties these together under the same lock: it reads the batches, asks the
 * store which rows of the same disc sessions it holds already, sends the others through one
 * appender, and leaves refused or unwritten rows in the journal.
 */
#include "HistoryJournal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <optional>

#include <unistd.h>

namespace qb {

namespace {

// The first line of every journal; Read refuses any file whose first line differs.
const QByteArray Header = QByteArrayLiteral("QuarnelBurn history journal 1");
// How long Add and ReplayHistoryJournal wait for another process's lock, in milliseconds.
constexpr int LockWaitMs = 60000;
// The widths of the first tables: a value cut to them still names its row.
constexpr int OldTextWidth = 64;

void AppendEscaped(QByteArray &Out, const QString &S) {
    const qsizetype N = S.size();
    for (qsizetype I = 0; I < N; ++I) {
        const QChar C = S[I];
        const char16_t U = C.unicode();
        if (U == u'\\') {
            Out += "\\\\";
        } else if (U == u'\t') {
            Out += "\\t";
        } else if (U == u'\n') {
            Out += "\\n";
        } else if (U == u'\r') {
            Out += "\\r";
        } else if (C.isHighSurrogate() && I + 1 < N && S[I + 1].isLowSurrogate()) {
            Out += QStringView(S).mid(I, 2).toUtf8();
            ++I;
        } else if (U < 0x20 || U == 0x7F || (U >= 0x80 && U <= 0x9F) || U == 0x2028 ||
                   U == 0x2029 || C.isSurrogate()) {
            Out += QStringLiteral("\\u%1").arg(int(U), 4, 16, QLatin1Char('0')).toLatin1();
        } else {
            Out += QStringView(&C, 1).toUtf8();
        }
    }
}

// The text of an escaped field; false when an escape is malformed.
bool Unescape(QByteArrayView In, QString *Out) {
    // Plain runs between escapes are decoded whole, so a multi-byte UTF-8 sequence is never cut in
    // two.
    Out->clear();
    qsizetype Plain = 0; // start of the bytes not yet decoded
    for (qsizetype I = 0; I < In.size(); ++I) {
        if (In[I] != '\\') continue;
        *Out += QString::fromUtf8(In.sliced(Plain, I - Plain));
        // A backslash as the last byte has nothing to escape.
        if (I + 1 >= In.size()) return false;
        const char E = In[I + 1];
        if (E == '\\') {
            *Out += QLatin1Char('\\');
        } else if (E == 't') {
            *Out += QLatin1Char('\t');
        } else if (E == 'n') {
            *Out += QLatin1Char('\n');
        } else if (E == 'r') {
            *Out += QLatin1Char('\r');
        } else if (E == 'u' && I + 5 < In.size()) {
            bool Ok = false;
            // The four hex digits sit at I+2 to I+5; "001b", for example, gives 27.
            const uint Code = In.sliced(I + 2, 4).toByteArray().toUInt(&Ok, 16);
            if (!Ok) return false;
            *Out += QChar(char16_t(Code));
            // Skips the hex digits here and the escape letter below, so Plain lands on the first
            // byte after the escape.
            I += 4;
        } else {
            return false;
        }
        ++I;
        Plain = I + 1;
    }
    *Out += QString::fromUtf8(In.sliced(Plain));
    return true;
}

// Dates travel as milliseconds since the epoch; an invalid date is written as "-" so that
// ParseDate gives it back as invalid.
void AppendDate(QByteArray &Out, const QDateTime &D) {
    if (D.isValid())
        Out += QByteArray::number(D.toMSecsSinceEpoch());
    else
        Out += '-';
}

bool ParseDate(QByteArrayView In, QDateTime *Out) {
    if (In == "-") {
        *Out = QDateTime();
        return true;
    }
    bool Ok = false;
    const qint64 Ms = In.toByteArray().toLongLong(&Ok);
    if (Ok) *Out = QDateTime::fromMSecsSinceEpoch(Ms);
    return Ok;
}

// The field order fixes the indexes ParseRow reads: 0 kind, 1 name, 2 file date, 3 size, 4 backup
// date, 5 test write, 6 rejected, 7 disc id, 8 session, 9 path, 10 project, and 11 the reason when
// there is one.
QByteArray RowLine(const THistoryRow &R) {
    QByteArray L = "row\t";
    AppendEscaped(L, R.FileName);
    L += '\t';
    AppendDate(L, R.FileDate);
    L += '\t';
    L += QByteArray::number(qint64(R.FileSize));
    L += '\t';
    AppendDate(L, R.BackupDate);
    L += '\t';
    AppendEscaped(L, R.TestWrite);
    L += '\t';
    AppendEscaped(L, R.RejectedFile);
    L += '\t';
    AppendEscaped(L, R.DiskId);
    L += '\t';
    L += QByteArray::number(R.SessionNo);
    L += '\t';
    AppendEscaped(L, R.FilePath);
    L += '\t';
    AppendEscaped(L, R.ProjectName);
    // Why a reject row was left out, where it says (a field of its own at
    // the end, which a row without it does not have).
    if (!R.Reason.isEmpty()) {
        // An empty reason leaves the line at 11 fields, and ParseRow then clears Reason.
        L += '\t';
        AppendEscaped(L, R.Reason);
    }
    L += '\n';
    return L;
}

bool ParseRow(const QList<QByteArrayView> &F, THistoryRow *R) {
    // Eleven or twelve fields, as RowLine writes them without and with a reason.
    if (F.size() != 11 && F.size() != 12) return false;
    bool Ok = Unescape(F[1], &R->FileName) && ParseDate(F[2], &R->FileDate) &&
              ParseDate(F[4], &R->BackupDate) && Unescape(F[5], &R->TestWrite) &&
              Unescape(F[6], &R->RejectedFile) && Unescape(F[7], &R->DiskId) &&
              Unescape(F[9], &R->FilePath) && Unescape(F[10], &R->ProjectName);
    if (F.size() == 12)
        Ok = Ok && Unescape(F[11], &R->Reason);
    else
        R->Reason.clear();
    // Size and session must both parse as numbers; "" or "12a" makes the whole row fail.
    bool SizeOk = false, SessionOk = false;
    R->FileSize = F[3].toByteArray().toLongLong(&SizeOk);
    R->SessionNo = F[8].toByteArray().toInt(&SessionOk);
    return Ok && SizeOk && SessionOk;
}

// Nine fields: kind, disc, session, backup date, verified date, files checked, files failed,
// failed path and failure. This is the count ParseVerify requires.
QByteArray VerifyLine(const THistoryVerifyRow &R) {
    QByteArray L = "verify\t";
    AppendEscaped(L, R.DiskId);
    L += '\t' + QByteArray::number(R.SessionNo) + '\t';
    AppendDate(L, R.BackupDate);
    L += '\t';
    AppendDate(L, R.Verified);
    L +=
        '\t' + QByteArray::number(R.FilesChecked) + '\t' + QByteArray::number(R.FilesFailed) + '\t';
    AppendEscaped(L, R.FailedPath);
    L += '\t';
    AppendEscaped(L, R.Failure);
    L += '\n';
    return L;
}

bool ParseVerify(const QList<QByteArrayView> &F, THistoryVerifyRow *R) {
    if (F.size() != 9) return false;
    bool SessionOk = false, CheckedOk = false, FailedOk = false;
    R->SessionNo = F[2].toByteArray().toInt(&SessionOk);
    R->FilesChecked = F[5].toByteArray().toInt(&CheckedOk);
    R->FilesFailed = F[6].toByteArray().toInt(&FailedOk);
    return Unescape(F[1], &R->DiskId) && ParseDate(F[3], &R->BackupDate) &&
           ParseDate(F[4], &R->Verified) && Unescape(F[7], &R->FailedPath) &&
           Unescape(F[8], &R->Failure) && SessionOk && CheckedOk && FailedOk;
}

// Splits on every tab, so an empty line gives one empty field and F2.first() in Read always
// exists; "a\t" gives "a" and "".
QList<QByteArrayView> Fields(QByteArrayView Line) {
    QList<QByteArrayView> Out;
    qsizetype Start = 0;
    for (qsizetype I = 0; I <= Line.size(); ++I)
        if (I == Line.size() || Line[I] == '\t') {
            Out << Line.sliced(Start, I - Start);
            Start = I + 1;
        }
    return Out;
}

// Texts are cut to their field's width when a table is narrower than the
// value (the first tables: 64 for names and folders; 40 for disc ids).
bool SameText(const QString &Stored, const QString &Kept, int Width) {
    // Equal texts match. Otherwise the stored text must be exactly Width long and a prefix of a
    // longer kept one: with width 40, a 45-character disc id stored as its first 40 characters
    // still matches.
    if (Stored == Kept) return true;
    return Stored.size() == Width && Kept.size() > Width && Kept.startsWith(Stored);
}

bool RealWrittenRow(const THistoryRow &R) {
    // Rows flagged "Y" as rejected or as test writes are not real writes; any other value, empty
    // included, counts as written.
    return R.RejectedFile != QLatin1String("Y") && R.TestWrite != QLatin1String("Y");
}

// The key a stored row is found by: rows of one session that may match.
QString LookupKey(const THistoryRow &R) {
    // Cut to OldTextWidth so that a value shortened by a narrow table and the full value in the
    // journal fall under one key. Disc and session are not in the key; SameHistoryRecord checks
    // them among the rows under it.
    return R.RejectedFile + QLatin1Char('|') + R.TestWrite + QLatin1Char('|') +
           R.FilePath.left(OldTextWidth) + QLatin1Char('|') + R.FileName.left(OldTextWidth);
}

// Holds "<journal>.lock" for its own lifetime. Add and ReplayHistoryJournal both take it, so an
// append from one process never interleaves with a replay in another.
class TJournalLock {
public:
    explicit TJournalLock(const QString &Path) : Lock_(Path + QStringLiteral(".lock")) {
        Lock_.setStaleLockTime(0); // a lock whose process has gone is taken over
        // Waits up to LockWaitMs; when that fails, Locked_ stays false and Why tells which error
        // stopped it.
        Locked_ = Lock_.tryLock(LockWaitMs);
    }
    bool Locked() const { return Locked_; }
    QString Why() const {
        return Lock_.error() == QLockFile::LockFailedError
                   ? QStringLiteral("another run of the program holds its lock")
                   : QStringLiteral("its lock file cannot be made");
    }

private:
    QLockFile Lock_;
    bool Locked_ = false;
};

// "1 row" or "N rows", for the notes and log lines.
QString Rows(int N) {
    return N == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(N);
}

} // namespace

// The journal is Folder/<encoded database name>.history-journal.
THistoryJournal::THistoryJournal(const QString &Folder, const QString &Database)
    : Path_(QDir(Folder).filePath(FileNameFor(Database))) {}

// Every byte outside the unreserved set is percent-encoded, except spaces; "a/b" becomes
// "a%2Fb.history-journal".
QString THistoryJournal::FileNameFor(const QString &Database) {
    // A database's name may hold any character; the file's name must not
    // leave the folder.
    return QString::fromLatin1(QUrl::toPercentEncoding(Database, " ")) +
           QStringLiteral(".history-journal");
}

bool THistoryJournal::Exists() const {
    return QFileInfo::exists(Path_);
}

// The end line counts rows only, not verifications; Read checks that count against the rows it
// parsed.
QByteArray THistoryJournal::BatchText(const QList<THistoryRow> &Rows, const QString &Reason,
                                      const QList<THistoryVerifyRow> &Verify) {
    QByteArray T = "batch\t";
    AppendEscaped(T, Reason);
    T += '\n';
    for (const THistoryRow &R : Rows)
        T += RowLine(R);
    for (const THistoryVerifyRow &V : Verify)
        T += VerifyLine(V);
    T += "end\t" + QByteArray::number(Rows.size()) + '\n';
    return T;
}

bool THistoryJournal::Add(const QList<THistoryRow> &Rows, const QString &Reason, QString *Error,
                          const QList<THistoryVerifyRow> &Verify) {
    const QString Folder = QFileInfo(Path_).absolutePath();
    // mkpath also makes any missing parent folders.
    if (!QDir().mkpath(Folder)) {
        *Error = QStringLiteral("the folder %1 cannot be made").arg(Folder);
        return false;
    }
    TJournalLock Lock(Path_);
    if (!Lock.Locked()) {
        *Error = QStringLiteral("the journal %1 cannot be written: %2").arg(Path_, Lock.Why());
        return false;
    }
    QFile F(Path_);
    // Append puts every write at the end whatever the seek; ReadWrite lets the last byte be read.
    if (!F.open(QIODevice::ReadWrite | QIODevice::Append)) {
        *Error = F.errorString();
        return false;
    }
    // The size before this append, which the file is cut back to on failure.
    const qint64 Before = F.size();
    QByteArray Text;
    // A new or empty file gets the header first.
    if (Before == 0) {
        Text = Header + '\n';
    } else {
        // An append cut short leaves a line without its end: the batch
        // starts on a line of its own.
        F.seek(Before - 1);
        char Last = '\n';
        F.getChar(&Last);
        if (Last != '\n') Text += '\n';
    }
    Text += BatchText(Rows, Reason, Verify);
    // Write, flush to the system and fsync. Add reports success only when all three succeed.
    const bool Written = F.write(Text) == Text.size() && F.flush() && ::fsync(F.handle()) == 0;
    if (!Written) {
        *Error = F.errorString();
        // A batch without its end line is skipped by the reader; what was
        // appended goes all the same where the file lets it.
        F.resize(Before);
        return false;
    }
    return true;
}

bool THistoryJournal::Read(QList<THistoryJournalBatch> *Batches, QString *Error,
                           QStringList *Notes) const {
    Batches->clear();
    QFile F(Path_);
    // A missing journal reads as an empty one: true, with no batches.
    if (!F.exists()) return true;
    if (!F.open(QIODevice::ReadOnly)) {
        *Error = F.errorString();
        return false;
    }
    const QByteArray All = F.readAll();
    if (F.error() != QFileDevice::NoError) {
        *Error = F.errorString();
        return false;
    }
    // Escaping keeps line ends out of fields, so each element is one record.
    const QList<QByteArray> Lines = All.split('\n');
    if (Lines.isEmpty() || Lines.first() != Header) {
        *Error = QStringLiteral("%1 is not a history journal of this program").arg(Path_);
        return false;
    }
    const auto Note = [&](const QString &T) {
        if (Notes) *Notes << T;
    };
    // The batch being read. Its rows count only once its end line arrives.
    std::optional<THistoryJournalBatch> Open;
    bool Damaged = false;
    // The last element is what follows the last line end: empty unless the
    // file ends inside a line.
    for (qsizetype I = 1; I < Lines.size(); ++I) {
        const QByteArray &Line = Lines[I];
        // A file that ends with a line end leaves one empty element, which is no record.
        if (I == Lines.size() - 1 && Line.isEmpty()) break;
        const QList<QByteArrayView> F2 = Fields(Line);
        const QByteArrayView Kind = F2.first();
        if (Kind == "batch") {
            // A new batch line while one is open means the earlier batch lost its end line, so it
            // is noted and dropped.
            if (Open)
                Note(QStringLiteral("an unfinished batch of %1 in %2 is skipped")
                         .arg(Rows(int(Open->Rows.size())), Path_));
            Open = THistoryJournalBatch{};
            // A malformed batch line still opens a batch, marked damaged so that its end drops it.
            Damaged = F2.size() != 2 || !Unescape(F2[1], &Open->Reason);
        } else if (Kind == "row" && Open) {
            THistoryRow R;
            if (ParseRow(F2, &R))
                Open->Rows << R;
            else
                Damaged = true;
        } else if (Kind == "verify" && Open) {
            THistoryVerifyRow V;
            if (ParseVerify(F2, &V))
                Open->Verify << V;
            else
                Damaged = true;
        } else if (Kind == "end" && Open) {
            bool Ok = false;
            // "end\t3" after three good rows keeps the batch; "end\tx", or a count of 2, drops it.
            // A wrong field count gives -1, which the note shows as 0 rows.
            const int Count = F2.size() == 2 ? F2[1].toByteArray().toInt(&Ok) : -1;
            if (Damaged || !Ok || Count != Open->Rows.size())
                Note(QStringLiteral("a damaged batch of %1 in %2 is skipped")
                         .arg(Rows(std::max<int>(Count, 0)), Path_));
            else
                *Batches << *Open;
            Open.reset();
            // Damage is reset at every end line, so it never carries over to the next batch.
            Damaged = false;
        } else {
            Note(QStringLiteral("line %1 of %2 is not understood and skipped")
                     .arg(I + 1)
                     .arg(Path_));
            // An unknown line inside a batch spoils that whole batch.
            if (Open) Damaged = true;
        }
    }
    // A batch still open at the end of the file has no end line.
    if (Open)
        Note(QStringLiteral("an unfinished batch of %1 in %2 is skipped (a run ended while "
                            "writing it)")
                 .arg(Rows(int(Open->Rows.size())), Path_));
    return true;
}

// Batches that are Empty() are left out, and when none remain the file is removed rather than left
// holding only the header. QSaveFile writes elsewhere and puts the file in place on commit, so a
// failure leaves the old journal whole.
bool THistoryJournal::Replace(const QList<THistoryJournalBatch> &Batches, QString *Error) {
    bool Any = false;
    for (const THistoryJournalBatch &B : Batches)
        Any = Any || !B.Empty();
    if (!Any) {
        if (!QFile::exists(Path_) || QFile::remove(Path_)) return true;
        *Error = QStringLiteral("%1 cannot be removed").arg(Path_);
        return false;
    }
    QSaveFile F(Path_);
    if (!F.open(QIODevice::WriteOnly)) {
        *Error = F.errorString();
        return false;
    }
    // A failed write on QSaveFile shows up as a failed commit.
    F.write(Header + '\n');
    for (const THistoryJournalBatch &B : Batches)
        if (!B.Empty()) F.write(BatchText(B.Rows, B.Reason, B.Verify));
    if (!F.commit()) {
        *Error = F.errorString();
        return false;
    }
    return true;
}

// Verifications are not counted, and an unreadable journal gives 0.
int THistoryJournal::RowCount() const {
    QList<THistoryJournalBatch> Batches;
    QString Error;
    if (!Read(&Batches, &Error)) return 0;
    int N = 0;
    for (const THistoryJournalBatch &B : Batches)
        N += int(B.Rows.size());
    return N;
}

bool SameHistoryRecord(const THistoryRow &Stored, const THistoryRow &Kept) {
    // Flags and session must be equal, and disc, path and name equal up to the widths they were
    // cut to.
    if (Stored.RejectedFile != Kept.RejectedFile || Stored.TestWrite != Kept.TestWrite ||
        Stored.SessionNo != Kept.SessionNo || !SameText(Stored.DiskId, Kept.DiskId, 40) ||
        !SameText(Stored.FilePath, Kept.FilePath, OldTextWidth) ||
        !SameText(Stored.FileName, Kept.FileName, OldTextWidth))
        return false;
    // A session writes a file once: whenever its row was logged, it is
    // that file's row.  Rejects and test writes belong to their run.
    if (RealWrittenRow(Kept)) return true;
    // For rejects and test writes the backup dates must also agree to the millisecond; an invalid
    // date on either side never matches.
    return Stored.BackupDate.isValid() && Kept.BackupDate.isValid() &&
           Stored.BackupDate.toMSecsSinceEpoch() == Kept.BackupDate.toMSecsSinceEpoch();
}

TJournalReplay ReplayHistoryJournal(IHistoryStore &Store, THistoryJournal &Journal,
                                    const std::function<void(const QString &)> &Log) {
    TJournalReplay Out;
    const auto Say = [&](const QString &T) {
        if (Log) Log(T);
    };
    if (!Journal.Exists()) return Out;
    // The lock is held until the function returns, so the rewrite in Keep happens under it too.
    TJournalLock Lock(Journal.Path());
    if (!Lock.Locked()) {
        Out.Ok = false;
        Out.Error = QStringLiteral("the journal %1 is in use: %2").arg(Journal.Path(), Lock.Why());
        Say(Out.Error);
        return Out;
    }
    QList<THistoryJournalBatch> Batches;
    QStringList Notes;
    if (!Journal.Read(&Batches, &Out.Error, &Notes)) {
        Out.Ok = false;
        Say(QStringLiteral("The history journal cannot be read: ") + Out.Error);
        return Out;
    }
    for (const QString &N : Notes)
        Say(QStringLiteral("History journal: ") + N);
    // Every row of the readable batches, with a count of their verifications.
    QList<THistoryRow> Kept;
    int KeptVerify = 0;
    for (const THistoryJournalBatch &B : Batches) {
        Kept << B.Rows;
        KeptVerify += int(B.Verify.size());
    }
    // Rewrites the journal as Left. When Read left notes, a copy named with the local time down to
    // milliseconds is made first.
    const auto Keep = [&](const QList<THistoryJournalBatch> &Left) {
        // A journal that had parts to skip is kept as it was, beside the
        // rows still to be written, so that nothing is thrown away unseen.
        if (!Notes.isEmpty()) {
            const QString Aside =
                Journal.Path() + QStringLiteral(".damaged-") +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
            if (QFile::copy(Journal.Path(), Aside))
                Say(QStringLiteral("The history journal as it was is kept as ") + Aside);
        }
        QString Why;
        if (!Journal.Replace(Left, &Why))
            Say(QStringLiteral("The history journal cannot be rewritten: ") + Why);
    };
    // Nothing readable to write: the journal is removed, after the damaged copy when there is one.
    if (Kept.isEmpty() && KeptVerify == 0) {
        Keep({});
        return Out;
    }
    Say(QStringLiteral("Writing %1 kept in the history journal %2")
            .arg(Rows(int(Kept.size())), Journal.Path()));

    // What the history holds of the same sessions already.
    QHash<QString, QList<THistoryRow>> Stored;
    // Distinct disc and session pairs, so that each session is queried once.
    QSet<QPair<QString, int>> Sessions;
    for (const THistoryRow &R : std::as_const(Kept))
        Sessions.insert({R.DiskId, R.SessionNo});
    for (const auto &[Disc, Session] : std::as_const(Sessions)) {
        THistoryRows Found;
        const THistorySql Sql{
            {QStringLiteral("SELECT FILE_NAME, FILE_PATH, REJECTED_FILE, "
                            "TEST_WRITE, BACKUP_DATE, DISK_ID, SESSION_NO"),
             QStringLiteral("FROM BACKHIST"),
             QStringLiteral("WHERE DISK_ID = :disc AND SESSION_NO = :session")},
            {{QStringLiteral(":disc"), Disc.left(40)}, {QStringLiteral(":session"), Session}}};
        // A failed query stops before anything is written. The journal is neither rewritten nor
        // removed, and Left counts every kept row.
        if (THistoryStatus S = Store.RunQuery(Sql, &Found); !S) {
            Out.Ok = false;
            Out.Error = S.Error;
            Out.Left = int(Kept.size());
            Say(QStringLiteral("The history journal stays: ") + S.Error);
            return Out;
        }
        for (int I = 0; I < Found.Count(); ++I) {
            THistoryRow R;
            R.FileName = Found.Value(I, QStringLiteral("FILE_NAME")).toString();
            R.FilePath = Found.Value(I, QStringLiteral("FILE_PATH")).toString();
            // Trimmed so that the flags compare with the journal's values.
            R.RejectedFile = Found.Value(I, QStringLiteral("REJECTED_FILE")).toString().trimmed();
            R.TestWrite = Found.Value(I, QStringLiteral("TEST_WRITE")).toString().trimmed();
            R.BackupDate = Found.Value(I, QStringLiteral("BACKUP_DATE")).toDateTime();
            R.DiskId = Found.Value(I, QStringLiteral("DISK_ID")).toString();
            R.SessionNo = Found.Value(I, QStringLiteral("SESSION_NO")).toInt();
            Stored[LookupKey(R)] << R;
        }
    }

    // Rows still to write, with the batch each came from.
    QList<THistoryRow> ToWrite;
    QList<int> From;
    // The same of the verifications; a session's read-back the table holds
    // already (by its disc, session and time) is not written again.
    QList<THistoryVerifyRow> VerifyToWrite;
    QList<int> VerifyFrom;
    for (int B = 0; B < Batches.size(); ++B)
        for (const THistoryVerifyRow &V : std::as_const(Batches[B].Verify)) {
            THistoryRows Found;
            const THistorySql Sql{
                {QStringLiteral("SELECT COUNT(*) AS N FROM BACKVERIFY"),
                 QStringLiteral("WHERE DISK_ID = :disc AND SESSION_NO = :session AND "
                                "VERIFIED = :verified")},
                {{QStringLiteral(":disc"), V.DiskId.left(40)},
                 {QStringLiteral(":session"), V.SessionNo},
                 {QStringLiteral(":verified"), V.Verified}}};
            // When the count query fails or gives no row, the verification is written all the same
            // rather than dropped.
            if (Store.RunQuery(Sql, &Found) && Found.Count() == 1 &&
                Found.Value(0, QStringLiteral("N")).toInt() > 0)
                continue;
            VerifyToWrite << V;
            VerifyFrom << B;
        }
    for (int B = 0; B < Batches.size(); ++B)
        for (const THistoryRow &R : std::as_const(Batches[B].Rows)) {
            bool There = false;
            // Each journal row is compared with every stored row under its key.
            for (const THistoryRow &S : Stored.value(LookupKey(R)))
                There = There || SameHistoryRecord(S, R);
            if (There) {
                ++Out.AlreadyThere;
            } else {
                ToWrite << R;
                From << B;
            }
        }
    if (Out.AlreadyThere)
        Say(QStringLiteral("%1 of the history journal the history holds already")
                .arg(Rows(Out.AlreadyThere)));
    // Everything is there already, so the journal goes.
    if (ToWrite.isEmpty() && VerifyToWrite.isEmpty()) {
        Keep({});
        return Out;
    }

    std::unique_ptr<IHistoryAppender> Appender;
    // If BeginAppend fails, nothing is appended and the branch at the end keeps everything.
    THistoryStatus S = Store.BeginAppend(&Appender);
    QList<THistoryJournalBatch> Left;
    if (S) {
        for (const THistoryRow &R : std::as_const(ToWrite))
            Appender->Append(R);
        for (const THistoryVerifyRow &V : std::as_const(VerifyToWrite))
            Appender->AddVerification(V);
        QHash<int, QString> RefusedWhy;
        QList<THistoryRow> Refused;
        // Commit hands each refused row with its error; a row's index in Refused is the key of its
        // error in RefusedWhy.
        S = Appender->Commit([&](const THistoryRow &R, const QString &E) {
            Refused << R;
            RefusedWhy.insert(int(Refused.size() - 1), E);
        });
        for (const QString &N : Appender->Notes())
            Say(N);
        if (S) {
            // Refused rows do not count as written; all verifications count once the commit
            // succeeds.
            Out.Written = int(ToWrite.size() - Refused.size());
            Out.Verifications = int(VerifyToWrite.size());
            for (int I = 0; I < Refused.size(); ++I)
                Left << THistoryJournalBatch{RefusedWhy.value(I), {Refused[I]}};
            Out.Left = int(Refused.size());
            if (Out.Left) {
                Out.Ok = false;
                // The first refusal's error stands for all of them.
                Out.Error = RefusedWhy.value(0);
            }
        }
    }
    // This also covers a failed Commit after BeginAppend succeeded, and it drops any refusals
    // gathered before.
    if (!S) {
        // Nothing of it went in: every row still to write stays, under the
        // batch it came with and the new reason.
        Out.Ok = false;
        Out.Error = S.Error;
        Out.Left = int(ToWrite.size());
        Left.clear();
        // Keyed by batch index, so the batches keep their order and one batch's rows and
        // verifications stay together.
        QMap<int, THistoryJournalBatch> Staying;
        for (int I = 0; I < ToWrite.size(); ++I) {
            THistoryJournalBatch &B = Staying[From[I]];
            B.Reason = S.Error;
            B.Rows << ToWrite[I];
        }
        for (int I = 0; I < VerifyToWrite.size(); ++I) {
            THistoryJournalBatch &B = Staying[VerifyFrom[I]];
            B.Reason = S.Error;
            B.Verify << VerifyToWrite[I];
        }
        for (const THistoryJournalBatch &B : std::as_const(Staying))
            Left << B;
    }
    // Runs whether or not the write succeeded: the journal ends holding exactly Left.
    Keep(Left);
    if (Out.Written)
        Say(QStringLiteral("%1 of the history journal written").arg(Rows(Out.Written)));
    if (Out.Verifications)
        Say(QStringLiteral("%1 of verifications of the history journal written")
                .arg(Rows(Out.Verifications)));
    if (Out.Left)
        Say(QStringLiteral("%1 left in the history journal (%2)").arg(Rows(Out.Left), Out.Error));
    return Out;
}

} // namespace qb

#include "HistoryAppender.h"

#include "HistoryAppenderPostgres.h"
#include "HistoryAppenderQt.h"
#include "HistoryAppenderSqlite.h"
#include "HistoryValues.h"

#include <QDateTime>
#include <QList>
#include <QSqlQuery>

#include <cstdint>
#include <utility>

namespace qb {

namespace {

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

QString LeftOutText(int N) {
    return N == 1 ? QStringLiteral("1 file or folder was")
                  : QStringLiteral("%1 files or folders were").arg(N);
}

} // namespace

THistoryAppenderBase::THistoryAppenderBase(const THistoryAppendTarget &Target, QString Driver)
    : Connection_(Target.Connection), Driver_(std::move(Driver)), WideSize_(Target.WideSize),
      DiscTable_(Target.DiscTable), ReasonTable_(Target.ReasonTable), Machine_(Target.Machine),
      RunTable_(Target.RunTable), RunWritable_(Target.RunWritable),
      VerifyTable_(Target.VerifyTable) {
    // The widths are looked up once: they are read for every row.
    for (int I = 0; I < static_cast<int>(std::size(Widths_)); ++I)
        Widths_[I] = Target.Widths.value(QLatin1String(FittedFields[I]));
}

void THistoryAppenderBase::AddDisc(const QString &DiskId, const QString &ProjectName) {
    if (DiskId.isEmpty()) return;
    for (const auto &D : std::as_const(Discs_))
        if (D.first == DiskId) return;
    Discs_ << qMakePair(DiskId, ProjectName);
}

void THistoryAppenderBase::Append(const THistoryRow &Row) {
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
    // The disc of a file written (not of a test write, nor of what was
    // left out); the rows of a burn share it.
    if (R.TestWrite != QLatin1String("Y") && R.RejectedFile != QLatin1String("Y") &&
        (Discs_.isEmpty() || Discs_.last().first != R.DiskId))
        AddDisc(R.DiskId, R.ProjectName);
    CountRun(R, 1);
    // Rejects say why they were left out; a written file may carry a note
    // too (a name shortened for Joliet).
    if (!R.Reason.isEmpty()) {
        if (ReasonTable_)
            Reasons_.append(R);
        else
            ++ReasonsLost_;
    }
    Pending_.append(std::move(R));
}

THistoryStatus THistoryAppenderBase::Commit(const THistoryRowFailed &Failed) {
    QSqlDatabase Db = QSqlDatabase::database(Connection_, false);
    if (!Db.isOpen()) return THistoryStatus::Failed(QStringLiteral("the database is not open"));
    // A refused row is neither counted in its run nor has a reason in the
    // table: it is kept, reason and all, where the caller keeps it.
    return CommitOn(Db, [this, &Failed](const THistoryRow &R, const QString &E) {
        CountRun(R, -1);
        Reasons_.removeIf([&R](const THistoryRow &K) {
            return K.BackupDate == R.BackupDate && K.DiskId == R.DiskId &&
                   K.SessionNo == R.SessionNo && K.FilePath == R.FilePath &&
                   K.FileName == R.FileName && K.RejectedFile == R.RejectedFile;
        });
        if (Failed) Failed(R, E);
    });
}

THistoryStatus THistoryAppenderBase::CommitPending(QSqlDatabase &Db) {
    Pending_.clear();
    if (DiscTable_ && !Discs_.isEmpty()) RecordDiscs(Db);
    if (!Reasons_.isEmpty()) RecordReasons(Db);
    if (RunWritable_ && !Runs_.isEmpty()) RecordRuns(Db);
    if (VerifyTable_ && !Verifications_.isEmpty()) RecordVerifications(Db);
    // A table this user may not write (or that could not be made) costs
    // the burn what it would have said; the run log says so.
    if (!DiscTable_ && !Discs_.isEmpty())
        Notes_ << QStringLiteral("The machine of the disc was not recorded (this user may not "
                                 "write the table BACKDISC)");
    if (ReasonsLost_ > 0)
        Notes_ << QStringLiteral("Why %1 left out was not recorded (this user may not write the "
                                 "table BACKREASON)")
                      .arg(LeftOutText(ReasonsLost_));
    // (A history without the table gets it, counted from its rows, in the
    // one-time step; until then the roll-back list counts the rows.)
    if (RunTable_ && !RunWritable_ && !Runs_.isEmpty())
        Notes_ << QStringLiteral("The run was not counted in the table of runs (this user may "
                                 "not write the table BACKRUN); the roll-back list counts its "
                                 "rows instead");
    Runs_.clear();
    if (!VerifyTable_ && !Verifications_.isEmpty())
        Notes_ << QStringLiteral("What reading the session back found was not recorded (this user "
                                 "may not write the table BACKVERIFY); the run log holds it");
    Verifications_.clear();
    if (Db.commit()) return {};
    const QString E = EngineError(Db.lastError());
    Db.rollback();
    return THistoryStatus::Failed(E);
}

// The first machine to record a disc keeps it.
void THistoryAppenderBase::RecordDiscs(QSqlDatabase &Db) {
    const QVariant Now = HistoryBindValue(Driver_, QDateTime::currentDateTime());
    QList<QVariantList> Values;
    for (const auto &[Id, Project] : std::as_const(Discs_))
        Values << QVariantList{Id.left(40), Machine_.left(255), Project.left(40), Now};
    RecordBeside(Db,
                 QStringLiteral("INSERT INTO BACKDISC (DISK_ID, MACHINE, PROJECT_NAME, "
                                "RECORDED) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (DISK_ID) DO NOTHING"),
                 Values, QStringLiteral("The machine of the disc was not recorded"));
}

// With the values of the reject rows as they went into BACKHIST, so that
// each reason joins its row.
void THistoryAppenderBase::RecordReasons(QSqlDatabase &Db) {
    QList<QVariantList> Values;
    for (const THistoryRow &R : std::as_const(Reasons_))
        Values << QVariantList{R.DiskId,   R.SessionNo, HistoryBindValue(Driver_, R.BackupDate),
                               R.FilePath, R.FileName,  R.Reason.left(HistoryReasonWidth)};
    Reasons_.clear();
    RecordBeside(
        Db,
        QStringLiteral("INSERT INTO BACKREASON (DISK_ID, SESSION_NO, BACKUP_DATE, "
                       "FILE_PATH, FILE_NAME, REASON) VALUES (?, ?, ?, ?, ?, ?)"),
        Values,
        QStringLiteral("Why %1 left out was not recorded").arg(LeftOutText(int(Values.size()))));
}

void THistoryAppenderBase::RecordVerifications(QSqlDatabase &Db) {
    // A session that read back whole names no file.
    const QVariant NullText{QMetaType::fromType<QString>()};
    QList<QVariantList> Values;
    for (const THistoryVerifyRow &R : std::as_const(Verifications_))
        Values << QVariantList{
            R.DiskId.left(40),
            R.SessionNo,
            HistoryBindValue(Driver_, R.BackupDate),
            HistoryBindValue(Driver_, R.Verified),
            R.FilesChecked,
            R.FilesFailed,
            R.FailedPath.isEmpty() ? NullText : QVariant(R.FailedPath.left(4096)),
            R.Failure.isEmpty() ? NullText : QVariant(R.Failure.left(HistoryFailureWidth))};
    RecordBeside(Db,
                 QStringLiteral("INSERT INTO BACKVERIFY (DISK_ID, SESSION_NO, BACKUP_DATE, "
                                "VERIFIED, FILES_CHECKED, FILES_FAILED, FAILED_PATH, FAILURE) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                 Values, QStringLiteral("What reading the session back found was not recorded"));
}

void THistoryAppenderBase::CountRun(const THistoryRow &R, int Sign) {
    if (!R.BackupDate.isValid()) return;
    // The rows of a burn share their date: it is made the engine's text once.
    if (LastStamp_.isEmpty() || R.BackupDate != LastDate_) {
        LastDate_ = R.BackupDate;
        LastStamp_ = HistoryBindValue(Driver_, R.BackupDate).toString();
    }
    const auto Key = qMakePair(LastStamp_, R.ProjectName);
    TRunCount &C = Runs_[Key];
    const bool Rejected = R.RejectedFile == QLatin1String("Y");
    C.Rows += Sign;
    if (R.TestWrite == QLatin1String("Y")) C.Tests += Sign;
    if (Rejected) C.Rejects += Sign;
    if (R.RejectedFile == QLatin1String("N") && R.TestWrite == QLatin1String("N")) C.Files += Sign;
    if (C.Rows <= 0) Runs_.remove(Key);
}

// Each run the burn wrote rows of is added to its row (made where the run
// has none yet: rows of the same second from another machine, or rows of
// an earlier burn written later from the journal, are added up).  A run's
// project is the least of its rows', as the engine orders texts.
void THistoryAppenderBase::RecordRuns(QSqlDatabase &Db) {
    QList<QVariantList> Values;
    // In the order of the key, so that two burns of one second that add to
    // the same rows take their locks in the same order.
    for (auto It = Runs_.cbegin(); It != Runs_.cend(); ++It) {
        const auto &[Stamp, Project] = It.key();
        // An empty project goes in as the rows' does: as an empty text.
        Values << QVariantList{Stamp, Project.isNull() ? QStringLiteral("") : Project, It->Files,
                               It->Tests, It->Rejects};
    }
    RecordBeside(Db,
                 QStringLiteral("INSERT INTO BACKRUN (BACKUP_DATE, PROJECT_NAME, FILES, TESTS, "
                                "REJECTS) VALUES (?, ?, ?, ?, ?) "
                                "ON CONFLICT (BACKUP_DATE) DO UPDATE SET "
                                "PROJECT_NAME = CASE WHEN BACKRUN.PROJECT_NAME IS NULL OR "
                                "excluded.PROJECT_NAME < BACKRUN.PROJECT_NAME "
                                "THEN excluded.PROJECT_NAME ELSE BACKRUN.PROJECT_NAME END, "
                                "FILES = BACKRUN.FILES + excluded.FILES, "
                                "TESTS = BACKRUN.TESTS + excluded.TESTS, "
                                "REJECTS = BACKRUN.REJECTS + excluded.REJECTS"),
                 Values, QStringLiteral("The run was not counted in the table of runs"));
}

void THistoryAppenderBase::RecordBeside(QSqlDatabase &Db, const QString &Sql,
                                        const QList<QVariantList> &Values, const QString &Lost) {
    QSqlQuery Mark(Db), Q(Db);
    if (!Mark.exec(QStringLiteral("SAVEPOINT QB_BESIDE"))) {
        Notes_ << QStringLiteral("%1 (%2)").arg(Lost, EngineError(Mark.lastError()));
        return;
    }
    bool Ok = Q.prepare(Sql);
    for (const QVariantList &V : Values) {
        if (!Ok) break;
        for (const QVariant &Value : V)
            Q.addBindValue(Value);
        Ok = Q.exec();
    }
    if (Ok) {
        Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_BESIDE"));
        return;
    }
    Notes_ << QStringLiteral("%1 (%2)").arg(Lost, EngineError(Q.lastError()));
    Q.finish();
    Mark.exec(QStringLiteral("ROLLBACK TO SAVEPOINT QB_BESIDE"));
    Mark.exec(QStringLiteral("RELEASE SAVEPOINT QB_BESIDE"));
}

QString THistoryAppenderBase::InsertText(int Rows) {
    QString S = QStringLiteral("INSERT INTO BACKHIST (") + QLatin1String(InsertColumns) +
                QStringLiteral(") VALUES ");
    for (int K = 0; K < Rows; ++K) {
        if (K) S += QLatin1Char(',');
        S += QStringLiteral("(?,?,?,?,?,?,?,?,?,?)");
    }
    return S;
}

std::unique_ptr<IHistoryAppender> MakeHistoryAppender(const THistoryAppendTarget &Target) {
    const QSqlDatabase Db = QSqlDatabase::database(Target.Connection, false);
    const QString Driver = Db.driverName();
    if (Driver == SqliteDriver && TSqliteAppender::Native(Db))
        return std::make_unique<TSqliteAppender>(Target);
    if (Driver == PostgresDriver && TPostgresAppender::Native(Db))
        return std::make_unique<TPostgresAppender>(Target);
    return std::make_unique<TQtBatchAppender>(Target, Driver);
}

} // namespace qb

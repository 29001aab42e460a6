// The appenders behind IHistoryAppender, one database engine per file:
//
//   HistoryAppenderSqlite.cpp    SQLite through its own interface
//   HistoryAppenderPostgres.cpp  PostgreSQL through libpq's COPY
//   HistoryAppenderQt.cpp        any other engine: batches of rows through
//                                Qt SQL (and PostgreSQL's row-by-row retry)
//
// each on the store's Qt connection.  THistoryAppenderBase holds what they
// share: the rows of one burn, fitted to the fields of the open table, and
// the end of the burn's transaction.
#pragma once

#include "HistoryStore.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <iterator>
#include <memory>

namespace qb {

using THistoryRowFailed = std::function<void(const THistoryRow &, const QString &)>;

// The open history an appender writes to.
struct THistoryAppendTarget {
    QString Connection;        // the store's Qt connection
    QMap<QString, int> Widths; // the declared size of each character field of BACKHIST
    bool WideSize = true;      // FILE_SIZE holds 64 bits
    bool NameIndex = false;    // SQLite: the index of parts of names (HistoryNameIndex)
    bool DiscTable = false;    // the table of backup discs may be written
    bool ReasonTable = false;  // the table of reasons may be written
    QString Machine;           // this machine's name (HistoryMachineName)
    bool RunTable = false;     // the table of runs is there ...
    bool RunWritable = false;  // ... and may be written
    bool VerifyTable = false;  // the table of verifications may be written
};

class THistoryAppenderBase : public IHistoryAppender {
public:
    THistoryAppenderBase(const THistoryAppendTarget &Target, QString Driver);

    void Append(const THistoryRow &Row) override;
    QStringList Cuts() const override { return Cuts_; }
    QStringList Notes() const override { return Notes_; }
    void AddDisc(const QString &DiskId, const QString &ProjectName) override;
    void AddVerification(const THistoryVerifyRow &Row) override { Verifications_ << Row; }
    THistoryStatus Commit(const THistoryRowFailed &Failed) final;

protected:
    // Sends the pending rows on the open connection, in one transaction.
    virtual THistoryStatus CommitOn(QSqlDatabase &Db, const THistoryRowFailed &Failed) = 0;
    // Ends the burn's transaction: the discs it wrote are recorded with
    // this machine where the table of backup discs does not know them yet,
    // then it is committed.
    THistoryStatus CommitPending(QSqlDatabase &Db);

    // The columns every engine fills, in the order of the ten values.
    static constexpr const char *InsertColumns =
        "FILE_NAME, FILE_DATE, FILE_SIZE, BACKUP_DATE, TEST_WRITE, "
        "REJECTED_FILE, DISK_ID, SESSION_NO, FILE_PATH, PROJECT_NAME";
    // An INSERT of Rows rows of ten placeholders each.
    static QString InsertText(int Rows);

    QString Connection_, Driver_;
    QList<THistoryRow> Pending_;

private:
    void RecordDiscs(QSqlDatabase &Db);
    void RecordReasons(QSqlDatabase &Db);
    void RecordRuns(QSqlDatabase &Db);
    void RecordVerifications(QSqlDatabase &Db);
    // Counts a row (Sign 1) into the table of runs' counts, or takes a
    // refused one out again (Sign -1).
    void CountRun(const THistoryRow &R, int Sign);
    // Sends Sql once for each list of values, behind a savepoint: what goes
    // wrong there costs the burn what the table would have said, never its
    // rows.  Lost: what the note then says was not recorded.
    void RecordBeside(QSqlDatabase &Db, const QString &Sql, const QList<QVariantList> &Values,
                      const QString &Lost);

    // The character fields Append fits, in this order.
    static constexpr const char *FittedFields[] = {"FILE_NAME",    "FILE_PATH",  "DISK_ID",
                                                   "PROJECT_NAME", "TEST_WRITE", "REJECTED_FILE"};

    int Widths_[std::size(FittedFields)] = {};
    bool WideSize_;
    QStringList Cuts_, Notes_;
    bool DiscTable_, ReasonTable_;
    QString Machine_;
    QList<QPair<QString, QString>> Discs_; // identity, project
    // The reject rows with a reason, as BACKHIST gets them; those the
    // engine refuses are taken out again.
    QList<THistoryRow> Reasons_;
    int ReasonsLost_ = 0; // reasons the table of reasons cannot take
    // What the burn adds to each run in the table of runs, by the run's
    // date as the engine keeps it and the project of its rows.
    struct TRunCount {
        qint64 Rows = 0, Files = 0, Tests = 0, Rejects = 0;
    };
    bool RunTable_, RunWritable_;
    QMap<QPair<QString, QString>, TRunCount> Runs_;
    bool VerifyTable_;
    QList<THistoryVerifyRow> Verifications_;
    QDateTime LastDate_; // the date of the previous row ...
    QString LastStamp_;  // ... as the engine keeps it
};

// The appender for the store's open connection: the engine's own where Qt
// hands its connection over, else Qt's batches.
std::unique_ptr<IHistoryAppender> MakeHistoryAppender(const THistoryAppendTarget &Target);

} // namespace qb

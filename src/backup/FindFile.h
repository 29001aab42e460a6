// The logic of the "Find file" window (TForm9): search the backup history,
// show and run its SQL, recover selected files, roll back a backup run,
// trim old rows.
//
// Every value the user gives (name, dates, the roll-back run, the tidy date)
// is bound to a placeholder, never pasted into the SQL: a quote or a "%" in
// a name is just a character, and no locale's date format can break a
// query.  The SQL pane shows the statement with its placeholders followed by
// one line per bound value:
//
//   -- :name = '%letter%'
//   -- :start = TIMESTAMP '2003-01-01 00:00:00.000'
//
// "Run query" runs what the pane holds, binding the values its "-- :" lines
// give, so the shown SQL runs as it is and can be edited.
//
// Names are found without regard to case (the history keeps them as they
// are on disk).
#pragma once

#include "Dialogs.h"
#include "HistoryIndexJob.h"
#include "HistoryStore.h"
#include "NCDBurner.h"
#include "Recover.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb {

struct TFindCriteria {
    QString Name;
    bool Partial = true;
    QDate Start, End;
    bool Descending = true;
    bool Rejects = false;
};

// The statements of the window.
// What the open database offers a search.
struct TSearchTraits {
    // SQLite's index of parts of names (HistoryNameIndex), which a partial
    // match of three characters or more narrows the rows with.
    bool NameIndex = false;
    // The engine's LOWER() and LIKE fold only A-Z (SQLite); a name with
    // letters outside A-Z that have a case ("übersicht") is then matched
    // with a GLOB that names each letter's cases, so that it is found
    // whatever case it was stored or typed in.
    bool AsciiFold = false;
    // The table of backup discs: each row found names the machine of its
    // disc (a column MACHINE after PROJECT_NAME).
    bool Machines = false;
    // PostgreSQL: parts of names are looked up by their runs of three
    // characters (pg_trgm), which a shorter text has none of; such a text
    // is found with POSITION(), so that the index is not read whole.
    bool Trigrams = false;
    // The table of reasons: a search for rejects names why each was left
    // out (a column REASON after the others).
    bool Reasons = false;

    static TSearchTraits Of(IHistoryStore &Store);
};

THistorySql SearchSql(const TFindCriteria &C, const TSearchTraits &T = {});
// The runs a roll back is offered for: BACKUP_DATE, PROJECT_NAME, FILES
// (what a roll back restores) and TESTS (rows of a test write), newest first.
// Runs: the counts are read from the table of runs (HistoryRunTableName)
// where it holds the run; without it every run's rows are counted.
THistorySql RollBackListSql(bool Runs);
// Machines: as TSearchTraits::Machines.
THistorySql RollBackSql(const QDateTime &BackupDate, bool Machines = false);
THistorySql TrimSql(const QDate &Tidy);

// The SQL pane's text for a statement, and the statement a pane's text
// stands for (its "-- :name = value" lines give the bound values).
QString SqlPaneText(const THistorySql &Sql);
THistorySql ParseSqlPane(const QString &Text);

// A result column as the grid heads it: a word for each field of the
// history ("Name", "Folder", "Size", ...); any other column as it is named.
QString HistoryColumnCaption(const QString &Column);
// "1 file", "2,345 files".
QString FileCountText(qint64 Files);
// A backup run as the roll-back list names it: its date, its project and
// the files a roll back restores.
QString RunText(const QDateTime &BackupDate, const QString &Project, int Files, bool TestWrite);
// What restoring the rows Selected of Rows brings back: the files, their
// size, the discs asked for in turn, and the rows that cannot be restored.
// Restorable, when given, receives the number of files.
QString RestoreSummary(const THistoryRows &Rows, const QList<int> &Selected, int *Restorable);

// "%", "_" and "\" of a typed name taken literally in a LIKE pattern.
QString LikeEscaped(const QString &Text);

class TFindFile {
public:
    TFindFile(TSettingsStore &Settings, IHistoryStore &Store, IDialogs &Dialogs,
              ISecretStore *Secrets);

    // Creation: reads the settings and asks the secret store for the
    // password, and returns at once.  Once the password has come (a queued
    // call), the connection is tried and Indexes set, then Done(true); or
    // Done(false), after "Exception logging to Database -" + the error, when
    // it fails.  Done is not called once this object has gone.
    void Create(std::function<void(bool Connected)> Done = {});
    // Whether Create waits for the secret store (or has not ended yet).
    bool Waiting() const { return Steps_.Running(); }
    // What the history lacks of its search indexes when the window opens:
    // the window then makes them (THistoryIndexJob on IndexTarget) before
    // it searches.
    THistoryIndexPlan Indexes;
    THistoryIndexTarget IndexTarget() const;
    // First activation: the roll-back list, newest first.
    void Activate();

    // The roll-back list (texts shown, the runs' dates).
    QStringList RollBackTexts;
    QList<QDateTime> RollBackDates;
    bool RollBackEnabled = false;
    // Set by Activate when the list had to count every run's rows (no
    // table of runs to read): what the run log says of it.
    QString RollBackNote;

    // ToolSearchClick.  Failures leave the results as they were.
    bool Search(const TFindCriteria &C);
    // ToolQueryClick: runs the pane's text.
    bool RunQuery(const QString &PaneText);
    // SpeedDeleteClick: asks, then removes every row logged before Tidy.
    bool Trim(const QDate &Tidy);
    // ToolRecoverClick: restores the given rows of Results.  The discs are
    // read on Runner's job thread (null: here); questions are asked between
    // the steps, on the runner's thread.
    TTask<> Recover(TNCDBurner &Burner, QList<int> Rows, TJobRunner *Runner);
    void Recover(TNCDBurner &Burner, const QList<int> &Rows) {
        RunHere(Recover(Burner, Rows, nullptr));
    }
    // ToolRollBackClick: restores what the run at RollBackDates[Index] wrote,
    // as Recover does.  Progress(position, maximum) moves the gauge, called
    // between the files.
    TTask<> RollBack(TNCDBurner &Burner, int Index, std::function<void(int, int)> Progress,
                     TJobRunner *Runner);

    // The current result, the SQL pane's text and the status text.
    THistoryRows Results;
    QString PaneText;
    QString Status;

    // Tests put their own disc reader here (default: ReadDiscId).
    std::function<QString()> ReadId;
    // Whether recoveries and roll backs give files and folders their
    // set-user-ID and set-group-ID bits: only when the user asks.
    bool KeepSetId = false;
    // The restorer of the last recovery or roll back.
    std::optional<TRestorer> LastRestore;

    static QString DateText(const QDateTime &D);

private:
    TTask<> Connect(std::function<void(bool Connected)> Done);
    bool Open();
    bool Run(const THistorySql &Sql);
    // Summary, then "Restore to original path?" and the folder: nullopt when
    // cancelled, else the folder ("" for the original paths).
    std::optional<QString> AskTarget(const QString &Summary);
    TTask<> Restore(TNCDBurner &Burner, QList<int> Rows, QString Target,
                    std::function<void(int, int)> Progress, TJobRunner *Runner);

    TSettingsStore &Settings_;
    IHistoryStore &Store_;
    IDialogs &Dialogs_;
    ISecretStore *Secrets_;
    QString Db_, User_, Password_;
    // Runs Create's wait for the password; last member, so that a wait
    // still under way is dropped before what it uses.
    TJobRunner Steps_;
};

} // namespace qb

// "Find file": the window (TForm9) on the backup history — search, the SQL
// pane, recover, roll back and trim.  The work is TFindFile's (src/backup);
// the layout is FindFileWindow.ui.
//
// Entry point for the main window's "&Find file" action (ActFindExecute):
//   qb::OpenFindFile(this, *Burner1);
// The burner's image tree is cleared and refilled by a recovery.
#pragma once

#include "FindFile.h"
#include "HistoryIndexRunner.h"
#include "HistoryRebuild.h"
#include "Job.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;

namespace Ui {
class TForm9;
}

namespace qb {

// The grid's rows: a query result as it came.
class THistoryRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(const THistoryRows &Rows);
    int rowCount(const QModelIndex &Parent = {}) const override;
    int columnCount(const QModelIndex &Parent = {}) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation O, int Role) const override;

private:
    THistoryRows Rows_;
};

class TForm9 : public QDialog {
    Q_OBJECT
public:
    TForm9(TSettingsStore &Settings, IDialogs &Dialogs, ISecretStore *Secrets, TNCDBurner &Burner,
           QWidget *Parent = nullptr);
    ~TForm9() override;

    QToolButton *ToolSearch, *ToolSQL, *ToolQuery, *SpeedDelete, *ToolRecover, *ToolRollBack,
        *ToolButton1, *ToolButton2;
    // "Rebuild history from this disc": the rows of the disc's catalogs
    // added to the history, as a job with the window's gauge for progress.
    QToolButton *ToolRebuild;
    QLineEdit *EdName;
    QCheckBox *CBPartial, *CBDesc, *CBReject;
    QDateEdit *EdStart, *EdEnd, *DTTidy;
    QComboBox *CBRollBack;
    QTableView *DBGrid1;
    QToolBar *DBNavigator1;
    QPlainTextEdit *Memo1;
    QStatusBar *SB1;
    QProgressBar *CG1;

    TFindFile &Logic() { return *Find_; }
    // The run log, for the note of the one-time step that makes the
    // history's search indexes.
    std::function<void(const QString &)> RunLog;
    // Whether that step is under way (the tools wait for it).
    bool MakingIndexes() const { return Indexes_->Running(); }

    void ToolSearchClick();
    void ToolSQLClick();
    void ToolQueryClick();
    void SpeedDeleteClick();
    void ToolRecoverClick();
    void ToolRollBackClick();
    void ToolButton1Click();
    // Asks, then starts the rebuild and returns at once.
    void ToolRebuildClick();
    bool Rebuilding() const { return Jobs_.Running(); }

protected:
    void showEvent(QShowEvent *Event) override;

private:
    // The roll-back list and the search indexes, once the window is shown
    // and the history's password has come.
    void ShowHistory();
    void ShowResults();
    void EnableTools(bool On);
    TTask<> Rebuild();

    std::unique_ptr<Ui::TForm9> Ui_;
    TNCDBurner &Burner_;
    IDialogs &Dialogs_;
    std::unique_ptr<TSqlHistoryStore> Store_;
    std::unique_ptr<TFindFile> Find_;
    THistoryRowsModel *Model_;
    bool Activated_ = false;
    bool Connected_ = false; // Create has had its answer
    // The one-time step, when the history lacks a search index.
    THistoryIndexRunner *Indexes_;
    // Recover and roll back read the discs on its thread; it goes first.
    TJobRunner Restores_;
    std::unique_ptr<THistoryRebuildJob> RebuildJob_; // the one asked for last
    // Last member: a rebuild at work ends before what it uses goes.
    TJobRunner Jobs_;
};

// Opens the window modally with the user's settings, the desktop's secret
// store and real message boxes; RunLog gets its notes for the run log.
void OpenFindFile(QWidget *Parent, TNCDBurner &Burner,
                  std::function<void(const QString &)> RunLog = {});

} // namespace qb

// "Database setup": the window (TForm7) that chooses the database holding
// the backup history.  The work is TDatabaseSetup's (src/backup).
//
// Entry point for the main window's "Database &setup" action
// (ActDbSetupExecute):  qb::OpenDatabaseSetup(this);
#pragma once

#include "DatabaseSetup.h"
#include "Dialogs.h"
#include "HistoryIndexRunner.h"
#include "HistoryStore.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace qb {

class TForm7 : public QDialog {
    Q_OBJECT
public:
    // Settings, Dialogs and Secrets as the program has them; tests give
    // their own.
    TForm7(TSettingsStore &Settings, IDialogs &Dialogs, ISecretStore *Secrets,
           QWidget *Parent = nullptr);
    ~TForm7() override;

    QComboBox *CBDb;
    QToolButton *ToolClose;
    QToolButton *ToolAdd; // "Add a PostgreSQL database"
    // What the chosen history's searches can use: the note on searches
    // that read the whole table, and the one-time step that makes a
    // missing index.
    QLabel *LabIndexes;
    QProgressBar *PBIndexes;
    TDatabaseSetup &Logic() { return *Setup_; }
    // The run log, for the notes of that step.
    std::function<void(const QString &)> RunLog;
    bool MakingIndexes() const { return Indexes_->Running(); }

protected:
    void showEvent(QShowEvent *Event) override;
    void done(int Result) override;

private:
    void CBDbChange(const QString &Name);
    void ToolAddClick();
    void ShowDatabases();
    // Shows the chosen history's index note and starts the step when an
    // index is missing.
    void ShowIndexes();

    std::unique_ptr<TSqlHistoryStore> Store_;
    std::unique_ptr<TDatabaseSetup> Setup_;
    THistoryIndexRunner *Indexes_;
};

// Opens the window modally with the user's settings, the desktop's secret
// store and real message boxes; returns when it is closed.  RunLog gets its
// notes for the run log.
void OpenDatabaseSetup(QWidget *Parent, std::function<void(const QString &)> RunLog = {});

} // namespace qb

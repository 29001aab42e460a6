// "Database setup": the window (TForm7) that chooses the database holding
// the backup history.  The work is TDatabaseSetup's (src/backup).
//
// Entry point for the main window's "Database &setup" action
// (ActDbSetupExecute):  qb::OpenDatabaseSetup(this);
#pragma once

#include "DatabaseSetup.h"
#include "Dialogs.h"
#include "HistoryStore.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QDialog>

#include <memory>

class QComboBox;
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
    TDatabaseSetup &Logic() { return *Setup_; }

protected:
    void showEvent(QShowEvent *Event) override;
    void done(int Result) override;

private:
    void CBDbChange(const QString &Name);
    void ToolAddClick();
    void ShowDatabases();

    std::unique_ptr<TSqlHistoryStore> Store_;
    std::unique_ptr<TDatabaseSetup> Setup_;
};

// Opens the window modally with the user's settings, the desktop's secret
// store and real message boxes; returns when it is closed.
void OpenDatabaseSetup(QWidget *Parent);

} // namespace qb

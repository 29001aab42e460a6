// The logic of the "Database setup" window (TForm7) and its login window
// (TForm8): choosing the database that holds the history, logging in to it,
// creating its table.
//
// Entry point for the main window ("Database &setup", ActDbSetupExecute):
//   qb::OpenDatabaseSetup(this);  // src/ui/DatabaseSetupWindow.h
//
// The user name is kept in the settings ("User name"); the password never
// is: it goes to the desktop's secret store when there is one, else it is
// used for this connection only and later runs take it from ~/.pgpass (or
// the file PGPASSFILE names), as libpq does.
//
// The secret store answers when it will (its unlock prompt waits for the
// user): Activate, Change and AddDatabase return at once, and what needs
// the password goes on when the store's answer arrives, as a queued call.
// Ready tells the window that the step has ended.  A step started while
// another waits replaces it.
#pragma once

#include "Dialogs.h"
#include "HistoryIndexJob.h"
#include "HistoryStore.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qb {

// What keeps a database from being added under D.Name beside the databases
// Existing: the message to show, or "" when it can be added.
QString ServerDatabaseProblem(const TServerDatabase &D, const QStringList &Existing);

class TDatabaseSetup {
public:
    TDatabaseSetup(TSettingsStore &Settings, IHistoryStore &Store, IDialogs &Dialogs,
                   ISecretStore *Secrets);

    // First activation: the database names for CBDb and the one chosen (at
    // once); once the password has come, the connection is tried and the
    // table checked (failures are silent).
    void Activate();
    // CBDbChange: switches to the database Name, asking for a login when
    // the stored one does not open it.
    void Change(const QString &Name);
    // ToolAdd: asks for a PostgreSQL database (name, host, port, database)
    // until what is given can be kept or the window is cancelled, keeps it
    // among the named databases (no password: the login window asks for
    // one, and the secret store keeps it) and switches to it as Change
    // does.  False when nothing was added.
    bool AddDatabase();
    // FormClose.
    void Close();

    // Whether a step waits for the secret store (or has not ended yet).
    bool Waiting() const { return Steps_.Running(); }
    // Called when a step has ended: Names, Selected and Indexes are as it
    // left them.
    std::function<void()> Ready;

    QStringList Names; // CBDb's list
    QString Selected;  // CBDb's text
    bool Activated = false;
    // What the chosen history lacks of its search indexes (read when it is
    // opened): the window makes what is missing (THistoryIndexJob on
    // IndexTarget) and shows the note on searches that must read the whole
    // table.
    THistoryIndexPlan Indexes;
    THistoryIndexTarget IndexTarget() const;

private:
    void Begin(const QString &Name, TTask<> Steps);
    TTask<> ThenReady(TTask<> Steps);
    TTask<> ActivateSteps();
    TTask<> ChangeSteps(QString Name);
    void ReadIndexes();
    TTask<> LoadDbSettings(bool WithSelection);
    TTask<> SaveDbSettings(std::optional<TLogin> Login);
    THistoryStatus CheckHistoryTable();
    // The message for a server database whose server does not answer at its
    // address ("" when it answers, or for a database that is a file).
    QString UnreachableServer();

    TSettingsStore &Settings_;
    IHistoryStore &Store_;
    IDialogs &Dialogs_;
    ISecretStore *Secrets_;
    QString User_, Password_;
    // Runs the step under way; last member, so that a step still waiting
    // is dropped before what it uses.
    TJobRunner Steps_;
};

} // namespace qb

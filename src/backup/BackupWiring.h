// Connects the main window's logic to the backup tool, with or without
// windows: the history hooks of the burn's completion (LoadDatabaseSettings,
// LogBurnToHistory) and the actions "ActBackup" and "ActPrepareBackup".
#pragma once

#include "BackupRun.h"

namespace qb {

class IDialogs;
class ISecretStore;
class TMainLogic;

class TBackupWiring {
public:
    // Secrets keeps the history database's password (may be null: none).
    // The wiring must not outlive Logic; it takes its hooks back when it goes.
    TBackupWiring(TMainLogic &Logic, IDialogs &Dialogs, ISecretStore *Secrets);
    ~TBackupWiring();
    TBackupWiring(const TBackupWiring &) = delete;
    TBackupWiring &operator=(const TBackupWiring &) = delete;

    TBackupRun Run;

private:
    TMainLogic &L_;
};

} // namespace qb

/*
 * Installs the main logic's history and catalog hooks and the two backup action handlers when
 * built, and removes each of them when destroyed, so the logic never calls back into a destroyed
 * wiring or its run. The history hook logs a finished burn through a history store built from the
 * logic's settings and passes the outcome to the run.
 */
#include "BackupWiring.h"

#include "CatalogImage.h"
#include "HistoryLog.h"
#include "HistoryStore.h"
#include "MainLogic.h"
#include "SecretStore.h"

namespace qb {

namespace {

// "Shown stop press" has been read (and set) by the main window.
TTask<> LoadHistorySettings(TMainLogic &Logic, ISecretStore *Secrets) {
    co_await LoadDatabaseSettings(Logic.Settings, Logic.State, Secrets,
                                  [&Logic](const QString &Line) { Logic.LogDebug(Line); });
}

} // namespace

TBackupWiring::TBackupWiring(TMainLogic &Logic, IDialogs &Dialogs, ISecretStore *Secrets)
    : Run(Logic), L_(Logic) {
    Logic.Hooks.LoadDatabaseSettings = [&Logic, Secrets] {
        return LoadHistorySettings(Logic, Secrets);
    };
    // Runs once the burn has completed, with Error as the burn's error text. A store, a burn
    // description and a context are built fresh on each call, so nothing outlives the call.
    Logic.Hooks.LogBurnToHistory = [this, &Logic, &Dialogs](const QString &Error) {
        TSqlHistoryStore Store(Logic.Settings);
        Store.OpenExistingOnly = true;
        THistoryBurn Burn{Logic.State,        Logic.Project.Root(), Logic.Burner1,
                          Logic.Prefs.CBTest, Logic.Prefs.CBLog,    Error};
        Burn.Verification = &Logic.LastBurn.Verification;
        THistoryContext Ctx{Dialogs, [&Logic](const QString &Line) { Logic.LogDebug(Line); },
                            [&Logic](const QString &Text) { Logic.ShowInfo(Text); }};
        const THistoryOutcome Outcome = LogBurnToHistory(Store, Burn, Ctx);
        // The run's end says whether its history went in.
        if (Outcome.Attempted) Run.History = Outcome;
    };
    Logic.Hooks.AddCatalogFiles = [&Logic](TDEntry *BackId) {
        return AddSessionCatalog(Logic, BackId);
    };
    // Both handlers capture this, which is why the destructor must unregister them before the run
    // goes away.
    Logic.RegisterActionHandler(QStringLiteral("ActBackup"), [this] { Run.ActBackupExecute(); });
    Logic.RegisterActionHandler(QStringLiteral("ActPrepareBackup"),
                                [this] { Run.ActPrepareBackupExecute(); });
}

// Each hook and handler captures this or Logic; clearing them all here means any later burn
// completion or action finds no handler instead of a dangling one.
TBackupWiring::~TBackupWiring() {
    L_.Hooks.LoadDatabaseSettings = nullptr;
    L_.Hooks.LogBurnToHistory = nullptr;
    L_.Hooks.AddCatalogFiles = nullptr;
    L_.RegisterActionHandler(QStringLiteral("ActBackup"), nullptr);
    L_.RegisterActionHandler(QStringLiteral("ActPrepareBackup"), nullptr);
}

} // namespace qb

#include "HeadlessRun.h"

#include "BackupWiring.h"
#include "HeadlessDialogs.h"
#include "HistoryLog.h"
#include "MainLogic.h"
#include "ProgramFolder.h"
#include "RunLog.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QEventLoop>

#include <cstdio>

namespace qb {

int RunHeadlessBackup(const THeadlessOptions &O) {
    std::function<void(const QString &)> Print = O.Print;
    if (!Print)
        Print = [](const QString &Text) {
            std::fprintf(stderr, "quarnelburn: %s\n", Text.toLocal8Bit().constData());
        };
    QStringList Problems;
    const QString Folder = EnsureProgramFolder(&Problems);
    TRunLog Log;
    Log.Open(Folder + QStringLiteral("logs"));
    TSettingsStore Settings;
    // Nobody is there: each question is answered safely and written down.
    THeadlessDialogs Dialogs([&Log](const QString &Line) { Log.Append(Line); });
    int Status = ExitFailed;
    QString Summary;
    {
        TMainLogic Logic(Dialogs, Settings, Log, Folder);
        Log.Append(QStringLiteral("Unattended backup run of ") + O.Project);
        for (const QString &P : Problems)
            Logic.LogDebug(P);
        // No desktop secret store at night: libpq's ~/.pgpass serves.
        TNoSecretStore Secrets;
        TBackupWiring Wiring(Logic, Dialogs, &Secrets);

        bool ScsiReady = false;
        Logic.Hooks.InitializeScsi = [&](TNCDBurner &B) {
            ScsiReady = O.InitializeScsi ? O.InitializeScsi(B) : B.InitializeASPI();
            return ScsiReady;
        };
        Logic.FormActivate();
        TBackupResult Result;
        if (!ScsiReady) {
            Result = {TBackupEnd::Refused, QStringLiteral("No SCSI layer to reach a recorder")};
        } else {
            Logic.ProjectArgument = O.Project;
            Logic.Execute(QStringLiteral("ActBackup"));
            if (Logic.BurnRunning()) {
                // The completion handler logs the run and asks to close.
                QEventLoop Loop;
                QObject::connect(&Logic, &TMainLogic::CloseRequest, &Loop, &QEventLoop::quit,
                                 Qt::QueuedConnection);
                Loop.exec();
            }
            Result = Wiring.Run.Result();
        }
        Status = ExitStatusOf(Result);
        Summary = O.Project + QStringLiteral(": ") + ExitStatusText(Status) +
                  (Result.Text.isEmpty() ? QString() : QStringLiteral(" - ") + Result.Text);
        Log.Append(QStringLiteral("Exit status %1: %2").arg(Status).arg(Summary));
        if (Status == ExitRefused || Status == ExitFailed || Status == ExitHistoryNotWritten)
            Print(Summary);
        // What the history could not take, whatever else the run did.
        if (Status != ExitHistoryNotWritten && !Wiring.Run.History.Message.isEmpty())
            Print(QStringLiteral("history: ") + Wiring.Run.History.Message);
        for (int I = 0; I < Logic.State.RejectedNames.size(); ++I)
            if (Logic.State.RejectedNames[I] == RejectedPathMarker)
                Print(QStringLiteral("left out: ") + Logic.State.RejectedPaths[I]);
        Logic.SaveRunLog();
    }
    return Status;
}

} // namespace qb

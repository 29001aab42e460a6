#include "HeadlessRun.h"

#include "BackupWiring.h"
#include "HeadlessDialogs.h"
#include "HistoryLog.h"
#include "ImageFolders.h"
#include "LocalNames.h"
#include "MainLogic.h"
#include "ProgramFolder.h"
#include "RunLog.h"
#include "SecretStore.h"
#include "SettingsStore.h"
#include "TempFolders.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace qb {

QStringList LeftOutLines(const TMainState &S) {
    QStringList Out;
    for (const TLeftOutEntry &E : LeftOutEntries(S))
        Out << QStringLiteral("left out: ") + PrintableText(E.Path) +
                   (E.Reason.isEmpty() ? QString()
                                       : QStringLiteral(" (") + E.Reason + QLatin1Char(')'));
    return Out;
}

int RunHeadlessBackup(const THeadlessOptions &O) {
    std::function<void(const QString &)> Print = O.Print;
    if (!Print)
        Print = [](const QString &Text) {
            std::fprintf(stderr, "quarnelburn: %s\n", Text.toLocal8Bit().constData());
        };
    QStringList Problems;
    const QString Folder = EnsureProgramFolder(&Problems);
    // What killed runs left in the temporary folder.
    RemoveStaleTempDirs();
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
        // No desktop secret store at night: libpq's ~/.pgpass serves.  Its
        // answers come, like the desktop store's, as queued calls that the
        // run's own loop below takes.
        TNoSecretStore Secrets;
        TBackupWiring Wiring(Logic, Dialogs, &Secrets);

        bool ScsiReady = false;
        Logic.Hooks.InitializeScsi = [&](TNCDBurner &B) {
            ScsiReady = O.InitializeScsi ? O.InitializeScsi(B) : B.InitializeASPI();
            return ScsiReady;
        };
        // Nobody watches a window: the run's own loop turns until each job
        // (and the burn the run starts) has ended.  It is the one event loop
        // of an unattended run (main calls no exec() around it), entered
        // once per wait and never from inside another loop.
        QEventLoop Loop;
        auto TurnUntil = [&](const std::function<bool()> &Done) {
            QTimer Look;
            QObject::connect(&Look, &QTimer::timeout, &Loop, [&] {
                if (Done()) Loop.quit();
            });
            Look.start(10);
            if (!Done()) Loop.exec();
        };
        Logic.FormActivate();
        TurnUntil([&] { return !Logic.Working(); });
        TBackupResult Result;
        if (!ScsiReady) {
            Result = {TBackupEnd::Refused, QStringLiteral("No SCSI layer to reach a recorder")};
        } else {
            Logic.ProjectArgument = O.Project;
            // The same line a window run writes before it starts the backup.
            Logic.LogDebug(QStringLiteral("Posting backup message, drive = ") +
                           Logic.View.DriveText + QStringLiteral(" Count ") +
                           QString::number(Logic.View.Drives.size()));
            Logic.Execute(QStringLiteral("ActBackup"));
            // The run's job, then the burn it started and its completion
            // (which logs the run).
            TurnUntil([&] { return !Logic.Working() && !Logic.BurnRunning(); });
            Result = Wiring.Run.Result();
        }
        Status = ExitStatusOf(Result);
        Summary = O.Project + QStringLiteral(": ") + ExitStatusText(Status) +
                  (Result.Text.isEmpty() ? QString() : QStringLiteral(" - ") + Result.Text);
        Log.Append(QStringLiteral("Exit status %1: %2").arg(Status).arg(Summary));
        if (Status != ExitSessionWritten && Status != ExitNothingNew) Print(Summary);
        // What the history could not take, whatever else the run did.
        if (Status != ExitHistoryNotWritten && !Wiring.Run.History.Message.isEmpty())
            Print(QStringLiteral("history: ") + Wiring.Run.History.Message);
        // What a run that went to its end left out; a run that failed or was
        // refused wrote nothing, and its reason is all there is to say.
        if (Result.End == TBackupEnd::Written || Result.End == TBackupEnd::NothingNew)
            for (const QString &Line : LeftOutLines(Logic.State))
                Print(Line);
        // Each file of the written session that did not read back as written.
        if (Result.VerifyFailed)
            for (const TVerifyFailure &F : Logic.LatestBurn().Verification.Failed)
                Print(QStringLiteral("failed verification: ") +
                      PrintableText(QString::fromStdString(F.Path)) + QStringLiteral(" - ") +
                      QString::fromStdString(VerifyFailureText(F)));
        Logic.SaveRunLog();
    }
    return Status;
}

} // namespace qb

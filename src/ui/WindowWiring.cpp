#include "WindowWiring.h"

#include <QAction>

#include "AboutBox.h"
#include "AboutInfo.h"
#include "BackupDrives.h"
#include "BackupProjectWindow.h"
#include "BackupWiring.h"
#include "BrowserWindow.h"
#include "DatabaseSetupWindow.h"
#include "DocumentWindow.h"
#include "FindFileWindow.h"
#include "HelpViewer.h"
#include "HintWindow.h"
#include "LogViewerWindow.h"
#include "MainLogic.h"
#include "MainWindow.h"
#include "SecretStore.h"
#include "SessionWindow.h"
#include "StartupChecks.h"

namespace qb {

struct TWindowWiring::TParts {
    explicit TParts(TMainLogic &Logic) : Drives(Logic) {}
    TMainDrives Drives;
    std::unique_ptr<TForm5> Form5;
    std::unique_ptr<ISecretStore> Secrets;
    // The history hooks and the backup run.
    std::unique_ptr<TBackupWiring> Backup;
};

TWindowWiring::TWindowWiring(TForm1 &Form, TMainLogic &Logic, IDialogs &Dialogs)
    : Parts_(std::make_unique<TParts>(Logic)) {
    QWidget *Parent = &Form;
    TParts &P = *Parts_;
    // The backup project window is made once and reused, as the program
    // entry makes it; the secret store lives as long as the program.
    P.Form5 = std::make_unique<TForm5>(P.Drives, &Dialogs, Parent);
    P.Secrets = MakeDesktopSecretStore();

    // ---- The start-up checks and the help ----
    const QString Folder = Logic.State.ProgramFolder;
    Logic.Hooks.CheckCommonControls = [&Dialogs, Folder] {
        CheckShippedDocuments(Dialogs, Folder);
    };
    Logic.Hooks.CheckHelpViewer = [&Dialogs, Folder] { CheckHelpViewer(Dialogs, Folder); };
    Logic.Hooks.ShowHintOfTheDay = [Parent](bool Forced) { ShowHintOfTheDay(Forced, Parent); };
    Logic.Hooks.ShowHelpTopic = [&Dialogs](const QString &Page) { ShowHelpTopic(Page, &Dialogs); };
    Logic.RegisterActionHandler(QStringLiteral("ActReadme"), [Parent, &Dialogs] {
        ShowDocument(Parent, ReadmeDocument, &Dialogs);
    });
    Logic.RegisterActionHandler(QStringLiteral("ActStopPress"), [Parent, &Dialogs] {
        ShowDocument(Parent, StopPressDocument, &Dialogs);
    });
    Logic.RegisterActionHandler(QStringLiteral("ActAbout"), [Parent] { ShowAboutBox(Parent); });
    Logic.RegisterActionHandler(QStringLiteral("Forum"), [Parent] {
        if (!WebAddresses.Forum.isEmpty()) OpenBrowser(WebAddresses.Forum, Parent);
    });
    // No forum on the web: no menu item that leads nowhere.
    for (QAction *A : Form.findChildren<QAction *>())
        if (A->text() == QLatin1String("&Forum")) A->setVisible(!WebAddresses.Forum.isEmpty());

    // ---- The history after a burn, "Run backup", "Prepare new backup disk" ----
    // (shared with the unattended run, which has no windows)
    P.Backup = std::make_unique<TBackupWiring>(Logic, Dialogs, P.Secrets.get());
    const auto RunLog = [&Logic](const QString &Line) { Logic.LogDebug(Line); };
    Logic.RegisterActionHandler(QStringLiteral("ActDbSetup"),
                                [Parent, RunLog] { OpenDatabaseSetup(Parent, RunLog); });
    Logic.RegisterActionHandler(QStringLiteral("ActFind"), [Parent, &Logic, RunLog] {
        OpenFindFile(Parent, Logic.Burner1, RunLog);
    });

    // ---- Sessions, logs and backup projects ----
    Logic.Hooks.ShowSessionWindow = [Parent, &Logic, &Dialogs] {
        OpenSessionWindow(Parent, Logic.Burner1, Logic.State, &Dialogs);
    };
    Logic.RegisterActionHandler(QStringLiteral("ActLog"), [Parent] { OpenLogViewer(Parent); });
    Logic.RegisterActionHandler(QStringLiteral("ActDefProject"),
                                [&P, &Logic] { P.Form5->Define(Logic.Prefs.EdVol); });
}

TWindowWiring::~TWindowWiring() = default;

int TWindowWiring::BackupExitStatus() const {
    return Parts_->Backup->Run.ExitStatus();
}

} // namespace qb

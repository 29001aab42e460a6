#include "ProgramMain.h"

#include "BackupRun.h"
#include "HeadlessRun.h"
#include "Icons.h"
#include "MainWindow.h"
#include "ProgramFolder.h"
#include "QtDialogs.h"
#include "ScreenFit.h"
#include "TempFolders.h"
#include "VirtualRecorderLibrary.h"
#include "WindowWiring.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

bool HaveDisplay() {
    for (const char *Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(Name)) return true;
    return false;
}

int RunQuarnelBurn(int argc, char **argv) {
    bool Headless = false;
    QString Project;
    for (int i = 1; i < argc; ++i) {
        const std::string_view Arg(argv[i]);
        if (Arg == "--headless") {
            Headless = true;
        } else if (Arg == "--virtual") {
            // The virtual drives that came with the program, before the
            // SCSI layer looks for a transport.
            std::string Error;
            if (!UseVirtualRecorder(Error)) {
                std::fprintf(stderr, "quarnelburn: --virtual: %s\n", Error.c_str());
                return ExitFailed;
            }
        } else if (!Arg.starts_with("--") && Project.isEmpty()) {
            // The first argument that is not an option names a backup project.
            Project = QString::fromLocal8Bit(argv[i]);
        }
    }
    if (Headless && Project.isEmpty()) {
        std::fprintf(stderr, "quarnelburn: --headless runs a backup project: quarnelburn "
                             "--headless PROJECT.bpj\n");
        return ExitFailed;
    }
    // A backup without a display (or asked for so) runs without windows.
    if (!Project.isEmpty() && (Headless || !HaveDisplay())) {
        QCoreApplication App(argc, argv);
        App.setOrganizationName(QStringLiteral("Dravenco"));
        App.setApplicationName(QStringLiteral("QuarnelBurn"));
        return RunHeadlessBackup({Project, {}, {}});
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "quarnelburn: there is no display to show the main window on (DISPLAY and "
                     "WAYLAND_DISPLAY are not set).\n"
                     "Start it from a desktop session, or over ssh -X; a backup project runs "
                     "without one: quarnelburn --headless PROJECT.bpj\n");
        return ExitFailed;
    }
    QApplication App(argc, argv);
    App.setOrganizationName(QStringLiteral("Dravenco"));
    App.setApplicationName(QStringLiteral("QuarnelBurn"));
    // Taskbars and Wayland match the window to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.dravenco.QuarnelBurn"));
    App.setQuitOnLastWindowClosed(true);
    UseIconThemes();
    InstallScreenFit(&App);

    QStringList Problems;
    const QString Folder = EnsureProgramFolder(&Problems);
    // What killed runs left in the temporary folder.
    RemoveStaleTempDirs();
    TRunLog Log;
    Log.Open(Folder + QStringLiteral("logs"));
    TSettingsStore Settings;
    TQtDialogs Dialogs;
    std::unique_ptr<TMainLogic> Logic;
    int Status = 0;
    try {
        Logic = std::make_unique<TMainLogic>(Dialogs, Settings, Log, Folder);
        for (const QString &P : Problems)
            Logic->LogDebug(P);
        Logic->ProjectArgument = Project;
        TForm1 Form1(*Logic);
        TWindowWiring Wiring(Form1, *Logic, Dialogs);
        Dialogs.SetParent(&Form1);
        Form1.show();
        Status = App.exec();
        // A backup run from the command line says how it went; a burn from
        // the window that failed or was stopped is no success either.
        if (Status == 0 && !Project.isEmpty())
            Status = Wiring.BackupExitStatus();
        else if (Status == 0 && Logic->LastBurnFailed())
            Status = ExitFailed;
        Dialogs.SetParent(nullptr);
        // The run log is written while the main window still exists.
        Logic->SaveRunLog();
    } catch (const std::exception &E) {
        QMessageBox::critical(nullptr, ApplicationTitle, QString::fromUtf8(E.what()));
        if (Logic) {
            Logic->SaveRunLog();
        } else {
            try {
                Log.Save();
            } catch (const std::exception &) {
                // Nothing more to do: the lines written so far stay on disk.
            }
        }
        Status = ExitFailed;
    }
    return Status;
}

} // namespace qb

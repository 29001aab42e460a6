#include "ProgramMain.h"

#include "Icons.h"
#include "MainWindow.h"
#include "ProgramFolder.h"
#include "QtDialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace qb {

bool HaveDisplay() {
    for (const char *Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(Name)) return true;
    return false;
}

int RunQuarnelBurn(int argc, char **argv) {
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "quarnelburn: there is no display to show the main window on (DISPLAY and "
                     "WAYLAND_DISPLAY are not set).\n"
                     "Start it from a desktop session, or over ssh -X.\n");
        return 1;
    }
    QApplication App(argc, argv);
    App.setOrganizationName(QStringLiteral("Dravenco"));
    App.setApplicationName(QStringLiteral("QuarnelBurn"));
    App.setQuitOnLastWindowClosed(true);
    UseIconThemes();

    QStringList Problems;
    const QString Folder = EnsureProgramFolder(&Problems);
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
        const QStringList Args = App.arguments();
        if (Args.size() > 1) Logic->ProjectArgument = Args.at(1);
        TForm1 Form1(*Logic);
        Dialogs.SetParent(&Form1);
        Form1.show();
        Status = App.exec();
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
        Status = 1;
    }
    return Status;
}

} // namespace qb

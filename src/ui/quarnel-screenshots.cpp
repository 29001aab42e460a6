// quarnel-screenshots DIR [FILTER]: renders the registered windows to PNG
// files in DIR (run by `make screenshots` under Xvfb).
#include "BackupProjectWindow.h"
#include "HistoryScreenshots.h"
#include "Icons.h"
#include "InformationScreenshots.h"
#include "ScreenFit.h"
#include "Screenshots.h"

#include <QApplication>
#include <QTemporaryDir>

namespace qb {
void RegisterMainWindowShots(); // MainScreenshots.cpp
}

int main(int argc, char **argv) {
    // A private program folder and settings file: pictures never depend on,
    // or change, the settings of whoever makes them.
    QTemporaryDir Sandbox;
    qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
    qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());
    QApplication App(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: quarnel-screenshots DIR [FILTER]\n");
        return 2;
    }
    qb::UseIconThemes();
    // Every window kept on the screen, as the program keeps it.
    qb::InstallScreenFit(&App);
    // Each group of windows registers its shots here.
    qb::RegisterBackupProjectScreenshots();
    qb::RegisterHistoryScreenshots();
    qb::RegisterInformationScreenshots();
    qb::RegisterMainWindowShots();
    const int Written = qb::TakeScreenshots(QString::fromLocal8Bit(argv[1]),
                                            argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    return Written > 0 ? 0 : 1;
}

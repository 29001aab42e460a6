// quarnel-screenshots DIR [FILTER]: renders the registered windows to PNG
// files in DIR (run by `make screenshots` under Xvfb).  FILTER keeps the
// shots whose name contains one of its comma-separated parts.  The main
// window is drawn on other screens too (1024x768, 150 %, 200 %), each by a
// run of this program of its own, since a scale factor is fixed when the
// application starts: quarnel-screenshots --variant N DIR FILTER.
#include "BackupProjectWindow.h"
#include "HistoryScreenshots.h"
#include "Icons.h"
#include "InformationScreenshots.h"
#include "ScreenFit.h"
#include "Screenshots.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace qb {
void RegisterMainWindowShots(); // MainScreenshots.cpp
}

int main(int argc, char **argv) {
    // A private program folder and settings file: pictures never depend on,
    // or change, the settings of whoever makes them.
    QTemporaryDir Sandbox;
    qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
    qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());
    int Variant = -1;
    if (argc > 2 && std::strcmp(argv[1], "--variant") == 0) {
        Variant = std::atoi(argv[2]);
        if (Variant < 0 || Variant >= static_cast<int>(qb::ScreenVariants().size())) {
            fprintf(stderr, "quarnel-screenshots: no screen variant %s\n", argv[2]);
            return 2;
        }
        qb::UseScreenVariant(qb::ScreenVariants()[static_cast<size_t>(Variant)],
                             Sandbox.path() + "/screen");
        argv[2] = argv[0];
        argv += 2;
        argc -= 2;
    }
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
    const QString Dir = QString::fromLocal8Bit(argv[1]);
    const QString Filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString Suffix =
        Variant >= 0 ? qb::ScreenVariants()[static_cast<size_t>(Variant)].Suffix : QString();
    int Written = 0;
    if (Filter.isEmpty()) {
        Written = qb::TakeScreenshots(Dir, QString(), Suffix);
    } else {
        for (const QString &Part : Filter.split(QLatin1Char(','), Qt::SkipEmptyParts))
            Written += qb::TakeScreenshots(Dir, Part, Suffix);
    }
    if (Variant < 0 && (Filter.isEmpty() || Filter.contains(QLatin1String("main-window")))) {
        // The main window empty and burning on the other screens.
        for (size_t V = 0; V < qb::ScreenVariants().size(); ++V) {
            const int Status =
                QProcess::execute(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--variant"), QString::number(V), Dir,
                                   QStringLiteral("main-window-project,main-window-burning")});
            if (Status == 0)
                Written += 2;
            else
                fprintf(stderr, "quarnel-screenshots: the pictures on screen %s failed\n",
                        qPrintable(qb::ScreenVariants()[V].Suffix));
        }
    }
    return Written > 0 ? 0 : 1;
}

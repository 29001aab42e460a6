// main() for the QtTest suites of the windows: a QApplication (offscreen in
// CTest), and a private program folder, settings file and cache, so that
// the tests never touch the files of the user running them.
#pragma once

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#define QB_UI_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char **argv) {                                                              \
        QTemporaryDir Sandbox;                                                                     \
        qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());                     \
        qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());         \
        qputenv("XDG_CONFIG_HOME", (Sandbox.path() + "/config").toLocal8Bit());                    \
        qputenv("XDG_CACHE_HOME", (Sandbox.path() + "/cache").toLocal8Bit());                      \
        QApplication App(argc, argv);                                                              \
        TestClass Test;                                                                            \
        return QTest::qExec(&Test, argc, argv);                                                    \
    }

namespace qbtest {

// Closes the modal window that opens next (a dialog run with exec()), after
// Check has looked at it.
template <class W, class F> void WhenModalOpens(F Check) {
    QTimer::singleShot(0, [Check] {
        QWidget *Modal = QApplication::activeModalWidget();
        if (auto *Window = qobject_cast<W *>(Modal)) Check(Window);
        if (Modal) Modal->close();
    });
}

// "" when the frame of Window lies inside the free area of its screen; else
// where it lies and how much room there is.
inline QString OutsideItsScreen(const QWidget *Window) {
    const QRect Free = Window->screen()->availableGeometry();
    const QRect Frame = Window->frameGeometry();
    if (Free.contains(Frame)) return QString();
    return QStringLiteral("the window (%1,%2 %3x%4) leaves the free area %5,%6 %7x%8")
        .arg(Frame.x())
        .arg(Frame.y())
        .arg(Frame.width())
        .arg(Frame.height())
        .arg(Free.x())
        .arg(Free.y())
        .arg(Free.width())
        .arg(Free.height());
}

} // namespace qbtest

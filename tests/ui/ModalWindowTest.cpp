// ExecModal: the window's own loop ends when the window is closed or hidden
// by the program, not when the user minimizes it.
#include "ModalWindow.h"
#include "UiTestMain.h"

#include <QMainWindow>

using namespace qb;

class ModalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void MinimizingKeepsTheWindowOpen() {
        QMainWindow W;
        bool Returned = false, OpenWhileMinimized = false;
        // The zero-delay timer fires only once ExecModal's loop is running. Returned is set only
        // after ExecModal comes back, so 200 ms later OpenWhileMinimized is true only if the loop
        // outlived the minimize; the lambda then restores and closes the window to end the loop.
        QTimer::singleShot(0, &W, [&] { W.showMinimized(); });
        QTimer::singleShot(200, &W, [&] {
            OpenWhileMinimized = !Returned && W.isMinimized();
            W.showNormal();
            W.close();
        });
        ExecModal(&W);
        Returned = true;
        QVERIFY(OpenWhileMinimized);
    }

    void HidingOrClosingEndsIt() {
        for (const bool Close : {false, true}) {
            QMainWindow W;
            QTimer::singleShot(0, &W, [&] {
                if (Close)
                    W.close();
                else
                    W.hide();
            });
            // Guard closes the window after 5 s, so a loop that ignores the hide still ends;
            // TimedOut then fails the check instead of the test hanging.
            QTimer Guard;
            bool TimedOut = false;
            Guard.setSingleShot(true);
            connect(&Guard, &QTimer::timeout, &W, [&] {
                TimedOut = true;
                W.close();
            });
            Guard.start(5000);
            ExecModal(&W);
            QVERIFY(!TimedOut);
        }
    }
};

QB_UI_TEST_MAIN(ModalWindowTest)
#include "ModalWindowTest.moc"

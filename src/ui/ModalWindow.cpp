#include "ModalWindow.h"

#include <QEvent>
#include <QEventLoop>
#include <QWidget>

namespace qb {

namespace {
// Ends the local event loop when the window closes or is hidden by the
// program.  A spontaneous hide is the window system's (minimizing, another
// desktop): the window is still open then.
class TCloseWatch : public QObject {
public:
    explicit TCloseWatch(QEventLoop &Loop) : Loop_(Loop) {}
    bool eventFilter(QObject *, QEvent *E) override {
        if (E->type() == QEvent::Close || (E->type() == QEvent::Hide && !E->spontaneous()))
            Loop_.quit();
        return false;
    }

private:
    QEventLoop &Loop_;
};
} // namespace

void ExecModal(QWidget *Window, bool Maximised) {
    Window->setWindowModality(Qt::ApplicationModal);
    QEventLoop Loop;
    TCloseWatch Watch(Loop);
    Window->installEventFilter(&Watch);
    if (Maximised)
        Window->showMaximized();
    else
        Window->show();
    Loop.exec();
    Window->removeEventFilter(&Watch);
}

} // namespace qb

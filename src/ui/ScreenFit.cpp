#include "ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace qb {

namespace {

// The window manager's frame around the window: known once it has been
// shown; before that a title bar and thin borders are assumed.
QMargins FrameOf(const QWidget *Window) {
    if (Window->windowFlags() & Qt::FramelessWindowHint) return {};
    if (const QWindow *H = Window->windowHandle()) {
        const QMargins M = H->frameMargins();
        if (!M.isNull()) return M;
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
    return {4, 32, 4, 4};
}

bool IsFitted(const QWidget *W) {
    if (!W || !W->isWindow()) return false;
    switch (W->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        break;
    }
    return !(W->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

class TScreenFit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *Watched, QEvent *Event) override {
        if (Event->type() == QEvent::Show && !Event->spontaneous() && Watched->isWidgetType()) {
            auto *W = static_cast<QWidget *>(Watched);
            if (IsFitted(W)) {
                FitToScreen(W);
                // Again once the window has shown itself: some size or fill
                // themselves as they are shown.
                QTimer::singleShot(0, W, [P = QPointer<QWidget>(W)] {
                    if (P && P->isVisible() && IsFitted(P)) FitToScreen(P);
                });
            }
        }
        return false;
    }
};

} // namespace

void FitToScreen(QWidget *Window, bool Centre) {
    if (!Window) return;
    QScreen *Screen = Window->screen();
    if (!Screen) Screen = QGuiApplication::primaryScreen();
    if (!Screen) return;
    const QRect Free = Screen->availableGeometry();
    const QMargins Frame = FrameOf(Window);
    const QSize Room(Free.width() - Frame.left() - Frame.right(),
                     Free.height() - Frame.top() - Frame.bottom());
    const QSize Size = Window->size().boundedTo(Room).expandedTo(Window->minimumSize());
    if (Size != Window->size()) Window->resize(Size);
    // The frame's top left that keeps it inside the free area (the top left
    // first when the window is too large all the same).
    const int Right = Free.right() + 1 - Frame.left() - Frame.right() - Size.width();
    const int Bottom = Free.bottom() + 1 - Frame.top() - Frame.bottom() - Size.height();
    QPoint At =
        Centre ? QPoint((Free.left() + Right) / 2, (Free.top() + Bottom) / 2) : Window->pos();
    At.setX(std::max(Free.left(), std::min(At.x(), Right)));
    At.setY(std::max(Free.top(), std::min(At.y(), Bottom)));
    if (At != Window->pos()) Window->move(At);
}

void InstallScreenFit(QObject *Owner) {
    if (QCoreApplication *App = QCoreApplication::instance())
        App->installEventFilter(new TScreenFit(Owner));
}

} // namespace qb

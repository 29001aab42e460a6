// Every window but the main window (as `make screenshots` pictures it) on a
// small screen and at large scale factors: it opens inside the screen's
// free area, and each of its controls lies inside it, as large as its text
// needs (no caption cut), with no toolbar or menu pushed into an overflow.
//
// CTest runs this once per screen: QT_QPA_PLATFORM names an offscreen screen
// of the size wanted (a configuration file) and QT_SCALE_FACTOR the scale.
#include "ScreenFit.h"
#include "BackupProjectWindow.h"
#include "HistoryScreenshots.h"
#include "InformationScreenshots.h"
#include "ProgramFolder.h"
#include "Screenshots.h"
#include "UiTestMain.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace qb {
void RegisterMainWindowShots(); // MainScreenshots.cpp
}

using namespace qb;

namespace {

// Inside the viewport of a scroll area (a list, a text, a scrolled form):
// reached by scrolling, wherever it lies.
bool Scrolled(const QWidget *W, const QWidget *Window) {
    for (const QWidget *P = W->parentWidget(); P && P != Window; P = P->parentWidget())
        if (auto *Area = qobject_cast<const QAbstractScrollArea *>(P->parentWidget());
            Area && Area->viewport() == P)
            return true;
    return false;
}

QString NameOf(const QWidget *W) {
    QString N = W->objectName();
    if (N.isEmpty()) N = QString::fromLatin1(W->metaObject()->className());
    if (auto *B = qobject_cast<const QAbstractButton *>(W); B && !B->text().isEmpty())
        N += QStringLiteral(" \"") + B->text() + QLatin1Char('"');
    if (auto *L = qobject_cast<const QLabel *>(W); L && !L->text().isEmpty())
        N += QStringLiteral(" \"") + L->text().left(40) + QLatin1Char('"');
    return N;
}

bool IsControl(const QWidget *W) {
    return qobject_cast<const QAbstractButton *>(W) || qobject_cast<const QLabel *>(W) ||
           qobject_cast<const QLineEdit *>(W) || qobject_cast<const QComboBox *>(W) ||
           qobject_cast<const QAbstractSpinBox *>(W) ||
           qobject_cast<const QAbstractItemView *>(W) || qobject_cast<const QPlainTextEdit *>(W) ||
           qobject_cast<const QTextEdit *>(W) || qobject_cast<const QGroupBox *>(W);
}

// What is wrong with the control in Window: "" when nothing.
QString Problem(const QWidget *C, const QWidget *Window) {
    const QRect At(C->mapTo(Window, QPoint(0, 0)), C->size());
    if (!Window->rect().contains(At))
        return QStringLiteral("lies outside the window (%1,%2 %3x%4 in %5x%6)")
            .arg(At.x())
            .arg(At.y())
            .arg(At.width())
            .arg(At.height())
            .arg(Window->width())
            .arg(Window->height());
    // Its caption whole: as wide and high as its text asks.
    const auto *Label = qobject_cast<const QLabel *>(C);
    const auto *Button = qobject_cast<const QAbstractButton *>(C);
    const bool Captioned = (Label && !Label->text().isEmpty() && Label->pixmap().isNull()) ||
                           (Button && !Button->text().isEmpty());
    if (Captioned) {
        const QSize Hint = C->sizeHint();
        if (Label && Label->wordWrap()) {
            if (C->height() < Label->heightForWidth(C->width()))
                return QStringLiteral("wrapped caption cut: %1 high, %2 needed")
                    .arg(C->height())
                    .arg(Label->heightForWidth(C->width()));
        } else if (C->width() < Hint.width() || C->height() < Hint.height()) {
            return QStringLiteral("caption cut: %1x%2, %3x%4 needed")
                .arg(C->width())
                .arg(C->height())
                .arg(Hint.width())
                .arg(Hint.height());
        }
    }
    // Any control as wide as it can be made, and a line of text high.
    const QSize Least = C->minimumSizeHint();
    const int Line = C->fontMetrics().height();
    if (Least.isValid() && (C->width() < Least.width() || C->height() < Line))
        return QStringLiteral("squeezed to %1x%2, at least %3 wide and %4 high needed")
            .arg(C->width())
            .arg(C->height())
            .arg(Least.width())
            .arg(Line);
    return {};
}

} // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QScreen *S = QGuiApplication::primaryScreen();
        QVERIFY(S);
        qInfo("screen %dx%d at %.2f: %dx%d free", S->size().width(), S->size().height(),
              S->devicePixelRatio(), S->availableGeometry().width(),
              S->availableGeometry().height());
    }

    void everyWindowFits_data() {
        QTest::addColumn<QString>("Shot");
        for (const TScreenshot &S : Screenshots())
            if (!S.Name.startsWith(QLatin1String("main-window")))
                QTest::newRow(qPrintable(S.Name)) << S.Name;
    }

    void everyWindowFits() {
        QFETCH(QString, Shot);
        const TScreenshot *S = nullptr;
        for (const TScreenshot &Each : Screenshots())
            if (Each.Name == Shot) S = &Each;
        QVERIFY(S);
        std::unique_ptr<QWidget> W(S->Make());
        QVERIFY(W);
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
        QTest::qWait(std::min(S->SettleMs, 600));

        const QString Outside = qbtest::OutsideItsScreen(W.get());
        QVERIFY2(Outside.isEmpty(), qPrintable(Outside));
        QStringList Wrong;
        for (QWidget *C : W->findChildren<QWidget *>()) {
            if (!C->isVisible() || C->window() != W.get()) continue;
            const QString Name = C->objectName();
            if (Name == QLatin1String("qt_toolbar_ext_button") ||
                Name == QLatin1String("qt_menubar_ext_button")) {
                Wrong << NameOf(C->parentWidget()) + QStringLiteral(": does not show all its "
                                                                    "commands");
                continue;
            }
            // A control's own parts (a spin box's text, a list's headings)
            // are the control's to place.
            if (!IsControl(C) || Scrolled(C, W.get()) || qobject_cast<QHeaderView *>(C) ||
                (C->parentWidget() && IsControl(C->parentWidget())))
                continue;
            if (const QString P = Problem(C, W.get()); !P.isEmpty())
                Wrong << NameOf(C) + QStringLiteral(": ") + P;
        }
        QVERIFY2(Wrong.isEmpty(), qPrintable(Wrong.join(QStringLiteral("\n    "))));
    }
};

int main(int argc, char **argv) {
    // A private program folder and settings, as for the pictures.
    QTemporaryDir Sandbox;
    qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
    qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Sandbox.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (Sandbox.path() + "/cache").toLocal8Bit());
    QApplication App(argc, argv);
    InstallScreenFit(&App);
    RegisterBackupProjectScreenshots();
    RegisterHistoryScreenshots();
    RegisterInformationScreenshots();
    RegisterMainWindowShots();
    ScreenFitTest Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "ScreenFitTest.moc"

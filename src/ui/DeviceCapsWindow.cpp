/*
 * Fills and shows a read-only dialog of a drive's capabilities from a TDeviceCapsView. The
 * constructor builds the designer layout and one Exit action, which the File menu, the close
 * button and the Cancel key all use, and it makes every check box ignore the mouse and focus. Show
 * copies the view's labels and ticks the boxes it finds by object name. Execute calls Show,
 * centres the dialog and runs it modally.
 */
#include "DeviceCapsWindow.h"

#include "Icons.h"
#include "ui_DeviceCapsWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>

namespace qb {

TForm3::TForm3(QWidget *Parent) : QDialog(Parent), Ui_(std::make_unique<Ui::TForm3>()) {
    Ui_->setupUi(this);
    auto *Close =
        new QAction(ProgramIcon(QStringLiteral("application-exit")), QStringLiteral("E&xit"), this);
    Close->setObjectName(QStringLiteral("ActExit"));
    Close->setToolTip(QStringLiteral("Close "));
    Close->setShortcut(QKeySequence::Cancel);
    connect(Close, &QAction::triggered, this, &QDialog::accept);
    auto *Menu = new QMenuBar(this);
    Menu->addMenu(QStringLiteral("&File"))->addAction(Close);
    layout()->setMenuBar(Menu);
    Ui_->BtnClose->setDefaultAction(Close);
    Ui_->BtnClose->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Ui_->BtnClose->setMinimumWidth(96);
    QFont Bold = Ui_->LabDevice->font();
    Bold.setBold(true);
    Ui_->LabDevice->setFont(Bold);
    // A panel to read, not to change: the boxes take no clicks.
    for (QCheckBox *C : findChildren<QCheckBox *>()) {
        C->setAttribute(Qt::WA_TransparentForMouseEvents);
        C->setFocusPolicy(Qt::NoFocus);
    }
}

TForm3::~TForm3() = default;

void TForm3::Show(const TDeviceCapsView &View) {
    Ui_->LabDevice->setText(View.DeviceLabel);
    Ui_->LabWriteSpeed->setText(View.WriteSpeedLabel);
    Ui_->LabReadSpeed->setText(View.ReadSpeedLabel);
    for (const auto &[Name, On] : View.Checks)
        if (auto *C = findChild<QCheckBox *>(Name)) C->setChecked(On);
    adjustSize();
}

void TForm3::Execute(const TDeviceCapsView &View) {
    Show(View);
    // The primary screen is used when the dialog has none yet. The centring offset uses the size
    // that adjustSize gave in Show.
    if (QScreen *S = screen() ? screen() : QGuiApplication::primaryScreen())
        move(S->availableGeometry().center() - rect().center());
    exec();
}

} // namespace qb

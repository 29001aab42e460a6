/*
 * A dialog that edits TPreferences through two tables, TextRows and BoolRows, each pairing a
 * control's object name with a member pointer. Load copies the members into the line edits and
 * check boxes found by those names, and Store copies them back. The OK action stores, calls
 * Prefs_.ActOk with the settings store and accepts. Cancel calls Prefs_.ActCancel, reloads the
 * controls and rejects. Execute reloads, sizes and centres the dialog before running it modally.
 */
#include "PreferencesWindow.h"

#include "Icons.h"
#include "ui_PreferencesWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>

namespace qb {

TForm2::TForm2(TPreferences &Prefs, TSettingsStore &Settings, QWidget *Parent)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TForm2>()), Prefs_(Prefs), Settings_(Settings) {
    Ui_->setupUi(this);
    ActOk = new QAction(ProgramIcon(QStringLiteral("dialog-ok")), QStringLiteral("&Ok"), this);
    ActOk->setObjectName(QStringLiteral("ActOk"));
    ActOk->setToolTip(QStringLiteral("Save preferences"));
    ActCancel =
        new QAction(ProgramIcon(QStringLiteral("dialog-cancel")), QStringLiteral("&Cancel"), this);
    ActCancel->setObjectName(QStringLiteral("ActCancel"));
    ActCancel->setToolTip(QStringLiteral("Exit without saving"));
    ActCancel->setShortcut(QKeySequence::Cancel);

    auto *Menu = new QMenuBar(this);
    QMenu *PrefsMenu = Menu->addMenu(QStringLiteral("&Preferences"));
    PrefsMenu->addAction(ActOk);
    PrefsMenu->addAction(ActCancel);
    layout()->setMenuBar(Menu);
    // Both buttons show their text beside the icon and are at least 96 pixels wide.
    for (QToolButton *B : {Ui_->BtnOk, Ui_->BtnCancel}) {
        B->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        B->setMinimumWidth(96);
    }
    // With default actions the buttons trigger the same actions as the menu items and the Cancel
    // key sequence, so every path runs one handler.
    Ui_->BtnOk->setDefaultAction(ActOk);
    Ui_->BtnCancel->setDefaultAction(ActCancel);

    connect(ActOk, &QAction::triggered, this, [this] {
        Store();
        Prefs_.ActOk(Settings_);
        accept();
    });
    connect(ActCancel, &QAction::triggered, this, [this] {
        Prefs_.ActCancel(Settings_);
        // Load after ActCancel puts whatever ActCancel left in Prefs_ back into the controls.
        Load();
        reject();
    });
    Load();
}

TForm2::~TForm2() = default;

void TForm2::Load() {
    // A row whose control name matches no child widget is skipped, so the tables may name controls
    // this form lacks.
    for (const TPreferences::TTextRow &R : TPreferences::TextRows())
        if (auto *E = findChild<QLineEdit *>(QLatin1String(R.Control))) E->setText(Prefs_.*R.Value);
    for (const TPreferences::TBoolRow &R : TPreferences::BoolRows())
        if (auto *C = findChild<QCheckBox *>(QLatin1String(R.Control)))
            C->setChecked(Prefs_.*R.Value);
}

void TForm2::Store() {
    for (const TPreferences::TTextRow &R : TPreferences::TextRows())
        if (auto *E = findChild<QLineEdit *>(QLatin1String(R.Control))) Prefs_.*R.Value = E->text();
    for (const TPreferences::TBoolRow &R : TPreferences::BoolRows())
        if (auto *C = findChild<QCheckBox *>(QLatin1String(R.Control)))
            Prefs_.*R.Value = C->isChecked();
}

void TForm2::Execute() {
    // The dialog is reused, and closing it by the title bar leaves unsaved edits in the controls;
    // Load replaces them with the current values.
    Load();
    adjustSize();
    // For example, a parent at (100,100) sized 800x600 has centre (499,399), and a 300x200 dialog
    // has rect centre (149,99), so it moves to (350,300).
    if (QWidget *P = parentWidget()) move(P->geometry().center() - rect().center());
    exec();
}

} // namespace qb

/*
 * A modal dialog built in code that asks for a database user name and password and reports whether
 * they were confirmed. The two tool buttons set Confirmed_ and end the dialog. closeEvent and
 * reject end it using whatever Confirmed_ already holds, which starts true. RunLoginWindow
 * prefills the user name, runs the dialog and turns Confirmed_ and the two fields into an optional
 * TLogin. TQtDialogs::AskLogin routes its question through RunLoginWindow.
 */
#include "LoginWindow.h"

#include "QtDialogs.h"
#include "WindowIcons.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qb {

TForm8::TForm8(QWidget *Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("Database user name and password"));
    auto *Bar = new QToolBar(this);
    ToolButton1 = new QToolButton(this);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setIcon(ThemeIcon(QStringLiteral("dialog-ok"), QStyle::SP_DialogOkButton));
    ToolButton1->setText(QStringLiteral("OK"));
    ToolButton1->setToolTip(QStringLiteral("OK"));
    ToolButton2 = new QToolButton(this);
    ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
    ToolButton2->setIcon(ThemeIcon(QStringLiteral("dialog-cancel"), QStyle::SP_DialogCancelButton));
    ToolButton2->setText(QStringLiteral("Cancel"));
    ToolButton2->setToolTip(QStringLiteral("Cancel"));
    // Tab focus only: a click on a button leaves the focus in the field being typed in.
    for (QToolButton *B : {ToolButton1, ToolButton2}) {
        B->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        B->setFocusPolicy(Qt::TabFocus);
        Bar->addWidget(B);
    }
    EdUserName = new QLineEdit(this);
    EdUserName->setObjectName(QStringLiteral("EdUserName"));
    EdPassword = new QLineEdit(this);
    EdPassword->setObjectName(QStringLiteral("EdPassword"));
    EdPassword->setEchoMode(QLineEdit::Password);
    auto *Form = new QFormLayout;
    Form->addRow(QStringLiteral("User name"), EdUserName);
    Form->addRow(QStringLiteral("Password"), EdPassword);
    auto *Main = new QVBoxLayout(this);
    Main->setMenuBar(Bar);
    Main->addLayout(Form);
    // Confirmed_, not exec()'s return value, is what RunLoginWindow reads, so each button sets it
    // before calling done().
    connect(ToolButton1, &QToolButton::clicked, this, [this] {
        Confirmed_ = true;
        done(QDialog::Accepted);
    });
    connect(ToolButton2, &QToolButton::clicked, this, [this] {
        Confirmed_ = false;
        done(QDialog::Rejected);
    });
    // Return in either field confirms, as OK does; typing starts in the
    // first field.
    for (QLineEdit *E : {EdUserName, EdPassword})
        connect(E, &QLineEdit::returnPressed, ToolButton1, &QToolButton::click);
    // Tab order runs through the fields first, then OK, then Cancel.
    setTabOrder(EdUserName, EdPassword);
    setTabOrder(EdPassword, ToolButton1);
    setTabOrder(ToolButton1, ToolButton2);
    EdUserName->setFocus();
    resize(320, 120);
}

void TForm8::closeEvent(QCloseEvent *Event) {
    // Closed by the title bar: confirmed, as the window's result starts.
    Event->accept();
    // done() ends exec() with a result that matches Confirmed_. That is true by default, false
    // only after Cancel.
    done(Confirmed_ ? QDialog::Accepted : QDialog::Rejected);
}

// Overriding reject keeps Escape from forcing a Rejected result that would contradict Confirmed_.
void TForm8::reject() {
    // Escape closes the window as any other way does: confirmed.
    done(Confirmed_ ? QDialog::Accepted : QDialog::Rejected);
}

// The stored name is preselected, so typing replaces it while Tab keeps it. Only Cancel yields
// nullopt. Any other way out returns both fields as typed, including an empty password.
std::optional<TLogin> RunLoginWindow(QWidget *Parent, const QString &UserName) {
    TForm8 W(Parent);
    W.EdUserName->setText(UserName);
    W.EdUserName->selectAll();
    W.exec();
    if (!W.Confirmed()) return std::nullopt;
    return TLogin{W.EdUserName->text(), W.EdPassword->text()};
}

// The login window is parented to the dialogs' own parent widget, so it opens over that window.
std::optional<TLogin> TQtDialogs::AskLogin(const QString &UserName) {
    return RunLoginWindow(Parent_, UserName);
}

} // namespace qb

/*
 * Builds a form for naming a PostgreSQL database and where it is, and keeps OK enabled only while
 * the name, host and database fields hold more than spaces. SetValues fills the fields and checks
 * OK again; Values reads them back trimmed, for both UpdateOk and the caller. RunAddDatabaseWindow
 * shows the form modally with suggested values and returns what was accepted, and TQtDialogs
 * answers AskServerDatabase through it.
 */
#include "AddDatabaseWindow.h"

#include "QtDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qb {

TAddDatabaseForm::TAddDatabaseForm(QWidget *Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("AddDatabaseForm"));
    setWindowTitle(QStringLiteral("Add a PostgreSQL database"));
    EdDbName = new QLineEdit(this);
    EdDbName->setObjectName(QStringLiteral("EdDbName"));
    EdDbName->setPlaceholderText(QStringLiteral("the name it goes by here, e.g. Office"));
    EdHost = new QLineEdit(this);
    EdHost->setObjectName(QStringLiteral("EdHost"));
    EdHost->setPlaceholderText(QStringLiteral("host name or address"));
    SEPort = new QSpinBox(this);
    SEPort->setObjectName(QStringLiteral("SEPort"));
    // A port outside 1 to 65535 cannot be entered, and a suggested value outside that range is
    // clamped by the spin box when it is set.
    SEPort->setRange(1, 65535);
    EdDatabase = new QLineEdit(this);
    EdDatabase->setObjectName(QStringLiteral("EdDatabase"));
    EdDatabase->setPlaceholderText(QStringLiteral("the database on the server"));
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));
    auto *Form = new QFormLayout;
    Form->addRow(QStringLiteral("&Name"), EdDbName);
    Form->addRow(QStringLiteral("&Host"), EdHost);
    Form->addRow(QStringLiteral("&Port"), SEPort);
    Form->addRow(QStringLiteral("&Database"), EdDatabase);
    auto *Main = new QVBoxLayout(this);
    Main->addLayout(Form);
    Main->addWidget(Buttons);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The port is not watched: a spin box always holds a value, so it cannot change whether OK is
    // allowed.
    for (QLineEdit *E : {EdDbName, EdHost, EdDatabase})
        connect(E, &QLineEdit::textChanged, this, &TAddDatabaseForm::UpdateOk);
    // Starts from empty values, so OK begins disabled until a caller's suggestion or typing fills
    // the fields.
    SetValues({});
    resize(380, 0);
}

void TAddDatabaseForm::SetValues(const TServerDatabase &V) {
    EdDbName->setText(V.Name);
    EdHost->setText(V.Host);
    SEPort->setValue(V.Port);
    EdDatabase->setText(V.Database);
    UpdateOk();
}

TServerDatabase TAddDatabaseForm::Values() const {
    // The text is trimmed, so a field of only spaces counts as empty for OK and no surrounding
    // spaces reach the caller.
    return {EdDbName->text().trimmed(), EdHost->text().trimmed(), SEPort->value(),
            EdDatabase->text().trimmed()};
}

void TAddDatabaseForm::UpdateOk() {
    // The setup says what is wrong with a filled-in window; an empty field
    // needs no message to be seen.
    const TServerDatabase V = Values();
    Buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!V.Name.isEmpty() && !V.Host.isEmpty() && !V.Database.isEmpty());
}

std::optional<TServerDatabase> RunAddDatabaseWindow(QWidget *Parent,
                                                    const TServerDatabase &Suggested) {
    TAddDatabaseForm W(Parent);
    W.SetValues(Suggested);
    // Any result but Accepted, including closing the window, gives nullopt.
    if (W.exec() != QDialog::Accepted) return std::nullopt;
    return W.Values();
}

// The dialogs interface's question is answered by the same modal window, parented to the dialogs'
// own parent widget.
std::optional<TServerDatabase> TQtDialogs::AskServerDatabase(const TServerDatabase &Suggested) {
    return RunAddDatabaseWindow(Parent_, Suggested);
}

} // namespace qb

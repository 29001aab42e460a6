// "Database user name and password": the login window (TForm8) the
// database setup shows when the stored user name and password do not open
// a database.  Both tool buttons close it; the result starts as confirmed,
// so closing it in any other way counts as confirmed.
#pragma once

#include "Dialogs.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QToolButton;

namespace qb {

class TForm8 : public QDialog {
    Q_OBJECT
public:
    explicit TForm8(QWidget *Parent = nullptr);

    QLineEdit *EdUserName;
    QLineEdit *EdPassword;
    QToolButton *ToolButton1; // confirm
    QToolButton *ToolButton2; // cancel
    bool Confirmed() const { return Confirmed_; }

protected:
    void closeEvent(QCloseEvent *Event) override;
    void reject() override;

private:
    bool Confirmed_ = true;
};

// Shows the login window modally; nullopt when it was cancelled.
std::optional<TLogin> RunLoginWindow(QWidget *Parent, const QString &UserName);

} // namespace qb

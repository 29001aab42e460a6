// "Add a PostgreSQL database": the small window the database setup opens
// from its "Add a PostgreSQL database" button.  It asks for the name the
// database goes by here and where it is (host, port, database on the
// server); never for a password, which the login window asks for when the
// database is first opened.  TDatabaseSetup checks and keeps what it gives.
#pragma once

#include "Dialogs.h"

#include <QDialog>

#include <optional>

class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace qb {

class TAddDatabaseForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddDatabaseForm(QWidget *Parent = nullptr);

    void SetValues(const TServerDatabase &Values);
    TServerDatabase Values() const;

    QLineEdit *EdDbName;
    QLineEdit *EdHost;
    QSpinBox *SEPort;
    QLineEdit *EdDatabase;
    QDialogButtonBox *Buttons;

private:
    void UpdateOk();
};

// Shows the window modally; nullopt when it was cancelled.
std::optional<TServerDatabase> RunAddDatabaseWindow(QWidget *Parent,
                                                    const TServerDatabase &Suggested);

} // namespace qb

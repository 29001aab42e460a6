// The dialog interface answered by real windows: message boxes, file and
// folder dialogs, all modal to the given parent.
#pragma once

#include "Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace qb {

class TQtDialogs : public IDialogs {
public:
    explicit TQtDialogs(QWidget *Parent = nullptr) : Parent_(Parent) {}
    void SetParent(QWidget *Parent) { Parent_ = Parent; }

    void ShowMessage(const QString &Text) override;
    TModalResult MessageBox(const QString &Text, const QString &Caption, TMsgIcon Icon,
                            TMsgButtons Buttons) override;
    std::optional<QString> OpenFileName(const TFileDialogRequest &Request) override;
    std::optional<QString> SaveFileName(const TFileDialogRequest &Request) override;
    std::optional<QString> BrowseFolder(const QString &Title, const QString &InitialDir) override;
    // The login window TForm8 (LoginWindow.h).
    std::optional<TLogin> AskLogin(const QString &UserName) override;
    std::optional<TServerDatabase> AskServerDatabase(const TServerDatabase &Suggested) override;

    // "ISO files|*.iso" as a Qt name filter list ("ISO files (*.iso)").
    static QString QtFilter(const QString &Filter);

private:
    QPointer<QWidget> Parent_;
};

} // namespace qb

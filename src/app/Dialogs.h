// How the program's logic asks the user something.
//
// The main window, the backup tool and the help code never open a window of
// their own to ask a question or show a message: they call this interface.
// The widgets layer answers with real message boxes and file dialogs, the
// tests with scripted answers, and an unattended run with the safe answer
// (No / Cancel) written to the run log.
#pragma once

#include <QFlags>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

enum class TMsgIcon { None, Information, Warning, Error, Question };

enum class TMsgButton { Ok = 0x1, Cancel = 0x2, Yes = 0x4, No = 0x8 };
Q_DECLARE_FLAGS(TMsgButtons, TMsgButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgButtons)

// What a message box was closed with.  None: closed without a button.
enum class TModalResult { None, Ok, Cancel, Yes, No };

// The application title, the caption of a plain note (ShowMessage).
inline const QString ApplicationTitle = QStringLiteral("Quarnel Burn!");
// The caption most message boxes carry.
inline const QString MainCaption = QStringLiteral("QuarnelBurn!");

// An open or save dialog.  Filter is in the "Description|*.ext" form the
// program's texts use; several pairs are separated by "|".
// What the login window ("Database user name and password") was confirmed with.
struct TLogin {
    QString UserName;
    QString Password;
};

// A database on a server, as the "Add a PostgreSQL database" window asks for
// it: the name it goes by in this program and where it is.  No password:
// the login window asks for one when the database is first opened.
struct TServerDatabase {
    QString Name;
    QString Host;
    int Port = 5432;
    QString Database;
};

struct TFileDialogRequest {
    QString Title;
    QString Filter;
    QString DefaultExt;
    QString InitialDir;
    QString FileName;
};

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A plain note: caption ApplicationTitle, the text, an OK button, no icon.
    virtual void ShowMessage(const QString &Text) = 0;
    // A message box with the given caption, icon and buttons.
    virtual TModalResult MessageBox(const QString &Text, const QString &Caption, TMsgIcon Icon,
                                    TMsgButtons Buttons) = 0;
    // File and folder choices; nullopt when the user cancels.
    virtual std::optional<QString> OpenFileName(const TFileDialogRequest &Request) = 0;
    virtual std::optional<QString> SaveFileName(const TFileDialogRequest &Request) = 0;
    virtual std::optional<QString> BrowseFolder(const QString &Title,
                                                const QString &InitialDir) = 0;
    // The database login window; nullopt when it is cancelled.  UserName
    // fills the user name at first.
    virtual std::optional<TLogin> AskLogin(const QString &UserName) = 0;
    // The "Add a PostgreSQL database" window; nullopt when it is cancelled.
    // Suggested fills it at first.
    virtual std::optional<TServerDatabase> AskServerDatabase(const TServerDatabase &Suggested) = 0;

    // Shorthands.
    bool AskYesNo(const QString &Text, const QString &Caption, TMsgIcon Icon) {
        return MessageBox(Text, Caption, Icon, TMsgButton::Yes | TMsgButton::No) ==
               TModalResult::Yes;
    }
    void Inform(const QString &Text, const QString &Caption, TMsgIcon Icon) {
        MessageBox(Text, Caption, Icon, TMsgButton::Ok);
    }
};

// "Description|*.a;*.b|Other|*.c" as (description, patterns) pairs.
QList<QPair<QString, QStringList>> ParseFileFilter(const QString &Filter);

} // namespace qb

#include "DatabaseSetup.h"

namespace qb {

TDatabaseSetup::TDatabaseSetup(TSettingsStore &Settings, IHistoryStore &Store, IDialogs &Dialogs,
                               ISecretStore *Secrets)
    : Settings_(Settings), Store_(Store), Dialogs_(Dialogs), Secrets_(Secrets) {}

void TDatabaseSetup::LoadDbSettings(bool WithSelection) {
    if (WithSelection) Selected = Settings_.ReadString(QStringLiteral("Selected Db"));
    User_ = Settings_.ReadString(QStringLiteral("User name"));
    Password_.clear();
    if (Secrets_ && !User_.isEmpty())
        Password_ = Secrets_->Read(HistoryPasswordKey(User_)).value_or(QString());
}

void TDatabaseSetup::SaveDbSettings(const std::optional<TLogin> &Login) {
    Settings_.WriteString(QStringLiteral("Selected Db"), Selected);
    const QString User = Login ? Login->UserName : User_;
    const QString Password = Login ? Login->Password : Password_;
    Settings_.WriteString(QStringLiteral("User name"), User);
    // Never in the settings file, whatever an older version left there.
    Settings_.Remove(QStringLiteral("Password"));
    if (!Login || User.isEmpty()) return;
    bool Kept = false;
    if (Secrets_) {
        Kept = Password.isEmpty() ? Secrets_->Remove(HistoryPasswordKey(User))
                                  : Secrets_->Write(HistoryPasswordKey(User), Password);
    }
    User_ = User;
    Password_ = Password;
    if (!Kept && !Password.isEmpty())
        Dialogs_.ShowMessage(
            QStringLiteral("The password is not kept: there is no secret store on this "
                           "desktop.\r\nFor later runs put it in ~/.pgpass (or in the file "
                           "PGPASSFILE names)."));
}

THistoryStatus TDatabaseSetup::CheckHistoryTable() {
    bool Exists = false;
    if (THistoryStatus S = Store_.TableExists(HistoryTableName, &Exists); !S) return S;
    if (Exists) return {};
    if (!Dialogs_.AskYesNo(
            QStringLiteral("History table does not exist. Do you wish to create it?"),
            QStringLiteral("QuarnelBurn"), TMsgIcon::Question))
        return {};
    if (THistoryStatus S = Store_.CreateHistoryTable(); !S)
        Dialogs_.ShowMessage(QStringLiteral("Error ") + S.Error);
    else
        Dialogs_.ShowMessage(QStringLiteral("Table created O.K."));
    return {};
}

void TDatabaseSetup::Activate() {
    if (Activated) return;
    Names = Store_.DatabaseNames();
    LoadDbSettings(true);
    if (Store_.Open(Selected, User_, Password_)) CheckHistoryTable();
    Activated = true;
}

void TDatabaseSetup::Change(const QString &Name) {
    if (!Activated) return;
    Store_.Close();
    Selected = Name;
    LoadDbSettings(false);
    THistoryStatus S = Store_.Open(Selected, User_, Password_);
    if (S) {
        SaveDbSettings(std::nullopt);
        S = CheckHistoryTable();
    }
    if (S) return;
    Dialogs_.ShowMessage(QStringLiteral("This database requires a user name and password"));
    const std::optional<TLogin> Login = Dialogs_.AskLogin(User_);
    if (!Login) return;
    S = Store_.Open(Selected, Login->UserName, Login->Password);
    if (S) {
        SaveDbSettings(Login);
        S = CheckHistoryTable();
    }
    if (!S) Dialogs_.ShowMessage(QStringLiteral("Your user name/password is invalid"));
}

void TDatabaseSetup::Close() {
    Store_.Close();
}

} // namespace qb

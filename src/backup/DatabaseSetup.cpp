/*
 * Implements the database setup window's logic. It checks a new server database's fields, loads
 * and saves the user name and password, opens the chosen history store, and checks its table.
 * Activate and Change run their work as coroutine steps through Steps_, because reading the
 * password from the secret store waits for an answer. Begin stops any step still waiting before it
 * starts the next one, and ThenReady calls Ready when a step ends. The user name is stored in the
 * settings, while the password is kept only in the secret store and in Password_ for this run.
 */
#include "DatabaseSetup.h"

#include "ServerReach.h"

#include <QSqlDatabase>

namespace qb {

// The checks run in a fixed order and the first failure is returned. The duplicate test compares
// the trimmed name without regard to case, so "Backups" is refused beside "backups".
QString ServerDatabaseProblem(const TServerDatabase &D, const QStringList &Existing) {
    if (D.Name.trimmed().isEmpty()) return QStringLiteral("Please give the database a name");
    // The name is a group of the settings file.
    if (D.Name.contains(QLatin1Char('/')) || D.Name.contains(QLatin1Char('\\')))
        return QStringLiteral("A database name cannot hold \"/\" or \"\\\"");
    if (Existing.contains(D.Name.trimmed(), Qt::CaseInsensitive))
        return QStringLiteral("There is already a database named ") + D.Name.trimmed();
    if (D.Host.trimmed().isEmpty())
        return QStringLiteral("Please give the host name or address of the server");
    if (D.Port < 1 || D.Port > 65535)
        return QStringLiteral("The port must be a number from 1 to 65535");
    if (D.Database.trimmed().isEmpty())
        return QStringLiteral("Please give the name of the database on the server");
    // The driver is checked last, so mistakes in the form are reported before a missing driver.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("PostgreSQL cannot be reached: Qt's driver QPSQL is not installed");
    return {};
}

TDatabaseSetup::TDatabaseSetup(TSettingsStore &Settings, IHistoryStore &Store, IDialogs &Dialogs,
                               ISecretStore *Secrets)
    : Settings_(Settings), Store_(Store), Dialogs_(Dialogs), Secrets_(Secrets) {}

TTask<> TDatabaseSetup::LoadDbSettings(bool WithSelection) {
    // Change has already set Selected by this point, so it passes false to keep the saved
    // selection from overwriting it.
    if (WithSelection) Selected = Settings_.ReadString(QStringLiteral("Selected Db"));
    User_ = Settings_.ReadString(QStringLiteral("User name"));
    // The password is cleared first, so a failed or missing store read leaves it empty rather than
    // holding a previous user's password.
    Password_.clear();
    if (!Secrets_ || User_.isEmpty()) co_return;
    const TSecretAnswer A = co_await ReadSecret(Secrets_, HistoryPasswordKey(User_));
    if (A.Ok()) Password_ = A.Secret;
}

TTask<> TDatabaseSetup::SaveDbSettings(std::optional<TLogin> Login) {
    Settings_.WriteString(QStringLiteral("Selected Db"), Selected);
    // Without a login, the current user and password are saved again. With a login, its values
    // replace them.
    const QString User = Login ? Login->UserName : User_;
    const QString Password = Login ? Login->Password : Password_;
    Settings_.WriteString(QStringLiteral("User name"), User);
    // Never in the settings file, whatever an older version left there.
    Settings_.Remove(QStringLiteral("Password"));
    // Without a login, only the selection and the user name are written, and the secret store is
    // not touched.
    if (!Login || User.isEmpty()) co_return;
    User_ = User;
    Password_ = Password;
    // Nothing is said of the password before the store has answered.
    if (Password.isEmpty()) {
        co_await RemoveSecret(Secrets_, HistoryPasswordKey(User));
        co_return;
    }
    const TSecretAnswer A = co_await WriteSecret(Secrets_, HistoryPasswordKey(User), Password);
    if (A.Ok()) co_return;
    const QString Later = QStringLiteral("\r\nFor later runs put it in ~/.pgpass (or in the file "
                                         "PGPASSFILE names).");
    if (A.Result == TSecretAnswer::TResult::NoStore)
        Dialogs_.ShowMessage(
            QStringLiteral("The password is not kept: there is no secret store on this desktop.") +
            Later);
    else
        Dialogs_.ShowMessage(QStringLiteral("The password is not kept: the secret store did not "
                                            "keep it (") +
                             A.Why + QStringLiteral(").") + Later);
}

// Failure is returned only when the existence query fails. A declined or failed creation still
// returns success, and the creation error is only shown to the user.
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

void TDatabaseSetup::ReadIndexes() {
    // When the store is not open, the plan is empty, so the window offers no index work.
    Indexes = Store_.IsOpen() ? Store_.IndexPlan() : THistoryIndexPlan{};
}

THistoryIndexTarget TDatabaseSetup::IndexTarget() const {
    return {Settings_.FileName(), Selected, User_, Password_};
}

void TDatabaseSetup::Begin(const QString &Name, TTask<> Steps) {
    // The step that still waits is replaced: its late answer is not taken.
    Steps_.Stop();
    Steps_.Start(Name, ThenReady(std::move(Steps)));
}

// Ready is called after Steps has finished, so the window reads Names, Selected and Indexes as the
// step left them.
TTask<> TDatabaseSetup::ThenReady(TTask<> Steps) {
    co_await std::move(Steps);
    if (Ready) Ready();
}

void TDatabaseSetup::Activate() {
    // Only the first call does any work. Until then, Change returns without doing anything.
    if (Activated) return;
    // Names and Selected are filled in at once, before the password arrives.
    Names = Store_.DatabaseNames();
    Selected = Settings_.ReadString(QStringLiteral("Selected Db"));
    Activated = true;
    Begin(QStringLiteral("Activate"), ActivateSteps());
}

TTask<> TDatabaseSetup::ActivateSteps() {
    co_await LoadDbSettings(true);
    // The result of Open only decides whether the table is checked. Nothing is shown when it
    // fails, and the result of CheckHistoryTable is ignored.
    if (Store_.Open(Selected, User_, Password_)) CheckHistoryTable();
    ReadIndexes();
}

void TDatabaseSetup::Change(const QString &Name) {
    if (!Activated) return;
    Begin(QStringLiteral("Change"), ChangeSteps(Name));
}

TTask<> TDatabaseSetup::ChangeSteps(QString Name) {
    // Indexes is cleared, so the old database's plan is not shown while the step waits for the
    // store.
    Store_.Close();
    Selected = Name;
    Indexes = {};
    co_await LoadDbSettings(false);
    // The stored login is tried first. When it opens the database, the new selection is saved with
    // that login.
    THistoryStatus S = Store_.Open(Selected, User_, Password_);
    if (S) {
        co_await SaveDbSettings(std::nullopt);
        S = CheckHistoryTable();
    }
    if (S) {
        ReadIndexes();
        co_return;
    }
    // A server that does not answer wants no password: say where it is not.
    if (const QString Far = UnreachableServer(); !Far.isEmpty()) {
        Dialogs_.ShowMessage(Far);
        co_return;
    }
    Dialogs_.ShowMessage(QStringLiteral("This database requires a user name and password"));
    // The login window starts with the current user name filled in.
    const std::optional<TLogin> Login = Dialogs_.AskLogin(User_);
    if (!Login) co_return;
    S = Store_.Open(Selected, Login->UserName, Login->Password);
    if (S) {
        co_await SaveDbSettings(Login);
        S = CheckHistoryTable();
    }
    // One message covers both a failed open and a failed table check.
    if (!S) Dialogs_.ShowMessage(QStringLiteral("Your user name/password is invalid"));
    // This also runs after a failure, and with the store closed it leaves Indexes empty.
    ReadIndexes();
}

bool TDatabaseSetup::AddDatabase() {
    if (!Activated) Activate();
    TServerDatabase D;
    D.Host = QStringLiteral("localhost");
    // Each pass shows the last values given, so the user corrects them instead of typing them
    // again.
    for (;;) {
        const std::optional<TServerDatabase> Given = Dialogs_.AskServerDatabase(D);
        if (!Given) return false;
        D = *Given;
        D.Name = D.Name.trimmed();
        D.Host = D.Host.trimmed();
        D.Database = D.Database.trimmed();
        const QString Problem = ServerDatabaseProblem(D, Store_.DatabaseNames());
        if (Problem.isEmpty()) break;
        Dialogs_.ShowMessage(Problem);
    }
    // The entry is saved with the QPSQL driver and no password.
    if (!THistoryDatabases(Settings_).Save(
            {D.Name, QStringLiteral("QPSQL"), D.Host, D.Port, D.Database})) {
        Dialogs_.ShowMessage(QStringLiteral("The database could not be kept: the settings file "
                                            "cannot be written"));
        return false;
    }
    // Names is refreshed before Change, so the window's list already holds the new name.
    Names = Store_.DatabaseNames();
    Change(D.Name);
    return true;
}

QString TDatabaseSetup::UnreachableServer() {
    const auto Db = THistoryDatabases(Settings_).Find(Selected);
    // Only QPSQL databases are probed. For any other driver, or a name not found, the result is
    // empty.
    if (!Db || Db->Driver != QLatin1String("QPSQL")) return {};
    const TServerReach R = ReachServer(Db->Host, Db->Port);
    if (R.Reached) return {};
    return QStringLiteral("The database server of ") + Selected +
           QStringLiteral(" could not be reached at ") + R.Where + QStringLiteral(":\r\n") + R.Why +
           QStringLiteral(".\r\n\r\nCheck that the server runs there and takes ") +
           QStringLiteral("connections from this computer.");
}

void TDatabaseSetup::Close() {
    // The step under way is stopped before the store is closed.
    Steps_.Stop();
    Store_.Close();
}

} // namespace qb

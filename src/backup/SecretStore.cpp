#include "SecretStore.h"

#include "SettingsStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace qb {

namespace {

const QString Service = QStringLiteral("QuarnelBurn");

// Runs a keychain job to its end (at most 20 s: a secret store that does
// not answer must not hang the program).
bool RunJob(QKeychain::Job &Job) {
    if (!QCoreApplication::instance()) return false;
    Job.setAutoDelete(false);
    Job.setInsecureFallback(false);
    QEventLoop Loop;
    bool Finished = false;
    QObject::connect(&Job, &QKeychain::Job::finished, &Loop, [&] {
        Finished = true;
        Loop.quit();
    });
    QTimer::singleShot(20000, &Loop, &QEventLoop::quit);
    Job.start();
    if (!Finished) Loop.exec();
    return Finished && Job.error() == QKeychain::NoError;
}

} // namespace

bool TKeychainSecretStore::Available() {
    if (!Available_) {
        // No session bus: no Secret Service and no KWallet to ask.
        Available_ = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
        if (*Available_) {
            // A read of a key that is not there tells a working store
            // (EntryNotFound) from a missing one.
            QKeychain::ReadPasswordJob Job(Service);
            Job.setKey(QStringLiteral("QuarnelBurn availability check"));
            RunJob(Job);
            Available_ =
                Job.error() == QKeychain::NoError || Job.error() == QKeychain::EntryNotFound;
        }
    }
    return *Available_;
}

std::optional<QString> TKeychainSecretStore::Read(const QString &Key) {
    if (!Available()) return std::nullopt;
    QKeychain::ReadPasswordJob Job(Service);
    Job.setKey(Key);
    if (!RunJob(Job)) return std::nullopt;
    return Job.textData();
}

bool TKeychainSecretStore::Write(const QString &Key, const QString &Secret) {
    if (!Available()) return false;
    QKeychain::WritePasswordJob Job(Service);
    Job.setKey(Key);
    Job.setTextData(Secret);
    return RunJob(Job);
}

bool TKeychainSecretStore::Remove(const QString &Key) {
    if (!Available()) return true;
    QKeychain::DeletePasswordJob Job(Service);
    Job.setKey(Key);
    return RunJob(Job) || Job.error() == QKeychain::EntryNotFound;
}

std::unique_ptr<ISecretStore> MakeDesktopSecretStore() {
    auto K = std::make_unique<TKeychainSecretStore>();
    if (K->Available()) return K;
    return std::make_unique<TNoSecretStore>();
}

QString HistoryPasswordKey(const QString &UserName) {
    return QStringLiteral("History database password of ") + UserName;
}

QString TakeHistoryPassword(TSettingsStore &Settings, ISecretStore *Secrets,
                            const QString &UserName,
                            const std::function<void(const QString &)> &Log) {
    const QString Name = QStringLiteral("Password");
    if (Settings.Contains(Name)) {
        const QString Clear = Settings.ReadString(Name);
        const bool Moved = Secrets && !Clear.isEmpty() && !UserName.isEmpty() &&
                           Secrets->Write(HistoryPasswordKey(UserName), Clear);
        if (Moved || Clear.isEmpty()) Settings.Remove(Name);
        if (Log && !Clear.isEmpty())
            Log(Moved ? QStringLiteral("The database password moved from the settings file to "
                                       "the secret store")
                      : QStringLiteral("The database password stays in the settings file "
                                       "(%1): it is used from there; for unattended runs "
                                       "~/.pgpass keeps it better")
                            .arg(UserName.isEmpty()
                                     ? QStringLiteral("no user name to keep it under")
                                     : QStringLiteral("no secret store to move it to")));
        if (!Clear.isEmpty()) return Clear;
    }
    if (Secrets && !UserName.isEmpty())
        return Secrets->Read(HistoryPasswordKey(UserName)).value_or(QString());
    return {};
}

} // namespace qb

#include "SecretStore.h"

#include "SettingsStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include <qt6keychain/keychain.h>

namespace qb {

namespace {

const QString Service = QStringLiteral("QuarnelBurn");

// What a keychain job answered.
struct TKeyAnswer {
    bool Finished = false;
    QKeychain::Error Error = QKeychain::OtherError;
    QString Text; // a read's secret
};

// Runs the keychain job that Make builds to its end (at most 20 s: a secret
// store that does not answer must not hang the program).  The job lives on a
// thread of its own whose event loop takes the store's answer; the caller
// only waits for that thread, so its own event loop is never entered again
// in the middle of whatever asked for the secret.
TKeyAnswer RunJob(const std::function<QKeychain::Job *()> &Make) {
    TKeyAnswer Answer;
    if (!QCoreApplication::instance()) return Answer;
    std::unique_ptr<QThread> Worker(QThread::create([&] {
        std::unique_ptr<QKeychain::Job> Job(Make());
        Job->setAutoDelete(false);
        Job->setInsecureFallback(false);
        QEventLoop Loop;
        QObject::connect(Job.get(), &QKeychain::Job::finished, &Loop, [&] {
            Answer.Finished = true;
            Loop.quit();
        });
        QTimer::singleShot(20000, &Loop, &QEventLoop::quit);
        Job->start();
        if (!Answer.Finished) Loop.exec();
        Answer.Error = Job->error();
        if (auto *Read = qobject_cast<QKeychain::ReadPasswordJob *>(Job.get()))
            Answer.Text = Read->textData();
    }));
    Worker->start();
    Worker->wait();
    return Answer;
}

bool Succeeded(const TKeyAnswer &A) {
    return A.Finished && A.Error == QKeychain::NoError;
}

} // namespace

bool TKeychainSecretStore::Available() {
    if (!Available_) {
        // No session bus: no Secret Service and no KWallet to ask.
        Available_ = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
        if (*Available_) {
            // A read of a key that is not there tells a working store
            // (EntryNotFound) from a missing one.
            const TKeyAnswer A = RunJob([] {
                auto *Job = new QKeychain::ReadPasswordJob(Service);
                Job->setKey(QStringLiteral("QuarnelBurn availability check"));
                return Job;
            });
            Available_ = A.Finished &&
                         (A.Error == QKeychain::NoError || A.Error == QKeychain::EntryNotFound);
        }
    }
    return *Available_;
}

std::optional<QString> TKeychainSecretStore::Read(const QString &Key) {
    if (!Available()) return std::nullopt;
    const TKeyAnswer A = RunJob([&Key] {
        auto *Job = new QKeychain::ReadPasswordJob(Service);
        Job->setKey(Key);
        return Job;
    });
    if (!Succeeded(A)) return std::nullopt;
    return A.Text;
}

bool TKeychainSecretStore::Write(const QString &Key, const QString &Secret) {
    if (!Available()) return false;
    return Succeeded(RunJob([&Key, &Secret] {
        auto *Job = new QKeychain::WritePasswordJob(Service);
        Job->setKey(Key);
        Job->setTextData(Secret);
        return Job;
    }));
}

bool TKeychainSecretStore::Remove(const QString &Key) {
    if (!Available()) return true;
    const TKeyAnswer A = RunJob([&Key] {
        auto *Job = new QKeychain::DeletePasswordJob(Service);
        Job->setKey(Key);
        return Job;
    });
    return Succeeded(A) || (A.Finished && A.Error == QKeychain::EntryNotFound);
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

/*
 * Gives each secret request at most one answer, queued to the asker's context object: either the
 * store's answer or a refusal once AnswerLimitMs has passed. The keychain store turns each request
 * into a self-deleting QtKeychain job and keeps a state shared by its jobs (Unknown, Working,
 * Missing); once the store is judged missing, later requests are answered at once without a job.
 * ReadSecret, WriteSecret and RemoveSecret wrap requests for co_await, and TakeHistoryPassword
 * moves a settings-file password into the store or otherwise reads it from there.
 */
#include "SecretStore.h"

#include "SettingsStore.h"

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace qb {

namespace {

const QString Service = QStringLiteral("QuarnelBurn");

using TResult = TSecretAnswer::TResult;

} // namespace

// ---- ISecretStore ----------------------------------------------------------------

void ISecretStore::Start(TRequest Request, const QString &Key, const QString &Secret,
                         QObject *Context, TDone Done) {
    // With no context or callback there is nowhere to deliver, so the store is not asked at all.
    if (!Context || !Done) return;
    // The one answer the asker gets: the store's, or the limit's, whichever
    // comes first.
    struct TPending {
        QPointer<QObject> Context;
        TDone Done;
        bool Answered = false;
    };
    // Shared so that the timer and the store's callback both see Answered and may outlive this
    // call; whichever calls Give first decides the answer.
    auto P = std::make_shared<TPending>(TPending{Context, std::move(Done)});
    const auto Give = [P](const TSecretAnswer &A) {
        if (P->Answered) return;
        P->Answered = true;
        // The QPointer is null once the context object is destroyed; the answer is then dropped,
        // but still counts as given.
        if (!P->Context) return;
        // Queued even when the store answered at once: the asker has
        // returned from its request before it hears of the answer.
        QMetaObject::invokeMethod(
            P->Context.data(), [Done = std::move(P->Done), A] { Done(A); }, Qt::QueuedConnection);
    };
    // The timer belongs to Context and dies with it. The limit is shown in seconds: a limit of
    // 2500 ms reads "2.5 s".
    QTimer::singleShot(AnswerLimitMs, Context, [Give, Limit = AnswerLimitMs] {
        Give({TResult::Refused,
              {},
              QStringLiteral("the secret store did not answer within %1 s")
                  .arg(QString::number(Limit / 1000.0))});
    });
    // Ask may call Give before returning; the queued delivery keeps the asker from hearing of it
    // inside its own call.
    Ask(Request, Key, Secret, Give);
}

void ISecretStore::Read(const QString &Key, QObject *Context, TDone Done) {
    Start(TRequest::Read, Key, {}, Context, std::move(Done));
}

void ISecretStore::Write(const QString &Key, const QString &Secret, QObject *Context, TDone Done) {
    Start(TRequest::Write, Key, Secret, Context, std::move(Done));
}

void ISecretStore::Remove(const QString &Key, QObject *Context, TDone Done) {
    Start(TRequest::Remove, Key, {}, Context, std::move(Done));
}

void TNoSecretStore::Ask(TRequest, const QString &, const QString &,
                         std::function<void(const TSecretAnswer &)> Answer) {
    // Every request is answered at once with a default-constructed answer, which Start still
    // delivers queued.
    Answer({});
}

// ---- The desktop's store -----------------------------------------------------------

TKeychainSecretStore::TKeychainSecretStore() : State_(std::make_shared<TState>(TState::Unknown)) {}

void TKeychainSecretStore::Ask(TRequest Request, const QString &Key, const QString &Secret,
                               std::function<void(const TSecretAnswer &)> Answer) {
    // A store judged missing gets no job; the asker gets the same default answer as with no store.
    if (*State_ == TState::Missing) {
        Answer({});
        return;
    }
    QKeychain::Job *Job = nullptr;
    switch (Request) {
    case TRequest::Read:
        // All entries share one service name; only the key tells them apart.
        Job = new QKeychain::ReadPasswordJob(Service);
        break;
    case TRequest::Write: {
        auto *W = new QKeychain::WritePasswordJob(Service);
        W->setTextData(Secret);
        Job = W;
        break;
    }
    case TRequest::Remove:
        Job = new QKeychain::DeletePasswordJob(Service);
        break;
    }
    Job->setKey(Key);
    // The library's unencrypted fallback is turned off, so a missing backend shows as an error
    // rather than a stored copy.
    Job->setInsecureFallback(false);
    // The job deletes itself once it has said it finished.
    Job->setAutoDelete(true);
    // A store that never answers the first request is taken as missing, so
    // that later requests do not wait for it again.
    std::shared_ptr<TState> State = State_;
    // The timer is a child of Job, so it can fire only while the job still exists; Heard tells it
    // whether the job already finished.
    auto Heard = std::make_shared<bool>(false);
    QTimer::singleShot(AnswerLimitMs, Job, [State, Heard] {
        // Only an Unknown store is marked missing; one that has worked stays Working however slow
        // a later job is.
        if (!*Heard && *State == TState::Unknown) *State = TState::Missing;
    });
    QObject::connect(
        Job, &QKeychain::Job::finished, Job, [State, Heard, Answer](QKeychain::Job *J) {
            *Heard = true;
            TSecretAnswer A;
            A.Why = J->errorString();
            switch (J->error()) {
            case QKeychain::NoError:
                A.Result = TResult::Done;
                // Only read jobs carry a secret; writes and removals leave it empty.
                if (auto *R = qobject_cast<QKeychain::ReadPasswordJob *>(J))
                    A.Secret = R->textData();
                break;
            case QKeychain::EntryNotFound:
                A.Result = TResult::NotFound;
                break;
            case QKeychain::NoBackendAvailable:
            case QKeychain::NotImplemented:
                A.Result = TResult::NoStore;
                break;
            default:
                // Before the store has once worked, an error means there is
                // none to use (a bus without a Secret Service or KWallet); a
                // user who turned the unlock prompt down has one.
                A.Result = *State == TState::Unknown && J->error() != QKeychain::AccessDeniedByUser
                               ? TResult::NoStore
                               : TResult::Refused;
            }
            // Any answer but NoStore, NotFound and Refused included, marks the store Working, so
            // its later errors come back as Refused.
            if (A.Result == TResult::NoStore)
                *State = TState::Missing;
            else
                *State = TState::Working;
            // This is Start's Give, which drops the answer if the time limit already answered.
            Answer(A);
        });
    // Started only after the finished handler is connected, so its finish cannot be missed.
    Job->start();
}

std::unique_ptr<ISecretStore> MakeDesktopSecretStore() {
    // No session bus: no Secret Service and no KWallet to ask.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return std::make_unique<TNoSecretStore>();
    return std::make_unique<TKeychainSecretStore>();
}

jobdetail::TAnswer<TSecretAnswer> ReadSecret(ISecretStore *Secrets, const QString &Key) {
    return jobdetail::TAnswer<TSecretAnswer>([Secrets, Key](QObject *Context, auto Done) {
        // A null store answers at once through Done directly, with a default answer.
        if (!Secrets) return Done({});
        Secrets->Read(Key, Context, Done);
    });
}

jobdetail::TAnswer<TSecretAnswer> WriteSecret(ISecretStore *Secrets, const QString &Key,
                                              const QString &Secret) {
    return jobdetail::TAnswer<TSecretAnswer>([Secrets, Key, Secret](QObject *Context, auto Done) {
        if (!Secrets) return Done({});
        Secrets->Write(Key, Secret, Context, Done);
    });
}

jobdetail::TAnswer<TSecretAnswer> RemoveSecret(ISecretStore *Secrets, const QString &Key) {
    return jobdetail::TAnswer<TSecretAnswer>([Secrets, Key](QObject *Context, auto Done) {
        if (!Secrets) return Done({});
        Secrets->Remove(Key, Context, Done);
    });
}

// One entry per database user; TakeHistoryPassword never asks for an empty user name.
QString HistoryPasswordKey(const QString &UserName) {
    return QStringLiteral("History database password of ") + UserName;
}

namespace {

const QString ClearName = QStringLiteral("Password");

void SayPasswordStays(const std::function<void(const QString &)> &Log, const QString &Why) {
    if (Log)
        Log(QStringLiteral("The database password stays in the settings file (%1): it is used "
                           "from there; for unattended runs ~/.pgpass keeps it better")
                .arg(Why));
}

} // namespace

QString SettingsFileHistoryPassword(TSettingsStore &Settings, const QString &UserName,
                                    const std::function<void(const QString &)> &Log) {
    // An absent entry gives ""; an empty one is removed so the file stops holding it.
    if (!Settings.Contains(ClearName)) return {};
    const QString Clear = Settings.ReadString(ClearName);
    if (Clear.isEmpty()) {
        Settings.Remove(ClearName);
        return {};
    }
    // The reason named is the first missing piece: the user name, else the store.
    SayPasswordStays(Log, UserName.isEmpty() ? QStringLiteral("no user name to keep it under")
                                             : QStringLiteral("no secret store to move it to"));
    return Clear;
}

TTask<QString> TakeHistoryPassword(TSettingsStore &Settings, ISecretStore *Secrets,
                                   QString UserName, std::function<void(const QString &)> Log) {
    // Three cases: an empty settings password falls through to reading the store; with no store or
    // no user name the settings password is used; otherwise it is moved.
    const QString Clear = Settings.ReadString(ClearName);
    if (Clear.isEmpty()) {
        if (Settings.Contains(ClearName)) Settings.Remove(ClearName);
    } else if (!Secrets || UserName.isEmpty()) {
        // Clear is not empty here, so this logs why it stays and returns it.
        co_return SettingsFileHistoryPassword(Settings, UserName, Log);
    } else {
        const TSecretAnswer A = co_await WriteSecret(Secrets, HistoryPasswordKey(UserName), Clear);
        if (A.Ok()) {
            // Only now is there a second copy.  A password the user put in
            // the file meanwhile is not the one that was moved: it stays.
            if (Settings.ReadString(ClearName) == Clear) Settings.Remove(ClearName);
            if (Log)
                Log(QStringLiteral("The database password moved from the settings file to the "
                                   "secret store"));
        } else {
            SayPasswordStays(Log,
                             A.Result == TSecretAnswer::TResult::NoStore
                                 ? QStringLiteral("no secret store to move it to")
                                 : QStringLiteral("the secret store did not keep it: ") + A.Why);
        }
        // The password is returned whether or not the move worked, so this run uses it without
        // reading it back.
        co_return Clear;
    }
    // Reached only without a settings password; a failed or not-found read gives "".
    if (!Secrets || UserName.isEmpty()) co_return QString();
    const TSecretAnswer A = co_await ReadSecret(Secrets, HistoryPasswordKey(UserName));
    co_return A.Ok() ? A.Secret : QString();
}

} // namespace qb

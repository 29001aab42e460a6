// Where the history database's password is kept: never in the settings file
// nor in a log.  The desktop's secret store (the Secret Service, KWallet) is
// reached through QtKeychain; where there is none (an unattended run, a
// server), nothing is stored and PostgreSQL's own ~/.pgpass, or the file
// PGPASSFILE names, gives libpq the password.
//
// A secret store may take as long as its user takes to answer its unlock
// prompt, so every request returns at once and its answer comes later, as
// a queued call on the asking object's thread:
//   Secrets->Read(Key, this, [this](const TSecretAnswer &A) { ... });
// or, in a job's body:
//   const TSecretAnswer A = co_await ReadSecret(Secrets, Key);
#pragma once

#include "Job.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace qb {

// What a secret store said to a request.
struct TSecretAnswer {
    enum class TResult {
        Done,     // read: found (Secret); write: kept; remove: gone
        NotFound, // read or remove: nothing is kept under the key
        Refused,  // the store is there but did not do it (Why says why)
        NoStore,  // there is no store to keep secrets in
    };
    TResult Result = TResult::NoStore;
    QString Secret; // a read's secret
    QString Why;    // the store's own words when it refused
    bool Ok() const { return Result == TResult::Done; }
};

class ISecretStore {
public:
    using TDone = std::function<void(const TSecretAnswer &)>;
    virtual ~ISecretStore() = default;

    // Each request returns at once.  Done is called once, later, through a
    // queued call on Context's thread (never before the request has
    // returned), and not at all once Context has gone.  A store that has
    // not answered after AnswerLimitMs is taken as refusing.
    void Read(const QString &Key, QObject *Context, TDone Done);
    void Write(const QString &Key, const QString &Secret, QObject *Context, TDone Done);
    void Remove(const QString &Key, QObject *Context, TDone Done);

    int AnswerLimitMs = 20000;

protected:
    enum class TRequest { Read, Write, Remove };
    // Starts a request on the calling thread.  Answer may be called once,
    // from this thread, at once or any time later, or never.
    virtual void Ask(TRequest Request, const QString &Key, const QString &Secret,
                     std::function<void(const TSecretAnswer &)> Answer) = 0;

private:
    void Start(TRequest Request, const QString &Key, const QString &Secret, QObject *Context,
               TDone Done);
};

// Keeps nothing.
class TNoSecretStore : public ISecretStore {
protected:
    void Ask(TRequest, const QString &, const QString &,
             std::function<void(const TSecretAnswer &)> Answer) override;
};

// The desktop's secret store through QtKeychain (service "QuarnelBurn"),
// never with QtKeychain's plain-text fallback.  The keychain's jobs run on
// the asking thread's event loop; nothing waits for them.  Once the store
// turned out to be missing (no back end, or no answer to the first
// request), later requests are answered at once.
class TKeychainSecretStore : public ISecretStore {
public:
    TKeychainSecretStore();

protected:
    void Ask(TRequest Request, const QString &Key, const QString &Secret,
             std::function<void(const TSecretAnswer &)> Answer) override;

private:
    enum class TState { Unknown, Working, Missing };
    // Shared with the jobs under way, which may outlive the store.
    std::shared_ptr<TState> State_;
};

// The store the windows use: the desktop's when this session has a bus to
// reach one on.
std::unique_ptr<ISecretStore> MakeDesktopSecretStore();

// co_await ReadSecret(Secrets, Key) (and the others) in a job's body: the
// body goes on with the store's answer.  A null store answers NoStore at
// once.
jobdetail::TAnswer<TSecretAnswer> ReadSecret(ISecretStore *Secrets, const QString &Key);
jobdetail::TAnswer<TSecretAnswer> WriteSecret(ISecretStore *Secrets, const QString &Key,
                                              const QString &Secret);
jobdetail::TAnswer<TSecretAnswer> RemoveSecret(ISecretStore *Secrets, const QString &Key);

// The key the password of a database user is kept under.
QString HistoryPasswordKey(const QString &UserName);

class TSettingsStore;

// The history database's password for UserName.  A password found in clear
// in the settings file ("Password", as the program's first versions kept
// it) is written to Secrets, and taken out of the file only once the store
// has confirmed that it keeps it; where it cannot (no secret store, a
// refusal, no user name to keep it under) it stays where the user put it,
// since it is the only copy, and is used from there.  Otherwise the
// password comes from Secrets (none: empty, and libpq's ~/.pgpass serves).
// Log gets a line (never the password) when one was found in the file.
TTask<QString> TakeHistoryPassword(TSettingsStore &Settings, ISecretStore *Secrets,
                                   QString UserName, std::function<void(const QString &)> Log = {});

// The same for a run that has no secret store (the command line): the
// password in the settings file, which stays there, or empty.
QString SettingsFileHistoryPassword(TSettingsStore &Settings, const QString &UserName,
                                    const std::function<void(const QString &)> &Log = {});

} // namespace qb

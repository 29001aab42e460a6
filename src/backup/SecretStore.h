// Where the history database's password is kept: never in the settings file
// nor in a log.  The desktop's secret store (the Secret Service, KWallet) is
// reached through QtKeychain; where there is none (an unattended run, a
// server), nothing is stored and PostgreSQL's own ~/.pgpass, or the file
// PGPASSFILE names, gives libpq the password.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qb {

class ISecretStore {
public:
    virtual ~ISecretStore() = default;
    // Whether secrets can be kept at all.
    virtual bool Available() = 0;
    // nullopt when nothing is stored under Key (or nothing can be).
    virtual std::optional<QString> Read(const QString &Key) = 0;
    virtual bool Write(const QString &Key, const QString &Secret) = 0;
    virtual bool Remove(const QString &Key) = 0;
};

// Keeps nothing.
class TNoSecretStore : public ISecretStore {
public:
    bool Available() override { return false; }
    std::optional<QString> Read(const QString &) override { return std::nullopt; }
    bool Write(const QString &, const QString &) override { return false; }
    bool Remove(const QString &) override { return true; }
};

// The desktop's secret store through QtKeychain (service "QuarnelBurn"),
// never with QtKeychain's plain-text fallback.  Each call waits for its job
// in a local event loop.
class TKeychainSecretStore : public ISecretStore {
public:
    bool Available() override;
    std::optional<QString> Read(const QString &Key) override;
    bool Write(const QString &Key, const QString &Secret) override;
    bool Remove(const QString &Key) override;

private:
    std::optional<bool> Available_;
};

// The store the windows use: the desktop's when this session has one.
std::unique_ptr<ISecretStore> MakeDesktopSecretStore();

// The key the password of a database user is kept under.
QString HistoryPasswordKey(const QString &UserName);

class TSettingsStore;

// The history database's password for UserName.  A password found in clear
// in the settings file ("Password", as the program's first versions kept
// it) is moved to Secrets when they can keep it, and taken out of the
// file; where they cannot (no secret store, no user name to keep it under)
// it stays where the user put it, since it is the only copy, and is used
// from there.  Otherwise the password comes from Secrets (none: empty, and
// libpq's ~/.pgpass serves).  Log gets a line (never the password) when
// one was found in the file.
QString TakeHistoryPassword(TSettingsStore &Settings, ISecretStore *Secrets,
                            const QString &UserName,
                            const std::function<void(const QString &)> &Log = {});

} // namespace qb

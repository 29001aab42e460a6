// A secret store in memory, for tests that log in to a history database
// without a desktop keyring.  Behaves like the keychain store: removing a
// key that is not there succeeds.
#pragma once

#include "SecretStore.h"

#include <QMap>
#include <QString>

namespace qbtest {

class MemorySecrets : public qb::ISecretStore {
public:
    bool Available() override { return true; }
    std::optional<QString> Read(const QString &K) override {
        if (!Map.contains(K)) return std::nullopt;
        return Map.value(K);
    }
    bool Write(const QString &K, const QString &S) override {
        Map[K] = S;
        return true;
    }
    bool Remove(const QString &K) override {
        Map.remove(K);
        return true;
    }
    QMap<QString, QString> Map;
};

} // namespace qbtest

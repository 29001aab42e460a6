// A secret store in memory, for tests that log in to a history database
// without a desktop keyring.  It answers as the desktop's does: later,
// through a queued call, after the request has returned; removing a key
// that is not there succeeds.  A test can make it refuse, hold its answers
// until it releases them, or never answer.
#pragma once

#include "SecretStore.h"

#include <QMap>
#include <QString>

#include <functional>
#include <vector>

namespace qbtest {

class MemorySecrets : public qb::ISecretStore {
public:
    enum class TMode {
        Answer, // answers each request
        Refuse, // answers each request with a refusal (a prompt turned down)
        Hold,   // keeps its answers until Release()
        Silent, // never answers
    };
    TMode Mode = TMode::Answer;
    QMap<QString, QString> Map; // what is kept
    int Requests = 0;           // requests made so far

    // Answers the held requests, in their order.
    void Release() {
        auto Held = std::move(Held_);
        Held_.clear();
        for (auto &Do : Held)
            Do();
    }
    int HeldRequests() const { return int(Held_.size()); }

protected:
    void Ask(TRequest Request, const QString &Key, const QString &Secret,
             std::function<void(const qb::TSecretAnswer &)> Answer) override {
        ++Requests;
        using TResult = qb::TSecretAnswer::TResult;
        if (Mode == TMode::Silent) return;
        if (Mode == TMode::Refuse) {
            Answer(
                {TResult::Refused, {}, QStringLiteral("the user turned the unlock prompt down")});
            return;
        }
        auto Do = [this, Request, Key, Secret, Answer] {
            switch (Request) {
            case TRequest::Read:
                if (!Map.contains(Key)) return Answer({TResult::NotFound, {}, {}});
                return Answer({TResult::Done, Map.value(Key), {}});
            case TRequest::Write:
                Map[Key] = Secret;
                return Answer({TResult::Done, {}, {}});
            case TRequest::Remove:
                Map.remove(Key);
                return Answer({TResult::Done, {}, {}});
            }
        };
        if (Mode == TMode::Hold)
            Held_.push_back(Do);
        else
            Do();
    }

private:
    std::vector<std::function<void()>> Held_;
};

} // namespace qbtest

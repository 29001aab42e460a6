// Runs one step of the main window's logic as its own job and turns events
// until it has ended: the tests' way to call a step that the window's
// actions await.  Whatever job runs first ends before.
#pragma once

#include "MainLogic.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace qbtest {

// Turns events until no job of L runs and no disc poll waits for its
// answer (false when Ms passed first).
inline bool WaitIdle(qb::TMainLogic &L, int Ms = 120000) {
    QDeadlineTimer Deadline(Ms);
    while (L.Working() || L.Polling()) {
        if (Deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

namespace rundetail {
template <class T> qb::TTask<> Keep(qb::TTask<T> Task, std::optional<T> *Out) {
    Out->emplace(co_await std::move(Task));
}
inline qb::TTask<> Keep(qb::TTask<> Task, bool *Done) {
    co_await std::move(Task);
    *Done = true;
}
} // namespace rundetail

template <class T> T RunJob(qb::TMainLogic &L, qb::TTask<T> Task) {
    EXPECT_TRUE(WaitIdle(L)) << "an earlier job did not end";
    std::optional<T> Out;
    EXPECT_TRUE(L.StartJob(QStringLiteral("Test"), rundetail::Keep(std::move(Task), &Out)));
    EXPECT_TRUE(WaitIdle(L)) << "the job did not end";
    EXPECT_TRUE(Out.has_value()) << "the job ended without a result";
    return Out.value_or(T{});
}

inline void RunJob(qb::TMainLogic &L, qb::TTask<> Task) {
    EXPECT_TRUE(WaitIdle(L)) << "an earlier job did not end";
    bool Done = false;
    EXPECT_TRUE(L.StartJob(QStringLiteral("Test"), rundetail::Keep(std::move(Task), &Done)));
    EXPECT_TRUE(WaitIdle(L)) << "the job did not end";
    EXPECT_TRUE(Done) << "the job ended before its step did";
}

} // namespace qbtest

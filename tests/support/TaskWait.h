// Waiting in tests for work that answers through queued calls (a secret
// store, a job's steps): the test turns the event loop itself, as the
// program's own loop would.
#pragma once

#include "Job.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace qbtest {

// Turns the event loop until Done() holds; false when it still does not
// after a minute (a fault that would otherwise hang the test).
inline bool TurnUntil(const std::function<bool()> &Done) {
    const QDeadlineTimer Limit(60000);
    while (!Done()) {
        if (Limit.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs Task to its end, turning the event loop while it waits; what it
// throws comes out of this call.
template <class T> T RunToEnd(qb::TTask<T> Task) {
    auto H = Task.Release();
    auto Ended = std::make_shared<bool>(false);
    H.promise().OnDone = [Ended] { *Ended = true; };
    struct TDestroy {
        decltype(H) Frame;
        ~TDestroy() { Frame.destroy(); }
    } Guard{H};
    H.resume();
    if (!TurnUntil([Ended] { return *Ended; })) throw std::runtime_error("the task did not end");
    if (H.promise().Error) std::rethrow_exception(H.promise().Error);
    if constexpr (!std::is_void_v<T>) return std::move(*H.promise().Value);
}

// Waits until Logic (a window's logic whose steps wait for answers) has
// no step under way; false when it still has one after a minute.
template <class TLogic> bool Settled(TLogic &Logic) {
    return TurnUntil([&Logic] { return !Logic.Waiting(); });
}

// Creates Find (the Find file window's logic) and waits for its answer:
// whether it connected to the history.
template <class TFind> bool Created(TFind &Find) {
    auto Ok = std::make_shared<std::optional<bool>>();
    Find.Create([Ok](bool Connected) { *Ok = Connected; });
    return TurnUntil([Ok] { return Ok->has_value(); }) && **Ok;
}

} // namespace qbtest

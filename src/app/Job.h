// Jobs: the long work of the windows — a burn, an erase, a folder walk, a
// session import, a restore — started and watched without the event loop
// ever being entered again to keep a window painted.
//
// A job's body is a coroutine (TTask) that runs on its runner's thread (the
// GUI thread) between its steps.  What may take long — a drive command that
// waits for the drive, a folder walk, a read of the disc — is awaited with
// Off(): it runs on the runner's job thread, and the body goes on with a
// queued call once it has ended.  A pause is awaited with Pause(): a
// single-shot timer.  Questions are asked through IDialogs on the runner's
// thread between the steps, so scripted and unattended answers are taken
// exactly as a person's.  A body may await other tasks (co_await Task()),
// which makes the work of several callers one job.
//
// A runner runs one job at a time.  Its owner learns that a job started and
// ended from the signals, and can ask it to stop (Cancel); the body decides
// where it stops.  Destroying the runner waits for the step in progress and
// drops the rest of the job.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace qb {

template <class T = void> class TTask;

namespace jobdetail {

struct TPromiseBase {
    std::coroutine_handle<> Continuation;
    std::exception_ptr Error;
    // Set on the outermost task of a job: told when the body has ended.
    std::function<void()> OnDone;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct TFinal {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> H) noexcept {
            TPromiseBase &Promise = H.promise();
            if (Promise.Continuation) return Promise.Continuation;
            if (Promise.OnDone) Promise.OnDone();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    TFinal final_suspend() noexcept { return {}; }
    void unhandled_exception() { Error = std::current_exception(); }
};

template <class T> struct TPromise : TPromiseBase {
    std::optional<T> Value;
    TTask<T> get_return_object();
    template <class U> void return_value(U &&V) { Value.emplace(std::forward<U>(V)); }
};

template <> struct TPromise<void> : TPromiseBase {
    TTask<void> get_return_object();
    void return_void() {}
};

} // namespace jobdetail

// A step of a job: a coroutine that starts when it is awaited (or started
// by a runner) and owns its frame.
template <class T> class [[nodiscard]] TTask {
public:
    using promise_type = jobdetail::TPromise<T>;
    using THandle = std::coroutine_handle<promise_type>;

    explicit TTask(THandle H) : H_(H) {}
    TTask(TTask &&Other) noexcept : H_(std::exchange(Other.H_, {})) {}
    TTask &operator=(TTask &&Other) noexcept {
        if (this != &Other) {
            if (H_) H_.destroy();
            H_ = std::exchange(Other.H_, {});
        }
        return *this;
    }
    TTask(const TTask &) = delete;
    TTask &operator=(const TTask &) = delete;
    ~TTask() {
        if (H_) H_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> Caller) noexcept {
        H_.promise().Continuation = Caller;
        return H_;
    }
    T await_resume() {
        auto &P = H_.promise();
        if (P.Error) std::rethrow_exception(P.Error);
        if constexpr (!std::is_void_v<T>) return std::move(*P.Value);
    }

    // Hands the frame over (to a runner that starts the task).
    THandle Release() { return std::exchange(H_, {}); }

private:
    THandle H_;
};

namespace jobdetail {
template <class T> TTask<T> TPromise<T>::get_return_object() {
    return TTask<T>(std::coroutine_handle<TPromise<T>>::from_promise(*this));
}
inline TTask<void> TPromise<void>::get_return_object() {
    return TTask<void>(std::coroutine_handle<TPromise<void>>::from_promise(*this));
}
} // namespace jobdetail

// One worker thread that runs the steps it is given, in order.
class TJobThread {
public:
    TJobThread();
    ~TJobThread();
    TJobThread(const TJobThread &) = delete;
    TJobThread &operator=(const TJobThread &) = delete;

    void Post(std::function<void()> Step);
    // Waits until every step posted so far has ended.
    void Drain();
    // True on the worker thread itself.
    bool IsCurrent() const;

private:
    void Loop();

    std::mutex Lock_;
    std::condition_variable Wake_, Idle_;
    std::deque<std::function<void()>> Steps_;
    bool Busy_ = false;
    bool Stop_ = false;
    std::thread Thread_;
};

// Something a job waits for that another part of the program makes happen
// (the end of a burn thread, an answer that arrives later).  Fire() is
// called on the runner's thread; the waiting body goes on with a queued
// call.  Once fired, a wait returns at once.
class TJobRunner;

class TJobEvent {
public:
    explicit TJobEvent(TJobRunner &Runner) : Runner_(&Runner) {}
    void Fire();
    bool Fired() const { return Fired_; }
    void Reset() { Fired_ = false; }

    bool await_ready() const noexcept { return Fired_; }
    void await_suspend(std::coroutine_handle<> H) { Waiting_ = H; }
    void await_resume() noexcept {}

private:
    TJobRunner *Runner_;
    std::coroutine_handle<> Waiting_;
    bool Fired_ = false;
};

class TJobRunner : public QObject {
    Q_OBJECT
public:
    explicit TJobRunner(QObject *Parent = nullptr);
    ~TJobRunner() override;

    // Starts Body as the job Name; false (and Body dropped) while another
    // job runs.  The body runs up to its first wait before Start returns.
    bool Start(const QString &Name, TTask<> Body);
    bool Running() const { return Running_; }
    QString Name() const { return Name_; }
    // Asks the running job to stop; the body looks at CancelAsked.
    void Cancel();
    // Drops the running job without going on: waits for its step on the job
    // thread and destroys the body (its owner is going).
    void Stop();
    bool CancelAsked() const { return CancelAsked_.load(); }
    // The same, for work on the job thread that looks at a stop token.
    const std::atomic<bool> *CancelToken() const { return &CancelAsked_; }

    // co_await Runner.Off(Fn): Fn runs on the job thread; its result (or
    // what it throws) comes back to the body.
    template <class F> auto Off(F Fn);
    // co_await Runner.Pause(Ms): the body goes on after Ms milliseconds.
    auto Pause(int Ms);

    TJobThread &Thread() { return Thread_; }
    // Goes on with the body waiting at H through a queued call (from any
    // thread), or after Ms milliseconds; dropped when the body has gone.
    void ResumeQueued(std::coroutine_handle<> H);
    void ResumeAfter(std::coroutine_handle<> H, int Ms);

signals:
    void Started(const QString &Name);
    // The job has ended; Error is what its body threw (empty: nothing).
    void Finished(const QString &Name, const QString &Error);

private:
    void Ended(const QString &Error);
    void DropBody();

    // Counts the bodies started: a resume meant for a dropped one is not made.
    std::atomic<uint64_t> Generation_{0};
    TJobThread Thread_;
    // The frame of the latest job's body (kept until the next job starts,
    // or the runner goes).
    std::coroutine_handle<> Body_;
    QString Name_;
    bool Running_ = false;
    std::atomic<bool> CancelAsked_{false};
};

// ---- Awaitables -------------------------------------------------------------------

namespace jobdetail {

template <class F> class TOffThread {
public:
    using TResult = std::invoke_result_t<F &>;
    TOffThread(TJobRunner &Runner, F Fn) : Runner_(Runner), Fn_(std::move(Fn)) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> H) {
        TJobRunner *Runner = &Runner_;
        // The runner waits for a step in progress before it goes, so it is
        // there to take the call.
        Runner_.Thread().Post([this, H, Runner] {
            try {
                if constexpr (std::is_void_v<TResult>)
                    Fn_();
                else
                    Value_.emplace(Fn_());
            } catch (...) {
                Error_ = std::current_exception();
            }
            Runner->ResumeQueued(H);
        });
    }
    TResult await_resume() {
        if (Error_) std::rethrow_exception(Error_);
        if constexpr (!std::is_void_v<TResult>) return std::move(*Value_);
    }

private:
    TJobRunner &Runner_;
    F Fn_;
    std::conditional_t<std::is_void_v<TResult>, bool, std::optional<TResult>> Value_{};
    std::exception_ptr Error_;
};

class TPause {
public:
    TPause(TJobRunner &Runner, int Ms) : Runner_(Runner), Ms_(Ms) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> H);
    void await_resume() noexcept {}

private:
    TJobRunner &Runner_;
    int Ms_;
};

} // namespace jobdetail

template <class F> auto TJobRunner::Off(F Fn) {
    return jobdetail::TOffThread<F>(*this, std::move(Fn));
}

inline auto TJobRunner::Pause(int Ms) {
    return jobdetail::TPause(*this, Ms);
}

namespace jobdetail {

// Off the runner's thread when there is a runner, else in line.
template <class F> class TOffOrHere {
public:
    TOffOrHere(TJobRunner *Runner, F Fn) : Runner_(Runner), Fn_(std::move(Fn)) {}
    bool await_ready() const noexcept { return !Runner_; }
    void await_suspend(std::coroutine_handle<> H) {
        Off_.emplace(*Runner_, std::move(Fn_));
        Off_->await_suspend(H);
    }
    auto await_resume() {
        if (Off_) return Off_->await_resume();
        return Fn_();
    }

private:
    TJobRunner *Runner_;
    F Fn_;
    std::optional<TOffThread<F>> Off_;
};

} // namespace jobdetail

// co_await OffOrHere(Runner, Fn): Fn on Runner's job thread, or here and now
// when Runner is null (a caller that runs the task with RunHere).
template <class F> auto OffOrHere(TJobRunner *Runner, F Fn) {
    return jobdetail::TOffOrHere<F>(Runner, std::move(Fn));
}

// Runs a task that never waits (every OffOrHere in it without a runner) to
// its end, here; what it throws comes out of this call.
template <class T> T RunHere(TTask<T> Task) {
    auto H = Task.Release();
    H.resume();
    struct TDestroy {
        std::coroutine_handle<typename TTask<T>::promise_type> H;
        ~TDestroy() { H.destroy(); }
    } Guard{H};
    if (!H.done()) throw std::logic_error("a task run here waited");
    if (H.promise().Error) std::rethrow_exception(H.promise().Error);
    if constexpr (!std::is_void_v<T>) return std::move(*H.promise().Value);
}

namespace jobdetail {

// co_await TAnswer<T>(Ask): the wait for an answer that a callback gives
// later.  Ask(Context, Done) starts the request and returns; Done is called
// with the answer on Context's thread, and the body goes on from that call.
// No event loop is entered: the wait is a suspension of the body.  When the
// body is dropped while it waits, its frame goes: the context is deleted
// (so a queued answer aimed at it is not delivered) and a late answer finds
// the wait gone.
template <class T> class TAnswer {
public:
    using TAsk = std::function<void(QObject *Context, std::function<void(T)> Done)>;
    explicit TAnswer(TAsk Ask) : Ask_(std::move(Ask)) {}
    TAnswer(const TAnswer &) = delete;
    TAnswer &operator=(const TAnswer &) = delete;
    ~TAnswer() {
        if (!State_) return;
        State_->Waiting = {};
        State_->Gone = true;
        // Not deleted here: the answer that ends the wait may be running on
        // the context itself.
        if (Context_) Context_->deleteLater();
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> H) {
        State_ = std::make_shared<TState>();
        Context_ = new QObject;
        std::shared_ptr<TState> S = State_;
        S->Asking = true;
        Ask_(Context_, [S](T Value) {
            if (S->Gone || S->Value) return;
            S->Value.emplace(std::move(Value));
            if (S->Asking) return; // answered at once: no suspension
            if (auto W = std::exchange(S->Waiting, {})) W.resume();
        });
        S->Asking = false;
        if (S->Value) return false;
        S->Waiting = H;
        return true;
    }
    T await_resume() { return std::move(*State_->Value); }

private:
    struct TState {
        std::optional<T> Value;
        std::coroutine_handle<> Waiting;
        bool Asking = false;
        bool Gone = false;
    };
    TAsk Ask_;
    std::shared_ptr<TState> State_;
    QObject *Context_ = nullptr;
};

} // namespace jobdetail

} // namespace qb

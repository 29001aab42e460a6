/*
 * Runs the job machinery: a worker thread that carries out posted steps in order, the event that
 * resumes a waiting body, and the runner that starts a coroutine body, resumes it by queued calls
 * or timers, and reports its end. A generation counter ties each resume and end report to the body
 * that was current when it was scheduled. Anything aimed at a dropped body is therefore ignored.
 */
#include "Job.h"

#include <QTimer>

namespace qb {

// ---- TJobThread -----------------------------------------------------------------

TJobThread::TJobThread() : Thread_([this] { Loop(); }) {}

TJobThread::~TJobThread() {
    {
        std::lock_guard<std::mutex> G(Lock_);
        // Set under the lock so Loop's wait predicate sees it. Loop still runs the steps already
        // queued before it returns, and only then does join end.
        Stop_ = true;
    }
    Wake_.notify_all();
    Thread_.join();
}

void TJobThread::Post(std::function<void()> Step) {
    {
        std::lock_guard<std::mutex> G(Lock_);
        Steps_.push_back(std::move(Step));
    }
    Wake_.notify_all();
}

void TJobThread::Drain() {
    std::unique_lock<std::mutex> G(Lock_);
    // Busy_ covers a step already taken off the queue that is still running.
    Idle_.wait(G, [this] { return Steps_.empty() && !Busy_; });
}

bool TJobThread::IsCurrent() const {
    return std::this_thread::get_id() == Thread_.get_id();
}

void TJobThread::Loop() {
    std::unique_lock<std::mutex> G(Lock_);
    for (;;) {
        Wake_.wait(G, [this] { return Stop_ || !Steps_.empty(); });
        if (Steps_.empty()) return; // stopped, nothing left
        std::function<void()> Step = std::move(Steps_.front());
        Steps_.pop_front();
        Busy_ = true;
        // Unlocked while the step runs, so Post and Drain can take the lock meanwhile.
        G.unlock();
        Step();
        // The step's captures are released before the lock is retaken and before Drain can be
        // woken.
        Step = nullptr;
        G.lock();
        Busy_ = false;
        if (Steps_.empty()) Idle_.notify_all();
    }
}

// ---- TJobEvent ------------------------------------------------------------------

void TJobEvent::Fire() {
    Fired_ = true;
    // A Fire before any wait only sets Fired_. exchange clears Waiting_, so a second Fire resumes
    // nothing.
    if (!Waiting_) return;
    Runner_->ResumeQueued(std::exchange(Waiting_, {}));
}

// ---- TJobRunner -----------------------------------------------------------------

namespace jobdetail {
void TPause::await_suspend(std::coroutine_handle<> H) {
    Runner_.ResumeAfter(H, Ms_);
}
} // namespace jobdetail

TJobRunner::TJobRunner(QObject *Parent) : QObject(Parent) {}

TJobRunner::~TJobRunner() {
    // The step on the job thread may use the body's frame: it ends first.
    Stop();
}

void TJobRunner::DropBody() {
    if (Body_) Body_.destroy();
    Body_ = {};
    // Makes every resume or end report still queued for the old body compare unequal and do
    // nothing.
    ++Generation_;
}

void TJobRunner::ResumeQueued(std::coroutine_handle<> H) {
    // For example, if scheduled at generation 3 and the body is dropped (4) before the call runs,
    // the body is not resumed.
    const uint64_t G = Generation_.load();
    QMetaObject::invokeMethod(
        this,
        [this, H, G] {
            if (G == Generation_.load() && Body_) H.resume();
        },
        Qt::QueuedConnection);
}

void TJobRunner::ResumeAfter(std::coroutine_handle<> H, int Ms) {
    const uint64_t G = Generation_.load();
    QTimer::singleShot(Ms, this, [this, H, G] {
        if (G == Generation_.load() && Body_) H.resume();
    });
}

bool TJobRunner::Start(const QString &Name, TTask<> Body) {
    // Body, taken by value, destroys its frame when it goes out of scope here.
    if (Running_) return false;
    DropBody();
    auto H = Body.Release();
    Body_ = H;
    Name_ = Name;
    Running_ = true;
    CancelAsked_ = false;
    // Run from the final suspension of the outermost task. A std::exception becomes its what()
    // text, and anything else becomes "unknown error".
    H.promise().OnDone = [this, H] {
        QString Error;
        if (const std::exception_ptr E = H.promise().Error) {
            try {
                std::rethrow_exception(E);
            } catch (const std::exception &X) {
                Error = QString::fromUtf8(X.what());
            } catch (...) {
                Error = QStringLiteral("unknown error");
            }
        }
        Ended(Error);
    };
    emit Started(Name);
    H.resume();
    return true;
}

void TJobRunner::Ended(const QString &Error) {
    // Called from the body's last suspension: the job counts as running
    // until the event loop has taken this call, outside the body, where
    // watchers hear of the end and may start the next job.
    const uint64_t G = Generation_.load();
    const QString Name = Name_;
    QMetaObject::invokeMethod(
        this,
        [this, G, Name, Error] {
            // No Finished is sent if the body was dropped or replaced meanwhile.
            if (G != Generation_.load()) return;
            Running_ = false;
            emit Finished(Name, Error);
        },
        Qt::QueuedConnection);
}

void TJobRunner::Stop() {
    CancelAsked_ = true;
    // Drained first: a step on the job thread may still use the body's frame.
    Thread_.Drain();
    DropBody();
    // Stop sends no Finished.
    Running_ = false;
}

void TJobRunner::Cancel() {
    if (Running_) CancelAsked_ = true;
}

} // namespace qb

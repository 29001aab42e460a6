/*
 * Runs TSqlHistoryStore::MakeIndexes on a thread that the constructor starts, using a store and
 * connection opened on that thread from the target's settings. Stop sets a flag and, under Lock_,
 * interrupts the store while Run has it published. Run publishes the store under the same mutex
 * before building and clears it before closing the store, so Stop only ever reaches a live store.
 * The destructor stops the job and joins the thread. Done receives the outcome on the job's
 * thread.
 */
#include "HistoryIndexJob.h"

#include <QElapsedTimer>

namespace qb {

THistoryIndexJob::THistoryIndexJob(THistoryIndexTarget Target, THistoryIndexReport Progress,
                                   std::function<void(const THistoryIndexOutcome &)> Done) {
    // Thread_ is declared last, so Lock_, Store_ and Stopped_ are already initialised when the
    // thread starts using this.
    Thread_ = std::thread(&THistoryIndexJob::Run, this, std::move(Target), std::move(Progress),
                          std::move(Done));
}

THistoryIndexJob::~THistoryIndexJob() {
    Stop();
    if (Thread_.joinable()) Thread_.join();
}

void THistoryIndexJob::Stop() {
    // The flag is set before the lock is taken. A Run that has not yet published its store then
    // sees the flag at the check after publishing.
    Stopped_ = true;
    std::lock_guard<std::mutex> G(Lock_);
    if (Store_) Store_->Interrupt();
}

void THistoryIndexJob::Run(THistoryIndexTarget Target, THistoryIndexReport Progress,
                           std::function<void(const THistoryIndexOutcome &)> Done) {
    THistoryIndexOutcome Out;
    QElapsedTimer Clock;
    Clock.start();
    {
        // The connection belongs to this thread, and so do the settings
        // that name it.
        TSettingsStore Settings(Target.SettingsFile);
        TSqlHistoryStore Store(Settings);
        THistoryStatus S = Store.Open(Target.Database, Target.User, Target.Password);
        if (S) {
            {
                std::lock_guard<std::mutex> G(Lock_);
                Store_ = &Store;
            }
            const QStringList Before = Store.IndexPlan().Missing;
            // Checking the flag after publishing covers both orders of events. A stop that came
            // before publishing fails the run here, and a later one reaches the store through
            // Interrupt.
            S = Stopped_ ? THistoryStatus::Failed(QStringLiteral("interrupted"))
                         : Store.MakeIndexes(Progress);
            const THistoryIndexPlan After = Store.IndexPlan();
            // Made lists the names missing before the build and no longer missing after it.
            for (const QString &Name : Before)
                if (!After.Missing.contains(Name)) Out.Made << Name;
            Out.ScanNote = After.ScanNote;
            {
                std::lock_guard<std::mutex> G(Lock_);
                Store_ = nullptr;
            }
        }
        Store.Close();
        Out.Ok = S.Ok;
        Out.Error = S.Error;
    }
    Out.Millis = Clock.elapsed();
    if (Done) Done(Out);
}

QString THistoryIndexJob::StartText(const QString &Database, const QStringList &Missing) {
    return QStringLiteral("Making the search indexes %1 of the history %2 (a one-time step)")
        .arg(Missing.join(QStringLiteral(", ")), Database);
}

QString THistoryIndexJob::EndText(const QString &Database, const THistoryIndexOutcome &O) {
    // The milliseconds are shown as seconds with one decimal, so 12345 ms becomes "12.3".
    const QString Took = QString::number(double(O.Millis) / 1000.0, 'f', 1);
    if (O.Ok)
        return QStringLiteral("Search indexes of the history %1 made in %2 s: %3")
            .arg(Database, Took,
                 O.Made.isEmpty() ? QStringLiteral("none was missing any more")
                                  : O.Made.join(QStringLiteral(", ")));
    return QStringLiteral("The search indexes of the history %1 were not all made (%2)%3; "
                          "the rest are made the next time Database setup or Find file opens it")
        .arg(Database, O.Error,
             O.Made.isEmpty()
                 ? QString()
                 : QStringLiteral("; made: %1").arg(O.Made.join(QStringLiteral(", "))));
}

QString THistoryIndexJob::ClosedText(const QString &Database) {
    return QStringLiteral("The search indexes of the history %1 were not made (the window was "
                          "closed); they are made the next time Database setup or Find file "
                          "opens it")
        .arg(Database);
}

} // namespace qb

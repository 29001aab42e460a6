// The one-time step that makes a history's missing search indexes, as a
// window runs it: the job (THistoryIndexJob) on its own thread, its
// progress on the window's bar, its notes in the run log, and its end
// handed back on the window's thread.  Destroying the runner stops a step
// under way.
#pragma once

#include "HistoryIndexJob.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProgressBar;

namespace qb {

class THistoryIndexRunner : public QObject {
public:
    // Bar shows the progress (a busy bar where the engine does not say).
    explicit THistoryIndexRunner(QProgressBar *Bar, QObject *Parent = nullptr);
    ~THistoryIndexRunner() override;

    // Starts the step on Target, which lacks Missing; notes it in the run
    // log and returns the note.
    QString Start(const THistoryIndexTarget &Target, const QStringList &Missing);
    // Stops a step under way (its window is closed), noting it.
    void Stop();
    bool Running() const { return Job_ != nullptr; }

    std::function<void(const QString &)> RunLog;
    // What the step does now.
    std::function<void(const QString &Step)> OnStep;
    // Its end, with the run log's text of it.
    std::function<void(const THistoryIndexOutcome &, const QString &Text)> OnDone;

private:
    QProgressBar *Bar_;
    QString Database_;
    int Generation_ = 0; // of the step under way
    std::unique_ptr<THistoryIndexJob> Job_;
};

} // namespace qb

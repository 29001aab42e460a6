// The one-time step that gives an existing history the indexes its
// searches use (TSqlHistoryStore::MakeIndexes), as a job on a thread of its
// own with a connection of its own, so that the window that started it
// keeps painting its progress.  Database setup and Find file start it when
// the history they open lacks an index; the step is noted in the run log.
//
//   Job = std::make_unique<qb::THistoryIndexJob>(Target,
//       [this](const THistoryIndexProgress &P) { /* queued to the window */ },
//       [this](const THistoryIndexOutcome &O) { /* queued to the window */ });
//
// Both callbacks run on the job's thread.  Destroying the job stops it (the
// index being made is dropped again) and waits for its thread.
#pragma once

#include "HistoryStore.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace qb {

// The history to give its indexes, as a window has opened it.
struct THistoryIndexTarget {
    QString SettingsFile; // the settings that name the database
    QString Database, User, Password;
};

struct THistoryIndexOutcome {
    bool Ok = true;
    QString Error;     // why it failed (or was stopped)
    QStringList Made;  // the indexes made
    QString ScanNote;  // what is still missing, as IndexPlan says it
    qint64 Millis = 0; // how long it took
};

class THistoryIndexJob {
public:
    THistoryIndexJob(THistoryIndexTarget Target, THistoryIndexReport Progress,
                     std::function<void(const THistoryIndexOutcome &)> Done);
    ~THistoryIndexJob();

    void Stop();

    // The run log's lines for the start and the end of the step.
    static QString StartText(const QString &Database, const QStringList &Missing);
    static QString EndText(const QString &Database, const THistoryIndexOutcome &Outcome);
    // ... and for a step stopped because its window was closed.
    static QString ClosedText(const QString &Database);

private:
    void Run(THistoryIndexTarget Target, THistoryIndexReport Progress,
             std::function<void(const THistoryIndexOutcome &)> Done);

    std::mutex Lock_;
    TSqlHistoryStore *Store_ = nullptr;
    std::atomic<bool> Stopped_ = false;
    std::thread Thread_;
};

} // namespace qb

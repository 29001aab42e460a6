/*
 * Runs a history's index job and carries its progress and end back to the owning window's thread.
 * Each Start raises a generation counter that the job's callbacks capture; each callback posts a
 * lambda to this object's thread, and that lambda drops itself if the generation has moved on. A
 * stopped or replaced job therefore never touches the bar, the run log or the callbacks. Start,
 * Stop and the destructor all release the current job.
 */
#include "HistoryIndexRunner.h"

#include <QProgressBar>

namespace qb {

THistoryIndexRunner::THistoryIndexRunner(QProgressBar *Bar, QObject *Parent)
    : QObject(Parent), Bar_(Bar) {}

THistoryIndexRunner::~THistoryIndexRunner() {
    Job_.reset();
}

QString THistoryIndexRunner::Start(const THistoryIndexTarget &Target, const QStringList &Missing) {
    // Any earlier job is released before a new generation begins.
    Job_.reset();
    // What a stopped step still has queued for this runner is dropped.
    const int Step = ++Generation_;
    Database_ = Target.Database;
    const QString Text = THistoryIndexJob::StartText(Target.Database, Missing);
    if (RunLog) RunLog(Text);
    Bar_->setRange(0, 1000);
    Bar_->setValue(0);
    Job_ = std::make_unique<THistoryIndexJob>(
        Target,
        [this, Step](const THistoryIndexProgress &P) {
            // The job may call back from its own thread; queueing on this object runs the body on
            // the runner's thread, where the bar may be touched.
            QMetaObject::invokeMethod(
                this,
                [this, Step, P] {
                    if (Step != Generation_) return;
                    // A negative permille means the progress is unknown: a 0..0 range makes a busy
                    // bar; 250 shows a quarter of the bar.
                    if (P.Permille < 0) {
                        Bar_->setRange(0, 0);
                    } else {
                        Bar_->setRange(0, 1000);
                        Bar_->setValue(P.Permille);
                    }
                    if (OnStep) OnStep(P.Step);
                },
                Qt::QueuedConnection);
        },
        [this, Step](const THistoryIndexOutcome &O) {
            QMetaObject::invokeMethod(
                this,
                [this, Step, O] {
                    if (Step != Generation_) return;
                    // The job is released before OnDone, so Running() is already false inside
                    // OnDone.
                    Job_.reset();
                    const QString Ended = THistoryIndexJob::EndText(Database_, O);
                    if (RunLog) RunLog(Ended);
                    Bar_->setRange(0, 1000);
                    Bar_->setValue(O.Ok ? 1000 : 0);
                    if (OnDone) OnDone(O, Ended);
                },
                Qt::QueuedConnection);
        });
    return Text;
}

void THistoryIndexRunner::Stop() {
    if (!Job_) return;
    // Raising the generation drops whatever the stopped job has already queued.
    ++Generation_;
    Job_.reset();
    if (RunLog) RunLog(THistoryIndexJob::ClosedText(Database_));
}

} // namespace qb

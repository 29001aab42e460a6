#include "Screenshots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QTextStream>

#include <memory>

namespace qb {

std::vector<TScreenshot> &Screenshots() {
    static std::vector<TScreenshot> All;
    return All;
}

void RegisterScreenshot(TScreenshot Shot) {
    Screenshots().push_back(std::move(Shot));
}

namespace {
void Settle(int Ms) {
    QDeadlineTimer Deadline(Ms);
    while (!Deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

int TakeScreenshots(const QString &Dir, const QString &Filter) {
    QDir().mkpath(Dir);
    QTextStream Out(stdout);
    int Written = 0;
    for (const TScreenshot &S : Screenshots()) {
        if (!Filter.isEmpty() && !S.Name.contains(Filter)) continue;
        std::unique_ptr<QWidget> W(S.Make());
        if (!W) continue;
        W->show();
        W->raise();
        Settle(S.SettleMs);
        const QPixmap P = W->grab();
        const QString File = Dir + QLatin1Char('/') + S.Name + QStringLiteral(".png");
        if (P.save(File)) {
            ++Written;
            Out << File << Qt::endl;
        } else {
            Out << "could not write " << File << Qt::endl;
        }
        W->close();
        Settle(50);
    }
    return Written;
}

} // namespace qb

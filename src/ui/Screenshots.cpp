/*
 * Keeps a process-wide registry of screenshot recipes and renders them. Each registered shot
 * builds its window, which is shown and given time to process events, grabbed to a PNG, then
 * closed and destroyed before the next shot. UseScreenVariant only writes the offscreen screen
 * description and sets environment variables, so it must run before the QApplication that reads
 * them exists.
 */
#include "Screenshots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTextStream>

#include <memory>

namespace qb {

// A function-local static, so registrations made from other files' static initialisers find the
// vector built, whatever the order of initialisation.
std::vector<TScreenshot> &Screenshots() {
    static std::vector<TScreenshot> All;
    return All;
}

void RegisterScreenshot(TScreenshot Shot) {
    Screenshots().push_back(std::move(Shot));
}

namespace {
// Pumps the event loop until Ms milliseconds have passed, so layouts, timers and queued work run
// before the grab; each call processes events for at most 20 ms.
void Settle(int Ms) {
    QDeadlineTimer Deadline(Ms);
    while (!Deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

const std::vector<TScreenVariant> &ScreenVariants() {
    static const std::vector<TScreenVariant> V = {
        {1024, 768, 1.0, QStringLiteral("1024x768")},
        {1600, 1000, 1.5, QStringLiteral("150")},
        {1600, 1000, 2.0, QStringLiteral("200")},
    };
    return V;
}

void UseScreenVariant(const TScreenVariant &V, const QString &ConfigDir) {
    // The offscreen platform takes its screens from a JSON description.
    QDir().mkpath(ConfigDir);
    const QString Config = ConfigDir + QStringLiteral("/screen.json");
    QFile F(Config);
    if (F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        F.write(QStringLiteral("{\"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, "
                               "\"width\": %1, \"height\": %2, \"logicalDpi\": 96, "
                               "\"logicalBaseDpi\": 96, \"dpr\": 1}]}\n")
                    .arg(V.Width)
                    .arg(V.Height)
                    .toUtf8());
    F.close();
    // The platform's configfile option names the description just written; a scale of 1.0 clears
    // any QT_SCALE_FACTOR left by an earlier variant.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + Config).toLocal8Bit());
    if (V.Scale != 1.0)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(V.Scale));
    else
        qunsetenv("QT_SCALE_FACTOR");
}

int TakeScreenshots(const QString &Dir, const QString &Filter, const QString &Suffix) {
    QDir().mkpath(Dir);
    QTextStream Out(stdout);
    int Written = 0;
    for (const TScreenshot &S : Screenshots()) {
        if (!Filter.isEmpty() && !S.Name.contains(Filter)) continue;
        // The unique_ptr deletes the window at the end of each pass; a shot whose Make returns
        // null is skipped and not counted.
        std::unique_ptr<QWidget> W(S.Make());
        if (!W) continue;
        W->show();
        W->raise();
        Settle(S.SettleMs);
        const QPixmap P = W->grab();
        // With Name "Main" and Suffix "200" the file is Dir/Main-200.png; with no suffix it is
        // Dir/Main.png.
        const QString File = Dir + QLatin1Char('/') + S.Name +
                             (Suffix.isEmpty() ? QString() : QLatin1Char('-') + Suffix) +
                             QStringLiteral(".png");
        if (P.save(File)) {
            ++Written;
            Out << File << Qt::endl;
        } else {
            Out << "could not write " << File << Qt::endl;
        }
        W->close();
        // A short settle lets the close be processed before the window is deleted and the next one
        // is built.
        Settle(50);
    }
    return Written;
}

} // namespace qb

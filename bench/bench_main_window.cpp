// The main window's project work on a large folder: 65,535 files in 8,191
// folders dropped onto the project with the disc's last session holding the
// same files where the window puts them (so every file is compared; an
// image holds 65,535 entries with their folders, so the files the session
// had no room for are new), the size recount, and the image
// built from the project and laid out.  Targets: add < 2 s, recount < 0.5 s,
// image + layout < 1 s, and the window turning its event loop at least
// every 100 ms while the folder is added.
//
// bench_main_window DATA_DIR: the source tree is made in DATA_DIR/project
// once and reused.
#include "HeadlessDialogs.h"
#include "MainLogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace qb;

namespace {

constexpr int Folders = 8191; // the dropped folder and 8,190 below it
constexpr int FilesWanted = 65535;

// 91 folders of 89 subfolders each below the top one; the files spread
// over all of them, 8 or 9 a folder.
QString MakeTree(const QString &Data) {
    const QString Top = Data + QStringLiteral("/project");
    const QString Marker = Data + QStringLiteral("/project.made");
    const QByteArray Stamp = QByteArray::number(Folders) + ' ' + QByteArray::number(FilesWanted);
    QFile M(Marker);
    if (M.open(QIODevice::ReadOnly) && M.readAll() == Stamp) return Top;
    M.close();
    QDir(Top).removeRecursively();
    QStringList Dirs{Top};
    for (int T = 0; Dirs.size() < Folders; ++T) {
        const QString D = Top + QStringLiteral("/Folder %1").arg(T, 3, 10, QLatin1Char('0'));
        Dirs << D;
        for (int S = 0; S < 89 && Dirs.size() < Folders; ++S)
            Dirs << D + QStringLiteral("/Sub folder %1").arg(S, 2, 10, QLatin1Char('0'));
    }
    for (const QString &D : Dirs)
        QDir().mkpath(D);
    const QByteArray Content(100, 'x');
    for (int I = 0; I < FilesWanted; ++I) {
        QFile F(Dirs[I % Dirs.size()] + QStringLiteral("/document %1.txt").arg(I));
        if (F.open(QIODevice::WriteOnly)) F.write(Content);
    }
    if (M.open(QIODevice::WriteOnly)) M.write(Stamp);
    return Top;
}

struct TTimed {
    double Seconds = 0;
    qint64 LongestGapMs = 0;
    double CpuSeconds = 0; // this process's CPU time (the machine may be shared)
};

double CpuNow() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

// Runs Work while a timer of 1 ms records how long the event loop goes
// without a turn.  (A zero-interval timer would keep the window's thread
// spinning beside the job thread that does the work, and its time would
// count as the work's.)
template <class F> TTimed Measure(F &&Work) {
    QElapsedTimer Clock, Gap;
    qint64 Longest = 0;
    QTimer Tick;
    Tick.setTimerType(Qt::PreciseTimer);
    Tick.setInterval(1);
    QObject::connect(&Tick, &QTimer::timeout, [&] { Longest = std::max(Longest, Gap.restart()); });
    Tick.start();
    const double Cpu = CpuNow();
    Clock.start();
    Gap.start();
    Work();
    Longest = std::max(Longest, Gap.elapsed());
    Tick.stop();
    return {Clock.nsecsElapsed() / 1e9, Longest, CpuNow() - Cpu};
}

// Turns the event loop until the logic's job has ended.
void WaitIdle(TMainLogic &L) {
    if (!L.Working()) return;
    QEventLoop Loop;
    QObject::connect(&L.Jobs(), &TJobRunner::Finished, &Loop, [&] {
        if (!L.Working()) Loop.quit();
    });
    Loop.exec();
}

TTask<> Discard(TTask<TProjectNode *> Task) {
    co_await std::move(Task);
}

// Runs one step of the window's work as its job, to its end.
void Run(TMainLogic &L, TTask<> Body) {
    WaitIdle(L);
    if (L.StartJob(QStringLiteral("Bench"), std::move(Body))) WaitIdle(L);
}

void RemoveProject(TMainLogic &L) {
    while (L.Project.Root()->ChildCount() > 0) {
        L.TV1Click(L.Project.Root()->Child(0));
        L.DeleteSelectedFolder();
        WaitIdle(L);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication App(argc, argv);
    // Absolute, as the file views hand paths to the project.
    const QString Data =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench-data"))
            .absolutePath();
    QDir().mkpath(Data);
    QElapsedTimer Making;
    Making.start();
    const QString Top = MakeTree(Data);
    std::printf("source tree: %d files in %d folders (%.1f s to make or find)\n", FilesWanted,
                Folders, Making.elapsed() / 1000.0);

    QTemporaryDir Home;
    THeadlessDialogs Dialogs([](const QString &) {});
    TSettingsStore Settings(Home.path() + QStringLiteral("/settings.ini"));
    TRunLog Log;
    Log.Open(Home.path() + QStringLiteral("/logs"));
    TMainLogic L(Dialogs, Settings, Log, Home.path() + QLatin1Char('/'));
    L.State.TotalMB = 100000; // no capacity warning in the way
    L.ShowDiskUsage();

    // The disc's last session: the same files where the window puts them,
    // as the import leaves them in the image tree.
    Run(L, Discard(L.AddFolder(Top, L.Project.Root())));
    L.Burner1.ClearAll();
    Run(L, L.BuildImage());
    const int ImportedFiles = L.Burner1.GetFilesCount();
    RemoveProject(L);
    L.State.Rejected.clear();

    // Adding the folder, every file compared with the session.
    L.Prefs.CBImport = true;
    TTimed Add{1e9, 0};
    int Kept = 0, Total = 0;
    for (int Round = 0; Round < 3; ++Round) {
        RemoveProject(L);
        const TTimed T = Measure([&] { Run(L, Discard(L.AddFolder(Top, L.Project.Root()))); });
        std::printf("  round %d: %.3f s, longest gap %lld ms\n", Round + 1, T.Seconds,
                    static_cast<long long>(T.LongestGapMs));
        if (T.Seconds < Add.Seconds) {
            Add.Seconds = T.Seconds;
            Add.CpuSeconds = T.CpuSeconds;
        }
        Add.LongestGapMs = std::max(Add.LongestGapMs, T.LongestGapMs);
    }
    L.Project.Root()->WalkChildrenFirst([&](TProjectNode &N) {
        for (const TProjectFile &F : N.Data.Files) {
            ++Total;
            if (!F.Marked) ++Kept;
        }
    });
    const TTimed SizeImported = Measure([&] { Run(L, L.GetBurnSize()); });

    // The same folder without an import: every file is to be written.
    RemoveProject(L);
    L.Prefs.CBImport = false;
    L.Burner1.ClearAll();
    const TTimed AddPlain = Measure([&] { Run(L, Discard(L.AddFolder(Top, L.Project.Root()))); });
    const TTimed SizePlain = Measure([&] { Run(L, L.GetBurnSize()); });
    const int Counted = L.State.FileCount;

    // The image with the preferences' Rock Ridge, then without it (as the
    // program wrote before it had Rock Ridge).
    struct TBuild {
        TTimed Build{1e9, 0}, Prepare{1e9, 0};
        int Entries = 0;
        int64_t Sectors = 0;
    };
    auto BuildBest = [&] {
        TBuild Best;
        for (int Round = 0; Round < 3; ++Round) {
            L.Burner1.ClearAll();
            const TTimed B = Measure([&] { Run(L, L.BuildImage()); });
            const TTimed P = Measure([&] { L.Burner1.Prepare(true, nullptr); });
            if (B.Seconds + P.Seconds < Best.Build.Seconds + Best.Prepare.Seconds) {
                Best.Build = B;
                Best.Prepare = P;
            }
        }
        Best.Entries = L.Burner1.GetFilesCount();
        Best.Sectors = L.Burner1.ImageSize;
        return Best;
    };
    const bool RockRidge = L.Burner1.RockRidge;
    const TBuild WithPrefs = BuildBest();
    L.Burner1.RockRidge = false;
    const TBuild Plain = BuildBest();
    L.Burner1.RockRidge = RockRidge;

    std::printf("imported session: %d entries\n", ImportedFiles);
    std::printf("add with import:  %.3f s (%.3f s CPU) for %d files, %d already on the disc "
                "(best of 3; target < 2 s)\n",
                Add.Seconds, Add.CpuSeconds, Total, Kept);
    std::printf("longest event-loop gap while adding: %lld ms (target < 100 ms)\n",
                static_cast<long long>(std::max(Add.LongestGapMs, AddPlain.LongestGapMs)));
    std::printf("add without import: %.3f s\n", AddPlain.Seconds);
    std::printf("GetBurnSize: %.3f s (%.3f s CPU) over %d new files, %.3f s with the import "
                "(target < 0.5 s)\n",
                SizePlain.Seconds, SizePlain.CpuSeconds, Counted, SizeImported.Seconds);
    for (const auto &[Caption, B] : {std::pair{RockRidge ? " (Rock Ridge)" : "", WithPrefs},
                                     std::pair{" without Rock Ridge", Plain}})
        std::printf("BuildImage%s %.3f s + Prepare %.3f s = %.3f s (%.3f s CPU) for %d entries, "
                    "%lld sectors (best of 3; target < 1 s)\n",
                    Caption, B.Build.Seconds, B.Prepare.Seconds,
                    B.Build.Seconds + B.Prepare.Seconds, B.Build.CpuSeconds + B.Prepare.CpuSeconds,
                    B.Entries, static_cast<long long>(B.Sectors));
    return 0;
}

// The backup run's decision on a large project: a disc whose last session
// holds every file of the project, a run with nothing new (read the disc's
// identity, import the last session, walk the project comparing every file
// with it, build the image: nothing to write), and a run with 1 % of the
// files changed, measured to the start of writing (the burn's image laid out
// and the drive about to be written).  Target: the run with nothing new in
// under 2 s.
//
// One session holds at most 65,535 entries, its folders included, and 8,191
// folders, the root, backid and the folders above the project's among them:
// the project is the largest that fits (about 57,000 files in 8,180-odd
// folders), so that the last session really holds all of it.
//
// bench_backup_run DATA_DIR: the source tree is made in DATA_DIR/backup once
// and reused; the virtual disc lives in a temporary folder.
#include "BackupWiring.h"
#include "HeadlessDialogs.h"
#include "MainLogic.h"
#include "VrecAspi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace qb;

namespace {

double CpuNow() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) / 1e9;
}

struct TTree {
    QString Top;
    QStringList Files;
    int Folders = 0;
};

// Top and below it Folders - 1 folders (91 groups of up to 89), the files
// spread over all of them.
TTree MakeTree(const QString &Data, int Folders, int Files) {
    TTree T;
    T.Top = Data + QStringLiteral("/backup/project");
    T.Folders = Folders;
    QStringList Dirs{T.Top};
    for (int G = 0; Dirs.size() < Folders; ++G) {
        const QString D = T.Top + QStringLiteral("/Folder %1").arg(G, 3, 10, QLatin1Char('0'));
        Dirs << D;
        for (int S = 0; S < 89 && Dirs.size() < Folders; ++S)
            Dirs << D + QStringLiteral("/Sub folder %1").arg(S, 2, 10, QLatin1Char('0'));
    }
    for (int I = 0; I < Files; ++I)
        T.Files << Dirs[I % Dirs.size()] + QStringLiteral("/document %1.txt").arg(I);
    const QString Marker = Data + QStringLiteral("/backup/project.made");
    const QByteArray Stamp = QByteArray::number(Folders) + ' ' + QByteArray::number(Files);
    QFile M(Marker);
    if (M.open(QIODevice::ReadOnly) && M.readAll() == Stamp) return T;
    M.close();
    QDir(T.Top).removeRecursively();
    for (const QString &D : Dirs)
        QDir().mkpath(D);
    const QByteArray Content(100, 'x');
    for (const QString &F : T.Files) {
        QFile Out(F);
        if (Out.open(QIODevice::WriteOnly)) Out.write(Content);
    }
    if (M.open(QIODevice::WriteOnly)) M.write(Stamp);
    return T;
}

void SetTime(const QString &Path, const QDateTime &When) {
    QFile F(Path);
    if (F.open(QIODevice::ReadWrite)) F.setFileTime(When, QFileDevice::FileModificationTime);
}

// The main window's logic whose burn stops where the writing would start.
class TBenchLogic : public TMainLogic {
public:
    using TMainLogic::TMainLogic;
    bool Write = true;
    QElapsedTimer *Clock = nullptr;
    double AtStart = -1, CpuAtStart = 0;

protected:
    bool CallBurnCD() override {
        if (Clock) {
            AtStart = Clock->nsecsElapsed() / 1e9;
            CpuAtStart = CpuNow();
        }
        return Write ? TMainLogic::CallBurnCD() : true;
    }
};

// Turns the event loop until the logic's job has ended.
void WaitIdle(TMainLogic &L) {
    if (!L.Working()) return;
    QEventLoop Loop;
    QObject::connect(&L.Jobs(), &TJobRunner::Finished, &Loop, [&] {
        if (!L.Working()) Loop.quit();
    });
    Loop.exec();
}

struct TProgram {
    TProgram(const QString &Home, TSettingsStore &Settings, TRunLog &Log)
        : Dialogs([](const QString &) {}), L(Dialogs, Settings, Log, Home),
          Wiring(L, Dialogs, nullptr) {
        // The recorder answers at once: poll it often.
        L.Burner1.PollIntervalLimit = 10;
        L.Burner1.CloseRetryDelay = 10;
        L.Hooks.InitializeScsi = [](TNCDBurner &B) {
            B.GetHostAdapterInfo(0);
            B.ScanDevices();
            return true;
        };
        L.FormActivate();
        WaitIdle(L);
    }
    THeadlessDialogs Dialogs;
    TBenchLogic L;
    TBackupWiring Wiring;
};

struct TFigure {
    double Seconds = 1e9, Cpu = 0;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication App(argc, argv);
    const QString Data =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench-data"))
            .absolutePath();
    QDir().mkpath(Data + QStringLiteral("/backup"));

    // The largest project the disc holds over the sessions of this run: the
    // folders above it in the image, backid and its file take their share,
    // and every session adds its own catalog files to backid.
    const int Above = static_cast<int>(
        (Data + QStringLiteral("/backup")).split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    const int Folders = MaxDirectories - 2 - Above; // root and backid
    constexpr int CatalogRoom = 16;
    const int Files = MaxEntries - (1 + Above + Folders) - 1 - // folder entries, quarnel.dki
                      CatalogRoom;
    QElapsedTimer Making;
    Making.start();
    const TTree Tree = MakeTree(Data, Folders, Files);
    std::printf("source tree: %d files in %d folders (%.1f s to make or find)\n", Files, Folders,
                Making.elapsed() / 1000.0);
    const QDateTime Before(QDate(2024, 3, 4), QTime(10, 20, 30));
    for (const QString &F : Tree.Files)
        SetTime(F, Before);

    QTemporaryDir Work;
    const QString Home = Work.path() + QStringLiteral("/home/");
    QDir().mkpath(Home);
    auto Recorder = std::make_shared<vrec::VirtualRecorder>(
        (Work.path() + QStringLiteral("/vdrive")).toStdString());
    Recorder->setTimeScale(0.001);
    Recorder->insert("0", vrec::MediumKind::CdR);
    UseTransport(std::make_shared<vrec::TVrecAspi>(Recorder), kLibraryLayerName);

    TSettingsStore Settings(Work.path() + QStringLiteral("/settings.ini"));
    Settings.WriteBool(QStringLiteral("Import earlier session"), true);
    Settings.WriteBool(QStringLiteral("Eject disc after burn"), false);
    Settings.WriteBool(QStringLiteral("Log to database"), false);
    Settings.WriteBool(QStringLiteral("Shown stop press"), true);
    TRunLog Log;
    Log.Open(Home + QStringLiteral("logs"));
    {
        QFile P(Home + QStringLiteral("Bench.bpj"));
        P.open(QIODevice::WriteOnly);
        P.write("QuarnelBurn\r\n\t" + Tree.Top.toUtf8() + "\r\n");
        QFile C(Home + QStringLiteral("Bench.ctr"));
        C.open(QIODevice::WriteOnly);
        C.write("1\r\n");
    }
    auto Settle = [&] {
        const uint8_t Tur[6] = {};
        vrec::CommandBlock B;
        B.cdb = Tur;
        B.cdbLength = 6;
        Recorder->execute("0", B);
    };

    // The first run writes the whole project (the disc is blank).
    {
        QElapsedTimer Clock;
        Clock.start();
        TProgram P(Home, Settings, Log);
        P.L.ProjectArgument = QStringLiteral("Bench.bpj");
        P.L.Execute(QStringLiteral("ActBackup"));
        WaitIdle(P.L);
        if (P.L.BurnRunning()) {
            QEventLoop Loop;
            QObject::connect(&P.L, &TMainLogic::CloseRequest, &Loop, &QEventLoop::quit,
                             Qt::QueuedConnection);
            Loop.exec();
        }
        const TBackupResult R = P.Wiring.Run.Result();
        std::printf("first session: %s, %d files, %.1f s\n",
                    R.End == TBackupEnd::Written ? "written" : "NOT WRITTEN", Files,
                    Clock.elapsed() / 1000.0);
        if (R.End != TBackupEnd::Written) {
            std::printf("  %s\n", R.Text.toLocal8Bit().constData());
            return 1;
        }
    }
    Settle();

    // Nothing new: three program starts, the best counts.
    TFigure Nothing, Start;
    for (int Round = 0; Round < 3; ++Round) {
        QElapsedTimer Clock;
        Clock.start();
        const double Cpu0 = CpuNow();
        TProgram P(Home, Settings, Log);
        const double Started = Clock.nsecsElapsed() / 1e9;
        if (Started < Start.Seconds) Start = {Started, CpuNow() - Cpu0};
        P.L.ProjectArgument = QStringLiteral("Bench.bpj");
        QElapsedTimer Run;
        const double Cpu1 = CpuNow();
        Run.start();
        P.L.Execute(QStringLiteral("ActBackup"));
        WaitIdle(P.L);
        const double S = Run.nsecsElapsed() / 1e9;
        const TBackupResult R = P.Wiring.Run.Result();
        std::printf("  nothing new, round %d: %.3f s (%s)\n", Round + 1, S,
                    R.End == TBackupEnd::NothingNew ? "nothing written" : "UNEXPECTED");
        if (S < Nothing.Seconds) Nothing = {S, CpuNow() - Cpu1};
    }

    // 1 % changed: to the start of writing.
    const QDateTime After(QDate(2024, 3, 5), QTime(11, 22, 34));
    int Changed = 0;
    for (int I = 0; I < Tree.Files.size(); I += 100, ++Changed)
        SetTime(Tree.Files[I], After);
    TFigure Some;
    int Marked = 0;
    for (int Round = 0; Round < 3; ++Round) {
        TProgram P(Home, Settings, Log);
        P.L.Write = false;
        P.L.ProjectArgument = QStringLiteral("Bench.bpj");
        QElapsedTimer Run;
        P.L.Clock = &Run;
        const double Cpu1 = CpuNow();
        Run.start();
        P.L.Execute(QStringLiteral("ActBackup"));
        WaitIdle(P.L);
        Marked = P.L.State.FileCount;
        std::printf("  1 %% changed, round %d: %.3f s to the start of writing (%d files to write, "
                    "%lld sectors)\n",
                    Round + 1, P.L.AtStart, Marked,
                    static_cast<long long>(P.L.Burner1.GetImageSize()));
        if (P.L.AtStart >= 0 && P.L.AtStart < Some.Seconds)
            Some = {P.L.AtStart, P.L.CpuAtStart - Cpu1};
    }
    UseTransport(nullptr, "");

    std::printf("program start (drive, disc, last session imported): %.3f s (%.3f s CPU)\n",
                Start.Seconds, Start.Cpu);
    std::printf("backup run, nothing new: %.3f s (%.3f s CPU) over %d files in %d folders "
                "(best of 3; target < 2 s)\n",
                Nothing.Seconds, Nothing.Cpu, Files, Folders);
    std::printf("backup run, %d files (1 %%) changed: %.3f s (%.3f s CPU) to the start of "
                "writing (best of 3)\n",
                Changed, Some.Seconds, Some.Cpu);
    return 0;
}

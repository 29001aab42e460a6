// History benchmarks: logging a backup run of 65,535 written files (SQLite
// and a local PostgreSQL cluster), and searching a history of 1,000,000
// rows on SQLite.  Prints figures and targets; never fails on a time.
//
//   bench_history [ROWS] [DATA]   (ROWS: size of the searched history, 1000000;
//                                  DATA: where the big history is kept)
#include "HistoryLog.h"
#include "PgCluster.h"

#include "FindFile.h"
#include "HeadlessDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>

using namespace qb;

namespace {

constexpr int RunFiles = 65535;

double Ms(const QElapsedTimer &T) {
    return static_cast<double>(T.nsecsElapsed()) / 1e6;
}

double CpuMs() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return static_cast<double>(T.tv_sec) * 1e3 + static_cast<double>(T.tv_nsec) / 1e6;
}

void Report(const char *What, double Ms, double TargetMs) {
    std::printf("%-66s %10.1f ms   (target < %.0f ms)%s\n", What, Ms, TargetMs,
                Ms < TargetMs ? "" : "   ** over target **");
}

THistoryRow Row(int I, const QDateTime &Backup) {
    THistoryRow R;
    R.FileName = QStringLiteral("file-%1.txt").arg(I, 7, 10, QLatin1Char('0'));
    R.FilePath = QStringLiteral("/home/alice/Data/folder-%1/").arg(I / 500);
    R.FileDate = Backup.addSecs(-I);
    R.FileSize = 1000 + I;
    R.BackupDate = Backup;
    R.DiskId = QStringLiteral("Data_00001");
    R.SessionNo = 1 + I % 7;
    R.ProjectName = QStringLiteral("Data");
    return R;
}

// A backup run's trees, without files on disk: the image tree holds the
// files as a backup puts them (under their whole source path), the project
// tree lists them marked "Y".
struct TRun {
    TNCDBurner Burner;
    std::unique_ptr<TProjectNode> Root;
    int Files = 0;

    TRun() {
        Burner.ClearAll();
        Root = std::make_unique<TProjectNode>(QStringLiteral("Data_00001"), ProjectFolderData{});
        TDEntry *Dir = Burner.RootDir();
        for (const char *Part : {"home", "alice", "Data"})
            Dir = Burner.CreateDir(Dir, Part, faDirectory);
        TProjectNode *Node =
            Root->AddChild(QStringLiteral("Data"), {QStringLiteral("/home/alice/Data"), {}, {}});
        TSearchRec Rec;
        Rec.Time = PackDosDateTime(std::time(nullptr));
        Rec.Size = 4096;
        // As many files as one image holds beside the three folders.
        for (int I = 0; I < RunFiles; ++I) {
            Rec.Name = QStringLiteral("file-%1.txt").arg(I, 7, 10, QLatin1Char('0')).toStdString();
            Rec.ShortName.clear();
            const std::string Full = "/home/alice/Data/" + Rec.Name;
            TFEntry *E = Burner.Image().AddFile(Dir, Rec, Full, 0);
            if (!E) break;
            E->Tag = ProjectFileTag;
            Node->AddFile(QString::fromStdString(Full), QStringLiteral("Y"));
            ++Files;
        }
        // Laid out as for a burn: the history logs the image's list.
        std::string Why;
        if (Burner.Image().PrepareFile(Why)) Laid = Burner.Image().LaidOutFiles();
    }
    std::vector<TLaidOutFile> Laid;
};

// Logs a run into Db, the best of three; Prepare puts the database back as
// it was before each (false: it cannot).
void LogRun(TSettingsStore &Settings, const QString &Db, const QString &User,
            const QString &Password, const char *What, double TargetMs,
            const std::function<bool(TSqlHistoryStore &)> &Prepare) {
    TRun Run;
    double Best = 1e18, BestCpu = 0;
    for (int Attempt = 0; Attempt < 3; ++Attempt) {
        TSqlHistoryStore Store(Settings);
        if (!Prepare(Store)) {
            std::printf("%s: cannot prepare the database\n", What);
            return;
        }
        Store.Close();
        TMainState State;
        State.BackupProjectPath = QStringLiteral("/home/alice/Data");
        State.SelectedDb = Db;
        State.DbUserName = User;
        State.DbPassword = Password;
        State.BackupDiscId = QStringLiteral("Data_00001");
        State.SessionNumber = 3;
        THeadlessDialogs Dialogs([](const QString &L) { std::printf("  %s\n", qPrintable(L)); });
        THistoryBurn Burn{State, Run.Root.get(), Run.Burner, false, true, {}, &Run.Laid};
        THistoryContext Ctx{Dialogs, {}, {}};
        const double Cpu0 = CpuMs();
        QElapsedTimer T;
        T.start();
        LogBurnToHistory(Store, Burn, Ctx);
        const double Took = Ms(T);
        if (Took < Best) {
            Best = Took;
            BestCpu = CpuMs() - Cpu0;
        }
    }
    char Line[160];
    std::snprintf(Line, sizeof Line, What, Run.Files);
    Report(Line, Best, TargetMs);
    // On a busy machine the wall clock says more about the neighbours.
    std::printf("  (this process's CPU time in that run: %.1f ms)\n", BestCpu);
}

// A new, empty table in Db.
std::function<bool(TSqlHistoryStore &)> NewTable(const QString &Db, const QString &User,
                                                 const QString &Password) {
    return [=](TSqlHistoryStore &Store) {
        bool Exists = false;
        if (!Store.Open(Db, User, Password) || !Store.TableExists(HistoryTableName, &Exists))
            return false;
        if (Exists) Store.Execute({{QStringLiteral("DROP TABLE BACKHIST")}, {}});
        return Store.CreateHistoryTable().Ok;
    };
}

double Best(const std::function<void()> &F, int Times = 5) {
    double B = 1e18;
    for (int I = 0; I < Times; ++I) {
        QElapsedTimer T;
        T.start();
        F();
        B = std::min(B, Ms(T));
    }
    return B;
}

void SearchBench(TSettingsStore &Settings, int Rows) {
    TSqlHistoryStore Store(Settings);
    if (!Store.Open(QStringLiteral("Big"), {}, {})) return;
    bool Exists = false;
    Store.TableExists(HistoryTableName, &Exists);
    THistoryRows Count;
    if (Exists) Store.RunQuery({{QStringLiteral("SELECT COUNT(*) FROM BACKHIST")}, {}}, &Count);
    if (!Exists || Count.Rows.value(0).value(0).toInt() != Rows) {
        if (Exists) Store.Execute({{QStringLiteral("DROP TABLE BACKHIST")}, {}});
        Store.CreateHistoryTable();
        QElapsedTimer T;
        T.start();
        std::unique_ptr<IHistoryAppender> A;
        Store.BeginAppend(&A);
        const QDateTime Base = QDateTime::currentDateTime().addDays(-400);
        for (int I = 0; I < Rows; ++I)
            A->Append(Row(I, Base.addSecs(I / 1000 * 3600)));
        A->Commit({});
        std::printf("  (filled %d rows in %.0f ms)\n", Rows, Ms(T));
    }
    Settings.WriteString(QStringLiteral("Selected Db"), QStringLiteral("Big"));
    THeadlessDialogs Dialogs({});
    TFindFile Find(Settings, Store, Dialogs, nullptr);
    Find.Create();
    TFindCriteria C;
    C.Start = QDate(1980, 1, 1);
    C.End = QDate::currentDate();
    C.Partial = false;
    C.Name = QStringLiteral("FILE-0500000.TXT");
    const double Exact = Best([&] { Find.Search(C); });
    char What[120];
    std::snprintf(What, sizeof What, "SQLite: exact name over %d rows (%d found)", Rows,
                  Find.Results.Count());
    Report(What, Exact, 50);
    C.Partial = true;
    C.Name = QStringLiteral("0500");
    const double Partial = Best([&] { Find.Search(C); });
    std::snprintf(What, sizeof What, "SQLite: partial match over %d rows (%d found)", Rows,
                  Find.Results.Count());
    Report(What, Partial, 200);
    std::printf("  (the name index %s)\n",
                Store.HasNameIndex() ? "narrows it" : "is missing: a plain scan");
    // Fewer than three characters have no runs of three to look up.
    C.Name = QStringLiteral("zz");
    const double Short = Best([&] { Find.Search(C); }, 2);
    std::printf("%-66s %10.1f ms   (a plain scan)\n",
                qPrintable(QStringLiteral("SQLite: partial match of 2 characters (%1 found)")
                               .arg(Find.Results.Count())),
                Short);
    const double List = Best([&] { Find.Activate(); });
    std::snprintf(What, sizeof What, "SQLite: roll-back list over %d rows (%d runs)", Rows,
                  static_cast<int>(Find.RollBackDates.size()));
    Report(What, List, 200);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication App(argc, argv);
    const int Rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir Tmp;
    TSettingsStore Settings(Tmp.filePath("settings.ini"));
    THistoryDatabases Dbs(Settings);
    Dbs.Save({QStringLiteral("Local"), QStringLiteral("QSQLITE"), {}, 0, Tmp.filePath("local.db")});
    // The big history is kept between runs in the data folder (the second
    // argument; beside the build when there is none).
    const QString Data =
        argc > 2 ? QString::fromLocal8Bit(argv[2])
                 : QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data");
    const QString BigFile = Data + QStringLiteral("/history.db");
    QDir().mkpath(QFileInfo(BigFile).absolutePath());
    Dbs.Save({QStringLiteral("Big"), QStringLiteral("QSQLITE"), {}, 0, BigFile});

    std::printf("History database\n");
    LogRun(Settings, QStringLiteral("Local"), {}, {}, "SQLite: log a run of %d written files", 1000,
           NewTable(QStringLiteral("Local"), {}, {}));
    if (qbtest::TPgCluster *Pg = qbtest::TPgCluster::Shared()) {
        Dbs.Save({QStringLiteral("Pg"), QStringLiteral("QPSQL"), Pg->Host(), Pg->Port(),
                  Pg->Database()});
        LogRun(Settings, QStringLiteral("Pg"), Pg->SuperUser(), Pg->SuperPassword(),
               "PostgreSQL: log a run of %d written files", 3000,
               NewTable(QStringLiteral("Pg"), Pg->SuperUser(), Pg->SuperPassword()));
    } else {
        std::printf("PostgreSQL: no cluster (%s)\n", qPrintable(qbtest::TPgCluster::Why()));
    }
    SearchBench(Settings, Rows);
    // The same run logged into the big history (a fresh copy of it each
    // time), whose indexes are large.
    const QString Copy = Tmp.filePath("big-copy.db");
    Dbs.Save({QStringLiteral("BigCopy"), QStringLiteral("QSQLITE"), {}, 0, Copy});
    LogRun(Settings, QStringLiteral("BigCopy"), {}, {},
           "SQLite: log a run of %d written files (into the big history)", 1000,
           [&](TSqlHistoryStore &) {
               QFile::remove(Copy);
               if (!QFile::copy(BigFile, Copy)) return false;
               // On disk before the clock starts: the commit's fsync would
               // otherwise write the whole copy.
               QFile Synced(Copy);
               return Synced.open(QIODevice::ReadWrite) && ::fsync(Synced.handle()) == 0;
           });
    return 0;
}

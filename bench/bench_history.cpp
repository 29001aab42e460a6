// History benchmarks, SQLite and PostgreSQL side by side: Find file's
// searches, the roll-back list, one run's rows for a roll back and the trim
// over a history of a fleet of ten machines (one million rows on SQLite,
// kept between runs beside the build; ten million on PostgreSQL, the
// tests' throwaway cluster, made anew each time and given its indexes and
// its table of runs by the program's one-time step); logging one backup run of 65,532 written
// files; and ten machines logging such a run at once into PostgreSQL.
// Prints each figure with the rows it found and the targets; never fails on
// a time, but checks that every step did what it should before it prints.
//
//   bench_history [SQLITE_ROWS [POSTGRES_ROWS [DATA]]]
//       (1000000 and 10000000; DATA: where the big SQLite history is kept
//        between runs, beside the build when there is none)
#include "HistoryLog.h"
#include "PgCluster.h"

#include "FindFile.h"
#include "HeadlessDialogs.h"
#include "HistoryIndexJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <latch>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace qb;

namespace {

constexpr int RunFiles = 65535;

double Ms(const QElapsedTimer &T) {
    return static_cast<double>(T.nsecsElapsed()) / 1e6;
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

QString Grouped(qint64 N) {
    return QLocale(QLocale::English).toString(N);
}

// ---- A fleet's history -------------------------------------------------------------------

// Ten machines, each backing up its own 40,000 files; a run writes 5,000
// of them (the changed ones), every four hours, the machines in turn.
// Names are made of syllables, so that their runs of three characters are
// as varied as real names': "tamori-17.ods".
class TFleet {
public:
    static constexpr int Machines = 10;
    static constexpr int RowsPerRun = 5000;
    static constexpr int FilesPerMachine = 40000;

    TFleet() {
        const QString C = QStringLiteral("bdfgklmnprstvz"), V = QStringLiteral("aeiou");
        quint32 Seed = 12345;
        const auto Next = [&Seed] {
            Seed = Seed * 1103515245u + 12345u;
            return (Seed >> 8) % 70;
        };
        while (Stems.size() < 1000) {
            QString S;
            for (int I = 0; I < 3; ++I) {
                const quint32 Syl = Next();
                S += C[int(Syl % 14)];
                S += V[int(Syl / 14)];
            }
            if (!Stems.contains(S)) Stems << S;
        }
    }

    QString Name(int K) const {
        static const char *const Ext[] = {".ods", ".odt", ".jpg", ".pdf", ".txt"};
        return Stems[K % 1000] + QLatin1Char('-') + QString::number(K / 1000) +
               QLatin1String(Ext[K % 5]);
    }
    QDateTime RunDate(qint64 Run) const { return Base.addSecs(Run * 4 * 3600); }
    qint64 Runs(qint64 Rows) const { return (Rows + RowsPerRun - 1) / RowsPerRun; }

    THistoryRow Row(qint64 I) const {
        const qint64 Run = I / RowsPerRun;
        const int M = int(Run % Machines);
        // The file of the run: spread over the machine's files.
        quint64 H = quint64(I) * 0x9E3779B97F4A7C15ull;
        H ^= H >> 29;
        const int K = int(H % FilesPerMachine);
        THistoryRow R;
        R.FileName = Name(K);
        R.FilePath = QStringLiteral("/home/user%1/Documents/folder-%2/").arg(M).arg(K % 250);
        R.FileDate = Base.addSecs(-qint64(K) * 60);
        R.FileSize = 1 + qint64(K) * 37 % 10000000;
        R.BackupDate = RunDate(Run);
        R.DiskId = QStringLiteral("Machine%1_%2")
                       .arg(M)
                       .arg(Run / (Machines * 20) + 1, 5, 10, QLatin1Char('0'));
        R.SessionNo = int(Run / Machines % 20) + 1;
        R.ProjectName = QStringLiteral("Machine%1").arg(M);
        return R;
    }

    // Rows From .. To-1, sent in transactions of a quarter million.
    bool Fill(IHistoryStore &Store, qint64 From, qint64 To) const {
        for (qint64 I = From; I < To;) {
            std::unique_ptr<IHistoryAppender> A;
            if (!Store.BeginAppend(&A)) return false;
            const qint64 End = std::min(To, I + 250000);
            for (; I < End; ++I)
                A->Append(Row(I));
            if (const THistoryStatus S = A->Commit({}); !S) {
                std::printf("  filling failed: %s\n", qPrintable(S.Error));
                return false;
            }
        }
        return true;
    }

    QStringList Stems;
    const QDateTime Base{QDate(2015, 1, 5), QTime(21, 0), Qt::LocalTime};
};

// ---- One backup run's trees ---------------------------------------------------------------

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

// The logging of one run of Run's files as disc Disc, on its own
// connection (and thread, when called from one).  Milliseconds, or -1 when
// its rows did not all go in.
double LogRun(const TRun &Run, const QString &SettingsFile, const QString &Db, const QString &User,
              const QString &Password, const QString &Disc) {
    TSettingsStore Settings(SettingsFile);
    TSqlHistoryStore Store(Settings);
    TMainState State;
    State.BackupProjectPath = QStringLiteral("/home/alice/") + Disc.section('_', 0, 0);
    State.SelectedDb = Db;
    State.DbUserName = User;
    State.DbPassword = Password;
    State.BackupDiscId = Disc;
    State.SessionNumber = 1;
    THeadlessDialogs Dialogs([](const QString &L) { std::printf("  %s\n", qPrintable(L)); });
    THistoryBurn Burn{State, Run.Root.get(), Run.Burner, false, true, {}, &Run.Laid};
    THistoryContext Ctx{Dialogs, {}, {}};
    QElapsedTimer T;
    T.start();
    const THistoryOutcome O = LogBurnToHistory(Store, Burn, Ctx);
    const double Took = Ms(T);
    return O.Attempted && O.Complete ? Took : -1;
}

// ---- One engine's history -----------------------------------------------------------------

struct TFigures {
    QString Engine;
    qint64 Rows = 0;
    QString Exact, Partial, Short, List, Counted, RollBack, Trim, LogEmpty, LogBig;
    QString Note;
};

QString Figure(double Ms, const QString &What) {
    return QStringLiteral("%1 ms (%2)").arg(Ms, 0, 'f', Ms < 10 ? 2 : 1).arg(What);
}

QString Found(int N) {
    return Grouped(N) + QStringLiteral(" found");
}

qint64 Count(IHistoryStore &Store, const QString &Sql) {
    THistoryRows R;
    if (!Store.RunQuery({{Sql}, {}}, &R)) return -1;
    return R.Rows.value(0).value(0).toLongLong();
}

// The searches of Find file over the named database, as the window runs
// them, and a roll back's rows and the trim of the first day.
void Searches(TSettingsStore &Settings, const QString &Db, const QString &User,
              const QString &Password, const TFleet &Fleet, TFigures &F) {
    Settings.WriteString(QStringLiteral("Selected Db"), Db);
    Settings.WriteString(QStringLiteral("User name"), User);
    TSqlHistoryStore Store(Settings);
    THeadlessDialogs Dialogs({});
    // No secret store: the password as an older settings file kept it.
    Settings.WriteString(QStringLiteral("Password"), Password);
    TFindFile Find(Settings, Store, Dialogs, nullptr);
    // Find file connects once the password's answer has come (queued).
    std::optional<bool> Connected;
    Find.Create([&](bool C) { Connected = C; });
    while (!Connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!*Connected) return;
    Settings.Remove(QStringLiteral("Password"));
    if (!Find.Indexes.Missing.isEmpty() || !Find.Indexes.ScanNote.isEmpty())
        F.Note = QStringLiteral("indexes missing: ") + Find.Indexes.Missing.join(", ") + " " +
                 Find.Indexes.ScanNote;
    const QString Stem = Fleet.Stems[417];
    TFindCriteria C;
    C.Start = QDate(1980, 1, 1);
    C.End = QDate::currentDate();
    C.Partial = false;
    C.Name = Fleet.Name(17 * 1000 + 417).toUpper();
    // (Each time is taken before the count is read.)
    double T = Best([&] { Find.Search(C); });
    F.Exact = Figure(T, Found(Find.Results.Count()));
    C.Partial = true;
    C.Name = Stem.mid(2) + QStringLiteral("-17");
    T = Best([&] { Find.Search(C); });
    F.Partial = Figure(T, Found(Find.Results.Count()));
    C.Name = QStringLiteral("xq");
    T = Best([&] { Find.Search(C); }, 2);
    F.Short = Figure(T, Found(Find.Results.Count()));
    T = Best([&] { Find.Activate(); });
    F.List = Figure(T, Grouped(Find.RollBackDates.size()) + QStringLiteral(" runs"));
    const QStringList Listed = Find.RollBackTexts;
    if (Find.RollBackDates.size() != Fleet.Runs(F.Rows) || !Find.RollBackNote.isEmpty())
        F.Note += QStringLiteral(" the roll-back list did not read the table of runs, or missed "
                                 "runs: ") +
                  Find.RollBackNote;
    // The same list counted from BACKHIST's rows, as without the table of
    // runs: it must say the same.
    THistoryRows Counted;
    T = Best([&] { Store.RunQuery(RollBackListSql(false), &Counted); }, 1);
    F.Counted = Figure(T, Grouped(Counted.Count()) + QStringLiteral(" runs"));
    for (int I = 0; I < Counted.Count(); ++I) {
        const QVariantList &R = Counted.Rows[I];
        if (Listed.value(I) != RunText(R.value(0).toDateTime(), R.value(1).toString(),
                                       R.value(2).toInt(), R.value(3).toInt() > 0)) {
            F.Note += QStringLiteral(" ** the roll-back list differs from the rows' count at run "
                                     "%1 **")
                          .arg(I);
            break;
        }
    }
    // A run in the middle of the history.
    const QDateTime Middle = Fleet.RunDate(Fleet.Runs(F.Rows) / 2);
    THistoryRows Rows;
    T = Best([&] { Store.RunQuery(RollBackSql(Middle, true), &Rows); });
    F.RollBack = Figure(T, Grouped(Rows.Count()) + QStringLiteral(" rows"));
    // The first day's runs go.
    int Gone = 0;
    QElapsedTimer Clock;
    Clock.start();
    Store.Execute(TrimSql(Fleet.Base.date().addDays(1)), &Gone);
    F.Trim = Figure(Ms(Clock), Grouped(Gone) + QStringLiteral(" rows removed"));
}

// ---- The report ----------------------------------------------------------------------------

QString FirstLine(const QString &File, const QString &Key) {
    QFile F(File);
    if (!F.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray &L : F.readAll().split('\n'))
        if (L.startsWith(Key.toLatin1()))
            return QString::fromLatin1(L.mid(L.indexOf(':') + 1)).trimmed();
    return {};
}

void Print(const TFigures &S, const TFigures &P) {
    const auto Line = [](const char *What, const QString &A, const QString &B, const char *Target) {
        std::printf("%-42s %-28s %-30s %s\n", What, qPrintable(A), qPrintable(B), Target);
    };
    std::printf("\n");
    Line("", "SQLite " + Grouped(S.Rows) + " rows", P.Engine + " " + Grouped(P.Rows) + " rows",
         "target (PostgreSQL)");
    Line("exact name", S.Exact, P.Exact, "< 50 ms");
    Line("part of a name", S.Partial, P.Partial, "< 100 ms");
    Line("part of a name, two letters", S.Short, P.Short, "(no run of three: reads the table)");
    Line("roll-back list", S.List, P.List, "< 200 ms");
    Line("roll-back list, counting every run's rows", S.Counted, P.Counted,
         "(without the table of runs)");
    Line("roll back: one run's rows", S.RollBack, P.RollBack, "");
    Line("trim: the first day", S.Trim, P.Trim, "");
    Line("log a run of 65,532 files, empty history", S.LogEmpty, P.LogEmpty,
         "(SQLite < 1000 ms, PostgreSQL < 3000 ms)");
    Line("log a run of 65,532 files, into the above", S.LogBig, P.LogBig, "");
    for (const TFigures *F : {&S, &P})
        if (!F->Note.isEmpty())
            std::printf("  %s: %s\n", qPrintable(F->Engine), qPrintable(F->Note));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication App(argc, argv);
    const qint64 LiteRows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const qint64 PgRows = argc > 2 ? std::atoll(argv[2]) : 10000000;
    QTemporaryDir Tmp;
    const QString SettingsFile = Tmp.filePath("settings.ini");
    TSettingsStore Settings(SettingsFile);
    Settings.WriteString(QStringLiteral("Machine name"), QStringLiteral("bench"));
    THistoryDatabases Dbs(Settings);
    const TFleet Fleet;
    const TRun Run;

    std::printf("History database: %s, %ld cores, %s of memory\n",
                qPrintable(FirstLine("/proc/cpuinfo", "model name")), sysconf(_SC_NPROCESSORS_ONLN),
                qPrintable(FirstLine("/proc/meminfo", "MemTotal")));

    // ---- SQLite ----
    TFigures Lite;
    Lite.Engine = QStringLiteral("SQLite");
    Lite.Rows = LiteRows;
    {
        Dbs.Save({"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")});
        {
            TSqlHistoryStore S(Settings);
            if (!S.Open("Local", {}, {}) || !S.CreateHistoryTable()) return 1;
        }
        const double Empty = LogRun(Run, SettingsFile, "Local", {}, {}, "Alice_00001");
        Lite.LogEmpty = Empty < 0 ? "failed" : Figure(Empty, Grouped(Run.Files) + " rows");
        // The big history is kept between runs in the data folder; the
        // searches and the trim work on a copy.
        const QString Data =
            argc > 3 ? QString::fromLocal8Bit(argv[3])
                     : QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data");
        const QString Kept = Data + QStringLiteral("/history-fleet.db");
        QDir().mkpath(QFileInfo(Kept).absolutePath());
        Dbs.Save({"Kept", "QSQLITE", {}, 0, Kept});
        {
            TSqlHistoryStore S(Settings);
            bool Exists = false;
            if (!S.Open("Kept", {}, {}) || !S.TableExists(HistoryTableName, &Exists)) return 1;
            if (!Exists || Count(S, "SELECT COUNT(*) FROM BACKHIST") != LiteRows) {
                S.Close();
                QFile::remove(Kept);
                if (!S.Open("Kept", {}, {}) || !S.CreateHistoryTable()) return 1;
                QElapsedTimer T;
                T.start();
                if (!Fleet.Fill(S, 0, LiteRows)) return 1;
                std::printf("SQLite: filled %s rows in %.0f s (kept in %s)\n",
                            qPrintable(Grouped(LiteRows)), Ms(T) / 1000, qPrintable(Kept));
            }
            // A history kept by an earlier build gets what this one adds
            // by the one-time step, as a user's would.
            if (const QStringList Missing = S.IndexPlan().Missing; !Missing.isEmpty()) {
                QElapsedTimer T;
                T.start();
                if (!S.MakeIndexes({})) return 1;
                std::printf("SQLite: the one-time step made %s in %.1f s\n",
                            qPrintable(Missing.join(", ")), Ms(T) / 1000);
            }
            THistoryRows V;
            S.RunQuery({{"SELECT sqlite_version()"}, {}}, &V);
            std::printf("SQLite %s\n", qPrintable(V.Rows.value(0).value(0).toString()));
        }
        const QString Copy = Tmp.filePath("big.db");
        QFile::remove(Copy);
        if (!QFile::copy(Kept, Copy)) return 1;
        Dbs.Save({"Big", "QSQLITE", {}, 0, Copy});
        Searches(Settings, "Big", {}, {}, Fleet, Lite);
        const double Big = LogRun(Run, SettingsFile, "Big", {}, {}, "Alice_00002");
        Lite.LogBig = Big < 0 ? "failed" : Figure(Big, Grouped(Run.Files) + " rows");
    }

    // ---- PostgreSQL ----
    TFigures Pg;
    Pg.Engine = QStringLiteral("PostgreSQL");
    Pg.Rows = PgRows;
    qbtest::TPgCluster *Cluster = qbtest::TPgCluster::Shared();
    if (!Cluster) {
        std::printf("PostgreSQL: no cluster (%s)\n", qPrintable(qbtest::TPgCluster::Why()));
        Print(Lite, Pg);
        return 0;
    }
    const QString User = Cluster->SuperUser(), Password = Cluster->SuperPassword();
    Cluster->Exec("CREATE DATABASE qbempty", nullptr, true);
    Dbs.Save({"Empty", "QPSQL", Cluster->Host(), Cluster->Port(), "qbempty"});
    Dbs.Save({"Fleet", "QPSQL", Cluster->Host(), Cluster->Port(), Cluster->Database()});
    {
        TSqlHistoryStore S(Settings);
        if (!S.Open("Empty", User, Password) || !S.CreateHistoryTable()) return 1;
        THistoryRows V;
        S.RunQuery({{"SELECT version()"}, {}}, &V);
        std::printf("%s\n", qPrintable(V.Rows.value(0).value(0).toString().section(',', 0, 0)));
    }
    const double PgEmpty = LogRun(Run, SettingsFile, "Empty", User, Password, "Alice_00001");
    Pg.LogEmpty = PgEmpty < 0 ? "failed" : Figure(PgEmpty, Grouped(Run.Files) + " rows");
    {
        // The rows first, the indexes after, as an existing history gets
        // them: by the one-time step of Database setup and Find file.
        TSqlHistoryStore S(Settings);
        if (!S.Open("Fleet", User, Password) || !S.CreateHistoryTable()) return 1;
        for (const char *I : {"INDEX BACKHIST_NAME", "INDEX BACKHIST_BACKUP",
                              "INDEX BACKHIST_NAME_PARTS", "TABLE BACKRUN"})
            S.Execute({{QStringLiteral("DROP ") + I}, {}});
        QElapsedTimer T;
        T.start();
        if (!Fleet.Fill(S, 0, PgRows)) return 1;
        std::printf("PostgreSQL: filled %s rows in %.0f s", qPrintable(Grouped(PgRows)),
                    Ms(T) / 1000);
        T.restart();
        S.Execute({{"VACUUM ANALYZE BACKHIST"}, {}});
        std::printf(", vacuumed in %.0f s\n", Ms(T) / 1000);
        if (Count(S, "SELECT COUNT(*) FROM BACKHIST") != PgRows) {
            std::printf("PostgreSQL: the table does not hold the rows\n");
            return 1;
        }
    }
    {
        std::promise<THistoryIndexOutcome> Done;
        QElapsedTimer T;
        T.start();
        int Last = -100;
        THistoryIndexJob Job(
            {SettingsFile, "Fleet", User, Password},
            [&Last](const THistoryIndexProgress &P) {
                if (P.Permille >= Last + 100) {
                    Last = P.Permille;
                    std::printf("  %3d%%  %s\n", P.Permille / 10, qPrintable(P.Step));
                    std::fflush(stdout);
                }
            },
            [&Done](const THistoryIndexOutcome &O) { Done.set_value(O); });
        const THistoryIndexOutcome O = Done.get_future().get();
        std::printf("PostgreSQL: %s\n", qPrintable(THistoryIndexJob::EndText("Fleet", O)));
        if (!O.Ok) return 1;
        TSqlHistoryStore S(Settings);
        if (!S.Open("Fleet", User, Password)) return 1;
        S.Execute({{"ANALYZE BACKHIST"}, {}});
    }
    Searches(Settings, "Fleet", User, Password, Fleet, Pg);
    const double PgBig = LogRun(Run, SettingsFile, "Fleet", User, Password, "Alice_00002");
    Pg.LogBig = PgBig < 0 ? "failed" : Figure(PgBig, Grouped(Run.Files) + " rows");
    Print(Lite, Pg);

    // ---- Ten machines at once ----
    {
        TSqlHistoryStore S(Settings);
        if (!S.Open("Fleet", User, Password)) return 1;
        const qint64 Before = Count(S, "SELECT COUNT(*) FROM BACKHIST");
        S.Close();
        constexpr int Machines = 10;
        QStringList Files;
        for (int M = 0; M < Machines; ++M) {
            Files << Tmp.filePath(QStringLiteral("machine%1.ini").arg(M));
            QFile::remove(Files.last());
            QFile::copy(SettingsFile, Files.last());
            TSettingsStore(Files.last())
                .WriteString(QStringLiteral("Machine name"), QStringLiteral("machine%1").arg(M));
        }
        std::latch Ready(Machines + 1);
        std::vector<double> Took(Machines, -1);
        std::vector<std::thread> Threads;
        for (int M = 0; M < Machines; ++M)
            Threads.emplace_back([&, M] {
                Ready.arrive_and_wait();
                Took[M] = LogRun(Run, Files[M], "Fleet", User, Password,
                                 QStringLiteral("Fleet%1_00001").arg(M));
            });
        QElapsedTimer T;
        Ready.arrive_and_wait();
        T.start();
        for (std::thread &Th : Threads)
            Th.join();
        const double All = Ms(T);
        if (!S.Open("Fleet", User, Password)) return 1;
        const qint64 Added = Count(S, "SELECT COUNT(*) FROM BACKHIST") - Before;
        // Each run is one transaction: its rows carry one transaction id.
        const qint64 Transactions =
            Count(S, "SELECT COUNT(DISTINCT DISK_ID || ':' || xmin::text) FROM BACKHIST "
                     "WHERE DISK_ID LIKE 'Fleet%'");
        const qint64 Recorded =
            Count(S, "SELECT COUNT(*) FROM BACKDISC WHERE DISK_ID LIKE 'Fleet%'");
        bool AllWent = true;
        for (double D : Took)
            AllWent = AllWent && D >= 0;
        std::printf("\nten machines log a run of %s files at once into PostgreSQL's %s rows: "
                    "%.0f ms (%s rows added, %lld transactions, %lld discs recorded%s)\n",
                    qPrintable(Grouped(Run.Files)), qPrintable(Grouped(PgRows)), All,
                    qPrintable(Grouped(Added)), Transactions, Recorded,
                    AllWent && Added == qint64(Machines) * Run.Files && Transactions == Machines
                        ? ""
                        : "; ** not every row went in once **");
        std::printf("  (one run alone into the same history: %s)\n", qPrintable(Pg.LogBig));
    }
    return 0;
}

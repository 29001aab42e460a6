// Pictures of the main window, Preferences and Device capabilities, on a
// virtual recorder of their own with sample folders to show.
#include "BackupWiring.h"
#include "DeviceCapsWindow.h"
#include "HeadlessDialogs.h"
#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "ProgramFolder.h"
#include "Screenshots.h"
#include "ScsiTransport.h"
#include "ShellViews.h"
#include "VrecAspi.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace qb {

namespace {

// What one pictured run needs, kept alive by its window.
struct TShotRun {
    // One recorder per shot, installed as the global transport in MainWindowShot and removed again
    // by the destructor.
    std::shared_ptr<vrec::VirtualRecorder> Recorder;
    // Messages to the user are dropped, so no run stops to wait for an answer.
    THeadlessDialogs Dialogs{[](const QString &) {}};
    std::unique_ptr<TSettingsStore> Settings;
    TRunLog Log;
    std::unique_ptr<TMainLogic> Logic;
    std::unique_ptr<TBackupWiring> Backup;
    // The wiring and then the logic are released explicitly before the transport is cleared. Both
    // are therefore gone while the virtual recorder is still the installed transport.
    ~TShotRun() {
        Backup.reset();
        Logic.reset();
        UseTransport(nullptr, "");
    }
};

// Creates each sample file only if it is missing, making its parent folders first. resize gives it
// its listed byte size without writing any content. Repeat calls cost a few existence checks and
// return the same root. A file that cannot be opened is skipped silently.
QString SampleFolder() {
    const QString Root = ProgramFolderPath() + QStringLiteral("Samples");
    const struct {
        const char *Path;
        qint64 Size;
    } Files[] = {
        {"Documents/Letters/to-the-bank.odt", 24576},
        {"Documents/Letters/thank-you.odt", 18432},
        {"Documents/Budget 2024.ods", 51200},
        {"Documents/Notes.txt", 2100},
        {"Documents/README", 900},
        {"Photos/Holiday/beach-001.jpg", 3145728},
        {"Photos/Holiday/beach-002.jpg", 2936012},
        {"Photos/Holiday/harbour.jpg", 3355443},
        {"Photos/Garden.png", 1887436},
        {"Music/Playlist.m3u", 800},
        {"Projects/website/index.html", 7300},
        {"Projects/website/style.css", 2100},
    };
    for (const auto &F : Files) {
        const QString P = Root + QLatin1Char('/') + QLatin1String(F.Path);
        if (QFile::exists(P)) continue;
        QDir().mkpath(P.left(P.lastIndexOf(QLatin1Char('/'))));
        QFile Out(P);
        if (Out.open(QIODevice::WriteOnly)) Out.resize(F.Size);
    }
    return Root;
}

// Runs Fn once the logic has no job at work (at once when it has none).
void WhenIdle(TMainLogic &L, std::function<void()> Fn) {
    // Working() is checked again on each call. If another job started by the time one finished,
    // the wait carries on to the next Finished.
    if (!L.Working()) {
        Fn();
        return;
    }
    // The connection is single-shot, so each wait adds exactly one handler. L is captured by
    // reference and must outlive the job.
    QObject::connect(
        &L.Jobs(), &TJobRunner::Finished, &L,
        [&L, Fn = std::move(Fn)](const QString &) { WhenIdle(L, Fn); }, Qt::SingleShotConnection);
}

// A main window on a fresh virtual recorder; Prepare fills it once the
// first activation has run (the picture is taken after it).
TForm1 *MainWindowShot(const QString &Name, const std::function<void(TMainLogic &)> &Prepare,
                       double TimeScale = 0.001, bool WithBackup = false) {
    // The run is shared and handed to the window through Keep, so the recorder, settings, log and
    // logic live as long as the window does.
    auto Run = std::make_shared<TShotRun>();
    const QString Home = ProgramFolderPath();
    // The disc image path carries Name, so shots such as "project" and "burning" never share a
    // drive's state.
    Run->Recorder = std::make_shared<vrec::VirtualRecorder>(
        (Home + QStringLiteral("vdrive-") + Name).toStdString());
    // The default 0.001 makes the drive's timing fast. The burning and backup shots pass 1.0 so
    // their progress shows at the real pace.
    Run->Recorder->setTimeScale(TimeScale);
    UseTransport(std::make_shared<vrec::TVrecAspi>(Run->Recorder), kLibraryLayerName);
    Run->Settings = std::make_unique<TSettingsStore>(Home + Name + QStringLiteral(".ini"));
    Run->Log.Open(Home + QStringLiteral("logs"));
    Run->Logic = std::make_unique<TMainLogic>(Run->Dialogs, *Run->Settings, Run->Log, Home);
    TMainLogic &L = *Run->Logic;
    // SCSI start-up is replaced by a query of host adapter 0 and a device scan that always reports
    // success.
    L.Hooks.InitializeScsi = [](TNCDBurner &B) {
        B.GetHostAdapterInfo(0);
        B.ScanDevices();
        return true;
    };
    auto *W = new TForm1(L);
    W->Keep(Run);
    if (WithBackup) Run->Backup = std::make_unique<TBackupWiring>(L, Run->Dialogs, nullptr);
    // The shell views point at the sample Photos folder before the logic starts, so the picture
    // shows sample files rather than the home folder.
    W->ShowFolder(SampleFolder() + QStringLiteral("/Photos"));
    W->ShellTree()->SetFolder(SampleFolder() + QStringLiteral("/Photos"));
    // FormCreate and FormActivate are called directly here, so drives are found and the first
    // activation is done without waiting for the window to be shown.
    L.FormCreate();
    L.FormActivate();
    // Prepare is copied into the lambda: the reference parameter is gone once this function
    // returns.
    if (Prepare) WhenIdle(L, [&L, Prepare] { Prepare(L); });
    return W;
}

// Then runs once the samples are in the project.
void AddSamples(TMainLogic &L, std::function<void()> Then = {}) {
    const QString Root = SampleFolder();
    // As the user drags them from the file list onto the project's root.
    L.DropOnProject(TDropSource::ShellList, {{Root + QStringLiteral("/Documents"), true, QString()},
                                             {Root + QStringLiteral("/Photos"), true, QString()}});
    // After the drop's jobs finish, the root's child captioned Photos is selected, then Then runs.
    // If no child has that caption, nothing is selected.
    WhenIdle(L, [&L, Then = std::move(Then)] {
        for (const auto &C : L.Project.Root()->Children())
            if (C->Caption == QLatin1String("Photos")) emit L.SelectRequest(C.get());
        if (Then) Then();
    });
}

} // namespace

void RegisterMainWindowShots() {
    RegisterScreenshot({QStringLiteral("main-window"),
                        [] { return MainWindowShot(QStringLiteral("empty"), nullptr); }, 600});
    RegisterScreenshot({QStringLiteral("main-window-project"),
                        [] {
                            return MainWindowShot(QStringLiteral("project"), [](TMainLogic &L) {
                                // The import preference is switched on and applied before the
                                // samples go in.
                                L.Prefs.CBImport = true;
                                L.SetPreferences();
                                AddSamples(L);
                            });
                        },
                        600});
    RegisterScreenshot(
        {QStringLiteral("main-window-burning"),
         [] {
             return MainWindowShot(
                 QStringLiteral("burning"),
                 [](TMainLogic &L) {
                     L.Prefs.CBShowMess = true;
                     L.View.MemoVisible = true;
                     AddSamples(L, [&L] {
                         // A large file to write at the drive's real pace.
                         const QString Big = SampleFolder() + QStringLiteral("/Videos/film.mkv");
                         QDir().mkpath(SampleFolder() + QStringLiteral("/Videos"));
                         QFile F(Big);
                         if (F.open(QIODevice::WriteOnly)) F.resize(160LL * 1024 * 1024);
                         F.close();
                         // The root is selected first, so Videos lands beside Documents and Photos
                         // rather than inside Photos, which AddSamples left selected.
                         emit L.SelectRequest(L.Project.Root());
                         L.DropOnProject(
                             TDropSource::ShellList,
                             {{SampleFolder() + QStringLiteral("/Videos"), true, QString()}});
                         WhenIdle(L, [&L] {
                             // The speed is chosen by its text in the logic's list, then the burn
                             // starts once the Videos drop has finished.
                             L.View.SpeedIndex = static_cast<int>(L.View.Speeds.indexOf("16x"));
                             L.ActBurnExecute();
                         });
                     });
                 },
                 1.0);
         },
         3500});
    // A backup run of two sample folders on a blank disc, writing: the
    // project root carries the disc's new identity.
    RegisterScreenshot(
        {QStringLiteral("main-window-backup"),
         [] {
             return MainWindowShot(
                 QStringLiteral("backup"),
                 [](TMainLogic &L) {
                     const QString Root = SampleFolder();
                     // Writes a project file naming the two sample folders, and a counter file.
                     // The backup command reads the project by its name relative to the program
                     // folder.
                     QFile Project(ProgramFolderPath() + QStringLiteral("Samples.bpj"));
                     if (Project.open(QIODevice::WriteOnly))
                         Project.write("QuarnelBurn\r\n\t" + Root.toUtf8() + "/Documents\r\n\t" +
                                       Root.toUtf8() + "/Photos\r\n");
                     Project.close();
                     QFile Counter(ProgramFolderPath() + QStringLiteral("Samples.ctr"));
                     if (Counter.open(QIODevice::WriteOnly)) Counter.write("12\r\n");
                     Counter.close();
                     L.Prefs.CBShowMess = true;
                     L.Prefs.CBImport = true;
                     L.SetPreferences();
                     L.View.MemoVisible = true;
                     // Runs the backup through its action name, using the TBackupWiring that
                     // WithBackup true creates.
                     L.View.SpeedIndex = static_cast<int>(L.View.Speeds.indexOf("4x"));
                     L.ProjectArgument = QStringLiteral("Samples.bpj");
                     L.Execute(QStringLiteral("ActBackup"));
                 },
                 1.0, true);
         },
         1500});
    RegisterScreenshot({QStringLiteral("preferences"), [] {
                            // Both objects are static because the returned window holds references
                            // to them after this lambda returns.
                            static TPreferences Prefs;
                            static TSettingsStore Store(ProgramFolderPath() +
                                                        QStringLiteral("preferences.ini"));
                            Prefs.LoadPreferences(Store);
                            auto *W = new TForm2(Prefs, Store);
                            W->adjustSize();
                            return static_cast<QWidget *>(W);
                        }});
    RegisterScreenshot({QStringLiteral("device-capabilities"), [] {
                            // A full main window is built only to obtain the device capabilities
                            // view. It is deleted once that view has been passed to the window
                            // that is pictured.
                            TForm1 *Main = MainWindowShot(QStringLiteral("caps"), nullptr);
                            auto *W = new TForm3;
                            W->Show(Main->Logic().DeviceCapabilitiesView());
                            delete Main;
                            return static_cast<QWidget *>(W);
                        }});
}

} // namespace qb

/*
 * Runs the main window's logic against an in-process virtual recorder, which is installed as the
 * SCSI transport before any run starts and removed only after the last run is stopped. Start
 * builds a TTestLogic on the fixture's shared dialogs, settings store, run log and program folder,
 * shortens its waits, replaces its SCSI initialisation and counts its close requests. Stop ends a
 * run, and each Start first stops the run before it. Because the settings store and run log
 * outlive the runs, a later run reads what an earlier one stored, and log lines accumulate across
 * runs. Insert, Settle and AddDrive change the recorder, while WaitFor turns the event loop until
 * a condition holds.
 */
#include "MainFixture.h"

#include "ScsiTransport.h"
#include "VrecAspi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace qbtest {

// Members are built in declaration order and tmp is declared first, so the temporary folder exists
// when the recorder, settings file and program folder are made from its paths.
MainFixture::MainFixture()
    : rec(std::make_shared<qb::vrec::VirtualRecorder>(tmp / "vdrive")),
      settings(std::make_unique<qb::TSettingsStore>(Q(tmp / "settings.ini"))),
      log(std::make_unique<qb::TRunLog>()), home(Q(tmp / "home") + "/") {
    rec->setTimeScale(0.001); // blanking, closing and draining take milliseconds
    // Installing the transport here, before any Start, means every run's component talks to this
    // recorder.
    qb::UseTransport(std::make_shared<qb::vrec::TVrecAspi>(rec), qb::kLibraryLayerName);
    QDir().mkpath(home);
    // The log is opened once for the fixture, so one log file collects the lines of every run.
    log->Open(home + "logs");
}

MainFixture::~MainFixture() {
    // The logic is destroyed first, while the transport it may still use is installed, and only
    // then is the transport removed.
    Stop();
    qb::UseTransport(nullptr, "");
}

TTestLogic &MainFixture::Start(bool Activate) {
    Stop();
    logic = std::make_unique<TTestLogic>(dialogs, *settings, *log, home);
    // The recorder answers at once: poll it often, wait little.
    logic->Burner1.PollIntervalLimit = 10;
    logic->Burner1.CloseRetryDelay = 10;
    logic->ReadyPauseMs = 5;
    logic->CompletionPauseMs = 5;
    // Initialisation queries host adapter 0, then scans for devices, and always reports success.
    logic->Hooks.InitializeScsi = [](qb::TNCDBurner &B) {
        // The in-process recorder is the transport already installed.
        B.GetHostAdapterInfo(0);
        B.ScanDevices();
        return true;
    };
    // The connection lasts as long as the logic object; the counter lets WaitForClose notice a
    // close without a real window.
    QObject::connect(logic.get(), &qb::TMainLogic::CloseRequest, [this] { ++closeRequests; });
    logic->FormCreate();
    if (Activate) {
        logic->FormActivate();
        EXPECT_TRUE(Idle()) << "the first activation did not end";
    }
    return *logic;
}

void MainFixture::Stop() {
    if (!logic) return;
    // Whatever is still queued for the old run is delivered (and dropped
    // with it) before the next run starts.
    QCoreApplication::processEvents();
    logic.reset();
    // The counter is reset so the next run's WaitForClose does not succeed on the old run's
    // request.
    closeRequests = 0;
}

// A zero block count is passed through to the recorder as given. Settle then consumes the
// disc-change attention, so the logic's first command does not meet it.
void MainFixture::Insert(qb::vrec::MediumKind Kind, uint32_t Blocks, const std::string &Drive) {
    qb::vrec::InsertOptions O;
    O.blocks = Blocks;
    rec->insert(Drive, Kind, O);
    Settle(Drive);
}

void MainFixture::Settle(const std::string &Drive) {
    // A six-byte command block of zeros is the SCSI TEST UNIT READY command.
    const uint8_t Tur[6] = {};
    qb::vrec::CommandBlock B;
    B.cdb = Tur;
    B.cdbLength = 6;
    rec->execute(Drive, B);
}

void MainFixture::AddDrive(const std::string &Name, uint8_t Target,
                           const std::function<void(qb::vrec::DriveConfig &)> &Configure) {
    qb::vrec::DriveConfig C;
    C.name = Name;
    // Target 2 gives address 0:2:0, which is the prefix the drive's listed name carries.
    C.address = {0, Target, 0};
    C.product = "VIRTUAL CD-RW";
    C.serial = "VR00000" + std::to_string(Target);
    C.media = {qb::vrec::MediumKind::CdR, qb::vrec::MediumKind::CdRw};
    if (Configure) Configure(C);
    rec->addDrive(C);
}

// The condition is checked before the deadline, so a condition that already holds returns true
// even when the time is up. Each turn processes events for up to 20 ms and then sleeps 2 ms.
bool MainFixture::WaitFor(const std::function<bool()> &Done, int Ms) {
    QDeadlineTimer Deadline(Ms);
    while (!Done()) {
        if (Deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

bool MainFixture::WaitForClose(int Ms) {
    return WaitFor([this] { return closeRequests > 0; }, Ms);
}

bool MainFixture::Logged(const QString &Part) const {
    for (const QString &L : LogLines())
        if (L.contains(Part)) return true;
    return false;
}

int MainFixture::CountAsked(const QString &Part) const {
    int N = 0;
    for (const TAsked &A : dialogs.Asked)
        if (A.Text.contains(Part)) ++N;
    return N;
}

// When no disc is present, the failed expectation is recorded and a default Disc comes back, so
// the test can go on.
qb::vrec::Disc MainFixture::DiscNow(const std::string &Drive) {
    const auto D = rec->status(Drive).disc;
    EXPECT_TRUE(D.has_value()) << "no disc in the drive";
    return D.value_or(qb::vrec::Disc{});
}

} // namespace qbtest

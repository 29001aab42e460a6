// TMainLogic: load, eject, test, erase, device capabilities, sessions and
// the ISO image file.
#include "MainLogic.h"

#include "Formats.h"

#include <QDir>
#include <QTimer>

#include <atomic>

namespace qb {

void TMainLogic::ActLoadExecute() {
    StartJob(QStringLiteral("ActLoad"), LoadDisc());
}

TTask<> TMainLogic::LoadDisc() {
    if (co_await Step([this] { return Burner1.LoadMedium(false); })) {
        DebugOut(QStringLiteral("Medium loaded"));
        co_await WaitUntilReady(20);
    }
    if (Hooks.RefreshShellTree) Hooks.RefreshShellTree();
    co_await FollowDisc();
}

void TMainLogic::ActEjectExecute() {
    StartJob(QStringLiteral("ActEject"), EjectDisc());
}

TTask<> TMainLogic::EjectDisc() {
    // The earlier steps' results do not matter: the tray is to open.
    std::string Why;
    const bool Ejected = co_await Step([&] {
        Burner1.FlushCache(30000, false);
        Burner1.CloseTrack(false, true);
        Burner1.LockMedium(true);
        const bool Done = Burner1.LoadMedium(true);
        Why = Burner1.LastError;
        return Done;
    });
    DebugOut(Ejected ? QStringLiteral("Medium ejected") : QStringLiteral("Failed to eject medium"));
    if (!Ejected)
        View.LabInfo =
            QStringLiteral("The drive did not eject the disc: ") + QString::fromStdString(Why);
    // The gauge and the disc text follow the drive (no disc after an eject).
    co_await FollowDisc();
}

void TMainLogic::ActReadyExecute() {
    StartJob(QStringLiteral("ActReady"), TestReady());
}

TTask<> TMainLogic::TestReady() {
    std::string Error;
    const bool Ready = co_await Step([&] {
        const bool Answer = Burner1.TestUnitReady(30000);
        Error = Burner1.LastError;
        return Answer;
    });
    DebugOut(Ready ? QStringLiteral("Drive is ready") : QStringLiteral("Drive is NOT ready"));
    // The answer, and why not, where the user looks for it.
    const QString Why = QString::fromStdString(Error);
    View.LabInfo = Ready           ? QStringLiteral("The drive is ready")
                   : Why.isEmpty() ? QStringLiteral("The drive is not ready")
                                   : QStringLiteral("The drive is not ready: ") + Why;
    Changed();
}

void TMainLogic::ActEraseExecute() {
    StartJob(QStringLiteral("ActErase"), Erase(false));
}

void TMainLogic::ActQuickEraseExecute() {
    StartJob(QStringLiteral("ActQuickErase"), Erase(true));
}

TTask<> TMainLogic::Erase(bool Quick) {
    if (!co_await Step([this] { return Burner1.Erasable(); })) {
        Dialogs.ShowMessage(QStringLiteral("Disk is not erasable"));
        co_return;
    }
    const QString Question =
        Quick ? QStringLiteral("All Data on the CD will be lost. Are you sure?")
              : QStringLiteral("All Data on the CD will be lost (may take 10 - 70 mins. Are you "
                               "sure?");
    if (!Dialogs.AskYesNo(Question, QStringLiteral("Confirm"), TMsgIcon::Warning)) co_return;
    Timer1.setInterval(200);
    Timer1.start();
    // The erase is a job of the component's: it may wait for the drive
    // before it starts (on the job thread here), and its end comes to this
    // thread as a queued call.
    EraseJob_.reset();
    EraseJob_ = std::make_unique<TEraseJob>(Burner1, Quick ? 1 : 0);
    EraseJob_->OnEnded = [this](bool WithError) {
        QMetaObject::invokeMethod(
            this, [this, WithError] { OnEraseDone(WithError); }, Qt::QueuedConnection);
    };
    const uint16_t Speed = static_cast<uint16_t>(SelectedSpeed());
    TEraseJob &Job = *EraseJob_;
    const bool Started = co_await Step([this, Speed, &Job] {
        Burner1.SetWriteSpeed(Speed);
        return Job.Start();
    });
    if (!Started && !Job.Ended()) {
        // The drive never became ready: no event follows, so the failure is
        // reported here.
        OnEraseDone(true);
    }
    Changed();
}

void TMainLogic::StopErase() {
    if (EraseJob_)
        EraseJob_->Cancel();
    else
        Burner1.StopErase();
}

void TMainLogic::OnEraseDone(bool WithError) {
    // After whatever job started the erase (a refused erase ends before it).
    StartJobAfter(QStringLiteral("EraseDone"), [this, WithError] { return EraseDone(WithError); });
}

TTask<> TMainLogic::EraseDone(bool WithError) {
    // The erase thread raised this just before its last commands: let it end.
    co_await Step([this] {
        if (EraseJob_)
            EraseJob_->Join();
        else
            Burner1.StopErase();
    });
    if (Closing_) co_return;
    if (WithError) {
        Timer1.stop();
        View.PBCD.SetPosition(0);
        const QString Error =
            Burner1.LastError.empty()
                ? QStringLiteral("the drive did not accept or did not finish the erase")
                : QString::fromStdString(Burner1.LastError);
        DebugOut(QStringLiteral("Erase failed - ") + Error);
        Dialogs.MessageBox(QStringLiteral("The disk could not be erased.\r\n\r\nError was - ") +
                               Error,
                           MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        // The disc stays in the drive as it is; its figures are read again.
        co_await ReadDiskSize(QString::fromStdString(Burner1.DeviceID));
        Changed();
        co_return;
    }
    Dialogs.MessageBox(QStringLiteral("Disk erased"), MainCaption, TMsgIcon::Information,
                       TMsgButton::Ok);
    co_await Step([this] { Burner1.LoadMedium(true); });
    if (State.ExitWhenDone) {
        State.CloseRequested = true;
        View.LabInfo = QStringLiteral("QuarnelBurn! closing - please wait");
        Timer1.setInterval(1);
        Timer1.start();
    } else {
        co_await Step([this] { Burner1.LoadMedium(false); });
        co_await SetDefaultDevice();
    }
    Changed();
}

TTask<> TMainLogic::CloseUnfinishedSession() {
    View.Busy = true;
    View.LabProgress = QStringLiteral("Closing the unfinished session");
    DebugOut(QStringLiteral("Closing the unfinished session"));
    Changed();
    // A close may keep a real drive busy for minutes: it runs on the job
    // thread while the window goes on.  Closed as a session, leaving room
    // for more, whatever the next burn is set to do with the disc.
    const bool Finalize = Burner1.FinalizeDisc;
    Burner1.FinalizeDisc = false;
    std::string Error;
    const bool Ok = co_await Step([&] {
        const bool Closed = Burner1.CloseUnfinishedSession();
        Error = Burner1.LastError;
        return Closed;
    });
    Burner1.FinalizeDisc = Finalize;
    View.Busy = false;
    View.LabProgress = QStringLiteral("Progress");
    if (Ok) {
        DebugOut(QStringLiteral("Unfinished session closed"));
        Dialogs.MessageBox(QStringLiteral("The unfinished session is closed: the disc can be read "
                                          "and continued again."),
                           MainCaption, TMsgIcon::Information, TMsgButton::Ok);
    } else {
        DebugOut(QStringLiteral("Closing the unfinished session failed - ") +
                 QString::fromStdString(Error));
        Dialogs.MessageBox(
            QStringLiteral("The unfinished session could not be closed.\r\n\r\nError was - ") +
                QString::fromStdString(Error),
            MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    }
    co_await ReadDiskSize(QString::fromStdString(Burner1.DeviceID));
    Changed();
}

TDeviceCapsView TMainLogic::DeviceCapabilitiesView() const {
    const TDeviceCapabilities &C = Burner1.Capabilities;
    TDeviceCapsView V;
    V.DeviceLabel = QStringLiteral("  ") + QString::fromStdString(Burner1.DeviceID);
    V.WriteSpeedLabel = QStringLiteral("Max Write Speed   :  ") +
                        QString::number(Burner1.DeviceMaxWriteSpeed) + QLatin1Char('x');
    V.ReadSpeedLabel = QStringLiteral("Max Read Speed    :  ") +
                       QString::number(Burner1.DeviceMaxReadSpeed) + QLatin1Char('x');
    const std::pair<const char *, TScsiDeviceCapabilities> Rows[] = {
        {"ReadCDR", dcReadCDR},
        {"ReadCDRW", dcReadCDRW},
        {"ReadDVD", dcReadDVD},
        {"ReadDVDR", dcReadDVDR},
        {"ReadDVDRAM", dcReadDVDRAM},
        {"WriteCDR", dcWriteCDR},
        {"WriteCDRW", dcWriteCDRW},
        {"WriteDVDR", dcWriteDVDR},
        {"WriteDVDRAM", dcWriteDVDRAM},
        {"WriteTest", dcWriteTest},
        {"UnderrunProtection", dcUnderrunProtection},
    };
    for (const auto &[Name, Cap] : Rows)
        V.Checks.emplace_back(QString::fromLatin1(Name), C.Has(Cap));
    return V;
}

void TMainLogic::ActDevCapsExecute() {
    if (Hooks.ShowDeviceCapabilities) Hooks.ShowDeviceCapabilities(DeviceCapabilitiesView());
}

void TMainLogic::ActSessionsExecute() {
    StartJob(QStringLiteral("ActSessions"), ShowSessions());
}

TTask<> TMainLogic::ShowSessions() {
    View.Busy = true;
    Changed();
    if (co_await Step([this] { return Burner1.TestUnitReady(30000); })) {
        View.Busy = false;
        Changed();
        if (Hooks.ShowSessionWindow)
            Hooks.ShowSessionWindow();
        else
            NotAvailable(QStringLiteral("ActSessions"));
    } else {
        Dialogs.ShowMessage(QStringLiteral("Please insert the disc containing your previous "
                                           "sessions"));
    }
    View.Busy = false;
    Changed();
}

void TMainLogic::ActISOExecute() {
    StartJob(QStringLiteral("ActISO"), SaveIsoFile());
}

TTask<> TMainLogic::SaveIsoFile() {
    const auto Name = Dialogs.SaveFileName({QStringLiteral("Select ISO file name"),
                                            QStringLiteral("ISO files|*.iso"),
                                            QStringLiteral("iso"), QDir::homePath(), QString()});
    if (!Name) co_return;
    Burner1.ISOFileName = Name->toStdString();
    co_await Step([this] { Burner1.ClearAll(); });
    // An image file continues no disc (a refused burn may have left the
    // continuation set).
    Burner1.ImportSessionNumber = 0;
    // Nothing reads an image file back (a catalog's checksum list gets its
    // digests in any case).
    Burner1.HashFiles = false;
    State.ImageFileBuild = true;
    co_await BuildImage();
    State.ImageFileBuild = false;
    // The image always holds the folder "backid": anything else is content.
    bool Content = false;
    for (const TFEntry *E = Burner1.RootDir()->FirstEntry; E && !Content; E = E->Next)
        Content = !(E->Dir && E->NameKey == "BACKID");
    if (!Content) {
        Dialogs.ShowMessage(QStringLiteral("Nothing to write!"));
        co_return;
    }
    DebugOut(QStringLiteral("Files and folders added to ISO"));
    Changed();
    DebugOut(QStringLiteral("Building ISO file"));
    View.ToolBarEnabled = false;
    EnableMainMenu(false);
    if (!co_await Step([this] { return Burner1.Prepare(true, nullptr); })) {
        const QString Text = QString::fromStdString(Burner1.PrepareError);
        DebugOut(QStringLiteral("ISO file not written - ") + Text);
        Dialogs.MessageBox(QStringLiteral("The ISO file could not be written:\r\n") + Text,
                           MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        View.ToolBarEnabled = true;
        EnableMainMenu(true);
        co_return;
    }
    LogShortenedNames();
    const int64_t Sectors = Burner1.GetImageSize();
    View.PBCD.SetRange(0, static_cast<int>(std::min<int64_t>(Sectors, INT32_MAX)));
    View.PBCD.SetPosition(0);
    View.Label7 =
        FormatGrouped(static_cast<double>(Sectors * 2048 / 1048576), 2) + QStringLiteral(" mb");
    Changed();
    // Written on the job thread; the bar follows the sectors written.
    std::atomic<int64_t> Done{0};
    QTimer Follow;
    Follow.setInterval(25);
    connect(&Follow, &QTimer::timeout, this, [this, &Done] {
        View.PBCD.SetPosition(Done.load() / 2048);
        Changed();
    });
    Follow.start();
    Burner1.OnImageProgress = [&Done](int64_t Bytes, int64_t) { Done = Bytes; };
    QString Failure;
    bool Written = false;
    try {
        Written = co_await Step(
            [this, &Name] { return Burner1.SaveToISOFile(Name->toStdString(), true); });
    } catch (const std::exception &E) {
        Failure = QString::fromUtf8(E.what());
    }
    Follow.stop();
    Burner1.OnImageProgress = nullptr;
    if (!Failure.isEmpty()) {
        DebugOut(QStringLiteral("ISO file not written - ") + Failure);
        Dialogs.MessageBox(QStringLiteral("The ISO file could not be written:\r\n") + Failure,
                           MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    } else if (Written) {
        Dialogs.ShowMessage(QStringLiteral("ISO file written"));
    } else {
        Dialogs.MessageBox(QStringLiteral("The ISO file could not be written"), MainCaption,
                           TMsgIcon::Error, TMsgButton::Ok);
    }
    View.PBCD.SetPosition(View.PBCD.Max);
    View.ToolBarEnabled = true;
    EnableMainMenu(true);
}

} // namespace qb

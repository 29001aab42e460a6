// TMainLogic: load, eject, test, erase, device capabilities, sessions and
// the ISO image file.
#include "MainLogic.h"

#include "Formats.h"
#include "WorkGuard.h"

#include <QDir>

#include <chrono>
#include <future>

namespace qb {

void TMainLogic::ActLoadExecute() {
    TWorkGuard Guard(*this);
    if (Burner1.LoadMedium(false)) {
        DebugOut(QStringLiteral("Medium loaded"));
        WaitUntilReady(20);
    }
    if (Hooks.RefreshShellTree) Hooks.RefreshShellTree();
    FollowDisc();
}

void TMainLogic::ActEjectExecute() {
    // The earlier steps' results do not matter: the tray is to open.
    Burner1.FlushCache(30000, false);
    Burner1.CloseTrack(false, true);
    Burner1.LockMedium(true);
    const bool Ejected = Burner1.LoadMedium(true);
    DebugOut(Ejected ? QStringLiteral("Medium ejected") : QStringLiteral("Failed to eject medium"));
    if (!Ejected)
        View.LabInfo = QStringLiteral("The drive did not eject the disc: ") +
                       QString::fromStdString(Burner1.LastError);
    // The gauge and the disc text follow the drive (no disc after an eject).
    FollowDisc();
}

void TMainLogic::ActReadyExecute() {
    const bool Ready = Burner1.TestUnitReady(30000);
    DebugOut(Ready ? QStringLiteral("Drive is ready") : QStringLiteral("Drive is NOT ready"));
    // The answer, and why not, where the user looks for it.
    const QString Error = QString::fromStdString(Burner1.LastError);
    View.LabInfo = Ready             ? QStringLiteral("The drive is ready")
                   : Error.isEmpty() ? QStringLiteral("The drive is not ready")
                                     : QStringLiteral("The drive is not ready: ") + Error;
    Changed();
}

void TMainLogic::ActEraseExecute() {
    Erase(false);
}

void TMainLogic::ActQuickEraseExecute() {
    Erase(true);
}

void TMainLogic::Erase(bool Quick) {
    TWorkGuard Guard(*this);
    if (!Burner1.Erasable()) {
        Dialogs.ShowMessage(QStringLiteral("Disk is not erasable"));
        return;
    }
    const QString Question =
        Quick ? QStringLiteral("All Data on the CD will be lost. Are you sure?")
              : QStringLiteral("All Data on the CD will be lost (may take 10 - 70 mins. Are you "
                               "sure?");
    if (!Dialogs.AskYesNo(Question, QStringLiteral("Confirm"), TMsgIcon::Warning)) return;
    Timer1.setInterval(200);
    Timer1.start();
    Burner1.SetWriteSpeed(static_cast<uint16_t>(SelectedSpeed()));
    EraseEventSeen_ = false;
    if (!Burner1.EraseDisc(Quick ? 1 : 0) && !EraseEventSeen_) {
        // The drive never became ready: no event follows, so the failure is
        // reported here.
        OnEraseDone(true);
    }
    Changed();
}

void TMainLogic::OnEraseDone(bool WithError) {
    // The erase thread raised this just before its last commands: let it end.
    Burner1.StopErase();
    if (Closing_) return;
    TWorkGuard Guard(*this);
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
        GetDiskSize(QString::fromStdString(Burner1.DeviceID));
        Changed();
        return;
    }
    Dialogs.MessageBox(QStringLiteral("Disk erased"), MainCaption, TMsgIcon::Information,
                       TMsgButton::Ok);
    Burner1.LoadMedium(true);
    if (State.ExitWhenDone) {
        State.CloseRequested = true;
        View.LabInfo = QStringLiteral("QuarnelBurn! closing - please wait");
        Timer1.setInterval(1);
        Timer1.start();
    } else {
        Burner1.LoadMedium(false);
        SetDefaultDevice();
    }
    Changed();
}

void TMainLogic::CloseUnfinishedSession() {
    TWorkGuard Guard(*this);
    View.Busy = true;
    View.LabProgress = QStringLiteral("Closing the unfinished session");
    DebugOut(QStringLiteral("Closing the unfinished session"));
    Changed();
    // A close may keep a real drive busy for minutes: the window keeps
    // painting while it runs on its own thread.
    // Closed as a session, leaving room for more, whatever the next burn
    // is set to do with the disc.
    const bool Finalize = Burner1.FinalizeDisc;
    Burner1.FinalizeDisc = false;
    std::future<bool> Closed =
        std::async(std::launch::async, [this] { return Burner1.CloseUnfinishedSession(); });
    while (Closed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        PauseWithEvents(100);
    const bool Ok = Closed.get();
    Burner1.FinalizeDisc = Finalize;
    View.Busy = false;
    View.LabProgress = QStringLiteral("Progress");
    if (Ok) {
        DebugOut(QStringLiteral("Unfinished session closed"));
        Dialogs.MessageBox(QStringLiteral("The unfinished session is closed: the disc can be read "
                                          "and continued again."),
                           MainCaption, TMsgIcon::Information, TMsgButton::Ok);
    } else {
        const QString Error = QString::fromStdString(Burner1.LastError);
        DebugOut(QStringLiteral("Closing the unfinished session failed - ") + Error);
        Dialogs.MessageBox(
            QStringLiteral("The unfinished session could not be closed.\r\n\r\nError was - ") +
                Error,
            MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    }
    GetDiskSize(QString::fromStdString(Burner1.DeviceID));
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
    TWorkGuard Guard(*this);
    View.Busy = true;
    Repaint(true);
    if (Burner1.TestUnitReady(30000)) {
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
    TWorkGuard Guard(*this);
    const auto Name = Dialogs.SaveFileName({QStringLiteral("Select ISO file name"),
                                            QStringLiteral("ISO files|*.iso"),
                                            QStringLiteral("iso"), QDir::homePath(), QString()});
    if (!Name) return;
    Burner1.ISOFileName = Name->toStdString();
    Burner1.ClearAll();
    // An image file continues no disc (a refused burn may have left the
    // continuation set).
    Burner1.ImportSessionNumber = 0;
    BuildImage();
    // The image always holds the folder "backid": anything else is content.
    bool Content = false;
    for (const TFEntry *E = Burner1.RootDir()->FirstEntry; E && !Content; E = E->Next)
        Content = !(E->Dir && E->NameKey == "BACKID");
    if (!Content) {
        Dialogs.ShowMessage(QStringLiteral("Nothing to write!"));
        return;
    }
    DebugOut(QStringLiteral("Files and folders added to ISO"));
    Repaint(true);
    DebugOut(QStringLiteral("Building ISO file"));
    View.ToolBarEnabled = false;
    EnableMainMenu(false);
    if (!Burner1.Prepare(true, nullptr)) {
        const QString Text = QString::fromStdString(Burner1.PrepareError);
        DebugOut(QStringLiteral("ISO file not written - ") + Text);
        Dialogs.MessageBox(QStringLiteral("The ISO file could not be written:\r\n") + Text,
                           MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        View.ToolBarEnabled = true;
        EnableMainMenu(true);
        return;
    }
    const int64_t Sectors = Burner1.GetImageSize();
    View.PBCD.SetRange(0, static_cast<int>(std::min<int64_t>(Sectors, INT32_MAX)));
    View.PBCD.SetPosition(0);
    View.Label7 =
        FormatGrouped(static_cast<double>(Sectors * 2048 / 1048576), 2) + QStringLiteral(" mb");
    Repaint(true);
    Burner1.OnImageProgress = [this](int64_t Done, int64_t) {
        View.PBCD.SetPosition(Done / 2048);
        Repaint();
    };
    try {
        if (Burner1.SaveToISOFile(Name->toStdString(), true))
            Dialogs.ShowMessage(QStringLiteral("ISO file written"));
        else
            Dialogs.MessageBox(QStringLiteral("The ISO file could not be written"), MainCaption,
                               TMsgIcon::Error, TMsgButton::Ok);
    } catch (const std::exception &E) {
        const QString Text = QString::fromUtf8(E.what());
        DebugOut(QStringLiteral("ISO file not written - ") + Text);
        Dialogs.MessageBox(QStringLiteral("The ISO file could not be written:\r\n") + Text,
                           MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    }
    Burner1.OnImageProgress = nullptr;
    View.PBCD.SetPosition(View.PBCD.Max);
    View.ToolBarEnabled = true;
    EnableMainMenu(true);
}

} // namespace qb

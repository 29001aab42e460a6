// TMainLogic: choosing the recorder, reading its disc, the speed list and
// the import of the disc's last session.
#include "MainLogic.h"

#include "LocalNames.h"

#include <sys/stat.h>

namespace qb {

namespace {
constexpr double BytesPerMB = 1048576.0;

double Megabytes(uint32_t Blocks) {
    return static_cast<double>(Blocks) * 2048.0 / BytesPerMB;
}
} // namespace

TTask<> TMainLogic::WaitUntilReady(int Tries) {
    for (int I = 0; I < Tries; ++I) {
        if (co_await Step([this] { return Burner1.TestUnitReady(30000); })) break;
        Changed();
        co_await Jobs_.Pause(ReadyPauseMs);
    }
}

TTask<> TMainLogic::SetDefaultDevice() {
    LogDebug(QStringLiteral("--- SetDefaultDevice ---"));
    int Chosen = -1;
    const std::vector<std::string> Devices = Burner1.Devices;
    // The last CD writer in list order.
    co_await Step([&] {
        for (int I = static_cast<int>(Devices.size()) - 1; I >= 0; --I) {
            Burner1.SetDeviceID(Devices[static_cast<size_t>(I)]);
            if (Burner1.Capabilities.Has(dcWriteCDR) && Chosen == -1) Chosen = I;
        }
    });
    if (!Devices.empty()) {
        const std::string Entry = Devices[static_cast<size_t>(Chosen == -1 ? 0 : Chosen)];
        co_await Step([&] { Burner1.SetDeviceID(Entry); });
        LogDebug((Chosen == -1 ? QStringLiteral("-1 Device = ") : QStringLiteral("Device = ")) +
                 QString::fromStdString(Entry));
        LogDebug(QStringLiteral("Get disk size from SetDefaultDevice"));
        co_await ReadDiskSize(QString::fromStdString(Entry));
        const int Max = co_await Step([this] { return int{Burner1.MaxWriteSpeed()}; });
        ShowSpeeds(Max);
        const QString Id = QString::fromStdString(Burner1.DeviceID);
        View.DriveIndex = Chosen >= 0 ? Chosen : static_cast<int>(View.Drives.indexOf(Id));
        View.DriveText = Id;
        LogDebug(QStringLiteral("Drive ") + View.DriveText);

        bool Import = Prefs.CBImport;
        while (Import && !HasPreviousSession() && State.EmptyDiskWarning) {
            co_await ReadDiskSize(QString::fromStdString(Burner1.DeviceID));
            if (HasPreviousSession()) break;
            LogDebug(QStringLiteral("Previous session not found"));
            const TModalResult Answer = Dialogs.MessageBox(
                QStringLiteral("You have asked to continue a multi-session disk\r\nbut this disc "
                               "appears to contain no sessions.\r\nYou must insert the disc "
                               "containing the session to continue.\r\n\r\n") +
                    QStringLiteral("If this is a new disk then just hit the No button\r\nand "
                                   "QuarnelBurn! will continue\r\n\r\n") +
                    QStringLiteral("Do you wish to import the previous session ?\r\nIf you do "
                                   "please insert the appropriate disk and then hit Yes."),
                QStringLiteral("Information"), TMsgIcon::Question,
                TMsgButton::Yes | TMsgButton::No);
            if (Answer != TModalResult::Yes) {
                Import = false;
            } else {
                LogDebug(QStringLiteral("Not continuing"));
                co_await Step([this] { Burner1.LoadMedium(false); });
                co_await WaitUntilReady(20);
            }
        }
        if (Import && HasPreviousSession()) co_await ImportLast();
        View.Busy = false;
        Changed();
    }
    LogDebug(QStringLiteral("--- Exit SetDefaultDevice ---"));
    Changed();
}

// What GetDiskSize reads from the drive.
struct TMainLogic::TDiscReading {
    TDisc Info;
    uint32_t Free = 0, Used = 0, Total = 0;
};

TMainLogic::TDiscReading TMainLogic::ReadDiscOf(const QString &Name) {
    TDiscReading R;
    Burner1.SetDeviceID(Name.toStdString());
    R.Info = Burner1.GetDiscInformation();
    if (R.Info.Ready) {
        R.Free = Burner1.FreeBlocksOnDisc();
        R.Used = Burner1.UsedBlocksOnDisc();
        R.Total = Burner1.TotalBlocksOnDisc();
    }
    return R;
}

void TMainLogic::ShowDisc(const QString &Name, const TDiscReading &R) {
    View.DriveText = Name;
    View.DriveHint = Name;
    View.DriveIndex = static_cast<int>(View.Drives.indexOf(Name));
    DiscInfo = R.Info;
    if (DiscInfo.Ready) {
        State.DiscTypeText = QString::fromStdString(DiscInfo.TypeName);
        State.UsedMBExact = static_cast<float>(Megabytes(R.Used));
        State.UsedMB = static_cast<int>(State.UsedMBExact);
        State.FreeMB = static_cast<float>(Megabytes(R.Free));
        State.TotalMB = static_cast<int>(Megabytes(R.Total));
        // Blank DVDs of some drives report no sizes at all.
        if (State.DiscTypeText.startsWith(QLatin1String("DVD")) && State.UsedMB == 0 &&
            R.Free == 0 && State.TotalMB == 0)
            State.TotalMB = 4600;
        View.DiscText = State.DiscTypeText;
        View.DiscPresent = true;
    } else {
        State.UsedMB = 0;
        State.FreeMB = 100;
        State.TotalMB = 100;
        // The placeholder sizes are for the checks; the window says the
        // truth.
        View.DiscText = QStringLiteral("No disc");
        View.DiscPresent = false;
    }
    // Megabytes, whatever the texts say.
    LogDebug(QStringLiteral("Used blocks = ") + QString::number(State.UsedMB));
    LogDebug(QStringLiteral("Total disk free = ") +
             QString::asprintf("%4.0f", static_cast<double>(State.FreeMB)));
    LogDebug(QStringLiteral("Total blocks = ") + QString::number(State.TotalMB));
}

void TMainLogic::GetDiskSize(const QString &Name) {
    ShowDisc(Name, ReadDiscOf(Name));
    // What the disc poll compares with.
    DiscSeen_ = DiscSignature(DiscSeen_);
    ShowDiskUsage();
}

TTask<> TMainLogic::ReadDiskSize(QString Name) {
    const TDiscReading R = co_await Step([&] { return ReadDiscOf(Name); });
    ShowDisc(Name, R);
    // What the disc poll compares with.
    const QByteArray Seen = DiscSeen_;
    DiscSeen_ = co_await Step([this, &Seen] { return DiscSignature(Seen); });
    ShowDiskUsage();
}

TTask<> TMainLogic::ReadDisc(QString Device) {
    // Selecting the recorder again fills its speed list afresh: the speed
    // the user chose stays when the recorder does.
    const bool Same = Device.toStdString() == Burner1.DeviceID;
    const QStringList Speeds = View.Speeds;
    const int Speed = View.SpeedIndex;
    co_await ReadDiskSize(Device);
    if (Same && View.Speeds == Speeds) View.SpeedIndex = Speed;
}

TTask<> TMainLogic::UseRecorder(QString Device) {
    const QString BoxText = View.DriveText;
    const int BoxIndex = View.DriveIndex;
    co_await ReadDisc(Device);
    if (View.Drives.contains(Device)) {
        SelectDrive(Device);
    } else {
        // A recorder that was not detected leaves the drive box as it was.
        View.DriveText = BoxText;
        View.DriveIndex = BoxIndex;
    }
}

void TMainLogic::ShowDiskUsage() {
    View.CG1.SetMax(State.TotalMB);
    View.CG1.SetPosition(State.UsedMB);
    State.BaseProgress = View.CG1.Position;
    Changed();
}

void TMainLogic::FillSpeeds() {
    ShowSpeeds(Burner1.MaxWriteSpeed());
}

void TMainLogic::ShowSpeeds(int Max) {
    View.Speeds.clear();
    for (int V = Max; V > 1; V -= 2)
        View.Speeds << QString::number(V) + QLatin1Char('x');
    View.Speeds << QStringLiteral("1x");
    View.SpeedIndex = 0;
    Changed();
}

int TMainLogic::SelectedSpeed() const {
    // Nothing to choose from means the drive's fastest speed.
    if (View.SpeedIndex < 0 || View.SpeedIndex >= View.Speeds.size()) return 0;
    QString Text = View.Speeds[View.SpeedIndex];
    const qsizetype X = Text.indexOf(QLatin1Char('x'));
    if (X >= 0) Text.remove(X, 1);
    bool Ok = false;
    const int Speed = Text.toInt(&Ok);
    return Ok && Speed >= 0 ? Speed : 0;
}

void TMainLogic::CBDrivesChange(int Index) {
    if (Index < 0 || Index >= View.Drives.size() || Working()) return;
    StartJob(QStringLiteral("CBDrives"), SelectDriveOfBox(Index));
}

TTask<> TMainLogic::SelectDriveOfBox(int Index) {
    View.DriveIndex = Index;
    View.DriveText = View.Drives[Index];
    LogDebug(QStringLiteral("Drive change to ") + View.DriveText);
    co_await ReadDiskSize(View.DriveText);
}

void TMainLogic::CBSpeedChange(int Index) {
    if (Index >= 0 && Index < View.Speeds.size()) View.SpeedIndex = Index;
}

void TMainLogic::SelectDrive(const QString &DeviceString) {
    const qsizetype I = View.Drives.lastIndexOf(DeviceString);
    if (I < 0) return;
    View.DriveIndex = static_cast<int>(I);
    View.DriveText = DeviceString;
    Changed();
}

void TMainLogic::OnDeviceChange() {
    const bool Writer = Burner1.Capabilities.Has(dcWriteCDR);
    if (Writer) FillSpeeds();
    View.SpeedEnabled = Writer;
    View.BurnEnabled = Writer;
    Changed();
}

TTask<> TMainLogic::FollowDisc() {
    if (Burner1.DeviceID.empty()) co_return;
    // A new disc is announced once by a unit attention to the next command,
    // and by a media event: both are taken here, so that the reading below
    // is not refused and the poll does not follow the same change again.
    co_await Step([this] {
        Burner1.TestUnitReady(5000);
        uint8_t Event = 0, Status = 0;
        Burner1.GetMediaEvent(Event, Status);
    });
    DebugOut(QStringLiteral("Reading the disc in ") + QString::fromStdString(Burner1.DeviceID) +
             QStringLiteral(" again"));
    co_await ReadDiskSize(QString::fromStdString(Burner1.DeviceID));
    // The speeds the disc allows; the speed chosen stays when it still can.
    const QString Chosen = View.Speeds.value(View.SpeedIndex);
    const int Max = co_await Step([this] { return int{Burner1.MaxWriteSpeed()}; });
    ShowSpeeds(Max);
    if (const qsizetype I = View.Speeds.indexOf(Chosen); I >= 0)
        View.SpeedIndex = static_cast<int>(I);
    if (Prefs.CBImport) {
        // The session imported from the disc that was there goes; the new
        // disc's last session (if any) comes in, and every file of the
        // project is compared with it afresh, so that no file is taken for
        // being on a disc that is no longer in the drive.
        co_await Step([this] { Burner1.ClearAll(); });
        if (HasPreviousSession()) co_await ImportLast();
        co_await RemarkProject();
    }
    Changed();
}

TTask<> TMainLogic::RemarkProject(TProjectNode *From) {
    if (!From) From = Project.Top();
    if (!From) co_return;
    // The marks are found on the job thread (a look at every file, and at
    // the image tree) and given to the project here.
    std::vector<std::pair<TProjectNode *, QStringList>> Found;
    co_await Step([&] {
        From->WalkChildrenFirst([&](TProjectNode &N) {
            const QString ImageFolder = NodeImageFolder(&N);
            QStringList Marks;
            for (const TProjectFile &File : std::as_const(N.Data.Files)) {
                const QString &Path = File.Path;
                const qsizetype Slash = Path.lastIndexOf(QLatin1Char('/'));
                struct stat St {};
                QString Mark = QStringLiteral("Y");
                if (::stat(LocalNameBytes(Path).constData(), &St) == 0)
                    Mark = MarkFoundFile(ImageFolder, Path.left(Slash + 1), Path.mid(Slash + 1),
                                         UnpackDosDateTime(PackDosDateTime(St.st_mtime)));
                Marks << Mark;
            }
            Found.emplace_back(&N, std::move(Marks));
        });
    });
    for (auto &[N, Marks] : Found)
        for (qsizetype I = 0; I < Marks.size() && I < N->Data.Files.size(); ++I)
            N->Data.Files[I].Marked = Marks[I] == QLatin1String("Y");
    Files.Refill();
    co_await GetBurnSize();
}

void TMainLogic::StartDiscPolling(int Ms) {
    if (Ms <= 0) {
        DiscPoll.stop();
        return;
    }
    DiscPoll.setInterval(Ms);
    DiscPoll.start();
}

QByteArray TMainLogic::DiscSignature(const QByteArray &Unanswered) {
    // READ DISC INFORMATION's status, sessions, tracks, disc identification
    // and lead-in and lead-out addresses: another disc, or the same disc
    // written or erased meanwhile, reads differently.  Empty: no disc the
    // drive can tell about.
    if (!Burner1.ReadDiscInformation()) {
        // A drive still busy, or spinning up, tells nothing about its disc
        // yet: the disc counts as unchanged until it answers.
        if ((Burner1.SenseData[2] & 0x0F) == 2 && Burner1.SenseData[12] == 0x04) return Unanswered;
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(Burner1.DiscInfo.data()) + 2, 22);
}

void TMainLogic::PollDisc() {
    // Only while nothing else talks to the drive: not during a burn, an
    // erase, any action (its windows and questions included) or a walk.
    if (Polling_ || Working() || Executing_ > 0 || Closing_ || Burning_ || Burner1.Burning() ||
        Burner1.Erasing || State.CloseRequested || State.FirstActivation ||
        Burner1.DeviceID.empty())
        return;
    Polling_ = true;
    // On the job thread: a job started meanwhile sends its commands after
    // this look, never beside it.
    Jobs_.Thread().Post([this, Seen = DiscSeen_] {
        // A media event (new media, removal, changed) says it at once; the
        // system's own polling of a real drive may have taken the event (and
        // the unit attention) already, so the disc is also compared with
        // what was read last.
        uint8_t Event = 0, Status = 0;
        const bool Changed = (Burner1.GetMediaEvent(Event, Status) && Event >= 2 && Event <= 4) ||
                             DiscSignature(Seen) != Seen;
        QMetaObject::invokeMethod(
            this, [this, Changed] { DiscPolled(Changed); }, Qt::QueuedConnection);
    });
}

void TMainLogic::DiscPolled(bool Changed) {
    Polling_ = false;
    if (!Changed) return;
    // What started meanwhile reads the disc itself, or the next look sees
    // the change again.
    if (Working() || Executing_ > 0 || Closing_ || Burning_ || State.CloseRequested) return;
    DebugOut(QStringLiteral("The disc in the drive has changed"));
    StartJob(QStringLiteral("FollowDisc"), FollowDisc());
}

bool TMainLogic::HasPreviousSession() const {
    return DiscInfo.Ready && Burner1.Disc.FirstSession != 0;
}

TTask<> TMainLogic::ImportLast(bool Import) {
    LogDebug(QStringLiteral("--- ImportLast ---"));
    do {
        if (!DiscInfo.Ready) {
            LogDebug(QStringLiteral("Disk not valid"));
            break;
        }
        LogDebug(QStringLiteral("--- Disk is valid ---"));
        const int Last = Burner1.Disc.LastSession;
        if (Last == 0) break;
        State.SessionNumber = Last + 1;
        // The session's first track in the table of contents (in block
        // form: the minutes of the other form end at 255, before the later
        // sessions of a DVD).
        const int TocRead = co_await Step([&] {
            uint8_t Toc[254] = {};
            const bool Read =
                Burner1.ReadTOC(0, Toc, sizeof Toc, static_cast<uint8_t>(Last), false, 0);
            return Read && Burner1.LastReceived >= 12 && Toc[6] == Last ? 2 : Read ? 1 : 0;
        });
        if (TocRead) {
            LogDebug(QStringLiteral("TOC read O.K."));
            if (TocRead == 2) LogDebug(QStringLiteral("LBA > 0"));
        }
        if (!Import) {
            LogDebug(QStringLiteral("Session imported"));
            break;
        }
        // The import reads the session's table of contents and descriptors
        // itself, and a session it cannot read is reported below.
        const bool Imported = co_await Step([&] {
            Burner1.ClearAll();
            return Burner1.ImportSession(static_cast<int8_t>(Last), Burner1.RootDir());
        });
        if (Imported) {
            LogDebug(QStringLiteral("Session imported"));
            break;
        }
        const QString Error =
            Burner1.LastError.empty()
                ? QStringLiteral("The session's volume descriptors could not be read")
                : QString::fromStdString(Burner1.LastError);
        Dialogs.ShowMessage(QStringLiteral("Error importing session ") + QString::number(Last) +
                            QStringLiteral(".\r\n\r\n") + QStringLiteral("Error was - \r\n\r\n") +
                            Error);
        LogDebug(QStringLiteral("Session import error - ") + Error);
    } while (false);
    LogDebug(QStringLiteral("--- Exit ImportLast ---"));
}

} // namespace qb

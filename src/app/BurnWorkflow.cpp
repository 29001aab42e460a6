// TMainLogic: the burn — its checks and questions, the hand-over to the
// component, the progress timer and the end of the burn.
#include "MainLogic.h"

#include "Formats.h"
#include "LocalNames.h"

namespace qb {

namespace {
QString MegabyteText(int64_t MB) {
    return FormatGrouped(static_cast<double>(MB), 2);
}

// Sectors as megabytes with one decimal ("5.9 MB").
QString SectorsText(int64_t Sectors) {
    return FormatGrouped(static_cast<double>(Sectors) * 2048.0 / 1048576.0, 1) +
           QStringLiteral(" MB");
}
} // namespace

void TMainLogic::EnableMainMenu(bool On) {
    View.MainMenuEnabled = On;
    Changed();
}

bool TMainLogic::CallBurnCD() {
    return BurnJob_->Start();
}

void TMainLogic::LogShortenedNames() {
    for (const TShortenedName &N : Burner1.Image().ShortenedNames())
        DebugOut((N.Folder ? QStringLiteral("Folder name shortened: ")
                           : QStringLiteral("File name shortened: ")) +
                 PrintableText(QString::fromStdString(N.Path)) + QStringLiteral(" is \"") +
                 PrintableText(QString::fromStdString(N.Joliet)) +
                 QStringLiteral("\" for Joliet and ISO 9660 readers; Rock Ridge keeps the whole "
                                "name") +
                 (N.Imported ? QStringLiteral(" (written by an earlier session)") : QString()));
}

void TMainLogic::ResetAfterRefusedBurn() {
    View.Busy = false;
    Changed();
}

void TMainLogic::EndBurn(TBurnEnd End, const QString &Text) {
    LastBurn = {End, Text};
}

void TMainLogic::ActBurnExecute() {
    StartJob(QStringLiteral("ActBurn"), Burn());
}

TTask<> TMainLogic::Burn() {
    LogDebug(QStringLiteral("--- ActBurnExecute ---"));
    EndBurn(TBurnEnd::None, QString());
    do {
        bool Go = true;
        // 2.
        if (!co_await Step([this] { return Burner1.TestUnitReady(30000); })) {
            const QString Text = QStringLiteral("The device is not ready.  Please ensure that "
                                                "there is a writeable disk in the drive.");
            EndBurn(TBurnEnd::Refused, Text);
            Dialogs.MessageBox(Text, QStringLiteral("Quarnel!"), TMsgIcon::Error, TMsgButton::Ok);
            break;
        }
        // 3. A session is continued only when asked for in this burn.
        Burner1.ImportSessionNumber = 0;
        if (Prefs.CBImport) {
            LogDebug(QStringLiteral("Importing"));
            if (HasPreviousSession()) {
                Burner1.ImportSessionNumber = -1;
            } else if (State.EmptyDiskWarning && !(State.BackupMode && State.NewBackupDisc)) {
                // A backup run has found the disc blank itself and given it
                // an identity: it starts the disc rather than continuing it.
                EndBurn(TBurnEnd::Refused,
                        QStringLiteral("The disc contains no session to continue"));
                Dialogs.MessageBox(
                    QStringLiteral("You have asked to continue a multi-session disk\r\nbut this "
                                   "disc appears to contain no sessions.\r\nYou must insert the "
                                   "disc containing the session to continue.\r\n\r\n") +
                        QStringLiteral("If you do not wish to continue a session please "
                                       "uncheck\r\nthis option in the preferences screen."),
                    QStringLiteral("Information"), TMsgIcon::Information, TMsgButton::Ok);
                Go = false;
                LogDebug(QStringLiteral("No previous session"));
            } else {
                LogDebug(QStringLiteral("No sessions but no warning"));
            }
        } else if (State.ProjectTooBig) {
            EndBurn(TBurnEnd::Refused,
                    QStringLiteral("This project exceeds the available disk space"));
            Dialogs.ShowMessage(QStringLiteral("This project exceeds the available disk space"));
            Go = false;
            LogDebug(QStringLiteral("Too big"));
        }
        // 4.
        if (!Go) break;
        // 5.
        co_await ReadyForWriting();
        // 6.
        co_await Step([this] { Burner1.ClearAll(); });
        if (Project.Root()) Burner1.IdVolume = Project.Root()->Caption.toStdString();
        co_await BuildImage();
        LogDebug(QStringLiteral("Files added"));
        // A backup the image cannot hold whole is not written: a session
        // missing part of what the project selected would pass for a whole
        // one.
        if (State.BackupMode && !State.ImageLimit.isEmpty()) {
            const QString Text = QStringLiteral("The backup cannot be written: ") +
                                 State.ImageLimit +
                                 QStringLiteral(".\r\nSplit the project into smaller ones.");
            EndBurn(TBurnEnd::Failed, Text);
            Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
            ResetAfterRefusedBurn();
            break;
        }
        // 7.
        if ((Burner1.GetDirsCount() == 0 && Burner1.GetFilesCount() == 0) || State.FileCount == 0) {
            EndBurn(TBurnEnd::NothingToBurn, QStringLiteral("No files or folders to burn"));
            if (State.BackupMode) {
                DebugOut(QStringLiteral("No files or folders to burn. QuarnelBurn! will close."));
                RequestClose();
            } else {
                Dialogs.MessageBox(QStringLiteral("You have no files or folders selected"),
                                   MainCaption, TMsgIcon::Error, TMsgButton::Ok);
            }
            break;
        }
        // 8. The disc is prepared on the job thread: it may import the
        // earlier session and wait for the drive.
        LogDebug(QStringLiteral("Burn start"));
        const bool Prepared = co_await Step([this] {
            try {
                return Burner1.Prepare(false, nullptr);
            } catch (const std::exception &) {
                return false;
            }
        });
        if (!Prepared) {
            const QString Refused = QStringLiteral("This disc does not appear to be recordable");
            const QString Reason = QString::fromStdString(Burner1.PrepareError);
            EndBurn(TBurnEnd::Refused,
                    Reason.isEmpty() ? Refused : Refused + QStringLiteral(" (") + Reason + ')');
            LogDebug(QStringLiteral("Bad disk"));
            // The reason says what the disc holds and what can be done; an
            // unfinished session can be closed from here.
            const QString Text =
                Reason.isEmpty() ? Refused : Refused + QStringLiteral("\r\n\r\n") + Reason;
            if (co_await Step([this] { return Burner1.LastSessionUnfinished(); })) {
                if (Dialogs.AskYesNo(Text + QStringLiteral("\r\n\r\nClose the unfinished session "
                                                           "now? Files of it that were not written "
                                                           "to the end stay out of any "
                                                           "continuation."),
                                     MainCaption, TMsgIcon::Warning))
                    co_await CloseUnfinishedSession();
            } else {
                Dialogs.ShowMessage(Text);
            }
            break;
        }
        LogDebug(QStringLiteral("Disk prepared"));
        LogShortenedNames();
        // 9.
        if (Burner1.GetImageSize() <= 0 || State.FileCount < 1) {
            EndBurn(TBurnEnd::NothingToBurn, QStringLiteral("No files or folders to burn"));
            State.CloseRequested = true;
            Timer1.start();
            RequestClose();
            break;
        }
        // 10.
        View.Busy = true;
        Changed();
        const int64_t ImageBytes = Burner1.GetImageSize() * 2048;
        ImageMB_ = ImageBytes / 1048576;
        View.Label7 = MegabyteText(ImageMB_) + QStringLiteral(" mb");
        const int64_t NeededMB = ImageBytes / 1024 / 1024 + 15;
        // The drive's own count of the free sectors settles it as well as
        // the nominal sizes: a disc smaller than its nominal size, or closed
        // already, is refused here (the window's burn and a backup run
        // alike) rather than by a write that fails part-way and leaves a
        // ruined session.
        const int64_t NeededSectors = Burner1.GetImageSize();
        const uint32_t FreeSectors = co_await Step([this] { return Burner1.FreeBlocksOnDisc(); });
        const bool TooFewSectors = NeededSectors > int64_t{FreeSectors};
        // Both differences are unsigned: more used than the whole passes.
        if ((State.UsedMB <= State.TotalMB && NeededMB > State.TotalMB - State.UsedMB) ||
            TooFewSectors) {
            QString Text = QStringLiteral("This burn exceeds the remaining space available and "
                                          "can not be completed");
            if (TooFewSectors) {
                Text += QStringLiteral("\r\n\r\nThe session needs %1 (%2 sectors); the disc has "
                                       "%3 (%4 sectors) free.")
                            .arg(SectorsText(NeededSectors))
                            .arg(NeededSectors)
                            .arg(SectorsText(FreeSectors))
                            .arg(FreeSectors);
                DebugOut(
                    QStringLiteral(">>> NOT ENOUGH SPACE ON THE DISC: %1 SECTORS NEEDED, %2 FREE")
                        .arg(NeededSectors)
                        .arg(FreeSectors));
            }
            EndBurn(TBurnEnd::Refused, Text);
            Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
            ResetAfterRefusedBurn();
            break;
        }
        // A CD's question: a DVD or a BD holds far more.
        const bool Cd = !State.DiscTypeText.startsWith(QLatin1String("DVD")) &&
                        !State.DiscTypeText.startsWith(QLatin1String("BD"));
        if (Cd && State.UsedMB <= 640 && NeededMB > 640 - State.UsedMB) {
            if (!Dialogs.AskYesNo(
                    QStringLiteral("Although you are using larger media this burn exceeds the "
                                   "standard 640mb CD capacity and may not be writeable/readable "
                                   "on all CD burners.\r\nDo you wish to continue?"),
                    MainCaption, TMsgIcon::Question)) {
                EndBurn(TBurnEnd::Refused,
                        QStringLiteral("The burn exceeds the standard 640mb CD capacity"));
                ResetAfterRefusedBurn();
                break;
            }
        }
        // 11.
        if (ImageBytes <= 0x7FFFFFFF) {
            State.ProgressDivisor = 0;
            View.PBCD.SetRange(0, static_cast<int>(ImageBytes));
        } else {
            State.ProgressDivisor = 2048;
            View.PBCD.SetRange(0, static_cast<int>(ImageBytes / 2048));
        }
        ShowWritingStarts();
        View.Busy = true;
        Changed();
        co_await BurnIt();
    } while (false);
    // A good Prepare holds the drive for the burn; a burn that did not start
    // after all (nothing to burn, too big, No to a question) lets it go, so
    // that other burners and quarnel-drive can use the drive.
    if (!Burning_ && !Burner1.Erasing) co_await Step([this] { Burner1.ReleaseDrive(); });
    LogDebug(QStringLiteral("--- Exit ActBurnExecute ---"));
    Changed();
}

void TMainLogic::ShowWritingStarts() {
    View.PBCD.SetPosition(0);
    DebugOut(QStringLiteral(" Starting burn on ") + QString::fromStdString(Burner1.DeviceID));
    Timer1.setInterval(200);
    Timer1.start();
    View.ToolBarEnabled = false;
    EnableMainMenu(false);
}

TTask<> TMainLogic::ReadyForWriting() {
    if (View.SpeedIndex < 0 && !View.Speeds.isEmpty()) View.SpeedIndex = 0;
    const uint16_t Speed = static_cast<uint16_t>(SelectedSpeed());
    const uint32_t Total = co_await Step([this, Speed] {
        uint32_t T = 0, Free = 0;
        Burner1.ReadBufferCapacity(T, Free);
        Burner1.SetWriteSpeed(Speed);
        return T;
    });
    View.PHBuf.SetRange(0, static_cast<int>(std::min<uint32_t>(Total, INT32_MAX)));
    Changed();
}

TTask<> TMainLogic::WritePreparedImage() {
    // The image is laid out (Prepare): its size and the progress scale as
    // the window's burn shows them, then the writing.
    const int64_t Bytes = Burner1.GetImageSize() * 2048;
    ImageMB_ = Bytes / 1048576;
    View.Label7 = FormatGrouped(static_cast<double>(ImageMB_), 2) + QStringLiteral(" mb");
    State.ProgressDivisor = 0;
    View.PBCD.SetRange(0, static_cast<int>(std::min<int64_t>(Bytes, INT32_MAX)));
    ShowWritingStarts();
    co_await BurnIt();
}

TTask<> TMainLogic::BurnIt() {
    LogDebug(QStringLiteral("--- BurnIt ---"));
    LogDebug(Burner1.TestWrite ? QStringLiteral("TestWrite is true")
                               : QStringLiteral("TestWrite is false"));
    Burning_ = true;
    StopAsked_ = false;
    View.CancelEnabled = true;
    View.LabSpeed.clear();
    SpeedBytes_ = 0;
    SpeedClock_.start();
    EndBurn(TBurnEnd::Started, QString());
    // The writing is a job of the component's: its end and its closing of
    // the track come to this thread as queued calls.
    if (BurnJob_) BurnJob_->Join();
    BurnJob_ = std::make_unique<TBurnJob>(Burner1);
    // A test write leaves nothing to read back.
    BurnJob_->VerifyAfterBurn = Prefs.CBVerify && !Burner1.TestWrite;
    // The digests a verification compares with are taken as the session is
    // written (a catalog's checksum list gets its own in any case).
    Burner1.HashFiles = BurnJob_->VerifyAfterBurn;
    VerifyTenthLogged_ = -1;
    BurnJob_->OnFinalizing = [this] {
        QMetaObject::invokeMethod(
            this, [this] { OnFinalizingTrack(); }, Qt::QueuedConnection);
    };
    BurnJob_->OnEnded = [this](const std::string &Error) {
        const QString E = QString::fromStdString(Error);
        QMetaObject::invokeMethod(
            this, [this, E] { OnWriteDone(E); }, Qt::QueuedConnection);
    };
    QString Failure;
    bool Thrown = false;
    try {
        // A burn that cannot start reports through OnWriteDone as well.  The
        // start waits for the read-ahead cache's first blocks: on the job
        // thread.
        co_await Step([this] { return CallBurnCD(); });
        LogDebug(QStringLiteral("CD Burnt"));
    } catch (const std::exception &E) {
        Failure = QString::fromUtf8(E.what());
        Thrown = true;
    }
    if (Thrown) {
        EndBurn(TBurnEnd::Failed, Failure);
        emit BurnEnded(Failure);
        Dialogs.ShowMessage(Failure);
        LogDebug(QStringLiteral("Burn failure - ") + Failure);
        // No completion event follows: the window goes back to idle here.
        Burning_ = false;
        View.CancelEnabled = false;
        Timer1.stop();
        View.ToolBarEnabled = true;
        EnableMainMenu(true);
        View.Busy = false;
        View.PBCD.SetPosition(0);
    }
    LogDebug(QStringLiteral("--- Exit BurnIt ---"));
    Changed();
}

void TMainLogic::Timer1Timer() {
    if (BurnJob_ && BurnJob_->Verifying()) {
        ShowVerifyProgress();
    } else if (Burner1.Erasing) {
        View.PBCD.SetRange(0, 100);
        View.PBCD.SetPosition(Burner1.EraseProgress());
    } else {
        const int64_t Written = Burner1.BytesWritten.load();
        View.PBBuf.SetPosition(Burner1.BufferProgress());
        View.Label7 = MegabyteText(Written / 1048576) + QLatin1Char('/') + MegabyteText(ImageMB_) +
                      QStringLiteral(" mb");
        View.PBBuf.SetPosition(Burner1.BufferProgress());
        View.PBCD.SetPosition(State.ProgressDivisor > 0 ? Written / State.ProgressDivisor
                                                        : Written);
        View.PHBuf.SetPosition(int64_t{Burner1.DeviceBufferSize} - Burner1.DeviceFreeBufferSize);
        if (Burner1.Burning()) ShowSpeed(Written);
    }
    Changed();
    if (State.CloseRequested) {
        Timer1.stop();
        emit CloseRequest();
    }
}

void TMainLogic::ShowVerifyProgress() {
    const TVerifyProgress P = BurnJob_->VerifyProgress();
    const int Permille = P.BytesTotal ? static_cast<int>(P.BytesDone * 1000 / P.BytesTotal) : 1000;
    View.PBCD.SetRange(0, 1000);
    View.PBCD.SetPosition(Permille);
    View.PBBuf.SetPosition(0);
    View.PHBuf.SetPosition(0);
    View.LabSpeed.clear();
    View.Label7 = MegabyteText(static_cast<int64_t>(P.BytesDone / 1048576)) + QLatin1Char('/') +
                  MegabyteText(static_cast<int64_t>(P.BytesTotal / 1048576)) +
                  QStringLiteral(" mb");
    View.LabInfo =
        QStringLiteral("Verifying - %1 of %2 files read back").arg(P.FilesDone).arg(P.FilesTotal);
    LogVerifyProgress(P);
}

void TMainLogic::LogVerifyProgress(const TVerifyProgress &P) {
    // The run log (and an unattended run's log) follows in tenths.
    const int Permille = P.BytesTotal ? static_cast<int>(P.BytesDone * 1000 / P.BytesTotal) : 1000;
    const int Tenth = Permille / 100;
    if (Tenth == VerifyTenthLogged_) return;
    VerifyTenthLogged_ = Tenth;
    DebugOut(QStringLiteral("Verifying %1% (%2 of %3 files)")
                 .arg(Tenth * 10)
                 .arg(P.FilesDone)
                 .arg(P.FilesTotal));
}

QString TMainLogic::VerificationText(const TBurnVerification &V, int Most) const {
    if (!V.Asked || !V.Ran) {
        if (!V.Error.empty())
            return QStringLiteral("The session was written, but it could not be read back to "
                                  "verify it: ") +
                   QString::fromStdString(V.Error) + QLatin1Char('.');
        if (V.Cancelled)
            return QStringLiteral("Verification was stopped: none of the %1 files was read back.")
                .arg(V.Files);
        return QString();
    }
    if (!V.Failed.empty()) {
        QString Text = QStringLiteral("The disc holds a session whose files failed verification: "
                                      "%1 of %2 files differ from what was written or cannot be "
                                      "read:")
                           .arg(V.Failed.size())
                           .arg(V.Files);
        int Shown = 0;
        for (const TVerifyFailure &F : V.Failed) {
            if (Shown++ == Most) {
                Text += QStringLiteral("\r\n  ... and %1 more (see the run log)")
                            .arg(V.Failed.size() - static_cast<size_t>(Most));
                break;
            }
            Text += QStringLiteral("\r\n  ") + QString::fromStdString(F.Path) +
                    QStringLiteral(" - ") + QString::fromStdString(VerifyFailureText(F));
        }
        if (V.Cancelled)
            Text += QStringLiteral("\r\nVerification was stopped before the end: %1 files were "
                                   "not checked.")
                        .arg(V.NotChecked);
        return Text;
    }
    if (V.Cancelled)
        return QStringLiteral("Verification was stopped: %1 of %2 files were read back and are "
                              "as written, %3 were not checked.")
            .arg(V.Verified)
            .arg(V.Files)
            .arg(V.NotChecked);
    return QString();
}

void TMainLogic::ShowSpeed(int64_t Written) {
    // Measured over a second or more, so that one slow block does not make
    // the figure jump.
    if (!SpeedClock_.isValid() || SpeedClock_.elapsed() < 1000) return;
    const double BytesPerSecond =
        static_cast<double>(Written - SpeedBytes_) * 1000.0 / SpeedClock_.elapsed();
    SpeedBytes_ = Written;
    SpeedClock_.restart();
    // 1x: 150 KiB/s on CD, 1,385 kB/s on DVD, 4,495 kB/s on BD.
    const double OneX = State.DiscTypeText.startsWith(QLatin1String("DVD"))  ? 1385000.0
                        : State.DiscTypeText.startsWith(QLatin1String("BD")) ? 4495000.0
                                                                             : 153600.0;
    View.LabSpeed =
        QString::asprintf("%.1fx  %.1f MB/s", BytesPerSecond / OneX, BytesPerSecond / 1048576.0);
}

void TMainLogic::StopBurn() {
    if (!Burning_ || StopAsked_) return;
    StopAsked_ = true;
    View.CancelEnabled = false;
    if (BurnJob_ && BurnJob_->Verifying()) {
        DebugOut(QStringLiteral("Verification stopped by the user"));
        View.LabInfo = QStringLiteral("Stopping the verification - please wait");
    } else {
        DebugOut(QStringLiteral("Burn stopped by the user"));
        View.LabInfo = QStringLiteral("Stopping the burn - please wait");
    }
    // The burn thread stops writing, flushes the drive and ends; its end
    // arrives as OnWriteDone, so nothing here waits.
    if (BurnJob_)
        BurnJob_->Cancel();
    else
        Burner1.AbortBurn();
    Changed();
}

void TMainLogic::AskStopBurn() {
    if (!Burning_ || StopAsked_) return;
    if (BurnJob_ && BurnJob_->Verifying()) {
        if (Dialogs.AskYesNo(QStringLiteral("Stop verifying?\r\n\r\nThe session is written; "
                                            "the files not read back yet stay unchecked."),
                             QStringLiteral("Confirm"), TMsgIcon::Warning))
            StopBurn();
        return;
    }
    if (Dialogs.AskYesNo(QStringLiteral("Stop the burn?\r\n\r\nWhat has been written so far stays "
                                        "on the disc in a session that is not finished."),
                         QStringLiteral("Confirm"), TMsgIcon::Warning))
        StopBurn();
}

TTask<QString> TMainLogic::StoppedBurnText() {
    const int64_t Written = Burner1.BytesWritten.load();
    const QString Done =
        SectorsText(Written / 2048) + QStringLiteral(" of ") + SectorsText(Burner1.GetImageSize());
    // What the disc holds now, as the drive tells it.  On media written in
    // sequence a stop leaves either an unfinished session or nothing new;
    // media overwritten in place may have changed without a session to show.
    bool Known = false, Unfinished = false;
    uint16_t Complete = 0;
    int Medium = 0;
    QString Why;
    co_await Step([&] {
        Known = Burner1.ReadDiscInformation();
        Why = QString::fromStdString(Burner1.LastError);
        Unfinished = Known && Burner1.LastSessionUnfinished();
        Complete = Unfinished ? Burner1.SessionsOnDisc() : 0;
        Medium = Burner1.DiscType();
    });
    const bool InPlace = IsOverwritable(static_cast<uint8_t>(Medium));
    co_await ReadDiskSize(QString::fromStdString(Burner1.DeviceID));
    if (!Known)
        co_return QStringLiteral("The burn was stopped after ") + Done +
            QStringLiteral(".\r\n\r\nThe drive does not tell yet what the disc holds (") + Why +
            QStringLiteral("). Its last session may be unfinished: the next burn checks the "
                           "disc and offers to close such a session.");
    if (Unfinished) {
        QString Text = QStringLiteral("The burn was stopped after ") + Done +
                       QStringLiteral(".\r\n\r\nThe disc's last session is unfinished: what was "
                                      "written of it cannot be read, and the disc cannot be "
                                      "continued until that session is closed.");
        if (Complete == 1)
            Text += QStringLiteral(" The complete session before it is as it was.");
        else if (Complete > 1)
            Text += QStringLiteral(" The %1 complete sessions before it are as they were.")
                        .arg(Complete);
        co_return Text + QStringLiteral("\r\n\r\nThe next burn offers to close the unfinished "
                                        "session; a rewritable disc can be erased instead.");
    }
    if (Written == 0 || !InPlace)
        co_return QStringLiteral("The burn was stopped before anything was written: the disc is as "
                                 "it was.");
    // A rewritable disc's new session lies after its volume, which takes
    // it in only when the burn's last write has made it the current one.
    co_return QStringLiteral("The burn was stopped after ") + Done +
        QStringLiteral(".\r\n\r\nThe new session was written after what the disc holds and "
                       "never became part of it: the disc is as it was.");
}

void TMainLogic::OnFinalizingTrack() {
    DebugOut(QStringLiteral("Finalising track"));
    View.LabInfo = QStringLiteral("Finalising track - may take 15-20 minutes on DVD");
    Changed();
}

void TMainLogic::OnWriteDone(const QString &Error) {
    // The completion is a job of its own, after whatever job started the
    // burn (a burn that cannot start ends before its starter has).
    StartJobAfter(QStringLiteral("WriteDone"), [this, Error] { return WriteDone(Error); });
}

TTask<> TMainLogic::WriteDone(QString Error) {
    // The burn thread raised the end as its last act: let it end before the
    // drive is used from here.
    if (BurnJob_) BurnJob_->Join();
    Burner1.WaitForBurn();
    Burning_ = false;
    const TBurnVerification Verified = BurnJob_ ? BurnJob_->Verification() : TBurnVerification{};
    // The last figure of the read-back, which the timer may not have seen.
    if (Verified.Ran) LogVerifyProgress(BurnJob_->VerifyProgress());
    // A stop that met the read-back of a written session stops only that:
    // the session is whole.
    const bool Stopped = StopAsked_ && !(Error.isEmpty() && Verified.Asked);
    StopAsked_ = false;
    View.CancelEnabled = false;
    View.LabSpeed.clear();
    EndBurn(Error.isEmpty() ? TBurnEnd::Written : TBurnEnd::Failed, Error);
    if (Error.isEmpty()) LastBurn.Verification = Verified;
    emit BurnEnded(Error);
    const bool VerifyFailed = Error.isEmpty() && Verified.FailedAny();
    const QString VerifyText = Error.isEmpty() ? VerificationText(Verified) : QString();
    // Every file that failed goes to the run log, however many.
    const QString VerifyLog =
        Error.isEmpty() ? VerificationText(Verified, static_cast<int>(Verified.Failed.size()))
                        : QString();
    QString Outcome = !Error.isEmpty() ? QStringLiteral("Burn had errors ") + Error
                      : VerifyFailed   ? QStringLiteral("Session written, verification failed")
                                       : QStringLiteral("Burn completed");
    if (Error.isEmpty() && Verified.Passed())
        Outcome +=
            QStringLiteral(" - verified: %1 files read back and as written").arg(Verified.Verified);
    if (!VerifyLog.isEmpty()) Outcome += QStringLiteral("\r\n") + VerifyLog;
    if (Closing_) {
        // The window has gone: only the log learns the end.
        DebugOut(Outcome);
        co_return;
    }
    if (CloseWhenStopped_) {
        // Closing the window stopped the burn: now that it has ended, the
        // window closes.
        CloseWhenStopped_ = false;
        DebugOut(Outcome);
        Closing_ = true;
        Timer1.stop();
        RequestClose();
        Changed();
        co_return;
    }
    // 1.-3.
    LogDebug(QStringLiteral("--- Write done ---"));
    Timer1.stop();
    DebugOut(Outcome);
    Timer1Timer();
    Timer1.stop();
    View.DiskUsedVisible = false;
    // What was left out of the image, for the end message.
    const QString LeftOutList = LeftOutText();
    const QString LeftOutPart =
        LeftOutList.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + LeftOutList;
    // 4.
    if (Stopped) {
        const QString Text = co_await StoppedBurnText() + LeftOutPart;
        Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Warning, TMsgButton::Ok);
        LogDebug(Text);
    } else if (!Error.isEmpty()) {
        const QString Text = QStringLiteral("Burn had errors - error code was ") + Error;
        Dialogs.MessageBox(Text + LeftOutPart, QStringLiteral("Error"), TMsgIcon::Error,
                           TMsgButton::Ok);
        LogDebug(Text);
    } else if (VerifyFailed) {
        // Never a plain completion: the disc does not hold what was meant.
        const QString Text = QStringLiteral("The session was written, but verification "
                                            "failed.\r\n\r\n") +
                             VerifyText;
        Dialogs.MessageBox(Text + LeftOutPart, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
    }
    // 5.
    View.LabInfo =
        !Error.isEmpty() ? QStringLiteral("Burn failed.  Disk will now be re-read. Please wait.")
        : VerifyFailed
            ? QStringLiteral("Verification failed.  Disk will now be re-read. Please wait.")
            : QStringLiteral("Burn completed.  Disk will now be re-read. Please wait.");
    LogDebug(View.LabInfo);
    Changed();
    // 6., 7. The history.
    co_await LoadDatabaseSettings();
    if (Hooks.LogBurnToHistory) Hooks.LogBurnToHistory(Error);
    // 8.
    View.PHBuf.SetPosition(0);
    View.PBBuf.SetPosition(0);
    View.PBCD.SetRange(0, 200);
    View.PBCD.SetPosition(0);
    if (Stopped) {
        // The user stopped the burn: the disc is left as the stop left it
        // (nothing is closed or ejected) and the program goes on.  A backup
        // run stopped so is over; the next burn is the window's own.
        State.BackupMode = false;
        State.NewBackupDisc = false;
        State.BackupProjectPath.clear();
        View.LabInfo = QStringLiteral("Burn stopped");
        View.ToolBarEnabled = true;
        EnableMainMenu(true);
        View.Busy = false;
        LogDebug(QStringLiteral("--- Write done ---"));
        Changed();
        co_return;
    }
    // 9. A DVD finishes its session in the background: wait until the drive
    // accepts the close, within a bound.  The waits are timers.
    if (State.DiscTypeText.startsWith(QLatin1String("DVD"))) {
        LogDebug(QStringLiteral("DVD completion"));
        Burner1.DoDebug = false;
        View.LabInfo = QStringLiteral("Waiting for burner to complete tasks");
        Changed();
        QElapsedTimer Waited;
        Waited.start();
        for (;;) {
            std::string CloseError;
            if (co_await Step([&] {
                    const bool Closed = Burner1.CloseTrack(false, true);
                    CloseError = Burner1.LastError;
                    return Closed;
                }))
                break;
            if (CloseError.find("OPERATION IN PROGRESS") == std::string::npos) break;
            if (Waited.elapsed() >= CompletionLimitMs) {
                const QString Minutes = QString::number(CompletionLimitMs / 60000);
                const QString Text =
                    QStringLiteral("The drive has not finished closing the session after ") +
                    Minutes +
                    QStringLiteral(" minutes.\r\nThe disc may not be readable until the drive has "
                                   "finished.");
                DebugOut(QStringLiteral(">>> DVD SESSION CLOSE NOT CONFIRMED AFTER ") + Minutes +
                         QStringLiteral(" MINUTES [") + QString::fromStdString(CloseError) +
                         QLatin1Char(']'));
                Dialogs.MessageBox(Text, MainCaption, TMsgIcon::Warning, TMsgButton::Ok);
                break;
            }
            for (int I = 0; I < 20; ++I) {
                Changed();
                co_await Jobs_.Pause(CompletionPauseMs);
                AdvanceProgressTick();
            }
        }
    }
    // 10.
    if (!State.BackupProjectPath.isEmpty() && Prefs.CBEject)
        co_await Step([this] {
            Burner1.LoadMedium(true);
            Burner1.LoadMedium(false);
        });
    // 11. After a burn the program ends.
    State.ExitWhenDone = true;
    // 12. Only a burn that ended without an error is completed; the files
    // it left out are listed with it.
    if (!State.BackupMode) {
        LogDebug(QStringLiteral("Archive completed"));
        if (Error.isEmpty() && !VerifyFailed) {
            // A read-back that proved every file leaves the message as it
            // is (the run log says so); a stopped one is said.
            QString Text = QStringLiteral("Burn completed") + LeftOutPart;
            if (!VerifyText.isEmpty()) Text += QStringLiteral("\r\n\r\n") + VerifyText;
            Dialogs.MessageBox(Text, MainCaption,
                               Verified.Cancelled ? TMsgIcon::Warning : TMsgIcon::Information,
                               TMsgButton::Ok);
        }
    }
    // 13.
    View.ToolBarEnabled = true;
    EnableMainMenu(true);
    // 14.
    if (!State.BackupMode) {
        LogDebug(QStringLiteral("Exit archive"));
        if (Prefs.CBEject) co_await Step([this] { Burner1.LoadMedium(true); });
    }
    // 15.
    State.CloseRequested = true;
    View.LabInfo = QStringLiteral("QuarnelBurn! closing - please wait");
    LogDebug(View.LabInfo);
    Timer1.setInterval(1);
    Timer1.start();
    // 16.
    LogDebug(QStringLiteral("--- Write done ---"));
    Changed();
}

} // namespace qb

#include "HistoryLog.h"

#include "HistoryJournal.h"
#include "ImageFolders.h"
#include "LocalNames.h"
#include "ProgramFolder.h"

#include <QFileInfo>

namespace qb {

namespace {

const QString CrLf = QStringLiteral("\r\n");

THistoryRow CommonRow(const THistoryBurn &Burn) {
    THistoryRow R;
    R.BackupDate = Burn.State.BackupDate;
    R.TestWrite = Burn.TestWrite ? QStringLiteral("Y") : QStringLiteral("N");
    R.ProjectName = HistoryProjectName(Burn.State.BackupProjectPath);
    R.SessionNo = Burn.State.SessionNumber;
    R.DiskId = Burn.State.BackupDiscId;
    return R;
}

void Say(THistoryContext &Ctx, const QString &Text) {
    if (Ctx.Log) Ctx.Log(Text);
}

void Info(THistoryContext &Ctx, const QString &Text) {
    if (Ctx.SetInfo) Ctx.SetInfo(Text);
}

void ErrorBox(THistoryContext &Ctx, const QString &Text) {
    Say(Ctx, Text);
    Ctx.Dialogs.Inform(Text, MainCaption, TMsgIcon::Error);
}

} // namespace

QString HistoryProjectName(const QString &BackupProjectPath) {
    return QFileInfo(BackupProjectPath).fileName();
}

QDateTime ToQDateTime(TDateTime Value, TLocalClock &Clock) {
    const TDateParts P = DecodeDateTime(Value);
    return Clock.Make(QDate(P.Year, P.Month, P.Day),
                      QTime(P.Hour, P.Minute, P.Second, P.Millisecond));
}

QDateTime ToQDateTime(TDateTime Value) {
    TLocalClock Clock;
    return ToQDateTime(Value, Clock);
}

TTask<bool> LoadDatabaseSettings(TSettingsStore &Settings, TMainState &State, ISecretStore *Secrets,
                                 std::function<void(const QString &)> Log) {
    const bool ShownStopPress = Settings.ReadBool(QStringLiteral("Shown stop press"), false);
    Settings.WriteBool(QStringLiteral("Shown stop press"), true);

    State.SelectedDb = Settings.ReadString(QStringLiteral("Selected Db"));
    if (State.SelectedDb.isEmpty()) {
        // Failures here are silent: the next start tries again.
        TSqlHistoryStore Store(Settings);
        if (Store.AddDefaultDatabase(DefaultDatabaseName, ProgramFolderPath()))
            Settings.WriteString(QStringLiteral("Selected Db"), DefaultDatabaseName);
    }

    State.DbUserName = Settings.ReadString(QStringLiteral("User name"));
    State.DbPassword = co_await TakeHistoryPassword(Settings, Secrets, State.DbUserName, Log);
    co_return ShownStopPress;
}

void LogWrittenFiles(IHistoryAppender &Appender, const std::vector<TLaidOutFile> &Files,
                     THistoryBurn &Burn, THistoryLogCounts &Counts) {
    if (Burn.State.SessionNumber == 0) Burn.State.SessionNumber = 1;
    THistoryRow R = CommonRow(Burn);
    R.RejectedFile = QStringLiteral("N");
    TLocalClock Clock;
    std::string_view Folder; // the folder of the previous row, as its bytes
    for (const TLaidOutFile &F : Files) {
        if (F.Tag != ProjectFileTag || F.Imported) continue;
        // The row names the local file the image read, in the text the
        // project had for it; a name that is not all UTF-8 is recorded with
        // its bytes read as Latin-1, as the image carries it (LocalNames.h).
        const std::string_view Source = F.SourcePath;
        const size_t Cut = Source.rfind('/');
        const std::string_view Dir = Source.substr(0, Cut + 1);
        // The files of one folder share their folder's text.
        if (Dir != Folder) {
            Folder = Dir;
            R.FilePath = CarriedName(LocalNameText(Dir.data(), qsizetype(Dir.size())));
        }
        const std::string_view Name = Source.substr(Cut + 1);
        R.FileName = CarriedName(LocalNameText(Name.data(), qsizetype(Name.size())));
        R.FileSize = F.Size;
        R.FileDate = ToQDateTime(F.DateTime, Clock);
        // A name too long for Joliet is written whole in Rock Ridge only:
        // the history says under which name other readers see it.
        R.Reason = F.Shortened.empty()
                       ? QString()
                       : QStringLiteral("its name is shortened to \"%1\" for Joliet and ISO 9660 "
                                        "readers; Rock Ridge keeps it whole")
                             .arg(QString::fromStdString(F.Shortened));
        Appender.Append(R);
        ++Counts.Written;
    }
}

void LogRejectedFiles(IHistoryAppender &Appender, THistoryBurn &Burn, THistoryLogCounts &Counts) {
    const TMainState &S = Burn.State;
    for (const TRejected &Left : S.Rejected) {
        THistoryRow R = CommonRow(Burn);
        R.FileSize = 0;
        R.RejectedFile = QStringLiteral("Y");
        R.FilePath = Left.Folder;
        // The folder marker reads as it always has; names keep their case.
        R.FileName = Left.Name == RejectedPathMarker ? Left.Name.toUpper() : Left.Name;
        R.Reason = Left.Reason;
        Appender.Append(R);
        ++Counts.Rejects;
    }
}

QList<THistoryVerifyRow> VerifyRows(const THistoryBurn &Burn) {
    QList<THistoryVerifyRow> Out;
    const TBurnVerification *V = Burn.Verification;
    if (!V || !V->Asked || !Burn.BurnError.isEmpty() || Burn.TestWrite) return Out;
    if (!V->Ran && V->Error.empty()) return Out; // stopped before a file was read
    const THistoryRow Common = CommonRow(Burn);
    THistoryVerifyRow R;
    R.DiskId = Common.DiskId;
    R.SessionNo = Common.SessionNo;
    R.BackupDate = Common.BackupDate;
    R.Verified =
        V->Finished.time_since_epoch().count() != 0
            ? QDateTime::fromSecsSinceEpoch(
                  std::chrono::duration_cast<std::chrono::seconds>(V->Finished.time_since_epoch())
                      .count())
            : QDateTime::currentDateTime();
    R.FilesChecked = static_cast<int>(V->Files - V->NotChecked);
    R.FilesFailed = static_cast<int>(V->Failed.size());
    if (!V->Error.empty()) {
        // The session could not be read at all: not one file is proved.
        R.FilesChecked = 0;
        R.FilesFailed = static_cast<int>(V->Files);
        R.Failure = QStringLiteral("the session could not be read back: ") +
                    QString::fromStdString(V->Error);
        Out << R;
        return Out;
    }
    if (V->Failed.empty()) {
        Out << R;
        return Out;
    }
    for (const TVerifyFailure &F : V->Failed) {
        THistoryVerifyRow Row = R;
        const std::string &Path = F.SourcePath.empty() ? F.Path : F.SourcePath;
        Row.FailedPath = LocalNameText(Path.data(), qsizetype(Path.size()));
        Row.Failure = QString::fromStdString(VerifyFailureText(F));
        Out << Row;
    }
    return Out;
}

namespace {

// Gathers the rows of a burn before any goes to the database: what the
// database does not take is kept in the journal.
class TRowList : public IHistoryAppender {
public:
    void Append(const THistoryRow &Row) override { Rows << Row; }
    THistoryStatus
    Commit(const std::function<void(const THistoryRow &, const QString &)> &) override {
        return {};
    }
    QStringList Cuts() const override { return {}; }
    QStringList Notes() const override { return {}; }
    // The burn's disc goes to the database's appender itself.
    void AddDisc(const QString &, const QString &) override {}
    void AddVerification(const THistoryVerifyRow &Row) override { Verify << Row; }
    QList<THistoryRow> Rows;
    QList<THistoryVerifyRow> Verify;
};

// What the run log says of the history's indexes: searches that will
// read the whole table, and why.
void SayIndexes(IHistoryStore &Store, THistoryContext &Ctx) {
    const THistoryIndexPlan Plan = Store.IndexPlan();
    if (!Plan.ScanNote.isEmpty()) Say(Ctx, Plan.ScanNote);
    if (!Plan.Missing.isEmpty())
        Say(Ctx, QStringLiteral("The history %1 lacks the search indexes %2: searches read the "
                                "whole table until Database setup or Find file makes them (a "
                                "one-time step when either opens the history)")
                     .arg(Store.DatabaseName(), Plan.Missing.join(QStringLiteral(", "))));
}

QString RowsText(qsizetype N) {
    return N == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(N);
}

// Keeps Rows in the journal; the sentence for the user says where they are,
// or that they could not be kept.
QString KeepInJournal(const QList<THistoryRow> &Rows, const QString &Reason, THistoryBurn &Burn,
                      THistoryOutcome &Out, const QList<THistoryVerifyRow> &Verify = {}) {
    const TMainState &S = Burn.State;
    QString Why;
    bool Kept = false;
    QString Path;
    if (S.ProgramFolder.isEmpty()) {
        Why = QStringLiteral("no program folder to keep them in");
    } else {
        THistoryJournal Journal(S.ProgramFolder, S.SelectedDb);
        Path = Journal.Path();
        Kept = Journal.Add(Rows, Reason, &Why, Verify);
    }
    if (Kept) {
        Out.Kept += int(Rows.size());
        return QStringLiteral("%1 of this burn %2 kept in %3 and will be written by the next "
                              "backup run that can.")
            .arg(RowsText(Rows.size()),
                 Rows.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"), Path);
    }
    Out.Lost += int(Rows.size());
    QString Text = QStringLiteral("%1 of this burn could not be kept either (%2).")
                       .arg(RowsText(Rows.size()), Why);
    if (Burn.BurnError.isEmpty())
        Text += QStringLiteral(" The next backup run reads the files this session wrote back from "
                               "the disc into the history; what it left out stays unrecorded.");
    return Text;
}

} // namespace

THistoryOutcome LogBurnToHistory(IHistoryStore &Store, THistoryBurn &Burn, THistoryContext &Ctx) {
    THistoryOutcome Out;
    TMainState &S = Burn.State;
    if (S.BackupProjectPath.isEmpty() || S.SelectedDb.isEmpty() || !Burn.LogToDatabase) return Out;
    Out.Attempted = true;

    const QString Updating = QStringLiteral("Updating database - please wait");
    Info(Ctx, Updating);
    Say(Ctx, Updating);

    // One box per cause: when the database cannot be opened, or the table
    // not written, the steps after it could only fail again.  The box is
    // shown once the rows are safe, so that it can say where they are.
    QString Failure; // the box's text
    QString Cause;   // the same on one line
    std::unique_ptr<IHistoryAppender> Appender;
    if (THistoryStatus O = Store.Open(S.SelectedDb, S.DbUserName, S.DbPassword); !O) {
        Failure = QStringLiteral("Failed to open database ") + S.SelectedDb + CrLf +
                  QStringLiteral("Error was - ") + O.Error;
        Cause =
            QStringLiteral("the database %1 could not be opened (%2)").arg(S.SelectedDb, O.Error);
    } else {
        // Rows kept by earlier runs go first, in their own transaction, so
        // that this burn's rows do not depend on them.
        if (!S.ProgramFolder.isEmpty()) {
            THistoryJournal Journal(S.ProgramFolder, S.SelectedDb);
            ReplayHistoryJournal(Store, Journal, Ctx.Log);
        }
        SayIndexes(Store, Ctx);
        if (THistoryStatus A = Store.BeginAppend(&Appender); !A) {
            Failure = QStringLiteral("Failed to open SQL statement \r\n") +
                      QStringLiteral("Error was - ") + A.Error;
            Cause = QStringLiteral("the table BACKHIST of %1 could not be opened (%2)")
                        .arg(S.SelectedDb, A.Error);
            Appender.reset();
        }
    }

    // A session with a catalog is logged with the date the catalog holds;
    // the next burn gets its own.
    S.BackupDate = S.CatalogRunDate.isValid() ? S.CatalogRunDate : QDateTime::currentDateTime();
    S.CatalogRunDate = QDateTime();
    THistoryLogCounts Counts;
    TRowList Rows;
    if (!Burn.BurnError.isEmpty()) {
        Say(Ctx, QStringLiteral("Burn had errors - no file is logged as backed up"));
    } else {
        Say(Ctx, QStringLiteral("Logging"));
        LogWrittenFiles(Rows, Burn.Files ? *Burn.Files : Burn.Burner.BurnedFiles(), Burn, Counts);
    }
    LogRejectedFiles(Rows, Burn, Counts);
    for (const THistoryVerifyRow &V : VerifyRows(Burn))
        Rows.AddVerification(V);

    QList<THistoryRow> Refused;
    QString RefusedWhy;
    if (Appender) {
        // A prepared disc logs no rows, yet it is this machine's.
        if (!Burn.TestWrite && Burn.BurnError.isEmpty())
            Appender->AddDisc(S.BackupDiscId, HistoryProjectName(S.BackupProjectPath));
        for (const THistoryRow &R : std::as_const(Rows.Rows))
            Appender->Append(R);
        for (const THistoryVerifyRow &V : std::as_const(Rows.Verify))
            Appender->AddVerification(V);
        // The first refusals are each shown; a burn of many thousand files
        // must not ask for as many clicks: the rest are summed up in the
        // run log.
        constexpr int RefusalsShown = 3;
        const THistoryStatus C = Appender->Commit([&](const THistoryRow &R, const QString &Error) {
            Refused << R;
            if (RefusedWhy.isEmpty()) RefusedWhy = Error;
            if (Refused.size() > RefusalsShown) return;
            QString Text;
            if (R.RejectedFile == QLatin1String("Y"))
                Text = QStringLiteral("Datbase error while writing rejects - \r\n\r\n") + Error +
                       QStringLiteral(".\r\n\r\n") + QStringLiteral("On file - ") + R.FilePath +
                       QLatin1Char('/') + R.FileName;
            else
                Text = QStringLiteral("Database error - \r\n\r\n") + Error +
                       QStringLiteral(".\r\n\r\n") + QStringLiteral("On file - ") + R.FilePath +
                       R.FileName;
            Say(Ctx, Text);
            Ctx.Dialogs.Inform(Text, MainCaption, TMsgIcon::Warning);
        });
        if (Refused.size() > RefusalsShown)
            Say(Ctx, QStringLiteral("%1 more rows refused by the database")
                         .arg(Refused.size() - RefusalsShown));
        for (const QString &Cut : Appender->Cuts())
            Say(Ctx, QStringLiteral("History value cut: ") + Cut);
        for (const QString &Note : Appender->Notes())
            Say(Ctx, Note);
        if (!C) {
            Failure = QStringLiteral("Failed to log to database ") + S.SelectedDb + CrLf +
                      QStringLiteral("Error was - ") + C.Error;
            Cause = QStringLiteral("the rows could not be written to the database %1 (%2)")
                        .arg(S.SelectedDb, C.Error);
            Refused.clear();
        } else {
            Say(Ctx, QStringLiteral("Logged %1 files and %2 rejects (%3 refused) in %4")
                         .arg(Counts.Written)
                         .arg(Counts.Rejects)
                         .arg(Refused.size())
                         .arg(S.SelectedDb));
        }
    }

    if (!Failure.isEmpty() && Rows.Rows.isEmpty() && Rows.Verify.isEmpty()) {
        // Nothing to record was lost.
        ErrorBox(Ctx, Failure);
    } else if (!Failure.isEmpty()) {
        // Nothing of this burn reached the history.
        Out.Complete = false;
        const QString Where = KeepInJournal(Rows.Rows, Cause, Burn, Out, Rows.Verify);
        ErrorBox(Ctx, Failure + CrLf + CrLf + Where);
        Out.Message =
            QStringLiteral("the history was not written: ") + Cause + QStringLiteral(". ") + Where;
    } else if (!Refused.isEmpty()) {
        Out.Complete = false;
        const QString Where = KeepInJournal(Refused, RefusedWhy, Burn, Out);
        Say(Ctx, Where);
        Out.Message = QStringLiteral("the database %1 refused %2 of %3 (%4). ")
                          .arg(S.SelectedDb, RowsText(Refused.size()), RowsText(Rows.Rows.size()),
                               RefusedWhy) +
                      Where;
    }
    if (!Out.Complete) Say(Ctx, QStringLiteral("History not complete: ") + Out.Message);

    Store.Close();
    Info(Ctx, QStringLiteral("Database updated.  Disk will now be re-read. Please wait."));
    return Out;
}

} // namespace qb

/*
 * Brings the backup history up to date: it writes the rows earlier runs kept in the journal, then
 * logs the files of any disc session the history has no written file of, read back from the disc
 * itself. ReadSessionWrites imports one session into an image of its own, and Collect walks that
 * tree for the files whose data lies in the session plus the empty files. The session's date comes
 * from its primary volume descriptor through VolumeCreationDate, or else from its newest file.
 * CatchUpHistory opens the store, replays the journal, asks the history for a file count per
 * session, and appends every repaired row in one commit, sending refused rows to the journal. The
 * IMainWindow overload runs it only with logging on and a database chosen.
 */
#include "HistoryRepair.h"

#include "DiscIdentity.h"
#include "HistoryJournal.h"
#include "HistoryLog.h"
#include "ImageExtract.h"
#include "LocalClock.h"
#include "MainLogic.h"
#include "RestoreTarget.h"
#include "SessionBrowser.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <array>
#include <cstring>
#include <functional>

namespace qb {

namespace {

// The CD data sector size, which is also the size of the one volume descriptor read at a time
// below.
constexpr uint32_t kSector = 2048;
// Files named one by one in the run log for each session; the rest counted.
constexpr int FilesNamed = 50;

// Example: 1 gives "1 file" and 3 gives "3 files".
QString Files(qsizetype N) {
    return N == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(N);
}

QString DateText(const QDateTime &D) {
    return D.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Any character that is not a digit gives -1, so a blank field fails instead of reading as 0.
// Example: "0042" gives 42, and " 042" gives -1.
int Digits(const uint8_t *P, int N) {
    int V = 0;
    for (int I = 0; I < N; ++I) {
        if (P[I] < '0' || P[I] > '9') return -1;
        V = V * 10 + (P[I] - '0');
    }
    return V;
}

// A session's entries, as values: the image tree is read again for the
// session before it, which frees the entries.
struct TEmptyFile {
    QString Key; // folder + name
    QDateTime Date;
};

// Walks the image tree from its root: the files whose data lies in
// [Start, End), and every empty file (an empty file has no data sector to
// tell its session by).
void Collect(const TIsoImage &Image, uint32_t Start, uint32_t End, QList<THistoryRow> *Written,
             QList<THistoryRow> *Empty) {
    // Folder always ends in "/", starting from the root "/". Only the root's identity folder is
    // skipped, compared without regard to case. Files of size 0 always go to Empty whatever the
    // range, and the rest go to Written only when their extent lies in [Start, End); a call with
    // Start and End both 0 therefore gathers only empty files.
    TLocalClock Clock;
    std::function<void(const TDEntry *, const QString &)> Walk = [&](const TDEntry *Dir,
                                                                     const QString &Folder) {
        for (const TFEntry *E = Dir->FirstEntry; E; E = E->Next) {
            if (E->Dir) {
                const QString Name = QString::fromStdString(E->LongName);
                // The disc's identity is no file of the project.
                if (Dir == Image.RootDir() && Name.compare(DiscIdFolder, Qt::CaseInsensitive) == 0)
                    continue;
                Walk(E->Dir, Folder + Name + QLatin1Char('/'));
                continue;
            }
            THistoryRow R;
            R.FilePath = Folder;
            R.FileName = QString::fromStdString(LocalName(E));
            R.FileSize = E->FileSize;
            R.FileDate = ToQDateTime(E->DateTime, Clock);
            if (E->FileSize == 0) {
                Empty->append(R);
                continue;
            }
            const uint32_t Extent = static_cast<uint32_t>(E->Extent);
            if (Extent >= Start && Extent < End) Written->append(R);
        }
    };
    if (Image.RootDir()) Walk(Image.RootDir(), QStringLiteral("/"));
}

// Uses the burner's last error text when it has one, and a fixed text otherwise.
QString ImportError(const TNCDBurner &B) {
    return B.LastError.empty() ? QStringLiteral("its directory could not be read")
                               : QString::fromStdString(B.LastError);
}

} // namespace

// Reads the creation date field of an ISO 9660 primary volume descriptor: sixteen digit characters
// (year, month, day, hour, minute, second, hundredths) followed by a signed offset byte. A year
// below 1980 or unreadable hundredths give no date, and any other field that gives -1 makes QDate
// or QTime invalid, which also gives none. An all-zero field reads as year 0 and gives none.
std::optional<QDateTime> VolumeCreationDate(const uint8_t *D) {
    const uint8_t *P = D + 813;
    const int Year = Digits(P, 4), Month = Digits(P + 4, 2), Day = Digits(P + 6, 2);
    const int Hour = Digits(P + 8, 2), Minute = Digits(P + 10, 2), Second = Digits(P + 12, 2);
    const int Hundredths = Digits(P + 14, 2);
    if (Year < 1980 || Hundredths < 0) return std::nullopt;
    const QDate Date(Year, Month, Day);
    const QTime Time(Hour, Minute, Second, Hundredths * 10);
    if (!Date.isValid() || !Time.isValid()) return std::nullopt;
    // The offset from GMT in 15-minute steps.  This program writes its local
    // time with none; a disc from elsewhere that gives one is converted.
    const int Offset = static_cast<int8_t>(P[16]);
    if (Offset == 0) return QDateTime(Date, Time);
    // The offset is multiplied by 900 seconds; for example, an offset of 4 is 3600 seconds ahead
    // of GMT, and the result is then turned into local time.
    return QDateTime(Date, Time, QTimeZone(Offset * 900)).toLocalTime();
}

TSessionWrites ReadSessionWrites(TNCDBurner &Burner, int Session, int FirstSession,
                                 int LastSession) {
    TSessionWrites W;
    W.Session = Session;
    // Read as a continuation reads it: what it carries is what is logged.
    // Into an image of its own: the burner's holds the project to burn.
    TIsoImage Image{TImageUse::Read};
    // The 1 to 127 check keeps the number inside the int8_t that ImportSession takes. A failed
    // import returns with Error set and no files.
    if (Session < 1 || Session > 127 ||
        !Burner.ImportSession(Image, static_cast<int8_t>(Session))) {
        W.Error = ImportError(Burner);
        return W;
    }
    // Start and the import report are read after a successful import, from what ImportSession left
    // on the burner.
    W.Start = Burner.ImportedStart;
    W.NotRecorded = Burner.ImportReport.PassedOverCount;
    W.Cut = Burner.ImportReport.Cut;
    // For the last session the range is open-ended. For an earlier one it ends at the next
    // session's first block, but only when that block lies past Start, so a bad answer widens the
    // range instead of emptying it. Example: Start 1000 with the next session at 5000 takes
    // extents 1000 to 4999.
    uint32_t End = UINT32_MAX;
    if (Session < LastSession)
        if (const auto Next = SessionFirstBlock(Burner, Session + 1); Next && *Next > W.Start)
            End = *Next;
    QList<THistoryRow> Empty;
    Collect(Image, W.Start, End, &W.Files, &Empty);

    // An empty file is this session's when the session before it did not
    // hold it with the same date.
    if (!Empty.isEmpty() && Session > FirstSession) {
        QList<THistoryRow> Before, EmptyBefore;
        // The tree is cleared before the earlier session is imported into it; the rows already
        // collected are values and are not affected.
        Image.ClearAll();
        if (Burner.ImportSession(Image, static_cast<int8_t>(Session - 1))) {
            // A range of 0 to 0 gathers only empty files, so Before stays empty.
            Collect(Image, 0, 0, &Before, &EmptyBefore);
            QHash<QString, QDateTime> Had;
            for (const THistoryRow &R : std::as_const(EmptyBefore))
                Had.insert(R.FilePath + R.FileName, R.FileDate);
            for (const THistoryRow &R : std::as_const(Empty)) {
                const auto It = Had.constFind(R.FilePath + R.FileName);
                if (It == Had.constEnd() || *It != R.FileDate) W.Files << R;
            }
            // Empty is cleared because the files that passed the filter are already in W.Files, so
            // the append after this block adds nothing twice.
            Empty.clear();
        }
    }
    W.Files << Empty;

    // The session's date: its volume's creation date where it records one.
    std::array<uint8_t, kSector> Pvd{};
    // Volume descriptors start at sector 16 of the session, and up to 21 are read. The loop stops
    // on a read failure, on a sector without "CD001", or at the set terminator (type 255), and
    // also at the first primary descriptor (type 1), whether or not that descriptor holds a valid
    // date.
    for (uint32_t S = W.Start + 16; S <= W.Start + 36; ++S) {
        if (!Burner.Read10(S, 1, Pvd.data(), kSector)) break;
        if (std::memcmp(Pvd.data() + 1, "CD001", 5) != 0 || Pvd[0] == 255) break;
        if (Pvd[0] != 1) continue;
        if (const auto D = VolumeCreationDate(Pvd.data())) {
            W.Date = *D;
            W.DateRecorded = true;
        }
        break;
    }
    // Without a recorded date, the newest file date is used. If there are no files or no valid
    // dates, the current time is used.
    if (!W.DateRecorded) {
        for (const THistoryRow &R : std::as_const(W.Files))
            if (!W.Date.isValid() || R.FileDate > W.Date) W.Date = R.FileDate;
        if (!W.Date.isValid()) W.Date = QDateTime::currentDateTime();
    }
    return W;
}

THistoryCatchUp CatchUpHistory(IHistoryStore &Store, TNCDBurner &Burner, const TMainState &State,
                               const QString &DiscId,
                               const std::function<void(const QString &)> &Log) {
    THistoryCatchUp Out;
    const auto Say = [&](const QString &T) {
        if (Log) Log(T);
    };
    std::optional<THistoryJournal> Journal;
    // The journal is used only when the program folder is known, and it is tied to the selected
    // database.
    if (!State.ProgramFolder.isEmpty()) Journal.emplace(State.ProgramFolder, State.SelectedDb);

    // When the store cannot be opened, Opened stays false and nothing is written. The problem text
    // adds how many journal rows are still waiting.
    if (THistoryStatus O = Store.Open(State.SelectedDb, State.DbUserName, State.DbPassword); !O) {
        Out.Problem = QStringLiteral("the history database %1 cannot be opened (%2)")
                          .arg(State.SelectedDb, O.Error);
        if (Journal)
            if (const int N = Journal->RowCount())
                Out.Problem +=
                    QStringLiteral("; %1 of earlier runs %2 kept in %3")
                        .arg(N == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(N),
                             N == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                             Journal->Path());
        Say(QStringLiteral("The history is not brought up to date: ") + Out.Problem);
        return Out;
    }
    Out.Opened = true;

    // 1. The journal.
    if (Journal) {
        // The journal is replayed before the sessions are compared. If the replay fails, the
        // failure goes into Problem, but the session check still runs.
        const TJournalReplay R = ReplayHistoryJournal(Store, *Journal, Say);
        Out.JournalWritten = R.Written;
        Out.JournalLeft = R.Left;
        if (!R.Ok)
            Out.Problem = QStringLiteral("%1 of earlier runs left in %2 (%3)")
                              .arg(R.Left == 1 ? QStringLiteral("1 row")
                                               : QStringLiteral("%1 rows").arg(R.Left),
                                   Journal->Path(), R.Error);
    }

    // 2. The sessions of the disc the history has no file of.
    const int First = std::max<int>(1, Burner.Disc.FirstSession);
    const int Last = Burner.Disc.LastSession;
    if (!DiscId.isEmpty() && Last >= First) {
        THistoryRows Logged;
        // Only written, non-test rows are counted, so a session that has only rejected or
        // test-write rows is treated as missing and read back.
        const THistorySql Sql{
            {QStringLiteral("SELECT SESSION_NO, COUNT(*) AS FILES"),
             QStringLiteral("FROM BACKHIST"),
             QStringLiteral("WHERE DISK_ID = :disc AND REJECTED_FILE = 'N' AND TEST_WRITE = 'N'"),
             QStringLiteral("GROUP BY SESSION_NO")},
            // As the table keeps it: cut to its field's 40 characters.
            {{QStringLiteral(":disc"), DiscId.left(40)}}};
        if (THistoryStatus Q = Store.RunQuery(Sql, &Logged); !Q) {
            const QString P =
                QStringLiteral("the history of %1 cannot be read (%2)").arg(DiscId, Q.Error);
            Say(QStringLiteral("The disc's sessions are not compared with the history: ") + P);
            if (Out.Problem.isEmpty()) Out.Problem = P;
        } else {
            QSet<int> Known;
            for (int I = 0; I < Logged.Count(); ++I)
                if (Logged.Value(I, QStringLiteral("FILES")).toLongLong() > 0)
                    Known.insert(Logged.Value(I, QStringLiteral("SESSION_NO")).toInt());
            QList<THistoryRow> Rows;
            const QString Project = HistoryProjectName(State.BackupProjectPath);
            // Each missing session is read back. A session that cannot be read is logged and
            // skipped, and one without files is skipped without counting as repaired.
            for (int S = First; S <= Last; ++S) {
                if (Known.contains(S)) continue;
                const TSessionWrites W = ReadSessionWrites(Burner, S, First, Last);
                if (!W.Error.isEmpty()) {
                    Say(QStringLiteral("Session %1 of %2 cannot be read to compare it with the "
                                       "history: %3")
                            .arg(S)
                            .arg(DiscId, W.Error));
                    continue;
                }
                if (W.Files.isEmpty()) continue;
                QString Line = QStringLiteral("History repaired: session %1 of %2, written %3, "
                                              "holds %4 that the history lacked; logged from "
                                              "the disc with the session's date")
                                   .arg(S)
                                   .arg(DiscId, DateText(W.Date), Files(W.Files.size()));
                if (!W.DateRecorded)
                    Line += QStringLiteral(" (the disc records none: the date of its newest file)");
                Say(Line);
                if (W.NotRecorded)
                    Say(QStringLiteral("  %1 of its directory %2 no data on the disc (a burn "
                                       "cut short): not logged")
                            .arg(Files(W.NotRecorded), W.NotRecorded == 1
                                                           ? QStringLiteral("has")
                                                           : QStringLiteral("have")));
                if (W.Cut)
                    Say(QStringLiteral("  its directory could not be read to the end: what lies "
                                       "beyond is not logged"));
                // Example: a session of 120 files names the first 50 in the log, then "... and 70
                // more". Every file is logged with the session's date, the disc identity, the
                // session number and the project name.
                for (int I = 0; I < W.Files.size(); ++I) {
                    THistoryRow R = W.Files[I];
                    if (I < FilesNamed) Say(QStringLiteral("  ") + R.FilePath + R.FileName);
                    R.BackupDate = W.Date;
                    R.TestWrite = QStringLiteral("N");
                    R.RejectedFile = QStringLiteral("N");
                    R.DiskId = DiscId;
                    R.SessionNo = S;
                    R.ProjectName = Project;
                    Rows << R;
                }
                if (W.Files.size() > FilesNamed)
                    Say(QStringLiteral("  ... and %1 more").arg(W.Files.size() - FilesNamed));
                ++Out.SessionsRepaired;
            }
            // The rows of all repaired sessions share one appender and one commit.
            if (!Rows.isEmpty()) {
                std::unique_ptr<IHistoryAppender> Appender;
                THistoryStatus A = Store.BeginAppend(&Appender);
                QList<THistoryRow> Refused;
                QString Why;
                if (A) {
                    for (const THistoryRow &R : std::as_const(Rows))
                        Appender->Append(R);
                    A = Appender->Commit([&](const THistoryRow &R, const QString &E) {
                        Refused << R;
                        if (Why.isEmpty()) Why = E;
                    });
                    for (const QString &N : Appender->Notes())
                        Say(N);
                }
                if (!A) {
                    // The disc still holds them: the next run tries again.
                    Out.SessionsRepaired = 0;
                    const QString P = QStringLiteral("the files read back from the disc could "
                                                     "not be logged (%1)")
                                          .arg(A.Error);
                    Say(QStringLiteral("History not repaired: ") + P);
                    if (Out.Problem.isEmpty()) Out.Problem = P;
                } else {
                    // Why holds only the first refusal's text, and the journal keeps the refused
                    // rows under that one reason.
                    Out.FilesLogged = int(Rows.size() - Refused.size());
                    if (!Refused.isEmpty()) {
                        // Their sessions now have rows: only the journal
                        // brings the refused ones back.
                        QString Kept;
                        // Add is called only when a journal exists. If it is not, or if Add fails,
                        // the log says the rows were not kept, followed by Kept.
                        const bool Ok = Journal && Journal->Add(Refused, Why, &Kept);
                        Say(QStringLiteral("%1 read back from the disc refused by the database "
                                           "(%2); %3")
                                .arg(Files(Refused.size()), Why,
                                     Ok ? QStringLiteral("kept in ") + Journal->Path()
                                        : QStringLiteral("not kept: ") + Kept));
                    }
                }
            }
        }
    }
    // Reached on every path after a successful open, so the store is closed whatever the
    // comparison found.
    Store.Close();
    return Out;
}

// With logging off or no database chosen, this returns a default outcome and touches nothing.
// OpenExistingOnly stops a missing database from being made here, and the log lines go to the
// window's report.
THistoryCatchUp CatchUpHistory(IMainWindow &Window, const QString &DiscId) {
    if (!Window.Preferences().CBLog || Window.Shared().SelectedDb.isEmpty()) return {};
    TSqlHistoryStore Store(Window.SettingsFile());
    Store.OpenExistingOnly = true;
    return CatchUpHistory(Store, Window.Burner(), Window.Shared(), DiscId,
                          [&Window](const QString &Line) { Window.Report(Line); });
}

} // namespace qb

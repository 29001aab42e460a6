/*
 * Turns the catalogs kept on each session of the disc in the drive into BACKHIST rows and adds the
 * ones the open history does not hold yet. RebuildHistoryFromDisc lists the sessions and finds
 * each catalog, first through the last session's tree and then through the session's own tree. It
 * converts the catalog with CatalogHistoryRows, counts the matching rows the store already holds
 * using keys built by RowKey, and appends only the surplus in one commit per session.
 * THistoryRebuildJob drives this in three steps: Confirm on the window thread, Run on the job
 * thread (after EnsureHistoryTable, on a connection of its own), then Report.
 */
#include "HistoryRebuild.h"

#include "DiscCheck.h"
#include "DiscIdentity.h"
#include "ImageFolders.h"

#include <QHash>

namespace qb {

namespace {

// The folder of a disc path without its trailing "/", "/" for the root.
QString FolderOf(const QString &Path) {
    // lastIndexOf gives -1 when there is no "/" and 0 when the only "/" leads the path, and both
    // cases give the root. Example: "/a/b.txt" cuts at 2 and gives "/a", while "/b.txt" cuts at 0
    // and gives "/".
    const qsizetype Cut = Path.lastIndexOf(QLatin1Char('/'));
    return Cut <= 0 ? QStringLiteral("/") : Path.left(Cut);
}

// With no "/" at all, lastIndexOf is -1, so the mid starts at 0 and the whole path is the name.
// "/a/b.txt" gives "b.txt".
QString NameOf(const QString &Path) {
    return Path.mid(Path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What tells two rows of one session apart, with the texts as the table
// holds them (an old table cuts them to its widths).
QString RowKey(const QString &Rejected, const QString &Path, const QString &Name,
               const QMap<QString, int> &Widths) {
    // The width comes from Widths by column name. A width of 0, or a column missing from Widths,
    // leaves the text whole, so a store that reports no widths keys on full texts. Example: with
    // FILE_NAME at 8, "report2024.pdf" keys as "report20", the same as the cut text an old table
    // returns.
    auto Fit = [&](const QString &Field, const QString &Text) {
        const int W = Widths.value(Field, 0);
        return W > 0 && Text.size() > W ? Text.left(W) : Text;
    };
    // The NUL separators keep different splits of the same characters apart: path "/a" with name
    // "b" gives a different key from path "/ab" with an empty name.
    return Rejected + QChar(0) + Fit(QStringLiteral("FILE_PATH"), Path) + QChar(0) +
           Fit(QStringLiteral("FILE_NAME"), Name);
}

} // namespace

// Every row copies the header's run date (as local time), identity, session and project, and
// always has TEST_WRITE "N".
QList<THistoryRow> CatalogHistoryRows(const TCatalog &Catalog) {
    const TCatalogHeader &H = Catalog.Header;
    THistoryRow Common;
    Common.BackupDate = H.RunDate.toLocalTime();
    Common.TestWrite = QStringLiteral("N");
    Common.DiskId = H.Identity;
    Common.SessionNo = H.Session;
    Common.ProjectName = H.Project;
    QList<THistoryRow> Rows;
    Rows.reserve(Catalog.Files.size() + Catalog.LeftOut.size());
    // The disc's identity file is listed by the session that wrote it (it is
    // read back and checked like any file there), but it is the program's,
    // not the project's: no run logs a row for it.
    const QString IdentityFile = QStringLiteral("/backid/") + DiscIdFileName;
    // The root's folder "/" already ends in a slash and gets no second one, so "/x.txt" becomes
    // path "/" with name "x.txt", and "/a/x.txt" becomes "/a/" with "x.txt".
    for (const TCatalogFile &F : Catalog.Files) {
        if (F.Path == IdentityFile) continue;
        THistoryRow R = Common;
        R.RejectedFile = QStringLiteral("N");
        const QString Folder = FolderOf(F.Path);
        R.FilePath = Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
        R.FileName = NameOf(F.Path);
        R.FileSize = F.Size;
        R.FileDate = F.Date.toLocalTime();
        Rows << R;
    }
    // Left-out rows have size 0 and no FILE_DATE. A folder keeps its own path without the trailing
    // "/" (though "/" alone stays "/") and takes the upper-cased marker as its name. A file takes
    // its folder, without a trailing "/", and its name.
    for (const TCatalogLeftOut &L : Catalog.LeftOut) {
        THistoryRow R = Common;
        R.RejectedFile = QStringLiteral("Y");
        R.FileSize = 0;
        if (L.Folder) {
            QString Path = L.Path;
            if (Path.size() > 1 && Path.endsWith(QLatin1Char('/'))) Path.chop(1);
            R.FilePath = Path;
            R.FileName = RejectedPathMarker.toUpper();
        } else {
            R.FilePath = FolderOf(L.Path);
            R.FileName = NameOf(L.Path);
        }
        R.Reason = L.Reason;
        Rows << R;
    }
    return Rows;
}

// Existence is checked again after the create, so a create that reports success but leaves no
// table still fails. Each step runs only while S is a success, so the first failing status is the
// one returned.
THistoryStatus EnsureHistoryTable(IHistoryStore &Store) {
    bool Exists = false;
    THistoryStatus S = Store.TableExists(HistoryTableName, &Exists);
    if (S && !Exists) S = Store.CreateHistoryTable();
    if (S) S = Store.TableExists(HistoryTableName, &Exists);
    if (S && !Exists) S = THistoryStatus::Failed(QStringLiteral("the table was not made"));
    return S;
}

THistoryRebuild
RebuildHistoryFromDisc(IHistoryStore &Store, TNCDBurner &Burner,
                       const std::function<void(const THistoryRebuildProgress &)> &Progress,
                       const std::atomic<bool> *Cancel) {
    THistoryRebuild Out;
    const TDiscSessions Disc = ListDiscSessions(Burner);
    // A drive that is not ready passes on its own error, and a ready disc without sessions gets a
    // text of its own. Both leave Sessions at 0, which HistoryRebuildSummary reports as "History
    // not rebuilt".
    if (!Disc.Ready || Disc.Sessions.empty()) {
        Out.Ok = false;
        Out.Error = Disc.Ready ? QStringLiteral("the disc holds no session") : Disc.Error;
        return Out;
    }
    QMap<QString, int> Widths;
    bool WideSize = true;
    // Only the SQL store reports column widths. For any other store Widths stays empty, so the
    // disk id and the row keys use full texts.
    if (auto *Sql = dynamic_cast<TSqlHistoryStore *>(&Store)) Sql->FieldWidths(&Widths, &WideSize);

    TDriveSectorReader Reader(Burner, Cancel);
    // The last session shows every earlier session's catalog; a session whose
    // catalog it does not show (a later session by another program left
    // backid/ out) is read itself.
    TIsoImage Last{TImageUse::Read};
    // The last session is imported once for the whole loop. If that import fails, LastRead is
    // false and every session falls back to importing its own tree.
    const bool LastRead = Burner.ImportSessionAt(Last, Disc.Sessions.back().Start,
                                                 Disc.Sessions.back().Number, Last.RootDir());
    const int Count = int(Disc.Sessions.size());
    for (int I = 0; I < Count; ++I) {
        // Cancel is checked only before a session starts, so a session that was begun is committed
        // whole and the rows of earlier sessions stay written.
        if (Cancel && Cancel->load()) {
            Out.Stopped = true;
            break;
        }
        const TDiscSession &S = Disc.Sessions[size_t(I)];
        // Progress is reported before the session is read, so the first call carries Index 0.
        if (Progress) Progress({S.Number, I, Count});
        ++Out.Sessions;
        TDiscCatalog Catalog;
        if (LastRead) Catalog = ReadDiscCatalog(Reader, Last, S.Number);
        if (!Catalog.Found) {
            TIsoImage Own{TImageUse::Read};
            if (Burner.ImportSessionAt(Own, S.Start, S.Number, Own.RootDir()))
                Catalog = ReadDiscCatalog(Reader, Own, S.Number);
        }
        if (!Catalog.Found) {
            Out.Notes << QStringLiteral("Session %1 has no catalog").arg(S.Number);
            continue;
        }
        if (!Catalog.Read) {
            Out.Notes << QStringLiteral("The catalog of session %1 cannot be used: %2")
                             .arg(S.Number)
                             .arg(Catalog.Read.Error);
            continue;
        }
        const TCatalog &Cat = Catalog.Read.Catalog;
        // A catalog that names a session other than the one it was found for is skipped. This
        // keeps its rows from being filed under the wrong session number.
        if (Cat.Header.Session != S.Number) {
            Out.Notes << QStringLiteral("backid/%1 names session %2: left out")
                             .arg(CatalogFileName(S.Number))
                             .arg(Cat.Header.Session);
            continue;
        }
        ++Out.Catalogs;

        // What the history already holds of this session.
        THistorySql Sql;
        Sql.Lines << QStringLiteral("SELECT REJECTED_FILE, FILE_PATH, FILE_NAME")
                  << QStringLiteral("FROM BACKHIST")
                  << QStringLiteral("WHERE DISK_ID = :disk AND SESSION_NO = :session");
        // The identity is cut to the table's DISK_ID width so the WHERE clause compares against
        // the text the table actually stored.
        const int DiskWidth = Widths.value(QStringLiteral("DISK_ID"), 0);
        Sql.Values << qMakePair(QStringLiteral(":disk"),
                                QVariant(DiskWidth > 0 ? Cat.Header.Identity.left(DiskWidth)
                                                       : Cat.Header.Identity))
                   << qMakePair(QStringLiteral(":session"), QVariant(Cat.Header.Session));
        THistoryRows Held;
        if (THistoryStatus Q = Store.RunQuery(Sql, &Held); !Q) {
            Out.Ok = false;
            Out.Error = QStringLiteral("the history cannot be read: ") + Q.Error;
            return Out;
        }
        // Keys are counted rather than just noted, so duplicates pair off one for one. Example: if
        // the history holds a key twice and the catalog yields it three times, two count as
        // present and the third is added.
        QHash<QString, int> Present;
        // REJECTED_FILE is trimmed so padding around the flag cannot make a stored row miss the
        // catalog's "Y" or "N".
        for (int R = 0; R < Held.Count(); ++R)
            ++Present[RowKey(Held.Value(R, QStringLiteral("REJECTED_FILE")).toString().trimmed(),
                             Held.Value(R, QStringLiteral("FILE_PATH")).toString(),
                             Held.Value(R, QStringLiteral("FILE_NAME")).toString(), Widths)];

        QList<THistoryRow> New;
        for (const THistoryRow &R : CatalogHistoryRows(Cat)) {
            // operator[] inserts 0 for a key the history lacks, so N is 0 and the row goes to New.
            int &N = Present[RowKey(R.RejectedFile, R.FilePath, R.FileName, Widths)];
            if (N > 0) {
                --N;
                ++Out.RowsPresent;
                continue;
            }
            New << R;
        }
        // A session whose rows are all present opens no appender and writes nothing.
        if (New.isEmpty()) continue;

        std::unique_ptr<IHistoryAppender> Appender;
        if (THistoryStatus A = Store.BeginAppend(&Appender); !A) {
            Out.Ok = false;
            Out.Error = QStringLiteral("the table BACKHIST cannot be written: ") + A.Error;
            return Out;
        }
        Appender->AddDisc(Cat.Header.Identity, Cat.Header.Project);
        for (const THistoryRow &R : std::as_const(New))
            Appender->Append(R);
        int Refused = 0;
        // Each refused row is counted and noted while the session's other rows are kept. A failing
        // Commit ends the rebuild, keeping the counts of the sessions already done.
        const THistoryStatus C = Appender->Commit([&](const THistoryRow &R, const QString &Why) {
            ++Refused;
            Out.Notes << QStringLiteral("Session %1: %2%3 refused: %4")
                             .arg(S.Number)
                             .arg(R.FilePath, R.FileName, Why);
        });
        if (!C) {
            Out.Ok = false;
            Out.Error = QStringLiteral("the rows of session %1 were not written: %2")
                            .arg(S.Number)
                            .arg(C.Error);
            return Out;
        }
        Out.RowsRefused += Refused;
        // Example: 10 new rows with 1 refused add 9 to RowsAdded and 1 to RowsRefused.
        Out.RowsAdded += int(New.size()) - Refused;
        for (const QString &Note : Appender->Notes())
            Out.Notes << Note;
    }
    return Out;
}

// A failure before any session was read gives only the error. Otherwise the counts follow,
// prefixed when stopped and followed by any refusals and error. Example: 3 sessions, 2 catalogs,
// 40 added and 5 present gives "3 sessions read, 2 catalogs: 40 rows added, 5 already in the
// history".
QString HistoryRebuildSummary(const THistoryRebuild &R) {
    if (!R.Ok && R.Sessions == 0) return QStringLiteral("History not rebuilt: ") + R.Error;
    QString Text = R.Stopped ? QStringLiteral("Rebuild stopped: ") : QString();
    Text += QStringLiteral("%1 sessions read, %2 catalogs: %3 rows added, %4 already in "
                           "the history")
                .arg(R.Sessions)
                .arg(R.Catalogs)
                .arg(R.RowsAdded)
                .arg(R.RowsPresent);
    if (R.RowsRefused > 0) Text += QStringLiteral(", %1 refused").arg(R.RowsRefused);
    if (!R.Ok) Text += QStringLiteral("; stopped: ") + R.Error;
    return Text;
}

bool THistoryRebuildJob::Confirm() {
    return Dialogs_.AskYesNo(
        QStringLiteral("Read the catalog of every backup session on the disc in the drive and "
                       "add its files to the history %1?\r\n\r\n"
                       "Files the history already holds are not added again.")
            .arg(Target_.Database),
        MainCaption, TMsgIcon::Question);
}

void THistoryRebuildJob::Run(
    const std::function<void(int Permille, const QString &Label)> &Progress,
    const std::atomic<bool> *Stop) {
    // The store is built on the job thread, so the connection it opens belongs to the thread that
    // uses it.
    TSettingsStore Settings(Target_.SettingsFile);
    TSqlHistoryStore Store(Settings);
    if (THistoryStatus O = Store.Open(Target_.Database, Target_.User, Target_.Password); !O) {
        // Result_ is reset so counts from an earlier rebuild are not shown alongside this error.
        Result_ = {};
        Result_.Ok = false;
        Result_.Error =
            QStringLiteral("the history %1 cannot be opened: %2").arg(Target_.Database, O.Error);
        return;
    }
    if (THistoryStatus T = EnsureHistoryTable(Store); !T) {
        Result_ = {};
        Result_.Ok = false;
        Result_.Error =
            QStringLiteral("the history %1 has no table BACKHIST and cannot get one: %2")
                .arg(Target_.Database, T.Error);
        return;
    }
    Result_ = RebuildHistoryFromDisc(
        Store, Burner_,
        [&Progress](const THistoryRebuildProgress &P) {
            // max(Count, 1) guards against division by zero. Example: Index 2 of Count 5 gives 400
            // permille with the label "(3 of 5)". Because each report comes before its session,
            // the last one is (Count-1)*1000/Count.
            if (Progress)
                Progress(P.Index * 1000 / std::max(P.Count, 1),
                         QStringLiteral("Reading the catalog of session %1 (%2 of %3)")
                             .arg(P.Session)
                             .arg(P.Index + 1)
                             .arg(P.Count));
        },
        Stop);
    // The connection is closed on the thread that opened it, after the rebuild whatever its
    // result.
    Store.Close();
}

void THistoryRebuildJob::Report() {
    QString Text = HistoryRebuildSummary(Result_) + '.';
    // Example: with 13 notes, the first ten are listed and "... and 3 more" follows. The icon is
    // Error whenever Ok is false, including after a stop with an error.
    constexpr int NotesShown = 10;
    for (int I = 0; I < Result_.Notes.size() && I < NotesShown; ++I)
        Text += QStringLiteral("\r\n") + Result_.Notes[I];
    if (Result_.Notes.size() > NotesShown)
        Text += QStringLiteral("\r\n... and %1 more").arg(Result_.Notes.size() - NotesShown);
    Dialogs_.Inform(Text, MainCaption, Result_.Ok ? TMsgIcon::Information : TMsgIcon::Error);
}

} // namespace qb

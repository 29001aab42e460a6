/*
 * Builds a session's three backid files as generated files of the image. AddSessionCatalog takes
 * the identity, session number, run date, project and left-out rows from the main state and passes
 * them to AddCatalogFiles. AddCatalogFiles drops the rows a catalog could not hold, checks the
 * header, and adds three generators that share one copy of that data. When the image writer
 * reaches a generator, it calls SessionCatalog to turn the laid-out files and the digests taken so
 * far into a catalog. From that catalog it renders the catalog text, the checksum list or the
 * README.
 */
#include "CatalogImage.h"

#include "HistoryLog.h"
#include "ImageFolders.h"
#include "IsoImage.h"
#include "MainLogic.h"
#include "MainState.h"

#include <memory>

namespace qb {

namespace {

// Every generator of a session shares what it is made from.
using TShared = std::shared_ptr<const TCatalogSession>;

// The length is passed explicitly, so every byte of Text is kept, a NUL included.
std::string Bytes(const QByteArray &Text) {
    return std::string(Text.constData(), size_t(Text.size()));
}

} // namespace

// Digests are looked up by the index into In.Files, so the loop counts over In.Files rather than
// over the files it appends.
TCatalog SessionCatalog(const TCatalogSession &Session, const TGeneratorInput &In) {
    TCatalog C;
    C.Header.Identity = Session.Identity;
    C.Header.Session = Session.Session;
    C.Header.RunDate = Session.RunDate;
    C.Header.Project = Session.Project;
    C.Header.StartSector = In.SessionStart;
    C.LeftOut = Session.LeftOut;
    TLocalClock Clock;
    C.Files.reserve(qsizetype(In.Files.size()));
    for (size_t I = 0; I < In.Files.size(); ++I) {
        const TLaidOutFile &F = In.Files[I];
        // The session's own files: not the earlier sessions', nor the lists
        // themselves.
        if (F.Imported || F.Generated) continue;
        TCatalogFile File;
        File.Path = QString::fromStdString(F.DiscPath);
        File.Size = F.Size;
        File.Date = ToQDateTime(F.DateTime, Clock);
        // The milliseconds are dropped because catalog dates carry whole seconds only.
        File.Date.setTime(
            QTime(File.Date.time().hour(), File.Date.time().minute(), File.Date.time().second()));
        // Where no digest is known for file I, Sha256 keeps the value the field starts with.
        if (In.Digests)
            if (const auto D = In.Digests->Of(I)) File.Sha256 = *D;
        File.FirstSector = F.FirstSector;
        // Each file this session laid out is recorded as a single extent starting at its first
        // sector.
        File.Extents = 1;
        C.Files.append(File);
    }
    return C;
}

// Numbering works as follows. An image file is always session 1. A backup uses the state's
// positive SessionNumber. Otherwise the number is the disc's last session plus one when a previous
// session exists, so a disc ending at session 3 gives 4, and 1 when none does.
QString AddSessionCatalog(TMainLogic &Logic, TDEntry *BackId) {
    TMainState &S = Logic.State;
    TNCDBurner &B = Logic.Burner1;
    TCatalogSession C;
    // The number the session takes on the disc, which the history records
    // for a backup too.
    if (S.ImageFileBuild)
        C.Session = 1;
    else if (S.BackupMode && S.SessionNumber > 0)
        C.Session = S.SessionNumber;
    else
        C.Session = Logic.HasPreviousSession() ? B.Disc.LastSession + 1 : 1;
    const QDateTime Now = QDateTime::currentDateTime();
    // The run date is cut to whole seconds here, so the date kept in CatalogRunDate equals the one
    // in the catalog's header.
    C.RunDate =
        QDateTime(Now.date(), QTime(Now.time().hour(), Now.time().minute(), Now.time().second()));
    if (S.BackupMode) {
        C.Identity = S.BackupDiscId;
        C.Project = HistoryProjectName(S.BackupProjectPath);
    } else {
        C.Identity = QString::fromStdString(B.IdVolume);
        C.Project = Logic.Project.Root() ? Logic.Project.Root()->Caption : QString();
    }
    C.LeftOut = CatalogLeftOut(S);
    const QString Why = AddCatalogFiles(B.Image(), BackId, C);
    // CatalogRunDate is set only when catalog.NNN is now in BackId as a generated file, that is,
    // when AddCatalogFiles put it there.
    if (B.FindFile(BackId, CatalogFileName(C.Session).toStdString()) &&
        B.FindFile(BackId, CatalogFileName(C.Session).toStdString())->Generator)
        S.CatalogRunDate = C.RunDate;
    return Why;
}

QList<TCatalogLeftOut> CatalogLeftOut(const TMainState &State) {
    QList<TCatalogLeftOut> Out;
    for (const TLeftOutEntry &E : LeftOutEntries(State)) {
        TCatalogLeftOut L;
        // A trailing "/" marks a folder. "/home/alice/tmp/" gives a folder row with path
        // "/home/alice/tmp", and "///" is cut back to "/" without becoming empty.
        L.Folder = E.Path.endsWith(QLatin1Char('/'));
        L.Path = E.Path;
        while (L.Path.size() > 1 && L.Path.endsWith(QLatin1Char('/')))
            L.Path.chop(1);
        // An empty reason would make CatalogProblem refuse the row, so a default reason takes its
        // place.
        L.Reason = E.Reason.isEmpty() ? QStringLiteral("left out") : E.Reason;
        Out.append(L);
    }
    return Out;
}

QString AddCatalogFiles(TIsoImage &Image, TDEntry *Dir, const TCatalogSession &Session) {
    if (!Dir) return QStringLiteral("the image has no backid folder");
    auto Kept = std::make_shared<TCatalogSession>(Session);
    Kept->RunDate.setTime(QTime(Session.RunDate.time().hour(), Session.RunDate.time().minute(),
                                Session.RunDate.time().second()));
    QStringList Dropped;
    // A row the catalog's reader would refuse (a relative path of a
    // project folder that has gone, say) would make the whole catalog
    // unreadable: it stays in the run log and the history only.
    QList<TCatalogLeftOut> Rows;
    // Each row is tested together with the rows already kept, so a path that repeats a kept row's
    // path is caught as well.
    for (const TCatalogLeftOut &L : std::as_const(Kept->LeftOut)) {
        TCatalog One;
        One.Header = {Kept->Identity, Kept->Session, Kept->RunDate, Kept->Project, 0};
        One.LeftOut = Rows;
        One.LeftOut.append(L);
        if (CatalogProblem(One).isEmpty())
            Rows.append(L);
        else
            Dropped << L.Path;
    }
    Kept->LeftOut = Rows;
    {
        // A header the reader would refuse, such as a session below 1 or a date out of range,
        // stops all three files.
        TCatalog Head;
        Head.Header = {Kept->Identity, Kept->Session, Kept->RunDate, Kept->Project, 0};
        if (const QString Problem = CatalogProblem(Head); !Problem.isEmpty())
            return QStringLiteral("no catalog is written: ") + Problem;
    }
    // The generators run later, during the burn or the image write, so they capture this shared
    // copy and not the caller's Session.
    const TShared Shared = Kept;
    // All three files get the same date.
    const TDateTime Date = Now();
    struct TFile {
        QString Name;
        TFileGenerator Make;
    };
    const TFile Files[] = {
        {CatalogFileName(Session.Session),
         [Shared](const TGeneratorInput &In) {
             return Bytes(CatalogText(SessionCatalog(*Shared, In)));
         }},
        {ChecksumListFileName(Session.Session),
         [Shared](const TGeneratorInput &In) {
             return Bytes(ChecksumListText(SessionCatalog(*Shared, In)));
         }},
        {CatalogReadmeName,
         [Shared](const TGeneratorInput &In) {
             TCatalogHeader H{Shared->Identity, Shared->Session, Shared->RunDate, Shared->Project,
                              In.SessionStart};
             return Bytes(ReadmeText(H));
         }},
    };
    // The loop returns at the first refusal, and the files after it are not tried.
    for (const TFile &F : Files)
        if (!Image.AddGeneratedFile(Dir, F.Name.toStdString(), Date,
                                    std::make_shared<const TFileGenerator>(F.Make)))
            return QStringLiteral("%1 could not go into the image: %2")
                .arg(F.Name, QString::fromStdString(Image.LastRefusal()));
    // Dropped rows are reported only after all three files went in, so this message does not mean
    // the catalog is missing.
    if (!Dropped.isEmpty())
        return QStringLiteral("the catalog leaves out these rows it cannot hold: ") +
               Dropped.join(QStringLiteral(", "));
    return QString();
}

} // namespace qb

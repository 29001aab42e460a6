/*
 * Checks a disc's sessions by reading them back. ListDiscSessions finds the sessions that have a
 * volume, and CheckDisc chooses all of them, one of them, or the last. For each chosen session,
 * CheckSession imports its directory and reads backid/catalog.NNN. With a catalog it verifies the
 * catalog's files against their digests; without one it reads every file that another session's
 * check has not already read. Damaged paths are then read in earlier unchecked sessions that carry
 * a catalog, and DamagedWithIntactCopies pairs each damaged file with its intact earlier copies.
 * DiscCheckReport, DiscCheckSummary and TDiscCheckJob turn the result into text, progress and a
 * message.
 */
#include "DiscCheck.h"

#include "SessionBrowser.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace qb {

namespace {

// A catalog larger than this is not one the program wrote.
constexpr uint64_t MaxCatalogBytes = 512ull << 20;

// The length is passed explicitly, so the whole std::string is decoded as UTF-8.
QString FromStd(const std::string &Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// The name as a mounted disc shows it: Rock Ridge's whole name where the
// disc has one, else the Joliet name without the dot the image gives a name
// without extension.
std::string ShownName(const TFEntry &E) {
    if (!E.RrName.empty()) return E.RrName;
    std::string Name = E.LongName;
    // The dot is dropped only when it is the name's only dot and its last character: "README."
    // becomes "README", while "a.b." and "." stay as they are.
    if (Name.size() > 1 && Name.back() == '.' && Name.find('.') == Name.size() - 1) Name.pop_back();
    return Name;
}

// The prefix starts empty, so paths come out as "/dir/file". Folders are descended into but are
// not listed themselves.
void AddFiles(const TDEntry *Dir, const std::string &Prefix, std::vector<TVerifyFile> &Out) {
    for (const TFEntry *E = Dir->FirstEntry; E; E = E->Next) {
        const std::string Path = Prefix + "/" + ShownName(*E);
        if (E->Dir) {
            AddFiles(E->Dir, Path, Out);
            continue;
        }
        TVerifyFile F;
        F.Path = Path;
        // A negative size is taken as 0, and a file of size 0 gets no extent, so nothing of it is
        // read.
        F.Size = uint64_t(std::max<int64_t>(E->FileSize, 0));
        if (F.Size > 0) F.Extents.push_back({uint32_t(E->Extent), F.Size});
        Out.push_back(std::move(F));
    }
}

// Failures are written in upper case so they stand out in the report. Any other value falls
// through to "not checked".
QString StatusText(TVerifyStatus S) {
    switch (S) {
    case TVerifyStatus::Verified:
        return QStringLiteral("verified");
    case TVerifyStatus::Readable:
        return QStringLiteral("readable");
    case TVerifyStatus::Differs:
        return QStringLiteral("DIFFERS");
    case TVerifyStatus::Unreadable:
        return QStringLiteral("UNREADABLE");
    case TVerifyStatus::NotChecked:
        break;
    }
    return QStringLiteral("not checked");
}

// For an unreadable file this reads, for example, "sector 1234 cannot be read: " followed by the
// detail. For a differing file it is the verifier's detail or a fixed sentence.
QString FailureDetail(const TFileVerdict &V) {
    if (V.Status == TVerifyStatus::Unreadable)
        return QStringLiteral("sector %1 cannot be read%2")
            .arg(V.BadLba)
            .arg(V.Detail.empty() ? QString() : QStringLiteral(": ") + FromStd(V.Detail));
    if (V.Status == TVerifyStatus::Differs)
        return V.Detail.empty() ? QStringLiteral("its data is not what was written")
                                : FromStd(V.Detail);
    return {};
}

// The session's counts from the verifier's.
void Count(TSessionCheck &S, const TVerifyReport &R) {
    // The counts are added, not assigned.
    S.Verified += int(R.Verified);
    S.Readable += int(R.Readable);
    S.Failed += int(R.Failed);
    S.NotChecked += int(R.NotChecked);
}

struct TSessionRun {
    TSessionCheck Check;
    std::optional<TCheckedSession> Checked;
};

// Reads one session: its catalog's files against their digests, or every
// file of its tree (Done: the places already read by another session's
// check, which are not read again).  Only: a set of paths to limit the
// catalog's files to (for looking up earlier copies).
TSessionRun CheckSession(TNCDBurner &Burner, TSectorReader &Reader, const TDiscSession &Session,
                         const TDiscCheckOptions &Options, QSet<QPair<uint32_t, uint64_t>> *Done,
                         const QSet<QString> *Only) {
    TSessionRun Run;
    TSessionCheck &C = Run.Check;
    C.Session = Session.Number;
    TIsoImage Image{TImageUse::Read};
    // When the directory cannot be imported, nothing is read. ImportError is never left empty,
    // which is how DiscCheckReport and Damage recognise this case.
    if (!Burner.ImportSessionAt(Image, Session.Start, Session.Number, Image.RootDir())) {
        C.ImportError = FromStd(Burner.LastError);
        if (C.ImportError.isEmpty()) C.ImportError = QStringLiteral("its directory cannot be read");
        return Run;
    }
    const std::vector<TVerifyFile> Directory = SessionDirectory(Image.RootDir());
    const TDiscCatalog Catalog = ReadDiscCatalog(Reader, Image, Session.Number);
    C.HasCatalog = Catalog.Found && bool(Catalog.Read);
    // A catalog that is found but unreadable, or whose header names another session (catalog.004
    // saying 3, for example), is not used. The session then falls through to reading every file.
    if (Catalog.Found && !Catalog.Read)
        C.CatalogProblem = QStringLiteral("backid/%1 cannot be used: %2")
                               .arg(CatalogFileName(Session.Number), Catalog.Read.Error);
    else if (C.HasCatalog && Catalog.Read.Catalog.Header.Session != Session.Number) {
        C.HasCatalog = false;
        C.CatalogProblem = QStringLiteral("backid/%1 is the catalog of session %2")
                               .arg(CatalogFileName(Session.Number))
                               .arg(Catalog.Read.Catalog.Header.Session);
    }

    TVerifyOptions VO;
    // A TransferSectors of 0 in the options means the drive's read-back size is used.
    VO.TransferSectors =
        Options.TransferSectors ? Options.TransferSectors : Burner.ReadBackSectors();
    VO.Cancel = Options.Cancel;
    VO.OnProgress = Options.OnProgress;

    if (C.HasCatalog) {
        TCatalog Cat = Catalog.Read.Catalog;
        // Only limits the check to the given paths, and the left-out rows are cleared along with
        // it.
        if (Only) {
            QList<TCatalogFile> Kept;
            for (const TCatalogFile &F : std::as_const(Cat.Files))
                if (Only->contains(F.Path)) Kept << F;
            Cat.Files = Kept;
            Cat.LeftOut.clear();
        }
        const TCatalogCheckList List = CatalogCheckList(Cat, Directory);
        const TVerifyReport Report = VerifyFiles(List.Files, Reader, VO);
        // Report.Files follows the order of List.Files one for one.
        for (size_t I = 0; I < List.Files.size(); ++I) {
            const TFileVerdict &V = Report.Files[I];
            C.Files << TCheckedFileLine{FromStd(List.Files[I].Path), V.Status, FailureDetail(V)};
        }
        Count(C, Report);
        // A file the disc cannot be asked for does not hold what was written.
        for (const auto &[Path, Why] : List.Lost)
            C.Files << TCheckedFileLine{Path, TVerifyStatus::Differs, Why};
        // Files the disc cannot be asked for count as failed, as well as being listed as
        // differing.
        C.Failed += int(List.Lost.size());
        Run.Checked = CheckedSession(Cat, List, Report);
        return Run;
    }

    // No catalog: every file of the tree that no other session's check read.
    std::vector<TVerifyFile> Files;
    for (const TVerifyFile &F : Directory) {
        // The key is (first sector, size). A file another catalog-less session shares at the same
        // place is read once. Only this path adds to Done, and files with no extent are always
        // kept.
        if (Done && !F.Extents.empty()) {
            const QPair<uint32_t, uint64_t> Key{F.Extents.front().Lba, F.Size};
            if (Done->contains(Key)) continue;
            Done->insert(Key);
        }
        Files.push_back(F);
    }
    const TVerifyReport Report = VerifyFiles(Files, Reader, VO);
    TCheckedSession Checked;
    Checked.Session = Session.Number;
    for (size_t I = 0; I < Files.size(); ++I) {
        const TFileVerdict &V = Report.Files[I];
        C.Files << TCheckedFileLine{FromStd(Files[I].Path), V.Status, FailureDetail(V)};
        // These entries carry no expected digest, because there is no catalog to take one from.
        Checked.Files.push_back({Files[I].Path,
                                 Files[I].Extents.empty() ? 0u : Files[I].Extents.front().Lba,
                                 std::nullopt, V.Status, V.BadLba});
    }
    Count(C, Report);
    Run.Checked = std::move(Checked);
    return Run;
}

} // namespace

TDiscSessions ListDiscSessions(TNCDBurner &Burner) {
    TDiscSessions Out;
    const TDisc Disc = Burner.GetDiscInformation();
    if (!Disc.Ready) {
        Out.Error = Burner.LastError.empty() ? QStringLiteral("no disc in the drive")
                                             : FromStd(Burner.LastError);
        return Out;
    }
    Out.Ready = true;
    // The guard S >= 1 skips a first session number below 1.
    for (int S = Disc.FirstSession; S >= 1 && S <= Disc.LastSession; ++S) {
        // A last session left open by a burn that did not end has no volume.
        if (S == Disc.LastSession && (Disc.LastSessionState == 1 || Disc.LastSessionState == 2))
            continue;
        // A session whose first block cannot be found is left out of the list without an error.
        if (const auto Start = SessionFirstBlock(Burner, S)) Out.Sessions.push_back({S, *Start});
    }
    return Out;
}

std::vector<TVerifyFile> SessionDirectory(const TDEntry *Root) {
    std::vector<TVerifyFile> Out;
    if (Root) AddFiles(Root, std::string(), Out);
    return Out;
}

TDiscCatalog ReadDiscCatalog(TSectorReader &Reader, const TIsoImage &Image, int Session) {
    TDiscCatalog Out;
    const TDEntry *Dir = Image.FindDir("\\BACKID");
    const TFEntry *File =
        Dir ? Image.FindFile(Dir, CatalogFileName(Session).toStdString()) : nullptr;
    // A folder with the catalog's name does not count as a catalog.
    if (!File || File->Dir) return Out;
    Out.Found = true;
    const uint64_t Size = uint64_t(std::max<int64_t>(File->FileSize, 0));
    if (Size > MaxCatalogBytes) {
        Out.Read.Error = QStringLiteral("it is %1 bytes long").arg(Size);
        return Out;
    }
    QByteArray Data;
    // The buffer is rounded up to whole sectors: with sectors of 2048 bytes, 5000 bytes take 3
    // sectors, or 6144 bytes. It is cut back to Size once read.
    Data.resize(qsizetype((Size + VerifySectorBytes - 1) / VerifySectorBytes * VerifySectorBytes));
    uint32_t Lba = uint32_t(File->Extent);
    uint32_t Sectors = uint32_t(Data.size() / VerifySectorBytes);
    uint8_t *At = reinterpret_cast<uint8_t *>(Data.data());
    while (Sectors > 0) {
        // The file is read from its first extent onward, at most 64 sectors per request.
        const uint32_t N = std::min<uint32_t>(Sectors, 64);
        const TSectorReader::TResult R = Reader.Read(Lba, N, At);
        if (!R.Ok) {
            Out.Read.Error = QStringLiteral("it cannot be read from the disc: ") + FromStd(R.Error);
            return Out;
        }
        Lba += N;
        Sectors -= N;
        At += size_t(N) * VerifySectorBytes;
    }
    Data.truncate(qsizetype(Size));
    Out.Read = ReadCatalog(Data);
    return Out;
}

// Damage means any failed file, or any session whose directory or catalog could not be used.
bool TDiscCheckResult::Damage() const {
    if (Failed > 0) return true;
    for (const TSessionCheck &S : Sessions)
        if (!S.ImportError.isEmpty() || !S.CatalogProblem.isEmpty()) return true;
    return false;
}

TDiscCheckResult CheckDisc(TNCDBurner &Burner, const TDiscCheckOptions &Options) {
    TDiscCheckResult Result;
    const TDiscSessions Disc = ListDiscSessions(Burner);
    // Having no disc and having no session both end as NoDisc, each with its own message.
    if (!Disc.Ready || Disc.Sessions.empty()) {
        Result.Outcome = TDiscCheckResult::NoDisc;
        Result.Error =
            Disc.Ready ? QStringLiteral("the disc holds no session to check") : Disc.Error;
        return Result;
    }
    std::vector<TDiscSession> Chosen;
    // All takes precedence over Session, and with neither set, only the newest session is checked.
    if (Options.All) {
        Chosen = Disc.Sessions;
    } else if (Options.Session) {
        for (const TDiscSession &S : Disc.Sessions)
            if (S.Number == *Options.Session) Chosen.push_back(S);
        if (Chosen.empty()) {
            Result.Outcome = TDiscCheckResult::NoSuchSession;
            Result.Error = QStringLiteral("the disc has no session %1 (sessions %2 to %3)")
                               .arg(*Options.Session)
                               .arg(Disc.Sessions.front().Number)
                               .arg(Disc.Sessions.back().Number);
            return Result;
        }
    } else {
        Chosen.push_back(Disc.Sessions.back());
    }

    TDriveSectorReader Reader(Burner, Options.Cancel);
    // Done is shared across the chosen sessions, so a place is read at most once among their
    // catalog-less checks.
    QSet<QPair<uint32_t, uint64_t>> Done;
    std::vector<TCheckedSession> Checked; // by session, oldest first
    QSet<int> Asked;
    for (size_t I = 0; I < Chosen.size(); ++I) {
        // Cancellation is checked before each session, so the session already under way is
        // finished first.
        if (Options.Cancel && Options.Cancel->load()) break;
        if (Options.OnSession) Options.OnSession(Chosen[I].Number, int(I), int(Chosen.size()));
        TSessionRun Run = CheckSession(Burner, Reader, Chosen[I], Options, &Done, nullptr);
        Asked.insert(Chosen[I].Number);
        if (Run.Checked) Checked.push_back(std::move(*Run.Checked));
        Result.Sessions << Run.Check;
    }

    // The earlier sessions that may hold intact copies of what is damaged,
    // where they were not checked: only those paths are read there.
    QSet<QString> DamagedPaths;
    for (const TSessionCheck &S : std::as_const(Result.Sessions))
        for (const TCheckedFileLine &F : S.Files)
            if (F.Status == TVerifyStatus::Differs || F.Status == TVerifyStatus::Unreadable)
                DamagedPaths.insert(F.Path);
    if (!DamagedPaths.isEmpty() && !(Options.Cancel && Options.Cancel->load())) {
        for (const TDiscSession &S : Disc.Sessions) {
            // Only unchecked sessions older than the last chosen one are tried, without progress
            // reports. Their results are kept only when they carry a catalog.
            if (S.Number >= Chosen.back().Number || Asked.contains(S.Number)) continue;
            TDiscCheckOptions Quiet = Options;
            Quiet.OnProgress = {};
            TSessionRun Run = CheckSession(Burner, Reader, S, Quiet, nullptr, &DamagedPaths);
            if (Run.Checked && Run.Check.HasCatalog) Checked.push_back(std::move(*Run.Checked));
        }
    }
    // The extra sessions were appended after the chosen ones, so sorting restores oldest-first
    // order.
    std::sort(
        Checked.begin(), Checked.end(),
        [](const TCheckedSession &A, const TCheckedSession &B) { return A.Session < B.Session; });
    // Damaged files are reported only for the sessions the caller asked for.
    for (TDamagedFile &D : DamagedWithIntactCopies(Checked))
        if (Asked.contains(D.Session)) Result.Damaged.push_back(std::move(D));

    for (const TSessionCheck &S : std::as_const(Result.Sessions)) {
        Result.Verified += S.Verified;
        Result.Readable += S.Readable;
        Result.Failed += S.Failed;
        Result.NotChecked += S.NotChecked;
    }
    // Cancelled replaces whatever outcome the result held, while keeping the counts read so far.
    if (Options.Cancel && Options.Cancel->load()) Result.Outcome = TDiscCheckResult::Cancelled;
    return Result;
}

QString DiscCheckSummary(const TDiscCheckResult &R) {
    QString Text = QStringLiteral("%1 files checked: %2 verified, %3 only readable (no checksum), "
                                  "%4 damaged")
                       .arg(R.Verified + R.Readable + R.Failed)
                       .arg(R.Verified)
                       .arg(R.Readable)
                       .arg(R.Failed);
    if (R.NotChecked > 0) Text += QStringLiteral(", %1 not checked").arg(R.NotChecked);
    return Text;
}

QString DiscCheckReport(const TDiscCheckResult &R, bool Verbose) {
    QString Out;
    for (const TSessionCheck &S : R.Sessions) {
        Out += QStringLiteral("Session %1").arg(S.Session);
        if (!S.ImportError.isEmpty()) {
            Out += QStringLiteral(": its directory cannot be read: %1\n").arg(S.ImportError);
            continue;
        }
        Out += S.HasCatalog
                   ? QStringLiteral(": checked against backid/%1\n").arg(CatalogFileName(S.Session))
                   : QStringLiteral(": no catalog; every file read\n");
        if (!S.CatalogProblem.isEmpty()) Out += QStringLiteral("  ") + S.CatalogProblem + '\n';
        for (const TCheckedFileLine &F : S.Files) {
            const bool Bad =
                F.Status == TVerifyStatus::Differs || F.Status == TVerifyStatus::Unreadable;
            if (!Bad && !Verbose) continue;
            // The -11 pads the status on the right to 11 characters, the length of "not checked",
            // so the paths line up.
            Out += QStringLiteral("  %1  %2").arg(StatusText(F.Status), -11).arg(F.Path);
            if (!F.Detail.isEmpty()) Out += QStringLiteral("  (") + F.Detail + ')';
            Out += '\n';
        }
        Out += QStringLiteral("  %1 verified, %2 only readable, %3 damaged")
                   .arg(S.Verified)
                   .arg(S.Readable)
                   .arg(S.Failed);
        if (S.NotChecked > 0) Out += QStringLiteral(", %1 not checked").arg(S.NotChecked);
        Out += '\n';
    }
    if (!R.Damaged.empty()) {
        Out += QStringLiteral("Damaged files:\n");
        for (const TDamagedFile &D : R.Damaged) {
            // The path is not a format: a name may hold "%1".
            Out += QStringLiteral("  ") + QString::fromStdString(D.Path) +
                   QStringLiteral(" (session %1): ").arg(D.Session);
            // A damaged file with no intact copy is still listed, so none goes unreported.
            if (D.IntactCopies.empty()) {
                Out += QStringLiteral("no intact earlier copy on this disc\n");
                continue;
            }
            QStringList Copies;
            for (const TEarlierCopy &C : D.IntactCopies)
                Copies << QStringLiteral("session %1%2")
                              .arg(C.Session)
                              .arg(C.SameContent ? QString()
                                                 : QStringLiteral(" (an older version)"));
            Out += QStringLiteral("intact copy in ") + Copies.join(QStringLiteral(", ")) + '\n';
        }
    }
    if (R.Outcome == TDiscCheckResult::Cancelled) Out += QStringLiteral("Cancelled\n");
    Out += DiscCheckSummary(R) + '\n';
    return Out;
}

void TDiscCheckJob::Run(const std::function<void(int Permille, const QString &Label)> &Progress,
                        const std::atomic<bool> *Stop) {
    TDiscCheckOptions Options;
    Options.All = true;
    Options.Cancel = Stop;
    // Each session its share of the bar, filled by its bytes.
    int Index = 0, Count = 1, Session = 0;
    Options.OnSession = [&](int S, int I, int N) {
        Session = S;
        Index = I;
        Count = std::max(N, 1);
        if (Progress)
            Progress(I * 1000 / Count, QStringLiteral("Session %1 of %2").arg(I + 1).arg(N));
    };
    Options.OnProgress = [&](const TVerifyProgress &P) {
        if (!Progress) return;
        // With no bytes to read, the session's share counts as full.
        const double Part = P.BytesTotal ? double(P.BytesDone) / double(P.BytesTotal) : 1.0;
        // For example, index 1 of 4 with half its bytes done gives (1 + 0.5) * 1000 / 4, which is
        // 375.
        Progress(int((Index + Part) * 1000 / Count),
                 QStringLiteral("Session %1 (%2 of %3): %4 of %5 files")
                     .arg(Session)
                     .arg(Index + 1)
                     .arg(Count)
                     .arg(P.FilesDone)
                     .arg(P.FilesTotal));
    };
    Result_ = CheckDisc(Burner_, Options);
}

void TDiscCheckJob::Report() {
    Dialogs_.Inform(ResultMessage(Result_), MainCaption, ResultIcon(Result_));
}

TMsgIcon TDiscCheckJob::ResultIcon(const TDiscCheckResult &R) {
    // No disc, no such session, or any damage gives the error icon. A cancelled check gives a
    // warning, and anything else gives information.
    if (R.Outcome == TDiscCheckResult::NoDisc || R.Outcome == TDiscCheckResult::NoSuchSession ||
        R.Damage())
        return TMsgIcon::Error;
    return R.Outcome == TDiscCheckResult::Cancelled ? TMsgIcon::Warning : TMsgIcon::Information;
}

QString TDiscCheckJob::ResultMessage(const TDiscCheckResult &R) {
    const QString CrLf = QStringLiteral("\r\n");
    if (R.Outcome == TDiscCheckResult::NoDisc || R.Outcome == TDiscCheckResult::NoSuchSession)
        return QStringLiteral("The disc cannot be checked: ") + R.Error;
    QString Text;
    if (R.Outcome == TDiscCheckResult::Cancelled)
        Text = QStringLiteral("Check cancelled: what was read so far is below.") + CrLf + CrLf;
    QStringList Problems, Uncatalogued;
    for (const TSessionCheck &S : R.Sessions) {
        if (!S.ImportError.isEmpty())
            Problems << QStringLiteral("Session %1 cannot be read: %2")
                            .arg(S.Session)
                            .arg(S.ImportError);
        if (!S.CatalogProblem.isEmpty())
            Problems << QStringLiteral("Session %1: %2").arg(S.Session).arg(S.CatalogProblem);
        if (S.ImportError.isEmpty() && !S.HasCatalog) Uncatalogued << QString::number(S.Session);
    }
    if (!R.Damaged.empty()) {
        Text += QStringLiteral("%1 damaged file(s) on this disc:").arg(R.Damaged.size()) + CrLf;
        int Shown = 0;
        for (const TDamagedFile &D : R.Damaged) {
            // After NamedMost names the list stops. With 12 damaged files and NamedMost 10, ten
            // are named and then "... and 2 more".
            if (Shown++ == NamedMost) {
                Text +=
                    QStringLiteral("... and %1 more").arg(int(R.Damaged.size()) - NamedMost) + CrLf;
                break;
            }
            Text += QString::fromStdString(D.Path) +
                    QStringLiteral(" (session %1): %2")
                        .arg(D.Session)
                        .arg(D.Status == TVerifyStatus::Unreadable
                                 ? QStringLiteral("cannot be read")
                                 : QStringLiteral("differs from what was written"));
            if (!D.IntactCopies.empty()) {
                QStringList Copies;
                for (const TEarlierCopy &C : D.IntactCopies)
                    Copies << QString::number(C.Session);
                Text +=
                    QStringLiteral("; intact copy in session ") + Copies.join(QStringLiteral(", "));
            }
            Text += CrLf;
        }
        Text += CrLf;
    } else if (R.Failed == 0 && Problems.isEmpty() && R.Outcome == TDiscCheckResult::Checked) {
        Text +=
            QStringLiteral("Every file on the disc was read back") +
            (R.Readable > 0 ? QStringLiteral(" without an error") : QString()) +
            (R.Verified > 0 ? QStringLiteral("; those with a checksum are intact") : QString()) +
            '.' + CrLf + CrLf;
    }
    for (const QString &P : std::as_const(Problems))
        Text += P + CrLf;
    if (!Uncatalogued.isEmpty())
        Text += QStringLiteral("Session(s) %1 carry no catalog: their files were only read, "
                               "not compared with a checksum.")
                    .arg(Uncatalogued.join(QStringLiteral(", "))) +
                CrLf;
    // The summary always ends the message, after any damage, problems and uncatalogued sessions.
    return Text + DiscCheckSummary(R) + '.';
}

} // namespace qb

#include "Recover.h"

#include "DiscIdentity.h"
#include "ExtractTarget.h"
#include "HistoryLog.h"
#include "ImageExtract.h"
#include "ImageFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qb {

namespace {

// More failures than this are summed up in the closing message.
constexpr int ListedFailures = 20;

// Sessions ImportSession can be asked for (it takes a signed byte).
constexpr int MaxSession = 127;

// The steps of a row's source path ("" and "." dropped), or why a restore
// may not follow it: no "..", whatever the row holds.
bool SourceParts(const TRestoreRow &Row, std::vector<std::string> *Parts, QString *Why) {
    Parts->clear();
    if (Row.FileName.isEmpty() || Row.FileName.contains(QLatin1Char('/'))) {
        *Why = QStringLiteral("it has no file name");
        return false;
    }
    const QString Source = Row.FilePath + Row.FileName;
    for (const QString &P : Source.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (P == QLatin1String(".")) continue;
        if (P == QLatin1String("..")) {
            *Why = QStringLiteral("its path leaves the restore folder");
            return false;
        }
        Parts->push_back(QFile::encodeName(P).toStdString());
    }
    return true;
}

} // namespace

TRestorer::TRestorer(TNCDBurner &Burner, IDialogs &Dialogs, std::function<QString()> ReadId)
    : Burner_(Burner), Dialogs_(Dialogs), ReadId_(std::move(ReadId)) {}

void TRestorer::Begin(const QString &TargetFolder, bool KeepSetId) {
    Target_ = TargetFolder;
    KeepSetId_ = KeepSetId;
    Folders_.clear();
    InDrive_.clear();
    ImportedDisc_.clear();
    ImportedSession_ = 0;
    Cancelled_ = false;
    Restored_ = Imports_ = 0;
    Failures_.clear();
}

void TRestorer::Fail(const QString &Source, const QString &Why) {
    Failures_ << Source + QStringLiteral(" - ") + Why;
}

QString TRestorer::CurrentId() {
    if (ReadId_) {
        // Whatever the reader did to the image tree, it is not a session
        // the restore imported.
        ImportedSession_ = 0;
        return ReadId_();
    }
    const QString Id = ReadDiscId(Burner_, Image_);
    // The reader left the disc's last session in the restore's image.
    ImportedDisc_ = Id;
    ImportedSession_ = Id.isEmpty() ? 0 : Burner_.SessionsOnDisc();
    return Id;
}

TTask<bool> TRestorer::EnsureDisc(const QString &DiskId, TJobRunner *Runner) {
    if (InDrive_.isEmpty()) InDrive_ = co_await OffOrHere(Runner, [this] { return CurrentId(); });
    while (InDrive_ != DiskId && !Cancelled_) {
        const QString Now = InDrive_.isEmpty()
                                ? QStringLiteral("\r\nthe current volume is uninitialised.")
                                : QStringLiteral("\r\nthe current volume is - ") + InDrive_;
        const TModalResult R =
            Dialogs_.MessageBox(QStringLiteral("Please insert volume ") + DiskId + Now, MainCaption,
                                TMsgIcon::None, TMsgButton::Ok | TMsgButton::Cancel);
        if (R != TModalResult::Ok)
            Cancelled_ = true;
        else
            InDrive_ = co_await OffOrHere(Runner, [this] { return CurrentId(); });
    }
    co_return !Cancelled_;
}

TTask<bool> TRestorer::Restore(const TRestoreRow &Row, TJobRunner *Runner) {
    if (Cancelled_) co_return false;
    const QString Source = Row.FilePath + Row.FileName;
    if (Row.Rejected == QLatin1String("Y")) {
        Dialogs_.ShowMessage(QStringLiteral("File ") + Source +
                             QStringLiteral(" was rejected and can not be restored"));
        co_return true;
    }
    if (Row.Test == QLatin1String("Y")) {
        Dialogs_.ShowMessage(QStringLiteral("File ") + Source +
                             QStringLiteral(" was the subject of a test write and can not be "
                                            "restored"));
        co_return true;
    }
    // What the row's path allows is known before any disc is asked for.
    std::vector<std::string> Parts;
    QString Why;
    if (!SourceParts(Row, &Parts, &Why)) {
        Fail(Source, Target_.isEmpty() ? QStringLiteral("not a full path") : Why);
        co_return true;
    }
    if (Target_.isEmpty() && !Source.startsWith(QLatin1Char('/'))) {
        Fail(Source, QStringLiteral("not a full path"));
        co_return true;
    }

    if (!co_await EnsureDisc(Row.DiskId, Runner)) co_return false;
    co_await OffOrHere(Runner, [this, &Row, &Parts] { Extract(Row, Parts); });
    co_return true;
}

void TRestorer::Extract(const TRestoreRow &Row, const std::vector<std::string> &Parts) {
    const QString Source = Row.FilePath + Row.FileName;

    if (Row.DiskId != ImportedDisc_ || Row.SessionNo != ImportedSession_) {
        ImportedDisc_.clear();
        ImportedSession_ = 0;
        if (Row.SessionNo < 1 || Row.SessionNo > MaxSession) {
            Fail(Source, QStringLiteral("no session %1 on a disc").arg(Row.SessionNo));
            return;
        }
        Image_.ClearAll();
        ++Imports_;
        if (!Burner_.ImportSession(Image_, static_cast<int8_t>(Row.SessionNo))) {
            Fail(Source, QStringLiteral("session %1 of %2 could not be read")
                             .arg(Row.SessionNo)
                             .arg(Row.DiskId));
            return;
        }
        ImportedDisc_ = Row.DiskId;
        ImportedSession_ = Row.SessionNo;
    }

    const TDEntry *Dir = Image_.FindDir(ImageFolderOf(Row.FilePath).toStdString());
    if (!Dir) {
        Fail(Source, QStringLiteral("its folder is not in session %1 of %2")
                         .arg(Row.SessionNo)
                         .arg(Row.DiskId));
        return;
    }
    const std::string Name = Row.FileName.toStdString();
    const TFEntry *E = Image_.FindFile(Dir, Name);
    if (!E) E = Image_.FindFile(Dir, Name + ".");
    if (!E || E->Dir) {
        Fail(Source, QStringLiteral("not in session %1 of %2").arg(Row.SessionNo).arg(Row.DiskId));
        return;
    }
    std::string Target;
    // Inside a chosen folder: the folder the file goes in, reached from it
    // one step at a time and made relative to.
    TExtractionPath Inside;
    if (Target_.isEmpty()) {
        // The original path is the user's own: folders on it may well be
        // links (a home on another disc), so they are followed; the file
        // itself is never written through a link (ExtractFile).
        const QString Folder = QFileInfo(Source).absolutePath();
        std::set<std::string> Missing;
        for (QString F = Folder; F.size() > 1 && !QFileInfo::exists(F); F = QFileInfo(F).path())
            Missing.insert(QFile::encodeName(F).toStdString());
        if (!QDir().mkpath(Folder)) {
            Fail(Source, QStringLiteral("cannot create the folder ") + Folder);
            return;
        }
        Target = QFile::encodeName(Source).toStdString();
        NoteFolders(Dir, Target, [&](const std::string &F) { return Missing.count(F) != 0; });
    } else {
        // Inside the chosen folder (made when it is new) nothing is written
        // outside it nor through a link found there.
        if (!QDir().mkpath(Target_)) {
            Fail(Source, QStringLiteral("cannot create the folder ") + Target_);
            return;
        }
        Inside = ExtractionPath(QFile::encodeName(Target_).toStdString(), Parts,
                                IsImageLink(E) ? TTargetKind::Link : TTargetKind::File);
        if (!Inside.Ok) {
            Fail(Source, QString::fromStdString(Inside.Why));
            return;
        }
        Target = Inside.Path;
        std::string Root = QFile::encodeName(Target_).toStdString();
        while (Root.size() > 1 && Root.back() == '/')
            Root.pop_back();
        NoteFolders(Dir, Target, [&](const std::string &F) {
            return F.size() > Root.size() && F.compare(0, Root.size(), Root) == 0;
        });
    }
    // A link comes back as a link: over nothing or over a link, never over
    // (or through) anything else.
    struct stat St {};
    if (IsImageLink(E) && ::lstat(Target.c_str(), &St) == 0 && !S_ISLNK(St.st_mode)) {
        Fail(Source,
             QString::fromStdString(Target) + QStringLiteral(" exists and is not a symbolic link"));
        return;
    }
    bool ReadFailed = false;
    try {
        const std::string Why = Inside.Parent
                                    ? Burner_.ExtractItemAt(E, Inside.Parent.get(), Inside.Name,
                                                            Target, KeepSetId_, ReadFailed)
                                    : Burner_.ExtractItem(E, Target, KeepSetId_, ReadFailed);
        if (!Why.empty()) {
            Fail(Source, ReadFailed ? QStringLiteral("the disc could not be read")
                                    : QString::fromStdString(Why));
            return;
        }
    } catch (const EInOutError &X) {
        Fail(Source, QString::fromStdString(X.what()));
        return;
    }
    ++Restored_;
}

void TRestorer::NoteFolders(const TDEntry *Dir, const std::string &Target,
                            const std::function<bool(const std::string &)> &Wanted) {
    // The image's folders stand one for one for the steps of the path.
    std::string Path = Target;
    for (const TDEntry *D = Dir; D && D != D->Parent; D = D->Parent) {
        const size_t Cut = Path.rfind('/');
        if (Cut == std::string::npos || Cut == 0) break;
        Path.erase(Cut);
        if (!Wanted(Path)) break;
        if (const TFEntry *E = FolderEntry(D)) Folders_[Path] = {E->Unix, E->DateTime};
    }
}

void TRestorer::Finish() {
    std::vector<std::pair<std::string, TFolderFacts>> Deepest(Folders_.begin(), Folders_.end());
    std::stable_sort(Deepest.begin(), Deepest.end(), [](const auto &A, const auto &B) {
        return std::count(A.first.begin(), A.first.end(), '/') >
               std::count(B.first.begin(), B.first.end(), '/');
    });
    for (const auto &[Path, Facts] : Deepest)
        if (const std::string Why =
                RestoreFolderFacts(Path, Facts.Unix, Facts.Recorded, KeepSetId_);
            !Why.empty())
            Fail(QFile::decodeName(Path.c_str()),
                 QStringLiteral("its mode and time could not be set: ") +
                     QString::fromStdString(Why));
    Folders_.clear();
}

QString TRestorer::ClosingMessage() const {
    QString T =
        Cancelled_ ? QStringLiteral("Restore cancelled") : QStringLiteral("Restore completed");
    T += QStringLiteral("\r\n\r\n%1 restored, %2 failed").arg(Restored_).arg(Failures_.size());
    for (int I = 0; I < Failures_.size() && I < ListedFailures; ++I)
        T += QStringLiteral("\r\n") + Failures_[I];
    if (Failures_.size() > ListedFailures)
        T += QStringLiteral("\r\n... and %1 more").arg(Failures_.size() - ListedFailures);
    return T;
}

} // namespace qb

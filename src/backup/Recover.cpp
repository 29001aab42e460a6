#include "Recover.h"

#include "HistoryLog.h"
#include "TextLines.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace qb {

namespace {

// More failures than this are summed up in the closing message.
constexpr int ListedFailures = 20;

// Sessions ImportSession can be asked for (it takes a signed byte).
constexpr int MaxSession = 127;

} // namespace

QString ReadDiscId(TNCDBurner &Burner, int *LastSession) {
    if (LastSession) *LastSession = 0;
    // A disc just put in the drive first answers with a unit attention.
    Burner.TestUnitReady(10000);
    Burner.ClearAll();
    const int Sessions = Burner.SessionsOnDisc();
    if (Sessions <= 0 || !Burner.ImportSession(-1, nullptr)) return {};
    if (LastSession) *LastSession = Sessions;
    const TFEntry *Id = Burner.FindFile(Burner.FindDir("\\BACKID"), "quarnel.dki");
    if (!Id || Id->Dir) return {};
    QTemporaryDir Scratch;
    if (!Scratch.isValid()) return {};
    const QString Copy = Scratch.filePath(QStringLiteral("quarnel.dki"));
    try {
        if (!Burner.ExtractFile(Id, Copy.toStdString())) return {};
    } catch (const EInOutError &) {
        return {};
    }
    const auto Lines = ReadTextLines(Copy);
    return !Lines || Lines->isEmpty() ? QString() : Lines->first().trimmed();
}

QString SafeRestorePath(const QString &Root, const QString &SourceFile, QString *Why) {
    QStringList Parts;
    for (const QString &P : SourceFile.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (P == QLatin1String(".")) continue;
        if (P == QLatin1String("..")) {
            if (Why) *Why = QStringLiteral("its path leaves the restore folder");
            return {};
        }
        Parts << P;
    }
    if (Parts.isEmpty() || Root.isEmpty()) {
        if (Why) *Why = QStringLiteral("it has no file name");
        return {};
    }
    QString Path = QDir::cleanPath(Root);
    for (const QString &P : std::as_const(Parts)) {
        Path += QLatin1Char('/') + P;
        const QFileInfo Info(Path);
        if (Info.isSymLink()) {
            if (Why) *Why = QStringLiteral("its path goes through the link ") + Path;
            return {};
        }
    }
    return Path;
}

TRestorer::TRestorer(TNCDBurner &Burner, IDialogs &Dialogs, std::function<QString()> ReadId)
    : Burner_(Burner), Dialogs_(Dialogs), ReadId_(std::move(ReadId)) {}

void TRestorer::Begin(const QString &TargetFolder) {
    Target_ = TargetFolder;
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
    int Last = 0;
    const QString Id = ReadDiscId(Burner_, &Last);
    // The reader left the disc's last session in the image tree.
    ImportedDisc_ = Id;
    ImportedSession_ = Id.isEmpty() ? 0 : Last;
    return Id;
}

bool TRestorer::EnsureDisc(const QString &DiskId) {
    if (InDrive_.isEmpty()) InDrive_ = CurrentId();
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
            InDrive_ = CurrentId();
    }
    return !Cancelled_;
}

bool TRestorer::Restore(const TRestoreRow &Row) {
    if (Cancelled_) return false;
    const QString Source = Row.FilePath + Row.FileName;
    if (Row.Rejected == QLatin1String("Y")) {
        Dialogs_.ShowMessage(QStringLiteral("File ") + Source +
                             QStringLiteral(" was rejected and can not be restored"));
        return true;
    }
    if (Row.Test == QLatin1String("Y")) {
        Dialogs_.ShowMessage(QStringLiteral("File ") + Source +
                             QStringLiteral(" was the subject of a test write and can not be "
                                            "restored"));
        return true;
    }
    QString Target, Why;
    if (Target_.isEmpty()) {
        // To the original path: it must be one, whatever the row holds.
        if (!Source.startsWith(QLatin1Char('/')) || Row.FileName.isEmpty() ||
            Row.FileName.contains(QLatin1Char('/')) ||
            Source.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            Fail(Source, QStringLiteral("not a full path"));
            return true;
        }
        Target = Source;
    } else {
        Target = SafeRestorePath(Target_, Source, &Why);
        if (Target.isEmpty()) {
            Fail(Source, Why);
            return true;
        }
    }

    if (!EnsureDisc(Row.DiskId)) return false;

    if (Row.DiskId != ImportedDisc_ || Row.SessionNo != ImportedSession_) {
        ImportedDisc_.clear();
        ImportedSession_ = 0;
        if (Row.SessionNo < 1 || Row.SessionNo > MaxSession) {
            Fail(Source, QStringLiteral("no session %1 on a disc").arg(Row.SessionNo));
            return true;
        }
        Burner_.ClearAll();
        ++Imports_;
        if (!Burner_.ImportSession(static_cast<int8_t>(Row.SessionNo), nullptr)) {
            Fail(Source, QStringLiteral("session %1 of %2 could not be read")
                             .arg(Row.SessionNo)
                             .arg(Row.DiskId));
            return true;
        }
        ImportedDisc_ = Row.DiskId;
        ImportedSession_ = Row.SessionNo;
    }

    const TDEntry *Dir = Burner_.FindDir(ImagePathOf(Row.FilePath));
    if (!Dir) {
        Fail(Source, QStringLiteral("its folder is not in session %1 of %2")
                         .arg(Row.SessionNo)
                         .arg(Row.DiskId));
        return true;
    }
    const std::string Name = Row.FileName.toStdString();
    const TFEntry *E = Burner_.FindFile(Dir, Name);
    if (!E) E = Burner_.FindFile(Dir, Name + ".");
    if (!E || E->Dir) {
        Fail(Source, QStringLiteral("not in session %1 of %2").arg(Row.SessionNo).arg(Row.DiskId));
        return true;
    }
    if (!QDir().mkpath(QFileInfo(Target).absolutePath())) {
        Fail(Source,
             QStringLiteral("cannot create the folder ") + QFileInfo(Target).absolutePath());
        return true;
    }
    try {
        if (!Burner_.ExtractFile(E, Target.toStdString())) {
            Fail(Source, QStringLiteral("the disc could not be read"));
            return true;
        }
    } catch (const EInOutError &X) {
        Fail(Source, QString::fromStdString(X.what()));
        return true;
    }
    ++Restored_;
    return true;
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

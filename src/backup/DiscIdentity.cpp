/*
 * Hands out backup disc identities from a per-project counter file and reads an identity back off
 * a disc. TakeBackupDiscId locks the counter through TLockedCounter, parses its first line with
 * ParseCounter, atomically rewrites it as the next number and builds the identity with
 * FormatDiscId. NextBackupDiscId then writes that identity to the program folder's identity file.
 * ReadDiscId imports the disc's last session into an image, extracts the identity file into a
 * private temporary folder and returns its first line. The counter stays locked for as long as its
 * TLockedCounter lives, so the read and the rewrite must both happen inside that scope.
 */
#include "DiscIdentity.h"

#include "BackupProjectFile.h"
#include "MainState.h"
#include "NCDBurner.h"
#include "TempFolders.h"
#include "TextLines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// An identity file is one short line; anything much larger is not one.
constexpr int64_t MaxDiscIdFileSize = 64 * 1024;

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The counter file opened and locked.  The lock is taken on the file the
// path names at the moment the lock is granted: a run that waited while
// another replaced the file finds the new file and locks that instead.
class TLockedCounter {
public:
    // The path is stored encoded because the POSIX calls below take bytes.
    explicit TLockedCounter(const QString &Path) : Path_(QFile::encodeName(Path)) {}
    ~TLockedCounter() {
        if (Fd_ >= 0) ::close(Fd_); // releases the lock
    }
    TLockedCounter(const TLockedCounter &) = delete;
    TLockedCounter &operator=(const TLockedCounter &) = delete;

    // Gives true with Fd_ holding the lock. Gives false with Error when the file cannot be opened,
    // is not a regular file or cannot be locked; a descriptor left open then is closed by the
    // destructor.
    bool Lock(QString *Error) {
        for (;;) {
            // Not blocking: a pipe under the counter's name must not hold
            // the run until someone writes to it.
            Fd_ = ::open(Path_.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            if (Fd_ < 0) {
                *Error = ErrnoText();
                return false;
            }
            // This check rejects directories, pipes and devices; O_NONBLOCK has already kept the
            // open itself from waiting on a pipe.
            struct stat Opened {};
            if (::fstat(Fd_, &Opened) != 0 || !S_ISREG(Opened.st_mode)) {
                *Error = QStringLiteral("It is not a regular file");
                return false;
            }
            int R;
            // This waits as long as another run holds the lock; a signal only restarts the wait.
            do
                R = ::flock(Fd_, LOCK_EX);
            while (R != 0 && errno == EINTR);
            if (R != 0) {
                *Error = ErrnoText();
                return false;
            }
            struct stat Held {
            }, Named{};
            if (::fstat(Fd_, &Held) != 0) {
                *Error = ErrnoText();
                return false;
            }
            // An atomic rewrite by another run puts a new file at the path, so the old file's lock
            // guards nothing and the loop locks the new one. If the path is gone, the next open
            // fails and reports it.
            if (::stat(Path_.constData(), &Named) == 0 && Held.st_dev == Named.st_dev &&
                Held.st_ino == Named.st_ino)
                return true;
            ::close(Fd_); // replaced while we waited
            Fd_ = -1;
        }
    }

private:
    QByteArray Path_;
    int Fd_ = -1;
};

// The first line as a counter value: decimal digits, blanks around them
// allowed; room must remain for the next number.
bool ParseCounter(const QString &Line, int64_t &N) {
    const QString T = Line.trimmed();
    // Ten digits at most, so the value always fits int64_t. "2147483646" is accepted and its
    // successor 2147483647 is written, but a counter reading 2147483647 is then refused, so N + 1
    // never passes INT_MAX.
    if (T.isEmpty() || T.size() > 10) return false;
    for (const QChar C : T)
        if (C < QLatin1Char('0') || C > QLatin1Char('9')) return false;
    N = T.toLongLong();
    return N < INT_MAX;
}

} // namespace

// The number is padded to five digits but never cut, so 123456 stays whole.
QString FormatDiscId(const QString &ProjectName, int64_t Number) {
    return ProjectName + QLatin1Char('_') +
           QStringLiteral("%1").arg(static_cast<qlonglong>(Number), 5, 10, QLatin1Char('0'));
}

bool CreateCounterFile(const QString &CounterPath, QString *Error) {
    QFile F(CounterPath);
    if (F.exists()) return true;
    const QByteArray Bytes = JoinTextLines({QStringLiteral("1")});
    // NewOnly: a counter that appeared meanwhile is kept, never reset.
    if (!F.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        // Another run may have created the file between the exists check and the open.
        if (F.exists()) return true;
        if (Error) *Error = CannotCreateText(CounterPath, F.errorString());
        return false;
    }
    if (F.write(Bytes) != Bytes.size() || !F.flush()) {
        if (Error) *Error = CannotCreateText(CounterPath, F.errorString());
        F.close();
        // A partly written counter is removed so a later call creates it afresh.
        F.remove();
        return false;
    }
    return true;
}

TDiscIdResult TakeBackupDiscId(const QString &ProjectPath) {
    TDiscIdResult R;
    const QString Path = ProjectPath + CounterExt;
    TLockedCounter Counter(Path);
    QString Why;
    if (!Counter.Lock(&Why)) {
        R.Error = CannotOpenText(Path, Why);
        return R;
    }
    const auto Lines = ReadSettingLines(Path, &Why);
    if (!Lines) {
        R.Error = CannotOpenText(Path, Why);
        return R;
    }
    // An empty file gives an empty line, which ParseCounter rejects.
    const QString First = Lines->isEmpty() ? QString() : Lines->front();
    int64_t N = 0;
    if (!ParseCounter(First, N)) {
        R.Error = QStringLiteral("'%1' is not a valid integer value").arg(First);
        return R;
    }
    // The counter is rewritten while it is still locked. Every earlier failure returns before this
    // line, so a failure leaves the counter unchanged. The identity uses N, the value that was
    // read.
    if (!WriteTextLinesAtomic(Path, {QString::number(N + 1)}, &Why)) {
        R.Error = CannotCreateText(Path, Why);
        return R;
    }
    R.Id = FormatDiscId(ProjectNameOf(ProjectPath), N);
    return R;
}

bool WriteDiscIdFile(const QString &Path, const QString &Id, QString *Error) {
    QString Why;
    if (WriteTextLinesAtomic(Path, {Id}, &Why)) return true;
    if (Error) *Error = CannotCreateText(Path, Why);
    return false;
}

TDiscIdResult NextBackupDiscId(const QString &ProjectPath, const QString &ProgramFolder) {
    TDiscIdResult R = TakeBackupDiscId(ProjectPath);
    if (!R) return R;
    QDir().mkpath(ProgramFolder);
    const QString Dki = QDir(ProgramFolder).filePath(DiscIdFileName);
    // If the identity file cannot be written, the number is already used up; R keeps the Error and
    // an empty Id.
    if (!WriteDiscIdFile(Dki, R.Id, &R.Error)) R.Id.clear();
    return R;
}

TDiscIdResult NextBackupDiscId(const TMainState &State) {
    return NextBackupDiscId(State.BackupProjectPath, State.ProgramFolder);
}

QString ReadDiscId(TNCDBurner &B, QString *Why) {
    TIsoImage Own{TImageUse::Read};
    return ReadDiscId(B, Own, Why);
}

QString ReadDiscId(TNCDBurner &B, TIsoImage &Into, QString *Why) {
    auto None = [Why](const QString &Reason) {
        if (Why) *Why = Reason;
        return QString();
    };
    // Into is emptied first so that it holds nothing stale even when a check below fails.
    Into.ClearAll();
    const TDisc Disc = B.GetDiscInformation();
    if (!Disc.Ready) return None(QStringLiteral("no disc is ready in the drive"));
    if (B.SessionsOnDisc() == 0) return None(QStringLiteral("the disc holds no session"));
    if (!B.ImportSession(Into, -1))
        return None(QStringLiteral("the disc's last session cannot be read"));
    const TDEntry *Dir = Into.FindDir("\\" + DiscIdFolder.toStdString());
    const TFEntry *Entry = Dir ? Into.FindFile(Dir, DiscIdFileName.toStdString()) : nullptr;
    // A directory under the file's name is not an identity.
    if (!Entry || Entry->Dir)
        return None(QStringLiteral("the disc holds no %1/%2").arg(DiscIdFolder, DiscIdFileName));
    // An empty file has no data on the disc to extract.
    if (Entry->FileSize == 0)
        return None(QStringLiteral("%1/%2 on the disc is empty").arg(DiscIdFolder, DiscIdFileName));
    if (Entry->FileSize > MaxDiscIdFileSize)
        return None(QStringLiteral("%1/%2 on the disc is too large to be an identity")
                        .arg(DiscIdFolder, DiscIdFileName));
    const std::unique_ptr<QTemporaryDir> TempDir = MakePrivateTempDir();
    QTemporaryDir &Temp = *TempDir;
    if (!Temp.isValid()) return None(Temp.errorString());
    const QString Copy = Temp.filePath(DiscIdFileName);
    // ExtractFile can also throw; the exception's message becomes the reason.
    try {
        if (!B.ExtractFile(Entry, QFile::encodeName(Copy).toStdString()))
            return None(QStringLiteral("%1/%2 cannot be read from the disc")
                            .arg(DiscIdFolder, DiscIdFileName));
    } catch (const EInOutError &E) {
        return None(QString::fromStdString(E.what()));
    }
    QString Error;
    const auto Lines = ReadSettingLines(Copy, &Error);
    if (!Lines) return None(Error);
    // A file whose first line is blank counts as empty, the same as a file of zero size.
    if (Lines->isEmpty() || Lines->front().isEmpty())
        return None(QStringLiteral("%1/%2 on the disc is empty").arg(DiscIdFolder, DiscIdFileName));
    // A stale reason from an earlier call is cleared on success.
    if (Why) Why->clear();
    return Lines->front();
}

} // namespace qb

#include "TempFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

const QString Prefix = QStringLiteral("QuarnelBurn-");

// Whether a process of that number still runs (one of another user counts:
// the number may have been given again, and such a folder is not ours to
// judge).
bool ProcessRuns(qint64 Pid) {
    if (Pid <= 0 || Pid > INT32_MAX) return false;
    return ::kill(static_cast<pid_t>(Pid), 0) == 0 || errno != ESRCH;
}

} // namespace

std::unique_ptr<QTemporaryDir> MakePrivateTempDir() {
    return std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + Prefix +
                                           QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
}

int RemoveStaleTempDirs(const QString &Folder) {
    static const QRegularExpression Name(QStringLiteral("^QuarnelBurn-([0-9]+)-[A-Za-z0-9]{6}$"));
    int Removed = 0;
    const QDir Dir(Folder);
    const QStringList Entries =
        Dir.entryList({Prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &E : Entries) {
        const QRegularExpressionMatch M = Name.match(E);
        if (!M.hasMatch()) continue;
        const QString Path = Dir.filePath(E);
        struct stat St {};
        // Only this user's folders, and never through a link.
        if (::lstat(QFile::encodeName(Path).constData(), &St) != 0 || !S_ISDIR(St.st_mode) ||
            St.st_uid != ::getuid())
            continue;
        if (ProcessRuns(M.captured(1).toLongLong())) continue;
        if (QDir(Path).removeRecursively()) ++Removed;
    }
    return Removed;
}

int RemoveStaleTempDirs() {
    return RemoveStaleTempDirs(QDir::tempPath());
}

} // namespace qb

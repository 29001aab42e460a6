/*
 * Finds the per-user program folder and the folder of shipped files, and fills the first from the
 * second. EnsureProgramFolder creates the program folder, then, when a shipped-data folder is
 * found, copies in only the files it lacks. Returned paths end with "/".
 */
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifndef QB_SOURCE_DATA_DIR
// Without a build-time source data folder this candidate is empty and is skipped.
#define QB_SOURCE_DATA_DIR ""
#endif

namespace qb {

namespace {
QString WithSlash(QString P) {
    if (!P.endsWith(QLatin1Char('/'))) P += QLatin1Char('/');
    return P;
}
QString Env(const char *Name) {
    return QString::fromLocal8Bit(qgetenv(Name));
}
} // namespace

QString ProgramFolderPath() {
    // QUARNELBURN_HOME wins over XDG_DATA_HOME; cleanPath drops a trailing or doubled "/" before
    // WithSlash adds one back.
    if (const QString Home = Env("QUARNELBURN_HOME"); !Home.isEmpty())
        return WithSlash(QDir::cleanPath(Home));
    if (const QString Xdg = Env("XDG_DATA_HOME"); !Xdg.isEmpty())
        return WithSlash(QDir::cleanPath(Xdg + QStringLiteral("/QuarnelBurn")));
    return WithSlash(QDir::homePath() + QStringLiteral("/.local/share/QuarnelBurn"));
}

QString ShippedDataDir() {
    QStringList Candidates;
    if (const QString D = Env("QUARNELBURN_DATA"); !D.isEmpty()) Candidates << D;
    // applicationDirPath needs an application object; before one exists this candidate is left
    // out.
    if (QCoreApplication::instance())
        Candidates << QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../share/quarnelburn");
    Candidates << QString::fromUtf8(QB_SOURCE_DATA_DIR);
    // The first candidate that is an existing folder wins, returned as an absolute path.
    for (const QString &C : Candidates)
        if (!C.isEmpty() && QFileInfo(C).isDir())
            return WithSlash(QDir::cleanPath(QFileInfo(C).absoluteFilePath()));
    return QString();
}

int CopyMissingFiles(const QString &From, const QString &To, QStringList *Errors) {
    int Copied = 0;
    const QDir Source(From);
    // Hidden files are listed too; folders are not listed but made by mkpath when a file needs
    // them.
    QDirIterator It(From, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Src = It.next();
        const QString Rel = Source.relativeFilePath(Src);
        const QString Dst = WithSlash(To) + Rel;
        // An existing file is kept even when it differs from the shipped one.
        if (QFileInfo::exists(Dst)) continue;
        QDir().mkpath(QFileInfo(Dst).absolutePath());
        if (QFile::copy(Src, Dst)) {
            // Shipped files may come read-only from an install; the user's
            // copies are the user's.
            QFile::setPermissions(Dst, QFile::permissions(Dst) | QFileDevice::WriteOwner);
            ++Copied;
        } else if (Errors) {
            Errors->append(QStringLiteral("Could not copy %1 to %2").arg(Src, Dst));
        }
    }
    return Copied;
}

QString EnsureProgramFolder(QStringList *Errors) {
    const QString Folder = ProgramFolderPath();
    // On failure the path is still returned, and no copy is tried.
    if (!QDir().mkpath(Folder)) {
        if (Errors)
            Errors->append(QStringLiteral("Could not create the program folder %1").arg(Folder));
        return Folder;
    }
    if (const QString Data = ShippedDataDir(); !Data.isEmpty())
        CopyMissingFiles(Data, Folder, Errors);
    return Folder;
}

} // namespace qb

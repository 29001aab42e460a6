/*
 * Turns a name read from a disc image into the path inside a chosen folder where its extracted
 * file goes. The name is trimmed of trailing dots. Names that cannot be created are refused with a
 * reason in Why, and so is a path that already exists as a symbolic link.
 */
#include "ExtractTarget.h"

#include <QFile>

#include <sys/stat.h>

namespace qb {

QString ExtractedName(const QString &ImageName) {
    QString Name = ImageName;
    // As the kernel's Joliet reader does: every trailing dot goes, but one
    // character always stays.
    while (Name.size() >= 2 && Name.endsWith(QLatin1Char('.')))
        Name.chop(1);
    return Name;
}

bool IsSymbolicLink(const QString &Path) {
    struct stat St {};
    // lstat examines the link itself rather than its target, so a link to a missing file still
    // counts; a path that does not exist gives false.
    return ::lstat(QFile::encodeName(Path).constData(), &St) == 0 && S_ISLNK(St.st_mode);
}

std::optional<QString> SafeExtractPath(const QString &Folder, const QString &ImageName,
                                       QString *Why) {
    auto Refuse = [&](const QString &Reason) -> std::optional<QString> {
        if (Why) *Why = Reason;
        return std::nullopt;
    };
    const QString Name = ExtractedName(ImageName);
    // Empty, "." and ".." would name the folder or its parent rather than a new entry in it.
    if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String(".."))
        return Refuse(QStringLiteral("the name \"%1\" cannot be created").arg(ImageName));
    for (const QChar C : Name)
        if (C == QLatin1Char('/') || C == QChar(0))
            return Refuse(QStringLiteral("the name \"%1\" cannot be created").arg(ImageName));
    QString Path = Folder;
    if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
    Path += Name;
    if (IsSymbolicLink(Path))
        return Refuse(
            QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(Path));
    return Path;
}

} // namespace qb

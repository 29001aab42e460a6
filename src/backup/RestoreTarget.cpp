/*
 * Works out where a disc entry may be written: the name must pass NameProblem, is joined to the
 * folder with exactly one slash, and is refused when lstat finds a symbolic link at the result. A
 * refusal gives nullopt and, when Why is given, the reason.
 */
#include "RestoreTarget.h"

#include "NameRules.h"

#include <QFile>

#include <sys/stat.h>

namespace qb {

bool IsSymbolicLink(const QString &Path) {
    struct stat St {};
    // lstat does not follow the link, so even a dangling link counts; a path where nothing exists
    // gives false.
    return ::lstat(QFile::encodeName(Path).constData(), &St) == 0 && S_ISLNK(St.st_mode);
}

std::optional<QString> SafeExtractPath(const QString &Folder, const QString &Name,
                                       QString *Why) {
    auto Refuse = [&](const QString &Reason) -> std::optional<QString> {
        if (Why) *Why = Reason;
        return std::nullopt;
    };
    if (const std::string Problem = NameProblem(Name.toStdString()); !Problem.empty())
        return Refuse(QStringLiteral("the name \"%1\" cannot be created: %2")
                          .arg(QString::fromStdString(PrintableName(Name.toStdString())),
                               QString::fromStdString(Problem)));
    QString Path = Folder;
    if (!Path.endsWith(QLatin1Char('/'))) Path += QLatin1Char('/');
    Path += Name;
    // A plain file or folder already there passes; only a link is refused.
    if (IsSymbolicLink(Path))
        return Refuse(
            QStringLiteral("%1 is a symbolic link; nothing is written through it").arg(Path));
    return Path;
}

} // namespace qb

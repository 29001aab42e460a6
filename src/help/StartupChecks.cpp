#include "StartupChecks.h"

#include "Dialogs.h"
#include "Documents.h"
#include "HelpTopics.h"
#include "Hints.h"
#include "ProgramFolder.h"

#include <QFileInfo>

namespace qb {

QStringList RequiredHelpPages() {
    return {TopicContents,   TopicArchival,       TopicBackupProjects,
            TopicScheduling, TopicFindAndRestore, TopicSql};
}

QStringList RequiredDocuments() {
    return {HintFileName, ReadmeDocument.FileName, StopPressDocument.FileName};
}

QStringList MissingFiles(const QString &Folder, const QStringList &List) {
    QString F = Folder;
    if (!F.endsWith(QLatin1Char('/'))) F += QLatin1Char('/');
    QStringList Missing;
    for (const QString &Name : List)
        if (!QFileInfo(F + Name).isFile()) Missing << Name;
    return Missing;
}

namespace {
QString WhereFrom() {
    const QString Data = ShippedDataDir();
    if (Data.isEmpty())
        return QStringLiteral("The program's shipped files were not found either: "
                              "reinstalling QuarnelBurn! puts them back.");
    return QStringLiteral("They are copied there from %1 when missing; "
                          "reinstalling QuarnelBurn! puts them back.")
        .arg(Data);
}
QString Listed(const QStringList &Names) {
    QString Out;
    for (const QString &N : Names)
        Out += QStringLiteral("    ") + N + QStringLiteral("\r\n");
    return Out;
}
} // namespace

bool CheckHelpViewer(IDialogs &Dialogs, const QString &ProgramFolder) {
    const QString Folder = HelpFolder(ProgramFolder);
    const QStringList Missing = MissingFiles(Folder, RequiredHelpPages());
    if (Missing.isEmpty()) return true;
    Dialogs.ShowMessage(
        QStringLiteral("QuarnelBurn! could not find these help pages in %1:\r\n").arg(Folder) +
        Listed(Missing) + WhereFrom() +
        QStringLiteral("\r\nQuarnelBurn! will still run, but the help for "
                       "these topics is unavailable."));
    return false;
}

bool CheckShippedDocuments(IDialogs &Dialogs, const QString &ProgramFolder) {
    const QStringList Missing = MissingFiles(ProgramFolder, RequiredDocuments());
    if (Missing.isEmpty()) return true;
    Dialogs.ShowMessage(
        QStringLiteral("QuarnelBurn! could not find these files in %1:\r\n").arg(ProgramFolder) +
        Listed(Missing) + WhereFrom() +
        QStringLiteral("\r\nQuarnelBurn! will still run, but without its hints "
                       "and documents."));
    return false;
}

} // namespace qb

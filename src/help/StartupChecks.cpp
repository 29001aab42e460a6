/*
 * Checks at start whether the shipped help pages and documents are present. When some are missing,
 * each check shows one message that names them, the folder searched and where the files come from.
 * MissingFiles does the file test. The unnamed Check builds the message from its result. The two
 * public checks only choose the folder, the names and the wording.
 */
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

// A slash is added to Folder when it lacks one, so "docs" and "docs/" both give "docs/Name". A
// name counts as missing when it is not a regular file there, so a folder with that name is also
// missing. The result keeps List's order and any duplicates.
QStringList MissingFiles(const QString &Folder, const QStringList &List) {
    QString F = Folder;
    if (!F.endsWith(QLatin1Char('/'))) F += QLatin1Char('/');
    QStringList Missing;
    for (const QString &Name : List)
        if (!QFileInfo(F + Name).isFile()) Missing << Name;
    return Missing;
}

namespace {
// When ShippedDataDir gives an empty string, the message says the shipped files were not found.
// Otherwise it names that folder as the place they are copied from.
QString WhereFrom() {
    const QString Data = ShippedDataDir();
    if (Data.isEmpty())
        return QStringLiteral("The program's shipped files were not found either: "
                              "reinstalling QuarnelBurn! puts them back.");
    return QStringLiteral("They are copied there from %1 when missing; "
                          "reinstalling QuarnelBurn! puts them back.")
        .arg(Data);
}
// Each name goes on its own line, indented four spaces and ended with CRLF like the rest of the
// message.
QString Listed(const QStringList &Names) {
    QString Out;
    for (const QString &N : Names)
        Out += QStringLiteral("    ") + N + QStringLiteral("\r\n");
    return Out;
}
} // namespace

namespace {
// Tells the user which of Names are missing from Folder and what that costs.
bool Check(IDialogs &Dialogs, const QString &Folder, const QStringList &Names, const QString &What,
           const QString &Without) {
    const QStringList Missing = MissingFiles(Folder, Names);
    // When nothing is missing, no dialog is shown and the check passes.
    if (Missing.isEmpty()) return true;
    Dialogs.ShowMessage(
        QStringLiteral("QuarnelBurn! could not find these %1 in %2:\r\n").arg(What, Folder) +
        Listed(Missing) + WhereFrom() + QStringLiteral("\r\nQuarnelBurn! will still run, but ") +
        Without + QLatin1Char('.'));
    return false;
}
} // namespace

bool CheckHelpViewer(IDialogs &Dialogs, const QString &ProgramFolder) {
    return Check(Dialogs, HelpFolder(ProgramFolder), RequiredHelpPages(),
                 QStringLiteral("help pages"),
                 QStringLiteral("the help for these topics is unavailable"));
}

bool CheckShippedDocuments(IDialogs &Dialogs, const QString &ProgramFolder) {
    return Check(Dialogs, ProgramFolder, RequiredDocuments(), QStringLiteral("files"),
                 QStringLiteral("without its hints and documents"));
}

} // namespace qb

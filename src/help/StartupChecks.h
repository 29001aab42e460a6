// The checks the main window runs when it is created: are the files this
// program depends on for its help there?  The help viewer is built in, so
// what can be missing are the shipped pages and documents (copied into the
// program folder at start from the install, see ProgramFolder.h).  Each
// check tells the user once, in plain words, what is missing and where it
// was looked for; the program goes on either way.
#pragma once

#include <QString>
#include <QStringList>

namespace qb {

class IDialogs;

// The help pages the program opens by name.
QStringList RequiredHelpPages();
// The hint file and the two documents.
QStringList RequiredDocuments();

// The files of List missing from the folder (names as given).
QStringList MissingFiles(const QString &Folder, const QStringList &List);

// Shows a message when help pages are missing; false then.
bool CheckHelpViewer(IDialogs &Dialogs, const QString &ProgramFolder);
// Shows a message when the hints or the documents are missing; false then.
bool CheckShippedDocuments(IDialogs &Dialogs, const QString &ProgramFolder);

} // namespace qb

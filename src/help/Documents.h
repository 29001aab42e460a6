// The two documents the program ships: the stop press (news that came too
// late for the help pages) and the readme.  Both lie in the program folder
// and are shown by the document window; the stop press is HTML, the readme
// plain text.
#pragma once

#include <QString>

namespace qb {

struct TDocument {
    QString Caption;  // the window's caption
    QString FileName; // relative to the program folder
};

inline const TDocument StopPressDocument{QStringLiteral("Stop press"),
                                         QStringLiteral("qb_stoppress.htm")};
inline const TDocument ReadmeDocument{QStringLiteral("Readme"), QStringLiteral("readme.first")};

enum class TDocumentFormat { PlainText, Html, Markdown };

struct TLoadedDocument {
    bool Ok = false;
    QString Text;
    TDocumentFormat Format = TDocumentFormat::PlainText;
    QString Error; // why it could not be read
};

// The format a document is shown in, from its file name.
TDocumentFormat DocumentFormat(const QString &FileName);
// Reads the document (UTF-8) from the program folder.
TLoadedDocument LoadDocument(const QString &ProgramFolder, const QString &FileName);

} // namespace qb

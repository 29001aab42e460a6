/*
 * Decides how a shipped document is shown from its file suffix and reads it as UTF-8 from the
 * program folder, returning either its text or a message naming the full path and the reader's
 * reason.
 */
#include "Documents.h"

#include "Utf8File.h"

#include <QFileInfo>

namespace qb {

TDocumentFormat DocumentFormat(const QString &FileName) {
    const QString Suffix = QFileInfo(FileName).suffix().toLower();
    if (Suffix == QLatin1String("htm") || Suffix == QLatin1String("html"))
        return TDocumentFormat::Html;
    if (Suffix == QLatin1String("md")) return TDocumentFormat::Markdown;
    return TDocumentFormat::PlainText;
}

TLoadedDocument LoadDocument(const QString &ProgramFolder, const QString &FileName) {
    TLoadedDocument D;
    D.Format = DocumentFormat(FileName);
    QString Folder = ProgramFolder;
    // The folder may arrive with or without a trailing slash; adding one keeps the file name from
    // being glued onto the folder's last part.
    if (!Folder.endsWith(QLatin1Char('/'))) Folder += QLatin1Char('/');
    const QString Path = Folder + FileName;
    QString Why;
    std::optional<QString> Text = ReadUtf8File(Path, &Why);
    if (!Text) {
        D.Error = QStringLiteral("Cannot open file \"%1\". %2").arg(Path, Why);
        return D;
    }
    D.Text = *Text;
    D.Ok = true;
    return D;
}

} // namespace qb

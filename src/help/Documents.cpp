#include "Documents.h"

#include <QFile>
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
    if (!Folder.endsWith(QLatin1Char('/'))) Folder += QLatin1Char('/');
    QFile F(Folder + FileName);
    if (!F.open(QIODevice::ReadOnly)) {
        D.Error = QStringLiteral("Cannot open file \"%1\". %2").arg(F.fileName(), F.errorString());
        return D;
    }
    QByteArray Bytes = F.readAll();
    if (Bytes.startsWith("\xEF\xBB\xBF")) Bytes.remove(0, 3);
    D.Text = QString::fromUtf8(Bytes);
    D.Ok = true;
    return D;
}

} // namespace qb

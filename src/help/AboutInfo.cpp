/*
 * Supplies the about box's values from constants compiled in and builds its label texts by joining
 * each design caption to a looked-up value. AboutTexts takes the lookup as a function, so it
 * depends only on the keys it asks for and can be given another source of values.
 */
#include "AboutInfo.h"

#include "Version.h"

namespace qb {

QString VersionValue(const QString &Key) {
    if (Key == QLatin1String("ProductName")) return QStringLiteral("QuarnelBurn!");
    // The product version is derived from the file version through VersionText rather than kept as
    // a second constant.
    if (Key == QLatin1String("ProductVersion")) return VersionText(FileVersion());
    if (Key == QLatin1String("FileVersion")) return FileVersion();
    if (Key == QLatin1String("CompanyName")) return QStringLiteral("Dravenco");
    // The year the about box is shown follows directly.
    if (Key == QLatin1String("LegalCopyright")) return QStringLiteral("Copyright \u00A9 Dravenco ");
    if (Key == QLatin1String("Comments"))
        return QStringLiteral("Writes data CDs and DVDs as ISO 9660 + Joliet sessions, continues "
                              "multi-session discs and keeps a history of every file it backs up, "
                              "so that any of them can be found and restored.");
    return QString();
}

TAboutTexts AboutTexts(const QDate &Today, const std::function<QString(const QString &)> &Value) {
    TAboutTexts T;
    T.ProductName = QStringLiteral("Product Name ") + Value(QStringLiteral("ProductName"));
    T.Version = QStringLiteral("Version ") + Value(QStringLiteral("ProductVersion"));
    T.FileVersion = QStringLiteral("File version ") + Value(QStringLiteral("FileVersion"));
    T.Copyright = Value(QStringLiteral("LegalCopyright")) + Today.toString(QStringLiteral("yyyy"));
    T.Comments = Value(QStringLiteral("Comments"));
    return T;
}

} // namespace qb

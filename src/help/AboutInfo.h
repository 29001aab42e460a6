// What the about box shows: the program's version values (compiled in, as
// the version resource of the program file used to carry them) and the
// addresses of the maker's pages, which the about box's links and the Help
// menu's "Forum" open in the browser window.
#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace qb {

// The pages of the maker.  The ".example" domain is reserved: these are
// placeholders until the program has pages of its own on the web.
inline const QString ProgramWebAddress =
    QStringLiteral("https://www.dravenco.example/quarnelburn/");
inline const QString MakerWebAddress = QStringLiteral("https://www.dravenco.example/");
inline const QString ForumAddress = QStringLiteral("https://forum.dravenco.example/quarnelburn/");

// A version value by its key ("ProductName", "ProductVersion",
// "FileVersion", "LegalCopyright", "Comments", "CompanyName"); "" for a key
// the program does not carry.
QString VersionValue(const QString &Key);

// The texts of the about box's labels.
struct TAboutTexts {
    QString ProductName; // "Product Name QuarnelBurn!"
    QString Version;     // "Version 0.1.0"
    QString FileVersion; // "File version 0.1.0.0"
    QString Copyright;   // the copyright value followed directly by the year
    QString Comments;
};
// Each label is its design caption, a space and the value (the year alone
// for a missing copyright); Value looks the values up.
TAboutTexts AboutTexts(const QDate &Today,
                       const std::function<QString(const QString &)> &Value = VersionValue);

} // namespace qb

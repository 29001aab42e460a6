// What the about box shows: the program's version values (compiled in, as
// the version resource of the program file used to carry them) and the
// addresses of the maker's pages, which the about box's links and the Help
// menu's "Forum" open in the browser window when there are any.
#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace qb {

// The pages of the program and its maker on the web.  There are none yet:
// a link to an address that leads nowhere helps no one, so the about box
// leaves out a link whose address is empty, and the Help menu its Forum.
struct TWebAddresses {
    QString Program; // the program's own site (the about box's LabWeb)
    QString Maker;   // the maker's site (LabWeb2)
    QString Forum;   // the program's forum (Help > Forum)
};
inline const TWebAddresses WebAddresses{};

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

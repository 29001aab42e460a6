// Icons for tool buttons: the desktop theme's icon of that name, else one
// of the style's own icons, so that no toolbar is ever a row of blank
// buttons (a bare window manager or a fresh account has no theme).
#pragma once

#include <QIcon>
#include <QString>
#include <QStyle>

namespace qb {

QIcon ThemeIcon(const QString &Name, QStyle::StandardPixmap Fallback);
// A file's icon by the extension of its name (the file need not exist: the
// session browser lists files on a disc), one icon per extension since a
// list may hold thousands of files: the theme's icon of the file's type,
// else its generic one, else the style's file icon.
QIcon FileTypeIcon(const QString &Name);
// The same with the given icon where the theme has none; safe to call from
// any thread (the one-argument form asks the style, on the GUI thread only).
QIcon FileTypeIcon(const QString &Name, const QIcon &Fallback);
// The printer icon; the styles have none, so the fallback is drawn.
QIcon PrintIcon();

} // namespace qb

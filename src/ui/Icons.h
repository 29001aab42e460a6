// Icons of the windows: the desktop's icon theme where it has the icon,
// else the program's own (bundled as a Qt resource), so that no toolbar is
// ever a row of blank buttons.
#pragma once

#include <QIcon>
#include <QString>

namespace qb {

// A freedesktop icon name ("media-eject"); the bundled drawing of the same
// name when no theme has it.
QIcon ProgramIcon(const QString &Name);

// One of the program's own drawings (the project list's state images, which
// no theme has).
QIcon BundledIcon(const QString &Name);

// Without a desktop (plain X, Xvfb) Qt knows no icon theme: an installed
// one (Adwaita, breeze, oxygen, Tango) stands in.  The program calls it after
// the application object exists; the icon helpers call it too (only the first
// call does anything).
void UseIconThemes();

// The icon of an action of the main window, by its name ("ActBurn").
QIcon ActionIcon(const QString &ActionName);

} // namespace qb

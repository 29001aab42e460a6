// The program's version as compiled in: four numbers a.b.c.d.  The version
// text is a.b.c and the build text d, as the start line of every run log
// shows them ("QuarnelBurn! v0.1.0 build 0. Run date - ...").
#pragma once

#include <QDateTime>
#include <QString>

namespace qb {

// The four-number version ("0.1.0.0").
QString FileVersion();
// Splits a four-number version: the build is the last two characters
// without their first (the dot), the version what comes before them.
QString VersionText(const QString &FileVersion);
QString BuildText(const QString &FileVersion);
// The first line of a run log, for the given version and time.
QString StartLine(const QString &FileVersion, const QDateTime &When);

} // namespace qb

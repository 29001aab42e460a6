/*
 * Holds the compiled-in four-number version, splits it into version and build text, and builds a
 * run log's first line from them.
 */
#include "Version.h"

#include <QLocale>

#ifndef QB_VERSION
#define QB_VERSION "0.0.0.0"
#endif

namespace qb {

QString FileVersion() {
    return QStringLiteral(QB_VERSION);
}

QString VersionText(const QString &V) {
    return V.left(V.size() - 2);
}

QString BuildText(const QString &V) {
    return V.right(2).mid(1);
}

QString StartLine(const QString &V, const QDateTime &When) {
    const QLocale L;
    return QStringLiteral("QuarnelBurn! v") + VersionText(V) + QStringLiteral(" build ") +
           BuildText(V) + QStringLiteral(". Run date - ") +
           L.toString(When.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           L.toString(When.time(), QLocale::LongFormat);
}

} // namespace qb

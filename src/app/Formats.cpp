#include "Formats.h"

#include <QLocale>

namespace qb {

QString FormatGrouped(double Value, int Decimals) {
    QLocale L;
    // The C locale leaves group separators out by default; these texts want them.
    L.setNumberOptions(QLocale::DefaultNumberOptions);
    return L.toString(Value, 'f', Decimals);
}

} // namespace qb

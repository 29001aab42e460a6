// Number texts of the main window.
#pragma once

#include <QString>

namespace qb {

// A number with thousands separators and a fixed number of decimals, in the
// user's locale ("#,##0.00" with Decimals 2: 1,234.50).
QString FormatGrouped(double Value, int Decimals);

} // namespace qb

// The history's tables as texts a test can compare: each row its fields
// joined with "|" (dates as ISO text with milliseconds), the rows sorted,
// so that two histories holding the same rows in another order are equal.
#pragma once

#include "HistoryStore.h"

#include <QString>
#include <QStringList>

namespace qbtest {

// The rows of Sql on the open Store; a failed query fails the test.
QStringList SortedRows(qb::IHistoryStore &Store, const QString &Sql);
// Every row of BACKHIST with its ten fields.
QStringList AllHistoryRows(qb::IHistoryStore &Store);

} // namespace qbtest

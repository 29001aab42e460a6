/*
 * Runs one SQL text through the history store's query call and turns every returned row into a
 * single line, with its fields joined by "|". Date-time values are written as ISO text with
 * milliseconds, nulls as "(null)", and anything else with QVariant's own toString. AllHistoryRows
 * applies this to BACKHIST's ten logged columns.
 */
#include "HistoryTables.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace qbtest {

QStringList SortedRows(qb::IHistoryStore &Store, const QString &Sql) {
    qb::THistoryRows Rows;
    // A failed query is an EXPECT rather than an ASSERT, so the test goes on; the message carries
    // the SQL text as well as the store's error.
    const qb::THistoryStatus S = Store.RunQuery({{Sql}, {}}, &Rows);
    EXPECT_TRUE(S.Ok) << S.Error.toStdString() << "\n" << Sql.toStdString();
    QStringList Out;
    for (const QVariantList &R : Rows.Rows) {
        QStringList Fields;
        for (const QVariant &V : R)
            Fields << (V.metaType().id() == QMetaType::QDateTime
                           ? V.toDateTime().toString(Qt::ISODateWithMs)
                       : V.isNull() ? QStringLiteral("(null)")
                                    : V.toString());
        Out << Fields.join('|');
    }
    // Sorting after formatting makes the lines independent of the order the engine returned them
    // in, while duplicate rows stay as separate lines.
    Out.sort();
    return Out;
}

QStringList AllHistoryRows(qb::IHistoryStore &Store) {
    return SortedRows(Store, QStringLiteral("SELECT FILE_NAME, FILE_DATE, FILE_SIZE, BACKUP_DATE, "
                                            "TEST_WRITE, REJECTED_FILE, DISK_ID, SESSION_NO, "
                                            "FILE_PATH, PROJECT_NAME FROM BACKHIST"));
}

} // namespace qbtest

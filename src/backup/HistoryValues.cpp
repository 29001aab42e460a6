/*
 * Dates become the fixed-width text each engine compares, errors become readable text, and a
 * missing date gets the driver's typed null. The engine's own connection handle is also pulled out
 * of a Qt SQL driver. FormatStamp writes the digits, and EngineStamp chooses UTC or local wall
 * time before calling it.
 */
#include "HistoryValues.h"

#include <QSqlDriver>

#include <algorithm>

namespace qb {

void FormatStamp(char *Out, QDate D, QTime T, char Separator) {
    int Y = 0, M = 0, Dd = 0;
    D.getDate(&Y, &M, &Dd);
    // Keeps the year to four digits, so the text is always StampLength characters wide.
    Y = std::clamp(Y, 0, 9999);
    const auto Put = [&Out](int Value, int Digits) {
        // Writes digits right to left, then moves Out on; 7 with two digits gives "07".
        for (int I = Digits - 1; I >= 0; --I, Value /= 10)
            Out[I] = static_cast<char>('0' + Value % 10);
        Out += Digits;
    };
    Put(Y, 4);
    *Out++ = '-';
    Put(M, 2);
    *Out++ = '-';
    Put(Dd, 2);
    *Out++ = Separator;
    Put(T.hour(), 2);
    *Out++ = ':';
    Put(T.minute(), 2);
    *Out++ = ':';
    Put(T.second(), 2);
    *Out++ = '.';
    Put(T.msec(), 3);
}

void EngineStamp(char *Out, const QDateTime &Value, bool Utc, TLocalClock &Clock) {
    QDate D;
    QTime T;
    if (Utc) {
        // Clock.Instant turns a local time into its instant; UTC stamps use a space as the
        // separator.
        const QDateTime U = QDateTime::fromMSecsSinceEpoch(Clock.Instant(Value), Qt::UTC);
        FormatStamp(Out, U.date(), U.time(), ' ');
        return;
    }
    if (Value.timeSpec() == Qt::LocalTime) {
        D = Value.date();
        T = Value.time();
    } else {
        Clock.ToLocal(Value.toMSecsSinceEpoch(), &D, &T);
    }
    FormatStamp(Out, D, T, 'T');
}

QString EngineStamp(const QDateTime &Value, bool Utc) {
    TLocalClock Clock;
    char Buf[StampLength];
    EngineStamp(Buf, Value, Utc, Clock);
    // Buf has no terminator, so its length is passed.
    return QString::fromLatin1(Buf, StampLength);
}

QString EngineError(const QSqlError &E) {
    QString T = E.text().trimmed();
    return T.isEmpty() ? QStringLiteral("unknown database error") : T;
}

QVariant NullDate(const QString &Driver) {
    // SQLite keeps dates as text, so its null is a string.
    return Driver == SqliteDriver ? QVariant(QMetaType::fromType<QString>())
                                  : QVariant(QMetaType::fromType<QDateTime>());
}

void *NativeHandle(const QSqlDatabase &Db, std::initializer_list<const char *> Types) {
    if (!Db.isOpen() || !Db.driver()) return nullptr;
    const QVariant Handle = Db.driver()->handle();
    if (!Handle.isValid()) return nullptr;
    for (const char *Type : Types)
        if (qstrcmp(Handle.typeName(), Type) == 0)
            return *static_cast<void *const *>(Handle.data());
    return nullptr;
}

} // namespace qb

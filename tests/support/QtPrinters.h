// Readable GoogleTest output for Qt values: a failed comparison of two
// strings shows their text rather than their bytes.
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &S, std::ostream *Out) {
    *Out << '"' << S.toStdString() << '"';
}

inline void PrintTo(const QStringList &L, std::ostream *Out) {
    *Out << '{';
    for (qsizetype I = 0; I < L.size(); ++I)
        *Out << (I ? ", " : "") << '"' << L[I].toStdString() << '"';
    *Out << '}';
}

// What the history store and its engines share: the names of the Qt SQL
// drivers, dates as each engine keeps them, the engine's error text, the
// engine's own connection behind Qt's, and texts as UTF-8 columns.
//
// SQLite keeps dates as text in local time, fixed width
// ("yyyy-MM-ddTHH:mm:ss.zzz"), so that comparing texts compares instants.
// PostgreSQL gets them as text in UTC, the session's zone (see
// TSqlHistoryStore::Open).
#pragma once

#include "LocalClock.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringEncoder>
#include <QTime>
#include <QVariant>

#include <initializer_list>
#include <vector>

namespace qb {

inline const QString SqliteDriver = QStringLiteral("QSQLITE");
inline const QString PostgresDriver = QStringLiteral("QPSQL");

// SQLite: the trigger that adds an inserted row's name to the index of
// parts of names (HistoryNameIndex).
inline const QString NameIndexAddTrigger =
    QStringLiteral("CREATE TRIGGER BACKHIST_NAMES_ADD AFTER INSERT ON BACKHIST BEGIN\n"
                   "    INSERT INTO BACKHIST_NAMES(rowid, FILE_NAME) "
                   "VALUES (new.rowid, new.FILE_NAME);\nEND");

constexpr int StampLength = 23;

// The text of a date and time, made from its fields (QDateTime's own
// formatting costs microseconds a value).  Out holds StampLength chars.
void FormatStamp(char *Out, QDate D, QTime T, char Separator);

// A date as its engine keeps it.  Local date-times are converted through
// Clock, the others by arithmetic.
void EngineStamp(char *Out, const QDateTime &Value, bool Utc, TLocalClock &Clock);
QString EngineStamp(const QDateTime &Value, bool Utc);

// The engine's text of an error ("unknown database error" when it gives none).
QString EngineError(const QSqlError &E);

// A missing date as the driver binds it.
QVariant NullDate(const QString &Driver);

// The engine's own connection under Qt's, when the driver names it by one
// of Types ("sqlite3*", "PGconn*"); nullptr otherwise.
void *NativeHandle(const QSqlDatabase &Db, std::initializer_list<const char *> Types);

// A column's text as UTF-8, in a buffer kept from row to row.  The rows of
// one burn share most of their texts (the folder of its files, the disc, the
// project), so a text the previous row had is not encoded again: the rows
// stay alive until the commit ends, so the same characters' address means
// the same text.
class TUtf8Column {
public:
    // False when Text is the previous row's, whose bytes are still there.
    bool Set(const QString &Text) {
        if (Set_ && Text.constData() == Last_ && Text.size() == LastSize_) return false;
        const size_t Need = static_cast<size_t>(Text.size()) * 3 + 1;
        if (Buf_.size() < Need) Buf_.resize(Need);
        Size_ = static_cast<int>(Encoder_.appendToBuffer(Buf_.data(), Text) - Buf_.data());
        Last_ = Text.constData();
        LastSize_ = Text.size();
        Set_ = true;
        return true;
    }
    const char *Data() const { return Buf_.data(); }
    int Size() const { return Size_; }

private:
    QStringEncoder Encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::vector<char> Buf_;
    int Size_ = 0;
    const QChar *Last_ = nullptr;
    qsizetype LastSize_ = 0;
    bool Set_ = false;
};

} // namespace qb

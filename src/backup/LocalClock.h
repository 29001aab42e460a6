// Local wall-clock times and instants, converted without asking the C
// library for every value.
//
// A backup logs tens of thousands of file dates, which the image holds as
// local wall-clock times; the history stores them as instants (PostgreSQL)
// or as local text (SQLite).  Qt converts a local time through mktime(),
// which checks /etc/localtime on every call: several microseconds a date.
// Between two transitions of the local zone the offset from UTC is
// constant, so the clock learns each stretch once (from the zone's
// transitions, checked against Qt's own conversion) and converts inside it
// with arithmetic.  Within two days of a transition, where a local time may
// be skipped or repeated, it leaves the conversion to Qt, so the results are
// always those of Qt's local time.
//
// One clock serves one job (one burn's logging, one statement's values): it
// does not follow a change of the machine's zone while it lives.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdint>
#include <vector>

namespace qb {

class TLocalClock {
public:
    // The local date and time D T as a date-time: the instant Qt's local
    // time gives, carrying the local offset (so date() and time() are D T).
    QDateTime Make(QDate D, QTime T);
    // Milliseconds since the epoch of any date-time (local ones through the
    // learned offsets).
    int64_t Instant(const QDateTime &Value);
    // The local date and time of an instant.
    void ToLocal(int64_t Msecs, QDate *D, QTime *T);

    // Conversions that needed Qt (tests and the benchmark look).
    int SlowConversions() const { return Slow_; }

private:
    struct TSpan {
        int64_t Lo, Hi; // [Lo, Hi), milliseconds since the epoch
        int Offset;     // seconds east of UTC
    };
    const TSpan *SpanOf(int64_t Msecs);
    void Learn(int64_t Msecs, int QtOffset);

    std::vector<TSpan> Spans_;
    size_t Last_ = 0;
    bool Broken_ = false; // the zone's transitions disagree with Qt's local time
    int Slow_ = 0;
};

} // namespace qb

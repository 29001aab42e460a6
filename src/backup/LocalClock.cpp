#include "LocalClock.h"

#include <QTimeZone>

#include <limits>

namespace qb {

namespace {

constexpr int64_t DayMs = 86400000;
// The offsets of two neighbouring stretches differ by at most a day (a zone
// that moved across the date line skipped one), so a local time farther
// than two days from a transition stands for exactly one instant.
constexpr int64_t MarginMs = 2 * DayMs;
constexpr int64_t JulianDayOfEpoch = 2440588;

// The wall-clock time read as if it were UTC.
int64_t WallMs(QDate D, QTime T) {
    return (D.toJulianDay() - JulianDayOfEpoch) * DayMs + T.msecsSinceStartOfDay();
}

void SplitWallMs(int64_t Wall, QDate *D, QTime *T) {
    int64_t Days = Wall / DayMs;
    int64_t Rest = Wall % DayMs;
    if (Rest < 0) {
        Rest += DayMs;
        --Days;
    }
    *D = QDate::fromJulianDay(Days + JulianDayOfEpoch);
    *T = QTime::fromMSecsSinceStartOfDay(static_cast<int>(Rest));
}

} // namespace

const TLocalClock::TSpan *TLocalClock::SpanOf(int64_t Msecs) {
    const auto In = [Msecs](const TSpan &S) { return S.Lo <= Msecs && Msecs < S.Hi; };
    if (Last_ < Spans_.size() && In(Spans_[Last_])) return &Spans_[Last_];
    for (size_t I = 0; I < Spans_.size(); ++I)
        if (In(Spans_[I])) {
            Last_ = I;
            return &Spans_[I];
        }
    return nullptr;
}

void TLocalClock::Learn(int64_t Msecs, int QtOffset) {
    if (Broken_ || SpanOf(Msecs)) return;
    const QTimeZone Zone = QTimeZone::systemTimeZone();
    const QDateTime At = QDateTime::fromMSecsSinceEpoch(Msecs, Qt::UTC);
    TSpan S{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
            Zone.offsetFromUtc(At)};
    // Where the zone cannot list its transitions only a zone without any
    // (UTC, a fixed offset) can be trusted to keep its offset.
    const bool Usable = Zone.isValid() && (Zone.hasTransitions() || !Zone.hasDaylightTime()) &&
                        S.Offset == QtOffset;
    if (!Usable) {
        Broken_ = true;
        return;
    }
    if (Zone.hasTransitions()) {
        const auto Prev = Zone.previousTransition(At.addMSecs(1));
        if (Prev.atUtc.isValid()) S.Lo = Prev.atUtc.toMSecsSinceEpoch();
        const auto Next = Zone.nextTransition(At);
        if (Next.atUtc.isValid()) S.Hi = Next.atUtc.toMSecsSinceEpoch();
    }
    if (S.Lo > Msecs || Msecs >= S.Hi) {
        Broken_ = true;
        return;
    }
    Spans_.push_back(S);
    Last_ = Spans_.size() - 1;
}

QDateTime TLocalClock::Make(QDate D, QTime T) {
    if (!D.isValid() || !T.isValid()) return QDateTime(D, T, Qt::LocalTime);
    const int64_t Wall = WallMs(D, T);
    if (!Broken_) {
        // A span of offset o holds the wall time when Wall - o falls in it,
        // away from its ends.
        for (const int64_t Guess :
             {Wall - (Last_ < Spans_.size() ? Spans_[Last_].Offset : 0) * int64_t{1000}, Wall}) {
            const TSpan *S = SpanOf(Guess);
            if (!S) continue;
            const int64_t U = Wall - S->Offset * int64_t{1000};
            const bool Inside =
                (S->Lo == std::numeric_limits<int64_t>::min() || U - S->Lo >= MarginMs) &&
                (S->Hi == std::numeric_limits<int64_t>::max() || S->Hi - U > MarginMs);
            if (Inside && S->Lo <= U && U < S->Hi)
                return QDateTime(D, T, Qt::OffsetFromUTC, S->Offset);
        }
    }
    ++Slow_;
    const QDateTime Local(D, T, Qt::LocalTime);
    if (Local.isValid()) Learn(Local.toMSecsSinceEpoch(), Local.offsetFromUtc());
    return Local;
}

int64_t TLocalClock::Instant(const QDateTime &Value) {
    if (Value.timeSpec() != Qt::LocalTime || !Value.isValid()) return Value.toMSecsSinceEpoch();
    const QDateTime D = Make(Value.date(), Value.time());
    return D.toMSecsSinceEpoch();
}

void TLocalClock::ToLocal(int64_t Msecs, QDate *D, QTime *T) {
    if (!Broken_) {
        if (const TSpan *S = SpanOf(Msecs)) {
            SplitWallMs(Msecs + S->Offset * int64_t{1000}, D, T);
            return;
        }
    }
    ++Slow_;
    const QDateTime Local = QDateTime::fromMSecsSinceEpoch(Msecs, Qt::LocalTime);
    Learn(Msecs, Local.offsetFromUtc());
    *D = Local.date();
    *T = Local.time();
}

} // namespace qb

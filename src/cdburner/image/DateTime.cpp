/*
 * Converts among calendar fields (TDateParts), the serial TDateTime counted in days from
 * 1899-12-30, packed DOS date-times and time_t. Day counts go through DaysFromCivil and
 * CivilFromDays, which count from 1970-01-01, and kEpochOffsetDays moves them onto the serial
 * scale. The DOS packers clamp each field before shifting it into place. The time_t paths read
 * local time through localtime_r and mktime, so their results follow the process's time zone.
 */
#include "DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qb {
namespace {

// Same computation as the public CivilFromDays, writing int fields for DecodeDateTime. Years count
// from March so that the leap day ends a year, and m <= 2 moves January and February back into
// their civil year.
void CivilFromDays(int64_t z, int &y, int &m, int &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochOffsetDays = 25569; // 1899-12-30 .. 1970-01-01

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

TDateParts FromTm(const std::tm &tm) {
    TDateParts p;
    p.Year = tm.tm_year + 1900;
    p.Month = tm.tm_mon + 1;
    p.Day = tm.tm_mday;
    p.Hour = tm.tm_hour;
    p.Minute = tm.tm_min;
    p.Second = std::min(tm.tm_sec, 59); // a leap second is not a DOS second
    return p;
}

} // namespace

// Inverse of CivilFromDays. doy counts from March 1, so a day past its month's end simply counts
// on: 1970-01-32 and 1970-02-01 both give 31.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

TCivilDate CivilFromDays(int64_t Days) {
    const int64_t z = Days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

TDateTime EncodeDateTime(const TDateParts &p) {
    const int64_t days =
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) +
        kEpochOffsetDays;
    const double frac =
        ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second + p.Millisecond / 1000.0) / 86400.0;
    return static_cast<double>(days) + frac;
}

TDateParts DecodeDateTime(TDateTime dt) {
    // Work in whole milliseconds so that 12:00:00 never decodes as 11:59:59.999.
    const double msTotal = std::round(dt * 86400000.0);
    const int64_t ms = static_cast<int64_t>(msTotal);
    // Division truncates here; the step below turns it into floor division, so a negative serial
    // still gets a time of day in range. For example, -0.25 gives ms -21600000, then rest 64800000
    // and days -1, which is 1899-12-29 18:00.
    int64_t days = ms / 86400000;
    int64_t rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        days -= 1;
    }
    TDateParts p;
    CivilFromDays(days - kEpochOffsetDays, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(rest / 3600000);
    p.Minute = static_cast<int>(rest / 60000 % 60);
    p.Second = static_cast<int>(rest / 1000 % 60);
    p.Millisecond = static_cast<int>(rest % 1000);
    return p;
}

int32_t PackDosDateTime(const TDateParts &in) {
    TDateParts p = in;
    // Fields no date can have (month 13, hour 25...) come to the nearest valid value.
    p.Month = std::clamp(p.Month, 1, 12);
    p.Day = std::clamp(p.Day, 1, DaysInMonth(std::clamp(p.Year, 1, 9999), p.Month));
    p.Hour = std::clamp(p.Hour, 0, 23);
    p.Minute = std::clamp(p.Minute, 0, 59);
    p.Second = std::clamp(p.Second, 0, 59);
    // Years outside the packed range replace every field, so 1975-06-15 packs as 1980-01-01
    // 00:00:00, not 1980-06-15.
    if (p.Year < 1980) {
        p = TDateParts{1980, 1, 1, 0, 0, 0, 0};
    } else if (p.Year > 2099) {
        p = TDateParts{2099, 12, 31, 23, 59, 58, 0};
    }
    // Seconds are stored halved, so 59 packs as 29 and unpacks as 58. A year from 2044 on sets bit
    // 31 and the int32_t comes out negative; UnpackDosDateTime casts it back to unsigned before
    // splitting.
    const uint32_t v =
        (static_cast<uint32_t>(p.Year - 1980) << 25) | (static_cast<uint32_t>(p.Month) << 21) |
        (static_cast<uint32_t>(p.Day) << 16) | (static_cast<uint32_t>(p.Hour) << 11) |
        (static_cast<uint32_t>(p.Minute) << 5) | static_cast<uint32_t>(p.Second / 2);
    return static_cast<int32_t>(v);
}

int32_t PackDosDateTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) {
        // Out of the range the C library can convert: clamp by sign.
        return PackDosDateTime(t < 0 ? TDateParts{1970, 1, 1} : TDateParts{9999, 1, 1});
    }
    return PackDosDateTime(FromTm(tm));
}

TDateTime UnpackDosDateTime(int32_t packed) {
    const uint32_t v = static_cast<uint32_t>(packed);
    TDateParts p;
    p.Year = 1980 + static_cast<int>(v >> 25);
    // Each field is masked to its bit width and then brought into range. The packed value 0 (month
    // 0, day 0) unpacks as 1980-01-01 00:00:00, and a seconds field of 31 gives 58, not 62.
    p.Month = std::clamp(static_cast<int>((v >> 21) & 0x0F), 1, 12);
    p.Day = std::clamp(static_cast<int>((v >> 16) & 0x1F), 1, DaysInMonth(p.Year, p.Month));
    p.Hour = std::min(static_cast<int>((v >> 11) & 0x1F), 23);
    p.Minute = std::min(static_cast<int>((v >> 5) & 0x3F), 59);
    p.Second = std::min(static_cast<int>(v & 0x1F) * 2, 58);
    return EncodeDateTime(p);
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    TDateParts p = FromTm(tm);
    p.Millisecond =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return EncodeDateTime(p);
}

int32_t LocalTimeZoneDiff() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_gmtoff is in seconds east of UTC. +5:30 gives 330 minutes and 22 quarters; -3:30 gives
    // -210 and -14, the division truncating toward zero.
    const long minutes = tm.tm_gmtoff / 60;
    return static_cast<int32_t>(minutes / 15);
}

std::time_t ToTimeT(TDateTime dt) {
    const TDateParts d = DecodeDateTime(dt);
    std::tm tm{};
    tm.tm_year = d.Year - 1900;
    tm.tm_mon = d.Month - 1;
    tm.tm_mday = d.Day;
    tm.tm_hour = d.Hour;
    tm.tm_min = d.Minute;
    tm.tm_sec = d.Second;
    // -1 lets mktime decide whether daylight saving time applies to that local time; the decoded
    // milliseconds are dropped.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace qb

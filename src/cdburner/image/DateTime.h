// Date and time helpers of the image builder.
//
// The tree keeps dates as TDateTime: days since 1899-12-30 with the time of
// day as the fraction, local time.  File dates travel as packed DOS date-times
// (bits 25-31 year-1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute,
// 0-4 seconds/2), which cover 1980-01-01 to 2099-12-31 only: dates outside that
// range are clamped to the nearest one the packed form holds, never refused.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qb {

using TDateTime = double;

struct TDateParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian); the day may
// run past its month's end, counting on into the next.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
struct TCivilDate {
    int64_t Year;
    unsigned Month, Day;
};
TCivilDate CivilFromDays(int64_t Days);
// Serial day number of a civil date (1899-12-30 is day 0).
TDateTime EncodeDateTime(const TDateParts &p);
// Splits a TDateTime into its parts; the millisecond is rounded.
TDateParts DecodeDateTime(TDateTime dt);

// Packs local calendar fields as a DOS date-time, clamping to 1980..2099.
int32_t PackDosDateTime(const TDateParts &p);
// Packs a file time (seconds since the epoch) in local time, clamped.
int32_t PackDosDateTime(std::time_t t);
// Unpacks a DOS date-time.  Fields that no date can have (the value 0, a
// month 0, a day 31 in April...) are brought to the nearest valid value.
TDateTime UnpackDosDateTime(int32_t packed);

// The current local date and time.
TDateTime Now();
// A local date and time as seconds since the epoch (mktime's reading).
std::time_t ToTimeT(TDateTime dt);

// Offset of local time from GMT in units of 15 minutes, east positive,
// truncated toward zero.
int32_t LocalTimeZoneDiff();

} // namespace qb

/*
 * Checks the date helpers. Dates are serial day numbers counted from 30 December 1899, with the
 * fraction giving the time of day. They pack to and from the 32-bit DOS date-time layout, with
 * clamping of out-of-range dates and fields. The local time-zone offset is given in quarter hours.
 * Parts builds a TDateParts and ExpectParts compares one field by field.
 */
#include "DateTime.h"

#include <gtest/gtest.h>

using namespace qb;

namespace {
TDateParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    TDateParts p;
    p.Year = y;
    p.Month = mo;
    p.Day = d;
    p.Hour = h;
    p.Minute = mi;
    p.Second = s;
    return p;
}
void ExpectParts(const TDateParts &p, int y, int mo, int d, int h, int mi, int s) {
    EXPECT_EQ(p.Year, y);
    EXPECT_EQ(p.Month, mo);
    EXPECT_EQ(p.Day, d);
    EXPECT_EQ(p.Hour, h);
    EXPECT_EQ(p.Minute, mi);
    EXPECT_EQ(p.Second, s);
}
} // namespace

TEST(DateTime, SerialDaysMatchTheDelphiEpoch) {
    // Day 0 is 30 December 1899, so 1 January 1900 is day 2. Noon adds 0.5, so 2000-01-01 12:00 is
    // day 36526.5.
    EXPECT_DOUBLE_EQ(EncodeDateTime(Parts(1899, 12, 30)), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(Parts(1900, 1, 1)), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(Parts(2000, 1, 1, 12)), 36526.5);
    ExpectParts(DecodeDateTime(36526.5), 2000, 1, 1, 12, 0, 0);
}

TEST(DateTime, PackedDosDateTimes) {
    // packed is the expected 32-bit value: year - 1980 from bit 25, month from bit 21, day from
    // bit 16, hour from bit 11, minute from bit 5, and seconds / 2 in the low five bits.
    struct Case {
        TDateParts in;
        uint32_t packed;
        int y, mo, d, h, mi, s; // what unpacking gives back
    } cases[] = {
        // 2-second resolution
        {Parts(2004, 3, 7, 18, 5, 9),
         (24u << 25) | (3u << 21) | (7u << 16) | (18u << 11) | (5u << 5) | 4u, 2004, 3, 7, 18, 5,
         8},
        {Parts(1980, 1, 1), (1u << 21) | (1u << 16), 1980, 1, 1, 0, 0, 0},
        // Dates the packed form cannot hold are clamped, not refused
        {Parts(1970, 1, 1), (1u << 21) | (1u << 16), 1980, 1, 1, 0, 0, 0},
        {Parts(1979, 12, 31, 23, 59, 59), (1u << 21) | (1u << 16), 1980, 1, 1, 0, 0, 0},
        {Parts(2150, 6, 1),
         (119u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u, 2099, 12, 31,
         23, 59, 58},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in.Year);
        // 18:05:09 stores 9 / 2 = 4 in the seconds field, which unpacks to 8 seconds. 2150 is
        // clamped to 2099-12-31 23:59:58, with year field 119 = 2099 - 1980.
        EXPECT_EQ(static_cast<uint32_t>(PackDosDateTime(c.in)), c.packed);
        ExpectParts(DecodeDateTime(UnpackDosDateTime(static_cast<int32_t>(c.packed))), c.y, c.mo,
                    c.d, c.h, c.mi, c.s);
    }
}

TEST(DateTime, InvalidPackedFieldsUnpackToTheNearestDate) {
    // 0 (month 0, day 0) is what a failed packing gave; it must not throw.
    ExpectParts(DecodeDateTime(UnpackDosDateTime(0)), 1980, 1, 1, 0, 0, 0);
    // April 31st and hour 31 / minute 63 / second 62
    const uint32_t bad = (10u << 25) | (4u << 21) | (31u << 16) | (31u << 11) | (63u << 5) | 31u;
    // Each field is pulled into range: day 31 of April becomes 30, hour 31 becomes 23, minute 63
    // becomes 59, and a seconds field of 31 (62 s) becomes 58. Year field 10 is 1990.
    ExpectParts(DecodeDateTime(UnpackDosDateTime(static_cast<int32_t>(bad))), 1990, 4, 30, 23, 59,
                58);
}

TEST(DateTime, FileTimesBeforeTheDosEraAreClamped) {
    // time_t 0 is 1970 and the second time is a century earlier; both pack as 1980-01-01.
    EXPECT_EQ(PackDosDateTime(static_cast<std::time_t>(0)), PackDosDateTime(Parts(1980, 1, 1)));
    EXPECT_EQ(PackDosDateTime(static_cast<std::time_t>(-86400LL * 365 * 100)),
              PackDosDateTime(Parts(1980, 1, 1)));
}

// A POSIX TZ offset has the opposite sign to the zone. UTC-1 gives +4 quarter hours, UTC+5 gives
// -20, and UTC-5:30 gives 5.5 × 4 = 22. TZ is set process-wide and is cleared again at the end.
TEST(DateTime, TimeZoneDiffFollowsTheLocalZone) {
    ::setenv("TZ", "UTC-1", 1); // one hour east
    ::tzset();
    EXPECT_EQ(LocalTimeZoneDiff(), 4);
    ::setenv("TZ", "UTC+5", 1); // five hours west
    ::tzset();
    EXPECT_EQ(LocalTimeZoneDiff(), -20);
    ::setenv("TZ", "UTC-5:30", 1); // India: 22 quarter-hours
    ::tzset();
    EXPECT_EQ(LocalTimeZoneDiff(), 22);
    ::unsetenv("TZ");
    ::tzset();
}

// The game's day starts at midnight US Pacific time. Daylight time runs from
// the second Sunday of March, 02:00 local, to the first Sunday of November,
// 02:00 local; this is the whole rule, so no time-zone database is needed.
#pragma once

#include <cstdint>

namespace talmyr {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

struct CivilDate {
    int64_t year;
    unsigned month;  // 1-12
    unsigned day;    // 1-31
};
// The date of a day number counted from 1970-01-01.
CivilDate civil_from_days(int64_t days);

// Epoch seconds of a UTC date and time.
int64_t utc_epoch(int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

// Pacific offset from UTC in hours at the moment `epoch` (seconds, UTC):
// -7 in daylight time, -8 otherwise.
int pacific_utc_offset_hours(double epoch);

// The Pacific calendar day (days since 1970-01-01) on which `epoch` falls.
int64_t pacific_day(double epoch);

// Epoch seconds of 00:00 Pacific time on the Pacific day `day`, each midnight
// with the offset that holds then (midnight never falls in the changing hour).
double pacific_midnight_epoch(int64_t day);

// The first Pacific midnight strictly after `epoch`, as whole epoch seconds.
// A moment exactly at midnight counts as passed: the answer is the next one.
double next_pacific_midnight(double epoch);

}  // namespace talmyr

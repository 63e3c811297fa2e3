/*
 * Converts between epoch seconds, civil dates and Pacific days by integer arithmetic alone. Day
 * numbers link the parts: the daylight-time limits are found as day numbers of Sundays, the offset
 * follows from them, and the Pacific day and its midnight follow from the offset.
 */
#include "core/pacific_time.h"

#include <cmath>

namespace talmyr {

// Date arithmetic after H. Hinnant's public-domain civil calendar algorithms.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count with the year before, so a leap day is the last day of the
    // shifted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

CivilDate civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

int64_t utc_epoch(int64_t year, unsigned month, unsigned day, int hour, int minute, int second) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

static int64_t floor_div(int64_t a, int64_t b) {
    // C++ division rounds toward zero; one second before the epoch must fall on day -1, not 0.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// 0 = Sunday.
static unsigned weekday(int64_t days) {
    // Day 0 was a Thursday, hence the 4; the 7 keeps the sum positive for days before 1970.
    return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
}

// Day number of the n-th Sunday (n >= 1) of a month.
static int64_t nth_sunday(int64_t year, unsigned month, unsigned n) {
    int64_t first = days_from_civil(year, month, 1);
    // 1 March 2024 was a Friday (5), so the first Sunday is 2 days on, the 3rd, and the second is
    // the 10th.
    return first + (7 - weekday(first)) % 7 + 7 * (n - 1);
}

static int64_t dst_start_day(int64_t year) { return nth_sunday(year, 3, 2); }
static int64_t dst_end_day(int64_t year) { return nth_sunday(year, 11, 1); }

int pacific_utc_offset_hours(double epoch) {
    int64_t t = static_cast<int64_t>(std::floor(epoch));
    // The UTC year can be one ahead of the Pacific year around New Year, but standard time holds
    // on both sides.
    int64_t year = civil_from_days(floor_div(t, 86400)).year;
    // 02:00 standard time is 10:00 UTC; 02:00 daylight time is 09:00 UTC.
    int64_t start = dst_start_day(year) * 86400 + 10 * 3600;
    int64_t end = dst_end_day(year) * 86400 + 9 * 3600;
    return (t >= start && t < end) ? -7 : -8;
}

int64_t pacific_day(double epoch) {
    int64_t t = static_cast<int64_t>(std::floor(epoch));
    int64_t local = t + pacific_utc_offset_hours(static_cast<double>(t)) * 3600;
    return floor_div(local, 86400);
}

double pacific_midnight_epoch(int64_t day) {
    // Midnight comes before the 02:00 change, so daylight time holds at the
    // midnight of every day after the March Sunday up to the November one.
    int64_t year = civil_from_days(day).year;
    bool dst = day > dst_start_day(year) && day <= dst_end_day(year);
    int offset = dst ? -7 : -8;
    return static_cast<double>(day * 86400 - offset * 3600);
}

// Steps by day number, not by 86400 seconds, because days with a clock change last 23 or 25 hours.
double next_pacific_midnight(double epoch) { return pacific_midnight_epoch(pacific_day(epoch) + 1); }

}  // namespace talmyr

/*
 * Checks calendar arithmetic and US Pacific local time against moments worked out by hand. Most
 * expected values are built with utc_epoch and days_from_civil, so the first test pins those two
 * to literal numbers that the later tables can lean on. From there the tests move from the offset
 * at a moment, to the next local midnight, to the day a moment belongs to and the instant that day
 * began. Moments are whole UTC seconds, handed to the Pacific functions as doubles.
 */
#include "core/pacific_time.h"

#include <gtest/gtest.h>

using namespace talmyr;

TEST(CivilCalendar, RoundTripsAndKnownDays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(utc_epoch(2024, 12, 19, 11, 12, 0), 1734606720);
    // Day numbers count from 1 January 1970 as 0, so negative ones are earlier dates. Several sit
    // beside a leap day: 59 is 1 March 1970, 11016 is 29 February 2000 (one before the 11017
    // above) and 19782 is 29 February 2024.
    for (int64_t d : {-800000, -1, 0, 59, 11016, 19782, 2932896}) {
        CivilDate c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
    }
    CivilDate leap = civil_from_days(days_from_civil(2024, 2, 29));
    EXPECT_EQ(leap.year, 2024);
    EXPECT_EQ(leap.month, 2u);
    EXPECT_EQ(leap.day, 29u);
}

TEST(PacificTime, OffsetFollowsTheMarchAndNovemberSundays) {
    // The change rows come in pairs one second apart, which fixes the side the boundary belongs
    // to: at 09:59:59 UTC on 10 March it is 01:59:59 at -8, and at 10:00:00 the clock already
    // reads 03:00 at -7.
    struct Case { int64_t utc; int offset; } cases[] = {
        {utc_epoch(2024, 1, 15, 12), -8},
        {utc_epoch(2024, 7, 4, 12), -7},
        // 2024: daylight time from Sunday 10 March 02:00 PST (10:00 UTC) ...
        {utc_epoch(2024, 3, 10, 9, 59, 59), -8},
        {utc_epoch(2024, 3, 10, 10), -7},
        // ... to Sunday 3 November 02:00 PDT (09:00 UTC).
        {utc_epoch(2024, 11, 3, 8, 59, 59), -7},
        {utc_epoch(2024, 11, 3, 9), -8},
        // The month alone does not decide: early March and late October.
        {utc_epoch(2025, 3, 1, 12), -8},
        {utc_epoch(2025, 10, 31, 12), -7},
        {utc_epoch(2025, 11, 2, 8, 59, 59), -7},
        {utc_epoch(2025, 11, 2, 9), -8},
    };
    for (const auto& c : cases) EXPECT_EQ(pacific_utc_offset_hours(double(c.utc)), c.offset) << c.utc;
}

TEST(PacificTime, NextMidnightAcrossDaysAndChanges) {
    struct Case { int64_t utc; int64_t next; const char* why; } cases[] = {
        {utc_epoch(2024, 12, 19, 11, 12), utc_epoch(2024, 12, 20, 8), "winter: 08:00 UTC next day"},
        {utc_epoch(2024, 7, 10, 6, 30), utc_epoch(2024, 7, 10, 7), "summer, half an hour before"},
        {utc_epoch(2024, 7, 10, 7), utc_epoch(2024, 7, 11, 7), "exactly midnight counts as passed"},
        {utc_epoch(2024, 12, 31, 8), utc_epoch(2025, 1, 1, 8), "new year"},
        {utc_epoch(2024, 2, 28, 20), utc_epoch(2024, 2, 29, 8), "leap day"},
        // March: the Sunday itself begins in standard time, the Monday in daylight time.
        {utc_epoch(2024, 3, 9, 20), utc_epoch(2024, 3, 10, 8), "Saturday before the change"},
        {utc_epoch(2024, 3, 10, 8), utc_epoch(2024, 3, 11, 7), "Sunday of the change: a 23-hour day"},
        {utc_epoch(2024, 3, 10, 9, 30), utc_epoch(2024, 3, 11, 7), "01:30 PST on that Sunday"},
        {utc_epoch(2024, 3, 1, 7, 30), utc_epoch(2024, 3, 1, 8), "29 February 23:30 PST"},
        {utc_epoch(2024, 3, 1, 8, 30), utc_epoch(2024, 3, 2, 8), "1 March is still standard time"},
        // November: the Sunday begins in daylight time, the Monday in standard time.
        {utc_epoch(2024, 11, 2, 12), utc_epoch(2024, 11, 3, 7), "Saturday before the change"},
        {utc_epoch(2024, 11, 3, 7), utc_epoch(2024, 11, 4, 8), "Sunday of the change: a 25-hour day"},
        {utc_epoch(2024, 11, 3, 8, 30), utc_epoch(2024, 11, 4, 8), "first 01:30 of that Sunday"},
        {utc_epoch(2024, 11, 3, 9, 30), utc_epoch(2024, 11, 4, 8), "second 01:30 of that Sunday"},
        {utc_epoch(2024, 10, 31, 8), utc_epoch(2024, 11, 1, 7), "31 October: one reset, not two"},
        {utc_epoch(2024, 11, 1, 7), utc_epoch(2024, 11, 2, 7), "1 November is still daylight time"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_pacific_midnight(double(c.utc)), double(c.next)) << c.why;
        // A fraction of a second must not move the answer. For the rows that sit exactly on a
        // midnight it also shows that the moment just after still leads to the following midnight.
        EXPECT_EQ(next_pacific_midnight(double(c.utc) + 0.999999), double(c.next)) << c.why;
    }
}

TEST(PacificTime, EveryAnswerIsAMidnightWithinADayAhead) {
    // Hour by hour over two years, both changes included.
    for (int64_t t = utc_epoch(2024, 1, 1); t < utc_epoch(2026, 1, 1); t += 3600) {
        double next = next_pacific_midnight(double(t));
        // Strictly greater: a moment that is itself a midnight must get the next one, or a caller
        // waiting for it would wait zero seconds.
        ASSERT_GT(next, double(t));
        // The limit is 25 hours rather than 24 because of the November Sunday: from 07:00 UTC on 3
        // November 2024 to 08:00 UTC on the 4th.
        ASSERT_LE(next - double(t), 25 * 3600.0);
        int64_t n = static_cast<int64_t>(next);
        // The offset is taken at the answer, not at t, since a change may lie between them. From
        // 10 March 2024 08:00 UTC (-8) the next midnight is 11 March 07:00 UTC; with -7 that reads
        // 00:00, with -8 it would read 23:00.
        int64_t local = n + pacific_utc_offset_hours(next) * 3600;
        ASSERT_EQ(((local % 86400) + 86400) % 86400, 0) << t;
    }
}

TEST(PacificTime, TheDayOfAMomentAndTheMidnightOfADay) {
    struct Case { int64_t utc; int64_t day; int64_t midnight; const char* why; } cases[] = {
        {utc_epoch(2024, 7, 10, 6, 59, 59), days_from_civil(2024, 7, 9), utc_epoch(2024, 7, 9, 7), "a second before PDT midnight"},
        {utc_epoch(2024, 7, 10, 7), days_from_civil(2024, 7, 10), utc_epoch(2024, 7, 10, 7), "PDT midnight itself"},
        {utc_epoch(2025, 1, 1, 7, 59), days_from_civil(2024, 12, 31), utc_epoch(2024, 12, 31, 8), "still the old year"},
        {utc_epoch(2024, 3, 10, 12), days_from_civil(2024, 3, 10), utc_epoch(2024, 3, 10, 8), "the March Sunday began in PST"},
        {utc_epoch(2024, 11, 3, 12), days_from_civil(2024, 11, 3), utc_epoch(2024, 11, 3, 7), "the November Sunday began in PDT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pacific_day(double(c.utc)), c.day) << c.why;
        // The midnight is computed from the expected day, not from pacific_day's result, so an
        // error in one function does not hide in the other. The offset that counts is the one at
        // the start of the day: noon UTC on 10 March is in daylight time, yet that day began at
        // 08:00 UTC.
        EXPECT_EQ(pacific_midnight_epoch(c.day), double(c.midnight)) << c.why;
    }
}

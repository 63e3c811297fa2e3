// The truce schedule's decisions and the shield timer's reading, as pure
// functions: one table each.
#include "managers/bubble_schedule.h"

#include "core/pacific_time.h"

#include <gtest/gtest.h>

#include <string>

using namespace talmyr;

namespace {

// Pacific wall-clock moments as epoch seconds: standard (UTC-8) and daylight
// (UTC-7) time. Hours past 23 roll into the next day.
double pst(int64_t y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
    // Standard time is 8 hours behind UTC, so the hours are added. 28 February 2027 23:30 becomes
    // hour 31 of that day, which is 07:30 UTC on 1 March; utc_epoch() has to accept such hours.
    return double(utc_epoch(y, m, d, h + 8, min, s));
}
double pdt(int64_t y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
    // The caller picks pst or pdt by hand, so the expected values do not rest on the offset rule
    // under test. The choice must fit the date: 14 March 2027 01:00 is standard time, 03:00 on the
    // same day is daylight time.
    return double(utc_epoch(y, m, d, h + 7, min, s));
}

// Steps are compared as texts, so a failure reads as renew against idle and not as two numbers.
// There is no default branch, which lets a compiler warn when a new step is missing here.
const char* step_name(BubbleStep s) {
    switch (s) {
        case BubbleStep::idle: return "idle";
        case BubbleStep::await_window: return "await_window";
        case BubbleStep::spaced: return "spaced";
        case BubbleStep::first_reading: return "first_reading";
        case BubbleStep::renew: return "renew";
        case BubbleStep::weekend_check: return "weekend_check";
    }
    return "?";
}

}  // namespace

// plan_bubble_step() decides from its inputs alone, without a clock, device or bot. A stored
// renewal equal to now is already due. Outside the weekend window the plan holds the window's
// start; inside it, a due step must also come more than 300 s after the last check. With that
// check 10 s ago the step is spaced and stores now + 290; at exactly 300 s it is still spaced and
// stores now itself.
TEST(BubbleSchedule, OneStepOfTheScheduleByModeMomentAndFields) {
    const double h = 3600;
    struct Case {
        const char* why;
        const char* mode;
        double now;
        double next = 0;  // next_bubble_renewal before the step
        double last = 0;  // last_bubble_check
        // Set when an earlier first reading failed. The stored renewal is then no longer 0, so
        // without this flag the step would be a plain renew; with it, a renewal due an hour ago
        // leads to first_reading again.
        bool pending = false;
        // Seconds by which the window opens before Friday 00:00. With 7200 it opens on Thursday at
        // 22:00 and that second is inside; with 7199 the same moment is one second too early.
        int buffer = 5400;
        // Hours taken off the item's end. The lead does not go into plan_bubble_step(), just into
        // renewal_after_truce(): with 12, a 3-day item gives 259200 - 43200 = 216000 s.
        int lead = 6;
        BubbleStep step;
        double stored = 0;        // await_window / spaced: the renewal time stored
        const char* duration = "";
        double renewal = 0;       // with a duration: the renewal after that item succeeds
    } cases[] = {
        // --- mode None and unknown texts ---
        {"None does nothing, whatever is stored", "None", pdt(2024, 7, 13, 12), 0, 0, false, 5400, 6,
         BubbleStep::idle},
        {"an unknown mode text does nothing", "always", pdt(2024, 7, 13, 12), 0, 0, false, 5400, 6, BubbleStep::idle},
        // --- Always ---
        {"Always, first run: read the shield first", "Always", pdt(2024, 7, 9, 12), 0, 0, false, 5400, 6,
         BubbleStep::first_reading, 0, "3-day", pdt(2024, 7, 9, 12) + 259200 - 6 * h},
        {"Always, renewal ahead: nothing", "Always", pdt(2024, 7, 9, 12), pdt(2024, 7, 9, 12) + 1, 0, false, 5400, 6,
         BubbleStep::idle},
        {"Always, renewal reached to the second: a 3-day item, lead 6 h before its end", "Always",
         pdt(2024, 7, 9, 12), pdt(2024, 7, 9, 12), 0, false, 5400, 6, BubbleStep::renew, 0, "3-day",
         pdt(2024, 7, 9, 12) + 237600},
        {"Always, lead 12 h", "Always", pdt(2024, 7, 9, 12), 100, 0, false, 5400, 12, BubbleStep::renew, 0, "3-day",
         pdt(2024, 7, 9, 12) + 216000},
        {"Always, lead 2 h", "Always", pdt(2024, 7, 9, 12), 100, 0, false, 5400, 2, BubbleStep::renew, 0, "3-day",
         pdt(2024, 7, 9, 12) + 252000},
        {"Always, a failed first run is retried as a reading", "Always", pdt(2024, 7, 9, 12), pdt(2024, 7, 9, 11), 0,
         true, 5400, 6, BubbleStep::first_reading, 0, "3-day", pdt(2024, 7, 9, 12) + 237600},
        {"Always knows no weekend: a Sunday renews with 3 days", "Always", pdt(2024, 7, 14, 12), 100, 0, false, 5400,
         6, BubbleStep::renew, 0, "3-day", pdt(2024, 7, 14, 12) + 237600},
        // --- the weekend window ---
        {"Tuesday: the window's start is stored (Friday 00:00 less the buffer)", "KE+SvS", pdt(2024, 7, 9, 12), 0, 0,
         false, 6000, 6, BubbleStep::await_window, pdt(2024, 7, 12, 0) - 6000},
        {"Wednesday 10 July 2024 12:00 UTC, longest buffer: 04:30 UTC Friday", "KE+SvS",
         double(utc_epoch(2024, 7, 10, 12)), 0, 0, false, 9000, 6, BubbleStep::await_window,
         double(utc_epoch(2024, 7, 12, 4, 30))},
        {"... shortest buffer: 05:30 UTC Friday", "KE+SvS", double(utc_epoch(2024, 7, 10, 12)), 0, 0, false, 5400, 6,
         BubbleStep::await_window, double(utc_epoch(2024, 7, 12, 5, 30))},
        {"Thursday 23:00: inside even with the shortest buffer", "KE+SvS", pdt(2024, 7, 11, 23), 0, 0, false, 5400, 6,
         BubbleStep::weekend_check, 0, "3-day", pdt(2024, 7, 11, 23) + 237600},
        {"Thursday 22:00 with a buffer of 7200 s: inside", "KE+SvS", pdt(2024, 7, 11, 22), 0, 0, false, 7200, 6,
         BubbleStep::weekend_check, 0, "3-day", pdt(2024, 7, 11, 22) + 237600},
        {"Thursday 22:00 with 7199 s: outside", "KE+SvS", pdt(2024, 7, 11, 22), 0, 0, false, 7199, 6,
         BubbleStep::await_window, pdt(2024, 7, 12, 0) - 7199},
        {"Thursday 21:00: outside even with the longest buffer", "KE+SvS", pdt(2024, 7, 11, 21), 0, 0, false, 9000, 6,
         BubbleStep::await_window, pdt(2024, 7, 12, 0) - 9000},
        {"Saturday: 3-day", "KE+SvS", pdt(2024, 7, 13, 12), 0, 0, false, 5400, 6, BubbleStep::weekend_check, 0,
         "3-day", pdt(2024, 7, 13, 12) + 237600},
        {"Sunday 00:00: 1-day", "KE+SvS", pdt(2024, 7, 14, 0), 0, 0, false, 5400, 6, BubbleStep::weekend_check, 0,
         "1-day", pdt(2024, 7, 14, 0) + 64800},
        {"Sunday 23:59:59: still inside, 1-day", "KE+SvS", pdt(2024, 7, 14, 23, 59, 59), 0, 0, false, 5400, 6,
         BubbleStep::weekend_check, 0, "1-day", pdt(2024, 7, 14, 23, 59, 59) + 64800},
        {"Monday 00:00:00 exactly: the next week's window lies ahead", "KE+SvS", pdt(2024, 7, 15, 0), 0, 0, false,
         5400, 6, BubbleStep::await_window, pdt(2024, 7, 19, 0) - 5400},
        {"inside, renewal ahead: nothing", "KE+SvS", pdt(2024, 7, 13, 12), pdt(2024, 7, 13, 13), 0, false, 5400, 6,
         BubbleStep::idle},
        {"inside, due, last check exactly 300 s ago: wait until the spacing has passed", "KE+SvS",
         pdt(2024, 7, 13, 12), 1, pdt(2024, 7, 13, 12) - 300, false, 5400, 6, BubbleStep::spaced,
         pdt(2024, 7, 13, 12)},
        {"inside, due, last check 301 s ago: a check", "KE+SvS", pdt(2024, 7, 13, 12), 1, pdt(2024, 7, 13, 12) - 301,
         false, 5400, 6, BubbleStep::weekend_check, 0, "3-day", pdt(2024, 7, 13, 12) + 237600},
        {"start-up inside (renewal 0) within 300 s of the last check: spaced", "KE+SvS", pdt(2024, 7, 13, 12), 0,
         pdt(2024, 7, 13, 12) - 10, false, 5400, 6, BubbleStep::spaced, pdt(2024, 7, 13, 12) + 290},
        // --- the daylight-time changes, by the real rule ---
        {"Sunday 28 February 2027 23:30 PST is still the weekend (a UTC-month rule says Monday)", "KE+SvS",
         pst(2027, 2, 28, 23, 30), 0, 0, false, 5400, 6, BubbleStep::weekend_check, 0, "1-day",
         pst(2027, 2, 28, 23, 30) + 64800},
        {"Friday 12 March 2027 00:00 is PST, 08:00 UTC", "KE+SvS", pst(2027, 3, 10, 12), 0, 0, false, 5400, 6,
         BubbleStep::await_window, double(utc_epoch(2027, 3, 12, 8)) - 5400},
        {"Sunday 14 March 2027 03:00 PDT, after the change: 1-day", "KE+SvS", pdt(2027, 3, 14, 3), 0, 0, false, 5400,
         6, BubbleStep::weekend_check, 0, "1-day", pdt(2027, 3, 14, 3) + 64800},
        {"Monday 15 March 2027 00:00 PDT, 07:00 UTC: that window has closed", "KE+SvS",
         double(utc_epoch(2027, 3, 15, 7)), 0, 0, false, 5400, 6, BubbleStep::await_window,
         pdt(2027, 3, 19, 0) - 5400},
        {"Monday 1 November 2027 00:30 PDT is Monday (a UTC-month rule says Sunday 23:30)", "KE+SvS",
         pdt(2027, 11, 1, 0, 30), 0, 0, false, 5400, 6, BubbleStep::await_window,
         double(utc_epoch(2027, 11, 5, 7)) - 5400},
        {"Sunday 7 November 2027 23:30 PST, after the change: still inside", "KE+SvS", pst(2027, 11, 7, 23, 30), 0, 0,
         false, 5400, 6, BubbleStep::weekend_check, 0, "1-day", pst(2027, 11, 7, 23, 30) + 64800},
        {"a November Friday after the change: 00:00 Pacific is 08:00 UTC", "KE+SvS", pst(2027, 11, 9, 12), 0, 0,
         false, 5400, 6, BubbleStep::await_window, double(utc_epoch(2027, 11, 12, 8)) - 5400},
        // --- the year change ---
        {"Tuesday 29 December 2026: the window opens on Friday 1 January 2027", "KE+SvS", pst(2026, 12, 29, 12), 0, 0,
         false, 5400, 6, BubbleStep::await_window, double(utc_epoch(2027, 1, 1, 8)) - 5400},
        {"Thursday 31 December 2026 23:00 PST (already 2027 in UTC): inside", "KE+SvS", pst(2026, 12, 31, 23), 0, 0,
         false, 5400, 6, BubbleStep::weekend_check, 0, "3-day", pst(2026, 12, 31, 23) + 237600},
        {"Sunday 3 January 2027: 1-day", "KE+SvS", pst(2027, 1, 3, 10), 0, 0, false, 5400, 6,
         BubbleStep::weekend_check, 0, "1-day", pst(2027, 1, 3, 10) + 64800},
        {"Wednesday 31 December 2025: the window opens on Friday 2 January 2026", "KE+SvS",
         pst(2025, 12, 31, 12), 0, 0, false, 5400, 6, BubbleStep::await_window, pst(2026, 1, 2, 0) - 5400},
    };
    for (const auto& c : cases) {
        BubbleScheduleInputs in;
        in.mode = c.mode;
        in.now = c.now;
        in.next_renewal = c.next;
        in.last_check = c.last;
        in.reading_pending = c.pending;
        in.buffer_seconds = c.buffer;
        BubblePlan plan = plan_bubble_step(in);
        EXPECT_STREQ(step_name(plan.step), step_name(c.step)) << c.why;
        if (c.step == BubbleStep::await_window || c.step == BubbleStep::spaced) {
            EXPECT_EQ(plan.next_renewal, c.stored) << c.why;
        }
        EXPECT_EQ(plan.duration, c.duration) << c.why;
        // Steps without an item have an empty duration, and there is no renewal to work out.
        // Otherwise the plan's own duration is passed on, so the second function gets what the
        // first one chose: a 1-day item with a lead of 6 gives 86400 - 21600 = 64800 s.
        if (*c.duration) {
            EXPECT_EQ(renewal_after_truce(c.now, plan.duration, c.lead), c.renewal) << c.why;
        }
    }
}

TEST(BubbleSchedule, TheWindowRunsFromFridayLessTheBufferToMonday) {
    // A summer week and the week of each change: the end is the next Monday
    // 00:00 by the offset that holds then.
    struct Case { double now; double start; double end; bool sunday; } cases[] = {
        {pdt(2024, 7, 10, 5), pdt(2024, 7, 12, 0) - 7000, pdt(2024, 7, 15, 0), false},
        {pst(2027, 3, 14, 1), pst(2027, 3, 12, 0) - 7000, pdt(2027, 3, 15, 0), true},
        {pdt(2027, 11, 7, 1), pdt(2027, 11, 5, 0) - 7000, pst(2027, 11, 8, 0), true},
    };
    // The moments are one before its window and two Sundays inside theirs, both an hour before the
    // clocks change. Friday and Monday then have different offsets: in March 2027 their midnights
    // are 71 hours apart, from 08:00 UTC to 07:00 UTC, in November 73. Adding a fixed 72 hours to
    // Friday would miss the end by an hour in either week.
    for (const auto& c : cases) {
        WeekendWindow w = weekend_window(c.now, 7000);
        EXPECT_EQ(w.start, c.start);
        EXPECT_EQ(w.end, c.end);
        EXPECT_EQ(w.sunday, c.sunday);
    }
    // The shield's reading: the lead before its end, never before now.
    EXPECT_EQ(renewal_after_reading(1000, 10 * 3600, 6), 1000 + 4 * 3600);
    // 2 hours left with a lead of 6 would give 1000 + 7200 - 21600 = -13400, a time before now;
    // the result is held at now, which means due at once.
    EXPECT_EQ(renewal_after_reading(1000, 2 * 3600, 6), 1000);
    EXPECT_EQ(renewal_after_truce(1000, "3-day", 100), 1000) << "a lead beyond the item";
    EXPECT_EQ(renewal_after_truce(0, "1-day", 6), 64800);
}

// A timer needs hours, a colon and minutes; seconds are optional and a fourth field is ignored. A
// day number counts when its letter stands right before the time or is parted from it by white
// space: "Lv 3d 10:20" has 3 days, "Lv 3 10:20" none. Fields are not held to clock ranges, so
// 75:75 is 75 hours and 75 minutes.
TEST(ShieldTimer, ReadsTheFirstTimerFromTheLeftWithoutOverflow) {
    struct Case {
        const char* text;
        bool found;
        ShieldTimer timer;
        // 64 bits are enough for the largest timer in the table: 999999999999 in all four fields
        // is that number times 90061, about 9.0e16, against a limit near 9.2e18.
        int64_t total;
        const char* shown;
    } cases[] = {
        {"2d 13:45:10", true, {2, 13, 45, 10}, 2 * 86400 + 13 * 3600 + 45 * 60 + 10, "2d 13:45"},
        {"1D13:45", true, {1, 13, 45, 0}, 86400 + 13 * 3600 + 45 * 60, "1d 13:45"},
        {"05:07", true, {0, 5, 7, 0}, 18420, "05:07"},
        {"12:34:56:78", true, {0, 12, 34, 56}, 45296, "12:34"},
        {"00:00:00", true, {0, 0, 0, 0}, 0, "00:00"},
        {"3d", false, {}, 0, ""},
        {"Lv 3 10:20", true, {0, 10, 20, 0}, 37200, "10:20"},
        {"Lv 3d 10:20", true, {3, 10, 20, 0}, 3 * 86400 + 37200, "3d 10:20"},
        {"Truce\n2d\t\n 23:59:00 left", true, {2, 23, 59, 0}, 2 * 86400 + 23 * 3600 + 59 * 60, "2d 23:59"},
        {"Shield 75:75", true, {0, 75, 75, 0}, 75 * 3600 + 75 * 60, "75:75"},
        {"7:5", true, {0, 7, 5, 0}, 25500, "07:05"},
        {"12: 30 then 4:05", true, {0, 4, 5, 0}, 14700, "04:05"},
        {"9d:10:20", true, {0, 10, 20, 0}, 37200, "10:20"},  // a day letter must not be followed by a colon
        {"", false, {}, 0, ""},
        {"::::", false, {}, 0, ""},
        // Twelve digits still count; thirteen make the text hold no timer.
        {"999999999999:00", true, {0, 999999999999, 0, 0}, 999999999999LL * 3600, "999999999999:00"},
        {"9999999999999:00", false, {}, 0, ""},
        {"999999999999d 999999999999:999999999999:999999999999", true,
         {999999999999, 999999999999, 999999999999, 999999999999},
         999999999999LL * (86400 + 3600 + 60 + 1), "999999999999d 999999999999:999999999999"},
        {"1d 99999999999999999999:00", false, {}, 0, ""},
    };
    for (const auto& c : cases) {
        auto t = parse_shield_timer(c.text);
        ASSERT_EQ(t.has_value(), c.found) << c.text;
        if (!t) continue;
        EXPECT_EQ(*t, c.timer) << c.text;
        EXPECT_EQ(t->total(), c.total) << c.text;
        EXPECT_EQ(t->shown(), c.shown) << c.text;
    }
    // A long line of digits and colons is read in one pass.
    std::string noise(200000, '1');
    // Day letters at index 7 and every 9 characters after it leave runs of at most 8 digits, short
    // enough to count as fields. With no colon in the text there is no timer, however many
    // possible days it offers.
    for (size_t i = 7; i < noise.size(); i += 9) noise[i] = 'd';
    EXPECT_FALSE(parse_shield_timer(noise));
    EXPECT_EQ(renewal_text(2 * 86400 + 18 * 3600 + 59), "2d 18:00");
    EXPECT_EQ(renewal_text(18 * 3600 + 5 * 60), "18:05");
    EXPECT_EQ(renewal_text(-5), "00:00");
    // A double this large fits no integer type, so it has to be bounded before a conversion. The
    // expected text is that of 1e15 s: 11574074074 days are 999999999993600 s, and the remaining
    // 6400 s are 1:46:40, shown without the seconds.
    EXPECT_EQ(renewal_text(1e300), "11574074074d 01:46");
}

// The pause before a relaunch after relaunches that did not reach City View,
// and the lengths of time its log lines give.
#include "controller/relaunch_plan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace talmyr;

// Turns a count of failed relaunches into a pause, a number of extra starts and a reason, and a
// length in seconds into log text, each checked by a table. The rows stand on both sides of a
// change of rule: 5 failures give 60 × 2^4 = 960 s, while 6 would give 1920 s and are cut to 1500
// s.
TEST(RelaunchPlan, ThePauseDoublesFromAMinuteUpTo25MinutesAndLaterTriesStartOnce) {
    const std::string doubling = "the pause doubles from a minute with each relaunch that failed";
    const std::string longest = "the longest pause, 25 minutes";
    struct Case {
        const char* why;
        int failed;
        double pause;
        // Starts beyond the first one: 3 while nothing has failed, 0 from the first failure on.
        int restarts;
        std::string reason;
    } cases[] = {
        {"nothing failed: at once, and a game that closes while loading is started three times more", 0, 0.0, 3,
         "no relaunch has failed since City View was last seen"},
        {"a count below zero is read as none", -4, 0.0, 3, "no relaunch has failed since City View was last seen"},
        {"one failure: a minute, and one start only", 1, 60.0, 0, doubling},
        {"two", 2, 120.0, 0, doubling},
        {"three", 3, 240.0, 0, doubling},
        {"four", 4, 480.0, 0, doubling},
        {"five: 16 minutes, still below the cap", 5, 960.0, 0, doubling},
        {"six would be 32 minutes: the cap", 6, 1500.0, 0, longest},
        {"far past the cap, no overflow of the doubling", 40, 1500.0, 0, longest},
        {"the largest count", INT_MAX, 1500.0, 0, longest},
    };
    for (const auto& c : cases) {
        const RelaunchPlan plan = plan_relaunch(c.failed);
        EXPECT_DOUBLE_EQ(plan.pause, c.pause) << c.why;
        EXPECT_EQ(plan.restarts, c.restarts) << c.why;
        EXPECT_EQ(plan.reason, c.reason) << c.why;
    }
}

// Rounding up comes before the split into minutes and seconds: 59.99 becomes 60 and so "1 min",
// never "60 s", and 70.2 becomes 71, which is 1 min 11 s. A negative length or NaN gives "0 s".
TEST(RelaunchPlan, WaitLengthsAreWholeSecondsRoundedUp) {
    struct Case {
        double seconds;
        const char* text;
        const char* why;
    } cases[] = {
        {0.0, "0 s", "nothing"},
        {-5.0, "0 s", "a moment already past"},
        {std::nan(""), "0 s", "not a number"},
        {0.3, "1 s", "a part of a second is told as a whole one"},
        {45.0, "45 s", "below a minute"},
        {59.99, "1 min", "rounded up to the minute"},
        {60.0, "1 min", "a whole minute has no seconds"},
        {70.2, "1 min 11 s", "minutes and seconds"},
        {1500.0, "25 min", "the longest pause"},
        {7261.0, "121 min 1 s", "no hours: minutes go on"},
    };
    for (const auto& c : cases) EXPECT_EQ(wait_length_text(c.seconds), c.text) << c.why;
}

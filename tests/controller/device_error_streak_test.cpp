/*
 * Plays runs of good and failed passes into a DeviceErrorStreak and checks at which error it asks
 * for the bot to end. A failed pass goes in with its time, a good one clears both the count and
 * the start of the streak. The end takes at least five errors in a row and at least 120 seconds
 * from the first to the latest.
 */
#include "controller/device_error_streak.h"

#include <gtest/gtest.h>

#include <vector>

using namespace talmyr;

namespace {

// One event of a run: a pass ended by a device error at `at`, or a pass
// that went through.
struct Event {
    bool failed;
    // In seconds, and read only for a failed pass.
    double at;
};

}  // namespace

TEST(DeviceErrorStreak, EndsTheBotOnlyPastBothLimits) {
    struct Row {
        const char* why;
        std::vector<Event> events;
        bool ends;  // the last event ends the bot
    } rows[] = {
        {"one error is only that pass", {{true, 0}}, false},
        {"five quick errors are not yet two minutes", {{true, 0}, {true, 5}, {true, 10}, {true, 15}, {true, 20}}, false},
        {"four errors over three minutes are not yet five passes", {{true, 0}, {true, 60}, {true, 120}, {true, 180}}, false},
        {"five errors over exactly two minutes end it", {{true, 0}, {true, 30}, {true, 60}, {true, 90}, {true, 120}}, true},
        {"the sixth quick error once two minutes are up ends it",
         {{true, 0}, {true, 5}, {true, 10}, {true, 15}, {true, 20}, {true, 121}},
         true},
        {"a pass in between starts the count again",
         {{true, 0}, {true, 30}, {true, 60}, {true, 90}, {false, 100}, {true, 120}},
         false},
        {"and the two minutes too",
         {{true, 0}, {false, 1}, {true, 10}, {true, 20}, {true, 30}, {true, 40}, {true, 129}},
         false},
    };
    for (const Row& row : rows) {
        DeviceErrorStreak streak;
        bool ended = false;
        for (size_t i = 0; i < row.events.size(); ++i) {
            const Event& e = row.events[i];
            bool last = i + 1 == row.events.size();
            if (!e.failed) {
                streak.passed();
                continue;
            }
            ended = streak.failed(e.at);
            // No earlier error may end the bot, so a limit that is reached too soon fails here
            // even if the last answer is right.
            if (!last) {
                EXPECT_FALSE(ended) << row.why << " (event " << i << ")";
            }
        }
        // Each row ends with an error, so `ended` holds the answer to the last event. In the last
        // row the five errors run from 10 to 129, which is 119 seconds and one too few.
        EXPECT_EQ(ended, row.ends) << row.why;
    }
}

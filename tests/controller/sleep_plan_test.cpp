// The planned sleep at the end of a pass: the plan itself, and the sleep in
// half-second chunks that a stop cuts short.
#include "controller/sleep_plan.h"

#include "support/bot_harness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

// Tests the sleep between passes on two levels. The plan and its split into chunks are first
// checked as plain functions on inputs filled in by hand; then a whole bot sleeps on a test clock,
// with its plan built from its managers' own due times. Both levels count from this one moment, so
// a due time written as kNow + n lies n seconds ahead. The last test runs the sleep on a second
// thread, because a stop has to arrive while it is under way.
const double kNow = 1'800'000'000.0;

// The base for each row of the plan table: just the time is set and the rest keeps its defaults,
// with which the plan is 30 s and the line says that rallies are disabled.
SleepInputs nothing_on() {
    SleepInputs in;
    in.now = kNow;
    return in;
}

}  // namespace

TEST(SleepPlan, EarliestDueTaskWithinTheBoundsAndItsLine) {
    // A chore as the bot reads it: switched on with its due time, or off.
    auto on = [](const char* name, double at) { return ChoreDue{name, true, at}; };
    // A chore that is off still carries a due time, so a row can show that the switch keeps it out
    // of the plan and not a lack of a time.
    auto off = [](const char* name, double at) { return ChoreDue{name, false, at}; };
    struct Case {
        const char* why;
        std::function<void(SleepInputs&)> set;
        double seconds;
        const char* line;  // nullptr: no line
        // Names what decided the length: the name of the chore that is due first, or one of the
        // constants when a bound was shorter than the wait for any chore.
        std::string reason;
    } cases[] = {
        {"everything off", [](SleepInputs&) {}, 30.0,
         "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...", kRalliesOffReason},
        {"rallies: the interval bounds a check 40 s ahead",
         [&](SleepInputs& in) {
             // The check is 40 s away but the interval is 5 s, so the smaller value wins and the
             // reason names the interval, not the chore.
             in.enable_rallies = true;
             in.rally_check_interval = 5;
             in.chores = {on("rallies", kNow + 40)};
         },
         5.0, "Camping Alliance War... Sleeping precisely for 5.0 seconds (0% CPU load)...", kIntervalReason},
        {"rallies: a passed check gives the least sleep",
         [&](SleepInputs& in) {
             // The wait would be -100 s; it is raised to the floor of 0.1 s, and the chore still
             // counts as the reason.
             in.enable_rallies = true;
             in.rally_check_interval = 5;
             in.chores = {on("rallies", kNow - 100)};
         },
         0.1, "Camping Alliance War... Sleeping precisely for 0.1 seconds (0% CPU load)...", "rallies"},
        {"rallies: a check within the interval",
         [&](SleepInputs& in) {
             // The plan keeps the full 12.34 s; only the text is rounded to one decimal.
             in.enable_rallies = true;
             in.rally_check_interval = 30;
             in.chores = {on("rallies", kNow + 12.34)};
         },
         12.34, "Camping Alliance War... Sleeping precisely for 12.3 seconds (0% CPU load)...", "rallies"},
        {"the earliest of bubble, champion, an unfinished egg and the daily activity",
         [&](SleepInputs& in) {
             in.chores = {on("bubbles", kNow + 20), on("champion", kNow + 15), on("eggs", kNow + 7.5),
                          on("daily_activity", kNow + 9)};
         },
         7.5, "Rallies disabled. Idle sleeping precisely for 7.5 seconds (0% CPU load)...", "eggs"},
        {"due times of managers that are off or done do not count",
         [&](SleepInputs& in) {
             // Each of these is 1 s away and would win if its switch were ignored; the idle 30 s
             // shows that none was counted.
             in.chores = {off("bubbles", kNow + 1), off("champion", kNow + 1), off("daily_activity", kNow + 1)};
         },
         30.0, "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...", kRalliesOffReason},
        {"a chore with nothing waiting (every egg finished) adds nothing",
         [&](SleepInputs& in) { in.chores = {ChoreDue{"eggs", true, std::nullopt}, on("champion", kNow + 40)}; },
         30.0, "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...", kRalliesOffReason},
        {"equal due times: the first chore in the bot's order decides",
         [&](SleepInputs& in) { in.chores = {on("bubbles", kNow + 3), on("champion", kNow + 3)}; },
         3.0, "Rallies disabled. Idle sleeping precisely for 3.0 seconds (0% CPU load)...", "bubbles"},
        {"map search: at most 2 s, with the intermission line",
         [&](SleepInputs& in) {
             // Three limits compete: the rally check in 25 s, the search in 95.25 s and the 2 s
             // bound, which wins. The line tells the wait until the search, not the length of this
             // sleep.
             in.enable_rallies = true;
             in.rally_check_interval = 30;
             in.enable_map_search = true;
             in.next_search_time = kNow + 95.25;
             in.chores = {on("rallies", kNow + 25), on("map_search", in.next_search_time)};
         },
         2.0, "Map search intermission... Resting precisely for 95.2 seconds (0% CPU load)...",
         kMapSearchBoundReason},
        {"map search: the intermission line only once",
         [&](SleepInputs& in) {
             in.enable_map_search = true;
             in.next_search_time = kNow + 60;
             in.chores = {on("map_search", in.next_search_time)};
             // With the flag already set the plan has no line at all, yet the length stays at 2 s.
             in.intermission_logged = true;
         },
         2.0, nullptr, kMapSearchBoundReason},
        {"map search due: the rally line",
         [&](SleepInputs& in) {
             // A search that is already due is no intermission, so the rally line comes back. The
             // search is 1 s late, which gives the floor of 0.1 s ahead of the rally check in 1.25
             // s.
             in.enable_rallies = true;
             in.rally_check_interval = 3;
             in.enable_map_search = true;
             in.next_search_time = kNow - 1;
             in.chores = {on("rallies", kNow + 1.25), on("map_search", in.next_search_time)};
         },
         0.1, "Camping Alliance War... Sleeping precisely for 0.1 seconds (0% CPU load)...", "map_search"},
        {"an interval of 0 still sleeps 0.1 s",
         [&](SleepInputs& in) {
             in.enable_rallies = true;
             in.rally_check_interval = 0;
             in.chores = {on("rallies", kNow + 10)};
         },
         0.1, "Camping Alliance War... Sleeping precisely for 0.1 seconds (0% CPU load)...", kIntervalReason},
    };
    for (const auto& c : cases) {
        SleepInputs in = nothing_on();
        c.set(in);
        SleepPlan plan = plan_sleep(in);
        // Near 1.8 billion, neighbouring doubles lie about 2.4e-7 apart, so kNow + 12.34 - kNow is
        // not exactly 12.34. The tolerance leaves room for that.
        EXPECT_NEAR(plan.seconds, c.seconds, 1e-6) << c.why;
        if (c.line) {
            // Fatal, unlike the other checks, because the next line reads the optional's value.
            ASSERT_TRUE(plan.line) << c.why;
            EXPECT_EQ(*plan.line, c.line) << c.why;
        } else {
            EXPECT_FALSE(plan.line) << c.why;
        }
        // The expected flag is derived from the expected text: true only for a line that begins
        // with "Map search". The test of c.line comes first, since a std::string must not be built
        // from nullptr.
        EXPECT_EQ(plan.intermission, c.line && std::string(c.line).rfind("Map search", 0) == 0) << c.why;
        EXPECT_EQ(plan.reason, c.reason) << c.why;
    }
}

// Whole half seconds become chunks and what is left is the remainder: 1.25 s gives 2 chunks and
// 0.25 s, while 0.1 s gives no chunk and is all remainder.
TEST(SleepPlan, ChunksOfHalfASecondAndTheRest) {
    struct Case { double seconds; int64_t chunks; double rest; } cases[] = {
        {30.0, 60, 0.0}, {5.0, 10, 0.0}, {0.1, 0, 0.1}, {1.25, 2, 0.25}, {2.0, 4, 0.0}, {0.5, 1, 0.0}, {0.0, 0, 0.0},
    };
    for (const auto& c : cases) {
        SleepChunks parts = split_sleep(c.seconds);
        EXPECT_EQ(parts.chunks, c.chunks) << c.seconds;
        EXPECT_NEAR(parts.remainder, c.rest, 1e-12) << c.seconds;
    }
}

namespace {

// Every egg due in 100 s but the first, finished and due in 1 s, and the
// third, due in 1.25 s.
void first_egg_finished_third_next(TalmyrBot& b) {
    // This loop has to run first, as it would overwrite the two times set below. The finished egg
    // is due before the third one, so a plan that counted it would sleep 1 s instead of 1.25 s.
    for (auto& [egg, due] : b.eggs.egg_next_check) due = kNow + 100;
    b.eggs.egg_next_check["egg_gen_1"] = kNow + 1;
    b.eggs.egg_finished["egg_gen_1"] = true;
    b.eggs.egg_next_check["egg_gen_3"] = kNow + 1.25;
}

class PlannedSleep : public OfflineBotTest {
protected:
    // A running bot at kNow.
    std::unique_ptr<TalmyrBot> make(BotSettings settings, bool driven) {
        // The clock starts at kNow, which the due times in the tests are counted from.
        auto bot = OfflineBotTest::make(std::move(settings), driven, kNow);
        // The tests call the sleep directly, so the bot is marked as running by hand.
        bot->running = true;
        return bot;
    }
};

}  // namespace

TEST_F(PlannedSleep, TheBotSleepsItsPlanInChunksFromItsManagersDueTimes) {
    struct Case {
        const char* why;
        std::function<void(BotSettings&)> settings;
        std::function<void(TalmyrBot&)> state;
        double slept;
        // Calls to the clock's sleep, not seconds: 1.25 s takes 3 calls, two chunks and the
        // remainder, while 30 s takes exactly 60, with no extra call for a remainder of zero.
        long sleeps;
        const char* line;
    } cases[] = {
        {"everything off: 60 chunks", [](BotSettings&) {}, [](TalmyrBot&) {}, 30.0, 60,
         "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)..."},
        {"a finished egg adds nothing; the next unfinished one decides",
         [](BotSettings& s) { s.enable_eggs = true; },
         first_egg_finished_third_next,
         1.25, 3, "Rallies disabled. Idle sleeping precisely for 1.2 seconds (0% CPU load)..."},
        {"eggs done for the day add nothing",
         [](BotSettings& s) { s.enable_eggs = true; },
         [](TalmyrBot& b) { b.eggs.eggs_done_for_day = true; }, 30.0, 60,
         "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)..."},
        {"the bubble's renewal, while a mode is chosen",
         [](BotSettings& s) { s.bubble_mode = "Always"; },
         [](TalmyrBot& b) { b.bubbles.next_bubble_renewal = kNow + 4; }, 4.0, 8,
         "Rallies disabled. Idle sleeping precisely for 4.0 seconds (0% CPU load)..."},
    };
    for (const auto& c : cases) {
        BotSettings s = all_tasks_off();
        // Settings are changed before the bot is made from them, and the managers' state after it,
        // since that lives in the bot.
        c.settings(s);
        auto bot = make(s, false);
        c.state(*bot);
        bot->_sleep_until_next_due();
        // These are totals for one row, so they hold only if each make begins with a clock and a
        // log that count from nothing.
        EXPECT_NEAR(clock->slept_seconds(), c.slept, 1e-9) << c.why;
        EXPECT_EQ(clock->sleep_calls(), c.sleeps) << c.why;
        EXPECT_EQ(sink.lines(), std::vector<std::string>{c.line}) << c.why;
    }

    // The intermission line once per intermission.
    BotSettings s = all_tasks_off();
    s.enable_map_search = true;
    auto bot = make(s, false);
    bot->map_search.next_search_time = kNow + 50;
    bot->_sleep_until_next_due();
    // The second sleep begins 2 s later in the same intermission. The bot keeps the flag between
    // the two calls, so the log still has the one line, with the 50 s seen by the first call.
    bot->_sleep_until_next_due();
    EXPECT_EQ(sink.lines(), std::vector<std::string>{
                                "Map search intermission... Resting precisely for 50.0 seconds (0% CPU load)..."});
    EXPECT_TRUE(bot->map_search_intermission_logged);
    EXPECT_NEAR(clock->slept_seconds(), 4.0, 1e-9) << "2 s each, map search bounds the sleep";
}

// The switch and the due time are reported separately: a manager that is off, or done for the day,
// still gives its time, and leaving it out is up to the plan.
TEST_F(PlannedSleep, EachManagerOffersThePlanItsSwitchAndDueTime) {
    struct Case {
        const char* why;
        std::function<void(BotSettings&)> settings;
        std::function<void(TalmyrBot&)> state;
        ChoreId chore;
        const char* name;
        bool enabled;
        // Empty when the chore is on but has nothing waiting, as when every egg is finished; that
        // differs from being off.
        std::optional<double> at;
    } cases[] = {
        {"rallies off", [](BotSettings&) {}, [](TalmyrBot& b) { b.rallies.next_check = kNow + 5; }, ChoreId::rallies,
         "rallies", false, kNow + 5},
        {"rallies on", [](BotSettings& s) { s.enable_rallies = true; },
         [](TalmyrBot& b) { b.rallies.next_check = kNow + 5; }, ChoreId::rallies, "rallies", true, kNow + 5},
        {"no bubble mode", [](BotSettings& s) { s.bubble_mode = "None"; },
         [](TalmyrBot& b) { b.bubbles.next_bubble_renewal = kNow + 4; }, ChoreId::bubbles, "bubbles", false, kNow + 4},
        {"a bubble mode", [](BotSettings& s) { s.bubble_mode = "KE+SvS"; },
         [](TalmyrBot& b) { b.bubbles.next_bubble_renewal = kNow + 4; }, ChoreId::bubbles, "bubbles", true, kNow + 4},
        {"champion done for the day", [](BotSettings& s) { s.enable_champion = true; },
         [](TalmyrBot& b) {
             // Being done for the day turns the chore off although its setting is on; its due time
             // is still reported unchanged.
             b.champion.champion_done_for_day = true;
             b.champion.champion_next_check = kNow + 6;
         },
         ChoreId::champion, "champion", false, kNow + 6},
        {"champion on", [](BotSettings& s) { s.enable_champion = true; },
         [](TalmyrBot& b) { b.champion.champion_next_check = kNow + 6; }, ChoreId::champion, "champion", true,
         kNow + 6},
        {"eggs: the earliest unfinished egg",
         [](BotSettings& s) { s.enable_eggs = true; },
         first_egg_finished_third_next,
         ChoreId::eggs, "eggs", true, kNow + 1.25},
        {"eggs: every egg finished, nothing waits",
         [](BotSettings& s) { s.enable_eggs = true; },
         [](TalmyrBot& b) {
             for (auto& [egg, finished] : b.eggs.egg_finished) finished = true;
         },
         ChoreId::eggs, "eggs", true, std::nullopt},
        {"eggs done for the day", [](BotSettings& s) { s.enable_eggs = true; },
         [](TalmyrBot& b) { b.eggs.eggs_done_for_day = true; }, ChoreId::eggs, "eggs", false, kNow},
        {"daily activity on", [](BotSettings& s) { s.enable_daily_activity = true; },
         [](TalmyrBot& b) { b.daily_activity.daily_activity_next_check = kNow + 9; }, ChoreId::daily_activity,
         "daily_activity", true, kNow + 9},
        {"daily activity off", [](BotSettings&) {},
         [](TalmyrBot& b) { b.daily_activity.daily_activity_next_check = kNow + 9; }, ChoreId::daily_activity,
         "daily_activity", false, kNow + 9},
        {"map search on", [](BotSettings& s) { s.enable_map_search = true; },
         [](TalmyrBot& b) { b.map_search.next_search_time = kNow + 50; }, ChoreId::map_search, "map_search", true,
         kNow + 50},
    };
    for (const auto& c : cases) {
        BotSettings s = all_tasks_off();
        c.settings(s);
        auto bot = make(s, false);
        c.state(*bot);
        ChoreDue due = due_of(bot->chore(c.chore));
        EXPECT_EQ(due.name, c.name) << c.why;
        EXPECT_EQ(due.enabled, c.enabled) << c.why;
        // Exact comparison works here because both sides come from the same sum, kNow + n, with no
        // subtraction in between.
        EXPECT_EQ(due.at, c.at) << c.why;
    }
}

// The idle plan is 30 s, or 60 chunks, so each of the stop times falls inside a chunk. A stop at
// 7.77 s arrives in the chunk from 7.5 to 8.0 s: the sleep ends at 8.0 s, 0.23 s after the stop,
// with 16 calls.
TEST_F(PlannedSleep, AStopCutsTheSleepWithinHalfASecond) {
    for (double stop_at : {0.2, 7.77, 29.2}) {
        auto bot = make(all_tasks_off(), /*driven=*/true);
        std::atomic<bool> done{false};
        double ended = -1;
        std::thread worker([&] {
            bot->_sleep_until_next_due();
            // Stored before done is set, so the time is in place once the loop below sees the
            // flag.
            ended = clock->monotonic();
            done = true;
        });
        // The stop is tied to a moment on the test clock, not to real time, so it falls in the
        // same chunk on each run.
        clock->at(stop_at, [&] { bot->request_stop(); });
        while (!done) clock->step_sleeper(0.1);
        // Joined before the checks, so that ended is read only after the worker has finished with
        // it.
        worker.join();
        EXPECT_GT(ended, stop_at);
        EXPECT_LE(ended - stop_at, 0.5 + 1e-9) << stop_at;
        // The chunk under way finishes; no further chunk follows.
        EXPECT_EQ(clock->sleep_calls(), long(stop_at / 0.5) + 1) << stop_at;
    }
}

// The rally manager's small operations, on a bot without a device.
#include "managers/rally_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "controller/bot.h"
#include "support/bot_harness.h"

using namespace talmyr;
using namespace talmyr::testing;

namespace {

using OfflineRally = OfflineBotTest;

}  // namespace

// With map search on, the configured interval is ignored, whether shorter (5) or longer (600) than
// 165. Without it the setting is returned as it stands, even 0, with no lower bound.
TEST_F(OfflineRally, IntervalIs165WithMapSearchElseTheSetting) {
    struct Case {
        bool map_search;
        int interval;
        double expected;
    } cases[] = {{true, 5, 165.0}, {true, 600, 165.0}, {false, 5, 5.0}, {false, 3, 3.0}, {false, 0, 0.0}};
    for (const auto& c : cases) {
        BotSettings s;
        s.enable_map_search = c.map_search;
        s.rally_check_interval = c.interval;
        EXPECT_EQ(make(s)->rallies.get_rally_interval(), c.expected) << c.map_search << " " << c.interval;
    }
}

TEST_F(OfflineRally, SleepPollsTheStopEvery20MsAndNotAtAllForNothing) {
    auto bot = make();
    // With the bot stopped, the calls show which sleeps look at the stop: 0 and -1 return without
    // throwing, while 0.3 throws.
    bot->running = false;
    EXPECT_NO_THROW(bot->rallies.rm_sleep(0));
    EXPECT_NO_THROW(bot->rallies.rm_sleep(-1));
    // Must stand before the 0.3 call, as it proves that zero and negative times never reach the
    // clock.
    EXPECT_EQ(clock->sleep_calls(), 0);
    EXPECT_THROW(bot->rallies.rm_sleep(0.3), BotStoppedException);

    bot->running = true;
    double t0 = clock->monotonic();
    bot->rallies.rm_sleep(0.3);
    // 0.3 seconds in steps of 0.02 are 15 sleeps. The upper bound leaves room for one more step,
    // which rounding in the sum may cause, and 1e-9 absorbs the error of the comparison.
    EXPECT_GE(clock->monotonic() - t0, 0.3 - 1e-9);
    EXPECT_LE(clock->monotonic() - t0, 0.32 + 1e-9);
    // The mean length over all sleeps so far, so a single long sleep or a shortened last step
    // would show.
    EXPECT_NEAR(clock->slept_seconds() / clock->sleep_calls(), 0.02, 1e-12);
}

TEST_F(OfflineRally, StopDuringSleepThrowsWithinOneStep) {
    // In driven mode this thread moves the clock, so the sleeper has to run in a thread of its
    // own.
    auto bot = make({}, /*driven=*/true);
    bot->running = true;
    double ended_at = -1, stop_at = -1;
    std::atomic<bool> done{false};
    // The exception is caught inside the worker, since one leaving a thread's function would end
    // the program. `done` is set on either way out, so the loop below ends even if no stop is
    // seen.
    std::thread worker([&] {
        try {
            bot->rallies.rm_sleep(30.0);
        } catch (const BotStoppedException&) {
            ended_at = clock->monotonic();
        }
        done = true;
    });
    // 0.137 is no multiple of 0.02, so the stop falls inside a step: counted from zero, between
    // the wake-ups at 0.12 and 0.14, and is noticed about 0.003 seconds later.
    clock->at(0.137, [&] {
        bot->request_stop();
        stop_at = clock->monotonic();
    });
    while (!done) clock->step_sleeper(0.1);
    // `ended_at` is a plain double written by the worker, so it is read only after the join.
    worker.join();
    // Still -1 if the scheduled stop never ran, in which case the comparisons below would mean
    // nothing.
    ASSERT_GE(stop_at, 0);
    EXPECT_GT(ended_at, stop_at);
    EXPECT_LE(ended_at - stop_at, 0.02 + 1e-9);
}

// Each case turns on one source at a time. The first has only the daily activity on and must not
// be pending, which keeps that chore out of the answer.
TEST_F(OfflineRally, ChorePendingAsksBubbleChampionAndEggsNotTheDailyActivity) {
    struct Case {
        const char* what;
        std::string bubble_mode;
        bool champion, eggs, daily;
        bool pending;
    } cases[] = {
        {"nothing due", "None", false, false, true, false},
        {"the bubble", "Always", false, false, false, true},
        {"the champion", "None", true, false, false, true},
        {"the eggs", "None", false, true, false, true},
    };
    for (const auto& c : cases) {
        BotSettings s;
        // All four settings are written in each case, so no default value can decide the result.
        s.bubble_mode = c.bubble_mode;
        s.enable_champion = c.champion;
        s.enable_eggs = c.eggs;
        s.enable_daily_activity = c.daily;
        auto bot = make(s);
        EXPECT_EQ(bot->rallies.chore_pending(), c.pending) << c.what;
    }
}

TEST_F(OfflineRally, AnyPresetAvailableReadsPresetNumbersZeroToFive) {
    auto bot = make();
    auto& rm = bot->rallies;
    const double now = clock->now();
    EXPECT_TRUE(rm.any_preset_available()) << "nothing stored";
    // Blocks all six presets for 100 seconds; from here on a single freed one is enough to change
    // the answer.
    for (int i = 0; i <= 5; ++i) rm.preset_cooldowns.set(i, now + 100);
    rm.preset_cooldowns.set(SlotKey{0, 0.2}, now - 100);  // a free slot key does not count
    EXPECT_FALSE(rm.any_preset_available());
    rm.preset_cooldowns.set(4, now);  // free again at exactly its time
    EXPECT_TRUE(rm.any_preset_available());
    // Blocks preset 4 again, so that the expired number 6 is the only free one and has to be
    // ignored.
    rm.preset_cooldowns.set(4, now + 1);
    rm.preset_cooldowns.set(6, now - 1);  // not one of 0..5
    EXPECT_FALSE(rm.any_preset_available());
    // With presets switched off the cooldowns no longer matter: the answer is true though 0 to 5
    // are all still blocked.
    bot->enable_presets = false;
    EXPECT_TRUE(rm.any_preset_available());
}

TEST_F(OfflineRally, ScreenQueriesOfNoScreenshot) {
    auto bot = make();
    // The templates are present, so the empty results below come from the empty image and not from
    // an empty store.
    bot->vision.templates.insert_or_replace("join_btn", cv::Mat(20, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
    bot->vision.templates.insert_or_replace("preset_icon_1", cv::Mat(20, 20, CV_8UC3, cv::Scalar(3, 2, 1)));
    EXPECT_TRUE(bot->rallies.get_visible_join_buttons(cv::Mat()).empty());
    EXPECT_FALSE(bot->rallies.is_selection_screen_visible(cv::Mat()));
    // Without any preset icon in the store nothing is matched.
    auto plain = make();
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(9, 9, 9));
    EXPECT_FALSE(plain->rallies.is_selection_screen_visible(screen));
    EXPECT_TRUE(plain->rallies.get_visible_join_buttons(screen).empty());
}

TEST_F(OfflineRally, FullMarchesWithNothingElseDueHoldTheWarTabFor45Seconds) {
    BotSettings s;
    s.enable_eggs = false;
    s.enable_champion = false;
    // Far from 45, so the time checked below cannot come from the configured interval.
    s.rally_check_interval = 600;
    auto bot = make(s);
    bot->running = true;
    bot->rallies.handle_dynamic_cooldown();
    // An exact comparison, which holds because the harness clock does not move on between the call
    // and this line.
    EXPECT_EQ(bot->rallies.next_check, clock->now() + 45);
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"All marches are full. No pending chores detected. Set "
                                                     "45-second cooldown and staying on War tab..."});
}

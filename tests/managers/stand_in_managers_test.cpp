// The managers whose work is not built yet must not stay due: the rally
// manager gives way to any due chore, so an always-due stand-in would keep
// the bot from ever joining a rally.
#include "support/bot_harness.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;

class StandInManagers : public ::testing::Test {
protected:
    std::unique_ptr<TalmyrBot> make(BotSettings settings) {
        settings.log_callback = sink.callback();
        return std::make_unique<TalmyrBot>(std::move(settings), test_services(clock, host, folder.path()));
    }
    TempDir folder{"talmyr_standin"};
    LogSink sink;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1.7e9, false);
    std::shared_ptr<RecordingHostControl> host = std::make_shared<RecordingHostControl>();
};

TEST_F(StandInManagers, OneProcessLeavesEachOfThemNotDue) {
    BotSettings s;
    s.enable_eggs = true;
    s.enable_champion = true;
    s.enable_daily_activity = true;
    s.enable_map_search = true;
    s.bubble_mode = "Always";
    auto bot = make(s);
    ASSERT_TRUE(bot->eggs.is_ready());
    ASSERT_TRUE(bot->champion.is_ready());
    ASSERT_TRUE(bot->daily_activity.is_ready());
    ASSERT_TRUE(bot->map_search.is_ready());
    ASSERT_TRUE(bot->bubbles.is_ready());

    bot->eggs.process();
    bot->champion.process();
    bot->daily_activity.process();
    bot->map_search.process();
    bot->bubbles.process();
    EXPECT_FALSE(bot->eggs.is_ready());
    EXPECT_FALSE(bot->champion.is_ready());
    EXPECT_FALSE(bot->daily_activity.is_ready());
    EXPECT_FALSE(bot->map_search.is_ready());
    EXPECT_FALSE(bot->bubbles.is_ready());
    EXPECT_EQ(sink.count("not available in this version"), 5);

    // A new game day makes the daily ones due again at its reset time.
    double reset = clock->now() + 10.0;
    bot->eggs.reset_daily(reset);
    bot->champion.reset_daily(reset);
    bot->daily_activity.reset_daily(reset);
    clock->advance(10.0);
    EXPECT_TRUE(bot->eggs.is_ready());
    EXPECT_TRUE(bot->champion.is_ready());
    EXPECT_TRUE(bot->daily_activity.is_ready());
}

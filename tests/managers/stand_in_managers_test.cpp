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
    s.enable_map_search = true;
    auto bot = make(s);
    ASSERT_TRUE(bot->eggs.is_ready());
    ASSERT_TRUE(bot->map_search.is_ready());

    bot->eggs.process();
    bot->map_search.process();
    EXPECT_FALSE(bot->eggs.is_ready());
    EXPECT_FALSE(bot->map_search.is_ready());
    EXPECT_EQ(sink.count("not available in this version"), 2);

    // A new game day makes the daily ones due again at its reset time.
    double reset = clock->now() + 10.0;
    bot->eggs.reset_daily(reset);
    clock->advance(10.0);
    EXPECT_TRUE(bot->eggs.is_ready());
}

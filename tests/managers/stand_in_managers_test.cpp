// The managers whose work is not built yet must not stay due: the rally
// manager gives way to any due chore, so an always-due stand-in would keep
// the bot from ever joining a rally.
#include "support/bot_harness.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;

using StandInManagers = OfflineBotTest;

TEST_F(StandInManagers, OneProcessLeavesEachOfThemNotDue) {
    BotSettings s;
    s.enable_champion = true;
    s.bubble_mode = "Always";
    auto bot = make(s);
    ASSERT_TRUE(bot->champion.is_ready());
    ASSERT_TRUE(bot->bubbles.is_ready());

    bot->champion.process();
    bot->bubbles.process();
    EXPECT_FALSE(bot->champion.is_ready());
    EXPECT_FALSE(bot->bubbles.is_ready());
    EXPECT_EQ(sink.count("not available in this version"), 2);

    // A new game day makes the daily ones due again at its reset time.
    double reset = clock->now() + 10.0;
    bot->champion.reset_daily(reset);
    clock->advance(10.0);
    EXPECT_TRUE(bot->champion.is_ready());
}

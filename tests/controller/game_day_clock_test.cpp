// The game-day clock at the edges of a day and of the daylight-time rule:
// midnight itself, the turn of February into March and a sync between two
// whole seconds.
#include "support/bot_harness.h"
#include "core/pacific_time.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;

TEST(GameDayClock, SyncsAtTheEdgesOfTheDay) {
    struct Case {
        const char* why;
        double at;          // UTC moment of the sync
        int64_t reset;      // the next game-day start
        const char* left;   // the time left in the log line
        int64_t then;       // the reset after a re-sync at `reset`
    } cases[] = {
        {"exactly Pacific midnight in July counts as passed", double(utc_epoch(2027, 7, 14, 7)),
         utc_epoch(2027, 7, 15, 7), "24h 0m", utc_epoch(2027, 7, 16, 7)},
        {"07:30 UTC on 1 March is still 23:30 standard time", double(utc_epoch(2027, 3, 1, 7, 30)),
         utc_epoch(2027, 3, 1, 8), "0h 30m", utc_epoch(2027, 3, 2, 8)},
        {"the last day of February: March begins in standard time", double(utc_epoch(2027, 2, 28, 8)),
         utc_epoch(2027, 3, 1, 8), "24h 0m", utc_epoch(2027, 3, 2, 8)},
        {"half a second into a minute truncates the minutes", double(utc_epoch(2027, 12, 19, 11, 12)) + 0.5,
         utc_epoch(2027, 12, 20, 8), "20h 47m", utc_epoch(2027, 12, 21, 8)},
        {"the second Sunday of March is the short day", double(utc_epoch(2027, 3, 13, 20)),
         utc_epoch(2027, 3, 14, 8), "12h 0m", utc_epoch(2027, 3, 15, 7)},
        {"the first Sunday of November is the long day", double(utc_epoch(2027, 11, 6, 12)),
         utc_epoch(2027, 11, 7, 7), "19h 0m", utc_epoch(2027, 11, 8, 8)},
    };
    TempDir folder("talmyr_gameday");
    for (const auto& c : cases) {
        auto clock = std::make_shared<FakeClock>(c.at);
        LogSink sink;
        BotSettings s;
        s.log_callback = sink.callback();
        TalmyrBot bot(s, test_services(clock, std::make_shared<RecordingHostControl>(), folder.path()));
        sink.clear();
        bot.sync_game_reset_mathematically();
        EXPECT_EQ(bot.next_game_reset, double(c.reset)) << c.why;
        EXPECT_EQ(sink.lines(), std::vector<std::string>{std::string("Reset synced mathematically! Next reset in ") +
                                                         c.left + " (PT 00:00)."})
            << c.why;
        int64_t hour = (int64_t(bot.next_game_reset) % 86400) / 3600;
        EXPECT_TRUE(hour == 7 || hour == 8) << c.why;
        EXPECT_EQ(int64_t(bot.next_game_reset) % 3600, 0) << c.why;
        clock->set_now(double(c.reset));
        bot.sync_game_reset_mathematically();
        EXPECT_EQ(bot.next_game_reset, double(c.then)) << c.why;
    }
}

// The recovery ladder and the main loop when no screenshot can be had (no
// device at all): every wait still ends, and nothing is tapped.
#include "support/bot_harness.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

class NoScreen : public OfflineBotTest {
protected:
    std::unique_ptr<TalmyrBot> make() {
        // The store has what the ladder looks for; the device never answers.
        copy_generated_templates({"city_view_to_world_map_btn", "back_btn", "close_ad_x", "no_network"},
                                 folder.path() / "portrait");
        auto bot = OfflineBotTest::make();
        bot->running = true;
        return bot;
    }
};

}  // namespace

TEST_F(NoScreen, CityViewRecoveryPausesWithoutPressingAndEndsInTheRelaunch) {
    auto bot = make();
    EXPECT_FALSE(bot->recover_to_city_view());
    EXPECT_EQ(sink.count("[Recovery] Clicking Emulator Back"), 0) << "no screenshot, no Back press";
    // Fifteen 1-second pauses, the 20-minute watch, then the relaunch and its 25 minutes.
    EXPECT_GE(clock->monotonic(), 15 * 0.85 + 1200 + 1500);
    auto lines = sink.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "❌ Location STILL unrecognized! Initiating 20-minute safety wait before restarting the game...");
    EXPECT_EQ(lines.back(), "⚠️ Game relaunch timed out after 25 minutes. Force restarting...");
}

TEST_F(NoScreen, StuckRecoveryGoesFromThePhaseTwoLookStraightToTheIdleTime) {
    auto bot = make();
    EXPECT_FALSE(bot->execute_stuck_recovery_protocol());
    int phase2 = sink.find("🎬 [Recovery] Phase 2: Scanning for Close, Ad, or Navigation Buttons...");
    ASSERT_GE(phase2, 0);
    EXPECT_EQ(sink.find("🎬 [Recovery] Phase 4: 20-Minute Idle Timeout & Restart"), phase2 + 1);
    EXPECT_FALSE(sink.has("Found ad/cross button"));
    EXPECT_FALSE(sink.has("back_btn"));
    EXPECT_EQ(sink.count("🕒 Idle timeout progress: "), 10);
}

TEST_F(NoScreen, TheLoopNeitherStartsWhenStoppedNorPassesWithoutAScreen) {
    auto bot = make();
    bot->running = false;
    bot->main_loop();
    EXPECT_TRUE(sink.lines().empty()) << "no confirmation and no pass";

    // Running without a device: no foreground answer (so no relaunch), no
    // screenshot, a 5-second pause per pass.
    bot->running = true;
    TalmyrBot* raw = bot.get();
    double start = clock->monotonic();
    clock->at(start + 1600, [raw] { raw->request_stop(); });
    EXPECT_THROW(bot->main_loop(), BotStoppedException);
    EXPECT_TRUE(sink.has("🔍 Talmyr is already running."));
    EXPECT_TRUE(sink.has("⚠️ City View not confirmed on startup after 25 minutes. Force restarting..."));
    EXPECT_FALSE(sink.has("crashed"));
    EXPECT_EQ(host->exits(), std::vector<int>{});
}

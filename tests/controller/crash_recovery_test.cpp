// A game that crashes while the bot works: on the simulated game of the rally
// tests, the game closes at the first swipe of the start-up rally sweep and
// the emulator shows its launcher. Whatever rung of the way back to City View
// the bot is on, it relaunches the game at once instead of idling.
#include "managers/rally_world_fixture.h"

using namespace talmyr;
using namespace talmyr::testing_rally;
using nlohmann::json;

namespace {

class CrashRecovery : public RallyWorldTest {};

}  // namespace

TEST_F(CrashRecovery, AGameThatCrashesMidSweepIsRelaunchedBeforeAnyIdleTime) {
    WorldOptions o;
    o.rows = {WorldRow{}, WorldRow{}, WorldRow{}, WorldRow{}, WorldRow{}, WorldRow{}};
    json world = build_world(o, root.path() / "portrait");
    // The first swipe of the run closes the game, once.
    world["overlays"].push_back({{"name", "crash"},
                                 {"shown", "always"},
                                 {"blocks_input", false},
                                 {"clears_on_game_stop", true},
                                 {"swipes", json::array({{{"direction", "any"}, {"action", "game_stop"}}})}});
    std::string err;
    ASSERT_TRUE(emu->load_scenario(world, &err)) << err;

    BotSettings s = quiet_settings();
    s.enable_presets = false;
    bot = DeviceBotTest::make_bot(s, false);
    TalmyrBot* raw = bot.get();
    int relaunched = 0;
    on_line = [raw, &relaunched](const std::string& line) {
        if (line == "✅ Game successfully relaunched and City View confirmed!" && ++relaunched == 1) raw->request_stop();
    };
    bot->start();

    auto swipes = DeviceBotTest::commands_with("input swipe");
    auto launches = DeviceBotTest::commands_with("monkey -p com.zorvindel.talmyr");
    ASSERT_FALSE(swipes.empty()) << "the sweep never reached the list";
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_TRUE(sink.has("⚠️ Talmyr is not running or has crashed. Launching the game automatically..."));
    EXPECT_FALSE(sink.has("Phase 4")) << "no idle time for a game that is not there";
    EXPECT_FALSE(sink.has("safety wait"));
    EXPECT_LT(launches[0].time - swipes[0].time, 120.0) << "relaunched within the way back, not after 20 minutes";
    EXPECT_EQ(relaunched, 1);
}

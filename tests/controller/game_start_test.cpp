// Starting the game on the simulated emulator: a game that is not installed
// ends the bot with one line; a game that closes on its loading screen while
// the bot waits for City View is started again within a minute, a few times
// at most. Time runs on the fake clock.
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

namespace {

const char* const kMonkey = "monkey -p com.zorvindel.talmyr";

class MissingGame : public DeviceBotTest {
protected:
    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o = DeviceBotTest::emulator_options();
        o.game_installed = false;
        return o;
    }
};

}  // namespace

TEST_F(MissingGame, TheBotSaysSoInOneLineAndStops) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    auto bot = make_bot(all_tasks_off(), false);
    bot->start();
    const std::string line =
        "❌ Bot stopped by an error: Talmyr (com.zorvindel.talmyr) is not installed on this emulator: install the "
        "game there, then press START BOT again.";
    ASSERT_FALSE(sink.lines().empty());
    EXPECT_EQ(sink.lines().back(), line) << sink.dump();
    EXPECT_EQ(sink.count("is not installed"), 1) << sink.dump();
    // One launch, and none of monkey's echo of its arguments in the log.
    EXPECT_EQ(commands_with(kMonkey).size(), 1u) << sink.dump();
    EXPECT_FALSE(sink.has("bash arg")) << sink.dump();
    EXPECT_FALSE(sink.has("No activities found")) << sink.dump();
    EXPECT_FALSE(sink.has("Failed to launch game")) << sink.dump();
    EXPECT_TRUE(bot->ended_by_error());
    EXPECT_FALSE(bot->running);
}

namespace {

// The game opens on a loading screen that turns into the city after 40 s,
// unless `crash_ms` makes it close there first (every time it starts).
json loading_game(std::optional<int> crash_ms = std::nullopt) {
    json loading = {{"background", "#101820"}, {"elements", json::array({at("game_loading", 312, 700)})}};
    if (crash_ms) {
        loading["after_ms"] = *crash_ms;
        loading["after"] = {{"action", "game_stop"}};
    } else {
        loading["after_ms"] = 40000;
        loading["after"] = "city";
    }
    json city = {{"background", "#203040"}, {"elements", json::array({at("city_view_to_world_map_btn", 560, 1150)})}};
    return {{"start_screen", "loading"}, {"screens", {{"loading", loading}, {"city", city}}}};
}

class GameStart : public DeviceBotTest {
protected:
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates({"game_loading", "city_view_to_world_map_btn"});
    }
    // Epoch times (the emulator's clock) of the launches since the bot was made.
    std::vector<double> launches() const {
        std::vector<double> out;
        for (const auto& c : commands_with(kMonkey)) out.push_back(c.time);
        return out;
    }
};

}  // namespace

TEST_F(GameStart, AGameThatDiesOnItsLoadingScreenIsStartedAgainWithinAMinute) {
    load(loading_game());
    auto bot = make_bot();
    // 10 s into the relaunch, the game closes on its loading screen.
    double died_at = 0;
    clock->at(elapsed() + 10.0, [&] {
        died_at = clock->now();
        emu->set_game_running(false);
    });
    const double start = elapsed();
    EXPECT_TRUE(bot->relaunch_game()) << sink.dump();
    ASSERT_GT(died_at, 0);
    const auto starts = launches();
    ASSERT_EQ(starts.size(), 2u) << sink.dump();
    EXPECT_GT(starts[1], died_at);
    EXPECT_LE(starts[1] - died_at, 60.0);
    ASSERT_NO_FATAL_FAILURE(expect_in_order({"⌛ Waiting up to 25 minutes for City View to be confirmed...",
                                             "⚠️ Talmyr closed while loading. Starting it again (1/3)...",
                                             "Launching Talmyr...", "✅ City View confirmed!",
                                             "✅ Game successfully relaunched and City View confirmed!"}));
    EXPECT_EQ(sink.count("Starting it again"), 1);
    EXPECT_LT(elapsed() - start, 180.0);
    EXPECT_EQ(emu->current_screen(), "city");
}

TEST_F(GameStart, AGameThatKeepsDyingEndsTheWaitAsAFailedRelaunch) {
    load(loading_game(8000));
    auto bot = make_bot();
    const double start = elapsed();
    EXPECT_FALSE(bot->relaunch_game()) << sink.dump();
    // The relaunch's own start, then three more, each within a minute of
    // the death before it.
    const auto starts = launches();
    ASSERT_EQ(starts.size(), 4u) << sink.dump();
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_LE(starts[i] - starts[i - 1], 8.0 + 60.0);
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "⚠️ Talmyr closed while loading. Starting it again (1/3)...",
        "⚠️ Talmyr closed while loading. Starting it again (2/3)...",
        "⚠️ Talmyr closed while loading. Starting it again (3/3)...",
        "⚠️ Talmyr closed again while loading, after 3 starts during this wait. City View is not coming.",
        "⚠️ Game relaunch timed out after 25 minutes. Force restarting...",
    }));
    EXPECT_LT(elapsed() - start, 5 * 60.0) << "not the 25-minute budget";
}

// Only an answer that another app is in front counts: a foreground query
// that gets none leaves a loading game alone.
TEST_F(GameStart, AForegroundThatCannotBeToldStartsNothing) {
    load(loading_game());
    auto bot = make_bot();
    emu->set_focus_unknown(true);
    EXPECT_TRUE(bot->relaunch_game()) << sink.dump();
    EXPECT_EQ(launches().size(), 1u) << sink.dump();
    EXPECT_FALSE(sink.has("Starting it again")) << sink.dump();
    EXPECT_TRUE(sink.has("Error checking current app: ")) << "the foreground was asked";
}

// Starting the game on the simulated emulator: a game that is not installed
// ends the bot with one line; a game that closes on its loading screen while
// the bot waits for City View is started again within a minute, a few times
// at most; relaunches that keep failing wait longer and longer before the
// next try, until City View is seen again. Time runs on the fake clock.
#include "core/local_time.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

namespace {

const char* const kMonkey = "monkey -p com.zorvindel.talmyr";
const char* const kAmStart = "am start -n com.zorvindel.talmyr";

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

// The headless runner has no button: the line names its own way to try again.
class MissingGameHeadless : public MissingGame {
protected:
    BotServices bot_services() const override {
        BotServices services = MissingGame::bot_services();
        services.try_again = "run botrun again";
        return services;
    }
};

TEST_F(MissingGameHeadless, TheLineNamesTheRunnersWayToTryAgain) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    auto bot = make_bot(all_tasks_off(), false);
    bot->start();
    ASSERT_FALSE(sink.lines().empty());
    EXPECT_EQ(sink.lines().back(),
              "❌ Bot stopped by an error: Talmyr (com.zorvindel.talmyr) is not installed on this emulator: install "
              "the game there, then run botrun again.")
        << sink.dump();
    EXPECT_FALSE(sink.has("START BOT")) << sink.dump();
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
        for (const auto& c : emu->commands())
            if (c.command.find(kMonkey) != std::string::npos || c.command.find(kAmStart) != std::string::npos)
                out.push_back(c.time);
        return out;
    }
    // Launches in the epoch window (from, to].
    int launches_between(double from, double to) const {
        int n = 0;
        for (double t : launches()) n += t > from && t <= to;
        return n;
    }
    // The epoch times (the bot's clock) at which lines holding `text` were
    // logged; call before the bot runs.
    void note_times_of(const std::string& text, std::vector<double>& times) {
        on_line = [this, text, &times](const std::string& line) {
            if (line.find(text) != std::string::npos) times.push_back(clock->now());
        };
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
        "⚠️ Game relaunch failed after ",
    }));
    EXPECT_TRUE(sink.has(": Talmyr closed while loading each time it was started.")) << sink.dump();
    EXPECT_FALSE(sink.has("25 minutes. Force restarting")) << "it waited about a minute\n" << sink.dump();
    EXPECT_LT(elapsed() - start, 5 * 60.0) << "not the 25-minute budget";
    EXPECT_EQ(bot->failed_relaunches(), 1);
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

// A game that closes 3 s into its loading screen at every start, left to the
// main loop for an hour: after the first relaunch that failed, each next try
// waits longer (1, 2, 4, 8, 16 minutes), starts the game once, and no line
// claims a 25-minute wait that never was.
TEST_F(GameStart, AGameThatNeverLoadsIsStartedAFewTimesAnHour) {
    load(loading_game(3000));
    auto bot = make_bot(all_tasks_off(), false);
    // The start-up wait gives up first, then the first relaunch.
    std::vector<double> gave_up_at;
    note_times_of("City View is not coming.", gave_up_at);
    TalmyrBot* raw = bot.get();
    const double stop_at = elapsed() + 3600 + 180;
    clock->at(stop_at, [raw] { raw->request_stop(); });
    bot->start();
    ASSERT_GE(gave_up_at.size(), 2u) << sink.dump();
    const double first_round_end = gave_up_at[1];
    // The start-up wait and the first relaunch start the game 4 times each;
    // after that, at most a few times in five minutes and in an hour.
    EXPECT_LE(launches_between(first_round_end, first_round_end + 300), 3) << sink.dump();
    EXPECT_LE(launches_between(first_round_end, first_round_end + 3600), 8) << sink.dump();
    EXPECT_GE(launches_between(first_round_end, first_round_end + 3600), 5) << "it does go on trying\n" << sink.dump();
    EXPECT_FALSE(sink.has("after 25 minutes")) << sink.dump();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "🔍 Talmyr is already running. Verifying/waiting for City View (up to 25 mins)...",
        "⚠️ Talmyr closed again while loading, after 3 starts during this wait. City View is not coming.",
        "⚠️ City View not confirmed on startup, after 1 min ",
        "🔄 Initiating game relaunch recovery routine...",
        "⚠️ Game relaunch failed after 1 min ",
        "⏳ The last relaunch did not reach City View. Next try in 1 min, at ",
        "⚠️ Talmyr closed while loading. City View is not coming: after a relaunch that failed, each try starts the game once.",
        "⏳ The last 2 relaunches did not reach City View. Next try in 2 min, at ",
        "⏳ The last 3 relaunches did not reach City View. Next try in 4 min, at ",
        "⏳ The last 4 relaunches did not reach City View. Next try in 8 min, at ",
        "⏳ The last 5 relaunches did not reach City View. Next try in 16 min, at ",
        "Bot stopped immediately.",
    }));
    EXPECT_TRUE(sink.has("City View not confirmed on startup, after 1 min")) << sink.dump();
    // Each announced moment is when the game was closed for the next try.
    auto stops = commands_with("am force-stop com.zorvindel.talmyr");
    std::vector<std::string> announced;
    for (const auto& line : sink.lines())
        if (auto at = line.find(", at "); line.rfind("⏳ The last ", 0) == 0 && at != std::string::npos)
            announced.push_back(line.substr(at + 5, 8));
    // The first relaunch came at once; the stop may fall in the last pause.
    ASSERT_GE(stops.size(), announced.size()) << sink.dump();
    ASSERT_LE(stops.size(), announced.size() + 1) << sink.dump();
    for (size_t i = 0; i + 1 < stops.size(); ++i) {
        const double t = stops[i + 1].time;
        EXPECT_TRUE(announced[i] == local_clock_text(t) || announced[i] == local_clock_text(t - 0.1))
            << announced[i] << " vs " << local_clock_text(t);
    }
}

// A stop during the pause before a try ends it at once, as every wait of
// the bot does, and the game is not closed again.
TEST_F(GameStart, AStopDuringThePauseEndsItPromptly) {
    load(loading_game(3000));
    auto bot = make_bot();
    EXPECT_FALSE(bot->relaunch_game()) << sink.dump();
    const double stop_at = elapsed() + 30;
    TalmyrBot* raw = bot.get();
    clock->at(stop_at, [raw] { raw->request_stop(); });
    EXPECT_THROW(bot->relaunch_game(), BotStoppedException);
    EXPECT_LT(elapsed() - stop_at, 0.1);
    EXPECT_TRUE(sink.has("⏳ The last relaunch did not reach City View. Next try in 1 min, at ")) << sink.dump();
    EXPECT_EQ(commands_with("am force-stop").size(), 1u) << sink.dump();
    EXPECT_EQ(bot->failed_relaunches(), 1) << "a stop is no failed relaunch";
}

// City View seen again, by a relaunch or by any look at the screen, starts
// the count afresh: the next relaunch begins at once.
TEST_F(GameStart, CityViewSeenAgainEndsThePauses) {
    struct Case {
        const char* why;
        std::function<void(TalmyrBot&)> reach_city;
    } cases[] = {
        {"a relaunch that reaches City View, after its pause",
         [](TalmyrBot& bot) { EXPECT_TRUE(bot.relaunch_game()); }},
        {"City View seen outside a relaunch",
         [this](TalmyrBot& bot) {
             emu->set_game_running(true);
             emu->go_to_screen("city");
             EXPECT_TRUE(bot.is_in_city());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        load(loading_game(3000));
        auto bot = make_bot();
        EXPECT_FALSE(bot->relaunch_game()) << sink.dump();
        EXPECT_FALSE(bot->relaunch_game()) << sink.dump();
        ASSERT_EQ(bot->failed_relaunches(), 2);
        load(loading_game());
        c.reach_city(*bot);
        EXPECT_EQ(bot->failed_relaunches(), 0);
        const int pauses = sink.count("⏳ The last ");
        const double asked = clock->now();
        EXPECT_TRUE(bot->relaunch_game()) << sink.dump();
        EXPECT_EQ(sink.count("⏳ The last "), pauses) << "no pause\n" << sink.dump();
        auto stops = commands_with("am force-stop com.zorvindel.talmyr");
        ASSERT_FALSE(stops.empty());
        EXPECT_LT(stops.back().time - asked, 1.0) << "closed at once";
    }
}

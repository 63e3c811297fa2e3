// The main loop run from start() on the simulated emulator: the order of a
// pass as the device and the log see it, the start-up sequence, the login
// conflict. All on the fake clock, which the emulator shares.
#include "core/pacific_time.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

namespace {

const char* const kIdleLine = "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...";

bool is_sleep_line(const std::string& line) {
    return line.rfind("Rallies disabled. Idle sleeping", 0) == 0 || line.rfind("Camping Alliance War", 0) == 0 ||
           line.rfind("Map search intermission", 0) == 0;
}

class MainLoop : public DeviceBotTest {
protected:
    // The city, turning into `later` after `after_ms` (when given).
    void city_then(const std::string& later, int after_ms, json more_screens = json::object(),
                   json overlays = json::array()) {
        json city = {{"background", "#203040"},
                     {"elements", json::array({at("city_view_to_world_map_btn", 560, 1150)})}};
        if (!later.empty()) {
            city["after_ms"] = after_ms;
            city["after"] = later.rfind("action:", 0) == 0 ? json{{"action", later.substr(7)}} : json(later);
        }
        json screens = {{"city", city}, {"limbo", {{"background", "#401010"}}}};
        screens.update(more_screens);
        load({{"start_screen", "city"}, {"screens", screens}, {"overlays", overlays}});
    }
    // A screen nothing names; a tap at its right edge leads home.
    static json limbo() {
        return {{"background", "#401010"}, {"taps", json::array({{{"region", {680, 560, 40, 160}}, {"to", "city"}}})}};
    }
    // Stops the bot once the recovery from unrecognised screens is back in the city.
    void stop_after_recovery(TalmyrBot& bot) {
        on_line = [&bot, recovering = false](const std::string& line) mutable {
            if (line == "⚠️ Screen remains unrecognizable. Triggering 'Back to Base' recovery...") recovering = true;
            if (recovering && line == "City View confirmed.") bot.request_stop();
        };
    }
    // Stops the bot at the first line for which `when` holds.
    void stop_when(TalmyrBot& bot, std::function<bool(const std::string&)> when) {
        on_line = [&bot, when](const std::string& line) {
            if (when(line)) bot.request_stop();
        };
    }
    // The index of the first recorded command holding `text`, or -1.
    int command_index(const std::string& text, int from = 0) const {
        auto cmds = emu->commands();
        for (size_t i = static_cast<size_t>(from); i < cmds.size(); ++i)
            if (cmds[i].command.find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::vector<double> times_of(const std::string& text) const {
        std::vector<double> out;
        for (const auto& c : commands_with(text)) out.push_back(c.time - 1.8e9);
        return out;
    }
};

}  // namespace

TEST_F(MainLoop, AGameThatIsNotInFrontIsRelaunched) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    // The game crashes 45 s in, during the second idle sleep.
    city_then("action:game_stop", 45000);
    auto bot = make_bot(all_tasks_off(), false);
    stop_when(*bot, [](const std::string& l) { return l == "✅ Game successfully relaunched and City View confirmed!"; });
    bot->start();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "Bot started. Press Ctrl+C to stop.",
        "🚀 Starting game startup confirmation check...",
        "🔍 Talmyr is already running. Verifying/waiting for City View (up to 25 mins)...",
        "✅ City View confirmed!",
        "Reset synced mathematically!",
        "✅ Startup sequence complete. Entering continuous monitoring loop.",
        kIdleLine,
        kIdleLine,
        "⚠️ Talmyr is not running or has crashed. Launching the game automatically...",
        "🔄 Initiating game relaunch recovery routine...",
        "✅ Game successfully relaunched and City View confirmed!",
    }));
    // On the device: the foreground question, then the game closed and started.
    int stop = command_index("am force-stop com.zorvindel.talmyr");
    ASSERT_GE(stop, 0);
    int asked = -1;
    for (int i = 0; i < stop; ++i)
        if (emu->commands()[i].command == "dumpsys window") asked = i;
    EXPECT_GE(asked, 0);
    EXPECT_GT(command_index("monkey -p com.zorvindel.talmyr", stop), stop);
    EXPECT_EQ(times_of("am force-stop"), std::vector<double>{60.0}) << "noticed at the pass after the crash";
    EXPECT_FALSE(bot->running);
}

TEST_F(MainLoop, ALaunchThatFailedEndsThePassAndTheNextPassLaunchesAgain) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    city_then("", 0);
    emu->set_game_running(false);
    auto bot = make_bot(all_tasks_off(), false);
    bot->adb.timeouts.command = Millis(300);
    // The first launch command gets no answer in time, and the game does not
    // start (the emulator carries a stalled command out: it is undone).
    emu->stall_service("monkey", 3000);
    on_line = [this, raw = bot.get()](const std::string& line) {
        if (line.rfind("Failed to launch game: ", 0) == 0) {
            emu->stall_service("monkey", 0);
            emu->set_game_running(false);
        }
        if (line == "✅ Game successfully relaunched and City View confirmed!") raw->request_stop();
    };
    bot->start();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "⚠️ Talmyr is not running on startup. Launching the game automatically...",
        "Failed to launch game: ",
        "⚠️ Game relaunch failed: the game could not be launched.",
        "⚠️ Device error (AdbTimeout: ",
        "⚠️ Talmyr is not running or has crashed. Launching the game automatically...",
        "⌛ Waiting up to 25 minutes for City View to be confirmed...",
        "✅ Game successfully relaunched and City View confirmed!",
    }));
    EXPECT_EQ(sink.count("⌛ Waiting up to 25 minutes"), 1) << "no wait for the game that was not launched";
    EXPECT_EQ(commands_with("monkey -p com.zorvindel.talmyr").size(), 2u);
    EXPECT_LT(elapsed(), 60.0);
}

TEST_F(MainLoop, AForegroundQuestionWithoutAnswerRestartsNothing) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    city_then("", 0);
    emu->set_focus_unknown(true);
    auto bot = make_bot(all_tasks_off(), false);
    TalmyrBot* raw = bot.get();
    clock->at(elapsed() + 100, [raw] { raw->request_stop(); });
    bot->start();
    EXPECT_TRUE(sink.has("Error checking current app: ")) << sink.dump();
    EXPECT_TRUE(sink.has("🔍 Talmyr is already running."));
    EXPECT_FALSE(sink.has("not running"));
    EXPECT_TRUE(commands_with("force-stop").empty());
    EXPECT_TRUE(commands_with("monkey").empty());
    EXPECT_EQ(sink.count(kIdleLine), 4);  // at 0, 30, 60 and 90 s
}

TEST_F(MainLoop, ANoNetworkOverlayIsWaitedOutBeforeThePassGoesOn) {
    templates({"city_view_to_world_map_btn", "no_network", "empty_general_slot"});
    // From 20 s to 36 s, hiding the City View button as the real notice does.
    json offline = {{"name", "offline"},
                    {"shown", json::array({json::array({20000, 36000})})},
                    {"elements", json::array({{{"rect", {0, 300, 720, 980}}, {"color", "#000000"}},
                                              at("no_network", 312, 600)})}};
    city_then("", 0, json::object(), json::array({offline}));
    auto bot = make_bot(all_tasks_off(), false);
    TalmyrBot* raw = bot.get();
    clock->at(elapsed() + 50, [raw] { raw->request_stop(); });
    bot->start();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        kIdleLine,
        "Network loading detected (100.0%). Checking for active UI overrides...",
        "⚠️ Game loading or network issue detected. Attempting to clear overlays using 'back_btn'...",
        "Network loading detected (100.0%). Checking for active UI overrides...",
        "⚠️ Game loading or network issue still detected.",
        kIdleLine,
    }));
    EXPECT_EQ(sink.count("Network loading detected"), 2);
    // The network wait's looks at 30, 34 and 38 s, then the pass's own screenshot.
    std::vector<double> looks = times_of("screencap");
    for (double t : {30.0, 34.0, 38.0}) EXPECT_NE(std::find(looks.begin(), looks.end(), t), looks.end()) << t;
    EXPECT_TRUE(commands_with("input").empty()) << "nothing to tap over the notice";
}

TEST_F(MainLoop, FiveUnrecognisedScreensInARowSendTheBotBackToTheCity) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    // 10 s in, a screen nothing names; a tap at its right edge leads home.
    city_then("limbo", 10000, {{"limbo", limbo()}});
    auto bot = make_bot(all_tasks_off(), false);
    stop_after_recovery(*bot);
    bot->start();
    int complete = sink.find("✅ Startup sequence complete.");
    int recovery = sink.find("⚠️ Screen remains unrecognizable. Triggering 'Back to Base' recovery...");
    ASSERT_GE(complete, 0);
    ASSERT_GT(recovery, complete) << sink.dump();
    // One idle sleep in the city, then four passes on the unknown screen go on as usual.
    int sleeps = 0;
    for (int i = complete; i < recovery; ++i) sleeps += sink.lines()[i] == kIdleLine;
    EXPECT_EQ(sleeps, 5);
    EXPECT_EQ(sink.find("Ensuring we are in City View...", recovery), recovery + 1);
    EXPECT_EQ(times_of("input tap"), std::vector<double>{150.0}) << "the fifth unknown pass, at 150 s";
    EXPECT_EQ(bot->lost_counter, 0);
}

TEST_F(MainLoop, AnAdsBackArrowIsTappedFirst) {
    templates({"city_view_to_world_map_btn", "close_ad_back", "empty_general_slot"});
    city_then("ad", 10000,
              {{"ad",
                {{"background", "#101010"},
                 {"elements", json::array({at("close_ad_back", 20, 20)})},
                 {"taps", json::array({{{"region", region_of("close_ad_back", 20, 20)}, {"to", "city"}}})}}}});
    auto bot = make_bot(all_tasks_off(), false);
    bool closed = false;
    on_line = [&](const std::string& line) {
        if (line == "Ad detected (Screen unrecognizable, back arrow found)! Closing...") closed = true;
        if (closed && line == kIdleLine) bot->request_stop();
    };
    bot->start();
    int found = sink.find("Found 'close_ad_back', clicking at (");
    ASSERT_GE(found, 0) << sink.dump();
    EXPECT_EQ(sink.lines()[found + 1], "Ad detected (Screen unrecognizable, back arrow found)! Closing...");
    EXPECT_EQ(sink.lines().back(), kIdleLine) << "the next pass finds the city";
    EXPECT_EQ(times_of("input tap"), std::vector<double>{30.0});
    EXPECT_FALSE(sink.has("Screen remains unrecognizable"));
    EXPECT_EQ(bot->lost_counter, 0);
}

TEST_F(MainLoop, WithoutTrackerTemplatesEveryScreenIsKnown) {
    // The City View test by the keep; no tracker in the store.
    templates({"keep_building_1", "close_ad_back", "empty_general_slot"});
    load({{"start_screen", "city"},
          {"screens",
           {{"city", {{"elements", json::array({at("keep_building_1", 300, 500)})}, {"after_ms", 10000}, {"after", "ad"}}},
            {"ad",
             {{"elements", json::array({at("close_ad_back", 20, 20)})},
              {"taps", json::array({{{"region", region_of("close_ad_back", 20, 20)}, {"to", "city"}}})}}}}}});
    auto bot = make_bot(all_tasks_off(), false);
    TalmyrBot* raw = bot.get();
    clock->at(elapsed() + 100, [raw] { raw->request_stop(); });
    bot->start();
    EXPECT_EQ(sink.count(kIdleLine), 4) << sink.dump();
    EXPECT_TRUE(commands_with("input tap").empty()) << "the ad's back arrow is never tried";
    EXPECT_FALSE(sink.has("Ad detected"));
    EXPECT_EQ(bot->lost_counter, 0);
}

TEST_F(MainLoop, StartupSequenceRunsItsStagesInOrderOnlyForFeaturesThatAreOn) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    city_then("", 0);
    const std::string bubble = "🫧 Sequence: Checking Truce Bubble status first (highest priority)...";
    const std::string city = "🔄 Starting sequence: Map search disabled, ensuring City View...";
    const std::string castle = "🔄 Starting sequence: Ensuring Castle View first...";
    const std::string sweep = "🔄 Starting sequence: Initial rally sweep...";
    const std::string eggs = "🥚 Sequence: Smasher checking Crazy Eggs...";
    const std::string after_eggs = "🔄 Sequence: Rally sweep after Crazy Eggs (cooldown respected)...";
    const std::string champion = "⚔️ Sequence: Navigating with Oriane's greetings loop...";
    const std::string after_champion = "🔄 Sequence: Rally sweep after Champion greetings (cooldown respected)...";
    const std::string daily = "📋 Sequence: Run daily activity actions check...";
    const std::string complete = "✅ Startup sequence complete. Entering continuous monitoring loop.";
    struct Case {
        const char* why;
        std::function<void(BotSettings&)> settings;
        std::function<void(TalmyrBot&)> state;
        std::vector<std::string> lines;
    } cases[] = {
        {"everything off", [](BotSettings&) {}, [](TalmyrBot&) {}, {city, complete}},
        {"everything on",
         [](BotSettings& s) {
             s.enable_rallies = s.enable_eggs = s.enable_champion = s.enable_daily_activity = true;
             s.bubble_mode = "Always";
         },
         [](TalmyrBot&) {},
         {bubble, city, sweep, eggs, after_eggs, champion, after_champion, daily, complete}},
        {"map search on: bubble, castle view and the first sweep only",
         [](BotSettings& s) {
             s.enable_rallies = s.enable_eggs = s.enable_champion = s.enable_daily_activity = true;
             s.enable_map_search = true;
             s.bubble_mode = "KE+SvS";
         },
         [](TalmyrBot&) {}, {bubble, castle, sweep}},
        {"eggs and champion done for the day; rallies off",
         [](BotSettings& s) { s.enable_eggs = s.enable_champion = s.enable_daily_activity = true; },
         [](TalmyrBot& b) {
             b.eggs.eggs_done_for_day = true;
             b.champion.champion_done_for_day = true;
         },
         {city, daily, complete}},
    };
    for (const auto& c : cases) {
        BotSettings s = all_tasks_off();
        c.settings(s);
        auto bot = make_bot(s, false);
        c.state(*bot);
        const double later = clock->now() + 5000;
        bot->champion.champion_next_check = later;
        bot->daily_activity.daily_activity_next_check = later;
        bot->rallies.next_check = later;
        stop_when(*bot, is_sleep_line);
        bot->start();
        std::vector<std::string> seen;
        for (const auto& line : sink.lines())
            if (line.find("equence") != std::string::npos && line.find("Reset") == std::string::npos)
                seen.push_back(line);
        EXPECT_EQ(seen, c.lines) << c.why << "\n" << sink.dump();
        // A stage that ran made its manager due at once.
        auto ran = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) != seen.end(); };
        // The champion stage made its visit at once, which planned the next one.
        EXPECT_EQ(sink.has("Checking Champion interactions..."), ran(champion)) << c.why;
        EXPECT_EQ(bot->champion.champion_next_check != later, ran(champion)) << c.why;
        // (The daily pass was 5000 s away: it ran, and closed the day, only if
        // its stage made it due.)
        EXPECT_EQ(bot->daily_activity.daily_activity_done_for_day, ran(daily)) << c.why;
        // The rally check then planned its own next time.
        EXPECT_EQ(bot->rallies.next_check != later, ran(sweep)) << c.why;
        EXPECT_EQ(bot->current_sequence_stage, "normal_loop") << c.why;
        EXPECT_TRUE(is_sleep_line(sink.lines().back())) << "the manager cycle first runs in the pass after";
    }
}

TEST_F(MainLoop, TheDailyResetRunsTheStartupSequenceAgain) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    city_then("", 0);
    // 0.05 s before a Pacific midnight: the first pass syncs; the rally
    // sweeps of the start-up sequence take the clock past midnight, so the
    // pass after it sees the reset.
    const double midnight = next_pacific_midnight(clock->now());
    clock->set_now(midnight - 0.05);
    BotSettings s = all_tasks_off();
    s.enable_rallies = s.enable_champion = true;
    auto bot = make_bot(s, false);
    int completes = 0;
    on_line = [&](const std::string& line) {
        if (line.rfind("✅ Startup sequence complete.", 0) == 0) ++completes;
        if (completes == 2 && is_sleep_line(line)) bot->request_stop();
    };
    bot->champion.champion_done_for_day = true;
    bot->start();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "Reset synced mathematically! Next reset in 0h 0m (PT 00:00).",
        "🔄 Starting sequence: Initial rally sweep...",
        "🔄 Sequence: Rally sweep after Champion greetings (cooldown respected)...",
        "✅ Startup sequence complete.",
        "Game daily reset detected (PT Midnight reached)! Resetting status...",
        "Reset synced mathematically! Next reset in 23h 59m (PT 00:00).",
        "🔄 Starting sequence: Map search disabled, ensuring City View...",
        "🔄 Starting sequence: Initial rally sweep...",
        "⚔️ Sequence: Navigating with Oriane's greetings loop...",  // the reset made the champion's day new
        "✅ Startup sequence complete.",
    }));
    EXPECT_EQ(sink.count("⚔️ Sequence:"), 1);
    EXPECT_EQ(bot->next_game_reset, midnight + 86400);
}

TEST_F(MainLoop, ALoginConflictIsWaitedOutThenTappedOnlyIfStillShown) {
    templates({"city_view_to_world_map_btn", "bluestacks_restart_btn", "empty_general_slot"});
    struct Case {
        const char* why;
        int delay_min;
        json shown;
        std::vector<double> taps;
    } cases[] = {
        {"still there after 15 minutes", 15, json::array({json::array({10000, nullptr})}), {30.0 + 900}},
        {"gone after 5 minutes", 15, json::array({json::array({10000, 300000})}), {}},
        {"no wait at all", 0, json::array({json::array({10000, nullptr})}), {30.0}},
    };
    for (const auto& c : cases) {
        json conflict = {{"name", "conflict"},
                         {"shown", c.shown},
                         {"clears_on_game_stop", true},
                         {"elements", json::array({at("bluestacks_restart_btn", 312, 700)})},
                         {"taps", json::array({{{"region", region_of("bluestacks_restart_btn", 312, 700)}, {"action", "restart"}}})}};
        city_then("", 0, json::object(), json::array({conflict}));
        BotSettings s = all_tasks_off();
        s.restart_delay_min = c.delay_min;
        auto bot = make_bot(s, false);
        const double start = elapsed();
        bool over = false;
        on_line = [&](const std::string& line) {
            if (line.rfind("Wait period over.", 0) == 0) over = true;
            if (over && line == kIdleLine) bot->request_stop();
        };
        bot->start();
        ASSERT_NO_FATAL_FAILURE(expect_in_order({
            kIdleLine,
            "Login conflict detected! Waiting " + std::to_string(c.delay_min) + " minutes for manual session...",
            "Wait period over. Re-capturing screen to verify...",
        }));
        EXPECT_EQ(sink.has("Conflict still present. Restarting game now."), !c.taps.empty()) << c.why;
        EXPECT_EQ(sink.has("Waiting 30 seconds for game to reload..."), !c.taps.empty()) << c.why;
        std::vector<double> taps = times_of("input tap");
        ASSERT_EQ(taps.size(), c.taps.size()) << c.why << "\n" << sink.dump();
        for (size_t i = 0; i < taps.size(); ++i) EXPECT_NEAR(taps[i] - start, c.taps[i], 1e-6) << c.why;
        EXPECT_EQ(sink.lines().back(), kIdleLine) << c.why;
    }
}

TEST_F(MainLoop, AStopDuringTheLoginConflictWaitStillLooksOnceMore) {
    templates({"city_view_to_world_map_btn", "bluestacks_restart_btn", "empty_general_slot"});
    json conflict = {{"name", "conflict"},
                     {"shown", "always"},
                     {"elements", json::array({at("bluestacks_restart_btn", 312, 700)})},
                     {"taps", json::array({{{"region", region_of("bluestacks_restart_btn", 312, 700)}, {"action", "none"}}})}};
    city_then("", 0, json::object(), json::array({conflict}));
    auto bot = make_bot(all_tasks_off(), false);
    TalmyrBot* raw = bot.get();
    const double stop_at = elapsed() + 123.4;
    clock->at(stop_at, [raw] { raw->request_stop(); });
    bot->start();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "Login conflict detected! Waiting 15 minutes for manual session...",
        "Wait period over. Re-capturing screen to verify...",
        "Conflict still present. Restarting game now.",
        "Waiting 30 seconds for game to reload...",
        "Bot stopped immediately.",
    }));
    std::vector<double> taps = times_of("input tap");
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_GT(taps[0], stop_at);
    EXPECT_LE(taps[0], stop_at + 10.0) << "the wait ends within one 10-second step";
    EXPECT_FALSE(bot->running);
}

TEST_F(MainLoop, AutoOffComesAtThePassThatReachesItsHours) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    // The passes run at 0, 30, 60 and 90 s; the timer is set so that the
    // pass at 60 s sees `at_60s` hours since the start.
    struct Case {
        const char* why;
        double at_60s;
        std::optional<double> off_at;  // seconds after the start; nothing: no auto-off before the stop at 100 s
    } cases[] = {
        {"1.99 hours at 60 s, still under 2 at 90 s", 1.99, std::nullopt},
        {"exactly 2.0 hours at 60 s: off at that pass", 2.0, 60.0},
    };
    for (const auto& c : cases) {
        city_then("", 0);
        BotSettings s = all_tasks_off();
        s.enable_auto_off = true;
        s.auto_off_hours = 2.0;
        auto bot = make_bot(s, false);
        const double start = clock->now();
        bot->stats.start_time = start + 60.0 - c.at_60s * 3600.0;
        std::optional<double> off_at;
        on_line = [&](const std::string& line) {
            if (line.rfind("⏰ AUTO-OFF: Timer reached 2.0 hours. Shutting down...", 0) == 0) off_at = clock->now() - start;
        };
        TalmyrBot* raw = bot.get();
        clock->at(clock->monotonic() + 100, [raw] { raw->request_stop(); });
        bot->start();
        on_line = nullptr;
        EXPECT_EQ(off_at, c.off_at) << c.why << "\n" << sink.dump();
        EXPECT_EQ(sink.count(kIdleLine), c.off_at ? 2 : 4) << c.why;
    }
}

TEST_F(MainLoop, AClosedPopupStartsTheCountOfUnrecognisedScreensAgain) {
    templates({"city_view_to_world_map_btn", "close_ad_x", "empty_general_slot"});
    // 10 s in, a screen nothing names (a tap at its right edge leads home);
    // from 70 s a popup over it, which its cross closes. The passes at 30 and
    // 60 s count two unknown screens; the popup is closed at the pass at 90 s.
    json popup = {{"name", "popup"},
                  {"shown", json::array({json::array({70000, nullptr})})},
                  {"elements", json::array({at("close_ad_x", 300, 500)})},
                  {"taps", json::array({{{"region", region_of("close_ad_x", 300, 500)}, {"action", "hide"}}})}};
    city_then("limbo", 10000, {{"limbo", limbo()}}, json::array({popup}));
    auto bot = make_bot(all_tasks_off(), false);
    stop_after_recovery(*bot);
    bot->start();
    int closed = sink.find("Ad/Popup detected (close_ad_x)! Closing it...");
    int recovery = sink.find("⚠️ Screen remains unrecognizable. Triggering 'Back to Base' recovery...");
    ASSERT_GE(closed, 0) << sink.dump();
    ASSERT_GT(recovery, closed) << sink.dump();
    // After the popup, four unknown passes go on as usual; the fifth recovers.
    int sleeps = 0;
    for (int i = closed; i < recovery; ++i) sleeps += sink.lines()[i] == kIdleLine;
    EXPECT_EQ(sleeps, 4) << sink.dump();
    EXPECT_EQ(bot->lost_counter, 0);
}

// The device layer escapes what it quotes from the device; the pass's error
// line shows that text as it is, not escaped a second time.
TEST_F(MainLoop, ADeviceErrorsTextIsEscapedOnceInTheLog) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    city_then("", 0);
    auto bot = make_bot(all_tasks_off());
    bot->adb.screenshot_format = ScreenshotFormat::Png;
    // Text with a line break where the first picture should be.
    emu->set_failed_output("no display found\nretry later\n");
    emu->fail_next("screencap", 1);
    stop_when(*bot, [](const std::string& line) { return line.rfind("⚠️ Device error (", 0) == 0; });
    EXPECT_THROW(bot->main_loop(), BotStoppedException);
    const int at = sink.find("⚠️ Device error (");
    ASSERT_GE(at, 0) << sink.dump();
    const std::string line = sink.lines()[at];
    EXPECT_EQ(line, "⚠️ Device error (AdbError: screencap -p did not give a PNG: 'no display found\\x0aretr...'). Ending "
                    "this pass; the next one starts afresh.");
}

TEST_F(MainLoop, ADeviceErrorEndsItsPassAndOnlyAStreakPastTheBoundEndsTheBot) {
    templates({"city_view_to_world_map_btn", "close_ad_x", "empty_general_slot"});
    // While "stuck" is set the device takes no tap (the stalled ones too:
    // the emulator would carry them out before its late answer).
    json popup = {{"background", "#101010"},
                  {"elements", json::array({at("close_ad_x", 300, 600)})},
                  {"taps", json::array({{{"region", region_of("close_ad_x", 300, 600)},
                                         {"when", {{"stuck", ""}}},
                                         {"to", "city"}}})}};
    struct Row {
        const char* why;
        int stalled_taps;  // taps whose answer never comes in time; -1: every one
    } rows[] = {
        {"three taps time out, then the device answers again: the bot goes on", 3},
        {"the device never answers a tap: after five passes and two minutes the bot ends", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        city_then("", 0, {{"popup", popup}});
        emu->go_to_screen("popup");
        emu->set_var("stuck", "yes");
        emu->stall_service("input", 3000);
        auto bot = make_bot(all_tasks_off(), false);
        // Well under the stall, so every stalled tap times out, and long
        // enough that a screenshot on a busy machine (under wine too) does not.
        bot->adb.timeouts.command = Millis(1000);
        int errors = 0;       // every device error: the streak the bot counts
        int stalled_taps = 0;  // the stalled taps' own ("read timed out")
        TalmyrBot* raw = bot.get();
        on_line = [&, raw](const std::string& line) {
            if (line.rfind("⚠️ Device error (", 0) == 0) ++errors;
            if (line.rfind("⚠️ Device error (AdbTimeout: reading device output: read timed out)", 0) == 0 &&
                ++stalled_taps == row.stalled_taps) {
                emu->stall_service("input", 0);
                emu->set_var("stuck", "");
            }
            if (line == kIdleLine) raw->request_stop();
        };
        bot->start();
        emu->stall_service("input", 0);
        EXPECT_FALSE(bot->running);
        if (row.stalled_taps > 0) {
            EXPECT_EQ(stalled_taps, row.stalled_taps) << sink.dump();
            EXPECT_FALSE(sink.has("❌")) << sink.dump();
            EXPECT_TRUE(sink.has(kIdleLine)) << "the popup was closed and the loop went on\n" << sink.dump();
            EXPECT_EQ(emu->current_screen(), "city");
        } else {
            EXPECT_GE(errors, 5);
            EXPECT_GE(elapsed(), 120.0);
            auto lines = sink.lines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], "⚠️ The device kept failing for " + std::to_string(errors) +
                                                   " passes in a row.");
            EXPECT_EQ(lines.back().rfind("❌ Bot stopped by an error: ", 0), 0u) << sink.dump();
        }
        // Each error was followed by a paced reconnect of the serial.
        EXPECT_TRUE(sink.has("Reconnecting to " + emu->serial() + "..."));
    }
}

// A set without the War tab's header: the start names the file, and the
// wait for the header says, at the first wait only, that there is no file
// for it, though every pass waits for it in vain.
TEST_F(MainLoop, ASetWithoutTheWarHeaderNamesItAtTheStartAndAtTheFailingWait) {
    templates({"city_view_to_world_map_btn", "empty_general_slot", "alliance_war_shortcut_btn", "back_btn"});
    load(city_and_war_tab(json::array({{{"region", region_of("alliance_war_shortcut_btn", 20, 1150)}, {"to", "war"}}})));
    BotSettings s = all_tasks_off();
    s.enable_rallies = true;
    auto bot = make_bot(s, false);
    const std::string failed = "[Click-Verify] Transition did not happen within 25.0 seconds.";
    stop_when(*bot, [&, seen = 0](const std::string& line) mutable { return line == failed && ++seen == 2; });
    TalmyrBot* raw = bot.get();
    clock->at(elapsed() + 7200, [raw] { raw->request_stop(); });
    bot->start();

    const std::string dir = bot->vision.templates_dir;
    const std::string told = "⚠️ Template 'alliance_war_header' is looked for but cannot be found: there is no file "
                             "alliance_war_header.png in " + dir + ".";
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "templates the bot looks for have no file in " + dir + "; the first ",
        "Bot started. Press Ctrl+C to stop.",
        "[Click-Verify] Waiting up to 25.0s for transition to: ['alliance_war_header']",
        told,
        failed,
        "[Click-Verify] Waiting up to 25.0s for transition to: ['alliance_war_header']",
        failed,
    }));
    // The rallies' names lead the start's line.
    const int start_line = sink.find("templates the bot looks for have no file in ");
    EXPECT_NE(sink.lines()[start_line].find(" switched on: alliance_war_header.png, "), std::string::npos)
        << sink.lines()[start_line];
    EXPECT_EQ(sink.count(told), 1) << "once per start, not once per pass";
}

// The recovery ladder on the simulated emulator: the network and loading
// wait, the wait for City View, the City-view recovery and the stuck
// recovery protocol. Every long wait runs on the fake clock.
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

namespace {

// The city, a world map that leads back to it, and a screen nothing names.
const char* const kPlaces = R"({
  "city": {"background": "#203040",
           "elements": [{"template": "city_view_to_world_map_btn", "x": 560, "y": 1150}]},
  "world": {"background": "#304020",
            "elements": [{"template": "world_map_to_city_view_btn", "x": 560, "y": 1150}],
            "taps": [{"region": [560, 1150, 140, 52], "to": "city"}]},
  "limbo": {"background": "#401010"}
})";

// Builds the screen table for one scenario from kPlaces plus the extra screens in `more`. update()
// replaces a screen of the same name as a whole instead of merging into it, so a case that
// redefines "city" must list its City View button again, and "world" keeps leading to whichever
// "city" the case gives.
json places(const char* more = "{}") {
    json screens = json::parse(kPlaces);
    screens.update(json::parse(more));
    return screens;
}

// An overlay with both the no-network notice and the loading bar.
json offline_overlay(const char* shown, bool clears_on_game_stop = false) {
    // `shown` is itself JSON text, parsed here: a list of time windows such as [[0, 6000]], which
    // ends the overlay after 6 s, or the string always, which callers must pass with its own inner
    // quotes. With clears_on_game_stop left false, a restart of the game does not take the overlay
    // away.
    return {{"name", "offline"},
            {"shown", json::parse(shown)},
            {"clears_on_game_stop", clears_on_game_stop},
            {"elements", json::array({at("no_network", 312, 400), at("game_loading", 312, 700)})}};
}

// Only the game loading bar, until the game is restarted.
json loading_until_restart() {
    // There is no no_network element here, so the bot logs the loading-bar line and not the
    // network one. Clearing on a game stop is what lets the relaunch succeed: the force-stop
    // removes the bar and the restarted game shows its start screen uncovered.
    return {{"name", "loading"},
            {"shown", "always"},
            {"clears_on_game_stop", true},
            {"elements", json::array({at("game_loading", 312, 700)})}};
}

class Recovery : public DeviceBotTest {
protected:
    // `start` is the screen shown first and also the one a relaunched game opens on. A test that
    // must be lost now but end in the city therefore leaves `start` at "city" and moves the
    // emulator afterwards with go_to_screen(); passing "limbo" here would make the relaunch land
    // in limbo too.
    void scenario(json screens, const std::string& start = "city", json overlays = json::array()) {
        load({{"start_screen", start}, {"screens", screens}, {"overlays", overlays}});
    }
    // Puts a template of one colour under `name` in the next bot's store: it
    // matches anywhere.
    void flat_template(const std::string& name) {
        std::vector<uchar> png;
        // cv::Mat takes rows before columns, so this image is 60 wide and 40 high. A failed ASSERT
        // leaves just this helper, not the calling test, which is why the tests that use it assert
        // is_flat() themselves before they rely on the template.
        ASSERT_TRUE(cv::imencode(".png", cv::Mat(40, 60, CV_8UC3, cv::Scalar(200, 200, 200)), png));
        root.write("portrait/" + name + ".png", std::string(png.begin(), png.end()));
    }
};

}  // namespace

// --- network and loading wait ---

TEST_F(Recovery, NetworkWaitWithNothingToWaitFor) {
    // What the store holds decides whether the wait looks at all: with neither overlay template
    // loaded there is nothing to compare, so not even one screenshot is taken. With both loaded,
    // one clean look is enough to return.
    struct Case { const char* why; std::vector<std::string> store; size_t captures; } cases[] = {
        {"neither overlay template loaded: no look at all", {"city_view_to_world_map_btn"}, 0},
        {"no overlay on the screen: one look", {"no_network", "game_loading"}, 1},
    };
    for (const auto& c : cases) {
        templates(c.store);
        scenario(places());
        auto bot = make_bot();
        double start = elapsed();
        bot->wait_for_network();
        EXPECT_EQ(commands_with("screencap").size(), c.captures) << c.why;
        EXPECT_TRUE(sink.lines().empty()) << c.why << "\n" << sink.dump();
        // Exact equality holds because the fake clock moves when the bot pauses, not when it takes
        // a screenshot; any pause in either case would break it.
        EXPECT_EQ(elapsed(), start) << c.why;
    }
}

TEST_F(Recovery, NetworkWaitRidesOutAnOverlayOrLeavesItToVisibleButtons) {
    // close_ad_x and close_ad_x2 are left out of the store on purpose for the first case: its
    // second step announces the attempt to close an ad but finds nothing to tap, so the exact line
    // list and the check for no input both hold.
    templates({"no_network", "game_loading", "back_btn", "city_view_to_world_map_btn", "popup_ok_btn"});
    struct Case {
        const char* why;
        json screens;
        std::vector<std::string> lines;
        // Fake-clock seconds the wait lasts. In the first case the looks fall at 0 s and 4 s, both
        // inside the 6-second overlay, and each is followed by a 4-second pause; the look at 8 s
        // finds a clear screen, which gives 8.0. A button that ends the wait does so on the first
        // look, before any pause, which gives 0.0.
        double took;
    } cases[] = {
        {"the overlay goes after 6 s: two passes with the first two steps", places(),
         {"Network loading detected (100.0%). Checking for active UI overrides...",
          "⚠️ Game loading or network issue detected. Attempting to clear overlays using 'back_btn'...",
          "Network loading detected (100.0%). Checking for active UI overrides...",
          "⚠️ Game loading or network issue still detected. Attempting to clear overlays with 'close_ad_x' or "
          "'close_ad_x2'..."},
         8.0},
        {"a back button over the overlay ends the wait untapped",
         places(R"({"city": {"elements": [{"template": "back_btn", "x": 20, "y": 20},
                                          {"template": "city_view_to_world_map_btn", "x": 560, "y": 1150}]}})"),
         {"Network loading detected (100.0%). Checking for active UI overrides...",
          "➡️ Active UI Detected: Back button is visible! Ending network wait and resuming operations."},
         0.0},
        {"the City View over the overlay", places(),
         {"Network loading detected (100.0%). Checking for active UI overrides...",
          "➡️ Active UI Detected: City View confirmed! Ending network wait."},
         0.0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The third case leaves the City View button uncovered; the others cover it.
        json overlay = offline_overlay("[[0, 6000]]");
        // The black rectangle spans x 560 to 720 and y 1100 to 1280 and so hides the City View
        // button at (560, 1150). Without it the first case would end at once on a confirmed City
        // View instead of riding the overlay out. The back button at (20, 20) stays visible in the
        // second case.
        if (i != 2) overlay["elements"].push_back({{"rect", {560, 1100, 160, 180}}, {"color", "#000000"}});
        scenario(c.screens, "city", json::array({overlay}));
        auto bot = make_bot();
        double start = elapsed();
        bot->wait_for_network();
        EXPECT_EQ(sink.lines(), c.lines) << c.why << "\n" << sink.dump();
        EXPECT_FALSE(sink.has("Game loading bar detected")) << "the no-network test wins";
        // The tolerance absorbs rounding in the sum of pauses and nothing more, so one extra or
        // missing 4-second pause fails the case.
        EXPECT_NEAR(elapsed() - start, c.took, 1e-9) << c.why;
        EXPECT_TRUE(commands_with("input").empty()) << c.why;
        clock->advance(10);
    }
}

TEST_F(Recovery, NetworkWaitThatNeverClearsWaitsFiveMinutesThenRelaunches) {
    templates({"no_network", "game_loading", "city_view_to_world_map_btn"});
    scenario(places(), "city", json::array({loading_until_restart()}));
    // Moves the screen under the loading bar away from the city, whose visible button would
    // otherwise end the wait as an active UI. The scenario still starts in the city, so that is
    // where the relaunch comes out.
    emu->go_to_screen("limbo");
    auto bot = make_bot();
    double start = elapsed();
    bot->wait_for_network();
    // Three looks lead to the relaunch: the first two, at 0 s and 4 s, each try a way to clear the
    // overlay and pause, and the third, at 8 s, goes into the 300-second wait. The bar is thus
    // reported three times before the game is restarted.
    expect_in_order({"Game loading bar detected (100.0%). Waiting for game to start...",
                     "⚠️ Game loading or network issue detected.", "Game loading bar detected",
                     "⚠️ Game loading or network issue still detected.",
                     "Game loading bar detected",
                     "⚠️ Loading screen still active (unresolved by attempts). Waiting for 5 minutes (300 seconds)...",
                     "⏳ 5 minutes wait finished. Restarting game as recovery...",
                     "🔄 Initiating game relaunch recovery routine...",
                     "✅ Game successfully relaunched and City View confirmed!"});
    auto stops = commands_with("am force-stop");
    // Exactly one restart is expected, and the assertion must stop the test on failure because
    // stops[0] is read next. Command times carry the device's clock, so 1.8e9 is subtracted to
    // bring them onto the scale of elapsed().
    ASSERT_EQ(stops.size(), 1u);
    // Two 4-second pauses, then the 300-second wait, on the device's clock too.
    EXPECT_NEAR(stops[0].time - 1.8e9 - start, 308.0, 1e-6);
    // After the relaunch the counter starts again; the next look finds no overlay.
    EXPECT_EQ(sink.count("Game loading bar detected"), 3);
    // Nothing is logged after the relaunch, which shows that the wait looked once more, found the
    // overlay gone and returned without starting a second round.
    EXPECT_EQ(sink.lines().back(), "✅ Game successfully relaunched and City View confirmed!");
}

// A flat cross matches anywhere: over the loading screen it is no button
// that ends the wait, and the second attempt does not tap it.
TEST_F(Recovery, NetworkWaitNeitherEndsOnNorTapsAFlatCross) {
    templates({"game_loading", "city_view_to_world_map_btn"});
    flat_template("close_ad_x");
    scenario(places(), "city", json::array({loading_until_restart()}));
    emu->go_to_screen("limbo");
    auto bot = make_bot();
    // Guards the meaning of the test: if the template had not loaded, or were not recognised as
    // flat, the checks for no tap and no active UI below could pass without the flat-template rule
    // being exercised.
    ASSERT_TRUE(bot->vision.templates.is_flat("close_ad_x"));
    bot->wait_for_network();
    ASSERT_NO_FATAL_FAILURE(expect_in_order({"⚠️ Game loading or network issue detected.",
                                             "⚠️ Game loading or network issue still detected. Attempting to clear "
                                             "overlays with 'close_ad_x' or 'close_ad_x2'...",
                                             "⚠️ Loading screen still active (unresolved by attempts).",
                                             "✅ Game successfully relaunched and City View confirmed!"}));
    EXPECT_FALSE(sink.has("Active UI Detected")) << sink.dump();
    EXPECT_FALSE(sink.has("Found 'close_ad_x'")) << sink.dump();
    // The game comes back through the relaunch and not through a tap, so the whole run, from the
    // first look to the confirmed city, must contain no tap.
    EXPECT_TRUE(commands_with("input tap").empty());
}

TEST_F(Recovery, NetworkWaitStopsQuietlyDuringTheLongWait) {
    templates({"no_network", "city_view_to_world_map_btn"});
    scenario(places(), "limbo", json::array({offline_overlay("\"always\"")}));
    auto bot = make_bot();
    TalmyrBot* raw = bot.get();
    double stop_at = elapsed() + 8.0 + 123.4;  // two 4-second pauses, then into the long wait
    clock->at(stop_at, [raw] { raw->request_stop(); });
    // This wait swallows the stop and simply returns, unlike wait_for_city_view(), which lets
    // BotStoppedException out. A caller therefore cannot tell from the return that the bot was
    // stopped.
    EXPECT_NO_THROW(bot->wait_for_network());
    EXPECT_GT(elapsed(), stop_at);
    // The stop comes 131.4 s in, well before the long wait would end at 308 s. The long wait may
    // take up to 5 s to notice it, so the bound is wider than the 0.05 s that the City View wait
    // is held to.
    EXPECT_LE(elapsed(), stop_at + 5.0);
    EXPECT_TRUE(commands_with("am force-stop").empty()) << "no relaunch after a stop";
    EXPECT_FALSE(sink.has("5 minutes wait finished"));
}

// --- City View wait ---

TEST_F(Recovery, CityViewWaitAnnouncesItsBudgetAndGivesUpWhenItIsSpent) {
    templates({"no_network", "city_view_to_world_map_btn"});
    // The notice covers a screen without a City View button and does not go away, so each look
    // takes the spinner branch and the budget alone can end the wait.
    scenario(places(), "limbo", json::array({offline_overlay("\"always\"")}));
    // The announced minutes are the budget in whole minutes, rounded down: 90 s gives 90 / 60 = 1.
    // The least number of captures stays under the 18 looks that 90 s would hold at exactly 5 s
    // each.
    struct Case { double budget; const char* line; size_t min_captures; } cases[] = {
        {0, "⌛ Waiting up to 0 minutes for City View to be confirmed...", 0},
        {90, "⌛ Waiting up to 1 minutes for City View to be confirmed...", 15},
    };
    for (const auto& c : cases) {
        auto bot = make_bot();
        double start = elapsed();
        EXPECT_FALSE(bot->wait_for_city_view(c.budget));
        EXPECT_EQ(sink.lines().front(), c.line);
        EXPECT_GE(elapsed() - start, c.budget);
        EXPECT_GE(commands_with("screencap").size(), c.min_captures);
        // With a budget of 0 the time is already spent when the loop is first tested, so the
        // announcement is the only line and no screenshot is taken.
        if (c.budget == 0) {
            EXPECT_EQ(sink.lines().size(), 1u);
            EXPECT_TRUE(commands_with("screencap").empty());
        } else {
            // About one spinner line per 5 s, until the budget is spent.
            int spinner = sink.count("⏳ Game loading/spinner detected... waiting.");
            // At exactly 5 s a pass there would be 18 lines. The range of 15 to 22 accepts passes
            // between about 4.1 s and 6 s, because the pauses vary in length.
            EXPECT_GE(spinner, 15);
            EXPECT_LE(spinner, 22);
        }
    }
    auto bot = make_bot();
    // A bot that is not running makes the call return false, not throw. The announcement comes
    // before the running flag is looked at, and the default budget of 25 minutes shows in it.
    bot->running = false;  // the announcement only
    EXPECT_FALSE(bot->wait_for_city_view());
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"⌛ Waiting up to 25 minutes for City View to be confirmed..."});
}

TEST_F(Recovery, CityViewWaitBacksOutOfMenusAndTakesTheWorldMap) {
    templates({"back_btn", "city_view_to_world_map_btn", "world_map_to_city_view_btn", "close_ad_x"});
    // The screens form a chain: closing the ad opens the menu, its back button opens the world
    // map, and the world map's button leads to the city. The ad also shows the City View button,
    // so a wait that tested for the city before popups would return at once with the ad still
    // open.
    scenario(places(R"({
      "menu": {"background": "#101010", "elements": [{"template": "back_btn", "x": 20, "y": 20}],
               "taps": [{"region": [20, 20, 56, 56], "to": "world"}]},
      "ad": {"background": "#555555",
             "elements": [{"template": "close_ad_x", "x": 600, "y": 20},
                          {"template": "city_view_to_world_map_btn", "x": 560, "y": 1150}],
             "taps": [{"region": [600, 20, 48, 48], "to": "menu"}]}
    })"), "ad");
    auto bot = make_bot();
    EXPECT_TRUE(bot->wait_for_city_view());
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "Ad/Popup detected (close_ad_x)! Closing it...",  // a popup over the city goes first
        "🔙 Menu/Sub-tab detected on startup (Back button found with conf 100.0%). Clicking to return towards City "
        "View...",
        "✅ World Map View confirmed! Navigating back to City View...",
        "City View confirmed.",
    }));
    // Two similar messages tell the branches apart: the direct confirmation carries a check mark
    // and an exclamation mark, while the way back from the world map ends with the plain "City
    // View confirmed." expected above.
    EXPECT_FALSE(sink.has("✅ City View confirmed!")) << "the World Map answered";
    EXPECT_EQ(emu->current_screen(), "city");
}

TEST_F(Recovery, AWorldMapThatDoesNotLeadBackIsNoConfirmedCityView) {
    templates({"city_view_to_world_map_btn", "world_map_to_city_view_btn"});
    // The relaunched game opens on a World Map whose button does nothing; the
    // stop comes while the way back waits for the city to load. The stop
    // goes on up as every stop does, with no line of a relaunch that timed
    // out: the wait lasted seconds.
    scenario(places(R"({"stuck_world": {"background": "#304020",
                          "elements": [{"template": "world_map_to_city_view_btn", "x": 560, "y": 1150}]}})"),
             "stuck_world");
    // Starts away from the stuck world map, so that it is the relaunch that brings it up. The
    // scenario's start screen is "stuck_world", which is what the restarted game opens on.
    emu->go_to_screen("limbo");
    auto bot = make_bot();
    TalmyrBot* raw = bot.get();
    clock->at(elapsed() + 6.0, [raw] { raw->request_stop(); });
    EXPECT_THROW(bot->relaunch_game(), BotStoppedException);
    EXPECT_TRUE(sink.has("✅ World Map View confirmed! Navigating back to City View..."));
    EXPECT_FALSE(sink.has("✅ Game successfully relaunched and City View confirmed!")) << sink.dump();
    EXPECT_FALSE(sink.has("Game relaunch timed out")) << sink.dump();
    // The count of failed relaunches must reflect relaunches that really failed. A stop that cuts
    // one short leaves it at 0, even though the city was not reached.
    EXPECT_EQ(bot->failed_relaunches(), 0) << "a stop is no failed relaunch";
}

TEST_F(Recovery, TheTwentyFiveMinuteWaitYieldsToAStop) {
    templates({"no_network", "city_view_to_world_map_btn"});
    scenario(places(), "limbo", json::array({offline_overlay("\"always\"")}));
    auto bot = make_bot();
    TalmyrBot* raw = bot.get();
    const double stop_at = elapsed() + 200.0;
    clock->at(stop_at, [raw] { raw->request_stop(); });
    EXPECT_THROW(bot->wait_for_city_view(1500), BotStoppedException);
    // The pause is cut into short slices, with the stop checked at least every 0.05 s, so even a
    // stop at the start of a 5-second pause is noticed almost at once. The extra 1e-6 is room for
    // rounding.
    EXPECT_LE(elapsed() - stop_at, 0.05 + 1e-6) << "the spinner's 5-second pause notices it";
}

// --- City-view recovery ---

TEST_F(Recovery, CityViewRecoveryFromTheCityAndFromNowhere) {
    templates({"city_view_to_world_map_btn", "quit_game_popup", "bluestacks_restart_btn"});
    scenario(places());
    auto bot = make_bot();
    // The City View test comes before the first Back press: a bot already in the city logs two
    // lines and sends no key, which matters because Back would leave the screen it wants.
    EXPECT_TRUE(bot->recover_to_city_view());
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"⚠️ Running comprehensive recovery protocol to return to City View...",
                                                      "✅ City View confirmed during recovery!"}));
    EXPECT_TRUE(commands_with("keyevent").empty());

    // A screen nothing names and Back does not leave: 15 presses, the
    // 20-minute watch, then the relaunch, whose game starts in the city.
    emu->go_to_screen("limbo");
    bot = make_bot();
    double start = elapsed();
    EXPECT_TRUE(bot->recover_to_city_view()) << sink.dump();
    for (int attempt = 1; attempt <= 15; ++attempt) {
        EXPECT_EQ(sink.count("   [Recovery] Clicking Emulator Back (keyevent 4) and waiting 6 seconds (Attempt " +
                             std::to_string(attempt) + "/15)..."),
                  1);
    }
    EXPECT_EQ(commands_with("input keyevent 4").size(), 15u);
    ASSERT_NO_FATAL_FAILURE(expect_in_order({
        "(Attempt 15/15)...",
        "❌ Location STILL unrecognized! Initiating 20-minute safety wait before restarting the game...",
        "⏰ 20-minute safety wait expired. Relaunching/restarting the game now...",
        "✅ Game successfully relaunched and City View confirmed!",
    }));
    auto stops = commands_with("am force-stop");
    ASSERT_EQ(stops.size(), 1u);
    double back_presses = 15 * 6.0;
    // Fifteen presses of about 6 s make 90 s, and each pause may vary by 15 percent. With the
    // 1200-second watch the restart must come between 76.5 + 1200 = 1276.5 s and 103.5 + 1200 + 12
    // = 1315.5 s; the 12 s leave room for a last watch pause of about 10 s that runs past the end.
    EXPECT_GE(stops[0].time - 1.8e9 - start, 0.85 * back_presses + 1200);
    EXPECT_LE(stops[0].time - 1.8e9 - start, 1.15 * back_presses + 1200 + 12);
    // One City View test about every 10 s of the watch.
    size_t captures = commands_with("screencap").size();
    // There is one look per Back attempt, and then a watch whose 10-second pauses may last from
    // 8.5 s to 11.5 s. That gives at least 16 + 104.3, so 121 captures, and at most 16 + 141.2 +
    // 7, so 164; the last 7 leave room for the looks around the relaunch.
    EXPECT_GE(captures, 15u + 1 + 1200 / 11.5);
    EXPECT_LE(captures, 15u + 1 + 1200 / 8.5 + 2 + 5);
}

TEST_F(Recovery, CityViewRecoveryDismissesARestartDialogue) {
    // quit_game_popup is in the store, but neither dialogue draws it, so both must be recognised
    // by their text alone.
    templates({"city_view_to_world_map_btn", "quit_game_popup", "bluestacks_restart_btn"});
    struct Case {
        const char* why;
        const char* dialog;
        // Null when the Cancel word is found and tapped. The check at the end of the loop uses
        // just whether this is null to decide if the fallback line must appear. In the fallback
        // case the tap region runs from (236, 753) to (266, 783), centred on the default point
        // (251, 768), so a tap more than 15 pixels off misses it.
        const char* dismissed_by;
    } cases[] = {
        {"OCR finds the phrase and the Cancel word",
         R"({"background": "#202020",
             "elements": [{"text": "Restart the game?", "x": 80, "y": 500, "size": 44},
                          {"text": "Cancel", "x": 120, "y": 900, "size": 44}, {"text": "OK", "x": 520, "y": 900, "size": 44}],
             "taps": [{"region": [100, 840, 200, 80], "to": "city"}]})",
         nullptr},
        {"no keyword: the default point (251, 768)",
         R"({"background": "#202020",
             "elements": [{"text": "Exit game?", "x": 200, "y": 500, "size": 44}],
             "taps": [{"region": [236, 753, 30, 30], "to": "city"}]})",
         "Could not find cancel text. Tapping default close/cancel area..."},
    };
    for (const auto& c : cases) {
        // Three Back presses lead to the dialogue, found at the fourth attempt.
        scenario(places((std::string(R"({"a": {"background": "#400000", "back": "b"},
                                          "b": {"background": "#004000", "back": "c"},
                                          "c": {"background": "#000040", "back": "dialog"}, "dialog": )") +
                         c.dialog + "}")
                            .c_str()),
                 "a");
        auto bot = make_bot();
        EXPECT_TRUE(bot->recover_to_city_view()) << c.why << "\n" << sink.dump();
        // Each attempt looks before it presses. The presses lead from a to b, from b to c and from
        // c to the dialogue, and the fourth attempt sees the dialogue first and sends no key; a
        // fourth Back would show that the look came too late.
        EXPECT_EQ(commands_with("input keyevent 4").size(), 3u) << c.why;
        ASSERT_NO_FATAL_FAILURE(expect_in_order({"(Attempt 3/15)...", "⚠️ Restart tab / quit dialogue found on screen!",
                                                 "Dismissing the restart dialogue (clicking Cancel)...",
                                                 "✅ Successfully recognized City View after canceling restart dialogue!"}));
        EXPECT_EQ(sink.has("Could not find cancel text."), c.dismissed_by != nullptr) << c.why;
        EXPECT_EQ(emu->current_screen(), "city");
    }
}

TEST_F(Recovery, CityViewRecoveryYieldsToAStopDuringItsWatch) {
    templates({"city_view_to_world_map_btn"});
    scenario(places(), "limbo");
    auto bot = make_bot();
    TalmyrBot* raw = bot.get();
    // Well inside the 20-minute watch (15 presses of about 6 s come first).
    clock->at(elapsed() + 600.0, [raw] { raw->request_stop(); });
    // Either ending is accepted, the exception or a plain false, because the stop may be noticed
    // in a pause or by the loop itself. What must not happen is a return of true or a restart of
    // the game.
    bool stopped_by_exception = false;
    bool result = true;
    try {
        result = bot->recover_to_city_view();
    } catch (const BotStoppedException&) {
        stopped_by_exception = true;
    }
    EXPECT_TRUE(stopped_by_exception || !result);
    // This limit is counted from zero and not from a saved start, so it holds only while nothing
    // moves the clock before the stop is scheduled.
    EXPECT_LE(elapsed(), 600.0 + 0.05 + 1e-6);
    EXPECT_TRUE(commands_with("am force-stop").empty());
    EXPECT_FALSE(sink.has("safety wait expired"));
}

// --- stuck recovery protocol ---

TEST_F(Recovery, StuckRecoveryPhases) {
    templates({"city_view_to_world_map_btn", "quit_game_popup", "close_game_quit", "ad_popup_1_btn", "close_ad_x",
               "back_btn"});
    struct Case {
        const char* why;
        const char* screens;
        const char* start;
        bool result;
        std::vector<std::string> lines;  // in this order
        // Phase 1 sends up to three Back keys and looks after each, so a case that reaches the
        // city or the quit dialogue early counts fewer, and the cases that go on to the later
        // phases count 3. The taps add up every phase: one per cross, and for a back button that
        // stays on the screen a limit of 14.
        size_t back_keys, taps;
        // True when no phase found the way back and the ladder idled for 20 minutes before the
        // relaunch. Such cases still return true, because the relaunched game opens in the city.
        bool idles;
    } cases[] = {
        {"City View after the second Back key",
         R"({"one": {"back": "two"}, "two": {"back": "city"}})", "one", true,
         {"👉 Pressing Emulator Back Button (Attempt 1/3)...", "👉 Pressing Emulator Back Button (Attempt 2/3)...",
          "✅ [Recovery] City View successfully confirmed in Phase 1! Resuming normal work."},
         2, 0, false},
        {"a Back key opens the quit dialogue, which is dismissed",
         R"({"one": {"back": "quit"},
             "quit": {"elements": [{"template": "quit_game_popup", "x": 312, "y": 400},
                                   {"template": "close_game_quit", "x": 312, "y": 700}],
                      "taps": [{"region": [312, 700, 140, 52], "to": "city"}]}})",
         "one", true,
         {"🔴 [Safeguard] Detected quit game popup ('quit_game_popup')",
          "✅ [Safeguard] Successfully clicked 'close_game_quit' to dismiss the quit game popup.",
          "✅ [Recovery] City View successfully confirmed in Phase 1!"},
         1, 1, false},
        {"two crosses are both tapped, in the list's order",
         R"({"ads": {"elements": [{"template": "close_ad_x", "x": 600, "y": 20},
                                  {"template": "ad_popup_1_btn", "x": 20, "y": 600}],
                     "taps": [{"action": "none"}]}})",
         "ads", true,
         {"👉 Found ad/cross button 'ad_popup_1_btn' (conf: 100.0%). Clicking once...",
          "👉 Found ad/cross button 'close_ad_x' (conf: 100.0%). Clicking once...",
          "🎬 [Recovery] Phase 4: 20-Minute Idle Timeout & Restart",
          "✅ Game successfully relaunched and City View confirmed!"},
         3, 2, true},
        {"the back button goes after one tap",
         R"({"menu": {"elements": [{"template": "back_btn", "x": 20, "y": 20}],
                      "taps": [{"region": [20, 20, 56, 56], "to": "limbo"}]}})",
         "menu", true,
         {"👉 Found in-game 'back_btn' (conf: 100.0%). Starting back_btn loop...", "👉 Clicking 'back_btn' (Loop 1)...",
          "⚠️ [Recovery] back_btn is no longer visible on screen.", "🎬 [Recovery] Phase 4"},
         3, 1, true},
        {"the back button stays: 14 taps",
         R"({"menu": {"elements": [{"template": "back_btn", "x": 20, "y": 20}], "taps": [{"action": "none"}]}})",
         "menu", true, {"👉 Clicking 'back_btn' (Loop 14)...", "🎬 [Recovery] Phase 4"}, 3, 14, true},
    };
    for (const auto& c : cases) {
        scenario(places(c.screens), "city");  // where a relaunched game starts
        // Loading the scenario shows the city, so the case's own screen has to be set after it;
        // otherwise the first look would already confirm City View.
        emu->go_to_screen(c.start);
        auto bot = make_bot();
        double start = elapsed();
        EXPECT_EQ(bot->execute_stuck_recovery_protocol(), c.result) << c.why << "\n" << sink.dump();
        EXPECT_EQ(sink.lines().front(),
                  "🚨 [Recovery] Stuck, unrecognized screen, or City View lost! Executing Stuck Recovery Protocol...");
        ASSERT_NO_FATAL_FAILURE(expect_in_order(c.lines)) << c.why;
        EXPECT_EQ(commands_with("input keyevent 4").size(), c.back_keys) << c.why;
        EXPECT_EQ(commands_with("input tap").size(), c.taps) << c.why;
        EXPECT_EQ(sink.count("🕒 Idle timeout progress: "), c.idles ? 10 : 0) << c.why;
        if (c.idles) {
            EXPECT_TRUE(sink.has("❌ [Recovery] City View still missing. Triggering ultimate fallback: force-relaunching "
                                 "game..."));
            // Progress is reported every 2 minutes, from 2 to 20, which makes 10 lines. Together
            // with the exact count above, this rules out a repeated or skipped report.
            for (int m = 2; m <= 20; m += 2)
                EXPECT_TRUE(sink.has("🕒 Idle timeout progress: " + std::to_string(m) + " / 20 minutes elapsed..."));
            EXPECT_GE(elapsed() - start, 1200.0);
        }
    }
}

TEST_F(Recovery, StuckRecoveryYieldsToAStopDuringItsIdleTime) {
    templates({"city_view_to_world_map_btn"});
    scenario(places(), "limbo");
    auto bot = make_bot();
    TalmyrBot* raw = bot.get();
    double stop_at = elapsed() + 9 + 500.0;  // three Back presses of about 3 s, then idling
    clock->at(stop_at, [raw] { raw->request_stop(); });
    // A stop during the idle time comes out as false and not as an exception, so the caller has to
    // check the running state itself to tell it from a failed recovery.
    EXPECT_FALSE(bot->execute_stuck_recovery_protocol());
    // The idle loop may sleep up to 10 s between two checks for a stop, and this is the longest
    // delay accepted.
    EXPECT_LE(elapsed() - stop_at, 10.0 + 1e-6);
    EXPECT_TRUE(commands_with("am force-stop").empty());
    EXPECT_FALSE(sink.has("20 minutes completed"));
}

// Phase 2 taps no flat cross: its match says nothing.
TEST_F(Recovery, StuckRecoveryDoesNotTapAFlatCross) {
    templates({"city_view_to_world_map_btn"});
    flat_template("close_ad_x");
    scenario(places(), "city");
    emu->go_to_screen("limbo");
    auto bot = make_bot();
    ASSERT_TRUE(bot->vision.templates.is_flat("close_ad_x"));
    // Stops the bot as soon as Phase 4 is announced. By then the scan of Phase 2 is over, so the
    // test sees all it needs without the idle time and the relaunch. The raw pointer is good only
    // while `bot` lives, that is, to the end of this test.
    on_line = [raw = bot.get()](const std::string& line) {
        if (line.find("Phase 4") != std::string::npos) raw->request_stop();
    };
    // False comes from the stop: without it the relaunch would end in the city and return true.
    EXPECT_FALSE(bot->execute_stuck_recovery_protocol());
    EXPECT_TRUE(sink.has("🎬 [Recovery] Phase 2: Scanning for Close, Ad, or Navigation Buttons...")) << sink.dump();
    EXPECT_FALSE(sink.has("Found ad/cross button")) << sink.dump();
    EXPECT_TRUE(commands_with("input tap").empty());
}

// --- a look that failed is not a screen ---

TEST_F(Recovery, AFailedLookOrKeyEndsThePassInsteadOfClimbingTheLadder) {
    templates({"city_view_to_world_map_btn", "no_network"});
    struct Row {
        const char* why;
        const char* fault;  // "screencap": every raw capture's header lies; "key": the Back key times out
        // The results are dropped, since no return value is acceptable here: each call has to end
        // in an AdbError.
        std::function<void(TalmyrBot&)> call;
    } rows[] = {
        {"the way back to City View", "screencap", [](TalmyrBot& b) { b.back_to_city(); }},
        {"the stuck recovery protocol", "screencap", [](TalmyrBot& b) { b.execute_stuck_recovery_protocol(); }},
        {"the City-view recovery", "screencap", [](TalmyrBot& b) { b.recover_to_city_view(); }},
        {"the City View wait", "screencap", [](TalmyrBot& b) { b.wait_for_city_view(1500); }},
        {"the network wait", "screencap", [](TalmyrBot& b) { b.wait_for_network(); }},
        {"a Back key of the stuck recovery", "key", [](TalmyrBot& b) { b.execute_stuck_recovery_protocol(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        scenario(places(), "limbo");
        auto bot = make_bot();
        const bool screencap = std::string(row.fault) == "screencap";
        if (screencap) {
            // The broken screencap spoils the header of a raw capture, so the bot must be switched
            // to that format for the fault to reach it.
            bot->adb.screenshot_format = ScreenshotFormat::Raw;
            emu->set_broken_screencap(true);
        } else {
            // The stall lasts 3000 ms, ten times the command timeout, so the Back key is sure to
            // time out.
            bot->adb.timeouts.command = Millis(300);
            emu->stall_service("input keyevent", 3000);
        }
        double start = elapsed();
        try {
            row.call(*bot);
            // Reached only if the call returned normally, which means the ladder took a failed
            // look or key for an unknown screen. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "went on without a screen\n" << sink.dump();
        } catch (const adb::AdbError& e) {
            EXPECT_NE(std::string(e.what()).find(screencap ? "screencap" : "timed out"), std::string::npos) << e.what();
        }
        // The emulator is shared by the rows, so both faults are lifted whichever one was set;
        // otherwise one row's fault would still be active in the next.
        emu->set_broken_screencap(false);
        emu->stall_service("input keyevent", 0);
        // Thirty seconds is far less than the 15 Back presses, the 20-minute waits or the
        // 25-minute budget would take, so it shows that no such wait was begun.
        EXPECT_LT(elapsed() - start, 30.0) << sink.dump();
        EXPECT_FALSE(sink.has("In unknown state")) << sink.dump();
        EXPECT_FALSE(sink.has("Phase 2")) << sink.dump();
        EXPECT_FALSE(sink.has("Phase 4")) << sink.dump();
        EXPECT_FALSE(sink.has("safety wait")) << sink.dump();
        // One key is allowed: the key row sends the very press that times out, and the stuck
        // recovery presses Back before its first look.
        EXPECT_LE(commands_with("input keyevent 4").size(), 1u) << "no Back key after the failed one";
        EXPECT_TRUE(commands_with("am force-stop").empty());
    }
}

TEST_F(Recovery, ALaunchThatFailedIsNoReasonToWaitForTheCity) {
    templates({"city_view_to_world_map_btn"});
    scenario(places(), "city");
    emu->set_game_running(false);
    auto bot = make_bot();
    bot->adb.timeouts.command = Millis(300);
    // The launch goes out as a monkey command, so stalling that service past the 300 ms timeout
    // makes the launch itself fail while the other commands still work.
    emu->stall_service("monkey", 3000);
    double start = elapsed();
    EXPECT_THROW(bot->relaunch_game(), adb::AdbError);
    emu->stall_service("monkey", 0);
    ASSERT_NO_FATAL_FAILURE(expect_in_order({"🔄 Initiating game relaunch recovery routine...", "Launching Talmyr...",
                                             "Failed to launch game: ",
                                             "⚠️ Game relaunch failed: the game could not be launched."}));
    // The error must end the relaunch before the City View wait begins, or the bot would spend 25
    // minutes watching for a game that was not started.
    EXPECT_FALSE(sink.has("⌛ Waiting up to 25 minutes")) << sink.dump();
    EXPECT_LT(elapsed() - start, 10.0);
}

TEST_F(Recovery, AGameThatClosesOnTheWayUpIsRelaunchedBeforeTheIdleTime) {
    templates({"city_view_to_world_map_btn", "back_btn"});
    struct Row {
        const char* why;
        const char* screens;  // the game closes at an input of "gone"
        std::function<bool(TalmyrBot&)> call;
        // Must not appear in the log: the ladder has to notice that the game is gone and start it
        // at once, not sit out the 20 minutes first.
        const char* idle_line;  // what the ladder would have idled with
    } rows[] = {
        {"the stuck recovery's back-button loop",
         R"({"gone": {"elements": [{"template": "back_btn", "x": 20, "y": 20}],
                      "taps": [{"region": [20, 20, 56, 56], "action": "game_stop"}]}})",
         [](TalmyrBot& b) { return b.execute_stuck_recovery_protocol(); }, "Phase 4"},
        {"the City-view recovery's Back presses", R"({"gone": {"back": {"action": "game_stop"}}})",
         [](TalmyrBot& b) { return b.recover_to_city_view(); }, "safety wait"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        scenario(places(row.screens), "city");  // where a relaunched game starts
        emu->go_to_screen("gone");
        auto bot = make_bot();
        // The game stops at the first tap or Back key that "gone" answers to. In the stuck
        // recovery the three Back keys of Phase 1 do nothing there, so it is the tap on the back
        // button that closes the game.
        EXPECT_TRUE(row.call(*bot)) << sink.dump();
        EXPECT_FALSE(sink.has(row.idle_line)) << sink.dump();
        ASSERT_NO_FATAL_FAILURE(expect_in_order({"⚠️ Talmyr is not running or has crashed. Launching the game automatically...",
                                                 "✅ Game successfully relaunched and City View confirmed!"}));
        // Exactly one launch: the relaunch for the closed game must settle the matter, and the
        // ladder must not go on to its own final relaunch afterwards.
        EXPECT_EQ(commands_with("monkey -p com.zorvindel.talmyr").size(), 1u);
        EXPECT_EQ(emu->current_screen(), "city");
    }
}

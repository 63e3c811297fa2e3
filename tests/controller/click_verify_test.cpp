// The tap with proof and the screen context names, on the simulated emulator.
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

namespace {

class ClickVerify : public DeviceBotTest {
protected:
    // The base comes first, as it prepares the device that the templates are for. "march_btn" is
    // left out on purpose: the last case of the outcomes needs a click target that is not loaded.
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates({"alliance_war_shortcut_btn", "alliance_war_header", "city_view_to_world_map_btn", "back_btn"});
    }
    void scenario(json war_taps) { load(city_and_war_tab(std::move(war_taps))); }
};

// The tab's place on the city screen. The cases that tap a bare point use (60, 1190), which lies
// on this region.
json war_tab() { return region_of("alliance_war_shortcut_btn", 20, 1150); }
const json kWarTabWorks = json::array({{{"region", war_tab()}, {"to", "war"}}});
const json kWarTabDead = json::array({{{"region", war_tab()}, {"action", "none"}}});
// The first tap is lost; the second works.
const json kWarTabSecondTap = json::array({{{"region", war_tab()}, {"when", {{"tapped", "1"}}}, {"to", "war"}},
                                           {{"region", war_tab()}, {"set", {{"tapped", "1"}}}}});

}  // namespace

TEST_F(ClickVerify, OutcomesOfOneCall) {
    struct Case {
        const char* why;
        json taps;
        // The call itself is part of the case, so that names, points, old targets and time limits
        // can be given through the different overloads.
        std::function<bool(TalmyrBot&)> call;
        bool result;
        // Counts each tap sent to the emulator in the case, including one that the case sends
        // itself before the call.
        size_t taps_sent;
        std::vector<std::string> lines;  // in this order
        std::vector<std::string> absent;
        // The least time on the test's clock that the call must take: 25 seconds when the first
        // wait runs out, 35 when the 10 seconds of the second attempt run out too, and 0 where no
        // wait has to run out.
        double min_wait;
    } cases[] = {
        {"the next screen shows", kWarTabWorks,
         [](TalmyrBot& b) { return b.click_and_verify("alliance_war_shortcut_btn", "alliance_war_header"); }, true, 1,
         {"[Click-Verify] Found 'alliance_war_shortcut_btn' (Conf: 100.0%), clicking at (",
          "[Click-Verify] Waiting up to 25.0s for transition to: ['alliance_war_header']",
          "✅ Transition Verified: Found next element 'alliance_war_header'!"},
         {"Transition did not happen"}, 0},
        {"the old screen stays after the first tap: one more tap", kWarTabSecondTap,
         [](TalmyrBot& b) { return b.click_and_verify("alliance_war_shortcut_btn", "alliance_war_header"); }, true, 2,
         {"[Click-Verify] Transition did not happen within 25.0 seconds.",
          "⚠️ Detected we are STILL on the old page. Re-attempting click on the button...",
          "[Click-Verify] Waiting up to 10s on second attempt..."},
         {"✅ Transition Verified", "recovery protocol"}, 25},
        {"the old screen stays after both taps: the recovery", kWarTabDead,
         [](TalmyrBot& b) {
             return b.click_and_verify("alliance_war_shortcut_btn", {"alliance_war_header"}, {}, 0.6, 25.0);
         },
         false,
         2,
         {"⚠️ Detected we are STILL on the old page.",
          "[Click-Verify] Still failed to transition on retry. Proceeding to recovery...",
          "⚠️ Running comprehensive recovery protocol to return to City View...",
          "✅ City View confirmed during recovery!"},
         {"✅ Transition Verified"}, 35},
        {"a point without an old target is tapped once, then the recovery", kWarTabDead,
         [](TalmyrBot& b) { return b.click_and_verify(cv::Point(60, 1190), "alliance_war_header", {}, 0.6, 60.0); },
         false, 1,
         {"[Click-Verify] Clicking coordinates (60, 1190)...",
          "[Click-Verify] Waiting up to 60.0s for transition to: ['alliance_war_header']",
          "[Click-Verify] Transition did not happen within 60.0 seconds.",
          "⚠️ Running comprehensive recovery protocol to return to City View..."},
         {"STILL on the old page"}, 60},
        {"an old target decides for a point", kWarTabSecondTap,
         [](TalmyrBot& b) {
             // One old target on the screen is enough. After the lost tap the header is not there
             // but the shortcut still is, so the same point is tapped again and the second tap
             // opens the war screen.
             return b.click_and_verify(cv::Point(60, 1190), "alliance_war_header",
                                       std::vector<std::string>{"alliance_war_header", "alliance_war_shortcut_btn"});
         },
         true, 2, {"⚠️ Detected we are STILL on the old page."}, {}, 25},
        {"an empty old target is none", kWarTabDead,
         [](TalmyrBot& b) {
             // An empty list is passed on purpose instead of leaving the argument out. Both must
             // give a single tap, since nothing can tell whether the old screen is still there.
             return b.click_and_verify(cv::Point(60, 1190), "alliance_war_header", std::vector<std::string>{});
         },
         false, 1, {"⚠️ Running comprehensive recovery protocol"}, {"STILL on the old page"}, 25},
        {"city_view is the City View test", kWarTabWorks,
         [](TalmyrBot& b) {
             // Sent past click_and_verify, so it has no wait or check of its own, but it makes up
             // one of the two taps expected below.
             b.adb.tap(60, 1190, 0);  // to the War tab first
             // "city_view" is not among the loaded templates. In a list of next targets it stands
             // for a test of the screen and can be mixed with template names.
             return b.click_and_verify("back_btn", {"city_view", "alliance_war_header"});
         },
         true, 2, {"✅ Transition Verified: Arrived in City View!"}, {}, 0},
        {"a click target whose template is not loaded", kWarTabWorks,
         [](TalmyrBot& b) { return b.click_and_verify("march_btn", "alliance_war_header"); }, false, 0,
         {"[Click-Verify] Could not find click target template 'march_btn' to click."}, {"Waiting up to"}, 0},
    };
    for (const auto& c : cases) {
        scenario(c.taps);
        auto bot = make_bot();
        // Taken after the bot is made, so time spent on making it does not count towards the wait.
        double start = elapsed();
        EXPECT_EQ(c.call(*bot), c.result) << c.why << "\n" << sink.dump();
        EXPECT_EQ(commands_with("input tap").size(), c.taps_sent) << c.why;
        int from = 0;
        for (const auto& line : c.lines) {
            int at = sink.find(line, from);
            EXPECT_GE(at, 0) << c.why << ": missing " << line << "\n" << sink.dump();
            // The next line is searched for behind this one, which makes the order count. A
            // missing line leaves `from` where it was: with `from` at 3 and `at` at -1, max(3, 0)
            // keeps 3, so one miss does not let later lines match too early.
            from = std::max(from, at + 1);
        }
        for (const auto& line : c.absent) EXPECT_FALSE(sink.has(line)) << c.why << ": " << line;
        EXPECT_GE(elapsed() - start, c.min_wait) << c.why;
    }
}

// Both ways out are allowed, depending on where the stop lands, but neither may start the
// recovery, which would go on tapping for a bot that has been told to stop.
TEST_F(ClickVerify, AStopDuringTheWaitIsFalseOrTheStopSignal) {
    scenario(kWarTabDead);
    struct Case { double after; bool throws; } cases[] = {
        {0.5, false},  // during the tap's pause: the first poll sees it
        {5.0, true},   // during a poll's pause
    };
    for (const auto& c : cases) {
        auto bot = make_bot();
        TalmyrBot* raw = bot.get();
        // The stop is set on the test's clock and comes while the call below is waiting. The
        // callback holds a plain pointer, so the bot has to live until the call is over.
        clock->at(elapsed() + c.after, [raw] { raw->request_stop(); });
        bool threw = false;
        // Starts as true, so the false expected below can only come from the call.
        bool result = true;
        try {
            result = bot->click_and_verify("alliance_war_shortcut_btn", "alliance_war_header");
        } catch (const BotStoppedException&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws) << c.after;
        if (!c.throws) { EXPECT_FALSE(result); }
        EXPECT_FALSE(sink.has("recovery")) << sink.dump();
    }
}

TEST_F(ClickVerify, ScreenContextNames) {
    templates({"alliance_war_header", "city_view_to_world_map_btn", "world_map_to_city_view_btn", "crazy_eggs_header",
               "close_ad_x", "close_ad_back"});
    // Some screens carry two templates to fix the order of the tests: "war" also has the world map
    // button of the city, and "city" also has a close button, yet each must give its own name.
    load(json::parse(R"({"start_screen": "city", "screens": {
      "city": {"elements": [{"template": "city_view_to_world_map_btn", "x": 560, "y": 1150},
                            {"template": "close_ad_x", "x": 600, "y": 20}]},
      "war": {"elements": [{"template": "alliance_war_header", "x": 312, "y": 20},
                           {"template": "city_view_to_world_map_btn", "x": 560, "y": 1150}]},
      "world": {"elements": [{"template": "world_map_to_city_view_btn", "x": 560, "y": 1150}]},
      "eggs": {"elements": [{"template": "crazy_eggs_header", "x": 312, "y": 20}]},
      "popup": {"elements": [{"template": "close_ad_x", "x": 312, "y": 600}]},
      "ad": {"elements": [{"template": "close_ad_back", "x": 20, "y": 20}]},
      "limbo": {"background": "#401010"}
    }})"));
    auto bot = make_bot();
    struct Case { const char* screen; const char* context; } cases[] = {
        {"city", "city"},  // the City View test comes before the close button
        {"war", "alliance_war"}, {"world", "world"}, {"eggs", "crazy_eggs"},
        {"popup", "popup"},  {"ad", "unknown"},      // the ad's back arrow is no close button
        {"limbo", "unknown"},
    };
    for (const auto& c : cases) {
        // Jumps to the screen without a tap, so one bot can be asked about them all.
        emu->go_to_screen(c.screen);
        EXPECT_EQ(bot->get_current_context(), c.context) << c.screen;
        // The overload that is given a screenshot must agree with the one that gets its own.
        EXPECT_EQ(bot->get_current_context(bot->adb.get_screenshot()), c.context) << c.screen;
    }
    // Without any of the named templates the City View test decides.
    templates({"keep_building_1"});
    load(json::parse(R"({"start_screen": "city", "screens": {
      "city": {"elements": [{"template": "keep_building_1", "x": 300, "y": 500}]}, "limbo": {}}})"));
    // A new bot, made after the change of templates, so that it works with the new set only.
    bot = make_bot();
    EXPECT_EQ(bot->get_current_context(), "city");
    emu->go_to_screen("limbo");
    EXPECT_EQ(bot->get_current_context(), "unknown");
    // No screenshot to be had.
    emu->stop();
    // A failed screenshot gives the same answer as a screen nobody knows, and no exception, so
    // callers need no case of their own for it.
    EXPECT_EQ(bot->get_current_context(), "unknown");
    EXPECT_TRUE(sink.lines().empty() || sink.has("Error taking screenshot"));
}

// The rally check's entry and the War tab cycle against the simulated game.
#include "managers/rally_manager.h"

#include "rally_world_fixture.h"

#include <atomic>

using namespace talmyr;
using namespace talmyr::testing_rally;
using ::testing::Contains;
using ::testing::Not;

namespace {

class RallyCycleTest : public RallyWorldTest {};

// The lines of a War tab cycle over an empty list.
const std::vector<std::string> kEmptyCycle = {
    "Entering War Tab processing...",
    "Screen captured. Checking PvP filter...",
    "PvP filter check complete. Counting headers...",
    "Header count: 0 (Rally: 0, Attack: 0)",
    "[Step 1] No additional monsters available further down, skipping swipe.",
    "Starting bottom-up joining loop in sequence...",
    "No more joinable rallies on current screen. Scrolling up...",
    "Reached the top of the rally list (no more join buttons).",
    "Rally processing cycle complete.",
    "Staying on War tab to observe for new rallies.",
};

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The same cycle while map search is on: it ends on the World Map.
const std::vector<std::string> kEmptyCycleToTheMap =
    then({kEmptyCycle.begin(), kEmptyCycle.end() - 1},
         {"[Map Search Active] Exiting War tab to return to World Map to search...",
          "[Map Search Active] Successfully returned to World Map View."});

}  // namespace

// From every place the game can be in, the check reaches the rally list,
// gives way, or stays where map search wants the bot.
TEST_F(RallyCycleTest, EntryReachesTheListFromWhereverTheGameIs) {
    struct Case {
        const char* what;
        std::string start;
        std::function<void(BotSettings&)> settings;
        std::map<std::string, std::string> vars;
        bool selection_header;
        std::vector<std::string> expected;  // in order
        std::string end_screen;
        std::optional<double> next_check_ahead;  // seconds after the clock at the end; nothing: unchanged (0)
        // The next check was planned before the way back to the World Map,
        // which takes its own time: next_check_ahead less that time.
        bool planned_before_leaving = false;
    };
    auto none = [](BotSettings&) {};
    const Case cases[] = {
        {"City View with the shortcut", "city", none, {}, false,
         then({"Checking for rallies...", "Found alliance_war_shortcut_btn. Entering War tab..."}, kEmptyCycle),
         "war", 3.0},
        {"the War tab", "war", none, {}, false,
         then({"Checking for rallies...", "Already on the War tab (Rally list)."}, kEmptyCycle), "war", 3.0},
        {"a selection screen", "select", none, {}, true,
         {"Checking for rallies...",
          "Detected 'Alliance War' header but also Preset buttons. We are on Selection screen. Backing out to "
          "list..."},
         "war", std::nullopt},
        {"elsewhere", "elsewhere", none, {}, false,
         then({"Checking for rallies...", "Not on War tab. Returning to City View to access shortcut...",
               "Ensuring we are in City View...", "Menu detected (Back button found). Backing out...",
               "City View confirmed.", "Back in City. Re-entering War tab..."},
              kEmptyCycle),
         "war", 3.0},
        {"elsewhere while map search is on", "world", [](BotSettings& s) { s.enable_map_search = true; }, {}, false,
         {"Checking for rallies...",
          "[Map Search Active] Shortcut missing and not on War tab. Staying on World Map outside..."},
         "world", 165.0},
        {"the War tab while map search is on", "war", [](BotSettings& s) { s.enable_map_search = true; },
         {{"map", "world"}}, false,
         then({"Checking for rallies...", "Already on the War tab (Rally list)."}, kEmptyCycleToTheMap), "world",
         165.0, true},
        {"City View without the shortcut", "city", [](BotSettings& s) { s.rally_check_interval = 5; },
         {{"no_shortcut", "yes"}}, false,
         {"Checking for rallies...", "No rallies active (Shortcut missing). Waiting in City View for 5.0 seconds..."},
         "city", 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldOptions o;
        o.start = c.start;
        o.vars = c.vars;
        o.selection_header = c.selection_header;
        load(o);
        BotSettings s = quiet_settings();
        c.settings(s);
        make_bot(s);
        bot->rallies.process();
        EXPECT_TRUE(in_order(c.expected));
        EXPECT_EQ(emu->current_screen(), c.end_screen);
        if (c.planned_before_leaving) {
            EXPECT_LT(bot->rallies.next_check, clock->now() + *c.next_check_ahead);
            EXPECT_GT(bot->rallies.next_check, clock->now() + *c.next_check_ahead - 60.0);
        } else if (c.next_check_ahead)
            EXPECT_EQ(bot->rallies.next_check, clock->now() + *c.next_check_ahead);
        else
            EXPECT_EQ(bot->rallies.next_check, 0.0);
        if (c.start == "select") { EXPECT_THAT(lines(), Not(Contains("Entering War Tab processing..."))); }
        end_case();
    }
}

// When the check is due, whether chores go first, and rallies switched off.
TEST_F(RallyCycleTest, GateChoresFirstAndRalliesOff) {
    WorldOptions o;
    o.start = "war";
    load(o);

    // On the War tab a check that is not due yet does nothing at all.
    make_bot();
    bot->rallies.next_check = clock->now() + 60;
    bot->rallies.process();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(commands_with("input"), 0);

    // Away from it, with nothing else due, the interval does not hold the check back.
    emu->go_to_screen("city");
    bot->rallies.process();
    EXPECT_TRUE(in_order({"Checking for rallies...", "Found alliance_war_shortcut_btn. Entering War tab..."}));
    EXPECT_EQ(bot->rallies.next_check, clock->now() + 3.0);

    // In City View during the normal loop a due chore goes first.
    BotSettings s = quiet_settings();
    s.bubble_mode = "Always";
    make_bot(s);
    emu->go_to_screen("city");
    bot->current_sequence_stage = "normal_loop";
    bot->rallies.process();
    EXPECT_EQ(lines(), std::vector<std::string>{"Prioritizing pending chores (Bubbles, Champion, Eggs) over rallies..."});
    EXPECT_EQ(emu->current_screen(), "city");
    // During the start-up sequence it does not hold the sweep back.
    sink.clear();
    bot->current_sequence_stage = "start_rally_check";
    bot->rallies.process();
    EXPECT_TRUE(in_order({"Checking for rallies...", "Entering War Tab processing..."}));

    // Rallies switched off: not even a screenshot.
    s.enable_rallies = false;
    make_bot(s);
    bot->rallies.process();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(commands_with("screencap"), 0);
}

// One cycle over a list of six rallies, one of them a monster switched off:
// the PvP filter is unchecked, the list scrolled to its end, and the rows are
// judged from the lowest up, every row the filter passes joined.
TEST_F(RallyCycleTest, WarTabCycleJoinsEveryPassingRowFromTheBottomUp) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}, WorldRow{}, WorldRow{"monster_hydra", "Hydra"}, WorldRow{}, WorldRow{}, WorldRow{}};
    o.vars = {{"pvp", "on"}};
    load(o);
    BotSettings s = quiet_settings();
    s.monster_filters["hydra"] = false;
    s.enable_presets = false;
    s.rally_check_interval = 7;
    make_bot(s);

    bot->rallies.check_war_tab();

    EXPECT_TRUE(bot->rallies.war_filter_checked);
    EXPECT_EQ(emu->var("pvp"), "") << "the filter was tapped off";
    EXPECT_TRUE(in_order({
        "Entering War Tab processing...",
        "Screen captured. Checking PvP filter...",
        "PvP War filter found (Checked). Unchecking to focus on Monsters...",
        "PvP filter check complete. Counting headers...",
        "Header count: 3 (Rally: 3, Attack: 0)",
        "[Step 1] More monsters exist below. Performing 3 large downward swipes to reach the end...",
        "[Step 2] Swiping down to scroll further downstream (Swipe #1/3)...",
        "[Step 2] Swiping down to scroll further downstream (Swipe #2/3)...",
        "[Step 2] Swiping down to scroll further downstream (Swipe #3/3)...",
        "Waiting for screen to stabilize at the end of the list...",
        "Starting bottom-up joining loop in sequence...",
    }));
    // Joined from the bottom: rows 5 and 4 at the end of the list, then row 3
    // after one step up, row 1 two steps later (row 2 is switched off), row 0
    // at the top; rows whose header the list's edge cuts off are skipped.
    // (A button's top reads 2 px above where it is drawn: the first position
    // over the threshold on the resampled screenshot.)
    std::vector<std::string> decisions = starting("[Step 5] Decision for monster at Y=");
    EXPECT_EQ(decisions, (std::vector<std::string>{
                             "[Step 5] Decision for monster at Y=1078: JOIN",
                             "[Step 5] Decision for monster at Y=678: JOIN",
                             "[Step 5] Decision for monster at Y=278: SKIP",
                             "[Step 5] Decision for monster at Y=598: JOIN",
                             "[Step 5] Decision for monster at Y=198: SKIP",
                             "[Step 5] Decision for monster at Y=518: SKIP",
                             "[Step 5] Decision for monster at Y=118: SKIP",
                             "[Step 5] Decision for monster at Y=838: SKIP",
                             "[Step 5] Decision for monster at Y=438: JOIN",
                             "[Step 5] Decision for monster at Y=838: SKIP",
                             "[Step 5] Decision for monster at Y=358: SKIP",
                             "[Step 5] Decision for monster at Y=438: JOIN",
                         }));
    EXPECT_THAT(lines(), Contains("Decision for Rally: SKIP [Detected: Hydra (Conf: 99.3%), which is currently "
                                  "disabled in your boss/monster filters.]"));
    for (int r : {0, 1, 3, 4, 5}) EXPECT_EQ(emu->var("joined_" + std::to_string(r)), "yes") << r;
    EXPECT_EQ(emu->var("joined_2"), "");
    EXPECT_EQ(bot->stats.rallies, 5);
    EXPECT_EQ(bot->stats.stamina, 100);
    EXPECT_EQ(static_cast<int>(starting("No more joinable rallies on current screen. Scrolling up...").size()), 6);
    EXPECT_EQ(commands_with("input swipe 540 672 540 1152"), 6) << "each step up";
    EXPECT_EQ(commands_with("input swipe 540 1728 540 192"), 3) << "the swipes to the end";
    const auto all = lines();
    ASSERT_GE(all.size(), 3u);
    const auto tail = std::vector<std::string>(all.end() - 3, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Reached the top of the rally list (no more join buttons).",
                                              "Rally processing cycle complete.",
                                              "Staying on War tab to observe for new rallies."}));
    EXPECT_EQ(bot->rallies.next_check, clock->now() + 7.0);
    EXPECT_EQ(emu->current_screen(), "war");

    // The filter is looked for once per bot run.
    emu->set_var("pvp", "on");
    sink.clear();
    bot->rallies.check_war_tab();
    EXPECT_THAT(lines(), Not(Contains("PvP War filter found (Checked). Unchecking to focus on Monsters...")));
    EXPECT_EQ(emu->var("pvp"), "on");
}

// A step up at the top of the list moves nothing, and the motion test says
// so at once whatever the random tap points inside the buttons were.
TEST_F(RallyCycleTest, AListThatDidNotMoveIsToldApartUnderAnySeed) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}, WorldRow{}};
    load(o);
    BotSettings s = quiet_settings();
    s.monster_filters["golem"] = false;
    for (uint64_t case_seed : {1ull, 2ull, 3ull, 7ull, 42ull, 1234ull, 99991ull, 1ull << 40}) {
        seed = case_seed;
        make_bot(s);
        bot->rallies.check_war_tab();
        EXPECT_EQ(starting("No more joinable rallies on current screen. Scrolling up...").size(), 1u) << case_seed;
        EXPECT_TRUE(in_order({"List did not move after scroll. Reached the absolute top.",
                              "Rally processing cycle complete."}))
            << case_seed;
        EXPECT_EQ(bot->stats.rallies, 0);
        end_case();
    }
}

// The filter flag waits for a screenshot of the War tab itself.
TEST_F(RallyCycleTest, PvpFilterIsLookedForOnlyOnTheWarTab) {
    WorldOptions o;
    o.start = "city";
    load(o);
    make_bot();
    bot->rallies.check_war_tab();
    EXPECT_FALSE(bot->rallies.war_filter_checked);
    emu->go_to_screen("war");
    bot->rallies.check_war_tab();
    EXPECT_TRUE(bot->rallies.war_filter_checked) << "looked for, and not there";
}

// A join tap that leads nowhere ends the cycle where the recovery left the
// game, without a blind step up.
TEST_F(RallyCycleTest, UnconfirmedJoinTapEndsTheCycle) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}};
    o.vars = {{"dead_join", "yes"}};
    load(o);
    make_bot();
    bot->rallies.check_war_tab();
    EXPECT_TRUE(in_order({"[Step 5] Decision for monster at Y=438: JOIN",
                          "❌ Failed to load selection screen after 3 attempts. Breaking row loop to recapture screen.",
                          "Rally processing cycle complete."}));
    EXPECT_THAT(lines(), Not(Contains("No more joinable rallies on current screen. Scrolling up...")));
    EXPECT_EQ(commands_with("input swipe"), 0);
    EXPECT_EQ(bot->stats.rallies, 0);
}

// The selection screen came, then the device stopped giving captures: the
// pass ends there with the device error, it is not a screen that failed to
// load.
TEST_F(RallyCycleTest, ACaptureFailingOnTheSelectionScreenEndsThePass) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}};
    load(o);
    make_bot();
    // The capture that saw the selection screen makes every later one fail.
    std::atomic<bool> armed = false;
    emu->set_command_listener([&](const devsim::RecordedCommand& cmd) {
        if (cmd.command.rfind("screencap", 0) == 0 && emu->current_screen() == "select" && !armed.exchange(true))
            emu->fail_next("screencap", 1000);
    });
    EXPECT_THROW(bot->rallies.check_war_tab(), adb::AdbError);
    emu->set_command_listener(nullptr);
    emu->fail_next("screencap", 0);
    EXPECT_TRUE(armed);
    EXPECT_TRUE(sink.has("✅ Transition Verified: Found next element 'march_btn'!")) << sink.dump();
    EXPECT_THAT(lines(), Not(Contains("❌ Failed to load selection screen after 3 attempts. Breaking row loop to "
                                      "recapture screen.")));
    EXPECT_THAT(lines(), Not(Contains("Rally processing cycle complete.")));
    EXPECT_EQ(bot->stats.rallies, 0);
}

// The War tab's buttons one per visible rally; the troop-selection screen
// known by its preset icons.
TEST_F(RallyCycleTest, JoinButtonsAndSelectionScreenOnTheSimulatedScreens) {
    WorldOptions o;
    o.start = "war";
    o.rows = {WorldRow{}, WorldRow{}, WorldRow{}};
    load(o);
    make_bot();
    cv::Mat war = bot->adb.get_screenshot();
    auto buttons = bot->rallies.get_visible_join_buttons(war);
    std::vector<int> tops;
    for (const auto& b : buttons) tops.push_back(b.top);
    // Row 2's button lies below the list's edge.
    EXPECT_EQ(tops, (std::vector<int>{join_top_on_screen(0, 0) - 2, join_top_on_screen(1, 0) - 2}));
    EXPECT_FALSE(bot->rallies.is_selection_screen_visible(war));
    emu->go_to_screen("select");
    EXPECT_TRUE(bot->rallies.is_selection_screen_visible(bot->adb.get_screenshot()));
    emu->go_to_screen("stamina_dialog");
    EXPECT_FALSE(bot->rallies.is_selection_screen_visible(bot->adb.get_screenshot()));
}

namespace {

// The rally world with timed overlays on the bot's own clock.
class RallyCoveredTest : public RallyWorldTest {
protected:
    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o = RallyWorldTest::emulator_options();
        o.clock = clock;
        return o;
    }
};

}  // namespace

// A network outage or an advert over the card of a rally whose level is
// skipped: the row is judged only on a clear screen, so its level is read.
TEST_F(RallyCoveredTest, NoRowIsJudgedThroughTheLoadingOverlayOrAPopup) {
    using nlohmann::json;
    // Over row 0's title and level line, clear of its header, portrait and join button.
    const json cover = {{"rect", {250, 168, 470, 170}}, {"color", "#101010"}};
    const json outage = {{"name", "offline"},
                         {"shown", json::array({json::array({0, 6000})})},
                         {"blocks_input", false},
                         {"elements", json::array({cover, {{"template", "no_network"}, {"x", 300}, {"y", 220}}})}};
    const json advert = {
        {"name", "advert"},
        {"shown", "always"},
        {"blocks_input", false},
        {"elements", json::array({cover,
                                  {{"text", "Special offer!"}, {"x", 300}, {"y", 260}, {"size", 36}, {"color", "#f0c040"}},
                                  {{"template", "close_ad_x"}, {"x", 660}, {"y", 176}}})},
        {"taps", json::array({{{"region", {660, 176, 48, 48}}, {"action", "hide"}}})}};
    json endless = outage;
    endless["shown"] = "always";
    const std::vector<std::string> skipped = {"[Step 5] Decision for monster at Y=438: SKIP"};
    struct Case {
        const char* why;
        json overlay;
        std::vector<std::string> lines;  // each begins a line, in this order
        std::vector<std::string> decisions;
    } cases[] = {
        {"a network outage: waited out", outage,
         {"Network loading detected (", "➡️ Active UI Detected: Back button is visible!",
          "⏳ The loading overlay covers the screen. Waiting for a clear screen...",
          "🚫 Decision for Level Check: SKIP [Level 2 is selected for skipping in your settings.]",
          "[Step 5] Decision for monster at Y=438: SKIP"},
         skipped},
        {"an advert: closed first", advert,
         {"Ad/Popup detected (close_ad_x)! Closing it...",
          "🚫 Decision for Level Check: SKIP [Level 2 is selected for skipping in your settings.]",
          "[Step 5] Decision for monster at Y=438: SKIP"},
         skipped},
        {"an outage that outlasts the wait: nothing judged this cycle", endless,
         {"⏳ The loading overlay covers the screen. Waiting for a clear screen...",
          "⚠️ The screen stayed covered by the loading overlay or a popup. Nothing is judged on it.",
          "Rally processing cycle complete."},
         {}},
    };
    talmyr::testing::copy_generated_templates({"no_network", "close_ad_x"}, root.path() / "portrait");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WorldOptions o;
        o.start = "war";
        o.rows = {WorldRow{"monster_golem", "Golem Lv.2"}};
        json scenario = build_world(o, root.path() / "portrait");
        scenario["overlays"] = json::array({c.overlay});
        std::string err;
        ASSERT_TRUE(emu->load_scenario(scenario, &err)) << err;
        BotSettings s = quiet_settings();
        s.monster_filters_skip_lvl2["golem"] = true;
        make_bot(s);
        bot->rallies.check_war_tab();
        EXPECT_TRUE(sink.starts_in_order(c.lines));
        EXPECT_EQ(starting("[Step 5] Decision for monster at Y="), c.decisions);
        EXPECT_EQ(emu->var("joined_0"), "");
        EXPECT_EQ(bot->stats.rallies, 0);
        EXPECT_EQ(sink.count("Defaulting to JOIN/KEEP"), 0);
        EXPECT_TRUE(in_order({"Rally processing cycle complete."}));
        end_case();
    }
}

// A stop during the cycle leaves it at once (by the stop exception or by a
// tap that reports the stop), with its schedule untouched.
TEST_F(RallyCycleTest, StopDuringTheCycleLeavesItAtOnce) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
        std::function<bool(const devsim::RecordedCommand&)> stop_when;
        int joined;
    };
    const Case cases[] = {
        {"once the first march has gone out", {},
         [this](const devsim::RecordedCommand&) { return emu->var("joined_1") == "yes"; }, 0},
        {"once the first rally's list is back", {},
         [this](const devsim::RecordedCommand&) { return sink.has("Successfully joined using 1-soldier selection!"); },
         1},
        {"while a join tap waits for its screen", {{"dead_join", "yes"}},
         [](const devsim::RecordedCommand& c) { return c.command.rfind("input tap", 0) == 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldOptions o;
        o.start = "war";
        o.rows = {WorldRow{}, WorldRow{}};
        o.vars = c.vars;
        load(o);
        BotSettings s = quiet_settings();
        s.enable_presets = false;
        make_bot(s);
        emu->set_command_listener([&](const devsim::RecordedCommand& cmd) {
            if (c.stop_when(cmd)) bot->request_stop();
        });
        try {
            bot->rallies.check_war_tab();
        } catch (const BotStoppedException&) {
        }
        emu->set_command_listener(nullptr);
        EXPECT_FALSE(bot->running);
        EXPECT_EQ(bot->rallies.next_check, 0.0);
        EXPECT_EQ(bot->stats.rallies, c.joined);
        EXPECT_THAT(lines(), Not(Contains("Rally processing cycle complete.")));
        EXPECT_EQ(emu->var("joined_0"), "");
        end_case();
    }
}

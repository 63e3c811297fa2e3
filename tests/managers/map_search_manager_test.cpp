// The map search on the simulated emulator: a World Map larger than the
// screen, the keep at the origin and monster figures at known camera stops
// with level labels read by real Tesseract.
#include "support/device_bot_fixture.h"
#include "support/map_world.h"
#include "managers/map_search_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

using namespace talmyr;
using namespace talmyr::testing;
using namespace talmyr::testing_map;
using nlohmann::json;

namespace {

// A recorded "input swipe X1 Y1 X2 Y2 MS" as the way it moves the view.
std::string view_direction(const std::string& command) {
    // Names the way the view moves, which is opposite to the finger: a swipe from y = 256 to y =
    // 1152 drags the map down, so the view goes UP. The duration at the end of the command is not
    // read.
    std::istringstream in(command);
    std::string input, swipe;
    int x1, y1, x2, y2;
    in >> input >> swipe >> x1 >> y1 >> x2 >> y2;
    // An unchanged x means a vertical swipe and anything else counts as horizontal, so this fits
    // only moves along one axis.
    if (x1 == x2) return y2 > y1 ? "UP" : "DOWN";
    return x2 > x1 ? "LEFT" : "RIGHT";
}

// Shared ground for the emulator tests: a map world with chosen figures, settings that leave
// little but the map search switched on, and the swipes of a run turned into directions so they
// can be compared with the planned rings.
class MapSearchDevice : public DeviceBotTest {
protected:
    // The world of the full cycle: what each stop of two rings shows.
    static std::vector<MapFigure> figures() {
        // A figure has an id, its template, its level label, the stop that shows it and, where
        // given, a place on the screen. Stops are counted in moves from the keep, x to the right
        // and y downwards, and the larger of the two distances is the ring: {-2, 1} lies on ring
        // 2. The id comes back in the "bookmarked_" variables.
        return {
            {"ymir3a", "map_ymir", "Lv.3", {1, -1}},       // ring 1, top-right corner: bookmarked
            {"ymir5", "map_ymir", "Lv.5", {1, 1}},         // ring 1: found, its label says another level
            {"golem", "map_golem", "Lv.2", {-1, 0}},       // ring 1: golems are not searched for
            {"b7", "map_b7", "BOSS", {2, 0}},              // ring 2: the boss's own figure, no number shown
            {"b12", "map_b12", "Lv.12", {-2, 1}},          // ring 2: boss 12 is not boss 1
            {"ymir3b", "map_ymir", "Lv.3", {0, 2}, {260, 400}},  // ring 2, bottom middle: two targets,
            {"b7b", "map_b7", "Lv.7", {0, 2}, {260, 620}},       // the first in the setting's order wins
        };
    }
    // ymir_lvl3 and ymir_lvl5 share the figure map_ymir, so only the label can tell them apart.
    // With level 5 switched off, a level 5 figure has to be found and then turned down.
    BotSettings search_settings(int rings = 2) {
        BotSettings s;
        s.enable_rallies = s.enable_eggs = s.enable_champion = false;
        s.enable_map_search = true;
        s.map_search_swipes = rings;
        s.map_search_targets["ymir_lvl3"] = true;
        s.map_search_targets["ymir_lvl5"] = false;
        s.map_search_targets["golem_lvl2"] = false;
        s.map_search_targets["boss_1"] = true;
        s.map_search_targets["boss_7"] = true;
        return s;
    }
    void world(const MapWorldOptions& o, std::vector<std::string> figure_templates) {
        // The figure templates are passed by the test, so a figure can stand on the map whether or
        // not the bot has a template for it.
        std::vector<std::string> names = map_world_templates();
        names.insert(names.end(), figure_templates.begin(), figure_templates.end());
        templates(names);
        load(build_map_world(o, generated_templates()));
    }
    std::vector<std::string> swipe_directions() {
        std::vector<std::string> out;
        for (const auto& c : commands_with("input swipe")) out.push_back(view_direction(c.command));
        return out;
    }
    // The expected directions come from ring_moves, the same plan the search walks. This checks
    // that the swipes follow the plan in full and in order, not that the plan itself is right.
    static std::vector<std::string> ring_directions(std::initializer_list<int> radii) {
        std::vector<std::string> out;
        for (int r : radii)
            for (const auto& m : ring_moves(r)) out.push_back(m.direction);
        return out;
    }
};

// Runs the search through the bot's main loop and not by direct calls, so it also covers what
// happens between the rings. The figures are placed so that each reason for taking or refusing a
// target occurs at a stop of its own.
TEST_F(MapSearchDevice, AFullCycleWalksTheRingsAndBookmarksTheFirstConfirmedTargetAtEachStop) {
    MapWorldOptions o;
    o.figures = figures();
    world(o, {"map_ymir", "map_golem", "map_b1", "map_b7", "map_b12"});
    auto bot = make_bot(search_settings(), false);
    TalmyrBot* raw = bot.get();
    // start() runs the main loop until a stop is requested. The rest line comes after a finished
    // cycle, so stopping there gives exactly one cycle.
    on_line = [raw](const std::string& line) {
        if (line.rfind("Map search intermission...", 0) == 0) raw->request_stop();
    };
    bot->start();
    const std::string log = sink.dump();

    // From City View onto the map over the keep, then ring 1 and ring 2.
    int origin = sink.find("Origin (0 km) established successfully via clean transition");
    // Positions in the log are compared because order is the point here. The search for the
    // relocate line begins at ring2, since re-centering may have logged the same text before ring
    // 1.
    int ring1 = sink.find("[Map Search] --- Starting Ring 1 of 2 ---");
    int done1 = sink.find("[Map Search] Ring 1 of 2 done.");
    int ring2 = sink.find("[Map Search] --- Starting Ring 2 of 2 ---");
    int recentre = sink.find("[Map Search] Found 'Castle_Relocate' button (conf: ", ring2);
    int complete = sink.find("[Map Search] Clockwise multi-ring sweep complete. Re-centering back to castle...");
    int rest = sink.find("Map search intermission... Resting precisely for 120.0 seconds");
    ASSERT_GE(origin, 0) << log;
    EXPECT_GT(ring1, origin);
    EXPECT_GT(done1, ring1);
    EXPECT_GT(ring2, done1);
    EXPECT_GT(recentre, ring2) << "ring 2 starts from the keep again, by the relocate button";
    EXPECT_GT(complete, ring2);
    EXPECT_GT(rest, complete) << log;
    // Between the rings the main loop had its pass (its planned sleep line).
    EXPECT_GT(sink.find("Idle sleeping precisely for 0.1 seconds", done1), done1);
    EXPECT_LT(sink.find("Idle sleeping precisely for 0.1 seconds", done1), ring2);

    // The swipes: ring 1's nine moves and ring 2's eighteen, clockwise.
    EXPECT_EQ(swipe_directions(), ring_directions({1, 2}));
    // The finger goes down by 1152 - 256 = 896 px, so the first move takes the view up by that
    // much. At 50 px per km this is 17.92, the 17.9 km read out after it.
    EXPECT_EQ(commands_with("input swipe").front().command, "input swipe 360 256 360 1152 500");
    EXPECT_EQ(emu->camera(), keep_view(2)) << "the cycle ends over the keep";

    // The distance read-out after every move (896 px up at 50 px per km first).
    EXPECT_EQ(sink.count("📌 [Map Search] Distance: "), 27) << log;
    EXPECT_TRUE(sink.has("📌 [Map Search] Distance: 17.9 km")) << log;

    // Bookmarks: one per stop that shows a confirmed target.
    EXPECT_EQ(sink.count("🎉 SUCCESS: Target bookmark created successfully!"), 3) << log;
    for (const char* id : {"ymir3a", "b7", "ymir3b"}) EXPECT_EQ(emu->var(std::string("bookmarked_") + id), "yes") << id;
    // Each id is refused for its own reason: ymir5 by its label, golem because its target is off,
    // b12 because its number only starts like boss 1's, and b7b because ymir3b was bookmarked at
    // the same stop.
    for (const char* id : {"ymir5", "golem", "b12", "b7b"})
        EXPECT_EQ(emu->var(std::string("bookmarked_") + id), "") << id;
    EXPECT_TRUE(sink.has("✅ Level CONFIRMED by OCR: detected '3' on screen label.")) << log;
    EXPECT_TRUE(sink.has("✅ Boss Level CONFIRMED via specific boss template pattern: map_b7")) << log;
    EXPECT_TRUE(sink.has("[Map Search OCR] Matching target level '3' on cropped label: 'lv.5'")) << log;
    // The golem's template is loaded and its figure stands on ring 1, so the missing line can only
    // come from the switched-off target.
    EXPECT_FALSE(sink.has("candidate figure 'map_golem'")) << "a target that is off is never looked for";
    EXPECT_FALSE(sink.has("candidate figure 'map_b12'")) << "boss 1 does not take boss 12's figure";
    // Both b7 and b7b use this template and boss 7 is enabled, so a second click would mean that
    // the stop at {0, 2} was used for two targets.
    EXPECT_EQ(sink.count("Clicking detected target monster 'map_b7'"), 1) << "not the second target at the pair's stop";

    EXPECT_NEAR(bot->map_search.next_search_time - clock->now(), 120.0, 5.0);
    EXPECT_EQ(bot->map_search.pending_ring(), 0);
    // One stop per move: 9 on ring 1 and 18 on ring 2.
    EXPECT_EQ(bot->map_search.costs.stops, 27);
}

// 0.005 hours are 18 s, which run out during ring 1. The ring is still completed, with its 9
// swipes, because the timer gets its turn in the main loop between rings. No stop is requested by
// the test: the shutdown itself has to make start() return.
TEST_F(MapSearchDevice, AutoOffGetsItsTurnBetweenRings) {
    world({}, {"map_ymir"});
    BotSettings s = search_settings();
    s.enable_auto_off = true;
    s.auto_off_hours = 0.005;  // 18 s: ring 1 alone takes longer
    auto bot = make_bot(s, false);
    bot->start();
    int done1 = sink.find("[Map Search] Ring 1 of 2 done.");
    int off = sink.find("⏰ AUTO-OFF: Timer reached 0.005 hours. Shutting down...");
    ASSERT_GE(done1, 0) << sink.dump();
    EXPECT_GT(off, done1) << sink.dump();
    EXPECT_FALSE(sink.has("Starting Ring 2"));
    EXPECT_EQ(commands_with("input swipe").size(), 9u);
}

// Swipe 3 falls into ring 1. Swipe 12 is the third of ring 2, after ring 1's nine. Losing ring 1
// costs nothing worth keeping, so all 9 + 18 = 27 swipes follow, while a loss in ring 2 repeats
// only its 18.
TEST_F(MapSearchDevice, ALostMapPostponesTheCycleWhichGoesOnWithThatRing) {
    struct Case {
        size_t lost_after_swipe;
        int pending;  // the ring the next call sweeps; 0: the cycle starts over
        size_t swipes_after;
        const char* why;
    } cases[] = {
        {3, 0, 27, "lost in ring 1: the next call starts at the origin again"},
        {12, 2, 18, "lost in ring 2: the next call sweeps ring 2 from the keep"},
    };
    for (const auto& c : cases) {
        MapWorldOptions o;
        o.start = "world";
        world(o, {"map_ymir"});
        auto bot = make_bot(search_settings());
        std::atomic<size_t> swipes{0};
        // The count equals the chosen number once, so the game leaves the map a single time and
        // the swipes of the resumed cycle go undisturbed.
        emu->set_command_listener([&](const devsim::RecordedCommand& rc) {
            // The game drops back to City View after this swipe.
            if (rc.command.rfind("input swipe", 0) == 0 && ++swipes == c.lost_after_swipe) emu->go_to_screen("city");
        });
        bot->map_search.process();
        // One call of process() sweeps one ring, so ring 2 needs a second call before its loss can
        // be seen.
        if (c.pending == 2) {
            EXPECT_TRUE(sink.has("[Map Search] Ring 1 of 2 done.")) << c.why;
            sink.clear();
            bot->map_search.process();
        }
        EXPECT_TRUE(sink.has("[Map Search] World Map lost during Ring " + std::to_string(c.pending ? c.pending : 1) +
                             ". Postponing..."))
            << c.why << "\n" << sink.dump();
        EXPECT_EQ(swipes.load(), c.lost_after_swipe) << c.why << ": no swipe over City View";
        EXPECT_EQ(bot->map_search.pending_ring(), c.pending) << c.why;
        EXPECT_NEAR(bot->map_search.next_search_time - clock->now(), 10.0, 1.0) << c.why;

        // Not due before the 10 s are up; then the cycle goes on.
        sink.clear();
        // The clock still stands before the postponed time, so this call has to return without a
        // log line.
        bot->map_search.process();
        EXPECT_TRUE(sink.lines().empty()) << c.why;
        clock->advance(10.0);
        const size_t before = swipes.load();
        // A pending ring of 0 is not proof of a finished cycle: in the first case it is already 0
        // when the loop starts. The completion line must be seen too. Four calls are the limit, so
        // a search that makes no progress fails the checks below and does not hang.
        for (int call = 0; call < 4 && (bot->map_search.pending_ring() != 0 || sink.find("sweep complete") < 0); ++call)
            bot->map_search.process();
        EXPECT_EQ(swipes.load() - before, c.swipes_after) << c.why << "\n" << sink.dump();
        if (c.pending) { EXPECT_TRUE(sink.has("[Map Search] Resuming the search cycle at Ring 2 of 2...")) << c.why; }
        EXPECT_TRUE(sink.has("[Map Search] In City View. Clicking 'city_view_to_world_map_btn'")) << c.why;
        EXPECT_EQ(emu->camera(), keep_view(2)) << c.why;
        // The listener refers to `swipes` and `c`, which end with this round of the loop, so it
        // has to be removed first.
        emu->set_command_listener(nullptr);
    }
}

// A ring that keeps failing must not hold up the cycle for good. Three losses are postponed and
// tried again, the fourth gives the ring up, and the sweep goes on to ring 2.
TEST_F(MapSearchDevice, ARingThatAlwaysLosesTheMapIsGivenUpAfterThreeRetries) {
    MapWorldOptions o;
    o.start = "world";
    world(o, {"map_ymir"});
    auto bot = make_bot(search_settings());
    // Every sweep of ring 1 loses the World Map at its first swipe.
    std::atomic<bool> armed{false};
    on_line = [&](const std::string& line) {
        // Arming on the start line makes each sweep of ring 1 lose the map once. exchange(false)
        // disarms with the first swipe, so ring 2, whose start line differs, runs untouched.
        if (line == "[Map Search] --- Starting Ring 1 of 2 ---") armed = true;
    };
    emu->set_command_listener([&](const devsim::RecordedCommand& rc) {
        if (rc.command.rfind("input swipe", 0) == 0 && armed.exchange(false)) emu->go_to_screen("city");
    });
    for (int call = 0; call < 12 && !sink.has("[Map Search] Clockwise multi-ring sweep complete."); ++call) {
        // Jumps straight to the next due time, or stays where it is if that has passed, since the
        // fake clock should not run backwards. The limit of 12 calls ends the test even if the
        // ring is retried without end.
        clock->set_now(std::max(clock->now(), bot->map_search.next_search_time));
        bot->map_search.process();
    }
    emu->set_command_listener(nullptr);
    on_line = nullptr;

    EXPECT_EQ(sink.count("[Map Search] --- Starting Ring 1 of 2 ---"), 4) << "the first sweep and three retries";
    // Three lines for four losses: the fourth writes the giving-up line in place of a
    // postponement.
    EXPECT_EQ(sink.count("[Map Search] World Map lost during Ring 1. Postponing..."), 3);
    EXPECT_TRUE(sink.in_order({"[Map Search] World Map lost during Ring 1 4 times. Giving that ring up and going on "
                               "with Ring 2.",
                               "[Map Search] --- Starting Ring 2 of 2 ---",
                               "[Map Search] Clockwise multi-ring sweep complete. Re-centering back to castle..."}));
    EXPECT_FALSE(sink.has("Ring 1 of 2 done.")) << "a ring given up is not reported done";
    EXPECT_FALSE(sink.has("World Map lost during Ring 2"));
    EXPECT_EQ(commands_with("input swipe").size(), 4u + 18u) << "one swipe for each lost sweep, then ring 2 whole";
    EXPECT_EQ(bot->map_search.pending_ring(), 0);
    // The full rest of 120 s and not the 10 s of a postponement: a cycle with a ring given up
    // counts as complete.
    EXPECT_NEAR(bot->map_search.next_search_time - clock->now(), 120.0, 1.0);
}

// Here the map disappears while a stop is being handled, not during a swipe. The search has to
// look again before it moves on, or the next swipe would land on City View.
TEST_F(MapSearchDevice, AMapLostAtABookmarkEndsTheRingBeforeTheNextSwipe) {
    MapWorldOptions o;
    o.start = "world";
    o.figures = {{"ymir3a", "map_ymir", "Lv.3", {1, -1}}};
    world(o, {"map_ymir"});
    auto bot = make_bot(search_settings());
    size_t swipes_at_bookmark = 0;
    on_line = [&](const std::string& line) {
        // The game drops back to City View as the bookmark is confirmed.
        if (line == "🎉 SUCCESS: Target bookmark created successfully!") {
            // The swipes made so far are noted at this moment, and any further one would make the
            // later count differ.
            swipes_at_bookmark = commands_with("input swipe").size();
            emu->go_to_screen("city");
        }
    };
    bot->map_search.process();
    on_line = nullptr;
    EXPECT_EQ(emu->var("bookmarked_ymir3a"), "yes");
    // Guards the comparison below: if no bookmark had been made, the noted count would have stayed
    // 0.
    EXPECT_GT(swipes_at_bookmark, 0u);
    EXPECT_EQ(commands_with("input swipe").size(), swipes_at_bookmark) << "no swipe over City View\n" << sink.dump();
    EXPECT_TRUE(sink.has("[Map Search] World Map lost during Ring 1. Postponing...")) << sink.dump();
    EXPECT_EQ(bot->map_search.pending_ring(), 0);
    EXPECT_NEAR(bot->map_search.next_search_time - clock->now(), 10.0, 1.0);
}

// Each row lists the complete log, the taps and, where compared, the screenshots, so an extra look
// or tap is caught as well as a missing one. Where the map does not show, the screenshots are the
// first look, 15 waiting for the map and one in the recovery: 17.
TEST_F(MapSearchDevice, TheOriginByTheMapButtonTheRelocateButtonOrThroughCityView) {
    const std::string in_city =
        "[Map Search] In City View. Clicking 'city_view_to_world_map_btn' to transfer to World Map...";
    const std::string entered = "[Map Search] Successfully transitioned to World Map View.";
    const std::string recover = "[Map Search] Not in World Map. Recovering context...";
    const std::string recentre =
        "[Map Search] Re-centering map view over Keeper castle to establish exact origin (0 km)...";
    const std::string gone = "[Map Search] 'Castle_Relocate' is no longer visible. Direct re-center successful.";
    struct Case {
        const char* why;
        std::string start;
        bool away;           // the view starts one move above the keep
        bool dead_button;    // City View's map button leads to a screen that never shows the map
        bool recentre;       // re_center_at_keep, else ensure_world_map
        std::vector<std::string> lines;
        size_t taps;
        size_t captures;
    } cases[] = {
        {"already on the map: one look, nothing else", "world", false, false, false, {}, 0, 1},
        {"from City View: one tap, then the map is seen", "city", false, false, false, {in_city, entered}, 1, 2},
        {"the map never shows: 15 looks, the recovery, and its tap counts", "city", false, true, false,
         {in_city, recover, "Ensuring we are in City View..."}, 3, 1 + 15 + 1},  // city tap, way back, recovery tap
        {"away from the keep: the relocate button, seen gone after its tap", "world", true, false, true,
         {recentre, "[Map Search] Found 'Castle_Relocate' button (conf: 100.0%). Clicking it to center directly...",
          gone},
         1, 2},
        {"over the keep the relocate button is hidden: through City View", "world", false, false, true,
         {recentre, "Ensuring we are in City View...", "World Map detected. Clicking button to return to City...",
          in_city, entered},
         2, 1},
    };
    for (const auto& c : cases) {
        MapWorldOptions o;
        o.start = c.start;
        json scenario = build_map_world(o, generated_templates());
        // The first tap area of the city screen is its map button. Pointing it at a black screen
        // lets the tap succeed without the map ever appearing, and a tap anywhere on that screen
        // leads back to the city.
        if (c.dead_button) {
            // Any tap there (the way back's first try) leads to City View again.
            scenario["screens"]["limbo"] = {{"background", "#000000"}, {"taps", json::array({{{"to", "city"}}})}};
            scenario["screens"]["city"]["taps"][0] = {{"to", "limbo"}};
        }
        templates(map_world_templates());
        load(scenario);
        // Sets the view one vertical move above the keep, so the relocate button is shown. Over
        // the keep it is hidden, which is what sends the last row through City View.
        if (c.away) emu->set_camera(keep_view(2) + cv::Point(0, -kMoveY));
        auto bot = make_bot(search_settings());
        bool result = c.recentre ? bot->map_search.re_center_at_keep() : bot->map_search.ensure_world_map();
        EXPECT_TRUE(result) << c.why;
        std::vector<std::string> seen;
        // Keeps only the lines of the search and of the way back to the city, so the exact
        // comparison does not depend on what other parts log.
        for (const auto& line : sink.lines())
            if (line.rfind("[Map Search]", 0) == 0 || line.rfind("Ensuring", 0) == 0 ||
                line.rfind("World Map det", 0) == 0)
                seen.push_back(line);
        EXPECT_EQ(seen, c.lines) << c.why << "\n" << sink.dump();
        EXPECT_EQ(commands_with("input tap").size(), c.taps) << c.why;
        // For the row that goes through City View the screenshots are left out of the comparison;
        // its lines and taps are checked like the others.
        if (!c.recentre || c.away) {
            EXPECT_EQ(bot->map_search.costs.screenshots, static_cast<int64_t>(c.captures)) << c.why;
        }
        if (c.recentre) { EXPECT_EQ(emu->camera(), keep_view(2)) << c.why; }
    }
}

// The check for an enabled target comes before any contact with the device: no screenshot is
// taken, and the next look is 120 s away, the same pause as after a full cycle, so the line does
// not flood the log.
TEST_F(MapSearchDevice, WithNoTargetEnabledTheCycleLogsItAndDoesNothing) {
    world({}, {"map_ymir"});
    BotSettings s = search_settings();
    for (auto& [key, on] : s.map_search_targets) on = false;
    auto bot = make_bot(s);
    bot->map_search.process();
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"[Map Search] No map search target is enabled. Nothing to "
                                                     "search for; looking again in 120 seconds."});
    EXPECT_TRUE(emu->commands().empty()) << "not even a screenshot";
    EXPECT_NEAR(bot->map_search.next_search_time - clock->now(), 120.0, 0.5);
}

class MapSearchOffline : public OfflineBotTest {};

// Being ready and being allowed to run are separate. The stopped bot in the third row is still
// ready by its settings and time; process() then clears the intermission flag and leaves before it
// logs or moves the next time.
TEST_F(MapSearchOffline, OnlyAnEnabledDueRunningSearchDoesAnything) {
    struct Case {
        const char* why;
        bool enabled;
        double due_in;  // next_search_time - now
        bool running;
        bool flag_cleared;
    } cases[] = {
        {"off", false, 0, true, false},
        {"not due", true, 5, true, false},
        {"due but stopped", true, 0, false, true},
    };
    for (const auto& c : cases) {
        BotSettings s;
        s.enable_map_search = c.enabled;
        s.map_search_targets["ymir_lvl3"] = true;
        auto bot = make(s);
        bot->running = c.running;
        bot->map_search_intermission_logged = true;
        bot->map_search.next_search_time = clock->now() + c.due_in;
        // The bound is inclusive: with a next time equal to now the search is due.
        EXPECT_EQ(bot->map_search.is_ready(), c.enabled && c.due_in <= 0) << c.why;
        const double before = bot->map_search.next_search_time;
        bot->map_search.process();
        // The flag was set to true above, so a cleared flag shows how far process() got: past the
        // check for being due in the third row only.
        EXPECT_EQ(bot->map_search_intermission_logged, !c.flag_cleared) << c.why;
        EXPECT_TRUE(sink.lines().empty()) << c.why;
        EXPECT_EQ(bot->map_search.next_search_time, before) << c.why;
    }
    // A new manager is due at once.
    auto bot = make();
    // Zero lies before any time the clock shows, so the first cycle needs no waiting.
    EXPECT_EQ(bot->map_search.next_search_time, 0.0);
}

}  // namespace

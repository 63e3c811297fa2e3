// The keep and heart finder: the choice on one view, the spiral of drags,
// and a search on a city map larger than the screen.
#include "controller/keep_finder.h"

#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing;
using nlohmann::json;

// The rows fence in the one case where a keep beats a visible heart: heart below 0.54 and keep
// above 0.60, both strict. At 0.50 against exactly 0.60, or exactly 0.54 against 0.95, the heart
// still wins, while 0.5399 against 0.6001 goes to the keep. The log rounds to one decimal, so that
// last pair reads 54.0% and 60.0%, the same figures as on the losing side of each bound.
TEST(KeepFinder, HeartUnlessWeakAgainstAStrongKeep) {
    // Two different points, so the returned point shows which match was chosen.
    const cv::Point h(100, 200), k(300, 400);
    struct Case {
        std::optional<double> heart, keep;  // confidence of a found match
        const char* kind;
        const char* line;
    } cases[] = {
        {0.50, 0.65, "keep",
         "Low confidence Champion Heart (Conf: 50.0%) with highly confident Keep (Conf: 65.0%). Treating Heart as "
         "false positive and prioritizing Keep!"},
        {0.50, 0.60, "heart",
         "Both Champion Heart (Conf: 50.0%) and Keep (Conf: 60.0%) visible. Prioritizing Heart first!"},
        {0.54, 0.95, "heart",
         "Both Champion Heart (Conf: 54.0%) and Keep (Conf: 95.0%) visible. Prioritizing Heart first!"},
        {0.5399, 0.6001, "keep",
         "Low confidence Champion Heart (Conf: 54.0%) with highly confident Keep (Conf: 60.0%). Treating Heart as "
         "false positive and prioritizing Keep!"},
        {0.8234, std::nullopt, "heart", "Champion Heart found (Conf: 82.3%)!"},
        {std::nullopt, 0.41, "keep", "Keep found! Style: keep_building_2 (Conf: 41.0%)"},
        {std::nullopt, std::nullopt, "", nullptr},
    };
    for (const auto& c : cases) {
        SeenMatch heart, keep;
        if (c.heart) heart = {h, *c.heart};
        if (c.keep) keep = {k, *c.keep};
        HeartKeepChoice choice = choose_heart_or_keep(heart, keep, "keep_building_2");
        EXPECT_EQ(choice.result.kind, c.kind);
        // A null line marks the row where nothing was seen: neither a point nor a log line may
        // come back, and the row ends here because the checks below dereference both.
        if (!c.line) {
            EXPECT_FALSE(choice.result.point);
            EXPECT_FALSE(choice.line);
            continue;
        }
        ASSERT_TRUE(choice.result.point);
        EXPECT_EQ(*choice.result.point, std::string(c.kind) == "heart" ? h : k);
        ASSERT_TRUE(choice.line);
        EXPECT_EQ(*choice.line, c.line);
    }
}

// Runs have the lengths 1, 1, 2, 2, 3, 3, 4, 4, and the step bound may cut a run short: 3 steps
// end after one of the two rights. Twelve steps end exactly with the second run of three.
TEST(KeepFinder, SpiralRunsGrowEveryTwoTurns) {
    // The signs follow the camera, not the finger: dragging left moves the view towards larger x,
    // dragging up towards larger y.
    const cv::Point L(1, 0), U(0, 1), R(-1, 0), D(0, -1);
    EXPECT_TRUE(spiral_directions(0).empty());
    EXPECT_EQ(spiral_directions(3), (std::vector<cv::Point>{L, U, R}));
    EXPECT_EQ(spiral_directions(12), (std::vector<cv::Point>{L, U, R, R, D, D, L, L, L, U, U, U}));
    std::vector<cv::Point> twenty = spiral_directions(20);
    // Fatal on purpose: begin() + 12 below is valid only if the steps are there.
    ASSERT_EQ(twenty.size(), 20u);
    EXPECT_EQ(std::vector<cv::Point>(twenty.begin() + 12, twenty.end()), (std::vector<cv::Point>{R, R, R, R, D, D, D, D}));
}

namespace {

// A city map of 2200 x 3700 on a 1080 x 1920 device, first seen from
// (500, 800). The City View button stays at the bottom.
class KeepSearch : public DeviceBotTest {
protected:
    // Set in the constructor, which gtest runs before SetUp, so the size is in place when the base
    // fixture sets up.
    KeepSearch() { device = {1080, 1920}; }
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates({"city_view_to_world_map_btn", "keep_building_1", "keep_building_2", "keep_champion_heart"});
    }

    // Elements passed in here sit at map coordinates and shift as the camera moves; the button
    // belongs to the screen itself and does not.
    void city(const json& canvas_elements) {
        load({{"start_screen", "city"},
              {"screens",
               {{"city",
                 {{"canvas",
                   {{"width", 2200}, {"height", 3700}, {"background", "#2f4a2a"}, {"start", {500, 800}},
                    {"elements", canvas_elements}}},
                  {"elements", json::array({at("city_view_to_world_map_btn", 560, 1150)})}}}}}});
    }
    // The drags' end points on the device, in order.
    std::vector<std::string> drag_ends() const {
        std::vector<std::string> out;
        // The searched prefix is 20 characters long, so what remains is the end x, end y and
        // duration in milliseconds.
        for (const auto& c : commands_with("input swipe 540 960 ")) out.push_back(c.command.substr(20));
        return out;
    }
};

}  // namespace

// A left or right drag covers 648 device pixels and shifts the camera by 432 map units; an up or
// down drag covers 1152 and shifts it by 768. Left, up, right, right, down therefore gives x = 500
// + 432 - 864 = 68 and brings y back to 800.
TEST_F(KeepSearch, TheKeepOffScreenIsFoundAfterTheSpiralBringsItIntoView) {
    // Visible only from the view after the fifth drag, (68, 800).
    city(json::array({at("keep_building_1", 100, 900)}));
    auto bot = make_bot();
    HeartOrKeep found = bot->find_keep_by_swiping();
    ASSERT_TRUE(found.point) << sink.dump();
    EXPECT_EQ(found.kind, "keep");
    // The keep (160 x 140) shows at (32, 100) on the screen; the point lies in its central half.
    EXPECT_GE(found.point->x, 32 + 40);
    // A quarter of the size is left out on each side: x may run from 72 to 152 and y from 135 to
    // 205.
    EXPECT_LE(found.point->x, 32 + 120);
    EXPECT_GE(found.point->y, 100 + 35);
    EXPECT_LE(found.point->y, 100 + 105);
    // Left, up, right, right, down: each from the centre, one tenth past the edge.
    EXPECT_EQ(drag_ends(), (std::vector<std::string>{"-108 960 400", "540 -192 400", "1188 960 400", "1188 960 400",
                                                     "540 2112 400"}));
    EXPECT_EQ(emu->camera(), cv::Point(68, 800)) << "the camera stays where the spiral left it";
    EXPECT_EQ(sink.lines().front(), "Performing Smart Spiral Search for the Keep...");
    EXPECT_EQ(sink.count("Keep or Heart not found on initial check. Starting swipe search..."), 1);
    EXPECT_EQ(sink.count("Swiping from (540, 960) to ("), 5);
    // rfind with position 0 tests for a prefix, which leaves the measured confidence out of the
    // comparison.
    EXPECT_EQ(sink.lines().back().rfind("Keep found! Style: keep_building_1 (Conf: ", 0), 0u) << sink.dump();
    EXPECT_FALSE(sink.has("Not in City View"));
}

TEST_F(KeepSearch, GivesUpAfterItsBound) {
    city(json::array());
    // With 12 steps the camera ranges over x 68 to 1364 and y 32 to 2336, inside the map, so the
    // expected sums need no correction for its edges.
    struct Case { int max_steps; size_t drags; cv::Point camera; } cases[] = {
        {12, 12, {500 + 864, 800 + 1536}},  // left 1, up 1, right 2, down 2, left 3, up 3
        {3, 3, {500, 800 + 768}},           // the run of two to the right is cut after one
        {0, 0, {500, 800}},
    };
    for (const auto& c : cases) {
        // The city is loaded once for all rows, so the camera must be put back from where the
        // previous spiral left it.
        emu->set_camera({500, 800});
        auto bot = make_bot();
        HeartOrKeep found = bot->find_keep_by_swiping(c.max_steps);
        EXPECT_FALSE(found.point) << c.max_steps;
        EXPECT_EQ(found.kind, "") << c.max_steps;
        // Exact per-row counts rely on the command record starting afresh with each make_bot.
        EXPECT_EQ(drag_ends().size(), c.drags) << c.max_steps;
        EXPECT_EQ(emu->camera(), c.camera) << c.max_steps;
        EXPECT_TRUE(sink.has("Keep or Heart not found on initial check. Starting swipe search...")) << c.max_steps;
        // With 0 steps the last line is the notice that a search begins; otherwise it is the last
        // drag's line.
        EXPECT_EQ(sink.lines().back().rfind("Keep or Heart not found", 0) == 0 ||
                      sink.lines().back().rfind("Swiping from", 0) == 0,
                  true)
            << "no line after the spiral: " << sink.lines().back();
    }
}

TEST_F(KeepSearch, WhatTheFirstViewShowsIsReturnedWithoutADrag) {
    // The heart and a keep in the first view, (500, 800).
    city(json::array({at("keep_champion_heart", 700, 1000), at("keep_building_2", 900, 1300)}));
    // Both rows see the same picture. Ignoring the heart yields the line for a keep seen alone, so
    // the heart takes no part in the choice, not even in the wording.
    struct Case { bool ignore_heart; const char* kind; const char* line; } cases[] = {
        {false, "heart", "Both Champion Heart (Conf: "},
        {true, "keep", "Keep found! Style: keep_building_2 (Conf: "},
    };
    // No camera reset is needed between rows, since neither one drags.
    for (const auto& c : cases) {
        auto bot = make_bot();
        HeartOrKeep found = bot->find_keep_by_swiping(12, c.ignore_heart);
        ASSERT_TRUE(found.point) << sink.dump();
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_TRUE(drag_ends().empty());
        EXPECT_EQ(commands_with("screencap").size(), 1u) << "no network wait and no popup check";
        EXPECT_EQ(sink.lines().back().rfind(c.line, 0), 0u) << sink.dump();
    }
}

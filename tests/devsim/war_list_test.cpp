// The simulated emulator's live Alliance War list: the schedule of rallies,
// timers, scrolling, join and march taps and what they record; the rows it
// draws, judged by the bot's real rally filter; and the record as a device
// client sees it through the adb server.
#include "war_list.h"

#include "core/monsters.h"
#include "devsim.h"
#include "managers/rally_filter.h"
#include "support/adb_fixture.h"
#include "support/rally_screens.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <iostream>

namespace {

using devsim::WarEvent;
using devsim::WarList;
using nlohmann::json;
using talmyr::testing::TempDir;

std::vector<std::string> texts(const std::vector<WarEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
}

// "war" has a scrolling list from y 170, 1110 high; "select" has none.
const devsim::Screen* find_screen(const std::string& name) {
    static const devsim::Screen war = [] {
        devsim::Screen s;
        s.list = devsim::ScrollList{};
        s.list->region = {0, 170, 720, 1110};
        return s;
    }();
    static const devsim::Screen select;
    return name == "war" ? &war : name == "select" ? &select : nullptr;
}

// A list on "war" (rows 400 apart, first join top at 500)
// with a 150 x 56 join button and the given rallies.
WarList make_list(const json& rallies) {
    json j = {{"screen", "war"},
              {"join_to", "select"},
              {"march", {{"screen", "select"}, {"region", {500, 1150, 200, 80}}}},
              {"rallies", rallies}};
    WarList w;
    std::string error;
    auto load = [](const std::string& name, cv::Mat* img) {
        *img = name == "join_btn" ? cv::Mat(56, 150, CV_8UC3, cv::Scalar(0, 200, 0)) : cv::Mat(32, 220, CV_8UC3);
        return true;
    };
    EXPECT_TRUE(devsim::parse_war_list(j, load, find_screen, &w, &error)) << error;
    return w;
}

json rally(int id, int at_ms, const std::string& timer) { return {{"id", id}, {"at_ms", at_ms}, {"timer", timer}}; }

TEST(WarList, RalliesAppearOnScheduleAtTheBottomAndLeaveWhenTheirTimerRunsOut) {
    WarList w = make_list({rally(2, 5000, "00:01:00"), rally(1, 0, "00:00:10"), rally(3, 5000, "00:04:00")});
    struct Step {
        double t_ms;
        std::vector<std::string> events;
        std::vector<int> tops;  // join tops of the visible rows, top down
    };
    const Step steps[] = {
        {0, {"appear 1"}, {500}},
        {4999, {}, {500}},
        // Two at the same moment keep the file's order, below the first.
        {5000, {"appear 2", "appear 3"}, {500, 900}},
        // 10 s after it appeared rally 1 launches; the rows below move up.
        {10000, {"leave 1 launched"}, {500, 900}},
        {65000, {"leave 2 launched"}, {500}},
    };
    for (const auto& s : steps) {
        std::vector<WarEvent> events;
        w.advance(s.t_ms, &events);
        EXPECT_EQ(texts(events), s.events) << "at " << s.t_ms;
        std::vector<int> tops;
        for (const auto& r : w.visible_rows(0)) tops.push_back(r.join_top);
        EXPECT_EQ(tops, s.tops) << "at " << s.t_ms;
    }
    // Scheduled moments, not the moment the list was looked at.
    std::vector<WarEvent> events;
    WarList late = make_list(json::array({rally(1, 1000, "00:00:02")}));
    late.advance(9000, &events);
    EXPECT_EQ(events, (std::vector<WarEvent>{{1000, "appear 1"}, {3000, "leave 1 launched"}}));
}

TEST(WarList, TimersCountDownInWholeSeconds) {
    WarList w = make_list(json::array({rally(1, 2000, "00:04:30")}));
    std::vector<WarEvent> events;
    w.advance(2000, &events);
    EXPECT_EQ(w.timer_left(1, 2000), 270);
    EXPECT_EQ(w.timer_left(1, 2999), 270);
    EXPECT_EQ(w.timer_left(1, 3000), 269);
    EXPECT_EQ(w.timer_left(1, 62000), 210);
    EXPECT_EQ(w.timer_left(7, 3000), std::nullopt);
    EXPECT_EQ(devsim::format_timer(270), "00:04:30");
    EXPECT_EQ(devsim::format_timer(3 * 3600 + 5), "03:00:05");
    EXPECT_EQ(devsim::parse_timer("04:30"), 270);
    EXPECT_EQ(devsim::parse_timer("01:00:00"), 3600);
    for (const char* bad : {"", "4", "1:60", "1::2", "a:00", "00:00:60", "123:00"})
        EXPECT_EQ(devsim::parse_timer(bad), std::nullopt) << bad;
}

TEST(WarList, TheRowsAreTheContentOfTheScreensList) {
    json rs = json::array();
    for (int i = 1; i <= 5; ++i) rs.push_back(rally(i, 0, "00:05:00"));
    WarList w = make_list(rs);
    std::vector<WarEvent> events;
    w.advance(0, &events);
    // 5 rows: 330 + 4 * 400 + 56 + 20 + 40.
    EXPECT_EQ(w.content_height(), 2046);
    struct Case {
        int offset;
        std::vector<int> ids;
        int first_top;
    };
    // A button at the region's top edge still shows; one scrolled above it does not.
    for (const Case& c : {Case{0, {1, 2}, 500}, Case{785, {2, 3, 4}, 115}, Case{786, {3, 4}, 514}, Case{936, {3, 4, 5}, 364}}) {
        auto rows = w.visible_rows(c.offset);
        std::vector<int> ids;
        for (const auto& r : rows) ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids) << "offset " << c.offset;
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].join_top, c.first_top) << "offset " << c.offset;
    }
    // Each row is drawn around its button: 5 join buttons at content y 330 + 400 i.
    std::vector<int> buttons;
    for (const auto& e : w.elements(0))
        if (e.kind == devsim::Element::Kind::Image && e.image.data == w.join_image.data) buttons.push_back(e.box.y);
    EXPECT_EQ(buttons, (std::vector<int>{330, 730, 1130, 1530, 1930}));
}

TEST(WarList, AJoinTapSelectsTheRowAndItsMarchTakesItOffTheList) {
    WarList w = make_list({rally(1, 0, "00:05:00"), rally(2, 0, "00:05:00")});
    std::vector<WarEvent> events;
    w.advance(0, &events);
    events.clear();
    // Beside the buttons, and on the other screen, nothing is taken.
    EXPECT_FALSE(w.tap("war", 400, 520, 0, 100, &events));
    EXPECT_FALSE(w.tap("select", 600, 920, 0, 100, &events));
    EXPECT_FALSE(w.tap("war", 600, 920, 400, 100, &events));  // scrolled away: rally 2 is higher up
    auto t = w.tap("war", 600, 920, 0, 100, &events);  // rally 2's button (540..690 x 900..956)
    ASSERT_TRUE(t);
    EXPECT_EQ(t->to, "select");
    EXPECT_EQ(w.selected(), 2);
    // The march button answers with the screen's own rules: no transition here.
    EXPECT_FALSE(w.tap("select", 600, 1190, 0, 2500, &events));
    EXPECT_EQ(texts(events), (std::vector<std::string>{"join 2", "march 2", "leave 2 joined"}));
    EXPECT_EQ(w.state(2), "joined");
    EXPECT_EQ(w.state(1), "listed");
    EXPECT_EQ(w.selected(), std::nullopt);
    events.clear();
    w.tap("select", 600, 1190, 0, 2600, &events);
    EXPECT_EQ(texts(events), (std::vector<std::string>{"march 0"}));
    // The view is reported once per change.
    events.clear();
    w.viewed(0, 2700, &events);
    w.viewed(0, 2800, &events);
    w.viewed(20, 2900, &events);
    EXPECT_EQ(texts(events), (std::vector<std::string>{"view 0 1:500", "view 20 1:480"}));
}

TEST(WarList, AJoinedRallyLeavesAfterTheSetDelayUnlessItLaunchesFirst) {
    WarList w = make_list({rally(1, 0, "00:00:05"), rally(2, 0, "00:05:00")});
    w.leave_after_march_ms = 3000;
    std::vector<WarEvent> events;
    w.advance(0, &events);
    events.clear();
    w.tap("war", 600, 520, 0, 1000, &events);
    w.tap("select", 600, 1190, 0, 4000, &events);
    w.tap("war", 600, 920, 0, 4100, &events);
    w.tap("select", 600, 1190, 0, 4200, &events);
    w.advance(8000, &events);
    EXPECT_EQ(texts(events), (std::vector<std::string>{"join 1", "march 1", "join 2", "march 2", "leave 1 launched",
                                                       "leave 2 joined"}));
    EXPECT_EQ(events.back().t_ms, 7200);
}

TEST(WarList, BadListsFailWithAMessage) {
    auto load = [](const std::string& name, cv::Mat* img) {
        *img = cv::Mat(56, 150, CV_8UC3);
        return name != "missing";
    };
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"({"join_to": "select", "rallies": []})", "missing \"screen\""},
        {R"({"screen": "nowhere", "join_to": "select", "rallies": []})", "no screen \"nowhere\""},
        {R"({"screen": "war", "join_to": "select"})", "\"rallies\" must be a list"},
        {R"({"screen": "war", "join_to": "select", "rallies": [{"timer": "00:01:00"}]})", "whole-number \"id\""},
        {R"({"screen": "war", "join_to": "select", "rallies": [{"id": 1, "timer": "1:00"}, {"id": 1, "timer": "1:00"}]})",
         "rally 1: ids are positive and unique"},
        {R"({"screen": "war", "join_to": "select", "rallies": [{"id": 2, "timer": "soon"}]})", "rally 2: \"timer\""},
        {R"({"screen": "war", "join_to": "select", "rallies": [{"id": 3}]})", "rally 3: missing \"timer\""},
        {R"({"screen": "war", "join_to": "select", "march": {"screen": "war"}, "rallies": []})", "\"march\" is"},
        {R"({"screen": "select", "join_to": "war", "rallies": []})", "screen \"select\" needs a \"list\""},
    };
    for (const auto& c : cases) {
        WarList w;
        std::string error;
        EXPECT_FALSE(devsim::parse_war_list(json::parse(c.json), load, find_screen, &w, &error)) << c.json;
        EXPECT_THAT(error, ::testing::HasSubstr(c.message)) << c.json;
    }
    WarList w;
    std::string error;
    EXPECT_FALSE(devsim::parse_war_list(
        json::parse(R"({"screen": "war", "join_to": "select", "rallies": [{"id": 1, "timer": "1:00", "portrait": "missing"}]})"),
        load, find_screen, &w, &error));
}

// ---- the rows as the bot sees them ----

const std::vector<std::string>& kEventMonsters = talmyr::event_monster_ids();
const std::vector<std::string> kPortraits = {"monster_golem", "monster_hydra", "monster_lava_turtle", "monster_ymir",
                                             "monster_boss_3"};

class WarListRows : public ::testing::Test {
protected:
    void SetUp() override {
        vision = talmyr::testing_rally::make_vision(tmp.path() / "bot");
        std::filesystem::create_directories(tmp.path() / "templates");
        for (auto& [name, image] : talmyr::testing_rally::rally_templates(kPortraits)) {
            vision->templates.insert_or_replace(name, image);
            cv::imwrite((tmp.path() / "templates" / (name + ".png")).string(), image);
        }
        for (const auto& id : kEventMonsters) settings.monster_filters[id] = true;
        settings.monster_filters_skip_lvl4["golem"] = true;
        settings.monster_filters_skip_lvl3["hydra"] = true;
        settings.monster_filters_skip_lvl3["lava_turtle"] = true;
        settings.monster_filters["ymir"] = false;
    }

    // The emulator's picture of the list, as the bot's client scales it.
    cv::Mat screen_with(const json& rallies) {
        json j = {{"templates_dir", (tmp.path() / "templates").string()},
                  {"start_screen", "war"},
                  {"screens",
                   {{"war", {{"background", "#303e36"}, {"list", {{"region", {0, 170, 720, 1110}}}}}},
                    {"select", json::object()}}},
                  {"war_list", {{"screen", "war"}, {"join_to", "select"}, {"rallies", rallies}}}};
        std::string error;
        EXPECT_TRUE(emu.load_scenario(j, &error)) << error;
        return bot_view();
    }

    cv::Mat bot_view() const {
        cv::Mat ref;
        cv::resize(emu.render_current(), ref, cv::Size(720, 1280), 0, 0, cv::INTER_LINEAR);
        return ref;
    }

    // The decision on the row whose join button lies nearest to `top`, and the lines it logged.
    bool decide(const cv::Mat& screen, int top, std::vector<std::string>* lines) {
        auto find_joins = [this](const cv::Mat& s) { return vision->find_all_templates(s, "join_btn", 0.8); };
        talmyr::RallyFilterContext ctx{*vision, settings, kEventMonsters,
                                       [lines](const std::string& l) { lines->push_back(l); }, find_joins};
        ctx.debug_folder = tmp.path() / "test_output";
        for (const auto& m : find_joins(screen))
            if (std::abs(m.top - top) <= 3 && std::abs(m.left - 540) <= 3) return talmyr::should_skip_rally(ctx, screen, m);
        ADD_FAILURE() << "no join button near y " << top;
        return false;
    }

    TempDir tmp{"devsim_war_rows"};
    devsim::Emulator emu;
    std::unique_ptr<talmyr::Vision> vision;
    talmyr::BotSettings settings;
};

// Each kind of row the list draws gets the verdict the scenario means it to
// get: monster, level from text, grade word or power, late mark, ghost timer.
TEST_F(WarListRows, TheRealFilterJudgesTheRowsAsMeant) {
    struct Case {
        json rally;
        bool skip;
        const char* reason;  // part of the last decision line
    };
    const Case cases[] = {
        {{{"portrait", "monster_golem"}, {"lines", {"Golem Lv.2", "Rallying 22.3M"}}, {"timer", "00:04:30"}},
         false,
         "Decision for Rally: JOIN [Timer is valid: 00:04:30. Joining!]"},
        {{{"portrait", "monster_golem"}, {"lines", {"Golem Lv.4"}}, {"timer", "00:03:00"}},
         true,
         "SKIP [Level 4 is selected for skipping"},
        {{{"portrait", "monster_hydra"}, {"lines", {"Senior Hydra"}}, {"timer", "00:02:00"}},
         true,
         "SKIP [Level 3 is selected for skipping"},
        {{{"portrait", "monster_lava_turtle"}, {"lines", {"Lava Turtle", "Rallying 74.5M"}}, {"timer", "00:02:00"}},
         true,
         "SKIP [Level 3 is selected for skipping"},
        {{{"portrait", "monster_ymir"}, {"lines", {"Ymir Lv.1"}}, {"timer", "00:02:00"}},
         true,
         "Ymir (Conf: "},
        {{{"portrait", "monster_boss_3"}, {"lines", {"Boss"}}, {"timer", "00:01:10"}, {"late", true}},
         true,
         "late rally red timer"},
        {{{"portrait", "monster_boss_3"}, {"lines", {"Boss"}}, {"timer", "00:25:00"}},
         true,
         "SKIP [Ghost rally detected: timer is 00:25:00 (exceeds 5 minutes limit).]"},
    };
    for (const auto& c : cases) {
        json r = c.rally;
        r["id"] = 1;
        cv::Mat screen = screen_with(json::array({r}));
        std::vector<std::string> lines;
        EXPECT_EQ(decide(screen, 170 + 330, &lines), c.skip) << r.dump();
        EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(c.reason))) << r.dump();
        if (::testing::Test::HasFailure())
            for (const auto& l : lines) std::cout << "  | " << l << "\n";
    }
}

// A full screen of rows: every join button is found where the list put it,
// and a row whose card is scrolled half out is cut off, not misread.
TEST_F(WarListRows, RowsArePlacedAndCutAtTheListsEdges) {
    json rs = json::array();
    for (int i = 1; i <= 4; ++i)
        rs.push_back({{"id", i}, {"portrait", "monster_boss_3"}, {"lines", {"Boss"}}, {"timer", "00:03:00"}});
    screen_with(rs);
    struct Case {
        int offset;
        std::vector<int> tops;
    };
    for (const Case& c : {Case{0, {500, 900}}, Case{300, {200, 600, 1000}}}) {
        emu.set_list_offset("war", c.offset);
        std::vector<int> listed;
        for (const auto& r : emu.war_rows()) listed.push_back(r.join_top);
        EXPECT_EQ(listed, c.tops) << "offset " << c.offset;
        std::vector<int> found;
        for (const auto& m : vision->find_all_templates(bot_view(), "join_btn", 0.8)) found.push_back(m.top);
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found.size(), c.tops.size()) << "offset " << c.offset;
        for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.tops[i], 2) << "offset " << c.offset;
    }
    // At offset 300 the top row's header lies above the list.
    std::vector<std::string> top_lines, middle_lines;
    EXPECT_TRUE(decide(bot_view(), 200, &top_lines));
    EXPECT_THAT(top_lines, ::testing::Contains(::testing::HasSubstr("Rally header is partially cut off")));
    EXPECT_FALSE(decide(bot_view(), 600, &middle_lines));
    EXPECT_THAT(middle_lines, ::testing::Contains(::testing::HasSubstr("Timer is valid")));
}

// ---- through the adb server ----

class WarListDevice : public talmyr::testing::DeviceTest {};

// What a client does (screenshots, swipes, taps in device pixels) ends up in
// the record as the list's own events, in order, stamped like commands.
TEST_F(WarListDevice, TapsSwipesAndScreenshotsAreRecordedAsWarEvents) {
    TempDir tmp{"devsim_war_device"};
    std::filesystem::create_directories(tmp / "templates");
    for (auto& [name, image] : talmyr::testing_rally::rally_templates({}))
        cv::imwrite((tmp / "templates" / (name + ".png")).string(), image);
    json rs = json::array();
    for (int i = 1; i <= 3; ++i) rs.push_back({{"id", i}, {"lines", {"Boss"}}, {"timer", "00:03:00"}});
    json j = {{"templates_dir", (tmp / "templates").string()},
              {"start_screen", "war"},
              {"screens",
               {{"war", {{"list", {{"region", {0, 170, 720, 1110}}}}}},
                {"select", {{"taps", json::array({{{"region", {500, 1150, 200, 80}}, {"to", "war"}}})}, {"back", "war"}}}}},
              {"war_list",
               {{"screen", "war"},
                {"join_to", "select"},
                {"march", {{"screen", "select"}, {"region", {500, 1150, 200, 80}}}},
                {"rallies", rs}}}};
    std::string error;
    ASSERT_TRUE(emu->load_scenario(j, &error)) << error;
    auto shell = [&](const std::vector<std::string>& args) {
        std::vector<std::string> a = {"shell"};
        a.insert(a.end(), args.begin(), args.end());
        ASSERT_EQ(adb_device(a).exit_code, 0);
    };
    ASSERT_EQ(adb_device({"exec-out", "screencap", "-p"}).exit_code, 0);
    // The finger up by 600 reference px (900 device px) scrolls to the list's
    // end, 136 px down (3 rows: 330 + 2 * 400 + 56 + 20 + 40 = 1246 high, 1110 shown).
    shell({"input", "swipe", "540", "1500", "540", "600", "300"});
    ASSERT_EQ(adb_device({"exec-out", "screencap", "-p"}).exit_code, 0);
    // Rally 3's button is now at reference y 1300 - 136 = 1164: tap device (915, 1770).
    shell({"input", "tap", "915", "1770"});
    EXPECT_EQ(emu->current_screen(), "select");
    shell({"input", "tap", "900", "1780"});  // the march button
    EXPECT_EQ(emu->current_screen(), "war");
    std::vector<std::string> war;
    double last = 0;
    for (const auto& c : emu->commands()) {
        if (c.service != "war") continue;
        war.push_back(c.command);
        EXPECT_GE(c.time, last) << c.command;
        last = c.time;
    }
    EXPECT_EQ(war, (std::vector<std::string>{"appear 1", "appear 2", "appear 3", "view 0 1:500 2:900",
                                             "view 136 1:364 2:764 3:1164", "join 3", "march 3", "leave 3 joined"}));
    std::vector<int> ids;
    for (const auto& r : emu->war_rows()) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

}  // namespace

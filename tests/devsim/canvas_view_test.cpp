// A canvas screen's view as variables: the distance read-out and the button
// that is shown, and taken, only while the view is away from its start.
#include "canvas_view.h"
#include "scenario.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace talmyr::testing {
namespace {

using nlohmann::json;

const cv::Vec3b kRed(0, 0, 255), kGrey(50, 50, 50);

// A map whose view starts at (1000, 1000); while it is away a red button at
// the bottom brings it back, and a read-out above the button says how far.
json away_scenario() {
    return json::parse(R"({
      "start_screen": "map",
      "screens": {
        "map": {
          "canvas": {"width": 3000, "height": 3000, "background": "#323232", "start": [1000, 1000],
                     "px_per_km": 50},
          "elements": [{"rect": [300, 1100, 120, 60], "color": "#ff0000", "when": {"view_away": "yes"}},
                       {"text": "${view_km} km", "x": 300, "y": 1080, "when": {"view_away": "yes"}}],
          "taps": [{"region": [300, 1100, 120, 60], "when": {"view_away": "yes"}, "action": "recenter"},
                   {"region": [300, 1100, 120, 60], "to": "menu"}]
        },
        "menu": {"background": "#000000", "back": "map",
                 "taps": [{"action": "recenter", "to": "map"}]}
      }})");
}

TEST(CanvasView, TheViewsDistanceAndTextsWithVariables) {
    TempDir dir("devsim_view");
    devsim::Scenario sc;
    std::string err;
    ASSERT_TRUE(devsim::parse_scenario(away_scenario(), dir.path(), &sc, &err)) << err;
    const devsim::Screen& map = sc.screens.at("map");
    struct Case {
        cv::Point camera;
        const char* away;
        const char* km;
    } cases[] = {
        {{1000, 1000}, "", "0.0"},
        {{1000, 104}, "yes", "17.9"},   // 896 px up at 50 px per km
        {{1300, 600}, "yes", "10.0"},   // 300 right, 400 up: 500 px
        {{1001, 1000}, "yes", "0.0"},   // one pixel off is away
    };
    for (const auto& c : cases) {
        devsim::Vars v = devsim::with_view_vars(map, c.camera, {{"keep", "1"}});
        EXPECT_EQ(v["view_away"], c.away) << c.camera;
        EXPECT_EQ(v["view_km"], c.km) << c.camera;
        EXPECT_EQ(v["keep"], "1") << "the scenario's own variables stay";
    }
    EXPECT_EQ(devsim::with_view_vars(sc.screens.at("menu"), {5, 5}, {}).size(), 0u) << "no canvas, no view";

    const devsim::Vars vars = {{"a", "12"}, {"b", "x"}};
    EXPECT_EQ(devsim::expand_vars("${a} km, ${b}${b}", vars), "12 km, xx");
    EXPECT_EQ(devsim::expand_vars("${none}|${a", vars), "|${a");
    EXPECT_EQ(devsim::expand_vars("$a {a} $", vars), "$a {a} $");

    for (const char* bad : {R"({"screens": {"a": {"canvas": {"width": 800, "height": 800, "px_per_km": 0}}}})",
                            R"({"screens": {"a": {"canvas": {"width": 800, "height": 800, "px_per_km": "x"}}}})"}) {
        devsim::Scenario s;
        EXPECT_FALSE(devsim::parse_scenario(json::parse(bad), dir.path(), &s, &err)) << bad;
        EXPECT_NE(err.find("\"px_per_km\" is 1 to 1e6"), std::string::npos) << err;
    }
}

class CanvasViewDevice : public DeviceTest {
protected:
    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o = DeviceTest::emulator_options();
        o.width = 720;
        o.height = 1280;
        return o;
    }
    void input(const std::vector<std::string>& args) {
        std::vector<std::string> cmd = {"shell", "input"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        ProcessResult r = adb_device(cmd);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    cv::Vec3b pixel(int x, int y) { return emu->render_current().at<cv::Vec3b>(y, x); }
};

TEST_F(CanvasViewDevice, TheButtonShowsAndTakesTapsOnlyWhileTheViewIsAway) {
    std::string err;
    ASSERT_TRUE(emu->load_scenario(away_scenario(), &err)) << err;
    EXPECT_EQ(pixel(360, 1130), kGrey) << "at the start no button";
    cv::Mat before = emu->render_current().clone();
    input({"swipe", "360", "200", "360", "1096", "500"});  // the finger drags 896 down: the view moves up
    EXPECT_EQ(emu->camera(), cv::Point(1000, 104));
    EXPECT_EQ(pixel(360, 1130), kRed);
    cv::Mat text_band = emu->render_current()(cv::Rect(300, 1050, 200, 40));
    EXPECT_GT(cv::countNonZero(text_band.reshape(1) > 200), 20) << "the read-out is drawn";
    input({"tap", "360", "1130"});
    EXPECT_EQ(emu->camera(), cv::Point(1000, 1000)) << "back to the start";
    EXPECT_EQ(emu->current_screen(), "map");
    EXPECT_EQ(cv::norm(before, emu->render_current(), cv::NORM_INF), 0.0) << "and the button and read-out are gone";
    // At the start the next rule takes the tap.
    input({"tap", "360", "1130"});
    EXPECT_EQ(emu->current_screen(), "menu");
    // Away again, through the menu's Back the view is kept; its tap shows the start.
    input({"keyevent", "4"});
    emu->set_camera({1500, 1500});
    input({"tap", "360", "1130"});
    input({"keyevent", "4"});
    EXPECT_EQ(emu->camera(), cv::Point(1000, 1000)) << "the red button recentred";
    emu->set_camera({1500, 1500});
    emu->go_to_screen("menu");
    input({"keyevent", "4"});
    EXPECT_EQ(emu->camera(), cv::Point(1500, 1500)) << "Back keeps the view";
    emu->go_to_screen("menu");
    input({"tap", "10", "10"});
    EXPECT_EQ(emu->current_screen(), "map");
    EXPECT_EQ(emu->camera(), cv::Point(1000, 1000)) << "recenter with \"to\" shows that screen's start";
}

}  // namespace
}  // namespace talmyr::testing

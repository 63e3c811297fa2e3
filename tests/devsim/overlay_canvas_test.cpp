// Overlays drawn over the game's screens, canvas screens larger than the
// display, and the emulator's own clock.
#include "scenario.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace talmyr::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const cv::Vec3b kRed(0, 0, 255), kGreen(0, 255, 0), kBlue(255, 0, 0), kGrey(50, 50, 50);

// A 2000 x 3000 canvas: grey, with a red square at (1000, 1500) and a green
// one at its top-left corner. The view starts at (640, 860).
json canvas_scenario() {
    return json::parse(R"({
      "start_screen": "map",
      "screens": {
        "map": {
          "canvas": {"width": 2000, "height": 3000, "background": "#323232", "start": [640, 860],
                     "elements": [{"rect": [1000, 1500, 100, 100], "color": "#ff0000"},
                                  {"rect": [0, 0, 50, 50], "color": "#00ff00"}],
                     "taps": [{"region": [1000, 1500, 100, 100], "to": "keep"}]},
          "elements": [{"rect": [0, 1200, 720, 80], "color": "#0000ff"}],
          "taps": [{"region": [0, 1200, 720, 80], "to": "menu"}],
          "swipes": [{"direction": "down", "region": [0, 0, 720, 60], "to": "menu"}]
        },
        "keep": {"background": "#ffffff", "back": "map"},
        "menu": {"background": "#000000", "back": "map"}
      }})");
}

TEST(ScenarioCanvas, BadCanvasesAndOverlaysFailWithAMessage) {
    TempDir dir("devsim_canvas");
    struct Case {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"screens": {"a": {"canvas": {"width": 100}}}})", "screen \"a\" canvas: missing \"height\""},
        {R"({"screens": {"a": {"canvas": {"width": 0, "height": 10}}}})", "canvas size out of range"},
        {R"({"screens": {"a": {"canvas": {"width": 16000, "height": 16000}}}})", "canvas size out of range"},
        {R"({"screens": {"a": {"canvas": {"width": 800, "height": 800, "start": [1]}}}})", "\"start\" is [x, y]"},
        {R"({"screens": {"a": {"canvas": {"width": 800, "height": 800, "taps": [{"to": "b"}]}}}})",
         "screen \"a\" canvas: leads to unknown screen \"b\""},
        {R"({"screens": {"a": {"taps": [{"action": "hide"}]}}})", "only an overlay's input"},
        {R"({"screens": {"a": {"canvas": {"width": 800, "height": 800, "elements": [{"rect": [0, 0, 5, 5], "when": {"v": "1"}}]}}}})",
         "canvas elements cannot have \"when\""},
        {R"({"screens": {"a": {}}, "overlays": [{"elements": []}]})", "needs a \"name\""},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x"}, {"name": "x"}]})", "two overlays are called \"x\""},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "shown": [[500, 100]]}]})", "0 <= from_ms < until_ms"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "shown": "sometimes"}]})", "\"shown\" is \"always\""},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "blocks_input": 1}]})", "is true or false"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "taps": [{"to": "nowhere"}]}]})",
         "overlay \"x\": leads to unknown screen \"nowhere\""},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "until_screenshots": 0}]})", "from 1 to 100000"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "until_screenshots": 2.5}]})", "from 1 to 100000"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "follows": "y"}]})", "follows \"y\", which is no overlay"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "follows": "x"}]})", "in a circle"},
        {R"({"screens": {"a": {}}, "overlays": [{"name": "x", "follows": "y"}, {"name": "y", "follows": "z"},
                                                 {"name": "z", "follows": "y"}]})", "in a circle"},
    };
    for (const Case& c : cases) {
        devsim::Scenario sc;
        std::string err;
        EXPECT_FALSE(devsim::parse_scenario(json::parse(c.json), dir.path(), &sc, &err)) << c.json;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.json << " gave: " << err;
    }
}

TEST(ScenarioCanvas, TheViewShowsItsPartOfTheCanvasAndStaysInside) {
    devsim::Scenario sc;
    std::string err;
    TempDir dir("devsim_canvas");
    ASSERT_TRUE(devsim::parse_scenario(canvas_scenario(), dir.path(), &sc, &err)) << err;
    const devsim::Screen& map = sc.screens.at("map");
    ASSERT_TRUE(map.canvas);
    const devsim::Canvas& c = *map.canvas;
    EXPECT_EQ(c.start, cv::Point(640, 860));

    // The red square at canvas (1000, 1500) is at screen (360, 640) from the
    // start view, drawn at 1.5 times on a 1080 x 1920 device; the fixed bar
    // stays at the bottom.
    cv::Mat img = devsim::render_screen(map, {1080, 1920}, {}, 0, c.start);
    EXPECT_EQ(img.at<cv::Vec3b>(640 * 3 / 2 + 10, 360 * 3 / 2 + 10), kRed);
    EXPECT_EQ(img.at<cv::Vec3b>(640 * 3 / 2 - 10, 360 * 3 / 2 - 10), kGrey);
    EXPECT_EQ(img.at<cv::Vec3b>(1250 * 3 / 2, 100), kBlue);
    img = devsim::render_screen(map, {720, 1280}, {}, 0, {0, 0});
    EXPECT_EQ(img.at<cv::Vec3b>(10, 10), kGreen);

    cv::Size ref(720, 1280);
    struct Pan {
        cv::Point from;
        double dx, dy;
        cv::Point to;
    } pans[] = {
        {{640, 860}, -432, 0, {1072, 860}},    // finger left: the view moves right
        {{640, 860}, 0, -768, {640, 1628}},    // finger up: the view moves down
        {{640, 860}, 432, 768, {208, 92}},
        {{1072, 860}, -432, 0, {1280, 860}},   // stops at the right edge (2000 - 720)
        {{208, 92}, 432, 768, {0, 0}},         // and at the top-left corner
        {{640, 1628}, 0, -768, {640, 1720}},   // and at the bottom (3000 - 1280)
    };
    for (const Pan& p : pans)
        EXPECT_EQ(devsim::pan_camera(c, p.from, p.dx, p.dy, ref), p.to) << p.dx << "," << p.dy;

    const devsim::Transition* t = devsim::canvas_tap_target(c, c.start, 380, 660);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->to, "keep");
    EXPECT_EQ(devsim::canvas_tap_target(c, {0, 0}, 380, 660), nullptr);
}

// The emulator on a driven clock: its timers and overlay schedules follow
// that clock, and its records carry its time.
class OverlayDeviceTest : public DeviceTest {
protected:
    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o = DeviceTest::emulator_options();
        o.width = 720;
        o.height = 1280;
        o.clock = clock;
        return o;
    }
    void input(const std::vector<std::string>& args) {
        std::vector<std::string> cmd = {"shell", "input"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        ProcessResult r = adb_device(cmd);
        ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    cv::Vec3b pixel(int x, int y) { return emu->render_current().at<cv::Vec3b>(y, x); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1.8e9);
};

TEST_F(OverlayDeviceTest, OverlaysComeAndGoOnTheirScheduleAndTakeTheInput) {
    std::string err;
    ASSERT_TRUE(emu->load_scenario(json::parse(R"({
      "start_screen": "city",
      "screens": {
        "city": {"background": "#0000ff", "taps": [{"to": "world"}], "back": "world",
                 "after_ms": 600000, "after": "world"},
        "world": {"background": "#00ff00", "taps": [{"to": "city"}], "back": "city"}
      },
      "overlays": [
        {"name": "offline", "shown": [[10000, 20000], [60000, null]], "clears_on_game_stop": true,
         "elements": [{"rect": [0, 0, 720, 100], "color": "#ff0000"}]},
        {"name": "conflict", "elements": [{"rect": [200, 600, 320, 100], "color": "#ffffff"}],
         "taps": [{"region": [200, 600, 320, 100], "action": "restart"}]},
        {"name": "banner", "shown": "always", "blocks_input": false,
         "elements": [{"rect": [0, 1200, 720, 80], "color": "#000000"}],
         "taps": [{"region": [0, 1200, 720, 80], "action": "hide"}]}
      ]})"), &err)) << err;
    EXPECT_TRUE(emu->overlay_shown("banner"));
    EXPECT_FALSE(emu->overlay_shown("offline"));
    EXPECT_EQ(pixel(10, 10), cv::Vec3b(255, 0, 0));

    clock->advance(10);  // offline from 10 s to 20 s
    EXPECT_TRUE(emu->overlay_shown("offline"));
    EXPECT_EQ(pixel(10, 10), kRed);
    input({"tap", "300", "300"});  // taken by the overlay
    input({"keyevent", "4"});
    input({"swipe", "100", "900", "600", "900", "200"});
    EXPECT_EQ(emu->current_screen(), "city");
    clock->advance(10);
    EXPECT_FALSE(emu->overlay_shown("offline"));
    input({"tap", "300", "300"});
    EXPECT_EQ(emu->current_screen(), "world");

    // An overlay that does not block passes what it does not take; its own
    // tap hides it for good.
    input({"tap", "300", "300"});
    EXPECT_EQ(emu->current_screen(), "city");
    input({"tap", "300", "1240"});
    EXPECT_FALSE(emu->overlay_shown("banner"));
    EXPECT_EQ(emu->current_screen(), "city");

    // Back for good at 60 s, until the game stops.
    clock->advance(40);
    EXPECT_TRUE(emu->overlay_shown("offline"));
    ASSERT_EQ(adb_device({"shell", "am", "force-stop", "com.zorvindel.talmyr"}).exit_code, 0);
    EXPECT_FALSE(emu->overlay_shown("offline")) << "not drawn while the game is not in front";
    ASSERT_EQ(adb_device({"shell", "monkey", "-p", "com.zorvindel.talmyr", "1"}).exit_code, 0);
    EXPECT_FALSE(emu->overlay_shown("offline"));
    EXPECT_EQ(pixel(10, 10), cv::Vec3b(255, 0, 0));

    // Shown on request; its button restarts the game at its start screen.
    emu->set_overlay("conflict", true);
    input({"tap", "300", "300"});
    EXPECT_EQ(emu->current_screen(), "city");
    emu->go_to_screen("world");
    input({"tap", "360", "650"});
    EXPECT_EQ(emu->current_screen(), "city");
    EXPECT_TRUE(emu->game_running());
    EXPECT_TRUE(emu->overlay_shown("conflict")) << "a restart clears only what is marked so";
    emu->set_overlay("conflict", false);

    // Screen timers run on the same clock.
    EXPECT_EQ(emu->current_screen(), "city");
    clock->advance(599);
    EXPECT_EQ(emu->current_screen(), "city");
    clock->advance(1);
    EXPECT_EQ(emu->current_screen(), "world");

    // Records carry the emulator's time.
    emu->clear_commands();
    double before = clock->now();
    input({"keyevent", "4"});
    auto cmds = emu->commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].time, before);
}

// An overlay's swipe rules come before the screen's list: here an invisible
// overlay that crashes the game at the first upward swipe after 5 s, once.
TEST_F(OverlayDeviceTest, AnOverlaysSwipeRulesTakeTheSwipeFirst) {
    std::string err;
    ASSERT_TRUE(emu->load_scenario(json::parse(R"({
      "start_screen": "war",
      "screens": {
        "war": {"list": {"region": [0, 100, 720, 1000], "height": 3000}, "taps": [{"to": "other"}]},
        "other": {"back": "war"}
      },
      "overlays": [
        {"name": "crash", "shown": [[5000, null]], "blocks_input": false, "clears_on_game_stop": true,
         "swipes": [{"direction": "up", "action": "game_stop"}]}
      ]})"), &err)) << err;
    input({"swipe", "360", "900", "360", "500", "200"});
    EXPECT_EQ(emu->list_offset("war"), 400);
    clock->advance(5);
    input({"swipe", "360", "500", "360", "700", "200"});  // down: not the overlay's
    EXPECT_EQ(emu->list_offset("war"), 200);
    input({"swipe", "360", "900", "360", "500", "200"});
    EXPECT_FALSE(emu->game_running());
    EXPECT_EQ(emu->list_offset("war"), 200);
    ASSERT_EQ(adb_device({"shell", "monkey", "-p", "com.zorvindel.talmyr", "1"}).exit_code, 0);
    EXPECT_FALSE(emu->overlay_shown("crash"));
    input({"swipe", "360", "900", "360", "500", "200"});
    EXPECT_TRUE(emu->game_running());
    EXPECT_EQ(emu->list_offset("war"), 400);
}

TEST_F(OverlayDeviceTest, SwipesPanTheCanvasAndTapsReachWhatIsUnderTheFinger) {
    std::string err;
    ASSERT_TRUE(emu->load_scenario(canvas_scenario(), &err)) << err;
    EXPECT_EQ(emu->camera(), cv::Point(640, 860));
    // The square starts at screen (360, 640); drag it left by 432 and up by 300.
    input({"swipe", "360", "640", "-72", "640", "400"});
    EXPECT_EQ(emu->camera(), cv::Point(1072, 860));
    input({"swipe", "360", "640", "360", "340", "400"});
    EXPECT_EQ(emu->camera(), cv::Point(1072, 1160));
    EXPECT_EQ(pixel(10, 350), kRed) << "the square's right end, at the left edge";
    EXPECT_EQ(pixel(370, 650), kGrey);
    emu->set_camera({700, 1200});
    EXPECT_EQ(pixel(300 + 10, 300 + 10), kRed);
    // A swipe rule of the screen comes before panning; the fixed bar before the canvas.
    input({"tap", "310", "310"});
    EXPECT_EQ(emu->current_screen(), "keep");
    input({"keyevent", "4"});
    EXPECT_EQ(emu->camera(), cv::Point(700, 1200)) << "the view is kept while away";
    input({"tap", "310", "1250"});
    EXPECT_EQ(emu->current_screen(), "menu");
    input({"keyevent", "4"});
    input({"swipe", "360", "10", "360", "500", "300"});
    EXPECT_EQ(emu->current_screen(), "menu");
    input({"keyevent", "4"});
    EXPECT_EQ(emu->camera(), cv::Point(700, 1200));
    // A fresh start of the game shows the start view again.
    emu->set_game_running(false);
    emu->set_game_running(true);
    EXPECT_EQ(emu->camera(), cv::Point(640, 860));
}

}  // namespace
}  // namespace talmyr::testing

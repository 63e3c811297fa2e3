/*
 * Checks how a JSON scenario turns into screens, pictures and reactions to input. The usual path
 * is parse_scenario, then a Screen from the result, then either pixels read back from
 * render_screen or a question to tap_target, swipe_target or list_scroll. The later tests drive a
 * whole Emulator, which adds the current screen, timers and the app in front. Regions and boxes
 * are written in reference pixels, 720 x 1280 when upright, while pixel checks use device pixels.
 * OpenCV stores colours as blue, green, red, so a JSON colour appears reversed in the expected
 * values.
 */
#include "scenario.h"

#include "devsim.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <thread>

namespace devsim {
namespace {

using nlohmann::json;
using talmyr::testing::TempDir;

// A folder of templates: solid 40 x 20 images by name, one in a subfolder.
struct Templates {
    TempDir dir{"devsim_scenario"};
    Templates() {
        std::filesystem::create_directories(dir / "templates/popups");
        // cv::Mat takes rows before columns, so this image is 40 wide and 20 high, and its colour
        // is pure red. PNG is lossless, which lets the tests compare exact pixel values.
        cv::imwrite((dir / "templates/red_button.png").string(), cv::Mat(20, 40, CV_8UC3, cv::Scalar(0, 0, 255)));
        // Scenarios ask for close_x without its subfolder, so finding it shows that the search
        // goes below templates_dir.
        cv::imwrite((dir / "templates/popups/close_x.png").string(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 255, 0)));
    }
};

// Shared by the rendering, input and file loading tests: a number changed here must be changed in
// their expectations too. It mixes the accepted spellings: a colour is "#rrggbb" or [red, green,
// blue], and back is a screen name or an object with an action.
json two_screens() {
    return json::parse(R"({
      "templates_dir": "templates",
      "start_screen": "city",
      "screens": {
        "city": {
          "background": "#102030",
          "elements": [
            {"template": "red_button", "x": 100, "y": 200},
            {"template": "close_x", "x": 0, "y": 0, "w": 20, "h": 20},
            {"rect": [300, 600, 100, 50], "color": [0, 0, 255]},
            {"text": "Alliance", "x": 50, "y": 1000, "size": 40, "color": "#ffffff", "bold": true}
          ],
          "taps": [{"region": [100, 200, 40, 20], "to": "world"}, {"region": [0, 0, 20, 20], "action": "game_stop"}],
          "swipes": [{"direction": "up", "region": [0, 600, 720, 680], "to": "world"}],
          "back": {"action": "none"}
        },
        "world": {"background": [0, 128, 0], "back": "city", "taps": [{"action": "previous"}]}
      }
    })");
}

// The texts are well-formed JSON, so the rejection has to come from parse_scenario and not from
// json::parse, which would throw. The template folder really exists, so "nope" fails for the
// missing template and not for a missing folder.
TEST(Scenario, BadScenariosFailWithAMessageNamingThePlace) {
    Templates t;
    struct Case {
        const char* json;
        const char* message;
    };
    // The second text is a fragment that the error must contain, so the wording around it is free
    // to change. Where it includes a screen name or an element index, the position in the message
    // is part of what is checked.
    const Case cases[] = {
        {R"([])", "JSON object"},
        {R"({"screens": {}})", "at least one screen"},
        {R"({"screens": {"a": {}}, "start_screen": "b"})", "start_screen \"b\""},
        {R"({"screens": {"a": {"back": "nowhere"}}})", "screen \"a\": leads to unknown screen \"nowhere\""},
        {R"({"screens": {"a": {"taps": [{"region": [0, 0, 10], "to": "a"}]}}})", "[x, y, width, height]"},
        {R"({"screens": {"a": {"taps": [{"action": "explode"}]}}})", "unknown action \"explode\""},
        {R"({"screens": {"a": {"elements": [{"template": "x", "x": 0, "y": 0}]}}})", "without templates_dir"},
        {R"({"templates_dir": "templates", "screens": {"a": {"elements": [{"template": "nope", "x": 0, "y": 0}]}}})",
         "screen \"a\" element 0: template \"nope\" not found"},
        {R"({"screens": {"a": {"elements": [{"image": "missing.png", "x": 0, "y": 0}]}}})", "no image file"},
        {R"({"screens": {"a": {"elements": [{"text": "t", "y": 0}]}}})", "missing \"x\""},
        {R"({"screens": {"a": {"elements": [{"circle": 1}]}}})", "needs \"template\""},
        {R"({"screens": {"a": {"background": "red"}}})", "background is a colour"},
        {R"({"screens": {"a": {"after_ms": 10}}})", "needs \"after\""},
        {R"({"screens": {"a": {"swipes": [{"direction": "sideways", "to": "a"}]}}})", "swipe direction"},
        {R"({"device": {"width": 5, "height": 5}, "screens": {"a": {}}})", "device size"},
        {R"({"vars": {"n": 1}, "screens": {"a": {}}})", "\"vars\" values are texts"},
        {R"({"screens": {"a": {"taps": [{"when": ["x"], "to": "a"}]}}})", "\"when\" is {"},
        {R"({"screens": {"a": {"back": {"set": {"x": true}}}}})", "\"set\" values are texts"},
        {R"({"templates_dir": "templates", "screens": {"a": {"elements": [{"template": "red_button", "x": 0, "y": 0, "grey": 2}]}}})",
         "\"grey\" is true, false or 0 to 1"},
        {R"({"screens": {"a": {"list": {"height": 10}}}})", "screen \"a\": the list needs a \"region\""},
        {R"({"screens": {"a": {"list": {"region": [0, 0, 10, 10], "start": "middle"}}}})", "top or bottom"},
        {R"({"screens": {"a": {"list": {"region": [0, 0, 10, 10], "elements": [{"rect": [0, 0, 1]}]}}}})",
         "screen \"a\" list element 0: a region is"},
        {R"({"screens": {"a": {"list": {"region": [0, 0, 10, 10], "taps": [{"to": "b"}]}}}})",
         "leads to unknown screen \"b\""},
    };
    for (const Case& c : cases) {
        // Created anew for every case, so that a message left by an earlier failure cannot satisfy
        // a later one.
        Scenario sc;
        std::string err;
        EXPECT_FALSE(parse_scenario(json::parse(c.json), t.dir.path(), &sc, &err)) << c.json;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.json << " gave: " << err;
    }
}

TEST(Scenario, ElementsAreScaledFromReferenceToDevicePixels) {
    Templates t;
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(two_screens(), t.dir.path(), &sc, &err)) << err;
    // 1080 x 1920 is 1.5 times the 720 x 1280 reference on both axes, so every reference number in
    // two_screens is multiplied by 1.5 below.
    cv::Mat img = render_screen(sc.screens.at("city"), {1080, 1920});
    ASSERT_EQ(img.size(), cv::Size(1080, 1920));
    // cv::Mat::at takes the row first; the lambda swaps the arguments so that the checks read as
    // x, y.
    auto px = [&](int x, int y) { return img.at<cv::Vec3b>(y, x); };
    // Template 40 x 20 at (100, 200) covers device (150, 300) to (210, 330).
    EXPECT_EQ(px(151, 301), cv::Vec3b(0, 0, 255));
    // The probes stay a pixel or two away from the edges at 210 and 330, which leaves room for
    // rounding and for blending when the image is resized.
    EXPECT_EQ(px(208, 328), cv::Vec3b(0, 0, 255));
    // Just left of the template the background shows: "#102030" is red 0x10, green 0x20, blue
    // 0x30, stored in reverse.
    EXPECT_EQ(px(148, 301), cv::Vec3b(0x30, 0x20, 0x10));
    EXPECT_EQ(px(151, 332), cv::Vec3b(0x30, 0x20, 0x10));
    // The subfolder template, stretched to 20 x 20 reference pixels.
    EXPECT_EQ(px(28, 28), cv::Vec3b(0, 255, 0));
    // Rectangle [300, 600, 100, 50] -> device (450, 900) size 150 x 75.
    EXPECT_EQ(px(451, 901), cv::Vec3b(255, 0, 0));
    // The box ends at 450 + 150 = 600 and 900 + 75 = 975, so (598, 973) is still inside and x =
    // 601 below is not.
    EXPECT_EQ(px(598, 973), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(px(601, 901), cv::Vec3b(0x30, 0x20, 0x10));
    // Text: ink above the baseline y = 1500 (device), starting near x = 75.
    cv::Mat band = img(cv::Rect(70, 1450, 300, 50));
    cv::Mat white;
    cv::inRange(band, cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), white);
    // A count of nearly white pixels, not an exact picture, so that small differences in how
    // glyphs are drawn do not matter.
    EXPECT_GT(cv::countNonZero(white), 200);
    // "Alliance" has no letters reaching below the baseline, so rows 1520 to 1559 must be empty.
    // White here would mean that y was taken as the top of the text.
    cv::Mat below = img(cv::Rect(70, 1520, 300, 40));
    cv::inRange(below, cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), white);
    EXPECT_EQ(cv::countNonZero(white), 0);
}

TEST(Scenario, AnImageCanBeDrawnGreyedOut) {
    Templates t;
    json j = json::parse(R"({"templates_dir": "templates", "screens": {"a": {"elements": [
        {"template": "red_button", "x": 0, "y": 0, "grey": true},
        {"template": "red_button", "x": 100, "y": 0, "grey": 0.5},
        {"template": "red_button", "x": 200, "y": 0, "grey": false}]}}})");
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(j, t.dir.path(), &sc, &err)) << err;
    // The device has the reference size, so the scale is 1 and the JSON coordinates can be used
    // directly as pixels.
    cv::Mat img = render_screen(sc.screens.at("a"), {720, 1280});
    // Pure red's grey value is 0.299 x 255; half way keeps half the red.
    EXPECT_EQ(img.at<cv::Vec3b>(10, 20), cv::Vec3b(76, 76, 76));
    // Red becomes (255 + 76) / 2, about 166, while green and blue become (0 + 76) / 2 = 38: the
    // number is the share of grey mixed in.
    EXPECT_EQ(img.at<cv::Vec3b>(10, 120), cv::Vec3b(38, 38, 166));
    EXPECT_EQ(img.at<cv::Vec3b>(10, 220), cv::Vec3b(0, 0, 255));
}

TEST(Scenario, LandscapeDevicesUseTheLandscapeReference) {
    EXPECT_EQ(reference_for({1920, 1080}), cv::Size(1280, 720));
    EXPECT_EQ(reference_for({1080, 1920}), cv::Size(720, 1280));
    // A square device is not wider than it is high, so it falls on the upright side of the choice.
    EXPECT_EQ(reference_for({900, 900}), cv::Size(720, 1280));
    // Built by hand without the parser, so the colour is given directly in OpenCV's channel order
    // and comes out of the picture unchanged.
    Screen s;
    Element e;
    e.kind = Element::Kind::Rect;
    e.box = {640, 360, 10, 10};
    e.color = cv::Scalar(1, 2, 3);
    s.elements.push_back(e);
    cv::Mat img = render_screen(s, {1920, 1080});
    // The scale is 1920 / 1280 = 1.5, so the box at (640, 360) starts at device (960, 540).
    // Arguments are row, then column.
    EXPECT_EQ(img.at<cv::Vec3b>(541, 961), cv::Vec3b(1, 2, 3));
    // Two pixels before the corner is the background of a Screen that was given none, which is
    // black.
    EXPECT_EQ(img.at<cv::Vec3b>(538, 958), cv::Vec3b(0, 0, 0));
}

TEST(Scenario, TapsAndSwipesFindTheirRule) {
    Templates t;
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(two_screens(), t.dir.path(), &sc, &err)) << err;
    const Screen& city = sc.screens.at("city");
    struct TapCase {
        double x, y;
        const char* to;
        const char* action;
    };
    // A null `to` means that no rule may match; an empty one means a rule with an action and no
    // destination. The far edge of a region still counts: for [100, 200, 40, 20] the point (140,
    // 220) hits and (141, 220) misses.
    const TapCase taps[] = {
        {100, 200, "world", ""}, {140, 220, "world", ""}, {141, 220, nullptr, nullptr},
        {5, 5, "", "game_stop"}, {700, 1200, nullptr, nullptr},
    };
    for (const TapCase& c : taps) {
        const Transition* tr = tap_target(city, c.x, c.y);
        if (!c.to) {
            EXPECT_EQ(tr, nullptr) << c.x << "," << c.y;
            continue;
        }
        ASSERT_NE(tr, nullptr) << c.x << "," << c.y;
        EXPECT_EQ(tr->to, c.to);
        EXPECT_EQ(tr->action, c.action);
    }
    EXPECT_NE(tap_target(sc.screens.at("world"), 1, 1), nullptr);  // no region: anywhere

    // y grows downwards, so a falling y is "up". When both axes move, the longer distance decides:
    // 90 to the left with 5 down is "left".
    EXPECT_EQ(swipe_direction(0, 100, 0, 10), "up");
    EXPECT_EQ(swipe_direction(0, 10, 0, 100), "down");
    EXPECT_EQ(swipe_direction(100, 0, 10, 5), "left");
    EXPECT_EQ(swipe_direction(10, 0, 100, -5), "right");
    // The region spans y 600 to 1280, so a swipe starting at 1100 qualifies.
    ASSERT_NE(swipe_target(city, 360, 1100, 360, 700), nullptr);
    EXPECT_EQ(swipe_target(city, 360, 1100, 360, 700)->to, "world");
    EXPECT_EQ(swipe_target(city, 360, 500, 360, 100), nullptr);   // starts outside the region
    EXPECT_EQ(swipe_target(city, 360, 700, 360, 1100), nullptr);  // down
}

// Variables: elements and rules that hold only while their condition does,
// and transitions that set and clear variables.
TEST(Scenario, ConditionsPickElementsAndRulesFromTheVariables) {
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(json::parse(R"({
      "vars": {"mode": "power", "empty": ""},
      "screens": {"a": {
        "elements": [
          {"rect": [0, 0, 10, 10], "color": [255, 0, 0], "when": {"mode": "power"}},
          {"rect": [0, 0, 10, 10], "color": [0, 255, 0], "when": {"mode": "tier"}},
          {"rect": [20, 0, 10, 10], "color": [0, 0, 255], "when": {"mode": "tier", "joined": ""}}
        ],
        "taps": [
          {"region": [0, 0, 10, 10], "when": {"mode": "power"}, "set": {"mode": "tier"}},
          {"region": [0, 0, 10, 10], "when": {"mode": "tier"}, "set": {"mode": "", "joined": "yes"}, "to": "a"}
        ]
      }}})"), ".", &sc, &err)) << err;
    // Leaving out empty values makes "unset" and "empty" the same state, which the "joined": ""
    // condition below relies on.
    EXPECT_EQ(sc.vars, (Vars{{"mode", "power"}})) << "an empty initial value is no value";
    const Screen& a = sc.screens.at("a");
    const cv::Size device(720, 1280);
    // Row 5 crosses both boxes: x = 5 lies in the first, where two elements share the place, and x
    // = 25 in the second.
    auto at = [&](const Vars& v, int x) { return render_screen(a, device, v).at<cv::Vec3b>(5, x); };
    struct Case {
        Vars vars;
        cv::Vec3b left, right;
    };
    // A condition with several entries needs them all, and an empty text asks for the variable to
    // be unset. So the right box shows for mode "tier" alone and vanishes once joined is "yes".
    // With no variables at all, none of the three elements is drawn.
    const Case cases[] = {
        {{{"mode", "power"}}, {0, 0, 255}, {0, 0, 0}},
        {{{"mode", "tier"}}, {0, 255, 0}, {255, 0, 0}},
        {{{"mode", "tier"}, {"joined", "yes"}}, {0, 255, 0}, {0, 0, 0}},
        {{}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(at(c.vars, 5), c.left);
        EXPECT_EQ(at(c.vars, 25), c.right);
    }
    // A copy, so that the steps below advance the state while the scenario keeps its initial
    // values.
    Vars vars = sc.vars;
    const Transition* t = tap_target(a, 5, 5, vars);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->empty()) << "a transition that only sets variables still takes the input";
    // tap_target picks a rule without changing anything; the variables move on when apply_sets is
    // called. Both rules cover the same region, so the changed mode is what makes the next tap
    // find the second one.
    apply_sets(*t, vars);
    EXPECT_EQ(vars, (Vars{{"mode", "tier"}}));
    t = tap_target(a, 5, 5, vars);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->to, "a");
    // Setting mode to "" erases the entry instead of storing an empty text, so the map ends with
    // joined alone.
    apply_sets(*t, vars);
    EXPECT_EQ(vars, (Vars{{"joined", "yes"}}));
    EXPECT_EQ(tap_target(a, 5, 5, vars), nullptr) << "no rule holds any more";
}

// The list shows 900 of its 2000 content rows between screen y 100 and 1000, below a fixed header.
// A screen y inside it corresponds to content y = y - 100 + offset. The last box runs from 1960 to
// 2010, past the content's end, which the clipping checks make use of.
json list_screen() {
    return json::parse(R"({
      "screens": {"war": {
        "background": "#000000",
        "elements": [{"rect": [0, 0, 720, 100], "color": [200, 200, 200]}],
        "taps": [{"region": [0, 0, 720, 100], "to": "top"}, {"region": [0, 1000, 720, 280], "to": "bottom"}],
        "swipes": [{"direction": "left", "to": "top"}],
        "list": {
          "region": [0, 100, 720, 900], "height": 2000, "start": "bottom",
          "elements": [
            {"rect": [100, 0, 50, 50], "color": [255, 0, 0]},
            {"rect": [100, 1000, 50, 50], "color": [0, 255, 0]},
            {"rect": [100, 1960, 50, 50], "color": [0, 0, 255]}
          ],
          "taps": [{"region": [100, 1000, 50, 50], "to": "row"}]
        }},
        "top": {}, "bottom": {}, "row": {}
      }})");
}

// A list shows its content through its region at an offset, cut at the
// region's edges; taps inside it are placed in content coordinates.
TEST(Scenario, ListsShowTheirContentAtTheirOffset) {
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(list_screen(), ".", &sc, &err)) << err;
    const Screen& war = sc.screens.at("war");
    ASSERT_TRUE(war.list);
    // Content height minus visible height: 2000 - 900 = 1100. Starting at the bottom means
    // starting at that limit.
    EXPECT_EQ(war.list->max_offset(), 1100);
    EXPECT_EQ(war.list->start_offset(), 1100);
    const cv::Size device(1080, 1920);  // 1.5 device pixels per reference pixel
    // Multiplying by 3 / 2 gives the device pixel, and the extra 1 steps off the exact edge of a
    // box.
    auto px = [&](int offset, int ref_x, int ref_y) {
        return render_screen(war, device, {}, offset).at<cv::Vec3b>(ref_y * 3 / 2 + 1, ref_x * 3 / 2 + 1);
    };
    EXPECT_EQ(px(0, 110, 110), cv::Vec3b(0, 0, 255));     // content y 10
    EXPECT_EQ(px(0, 110, 50), cv::Vec3b(200, 200, 200));  // the fixed header
    EXPECT_EQ(px(500, 110, 610), cv::Vec3b(0, 255, 0));   // content y 1010
    EXPECT_EQ(px(500, 110, 110), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(px(9999, 110, 990), cv::Vec3b(255, 0, 0)) << "the offset is clamped to 1100";
    EXPECT_EQ(px(1100, 110, 970), cv::Vec3b(255, 0, 0));
    // Content y would be 1005 - 100 + 1100 = 2005, still within the last box, so black here proves
    // the cut at the region's lower edge.
    EXPECT_EQ(px(1100, 110, 1005), cv::Vec3b(0, 0, 0)) << "nothing of the list below its region";
    EXPECT_EQ(px(40, 110, 110), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(px(40, 110, 105), cv::Vec3b(0, 0, 255)) << "a box cut at the region's top keeps its lower part";
    // Content y would be 35, inside the first box, but the point lies above the region and the
    // header stays intact.
    EXPECT_EQ(px(40, 110, 95), cv::Vec3b(200, 200, 200));

    struct TapCase {
        int offset;
        double x, y;
        const char* to;
    };
    // At offset 950, y = 160 is content 1010 and hits the row. At offset 0, y = 610 is content
    // 510, where no rule lies. Points at 50 and 1100 are outside the list and use the screen's own
    // rules, whatever the offset.
    const TapCase taps[] = {
        {0, 120, 50, "top"},      {500, 120, 610, "row"},  {0, 120, 610, nullptr},
        {950, 120, 160, "row"},   {950, 120, 1100, "bottom"},
    };
    for (const TapCase& c : taps) {
        const Transition* t = tap_target(war, c.x, c.y, {}, c.offset);
        if (!c.to) {
            EXPECT_EQ(t, nullptr) << c.offset << " " << c.y;
        } else {
            ASSERT_NE(t, nullptr) << c.offset << " " << c.y;
            EXPECT_EQ(t->to, c.to);
        }
    }

    struct SwipeCase {
        int offset;
        double x1, y1, x2, y2;
        std::optional<int> after;
    };
    // The offset moves against the finger: from 448 to 768 is 320 down, so 1100 - 320 = 780. From
    // 900 to 200 would give 500 + 700 = 1200, held at 1100, and the third would give -600, held at
    // 0. An empty result means that the swipe does not scroll the list.
    const SwipeCase swipes[] = {
        {1100, 360, 448, 360, 768, 780},  // the finger moves down: earlier content
        {500, 360, 900, 360, 200, 1100},  // up, clamped at the end
        {100, 360, 200, 360, 900, 0},     // down, clamped at the top
        {500, 360, 50, 360, 700, std::nullopt},   // starts on the header
        {500, 600, 500, 100, 520, std::nullopt},  // sideways
    };
    for (const SwipeCase& c : swipes)
        EXPECT_EQ(list_scroll(war, c.offset, c.x1, c.y1, c.x2, c.y2), c.after) << c.y1 << " to " << c.y2;
    EXPECT_NE(swipe_target(war, 600, 500, 100, 520), nullptr) << "the screen's own swipe rules come first";
}

TEST(Scenario, EmulatorLoadsFilesWithPathsRelativeToThem) {
    Templates t;
    // Written next to the templates folder, so the relative "templates" inside it resolves only if
    // the file's own folder is the base.
    auto file = t.dir.write("scenario.json", two_screens().dump());
    Emulator emu;
    std::string err;
    ASSERT_TRUE(emu.load_scenario_file(file.string(), &err)) << err;
    EXPECT_EQ(emu.current_screen(), "city");
    emu.go_to_screen("world");
    EXPECT_EQ(emu.current_screen(), "world");
    EXPECT_EQ(emu.render_current().at<cv::Vec3b>(10, 10), cv::Vec3b(0, 128, 0));
    // An unknown name is ignored and leaves the current screen in place.
    emu.go_to_screen("no such screen");
    EXPECT_EQ(emu.current_screen(), "world");

    // Both a file that cannot be opened and one that cannot be parsed must return false without
    // throwing.
    EXPECT_FALSE(emu.load_scenario_file((t.dir / "missing.json").string(), &err));
    auto broken = t.dir.write("broken.json", "{ not json");
    EXPECT_FALSE(emu.load_scenario_file(broken.string(), &err));
    EXPECT_NE(err.find("not valid JSON"), std::string::npos);
    EXPECT_EQ(emu.current_screen(), "world") << "a failed load keeps the scenario";
}

TEST(Scenario, TimedTransitionsHappenOnceTheirTimeHasPassed) {
    Emulator emu;
    std::string err;
    ASSERT_TRUE(emu.load_scenario(json::parse(R"({
      "start_screen": "splash",
      "screens": {
        "splash": {"after_ms": 1, "after": "loading"},
        "loading": {"after_ms": 1, "after": "city"},
        "city": {},
        "slow": {"after_ms": 600000, "after": "city"}
      }})"), &err)) << err;
    // Longer than both 1 ms delays together, so a single query afterwards has to see two
    // transitions, splash to loading to city. The city has no timer, which ends the chain.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(emu.current_screen(), "city");
    // Ten minutes cannot pass during the test, so this shows that a timer still running leaves its
    // screen alone.
    emu.go_to_screen("slow");
    EXPECT_EQ(emu.current_screen(), "slow");
}

TEST(Scenario, ScreenShownFollowsTheAppInFront) {
    Emulator emu;
    std::string err;
    ASSERT_TRUE(emu.load_scenario(json::parse(R"({
      "start_screen": "a", "launcher_screen": "home",
      "screens": {"a": {"background": "#ff0000"}, "b": {"background": "#00ff00"}, "home": {"background": "#0000ff"}}
    })"), &err)) << err;
    auto colour = [&] { return emu.render_current().at<cv::Vec3b>(5, 5); };
    // Red is the start screen: a new emulator has the game in front, not the launcher.
    EXPECT_EQ(colour(), cv::Vec3b(0, 0, 255));
    emu.go_to_screen("b");
    // The launcher hides the game without stopping it, so its blue screen shows while "b" is
    // remembered.
    emu.set_foreground("com.android.launcher3");
    EXPECT_EQ(colour(), cv::Vec3b(255, 0, 0));
    emu.set_foreground("com.zorvindel.talmyr");
    EXPECT_EQ(colour(), cv::Vec3b(0, 255, 0)) << "back in front, the game keeps its screen";
    // Stopping the game brings the launcher to the front by itself; starting it again does the
    // reverse, and unlike a mere switch it forgets the screen.
    emu.set_game_running(false);
    EXPECT_EQ(emu.foreground(), "com.android.launcher3");
    emu.set_game_running(true);
    EXPECT_EQ(emu.foreground(), "com.zorvindel.talmyr");
    EXPECT_EQ(colour(), cv::Vec3b(0, 0, 255)) << "a fresh start begins at the start screen";
}

TEST(Scenario, ScreenImageIsStretchedToTheDevice) {
    EmulatorOptions o;
    o.width = 900;
    o.height = 1600;
    Emulator emu(o);
    // Rows come first, so this is 720 wide and 1280 high, enlarged by 1.25 on both axes. One solid
    // colour stays exact under any interpolation.
    cv::Mat img(1280, 720, CV_8UC3, cv::Scalar(7, 8, 9));
    emu.set_screen_image(img);
    cv::Mat shown = emu.render_current();
    EXPECT_EQ(shown.size(), cv::Size(900, 1600));
    EXPECT_EQ(shown.at<cv::Vec3b>(800, 450), cv::Vec3b(7, 8, 9));
    // An empty image removes the override.
    emu.set_screen_image(cv::Mat());
    EXPECT_NE(emu.render_current().at<cv::Vec3b>(800, 450), cv::Vec3b(7, 8, 9)) << "back to the test pattern";
}

}  // namespace
}  // namespace devsim

// Scenarios for the simulated device: screens drawn from backgrounds,
// template images, text and rectangles placed in reference-screen
// coordinates, and the taps, swipes, Back key and timers that move between
// them. Parsing (scenario.cpp), drawing (scenario_draw.cpp) and the input
// rules (scenario_rules.cpp); the emulator applies the transitions.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Scenario variables: name -> value. A name that is not set reads as "".
using Vars = std::map<std::string, std::string>;
using VarList = std::vector<std::pair<std::string, std::string>>;

// Holds when every named variable has the given value ("" = not set).
struct Condition {
    VarList equals;
    bool holds(const Vars& vars) const;
};

// Where an input leads: another screen (`to`) or an action ("game_stop",
// "restart", "previous", "none", and on an overlay "hide"), after setting the variables of `set` (a value of ""
// clears one). All empty means the input does nothing.
struct Transition {
    std::string to;
    std::string action;
    VarList set;
    bool empty() const { return to.empty() && action.empty() && set.empty(); }
};

// A rectangle in reference coordinates; a point on its edge is inside.
struct Region {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const { return px >= x && py >= y && px <= x + w && py <= y + h; }
};

struct Element {
    enum class Kind { Image, Text, Rect };
    Kind kind = Kind::Image;
    std::string source;  // template name or image path, for messages
    cv::Mat image;       // BGR or BGRA (alpha blended), Image only
    Region box;          // Image: where (w/h 0 = the image's own size); Rect: the rectangle
    std::string text;
    int size = 24;           // text height in reference pixels
    std::string align = "left";  // text: x is the left end, "center" or "right" of the baseline
    cv::Scalar color{255, 255, 255};  // BGR
    bool bold = false;
    int thickness = -1;  // rectangle outline width; -1 fills
    Condition when;      // drawn only while it holds
};

struct TapRule {
    std::optional<Region> region;  // none: anywhere
    Condition when;                // the rule counts only while it holds
    Transition then;
};

struct SwipeRule {
    std::string direction = "any";  // "up", "down", "left", "right" (finger movement) or "any"
    std::optional<Region> from;     // where the swipe must start
    Condition when;
    Transition then;
};

// A vertically scrolling part of a screen: `elements` and `taps` are placed
// in content coordinates (x as on the screen, y from the content's top) and
// shown through `region`, `offset` content pixels down.
struct ScrollList {
    Region region;
    int height = 0;  // content height; the offset runs from 0 to height - region.h
    bool start_at_bottom = false;
    std::vector<Element> elements;
    std::vector<TapRule> taps;
    int max_offset() const { return std::max(0, height - region.h); }
    int start_offset() const { return start_at_bottom ? max_offset() : 0; }
};

// A picture larger than the screen (a city or a world map) seen through the
// screen as through a window. Swipes move the window; the screen's own
// elements stay put on top of it.
struct Canvas {
    int width = 0, height = 0;  // reference pixels
    cv::Mat image;              // BGR, width x height, drawn once at load
    std::vector<TapRule> taps;  // regions in canvas coordinates
    cv::Point start;            // top-left of the view when the screen is first shown
    double px_per_km = 100.0;   // scale of the view's distance read-out (canvas_view.h)
};

struct Screen {
    std::string name;
    cv::Scalar background{0, 0, 0};  // BGR
    cv::Mat background_image;        // BGR, stretched over the screen when set
    std::vector<Element> elements;
    std::vector<TapRule> taps;
    std::vector<SwipeRule> swipes;
    Transition back;
    int after_ms = 0;  // > 0: `after` happens this long after the screen is entered
    Transition after;
    std::optional<ScrollList> list;
    std::optional<Canvas> canvas;
};

// Something drawn over whatever screen the game shows (a no-network notice, a
// loading bar, a dialog), shown on a schedule or on request.
struct Overlay {
    struct Window {
        int from_ms = 0;
        int until_ms = -1;  // -1: open-ended
    };
    std::string name;
    std::vector<Element> elements;
    std::vector<TapRule> taps;      // tried before the screen's own taps
    std::vector<SwipeRule> swipes;  // likewise
    Transition back;
    // While shown, inputs that no rule of the overlay takes do not reach the
    // screen (the Home key still works).
    bool blocks_input = true;
    std::vector<Window> shown;  // times since the scenario was loaded (or since `follows` went)
    // Hidden for good once the game stops (a restart clears it).
    bool clears_on_game_stop = false;
    // > 0: hidden for good right after this many screenshots in a row show it
    // with no tap, swipe or key between them: it lasts until the bot has held
    // still and looked at it that often, however slowly.
    int until_screenshots = 0;
    // Another overlay's name: `shown` counts from the moment that one went
    // for good, and until then this one stays hidden.
    std::string follows;

    bool scheduled_at(double ms) const {
        for (const Window& w : shown)
            if (ms >= w.from_ms && (w.until_ms < 0 || ms < w.until_ms)) return true;
        return false;
    }
};

class WarList;

struct Scenario {
    int width = 0, height = 0;  // device size; 0 keeps the emulator's
    std::filesystem::path templates_dir;
    std::string start_screen;
    std::string launcher_screen;  // shown while the game is not running; empty: a plain home screen
    std::map<std::string, Screen> screens;
    std::vector<Overlay> overlays;  // drawn in this order, the last on top
    Vars vars;  // the variables' values when the scenario is loaded
    std::shared_ptr<WarList> war_list;  // the live rally list (war_list.h), when the scenario has one
};

// Reads a scenario. Relative paths (templates_dir, images) are taken from
// `base_dir`. Every template and image is loaded and every transition target
// checked here, so a bad scenario fails at load with a message naming the
// screen and element.
bool parse_scenario(const nlohmann::json& j, const std::filesystem::path& base_dir, Scenario* out,
                    std::string* error);

// The reference size for a device: 1280 x 720 when wider than tall, else 720 x 1280.
cv::Size reference_for(cv::Size device);

// Draws a screen at device size; element positions and sizes are scaled from
// the reference size. Elements whose condition fails on `vars` are left out;
// the list (if any) is drawn `list_offset` content pixels down, cut to its region.
// A screen with a canvas shows the part of it whose top-left corner is `camera`.
cv::Mat render_screen(const Screen& screen, cv::Size device, const Vars& vars = {}, int list_offset = 0,
                      cv::Point camera = {});

// Draws one element `shift_y` reference pixels lower, into `dst`, a view of
// the device image whose top-left is `origin` (device pixels); cut to `dst`.
// `ref` is the reference size of `device`.
void draw_element(cv::Mat& dst, const Element& e, cv::Size device, cv::Size ref, int shift_y, cv::Point origin);

// Draws an overlay's elements (those whose condition holds) over a device-size image.
void draw_overlay(cv::Mat& device_image, const Overlay& overlay, const Vars& vars = {});

// The view after a drag of the finger by (dx, dy) reference pixels: the
// picture follows the finger, so the view moves the other way, and it stays
// inside the canvas.
cv::Point pan_camera(const Canvas& canvas, cv::Point camera, double dx, double dy, cv::Size ref);

// The first of `rules` that covers the point and whose condition holds, or null.
const Transition* rule_target(const std::vector<TapRule>& rules, double x, double y, const Vars& vars = {});

// The first tap rule of the canvas that covers the screen point seen through
// the view at `camera`, or null.
const Transition* canvas_tap_target(const Canvas& canvas, cv::Point camera, double ref_x, double ref_y,
                                    const Vars& vars = {});

// The launcher's home screen shown while the game is not running.
cv::Mat render_home(cv::Size device);

// The picture shown when neither a scenario nor an image is set: a fixed
// colour gradient with a caption, different at every pixel row and column.
cv::Mat render_test_pattern(cv::Size device);

// The first tap rule that covers the reference point and whose condition
// holds, or null. Inside the list's region the list's rules (content
// coordinates at `list_offset`) come before the screen's.
const Transition* tap_target(const Screen& screen, double ref_x, double ref_y, const Vars& vars = {},
                             int list_offset = 0);

// The swipe rule for a swipe between two reference points, or null.
const Transition* swipe_target(const Screen& screen, double x1, double y1, double x2, double y2,
                               const Vars& vars = {});
// The first of `rules` that takes the swipe, or null.
const Transition* rule_target(const std::vector<SwipeRule>& rules, double x1, double y1, double x2, double y2,
                              const Vars& vars = {});

// The list offset after a swipe that no swipe rule took: a mostly vertical
// swipe starting inside the list's region moves the content with the finger,
// within 0..max_offset. Nothing when the swipe does not scroll the list.
std::optional<int> list_scroll(const Screen& screen, int list_offset, double x1, double y1, double x2, double y2);

// Applies the transition's `set` to `vars`.
void apply_sets(const Transition& t, Vars& vars);

// Direction of finger movement between two points: the dominant axis.
std::string swipe_direction(double x1, double y1, double x2, double y2);

// "#rrggbb" or [r, g, b] to a BGR scalar.
bool parse_color(const nlohmann::json& j, cv::Scalar* out);

}  // namespace devsim

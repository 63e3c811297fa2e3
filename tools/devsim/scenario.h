// Scenarios for the simulated device: screens drawn from backgrounds,
// template images, text and rectangles placed in reference-screen
// coordinates, and the taps, swipes, Back key and timers that move between
// them. Parsing and rendering only; the emulator applies the transitions.
#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// Where an input leads: another screen (`to`) or an action ("game_stop",
// "previous", "none"). Both empty means the input does nothing.
struct Transition {
    std::string to;
    std::string action;
    bool empty() const { return to.empty() && action.empty(); }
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
};

struct TapRule {
    std::optional<Region> region;  // none: anywhere
    Transition then;
};

struct SwipeRule {
    std::string direction = "any";  // "up", "down", "left", "right" (finger movement) or "any"
    std::optional<Region> from;     // where the swipe must start
    Transition then;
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
};

struct Scenario {
    int width = 0, height = 0;  // device size; 0 keeps the emulator's
    std::filesystem::path templates_dir;
    std::string start_screen;
    std::string launcher_screen;  // shown while the game is not running; empty: a plain home screen
    std::map<std::string, Screen> screens;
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
// the reference size.
cv::Mat render_screen(const Screen& screen, cv::Size device);

// The launcher's home screen shown while the game is not running.
cv::Mat render_home(cv::Size device);

// The picture shown when neither a scenario nor an image is set: a fixed
// colour gradient with a caption, different at every pixel row and column.
cv::Mat render_test_pattern(cv::Size device);

// The first tap rule of `screen` that covers the reference point, or null.
const Transition* tap_target(const Screen& screen, double ref_x, double ref_y);

// The swipe rule for a swipe between two reference points, or null.
const Transition* swipe_target(const Screen& screen, double x1, double y1, double x2, double y2);

// Direction of finger movement between two points: the dominant axis.
std::string swipe_direction(double x1, double y1, double x2, double y2);

// "#rrggbb" or [r, g, b] to a BGR scalar.
bool parse_color(const nlohmann::json& j, cv::Scalar* out);

}  // namespace devsim

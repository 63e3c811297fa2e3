// A simulated World Map for the map search's tests: a canvas larger than the
// screen that the camera swipes pan, the keep at the centre of the start
// view (the origin), monster figures with level labels placed so that each
// shows at exactly one camera stop of the ring walk, the distance read-out
// and the relocate button while the view is away from the keep, the
// monster's popup with its bookmark button and the bookmark dialog; and the
// City View, whose map button enters the World Map over the keep.
//
// Scenario variables (tools/devsim/README.md):
//   picked            the figure whose popup is open
//   bookmarked_<id>   "yes" once that figure's bookmark was confirmed
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace talmyr::testing_map {

// One camera move on the portrait reference screen, in canvas pixels.
constexpr int kMoveX = 504;
constexpr int kMoveY = 896;
// Canvas pixels to the km of the distance read-out.
constexpr int kPxPerKm = 50;

struct MapFigure {
    std::string id;        // names its bookmark variable
    std::string figure;    // template, e.g. "map_ymir"
    std::string label;     // level label under the figure, e.g. "Lv.3"
    cv::Point stop;        // the camera stop, in moves from the keep (x right, y down)
    cv::Point on_screen = {260, 450};  // figure's top-left on the screen at that stop
};

struct MapWorldOptions {
    std::vector<MapFigure> figures;
    int rings = 2;              // the canvas is large enough for this many rings
    std::string start = "city"; // "city" or "world" (the view over the keep)
};

// Where figures may stand on the screen at their stop so that no other stop
// shows any part of them (a figure is 96 px square, its label below it).
constexpr int kFigureMinX = 720 - kMoveX, kFigureMaxX = kMoveX - 96;
constexpr int kFigureMinY = 1280 - kMoveY, kFigureMaxY = kMoveY - 150;

// The templates the bot needs to search this world.
std::vector<std::string> map_world_templates();

// The scenario, drawn from the generated template set in `templates`.
nlohmann::json build_map_world(const MapWorldOptions& options, const std::filesystem::path& templates);

// The canvas's start view (top-left) for `rings`: the keep at its centre.
cv::Point keep_view(int rings);

}  // namespace talmyr::testing_map

/*
 * Builds the JSON scenario of four linked screens: the city opens the world, a tap on a figure
 * opens the popup, its button opens the bookmark dialog, and confirming leads back to the world.
 * The variable "picked" ties them together: the tap on a figure sets it, and the dialog's confirm
 * rules read it to choose the bookmark variable to set. The canvas size, the keep and the figures
 * are all derived from keep_view(), so they shift together when the margin or the move sizes
 * change.
 */
#include "support/map_world.h"

#include <stdexcept>

#include "support/scenario_json.h"

namespace talmyr::testing_map {
namespace fs = std::filesystem;
using talmyr::testing::json;
using talmyr::testing::tap_rule;
using talmyr::testing::template_at;
using talmyr::testing::text_at;

namespace {

// Canvas pixels left on each side beyond the view at the outermost stop.
constexpr int kMargin = 100;
// Fixed parts of the World Map screen.
const cv::Point kToCity{560, 1200};
// Each button is drawn and made tappable from the same point, so moving it here moves both.
const cv::Point kRelocate{290, 1000};
const cv::Point kBookmark{290, 700};
const cv::Point kConfirm{290, 800};

json region_at(const std::string& name, cv::Point at) { return talmyr::testing::template_region(name, at.x, at.y); }

// Text centred on (x, baseline y).
json centred(const std::string& t, int x, int y, int size) {
    json e = text_at(t, x, y, size);
    e["align"] = "center";
    return e;
}

}  // namespace

std::vector<std::string> map_world_templates() {
    return {"world_map_to_city_view_btn", "city_view_to_world_map_btn", "Castle_Relocate", "book_mark",
            "confirm_book_mark",          "empty_general_slot"};
}

// With 2 rings this is (100 + 2 * 504, 100 + 2 * 896) = (1108, 1892).
cv::Point keep_view(int rings) { return {kMargin + rings * kMoveX, kMargin + rings * kMoveY}; }

json build_map_world(const MapWorldOptions& o, const fs::path& templates) {
    const cv::Point start = keep_view(o.rings);
    // The same offset on both sides of one 720 x 1280 screen keeps the start view in the middle; 2
    // rings give a canvas of 2936 x 5064.
    const int width = 2 * start.x + 720, height = 2 * start.y + 1280;

    json canvas_elements = json::array();
    // The keep at the centre of the start view.
    canvas_elements.push_back(talmyr::testing::filled_rect(start.x + 310, start.y + 590, 100, 100, "#8a5a2a"));
    canvas_elements.push_back(centred("KEEP", start.x + 360, start.y + 730, 28));
    json canvas_taps = json::array();
    json confirm_taps = json::array();
    for (const MapFigure& f : o.figures) {
        // A move is shorter than the screen, so neighbouring views overlap. At the largest x, 408,
        // the figure's right edge is at 504, just where the view one stop to the right begins; at
        // the smallest, 216, its left edge is at 720 in the view one stop to the left.
        if (f.on_screen.x < kFigureMinX || f.on_screen.x > kFigureMaxX || f.on_screen.y < kFigureMinY ||
            f.on_screen.y > kFigureMaxY)
            throw std::logic_error("map world: figure " + f.id + " would show at another stop too");
        // With 2 rings, stop (1, 0) and the default on_screen give (1108 + 504 + 260, 1892 + 450)
        // = (1872, 2342).
        const cv::Point at = start + cv::Point(f.stop.x * kMoveX, f.stop.y * kMoveY) + f.on_screen;
        canvas_elements.push_back(template_at(f.figure, at.x, at.y));
        canvas_elements.push_back(centred(f.label, at.x + 48, at.y + 130, 26));
        canvas_taps.push_back(tap_rule(region_at(f.figure, at), nullptr, {{"picked", f.id}}, "popup"));
        // All figures share this button, and the condition on "picked" selects the rule, so ids
        // must be unique or two figures would share one bookmark.
        confirm_taps.push_back(tap_rule(region_at("confirm_book_mark", kConfirm), {{"picked", f.id}},
                                        {{"bookmarked_" + f.id, "yes"}, {"picked", ""}}, "world"));
    }
    // Anywhere else the dialog and the popup close.
    confirm_taps.push_back({{"set", {{"picked", ""}}}, {"to", "world"}});

    // One condition for the read-out, the relocate button and its tap, so the button reacts only
    // while it is drawn.
    const json away = {{"view_away", "yes"}};
    json read_out = centred("${view_km} km", 360, 950, 34);
    read_out["when"] = away;
    json world = {
        {"canvas",
         {{"width", width},
          {"height", height},
          {"background", "#2f4a2a"},
          {"start", {start.x, start.y}},
          {"px_per_km", kPxPerKm},
          {"elements", canvas_elements},
          {"taps", canvas_taps}}},
        {"elements", json::array({template_at("world_map_to_city_view_btn", kToCity.x, kToCity.y),
                                  template_at("Castle_Relocate", kRelocate.x, kRelocate.y, away), read_out})},
        {"taps",
         json::array({tap_rule(region_at("world_map_to_city_view_btn", kToCity), nullptr, nullptr, "city"),
                      {{"region", region_at("Castle_Relocate", kRelocate)}, {"when", away}, {"action", "recenter"}}})},
    };
    // Entering from here recenters the map over the keep; the ways back from the popup and the
    // dialog ask for no such move.
    json city = {
        {"background", "#3a3550"},
        {"elements",
         json::array({centred("CITY", 360, 300, 40), template_at("city_view_to_world_map_btn", kToCity.x, kToCity.y)})},
        {"taps", json::array({{{"region", region_at("city_view_to_world_map_btn", kToCity)},
                               {"to", "world"},
                               {"action", "recenter"}}})},
    };
    json popup = {
        {"background", "#20242c"},
        {"elements",
         json::array({centred("MONSTER", 360, 500, 40), template_at("book_mark", kBookmark.x, kBookmark.y)})},
        {"taps", json::array({tap_rule(region_at("book_mark", kBookmark), nullptr, nullptr, "bookmark"),
                              {{"set", {{"picked", ""}}}, {"to", "world"}}})},
        {"back", "world"},
    };
    json bookmark = {
        {"background", "#262a20"},
        {"elements",
         json::array({centred("BOOKMARK", 360, 600, 40), template_at("confirm_book_mark", kConfirm.x, kConfirm.y)})},
        {"taps", confirm_taps},
        {"back", "world"},
    };
    // These screen keys are the names that the "to" and "back" entries use.
    return {{"templates_dir", templates.string()},
            {"start_screen", o.start},
            {"screens", {{"world", world}, {"city", city}, {"popup", popup}, {"bookmark", bookmark}}}};
}

}  // namespace talmyr::testing_map

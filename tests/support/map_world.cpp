#include "support/map_world.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace talmyr::testing_map {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kMargin = 100;
// Fixed parts of the World Map screen.
const cv::Point kToCity{560, 1200};
const cv::Point kRelocate{290, 1000};
const cv::Point kBookmark{290, 700};
const cv::Point kConfirm{290, 800};

json place(const std::string& name, cv::Point at) { return {{"template", name}, {"x", at.x}, {"y", at.y}}; }

json area(const fs::path& templates, const std::string& name, cv::Point at) {
    cv::Mat image = cv::imread((templates / (name + ".png")).string());
    if (image.empty()) throw std::runtime_error("map world: no template " + name);
    return json::array({at.x, at.y, image.cols, image.rows});
}

json text(const std::string& t, int x, int y, int size) {
    return {{"text", t}, {"x", x}, {"y", y}, {"size", size}, {"align", "center"}, {"color", "#f0f0f0"}, {"bold", true}};
}

}  // namespace

std::vector<std::string> map_world_templates() {
    return {"world_map_to_city_view_btn", "city_view_to_world_map_btn", "Castle_Relocate", "book_mark",
            "confirm_book_mark", "empty_general_slot"};
}

cv::Point keep_view(int rings) { return {kMargin + rings * kMoveX, kMargin + rings * kMoveY}; }

json build_map_world(const MapWorldOptions& o, const fs::path& templates) {
    const cv::Point start = keep_view(o.rings);
    const int width = 2 * start.x + 720, height = 2 * start.y + 1280;

    json canvas_elements = json::array();
    // The keep at the centre of the start view.
    canvas_elements.push_back({{"rect", {start.x + 310, start.y + 590, 100, 100}}, {"color", "#8a5a2a"}});
    canvas_elements.push_back(text("KEEP", start.x + 360, start.y + 730, 28));
    json canvas_taps = json::array();
    json confirm_taps = json::array();
    for (const MapFigure& f : o.figures) {
        if (f.on_screen.x < kFigureMinX || f.on_screen.x > kFigureMaxX || f.on_screen.y < kFigureMinY ||
            f.on_screen.y > kFigureMaxY)
            throw std::logic_error("map world: figure " + f.id + " would show at another stop too");
        const cv::Point at = start + cv::Point(f.stop.x * kMoveX, f.stop.y * kMoveY) + f.on_screen;
        canvas_elements.push_back(place(f.figure, at));
        canvas_elements.push_back(text(f.label, at.x + 48, at.y + 130, 26));
        canvas_taps.push_back({{"region", area(templates, f.figure, at)}, {"set", {{"picked", f.id}}}, {"to", "popup"}});
        confirm_taps.push_back({{"region", area(templates, "confirm_book_mark", kConfirm)},
                                {"when", {{"picked", f.id}}},
                                {"set", {{"bookmarked_" + f.id, "yes"}, {"picked", ""}}},
                                {"to", "world"}});
    }
    // Anywhere else the dialog and the popup close.
    confirm_taps.push_back({{"set", {{"picked", ""}}}, {"to", "world"}});

    json world = {
        {"canvas",
         {{"width", width},
          {"height", height},
          {"background", "#2f4a2a"},
          {"start", {start.x, start.y}},
          {"px_per_km", kPxPerKm},
          {"elements", canvas_elements},
          {"taps", canvas_taps}}},
        {"elements",
         json::array({place("world_map_to_city_view_btn", kToCity),
                      {{"template", "Castle_Relocate"}, {"x", kRelocate.x}, {"y", kRelocate.y},
                       {"when", {{"view_away", "yes"}}}},
                      {{"text", "${view_km} km"}, {"x", 360}, {"y", 950}, {"size", 34}, {"align", "center"},
                       {"color", "#ffffff"}, {"when", {{"view_away", "yes"}}}}})},
        {"taps",
         json::array({{{"region", area(templates, "world_map_to_city_view_btn", kToCity)}, {"to", "city"}},
                      {{"region", area(templates, "Castle_Relocate", kRelocate)},
                       {"when", {{"view_away", "yes"}}},
                       {"action", "recenter"}}})},
    };
    json city = {
        {"background", "#3a3550"},
        {"elements", json::array({text("CITY", 360, 300, 40), place("city_view_to_world_map_btn", kToCity)})},
        {"taps", json::array({{{"region", area(templates, "city_view_to_world_map_btn", kToCity)},
                               {"to", "world"},
                               {"action", "recenter"}}})},
    };
    json popup = {
        {"background", "#20242c"},
        {"elements", json::array({text("MONSTER", 360, 500, 40), place("book_mark", kBookmark)})},
        {"taps", json::array({{{"region", area(templates, "book_mark", kBookmark)}, {"to", "bookmark"}},
                              {{"set", {{"picked", ""}}}, {"to", "world"}}})},
        {"back", "world"},
    };
    json bookmark = {
        {"background", "#262a20"},
        {"elements", json::array({text("BOOKMARK", 360, 600, 40), place("confirm_book_mark", kConfirm)})},
        {"taps", confirm_taps},
        {"back", "world"},
    };
    return {{"templates_dir", templates.string()},
            {"start_screen", o.start},
            {"screens", {{"world", world}, {"city", city}, {"popup", popup}, {"bookmark", bookmark}}}};
}

}  // namespace talmyr::testing_map

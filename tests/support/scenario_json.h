// Pieces of devsim scenarios (see tools/devsim/README.md) for the simulated
// game worlds of the manager tests: elements, regions and tap rules, with
// template sizes read from the generated template set.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace talmyr::testing {

using nlohmann::json;

inline json rgb(int r, int g, int b) { return json::array({r, g, b}); }
inline json region(int x, int y, int w, int h) { return json::array({x, y, w, h}); }

// Template `name` with its top-left corner at (x, y), drawn while `when` holds.
json template_at(const std::string& name, int x, int y, json when = nullptr);
// Text with the left end of its baseline at (x, y).
json text_at(const std::string& text, int x, int y, int size, json when = nullptr);
json filled_rect(int x, int y, int w, int h, json color, json when = nullptr);
// The region that template `name` covers when drawn at (x, y) (its size in
// the generated set).
json template_region(const std::string& name, int x, int y);
cv::Size generated_template_size(const std::string& name);
// A tap rule: `when` and `set` may be null; `to` empty keeps the screen.
json tap_rule(json region, json when, json set, const std::string& to = "");

}  // namespace talmyr::testing

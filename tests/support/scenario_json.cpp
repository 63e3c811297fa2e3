/*
 * Assembles scenario JSON in which the optional keys (`when`, `set`, `to`) appear only if the
 * caller gave them a value. The template regions take their width and height from the image files,
 * whose sizes are kept per name once read.
 */
#include "support/scenario_json.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

namespace talmyr::testing {

json template_at(const std::string& name, int x, int y, json when) {
    json e = {{"template", name}, {"x", x}, {"y", y}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

json text_at(const std::string& text, int x, int y, int size, json when) {
    json e = {{"text", text}, {"x", x}, {"y", y}, {"size", size}, {"color", rgb(235, 235, 235)}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

json filled_rect(int x, int y, int w, int h, json color, json when) {
    // A negative thickness is OpenCV's convention for a filled shape.
    json e = {{"rect", {x, y, w, h}}, {"color", color}, {"thickness", -1}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

cv::Size generated_template_size(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, cv::Size> sizes;
    // The lock is held while the image is read, so two threads asking for one name read it once. A
    // failed read throws before anything is stored, so the next call tries the file again.
    std::lock_guard lock(m);
    auto it = sizes.find(name);
    if (it != sizes.end()) return it->second;
    const auto file = std::filesystem::path(TALMYR_BINARY_DIR) / "templates" / "portrait" / (name + ".png");
    cv::Mat image = cv::imread(file.string());
    if (image.empty()) throw std::runtime_error("no generated template " + name);
    return sizes[name] = image.size();
}

json template_region(const std::string& name, int x, int y) {
    cv::Size s = generated_template_size(name);
    return region(x, y, s.width, s.height);
}

json tap_rule(json reg, json when, json set, const std::string& to) {
    json t = {{"region", reg}};
    if (!when.is_null()) t["when"] = when;
    if (!set.is_null()) t["set"] = set;
    if (!to.empty()) t["to"] = to;
    return t;
}

}  // namespace talmyr::testing

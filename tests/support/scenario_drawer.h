// Scenario pieces for the simulated game's worlds: templates placed by their
// top-left corner, the tap regions they cover (sizes read from the images),
// rendered text and colours, as devsim's scenario JSON spells them.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

namespace talmyr::testing {

inline nlohmann::json rgb(int r, int g, int b) { return nlohmann::json::array({r, g, b}); }

inline nlohmann::json text_at(const std::string& t, int x, int y, int size, nlohmann::json when = nullptr) {
    nlohmann::json e = {{"text", t}, {"x", x}, {"y", y}, {"size", size}, {"color", rgb(235, 235, 235)}};
    if (!when.is_null()) e["when"] = when;
    return e;
}

class ScenarioDrawer {
public:
    // Reads the size of every template of `names` from `templates`.
    ScenarioDrawer(const std::vector<std::string>& names, const std::filesystem::path& templates) {
        for (const std::string& name : names) {
            cv::Mat img = cv::imread((templates / (name + ".png")).string(), cv::IMREAD_COLOR);
            if (img.empty()) throw std::runtime_error("scenario: cannot read template " + name);
            sizes_[name] = img.size();
        }
    }
    nlohmann::json tpl(const std::string& name, int x, int y, nlohmann::json when = nullptr) const {
        nlohmann::json e = {{"template", name}, {"x", x}, {"y", y}};
        if (!when.is_null()) e["when"] = when;
        return e;
    }
    nlohmann::json region_of(const std::string& name, int x, int y) const {
        const cv::Size s = sizes_.at(name);
        return nlohmann::json::array({x, y, s.width, s.height});
    }
    // A tap rule on the template drawn at (x, y): to a screen (or none), with
    // a condition and variables to set.
    nlohmann::json tap(const std::string& name, int x, int y, const std::string& to, nlohmann::json when = nullptr,
                       nlohmann::json set = nullptr) const {
        nlohmann::json t = {{"region", region_of(name, x, y)}};
        if (!to.empty()) t["to"] = to;
        if (!when.is_null()) t["when"] = when;
        if (!set.is_null()) t["set"] = set;
        return t;
    }

private:
    std::map<std::string, cv::Size> sizes_;
};

}  // namespace talmyr::testing

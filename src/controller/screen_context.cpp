/*
 * Names the view in a screenshot by trying templates in a fixed order and returning at the first
 * match. A close button decides only after the alliance war, city, world and crazy eggs tests have
 * all missed.
 */
#include "controller/screen_context.h"

#include <algorithm>
#include <cctype>

#include "controller/bot.h"
#include "template_names.h"

namespace talmyr {

bool is_close_button_name(const std::string& name) {
    // Only the search for "close" ignores case: "Ad_CLOSE" passes, "ad_X" does not.
    return lower_ascii(name).find("close") != std::string::npos || name.ends_with("_x");
}

std::string TalmyrBot::get_current_context(const cv::Mat& screen) {
    cv::Mat image = screen.empty() ? adb.get_screenshot() : screen;
    if (image.empty()) return "unknown";
    if (find_loaded(image, tpl::alliance_war_header, 0.6)) return "alliance_war";
    if (is_in_city(image)) return "city";
    if (find_loaded(image, tpl::world_map_to_city_view_btn, 0.7)) return "world";
    if (find_loaded(image, tpl::crazy_eggs_header, 0.75)) return "crazy_eggs";
    std::vector<TemplateQuery> closers;
    for (const std::string& name : vision.templates.names())
        // The ad's back arrow is not a popup's close button.
        if (name != tpl::close_ad_back && is_close_button_name(name)) closers.push_back({name, 0.85});
    return find_first_loaded(image, closers) ? "popup" : "unknown";
}

}  // namespace talmyr

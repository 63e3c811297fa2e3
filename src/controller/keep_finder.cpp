// The keep and champion-heart finder: the test of one view and the spiral of
// camera drags around it.
#include "controller/keep_finder.h"

#include "controller/bot.h"
#include "template_names.h"

namespace talmyr {

// Scores both landmarks on the one screenshot and leaves the decision to choose_heart_or_keep, so
// nothing is tapped here. An ignored heart stays without a point, and the choice then falls to the
// keep alone.
HeartOrKeep TalmyrBot::check_screen_for_heart_and_keep(const cv::Mat& screen, bool ignore_heart) {
    SeenMatch heart;
    if (!ignore_heart && vision.templates.contains(tpl::keep_champion_heart)) {
        // The heart is accepted from 0.48 on, below the 0.54 at which the choice calls it weak. A
        // heart at 0.50 is therefore still offered, and a strong keep may overrule it.
        MatchResult m = vision.find_template(screen, tpl::keep_champion_heart, 0.48);
        if (m.point) heart = {m.point, m.confidence};
    }
    SeenMatch keep;
    std::string style;
    for (const std::string& name : vision.templates.names_with_prefix(tpl::family::keep_building)) {
        MatchResult m = vision.find_template(screen, name, 0.35);
        // The first of equal scores stays.
        if (m.point && m.confidence > keep.confidence) {
            keep = {m.point, m.confidence};
            style = name;
        }
    }
    HeartKeepChoice choice = choose_heart_or_keep(heart, keep, style);
    if (choice.line) log(*choice.line);
    return choice.result;
}

HeartOrKeep TalmyrBot::find_keep_by_swiping(int max_steps, bool ignore_heart) {
    log("Performing Smart Spiral Search for the Keep...");
    human_sleep(1.2);
    cv::Mat screen = adb.get_screenshot();
    if (screen.empty()) return {};
    // The first view fixes the centre and the drag lengths for the search.
    const int cx = screen.cols / 2, cy = screen.rows / 2;
    const int step_x = static_cast<int>(screen.cols * 0.6), step_y = static_cast<int>(screen.rows * 0.6);

    // The starting view is tested before a drag, so a search with no steps still judges what is
    // already on screen.
    HeartOrKeep found = check_screen_for_heart_and_keep(screen, ignore_heart);
    if (found.point) return found;
    log("Keep or Heart not found on initial check. Starting swipe search...");

    for (const cv::Point& d : spiral_directions(max_steps)) {
        if (!running) return {};
        wait_for_network();
        if (check_and_close_popups()) human_sleep(1.0);
        screen = adb.get_screenshot();
        // A drag or a popup may have opened another screen, where a swipe would not move the city
        // map. The spiral is not begun again after the way back: the same drag follows from
        // wherever the view then stands.
        if (!screen.empty() && !is_in_city(screen)) {
            log("Not in City View. Recovering...");
            back_to_city();
        }
        adb.swipe(cx, cy, cx - d.x * step_x, cy - d.y * step_y, 0.4);
        human_sleep(1.2);
        screen = adb.get_screenshot();
        if (!screen.empty()) {
            found = check_screen_for_heart_and_keep(screen, ignore_heart);
            if (found.point) return found;
        }
    }
    return {};
}

}  // namespace talmyr

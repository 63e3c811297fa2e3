// What an input does on a scenario: the rules a tap or swipe meets, the
// variables a transition sets, list scrolling and canvas panning.
#include "scenario.h"

#include <algorithm>
#include <cmath>

namespace devsim {

// A variable that is not set compares as an empty string, so a rule can ask for an empty value to
// mean unset. A condition with no entries holds.
bool Condition::holds(const Vars& vars) const {
    for (const auto& [name, value] : equals) {
        auto it = vars.find(name);
        const std::string& have = it == vars.end() ? std::string() : it->second;
        if (have != value) return false;
    }
    return true;
}

void apply_sets(const Transition& t, Vars& vars) {
    for (const auto& [name, value] : t.set) {
        // Erasing leaves one form for unset, matching how `holds` reads a missing name.
        if (value.empty())
            vars.erase(name);
        else
            vars[name] = value;
    }
}

cv::Point pan_camera(const Canvas& canvas, cv::Point camera, double dx, double dy, cv::Size ref) {
    // The canvas follows the finger, so the camera moves the other way: a drag of +50 takes x from
    // 200 to 150. On a canvas smaller than the view the upper bound becomes 0 and the camera stays
    // at the corner.
    int x = camera.x - static_cast<int>(std::lround(dx));
    int y = camera.y - static_cast<int>(std::lround(dy));
    x = std::clamp(x, 0, std::max(0, canvas.width - ref.width));
    y = std::clamp(y, 0, std::max(0, canvas.height - ref.height));
    return {x, y};
}

// The first match in order wins, and a rule without a region matches everywhere. The result points
// into `rules`, so it is good only while that vector is unchanged.
const Transition* rule_target(const std::vector<TapRule>& rules, double x, double y, const Vars& vars) {
    for (const TapRule& t : rules)
        if ((!t.region || t.region->contains(x, y)) && t.when.holds(vars)) return &t.then;
    return nullptr;
}

const Transition* canvas_tap_target(const Canvas& canvas, cv::Point camera, double ref_x, double ref_y,
                                    const Vars& vars) {
    return rule_target(canvas.taps, ref_x + camera.x, ref_y + camera.y, vars);
}

const Transition* tap_target(const Screen& screen, double ref_x, double ref_y, const Vars& vars, int list_offset) {
    if (screen.list && screen.list->region.contains(ref_x, ref_y)) {
        const ScrollList& list = *screen.list;
        // Undoes the shift made in render_screen, with the same clamp, so a tap meets what is
        // drawn there: at y 230, with the list at 200 and scrolled by 50, this is 80. If no list
        // rule matches, the screen's own rules are tried.
        double content_y = ref_y - list.region.y + std::clamp(list_offset, 0, list.max_offset());
        for (const TapRule& t : list.taps)
            if ((!t.region || t.region->contains(ref_x, content_y)) && t.when.holds(vars)) return &t.then;
    }
    return rule_target(screen.taps, ref_x, ref_y, vars);
}

std::string swipe_direction(double x1, double y1, double x2, double y2) {
    double dx = x2 - x1, dy = y2 - y1;
    // Ties go to the horizontal, so a swipe without movement counts as right.
    if (std::abs(dx) >= std::abs(dy)) return dx < 0 ? "left" : "right";
    return dy < 0 ? "up" : "down";
}

const Transition* swipe_target(const Screen& screen, double x1, double y1, double x2, double y2, const Vars& vars) {
    return rule_target(screen.swipes, x1, y1, x2, y2, vars);
}

const Transition* rule_target(const std::vector<SwipeRule>& rules, double x1, double y1, double x2, double y2,
                              const Vars& vars) {
    std::string dir = swipe_direction(x1, y1, x2, y2);
    for (const SwipeRule& r : rules) {
        if (r.direction != "any" && r.direction != dir) continue;
        if (r.from && !r.from->contains(x1, y1)) continue;
        if (!r.when.holds(vars)) continue;
        return &r.then;
    }
    return nullptr;
}

std::optional<int> list_scroll(const Screen& screen, int list_offset, double x1, double y1, double x2, double y2) {
    if (!screen.list || !screen.list->region.contains(x1, y1)) return std::nullopt;
    std::string dir = swipe_direction(x1, y1, x2, y2);
    if (dir != "up" && dir != "down") return std::nullopt;
    // The content follows the finger: a swipe up shows what lies further down.
    long moved = std::lround(y1 - y2);
    // From offset 100, a swipe from y 900 to 600 gives 400, or the maximum if that is less.
    long offset = std::clamp<long>(list_offset + moved, 0, screen.list->max_offset());
    return static_cast<int>(offset);
}

}  // namespace devsim

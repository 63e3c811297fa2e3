/*
 * Holds the calculations behind the rally list, the march presets and the stamina page, kept apart
 * from captures and taps. Matches and screen sizes go in; ordered matches, swipes, points and
 * regions come out, so the same input gives the same answer. Distances taken as a share of the
 * screen are cut to whole pixels by trunc_int.
 */
#include "managers/rally_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/py_format.h"

namespace talmyr {

namespace {

int trunc_int(double v) { return static_cast<int>(py::truncate(v)); }

// Needs a non-empty list, as the sum is divided by its size; list_moved tests for that first.
double mean(const std::vector<int>& v) {
    double sum = 0;
    for (int x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

}  // namespace

std::vector<TemplateMatch> merge_join_buttons(const std::vector<TemplateMatch>& gathered) {
    std::vector<TemplateMatch> kept;
    for (const TemplateMatch& m : gathered) {
        bool near = false;
        for (TemplateMatch& k : kept) {
            if (std::abs(m.left - k.left) < 20 && std::abs(m.top - k.top) < 20) {
                near = true;
                // The replacement also moves the corner that later matches are compared with. With
                // equal tops, lefts 100, 115, 130 and confidences 0.8, 0.9, 0.7, the second
                // replaces the first, and the third, now 15 px away, is dropped instead of being
                // kept as a second button.
                if (m.confidence > k.confidence) k = m;
                break;
            }
        }
        if (!near) kept.push_back(m);
    }
    return kept;
}

std::vector<TemplateMatch> bottom_first(std::vector<TemplateMatch> buttons) {
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const TemplateMatch& a, const TemplateMatch& b) { return a.tap_y > b.tap_y; });
    return buttons;
}

bool list_runs_on(int total_rallies, size_t join_buttons) { return total_rallies >= 3 || join_buttons >= 2; }

bool list_moved(const std::vector<int>& before, const std::vector<int>& after) {
    if (before.empty() || after.empty()) return true;
    // Tops {300, 600} and {305, 606} have means 450 and 455.5, so the list counts as still.
    return !(std::fabs(mean(before) - mean(after)) < 8);
}

std::vector<int> box_tops(const std::vector<TemplateMatch>& buttons) {
    std::vector<int> tops;
    tops.reserve(buttons.size());
    for (const TemplateMatch& b : buttons) tops.push_back(b.top);
    return tops;
}

// The drag runs upward, from y 1152 to 128 on a 1280-row screen, which brings later rows into
// view.
Swipe list_end_swipe(int w, int h) { return {w / 2, trunc_int(h * 0.9), w / 2, trunc_int(h * 0.1), 0.8}; }

Swipe list_step_up_swipe(int w, int h) { return {w / 2, trunc_int(h * 0.35), w / 2, trunc_int(h * 0.6), 0.6}; }

Swipe preset_row_swipe(int w, int y) { return {trunc_int(w * 0.85), y, trunc_int(w * 0.15), y, 0.8}; }

Swipe stamina_reveal_swipe(int w, int h) {
    return {trunc_int(w / 2.0), trunc_int(0.7 * h), trunc_int(w / 2.0), trunc_int(0.45 * h), 0.8};
}

std::optional<TemplateMatch> choose_use_button(const std::vector<TemplateMatch>& matches, cv::Point row) {
    auto nearest = [&](auto accept) -> std::optional<TemplateMatch> {
        std::optional<TemplateMatch> best;
        for (const TemplateMatch& m : matches) {
            if (!accept(m)) continue;
            if (!best || std::abs(m.tap_y - row.y) < std::abs(best->tap_y - row.y)) best = m;
        }
        return best;
    };
    // Being beside the row outranks being near in y: for a row at (200, 500), a match at (600,
    // 560) beats one at (100, 505), which lies left of x 150.
    if (auto beside = nearest([&](const TemplateMatch& m) {
            return m.tap_x > row.x - 50 && std::abs(m.tap_y - row.y) < 100;
        }))
        return beside;
    return nearest([](const TemplateMatch&) { return true; });
}

cv::Point use_button_fallback(int w, cv::Point row) { return {trunc_int(w * 0.82), row.y}; }

std::optional<TemplateMatch> lowest_match(const std::vector<TemplateMatch>& matches) {
    std::optional<TemplateMatch> best;
    for (const TemplateMatch& m : matches)
        if (!best || m.tap_y > best->tap_y) best = m;
    return best;
}

// The first 100 needs no tap: 300 gives 2, and 50 gives 0 instead of -1.
int plus_clicks(int target) { return std::max(0, target / 100 - 1); }

cv::Rect plus_ocr_region(cv::Point plus, int w, int h) {
    // Width sets both scales. On a 1080-wide screen dy is 180 and dx 375, so a plus at x 900 gets
    // columns 525..1080, cut at the right edge.
    double scale = w / 720.0;
    int dy = trunc_int(120 * scale), dx = trunc_int(250 * scale);
    int top = std::max(0, plus.y - dy), bottom = std::min(h, plus.y + dy);
    int left = std::max(0, plus.x - dx), right = std::min(w, plus.x + dx);
    if (bottom <= top || right <= left) return {};
    return {left, top, right - left, bottom - top};
}

}  // namespace talmyr

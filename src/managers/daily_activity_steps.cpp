/*
 * Answers four questions of a daily pass from plain numbers and match lists: which button, which
 * swipe, which tab, and what follows the pass. Nothing here reads a screen or a clock or keeps
 * state, so the caller supplies the time and the counts.
 */
#include "managers/daily_activity_steps.h"

#include <algorithm>

namespace talmyr {

std::optional<TemplateMatch> aligned_button(const std::vector<TemplateMatch>& matches, int row_y, int min_dy,
                                            int max_dy) {
    std::vector<TemplateMatch> kept;
    for (const auto& m : matches) {
        const int dy = m.tap_y - row_y;
        if (dy >= min_dy && dy <= max_dy) kept.push_back(m);
    }
    if (kept.empty()) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const TemplateMatch& a, const TemplateMatch& b) { return a.tap_y - row_y < b.tap_y - row_y; });
    return kept.front();
}

// With the row at 400, buttons at 395, 560 and 600 give -5, 160 and 200: the first is dropped and
// 560 wins.
std::optional<TemplateMatch> nearest_row_button(const std::vector<TemplateMatch>& matches, int row_y) {
    std::optional<TemplateMatch> best;
    for (const auto& m : matches) {
        const int below = m.tap_y - row_y;
        if (below <= 0 || below > kRowButtonReach) continue;
        if (!best || below < best->tap_y - row_y) best = m;
    }
    return best;
}

ListSwipe list_swipe(int height, int width) {
    return {width / 2, static_cast<int>(height * 0.65), static_cast<int>(height * 0.35)};
}

// A candidate must score above 0 to win.
std::optional<TabCandidate> best_tab_candidate(const std::vector<TabCandidate>& matched) {
    std::optional<TabCandidate> best;
    for (const auto& c : matched)
        if (c.confidence > (best ? best->confidence : 0.0)) best = c;
    return best;
}

// Failed passes 1 and 2 ask for another look; the third closes the day.
PassEnd end_of_pass(bool all_tasks_done, int failed_passes, double now, double next_game_reset) {
    if (all_tasks_done || failed_passes >= kMaxFailedPasses) return {true, next_game_reset};
    return {false, now + kFailedPassRecheckSeconds};
}

}  // namespace talmyr

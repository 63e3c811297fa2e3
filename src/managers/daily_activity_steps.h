// The pure decisions of the daily activities: which button belongs to a row,
// how the activity list is scrolled, which panel candidate is tapped, and
// when a day with failed tasks is looked at again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vision/vision.h"

namespace talmyr {

// Vertical windows (button tap y minus row y, both ends included) and
// thresholds of the row's button searches, strict pass first.
struct AlignedWindow {
    double threshold;
    int min_dy;
    int max_dy;
};
inline constexpr AlignedWindow kStrictButtons{0.55, 90, 140};
inline constexpr AlignedWindow kRelaxedButtons{0.45, 80, 155};

// The match whose tap point lies min_dy..max_dy below `row_y` (x is not
// compared), the nearest first; equal distances keep the list's order.
std::optional<TemplateMatch> aligned_button(const std::vector<TemplateMatch>& matches, int row_y, int min_dy,
                                            int max_dy);

// The last resort for a row whose button the windows missed: the Go button
// nearest below the row's label, at most kRowButtonReach pixels (a row's
// height) below it. A row's own button lies below its label, so one level
// with or above the label is the previous row's and is never taken.
inline constexpr int kRowButtonReach = 200;
std::optional<TemplateMatch> nearest_row_button(const std::vector<TemplateMatch>& matches, int row_y);

// The rows a list swipe runs between, at x = width / 2: 65 % and 35 % of the
// height, cut toward zero (scrolling down goes from `low` to `high`).
struct ListSwipe {
    int x;
    int low;   // 0.65 of the height
    int high;  // 0.35 of the height
};
ListSwipe list_swipe(int height, int width);

// The best of the unselected-tab candidates: the highest confidence among
// those that matched, the earlier name on a tie.
struct TabCandidate {
    std::string name;
    cv::Point point;
    double confidence = 0.0;
};
std::optional<TabCandidate> best_tab_candidate(const std::vector<TabCandidate>& matched);

// A pass in which a task failed all its attempts leaves the day open and is
// repeated this much later, at most this many times a day.
inline constexpr double kFailedPassRecheckSeconds = 300.0;
inline constexpr int kMaxFailedPasses = 3;

// What ends a pass: close the day, or look again at `next_check`.
struct PassEnd {
    bool close_day;
    double next_check;
};
// `failed_passes` counts the failed passes of the day including this one.
PassEnd end_of_pass(bool all_tasks_done, int failed_passes, double now, double next_game_reset);

}  // namespace talmyr

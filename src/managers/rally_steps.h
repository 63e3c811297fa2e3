// The pure decisions and the geometry of the rally cycle, the march and the
// stamina refill: how join buttons are merged and ordered, when the list runs
// on or has stopped moving, where every swipe goes, which stamina use button
// is tapped. Coordinates are reference-screen pixels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/vision.h"
#include "template_names.h"

namespace talmyr {

struct Swipe {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double duration = 0.5;
    bool operator==(const Swipe&) const = default;
};

// --- the march screen ---

// What a march tap may lead to, and the march buttons it leaves behind.
inline const std::vector<std::string> kMarchTargets = {tpl::alliance_war_header, tpl::stamina_dialog_refill_btn,
                                                       tpl::max_marches_msg, "city_view"};
inline const std::vector<std::string> kMarchButtons = {tpl::march_btn, tpl::march_btn_gray};

// --- the rally list ---

// Merges join-button matches gathered from both templates, in order: a match
// whose corner lies less than 20 px from a kept entry's corner on both axes
// is the same button; it takes the first such entry's place only with a
// strictly higher confidence, else it is dropped.
std::vector<TemplateMatch> merge_join_buttons(const std::vector<TemplateMatch>& gathered);

// The rows lowest on the screen first (by tap y); equal tap y keep their order.
std::vector<TemplateMatch> bottom_first(std::vector<TemplateMatch> buttons);

// The list goes on below the screen: 3 or more headers, or 2 or more join buttons.
bool list_runs_on(int total_rallies, size_t join_buttons);

// After a step up: false when both lists of button tops are non-empty and
// their means differ by less than 8 px.
bool list_moved(const std::vector<int>& before, const std::vector<int>& after);

// The buttons' box tops, in order. The motion test compares these, not the
// tap points, whose random draw inside the box would move a still list.
std::vector<int> box_tops(const std::vector<TemplateMatch>& buttons);

// One of the three large swipes toward the list's end.
Swipe list_end_swipe(int w, int h);
// One small step toward the list's top.
Swipe list_step_up_swipe(int w, int h);

// --- the preset row ---

// The right-to-left swipe of the preset row along y.
Swipe preset_row_swipe(int w, int y);

// --- the stamina refill ---

// The little scroll that shows the stamina items.
Swipe stamina_reveal_swipe(int w, int h);

// The use button of the 100-stamina row at `row`: among the matches right of
// row x - 50 and less than 100 px from row y vertically, the nearest in y;
// else the nearest in y of all; ties to the first. Nothing without matches.
std::optional<TemplateMatch> choose_use_button(const std::vector<TemplateMatch>& matches, cv::Point row);

// Where the use button is tapped when none was found: 0.82 of the width (truncated), at the row's y.
cv::Point use_button_fallback(int w, cv::Point row);

// The lowest match (largest tap y; the first of equals). Nothing without matches.
std::optional<TemplateMatch> lowest_match(const std::vector<TemplateMatch>& matches);

// Taps on the plus sign for a target: target / 100 (whole part) minus 1, at least 0.
int plus_clicks(int target);

// The region read for the quantity around the plus sign at `plus`, on a
// w x h screen: 120 px above and below and 250 px to either side, scaled by
// w / 720, cut to the screen.
cv::Rect plus_ocr_region(cv::Point plus, int w, int h);

}  // namespace talmyr

// Where on the Alliance War list the parts of one rally row lie, relative to
// the row's join button, and the pixel tests made on them. Every region is
// clamped to the screen: a region that falls outside is empty, never an
// error and never pixels from the other end of the image.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace talmyr {

// Rows y0..y1 and columns x0..x1 (ends excluded) cut to an image of `size`;
// an empty rect when nothing of it lies inside.
cv::Rect clamp_region(int y0, int y1, int x0, int x1, cv::Size size);

// Top of the rally row: the top of the nearest other join button more than
// 20 px above this one (`button_tops` may hold this button too), else 0.
int row_top(const std::vector<int>& button_tops, int exact_y);

// The band in which the row's monster card lies: above the button in
// portrait (at most 450 rows), beside it in landscape (left 60 %).
cv::Rect monster_region(bool portrait, cv::Size screen, int exact_y, int upper_y);

// The part of the monster region that the card text is read from: right of
// 35 % of the width in portrait, the whole region otherwise.
cv::Rect ocr_monster_region(bool portrait, cv::Size screen, const cv::Rect& monster_roi);

// Bounds as computed (start inclusive, end exclusive), before clamping.
struct RegionBounds {
    int y0, y1, x0, x1;
    cv::Rect clamped(cv::Size size) const { return clamp_region(y0, y1, x0, x1, size); }
    bool operator==(const RegionBounds&) const = default;
};

// The power area of the card: around the portrait's match row
// (`portrait_row`, in screen rows) when a portrait was matched, else at a
// fixed distance above the join button. Close to the top of the screen the
// bounds can end above their start; the clamped region is then empty.
RegionBounds power_region(bool portrait, cv::Size screen, int upper_y, int exact_y, std::optional<int> portrait_row);

// The thin band below the middle of the join button where a late rally shows
// red; nothing when it does not end inside the screen or has no pixels.
std::optional<cv::Rect> late_join_region(cv::Size screen, int x, int y, int btn_w, int btn_h);

// The progress-bar timer left of the join button; nothing when the button's
// left edge is at x 10 or less (the region would have no width).
std::optional<cv::Rect> ghost_timer_region(cv::Size screen, int x, int y, int btn_h);

// Pixels of a BGR image whose red exceeds 140 and exceeds green by more than 50.
int count_red_pixels(const cv::Mat& bgr);

// The four images the timer is read from, in reading order: "Raw Grayscale",
// "Otsu Binarization", "Threshold 130", "Threshold 160". `gray` must not be empty.
std::vector<std::pair<std::string, cv::Mat>> timer_variants(const cv::Mat& gray);

}  // namespace talmyr

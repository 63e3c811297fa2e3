/*
 * Turns the position of one join button into the screen rectangles that hold the parts of its
 * rally row, and counts or binarises pixels for the reading of them. Offsets from the button are
 * worked out first and cut to the screen by clamp_region afterwards, so they may run past an edge.
 * The monster and power bounds start at least 10 px below upper_y, the row top as row_top computes
 * it, which keeps them out of the row above. Nothing is stored between calls.
 */
#include "managers/rally_regions.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace talmyr {

cv::Rect clamp_region(int y0, int y1, int x0, int x1, cv::Size size) {
    // Clamping before the size test folds a region wholly outside onto an edge: on a 1280-row
    // screen, rows 1300..1400 become 1280..1280 and give the empty rect.
    y0 = std::clamp(y0, 0, size.height);
    y1 = std::clamp(y1, 0, size.height);
    x0 = std::clamp(x0, 0, size.width);
    x1 = std::clamp(x1, 0, size.width);
    if (y1 <= y0 || x1 <= x0) return {};
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

int row_top(const std::vector<int>& button_tops, int exact_y) {
    int upper_y = 0;
    for (int oy : button_tops)
        if (oy < exact_y - 20) upper_y = std::max(upper_y, oy);
    return upper_y;
}

cv::Rect monster_region(bool portrait, cv::Size screen, int exact_y, int upper_y) {
    // With upper_y 300 and exact_y 600 the band is rows 310..600: the row above cuts the 450 px
    // reach short.
    if (portrait) return clamp_region(std::max(upper_y + 10, exact_y - 450), exact_y, 0, screen.width, screen);
    return clamp_region(std::max(upper_y + 10, exact_y - 135), std::min(screen.height, exact_y + 115), 0,
                        static_cast<int>(screen.width * 0.6), screen);
}

cv::Rect ocr_monster_region(bool portrait, cv::Size screen, const cv::Rect& monster_roi) {
    if (!portrait || monster_roi.empty()) return monster_roi;
    return clamp_region(monster_roi.y, monster_roi.y + monster_roi.height, static_cast<int>(screen.width * 0.35),
                        screen.width, screen);
}

RegionBounds power_region(bool portrait, cv::Size screen, int upper_y, int exact_y, std::optional<int> portrait_row) {
    const int h = screen.height, w = screen.width;
    // Products in double precision, truncated: 720 * 0.7 is 503.99999999999994.
    const int portrait_x0 = static_cast<int>(w * 0.28), portrait_x1 = static_cast<int>(w * 0.7);
    const int landscape_x1 = static_cast<int>(w * 0.6);
    if (portrait_row) {
        const int g = *portrait_row;
        if (portrait) return {std::max(upper_y + 10, g - 120), std::min(h, g + 15), portrait_x0, portrait_x1};
        return {std::max(upper_y + 10, g - 65), std::min(h, g + 65), 0, landscape_x1};
    }
    // With exact_y 200 and upper_y 0 the rows are 10..-15, which clamping turns into the empty
    // rect.
    if (portrait) return {std::max(upper_y + 10, exact_y - 365), std::min(h, exact_y - 215), portrait_x0, portrait_x1};
    return {std::max(upper_y + 10, exact_y - 135), std::min(h, exact_y - 65), 0, landscape_x1};
}

std::optional<cv::Rect> late_join_region(cv::Size screen, int x, int y, int btn_w, int btn_h) {
    const int y0 = y + btn_h / 2 + 15, y1 = y0 + 23, x0 = x + 20, x1 = x + btn_w - 30;
    // A band that reaches the bottom or right edge is refused whole instead of being cut.
    if (!(y1 < screen.height && x1 < screen.width)) return std::nullopt;
    cv::Rect r = clamp_region(y0, y1, x0, x1, screen);
    if (r.empty()) return std::nullopt;  // a join button 50 px wide or less leaves no band
    return r;
}

std::optional<cv::Rect> ghost_timer_region(cv::Size screen, int x, int y, int btn_h) {
    const int x0 = std::max(0, x - 460), x1 = x - 10;
    if (x1 <= x0) return std::nullopt;
    return clamp_region(std::max(0, y - 15), std::min(screen.height, y + btn_h + 30), x0, x1, screen);
}

int count_red_pixels(const cv::Mat& bgr) {
    int n = 0;
    for (int r = 0; r < bgr.rows; ++r) {
        const auto* p = bgr.ptr<cv::Vec3b>(r);
        for (int c = 0; c < bgr.cols; ++c) {
            // Blue plays no part. Red 150 with green 90 counts; white does not, as its channels
            // are equal. The row pointer requires 8-bit, three-channel data.
            const int green = p[c][1], red = p[c][2];
            if (red > 140 && red - green > 50) ++n;
        }
    }
    return n;
}

std::vector<std::pair<std::string, cv::Mat>> timer_variants(const cv::Mat& gray) {
    cv::Mat otsu, t130, t160;
    // With THRESH_OTSU the threshold argument 0 is ignored and computed from the histogram. The
    // raw entry below shares its pixels with `gray`, while the other three own theirs.
    cv::threshold(gray, otsu, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::threshold(gray, t130, 130, 255, cv::THRESH_BINARY);
    cv::threshold(gray, t160, 160, 255, cv::THRESH_BINARY);
    return {{"Raw Grayscale", gray}, {"Otsu Binarization", otsu}, {"Threshold 130", t130}, {"Threshold 160", t160}};
}

}  // namespace talmyr

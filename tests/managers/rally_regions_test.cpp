/*
 * Checks the arithmetic that turns a found button into the part of the screen to read, and the
 * pixel work done on such a part. The functions are pure, so the tests are tables of inputs and
 * expected rectangles, on a 720 x 1280 and a 1280 x 720 frame. row_top finds where a row begins,
 * and its result is the kind of value passed on as `upper_y` to the monster and power regions,
 * which start 10 px below it at the earliest. Results are cut to the frame, and an area with
 * nothing in it comes back as an empty rectangle or as no value, depending on the function.
 */
#include "managers/rally_regions.h"

#include <gtest/gtest.h>

using namespace talmyr;

namespace {
const cv::Size kPortrait(720, 1280);
const cv::Size kLandscape(1280, 720);

// Rows y0..y1, columns x0..x1, as a rect.
cv::Rect rows_cols(int y0, int y1, int x0, int x1) { return cv::Rect(x0, y0, x1 - x0, y1 - y0); }
}  // namespace

TEST(RallyRegions, RowTopIsTheNearestButtonMoreThan20PxAbove) {
    // The button itself and those below it (900 in the fifth row) are passed over, and 0 stands
    // for no row above. The 20 px margin keeps a second match of the same button from counting as
    // the row above.
    struct Case { std::vector<int> tops; int exact_y; int upper_y; } cases[] = {
        {{600}, 600, 0},
        {{300, 600}, 600, 300},
        {{580, 600}, 600, 0},    // 20 px above does not count
        {{579, 600}, 600, 579},  // 21 px does
        {{300, 450, 600, 900}, 600, 450},
        {{}, 600, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(row_top(c.tops, c.exact_y), c.upper_y);
}

TEST(RallyRegions, MonsterRegion) {
    // In portrait the band starts at the larger of exact_y - 450 and upper_y + 10 and ends at the
    // button: 600 gives 150, but with a row top at 300 it starts at 310. In landscape it runs from
    // 135 above to 115 below, so 650 gives 515 to 765, cut to 720.
    struct Case { bool portrait; cv::Size size; int exact_y, upper_y; cv::Rect roi; } cases[] = {
        {true, kPortrait, 600, 0, rows_cols(150, 600, 0, 720)},
        {true, kPortrait, 600, 300, rows_cols(310, 600, 0, 720)},
        {true, kPortrait, 600, 579, rows_cols(589, 600, 0, 720)},
        {true, kPortrait, 600, 450, rows_cols(460, 600, 0, 720)},
        {true, kPortrait, 10, 0, cv::Rect()},  // the button's top at row 10: nothing above it
        {true, kPortrait, 11, 0, rows_cols(10, 11, 0, 720)},
        {false, kLandscape, 400, 0, rows_cols(265, 515, 0, 768)},
        {false, kLandscape, 650, 0, rows_cols(515, 720, 0, 768)},
        {true, kPortrait, 5000, 0, cv::Rect()},  // a match beyond the screen reads nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(monster_region(c.portrait, c.size, c.exact_y, c.upper_y), c.roi) << c.exact_y;
}

TEST(RallyRegions, CardTextRegionStartsAt35PercentInPortrait) {
    const cv::Rect band = rows_cols(150, 600, 0, 720);
    // 35 % of 720 is 252, but the double product 0.35 * 720 falls just short of it and truncates
    // to 251.
    EXPECT_EQ(ocr_monster_region(true, kPortrait, band), rows_cols(150, 600, 251, 720));
    const cv::Rect land = rows_cols(265, 515, 0, 768);
    EXPECT_EQ(ocr_monster_region(false, kLandscape, land), land);
    EXPECT_TRUE(ocr_monster_region(true, kPortrait, cv::Rect()).empty());
}

TEST(RallyRegions, PowerRegion) {
    // With a known text row the area lies around it: 500 - 120 to 500 + 15 in portrait, 65 either
    // way in landscape. Without one it is measured up from the button: 800 - 365 to 800 - 215.
    struct Case { bool portrait; cv::Size size; int upper_y, exact_y; std::optional<int> row; cv::Rect roi; } cases[] = {
        {true, kPortrait, 0, 800, 500, rows_cols(380, 515, 201, 503)},
        {true, kPortrait, 450, 800, 500, rows_cols(460, 515, 201, 503)},  // cut by the row top
        {false, kLandscape, 0, 500, 400, rows_cols(335, 465, 0, 768)},
        {true, kPortrait, 0, 800, std::nullopt, rows_cols(435, 585, 201, 503)},
        {false, kLandscape, 0, 500, std::nullopt, rows_cols(365, 435, 0, 768)},
        {true, kPortrait, 0, 1275, 1270, rows_cols(1150, 1280, 201, 503)},
        // A button less than 215 px below the top: the area above it would end
        // above its start (a negative end), so nothing is read.
        {true, kPortrait, 0, 200, std::nullopt, cv::Rect()},
        {false, kLandscape, 0, 60, std::nullopt, cv::Rect()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(power_region(c.portrait, c.size, c.upper_y, c.exact_y, c.row).clamped(c.size), c.roi) << c.exact_y;
    // The raw bounds keep the negative end, 200 - 215 = -15, below the start of 10. Clamping is
    // what makes this an empty rectangle.
    EXPECT_EQ(power_region(true, kPortrait, 0, 200, std::nullopt), (RegionBounds{10, -15, 201, 503}));
}

TEST(RallyRegions, LateJoinRegion) {
    // Button 150 x 60: rows from y + 45, 23 rows; columns x + 20 .. x + 120.
    EXPECT_EQ(late_join_region(kPortrait, 500, 600, 150, 60), rows_cols(645, 668, 520, 620));
    // The last row must lie strictly inside the frame: 1212 + 45 + 23 = 1280 is refused, while one
    // pixel higher ends at 1279 and is read.
    EXPECT_EQ(late_join_region(kPortrait, 500, 1280 - 68, 150, 60), std::nullopt);      // ends at h
    EXPECT_EQ(late_join_region(kPortrait, 500, 1280 - 69, 150, 60), rows_cols(1256, 1279, 520, 620));
    EXPECT_EQ(late_join_region(kPortrait, 720 - 120, 600, 150, 60), std::nullopt);      // ends at w
    // The columns end 30 px before the button's right edge, so a width of 50 gives x + 20 to x +
    // 20.
    EXPECT_EQ(late_join_region(kPortrait, 500, 600, 50, 60), std::nullopt);             // no columns
}

TEST(RallyRegions, GhostTimerRegion) {
    // The columns run from x - 460, at least 0, to x - 10, so x = 10 leaves none and gives no
    // value. The rows run from y - 15 to y + 90 for a 60 px button. A match below the screen has
    // columns but no rows, and gives an empty rectangle instead.
    struct Case { int x, y; std::optional<cv::Rect> roi; } cases[] = {
        {10, 600, std::nullopt},
        {11, 600, rows_cols(585, 690, 0, 1)},
        {300, 600, rows_cols(585, 690, 0, 290)},
        {500, 600, rows_cols(585, 690, 40, 490)},
        {500, 5, rows_cols(0, 95, 40, 490)},
        {500, 1200, rows_cols(1185, 1280, 40, 490)},
        {500, 1300, cv::Rect()},  // a match below the screen reads nothing
    };
    for (const auto& c : cases) EXPECT_EQ(ghost_timer_region(kPortrait, c.x, c.y, 60), c.roi) << c.x << "," << c.y;
}

TEST(RallyRegions, RedPixels) {
    // A pixel is red when red is above 140 and exceeds green by more than 50. In the fourth row
    // 150 - 200 would wrap to 206 in unsigned bytes and pass, so the difference has to be signed.
    struct Case { cv::Vec3b bgr; bool red; } cases[] = {
        {{0, 90, 141}, true},
        {{0, 90, 140}, false},   // red must exceed 140
        {{0, 150, 200}, false},  // difference exactly 50
        {{0, 200, 150}, false},  // -50, no wrap-around
        {{255, 0, 255}, true},   // blue plays no part
    };
    for (const auto& c : cases) {
        cv::Mat img(3, 5, CV_8UC3, c.bgr);
        EXPECT_EQ(count_red_pixels(img), c.red ? 15 : 0) << c.bgr;
    }
    cv::Mat band(23, 100, CV_8UC3, cv::Scalar(40, 40, 40));
    for (int i = 0; i < 16; ++i) band.at<cv::Vec3b>(i, i) = cv::Vec3b(0, 0, 255);
    EXPECT_EQ(count_red_pixels(band), 16);
}

TEST(RallyRegions, TimerVariants) {
    cv::Mat gray(2, 4, CV_8UC1);
    // Values on both sides of each threshold: 130 and 160 themselves turn black, 131 and 161 turn
    // white.
    const uchar v[] = {0, 130, 131, 160, 161, 255, 20, 200};
    std::memcpy(gray.data, v, sizeof v);
    auto variants = timer_variants(gray);
    ASSERT_EQ(variants.size(), 4u);
    EXPECT_EQ(variants[0].first, "Raw Grayscale");
    EXPECT_EQ(variants[1].first, "Otsu Binarization");
    EXPECT_EQ(variants[2].first, "Threshold 130");
    EXPECT_EQ(variants[3].first, "Threshold 160");
    EXPECT_EQ(cv::countNonZero(variants[0].second != gray), 0);
    const uchar t130[] = {0, 0, 255, 255, 255, 255, 0, 255};
    const uchar t160[] = {0, 0, 0, 0, 255, 255, 0, 255};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(variants[2].second.data[i], t130[i]) << i;
        EXPECT_EQ(variants[3].second.data[i], t160[i]) << i;
        // Otsu picks its threshold from the image itself, so no exact values are expected, just
        // that the result is pure black and white.
        EXPECT_TRUE(variants[1].second.data[i] == 0 || variants[1].second.data[i] == 255);
    }
}

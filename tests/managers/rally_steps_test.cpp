// The pure steps of the rally cycle, the march and the stamina refill.
#include "managers/rally_steps.h"

#include <gtest/gtest.h>

using namespace talmyr;

namespace {

// Builds a match from its corner. A negative tap coordinate means the default of 40 right of and
// 20 below the corner, so at(20, 400, 0.9, -1, 720) taps at (60, 720).
TemplateMatch at(int left, int top, double conf, int tap_x = -1, int tap_y = -1) {
    return {tap_x < 0 ? left + 40 : tap_x, tap_y < 0 ? top + 20 : tap_y, left, top, conf};
}

std::vector<int> tops(const std::vector<TemplateMatch>& v) {
    std::vector<int> out;
    for (const auto& m : v) out.push_back(m.top);
    return out;
}

}  // namespace

TEST(RallySteps, JoinButtonsMergeByCornerWithin20Px) {
    struct Case {
        const char* what;
        std::vector<TemplateMatch> gathered;
        std::vector<TemplateMatch> merged;
    };
    // A later match replaces an earlier one near it when its confidence is strictly higher, and it
    // takes that place in the list. In the fourth row 115 is 15 px from both 100 and 130, but it
    // is compared with 100 alone, so 130 stays although the two now lie close together.
    const Case cases[] = {
        {"the better second template takes the first place",
         {at(100, 500, 0.85), at(300, 900, 0.9), at(110, 515, 0.90)},
         {at(110, 515, 0.90), at(300, 900, 0.9)}},
        {"exactly 20 px is another button", {at(100, 500, 0.85), at(120, 515, 0.90)},
         {at(100, 500, 0.85), at(120, 515, 0.90)}},
        {"equal confidence keeps the first", {at(100, 500, 0.9), at(105, 505, 0.9)}, {at(100, 500, 0.9)}},
        {"only the first near entry is compared",
         {at(100, 500, 0.8), at(130, 500, 0.8), at(115, 500, 0.95)},
         {at(115, 500, 0.95), at(130, 500, 0.8)}},
        {"tap points play no part", {at(100, 500, 0.8, 110, 510), at(101, 501, 0.81, 180, 540)},
         {at(101, 501, 0.81, 180, 540)}},
    };
    for (const auto& c : cases) {
        auto got = merge_join_buttons(c.gathered);
        ASSERT_EQ(got.size(), c.merged.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].left, c.merged[i].left) << c.what;
            EXPECT_EQ(got[i].top, c.merged[i].top) << c.what;
            EXPECT_EQ(got[i].tap_x, c.merged[i].tap_x) << c.what;
            EXPECT_EQ(got[i].confidence, c.merged[i].confidence) << c.what;
        }
    }
}

TEST(RallySteps, RowsLowestFirstEqualTapYInTheirOrder) {
    // Sorting goes by the tap point and not by the corner: the tap rows are 120, 720, 720 and 320.
    // The two at 720 keep their order, which needs a stable sort.
    auto sorted = bottom_first({at(0, 100, 0.9), at(10, 700, 0.9), at(20, 400, 0.9, -1, 720), at(30, 300, 0.9)});
    EXPECT_EQ(tops(sorted), (std::vector<int>{700, 400, 300, 100}));
    auto ties = bottom_first({at(0, 500, 0.8, 5, 600), at(0, 501, 0.8, 6, 600)});
    EXPECT_EQ(ties[0].tap_x, 5);
}

TEST(RallySteps, ListRunsOnWithThreeHeadersOrTwoButtons) {
    struct Case {
        int headers;
        size_t buttons;
        // Either count is enough by itself: three headers without a button, or two buttons without
        // a header.
        bool runs_on;
    } cases[] = {{2, 1, false}, {3, 0, true}, {0, 2, true}, {0, 0, false}, {2, 2, true}};
    for (const auto& c : cases) EXPECT_EQ(list_runs_on(c.headers, c.buttons), c.runs_on) << c.headers << " " << c.buttons;
}

TEST(RallySteps, ListMovedUnlessTheMeansStayWithin8Px) {
    struct Case {
        std::vector<int> before, after;
        bool moved;
    } cases[] = {
        {{100, 500}, {108, 500}, false},    // means 300 and 304
        {{100, 500}, {116, 500}, true},     // exactly 8
        {{100, 500}, {115, 500}, false},    // 7.5
        {{300}, {300, 310, 290}, false},
        {{}, {300}, true},
        {{300}, {}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(list_moved(c.before, c.after), c.moved);
}

TEST(RallySteps, SwipesInBothOrientations) {
    // The points are shares of the frame, so one rule serves both orientations: 0.9 to 0.1 of the
    // height here, 0.35 to 0.6 for the step up. Products are truncated, which is why 0.35 * 720
    // gives 251 and 0.7 * 720 gives 503.
    EXPECT_EQ(list_end_swipe(720, 1280), (Swipe{360, 1152, 360, 128, 0.8}));
    EXPECT_EQ(list_end_swipe(1280, 720), (Swipe{640, 648, 640, 72, 0.8}));
    EXPECT_EQ(list_step_up_swipe(720, 1280), (Swipe{360, 448, 360, 768, 0.6}));
    EXPECT_EQ(list_step_up_swipe(1280, 720), (Swipe{640, 251, 640, 432, 0.6}));
    EXPECT_EQ(preset_row_swipe(720, 281), (Swipe{612, 281, 108, 281, 0.8}));
    EXPECT_EQ(preset_row_swipe(1280, 158), (Swipe{1088, 158, 192, 158, 0.8}));
    EXPECT_EQ(stamina_reveal_swipe(720, 1280), (Swipe{360, 896, 360, 576, 0.8}));
    EXPECT_EQ(stamina_reveal_swipe(1280, 720), (Swipe{640, 503, 640, 324, 0.8}));
}

TEST(RallySteps, UseButtonBesideTheRowElseTheNearestInY) {
    const cv::Point row(300, 600);
    struct Case {
        const char* what;
        std::vector<TemplateMatch> matches;
        std::optional<int> tap_y;
    };
    // Beside the row means a tap x above 300 - 50 = 250 and less than 100 px away in y, and the
    // nearest such button wins. If there is none, the side no longer matters: in the fifth row 700
    // is 100 px off and 690 is 90 px off, so the left one is taken.
    const Case cases[] = {
        {"right of the row, nearest in y",
         {at(0, 0, 0.9, 600, 660), at(0, 0, 0.9, 600, 590), at(0, 0, 0.9, 600, 800)}, 590},
        {"just right of x - 50 counts", {at(0, 0, 0.9, 100, 605), at(0, 0, 0.9, 251, 650)}, 650},
        {"x - 50 itself does not", {at(0, 0, 0.9, 250, 600), at(0, 0, 0.9, 600, 680)}, 680},
        {"none beside: the nearest in y on the left", {at(0, 0, 0.9, 100, 640), at(0, 0, 0.9, 600, 900)}, 640},
        {"100 px away is not beside", {at(0, 0, 0.9, 600, 700), at(0, 0, 0.9, 100, 690)}, 690},
        {"ties go to the first", {at(0, 0, 0.9, 600, 620), at(0, 0, 0.9, 610, 580)}, 620},
        {"no matches", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = choose_use_button(c.matches, row);
        ASSERT_EQ(got.has_value(), c.tap_y.has_value()) << c.what;
        if (got) { EXPECT_EQ(got->tap_y, *c.tap_y) << c.what; }
    }
    // With no button found, the tap goes to 0.82 of the width at the row's own height: 0.82 * 720
    // = 590.4, cut to 590.
    EXPECT_EQ(use_button_fallback(720, row), cv::Point(590, 600));
    EXPECT_EQ(use_button_fallback(1280, row), cv::Point(1049, 600));
}

TEST(RallySteps, LowestUseButtonAndPlusTaps) {
    // Two matches share the largest tap y of 900, and the first of them is kept.
    auto lowest = lowest_match({at(0, 0, 0.9, 1, 500), at(0, 0, 0.9, 2, 900), at(0, 0, 0.9, 3, 900)});
    ASSERT_TRUE(lowest);
    EXPECT_EQ(lowest->tap_x, 2);
    EXPECT_FALSE(lowest_match({}));
    struct Case {
        int target, clicks;
    } cases[] = {{100, 0}, {500, 4}, {1000, 9}, {50, 0}, {250, 1}};
    // The taps are (target - 100) / 100 in whole numbers and not below 0. A target of 250 gives 1
    // tap and so 200 stamina: the count rounds down and stays under the target.
    for (const auto& c : cases) EXPECT_EQ(plus_clicks(c.target), c.clicks) << c.target;
}

TEST(RallySteps, QuantityRegionAroundThePlusSign) {
    // The region reaches 250 px to the sides and 120 px up and down, cut to the frame: x from 250
    // to 750 becomes 250 to 720, so 470 wide. In landscape both distances grow by 1280 / 720, to
    // 444 and 213, which puts the corner at (456, 187).
    EXPECT_EQ(plus_ocr_region({500, 700}, 720, 1280), cv::Rect(250, 580, 470, 240));
    EXPECT_EQ(plus_ocr_region({100, 50}, 720, 1280), cv::Rect(0, 0, 350, 170));
    EXPECT_EQ(plus_ocr_region({900, 400}, 1280, 720), cv::Rect(456, 187, 824, 426));
}

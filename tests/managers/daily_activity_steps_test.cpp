// The pure decisions of the daily activities, one table each.
#include "managers/daily_activity_steps.h"

#include <gtest/gtest.h>

using namespace talmyr;

namespace {
// Places a match by its tap point. The other two coordinates sit 20 px up and to the left, and the
// score is fixed, so a case differs from the next only in where the button would be tapped.
TemplateMatch at_y(int tap_y, int tap_x = 300) { return {tap_x, tap_y, tap_x - 20, tap_y - 20, 0.9}; }
}  // namespace

// Distances are measured downwards from a label at y 500, and both ends are inclusive. The strict
// window takes 590 and 640, which are 90 and 140 below, but not 589 or 641. The relaxed one still
// takes 150 but not 160.
TEST(DailyActivitySteps, AlignedButtonsLieInTheWindowBelowTheRowNearestFirst) {
    struct Case {
        const char* why;
        std::vector<TemplateMatch> matches;
        AlignedWindow window;
        std::optional<int> chosen_y;
    } cases[] = {
        {"both ends of the strict window count", {at_y(590)}, kStrictButtons, 590},
        {"the other end too", {at_y(640)}, kStrictButtons, 640},
        {"one pixel past the window", {at_y(641), at_y(589)}, kStrictButtons, std::nullopt},
        {"150 below only in the relaxed window", {at_y(650)}, kRelaxedButtons, 650},
        {"160 below, 60 below and above: never", {at_y(660), at_y(560), at_y(450)}, kRelaxedButtons, std::nullopt},
        {"the nearest of two, whatever the column", {at_y(630, 100), at_y(595, 600)}, kStrictButtons, 595},
        {"equal distances keep the list order", {at_y(600, 111), at_y(600, 222)}, kStrictButtons, 600},
        {"nothing matched", {}, kStrictButtons, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = aligned_button(c.matches, 500, c.window.min_dy, c.window.max_dy);
        // Has to be an ASSERT: once both sides agree on having a value, the check on m below also
        // covers the dereference of chosen_y.
        ASSERT_EQ(m.has_value(), c.chosen_y.has_value()) << c.why;
        if (m) { EXPECT_EQ(m->tap_y, *c.chosen_y) << c.why; }
    }
    // The table compares only tap_y, which is 600 for both tied buttons, so the winner is told
    // apart here by its column.
    auto tie = aligned_button({at_y(600, 111), at_y(600, 222)}, 500, 90, 140);
    EXPECT_EQ(tie->tap_x, 111);
}

// With the label at y 500, a button counts when it is 1 to 200 px below. The one at 690 therefore
// beats the one at 430, although 190 px is further than 70, and 760 is out of reach at 260 px.
TEST(DailyActivitySteps, TheFallbackGoButtonIsTheNearestOneOfTheRow) {
    struct Case {
        const char* why;
        std::vector<TemplateMatch> matches;
        std::optional<int> chosen_y;
    } cases[] = {
        {"just outside the relaxed window", {at_y(670)}, 670},
        {"another row's button is too far", {at_y(760), at_y(250)}, std::nullopt},
        {"the one above is the previous row's: the one below, though further", {at_y(690), at_y(430)}, 690},
        {"only a button 70 px above: the previous row's", {at_y(430)}, std::nullopt},
        {"level with the label: not below it", {at_y(500)}, std::nullopt},
        {"one pixel below", {at_y(501)}, 501},
        {"the nearest of those below, whatever lies above", {at_y(480), at_y(660), at_y(560)}, 560},
        {"exactly at the reach", {at_y(700)}, 700},
    };
    for (const auto& c : cases) {
        auto m = nearest_row_button(c.matches, 500);
        ASSERT_EQ(m.has_value(), c.chosen_y.has_value()) << c.why;
        if (m) { EXPECT_EQ(m->tap_y, *c.chosen_y) << c.why; }
    }
}

TEST(DailyActivitySteps, ListSwipesRunBetween65And35PercentOfTheHeight) {
    // The height comes first. The swipe stays on the middle column, 720 / 2 = 360, and runs
    // between 1280 x 0.65 = 832 and 1280 x 0.35 = 448.
    ListSwipe portrait = list_swipe(1280, 720);
    EXPECT_EQ(portrait.x, 360);
    EXPECT_EQ(portrait.low, 832);
    EXPECT_EQ(portrait.high, 448);
    // 720 x 0.35 is just under 252 in double precision.
    ListSwipe landscape = list_swipe(720, 1280);
    EXPECT_EQ(landscape.x, 640);
    EXPECT_EQ(landscape.low, 468);
    // The product is cut off, not rounded, hence 251.
    EXPECT_EQ(landscape.high, 251);
}

TEST(DailyActivitySteps, TheBestTabCandidateWinsTiesGoToTheEarlierName) {
    EXPECT_FALSE(best_tab_candidate({}));
    auto best = best_tab_candidate({{"activities_tab", {1, 1}, 0.5}, {"activity_tab", {2, 2}, 0.5},
                                    {"activity_tab_2", {3, 3}, 0.2}});
    ASSERT_TRUE(best);
    EXPECT_EQ(best->name, "activities_tab");
    // Here the second entry wins with 0.44 against 0.3, so list order matters only between equal
    // scores.
    best = best_tab_candidate({{"activities_tab", {1, 1}, 0.3}, {"activity_tab", {2, 2}, 0.44}});
    EXPECT_EQ(best->name, "activity_tab");
}

TEST(DailyActivitySteps, APassWithFailedTasksIsRepeatedABoundedNumberOfTimes) {
    struct Case {
        const char* why;
        bool done;
        int failed_passes;
        bool close;
        double next;
    } cases[] = {
        {"every task done: the day closes until the reset", true, 0, true, 5000},
        {"done after earlier failures", true, 2, true, 5000},
        {"first failed pass: again in 300 s", false, 1, false, 1300},
        {"second failed pass", false, 2, false, 1300},
        {"third failed pass: given up until the reset", false, 3, true, 5000},
    };
    for (const auto& c : cases) {
        // The clock stands at 1000 and the reset at 5000. A retry is due at 1000 + 300 = 1300,
        // while a closed day waits for 5000. The count already includes the pass that has just
        // failed, so 3 means two retries were used up.
        PassEnd end = end_of_pass(c.done, c.failed_passes, 1000, 5000);
        EXPECT_EQ(end.close_day, c.close) << c.why;
        EXPECT_EQ(end.next_check, c.next) << c.why;
    }
}

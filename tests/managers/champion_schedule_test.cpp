// The champion's pure decisions: the spacing and back-off of visits, and the
// edge test and centring swipe of a target.
#include "managers/champion_schedule.h"

#include <gtest/gtest.h>

using namespace talmyr;

TEST(ChampionSchedule, VisitsAreSpacedAndFailingOnesBackOffThenStopForTheDay) {
    struct Case {
        const char* why;
        // The values are the failed navigations in a row, then the visits without a new limit.
        ChampionVisitRecord before;
        // In order: the champion screen was reached, a limit was newly confirmed, the day is
        // finished. The fourth value, whether the visit greeted or empowered, is left out here and
        // stands for no.
        ChampionVisitOutcome outcome;
        int spacing;
        // The spacing times two for each failure in a row, at most sixteen times: the fourth
        // failure gives 60 x 16 = 960, and the fifth stays at 90 x 16 = 1440.
        double delay;
        ChampionVisitRecord after;
        bool give_up;
    } cases[] = {
        {"a visit that confirmed a limit: the drawn spacing", {0, 3}, {true, true, false}, 60, 60, {0, 0}, false},
        {"the upper end of the spacing", {0, 0}, {true, true, false}, 90, 90, {0, 0}, false},
        {"a visit that did nothing on the screen: still the plain spacing", {0, 4}, {true, false, false}, 75, 75, {0, 5}, false},
        {"the first failed navigation doubles it", {0, 2}, {false, false, false}, 60, 120, {1, 2}, false},
        {"four in a row: sixteen times, the most", {3, 2}, {false, false, false}, 60, 960, {4, 2}, false},
        {"the fifth in a row ends the day", {4, 2}, {false, false, false}, 90, 1440, {5, 2}, true},
        {"a navigation that works again resets the back-off", {4, 0}, {true, false, false}, 60, 60, {0, 1}, false},
        {"the twelfth visit without a new limit ends the day", {0, 11}, {true, false, false}, 70, 70, {0, 12}, true},
        {"the day finished by this visit is no giving up", {0, 11}, {true, true, true}, 70, 70, {0, 0}, false},
    };
    for (const auto& c : cases) {
        ChampionNextVisit next = plan_next_champion_visit(c.before, c.outcome, c.spacing);
        // Exact comparison works because whole seconds are multiplied by powers of two, which a
        // double holds without rounding.
        EXPECT_EQ(next.delay, c.delay) << c.why;
        EXPECT_EQ(next.record.failed_navigations, c.after.failed_navigations) << c.why;
        EXPECT_EQ(next.record.visits_without_new_limit, c.after.visits_without_new_limit) << c.why;
        EXPECT_EQ(next.give_up, c.give_up) << c.why;
    }
}

TEST(ChampionSchedule, OnlyVisitsThatDidNothingCountTowardGivingUp) {
    struct Case {
        const char* why;
        ChampionVisitRecord before;
        // The fourth value matters here: a visit that greeted or empowered clears the idle count
        // even when it confirmed no limit.
        ChampionVisitOutcome outcome;
        int after;  // visits_without_new_limit
        bool give_up;
    } cases[] = {
        {"a greet or an empower tap after eleven idle visits starts the count afresh", {0, 11},
         {true, false, false, true}, 0, false},
        {"the twelfth visit that did nothing ends the day", {0, 11}, {true, false, false, false}, 12, true},
        {"a greet and a new limit together", {0, 5}, {true, true, false, true}, 0, false},
        {"a failed navigation leaves the count as it was", {2, 7}, {false, false, false, false}, 7, false},
    };
    for (const auto& c : cases) {
        // The spacing is fixed because these cases check only the count and the giving up.
        ChampionNextVisit next = plan_next_champion_visit(c.before, c.outcome, 60);
        EXPECT_EQ(next.record.visits_without_new_limit, c.after) << c.why;
        EXPECT_EQ(next.give_up, c.give_up) << c.why;
    }
}

TEST(ChampionSchedule, TargetsNearTheEdgeAreDraggedToTheCentreWithinTheBand) {
    struct Case {
        cv::Point target;
        int w, h;
        // Near means outside the middle half of either side; on 720 x 1280 that is x below 180 or
        // above 540, or y below 320 or above 960.
        bool near;
        cv::Point end;  // when near
    } cases[] = {
        {{650, 300}, 720, 1280, true, {72, 980}},  // the end x of 70 is raised to the band
        {{180, 320}, 720, 1280, false, {}},        // exactly a quarter: not near
        {{540, 960}, 720, 1280, false, {}},        // exactly three quarters: not near
        {{541, 640}, 720, 1280, true, {179, 640}},
        {{360, 319}, 720, 1280, true, {360, 961}},
        {{360, 1279}, 720, 1280, true, {360, 128}},  // mirrored past the top: raised to 10 % of the height
        {{1279, 719}, 1280, 720, true, {128, 72}},   // landscape, both bounds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(near_screen_edge(c.target, c.w, c.h), c.near) << c.target;
        // A target that is not near has no expected end point, so its swipe is not computed.
        if (!c.near) continue;
        // The end mirrors the target through the centre, so the drag carries the target to the
        // middle: x = 541 gives 720 - 541 = 179, a move of 181 to the left. A raised end stops a
        // little short: x = 650 moves by 288 and lands at 362, not 360.
        CentringSwipe s = centring_swipe(c.target, c.w, c.h);
        EXPECT_EQ(s.start, cv::Point(c.w / 2, c.h / 2)) << c.target;
        EXPECT_EQ(s.end, c.end) << c.target;
    }
}

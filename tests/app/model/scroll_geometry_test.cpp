// The two-axis scroll frame's sizes and wheel steps.
#include "app/model/scroll_geometry.h"

#include <gtest/gtest.h>

using namespace talmyr;

// Along each axis the result is the largest of minimum, canvas and requested size, with the canvas
// first raised to at least 1. In the last case the width takes 980 from 950, 700 and 980, and the
// height takes 900 from 600, 900 and 20.
TEST(ScrollTarget, TheContentAreaFillsTheCanvasGrowsWithItsContentAndKeepsItsMinimum) {
    const struct {
        const char* why;
        Size2 minimum, canvas, requested, target;
    } cases[] = {
        {"empty content in a smaller canvas: the minimum", {950, 750}, {900, 600}, {0, 0}, {950, 750}},
        {"a canvas larger than minimum and content: the canvas", {950, 750}, {1200, 900}, {10, 10}, {1200, 900}},
        {"content beyond both: the content", {950, 1000}, {960, 800}, {1000, 1400}, {1000, 1400}},
        {"a canvas not laid out yet (1 x 1): still the minimum", {950, 750}, {1, 1}, {0, 0}, {950, 750}},
        {"a canvas reporting 0 or less counts as 1", {0, 0}, {-5, 0}, {0, 0}, {1, 1}},
        {"each axis on its own", {950, 600}, {700, 900}, {980, 20}, {980, 900}},
    };
    for (const auto& c : cases) EXPECT_EQ(scroll_target(c.minimum, c.canvas, c.requested), c.target) << c.why;
}

// A notch is 120, and a positive delta gives negative units. What does not fill a notch is carried
// with its sign: -180 gives 1 and leaves -60, and the next -60 completes the second unit.
TEST(WheelSteps, WholeNotchesScrollAtOnceAndSmallerDeltasAreCarried) {
    const struct {
        const char* why;
        std::vector<int> deltas;
        std::vector<int> units;
    } cases[] = {
        {"one notch away from the user: one unit up", {120}, {-1}},
        {"one notch towards the user: one unit down", {-120}, {1}},
        {"three notches in one event", {-360}, {3}},
        {"two notches", {240}, {-2}},
        {"a touchpad's small deltas add up to one unit", {40, 40, 40}, {0, 0, -1}},
        {"a remainder stays for the next turn", {-180, -60}, {1, 1}},
        {"turning back cancels what was carried", {60, -60, -119}, {0, 0, 0}},
        {"a notch and a half, then half", {180, 60}, {-1, -1}},
    };
    for (const auto& c : cases) {
        // The remainder lives in the object, so a shared one would leak one case's carry into the
        // next.
        WheelSteps steps;
        std::vector<int> got;
        for (int d : c.deltas) got.push_back(steps.units(d));
        EXPECT_EQ(got, c.units) << c.why;
    }
    WheelSteps flood;
    // Two of these deltas already sum to 2^31, one more than a 32-bit int holds.
    for (int i = 0; i < 100000; ++i) flood.units(1 << 30);  // bounded: no overflow
    // One unit is a tenth of the given size but at least one pixel: 5 / 10 would be 0.
    EXPECT_EQ(unit_pixels(600), 60);
    EXPECT_EQ(unit_pixels(5), 1);
    EXPECT_EQ(unit_pixels(0), 1);
}

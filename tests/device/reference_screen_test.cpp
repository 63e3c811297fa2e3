/*
 * Pins the reference size for each orientation and the integer scaling from it to device pixels, v
 * * raw / ref, limited at both ends.
 */
#include "device/reference_screen.h"

#include <gtest/gtest.h>

using namespace talmyr;

TEST(ReferenceScreen, OnlyExactLandscapeIsLandscape) {
    EXPECT_EQ(reference_size("landscape").width, 1280);
    EXPECT_EQ(reference_size("landscape").height, 720);
    for (const char* o : {"portrait", "Landscape", "", "LANDSCAPE "}) {
        EXPECT_EQ(reference_size(o).width, 720) << o;
        EXPECT_EQ(reference_size(o).height, 1280) << o;
    }
}

// For example 101 * 900 / 720 is 126.25 and gives 126, while -3 * 1080 / 720 is -4.5 and gives -4,
// where rounding down would give -5.
TEST(ReferenceScreen, ScalingTruncatesTowardZero) {
    struct Case { int v, raw, ref, want; } cases[] = {
        {100, 1080, 720, 150}, {200, 1920, 1280, 300},
        {101, 900, 720, 126},  {203, 1600, 1280, 253},
        {640, 720, 1280, 360}, {360, 1280, 720, 640},
        {-3, 1080, 720, -4},   {0, 1080, 720, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(scale_to_device(c.v, c.raw, c.ref), c.want) << c.v << " " << c.raw;
}

TEST(ReferenceScreen, ScalingSaturatesInsteadOfOverflowing) {
    EXPECT_EQ(scale_to_device(2147483647, 1080, 720), kMaxDeviceCoordinate);
    EXPECT_EQ(scale_to_device(-2147483647 - 1, 1080, 720), -kMaxDeviceCoordinate);
    EXPECT_EQ(scale_to_device(1000000, 1080, 720), 1500000);
}

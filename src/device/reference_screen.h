// The reference screen: the fixed pixel space every screenshot is scaled to
// and every coordinate of the bot is written in.
#pragma once

#include <string>

namespace talmyr {

struct ScreenSize {
    int width;
    int height;
};

// 1280 x 720 for exactly "landscape", 720 x 1280 for anything else.
ScreenSize reference_size(const std::string& orientation);

// Device coordinates are kept within this many pixels of the origin.
inline constexpr int kMaxDeviceCoordinate = 1 << 30;

// A reference coordinate scaled to device pixels, truncated toward zero
// (and held within plus or minus kMaxDeviceCoordinate).
int scale_to_device(int value, int raw_extent, int reference_extent);

}  // namespace talmyr

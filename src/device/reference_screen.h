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

// A reference coordinate scaled to device pixels, truncated toward zero.
int scale_to_device(int value, int raw_extent, int reference_extent);

}  // namespace talmyr

#include "app/model/scroll_geometry.h"

#include <algorithm>

namespace talmyr {

namespace {
// A carry never grows past this, so a flood of deltas cannot overflow it.
constexpr long long kMaxCarry = 1000LL * kWheelNotch;
}  // namespace

Size2 scroll_target(Size2 minimum, Size2 canvas, Size2 requested) {
    return {std::max({minimum.width, std::max(1, canvas.width), requested.width}),
            std::max({minimum.height, std::max(1, canvas.height), requested.height})};
}

int WheelSteps::units(int delta) {
    carried_ = std::clamp(carried_ + delta, -kMaxCarry, kMaxCarry);
    // Truncation toward zero: what is left over keeps the sign of the turn.
    long long whole = -(carried_ / kWheelNotch);
    carried_ += whole * kWheelNotch;
    return static_cast<int>(whole);
}

int unit_pixels(int visible_length) { return std::max(1, visible_length / 10); }

}  // namespace talmyr

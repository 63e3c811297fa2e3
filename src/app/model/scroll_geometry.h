// The two-axis scroll frame's arithmetic without widgets: the size of the
// content area and the wheel's steps.
#pragma once

namespace talmyr {

struct Size2 {
    int width;
    int height;
    bool operator==(const Size2&) const = default;
};

// The content area's size: at least the minimum, at least the visible canvas
// (a canvas not laid out yet counts as 1 x 1), at least what the content asks for.
Size2 scroll_target(Size2 minimum, Size2 canvas, Size2 requested);

// One wheel notch as the wheel reports it.
inline constexpr int kWheelNotch = 120;

// Turns wheel deltas into scroll units: one notch (+120, away from the user)
// is one unit back (up or left). Deltas smaller than a notch, as touchpads and
// free-spinning wheels send them, are carried until they make a whole unit, so
// they still scroll; whole notches scroll at once. Each axis has its own carry.
class WheelSteps {
public:
    // The units to scroll for this delta (negative: up or left).
    int units(int delta);
    void reset() { carried_ = 0; }

private:
    long long carried_ = 0;
};

// Pixels of one unit: a tenth of the visible length, at least one pixel.
int unit_pixels(int visible_length);

}  // namespace talmyr

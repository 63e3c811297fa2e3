#include "device/reference_screen.h"

#include <algorithm>

namespace talmyr {

ScreenSize reference_size(const std::string& orientation) {
    if (orientation == "landscape") return {1280, 720};
    return {720, 1280};
}

int scale_to_device(int value, int raw_extent, int reference_extent) {
    double scale = static_cast<double>(raw_extent) / static_cast<double>(reference_extent);
    double scaled = static_cast<double>(value) * scale;
    // Saturated, so the cast is defined and a jitter added later cannot wrap.
    scaled = std::clamp(scaled, -static_cast<double>(kMaxDeviceCoordinate), static_cast<double>(kMaxDeviceCoordinate));
    return static_cast<int>(scaled);
}

}  // namespace talmyr

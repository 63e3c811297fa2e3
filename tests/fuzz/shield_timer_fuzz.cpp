// The shield timer reader on any OCR text: fields that are never negative
// and whose total does not overflow, or none.
#include "managers/bubble_schedule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto timer = parse_shield_timer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!timer) return 0;
    if (timer->days < 0 || timer->hours < 0 || timer->minutes < 0 || timer->seconds < 0) std::abort();
    if (timer->total() < 0) std::abort();
    (void)timer->shown();
    return 0;
}

// The egg timer reader on any OCR text: a timer of no negative length, or none.
#include "managers/egg_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto seconds = parse_egg_timer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (seconds && *seconds < 0) std::abort();
    return 0;
}

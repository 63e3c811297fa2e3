// The rally timer parser on any text: a timer with fields in range, or none.
#include "managers/rally_timer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    parse_timer_string(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

// The preset number of any icon template name: computed without overflow
// (the sanitizer's watch), and the number a name of the plain form states.
#include "managers/preset_slots.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const int number = preset_number(name);
    // "preset_icon_<n>" with n a plain int: n - 1, and 0 for the smallest int
    // (n - 1 has no int).
    const std::string prefix = "preset_icon_";
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() && name.find(prefix, 1) == std::string::npos) {
        int n = 0;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        auto [end, ec] = std::from_chars(first, last, n);
        if (ec == std::errc() && end == last && number != (n == INT32_MIN ? 0 : n - 1)) std::abort();
    }
    return 0;
}

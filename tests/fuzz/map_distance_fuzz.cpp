// The keep-distance readers on any OCR text: a distance within the bounds
// they promise, or none.
#include "managers/map_search_steps.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

namespace {

void check(const std::optional<double>& km) {
    // Written as a negated range test so that NaN, for which both comparisons are false, aborts
    // too.
    if (km && !(*km >= kMinKeepDistance && *km <= kMaxKeepDistance)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string cleaned = clean_distance_text(text);
    // Walks the tokens between single spaces: "12 34" gives [0, 2) and [3, 5). Two spaces in a row
    // yield an empty token, which the parser must also survive.
    for (size_t start = 0; start < cleaned.size();) {
        size_t end = cleaned.find(' ', start);
        if (end == std::string::npos) end = cleaned.size();
        check(parse_distance_token(std::string_view(cleaned).substr(start, end - start)));
        start = end + 1;
    }
    check(first_distance_in_text(text, true));
    check(first_distance_in_text(text, false));
    return 0;
}

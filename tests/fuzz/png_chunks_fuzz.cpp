// The PNG check of template files, on any bytes: a reason, or a PNG that
// opens with the signature and IHDR, ends with IEND, is no longer than the
// input, and passes the check again unchanged.
#include "vision/image_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const CheckedPng checked = essential_png(in);
    if (checked.problem.empty() == checked.png.empty()) std::abort();
    if (checked.png.empty()) return 0;
    const std::string_view png = checked.png;
    if (png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || png.substr(12, 4) != "IHDR") std::abort();
    if (png.size() < 12 || png.substr(png.size() - 8, 4) != "IEND" || png.size() > size) std::abort();
    const CheckedPng again = essential_png(png);
    if (!again.problem.empty() || again.png != checked.png) std::abort();
    image_header_size(in);
    return 0;
}

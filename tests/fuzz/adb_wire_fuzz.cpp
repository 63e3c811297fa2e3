// Every parser of the adb wire and of device command output, on any bytes.
#include "device/adb/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr::adb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    parse_hex4(in.substr(0, 4));
    parse_status(in.substr(0, 4));
    std::string shown = printable(in, 120);
    // Cut at 120 characters of output, then "...".
    if (shown.size() > 120 + 4 + 3) std::abort();
    parse_devices(in);
    fail_means_device_gone(in);
    serial_problem(in);
    is_tcp_serial(in);
    auto raw = parse_raw_header(in);
    if (raw.header) {
        if (!screen_size_problem(raw.header->width, raw.header->height).empty()) std::abort();
        raw_header_size(*raw.header, size);
    }
    png_dimensions(in);
    if (auto package = parse_foreground_package(in)) {
        if (package->empty() || package->size() > size) std::abort();
    }
    strip_trailing_newline(std::string(in));
    encode_request(in);
    return 0;
}

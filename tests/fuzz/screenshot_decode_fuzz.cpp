// Screenshot decoding, raw and PNG, on any bytes: an image of the announced
// size within the caps, or an AdbError; never a crash or a huge allocation.
#include "device/adb/host_client.h"
#include "device/screenshot_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace talmyr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (ScreenshotFormat format : {ScreenshotFormat::Raw, ScreenshotFormat::Png}) {
        try {
            cv::Mat image = decode_screenshot(format, in);
            if (image.empty() || image.type() != CV_8UC3) std::abort();
            if (uint64_t(image.cols) * uint64_t(image.rows) > adb::kMaxScreenPixels) std::abort();
        } catch (const adb::AdbError&) {
        }
    }
    return 0;
}

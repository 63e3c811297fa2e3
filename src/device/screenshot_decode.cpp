/*
 * Turns the bytes of one screen capture into a BGR image, either into fresh memory or packed down
 * inside the caller's buffer. Raw input goes through raw_layout first, which checks the header and
 * the byte count and gives the pixel offset, so both raw paths refuse the same input before a
 * pixel is touched. PNG input is measured from its own header before OpenCV decodes it, and the
 * decoded size must agree with that header.
 */
#include "device/screenshot_decode.h"

#include <cstdint>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "device/adb/host_client.h"

namespace talmyr {

using adb::AdbError;

namespace {

struct RawLayout {
    adb::RawHeader header;
    size_t offset = 0;  // of the first pixel
};

RawLayout raw_layout(std::string_view bytes) {
    auto parsed = adb::parse_raw_header(bytes.substr(0, 12));
    if (!parsed.header) throw AdbError(parsed.error);
    const adb::RawHeader& hd = *parsed.header;
    auto header_size = adb::raw_header_size(hd, bytes.size());
    // An empty result means the byte count does not fit the announced size, so the pixel loops can
    // rely on a full image after the offset.
    if (!header_size)
        throw AdbError("screencap gave " + std::to_string(bytes.size()) + " bytes for a " + std::to_string(hd.width) +
                           " x " + std::to_string(hd.height) + " screen",
                       true);
    return {hd, *header_size};
}

}  // namespace

cv::Mat decode_raw_in_place(std::string& bytes) {
    const RawLayout raw = raw_layout(bytes);
    const int rows = static_cast<int>(raw.header.height), cols = static_cast<int>(raw.header.width);
    auto* p = reinterpret_cast<uint8_t*>(bytes.data() + raw.offset);
    const size_t n = size_t(rows) * size_t(cols);
    // Pixel i's three bytes go to 3i, before its four at 4i: each write lands
    // on bytes already read, never on a later pixel's.
    const bool bgra = raw.header.format == adb::PixelFormat::Bgra8888;
    for (size_t i = 0; i < n; ++i) {
        // The three bytes are read before any is written because source and target overlap for the
        // first pixels: pixel 1 reads from byte 4 and writes bytes 3 to 5.
        const uint8_t c0 = p[4 * i], c1 = p[4 * i + 1], c2 = p[4 * i + 2];
        p[3 * i] = bgra ? c0 : c2;
        p[3 * i + 1] = c1;
        p[3 * i + 2] = bgra ? c2 : c0;
    }
    return cv::Mat(rows, cols, CV_8UC3, p);
}

cv::Mat decode_screenshot(ScreenshotFormat format, std::string_view bytes) {
    if (format == ScreenshotFormat::Raw) {
        const RawLayout raw = raw_layout(bytes);
        const adb::RawHeader& hd = raw.header;
        // cvtColor only reads the pixels; the Mat header does not own them.
        cv::Mat pixels(static_cast<int>(hd.height), static_cast<int>(hd.width), CV_8UC4,
                       const_cast<char*>(bytes.data() + raw.offset));
        // cvtColor allocates this image, so the result stays valid after `bytes` is gone.
        cv::Mat bgr;
        cv::cvtColor(pixels, bgr, hd.format == adb::PixelFormat::Bgra8888 ? cv::COLOR_BGRA2BGR : cv::COLOR_RGBA2BGR);
        return bgr;
    }
    auto dims = adb::png_dimensions(bytes);
    if (!dims) throw AdbError("screencap -p did not give a PNG: '" + adb::printable(bytes.substr(0, 24), 24) + "'");
    if (std::string problem = adb::screen_size_problem(dims->first, dims->second); !problem.empty())
        throw AdbError(problem);
    // Checked before the length is narrowed to int for the one-row Mat below.
    if (bytes.size() > adb::kMaxPngBytes)
        throw AdbError("the PNG screenshot has more than " + std::to_string(adb::kMaxPngBytes) + " bytes");
    cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
    cv::Mat bgr = cv::imdecode(encoded, cv::IMREAD_COLOR);
    if (bgr.empty() || bgr.cols != static_cast<int>(dims->first) || bgr.rows != static_cast<int>(dims->second))
        throw AdbError("the PNG screenshot (" + std::to_string(bytes.size()) + " bytes) could not be decoded", true);
    return bgr;
}

}  // namespace talmyr

// What a device sends for a screenshot, turned into an image: raw screencap
// output or a PNG. One pure function, so every rule holds on stored bytes.
#pragma once

#include <string_view>

#include <opencv2/core.hpp>

namespace talmyr {

// How screenshots are fetched: raw `screencap` pixels or `screencap -p` PNG.
enum class ScreenshotFormat { Raw, Png };

// The whole output of one capture as an 8-bit BGR image at the device's
// size. The header's size is checked (sides and pixel count, adb/wire.h)
// before anything is decoded. Throws adb::AdbError with a short message
// when the bytes are not a capture of that format, announce a size out of
// range, or do not match it (truncated or padded output: device_gone).
cv::Mat decode_screenshot(ScreenshotFormat format, std::string_view bytes);

// A raw capture decoded where it lies: its RGBA or BGRA pixels are packed
// down to BGR inside `bytes`, and the image returned is a view of them (no
// copy; valid while `bytes` is neither changed nor freed). The pixels equal
// decode_screenshot's; the same checks and errors, and `bytes` is left as it
// was when they fail.
cv::Mat decode_raw_in_place(std::string& bytes);

}  // namespace talmyr

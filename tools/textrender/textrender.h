// Text drawn with DejaVu Sans through OpenCV's FreeType module. Thread-safe:
// one font object per face, used under a lock.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace textrender {

// Path of the font file used for regular or bold text, or empty when the
// font is not installed (fonts-dejavu-core).
std::string font_path(bool bold = false);

// True when both faces can be loaded.
bool available();

// Draws `utf8` into a BGR (or BGRA/gray) image with anti-aliased, filled glyphs.
// `baseline_left` is the left end of the text's baseline; `pixel_height` is the
// font size in pixels (the em height). Text outside the image is clipped.
// Does nothing when the font is missing or pixel_height < 1.
void draw_text(cv::Mat& bgr, const std::string& utf8, cv::Point baseline_left, int pixel_height,
               cv::Scalar color, bool bold = false);

// Size of the text's ink box as draw_text would draw it: width, and height
// above the baseline; `descent` (if given) receives the depth below it.
// Zero size when the font is missing.
cv::Size measure_text(const std::string& utf8, int pixel_height, bool bold = false, int* descent = nullptr);

}  // namespace textrender

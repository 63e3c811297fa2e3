// Bounds on the images we decode. A file's header tells its size before any
// pixel is decoded, so an image that claims a huge size is refused before
// it can take the memory it claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace talmyr {

// Far above any screen or template of the game (a 4K screen is 8.3 million).
inline constexpr uint64_t kMaxImagePixels = 4096ull * 4096ull;
// A file larger than this is not read at all.
inline constexpr uint64_t kMaxImageFileBytes = 256ull << 20;
// Tesseract takes images up to this many pixels on a side.
inline constexpr int kMaxOcrSide = 32767;

struct ImageSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

// The size a PNG, JPEG or BMP file's header announces, read from its first
// bytes without decoding; nothing for other formats or a header that cannot
// be read. Linear in the bytes it looks at.
std::optional<ImageSize> image_header_size(std::string_view bytes);

// Why an image of this size is not decoded, or empty when it may be: a zero
// side, or more than kMaxImagePixels.
std::string image_size_problem(ImageSize size);

// Why OCR does not take an image of this size, or empty when it does: a
// side above kMaxOcrSide or more than kMaxImagePixels.
std::string ocr_size_problem(uint64_t width, uint64_t height);

// A PNG file checked as libpng checks it, and cut down to the chunks a
// colour read needs, so that its decode meets nothing libpng would print a
// line about: the signature, a valid IHDR first, every chunk whole with its
// CRC, the palette a palette picture needs, picture data and IEND. Kept are
// IHDR, PLTE (palette pictures), a tRNS that fits the header, IDAT and IEND;
// the rest (colour profiles, text, times, ...) OpenCV's colour read does not
// use. When the bytes are no whole PNG picture, `png` is empty and `problem`
// says why in plain words ("the file ends before the picture does", ...).
// Linear in the bytes.
struct CheckedPng {
    std::string png;
    std::string problem;
};
CheckedPng essential_png(std::string_view bytes);

// Reads an image file (flags as cv::imread) after checking its size on disk
// and the size its header announces: empty, as cv::imread, when the file
// cannot be read, is not a PNG, JPEG or BMP, or does not decode; throws
// std::runtime_error with a short message when it is too large. A PNG is
// decoded from its essential_png. When `problem` is given, an empty result
// or a throw sets it to why, in plain words after "the template ...":
// "it cannot be read as a PNG picture (it is a GIF picture)", ...
cv::Mat read_image_file(const std::filesystem::path& path, int flags, std::string* problem = nullptr);

// Writes an image file in the format its extension names (as cv::imwrite):
// encoded in memory and written through the path itself, as OpenCV's own file
// names are narrow strings, which cannot name every folder on Windows. False
// when it cannot be encoded or written; throws cv::Exception, as cv::imwrite
// does, for an extension OpenCV has no encoder for.
bool write_image_file(const std::filesystem::path& path, const cv::Mat& image);

}  // namespace talmyr

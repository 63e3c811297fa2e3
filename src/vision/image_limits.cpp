#include "vision/image_limits.h"

#include "core/utf8.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace talmyr {
namespace {

uint64_t be16(const unsigned char* p) { return (uint64_t(p[0]) << 8) | p[1]; }
uint64_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
int64_t le32s(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

std::optional<ImageSize> jpeg_size(const unsigned char* b, size_t n) {
    // Marker segments after SOI: FF, the marker, a 2-byte length that counts
    // itself. The first start-of-frame holds height and width.
    size_t i = 2;
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return std::nullopt;
        unsigned char m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        size_t len = be16(b + i + 2);
        if (len < 2) return std::nullopt;
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 9 > n) return std::nullopt;
            return ImageSize{be16(b + i + 7), be16(b + i + 5)};
        }
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data before any frame header
        i += 2 + len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageSize> image_header_size(std::string_view bytes) {
    auto b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    if (n >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && bytes.substr(12, 4) == "IHDR")
        return ImageSize{be32(b + 16), be32(b + 20)};
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_size(b, n);
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        int64_t w = le32s(b + 18), h = le32s(b + 22);  // a negative height means top-down rows
        return ImageSize{static_cast<uint64_t>(w < 0 ? -w : w), static_cast<uint64_t>(h < 0 ? -h : h)};
    }
    return std::nullopt;
}

std::string image_size_problem(ImageSize size) {
    if (size.width == 0 || size.height == 0)
        return "image size " + std::to_string(size.width) + " x " + std::to_string(size.height) + " is empty";
    // Both sides fit in 32 bits, so the product cannot wrap.
    if (size.width > 0xFFFFFFFFull || size.height > 0xFFFFFFFFull || size.width * size.height > kMaxImagePixels)
        return "image size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
               " is larger than " + std::to_string(kMaxImagePixels) + " pixels";
    return {};
}

std::string ocr_size_problem(uint64_t width, uint64_t height) {
    if (width > uint64_t(kMaxOcrSide) || height > uint64_t(kMaxOcrSide) || width * height > kMaxImagePixels)
        return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " is too large for OCR (at most " + std::to_string(kMaxOcrSide) + " on a side and " +
               std::to_string(kMaxImagePixels) + " pixels)";
    return {};
}

cv::Mat read_image_file(const std::filesystem::path& path, int flags) {
    std::error_code ec;
    uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) return {};
    if (bytes > kMaxImageFileBytes)
        throw std::runtime_error(path_to_utf8(path.filename()) + " has " + std::to_string(bytes) + " bytes, more than " +
                                 std::to_string(kMaxImageFileBytes));
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(static_cast<size_t>(bytes));
    if (!in || !in.read(data.data(), static_cast<std::streamsize>(data.size()))) return {};
    auto size = image_header_size(std::string_view(data.data(), data.size()));
    if (!size) return {};
    if (std::string problem = image_size_problem(*size); !problem.empty())
        throw std::runtime_error(path_to_utf8(path.filename()) + ": " + problem);
    return cv::imdecode(cv::Mat(1, static_cast<int>(data.size()), CV_8U, data.data()), flags);
}

bool write_image_file(const std::filesystem::path& path, const cv::Mat& image) {
    std::vector<uchar> encoded;
    if (image.empty() || !cv::imencode(path_to_utf8(path.extension()), image, encoded)) return false;
    std::FILE* f = open_path(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace talmyr

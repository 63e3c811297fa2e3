/*
 * Checks image bytes before OpenCV decodes them, and writes images through an encoded memory
 * buffer. read_image_file drives the reading: size on disk, whole file into memory, the size in
 * the header, then for PNG data a chunk-by-chunk rebuild, and only then the decoder. Images over
 * the limits throw, while unreadable ones give an empty Mat; both set `problem` when the caller
 * passes it. The OCR size check is separate and is not part of reading.
 */
#include "vision/image_limits.h"

#include "core/utf8.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace talmyr {
namespace {

// These readers assemble single bytes, so alignment and host byte order do not matter. They check
// no bounds: the caller must know that the bytes exist.
uint64_t be16(const unsigned char* p) { return (uint64_t(p[0]) << 8) | p[1]; }
uint64_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
int64_t le32s(const unsigned char* p) {
    // The bytes are joined unsigned and then cast to 32 bits signed, so that widening keeps the
    // sign: FE FF FF FF becomes -2.
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

std::optional<ImageSize> jpeg_size(const unsigned char* b, size_t n) {
    // Marker segments after SOI: FF, the marker, a 2-byte length that counts
    // itself. The first start-of-frame holds height and width.
    size_t i = 2;
    // `i` stands on the first byte of a marker; four bytes cover the marker and its length field.
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return std::nullopt;
        unsigned char m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            // Moves one byte only, since the second FF may itself begin the real marker.
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        size_t len = be16(b + i + 2);
        if (len < 2) return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding conditions).
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            // Marker, length and sample precision take five bytes, then come height at i + 5 and
            // width at i + 7, two bytes each, so nine bytes must be present.
            if (i + 9 > n) return std::nullopt;
            return ImageSize{be16(b + i + 7), be16(b + i + 5)};
        }
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data before any frame header
        // The length leaves out the two marker bytes: a segment at 2 with length 16 puts the next
        // marker at 20. As len is at least 2, each step moves forward and the loop ends.
        i += 2 + len;
    }
    return std::nullopt;
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// libpng takes no chunk longer than this.
constexpr uint64_t kMaxPngChunkBytes = 0x7FFFFFFFu;

// The CRC-32 PNG chunks carry (the one of zlib and ISO 3309).
uint32_t png_crc(std::string_view bytes) {
    // Built once, on the first call, and shared by all later ones.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The bit depths each PNG colour type allows.
bool png_depth_allowed(unsigned type, unsigned depth) {
    switch (type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        // PNG defines no colour type 1, 5 or above 6.
        default: return false;
    }
}

std::string be32_bytes(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
    out += be32_bytes(static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so the start is noted after the length is
    // written.
    const size_t from = out.size();
    out += type;
    out += data;
    out += be32_bytes(png_crc(std::string_view(out).substr(from)));
}

// What a file that holds no picture we read is, for the reason given.
std::string what_else_it_is(std::string_view b) {
    struct Kind {
        size_t at;
        std::string_view magic;
        const char* text;
    };
    // `at` is the offset of the magic, as WebP and HEIC have other bytes before theirs. The TIFF
    // entries give their length because they contain a zero byte, at which a plain literal would
    // end.
    static const Kind kinds[] = {
        {0, "GIF87a", "it is a GIF picture"},
        {0, "GIF89a", "it is a GIF picture"},
        {8, "WEBP", "it is a WebP picture"},
        {0, std::string_view("II*\0", 4), "it is a TIFF picture"},
        {0, std::string_view("MM\0*", 4), "it is a TIFF picture"},
        {4, "ftyp", "it is a HEIC or AVIF picture"},
        {0, "\xFF\xD8", "its JPEG header is damaged or cut short"},
        {0, "BM", "its BMP header is damaged or cut short"},
    };
    // The JPEG and BMP texts hold because read_image_file asks only after image_header_size found
    // no size.
    for (const Kind& k : kinds)
        if (b.size() >= k.at + k.magic.size() && b.substr(k.at, k.magic.size()) == k.magic) return k.text;
    return "it is not a picture file";
}

}  // namespace

CheckedPng essential_png(std::string_view bytes) {
    // A failure returns no bytes, even when some chunks were already copied to `out`.
    auto fail = [](std::string why) { return CheckedPng{std::string(), std::move(why)}; };
    const std::string_view cut_short = "the file ends before the picture does";
    if (!bytes.starts_with(kPngSignature)) {
        // True when the input is a beginning of the signature, such as its first five bytes or
        // nothing at all.
        if (kPngSignature.starts_with(bytes)) return fail(std::string(cut_short));
        // "\x89PNG" and then other bytes: line ends changed in transfer, say.
        if (bytes.starts_with(kPngSignature.substr(0, 4))) return fail("its data is damaged");
        return fail("it is not a PNG file");
    }

    std::string out(kPngSignature);
    unsigned colour_type = 0, depth = 0;
    bool header = false, palette = false, transparency = false, data = false;
    // Only a return leaves this loop, so bytes after IEND are ignored. `at` never passes the end
    // of the input, which keeps the subtractions below from wrapping.
    for (size_t at = kPngSignature.size();;) {
        if (bytes.size() - at < 8) return fail(std::string(cut_short));
        auto p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const uint64_t length = be32(p);
        const std::string_view type = bytes.substr(at + 4, 4);
        for (char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return fail("its data is damaged");
        if (length > kMaxPngChunkBytes) return fail("its data is damaged");
        // The 4 is the CRC after the data. This must hold before the body and the CRC are read.
        if (bytes.size() - at - 8 < length + 4) return fail(std::string(cut_short));
        const std::string_view body = bytes.substr(at + 8, length);
        const uint32_t crc = static_cast<uint32_t>(be32(p + 8 + length));
        // 12 is length field, type and CRC together. From here `at` is the next chunk: for an IHDR
        // at 8 with 13 bytes it becomes 33, and at - 8 - length is 12, where the type begins.
        at += 12 + length;

        // An upper-case first letter marks a chunk that a reader must understand; others may be
        // skipped.
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        const bool known = type == "IHDR" || type == "PLTE" || type == "IDAT" || type == "IEND" || type == "tRNS";
        // Comes before the CRC test, so damage in the contents of a skipped chunk does not cost
        // the picture.
        if (!known && !critical) continue;  // nothing a colour read uses
        if (!header && type != "IHDR") return fail("its header is damaged");
        if (!known) return fail("it uses a kind of PNG data this program cannot read ('" + std::string(type) + "')");
        if (png_crc(bytes.substr(at - 8 - length, 4 + length)) != crc) {
            // A damaged transparency table is only left out, as libpng does.
            if (type == "tRNS") continue;
            return fail("its data is damaged");
        }
        auto b = reinterpret_cast<const unsigned char*>(body.data());
        if (type == "IHDR") {
            if (header || length != 13) return fail("its header is damaged");
            const uint64_t w = be32(b), h = be32(b + 4);
            depth = b[8];
            colour_type = b[9];
            // Bytes 10 to 12 are compression and filter method, for which PNG defines only 0, and
            // interlacing, which is 0 or 1.
            if (w == 0 || h == 0 || w > kMaxPngChunkBytes || h > kMaxPngChunkBytes ||
                !png_depth_allowed(colour_type, depth) || b[10] != 0 || b[11] != 0 || b[12] > 1)
                return fail("its header is damaged");
            header = true;
            append_chunk(out, type, body);
        } else if (type == "PLTE") {
            // Only a palette picture needs its palette; for the others it is a hint.
            if (colour_type != 3) continue;
            // An entry is three bytes and there are at most 256. The table must come once and
            // before the picture data.
            if (palette || data || length == 0 || length % 3 != 0 || length > 3 * 256)
                return fail("its colour table is damaged");
            palette = true;
            append_chunk(out, type, body);
        } else if (type == "tRNS") {
            // Grey has one two-byte sample, RGB three, and a palette picture one alpha byte per
            // entry, which needs the palette first. A chunk that does not fit is dropped without
            // failing the file.
            const bool fits = !transparency && !data &&
                              ((colour_type == 0 && length == 2) || (colour_type == 2 && length == 6) ||
                               (colour_type == 3 && palette && length >= 1 && length <= 256));
            if (!fits) continue;
            transparency = true;
            append_chunk(out, type, body);
        } else if (type == "IDAT") {
            // Picture data may span several IDAT chunks; each is copied in turn. Once `data` is
            // set, a later palette fails the file and a later tRNS is dropped.
            if (colour_type == 3 && !palette) return fail("its colour table is missing");
            data = true;
            append_chunk(out, type, body);
        } else {  // IEND
            if (!data) return fail("it holds no picture data");
            // Written with an empty body whatever the input chunk held.
            append_chunk(out, type, {});
            return CheckedPng{std::move(out), std::string()};
        }
    }
}

std::optional<ImageSize> image_header_size(std::string_view bytes) {
    auto b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // The sides follow the signature (8 bytes), the chunk length (4) and the type (4), hence
    // offsets 16 and 20 and the minimum of 24 bytes.
    if (n >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) && bytes.substr(12, 4) == "IHDR")
        return ImageSize{be32(b + 16), be32(b + 20)};
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) return jpeg_size(b, n);
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        // 64 bits because negating -2147483648 would overflow in 32.
        int64_t w = le32s(b + 18), h = le32s(b + 22);  // a negative height means top-down rows
        return ImageSize{static_cast<uint64_t>(w < 0 ? -w : w), static_cast<uint64_t>(h < 0 ? -h : h)};
    }
    return std::nullopt;
}

// 4096 x 4096 is exactly the limit and passes; 4097 x 4096 is refused.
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
    // The side tests come first and keep the product small. 32767 x 512 passes with 16776704
    // pixels, 32767 x 513 does not with 16809471. A zero side is not refused here, unlike in
    // image_size_problem.
    if (width > uint64_t(kMaxOcrSide) || height > uint64_t(kMaxOcrSide) || width * height > kMaxImagePixels)
        return "the image of " + std::to_string(width) + " x " + std::to_string(height) +
               " is too large for OCR (at most " + std::to_string(kMaxOcrSide) + " on a side and " +
               std::to_string(kMaxImagePixels) + " pixels)";
    return {};
}

cv::Mat read_image_file(const std::filesystem::path& path, int flags, std::string* problem) {
    auto tell = [&](std::string why) {
        if (problem) *problem = std::move(why);
    };
    std::error_code ec;
    // The error_code form makes a missing file an empty result instead of an exception.
    uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        tell("the file cannot be read");
        return {};
    }
    // Must come before the buffer below is allocated, as that takes the full file size.
    if (bytes > kMaxImageFileBytes) {
        tell("it is too large (" + std::to_string(bytes) + " bytes, more than " + std::to_string(kMaxImageFileBytes) + ")");
        throw std::runtime_error(path_to_utf8(path.filename()) + " has " + std::to_string(bytes) + " bytes, more than " +
                                 std::to_string(kMaxImageFileBytes));
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data(static_cast<size_t>(bytes));
    // A file that shrank after its size was taken fails here, because read wants the full count.
    if (!in || !in.read(data.data(), static_cast<std::streamsize>(data.size()))) {
        tell("the file cannot be read");
        return {};
    }
    if (data.empty()) {
        tell("it is empty (0 bytes)");
        return {};
    }
    std::string_view file(data.data(), data.size());
    // The size the header claims is refused before anything is decoded.
    const auto size = image_header_size(file);
    // An unknown size passes this test; the PNG check or the `!size` branch below deals with it.
    if (std::string size_problem = size ? image_size_problem(*size) : std::string(); !size_problem.empty()) {
        tell("its " + size_problem);
        throw std::runtime_error(path_to_utf8(path.filename()) + ": " + size_problem);
    }
    // A PNG reaches the decoder only whole and only with what it uses, so
    // libpng finds nothing to print about.
    CheckedPng png;
    // Four signature bytes suffice, so a PNG damaged after them is still reported as a PNG. The
    // second test catches files shorter than that.
    const bool is_png = file.starts_with(kPngSignature.substr(0, 4)) || kPngSignature.starts_with(file);
    if (is_png) {
        png = essential_png(file);
        if (!png.problem.empty()) {
            tell("it cannot be read as a PNG picture (" + png.problem + ")");
            return {};
        }
        // `file` now views the bytes inside `png`, which therefore has to outlive this block and
        // the decode.
        file = png.png;
    } else if (!size) {
        tell("it cannot be read as a PNG picture (" + what_else_it_is(file) + ")");
        return {};
    }
    // The one-row Mat borrows the bytes without copying; its constructor takes a non-const
    // pointer, but imdecode only reads. The int cast fits because the file limit is 256 MiB and
    // the rebuilt PNG is never longer than its source.
    cv::Mat image = cv::imdecode(cv::Mat(1, static_cast<int>(file.size()), CV_8U, const_cast<char*>(file.data())), flags);
    if (image.empty())
        tell(is_png ? "it cannot be read as a PNG picture (its picture data is damaged)"
                    : "it cannot be read as a picture (its data is damaged)");
    return image;
}

bool write_image_file(const std::filesystem::path& path, const cv::Mat& image) {
    std::vector<uchar> encoded;
    // Encoding comes before opening, since "wb" empties an existing file: a failed encode leaves
    // the old one as it was.
    if (image.empty() || !cv::imencode(path_to_utf8(path.extension()), image, encoded)) return false;
    std::FILE* f = open_path(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(encoded.data(), 1, encoded.size(), f) == encoded.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // errors from the final flush.
    return std::fclose(f) == 0 && ok;
}

}  // namespace talmyr

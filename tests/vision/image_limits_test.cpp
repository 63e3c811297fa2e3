/*
 * Tests three stages an image file passes before its pixels are used: its size is read from the
 * header, a PNG is checked chunk by chunk and reduced to what a colour read needs, and only then
 * does OpenCV decode it. An image over the limits is an exception, while a file that cannot be
 * read gives an empty image and, if asked for, a reason. Helpers put PNG files together byte by
 * byte, with correct checksums, so that a test file carries just the fault its row names.
 */
#include "vision/image_limits.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/temp_dir.h"

using namespace talmyr;

namespace {

// cv::Mat takes rows before columns, hence h before w, and the colour is in the order blue, green,
// red.
std::string encoded(const std::string& ext, int w, int h) {
    std::vector<uchar> buf;
    cv::imencode(ext, cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 200, 30)), buf);
    return std::string(buf.begin(), buf.end());
}

// PNG stores its numbers with the highest byte first: 13 becomes 00 00 00 0D. The braces build the
// string from four characters, so zero bytes stay in it.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// These 29 bytes end before the header chunk's CRC and hold no picture, so a size read from them
// cannot have come from decoding. The last part needs its explicit length because it contains zero
// bytes.
std::string png_header(uint32_t w, uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5);
}

}  // namespace

TEST(ImageLimits, HeaderSizeOfEachFormatWithoutDecoding) {
    // No value in `size` means the size must not be found. The PNG cut to 20 bytes shows the edge:
    // the width fills bytes 16 to 19 and is complete, while the height would start at byte 20.
    struct Row {
        const char* why;
        std::string bytes;
        std::optional<std::pair<uint64_t, uint64_t>> size;
    } rows[] = {
        {"PNG", encoded(".png", 37, 19), std::make_pair(37, 19)},
        {"JPEG (frame header after the JFIF segment)", encoded(".jpg", 41, 23), std::make_pair(41, 23)},
        {"BMP", encoded(".bmp", 5, 7), std::make_pair(5, 7)},
        {"a PNG header alone, claiming 65535 x 65535", png_header(65535, 65535), std::make_pair(65535, 65535)},
        {"a PNG cut inside its header", encoded(".png", 37, 19).substr(0, 20), std::nullopt},
        {"a JPEG cut before its frame header", encoded(".jpg", 41, 23).substr(0, 12), std::nullopt},
        {"a JPEG whose segment lengths run on forever", std::string("\xFF\xD8", 2) + std::string(4000, '\xFF'),
         std::nullopt},
        {"GIF is not read", "GIF89a\x10\x00\x10\x00", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Row& row : rows) {
        auto size = image_header_size(row.bytes);
        // This has to stop the test on a mismatch, because the next line reads *row.size, which
        // must hold a value there.
        ASSERT_EQ(size.has_value(), row.size.has_value()) << row.why;
        if (size) { EXPECT_EQ(std::make_pair(size->width, size->height), *row.size) << row.why; }
    }
}

TEST(ImageLimits, SizeProblems) {
    // The limit itself is allowed: 4096 x 4096 is exactly 16777216 pixels. Only the product
    // counts, so a picture one pixel wide may be that tall.
    EXPECT_EQ(image_size_problem({4096, 4096}), "");
    EXPECT_EQ(image_size_problem({1, 16777216}), "");
    EXPECT_EQ(image_size_problem({4097, 4096}), "image size 4097 x 4096 is larger than 16777216 pixels");
    EXPECT_EQ(image_size_problem({0, 5}), "image size 0 x 5 is empty");
    // The product is 2^80, whose low 64 bits are all zero, so a plain 64-bit multiplication would
    // give 0 and pass the limit.
    EXPECT_NE(image_size_problem({1ull << 40, 1ull << 40}), "") << "no wrap of the product";
    // Text recognition has a limit on each side as well: 32768 x 10 is refused with only 327680
    // pixels, while 32767 x 500 stays under both limits.
    EXPECT_EQ(ocr_size_problem(32767, 500), "");
    EXPECT_NE(ocr_size_problem(32768, 10), "");
    EXPECT_NE(ocr_size_problem(5000, 5000), "") << "25 million pixels";
}

TEST(ImageLimits, FilesAreCheckedBeforeTheyAreDecoded) {
    talmyr::testing::TempDir dir("talmyr_images");
    cv::Mat red(9, 13, CV_8UC3, cv::Scalar(0, 0, 255));
    cv::imwrite((dir / "ok.png").string(), red);
    cv::Mat back = read_image_file(dir / "ok.png", cv::IMREAD_COLOR);
    ASSERT_EQ(back.size(), red.size());
    EXPECT_EQ(back.at<cv::Vec3b>(4, 6), cv::Vec3b(0, 0, 255));

    // The file is a header and nothing else, so a decoder would merely fail on it. The exception
    // shows that the claimed size was judged first, and its text names the file without its
    // folder.
    dir.write("claims.png", png_header(30000, 30000));
    try {
        read_image_file(dir / "claims.png", cv::IMREAD_COLOR);
        ADD_FAILURE() << "a 30000 x 30000 header was decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "claims.png: image size 30000 x 30000 is larger than 16777216 pixels");
    }
    auto big = dir.write("big.png", "x");
    // Growing the file puts it one byte over the limit. Its content is no image and would
    // otherwise give an empty result, so the exception can only come from the file's size.
    std::filesystem::resize_file(big, kMaxImageFileBytes + 1);
    EXPECT_THROW(read_image_file(big, cv::IMREAD_COLOR), std::runtime_error);
    // What cv::imread would not read either is an empty image, as from cv::imread.
    EXPECT_TRUE(read_image_file(dir.write("text.png", "not an image"), cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(read_image_file(dir / "missing.png", cv::IMREAD_COLOR).empty());
    // 40 bytes hold the whole header (33 bytes) and the start of the next chunk, so the size check
    // passes and the failure comes later, as an empty image.
    EXPECT_TRUE(read_image_file(dir.write("cut.png", encoded(".png", 37, 19).substr(0, 40)), cv::IMREAD_COLOR).empty());
}

namespace {

// PNG chunks, for files with a fault of their own: the CRC of a chunk (as
// PNG defines it), a chunk with it, and an uncompressed zlib stream.
uint32_t chunk_crc(const std::string& type_and_data) {
    // The CRC starts with all bits set and is inverted at the end; in between each byte goes in
    // lowest bit first. The type "IEND" without data gives AE426082, the value at the end of
    // ordinary PNG files.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : type_and_data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

std::string chunk(const std::string& type, const std::string& data) {
    // The length counts the data alone, but the CRC covers the type too. A chunk is therefore 12
    // bytes longer than its data.
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(chunk_crc(type + data));
}

std::string stored_zlib(const std::string& raw) {
    // These are the two sums of Adler-32, the checksum that closes a zlib stream. For the single
    // byte "x" (120) both end at 121, and the trailer is 00 79 00 79.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block has a 16-bit length, so `raw` must stay below 65536 bytes. The length and its
    // complement go low byte first, unlike the checksum after them.
    const auto n = static_cast<uint16_t>(raw.size());
    return std::string("\x78\x01\x01", 3) + char(n & 0xFF) + char(n >> 8) + char(~n & 0xFF) + char((~n >> 8) & 0xFF) +
           raw + be32((b << 16) | a);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

std::string ihdr(uint32_t w, uint32_t h, int depth, int colour_type) {
    // The three zeros are the compression, filter and interlace methods. The chunk is 25 bytes
    // long, which with the signature makes the 33 bytes after which after_header() inserts.
    return chunk("IHDR", be32(w) + be32(h) + char(depth) + char(colour_type) + std::string(3, '\0'));
}

// A 2 x 2 palette picture: red and green over blue and red; the green
// entry transparent.
std::string palette_png(bool with_palette) {
    // Each row starts with a filter byte of 0, followed by two palette indices: 0 and 1, then 2
    // and 0. The transparency below has two entries, so the third colour stays opaque.
    const std::string rows = std::string("\0\0\1", 3) + std::string("\0\2\0", 3);
    return kSignature + ihdr(2, 2, 8, 3) +
           (with_palette ? chunk("PLTE", std::string("\xFF\0\0\0\xFF\0\0\0\xFF", 9)) + chunk("tRNS", std::string("\xFF\0", 2))
                         : "") +
           chunk("IDAT", stored_zlib(rows)) + chunk("IEND", "");
}

// `png` with `extra` put in after its IHDR chunk.
std::string after_header(const std::string& png, const std::string& extra) { return png.substr(0, 33) + extra + png.substr(33); }

std::vector<std::string> chunk_types(const std::string& png) {
    std::vector<std::string> types;
    // Starts after the signature and goes on only while a length and a type fit in the rest. The
    // bytes are read as unsigned, since a negative char would spoil the length. CRCs are not
    // checked here.
    for (size_t at = 8; at + 8 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const size_t length = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        types.push_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

cv::Mat decoded(const std::string& bytes) {
    // The matrix only points at the string's bytes, which must outlive the call; the cast is
    // needed because its constructor takes no const data. The colour flag turns grey, palette and
    // 16-bit pictures into three 8-bit channels.
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())), cv::IMREAD_COLOR);
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    // Size and type come first because cv::norm accepts only matching matrices. The norm is the
    // largest single difference, so 0 means that all values agree.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat noise(int w, int h, int type) {
    cv::Mat m(h, w, type);
    // Noise hardly compresses, which leaves enough picture data for a cut at half the file to fall
    // inside it.
    cv::randu(m, 0, type == CV_16UC3 ? 65535 : 255);
    return m;
}

std::string encoded_image(const cv::Mat& m) {
    std::vector<uchar> buf;
    cv::imencode(".png", m, buf);
    return std::string(buf.begin(), buf.end());
}

}  // namespace

// What libpng would refuse is refused before it sees it, with the reason in
// plain words.
TEST(EssentialPng, FilesThatAreNoWholePngPictureAreRefusedWithTheirReason) {
    const std::string png = encoded_image(noise(30, 20, CV_8UC3));
    std::string flipped = png;
    // Counted from the end, the end chunk takes 12 bytes and the CRC before it 4, so this byte is
    // among the last four of the picture data. Its CRC is left as it was and no longer fits.
    flipped[png.size() - 20] ^= 0x01;  // inside the picture data
    const size_t iend = png.size() - 12;
    const std::string cut_short = "the file ends before the picture does";
    // Added chunks carry correct CRCs, so their reason must come from the type or the content. An
    // upper-case first letter makes a chunk critical, hence ZZZZ cannot be skipped; a1b2 would
    // count as optional but is no valid type.
    struct Row {
        const char* why;
        std::string bytes;
        std::string problem;
    } rows[] = {
        {"cut to half its bytes", png.substr(0, png.size() / 2), cut_short},
        {"cut inside the signature", png.substr(0, 5), cut_short},
        {"cut before its end chunk", png.substr(0, iend), cut_short},
        {"cut inside a chunk's CRC", png.substr(0, iend - 2), cut_short},
        {"a bit of the picture data changed", flipped, "its data is damaged"},
        {"line ends changed in transfer", "\x89PNG\n\x1a\n" + png.substr(8), "its data is damaged"},
        {"a GIF", "GIF89a\x02\x00\x02\x00\x80\x00\x00", "it is not a PNG file"},
        {"picture data before the header", kSignature + chunk("IDAT", stored_zlib("x")) + ihdr(1, 1, 8, 0), "its header is damaged"},
        {"a header with a bit depth of 3", kSignature + ihdr(1, 1, 3, 0) + chunk("IEND", ""), "its header is damaged"},
        {"a header of width 0", kSignature + ihdr(0, 1, 8, 0) + chunk("IEND", ""), "its header is damaged"},
        {"a palette picture without its palette", palette_png(false), "its colour table is missing"},
        {"a palette of four bytes", kSignature + ihdr(2, 2, 8, 3) + chunk("PLTE", "abcd") + chunk("IEND", ""),
         "its colour table is damaged"},
        {"no picture data", kSignature + ihdr(1, 1, 8, 0) + chunk("IEND", ""), "it holds no picture data"},
        {"a critical chunk nobody knows", after_header(png, chunk("ZZZZ", "x")),
         "it uses a kind of PNG data this program cannot read ('ZZZZ')"},
        {"a chunk type that is no letters", after_header(png, chunk("a1b2", "x")), "its data is damaged"},
    };
    for (const Row& row : rows) {
        const CheckedPng checked = essential_png(row.bytes);
        EXPECT_EQ(checked.problem, row.problem) << row.why;
        // A refusal must hand back no bytes, so that a caller cannot decode a file that failed the
        // check.
        EXPECT_TRUE(checked.png.empty()) << row.why;
    }
}

// Kept: what a colour read uses; the pixels stay OpenCV's own.
TEST(EssentialPng, KeepsWhatTheColourReadUsesAndTheSamePixels) {
    const std::string colour = encoded_image(noise(30, 20, CV_8UC3));
    // A colour profile libpng warns about, text and a gamma.
    const std::string extras = chunk("iCCP", std::string("prof\0\0", 6) + "not a profile") + chunk("tEXt", "Title\0x") +
                               chunk("gAMA", be32(45455));
    // `kept` is compared in order as well. The five-byte tRNS has a correct CRC but a colour
    // picture needs six, two for each channel; it is dropped without refusing the picture.
    struct Row {
        const char* why;
        std::string bytes;
        std::vector<std::string> kept;
    } rows[] = {
        {"colour, with chunks besides", after_header(colour, extras), {"IHDR", "IDAT", "IEND"}},
        {"a palette and its transparency", palette_png(true), {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}},
        {"16 bits a channel", encoded_image(noise(9, 7, CV_16UC3)), {"IHDR", "IDAT", "IEND"}},
        {"grey, with trailing bytes after its end", encoded_image(noise(9, 7, CV_8UC1)) + "junk", {"IHDR", "IDAT", "IEND"}},
        {"a tRNS that does not fit the picture is left out",
         after_header(colour, chunk("tRNS", "12345")), {"IHDR", "IDAT", "IEND"}},
    };
    for (const Row& row : rows) {
        const CheckedPng checked = essential_png(row.bytes);
        ASSERT_EQ(checked.problem, "") << row.why;
        EXPECT_EQ(chunk_types(checked.png), row.kept) << row.why;
        ::testing::internal::CaptureStderr();  // libpng's warnings about the chunks left out
        const cv::Mat reference = decoded(row.bytes);
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(same_pixels(decoded(checked.png), reference)) << row.why;
    }
    // The loop only shows that both decodings agree, so this looks at real colours. Index 1 comes
    // out green although it is transparent, because a colour read has no alpha channel; index 2 is
    // blue, which OpenCV stores first.
    const cv::Mat palette = decoded(essential_png(palette_png(true)).png);
    ASSERT_EQ(palette.size(), cv::Size(2, 2));
    EXPECT_EQ(palette.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(palette.at<cv::Vec3b>(1, 0), cv::Vec3b(255, 0, 0));
}

// Each file that gives no image says why, and libpng prints nothing of its own.
TEST(ImageLimits, AFileThatGivesNoImageSaysWhyAndLibpngStaysQuiet) {
    talmyr::testing::TempDir dir("talmyr_images");
    const std::string png = encoded_image(noise(30, 20, CV_8UC3));
    // The names all end in .png, but the content decides: a JPEG called photo.png gives an image,
    // and a broken colour profile costs neither the picture nor a warning.
    struct Row {
        const char* file;
        std::string bytes;
        std::string problem;  // empty: an image comes
    } rows[] = {
        {"half.png", png.substr(0, png.size() / 2),
         "it cannot be read as a PNG picture (the file ends before the picture does)"},
        {"damaged.png", png.substr(0, png.size() - 20) + char(png[png.size() - 20] ^ 1) + png.substr(png.size() - 19),
         "it cannot be read as a PNG picture (its data is damaged)"},
        {"anim.png", "GIF89a\x02\x00\x02\x00\x80\x00\x00", "it cannot be read as a PNG picture (it is a GIF picture)"},
        {"notes.png", "remember the milk", "it cannot be read as a PNG picture (it is not a picture file)"},
        {"empty.png", "", "it is empty (0 bytes)"},
        {"profile.png", after_header(png, chunk("iCCP", std::string("prof\0\0", 6) + "not a profile")), ""},
        {"photo.png", encoded(".jpg", 12, 8), ""},
    };
    for (const Row& row : rows) {
        std::string problem;
        ::testing::internal::CaptureStderr();
        const cv::Mat image = read_image_file(dir.write(row.file, row.bytes), cv::IMREAD_COLOR, &problem);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << row.file;
        // An empty image and a reason go together: neither may come without the other.
        EXPECT_EQ(image.empty(), !row.problem.empty()) << row.file;
        EXPECT_EQ(problem, row.problem) << row.file;
    }
    std::string problem;
    EXPECT_TRUE(read_image_file(dir / "missing.png", cv::IMREAD_COLOR, &problem).empty());
    EXPECT_EQ(problem, "the file cannot be read");
    EXPECT_THROW(read_image_file(dir.write("claims.png", png_header(30000, 30000)), cv::IMREAD_COLOR, &problem),
                 std::runtime_error);
    // The reason is set before the exception leaves, and it replaces the text of the call before.
    // Unlike the exception's own message it does not begin with the file's name.
    EXPECT_EQ(problem, "its image size 30000 x 30000 is larger than 16777216 pixels");
}

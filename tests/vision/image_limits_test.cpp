#include "vision/image_limits.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/temp_dir.h"

using namespace talmyr;

namespace {

std::string encoded(const std::string& ext, int w, int h) {
    std::vector<uchar> buf;
    cv::imencode(ext, cv::Mat(h, w, CV_8UC3, cv::Scalar(10, 200, 30)), buf);
    return std::string(buf.begin(), buf.end());
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_header(uint32_t w, uint32_t h) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5);
}

}  // namespace

TEST(ImageLimits, HeaderSizeOfEachFormatWithoutDecoding) {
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
        ASSERT_EQ(size.has_value(), row.size.has_value()) << row.why;
        if (size) { EXPECT_EQ(std::make_pair(size->width, size->height), *row.size) << row.why; }
    }
}

TEST(ImageLimits, SizeProblems) {
    EXPECT_EQ(image_size_problem({4096, 4096}), "");
    EXPECT_EQ(image_size_problem({1, 16777216}), "");
    EXPECT_EQ(image_size_problem({4097, 4096}), "image size 4097 x 4096 is larger than 16777216 pixels");
    EXPECT_EQ(image_size_problem({0, 5}), "image size 0 x 5 is empty");
    EXPECT_NE(image_size_problem({1ull << 40, 1ull << 40}), "") << "no wrap of the product";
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

    dir.write("claims.png", png_header(30000, 30000));
    try {
        read_image_file(dir / "claims.png", cv::IMREAD_COLOR);
        ADD_FAILURE() << "a 30000 x 30000 header was decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "claims.png: image size 30000 x 30000 is larger than 16777216 pixels");
    }
    auto big = dir.write("big.png", "x");
    std::filesystem::resize_file(big, kMaxImageFileBytes + 1);
    EXPECT_THROW(read_image_file(big, cv::IMREAD_COLOR), std::runtime_error);
    // What cv::imread would not read either is an empty image, as from cv::imread.
    EXPECT_TRUE(read_image_file(dir.write("text.png", "not an image"), cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(read_image_file(dir / "missing.png", cv::IMREAD_COLOR).empty());
    EXPECT_TRUE(read_image_file(dir.write("cut.png", encoded(".png", 37, 19).substr(0, 40)), cv::IMREAD_COLOR).empty());
}

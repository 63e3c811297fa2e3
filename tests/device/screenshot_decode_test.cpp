/*
 * Builds captures from small known images and checks that the decoder returns the same BGR pixels
 * or the exact error. The helpers write both wire forms: raw, with a header of three or four
 * little-endian words before RGBA pixels, and PNG. Damaged captures are made by cutting or
 * patching good ones. The last test holds the in-place decoder against the copying one, which must
 * run first because both use the same buffer.
 */
#include "device/screenshot_decode.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "device/adb/host_client.h"

using namespace talmyr;

namespace {

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

cv::Mat screen() {
    cv::Mat m(6, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    // One blue pixel in the top right corner of an otherwise even, non-square image makes a flip,
    // a transposition or a red and blue swap show.
    m.at<cv::Vec3b>(0, 3) = cv::Vec3b(200, 0, 0);
    return m;
}

// The header takes w and h as given, not from the image, so a caller can announce a size that the
// pixels do not match.
std::string raw(const cv::Mat& bgr, uint32_t w, uint32_t h, int header_words = 4) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    std::string out = le32(w) + le32(h) + le32(1);
    if (header_words == 4) out += le32(0);
    out.append(reinterpret_cast<const char*>(rgba.data), rgba.total() * 4);
    return out;
}

std::string png(const cv::Mat& bgr) {
    std::vector<uchar> buf;
    cv::imencode(".png", bgr, buf);
    return std::string(buf.begin(), buf.end());
}

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

// The header length has to follow from the total size: 4 x 6 pixels take 96 bytes, so the capture
// is 108 bytes with three words and 112 with four.
TEST(ScreenshotDecode, RawAndPngGiveTheSameImage) {
    cv::Mat s = screen();
    for (int words : {3, 4}) {
        cv::Mat r = decode_screenshot(ScreenshotFormat::Raw, raw(s, 4, 6, words));
        EXPECT_EQ(cv::norm(r, s, cv::NORM_INF), 0) << words << " header words";
    }
    EXPECT_EQ(cv::norm(decode_screenshot(ScreenshotFormat::Png, png(s)), s, cv::NORM_INF), 0);
}

TEST(ScreenshotDecode, BadCapturesAreErrorsBeforeAnythingLargeIsMade) {
    std::string good = raw(screen(), 4, 6);
    std::string png_bytes = png(screen());
    // In a PNG the width and height are big-endian words at bytes 16 and 20. 4097 x 4096 is
    // 16781312 pixels, just 4096 over the limit. The expected message is about the size, so the
    // announced size must be checked before the image data is decoded.
    std::string huge_png = png_bytes.substr(0, 16) + be32(4097) + be32(4096) + png_bytes.substr(24);
    struct Row {
        const char* why;
        ScreenshotFormat format;
        std::string bytes;
        std::string message;
        bool device_gone;
    } rows[] = {
        {"raw cut short", ScreenshotFormat::Raw, good.substr(0, good.size() - 1), "screencap gave 111 bytes for a 4 x 6 screen", true},
        {"raw with bytes to spare", ScreenshotFormat::Raw, good + "xxxxxxx", "screencap gave 119 bytes for a 4 x 6 screen", true},
        {"raw header alone", ScreenshotFormat::Raw, good.substr(0, 8), "screencap header too short (8 bytes)", false},
        {"raw sides within 8192 but too many pixels", ScreenshotFormat::Raw, raw(screen(), 8000, 8000).substr(0, 16),
         "screencap size 8000 x 8000 has more than 16777216 pixels", false},
        {"PNG announcing 4097 x 4096", ScreenshotFormat::Png, huge_png,
         "screencap size 4097 x 4096 has more than 16777216 pixels", false},
        {"PNG cut after its header", ScreenshotFormat::Png, png_bytes.substr(0, 40),
         "the PNG screenshot (40 bytes) could not be decoded", true},
        {"no PNG at all", ScreenshotFormat::Png, "\x01\x02hello", "screencap -p did not give a PNG: '\\x01\\x02hello'", false},
    };
    for (const Row& row : rows) {
        try {
            decode_screenshot(row.format, row.bytes);
            ADD_FAILURE() << row.why << ": decoded";
        } catch (const adb::AdbError& e) {
            // The message is a std::string, so this compares text and not pointers.
            EXPECT_EQ(e.what(), row.message) << row.why;
            EXPECT_EQ(e.device_gone(), row.device_gone) << row.why;
        }
    }
}

TEST(ScreenshotDecode, RawDecodedInPlaceEqualsTheCopyInEveryPixelOrder) {
    // A screen of distinct pixels, so that a swapped or shifted channel shows.
    cv::Mat s(37, 29, CV_8UC3);
    cv::randu(s, 0, 256);
    const cv::Mat bgra = [&] {
        cv::Mat m;
        cv::cvtColor(s, m, cv::COLOR_BGR2BGRA);
        return m;
    }();
    struct Case {
        uint32_t format;  // RGBA, RGBX (the fourth byte not alpha), BGRA
        int header_words;
    };
    for (const Case& c : {Case{1, 4}, Case{1, 3}, Case{2, 4}, Case{5, 4}}) {
        std::string bytes = raw(s, 29, 37, c.header_words);
        if (c.format != 1) {
            // The pixel format is the third header word, at byte 8. For format 2 nothing else
            // changes, as its colour bytes lie in the same order as RGBA.
            bytes.replace(8, 4, le32(c.format));
            // Counting back from the end finds the pixels whatever the header length.
            if (c.format == 5) bytes.replace(bytes.size() - bgra.total() * 4, bgra.total() * 4,
                                             reinterpret_cast<const char*>(bgra.data), bgra.total() * 4);
        }
        const cv::Mat copied = decode_screenshot(ScreenshotFormat::Raw, bytes);
        // This writes the three-byte pixels into the buffer of bytes, so the copying decode has to
        // come before it, and bytes must outlive the returned image.
        const cv::Mat in_place = decode_raw_in_place(bytes);
        ASSERT_EQ(in_place.size(), s.size()) << c.format;
        EXPECT_EQ(in_place.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(in_place, copied, cv::NORM_INF), 0) << c.format << "/" << c.header_words;
        EXPECT_EQ(cv::norm(in_place, s, cv::NORM_INF), 0) << c.format << "/" << c.header_words;
        // A view of the bytes, not a copy.
        EXPECT_EQ(in_place.data, reinterpret_cast<const uchar*>(bytes.data()) + 4 * c.header_words);
    }
    // A cut capture is the same error as the copy's, and the bytes stay as they came.
    std::string cut = raw(s, 29, 37).substr(0, 16 + 29 * 4 * 10);
    // A separate copy taken beforehand, since the call works on the buffer itself and could
    // otherwise alter it before throwing.
    const std::string before = cut;
    EXPECT_THROW(decode_raw_in_place(cut), adb::AdbError);
    EXPECT_EQ(cut, before);
}

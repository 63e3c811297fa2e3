/*
 * Checks text drawing by its pixels: each test draws on a black image and then looks at where the
 * ink lies, how much there is or which channels it uses. The measured sizes are compared with the
 * drawn ones, so drawing and measuring must agree.
 */
#include "textrender.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace textrender {
namespace {

// The smallest box around all pixels that are not black, faint edge pixels included; empty for a
// black image.
cv::Rect ink(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return cv::boundingRect(gray > 0);
}

TEST(TextRender, FontsAreInstalled) {
    EXPECT_FALSE(font_path(false).empty());
    EXPECT_FALSE(font_path(true).empty());
    EXPECT_TRUE(available());
}

TEST(TextRender, CapitalsSitOnTheBaselineAndDescendersHangBelow) {
    struct Case {
        const char* text;
        bool descends;
    };
    for (const Case& c : {Case{"HHH", false}, Case{"Hgp", true}}) {
        cv::Mat img(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
        draw_text(img, c.text, {10, 100}, 40, cv::Scalar(255, 255, 255));
        cv::Rect r = ink(img);
        EXPECT_NEAR(r.x, 10, 4) << c.text;
        // At size 40 the capitals are about 0.73 * 40 = 29 pixels high, so with the baseline at
        // 100 their top is near 71. "HHH" must end by 101, while the tails of "Hgp" must pass 104.
        EXPECT_NEAR(r.y, 100 - 29, 3) << c.text << ": cap height of DejaVu Sans is 0.73 em";
        if (c.descends) {
            EXPECT_GT(r.y + r.height, 104) << c.text;
        } else {
            EXPECT_LE(r.y + r.height, 101) << c.text;
        }
        int descent = 0;
        cv::Size m = measure_text(c.text, 40, false, &descent);
        EXPECT_NEAR(m.width, r.width, 4) << c.text;
        // The measured height stops at the baseline, so the descent is added to match the full ink
        // box.
        EXPECT_NEAR(m.height + descent, r.height, 4) << c.text;
    }
}

TEST(TextRender, BoldInksMoreAndColourIsKept) {
    cv::Mat regular(100, 400, CV_8UC3, cv::Scalar(0, 0, 0)), bold = regular.clone();
    draw_text(regular, "Alliance War", {5, 60}, 32, cv::Scalar(0, 0, 255));
    draw_text(bold, "Alliance War", {5, 60}, 32, cv::Scalar(0, 0, 255), true);
    std::vector<cv::Mat> ch;
    cv::split(bold, ch);
    // OpenCV orders the channels blue, green, red; pure red text must leave the first two at zero,
    // even at its smoothed edges.
    EXPECT_EQ(cv::countNonZero(ch[0]) + cv::countNonZero(ch[1]), 0) << "red only";
    cv::split(regular, ch);
    // Counting only values above 128 leaves out the faint edge pixels. Bold must then cover over
    // 20 percent more than regular.
    int regular_ink = cv::countNonZero(ch[2] > 128);
    cv::split(bold, ch);
    EXPECT_GT(cv::countNonZero(ch[2] > 128), regular_ink * 1.2);
    EXPECT_GT(measure_text("Alliance War", 32, true).width, measure_text("Alliance War", 32).width);
}

TEST(TextRender, NothingIsDrawnForEmptyInputAndOffImageTextIsClipped) {
    cv::Mat img(50, 50, CV_8UC3, cv::Scalar(0, 0, 0));
    draw_text(img, "", {5, 30}, 20, cv::Scalar(255, 255, 255));
    draw_text(img, "Hi", {5, 30}, 0, cv::Scalar(255, 255, 255));
    // countNonZero takes a single channel, so reshape(1) lays the three channels side by side. The
    // image must still be black here for the next check to prove anything.
    EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
    // Starting 500 pixels left of the image, or at 400 below its 50 rows, the text lies wholly
    // outside.
    draw_text(img, "Far away", {-500, 30}, 20, cv::Scalar(255, 255, 255));
    draw_text(img, "Below", {5, 400}, 20, cv::Scalar(255, 255, 255));
    EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
    draw_text(img, "Edge", {30, 30}, 20, cv::Scalar(255, 255, 255));  // runs off the right side
    EXPECT_GT(cv::countNonZero(img.reshape(1)), 0);
    EXPECT_EQ(measure_text("", 20), cv::Size(0, 0));
}

}  // namespace
}  // namespace textrender

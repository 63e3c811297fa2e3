#include "controller/screen_memo.h"

#include <gtest/gtest.h>

using talmyr::ScreenMemo;

// An answer is given again only for the very image it was worked out on: a
// copy with the same pixels, a region of it, another capture or no image at
// all is asked afresh.
TEST(ScreenMemo, AnswersOnlyForTheSameImage) {
    ScreenMemo<int> memo;
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(memo.find(screen), nullptr);
    EXPECT_EQ(memo.remember(screen, 7), 7);

    cv::Mat same = screen;  // the same buffer, as a caller passes it on
    ASSERT_NE(memo.find(same), nullptr);
    EXPECT_EQ(*memo.find(same), 7);

    EXPECT_EQ(memo.find(screen.clone()), nullptr);
    EXPECT_EQ(memo.find(screen(cv::Rect(0, 0, 720, 640))), nullptr);
    EXPECT_EQ(memo.find(cv::Mat()), nullptr);

    cv::Mat next(1280, 720, CV_8UC3, cv::Scalar(1, 2, 3));
    memo.remember(next, 9);
    EXPECT_EQ(memo.find(screen), nullptr) << "only the last screenshot is remembered";
    EXPECT_EQ(*memo.find(next), 9);

    memo.remember(cv::Mat(), 5);
    EXPECT_EQ(memo.find(cv::Mat()), nullptr) << "no image is never remembered";

    // Switched off (the benchmarks' reference path) it finds nothing.
    memo.remember(next, 9);
    memo.enabled = false;
    EXPECT_EQ(memo.find(next), nullptr);
    memo.enabled = true;
    EXPECT_EQ(*memo.find(next), 9);
}

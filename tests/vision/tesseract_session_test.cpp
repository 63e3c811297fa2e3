#include "vision/tesseract_session.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>
#include <thread>

// OpenMP's own query (libgomp, linked with the engine); declared here so this
// test needs no OpenMP compiler flags.
extern "C" int omp_get_max_active_levels(void);

namespace talmyr {
namespace {

// Every bot reads on a thread of its own, started after the first bot's
// engine: the reads there must run serially too, or each bot's engine
// starts an OpenMP team of its own and they starve one another.
TEST(TesseractSession, ReadsRunSeriallyOnEveryThread) {
    TesseractSession first("/usr/share/tesseract-ocr/5/tessdata");
    cv::Mat grey(60, 200, CV_8UC1, cv::Scalar(255));
    cv::putText(grey, "1234", {10, 45}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2);
    EXPECT_NE(first.text(grey, {}, 7).find("1234"), std::string::npos);

    for (bool own_engine : {false, true}) {
        int levels = -1;
        std::string text;
        std::thread([&] {
            if (own_engine) {
                TesseractSession second("/usr/share/tesseract-ocr/5/tessdata");
                text = second.text(grey, {}, 7);
            } else {
                text = first.text(grey, {}, 7);
            }
            levels = omp_get_max_active_levels();
        }).join();
        EXPECT_NE(text.find("1234"), std::string::npos) << own_engine;
        EXPECT_EQ(levels, 0) << (own_engine ? "a second engine on a new thread" : "the first engine on a new thread");
    }
}

}  // namespace
}  // namespace talmyr

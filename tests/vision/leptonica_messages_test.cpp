// Leptonica's lines on standard error (the window program's error file):
// an engine's start and end print none, and Leptonica's complaints reach it
// only during a read of this program. Runs under wine too, where the engine
// is built without TIFF and each start used to print four lines.
#include "vision/tesseract_session.h"

#include <allheaders.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <string>
#include <thread>

namespace talmyr {
namespace {

std::string tessdata_folder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix && *prefix ? prefix : "/usr/share/tesseract-ocr/5/tessdata";
}

// A Leptonica call that complains: reading a file that is not there.
void leptonica_complains() {
    PIX* pix = pixRead("no such image.png");
    if (pix) pixDestroy(&pix);
}

TEST(LeptonicaMessages, OnlyTheProgramsOwnReadsLetLeptonicaLinesThrough) {
    ::testing::internal::CaptureStderr();
    {
        TesseractSession session(tessdata_folder());
        cv::Mat grey(60, 200, CV_8UC1, cv::Scalar(255));
        cv::putText(grey, "1234", {10, 45}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2);
        EXPECT_NE(session.text(grey, {}, 7).find("1234"), std::string::npos);
    }
    leptonica_complains();
    std::thread(leptonica_complains).join();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // During a read (here on another thread), they pass.
    ::testing::internal::CaptureStderr();
    std::thread([] {
        LeptonicaReadScope read;
        leptonica_complains();
    }).join();
    leptonica_complains();  // the read has ended
    const std::string during = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(during.find("Error in pixRead"), std::string::npos) << during;
    EXPECT_EQ(during.find("Error in pixRead"), during.rfind("Error in pixRead")) << during;
}

}  // namespace
}  // namespace talmyr

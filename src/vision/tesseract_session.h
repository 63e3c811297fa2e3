// One in-process Tesseract engine, started once on a tessdata folder with
// English. Used by one thread at a time (TesseractPool lends it to one read
// at a time).
#pragma once

#include "vision/ocr_config.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace talmyr {

class TesseractSession {
public:
    // Starts the engine. Throws std::runtime_error when it cannot start.
    explicit TesseractSession(const std::string& tessdata);
    ~TesseractSession();
    TesseractSession(const TesseractSession&) = delete;
    TesseractSession& operator=(const TesseractSession&) = delete;

    const std::string& tessdata() const { return tessdata_; }

    // Recognises an 8-bit grey image with `options` (page segmentation mode
    // `default_psm` when the options name none) and returns the plain text or
    // the TSV word table. Every variable the options set is put back to its
    // previous value before returning, also on failure. Throws
    // std::runtime_error when the engine fails.
    std::string text(const cv::Mat& grey, const OcrOptions& options, int default_psm);
    std::string tsv(const cv::Mat& grey, const OcrOptions& options, int default_psm);

private:
    struct Impl;
    std::string run(const cv::Mat& grey, const OcrOptions& options, int default_psm, bool want_tsv);

    std::string tessdata_;
    std::unique_ptr<Impl> impl_;
};

// Leptonica, the image library under Tesseract, prints its complaints to
// standard error, which the window program keeps in its error file. From the
// first call on, its lines reach standard error only while one of this
// program's reads runs on the same thread (a LeptonicaReadScope); the rest,
// such as what each engine start prints about the TIFF support the Windows
// build leaves out, is dropped. Every TesseractSession makes the call.
void keep_leptonica_to_own_reads();

// Marks a read of this program on the calling thread: Leptonica's lines
// during it reach standard error.
class LeptonicaReadScope {
public:
    LeptonicaReadScope();
    ~LeptonicaReadScope();
    LeptonicaReadScope(const LeptonicaReadScope&) = delete;
    LeptonicaReadScope& operator=(const LeptonicaReadScope&) = delete;
};

// Page segmentation mode 3, fully automatic: what the tesseract program uses
// when no --psm is given (the library's own default is 6).
inline constexpr int kCommandLineDefaultPsm = 3;

}  // namespace talmyr

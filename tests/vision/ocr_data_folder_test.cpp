// The OCR engine beside the program when the program folder's path holds
// letters outside ASCII: the lookup names it in UTF-8 text and the engine
// starts on its language data and reads. Tesseract opens files by narrow
// names, which on Windows are read in the ANSI code page; these run in the
// Windows suite under wine too.
#include "core/utf8.h"
#include "vision/ocr_engine.h"
#include "vision/tesseract_session.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using talmyr::testing::TempDir;

namespace talmyr {
namespace {

// The English data the tests' engines use: TESSDATA_PREFIX where it is set
// (scripts/test-windows sets it), else Debian's folder.
fs::path system_language_data() {
    std::string folder = environment_text("TESSDATA_PREFIX");
    if (folder.empty()) folder = "/usr/share/tesseract-ocr/5/tessdata";
    return utf8_to_path(folder) / "eng.traineddata";
}

// "1234" drawn large on white, as a timer's digits are read.
cv::Mat digits() {
    cv::Mat grey(60, 200, CV_8UC1, cv::Scalar(255));
    cv::putText(grey, "1234", {10, 45}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0), 2);
    return grey;
}

// A program folder of each name with the engine beside it, as the zip has it:
// the bundled engine is found, its path is the UTF-8 text of the folder's
// program, and the engine started on it reads the digits.
TEST(OcrDataFolder, BundledEngineInANonAsciiProgramFolderReads) {
    const char* const names[] = {"J\xc3\xb6rg/TalmyrBot", "\xe7\x8e\xa9\xe5\xae\xb6 J\xc3\xb6rg/TalmyrBot"};
    for (const char* name : names) {
        TempDir tmp;
        const std::string bot_dir = utf8_path_join(path_to_utf8(tmp.path()), name);
        const fs::path engine = utf8_to_path(bot_dir) / "tesseract_engine";
        std::error_code ec;
        ASSERT_TRUE(fs::create_directories(engine / "tessdata", ec)) << name;
        ASSERT_TRUE(fs::copy_file(system_language_data(), engine / "tessdata" / "eng.traineddata", ec)) << ec.message();
        std::FILE* program = open_path(engine / tesseract_program_name(), "wb");  // it marks the installation
        ASSERT_TRUE(program) << name;
        std::fclose(program);

        auto hit = locate_tesseract(OcrLookupPaths::from_environment(utf8_to_path(bot_dir)));
        ASSERT_TRUE(hit) << name;
        EXPECT_EQ(hit->source, OcrEngineSource::bundled) << name;
        EXPECT_EQ(hit->engine_path, path_to_utf8(engine / tesseract_program_name())) << name;
        const std::string tessdata = tessdata_for_engine_path(hit->engine_path);
        EXPECT_EQ(tessdata, hit->tessdata) << name;
        TesseractSession session(tessdata);
        EXPECT_NE(session.text(digits(), {}, 7).find("1234"), std::string::npos) << name;
    }
}

// Language data the engine cannot take ends in the one error line, with the folder named.
TEST(OcrDataFolder, UnusableLanguageDataIsAnError) {
    struct Case {
        const char* why;
        void (*make)(const fs::path& tessdata);
    } cases[] = {
        {"no eng.traineddata", [](const fs::path&) {}},
        {"eng.traineddata is a folder", [](const fs::path& t) { fs::create_directory(t / "eng.traineddata"); }},
        {"eng.traineddata is empty", [](const fs::path& t) { std::fclose(open_path(t / "eng.traineddata", "wb")); }},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path tessdata = tmp.path() / utf8_to_path("J\xc3\xb6rg") / "tessdata";
        fs::create_directories(tessdata);
        c.make(tessdata);
        try {
            TesseractSession session(path_to_utf8(tessdata));
            ADD_FAILURE() << c.why << ": the engine started";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "could not start Tesseract with the language data in '" + path_to_utf8(tessdata) + "'")
                << c.why;
        }
    }
}

}  // namespace
}  // namespace talmyr

#include "vision/ocr_engine.h"
#include "vision_fixtures.h"

#include <gtest/gtest.h>

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

// An installation: the program and English language data beside it.
void install(const fs::path& folder, bool with_data = true) {
    write_bytes(folder / tesseract_program_name(), "program");
    if (with_data) write_bytes(folder / "tessdata/eng.traineddata", "data");
}

}  // namespace

TEST(OcrEngineLookup, FirstHitWinsInTheFixedOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> installs;       // folders below the temp root with program and data
        std::vector<std::string> programs_only;  // folders with a program but no data
        std::vector<std::string> data_files;     // eng.traineddata files below the root
        std::optional<OcrEngineSource> source;
        std::string engine_path;                 // below the root
    };
    const std::string prog = tesseract_program_name();
    const std::vector<Case> cases = {
        {"bundled before the standard install", {"engine", "std"}, {}, {}, OcrEngineSource::bundled, "engine/" + prog},
        {"standard install before the path", {"std", "bin1"}, {}, {}, OcrEngineSource::standard_install, "std/" + prog},
        {"the path in its order", {"bin2", "bin1"}, {}, {}, OcrEngineSource::search_path, "bin1/" + prog},
        {"the first program on the path decides", {"bin2"}, {"bin1"}, {"data/eng.traineddata"},
         OcrEngineSource::data_folder, "data"},
        {"a bundled program without data is no engine", {}, {"engine"}, {"data/eng.traineddata"},
         OcrEngineSource::data_folder, "data"},
        {"a data folder's tessdata below it counts too", {}, {}, {"data/tessdata/eng.traineddata"},
         OcrEngineSource::data_folder, "data/tessdata"},
        {"the second data folder", {}, {}, {"data2/eng.traineddata"}, OcrEngineSource::data_folder, "data2"},
        {"other languages only: nothing", {}, {}, {"data/deu.traineddata"}, std::nullopt, ""},
        {"nothing at all", {}, {}, {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const auto& f : c.installs) install(tmp / f);
        for (const auto& f : c.programs_only) install(tmp / f, false);
        for (const auto& f : c.data_files) write_bytes(tmp / f, "data");
        OcrLookupPaths paths;
        paths.engine_folder = tmp / "engine";
        paths.standard_install = tmp / "std";
        paths.search_path = {tmp / "bin0", tmp / "bin1", tmp / "bin2"};
        paths.data_folders = {tmp / "data", tmp / "data2"};
        auto hit = locate_tesseract(paths);
        ASSERT_EQ(hit.has_value(), c.source.has_value()) << c.what;
        if (!hit) continue;
        EXPECT_EQ(hit->source, *c.source) << c.what;
        // The cases name their paths with "/"; the lookup joins with the platform's separator.
        EXPECT_EQ(hit->engine_path, (tmp / c.engine_path).make_preferred().string()) << c.what;
        EXPECT_EQ(tessdata_for_engine_path(hit->engine_path), hit->tessdata) << c.what;
    }
}

TEST(OcrEngineLookup, EnvironmentPlaces) {
    OcrLookupPaths paths = OcrLookupPaths::from_environment("/opt/bot");
    EXPECT_EQ(paths.engine_folder, fs::path("/opt/bot/tesseract_engine"));
    EXPECT_FALSE(paths.search_path.empty());
#ifdef _WIN32
    // No data folder of its own on Windows (TESSDATA_PREFIX may name one), the standard install instead.
    EXPECT_EQ(paths.standard_install, fs::path("C:\\Program Files\\Tesseract-OCR"));
#else
    ASSERT_FALSE(paths.data_folders.empty());
    EXPECT_EQ(paths.data_folders.back(), fs::path("/usr/share/tesseract-ocr/5/tessdata"));
#endif
}

TEST(OcrEngineLookup, EnginePathIsReplacedWhole) {
    std::string before = tesseract_cmd();
    set_tesseract_cmd("/x/tesseract");
    EXPECT_EQ(tesseract_cmd(), "/x/tesseract");
    set_tesseract_cmd(before);
}

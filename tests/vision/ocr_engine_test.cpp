#include "core/utf8.h"
#include "support/scoped_env.h"
#include "vision/ocr_engine.h"
#include "vision/ocr_provision.h"
#include "vision_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace talmyr;
using namespace talmyr::testing_vision;
using talmyr::testing::ScopedEnv;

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
        {"bundled before the install places", {"engine", "std"}, {}, {}, OcrEngineSource::bundled, "engine/" + prog},
        {"an install place before the path", {"std", "bin1"}, {}, {}, OcrEngineSource::install_place, "std/" + prog},
        {"the install places in their order", {"own", "std"}, {}, {}, OcrEngineSource::install_place, "std/" + prog},
        {"the second install place", {"own", "bin1"}, {"std"}, {}, OcrEngineSource::install_place, "own/" + prog},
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
        paths.install_places = {tmp / "std", tmp / "own"};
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
#ifndef _WIN32
    // No data folder of its own on Windows (TESSDATA_PREFIX may name one).
    ASSERT_FALSE(paths.data_folders.empty());
    EXPECT_EQ(paths.data_folders.back(), fs::path("/usr/share/tesseract-ocr/5/tessdata"));
#endif
}

// The lookup's install places are the set-up's: Program Files and the user's
// programs folder as the environment names them (after what this machine's
// registry names), never a fixed C:\Program Files.
TEST(OcrEngineLookup, InstallPlacesComeFromTheEnvironment) {
    const InstallPlaceHints machine = install_place_hints_here({});
    const size_t from_registry = engine_install_places({{}, machine.registry_folders, machine.uninstallers, {}, {}}).size();
    const std::string app_data = "E:/Users/J\xc3\xb6rg/AppData/Local";
    struct Case {
        const char* what;
        std::optional<std::string> program_files, local_app_data;
        std::vector<fs::path> places;  // after the registry's
    };
    const Case cases[] = {
        {"both set", "D:/Apps", app_data,
         {fs::path("D:/Apps") / "Tesseract-OCR", utf8_to_path(app_data) / "Programs" / "Tesseract-OCR"}},
        {"Program Files alone", "D:/Apps", std::nullopt, {fs::path("D:/Apps") / "Tesseract-OCR"}},
        {"the user's folder alone", std::nullopt, app_data, {utf8_to_path(app_data) / "Programs" / "Tesseract-OCR"}},
        {"neither: no fixed folder stands in", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        ScopedEnv program_files("ProgramFiles", c.program_files);
        ScopedEnv local_app_data("LOCALAPPDATA", c.local_app_data);
        const OcrLookupPaths paths = OcrLookupPaths::from_environment("/opt/bot");
        ASSERT_GE(paths.install_places.size(), from_registry) << c.what;
        std::vector<fs::path> expected;
        for (const fs::path& p : c.places) expected.push_back(p.lexically_normal());
        EXPECT_EQ(std::vector<fs::path>(paths.install_places.begin() + from_registry, paths.install_places.end()),
                  expected)
            << c.what;
        // The same places as the set-up run looks in, after its requested folder.
        std::vector<fs::path> setup = engine_install_places(install_place_hints_here("/opt/bot/tesseract_engine"));
        setup.erase(setup.begin());
        EXPECT_EQ(paths.install_places, setup) << c.what;
    }
}

// The start after a set-up that installed into its own folder (Program Files'
// or the user's programs folder): the start-up lookup finds the engine there,
// without the not-found warning and without a set-up run.
TEST(OcrEngineLookup, AStartFindsTheEngineASetupLeftInItsOwnFolder) {
    const InstallPlaceHints machine = install_place_hints_here({});
    if (!machine.registry_folders.empty() || !machine.uninstallers.empty())
        GTEST_SKIP() << "this machine's registry names a Tesseract installation, which would be found first";
    struct Case {
        const char* variable;
        std::vector<const char*> below;  // the setup's folder below the variable's
    };
    const Case cases[] = {
        {"ProgramFiles", {"Tesseract-OCR"}},
        {"LOCALAPPDATA", {"Programs", "Tesseract-OCR"}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path root = tmp.path() / utf8_to_path("Programme J\xc3\xb6rg");
        fs::path place = root;
        for (const char* part : c.below) place /= part;
        install(place);
        const bool program_files = std::string(c.variable) == "ProgramFiles";
        ScopedEnv pf("ProgramFiles", program_files ? std::optional(path_to_utf8(root)) : std::nullopt);
        ScopedEnv lad("LOCALAPPDATA", program_files ? std::nullopt : std::optional(path_to_utf8(root)));
        // A player's machine names no language data folder.
        ScopedEnv data("TESSDATA_PREFIX", std::nullopt);
        set_tesseract_cmd("");

        VisionEnvironment env = environment_in(tmp.path());
        // A set-up run, were one started, would look in the same places and fetch nothing.
        ProvisionHooks hooks;
        hooks.install_places = platform_provision_hooks().install_places;
        env.provision_hooks = hooks;
        env.provision_settings = ProvisionSettings{};
        LogLines log;
        {
            Vision vision("templates/portrait", log.callback(), env);
            vision.wait_for_provisioning();
        }
        const fs::path folder = place.lexically_normal();
        EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                                [](const std::string& l) { return l.find("WARNING") != std::string::npos; }),
                  0)
            << c.variable;
        EXPECT_FALSE(log.contains("[Tesseract Autoinstall]")) << c.variable;
        EXPECT_TRUE(std::find(log.lines.begin(), log.lines.end(),
                              "Using System Tesseract Engine from " + path_to_utf8(folder) + ".") != log.lines.end())
            << c.variable << ": " << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_EQ(tesseract_cmd(), path_to_utf8(folder / tesseract_program_name())) << c.variable;
    }
    set_tesseract_cmd("");
}

TEST(OcrEngineLookup, EnginePathIsReplacedWhole) {
    std::string before = tesseract_cmd();
    set_tesseract_cmd("/x/tesseract");
    EXPECT_EQ(tesseract_cmd(), "/x/tesseract");
    set_tesseract_cmd(before);
}

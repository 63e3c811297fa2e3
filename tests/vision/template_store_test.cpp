#include "core/utf8.h"
#include "vision/template_paths.h"
#include "vision/template_store.h"
#include "vision/vision.h"
#include "vision_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

std::string norm(const fs::path& p) {
    return p.lexically_normal().string();
}

cv::Mat solid(int w, int h, int value) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(value, value, value));
}

}  // namespace

TEST(TemplateStore, KeepsFirstInsertionOrderAndReplacesInPlace) {
    TemplateStore store;
    store.insert_or_replace("close_b", solid(2, 2, 1));
    store.insert_or_replace("keep_building_1", solid(2, 2, 2));
    store.insert_or_replace("close_a", solid(2, 2, 3));
    store.insert_or_replace("close_b", solid(3, 3, 4));
    EXPECT_EQ(store.names(), (std::vector<std::string>{"close_b", "keep_building_1", "close_a"}));
    EXPECT_EQ(store.names_with_prefix("close"), (std::vector<std::string>{"close_b", "close_a"}));
    EXPECT_EQ(store.names_with_prefix("Close"), std::vector<std::string>{});
    ASSERT_NE(store.find("close_b"), nullptr);
    EXPECT_EQ(store.find("close_b")->cols, 3);
    EXPECT_EQ(store.find("missing"), nullptr);
    EXPECT_TRUE(store.contains("close_a"));
    EXPECT_EQ(store.size(), 3u);
}

TEST(TemplatesDir, CandidatesComeInTheFixedOrder) {
    fs::path t = fs::path("templates") / "portrait";
    auto with_launch = templates_dir_candidates(t, fs::path("/l"), "/w", "/c");
    std::vector<fs::path> expected = {
        "/l/templates/portrait", "/l/templates/portrait", "/w/templates/portrait", "/w/templates/portrait",
        "/c/templates/portrait", "/c/../templates/portrait", "/c/engine_data/templates/portrait",
        "/c/engine/templates/portrait", "/c/_internal/templates/portrait", "templates/portrait",
        "templates/portrait", "engine_data/templates/portrait", "engine/templates/portrait",
        "_internal/templates/portrait"};
    EXPECT_EQ(with_launch, expected);

    auto other_name = templates_dir_candidates(fs::path("assets") / "landscape", std::nullopt, "/w", "/c");
    ASSERT_EQ(other_name.size(), 12u);
    EXPECT_EQ(other_name[0], fs::path("/w/assets/landscape"));
    EXPECT_EQ(other_name[1], fs::path("/w/templates/landscape"));
    EXPECT_EQ(other_name[8], fs::path("templates/landscape"));

    // An absolute folder wins every join that takes it whole; only the three
    // templates/<name> candidates differ.
    auto absolute = templates_dir_candidates("/abs/portrait", fs::path("/l"), "/w", "/c");
    EXPECT_EQ(std::count(absolute.begin(), absolute.end(), fs::path("/abs/portrait")), 11);
}

TEST(TemplatesDir, AbsoluteNormalRemovesDotsAndTrailingSeparators) {
    EXPECT_EQ(absolute_normal("a/./b/../c/", "/w"), fs::path("/w/a/c"));
    EXPECT_EQ(absolute_normal("/x/y/..", "/w"), fs::path("/x"));
    EXPECT_EQ(absolute_normal("/", "/w"), fs::path("/"));
}

TEST(TemplatesDir, ResolutionPicksTheFirstFolderThatHoldsPngFiles) {
    const fs::path T = fs::path("templates") / "portrait";
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative to the temp root; "dir/" makes a folder only
        bool with_launch;
        fs::path t;
        std::string expected;  // relative to the temp root
    };
    std::vector<Case> cases = {
        {"launch folder before working folder",
         {"launch/templates/portrait/a.png", "work/templates/portrait/a.png"}, true, T, "launch/templates/portrait"},
        {"an empty folder does not hold templates",
         {"launch/templates/portrait/", "work/templates/portrait/a.png"}, true, T, "work/templates/portrait"},
        {"images only in subfolders: chosen as the first existing folder",
         {"launch/templates/portrait/sub/a.png"}, true, T, "launch/templates/portrait"},
        {"images only in subfolders lose to a later folder with direct images",
         {"launch/templates/portrait/sub/a.png", "component/templates/portrait/b.png"}, true, T,
         "component/templates/portrait"},
        {"an upper-case .PNG counts",
         {"work/templates/portrait/x.PNG", "component/templates/portrait/b.png"}, false, T, "work/templates/portrait"},
        {"a .png folder name counts like a file",
         {"work/templates/portrait/dir.png/", "component/templates/portrait/b.png"}, false, T,
         "work/templates/portrait"},
        {"the component folder's parent",
         {"templates/portrait/a.png"}, false, T, "templates/portrait"},
        {"engine_data below the component folder",
         {"component/engine_data/templates/portrait/a.png"}, false, T, "component/engine_data/templates/portrait"},
        {"another folder name still tries templates/<name>",
         {"launch/templates/portrait/a.png"}, true, fs::path("assets") / "portrait", "launch/templates/portrait"},
        {"candidates relative to the working folder come last",
         {"work/_internal/templates/portrait/a.png"}, false, T, "work/_internal/templates/portrait"},
        {"nothing exists: component folder joined with the path", {}, true, T, "component/templates/portrait"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const std::string& f : c.files) {
            if (f.back() == '/')
                fs::create_directories(tmp / f);
            else
                write_png(tmp / f, solid(4, 4, 9));
        }
        // The component folder's parent is the temp root itself in these cases.
        std::optional<fs::path> launch;
        if (c.with_launch) launch = tmp / "launch";
        std::string got = resolve_templates_dir(c.t, launch, tmp / "work", tmp / "component");
        EXPECT_EQ(got, norm(tmp / c.expected)) << c.what;
    }
}

TEST(TemplatesDir, AbsolutePathIsUsedAsItIs) {
    TempDir tmp;
    write_png(tmp / "elsewhere/portrait/a.png", solid(4, 4, 9));
    write_png(tmp / "work/templates/portrait/b.png", solid(4, 4, 9));
    EXPECT_EQ(resolve_templates_dir(tmp / "elsewhere/portrait", std::nullopt, tmp / "work", tmp / "component"),
              norm(tmp / "elsewhere/portrait"));
}

TEST(TemplatesDir, WalkIsTopDownInSortedOrder) {
    TempDir tmp;
    for (const char* f : {"b.png", "a.png", "z/c.png", "m/sub/e.png", "m/d.png", "m/a.png", "note.txt"})
        write_bytes(tmp / f, "x");
    auto walked = walk_tree(tmp.path());
    ASSERT_EQ(walked.size(), 4u);
    EXPECT_EQ(walked[0].folder, tmp.path());
    EXPECT_EQ(walked[0].files, (std::vector<std::string>{"a.png", "b.png", "note.txt"}));
    EXPECT_EQ(walked[1].folder, tmp / "m");
    EXPECT_EQ(walked[1].files, (std::vector<std::string>{"a.png", "d.png"}));
    EXPECT_EQ(walked[2].folder, tmp / "m/sub");
    EXPECT_EQ(walked[3].folder, tmp / "z");
    EXPECT_TRUE(walk_tree(tmp / "missing").empty());
}

TEST(VisionStore, LoadsTheTreeInWalkOrderWithSubfolderImagesReplacingRootOnes) {
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    write_png(dir / "b.png", solid(5, 5, 10));
    write_png(dir / "a.png", solid(5, 5, 20));
    write_png(dir / "z/c.png", solid(5, 5, 30));
    write_png(dir / "m/a.png", solid(7, 6, 40));
    write_png(dir / "m/d.png", solid(5, 5, 50));
    write_png(dir / "m/sub/e.png", solid(5, 5, 60));
    LogLines log;
    std::vector<std::string> out;
    std::unique_ptr<Vision> v;
    out = stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", log.callback(), environment_in(tmp.path())); });

    EXPECT_EQ(v->templates_dir, norm(dir));
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"a", "b", "d", "e", "c"}));
    const cv::Mat* a = v->templates.find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->cols, 7);
    EXPECT_EQ(a->rows, 6);
    EXPECT_EQ(a->type(), CV_8UC3);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "Resolved templates path to: '" + norm(dir) + "'");
    ASSERT_GE(out.size(), 1u);
    EXPECT_EQ(out[0], "Loading templates strictly from " + norm(dir) + "...");
    EXPECT_EQ(v->bot_dir, norm(tmp / "component"));
}

TEST(VisionStore, AFolderNamedOutsideAsciiLoadsLikeAnyOther) {
    // Cyrillic and CJK in the program folder and in a subfolder and file name.
    TempDir tmp;
    // The names go through utf8_to_path: a narrow literal would be read in the ANSI code page on Windows.
    fs::path root = tmp.path() / utf8_to_path("программа_日本");
    fs::path dir = root / "work/templates/portrait";
    write_png(dir / "back_btn.png", solid(5, 5, 10));
    write_png(dir / utf8_to_path("кнопки/ボタン.png"), solid(6, 5, 20));
    std::unique_ptr<Vision> v;
    stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", nullptr, environment_in(root)); });
    EXPECT_EQ(v->templates_dir, path_to_utf8(dir.lexically_normal()));
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"back_btn", "ボタン"}));
    ASSERT_NE(v->templates.find("ボタン"), nullptr);
    EXPECT_EQ(v->templates.find("ボタン")->cols, 6);
}

TEST(VisionStore, SkipsFilesThatAreNotPngOrEmptyOrBroken) {
    TempDir tmp;
    fs::path dir = tmp / "work/templates/portrait";
    write_png(dir / "good.png", solid(5, 5, 10));
    write_png(dir / "monster_x.png", solid(5, 5, 10));  // keeps the fill-in quiet
    write_png(dir / "photo.jpg", solid(5, 5, 10));
    cv::imwrite((dir / "upper.PNG").string(), solid(5, 5, 10));
    write_bytes(dir / "empty.png", "");
    write_bytes(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    write_bytes(dir / "readme.txt", "hello");
    // A PNG with an alpha channel loses it.
    cv::Mat rgba(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 128));
    write_png(dir / "alpha.png", rgba);

    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/portrait", log.callback(), environment_in(tmp.path())); });
    EXPECT_EQ(v->templates.names(), (std::vector<std::string>{"alpha", "good", "monster_x"}));
    EXPECT_EQ(v->templates.find("alpha")->type(), CV_8UC3);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Loading templates strictly from " + norm(dir) + "...",
                       "Warning: Template 'empty.png' in " + norm(dir) + " is empty (0 bytes). Skipping.",
                   }));
}

TEST(VisionStore, LandscapeFillsInOnlyTheMonstersItLacks) {
    TempDir tmp;
    fs::path land = tmp / "work/templates/landscape";
    fs::path port = tmp / "work/templates/portrait";
    write_png(land / "join_btn.png", solid(5, 5, 1));
    write_png(land / "monster_ymir.png", solid(5, 5, 2));
    write_png(port / "monster_ymir.png", solid(9, 9, 3));
    write_png(port / "deep/monster_golem.png", solid(5, 5, 4));
    write_png(port / "monster_cerberus.png", solid(5, 5, 5));
    write_png(port / "join_btn.png", solid(9, 9, 6));
    write_bytes(port / "monster_empty.png", "");
    write_bytes(port / "monster_broken.png", "junk");

    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/landscape", log.callback(), environment_in(tmp.path())); });
    EXPECT_EQ(v->templates.names(),
              (std::vector<std::string>{"join_btn", "monster_ymir", "monster_cerberus", "monster_golem"}));
    EXPECT_EQ(v->templates.find("monster_ymir")->cols, 5);  // the landscape one stays
    EXPECT_EQ(v->templates.find("join_btn")->cols, 5);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "Loading templates strictly from " + norm(land) + "...",
                       "Loading monster fallback templates from " + norm(port) + "...",
                   }));
}

TEST(VisionStore, FillInCases) {
    struct Case {
        const char* what;
        std::string folder;             // templates path passed to Vision
        std::vector<std::string> pngs;  // relative to work/
        std::vector<std::string> names;
        std::vector<std::string> out;   // stdout with <root> for the work folder
    };
    std::vector<Case> cases = {
        {"a portrait set without monsters walks itself again",
         "templates/portrait", {"templates/portrait/a.png"}, {"a"},
         {"Loading templates strictly from <root>/templates/portrait...",
          "Loading monster fallback templates from <root>/templates/portrait..."}},
        {"a portrait set with monsters runs no fill-in",
         "templates/portrait", {"templates/portrait/monster_pan.png"}, {"monster_pan"},
         {"Loading templates strictly from <root>/templates/portrait..."}},
        {"a capital Landscape runs the fill-in on the same folder",
         "sets/Landscape", {"sets/Landscape/monster_pan.png", "sets/portrait/monster_hydra.png"}, {"monster_pan"},
         {"Loading templates strictly from <root>/sets/Landscape...",
          "Loading monster fallback templates from <root>/sets/Landscape..."}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        for (const auto& f : c.pngs) write_png(tmp / "work" / f, solid(5, 5, 7));
        LogLines log;
        std::unique_ptr<Vision> v;
        auto out = stdout_lines([&] { v = std::make_unique<Vision>(c.folder, log.callback(), environment_in(tmp.path())); });
        EXPECT_EQ(v->templates.names(), c.names) << c.what;
        std::vector<std::string> expected;
        for (const std::string& line : c.out) {
            // "<root>/rel/path..." stands for the work folder's path as the platform writes it.
            const size_t at = line.find("<root>/"), dots = line.rfind("...");
            expected.push_back(line.substr(0, at) + norm(tmp / "work" / line.substr(at + 7, dots - at - 7)) + "...");
        }
        EXPECT_EQ(out, expected) << c.what;
    }
}

TEST(VisionStore, NoLandscapeFolderLeavesOnlyThePortraitMonsters) {
    TempDir tmp;
    fs::path port = tmp / "component/templates/portrait";
    write_png(port / "monster_witch.png", solid(5, 5, 1));
    write_png(port / "join_btn.png", solid(5, 5, 1));
    LogLines log;
    std::unique_ptr<Vision> v;
    auto out = stdout_lines([&] { v = std::make_unique<Vision>("templates/landscape", log.callback(), environment_in(tmp.path())); });
    EXPECT_EQ(v->templates_dir, (tmp / "component" / "templates/landscape").string());
    EXPECT_EQ(v->templates.names(), std::vector<std::string>{"monster_witch"});
    // The fallback folder is the resolved one with its last word changed, separators as they came.
    EXPECT_EQ(out, std::vector<std::string>{"Loading monster fallback templates from " +
                                            (tmp / "component" / "templates/portrait").string() + "..."});
    EXPECT_EQ(log.lines[0], "Resolved templates path to: '" + (tmp / "component" / "templates/landscape").string() + "'");
}

TEST(VisionStore, WithoutCallbackTheResolutionIsNotReported) {
    TempDir tmp;
    write_png(tmp / "work/templates/portrait/monster_pan.png", solid(5, 5, 1));
    VisionEnvironment env = environment_in(tmp.path());
    OcrLookupPaths ocr;  // the engine line would otherwise come out here too
    ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
    env.ocr_paths = ocr;
    auto out = stdout_lines([&] { Vision v("templates/portrait", nullptr, env); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "Loading templates strictly from " + norm(tmp / "work/templates/portrait") + "...");
    EXPECT_EQ(out[1].rfind("Using System Tesseract Engine", 0), 0u) << out[1];
}

TEST(VisionStore, VisionsOfOneFolderShareOneDecodedCopyUntilTheFolderChanges) {
    TempDir tmp;
    fs::path land = tmp / "work/templates/landscape";
    fs::path port = tmp / "work/templates/portrait";
    write_png(land / "join_btn.png", solid(5, 5, 1));
    write_png(port / "monster_golem.png", solid(6, 6, 2));
    write_png(port / "join_btn.png", solid(9, 9, 3));
    auto make = [&](const std::string& folder, std::vector<std::string>* out = nullptr) {
        std::unique_ptr<Vision> v;
        auto lines = stdout_lines([&] { v = std::make_unique<Vision>(folder, nullptr, environment_in(tmp.path())); });
        if (out) *out = lines;
        return v;
    };
    std::vector<std::string> first_out, second_out;
    auto a = make("templates/landscape", &first_out);
    auto b = make("templates/landscape", &second_out);
    // One set of pixels for both bots, the fill-in from portrait included;
    // each bot still reports what it loads.
    for (const char* name : {"join_btn", "monster_golem"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(a->templates.find(name), nullptr);
        EXPECT_EQ(a->templates.find(name)->data, b->templates.find(name)->data);
    }
    EXPECT_EQ(second_out, first_out);
    // The other orientation is a store of its own.
    auto p = make("templates/portrait");
    EXPECT_NE(p->templates.find("join_btn")->data, a->templates.find("join_btn")->data);
    EXPECT_EQ(p->templates.find("join_btn")->cols, 9);

    // A file replaced, one added, one removed: the next bot loads anew; the
    // bots already running keep the images they had.
    fs::remove(port / "monster_golem.png");
    write_png(port / "monster_witch.png", solid(7, 7, 4));
    write_png(land / "join_btn.png", solid(8, 8, 5));
    fs::last_write_time(land / "join_btn.png", fs::last_write_time(land / "join_btn.png") + std::chrono::seconds(5));
    auto c = make("templates/landscape");
    EXPECT_EQ(c->templates.names(), (std::vector<std::string>{"join_btn", "monster_witch"}));
    EXPECT_EQ(c->templates.find("join_btn")->cols, 8);
    EXPECT_NE(c->templates.find("join_btn")->data, a->templates.find("join_btn")->data);
    EXPECT_EQ(a->templates.find("join_btn")->cols, 5);
    EXPECT_EQ(b->templates.names(), (std::vector<std::string>{"join_btn", "monster_golem"}));

    // A bot's own additions stay its own.
    a->templates.insert_or_replace("extra", solid(3, 3, 6));
    EXPECT_FALSE(make("templates/landscape")->templates.contains("extra"));
}

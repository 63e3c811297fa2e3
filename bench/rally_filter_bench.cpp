// Time of one rally-row decision on a rendered War tab, with real template
// matching and real Tesseract: a row decided by its portrait, one that needs
// the OCR fallbacks (monster named by the card text, level from the power
// area) and one on which the OCR reads nothing. Prints the median and the
// number of OCR calls each decision made.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "managers/rally_filter.h"
#include "support/rally_screens.h"
#include "support/temp_dir.h"

using namespace talmyr;
using namespace talmyr::testing_rally;

namespace {

struct Figures {
    double first_ms;
    double median_ms;
    double min_ms;
    int ocr_calls;
    double ocr_ms;  // time in OCR per decision, mean over the runs
    bool skip;
    std::string last_line;
};

Figures measure(Vision& vision, const BotSettings& settings, const std::vector<std::string>& events,
                const RallyRowSpec& row, int runs) {
    const cv::Mat screen = build_war_screen(vision, {row});
    TemplateMatch loc{};
    for (const auto& m : vision.find_all_templates(screen, "join_btn", 0.8))
        if (std::abs(m.top - row.join_top) <= 4) loc = m;
    std::string last;
    RallyFilterStats stats;
    RallyFilterContext ctx{vision, settings, events, [&](const std::string& l) { last = l; },
                           [&](const cv::Mat& s) { return vision.find_all_templates(s, "join_btn", 0.8); }};
    ctx.stats = &stats;
    std::vector<double> ms;
    Figures f{};
    double ocr_ms = 0;
    for (int i = 0; i < runs; ++i) {
        ocr_ms += stats.ocr_ms;
        stats = {};
        vision.matcher.clear_cache();  // each run as on a fresh screenshot
        const auto t0 = std::chrono::steady_clock::now();
        f.skip = should_skip_rally(ctx, screen, loc);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    f.first_ms = ms.front();
    std::vector<double> rest(ms.begin() + 1, ms.end());
    std::sort(rest.begin(), rest.end());
    f.median_ms = rest[rest.size() / 2];
    f.min_ms = rest.front();
    f.ocr_calls = stats.ocr_calls;
    f.ocr_ms = (ocr_ms + stats.ocr_ms) / runs;
    f.last_line = last;
    return f;
}

}  // namespace

// rally_filter_bench [runs] [templates folder]; the folder defaults to the
// synthetic set of the build this program belongs to.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
    std::error_code ec;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : synthetic_templates_folder(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path());
    talmyr::testing::TempDir tmp{"talmyr_rally_bench"};
    auto vision = make_vision(tmp.path());
    // Every portrait of the set (12 event monsters, 23 bosses): each row is
    // matched against all of them.
    std::vector<std::string> portraits;
    for (const char* id : {"cerberus", "viking", "ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch",
                           "hydra", "lava_turtle", "garuda", "pan"})
        portraits.push_back(std::string("monster_") + id);
    for (int i = 1; i <= 23; ++i) portraits.push_back("monster_boss_" + std::to_string(i));
    try {
        add_rally_templates(*vision, folder, portraits);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    BotSettings settings;
    const std::vector<std::string> events = {"cerberus", "viking", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                             "golem",    "witch",  "hydra", "lava_turtle", "garuda",        "pan"};
    for (const auto& id : events) settings.monster_filters[id] = true;
    settings.monster_filters_skip_lvl5["lava_turtle"] = true;

    struct Case { const char* name; RallyRowSpec row; } cases[] = {
        {"portrait row (portrait, timer)",
         {.join_top = 800, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"}, .timer = "00:04:05"}},
        {"OCR fallback row (name, power area, timer)", {.join_top = 800, .card_lines = {"Lava Turtle 22.3"}, .timer = "00:04:05"}},
        {"row that reads nothing (name, 4 timer variants)", {.join_top = 800}},
    };
    std::printf("rally filter: one should_skip_rally decision on a rendered 720x1280 row, %d runs each, "
                "%zu portrait templates\n", runs, portraits.size());
    std::printf("%-50s %9s %9s %9s %5s %8s  %s\n", "row", "first ms", "median ms", "min ms", "OCR", "OCR ms", "decision");
    for (const auto& c : cases) {
        Figures f = measure(*vision, settings, events, c.row, runs);
        std::printf("%-50s %9.1f %9.1f %9.1f %5d %8.1f  %s\n", c.name, f.first_ms, f.median_ms, f.min_ms, f.ocr_calls,
                    f.ocr_ms, f.last_line.c_str());
    }
    return 0;
}

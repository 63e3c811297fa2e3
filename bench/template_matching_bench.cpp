// CPU time of template matching with OpenCV's matchTemplate (the reference
// engine) and with the FFT matcher, in one run on the same images, for the
// searches the bot makes most: one template on a full screen, the popup
// check's templates on one screenshot, the 35 monster portraits on one row's
// band, the four preset icons, and one whole rally-row decision. Every run
// of the FFT matcher starts from an empty screen cache (a fresh screenshot),
// so the figures include the image's own transform. Also the transform
// itself: FFTW against OpenCV's cv::dft on a full screen.
//
// template_matching_bench [runs] [templates folder]
#include "managers/rally_filter.h"
#include "support/rally_screens.h"
#include "support/temp_dir.h"
#include "vision/scoring_pool.h"
#include "vision/vision.h"

#include <fftw3.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace talmyr;
using namespace talmyr::testing_rally;

namespace {

double wall_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Median CPU milliseconds of `runs` calls after one warm-up call; `prepare`
// runs untimed before each.
double median_cpu_ms(int runs, const std::function<void()>& call, const std::function<void()>& prepare = [] {}) {
    prepare();
    call();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double t0 = cpu_ms();
        call();
        ms.push_back(cpu_ms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Median wall and CPU milliseconds, as median_cpu_ms.
std::pair<double, double> median_wall_cpu_ms(int runs, const std::function<void()>& call,
                                             const std::function<void()>& prepare) {
    prepare();
    call();
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const double w0 = wall_ms(), c0 = cpu_ms();
        call();
        wall.push_back(wall_ms() - w0);
        cpu.push_back(cpu_ms() - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

struct Row {
    std::string what;
    double reference_ms, fft_ms;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The popup check's names in store order: the quit-game dialogue, every
// close button of the store, then the OK and check-in buttons.
std::vector<std::string> popup_check_names(const Vision& vision) {
    std::vector<std::string> names = {"quite_game_popup", "quit_game_popup"};
    for (const std::string& name : vision.templates.names()) {
        if (name == "close_ad_back") continue;
        const bool ends_x = name.size() >= 2 && name.compare(name.size() - 2, 2, "_x") == 0;
        if (lower(name).find("close") != std::string::npos || ends_x || name.rfind("ad_popup_", 0) == 0)
            names.push_back(name);
    }
    names.push_back("popup_ok_btn");
    names.push_back("check_in_btn");
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::error_code ec;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : synthetic_templates_folder(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path());
    talmyr::testing::TempDir tmp{"talmyr_matching_bench"};
    VisionEnvironment env;
    env.working_folder = env.component_folder = env.bot_dir = tmp.path();
    env.seed = 1;
    OcrLookupPaths ocr;
    ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
    env.ocr_paths = ocr;
    Vision vision(std::filesystem::absolute(folder).string(), nullptr, env);
    if (!vision.templates.contains("join_btn") || vision.templates.names_with_prefix("monster_").size() != 35) {
        std::fprintf(stderr, "the synthetic template set is missing in %s\n", folder.c_str());
        return 1;
    }

    const RallyRowSpec row{.join_top = 800, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"},
                           .timer = "00:04:05"};
    const cv::Mat screen = build_war_screen(vision, {row});
    const cv::Mat band = screen(cv::Rect(0, row.join_top - 450, 720, 450));
    const std::vector<std::string> popups = popup_check_names(vision);
    const std::vector<std::string> portraits = vision.templates.names_with_prefix("monster_");
    const std::vector<std::string> presets = vision.templates.names_with_prefix("preset_icon");

    BotSettings settings;
    const std::vector<std::string> events = {"cerberus", "viking", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                             "golem",    "witch",  "hydra", "lava_turtle", "garuda",        "pan"};
    for (const auto& id : events) settings.monster_filters[id] = true;
    auto join_buttons = [&](const cv::Mat& s) {
        std::vector<TemplateMatch> all;
        for (const char* name : {"join_btn", "join_btn_2"})
            for (const auto& m : vision.find_all_templates(s, name, 0.8)) all.push_back(m);
        return all;
    };
    TemplateMatch loc{};
    for (const auto& m : join_buttons(screen))
        if (std::abs(m.top - row.join_top) <= 4) loc = m;
    RallyFilterContext ctx{vision, settings, events, [](const std::string&) {}, join_buttons(screen)};

    auto each = [&](const cv::Mat& image, const std::vector<std::string>& names, double threshold) {
        return [&vision, &image, names, threshold] {
            for (const auto& name : names) vision.find_template(image, name, threshold);
        };
    };
    auto cold = [&] { vision.matcher.clear_cache(); };
    struct Case {
        std::string what;
        std::function<void()> call;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"one 140 x 52 template on a 720 x 1280 screen", each(screen, {"join_btn"}, 0.8), cold},
        {"popup check: " + std::to_string(popups.size()) + " templates on one screenshot", each(screen, popups, 0.85),
         cold},
        {"35 portraits on one row's 720 x 450 band", each(band, portraits, 0.1), cold},
        {"four preset icons on one screenshot", each(screen, presets, 0.62), cold},
        {"one rally-row decision (join buttons, header, portraits, OCR)", [&] { should_skip_rally(ctx, screen, loc); },
         cold},
        // In the cycle the screenshot's join buttons were just searched.
        {"the same decision after the cycle's join-button search", [&] { should_skip_rally(ctx, screen, loc); },
         [&] {
             cold();
             join_buttons(screen);
         }},
    };

    std::printf("template matching, CPU ms per search (median of %d runs; FFT runs start from a cold screen cache)\n",
                runs);
    std::printf("%-62s %12s %10s %8s\n", "search", "matchTemplate", "FFT", "ratio");
    for (const Case& c : cases) {
        vision.matcher.engine = MatchEngine::reference;
        const double ref = median_cpu_ms(runs, c.call, c.prepare);
        vision.matcher.engine = MatchEngine::fft;
        const double fft = median_cpu_ms(std::max(runs, 9), c.call, c.prepare);
        std::printf("%-62s %12.1f %10.1f %7.1fx\n", c.what.c_str(), ref, fft, ref / fft);
    }

    // The same lists as one batch, their maps made side by side on the
    // scoring pool, against one template after another on this thread.
    auto batch = [&](const cv::Mat& image, const std::vector<std::string>& names, double threshold) {
        std::vector<TemplateQuery> queries;
        for (const auto& name : names) queries.push_back({name, threshold});
        return [&vision, &image, queries] { vision.find_templates(image, queries); };
    };
    const std::vector<Case> batches = {
        {"popup check: " + std::to_string(popups.size()) + " templates on one screenshot", batch(screen, popups, 0.85),
         cold},
        {"35 portraits on one row's 720 x 450 band", batch(band, portraits, 0.1), cold},
        {"four preset icons on one screenshot", batch(screen, presets, 0.62), cold},
        {"one rally-row decision (its portraits as one batch)", [&] { should_skip_rally(ctx, screen, loc); },
         [&] {
             cold();
             join_buttons(screen);
         }},
    };
    std::printf("\nFFT matcher, a list as one batch on the scoring pool (%u threads) against one after another, "
                "wall ms (CPU ms), median of %d runs, cold screen cache\n",
                ScoringPool::shared().threads(), std::max(runs, 9));
    std::printf("%-62s %18s %18s %8s\n", "search", "one after another", "side by side", "wall");
    vision.matcher.engine = MatchEngine::fft;
    for (const Case& c : batches) {
        vision.concurrent_scoring = false;
        const auto [seq_wall, seq_cpu] = median_wall_cpu_ms(std::max(runs, 9), c.call, c.prepare);
        vision.concurrent_scoring = true;
        const auto [pool_wall, pool_cpu] = median_wall_cpu_ms(std::max(runs, 9), c.call, c.prepare);
        std::printf("%-62s %8.1f (%6.1f) %8.1f (%6.1f) %7.1fx\n", c.what.c_str(), seq_wall, seq_cpu, pool_wall, pool_cpu,
                    seq_wall / pool_wall);
    }

    // The transform itself, forward and inverse of one channel of a screen.
    cv::Mat grid(1280, 720, CV_32F), spectrum, back;
    cv::randu(grid, 0, 255);
    const double cv_ms = median_cpu_ms(9, [&] {
        cv::dft(grid, spectrum, 0);
        cv::dft(spectrum, back, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT);
    });
    float* real = fftwf_alloc_real(1280 * 720);
    fftwf_complex* freq = fftwf_alloc_complex(1280 * 361);
    fftwf_plan fwd = fftwf_plan_dft_r2c_2d(1280, 720, real, freq, FFTW_ESTIMATE);
    fftwf_plan inv = fftwf_plan_dft_c2r_2d(1280, 720, freq, real, FFTW_ESTIMATE);
    std::copy(grid.ptr<float>(), grid.ptr<float>() + grid.total(), real);
    const double fftw_ms = median_cpu_ms(9, [&] {
        fftwf_execute(fwd);
        fftwf_execute(inv);
    });
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(real);
    fftwf_free(freq);
    std::printf("forward + inverse transform of a 720 x 1280 float grid: cv::dft %.2f ms, FFTW %.2f ms (%.1fx)\n", cv_ms,
                fftw_ms, cv_ms / fftw_ms);
    return 0;
}

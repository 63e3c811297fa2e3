// The FFT matcher against OpenCV's matchTemplate on the same images: rendered
// War tabs built from the synthetic template set, noise, flat regions,
// templates at the image's edges and as large as the image. Both engines run
// through Vision, with the same seed, so best positions, scores, threshold
// decisions, find_all_templates lists and tap points are compared as a
// caller sees them. Where OpenCV's own score lies within kTolerance of a
// threshold (OpenCV's scores move by that much with the image's size), either
// decision counts as the same.
#include "vision/vision.h"
#include "vision_fixtures.h"

#include "support/rally_screens.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>  // __GLIBC__
#include <mutex>
#include <random>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

constexpr double kTolerance = 1e-4;
// How far the FFT matcher may be from the exact score where OpenCV is not
// within kTolerance of it.
constexpr double kExactTolerance = 2e-5;

// The normalised correlation coefficient of the window at `at`, in double
// precision, summed directly (the definition, slow). Flat windows or
// templates are OpenCV's special cases and never asked here.
double exact_score(const cv::Mat& image, const cv::Mat& templ, cv::Point at) {
    cv::Mat a, b;
    image(cv::Rect(at.x, at.y, templ.cols, templ.rows)).convertTo(a, CV_64F);
    templ.convertTo(b, CV_64F);
    a -= cv::mean(a);
    b -= cv::mean(b);
    return a.dot(b) / std::sqrt(a.dot(a) * b.dot(b));
}

cv::Mat smooth_noise(int w, int h, unsigned seed, int cell = 5) {
    cv::Mat small((h + cell - 1) / cell, (w + cell - 1) / cell, CV_8UC3), big;
    cv::RNG rng(seed);
    rng.fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, big, cv::Size(small.cols * cell, small.rows * cell), 0, 0, cv::INTER_LINEAR);
    return big(cv::Rect(0, 0, w, h)).clone();
}

class MatcherEquivalence : public ::testing::Test {
protected:
    void SetUp() override {
        VisionEnvironment env = environment_in(tmp.path(), 7);
        OcrLookupPaths ocr;
        ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
        env.ocr_paths = ocr;
        vision = std::make_unique<Vision>("templates/portrait", nullptr, env);
    }

    // Runs `body` once per engine with the same seed.
    template <class F>
    auto both(F&& body) {
        vision->matcher.engine = MatchEngine::reference;
        vision->seed_random(99);
        auto ref = body();
        vision->matcher.engine = MatchEngine::fft;
        vision->seed_random(99);
        auto fft = body();
        return std::make_pair(ref, fft);
    }

    // Every check of one template on one image; `thresholds` are tried on
    // both operations, together with the exact best score of each engine.
    void check(const cv::Mat& image, const cv::Mat& templ, const std::string& what,
               std::vector<double> thresholds = {0.1, 0.35, 0.5, 0.62, 0.7, 0.8, 0.85, 0.95}) {
        SCOPED_TRACE(what);
        ++checked;
        vision->templates.insert_or_replace("t", templ);

        // Score maps, position by position.
        auto [ref_map, fft_map] = both([&] { return vision->matcher.scores(image, templ).clone(); });
        ASSERT_EQ(ref_map.size(), fft_map.size());
        // OpenCV correlates in single precision on uncentred pixels: on
        // windows of little contrast next to bright ones its own score is off
        // by more than the tolerance. There the exact score (double
        // precision, summed directly) decides, and it must side with the FFT.
        for (int y = 0; y < ref_map.rows; ++y)
            for (int x = 0; x < ref_map.cols; ++x) {
                const double ref = ref_map.at<float>(y, x), fft = fft_map.at<float>(y, x);
                worst_seen = std::max(worst_seen, std::abs(fft - ref));
                if (std::abs(fft - ref) <= kTolerance) continue;
                const double exact = exact_score(image, templ, {x, y});
                ++opencv_off;
                opencv_worst = std::max(opencv_worst, std::abs(ref - exact));
                EXPECT_LE(std::abs(fft - exact), kExactTolerance)
                    << "at " << x << "," << y << ": OpenCV " << ref << ", FFT " << fft << ", exact " << exact;
            }

        // Best position and score as find_template reports them.
        double ref_best = 0, fft_best = 0;
        cv::Point ref_loc, fft_loc;
        cv::minMaxLoc(ref_map, nullptr, &ref_best, nullptr, &ref_loc);
        cv::minMaxLoc(fft_map, nullptr, &fft_best, nullptr, &fft_loc);
        EXPECT_NEAR(fft_best, ref_best, kTolerance);
        // Two positions whose OpenCV scores differ by less than the tolerance
        // are a tie; anywhere else the best position is the same.
        if (ref_map.at<float>(fft_loc) < ref_best - kTolerance)
            ADD_FAILURE() << "best at " << fft_loc << " instead of " << ref_loc;
        else if (fft_loc != ref_loc)
            ++ties;

        thresholds.push_back(ref_best);
        thresholds.push_back(fft_best);
        thresholds.push_back(ref_best + 2 * kTolerance);
        for (double threshold : thresholds) {
            SCOPED_TRACE("threshold " + std::to_string(threshold));
            const bool near_threshold = [&] {
                cv::Mat lo, hi;
                cv::compare(ref_map, threshold - kTolerance, lo, cv::CMP_GE);
                cv::compare(ref_map, threshold + kTolerance, hi, cv::CMP_LT);
                return cv::countNonZero(lo & hi) > 0;
            }();
            const bool best_near = std::abs(ref_best - threshold) <= kTolerance;

            auto [ref_one, fft_one] = both([&] { return vision->find_template(image, "t", threshold); });
            EXPECT_NEAR(fft_one.confidence, ref_one.confidence, kTolerance);
            if (!best_near) {
                EXPECT_EQ(fft_one.point.has_value(), ref_one.point.has_value());
                if (fft_loc == ref_loc && ref_one.point && fft_one.point) { EXPECT_EQ(*fft_one.point, *ref_one.point); }
            }
            // Each engine accepts its own best score as the threshold.
            if (threshold == fft_best) { EXPECT_TRUE(fft_one.point.has_value()); }
            if (threshold == ref_best) { EXPECT_TRUE(ref_one.point.has_value()); }

            if (near_threshold) {
                ++near_thresholds;
                continue;
            }
            auto [ref_all, fft_all] = both([&] { return vision->find_all_templates(image, "t", threshold); });
            ASSERT_EQ(fft_all.size(), ref_all.size());
            for (size_t i = 0; i < ref_all.size(); ++i) {
                EXPECT_EQ(fft_all[i].left, ref_all[i].left);
                EXPECT_EQ(fft_all[i].top, ref_all[i].top);
                EXPECT_EQ(fft_all[i].tap_x, ref_all[i].tap_x);
                EXPECT_EQ(fft_all[i].tap_y, ref_all[i].tap_y);
                EXPECT_NEAR(fft_all[i].confidence, ref_all[i].confidence, kTolerance);
            }
        }
    }

    void TearDown() override {
        std::printf("%d template/image pairs: worst difference to OpenCV %.3g; at %d positions OpenCV was off "
                    "the exact score by up to %.3g; %d best-position ties, %d thresholds within %.0e of a score\n",
                    checked, worst_seen, opencv_off, opencv_worst, ties, near_thresholds, kTolerance);
    }

    TempDir tmp;
    std::unique_ptr<Vision> vision;
    int checked = 0, ties = 0, near_thresholds = 0, opencv_off = 0;
    double worst_seen = 0, opencv_worst = 0;
};

std::filesystem::path template_folder() {
    return testing_rally::synthetic_templates_folder(TALMYR_BINARY_DIR);
}

cv::Mat load_template(const std::string& name) {
    cv::Mat t = cv::imread((template_folder() / (name + ".png")).string(), cv::IMREAD_COLOR);
    if (t.empty()) ADD_FAILURE() << "missing synthetic template " << name;
    return t;
}

}  // namespace

TEST_F(MatcherEquivalence, RenderedWarTabsAndTheirRowBands) {
    const std::vector<std::string> portraits = {"monster_golem", "monster_hydra", "monster_boss_7", "monster_pan"};
    testing_rally::add_rally_templates(*vision, template_folder(), portraits);
    const cv::Mat screen = testing_rally::build_war_screen(
        *vision, {{.join_top = 420, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"}, .timer = "00:04:05"},
                  {.join_top = 820, .portrait = "monster_boss_7", .card_lines = {"Boss 7"}, .timer = "00:01:10"},
                  {.join_top = 1180, .header = false, .card_lines = {"Lava Turtle 22.3"}, .timer = "01:00:00"}});
    // The searches the bot makes on such a screen: join buttons and headers
    // on the whole screen, the portraits on each row's band above its button.
    for (const char* name : {"join_btn", "join_btn_2", "rally_header", "attack_header", "alliance_war_header",
                             "close_ad_x", "popup_ok_btn", "preset_icon_1"})
        check(screen, load_template(name), std::string("screen, ") + name);
    for (int join_top : {420, 820, 1180}) {
        const cv::Mat band = screen(cv::Rect(0, std::max(0, join_top - 450), 720, std::min(450, join_top)));
        for (const auto& name : {"rally_header", "monster_golem", "monster_hydra", "monster_boss_7", "monster_pan"})
            check(band, load_template(name), "band above " + std::to_string(join_top) + ", " + name,
                  {0.1, 0.45, 0.6});
    }
}

TEST_F(MatcherEquivalence, NoiseWithCopiesAtTheEdgesAndForeignTemplates) {
    const cv::Mat image = smooth_noise(400, 300, 3);
    const int w = 60, h = 40;
    // Cut from every corner, the middle and the edges: exact copies score 1.
    for (cv::Point at : {cv::Point(0, 0), cv::Point(400 - w, 0), cv::Point(0, 300 - h), cv::Point(400 - w, 300 - h),
                         cv::Point(170, 130), cv::Point(0, 130), cv::Point(170, 300 - h)})
        check(image, image(cv::Rect(at.x, at.y, w, h)).clone(),
              "copy at " + std::to_string(at.x) + "," + std::to_string(at.y));
    check(image, smooth_noise(w, h, 11), "foreign noise");
    check(image, smooth_noise(23, 57, 12, 2), "odd-sized foreign noise");
    // A copy with noise on it: the best score is well below 1.
    cv::Mat noisy = image(cv::Rect(200, 100, 80, 50)).clone();
    cv::Mat grain(noisy.size(), CV_8UC3);
    cv::RNG(5).fill(grain, cv::RNG::UNIFORM, 0, 60);
    noisy += grain;
    check(image, noisy, "noisy copy");
}

TEST_F(MatcherEquivalence, FlatRegionsAndFlatTemplates) {
    cv::Mat image = smooth_noise(320, 240, 21);
    image(cv::Rect(20, 20, 150, 120)).setTo(cv::Scalar(200, 88, 17));  // windows wholly inside are flat
    image(cv::Rect(180, 150, 140, 90)).setTo(cv::Scalar(0, 0, 0));
    cv::rectangle(image, cv::Rect(60, 50, 30, 20), cv::Scalar(240, 240, 240), cv::FILLED);
    check(image, image(cv::Rect(50, 40, 50, 40)).clone(), "sharp box on a flat field");
    check(image, image(cv::Rect(150, 110, 50, 40)).clone(), "flat corner meeting noise");
    check(image, image(cv::Rect(100, 30, 40, 30)).clone(), "flat template cut from the field");
    // OpenCV takes some flat templates as flat (score 1 everywhere) and
    // others, by the rounding of its template norm, as not (score 0).
    for (cv::Scalar colour : {cv::Scalar(37, 111, 17), cv::Scalar(200, 88, 17), cv::Scalar(0, 0, 0),
                              cv::Scalar(255, 255, 255), cv::Scalar(128, 128, 128)})
        check(image, cv::Mat(30, 40, CV_8UC3, colour), "flat template");
    // A wholly flat image.
    check(cv::Mat(120, 160, CV_8UC3, cv::Scalar(9, 99, 199)), smooth_noise(40, 30, 4), "flat image");
}

TEST_F(MatcherEquivalence, TemplatesAsLargeAsTheImage) {
    const cv::Mat image = smooth_noise(200, 150, 31);
    check(image, image.clone(), "the image itself");
    check(image, smooth_noise(200, 150, 32), "another image of the same size");
    check(image, image(cv::Rect(0, 0, 200, 149)).clone(), "one row shorter");
    check(image, image(cv::Rect(1, 0, 199, 150)).clone(), "one column narrower");
}

TEST_F(MatcherEquivalence, FullScreenWithManyCopiesForFindAll) {
    // Four copies of a button on a game-like screen: find_all_templates keeps
    // each once, with the same tap points under the same seed.
    cv::Mat screen = smooth_noise(720, 1280, 41, 16);
    const cv::Mat button = load_template("stamina_use_item_btn");
    for (int i = 0; i < 4; ++i) button.copyTo(screen(cv::Rect(500, 200 + 250 * i, button.cols, button.rows)));
    check(screen, button, "four buttons", {0.5, 0.8, 0.99});
}

TEST(TemplateMatcherCache, SamePixelsAreMatchedOnceAndChangedPixelsAfresh) {
    TemplateMatcher matcher;
    cv::Mat image = smooth_noise(300, 200, 51);
    const cv::Mat templ = image(cv::Rect(100, 50, 40, 30)).clone();
    const cv::Mat first = matcher.scores(image, templ);
    // The same pixels in another buffer: the cached map.
    const cv::Mat again = matcher.scores(image.clone(), templ.clone());
    EXPECT_EQ(again.data, first.data);
    // The same buffer with one pixel changed is a new screen.
    image.at<cv::Vec3b>(60, 110) = cv::Vec3b(1, 2, 3);
    const cv::Mat changed = matcher.scores(image, templ);
    EXPECT_NE(changed.data, first.data);
    cv::Mat ref;
    cv::matchTemplate(image, templ, ref, cv::TM_CCOEFF_NORMED);
    EXPECT_LE(cv::norm(ref, changed, cv::NORM_INF), kTolerance);
    // A region of the screen is matched as its own image; scores of windows
    // inside it are the whole screen's.
    const cv::Mat band = image(cv::Rect(50, 20, 200, 120));
    const cv::Mat in_band = matcher.scores(band, templ);
    EXPECT_LE(cv::norm(in_band, changed(cv::Rect(50, 20, in_band.cols, in_band.rows)), cv::NORM_INF), 1e-5);
}

TEST(TemplateMatcherCache, StaysWithinItsBudget) {
    TemplateMatcher matcher;
    const cv::Mat templ = smooth_noise(60, 40, 1);
    for (unsigned i = 0; i < 8; ++i) {
        const cv::Mat screen = smooth_noise(720, 1280, 100 + i, 16);
        matcher.scores(screen, templ);
        EXPECT_LE(matcher.cached_screens(), TemplateMatcher::kCachedScreens);
        EXPECT_LE(matcher.cached_bytes(), TemplateMatcher::kCacheBytes);
    }
    // One screen matched with templates of many sizes (many tilings and
    // window statistics) stays within the budget too.
    const cv::Mat busy = smooth_noise(720, 1280, 99, 16);
    for (int h = 20; h <= 160; h += 10) {
        matcher.scores(busy, smooth_noise(50 + h, h, h));
        EXPECT_LE(matcher.cached_bytes(), TemplateMatcher::kCacheBytes) << h;
    }
    // A screen dropped from the cache is matched afresh, correctly.
    const cv::Mat screen = smooth_noise(720, 1280, 100, 16);
    cv::Mat ref;
    cv::matchTemplate(screen, templ, ref, cv::TM_CCOEFF_NORMED);
    EXPECT_LE(cv::norm(ref, matcher.scores(screen, templ), cv::NORM_INF), kTolerance);
}

TEST(TemplateMatcherCache, TemplatesOfOtherWidthsShareTheScreensTiles) {
    // Templates of one height and different widths get tiles as wide as the
    // screen: the screen is cut the same for all of them, so the second and
    // third add their maps and window statistics to the cache, not another
    // 15 MB of tile spectra each. (A cache large enough that nothing goes.)
    TemplateMatcher matcher;
    matcher.cache_bytes = size_t{512} << 20;
    const cv::Mat screen = smooth_noise(720, 1280, 61, 16);
    matcher.scores(screen, smooth_noise(60, 50, 1));
    size_t before = matcher.cached_bytes();
    for (int w : {64, 90}) {
        const cv::Mat templ = screen(cv::Rect(200, 300, w, 50)).clone();
        const cv::Mat map = matcher.scores(screen, templ);
        const size_t added = matcher.cached_bytes() - before;
        EXPECT_LE(added, 2 * map.total() * map.elemSize() + templ.total() * templ.elemSize()) << w;
        cv::Mat ref;
        cv::matchTemplate(screen, templ, ref, cv::TM_CCOEFF_NORMED);
        EXPECT_LE(cv::norm(ref, map, cv::NORM_INF), kTolerance) << w;
        before = matcher.cached_bytes();
    }
}

TEST(TemplateMatcherErrors, WhatOpenCvRefusesIsStillRefused) {
    TemplateMatcher matcher;
    const cv::Mat colour = smooth_noise(100, 80, 1);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    EXPECT_THROW(matcher.scores(grey, colour(cv::Rect(0, 0, 20, 20))), cv::Exception);
    EXPECT_THROW(matcher.scores(cv::Mat(), colour), cv::Exception);
    // Grey on grey is OpenCV's own business and gives its answer.
    cv::Mat ref;
    cv::matchTemplate(grey, grey(cv::Rect(10, 10, 20, 20)), ref, cv::TM_CCOEFF_NORMED);
    EXPECT_EQ(cv::norm(ref, matcher.scores(grey, grey(cv::Rect(10, 10, 20, 20))), cv::NORM_INF), 0.0);
}


TEST(TemplateMatcherThreads, BotsOnTheirOwnThreadsGetTheSameScores) {
    // Two matchers share FFTW's plans and the template spectra; each thread
    // must get what a lone matcher gets (to float rounding: a grid in steady
    // use gets measured plans, which may round differently).
    const cv::Mat templ = smooth_noise(84, 84, 61);
    std::vector<cv::Mat> screens, alone;
    for (unsigned i = 0; i < 4; ++i) {
        screens.push_back(smooth_noise(720, 450 + 8 * i, 70 + i, 8));
        TemplateMatcher lone;
        alone.push_back(lone.scores(screens.back(), templ).clone());
    }
    std::vector<double> worst(2, 0.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            TemplateMatcher matcher;
            for (int round = 0; round < 20; ++round) {
                const size_t i = (round + t) % screens.size();
                worst[t] = std::max(worst[t], cv::norm(alone[i], matcher.scores(screens[i], templ), cv::NORM_INF));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(worst[0], 1e-6);
    EXPECT_LE(worst[1], 1e-6);
}

TEST_F(MatcherEquivalence, BatchesDecideAsOneCallAfterAnotherWithTheSameTapPoints) {
    // The searches of one screen as the bot makes them in a batch (its maps
    // made side by side) and as single calls one after another: the same
    // scores, the same tap points under the same seed, with the pool and
    // without it, on both engines.
    testing_rally::add_rally_templates(*vision, template_folder(), {"monster_golem", "monster_hydra"});
    const cv::Mat screen = testing_rally::build_war_screen(
        *vision, {{.join_top = 420, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"}, .timer = "00:04:05"},
                  {.join_top = 820, .portrait = "monster_hydra", .card_lines = {"Hydra"}, .timer = "00:01:10"}});
    const std::vector<TemplateQuery> queries = {{"close_ad_x", 0.85},     {"not_a_template", 0.8},
                                                {"join_btn", 0.8},        {"alliance_war_header", 0.6},
                                                {"join_btn", 0.8},        {"monster_golem", 0.1},
                                                {"preset_icon_1", 0.62}};
    const std::vector<std::string> names = {"join_btn", "join_btn_2", "not_a_template", "rally_header", "join_btn"};
    struct Run {
        std::vector<MatchResult> found;
        std::vector<std::vector<TemplateMatch>> all;
        std::vector<MatchResult> until_found;
        cv::Point next;  // the draw after everything: the engine's state
    };
    auto one_by_one = [&] {
        Run r;
        vision->matcher.clear_cache();
        vision->seed_random(5);
        for (const auto& q : queries) r.found.push_back(vision->find_template(screen, q.name, q.threshold));
        for (const auto& n : names) r.all.push_back(vision->find_all_templates(screen, n, 0.8));
        for (const auto& q : queries) {
            r.until_found.push_back(vision->find_template(screen, q.name, q.threshold));
            if (r.until_found.back().point) break;
        }
        r.next = *vision->find_template(screen, "join_btn", 0.8).point;
        return r;
    };
    auto batched = [&](bool concurrent) {
        Run r;
        vision->concurrent_scoring = concurrent;
        vision->matcher.clear_cache();
        vision->seed_random(5);
        r.found = vision->find_templates(screen, queries);
        r.all = vision->find_all_templates_batch(screen, names, 0.8);
        r.until_found = vision->find_templates(screen, queries, true);
        r.next = *vision->find_template(screen, "join_btn", 0.8).point;
        vision->concurrent_scoring = true;
        return r;
    };
    for (MatchEngine engine : {MatchEngine::fft, MatchEngine::reference}) {
        vision->matcher.engine = engine;
        const Run expected = one_by_one();
        ASSERT_EQ(expected.until_found.size(), 3u);  // the first join button ends it
        ASSERT_EQ(expected.all[0].size(), 2u);
        for (bool concurrent : {true, false}) {
            SCOPED_TRACE(std::string(engine == MatchEngine::fft ? "fft" : "reference") +
                         (concurrent ? ", pool" : ", here"));
            const Run got = batched(concurrent);
            auto same = [](const std::vector<MatchResult>& a, const std::vector<MatchResult>& b) {
                ASSERT_EQ(a.size(), b.size());
                for (size_t i = 0; i < a.size(); ++i) {
                    EXPECT_EQ(a[i].point, b[i].point) << i;
                    EXPECT_NEAR(a[i].confidence, b[i].confidence, 1e-6) << i;
                }
            };
            same(got.found, expected.found);
            same(got.until_found, expected.until_found);
            ASSERT_EQ(got.all.size(), expected.all.size());
            for (size_t i = 0; i < got.all.size(); ++i) {
                ASSERT_EQ(got.all[i].size(), expected.all[i].size()) << i;
                for (size_t k = 0; k < got.all[i].size(); ++k) {
                    EXPECT_EQ(got.all[i][k].tap_x, expected.all[i][k].tap_x);
                    EXPECT_EQ(got.all[i][k].tap_y, expected.all[i][k].tap_y);
                    EXPECT_EQ(got.all[i][k].top, expected.all[i][k].top);
                }
            }
            EXPECT_EQ(got.next, expected.next);
        }
    }
    EXPECT_THROW(vision->find_templates(cv::Mat(), {{"not_a_template"}, {"join_btn"}}), std::invalid_argument);
}

TEST(TemplateMatcherMemory, SpectraAskedForAgainOutlastASweepOfOthers) {
    // A pass asks for many templates once each between two asks of those it
    // uses most: with room for three, the one asked for twice is still kept
    // after five others went through (least-recently-used order dropped it
    // after the third). Its scores stay the same either way.
    const cv::Mat screen = smooth_noise(720, 1280, 5, 17);
    std::vector<cv::Mat> templs;
    for (int i = 0; i < 6; ++i) templs.push_back(smooth_noise(60, 60, 40 + i));
    TemplateMatcher::release_shared_memory();
    TemplateMatcher matcher;
    auto score = [&](const cv::Mat& t) {
        matcher.clear_cache();  // every ask reaches the spectra
        return matcher.scores(screen, t).clone();
    };
    const cv::Mat first = score(templs[0]);
    const size_t one = TemplateMatcher::template_spectra_stats().bytes;
    TemplateMatcher::set_template_spectra_budget(3 * one);
    score(templs[0]);
    for (int i = 1; i < 6; ++i) score(templs[i]);
    const size_t made = TemplateMatcher::template_spectra_stats().made;
    EXPECT_LE(cv::norm(first, score(templs[0]), cv::NORM_INF), 1e-6);
    EXPECT_EQ(TemplateMatcher::template_spectra_stats().made, made) << "the spectra asked for twice were made again";
    EXPECT_LE(TemplateMatcher::template_spectra_stats().bytes, 3 * one);
    TemplateMatcher::set_template_spectra_budget(TemplateMatcher::kTemplateSpectraBytes);
    TemplateMatcher::release_shared_memory();
}

TEST(TemplateMatcherMemory, SpectraKeptWithinTheBudgetAndEverythingLetGoOnRelease) {
    // Templates small enough for kept spectra, on one screen: the budget
    // bounds what stays, a template dropped for room is made again with the
    // same scores, and a release leaves no spectra, screens or FFTW arrays
    // behind but the planning arrays.
    const cv::Mat screen = smooth_noise(720, 1280, 5, 16);
    std::vector<cv::Mat> templs;
    for (int i = 0; i < 6; ++i) templs.push_back(smooth_noise(60, 60 + 4 * i, 30 + i));
    TemplateMatcher::release_shared_memory();
    const size_t fftw_idle = TemplateMatcher::fftw_bytes();
    TemplateMatcher matcher;
    std::vector<cv::Mat> first;
    for (const cv::Mat& t : templs) first.push_back(matcher.scores(screen, t).clone());
    const auto all = TemplateMatcher::template_spectra_stats();
    ASSERT_EQ(all.entries, templs.size());
    EXPECT_GT(TemplateMatcher::fftw_bytes(), fftw_idle + all.bytes);

    // Room for two of them.
    TemplateMatcher::set_template_spectra_budget(all.bytes / 3);
    EXPECT_LE(TemplateMatcher::template_spectra_stats().bytes, all.bytes / 3);
    matcher.clear_cache();
    for (size_t i = 0; i < templs.size(); ++i) {
        EXPECT_LE(cv::norm(first[i], matcher.scores(screen, templs[i]), cv::NORM_INF), 1e-6) << i;
        EXPECT_LE(TemplateMatcher::template_spectra_stats().bytes, all.bytes / 3) << i;
    }
    const auto bounded = TemplateMatcher::template_spectra_stats();
    EXPECT_GT(bounded.made, all.made);
    EXPECT_GT(bounded.dropped, 0u);
    TemplateMatcher::set_template_spectra_budget(TemplateMatcher::kTemplateSpectraBytes);

    matcher.release_memory();
    EXPECT_EQ(matcher.cached_bytes(), 0u);
    TemplateMatcher::release_shared_memory();
    EXPECT_EQ(TemplateMatcher::template_spectra_stats().bytes, 0u);
    EXPECT_EQ(TemplateMatcher::template_spectra_stats().entries, 0u);
    // What is left is the plans' own, made once per grid size.
    EXPECT_LE(TemplateMatcher::fftw_bytes(), fftw_idle + (size_t{16} << 20));
}

TEST(TemplateMatcherMemory, ABatchOfManyTemplatesHoldsFewMapsAtOnce) {
#if defined(__GLIBC__)
    // Sixty-four templates of one size on a screen: each 3.2 MB map is used
    // as soon as it is made and let go unless the screen's cache keeps it,
    // so the heap holds a few maps and those of the tasks under way, not all
    // sixty-four (the design before: 205 MB of maps at the first use). On
    // the pool a task also holds its template's spectra and work arrays,
    // about two maps' worth. The scores are those of single calls.
    const cv::Mat screen = smooth_noise(720, 1280, 8, 16);
    std::vector<cv::Mat> templs;
    for (int i = 0; i < 64; ++i) templs.push_back(smooth_noise(60, 60, 200 + i));
    std::vector<const cv::Mat*> batch;
    for (const cv::Mat& t : templs) batch.push_back(&t);
    TemplateMatcher::release_shared_memory();
    TemplateMatcher::set_template_spectra_budget(0);  // the newest only: the maps are what counts here
    auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t map_bytes = sizeof(float) * (1280 - 60 + 1) * (720 - 60 + 1);
    for (bool concurrent : {false, true}) {
        TemplateMatcher matcher;
        std::vector<double> best(templs.size(), -2);
        std::mutex mu;
        const size_t before = in_use();
        size_t peak = before;
        matcher.score_each(
            screen, batch,
            [&](size_t i, const cv::Mat& map) {
                std::lock_guard lock(mu);
                peak = std::max(peak, in_use());
                cv::minMaxLoc(map, nullptr, &best[i]);
            },
            concurrent);
        const double tasks = concurrent ? std::thread::hardware_concurrency() + 1 : 0;
        EXPECT_LT(double(peak - before), (16 + 2.5 * tasks) * double(map_bytes))
            << "concurrent " << concurrent << ": " << (peak - before) / map_bytes << " maps' worth";
        TemplateMatcher single;
        for (size_t i = 0; i < templs.size(); i += 21) {
            double alone = 0;
            cv::minMaxLoc(single.scores(screen, templs[i]), nullptr, &alone);
            EXPECT_NEAR(best[i], alone, 1e-6) << i;
        }
        EXPECT_LE(matcher.cached_bytes(), TemplateMatcher::kCacheBytes);
    }
    TemplateMatcher::set_template_spectra_budget(TemplateMatcher::kTemplateSpectraBytes);
    TemplateMatcher::release_shared_memory();
#else
    GTEST_SKIP() << "reads glibc's count of the heap in use";
#endif
}

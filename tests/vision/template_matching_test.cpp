/*
 * Runs the template matcher and the gold-button check against synthetic images and pins down their
 * exact limits. Each test starts from a fresh fixture, puts generated templates into the store by
 * hand, pastes the same or altered pixels onto a plain screen, and compares the returned points,
 * scores, log lines and stdout with values worked out from that layout. Stdout carries the
 * missing-template notice, while colour-test messages go through the log callback, so the two are
 * checked separately. Tap points are random, so tests either check their range or reseed first.
 */
#include "vision/vision.h"
#include "vision_fixtures.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

// A Vision with an empty template folder; tests put templates in by hand.
class Matching : public ::testing::Test {
protected:
    void SetUp() override {
        VisionEnvironment env = environment_in(tmp.path(), 42);
        OcrLookupPaths ocr;
        ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
        env.ocr_paths = ocr;
        vision = std::make_unique<Vision>("templates/portrait", log.callback(), env);
        // Drops whatever construction may have logged, so that tests can assert on an empty log or
        // an exact line count.
        log.lines.clear();
    }

    // Takes width before height, while cv::Mat takes rows before columns, hence the swap. The
    // single colour gives the matcher no structure outside what a test pastes in.
    cv::Mat screen(int w = 720, int h = 1280) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(30, 40, 50)); }

    // Writes through a view into the screen, so the caller's image changes in place. The box must
    // lie fully inside the screen or OpenCV throws, and both images must share a type: otherwise
    // copyTo would reallocate the temporary view and leave the screen as it was.
    static void paste(cv::Mat& screen, const cv::Mat& img, int left, int top) {
        img.copyTo(screen(cv::Rect(left, top, img.cols, img.rows)));
    }

    // Members are destroyed in reverse order, so the folder and the log declared here outlive the
    // Vision that was given the path and the callback. Keep vision last.
    TempDir tmp;
    LogLines log;
    std::unique_ptr<Vision> vision;
};

}  // namespace

TEST_F(Matching, MissingTemplatePrintsTheDebugLineEvenWithoutAScreen) {
    std::vector<std::string> out = stdout_lines([&] {
        // The empty image shows that the name lookup comes before any use of the screen: with a
        // loaded template the same image throws, as ChannelMismatchIsAnError checks.
        MatchResult r = vision->find_template(cv::Mat(), "join_btn");
        EXPECT_FALSE(r.point);
        EXPECT_EQ(r.confidence, 0.0);
        EXPECT_TRUE(vision->find_all_templates(screen(), "join_btn").empty());
    });
    std::string line = "Debug: Template 'join_btn' not loaded in current orientation.";
    // One line comes from each of the two calls, so a missing name is reported every time and not
    // just once.
    EXPECT_EQ(out, (std::vector<std::string>{line, line}));
    EXPECT_TRUE(log.lines.empty());
}

// A template one pixel too wide (61 against 60) or too tall (41 against 40) yields no match, score
// 0 and no output, whereas an equal size is still searched and has exactly one position, the
// corner 0,0.
TEST_F(Matching, ScreenSizeLimits) {
    cv::Mat s = pattern_image(60, 40, 7);
    vision->templates.insert_or_replace("wide", pattern_image(61, 40, 8));
    vision->templates.insert_or_replace("tall", pattern_image(60, 41, 8));
    vision->templates.insert_or_replace("same", s.clone());
    for (const char* name : {"wide", "tall"}) {
        auto out = stdout_lines([&] {
            MatchResult r = vision->find_template(s, name);
            EXPECT_FALSE(r.point) << name;
            EXPECT_EQ(r.confidence, 0.0) << name;
            EXPECT_TRUE(vision->find_all_templates(s, name).empty()) << name;
        });
        EXPECT_TRUE(out.empty()) << name;
    }
    MatchResult same = vision->find_template(s, "same");
    ASSERT_TRUE(same.point);
    EXPECT_NEAR(same.confidence, 1.0, 1e-4);
    // The tap point stays between a quarter and three quarters of the box: 60 wide gives 15 to 45,
    // and 40 high gives 10 to 30.
    EXPECT_GE(same.point->x, 15);
    EXPECT_LE(same.point->x, 45);
    EXPECT_GE(same.point->y, 10);
    EXPECT_LE(same.point->y, 30);
    auto all = vision->find_all_templates(s, "same");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].left, 0);
    EXPECT_EQ(all[0].top, 0);
}

TEST_F(Matching, ThresholdEqualToTheScoreIsAccepted) {
    cv::Mat s = screen();
    cv::Mat t = pattern_image(40, 20, 3);
    cv::Mat noisy = t.clone();
    cv::add(noisy, cv::Scalar(9, 0, 0), noisy);  // not a perfect copy: a score below 1
    noisy.at<cv::Vec3b>(5, 5) = cv::Vec3b(0, 0, 0);
    paste(s, noisy, 300, 400);
    vision->templates.insert_or_replace("btn", t);
    // A threshold of -1 lets any normalised score through, so this reads the real score, which
    // then serves as the threshold itself.
    double best = vision->find_template(s, "btn", -1.0).confidence;
    ASSERT_GT(best, 0.5);
    ASSERT_LT(best, 1.0);

    MatchResult at = vision->find_template(s, "btn", best);
    ASSERT_TRUE(at.point);
    EXPECT_EQ(at.confidence, best);
    // nextafter gives the smallest double above the score. The gap is far finer than a float step,
    // so the test also demands a comparison in double: narrowed to float, this threshold would
    // round back to the score and be accepted. The refused match still reports its score.
    MatchResult above = vision->find_template(s, "btn", std::nextafter(best, 2.0));
    EXPECT_FALSE(above.point);
    EXPECT_EQ(above.confidence, best);
    EXPECT_EQ(vision->find_all_templates(s, "btn", best).size(), 1u);
    EXPECT_TRUE(vision->find_all_templates(s, "btn", std::nextafter(best, 2.0)).empty());
}

// The limits are the corner plus size / 4 and size * 3 / 4 in whole numbers, both ends included.
// Height 23 gives 5 and 17, which tells this rule apart from adding half the height to the first
// quarter (5 + 11 = 16). Width 45 at left 100 gives 111 and 133.
TEST_F(Matching, TapPointsCoverTheMiddleHalfOfTheBox) {
    struct Case { int w, h, left, top, min_x, max_x, min_y, max_y; };
    const Case cases[] = {
        {40, 20, 100, 200, 110, 130, 205, 215},
        {45, 20, 100, 200, 111, 133, 205, 215},
        {41, 23, 0, 0, 10, 30, 5, 17},
    };
    for (const Case& c : cases) {
        cv::Mat s = screen(c.left + c.w + 15, c.top + c.h + 15);  // small, so many calls stay quick
        cv::Mat t = pattern_image(c.w, c.h, 11);
        paste(s, t, c.left, c.top);
        vision->templates.insert_or_replace("t", t);
        std::set<int> xs, ys;
        // At most 23 different x values are possible, so 400 draws make it extremely unlikely that
        // an end or an inner value is never seen.
        for (int i = 0; i < 400; ++i) {
            MatchResult r = vision->find_template(s, "t");
            ASSERT_TRUE(r.point);
            xs.insert(r.point->x);
            ys.insert(r.point->y);
        }
        EXPECT_EQ(*xs.begin(), c.min_x);
        EXPECT_EQ(*xs.rbegin(), c.max_x);
        EXPECT_EQ(*ys.begin(), c.min_y);
        EXPECT_EQ(*ys.rbegin(), c.max_y);
        EXPECT_EQ(xs.size(), static_cast<size_t>(c.max_x - c.min_x + 1));  // every value drawn
    }
}

TEST_F(Matching, SameSeedSameTapPoints) {
    cv::Mat s = screen(80, 60);
    cv::Mat t = pattern_image(40, 20, 5);
    paste(s, t, 10, 10);
    vision->templates.insert_or_replace("t", t);
    auto draws = [&](uint64_t seed) {
        // Reseeding inside the helper makes each run independent of earlier draws and of the order
        // in which the two arguments of an assertion are evaluated.
        vision->seed_random(seed);
        std::vector<cv::Point> points;
        for (int i = 0; i < 20; ++i) points.push_back(*vision->find_template(s, "t").point);
        return points;
    };
    EXPECT_EQ(draws(99), draws(99));
    EXPECT_NE(draws(99), draws(100));
}

// A name ending in _selected is compared in colour with the template of the same name without that
// ending. The match is refused only when the selected error is strictly greater: the middle colour
// is 50 per channel away from both looks, so the tie is accepted. Without the plain template there
// is nothing to compare, so the match stands and nothing is logged.
TEST_F(Matching, SelectedTemplatesPassTheColourTest) {
    // Same shape, different colours: the structure matches either way, so only
    // the colour test tells the tab states apart.
    auto tab = [](cv::Scalar fg) {
        cv::Mat img(24, 60, CV_8UC3, cv::Scalar(20, 20, 20));
        cv::rectangle(img, cv::Rect(6, 5, 30, 12), fg, cv::FILLED);
        cv::circle(img, cv::Point(47, 12), 6, fg, cv::FILLED);
        return img;
    };
    const cv::Scalar sel_colour(100, 110, 120), plain_colour(200, 210, 220), middle(150, 160, 170);
    struct Case {
        const char* what;
        cv::Scalar on_screen;
        bool plain_loaded;
        bool with_callback;
        bool accepted;
        int colour_lines;
        int rejected_lines;
    };
    const Case cases[] = {
        {"selected look on screen", sel_colour, true, true, true, 1, 0},
        {"plain look on screen", plain_colour, true, true, false, 1, 1},
        {"equal colour errors accept", middle, true, true, true, 1, 0},
        {"plain template not loaded", plain_colour, false, true, true, 0, 0},
        {"no callback: rejected silently", plain_colour, true, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // A new store removes the plain template left by the previous case, which would otherwise
        // still be found in the case that needs it absent.
        vision->templates = TemplateStore();
        vision->templates.insert_or_replace("activities_tab_selected", tab(sel_colour));
        if (c.plain_loaded) vision->templates.insert_or_replace("activities_tab", tab(plain_colour));
        vision->log_callback = c.with_callback ? log.callback() : LogCallback();
        log.lines.clear();
        cv::Mat s = screen();
        paste(s, tab(c.on_screen), 200, 300);
        MatchResult r;
        auto out = stdout_lines([&] { r = vision->find_template(s, "activities_tab_selected"); });
        EXPECT_TRUE(out.empty()) << c.what;
        EXPECT_EQ(r.point.has_value(), c.accepted) << c.what;
        // Holds for refused matches too: the colour test takes away the point but leaves the
        // structural score in the result.
        EXPECT_GE(r.confidence, 0.8) << c.what;
        int colour = 0, rejected = 0;
        for (const auto& l : log.lines) {
            if (l.rfind("🎨 [Color Check] 'activities_tab_selected' vs 'activities_tab'. Match Conf: ", 0) == 0) ++colour;
            if (l.rfind("⚠️ [Color Check Rejected] 'activities_tab_selected' matched structurally but color is "
                        "closer to unselected 'activities_tab' (Selected MAE: ", 0) == 0)
                ++rejected;
        }
        EXPECT_EQ(colour, c.colour_lines) << c.what;
        EXPECT_EQ(rejected, c.rejected_lines) << c.what;
        // With the two prefix counts already checked, the total rules out any further line of
        // another kind.
        EXPECT_EQ(log.lines.size(), static_cast<size_t>(c.colour_lines + c.rejected_lines)) << c.what;
    }
}

TEST_F(Matching, ColourLinesCarryTwoDecimals) {
    cv::Mat sel(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)), plain(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(sel, cv::Rect(2, 2, 5, 5), cv::Scalar(90, 90, 90), cv::FILLED);
    cv::rectangle(plain, cv::Rect(2, 2, 5, 5), cv::Scalar(200, 200, 200), cv::FILLED);
    vision->templates.insert_or_replace("tab_selected", sel);
    vision->templates.insert_or_replace("tab", plain);
    cv::Mat s = screen(50, 50);
    s.setTo(cv::Scalar(0, 0, 0));
    paste(s, plain, 20, 20);
    // The square is 200 on screen and 90 in the selected template, yet the score is 1.00, because
    // scaling the brightness of the whole pattern does not lower it. Colour error alone causes the
    // refusal.
    EXPECT_FALSE(vision->find_template(s, "tab_selected").point);
    // 25 of 100 pixels differ by 110 (selected) and by 0 (plain).
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0],
              "🎨 [Color Check] 'tab_selected' vs 'tab'. Match Conf: 1.00, Selected MAE: 27.50, Unselected MAE: 0.00");
    EXPECT_EQ(log.lines[1],
              "⚠️ [Color Check Rejected] 'tab_selected' matched structurally but color is closer to unselected 'tab' "
              "(Selected MAE: 27.50 > Unselected MAE: 0.00). Match rejected.");
}

// Halving the 40-pixel plain image puts its square at 5,5 with side 10, exactly where the selected
// one has it. On the plain screen the selected error is 190 over 100 of 400 pixels, or 47.5,
// against 0. On the selected screen the two values swap.
TEST_F(Matching, PlainTemplateOfAnotherSizeIsResizedForTheColourTest) {
    cv::Mat sel(20, 20, CV_8UC3, cv::Scalar(10, 10, 10)), plain(40, 40, CV_8UC3, cv::Scalar(10, 10, 10));
    cv::rectangle(sel, cv::Rect(5, 5, 10, 10), cv::Scalar(60, 60, 60), cv::FILLED);
    cv::rectangle(plain, cv::Rect(10, 10, 20, 20), cv::Scalar(250, 250, 250), cv::FILLED);
    vision->templates.insert_or_replace("x_selected", sel);
    vision->templates.insert_or_replace("x", plain);
    cv::Mat on_plain = screen(100, 100), on_sel = screen(100, 100);
    cv::Mat plain_small;
    cv::resize(plain, plain_small, cv::Size(20, 20));
    paste(on_plain, plain_small, 30, 30);
    paste(on_sel, sel, 30, 30);
    EXPECT_FALSE(vision->find_template(on_plain, "x_selected").point);
    EXPECT_TRUE(vision->find_template(on_sel, "x_selected").point);
    EXPECT_EQ(vision->templates.find("x")->cols, 40);  // the stored image is left alone
}

// Results come row by row from the top, then left to right, so 500,50 precedes 100,300. The copies
// at x 100 and 140 are one width of 40 apart and those at y 300 and 320 one height of 20 apart;
// both neighbours must survive the merging of nearby hits.
TEST_F(Matching, FindAllGivesEachCopyOnceInRasterOrder) {
    cv::Mat t = pattern_image(40, 20, 21);
    vision->templates.insert_or_replace("join_btn", t);
    // Both names are loaded with the same image, so a colour test on the selected one would end in
    // a tie and still accept. Only the empty log at the end can show that it never ran.
    vision->templates.insert_or_replace("join_btn_selected", t);
    cv::Mat s = screen();
    // Copies exactly one template width or height apart are separate copies.
    const std::vector<cv::Point> corners = {{500, 50}, {100, 300}, {140, 300}, {100, 320}, {650, 1200}};
    for (cv::Point c : corners) paste(s, t, c.x, c.y);
    std::vector<cv::Point> expected = {{500, 50}, {100, 300}, {140, 300}, {100, 320}, {650, 1200}};
    // Corners, order and scores must not depend on the seed; only the tap points may move, and
    // those stay within the middle half.
    for (uint64_t seed : {1u, 2u, 3u}) {
        vision->seed_random(seed);
        for (const char* name : {"join_btn", "join_btn_selected"}) {
            auto all = vision->find_all_templates(s, name);
            ASSERT_EQ(all.size(), expected.size());
            for (size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(cv::Point(all[i].left, all[i].top), expected[i]) << i;
                EXPECT_GE(all[i].tap_x, all[i].left + 10);
                EXPECT_LE(all[i].tap_x, all[i].left + 30);
                EXPECT_GE(all[i].tap_y, all[i].top + 5);
                EXPECT_LE(all[i].tap_y, all[i].top + 15);
                EXPECT_NEAR(all[i].confidence, 1.0, 1e-4);
            }
        }
    }
    EXPECT_TRUE(log.lines.empty());  // no colour test for lists
}

TEST_F(Matching, FindAllKeepsTheFirstPositionOfAClusterWithItsOwnScore) {
    // A smooth blob scores above the threshold at several neighbouring positions.
    cv::Mat t(30, 30, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(t, cv::Point(15, 15), 10, cv::Scalar(255, 255, 255), cv::FILLED);
    cv::GaussianBlur(t, t, cv::Size(0, 0), 5);
    vision->templates.insert_or_replace("blob", t);
    cv::Mat s(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    paste(s, t, 80, 90);
    // The scores of the engine in use (OpenCV's or the FFT matcher's).
    const cv::Mat scores = vision->matcher.scores(s, t).clone();
    cv::Point first(-1, -1);
    int above = 0;
    for (int y = 0; y < scores.rows; ++y)
        for (int x = 0; x < scores.cols; ++x)
            if (scores.at<float>(y, x) >= 0.8) {
                if (first.x < 0) first = {x, y};
                ++above;
            }
    // These two checks keep the test meaningful: there must be a real cluster, and its first
    // position in raster order must differ from the true corner, where the score peaks. Otherwise
    // keeping the first and keeping the best would look alike.
    ASSERT_GT(above, 4);
    ASSERT_NE(first, cv::Point(80, 90));
    auto all = vision->find_all_templates(s, "blob");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(cv::Point(all[0].left, all[0].top), first);
    EXPECT_EQ(all[0].confidence, static_cast<double>(scores.at<float>(first.y, first.x)));
    EXPECT_LT(all[0].confidence, vision->find_template(s, "blob").confidence);
}

TEST_F(Matching, ChannelMismatchIsAnError) {
    vision->templates.insert_or_replace("t", pattern_image(10, 10, 1));
    cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(0));
    EXPECT_ANY_THROW(vision->find_template(grey, "t"));
    // An empty screen is smaller than the template too, but it raises an error instead of the
    // quiet no-match that ScreenSizeLimits expects for oversized templates.
    EXPECT_ANY_THROW(vision->find_template(cv::Mat(), "t"));
}

TEST_F(Matching, GoldenButtonNeedsMoreThanFifteenPercentGold) {
    // Values are in blue, green, red order. This gold has a hue of 40 degrees, stored as 20
    // because OpenCV halves hue to fit a byte; the blue is stored as 120, far outside the band.
    const cv::Vec3b gold(0, 170, 255), blue(255, 0, 0);
    struct Case { int gold_pixels; bool expected; };
    // The image has 100 pixels, so the count is the percentage: exactly 15 is refused and 16
    // accepted.
    for (Case c : {Case{0, false}, Case{15, false}, Case{16, true}, Case{100, true}}) {
        cv::Mat img(10, 10, CV_8UC3, cv::Scalar(blue[0], blue[1], blue[2]));
        for (int i = 0; i < c.gold_pixels; ++i) img.at<cv::Vec3b>(i / 10, i % 10) = gold;
        EXPECT_EQ(vision->is_golden_button(img), c.expected) << c.gold_pixels;
    }
    EXPECT_FALSE(vision->is_golden_button(cv::Mat()));
    // The hue band edges: 10 and 30 are gold, 9 and 31 are not.
    for (auto [hue, expected] : std::vector<std::pair<int, bool>>{{9, false}, {10, true}, {30, true}, {31, false}}) {
        // With one pixel the gold share is either nothing or everything, so only the hue decides.
        // At full saturation and value one hue step moves a channel by about 8 levels, enough to
        // survive rounding in the conversion to BGR.
        cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(hue, 255, 255)), bgr;
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        EXPECT_EQ(vision->is_golden_button(bgr), expected) << hue;
    }
}

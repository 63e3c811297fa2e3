// visionctl run as a child process on files the test writes.
#include "core/subprocess.h"
#include "support/temp_dir.h"
#include "textrender.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Runs the visionctl binary from the build tree as a child process and checks its exit codes and
// printed lines. The first test paints its own images, so the expected positions follow from where
// it drew things, and feeds them to one operation after another. The second passes argument lists
// that must all be refused. Both go through one helper that returns the exit code and standard
// output split into lines; results are read from the end, so earlier output does not matter.
const std::string kVisionctl = std::string(TALMYR_BINARY_DIR) + "/tools/visionctl/visionctl";
const std::string kTemplates = std::string(TALMYR_BINARY_DIR) + "/templates/portrait";

struct CtlRun {
    int code;
    std::vector<std::string> lines;  // standard output
};

// A failed start is a non-fatal expectation, so the caller still gets a result to compare. Empty
// output gives no lines at all, hence the size checks before several reads of the last line.
CtlRun visionctl(std::vector<std::string> args) {
    args.insert(args.begin(), kVisionctl);
    talmyr::ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    talmyr::ProcessResult r = talmyr::run_process(args, options);
    EXPECT_TRUE(r.started) << r.error;
    CtlRun out{r.exit_code, {}};
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
    return out;
}

}  // namespace

TEST(Visionctl, RunsEachOperationOnFiles) {
    talmyr::testing::TempDir tmp;
    cv::Mat join = cv::imread(kTemplates + "/join_btn.png");
    // imread reports failure by an empty Mat, not an exception; without this stop the pastes below
    // would have no button to copy.
    ASSERT_FALSE(join.empty());
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(90, 80, 70));
    join.copyTo(screen(cv::Rect(300, 700, join.cols, join.rows)));
    // A second identical copy 300 px lower lets "all" be checked for finding both.
    join.copyTo(screen(cv::Rect(300, 1000, join.cols, join.rows)));
    textrender::draw_text(screen, "Confirm", cv::Point(100, 200), 32, cv::Scalar(250, 250, 250));
    std::string screen_png = (tmp / "screen.png").string();
    ASSERT_TRUE(cv::imwrite(screen_png, screen));
    cv::Mat text(60, 300, CV_8UC3, cv::Scalar(235, 235, 235));
    textrender::draw_text(text, "Stamina 75", cv::Point(20, 42), 28, cv::Scalar(20, 20, 20));
    std::string text_png = (tmp / "text.png").string();
    ASSERT_TRUE(cv::imwrite(text_png, text));
    std::string gold_png = (tmp / "gold.png").string();
    ASSERT_TRUE(cv::imwrite(gold_png, cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 170, 255))));

    CtlRun match = visionctl({"--templates", kTemplates, "--seed", "5", "match", screen_png, "join_btn"});
    EXPECT_EQ(match.code, 0);
    ASSERT_FALSE(match.lines.empty());
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(match.lines.back().c_str(), "((%d, %d), ", &x, &y), 2) << match.lines.back();
    // Any point in the middle half of the upper copy passes: a button 100 px wide allows x from
    // 325 to 375.
    EXPECT_GE(x, 300 + join.cols / 4);
    EXPECT_LE(x, 300 + join.cols * 3 / 4);
    EXPECT_GE(y, 700 + join.rows / 4);
    EXPECT_LE(y, 700 + join.rows * 3 / 4);

    CtlRun missing = visionctl({"--templates", kTemplates, "match", screen_png, "no_such_template"});
    // Exit code 1 means nothing was found, as opposed to 2 for refused arguments.
    EXPECT_EQ(missing.code, 1);
    ASSERT_GE(missing.lines.size(), 2u);
    EXPECT_EQ(missing.lines[missing.lines.size() - 2], "Debug: Template 'no_such_template' not loaded in current orientation.");
    EXPECT_EQ(missing.lines.back(), "(None, 0.0)");

    CtlRun all = visionctl({"--templates", kTemplates, "all", screen_png, "join_btn", "0.9"});
    EXPECT_EQ(all.code, 0);
    ASSERT_GE(all.lines.size(), 2u);
    int left = 0, top = 0;
    ASSERT_EQ(std::sscanf(all.lines.back().c_str(), "(%d, %d, %d, %d, ", &x, &y, &left, &top), 4);
    // The lower copy is printed last, the upper one just before it.
    EXPECT_EQ(left, 300);
    EXPECT_EQ(top, 1000);
    ASSERT_EQ(std::sscanf(all.lines[all.lines.size() - 2].c_str(), "(%d, %d, %d, %d, ", &x, &y, &left, &top), 4);
    EXPECT_EQ(top, 700);

    CtlRun ocr = visionctl({"--templates", kTemplates, "ocr", text_png, "--psm 7"});
    EXPECT_EQ(ocr.code, 0);
    EXPECT_EQ(ocr.lines.back(), "Stamina 75");

    // "cancel" is nowhere on the screen and "confirm" differs in case from the drawn word, yet the
    // search must succeed.
    CtlRun words = visionctl({"--templates", kTemplates, "words", screen_png, "cancel", "confirm"});
    EXPECT_EQ(words.code, 0);
    ASSERT_EQ(std::sscanf(words.lines.back().c_str(), "(%d, %d)", &x, &y), 2) << words.lines.back();
    // The text starts at x = 100, so a width of 120 would put its centre at 160, give or take 4.
    EXPECT_NEAR(x, 100 + textrender::measure_text("Confirm", 32).width / 2, 4);
    CtlRun none = visionctl({"--templates", kTemplates, "words", screen_png, "close"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.lines.back(), "None");

    CtlRun gold = visionctl({"golden", gold_png});
    EXPECT_EQ(gold.code, 0);
    EXPECT_EQ(gold.lines.back(), "True");
    EXPECT_EQ(visionctl({"golden", text_png}).lines.back(), "False");
}

TEST(Visionctl, RefusesBadArguments) {
    talmyr::testing::TempDir tmp;
    std::string png = (tmp / "a.png").string();
    ASSERT_TRUE(cv::imwrite(png, cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0))));
    // The image is valid, so every row but the last fails on its arguments alone; the last names a
    // file that was never written.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"match", png},
        {"match", png, "join_btn", "high"},
        {"frobnicate", png},
        {"golden", png, "extra"},
        {"words", png},
        {"--seed", "x", "golden", png},
        {"golden", (tmp / "missing.png").string()},
    };
    for (const auto& args : bad) EXPECT_EQ(visionctl(args).code, 2) << ::testing::PrintToString(args);
}

// OCR through the real Tesseract engine on text drawn with a real font.
#include "textrender.h"
#include "vision/ocr_engine.h"
#include "vision/vision.h"
#include "vision_fixtures.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <thread>

using namespace talmyr;
using namespace talmyr::testing_vision;

namespace {

// The language data the tests read with. The test of data that appears late links to
// eng.traineddata in this folder, so that file must be there.
const char* kSystemTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Dark text on a light background, like the game's dialogue texts.
cv::Mat text_image(const std::string& text, int w, int h, int pixel_height = 28) {
    cv::Mat img(h, w, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::Size size = textrender::measure_text(text, pixel_height);
    // The point is the text's bottom left corner, so half the sum of both heights centres it: on a
    // 60 pixel image, text 20 high has its bottom at 40 and fills rows 20 to 40.
    textrender::draw_text(img, text, cv::Point((w - size.width) / 2, (h + size.height) / 2), pixel_height,
                          cv::Scalar(20, 20, 20));
    return img;
}

// Replaces the lookup paths as a whole, naming one data folder and leaving the other fields at
// their defaults. Callers declare the TempDir and LogLines before the Vision, so that they are
// destroyed after it.
VisionEnvironment system_ocr(const TempDir& tmp) {
    VisionEnvironment env = environment_in(tmp.path());
    OcrLookupPaths ocr;
    ocr.data_folders = {kSystemTessdata};
    env.ocr_paths = ocr;
    return env;
}

}  // namespace

TEST(Ocr, ReadsOneLineAndSparseText) {
    // Stops here when no font can be drawn, rather than blaming the engine for the missing text.
    ASSERT_TRUE(textrender::available());
    TempDir tmp;
    LogLines log;
    Vision v("templates/portrait", log.callback(), system_ocr(tmp));
    EXPECT_EQ(v.read_text(text_image("Alliance War 12", 300, 60), "--psm 7"), "Alliance War 12");

    cv::Mat sparse(200, 600, CV_8UC3, cv::Scalar(235, 235, 235));
    textrender::draw_text(sparse, "Confirm", cv::Point(30, 60), 30, cv::Scalar(20, 20, 20));
    textrender::draw_text(sparse, "Cancel", cv::Point(420, 160), 30, cv::Scalar(20, 20, 20));
    std::string both = v.read_text(sparse);  // default "--psm 11"
    EXPECT_NE(both.find("Confirm"), std::string::npos) << both;
    EXPECT_NE(both.find("Cancel"), std::string::npos) << both;
    // Both words begin with C, so this holds whichever of them the engine reads first.
    EXPECT_EQ(both.front(), 'C');  // trimmed
    EXPECT_NE(both.back(), '\n');

    cv::Mat grey;
    // A single-channel image must be read as well as a three-channel one.
    cv::cvtColor(text_image("Stamina 75", 300, 60), grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(v.read_text(grey, "--psm 7"), "Stamina 75");
    // (A single-line read of a blank image makes up letters, as the tesseract program does.)
    EXPECT_EQ(v.read_text(cv::Mat(60, 300, CV_8UC3, cv::Scalar(235, 235, 235))), "");
}

TEST(Ocr, WhitelistHoldsForOneCallOnly) {
    TempDir tmp;
    LogLines log;
    Vision v("templates/portrait", log.callback(), system_ocr(tmp));
    cv::Mat img = text_image("HOLD 42", 300, 60);
    std::string digits = v.read_text(img, "--psm 7 -c tessedit_char_whitelist=0123456789:;.. ");
    EXPECT_EQ(digits.find_first_not_of("0123456789:;. \n"), std::string::npos) << digits;
    // The letters of HOLD may be forced into digits by the whitelist, so the test looks for 42
    // inside the result instead of asking for an exact text.
    EXPECT_NE(digits.find("42"), std::string::npos) << digits;
    // Same Vision and same image: had the whitelist stayed in force, the letters could not come
    // back.
    EXPECT_EQ(v.read_text(img, "--psm 7"), "HOLD 42");
    // A quoted value stays one word.
    EXPECT_EQ(v.read_text(text_image("12:30", 300, 60), "--psm 7 -c \"tessedit_char_whitelist=0123456789:\""), "12:30");
}

TEST(Ocr, FailuresAreReportedAndGiveEmptyResults) {
    TempDir tmp;
    LogLines log;
    Vision v("templates/portrait", log.callback(), system_ocr(tmp));
    // Building the Vision logs lines of its own; they must go before the failure's lines are
    // counted.
    log.lines.clear();
    // Starts non-empty, so that a result which was never assigned cannot pass for an empty one.
    std::string text = "x";
    std::optional<cv::Point> point;
    // The two calls report in different places: read_text prints to stdout, find_text_on_screen
    // goes through the log callback. One line is therefore expected in each.
    auto out = stdout_lines([&] {
        text = v.read_text(cv::Mat());
        point = v.find_text_on_screen(cv::Mat(), {"ok"});
    });
    EXPECT_EQ(text, "");
    EXPECT_FALSE(point);
    ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(out[0].rfind("OCR Error: ", 0), 0u) << out[0];
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("⚠️ OCR text detection failed or Tesseract is not installed: ", 0), 0u);

    // A bad option is an error of the call, and the next call is unharmed.
    out = stdout_lines([&] { text = v.read_text(text_image("Gold", 200, 60), "--psm 7 --bogus"); });
    EXPECT_EQ(text, "");
    EXPECT_EQ(out, std::vector<std::string>{"OCR Error: unsupported OCR option '--bogus'"});
    EXPECT_EQ(v.read_text(text_image("Gold", 200, 60), "--psm 7"), "Gold");
}

TEST(Ocr, FindsKeywordsOnScreen) {
    TempDir tmp;
    LogLines log;
    Vision v("templates/portrait", log.callback(), system_ocr(tmp));
    // Rows come first: a portrait screen 720 wide and 1280 high.
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(235, 235, 235));
    const cv::Point confirm_at(380, 900), cancel_at(80, 900);
    textrender::draw_text(screen, "Cancel", cancel_at, 32, cv::Scalar(20, 20, 20));
    textrender::draw_text(screen, "CONFIRM", confirm_at, 32, cv::Scalar(20, 20, 20));
    cv::Size confirm_size = textrender::measure_text("CONFIRM", 32);

    log.lines.clear();
    auto p = v.find_text_on_screen(screen, {"Confirm"});
    ASSERT_TRUE(p);
    // The result is the centre of the word's box. Drawing starts at the bottom left corner, so
    // half the width is added to 380 and half the height taken from 900; 4 pixels are allowed for
    // the box the engine finds.
    EXPECT_NEAR(p->x, confirm_at.x + confirm_size.width / 2, 4);
    EXPECT_NEAR(p->y, confirm_at.y - confirm_size.height / 2, 4);
    ASSERT_EQ(log.lines.size(), 1u);
    // Case is ignored and the match is logged in lower case, though the screen says CONFIRM. The
    // confidence varies, so the prefix ends before it.
    std::string prefix = "🔍 [OCR] Found keyword 'Confirm' (match: 'confirm') at (" + std::to_string(p->x) + ", " +
                         std::to_string(p->y) + ") (conf: ";
    EXPECT_EQ(log.lines[0].rfind(prefix, 0), 0u) << log.lines[0];

    // Containment: "firm" lies inside "confirm"; the earlier word in reading
    // order ("cancel", left of it on the same line) does not contain it.
    auto firm = v.find_text_on_screen(screen, {"firm"});
    ASSERT_TRUE(firm);
    // A partial match gives the centre of the whole word, not of the part that matched.
    EXPECT_EQ(*firm, *p);
    // The order of the words on screen decides, not that of the keywords: "confirm" is asked for
    // first, but "cancel" is read first.
    auto cancel = v.find_text_on_screen(screen, {"confirm", "cancel"});
    ASSERT_TRUE(cancel);
    EXPECT_NEAR(cancel->x, cancel_at.x + textrender::measure_text("Cancel", 32).width / 2, 4);
    EXPECT_FALSE(v.find_text_on_screen(screen, {"close"}));
    EXPECT_FALSE(v.find_text_on_screen(screen, {"confirm"}, 101));  // no word is that sure
}

TEST(Ocr, WithoutLanguageDataOcrWaitsUntilTheDataAppears) {
    // The command belongs to the process, not to a Vision, so a value left by an earlier test has
    // to be cleared before the lookup.
    set_tesseract_cmd("");
    TempDir tmp;
    VisionEnvironment env = environment_in(tmp.path());
    OcrLookupPaths empty;
    empty.engine_folder = tmp / "component/tesseract_engine";
    empty.install_places = {tmp / "Tesseract-OCR"};
    empty.search_path = {tmp / "bin"};
    empty.data_folders = {tmp / "data"};
    // The folders exist but hold no language data, so the lookup fails for want of the data and
    // not of a folder.
    for (const auto& d : {empty.engine_folder, empty.install_places[0], empty.search_path[0], empty.data_folders[0]})
        fs::create_directories(d);
    // A program on the path without language data beside it is no engine.
    write_bytes(tmp / "bin/tesseract", "#!/bin/false\n");
    env.ocr_paths = empty;
    // Without a digest nothing is downloaded.
    env.provision_settings = ProvisionSettings{"https://example.invalid/setup.exe", ""};
    LogLines log;
    Vision v("templates/portrait", log.callback(), env);
    // Setup runs in the background; the log is complete, and can be read without a race, only
    // after this wait.
    v.wait_for_provisioning();
    // The folder's resolution and its template count come first.
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[3], "❌ [Tesseract Autoinstall] Failed to auto-install Tesseract: no installer digest is "
                            "configured (tesseract_installer_sha256)");
    EXPECT_EQ(log.lines[4].rfind("💡 [Tesseract Autoinstall] To get OCR back, put the 'tesseract_engine' folder", 0), 0u)
        << log.lines[4];
    EXPECT_EQ(log.lines[2], "⚠️ WARNING: Tesseract OCR engine was not found. Initiating automatic setup in background...");
    EXPECT_FALSE(v.tess_downloading());
    log.lines.clear();

    cv::Mat img = text_image("Ready", 200, 60);
    // Two rounds show that the search logs its error on every call, while read_text returns an
    // empty text without a word on stdout or in the log.
    for (int i = 0; i < 2; ++i) {
        std::string text = "x";
        std::optional<cv::Point> p;
        auto out = stdout_lines([&] {
            text = v.read_text(img, "--psm 7");
            p = v.find_text_on_screen(img, {"ready"});
        });
        EXPECT_EQ(text, "");
        EXPECT_FALSE(p);
        EXPECT_TRUE(out.empty());
    }
    std::string line = "⚠️ ERROR: Cannot run OCR search because Tesseract executable is not configured or found.";
    EXPECT_EQ(log.lines, (std::vector<std::string>{line, line}));
    // The failed lookups have left no command behind.
    EXPECT_EQ(tesseract_cmd(), "");

    // The data turns up in a folder already on the lookup list while the same Vision lives on; its
    // next read must find it.
    fs::create_symlink(fs::path(kSystemTessdata) / "eng.traineddata", tmp / "data/eng.traineddata");
    log.lines.clear();
    EXPECT_EQ(v.read_text(img, "--psm 7"), "Ready");
    // What is recorded is the data folder, not the path of a program.
    EXPECT_EQ(tesseract_cmd(), (tmp / "data").string());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(v.find_text_on_screen(img, {"ready"}));
}

TEST(Ocr, TwoVisionsReadOnTwoThreadsAtOnce) {
    TempDir tmp;
    LogLines log_a, log_b;
    Vision a("templates/portrait", log_a.callback(), system_ocr(tmp));
    Vision b("templates/portrait", log_b.callback(), system_ocr(tmp));
    cv::Mat img_a = text_image("Garuda 31", 300, 60), img_b = text_image("Witch 17", 300, 60);
    std::vector<std::string> got_a, got_b;
    std::thread ta([&] {
        // Even rounds allow digits only and odd ones have no whitelist, so a setting leaking
        // between calls or into the other thread's engine would spoil a text.
        for (int i = 0; i < 6; ++i) got_a.push_back(a.read_text(img_a, i % 2 ? "--psm 7" : "--psm 7 -c tessedit_char_whitelist=0123456789"));
    });
    std::thread tb([&] {
        for (int i = 0; i < 6; ++i) got_b.push_back(b.read_text(img_b, "--psm 7"));
    });
    // Each vector is filled by one thread alone and read only after the joins, so no lock is
    // needed.
    ta.join();
    tb.join();
    for (int i = 0; i < 6; ++i) {
        if (i % 2)
            EXPECT_EQ(got_a[i], "Garuda 31") << i;
        else
            EXPECT_EQ(got_a[i].find_first_not_of("0123456789 "), std::string::npos) << got_a[i];
        EXPECT_EQ(got_b[i], "Witch 17") << i;
    }
}

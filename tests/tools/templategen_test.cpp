/*
 * Checks the generated template pictures from their manifest to the files that the bot loads. The
 * manifest is read once and shared, and most tests draw each picture from its entry and examine
 * the pixels. The matching tests set two bounds: away from its own copy a template must score
 * below 0.35, and after the device's scaling it must still score at least 0.9. The last test reads
 * the PNG sets in the build tree, so those must have been generated before it runs.
 */
#include "templategen.h"
#include "textrender.h"
#include "managers/rally_regions.h"
#include "vision/vision.h"
#include "template_names.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;
using templategen::TemplateSpec;

namespace {

// Loaded on the first call and kept, so references to its entries stay valid for the whole
// program. Because that happens inside a test and not before main, a loader that throws fails that
// test with its message.
const std::vector<TemplateSpec>& manifest() {
    static const std::vector<TemplateSpec> specs = templategen::load_manifest(templategen::default_manifest_path());
    return specs;
}

// The map sorts by name, so every shard of the board test gets the pictures in the same order and
// lays out the same board.
std::map<std::string, cv::Mat> generated() {
    std::map<std::string, cv::Mat> out;
    for (const auto& spec : manifest()) out[spec.name] = templategen::make_template(spec);
    return out;
}

// The lowest threshold any caller matches a template at, besides the
// best-of-many searches (monster portraits) that only compare scores.
constexpr double kLowestThreshold = 0.35;

}  // namespace

TEST(TemplateManifest, NamesEveryTemplateFamilyTheBotUses) {
    std::set<std::string> names;
    for (const auto& s : manifest()) names.insert(s.name);
    // Every name the code can spell is a constant generated from the manifest.
    std::vector<std::string> wanted(tpl::all.begin(), tpl::all.end());
    // Compares the generated constants with the manifest and so must come before the monster names
    // are added to the list below.
    EXPECT_EQ(wanted.size(), manifest().size());
    for (const char* id : {"cerberus", "viking", "ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch",
                           "hydra", "lava_turtle", "garuda", "pan"})
        wanted.push_back(std::string("monster_") + id);
    for (int b = 1; b <= 23; ++b) wanted.push_back("monster_boss_" + std::to_string(b));
    for (const auto& n : wanted) EXPECT_TRUE(names.count(n)) << n;
    // At least one name must begin with each of these prefixes. How many there are is left open.
    EXPECT_FALSE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("keep_building", 0) == 0; }));
    EXPECT_FALSE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("preset_icon_", 0) == 0; }));
}

TEST(TemplateManifest, RejectsMalformedEntries) {
    // Each row breaks one rule, such as a side of 4, a name that climbs out of the folder, the
    // same name twice or an orientation that does not exist.
    const char* bad[] = {
        "[]",
        "{\"templates\": {}}",
        "{\"templates\": [{\"size\": [10, 10]}]}",
        "{\"templates\": [{\"name\": \"a\"}]}",
        "{\"templates\": [{\"name\": \"a\", \"size\": [4, 10]}]}",
        "{\"templates\": [{\"name\": \"../a\", \"size\": [10, 10]}]}",
        "{\"templates\": [{\"name\": \"a\", \"size\": [10, 10]}, {\"name\": \"a\", \"size\": [10, 10]}]}",
        "{\"templates\": [{\"name\": \"a\", \"size\": [10, 10], \"orientations\": [\"sideways\"]}]}",
        "not json",
    };
    // The type matters: an exception from a JSON parser that is not a std::runtime_error would
    // fail the "not json" row.
    for (const char* text : bad) EXPECT_THROW(templategen::parse_manifest(text), std::runtime_error) << text;
    auto ok = templategen::parse_manifest(
        "{\"templates\": [{\"name\": \"a\", \"size\": [10, 12], \"label\": \"A\", \"orientations\": [\"portrait\"]},"
        " {\"name\": \"b\", \"size\": [20, 8]}]}");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].orientations, std::vector<std::string>{"portrait"});
    // An entry that lists no orientations gets both.
    EXPECT_EQ(ok[1].orientations, (std::vector<std::string>{"portrait", "landscape"}));
    EXPECT_EQ(ok[0].height, 12);
}

TEST(TemplateImages, SameSpecSameImage) {
    for (const auto& spec : manifest()) {
        cv::Mat a = templategen::make_template(spec), b = templategen::make_template(spec);
        // Size and type are settled first, because cv::norm needs two pictures that agree in both.
        // A largest difference of 0 then means that every channel of every pixel is equal.
        ASSERT_EQ(a.cols, spec.width) << spec.name;
        ASSERT_EQ(a.rows, spec.height) << spec.name;
        ASSERT_EQ(a.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << spec.name;
    }
}

// The rally list takes red pixels beside a join button for the game's "late"
// mark, so no template may carry any, also after the device's scaling.
TEST(TemplateImages, HoldNoRedOfTheLateMark) {
    for (const auto& spec : manifest()) {
        cv::Mat img = templategen::make_template(spec), up, down;
        EXPECT_EQ(talmyr::count_red_pixels(img), 0) << spec.name;
        // Bilinear scaling blends neighbouring pixels into new colours, so a picture without red
        // could still gain some on the way up and back.
        cv::resize(img, up, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
        cv::resize(up, down, img.size(), 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(talmyr::count_red_pixels(down), 0) << spec.name;
    }
}

// Every template laid out on one neutral board; each is then matched on the
// whole board, and away from its own copy nothing may reach the lowest
// threshold in use. Split in shards that ctest runs side by side.
class EachMatchesOnlyItself : public ::testing::TestWithParam<int> {};
// Serves as both the step of the loop below and the number of test instances. If the two differed,
// templates would be skipped or matched twice.
constexpr int kShards = 6;

TEST_P(EachMatchesOnlyItself, OnTheBoardOfAllTemplates) {
    auto images = generated();
    const int gap = 6, board_w = 1600;
    std::vector<std::pair<std::string, cv::Rect>> places;
    int x = gap, y = gap, row_h = 0;
    for (const auto& [name, img] : images) {
        // Starts a new row when the picture and its gap would pass the board's right edge. y moves
        // down by the tallest picture of the finished row, so row_h may be reset only after that.
        if (x + img.cols + gap > board_w) {
            x = gap;
            y += row_h + gap;
            row_h = 0;
        }
        places.emplace_back(name, cv::Rect(x, y, img.cols, img.rows));
        x += img.cols + gap;
        row_h = std::max(row_h, img.rows);
    }
    cv::Mat board(y + row_h + gap, board_w, CV_8UC3, cv::Scalar(128, 128, 128));
    // board(r) has the picture's exact size and type, so copyTo writes into the board itself and
    // does not allocate a new image.
    for (const auto& [name, r] : places) images[name].copyTo(board(r));

    double worst = -1;
    std::string worst_name;
    // Shard 2 takes places 2, 8, 14 and so on, so the six shards together cover each template
    // once.
    for (size_t i = GetParam(); i < places.size(); i += kShards) {
        const auto& [name, r] = places[i];
        cv::Mat scores;
        cv::matchTemplate(board, images[name], scores, cv::TM_CCOEFF_NORMED);
        // The template must be found at its own place before that place is erased, which also
        // proves that the layout and the score map agree. at() takes the row first, hence y before
        // x.
        EXPECT_NEAR(scores.at<float>(r.y, r.x), 1.0, 1e-3) << name;
        // Placements that overlap the template's own copy are its own match.
        cv::Rect own(r.x - r.width + 1, r.y - r.height + 1, 2 * r.width - 1, 2 * r.height - 1);
        // A 10 pixel wide template at x = 6 overlaps its own copy from x = -3 to 15, so the area
        // is clipped to the score map. -1 is the lowest score possible and can no longer win.
        scores(own & cv::Rect(0, 0, scores.cols, scores.rows)).setTo(-1);
        double best;
        cv::Point at;
        cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
        std::string over = "the background";
        // Names the template under the centre of the best match, to make a failure easier to
        // trace.
        for (const auto& [other, o] : places)
            if (o.contains(at + cv::Point(r.width / 2, r.height / 2))) over = other;
        EXPECT_LT(best, kLowestThreshold) << name << " over " << over;
        if (best > worst) {
            worst = best;
            worst_name = name;
        }
    }
    std::printf("highest score of a template away from itself: %.3f (%s)\n", worst, worst_name.c_str());
}

// Range leaves out its end, so the parameters run from 0 to 5.
INSTANTIATE_TEST_SUITE_P(Shards, EachMatchesOnlyItself, ::testing::Range(0, kShards));

TEST(TemplateImages, SurviveTheDeviceScaling) {
    // The simulated device shows a template at 1.5 times its size and the
    // client scales the screenshot back, both bilinear.
    double worst = 2;
    // The lowest score is wanted here, so worst starts at 2, above any score that the matching can
    // give.
    std::string worst_name;
    for (const auto& [name, img] : generated()) {
        // The grey margin of 20 pixels lets the edges blend with the same background as on the
        // board, and gives the search 41 x 41 positions. The best score counts wherever it falls.
        cv::Mat screen(img.rows + 40, img.cols + 40, CV_8UC3, cv::Scalar(128, 128, 128)), big, back;
        img.copyTo(screen(cv::Rect(20, 20, img.cols, img.rows)));
        cv::resize(screen, big, cv::Size(), 1.5, 1.5, cv::INTER_LINEAR);
        cv::resize(big, back, screen.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat scores;
        cv::matchTemplate(back, img, scores, cv::TM_CCOEFF_NORMED);
        double best;
        cv::minMaxLoc(scores, nullptr, &best);
        EXPECT_GE(best, 0.9) << name;
        if (best < worst) {
            worst = best;
            worst_name = name;
        }
    }
    std::printf("lowest score after device scaling: %.3f (%s)\n", worst, worst_name.c_str());
}

TEST(TemplateImages, CaptionsAreDrawnWithTheFont) {
    ASSERT_TRUE(textrender::available());
    int captioned = 0;
    // Taken by value on purpose, because the label is cleared below and the shared manifest must
    // not change.
    for (TemplateSpec spec : manifest()) {
        if (spec.label.empty()) continue;
        cv::Mat with = templategen::make_template(spec);
        spec.label.clear();
        cv::Mat without = templategen::make_template(spec), diff;
        cv::absdiff(with, without, diff);
        cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
        // The two pictures differ only in their label, so the pixels that changed are the
        // caption's. More than 20 must differ for it to count as drawn.
        EXPECT_GT(cv::countNonZero(diff), 20) << spec.name;
        ++captioned;
    }
    // Keeps the test from passing on a manifest whose labels are nearly all empty, where the loop
    // would check little.
    EXPECT_GT(captioned, 100);
}

TEST(TemplateSet, TheBuildTreeHoldsBothOrientations) {
    fs::path root = fs::path(TALMYR_BINARY_DIR) / "templates";
    size_t portrait = 0, landscape = 0;
    for (const auto& spec : manifest()) {
        bool in_landscape = std::count(spec.orientations.begin(), spec.orientations.end(), "landscape") > 0;
        EXPECT_TRUE(fs::exists(root / "portrait" / (spec.name + ".png"))) << spec.name;
        // Works in both directions: a landscape file must exist where the entry lists that
        // orientation and must be absent where it does not.
        EXPECT_EQ(fs::exists(root / "landscape" / (spec.name + ".png")), in_landscape) << spec.name;
        ++portrait;
        landscape += in_landscape;
    }
    // The landscape set leaves the monster portraits to the portrait set, and
    // the store fills them in from there.
    talmyr::VisionEnvironment env;
    // All three folders are the build folder, so the relative path "templates/..." leads to the
    // generated sets whichever of them the store looks in.
    env.working_folder = env.component_folder = env.bot_dir = fs::path(TALMYR_BINARY_DIR);
    for (const char* set : {"portrait", "landscape"}) {
        talmyr::Vision vision(std::string("templates/") + set, [](const std::string&) {}, env);
        // Holds for landscape too, although that folder has fewer files.
        EXPECT_EQ(vision.templates.size(), manifest().size()) << set;
        const cv::Mat* join = vision.templates.find("join_btn");
        ASSERT_NE(join, nullptr);
        cv::Mat expected = templategen::make_template(manifest()[0].name == "join_btn" ? manifest()[0] : *std::find_if(
            manifest().begin(), manifest().end(), [](const TemplateSpec& s) { return s.name == "join_btn"; }));
        // The picture loaded from disk must equal a freshly drawn one exactly, which would catch
        // files left over from an older manifest entry for this button.
        EXPECT_EQ(cv::norm(*join, expected, cv::NORM_INF), 0.0);
    }
    // Some templates must exist in portrait alone. Otherwise the check of the landscape store
    // above would not show that anything was filled in.
    EXPECT_LT(landscape, portrait);
}

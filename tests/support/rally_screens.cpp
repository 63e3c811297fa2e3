/*
 * Paints Alliance War screens from template images, so that matching runs against the very pixels
 * it looks for. The templates come from the build's PNG files or are drawn here by
 * rally_templates(). build_war_screen() takes them from the Vision's store, so
 * add_rally_templates() or a similar step has to run first. Within a row the join button is pasted
 * after the card outline and the timer bar, so neither covers it.
 */
#include "support/rally_screens.h"

#include <stdexcept>

#include <functional>
#include <random>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "textrender.h"

namespace talmyr::testing_rally {
namespace fs = std::filesystem;

namespace {

// The list is one dark panel with thin card outlines, as in the game: a
// two-tone background would split the OCR's own binarisation.
const cv::Scalar kScreenBg(62, 54, 48);
// Colours are in OpenCV's order: blue, green, red.
const cv::Scalar kCardEdge(96, 88, 80);
const cv::Scalar kText(235, 235, 235);

// Copies `img` onto `screen` at (left, top), cut to the screen.
void paste(cv::Mat& screen, const cv::Mat& img, int left, int top) {
    // A 96 px wide image at left -20 gives a target 76 px wide from x 0 and a source that starts
    // at x 20. The image must have the screen's pixel type.
    cv::Rect dst = cv::Rect(left, top, img.cols, img.rows) & cv::Rect(0, 0, screen.cols, screen.rows);
    if (dst.empty()) return;
    cv::Rect src(dst.x - left, dst.y - top, dst.width, dst.height);
    img(src).copyTo(screen(dst));
}

// Coloured 8 x 8 blocks drawn from `seed`: matches itself and little else.
cv::Mat block_pattern(int w, int h, unsigned seed) {
    cv::Mat img(h, w, CV_8UC3);
    std::mt19937 gen(seed);
    // Blocks at the right and bottom edges are clipped, so a width of 220 ends in a column of 4
    // px.
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8)
            cv::rectangle(img, cv::Rect(x, y, 8, 8), cv::Scalar(gen() & 255, gen() & 255, gen() & 255), cv::FILLED);
    return img;
}

}  // namespace

fs::path synthetic_templates_folder(const fs::path& build_dir) { return build_dir / "templates" / "portrait"; }

std::vector<std::pair<std::string, cv::Mat>> rally_templates(const std::vector<std::string>& monsters) {
    std::vector<std::pair<std::string, cv::Mat>> out;
    cv::Mat join(56, 150, CV_8UC3, cv::Scalar(60, 170, 70));
    cv::rectangle(join, cv::Rect(0, 0, 150, 56), cv::Scalar(30, 90, 30), 3);
    cv::rectangle(join, cv::Rect(8, 6, 14, 44), cv::Scalar(200, 240, 200), cv::FILLED);
    textrender::draw_text(join, "JOIN", {44, 38}, 26, cv::Scalar(255, 255, 255), true);
    out.emplace_back("join_btn", join);
    cv::Mat header = block_pattern(220, 32, 7001);
    // A flat plate under the text keeps it readable; the blocks stay visible around it.
    cv::rectangle(header, cv::Rect(40, 4, 140, 24), cv::Scalar(120, 60, 20), cv::FILLED);
    textrender::draw_text(header, "RALLY", {70, 24}, 20, cv::Scalar(255, 255, 255), true);
    out.emplace_back("rally_header", header);
    // Seeding from the name gives each monster the same portrait on every call, but the hash, and
    // so the pattern, may differ between standard libraries.
    for (const auto& name : monsters)
        out.emplace_back(name, block_pattern(96, 96, static_cast<unsigned>(std::hash<std::string>{}(name))));
    return out;
}

std::vector<std::pair<std::string, cv::Mat>> synthetic_rally_templates(const fs::path& folder,
                                                                       const std::vector<std::string>& monsters) {
    std::vector<std::string> names = {"join_btn", "rally_header"};
    names.insert(names.end(), monsters.begin(), monsters.end());
    std::vector<std::pair<std::string, cv::Mat>> out;
    for (const auto& name : names) {
        // imread() reports a missing or unreadable file by an empty image, not by an exception.
        // IMREAD_COLOR gives three channels, as the screen has.
        cv::Mat image = cv::imread((folder / (name + ".png")).string(), cv::IMREAD_COLOR);
        if (image.empty()) throw std::runtime_error("no synthetic template " + name + " in " + folder.string());
        out.emplace_back(name, image);
    }
    return out;
}

void add_rally_templates(Vision& vision, const fs::path& folder, const std::vector<std::string>& monsters) {
    // The whole set is read before the first insert, so a missing file throws with the store
    // unchanged.
    for (auto& [name, image] : synthetic_rally_templates(folder, monsters))
        vision.templates.insert_or_replace(name, image);
}

cv::Mat build_war_screen(const Vision& vision, const std::vector<RallyRowSpec>& rows) {
    cv::Mat screen(1280, 720, CV_8UC3, kScreenBg);
    const cv::Mat* join = vision.templates.find("join_btn");
    const cv::Mat* header = vision.templates.find("rally_header");
    // Both are required even when no row shows a header.
    if (!join || !header) throw std::logic_error("build_war_screen: rally templates are not loaded");
    const int bw = join->cols, bh = join->rows;
    for (const auto& row : rows) {
        const int y = row.join_top, x = row.join_left;
        // With join_top 800 and a button 56 px high, the card runs from y 480 to 876.
        cv::Rect card = cv::Rect(10, y - kRowHeader - 10, 700, kRowHeader + 10 + bh + 20) &
                        cv::Rect(0, 0, screen.cols, screen.rows);
        cv::rectangle(screen, card, kCardEdge, 2);
        if (row.header) paste(screen, *header, 20, y - kRowHeader);
        if (!row.portrait.empty()) {
            const cv::Mat* portrait = vision.templates.find(row.portrait);
            if (!portrait) throw std::logic_error("build_war_screen: no template " + row.portrait);
            paste(screen, *portrait, 60, y - kRowPortrait);
        }
        // With join_top 800 the baselines are 565, 605, 645 and so on.
        for (size_t i = 0; i < row.card_lines.size(); ++i)
            textrender::draw_text(screen, row.card_lines[i],
                                  {260, y - kCardLineFirst + static_cast<int>(i) * kCardLineStep}, 26, kText);
        if (!row.timer.empty()) {
            // The bar ends 20 px left of the button; for join_left 540 it covers x 100 to 520.
            cv::rectangle(screen, cv::Rect(x - 440, y + 8, 420, bh - 16), cv::Scalar(20, 20, 20), cv::FILLED);
            textrender::draw_text(screen, row.timer, {x - 260, y + bh / 2 + 9}, 24, kText, true);
        }
        paste(screen, *join, x, y);
        // The strip under the middle of the button where the game marks a
        // late rally: red then, a plain plate otherwise. Only the part below
        // the button is painted, so the button itself still matches whole.
        const int strip_top = y + bh / 2 + 15, strip_bottom = strip_top + 23;
        // For a button 56 px high the strip would span y + 43 to y + 66, and the part painted is y
        // + 56 to y + 66. From 75 px of height on, nothing is left to paint.
        const cv::Rect strip =
            cv::Rect(x + 20, std::max(strip_top, y + bh), bw - 50, strip_bottom - std::max(strip_top, y + bh)) &
            cv::Rect(0, 0, 720, 1280);
        cv::rectangle(screen, strip, row.late_red ? cv::Scalar(20, 20, 230) : cv::Scalar(70, 70, 70), cv::FILLED);
    }
    return screen;
}

std::unique_ptr<Vision> make_vision(const fs::path& root, LogCallback log) {
    VisionEnvironment env;
    env.working_folder = root / "work";
    env.component_folder = root / "component";
    env.bot_dir = root / "component";
    // A fixed seed keeps the Vision's random choices the same from run to run.
    env.seed = 7;
    OcrLookupPaths ocr;
    // The OCR's language data must be installed in this folder.
    ocr.data_folders = {"/usr/share/tesseract-ocr/5/tessdata"};
    env.ocr_paths = ocr;
    // The path below "work" has to match the relative template folder given to the constructor.
    // Files already there are kept, so use a fresh root for an empty store.
    fs::create_directories(root / "work" / "templates" / "portrait");
    return std::make_unique<Vision>("templates/portrait", std::move(log), env);
}

}  // namespace talmyr::testing_rally

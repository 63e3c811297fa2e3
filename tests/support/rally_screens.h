// Alliance War screens for the rally filter's tests and benchmark: rally rows
// built from the synthetic templates (join button, rally header, monster
// portraits) with card text and timers drawn in a real font, so template
// matching and OCR run for real.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/vision.h"

namespace talmyr::testing_rally {

// One rally row, placed by the top edge of its join button.
struct RallyRowSpec {
    int join_top = 800;
    int join_left = 540;
    bool header = true;                     // the row's "rally_header" strip
    std::string portrait{};                 // template name pasted as the portrait, or none
    std::vector<std::string> card_lines{};  // title, power and other card lines, top down
    std::string timer{};                    // progress-bar timer text left of the join button
    bool late_red = false;                  // the red highlight of a late rally under the button
};

// Layout of a row relative to its join button top y (portrait screen): the
// card from y - 320 to 20 px below the button, the header strip at y - 310,
// the portrait at y - 270 (left), card lines at x 260 with baselines y - 235,
// y - 195, y - 155, ..., the timer bar left of the button. Rows 400 px apart
// do not overlap.
constexpr int kRowHeader = 310;
constexpr int kRowPortrait = 270;
constexpr int kCardLineFirst = 235;
constexpr int kCardLineStep = 40;

// A 720 x 1280 War tab with the given rows, drawn with `vision`'s templates.
cv::Mat build_war_screen(const Vision& vision, const std::vector<RallyRowSpec>& rows);

// The synthetic template set of this build (templategen's output).
std::filesystem::path synthetic_templates_folder(const std::filesystem::path& build_dir);

// The templates the rows above use, read from `folder`: "join_btn",
// "rally_header" and the portraits named in `monsters` ("monster_golem",
// ...), in that order. Throws when one is missing.
std::vector<std::pair<std::string, cv::Mat>> synthetic_rally_templates(const std::filesystem::path& folder,
                                                                       const std::vector<std::string>& monsters);

// A small hand-drawn set of the same names (a plain green join button, 150 x
// 56; block-pattern header and portraits), for screens drawn elsewhere that
// do not paint the late-join strip over the button.
std::vector<std::pair<std::string, cv::Mat>> rally_templates(const std::vector<std::string>& monsters);

// The same, inserted into `vision`'s store in that order.
void add_rally_templates(Vision& vision, const std::filesystem::path& folder, const std::vector<std::string>& monsters);


// A Vision on an empty private template folder with the system's OCR engine
// and a fixed random seed. `root` must outlive it.
std::unique_ptr<Vision> make_vision(const std::filesystem::path& root, LogCallback log = nullptr);

}  // namespace talmyr::testing_rally

// The join-or-skip decision for one rally row of the Alliance War list, in
// its fixed stages: row geometry and the cut-off header, monster identity
// (portrait template, else the name in the card text) and its switch, the
// level filter (level text, grade word, card power, power area), then the
// late-join and ghost-timer checks. Every stage logs its lines; the decision
// itself keeps nothing between rows.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "managers/rally_card.h"
#include "vision/vision.h"

namespace talmyr {

// Monster id -> true when its rallies at that level are skipped.
using LevelSkips = std::map<std::string, bool, std::less<>>;

// The account settings the decision reads, named as the bot names them.
struct RallyFilterSettings {
    std::string orientation = "portrait";
    MonsterFilters monster_filters;
    LevelSkips monster_filters_skip_lvl1, monster_filters_skip_lvl2, monster_filters_skip_lvl3,
        monster_filters_skip_lvl4, monster_filters_skip_lvl5, monster_filters_skip_lvl6,
        monster_filters_skip_lvl7, monster_filters_skip_lvl8;
    std::vector<std::string> event_monsters = {"cerberus", "viking", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                               "golem",    "witch",  "hydra", "lava_turtle", "garuda",        "pan"};

    // monster_filters_skip_lvl<n> for n in 1..8; an empty mapping otherwise.
    const LevelSkips& skip_levels(int n) const;
};

// What one decision cost, for benchmarks and tests.
struct RallyFilterStats {
    int ocr_calls = 0;  // OCR engine runs of the decision
};

struct RallyFilterContext {
    Vision& vision;
    const RallyFilterSettings& settings;
    LogFn log;
    // Every join button on the screen (the rally cycle's own search).
    std::function<std::vector<TemplateMatch>(const cv::Mat&)> visible_join_buttons;
    // Debug images of the regions read go here, only while the folder exists.
    std::filesystem::path debug_folder = "test_output";
    RallyFilterStats* stats = nullptr;  // filled when given
};

// True to skip the rally whose join button `loc_tuple` was found on `screen`,
// false to join it. Reads only `screen` (no screenshot of its own). A row
// whose monster, level or timer cannot be read is never skipped for that.
bool should_skip_rally(const RallyFilterContext& context, const cv::Mat& screen, const TemplateMatch& loc_tuple);

}  // namespace talmyr

// The join-or-skip decision for one rally row of the Alliance War list, in
// its fixed stages: row geometry and the cut-off header, monster identity
// (portrait template, else the name in the card text) and its switch, the
// level filter (level text, grade word, card power, power area), then the
// late-join and ghost-timer checks. Every stage logs its lines; the decision
// itself keeps nothing between rows.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "controller/bot_settings.h"
#include "managers/rally_card.h"
#include "vision/vision.h"

namespace talmyr {

// What one decision cost, for benchmarks and tests.
struct RallyFilterStats {
    int ocr_calls = 0;     // OCR engine runs of the decision
    double ocr_ms = 0.0;   // time spent in them
};

struct RallyFilterContext {
    Vision& vision;
    // Read: orientation, monster_filters, monster_filters_skip_lvl1..8.
    const BotSettings& settings;
    const std::vector<std::string>& event_monsters;
    LogCallback log;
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

// The rally cycle of one bot. This first version holds the cycle's state and
// schedule; the cycle itself comes later.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/vision.h"

namespace talmyr {

class TalmyrBot;

class RallyManager {
public:
    // Stores the bot; reads none of its settings.
    explicit RallyManager(TalmyrBot& bot);

    TalmyrBot& bot;
    // (scroll state, x ratio) of a preset slot -> epoch second it is free again.
    std::map<std::pair<int, double>, double> preset_cooldowns;
    bool forcing_auto_selection = false;
    bool war_filter_checked = false;
    double next_check = 0.0;  // epoch seconds; 0 = due at once

    // Rallies are on and the next check is due. No side effects.
    bool is_ready() const;
    // One cycle of work. Nothing to do yet.
    void process();

    // Finds all visible join buttons on the screen using join_btn and join_btn_2.
    // Matches of the two templates closer than 20 px in both left and top are
    // one button, kept with the higher confidence. Empty for an empty screen.
    std::vector<TemplateMatch> get_visible_join_buttons(const cv::Mat& screen, double threshold = 0.8);

    // True to skip the rally whose join button `loc_tuple` was found on
    // `screen`, false to join it (the staged decision of rally_filter).
    bool should_skip_rally(const cv::Mat& screen, const TemplateMatch& loc_tuple);
};

}  // namespace talmyr

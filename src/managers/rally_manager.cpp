#include "managers/rally_manager.h"

#include <algorithm>
#include <cstdlib>

#include "controller/bot.h"
#include "managers/rally_filter.h"

namespace talmyr {

RallyManager::RallyManager(TalmyrBot& owner) : bot(owner) {}

bool RallyManager::is_ready() const { return bot.enable_rallies && bot.clock->now() >= next_check; }

void RallyManager::process() {}

std::vector<TemplateMatch> RallyManager::get_visible_join_buttons(const cv::Mat& screen, double threshold) {
    std::vector<TemplateMatch> merged;
    if (screen.empty()) return merged;
    for (const char* name : {"join_btn", "join_btn_2"}) {
        if (!bot.vision.templates.contains(name)) continue;
        for (const auto& m : bot.vision.find_all_templates(screen, name, threshold)) {
            auto same = std::find_if(merged.begin(), merged.end(), [&](const TemplateMatch& kept) {
                return std::abs(kept.left - m.left) < 20 && std::abs(kept.top - m.top) < 20;
            });
            if (same == merged.end()) merged.push_back(m);
            else if (m.confidence > same->confidence) *same = m;
        }
    }
    return merged;
}

bool RallyManager::should_skip_rally(const cv::Mat& screen, const TemplateMatch& loc_tuple) {
    RallyFilterContext context{bot.vision, bot, bot.event_monsters, [this](const std::string& line) { bot.log(line); },
                               [this](const cv::Mat& s) { return get_visible_join_buttons(s, 0.8); }};
    return talmyr::should_skip_rally(context, screen, loc_tuple);
}

}  // namespace talmyr

// The rally cycle of one bot. This first version holds the cycle's state and
// schedule; the cycle itself comes later.
#pragma once

#include <map>
#include <utility>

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
};

}  // namespace talmyr

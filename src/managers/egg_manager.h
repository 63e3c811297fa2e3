// The Crazy Eggs task of one bot. This first version holds the per-egg
// schedule and the daily reset; the smashing itself comes later.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace talmyr {

class TalmyrBot;

class EggManager {
public:
    // Stores the bot; every egg is due at the time of construction. Reads
    // none of the bot's settings.
    explicit EggManager(TalmyrBot& bot);

    // The four eggs, in the order they are worked.
    static const std::vector<std::string>& egg_names();

    TalmyrBot& bot;
    std::map<std::string, double> egg_next_check;  // egg -> epoch seconds
    std::map<std::string, bool> egg_finished;
    bool eggs_done_for_day = false;
    bool golden_hammer_used = false;

    // Enabled, not done today, and an unfinished egg is due. No side effects.
    bool is_ready() const;
    // One pass over the event page. Nothing to do yet.
    void process();
    // A new game day began at `next_game_reset`: every egg unfinished and due from then.
    void reset_daily(double next_game_reset);
};

}  // namespace talmyr

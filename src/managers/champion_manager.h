// The champion task of one bot. This first version holds its daily state and
// the daily reset; the greeting and empowering come later.
#pragma once

namespace talmyr {

class TalmyrBot;

class ChampionManager {
public:
    // Stores the bot; reads none of its settings.
    explicit ChampionManager(TalmyrBot& bot);

    TalmyrBot& bot;
    bool champion_done_for_day = false;
    int champion_greets_done = 0;
    bool champion_greets_finished = false;
    int champion_empowers_done = 0;
    bool champion_empowers_finished = false;
    double champion_next_check = 0.0;  // epoch seconds

    // Enabled, not done today and due. No side effects.
    bool is_ready() const;
    // One visit to the champion. Nothing to do yet.
    void process();
    // A new game day began at `next_game_reset`: counts cleared, due from then.
    void reset_daily(double next_game_reset);
};

}  // namespace talmyr

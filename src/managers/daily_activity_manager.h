// The once-a-day activities of one bot. This first version holds their
// schedule and the daily reset; the activities themselves come later.
#pragma once

namespace talmyr {

class TalmyrBot;

class DailyActivityManager {
public:
    // Stores the bot; reads none of its settings.
    explicit DailyActivityManager(TalmyrBot& bot);

    TalmyrBot& bot;
    bool daily_activity_done_for_day = false;
    double daily_activity_next_check = 0.0;  // epoch seconds

    // Enabled, not done today and due. No side effects.
    bool is_ready() const;
    // One attempt. Nothing to do yet.
    void process();
    // A new game day began at `next_game_reset`: not done, due from then.
    void reset_daily(double next_game_reset);
};

}  // namespace talmyr

// The champion task of one bot: once per game day it opens the champion
// screen (the city map's heart shortcut or the keep's menu), empowers the
// champion until the game's daily empower limit and greets it until the
// daily greet limit, in visits 60 to 90 s apart; failing visits back off and
// end the chore for the day after a bound (champion_schedule.h).
#pragma once

#include <opencv2/core.hpp>

#include "managers/champion_schedule.h"
#include "managers/chore.h"

namespace talmyr {

class TalmyrBot;

class ChampionManager : public Chore {
public:
    // Stores the bot; reads none of its settings.
    explicit ChampionManager(TalmyrBot& bot);

    TalmyrBot& bot;
    bool champion_done_for_day = false;
    int champion_greets_done = 0;
    bool champion_greets_finished = false;
    int champion_empowers_done = 0;  // counted empower taps this game day
    bool champion_empowers_finished = false;
    double champion_next_check = 0.0;  // epoch seconds; due strictly after it
    ChampionVisitRecord visit_record;  // failing visits in a row, for the back-off

    // Each visit makes at most this many counted empower taps, and dismisses a
    // level-up popup that hides the champion screen at most this many times.
    static constexpr int kEmpowersPerVisit = 16;
    static constexpr int kMaxLevelUpDismissals = 5;

    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "champion"; }
    // Switched on and not done for today.
    bool enabled() const override;
    // champion_next_check.
    std::optional<double> next_due() const override { return champion_next_check; }
    // A new game day began at `next_game_reset`: counts cleared, due from then.
    void reset_daily(double next_game_reset) override;
    // Enabled, not done today and past the due time. No side effects.
    bool is_ready() const override;
    // When due, one visit, then the next due time. Catches nothing.
    void process() override;
    // champion_next_check = 0.
    void make_due_now() override { champion_next_check = 0; }
    // Brings the game to the champion screen in up to four attempts.
    bool navigate_to_champion();
    // One visit: empower, greet, and back to the city.
    void handle_champion();

private:
    // Drags the view so that `target` comes to the centre.
    void centre_view_on(cv::Point target, int w, int h);
    // A small random drag from the centre, then a second's pause.
    void camera_reset();
    void empower_phase();
    // False when a stop ended the visit in the greeting's animation.
    bool greet_phase();

    bool visit_navigated_ = false;
};

}  // namespace talmyr

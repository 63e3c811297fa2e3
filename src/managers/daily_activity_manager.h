// The once-a-day activities of one bot: the shrine tribute and the alliance
// donation through the Activities tab of the daily-activity panel, each with
// up to three attempts, and the sub-tasks that are only announced.
//
// Everything runs on the bot's worker thread. A stop leaves any operation as
// BotStoppedException from the bot's stop-aware waits.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "managers/chore.h"
#include "vision/vision.h"

namespace talmyr {

class TalmyrBot;

// What a task's row shows on one screenshot.
struct ActivityRowStatus {
    std::string status;                     // "complete", "go", "not_found" or "no_btn_found"
    std::optional<TemplateMatch> go;        // with "go": the Go button
    std::optional<cv::Point> row;           // with "no_btn_found": where the row is
};

class DailyActivityManager : public Chore {
public:
    // Stores the bot; reads none of its settings.
    explicit DailyActivityManager(TalmyrBot& bot);

    TalmyrBot& bot;
    bool daily_activity_done_for_day = false;
    double daily_activity_next_check = 0.0;  // epoch seconds; due only after it
    // Passes of the current game day in which a task failed all its attempts.
    int failed_passes_today = 0;

    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "daily_activity"; }
    // Switched on and not done for today.
    bool enabled() const override;
    // daily_activity_next_check.
    std::optional<double> next_due() const override { return daily_activity_next_check; }
    // Enabled, not done today and due. No side effects.
    bool is_ready() const override;
    // The manager's entry: one pass when due.
    void process() override;
    // daily_activity_next_check = 0.
    void make_due_now() override { daily_activity_next_check = 0; }
    // A new game day began at `next_game_reset`: not done, due from then.
    void reset_daily(double next_game_reset) override;

    // One pass of the routine: the shrine tribute, the donation, the
    // announced sub-tasks, then the end of the day (or a later look when a
    // task failed all its attempts).
    void handle_daily_activity();
    bool run_shrine_tribute_automation_with_retries();
    bool run_alliance_donation_automation_with_retries();

    // One attempt each; true when the task was done or found complete.
    bool execute_alliance_donation_logic();
    bool execute_shrine_tribute_logic();

    // Makes sure the panel's Activities tab is the selected one.
    bool _ensure_activity_tab_open();
    // Where the task's row is on `screen` and what it shows.
    ActivityRowStatus _check_activity_status(const cv::Mat& screen, const std::string& tab_name,
                                             double threshold = 0.55);

private:
    struct Task;
    static const Task& donation_task();
    static const Task& shrine_task();
    bool run_with_retries(const Task& task);
    bool execute_task(const Task& task);
    // The common ending of an attempt that reached the task's own screen.
    bool return_path(const Task& task);
    bool already_complete(const Task& task);
    // The task stages after the Go tap: nullopt ends the attempt with false;
    // otherwise whether the game showed the task done.
    std::optional<bool> donation_stage();
    std::optional<bool> shrine_stage();
    // The selected-tab test; the message pair differs before and after a tap.
    bool activity_tab_selected(const cv::Mat& screen, bool after_click);

    // The donate button was tapped since the donation's retries began: a
    // donation the game never shows done gets one round of taps a pass.
    bool donation_tapped_ = false;
};

}  // namespace talmyr

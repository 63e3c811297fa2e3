// The truce-bubble task of one bot: keeps the account's shield up, always or
// over the weekend window, by reading the shield's timer on the game's Truce
// page and using a truce item `bubble_lead_hours` before it ends. The
// schedule's decisions are the pure functions of bubble_schedule.h.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "managers/chore.h"

namespace talmyr {

class TalmyrBot;

class BubbleManager : public Chore {
public:
    // Stores the bot; reads none of its settings.
    explicit BubbleManager(TalmyrBot& bot);

    TalmyrBot& bot;
    // Epoch seconds at which the schedule acts next; 0 until first known.
    // The window's countdown reads it from its own thread.
    std::atomic<double> next_bubble_renewal{0.0};
    static_assert(std::atomic<double>::is_always_lock_free);
    // When the weekend schedule last started a shield check.
    double last_bubble_check = 0.0;
    // A first reading of the "Always" mode failed and nothing was applied
    // either: the retry starts with a reading again, as the first run did.
    bool reading_pending = false;

    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "bubbles"; }
    // A bubble mode other than "None" is chosen.
    bool enabled() const override;
    // next_bubble_renewal.
    std::optional<double> next_due() const override { return next_bubble_renewal.load(); }
    // A bubble mode is chosen and the renewal is due. No side effects.
    bool is_ready() const override;
    // One step of the schedule. Catches nothing.
    void process() override;
    // next_bubble_renewal = 0.
    void make_due_now() override { next_bubble_renewal = 0; }
    // next_bubble_renewal from the moment of the call: the lead before the end
    // of a shield with `custom_seconds` left, or of a fresh 3-day truce.
    void set_next_renewal_time(std::optional<double> custom_seconds = std::nullopt);

    // --- Truce page ---
    // The 3-day item's row on `screen` (a fresh capture when empty).
    bool is_on_truce_page(const cv::Mat& screen = cv::Mat());
    // Brings the game to the Truce page by the buff shortcut or the keep's menu.
    bool navigate_to_truce_page();
    // Taps the truce category of the buff list, scrolling once.
    bool find_and_click_truce_category();
    // Reads the running shield's time left and plans the renewal from it.
    bool sync_bubble_timer_flow();
    // Uses a "3-day" or "1-day" truce item and confirms it.
    bool apply_bubble_flow(const std::string& duration = "3-day");

    // --- event detection (offered; the schedule does not use it) ---
    bool navigate_to_event_center();
    // "SvS" or "KE": the side icon, else the Event Center's banner.
    bool detect_active_event(const std::string& event_type);

private:
    void always_step(double t, bool first_reading);
    void weekend_step(double t, const std::string& duration);
};

}  // namespace talmyr

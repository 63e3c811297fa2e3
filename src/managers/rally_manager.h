// The rally manager of one bot: it reaches the Alliance War tab, works the
// rally list from the bottom up, judges each rally, joins those that pass,
// sends the march from a free preset slot (or as a 1-soldier march), refills
// stamina when the game asks and keeps its cooldowns.
//
// Everything runs on the bot's worker thread; a stop leaves any operation as
// BotStoppedException from the bot's stop-aware waits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "controller/screen_memo.h"
#include "managers/chore.h"
#include "managers/preset_slots.h"
#include "managers/stamina_refill.h"
#include "vision/vision.h"

namespace talmyr {

class TalmyrBot;

class RallyManager : public Chore {
public:
    // Stores the bot; reads none of its settings.
    explicit RallyManager(TalmyrBot& bot);

    TalmyrBot& bot;
    // Slot keys and preset numbers -> epoch second the slot is free again.
    PresetCooldowns preset_cooldowns;
    // The join flow sent the bot to City View so that the next join marches
    // with the troops the game selects by itself.
    bool forcing_auto_selection = false;
    // The War tab's PvP filter was looked for (once per bot run).
    bool war_filter_checked = false;
    // Before this epoch second the rally check does not run; 0 = at once.
    double next_check = 0.0;

    // Finds all visible join buttons on the screen using join_btn and join_btn_2.
    // One entry per button (corners within 20 px are one button); empty for
    // an empty screen. The same screenshot asked again at the same threshold
    // gets the same list (the cycle's rows and the row filter share it).
    std::vector<TemplateMatch> get_visible_join_buttons(const cv::Mat& screen, double threshold = 0.8);

    // Seconds between rally checks: 165.0 while map search is on, else the
    // rally_check_interval setting.
    double get_rally_interval() const;

    // Stop-aware sleep: checks the stop every 0.02 s; nothing to wait for
    // (seconds <= 0) returns at once, without a look at the stop.
    void rm_sleep(double seconds);

    // Returns true if any of the preset icons are visible on the current screen.
    bool is_selection_screen_visible(const cv::Mat& screen);

    // Returns true if any other major task (Bubble, Champion, Eggs) is ready.
    bool chore_pending();

    // --- the chore (chore.h) ---
    const char* chore_name() const override { return "rallies"; }
    // Rallies are switched on.
    bool enabled() const override;
    // next_check.
    std::optional<double> next_due() const override { return next_check; }
    // Rallies are on and next_check has come. No side effects; the check
    // itself may still wait from what the screen shows (handle_rallies).
    bool is_ready() const override;
    // The manager's entry: the rally check, when rallies are on.
    void process() override;
    // next_check = 0.
    void make_due_now() override { next_check = 0; }

    // Decides from one screenshot whether the check is due and how to reach
    // the rally list, and runs the War tab cycle there.
    void handle_rallies();

    // One rally cycle on the Alliance War tab list.
    void check_war_tab();

    // True to leave the rally whose join button is `loc_tuple` on `screen` alone.
    bool should_skip_rally(const cv::Mat& screen, const TemplateMatch& loc_tuple);

    // Sends the march from the troop-selection screen. True only when a march
    // went out (and was counted); false for every road that sent none.
    bool join_rally_flow();

    // Called right after a march tap that led on: refills stamina when the
    // game shows its out-of-stamina dialog and marches again. A refill that
    // marched again has counted the join and put `selected_preset_key` (when
    // given) on cooldown itself. `selected_preset_idx` is ignored; callers
    // pass -1.
    StaminaOutcome check_and_handle_stamina(int selected_preset_idx,
                                            std::optional<SlotKey> selected_preset_key = std::nullopt);

    // The reaction to full marches: sets next_check and decides where the bot waits.
    void handle_dynamic_cooldown();

    // True when presets are off, or a preset number 0..5 is free (a missing
    // entry counts as free).
    bool any_preset_available();

    // Off: the join buttons of a screenshot are searched afresh at every
    // question (see TalmyrBot::set_screen_sharing).
    void remember_join_buttons(bool on) { join_buttons_.enabled = on; }
    void forget_join_buttons() { join_buttons_.forget(); }

private:
    // The preset slot selection of one join, and what it chose.
    struct SlotChoice {
        bool valid_slot_found = false;
        int selected_preset_idx = -1;
        std::optional<SlotKey> selected_preset_key;
    };
    SlotChoice select_preset_slot();
    // Tries the slots of one scroll state left to right; true when one was chosen.
    bool try_preset_slots(const cv::Mat& screen, const std::vector<PresetSlot>& slots, int scroll_state,
                          SlotChoice& choice);
    // The preset icons of one screenshot, merged into slots.
    std::vector<PresetSlot> detect_preset_slots(const cv::Mat& screen);

    // The 1-soldier fallback; true when it manned the march. It may end the
    // join itself (no general), then `ended` is set.
    bool one_soldier_fallback(bool& ended);
    // Taps mode_power / mode_tier until mode_1_soldier shows (up to 4 passes).
    // `watch_running`: a cleared running ends the loop (and the join) quietly.
    // `last_screen` is the last pass's capture.
    enum class ModeLoop { Seen, NotSeen, Stopped };
    ModeLoop cycle_quick_select_mode(bool watch_running, bool log_seen, cv::Mat& last_screen);

    // The march tap of every road.
    bool march_tap();
    // Tap on the back button from the selection screen toward the rally list;
    // the result is not needed.
    void leave_selection_screen();
    // A join given up on the selection screen: with map search on, back to
    // the list (logging map_search_line), else to City View (city_line).
    void leave_join(const std::string& map_search_line, const std::string& city_line);
    // Puts a physical preset slot on cooldown until now + seconds, with its log line.
    void put_slot_on_cooldown(const SlotKey& key, double now, int seconds);
    // After a march tap that led on: the stamina step, then whether the game
    // refused the march with its maximum-marches message. True when the march
    // went out; `counted` tells whether the join still has to be put on cooldown
    // here (a refill counts its own).
    bool finish_march(const std::optional<SlotKey>& slot_key, const std::string& success_line, bool& counted);
    bool march_refused_by_max_marches();
    void count_join(const std::string& line);

    // get_visible_join_buttons' last screenshot: its threshold and list.
    ScreenMemo<std::pair<double, std::vector<TemplateMatch>>> join_buttons_;

    // The way back to the World Map while map search is on (3 tries).
    void return_to_world_map();
    // A whole number of seconds from 350 to 370.
    int draw_cooldown();
};

}  // namespace talmyr

/*
 * Runs the rally cycle: finds the way to the Alliance War list, scrolls to its end, then works
 * upwards, judging each visible row and joining the ones that pass. handle_rallies navigates,
 * check_war_tab loops over the list, and join_rally_flow picks troops and sends the march, with
 * stamina dialogs and full marches handled on the way. next_check holds the earliest time of the
 * next cycle, and preset_cooldowns remembers which slots are out. After a tap or swipe the screen
 * has changed, so the steps take new screenshots and do not trust old coordinates.
 */
#include "managers/rally_manager.h"

#include <algorithm>

#include "controller/bot.h"
#include "core/py_format.h"
#include "managers/rally_filter.h"
#include "managers/rally_steps.h"
#include "managers/stamina_refill.h"
#include "template_names.h"

namespace talmyr {

// The manager keeps a reference to the bot, which has to outlive it.
RallyManager::RallyManager(TalmyrBot& owner) : bot(owner) {}

// --- screen queries ---

std::vector<TemplateMatch> RallyManager::get_visible_join_buttons(const cv::Mat& screen, double threshold) {
    if (screen.empty()) return {};
    // A remembered result counts only for the same screen and the same threshold; asking with
    // another threshold searches again.
    if (const auto* known = join_buttons_.find(screen); known && known->first == threshold) return known->second;
    std::vector<std::string> names;
    for (const char* name : {tpl::join_btn, tpl::join_btn_2})
        if (bot.templates().contains(name)) names.push_back(name);
    std::vector<TemplateMatch> gathered;
    // The hits of both button templates are pooled before merging, since one button on the screen
    // may answer to either template.
    for (const auto& found : bot.find_all_templates_batch(screen, names, threshold))
        gathered.insert(gathered.end(), found.begin(), found.end());
    return join_buttons_.remember(screen, {threshold, merge_join_buttons(gathered)}).second;
}

double RallyManager::get_rally_interval() const {
    // Map search overrides the configured interval with a fixed 165 seconds.
    return bot.enable_map_search ? 165.0 : static_cast<double>(bot.rally_check_interval);
}

void RallyManager::rm_sleep(double seconds) {
    // Nothing to wait for is no reason to look at the stop.
    if (seconds > 0) bot.bot_sleep(seconds);
}

// One preset icon is enough to recognise the troop selection screen. The 0.62 is also the
// threshold of detect_preset_slots, so a screen recognised here shows the icons that method looks
// for.
bool RallyManager::is_selection_screen_visible(const cv::Mat& screen) {
    if (screen.empty()) return false;
    std::vector<TemplateQuery> icons;
    for (const std::string& name : bot.templates().names_with_prefix(tpl::family::preset_icon))
        icons.push_back({name, 0.62});
    return bot.find_first_loaded(screen, icons).has_value();
}

bool RallyManager::chore_pending() { return bot.timed_chore_ready(); }

// The range lies evenly around 360 seconds, the six minutes named in the log; the draw varies the
// length from march to march.
int RallyManager::draw_cooldown() { return static_cast<int>(uniform_int(bot.rng, 350, 370)); }

// --- the cycle entry ---

bool RallyManager::enabled() const { return bot.enable_rallies; }

bool RallyManager::is_ready() const { return bot.enable_rallies && bot.clock->now() >= next_check; }

void RallyManager::process() {
    if (bot.enable_rallies) handle_rallies();
}

void RallyManager::handle_rallies() {
    // Works out where the game is from one screenshot and takes the matching way to the list.
    // Paths that return without moving next_check leave the check due, so it is tried again on the
    // next call; the ones that found nothing to do push it ahead by the interval.
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) return;

    // Either sign is enough: the header at 0.6, or at least one join button at the stricter 0.8
    // when the header is not recognised.
    bool is_on_war_tab =
        bot.find_loaded(screen, tpl::alliance_war_header, 0.6).has_value() ||
        !get_visible_join_buttons(screen, 0.8).empty();
    bool chores_ready = bot.enabled_chore_ready();
    bool is_map_search_active = bot.enable_map_search;

    if (is_on_war_tab) {
        // On the list itself the interval is kept even if nothing else wants the bot, which
        // prevents endless rescans of the same rows.
        if (bot.clock->now() < next_check) return;
    } else {
        // Away from the list the interval holds the check back only while
        // something else wants the bot.
        if (!chores_ready && !is_map_search_active) next_check = 0;
        if (bot.clock->now() < next_check) return;
    }

    // Chores win only in the city and after the startup sequence. next_check is left alone, so the
    // rallies get their turn once the chores are done.
    if (bot.is_in_city(screen) && bot.startup_sequence_done() && chore_pending()) {
        bot.log("Prioritizing pending chores (Bubbles, Champion, Eggs) over rallies...");
        return;
    }

    bot.log("Checking for rallies...");
    bot.human_sleep(0.5);

    // Tested before the city branch on purpose: the shortcut can be seen in the city, and it is
    // its absence there that means no rally is running.
    if (auto shortcut = bot.find_loaded(screen, tpl::alliance_war_shortcut_btn, 0.8)) {
        bot.log("Found alliance_war_shortcut_btn. Entering War tab...");
        // The list is processed only if its header appeared after the tap; otherwise the check
        // stays due.
        if (bot.click_and_verify(*shortcut, {tpl::alliance_war_header}, {tpl::alliance_war_shortcut_btn}, 0.6, 25.0)) {
            check_war_tab();
        }
        return;
    }
    if (bot.is_in_city(screen)) {
        bot.log("No rallies active (Shortcut missing). Waiting in City View for " +
                py::float_repr(get_rally_interval()) + " seconds...");
        next_check = bot.clock->now() + get_rally_interval();
        return;
    }
    if (is_on_war_tab) {
        // The selection screen can show the Alliance War header as well, so the header alone does
        // not prove that this is the list. After backing out, the next call starts over with a new
        // screenshot.
        if (is_selection_screen_visible(screen)) {
            bot.log("Detected 'Alliance War' header but also Preset buttons. We are on Selection screen. Backing out "
                    "to list...");
            leave_selection_screen();
            return;
        }
        bot.log("Already on the War tab (Rally list).");
        check_war_tab();
        return;
    }
    // With map search on, the bot stays on the map and waits out the interval instead of
    // travelling to the city for the shortcut.
    if (is_map_search_active) {
        bot.log("[Map Search Active] Shortcut missing and not on War tab. Staying on World Map outside...");
        next_check = bot.clock->now() + get_rally_interval();
        return;
    }
    bot.log("Not on War tab. Returning to City View to access shortcut...");
    // From here the route leads through the city; the first screenshot is out of date after that
    // and has to be replaced before the shortcut is searched.
    if (!bot.back_to_city()) return;
    screen = bot.get_screenshot();
    if (screen.empty()) return;
    auto shortcut = bot.find_loaded(screen, tpl::alliance_war_shortcut_btn, 0.8);
    if (!shortcut) return;
    bot.log("Back in City. Re-entering War tab...");
    bot.tap(shortcut->x, shortcut->y, 0.5);
    // Only a stop ends the call here. When the header does not appear in time, check_war_tab is
    // entered all the same and finds out in its own loop that the header is missing.
    if (bot.poll_until(
               [&](const cv::Mat& s) { return bot.find_loaded(s, tpl::alliance_war_header, 0.6).has_value(); }, 20,
               0.3)
            .stopped)
        return;
    check_war_tab();
}

// --- the War tab cycle ---

void RallyManager::check_war_tab() {
    // One full pass over the list in four parts: clear the PvP filter once, compare headers with
    // join buttons to see whether the list goes on, scroll to its end, then judge and join from
    // the bottom up. The early returns leave next_check as it is or as the cooldown handling set
    // it.
    bot.log("Entering War Tab processing...");
    cv::Mat screen = bot.get_screenshot();
    if (screen.empty()) {
        bot.log("Failed to capture screen in check_war_tab. Exiting.");
        return;
    }
    bot.log("Screen captured. Checking PvP filter...");
    const int h = screen.rows, w = screen.cols;

    if (!war_filter_checked) {
        // Only a screenshot of the War tab tells whether the filter is there;
        // on any other screen the look is tried again next cycle.
        bool on_war_tab = bot.find_loaded(screen, tpl::alliance_war_header, 0.6).has_value();
        // Unchecking the filter changes which rows are listed, so the counts below need a new
        // screenshot after the click.
        if (bot.click_if_found(tpl::war_uncheck_btn, 0.9, 1.5, screen)) {
            bot.log("PvP War filter found (Checked). Unchecking to focus on Monsters...");
            bot.human_sleep(1.0);
            screen = bot.get_screenshot();
            if (screen.empty()) return;
        }
        // Set even when no checked box was found: on the real tab its absence means there is
        // nothing to uncheck. The screen was tested for the header before the click, on the same
        // frame the box was searched in.
        if (on_war_tab) war_filter_checked = true;
    }
    bot.log("PvP filter check complete. Counting headers...");

    int rally_headers = 0, attack_headers = 0;
    // A header template that is not loaded counts as zero instead of being searched.
    if (bot.templates().contains(tpl::rally_header))
        rally_headers = static_cast<int>(bot.find_all_templates(screen, tpl::rally_header, 0.7).size());
    if (bot.templates().contains(tpl::attack_header))
        attack_headers = static_cast<int>(bot.find_all_templates(screen, tpl::attack_header, 0.7).size());
    const int total_rallies = rally_headers + attack_headers;
    bot.log("Header count: " + std::to_string(total_rallies) + " (Rally: " + std::to_string(rally_headers) +
            ", Attack: " + std::to_string(attack_headers) + ")");

    // The two counts are compared to tell whether rows continue below the visible part; without
    // that the swipes would be wasted time.
    if (list_runs_on(total_rallies, get_visible_join_buttons(screen, 0.8).size())) {
        bot.log("[Step 1] More monsters exist below. Performing 3 large downward swipes to reach the end...");
        const Swipe down = list_end_swipe(w, h);
        for (int n = 1; n <= 3; ++n) {
            bot.log("[Step 2] Swiping down to scroll further downstream (Swipe #" + std::to_string(n) + "/3)...");
            bot.swipe(down.x1, down.y1, down.x2, down.y2, down.duration);
            bot.human_sleep(1.5);
        }
        bot.log("Waiting for screen to stabilize at the end of the list...");
        bot.human_sleep(1.0);
        // The swipes moved every row, so the earlier frame no longer matches the list.
        screen = bot.get_screenshot();
        if (screen.empty()) return;
    } else {
        bot.log("[Step 1] No additional monsters available further down, skipping swipe.");
    }

    bot.log("Starting bottom-up joining loop in sequence...");
    // Counts scrolls, not joins: a pass that sent a march continues without adding to it, so many
    // joins do not use up the eight scrolls.
    int up_scrolls = 0;
    while (bot.running && up_scrolls < 8) {
        bot.wait_for_network();
        if (!bot.running) break;
        // The network wait ends at a back button seen through its overlay:
        // no row is judged through that overlay or a popup.
        screen = bot.capture_uncovered();
        if (screen.empty()) break;

        // Checked again on each pass, because a failed join may have ended in the city or on the
        // selection screen, where taps at row positions would hit something else.
        bool header = bot.find_loaded(screen, tpl::alliance_war_header, 0.6).has_value();
        bool selection = is_selection_screen_visible(screen);
        if (!header || selection) {
            if (selection) {
                bot.log("Detected Selection screen inside check_war_tab. Backing out...");
                leave_selection_screen();
            } else {
                bot.log("Left the War tab context (header missing). Returning to main loop.");
            }
            break;
        }

        // Working from the bottom up fits the upward scrolling: rows already judged are left
        // behind below.
        const std::vector<TemplateMatch> join_locs = bottom_first(get_visible_join_buttons(screen, 0.8));
        // The two flags choose what follows the row loop. joinable_on_screen means that a march
        // went out and the same position is looked at again; end_passes leaves the outer loop;
        // with neither set, the list is scrolled up.
        bool joinable_on_screen = false;
        bool end_passes = false;
        for (size_t i = 0; i < join_locs.size(); ++i) {
            if (!bot.running) return;
            const TemplateMatch& loc = join_locs[i];
            const std::string exact_y = std::to_string(loc.top);
            if (i == 0)
                bot.log("[Step 3/4] Locating and identifying the bottom-most monster visible at Y=" + exact_y + "...");
            // A skipped row costs no tap, so the frame is still valid for the next row above it.
            if (should_skip_rally(screen, loc)) {
                bot.log("[Step 5] Decision for monster at Y=" + exact_y + ": SKIP");
                continue;
            }
            bot.log("[Step 5] Decision for monster at Y=" + exact_y + ": JOIN");
            // The rows were judged: the join flow takes frames of its own.
            screen.release();
            // The row's coordinates live in join_locs and stay usable after the screenshot is
            // released.
            bot.log("Joining next visible rally in bottom-to-top sequence...");
            bot.log("Pointing and clicking Join button at coordinates (" + std::to_string(loc.tap_x) + ", " +
                    std::to_string(loc.tap_y) + ")...");
            // Any of three screens confirms the tap: an active march button, a gray one, or the
            // message that all marches are out. The last also counts as tapped and is sorted out
            // below.
            bool tapped = bot.click_and_verify(cv::Point(loc.tap_x, loc.tap_y),
                                               {tpl::march_btn, tpl::march_btn_gray, tpl::max_marches_msg},
                                               {tpl::alliance_war_header}, 0.6, 25.0);
            bool selection_loaded = false;
            if (tapped) {
                // The screen came: a capture the device failed to give now is
                // the device's error, not a screen that did not load.
                cv::Mat after = bot.capture_or_end_pass();
                if (!after.empty()) {
                    // Searched at 0.7, stricter than the 0.6 of the tap confirmation. The return
                    // bypasses the end of the cycle, so the waiting time chosen by the cooldown
                    // handling stays in force.
                    if (bot.find_loaded(after, tpl::max_marches_msg, 0.7)) {
                        bot.log("Max march limit reached! Starting smart cooldown...");
                        handle_dynamic_cooldown();
                        return;
                    }
                    bot.log("✅ Selection screen loaded successfully!");
                    selection_loaded = true;
                }
            }
            // When the tap was confirmed but no screenshot came, neither flag is set: the pass
            // goes on to the scroll and the loop then looks again.
            if (!selection_loaded) {
                bot.log("❌ Failed to load selection screen after 3 attempts. Breaking row loop to recapture screen.");
                if (!tapped) {
                    // Told apart from a tap that led nowhere: a stop.
                    if (!bot.running) return;
                    // After an unconfirmed tap the recovery has moved the game
                    // somewhere else: scrolling there would be blind.
                    end_passes = true;
                }
                break;
            }

            bool marched = join_rally_flow();
            // Looked at before the result, because a join that asks for auto-selection also
            // reports failure. Returning without moving next_check lets the next cycle retry soon
            // with that request still set.
            if (forcing_auto_selection) {
                bot.log("Forcing auto-selection reset. Ending rally cycle.");
                return;
            }
            if (!marched) {
                // A stop also makes the join flow fail and must not run the closing steps of the
                // cycle.
                if (!bot.running) return;
                // Nothing went out: the same row would only be tapped again.
                end_passes = true;
                break;
            }
            joinable_on_screen = true;
            bot.log("Waiting for rally list to reappear...");
            // The header is not enough here either, since it may be seen above the selection
            // screen; the preset icons must be gone as well. A timeout is no error, because the
            // next pass tests both again.
            auto list_back = [&](const cv::Mat& s) {
                return bot.find_loaded(s, tpl::alliance_war_header, 0.6) && !is_selection_screen_visible(s);
            };
            if (bot.poll_until(list_back, 15, 0.3).stopped) return;
            bot.human_sleep(0.5);
            // One join per screenshot: the list may have changed after a march, so the remaining
            // positions in join_locs are no longer reliable.
            break;
        }
        if (end_passes) break;
        if (joinable_on_screen) continue;

        // Taken before the swipe, so the positions can be compared with those after it.
        const std::vector<int> last_y_positions = box_tops(join_locs);
        bot.log("No more joinable rallies on current screen. Scrolling up...");
        const Swipe up = list_step_up_swipe(w, h);
        bot.swipe(up.x1, up.y1, up.x2, up.y2, up.duration);
        bot.human_sleep(1.5);
        ++up_scrolls;

        cv::Mat moved = bot.get_screenshot();
        if (moved.empty()) break;
        const std::vector<TemplateMatch> new_locs = get_visible_join_buttons(moved, 0.8);
        if (new_locs.empty()) {
            bot.log("Reached the top of the rally list (no more join buttons).");
            break;
        }
        // Equal positions before and after the swipe mean that the list had no room left to
        // scroll, and further swipes would judge the same rows again.
        if (!list_moved(last_y_positions, box_tops(new_locs))) {
            bot.log("List did not move after scroll. Reached the absolute top.");
            break;
        }
    }

    bot.log("Rally processing cycle complete.");
    // A later due time set meanwhile (the full-march hold) stands.
    next_check = std::max(next_check, bot.clock->now() + get_rally_interval());
    if (bot.enable_map_search) {
        bot.log("[Map Search Active] Exiting War tab to return to World Map to search...");
        return_to_world_map();
    } else {
        bot.log("Staying on War tab to observe for new rallies.");
    }
}

void RallyManager::return_to_world_map() {
    // Looks first and presses back only if the map is not there yet, at most three times. A failed
    // screenshot uses up one attempt, and nothing is reported, so the callers go on either way.
    for (int attempt = 0; attempt < 3; ++attempt) {
        cv::Mat screen = bot.get_screenshot();
        if (screen.empty()) continue;
        if (bot.find_loaded(screen, tpl::world_map_to_city_view_btn, 0.7)) {
            bot.log("[Map Search Active] Successfully returned to World Map View.");
            return;
        }
        bot.click_and_verify(std::string(tpl::back_btn), {tpl::world_map_to_city_view_btn}, {tpl::alliance_war_header},
                             0.6, 25.0);
    }
}

bool RallyManager::should_skip_rally(const cv::Mat& screen, const TemplateMatch& loc_tuple) {
    // The bot itself serves as the settings. The cycle has already searched this frame for join
    // buttons at 0.8, so that search can come from memory instead of running again for each row.
    RallyFilterContext context{bot.vision, bot, bot.event_monsters, [this](const std::string& line) { bot.log(line); },
                               get_visible_join_buttons(screen, 0.8)};
    return talmyr::should_skip_rally(context, screen, loc_tuple);
}

// --- full marches ---

void RallyManager::handle_dynamic_cooldown() {
    // Three cases set different waits. At time 1000, map search gives 1165, no pending chores
    // gives 1045 while the list stays open, and pending chores give 1000 plus the configured
    // interval with a return to the city.
    const double now = bot.clock->now();
    if (bot.enable_map_search) {
        bot.log("[Map Search Active] Marches full. Backing out of War tab to World Map to continue searching...");
        next_check = now + get_rally_interval();
        return_to_world_map();
        return;
    }
    // Without other work the bot stays on the list and looks again after only 45 seconds, in case
    // a march has come home.
    if (!chore_pending()) {
        bot.log("All marches are full. No pending chores detected. Set 45-second cooldown and staying on War tab...");
        next_check = now + 45;
        return;
    }
    bot.log("All marches are full and other chores are pending. Returning to city view... Next check in " +
            py::float_repr(get_rally_interval()) + " seconds.");
    next_check = now + get_rally_interval();
    bot.back_to_city();
}

// --- the march ---

bool RallyManager::march_tap() { return tap_march_button(bot); }

void RallyManager::leave_selection_screen() {
    // One press of the back button, confirmed by the list header. The result is not passed on, so
    // callers must not assume that the list is showing.
    bot.click_and_verify(std::string(tpl::back_btn), {tpl::alliance_war_header}, kMarchButtons, 0.6, 25.0);
}

// Leaves a join that cannot go on: a single step back to the list when map search is on, the whole
// way to the city otherwise.
void RallyManager::leave_join(const std::string& map_search_line, const std::string& city_line) {
    if (bot.enable_map_search) {
        bot.log(map_search_line);
        leave_selection_screen();
    } else {
        bot.log(city_line);
        bot.back_to_city();
    }
}

// Stores the time at which the slot is free again, not the duration: 1000 plus 360 gives 1360.
void RallyManager::put_slot_on_cooldown(const SlotKey& key, double now, int seconds) {
    preset_cooldowns.set(key, now + seconds);
    bot.log("Physical preset slot " + slot_key_text(key) + " will be on cooldown for " + std::to_string(seconds) +
            " seconds.");
}

bool RallyManager::march_refused_by_max_marches() {
    // Also starts the cooldown handling, which may leave the screen, so after a true result the
    // caller should only report that nothing went out.
    cv::Mat screen = bot.get_screenshot();
    if (!bot.find_loaded(screen, tpl::max_marches_msg, 0.7)) return false;
    bot.log("Max march limit reached! Starting smart cooldown...");
    handle_dynamic_cooldown();
    return true;
}

void RallyManager::count_join(const std::string& line) {
    bot.log(line);
    // A march without a refill is booked with a flat 20 stamina; the refill path books the amount
    // it consumed instead.
    bot.stats.rallies += 1;
    bot.stats.stamina += 20;
}

// After a march tap that led on: whether the march went out and was counted.
// A refill that marched has counted the join itself; a failed one and the
// game's "all marches out" message mean nothing went out.
bool RallyManager::finish_march(const std::optional<SlotKey>& slot_key, const std::string& success_line, bool& counted) {
    // The return value says whether a march went out, `counted` whether it was booked here. After
    // a refill they differ: the march went out, but check_and_handle_stamina has already booked it
    // and put the slot on cooldown.
    counted = false;
    switch (check_and_handle_stamina(-1, slot_key)) {
        case StaminaOutcome::RefilledAndMarched:
            return true;
        case StaminaOutcome::Failed:
            return false;
        case StaminaOutcome::NoDialog:
            break;
    }
    // Asked only when no stamina dialog was in the way; the march must not be counted before this
    // message is ruled out.
    if (march_refused_by_max_marches()) return false;
    count_join(success_line);
    counted = true;
    return true;
}

// Looks for the 1-soldier mode up to four times and, between looks, clicks whichever other mode
// button is found, which switches the mode. On Seen, `last_screen` is the frame that showed it, so
// the caller can examine it without another capture.
RallyManager::ModeLoop RallyManager::cycle_quick_select_mode(bool watch_running, bool log_seen, cv::Mat& last_screen) {
    for (int pass = 0; pass < 4; ++pass) {
        last_screen = bot.get_screenshot();
        if (last_screen.empty()) return ModeLoop::NotSeen;
        if (bot.find_loaded(last_screen, tpl::mode_1_soldier, 0.8)) {
            if (log_seen) bot.log("Quick-Select is already in '1-Soldier' mode.");
            return ModeLoop::Seen;
        }
        // A stop is reported only when the caller asked for it; otherwise the loop runs to its
        // normal end.
        if (watch_running && !bot.running) return ModeLoop::Stopped;
        bool toggled = false;
        for (const char* other_mode : {tpl::mode_power, tpl::mode_tier}) {
            // No frame is passed along, so the click looks at the current screen. The first mode
            // found ends the search, since a second click would switch once more.
            if (bot.click_if_found(other_mode, 0.8, 1.2)) {
                toggled = true;
                break;
            }
        }
        // None of the three mode buttons is visible, so waiting and looking again would not help.
        if (!toggled) return ModeLoop::NotSeen;
        bot.human_sleep(0.5);
    }
    return ModeLoop::NotSeen;
}

// Starts on the selection screen and returns true only when a march went out. Failures differ in
// where they leave the game: on the list, on the map or in the city, and with the auto-selection
// request set or not.
bool RallyManager::join_rally_flow() {
    bool counted = false;
    if (!bot.enable_presets) {
        bot.log("Presets disabled. Ensuring 1-Soldier is set...");
        cv::Mat screen_toggle;
        // Only a stop ends the attempt. If the mode was not confirmed, the set button is still
        // clicked when it is there, and the march is tried with whatever is selected.
        if (cycle_quick_select_mode(true, false, screen_toggle) == ModeLoop::Stopped) return false;
        bot.click_if_found(tpl::btn_set_1_soldier, 0.8, 1.5);
        bot.log("Attempting to march with 1-soldier (non-preset)...");
        if (march_tap()) return finish_march(std::nullopt, "Successfully joined using 1-soldier selection!", counted);
        leave_join("March button not found. Backing out of screen...", "March button not found. Returning to city...");
        return false;
    }

    if (forcing_auto_selection) {
        bot.log("Auto-selection retry active. Attempting to march immediately...");
        // Cleared before the tap so that the request is used once. If it stayed set, check_war_tab
        // would take this attempt for a new request and end the cycle.
        forcing_auto_selection = false;
        if (march_tap()) return finish_march(std::nullopt, "Successfully joined using auto-selected march!", counted);
        bot.log("Auto-selection failed to find march button. Proceeding with normal checks.");
    }

    bot.log("Selecting a march slot...");
    bot.human_sleep(1.0);
    // Without a screenshot the selection screen is not seen either. Each
    // frame here goes once looked at: the slot choice takes its own.
    if (!bot.find_loaded(bot.get_screenshot(), tpl::march_btn, 0.7)) {
        leave_join("[Map Search Active] Lost context: Troop selection screen not visible. Backing out...",
                   "Lost context: Troop selection screen not visible. Returning to city...");
        return false;
    }

    SlotChoice choice = select_preset_slot();
    if (!choice.valid_slot_found) {
        bool ended = false;
        // The fallback fills in troops without using a preset, so a success leaves the preset key
        // and index as the slot choice returned them.
        choice.valid_slot_found = one_soldier_fallback(ended);
        // The fallback has already left the selection screen; backing out again below would press
        // back on another screen.
        if (ended) return false;
    }
    if (!choice.valid_slot_found) {
        bot.log("No presets available and fallback failed. Backing out of selection screen... Waiting for " +
                py::float_repr(get_rally_interval()) + " seconds.");
        // The row cannot be joined until a slot is free, so the next check waits for the whole
        // interval.
        leave_selection_screen();
        next_check = bot.clock->now() + get_rally_interval();
        return false;
    }

    // Tested before tapping: a gray button means no troops, which is treated like full marches,
    // and a tap on it would lead nowhere.
    if (bot.find_loaded(bot.get_screenshot(), tpl::march_btn_gray, 0.8)) {
        bot.log("March button is GRAY! We are out of troops.");
        handle_dynamic_cooldown();
        return false;
    }
    if (!march_tap()) {
        bot.log("Failed to find the march button. Backing out...");
        leave_selection_screen();
        return false;
    }
    if (!finish_march(choice.selected_preset_key, "Successfully joined the rally! Checking for more...", counted))
        return false;
    // That path has also set the slot's cooldown, so the code below must not set a second one.
    if (!counted) return true;  // the refill marched and counted it

    // One duration and one time serve both records below, so the slot and its preset number become
    // free at the same moment.
    const int cooldown_duration = draw_cooldown();
    const double now = bot.clock->now();
    if (choice.selected_preset_key) put_slot_on_cooldown(*choice.selected_preset_key, now, cooldown_duration);
    // -1 stands for no preset. The index counts from zero while the log counts from one, so index
    // 2 is shown as Preset 3.
    if (choice.selected_preset_idx != -1) {
        preset_cooldowns.set(choice.selected_preset_idx, now + cooldown_duration);
        bot.log("Preset " + std::to_string(choice.selected_preset_idx + 1) + " will be on cooldown for " +
                std::to_string(cooldown_duration) + " seconds (6 minutes).");
    }
    bot.human_sleep(1.0);
    return true;
}

// Tries to fill the march with one soldier. True means ready to march; false with `ended` false
// means that the game is still on the selection screen and the caller has to leave it; false with
// `ended` true means that this method has already left.
bool RallyManager::one_soldier_fallback(bool& ended) {
    ended = false;
    cv::Mat screen_toggle;
    if (cycle_quick_select_mode(false, true, screen_toggle) != ModeLoop::Seen) return false;

    bool valid = false;
    // Uses the frame on which the mode was recognised, which saves a capture.
    const bool button_seen = bot.find_loaded(screen_toggle, tpl::btn_set_1_soldier, 0.7).has_value();
    screen_toggle.release();  // the click below looks again
    // With the mode active and no button to press, the troops are taken to be set; the check for a
    // general below can still overrule that.
    if (!button_seen) {
        bot.log("'Set 1 Soldier' button missing; assuming march is already populated.");
        valid = true;
    } else if (bot.wait_for_and_click(tpl::btn_set_1_soldier, 0.8, 4.0, 1.5)) {
        bot.log("'1-Soldier' march populated via action button.");
        valid = true;
    }
    if (!valid) return false;

    cv::Mat screen_verify = bot.get_screenshot();
    // Troops without a general cannot be used here, so an empty general slot turns an otherwise
    // valid march into a failure.
    if (bot.find_loaded(screen_verify, tpl::empty_general_slot, 0.8)) {
        ended = true;
        // Back in the city, the next join marches with the troops the game picks.
        if (!bot.enable_map_search) forcing_auto_selection = true;
        leave_join("No general selected in fallback! Backing out...",
                   "No general selected in fallback! Returning to city to force auto-selection...");
        return false;
    }
    return true;
}

// --- preset slots ---

std::vector<PresetSlot> RallyManager::detect_preset_slots(const cv::Mat& screen) {
    std::vector<PresetMatch> preset_matches;
    const std::vector<std::string> icons = bot.templates().names_with_prefix(tpl::family::preset_icon);
    // The results come back in the order of the names, so found[i] belongs to icons[i], and the
    // preset number is taken from that name. Several icons may match at one place, which is why
    // the matches are merged at the end.
    const auto found = bot.find_all_templates_batch(screen, icons, 0.62);
    for (size_t i = 0; i < icons.size(); ++i) {
        const int preset_num = preset_number(icons[i]);
        for (const auto& m : found[i]) preset_matches.push_back({preset_num, m.tap_x, m.tap_y, m.confidence});
    }
    return merge_preset_matches(preset_matches);
}

RallyManager::SlotChoice RallyManager::select_preset_slot() {
    // Looks at two views of the preset row: state 0 as it opens and state 1 after one swipe. The
    // state becomes part of the slot key, so the first view has to be the unscrolled one.
    SlotChoice choice;
    for (int scroll_state = 0; scroll_state <= 1; ++scroll_state) {
        cv::Mat screen = bot.get_screenshot();
        // A failed capture is tried once more before the search is given up.
        if (screen.empty()) screen = bot.get_screenshot();
        if (screen.empty()) break;
        if (!bot.find_loaded(screen, tpl::march_btn, 0.7)) {
            bot.log("Lost context: Troop selection screen not visible. Returning...");
            break;
        }
        const std::vector<PresetSlot> unique_presets = detect_preset_slots(screen);
        // A success leaves the chosen preset selected on the screen, so the loop must end here; a
        // swipe or another tap could disturb the selection.
        if (!unique_presets.empty() && try_preset_slots(screen, unique_presets, scroll_state, choice)) break;
        // The second view is the last one, so no further swipe follows it.
        if (scroll_state == 1) break;
        bot.log("No available presets found in current view. Swiping horizontally left-to-right (right-to-left "
                "swipe) to check more...");
        // The swipe runs at the height of the slots just found; the screen height is passed too
        // because the list can be empty here.
        const Swipe row = preset_row_swipe(screen.cols, preset_row_y(unique_presets, screen.rows));
        bot.swipe(row.x1, row.y1, row.x2, row.y2, row.duration);
        bot.human_sleep(1.5);
    }
    if (!choice.valid_slot_found)
        bot.log("No presets available or all on cooldown. Attempting '1-Soldier' fallback...");
    return choice;
}

bool RallyManager::try_preset_slots(const cv::Mat& screen, const std::vector<PresetSlot>& slots, int scroll_state,
                                    SlotChoice& choice) {
    const int w = screen.cols > 0 ? screen.cols : 720;
    std::vector<int> xs;
    for (const auto& s : slots) xs.push_back(s.x);
    bot.log("Detected physical presets on screen at X positions: " + py::int_list(xs) + " (Scroll state " +
            std::to_string(scroll_state) + ")");
    for (const PresetSlot& slot : slots) {
        // A slot is known by its view and its position relative to the screen width, not by the
        // icon recognised there. The same position in the other view is a different slot.
        const SlotKey key{scroll_state, slot_x_ratio(slot.x, w)};
        const std::string ratio = py::float_repr(key.x_ratio);
        // A slot on cooldown is passed over without a tap, which saves the wait and the screenshot
        // that each trial costs.
        if (auto remaining = preset_cooldowns.slot_remaining(key, bot.clock->now())) {
            bot.log("Skipping physical preset slot at ratio " + ratio + " (on cooldown for " +
                    std::to_string(py::truncate(*remaining)) + "s)");
            continue;
        }
        bot.log("Trying physical preset slot at X=" + std::to_string(slot.x) + " (ratio " + ratio +
                ", templates index " + std::to_string(slot.p_num + 1) + ")...");
        // The tap selects the preset, and only the following screenshot shows whether it has a
        // general.
        bot.tap(slot.x, slot.y, 1.5);
        cv::Mat screen_after = bot.get_screenshot();
        // Without a screenshot nothing is known about the slot: it is neither chosen nor put on
        // cooldown, so a later join may try it again.
        if (screen_after.empty()) continue;
        // Without this template an empty slot cannot be told from a filled one, so none is
        // accepted and the search ends in the 1-soldier fallback.
        if (!bot.templates().contains(tpl::empty_general_slot)) {
            bot.log("ERROR: 'empty_general_slot.png' is missing. Cannot verify if preset is empty.");
            bot.log("Assuming slot is empty and trying next to avoid sending wrong march...");
            continue;
        }
        // The template shows an empty place for a general, so finding no match is the good case.
        if (!bot.find_template(screen_after, tpl::empty_general_slot, 0.8).point) {
            bot.log("Preset slot at ratio " + ratio + " has a general and is available!");
            choice.valid_slot_found = true;
            choice.selected_preset_idx = slot.p_num;
            choice.selected_preset_key = key;
            return true;
        }
        bot.log("Preset slot at ratio " + ratio + " is empty (march is out). Setting physical cooldown.");
        // The exact time of the march's return is unknown, so a full cooldown is assumed; until it
        // runs out, later joins do not tap the slot.
        preset_cooldowns.set(key, bot.clock->now() + draw_cooldown());
    }
    return false;
}

bool RallyManager::any_preset_available() {
    // With presets switched off, no cooldown can stand in the way of a join.
    if (!bot.enable_presets) return true;
    const double now = bot.clock->now();
    // Reads the cooldowns kept by preset index, 0 to 5, not those kept by slot position. An index
    // without an entry counts as free since time 0, so before any preset has been used the answer
    // is true; one free index is enough.
    for (int i = 0; i <= 5; ++i) {
        if (now >= preset_cooldowns.get(i).value_or(0.0)) return true;
    }
    return false;
}

// --- stamina ---

StaminaOutcome RallyManager::check_and_handle_stamina(int /*selected_preset_idx*/,
                                                      std::optional<SlotKey> selected_preset_key) {
    // Does the bookkeeping around the refill. No dialog and a failed refill are passed on
    // unchanged and nothing is counted; after a march, the join, the stamina consumed and the
    // slot's cooldown are recorded here, because finish_march does not count this case itself.
    const StaminaRefill refill = refill_stamina_and_march(bot);
    if (refill.outcome != StaminaOutcome::RefilledAndMarched) return refill.outcome;
    bot.stats.rallies += 1;
    bot.stats.stamina += refill.consumed_stamina;
    // A march without a preset has no key, and then there is no slot to hold back.
    if (selected_preset_key) put_slot_on_cooldown(*selected_preset_key, bot.clock->now(), draw_cooldown());
    return StaminaOutcome::RefilledAndMarched;
}

}  // namespace talmyr

// The bot's main loop: the start-up confirmation, the supervising pass, the
// start-up sequence of the managers, the manager cycle and the planned sleep.
#include "controller/bot.h"
#include "controller/device_error_streak.h"
#include "controller/sleep_plan.h"
#include "core/py_format.h"
#include "device/adb/wire.h"
#include "template_names.h"

namespace talmyr {

namespace {

// A request of the pass got no answer because the device or the server went
// away: a device error, which ends the pass.
void end_pass_if_link_lost(AdbClient& adb) {
    if (auto error = adb.take_link_error()) throw adb::AdbError(*error, true);
}

// A device error ended the pass: logged, and after the pause of a missing
// screenshot the next pass starts afresh (the device client has already
// asked for a reconnect). Errors that go on past the streak's bound end the
// bot through start's error line.
void end_pass_on_device_error(TalmyrBot& bot, const adb::AdbError& error, DeviceErrorStreak& streak) {
    bool give_up = streak.failed(bot.clock->monotonic());
    bot.log(std::string("⚠️ Device error (") + error.kind() + ": " + adb::printable(error.what(), 300) +
            "). Ending this pass; the next one starts afresh.");
    if (give_up) {
        bot.log("⚠️ The device kept failing for " + std::to_string(streak.count()) + " passes in a row.");
        throw;
    }
    // This error is dealt with; the pause must not end on it again.
    bot.adb.take_link_error();
    bot.human_sleep(5);
}

}  // namespace

void TalmyrBot::main_loop() {
    if (!running) return;
    DeviceErrorStreak device_errors;
    try {
        log("🚀 Starting game startup confirmation check...");
        if (game_known_absent()) {
            log("⚠️ Talmyr is not running on startup. Launching the game automatically...");
            relaunch_game();
        } else {
            log("🔍 Talmyr is already running. Verifying/waiting for City View (up to 25 mins)...");
            if (!wait_for_city_view(1500)) {
                log("⚠️ City View not confirmed on startup after 25 minutes. Force restarting...");
                relaunch_game();
            }
        }
    } catch (const adb::AdbError& e) {
        end_pass_on_device_error(*this, e, device_errors);
    }

    // One pass; false when the loop is to return.
    auto pass = [&]() -> bool {
        if (relaunch_if_game_closed()) return true;
        wait_for_network();
        check_daily_reset();
        if (enable_auto_off) {
            double hours = (clock->now() - stats.start_time) / 3600.0;
            if (hours >= auto_off_hours) {
                log("⏰ AUTO-OFF: Timer reached " + py::float_repr(auto_off_hours) + " hours. Shutting down...");
                shutdown_everything();
                return false;
            }
        }
        cv::Mat screen = adb.get_screenshot();
        if (screen.empty()) {
            end_pass_if_link_lost(adb);
            human_sleep(5);
            return true;
        }
        if (find_loaded(screen, tpl::bluestacks_restart_btn, 0.7)) {
            _handle_login_conflict();
            return true;
        }
        if (check_and_close_popups()) {
            lost_counter = 0;
            return true;
        }
        if (_is_known_game_screen(screen)) {
            lost_counter = 0;
        } else {
            if (vision.templates.contains(tpl::close_ad_back) && click_if_found(tpl::close_ad_back, 0.8, 1.0)) {
                log("Ad detected (Screen unrecognizable, back arrow found)! Closing...");
                human_sleep(1);
                lost_counter = 0;
                return true;
            }
            if (++lost_counter >= 5) {
                log("⚠️ Screen remains unrecognizable. Triggering 'Back to Base' recovery...");
                back_to_city();
                lost_counter = 0;
                return true;
            }
        }
        bubbles.process();
        if (!running) return false;
        if (current_sequence_stage != "normal_loop") {
            _run_startup_sequence();
            return true;
        }
        if (!_run_manager_cycle()) return false;
        _sleep_until_next_due();
        return true;
    };

    while (running) {
        try {
            if (!pass()) return;
            device_errors.passed();
        } catch (const adb::AdbError& e) {
            end_pass_on_device_error(*this, e, device_errors);
        }
    }
}

bool TalmyrBot::_is_known_game_screen(const cv::Mat& screen) {
    static const std::pair<const char*, double> kHeaders[] = {
        {tpl::alliance_war_header, 0.6},
        {tpl::game_header, 0.8},
        {tpl::city_header, 0.8},
        {tpl::crazy_eggs_header, 0.8}};
    static const char* const kButtons[] = {tpl::city_view_to_world_map_btn, tpl::world_map_to_city_view_btn,
                                           tpl::join_btn, tpl::join_btn_2};
    bool any_loaded = false;
    for (const auto& [name, threshold] : kHeaders) any_loaded = any_loaded || vision.templates.contains(name);
    for (const char* name : kButtons) any_loaded = any_loaded || vision.templates.contains(name);
    // Nothing to test with: every screen counts as known.
    if (!any_loaded) return true;
    std::vector<TemplateQuery> marks;
    for (const auto& [name, threshold] : kHeaders) marks.push_back({name, threshold});
    for (const char* name : kButtons) marks.push_back({name, 0.8});
    return find_first_loaded(screen, marks).has_value();
}

void TalmyrBot::_handle_login_conflict() {
    log("Login conflict detected! Waiting " + std::to_string(restart_delay_min) + " minutes for manual session...");
    // Plain 10-second steps: the other session gets the whole wait.
    int64_t steps = int64_t(restart_delay_min) * 6;
    for (int64_t i = 0; i < steps; ++i) {
        if (!running) break;
        clock->sleep(10.0);
    }
    log("Wait period over. Re-capturing screen to verify...");
    cv::Mat screen = adb.get_screenshot();
    if (screen.empty()) return;
    if (auto button = find_loaded(screen, tpl::bluestacks_restart_btn, 0.7)) {
        log("Conflict still present. Restarting game now.");
        adb.tap(button->x, button->y, 2.0);
        log("Waiting 30 seconds for game to reload...");
        human_sleep(30.0);
    }
}

void TalmyrBot::_run_startup_sequence() {
    while (current_sequence_stage != "normal_loop" && running) {
        const std::string stage = current_sequence_stage;
        std::string next = "normal_loop";
        if (stage == "check_truce_bubble") {
            if (bubble_mode != "None") {
                log("🫧 Sequence: Checking Truce Bubble status first (highest priority)...");
                bubbles.next_bubble_renewal = 0;
                bubbles.process();
            }
            next = "ensure_city_view";
        } else if (stage == "ensure_city_view") {
            log(enable_map_search ? "🔄 Starting sequence: Ensuring Castle View first..."
                                  : "🔄 Starting sequence: Map search disabled, ensuring City View...");
            back_to_city();
            next = "start_rally_check";
        } else if (stage == "start_rally_check") {
            if (enable_rallies) {
                log("🔄 Starting sequence: Initial rally sweep...");
                rallies.next_check = 0;
                rallies.process();
            }
            next = enable_map_search ? "normal_loop" : "crazy_eggs";
        } else if (stage == "crazy_eggs") {
            if (enable_eggs && !eggs.eggs_done_for_day) {
                log("🥚 Sequence: Smasher checking Crazy Eggs...");
                eggs.process();
            }
            next = "rallies_after_eggs";
        } else if (stage == "rallies_after_eggs") {
            if (enable_rallies) {
                log("🔄 Sequence: Rally sweep after Crazy Eggs (cooldown respected)...");
                rallies.process();
            }
            next = "champion";
        } else if (stage == "champion") {
            if (enable_champion && !champion.champion_done_for_day) {
                log("⚔️ Sequence: Navigating with Oriane's greetings loop...");
                champion.champion_next_check = 0;
                champion.process();
            }
            next = "rallies_after_champion";
        } else if (stage == "rallies_after_champion") {
            if (enable_rallies) {
                log("🔄 Sequence: Rally sweep after Champion greetings (cooldown respected)...");
                rallies.process();
            }
            next = "daily_activity";
        } else if (stage == "daily_activity") {
            if (enable_daily_activity && !daily_activity.daily_activity_done_for_day) {
                log("📋 Sequence: Run daily activity actions check...");
                daily_activity.daily_activity_next_check = 0;
                daily_activity.process();
            }
        } else {
            // Only the names above are ever stored; anything else ends the
            // sequence rather than looping on it.
            log("⚠️ Unknown start-up stage '" + stage + "'. Continuing with the normal loop.");
        }
        current_sequence_stage = next;
        if (stage == "daily_activity") log("✅ Startup sequence complete. Entering continuous monitoring loop.");
    }
}

bool TalmyrBot::_run_manager_cycle() {
    rallies.process();
    if (!running) return false;
    if (!enable_map_search) {
        champion.process();
        if (!running) return false;
        eggs.process();
        if (!running) return false;
        daily_activity.process();
        if (!running) return false;
    }
    map_search.process();
    return running.load();
}

void TalmyrBot::_sleep_until_next_due() {
    SleepInputs in;
    in.now = clock->now();
    in.enable_rallies = enable_rallies;
    in.rally_next_check = rallies.next_check;
    in.rally_check_interval = rally_check_interval;
    in.bubble_on = bubble_mode != "None";
    in.next_bubble_renewal = bubbles.next_bubble_renewal;
    in.champion_pending = enable_champion && !champion.champion_done_for_day;
    in.champion_next_check = champion.champion_next_check;
    if (enable_eggs && !eggs.eggs_done_for_day) {
        for (const auto& [egg, due] : eggs.egg_next_check) {
            auto finished = eggs.egg_finished.find(egg);
            if (finished == eggs.egg_finished.end() || !finished->second) in.egg_due.push_back(due);
        }
    }
    in.daily_pending = enable_daily_activity && !daily_activity.daily_activity_done_for_day;
    in.daily_activity_next_check = daily_activity.daily_activity_next_check;
    in.enable_map_search = enable_map_search;
    in.next_search_time = map_search.next_search_time;
    in.intermission_logged = map_search_intermission_logged;

    SleepPlan plan = plan_sleep(in);
    if (plan.line) log(*plan.line);
    if (plan.intermission) map_search_intermission_logged = true;
    SleepChunks parts = split_sleep(plan.seconds);
    for (int64_t i = 0; i < parts.chunks; ++i) {
        if (!running) return;
        clock->sleep(0.5);
    }
    if (running && parts.remainder > 0) clock->sleep(parts.remainder);
}

}  // namespace talmyr

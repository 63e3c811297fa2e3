// The bot's main loop: the start-up confirmation, the supervising pass, the
// start-up sequence of the managers, the manager cycle and the planned sleep.
#include "controller/bot.h"
#include "controller/device_error_streak.h"
#include "controller/relaunch_plan.h"
#include "controller/sleep_plan.h"
#include "core/malloc_arenas.h"
#include "core/py_format.h"
#include "core/utf8.h"
#include "template_names.h"

#include <stdexcept>
#include <utility>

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
    // The device layer escapes what it quotes from the device or the server
    // (\xNN); what it does not quote may still hold a line break. Backslashes
    // pass, so an escape already made is not made again.
    bot.log(std::string("⚠️ Device error (") + error.kind() + ": " + printable_text(error.what(), 300) +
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
            const double waited_from = clock->monotonic();
            const CityWait end = await_city_view(1500, plan_relaunch(0).restarts);
            if (end != CityWait::Confirmed) {
                // A stop is no reason to restart the game.
                check_running();
                if (end == CityWait::TimedOut) {
                    log("⚠️ City View not confirmed on startup after 25 minutes. Force restarting...");
                } else {
                    log("⚠️ City View not confirmed on startup, after " +
                        wait_length_text(clock->monotonic() - waited_from) + ": " + city_wait_failure(end) +
                        ". Force restarting...");
                }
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
        if (!startup_sequence_done()) {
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

Chore& TalmyrBot::chore(ChoreId id) { return const_cast<Chore&>(std::as_const(*this).chore(id)); }

const Chore& TalmyrBot::chore(ChoreId id) const {
    switch (id) {
        case ChoreId::rallies: return rallies;
        case ChoreId::bubbles: return bubbles;
        case ChoreId::champion: return champion;
        case ChoreId::eggs: return eggs;
        case ChoreId::daily_activity: return daily_activity;
        case ChoreId::map_search: return map_search;
    }
    throw std::logic_error("no such chore");
}

bool TalmyrBot::startup_sequence_done() const {
    return current_sequence_stage == stage_name(StartupStage::normal_loop);
}

void TalmyrBot::_run_startup_sequence() {
    StartupWorld world;
    world.chore = [this](ChoreId id) -> Chore& { return chore(id); };
    world.running = [this] { return running.load(); };
    world.log = [this](const std::string& line) { log(line); };
    world.back_to_city = [this] { back_to_city(); };
    world.map_search = enable_map_search;
    walk_startup_sequence(current_sequence_stage, world);
}

bool TalmyrBot::_run_manager_cycle() {
    for (const CycleStep& step : kManagerCycle) {
        if (step.only_without_map_search && enable_map_search) continue;
        chore(step.chore).process();
        if (!running) return false;
    }
    return true;
}

void TalmyrBot::_sleep_until_next_due() {
    SleepInputs in;
    in.now = clock->now();
    for (ChoreId id : kSleepPlanOrder) in.chores.push_back(due_of(chore(id)));
    in.enable_rallies = enable_rallies;
    in.rally_check_interval = rally_check_interval;
    in.enable_map_search = enable_map_search;
    in.next_search_time = map_search.next_search_time;
    in.intermission_logged = map_search_intermission_logged;

    SleepPlan plan = plan_sleep(in);
    if (plan.line) log(*plan.line);
    if (plan.intermission) map_search_intermission_logged = true;
    // What the pass freed goes back while the bot waits, not mid-pass.
    if (trim_interval >= 0) give_back_freed_memory_now_and_then(trim_interval);
    SleepChunks parts = split_sleep(plan.seconds);
    for (int64_t i = 0; i < parts.chunks; ++i) {
        if (!running) return;
        clock->sleep(0.5);
    }
    if (running && parts.remainder > 0) clock->sleep(parts.remainder);
}

}  // namespace talmyr

// The window's bot control on the window object's state: the run state of
// each account, Start and Stop, the auto-on schedule, the one-second tick and
// the Auto-Search step. Everything here runs on the UI thread; a bot's worker
// thread is only asked whether it is alive, and its bot only for `running`,
// its reset and renewal times and its device serial.
#include "app/model/app_core.h"

#include "controller/bot.h"
#include "core/py_format.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <set>

namespace talmyr {

namespace {

// What an account that never ran reads as.
const AccountRun kIdleRun;

// The stop flag with the time of the request: now for true, 0 for false.
void mark_stopping(AccountRun& run, bool value, double now) {
    run.stopping = value;
    run.stopping_start_time = value ? now : 0;
}

// Takes the exception as a pointer so that a catch (...) block can pass std::current_exception();
// rethrowing it here recovers the type. Anything not derived from std::exception has no text to
// read and gets the fixed one.
std::string error_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

// The eight level-skip maps of the bot settings, by level.
FlagMap BotSettings::* const kSkipMaps[8] = {
    &BotSettings::monster_filters_skip_lvl1, &BotSettings::monster_filters_skip_lvl2,
    &BotSettings::monster_filters_skip_lvl3, &BotSettings::monster_filters_skip_lvl4,
    &BotSettings::monster_filters_skip_lvl5, &BotSettings::monster_filters_skip_lvl6,
    &BotSettings::monster_filters_skip_lvl7, &BotSettings::monster_filters_skip_lvl8,
};

// The flags that go to the bot as the variables hold them.
const std::pair<bool BotSettings::*, BooleanVar AppCore::*> kFlagSettings[] = {
    {&BotSettings::enable_rallies, &AppCore::rallies_var},
    {&BotSettings::enable_presets, &AppCore::presets_var},
    {&BotSettings::enable_eggs, &AppCore::eggs_var},
    {&BotSettings::enable_champion, &AppCore::champion_var},
    {&BotSettings::enable_map_search, &AppCore::map_search_var},
    {&BotSettings::enable_map_search_gemini, &AppCore::map_search_gemini_var},
    {&BotSettings::enable_daily_activity, &AppCore::daily_activity_var},
    {&BotSettings::claim_daily_quests, &AppCore::daily_quests_var},
    {&BotSettings::claim_daily_mail, &AppCore::daily_mail_var},
    {&BotSettings::alliance_donation, &AppCore::daily_alliance_var},
    {&BotSettings::shrine_tribute, &AppCore::daily_tribute_var},
    {&BotSettings::wheel_fortune, &AppCore::daily_wheel_var},
    {&BotSettings::patrol_keep, &AppCore::daily_patrol_var},
    {&BotSettings::enable_auto_off, &AppCore::auto_off_var},
};

}  // namespace

// --- Run state of the shown account ------------------------------------------------

const AccountRun& AppCore::run_of(const std::string& name) const {
    // Reading through here adds no entry to `runs`, which the supervision and the address search
    // walk; the setters below use [] and do add one. The result is a reference, not a snapshot:
    // for a known account it shows later changes of the record.
    auto it = runs.find(name);
    return it == runs.end() ? kIdleRun : it->second;
}

void AppCore::set_running(bool value) { runs[current_instance].running = value; }
bool AppCore::is_stopping() const { return run_of(current_instance).stopping; }
void AppCore::set_stopping(bool value) { mark_stopping(runs[current_instance], value, now()); }
std::shared_ptr<TalmyrBot> AppCore::bot() const { return run_of(current_instance).bot; }
void AppCore::set_bot(std::shared_ptr<TalmyrBot> b) { runs[current_instance].bot = std::move(b); }
std::shared_ptr<BotThread> AppCore::bot_thread() const { return run_of(current_instance).bot_thread; }
void AppCore::set_bot_thread(std::shared_ptr<BotThread> th) { runs[current_instance].bot_thread = std::move(th); }

// Wall-clock seconds, so a planned start can be printed as a local time. Setting the computer's
// clock therefore shifts the waits measured with it.
double AppCore::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void AppCore::report_error(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
}

// The prefix is copied into the callback, so a bot's lines keep its own account's name while the
// window shows another. It also holds `this`, so the AppCore must outlive whoever keeps the
// callback.
std::function<void(const std::string&)> AppCore::account_log_callback(const std::string& name) {
    return [this, prefix = "[" + name + "] "](const std::string& message) { log(prefix + message); };
}

std::vector<std::string> AppCore::account_names() const {
    std::vector<std::string> names;
    // Settings that are not an object, or have no "instances" object, give an empty list instead
    // of an exception.
    if (!settings.is_object()) return names;
    auto it = settings.find("instances");
    if (it == settings.end() || !it->is_object()) return names;
    for (auto a = it->begin(); a != it->end(); ++a) names.push_back(a.key());
    return names;
}

// --- Start and stop ----------------------------------------------------------------

ToggleOutcome AppCore::_toggle_bot_logic(bool force_direct) { return toggle_account(current_instance, force_direct); }

// There is one Start button, and it belongs to the shown account. Looks of other accounts are
// dropped here; redraw_start_btn() works out the look again from the run record.
void AppCore::show_look_of(const std::string& name, const ButtonLook& look) {
    if (name == current_instance) set_start_btn_look(look);
}

// One press means the first of these that fits: stop a running bot, cancel or set the Auto-On
// schedule, refuse while the old thread lives, or start. `force_direct` skips only the schedule
// branch, so a running account is stopped even then; auto_on_pass() checks for that before it
// calls.
ToggleOutcome AppCore::toggle_account(std::string name, bool force_direct) {
    // With a menu use at 100.0, a press at 100.3 is dropped and one at 100.5 counts. Nothing has
    // been changed yet at this point. Scheduled starts pass this test as well.
    if (now() - last_menu_interaction < 0.4) return ToggleOutcome::dropped;

    if (run_of(name).running) {
        AccountRun& run = runs[name];
        // A stop is only requested here; the thread may go on for a while. The record keeps the
        // bot and its thread, and supervise_account() finishes the stop on a later tick.
        run.running = false;
        mark_stopping(run, true, now());
        show_look_of(name, stopping_look());
        if (run.bot) run.bot->request_stop();
        return ToggleOutcome::stop_requested;
    }

    if (auto_on_var.get() && !force_direct) {
        if (run_of(name).auto_on_active) {
            // Clearing the flag is enough to cancel: auto_on_pass() does not look at the old
            // auto_on_timer without it.
            runs[name].auto_on_active = false;
            log("[" + name + "] ⏰ Auto-On scheduler canceled.");
            show_look_of(name, idle_look(*t));
            return ToggleOutcome::schedule_cancelled;
        }
        // One reading of the clock serves both the hours setting and the planned time. With 1.5
        // hours the start is planned 1.5 * 3600 = 5400 seconds after it.
        const double start_time = now();
        const double hours = auto_on_hours_setting(auto_on_hours_var.get(), start_time);
        const double planned = start_time + hours * 3600;
        AccountRun& run = runs[name];
        run.auto_on_timer = planned;
        run.auto_on_active = true;
        log("[" + name + "] ⏰ Auto-On Scheduled: Bot will start automatically in " + py::float_repr(hours) +
            " hours (at " + local_clock_text(planned) + ").");
        show_look_of(name, scheduled_look());
        save_settings();
        return ToggleOutcome::scheduled;
    }

    // An account can read as not running while its thread still lives, as after a stop request.
    // Starting now would give it two threads at once.
    if (const auto& old = run_of(name).bot_thread; old && old->is_alive()) {
        log("Waiting for previous bot thread to finish...");
        return ToggleOutcome::previous_thread_alive;
    }

    // The account counts as running from here, before there is a bot, so each failing way out has
    // to take it back: auto_search_address() does so before it returns nothing, the catch block
    // does it for exceptions. Clearing the stop mark also removes the time of an earlier stop.
    AccountRun& claimed = runs[name];
    claimed.bot_thread = nullptr;
    claimed.running = true;
    mark_stopping(claimed, false, now());
    show_look_of(name, running_look(*t));
    try {
        const std::string bubble_mode = bubble_mode_from_text(translations, bubble_var.get());
        const int lead_hours = lead_hours_setting(bubble_lead_var.get());
        std::string address;
        if (adb_mode_var.get() == "Auto-Search") {
            auto chosen = auto_search_address(name);
            if (!chosen) return ToggleOutcome::no_emulator;
            address = *chosen;
        } else {
            address = trim_blanks_copy(adb_var.get());
        }
        // Reads the window's variables, so they must hold the record of `name` by now;
        // auto_on_pass() loads it first when another account is shown.
        BotSettings settings_for_bot = collect_bot_settings(name, address, bubble_mode, lead_hours);
        std::shared_ptr<TalmyrBot> new_bot =
            bot_factory ? bot_factory(std::move(settings_for_bot)) : std::make_shared<TalmyrBot>(std::move(settings_for_bot));
        // A factory may return null. Throwing sends that case through the same clean-up as any
        // other failed start.
        if (!new_bot) throw std::runtime_error("no bot was built");
        AccountRun& run = runs[name];
        run.bot = new_bot;
        // The thread holds the bot too, so it outlives the window's record.
        run.bot_thread = BotThread::start([new_bot] { new_bot->start(); });
        return ToggleOutcome::started;
    } catch (...) {
        // The account never counts as running without a bot thread.
        const std::string why = error_text(std::current_exception());
        runs[name].running = false;
        show_look_of(name, idle_look(*t));
        report_error("Bot start of " + name + " failed: " + why);
        log("[" + name + "] ❌ The bot could not be started: " + why);
        return ToggleOutcome::failed;
    }
}

// --- Auto-Search --------------------------------------------------------------------

bool AppCore::bot_thread_alive(const std::string& name) const {
    const auto& thread = run_of(name).bot_thread;
    return thread && thread->is_alive();
}

std::optional<std::string> AppCore::bot_serial(const std::string& name) const {
    if (const auto& b = run_of(name).bot) return b->adb.serial;
    return std::nullopt;
}

// Answers the two questions from the live run records. The overload below takes them as functions,
// so the same walk works with other answers.
std::set<std::string> AppCore::addresses_in_use(const std::string& account) const {
    return addresses_in_use(account, [this](const std::string& n) { return bot_thread_alive(n); },
                            [this](const std::string& n) { return bot_serial(n); });
}

std::set<std::string> AppCore::addresses_in_use(const std::string& account, const AccountQuery& thread_alive,
                                                const SerialQuery& serial_of) const {
    // The address saved in an account's record; empty when there is none.
    auto record_port = [this](const std::string& n) {
        // Each level is checked for its type, so a missing or malformed record reads as an empty
        // address and the search goes on.
        auto instances = settings.find("instances");
        if (instances == settings.end() || !instances->is_object()) return std::string();
        auto record = instances->find(n);
        if (record == instances->end() || !record->is_object()) return std::string();
        auto port = record->find("adb_port");
        return port != record->end() && port->is_string() ? port->get<std::string>() : std::string();
    };
    std::set<std::string> in_use;
    // Only accounts with a run record are asked. One without a record does not occupy the adb_port
    // saved in its settings.
    for (const auto& [n, run] : runs) {
        // The searching account must not block itself: its record is already marked as running
        // when the search starts.
        if (n == account) continue;
        AccountDeviceUse use;
        use.running = run.running;
        use.stopping = run.stopping;
        // An empty query is allowed: the thread then counts as not alive, and the serial stays
        // unset.
        use.thread_alive = thread_alive && thread_alive(n);
        if (serial_of) use.bot_serial = serial_of(n);
        use.record_port = record_port(n);
        if (auto address = occupied_address(use)) in_use.insert(*address);
    }
    return in_use;
}

// Returning nothing means that the account is already set back to not running and the button
// redrawn, so the caller just leaves. An exception does not end the start: the address in the ADB
// field is used instead.
std::optional<std::string> AppCore::auto_search_address(const std::string& account) {
    log("🔍 Auto-Search Mode active. Scanning for running emulators/instances...");
    try {
        std::vector<DiscoveredEmulator> scan = emulator_scan ? emulator_scan() : scan_emulators();
        if (scan.empty()) {
            log("❌ Auto-Search failed: No running emulators detected. Please make sure your emulator is open, or "
                "switch ADB Mode to Manual.");
            runs[account].running = false;
            show_look_of(account, no_emulator_look(*t));
            return std::nullopt;
        }
        // The choice is made against the devices of the other accounts, and the account's name
        // goes along with it. The result is either `all_in_use` or an index into `scan`, so `scan`
        // must stay unchanged until the index is used.
        DeviceChoice choice = choose_device(scan, addresses_in_use(account), account);
        if (choice.all_in_use) {
            // Two bots on one emulator would tap one game against each other.
            std::string in_use;
            for (const auto& e : scan) in_use += (in_use.empty() ? "" : ", ") + e.instance_id + " (" + e.adb_address + ")";
            log("❌ Auto-Search: every running emulator is already used by another running account: " + in_use +
                ". Start another emulator, or stop the account that uses one.");
            runs[account].running = false;
            show_look_of(account, idle_look(*t));
            return std::nullopt;
        }
        // Both value() and at() throw on a missing or wrong index, which leads to the fallback
        // below rather than to a bad read.
        const DiscoveredEmulator& chosen = scan.at(choice.index.value());
        log("✅ Auto-Search connected to active instance: " + chosen.instance_id + " (" + chosen.adb_address + ")");
        // Saved with the record the variables hold: the account's own.
        adb_var.set(chosen.adb_address);
        return chosen.adb_address;
    } catch (...) {
        log("⚠️ Error during auto-search scan: " + error_text(std::current_exception()) +
            ". Falling back to default entry port.");
        return trim_blanks_copy(adb_var.get());
    }
}

// --- The settings a bot is built with ---------------------------------------------------

BotSettings AppCore::collect_bot_settings(const std::string& adb_serial, const std::string& bubble_mode,
                                          int lead_hours) {
    return collect_bot_settings(current_instance, adb_serial, bubble_mode, lead_hours);
}

// `account` only decides the name in front of the bot's log lines. Every setting comes from the
// window's variables or the other arguments, so the variables must already hold that account's
// record.
BotSettings AppCore::collect_bot_settings(const std::string& account, const std::string& adb_serial,
                                          const std::string& bubble_mode, int lead_hours) {
    BotSettings s;
    s.adb_serial = adb_serial;
    // Flags that need no conversion are copied through the table of member pointers; another such
    // flag needs only a new row there.
    for (const auto& [setting, var] : kFlagSettings) s.*setting = (this->*var).get();
    s.rally_check_interval = interval_setting(rally_check_interval_var.get());
    s.stamina_refill_target = stamina_from_text(stamina_refill_target_var.get());
    s.map_search_rings = map_search_rings_var.get();
    s.map_search_angles = map_search_angles_var.get();
    s.map_search_settle_delay = settle_delay_setting(map_search_settle_delay_var.get());
    s.map_search_swipes = swipes_setting(map_search_swipes_var.get());
    for (const auto& [key, var] : map_search_targets_vars) s.map_search_targets[key] = var->get();
    s.bubble_mode = bubble_mode;
    s.bubble_lead_hours = lead_hours;

    for (const auto& id : monsters) {
        // A missing join variable counts as on, while a missing skip variable below counts as off:
        // without variables a monster is joined at all levels.
        BooleanVar* v = find_bool_var("monster_" + id + "_var");
        s.monster_filters[id] = v ? v->get() : true;
    }
    for (const auto& m : skip_monster_ids(event_monsters)) {
        // Runs over all eight maps whatever the monster's highest level, so each map gets an entry
        // for each of these monsters. Level n is at index n - 1: level 8 goes to kSkipMaps[7].
        for (int n = 1; n <= 8; ++n) {
            BooleanVar* v = find_bool_var("monster_" + m + "_skip_lvl" + std::to_string(n) + "_var");
            (s.*kSkipMaps[n - 1])[m] = v && v->get();
        }
        // Power limits exist for levels 1 and 2 only. They are passed on as text, and a missing
        // variable gives an empty one.
        StringVar* p1 = find_string_var("monster_" + m + "_power_lvl1_var");
        StringVar* p2 = find_string_var("monster_" + m + "_power_lvl2_var");
        s.monster_filters_power_lvl1[m] = p1 ? p1->get() : std::string();
        s.monster_filters_power_lvl2[m] = p2 ? p2->get() : std::string();
    }

    // Without an entry text the converter gets an empty string, so the value for that case is
    // decided there.
    s.restart_delay_min = restart_delay_setting(restart_entry_text().value_or(""));
    s.auto_off_hours = auto_off_hours_setting(auto_off_hours_var.get());
    s.orientation = orientation_setting(orientation_var.get());
    s.adb_path = adb_path_var.get();
    s.log_callback = account_log_callback(account);
    return s;
}

// --- The one-second tick ------------------------------------------------------------------

void AppCore::run_tick() {
    // Declared outside the steps because two of them use it. If reading the names fails it stays
    // empty: no schedule is looked at in this tick, but supervision still covers the shown account
    // and those with a run record.
    std::vector<std::string> names;
    // Each step has its own catch, so an error in one is reported and the following ones still run
    // in the same tick.
    auto step = [this](const char* what, auto&& fn) {
        try {
            fn();
        } catch (...) {
            report_error(std::string("Error in the one-second tick (") + what + "): " +
                         error_text(std::current_exception()));
        }
    };
    step("account names", [&] { names = account_names(); });
    step("auto-on", [&] { auto_on_pass(names); });
    step("supervision", [&] { supervise_accounts(names); });
    step("countdowns", [&] { update_countdown_labels(); });
}

void AppCore::auto_on_pass(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        const AccountRun& run = run_of(n);
        if (!run.auto_on_active) continue;
        // Compared with the clock on each tick rather than counted down, so late or skipped ticks
        // do not add to the wait. A start planned for 1000 shows 10 seconds left at 990 and is due
        // at 1000.
        const double remaining = run.auto_on_timer - now();
        if (remaining > 0) {
            show_look_of(n, countdown_look(remaining));
            continue;
        }
        // Cleared before the attempt, so a start that is dropped or fails is not tried again every
        // second.
        runs[n].auto_on_active = false;
        log("[" + n + "] ⏰ Auto-On Timer EXPIRED! Launching bot now...");
        // A start never turns into a stop: the press logic would stop a bot
        // that runs (an account made again under the name of an old schedule).
        if (run_of(n).running) {
            log("[" + n + "] ⏰ Auto-On start not needed: the bot is already running.");
            continue;
        }
        // Stays `failed` when the swap of accounts throws before toggle_account() has answered;
        // that case is reported in the catch block.
        ToggleOutcome outcome = ToggleOutcome::failed;
        if (n == current_instance) {
            outcome = toggle_account(n, true);
        } else {
            // A copy, because loading another account changes current_instance. The name is needed
            // afterwards to bring the shown account back.
            const std::string shown = current_instance;
            try {
                // The bot is built from the variables: they hold n's record
                // (and the window shows n) for the length of its start.
                save_settings();
                // The save before this keeps what the shown account's variables hold, since
                // loading overwrites them.
                load_instance_settings(n, false);
                // Loading can end without an exception and still not switch accounts. Going on
                // would build this bot from the settings of the shown one.
                if (current_instance != n) throw std::runtime_error("its settings could not be loaded");
                outcome = toggle_account(n, true);
            } catch (...) {
                report_error("The scheduled start of " + n + " failed: " + error_text(std::current_exception()));
            }
            // Whatever failed above, the window goes back to the account it showed.
            try {
                load_instance_settings(shown, false);
            } catch (...) {
                report_error("Showing " + shown + " again failed: " + error_text(std::current_exception()));
            }
            // Set even when the reload failed, so the window does not stay on the account that was
            // only swapped in for its start.
            current_instance = shown;
            populate_instances_list();
        }
        // toggle_account() logs nothing for a dropped press, and its line about a living thread
        // names no account, so both are told here. Its other failures have already been logged
        // there with the name.
        if (outcome == ToggleOutcome::dropped)
            log("[" + n + "] ⏰ Auto-On start dropped: the emulator menu was used a moment ago. Press Start to run "
                "the bot.");
        else if (outcome == ToggleOutcome::previous_thread_alive)
            log("[" + n + "] ⏰ Auto-On start could not run: the previous bot thread is still running.");
    }
}

void AppCore::supervise_accounts(const std::vector<std::string>& names) {
    // The union of three sources, each account once: saved accounts, the shown one, and those with
    // a run record, which may no longer be in the settings. It is a separate set because
    // supervise_account() can add to `runs`, which must not happen while walking it.
    std::set<std::string> all(names.begin(), names.end());
    all.insert(current_instance);
    for (const auto& [n, run] : runs) all.insert(n);

    for (const auto& n : all) {
        // Caught per account, so an error with one does not leave the later ones unsupervised.
        try {
            supervise_account(n);
        } catch (...) {
            report_error("Error while supervising " + n + ": " + error_text(std::current_exception()));
        }
    }
}

void AppCore::supervise_account(const std::string& n) {
    const AccountRun& run = run_of(n);
    // supervise() gets plain values and the current time and only gives a verdict; the changes to
    // the record are made below. Thread and bot may be missing, hence the null tests, and the
    // bot's `running` is loaded atomically because the bot works on another thread.
    SupervisedAccount a;
    a.stopping = run.stopping;
    a.running = run.running;
    a.has_thread = run.bot_thread != nullptr;
    a.thread_alive = run.bot_thread && run.bot_thread->is_alive();
    a.has_bot = run.bot != nullptr;
    a.bot_running = run.bot && run.bot->running.load();
    a.stop_requested_at = run.stopping_start_time;
    const Supervision s = supervise(a, now());

    // The common end of both cases. It runs after the flags are cleared, so the account list is
    // filled again from the settled state.
    auto settle = [&](const std::string& line) {
        runs[n].stopping_start_time = 0;
        log("[" + n + "] " + line);
        show_look_of(n, idle_look(*t));
        populate_instances_list();
    };
    if (s.stop_complete) {
        if (s.stop_timed_out)
            log("[" + n + "] Warning: Bot thread took too long to terminate. Forcing GUI state reset.");
        // The thread stays in the record. If it is still alive after a timed-out stop,
        // toggle_account() finds it there and refuses a second start.
        runs[n].stopping = false;
        settle("Bot stopped successfully.");
    }
    if (s.ended_by_itself) {
        // Here `running` must be cleared too; after a stop request toggle_account() has already
        // done that.
        runs[n].running = false;
        runs[n].stopping = false;
        settle("Bot thread terminated.");
    }
}

void AppCore::update_countdown_labels() {
    // A shared pointer of its own keeps the bot alive until both times are read. Without a bot the
    // labels get no time at all, not a zero.
    auto b = bot();
    if (!b) {
        set_reset_timer_text(reset_label_text(*t, std::nullopt, now()));
        set_bubble_timer_text(bubble_label_text(*t, std::nullopt, now()));
        return;
    }
    set_reset_timer_text(reset_label_text(*t, b->next_game_reset.load(), now()));
    set_bubble_timer_text(bubble_label_text(*t, b->bubbles.next_bubble_renewal.load(), now()));
}

void AppCore::redraw_start_btn() {
    // Builds the look from the record alone, so it also fits an account whose looks show_look_of()
    // dropped while another was shown. The planned time is passed along even without a schedule;
    // `auto_on_pending` tells whether there is one.
    const AccountRun& run = run_of(current_instance);
    ShownState s;
    s.stopping = run.stopping;
    s.running = run.running;
    s.auto_on_pending = run.auto_on_active;
    s.planned_start = run.auto_on_timer;
    set_start_btn_look(redraw_look(*t, s, now()));
}

}  // namespace talmyr

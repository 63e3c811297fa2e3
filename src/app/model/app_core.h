// The window object's state without any widget: the settings tree and its
// file, the current language, the per-account run state and the UI variables
// of the shown account, with the operations that move settings between the
// file, the tree and the variables. The Qt window derives from it and
// overrides the hooks that touch widgets; tests derive from it without a display.
#pragma once

#include "settings/account_record.h"
#include "app/model/run_rules.h"
#include "settings/text_table.h"
#include "app/model/ui_var.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace talmyr {

class TalmyrBot;
struct BotSettings;

// One account's run as the window knows it, kept in memory only: nothing of it
// is saved, so every account starts idle with no start scheduled.
struct AccountRun {
    bool running = false;   // counts as running: from the claim of a start to a stop request or its end
    bool stopping = false;  // a stop was requested and is not complete yet
    double stopping_start_time = 0;  // epoch seconds of the latest stop request; 0 once that stop is complete
    bool auto_on_active = false;     // an automatic start is pending
    double auto_on_timer = 0;        // its planned time, epoch seconds; read only while it is pending
    std::shared_ptr<TalmyrBot> bot;  // the most recent bot, running or not
    std::shared_ptr<BotThread> bot_thread;  // the worker thread that runs that bot's start
};

// What one call of the start logic did.
enum class ToggleOutcome {
    dropped,                // within 0.4 s of an emulator menu choice
    stop_requested,
    scheduled,
    schedule_cancelled,
    previous_thread_alive,  // refused; the old worker still runs
    no_emulator,            // Auto-Search found no emulator, or none that no other account uses
    started,
    failed,                 // abandoned after the claim; reported
};

class AppCore {
public:
    // `translations` must outlive the object and hold an "en" table.
    explicit AppCore(const Translations& translations);
    virtual ~AppCore() = default;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // --- Monster lists (fixed for the life of the object) -------------------
    std::vector<std::string> event_monsters;  // 12 ids
    std::vector<std::string> boss_monsters;   // boss_1 .. boss_23
    std::vector<std::string> monsters;        // event monsters, then bosses

    // --- Settings -----------------------------------------------------------
    const Translations& translations;  // every language's table (the program's TRANSLATIONS)
    std::string settings_path;     // the config.json in use
    Json settings;                 // the whole file as one ordered tree
    Json lang = "en";              // the current language code as stored (a text, normally)
    const TextTable* t = nullptr;  // the table of `lang`, English when there is none

    // --- Per-account run state: one record per account name ----------------
    std::map<std::string, AccountRun> runs;
    bool ui_timers_active = false;
    double last_menu_interaction = 0;

    // How the window reaches the PC for a start; tests put their own here.
    std::function<std::vector<DiscoveredEmulator>()> emulator_scan;
    std::function<std::shared_ptr<TalmyrBot>(BotSettings)> bot_factory;

    // --- Created by setup_vars ---------------------------------------------
    std::string current_instance;                              // the shown account
    std::vector<std::pair<std::string, std::string>> lang_map;  // display name -> code, in offering order
    std::string adb_path_bluestacks, adb_path_memu, adb_path_ldplayer, adb_path_nox, adb_path_mumu,
        adb_path_gameloop, adb_path_other;

    BooleanVar rallies_var{true};
    StringVar rally_check_interval_var{"5"};
    BooleanVar presets_var{false};
    BooleanVar eggs_var{false};
    BooleanVar champion_var{false};
    BooleanVar map_search_var{false};
    BooleanVar map_search_gemini_var{false};
    StringVar map_search_rings_var{kDefaultRings};
    StringVar map_search_angles_var{kDefaultAngles};
    StringVar map_search_settle_delay_var{"3.0 Seconds"};
    StringVar map_search_swipes_var{"15"};
    BooleanVar daily_activity_var{false};
    BooleanVar daily_quests_var{false};
    BooleanVar daily_mail_var{false};
    BooleanVar daily_alliance_var{false};
    BooleanVar daily_tribute_var{false};
    BooleanVar daily_wheel_var{false};
    BooleanVar daily_patrol_var{false};
    NamedVars<BooleanVar> map_search_targets_vars;  // target key -> variable, 101 in fixed order
    StringVar stamina_refill_target_var{"100 Stamina"};
    StringVar bubble_var;
    StringVar bubble_lead_var{"6 Hours"};
    StringVar engine_var{"BlueStacks"};
    StringVar adb_var{"127.0.0.1:5555"};
    StringVar adb_mode_var{"Manual"};
    BooleanVar auto_off_var{false};
    StringVar auto_off_hours_var{"12.0"};
    BooleanVar auto_on_var{false};
    StringVar auto_on_hours_var{"2.0"};
    StringVar orientation_var{"Portrait"};
    StringVar adb_path_var;

    // A variable by its name, fixed ("rallies_var") or computed
    // ("monster_<id>_var", "monster_<m>_skip_lvl<n>_var",
    // "monster_<m>_power_lvl1_var", "monster_<m>_power_lvl2_var");
    // nullptr when there is none of that name and kind.
    BooleanVar* find_bool_var(std::string_view name);
    StringVar* find_string_var(std::string_view name);

    // The remembered adb path field of an engine name (exact), or nullptr.
    std::string* adb_path_field(std::string_view engine);

    // --- Operations ---------------------------------------------------------

    // Reads settings_path: the completed tree, or the fresh tree after printing
    // "Error loading settings: <why>" and where the unusable file was kept (a
    // copy, or the file renamed aside). A path that must not be written (a
    // link, a folder, a file that could not be kept aside) is left alone:
    // settings_path moves to config.json in per_user_settings_dir(), which is
    // read instead, or, when there is no other place, nothing is saved in this
    // run. Each case prints one line that says so.
    Json load_settings();

    // Creates lang_map, current_instance, the adb path fields and sets every
    // variable from the shown account's record; registers the observer of
    // adb_var. Once, after settings, t and the monster lists are set.
    void setup_vars();

    // Builds the shown account's 50-key record from the variables, files it in
    // `settings` with current_instance and language, and writes the file (to
    // the per-user data folder when settings_path cannot be written). Does
    // nothing while a switch of the shown account is in progress.
    void save_settings();

    // Makes `instance_name` the shown account: loads its record into the
    // variables, applies its ADB mode, follows the stored language, re-texts
    // the window and writes the file once. A name that is no account changes
    // nothing.
    void load_instance_settings(const std::string& instance_name, bool save_before = true);

    // The language menu's command: switches to the language of that display
    // name, saves and re-texts the window.
    void change_language(const std::string& new_lang_name);

    // Observer of adb_var: saves the settings.
    void on_adb_choice_change();

    // The ADB mode handler: disables the port field and engine menu for
    // "Auto-Search", enables them otherwise, logs the mode and saves.
    virtual void on_adb_mode_change(const std::string& choice);

    // Whether the shown account's bot runs.
    bool is_running() const;

    // The run of account `name`; an idle one when it has none (nothing is made).
    const AccountRun& run_of(const std::string& name) const;

    // --- Run state of the shown account (bot control) ----------------------
    void set_running(bool value);
    bool is_stopping() const;
    // Also stamps the stop request's time: now for true, 0 for false.
    void set_stopping(bool value);
    std::shared_ptr<TalmyrBot> bot() const;
    void set_bot(std::shared_ptr<TalmyrBot> bot);
    std::shared_ptr<BotThread> bot_thread() const;
    void set_bot_thread(std::shared_ptr<BotThread> thread);

    // The start button's command, 100 ms later: toggle_account for the shown account.
    ToggleOutcome _toggle_bot_logic(bool force_direct = false);
    // Stop, schedule or cancel, or start the bot of account `name` on its own
    // run record; a forced call (a due auto-on start) never schedules. The
    // bot is built from the settings the variables hold, which must be that
    // account's (it is the shown one). Reports its own errors after the claim
    // of the account; the start button shows only the shown account's run.
    // By value: most calls pass current_instance itself.
    ToggleOutcome toggle_account(std::string name, bool force_direct);

    // One run of the one-second tick without arming the next: the auto-on
    // pass, the supervision of every known account and the two countdown
    // labels. A failing step is reported and the others still run.
    void run_tick();
    void auto_on_pass(const std::vector<std::string>& names);
    void supervise_accounts(const std::vector<std::string>& names);
    // One account's stop completion or end by itself.
    void supervise_account(const std::string& name);
    void update_countdown_labels();
    // The start button's look chosen again for the shown account.
    void redraw_start_btn();

    // The account names of the settings, in list order.
    std::vector<std::string> account_names() const;
    // The emulator addresses that accounts other than `account` (the shown
    // one when not named) hold: those running, stopping or with a worker
    // thread still alive.
    std::set<std::string> addresses_in_use() const { return addresses_in_use(current_instance); }
    std::set<std::string> addresses_in_use(const std::string& account) const;
    // The same with the thread's liveness and the bot's device serial asked
    // of `thread_alive` and `bot_serial` (none: no thread, no serial).
    using AccountQuery = std::function<bool(const std::string&)>;
    using SerialQuery = std::function<std::optional<std::string>(const std::string&)>;
    std::set<std::string> addresses_in_use(const std::string& account, const AccountQuery& thread_alive,
                                           const SerialQuery& bot_serial) const;
    // An account's worker thread is alive; its bot's device serial.
    bool bot_thread_alive(const std::string& name) const;
    std::optional<std::string> bot_serial(const std::string& name) const;
    // The Auto-Search step of a start of `account`: the address, or nothing
    // when the start ends here (no emulator, or every one used by another
    // running account; the look and the flag are already set back).
    std::optional<std::string> auto_search_address(const std::string& account);
    // The 39 settings as the variables hold them now, with `adb_serial` and
    // the log callback of `account` (the shown one when not named). Throws
    // when a text that only a damaged record can hold cannot be converted.
    BotSettings collect_bot_settings(const std::string& account, const std::string& adb_serial,
                                     const std::string& bubble_mode, int lead_hours);
    BotSettings collect_bot_settings(const std::string& adb_serial, const std::string& bubble_mode, int lead_hours);

    // The wall-clock time in epoch seconds.
    virtual double now() const;
    // An error of a handler that the window survives: standard error.
    virtual void report_error(const std::string& what);
    // The function a new bot of account `name` logs through: "[name] " in
    // front; callable from any thread.
    virtual std::function<void(const std::string&)> account_log_callback(const std::string& name);

    // True from the moment a switch names the new account until its values are loaded.
    bool switching_instance() const { return switching_; }

    // The display name of the current language in lang_map ("English (English)"
    // when no entry has the code).
    std::string current_language_display_name() const;

    // Sets lang and t from a code, by the rule "its table, else English".
    void set_language(const Json& code);

    // Writes the whole tree to settings_path; on failure to config.json in
    // persistent_dir(), which then becomes settings_path. Returns whether a write
    // succeeded. A failure is one line in the log (failures in a row, one
    // line); a tree too large for a settings file is not written
    // anywhere, and the file keeps its content. Writes nothing when the read
    // refused every path (saves_refused()).
    bool write_settings();

    // True when load_settings found no path it may write.
    bool saves_refused() const { return saves_refused_; }

    // --- Window hooks (no-ops without a window) ----------------------------
    virtual void refresh_ui() {}
    virtual void log(const std::string& message) {}

    // Puts the shown text of bubble_var into the current language.
    void retext_bubble_var();

protected:
    // The restart-delay entry's text, or nullopt when the entry does not exist.
    virtual std::optional<std::string> restart_entry_text() const { return std::nullopt; }
    virtual void set_restart_entry_text(const std::string& text) {}
    // Gives the Start/Stop button that look; false when there is no button.
    virtual bool set_start_btn_look(const ButtonLook& look) { return false; }
    virtual void set_save_lbl_text(const std::string& text) {}
    virtual void show_lang_combo_value(const std::string& display_name) {}
    virtual void set_adb_controls_enabled(bool enabled) {}
    virtual void set_reset_timer_text(const std::string& text) {}
    virtual void set_bubble_timer_text(const std::string& text) {}
    virtual void populate_instances_list() {}
    // One line on standard output.
    virtual void print_line(const std::string& line);
    // The writable data folder (the per-user folder when the program folder is
    // not writable); empty when there is none to offer.
    virtual std::string persistent_dir() { return {}; }
    // The per-user data folder, created; empty when there is none to offer.
    virtual std::string per_user_settings_dir() { return {}; }

private:
    class RecordReader;
    // Gives the start button a look when `name` is the shown account.
    void show_look_of(const std::string& name, const ButtonLook& look);
    Json build_instance_data();
    void report_save_failure(const std::string& line);
    void load_record_into_vars(const Json& record);
    // The variables that setup and switch fill by the same rules.
    void load_shared_rows(const RecordReader& rec);

    NamedVars<BooleanVar> monster_bool_vars_;
    NamedVars<StringVar> monster_string_vars_;
    bool switching_ = false;
    bool saves_refused_ = false;
    bool save_failure_told_ = false;  // since the last save that succeeded
};

}  // namespace talmyr

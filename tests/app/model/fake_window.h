// A window stand-in for the window object's Qt-free state: it records what
// the settings store and the bot control ask of the widgets, and its clock is
// driven by the test.
#pragma once

#include "app/model/app_core.h"
#include "app/shell/translations.h"
#include "settings/settings_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talmyr::testing {

// Answers AppCore's widget calls from plain fields, so the window logic runs without a display. A
// setter keeps the last value, appends to a list or counts the call, and the test reads those
// fields afterwards. write_config puts the settings file in place first, then start() loads it and
// sets up the variables that later calls rely on. Time stands still until a test moves clock_now.
class FakeWindow : public AppCore {
public:
    explicit FakeWindow(const std::filesystem::path& settings_file) : AppCore(TRANSLATIONS) {
        settings_path = settings_file.string();
    }

    // Reads the file and sets up the variables as the window's construction does.
    void start() {
        settings = load_settings();
        // A file without a language key gives "en"; the contains() check comes first so that a
        // missing key is not looked up.
        set_language(settings.contains("language") ? settings["language"] : Json("en"));
        setup_vars();
    }

    // A reference into the settings in memory: an edit reaches the disk only with the next write.
    Json& record(const std::string& name) { return settings["instances"][name]; }
    // Parses the file afresh on each call, so it shows what was saved and not what is in memory.
    Json file() const { return Json::parse(read_file(settings_path)); }

    void refresh_ui() override {
        ++refreshes;
        if (redraw_on_refresh) redraw_start_btn();
    }
    // Bots log from their own threads.
    void log(const std::string& message) override {
        std::lock_guard lock(log_mutex_);
        logs.push_back(message);
    }
    // Returns a copy made under the lock, so the caller can walk the lines while bots go on
    // logging.
    std::vector<std::string> log_lines() const {
        std::lock_guard lock(log_mutex_);
        return logs;
    }

    std::optional<std::string> restart_entry_text() const override { return restart_entry; }
    void set_restart_entry_text(const std::string& text) override {
        // Without the entry widget the text is dropped; writing must not make the widget appear.
        if (restart_entry) restart_entry = text;
    }
    bool set_start_btn_look(const ButtonLook& look) override {
        // A missing button records nothing, so button_writes counts accepted looks only.
        if (!has_start_btn) return false;
        button = look;
        ++button_writes;
        return true;
    }
    void set_save_lbl_text(const std::string& text) override { save_lbl = text; }
    void show_lang_combo_value(const std::string& name) override { lang_combo = name; }
    void set_adb_controls_enabled(bool enabled) override { adb_controls_enabled = enabled; }
    void print_line(const std::string& line) override { printed.push_back(line); }
    std::string persistent_dir() override { return persistent; }
    std::string per_user_settings_dir() override { return per_user; }
    void set_reset_timer_text(const std::string& text) override { reset_label = text; }
    void set_bubble_timer_text(const std::string& text) override { bubble_label = text; }
    void populate_instances_list() override { ++list_repaints; }
    void report_error(const std::string& what) override { errors.push_back(what); }
    double now() const override { return clock_now; }

    int refreshes = 0, button_writes = 0, list_repaints = 0;
    bool redraw_on_refresh = false;
    double clock_now = 1'800'000'000.0;
    // The tests also reach logs directly, past the mutex, so clear it only while no bot thread can
    // log.
    std::vector<std::string> logs, printed, errors;
    std::optional<std::string> restart_entry = std::string();  // the entry exists
    bool has_start_btn = true;
    std::optional<ButtonLook> button;
    std::string save_lbl, lang_combo, persistent, per_user, reset_label, bubble_label;
    std::optional<bool> adb_controls_enabled;

private:
    mutable std::mutex log_mutex_;
};

// A settings file with these accounts (name, record text) and language.
inline void write_config(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& accounts,
                         const std::string& current = "", const std::string& language = "en") {
    Json tree = Json::object();
    tree["language"] = language;
    // With no current name the first account is the shown one, so accounts must not be empty then.
    tree["current_instance"] = current.empty() ? accounts.front().first : current;
    tree["instances"] = Json::object();
    for (const auto& [name, record] : accounts) tree["instances"][name] = Json::parse(record);
    std::string error;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(write_settings_file((dir / "config.json").string(), tree, &error)) << error;
}

}  // namespace talmyr::testing

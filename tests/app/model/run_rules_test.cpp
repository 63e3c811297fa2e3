// The window's bot control without a display: the conversions of the shown
// account's texts into bot settings, the Auto-Search choice, the countdowns,
// the start button's looks, the tick's supervision, the log channel, and the
// start logic and auto-on schedule on a window stand-in with a driven clock.
#include "app/model/log_channel.h"
#include "app/model/run_rules.h"

#include "support/bot_harness.h"
#include "fake_window.h"
#include "support/recording_host_control.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <thread>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

// Checks the rules behind bot start, stop and scheduling, first as plain functions over tables of
// cases, then through _toggle_bot_logic() and run_tick() on ControlWindow. The window's
// bot_factory notes each BotSettings in built and returns a real bot that is already asked to
// stop. Tests fill runs by hand, move clock_now, call run_tick() and then read the log lines, the
// button look and the saved file. Where a live thread is needed, Latch holds it, and it has to be
// released before that thread is waited for.
const TextTable& table(const char* code) { return *find_table(TRANSLATIONS, code); }

// A body that holds its thread until released.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and never set back, so one Latch serves one release.
    bool open = false;
    // The flag is set under the mutex, so a waiting thread cannot miss the change between testing
    // open and going to sleep.
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    // The returned function keeps a pointer to this Latch, so the Latch must outlive the thread
    // that runs it.
    std::function<void()> body() {
        return [this] {
            std::unique_lock lock(m);
            // The predicate covers wake-ups without a cause, and also a release() that came before
            // the thread got here: open is already true and the wait ends at once.
            cv.wait(lock, [this] { return open; });
        };
    }
};

// A window stand-in whose starts build real bots that never touch a device:
// each bot has its stop request before its thread begins, so start() ends at
// once with "Bot stopped immediately.".
class ControlWindow : public FakeWindow {
public:
    // The factory keeps a pointer to this window and reads host and templates when it is called.
    // Both members are initialised before the constructor body runs.
    explicit ControlWindow(const std::filesystem::path& file) : FakeWindow(file) {
        bot_factory = [this](BotSettings s) {
            // Noted before the error below and before s is moved away, so built also counts a
            // start whose factory call then fails.
            built.push_back(s);
            if (factory_error) throw std::runtime_error(*factory_error);
            auto b = std::make_shared<TalmyrBot>(std::move(s),
                                                 test_services(system_clock(), host, templates.path()));
            // Bots from this factory report a stop request from the start. Tests that check
            // whether a stop was requested therefore build their bot by hand.
            b->request_stop();
            return b;
        };
    }
    // Waits for every recorded thread to end.
    void wait_threads() {
        for (auto& [n, run] : runs) {
            // Accounts without a thread are skipped. A timeout fails the test and leaves this
            // method, so the remaining threads are then not waited for.
            if (run.bot_thread) { ASSERT_TRUE(run.bot_thread->wait(std::chrono::seconds(30))) << n; }
        }
    }
    std::string last_log() const {
        // Works on the copy from log_lines(), as bots may still be logging; with no lines the
        // result is an empty string.
        auto lines = log_lines();
        return lines.empty() ? std::string() : lines.back();
    }
    // Counts the lines that contain the text anywhere, so "[Instance 1]" alone counts every line
    // logged under that account's name.
    int count_if_log(const std::string& text) const {
        auto lines = log_lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // The repaint is counted before the error is thrown, so list_repaints includes failed
    // attempts.
    void populate_instances_list() override {
        FakeWindow::populate_instances_list();
        if (repaint_error) throw std::runtime_error("the list is gone");
    }
    bool repaint_error = false;

    // In the order of the factory calls, across all accounts of the window.
    std::vector<BotSettings> built;
    // When set, the factory throws this text instead of building a bot.
    std::optional<std::string> factory_error;
    std::shared_ptr<RecordingHostControl> host = std::make_shared<RecordingHostControl>();
    TempDir templates{"talmyr_ctl_templates"};
};

}  // namespace

// --- Conversions ---------------------------------------------------------------------

TEST(BotSettingsFromTexts, ConversionTables) {
    // Holding the function in the row lets one loop check several conversions that share a
    // signature.
    struct IntRow { std::function<int(std::string_view)> f; const char* what; std::string text; int expected; };
    // Text that cannot be used gives 5 for the interval, 100 for stamina and 15 for swipes and the
    // restart delay. "13 Minutes" becomes 180 because it contains "3 Minutes", while "2 Minutes"
    // matches no menu text and falls to its digits, 2. " 1 Minute" misses the exact label because
    // of its blank, so it gives 1 and not 60.
    const IntRow ints[] = {
        {interval_setting, "old menu text", "1 Minute", 60},
        {interval_setting, "old menu text", "25 Seconds", 25},
        {interval_setting, "old menu text", "45 Seconds", 45},
        {interval_setting, "old menu text", "5 Seconds", 5},
        {interval_setting, "holds 3 Minutes", "3 Minutes", 180},
        {interval_setting, "holds 3 Minutes anywhere", "13 Minutes", 180},
        {interval_setting, "digits of an unknown text", "2 Minutes", 2},
        {interval_setting, "zero is raised to one", "0", 1},
        {interval_setting, "digits joined", "12abc3", 123},
        {interval_setting, "leading zeros", "007", 7},
        {interval_setting, "no digits", "", 5},
        {interval_setting, "no digits", "abc", 5},
        {interval_setting, "untrimmed: not the menu text", " 1 Minute", 1},
        {interval_setting, "beyond the int range", "99999999999", 5},
        {stamina_from_text, "menu label", "500 Stamina", 500},
        {stamina_from_text, "menu label", "1000 Stamina", 1000},
        {stamina_from_text, "menu label", "100 Stamina", 100},
        {stamina_from_text, "empty", "", 100},
        {stamina_from_text, "not the whole label", "500", 100},
        {stamina_from_text, "case counts", "500 stamina", 100},
        {swipes_setting, "digits", "20", 20},
        {swipes_setting, "a trailing blank", "20 ", 15},
        {swipes_setting, "a sign", "-5", 15},
        {swipes_setting, "empty", "", 15},
        {swipes_setting, "beyond the int range", "99999999999", 15},
        {restart_delay_setting, "empty", "", 15},
        {restart_delay_setting, "blanks around", " 20 ", 20},
        {restart_delay_setting, "negative, no range check", "-5", -5},
        {restart_delay_setting, "a sign", "+7", 7},
        {restart_delay_setting, "a fraction", "2.5", 15},
        {restart_delay_setting, "letters", "abc", 15},
        {restart_delay_setting, "beyond the int range", "99999999999", 15},
        {lead_hours_setting, "menu text", "12 Hours", 12},
        {lead_hours_setting, "menu text", "2 Hours", 2},
        {lead_hours_setting, "a stored odd value", "4 Hours", 4},
    };
    // The text is quoted in the message so that leading and trailing blanks can be seen.
    for (const auto& r : ints) EXPECT_EQ(r.f(r.text), r.expected) << r.what << ": '" << r.text << "'";

    struct FloatRow { std::function<double(std::string_view)> f; const char* what; std::string text; double expected; };
    // Exact comparison works here because 1.5, 2.5 and the whole numbers have exact double values.
    // "inf" can be read as a number but is refused as not finite, so it gives the default of 2
    // hours.
    const FloatRow floats[] = {
        {auto_off_hours_setting, "empty", "", 2.0},
        {auto_off_hours_setting, "a fraction", "1.5", 1.5},
        {auto_off_hours_setting, "letters", "abc", 2.0},
        {auto_off_hours_setting, "blanks around", " 3 ", 3.0},
        {auto_off_hours_setting, "an exponent", "1e1", 10.0},
        {auto_off_hours_setting, "not finite", "inf", 2.0},
        {settle_delay_setting, "stored form", "3.0 Seconds", 3.0},
        {settle_delay_setting, "stored form", "2.5 Seconds", 2.5},
        {settle_delay_setting, "a bare number", "4", 4.0},
    };
    for (const auto& r : floats) EXPECT_EQ(r.f(r.text), r.expected) << r.what << ": '" << r.text << "'";

    // Only a damaged record holds these; the start is abandoned.
    for (const char* text : {"", "abc Seconds", "inf Seconds"}) EXPECT_THROW(settle_delay_setting(text), std::invalid_argument) << text;
    // Lead hours must be a whole number in front of the word: "2.5 Hours" is refused here,
    // although the settle delay accepts "2.5 Seconds".
    for (const char* text : {"", "Hours", "2.5 Hours", "99999999999 Hours"})
        EXPECT_THROW(lead_hours_setting(text), std::invalid_argument) << text;

    // Blanks are trimmed and case is folded, but an unknown word passes through as it is. "Square"
    // becomes "square", and the choice of a fallback is left to the bot.
    const std::pair<const char*, const char*> orientations[] = {
        {"Landscape", "landscape"}, {" Portrait ", "portrait"}, {"PORTRAIT", "portrait"}, {"Square", "square"}};
    for (const auto& [text, expected] : orientations) EXPECT_EQ(orientation_setting(text), expected) << text;
}

// A label picked in one language must still give its mode after the window has changed to another,
// so the lookup goes through all language tables.
TEST(BotSettingsFromTexts, BubbleModeFromTheLabelOfAnyLanguage) {
    const std::pair<const char*, const char*> keys[] = {
        {"bubble_none", "None"}, {"bubble_always", "Always"}, {"bubble_weekend", "KE+SvS"}};
    // Runs over the real tables, so a language added later is covered without a change here.
    for (const auto& language : TRANSLATIONS)
        for (const auto& [key, mode] : keys)
            EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, strict_text(language.texts, key)), mode)
                << language.code << " " << key;
    // A text that is no label in any table falls back to "None", as does an empty one.
    EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, "Weekend"), "None");
    EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, ""), "None");
}

TEST(BotSettingsFromWindow, EverySettingFromTheVariablesAsTheyStandNow) {
    TempDir dir;
    // Some values are stored as numbers and some as strings, such as auto_off_hours "8.5" and
    // map_search_swipes 9. Both forms must arrive in BotSettings as numbers.
    write_config(dir, {{"Farm", R"({"adb_engine": "MEmu", "adb_path_memu": "/opt/memu/adb", "rally_check_interval": 25,
                                   "enable_rallies": false, "enable_daily_activity": true, "patrol_keep": true,
                                   "map_search_swipes": 9, "map_search_settle_delay": 2.5, "auto_off": true,
                                   "auto_off_hours": "8.5", "orientation": "Landscape", "restart_delay": "30",
                                   "stamina_refill_target": 1000, "bubble_lead_hours": 12,
                                   "monster_filters": {"pan": false, "boss_2": false},
                                   "monster_filters_skip_lvl3": {"ymir": true},
                                   "monster_filters_power_lvl1": {"golem": "25M"}})"}});
    ControlWindow w(dir / "config.json");
    // Has to come before load_instance_settings(), which needs the loaded settings and the
    // variables.
    w.start();
    w.restart_entry = " 30 ";
    w.load_instance_settings("Farm", false);
    // Edits in the window after the load count; the record is not read.
    w.eggs_var.set(true);
    // A German label while the window's language is English. The mode given to
    // collect_bot_settings() below is already converted, so the label plays no part in that call.
    w.bubble_var.set(strict_text(table("de"), "bubble_weekend"));

    // Serial, bubble mode and lead hours are arguments because the start settles them first:
    // Auto-Search may pick another address, and a bad lead time must end the start before a scan.
    BotSettings s = w.collect_bot_settings("127.0.0.1:21503", "KE+SvS", 12);
    EXPECT_EQ(s.adb_serial, "127.0.0.1:21503");
    EXPECT_FALSE(s.enable_rallies);
    EXPECT_TRUE(s.enable_eggs);
    EXPECT_TRUE(s.enable_daily_activity);
    EXPECT_TRUE(s.patrol_keep);
    // Absent from the record above, so false is the default of the variable.
    EXPECT_FALSE(s.claim_daily_mail);
    EXPECT_EQ(s.rally_check_interval, 25);
    EXPECT_EQ(s.stamina_refill_target, 1000);
    EXPECT_EQ(s.map_search_swipes, 9);
    EXPECT_EQ(s.map_search_settle_delay, 2.5);
    EXPECT_EQ(s.map_search_targets.size(), 101u);
    // Stays a target although the record skips level 3 of ymir in the monster filters: the two
    // settings are kept apart.
    EXPECT_TRUE(s.map_search_targets.at("ymir_lvl3"));
    EXPECT_EQ(s.bubble_lead_hours, 12);
    EXPECT_TRUE(s.enable_auto_off);
    EXPECT_EQ(s.auto_off_hours, 8.5);
    EXPECT_EQ(s.orientation, "landscape");
    EXPECT_EQ(s.restart_delay_min, 30);
    EXPECT_EQ(s.adb_path, "/opt/memu/adb");

    // 12 event monsters and 23 bosses.
    ASSERT_EQ(s.monster_filters.size(), 35u);
    // The map keeps the order in which the monsters were added, event monsters first. A map sorted
    // by key would begin with a boss id.
    EXPECT_EQ(s.monster_filters.begin()->first, "cerberus");
    EXPECT_EQ(std::prev(s.monster_filters.end())->first, "boss_23");
    EXPECT_FALSE(s.monster_filters.at("pan"));
    EXPECT_FALSE(s.monster_filters.at("boss_2"));
    EXPECT_TRUE(s.monster_filters.at("boss_3"));
    for (int n = 1; n <= 8; ++n) {
        const FlagMap* m = s.skip_map_for_level(n);
        // Ten and not twelve: viking and garuda have no level variables, so their keys must be
        // absent and not merely false.
        ASSERT_EQ(m->size(), 10u) << n;
        EXPECT_EQ(m->count("viking"), 0u);
        EXPECT_EQ(m->count("garuda"), 0u);
        // The record sets only level 3, so a map filed under the wrong level fails for two values
        // of n.
        EXPECT_EQ(m->at("ymir"), n == 3) << n;
    }
    // The power maps cover the same ten monsters as the skip maps, though the record names only
    // golem.
    EXPECT_EQ(s.monster_filters_power_lvl1.size(), 10u);
    EXPECT_EQ(s.monster_filters_power_lvl2.size(), 10u);
    EXPECT_EQ(s.monster_filters_power_lvl1.at("golem"), "25M");

    // The log callback names the account it was made for, whatever is shown later.
    w.logs.clear();
    s.log_callback("abc");
    // The account name comes from the callback itself; the bot passes the bare text.
    EXPECT_EQ(w.last_log(), "[Farm] abc");

    // Missing entry widget: the restart delay falls back to 15.
    w.restart_entry.reset();
    EXPECT_EQ(w.collect_bot_settings("x", "None", 6).restart_delay_min, 15);
}

TEST(BotSettingsFromWindow, AnUnknownOrientationBecomesPortraitInTheBotWithAWarning) {
    TempDir templates("talmyr_orient");
    LogSink sink;
    BotSettings s;
    // Gives "square", trimmed and in lower case, which is the spelling the warning below must
    // show.
    s.orientation = orientation_setting(" Square ");
    s.log_callback = sink.callback();
    TalmyrBot bot(s, test_services(system_clock(), std::make_shared<RecordingHostControl>(), templates.path()));
    // The constructor settles the folder, so the fallback can be read without starting the bot.
    EXPECT_EQ(bot.templates_folder, "portrait");
    EXPECT_TRUE(sink.has("Unknown orientation 'square'")) << sink.dump();
}

// --- Auto-Search ----------------------------------------------------------------------

TEST(AutoSearch, NumberInTheAccountName) {
    // The first run of digits counts, read as a decimal number, so "007" is 7. "Account 0" gives 0
    // and not an empty result, which means the device choice has to deal with zero itself. A
    // number beyond the long long range counts as no number.
    const std::pair<const char*, std::optional<long long>> rows[] = {
        {"Account 2", 2}, {"Farm 12 b3", 12}, {"Main", std::nullopt}, {"007", 7},
        {"Account 0", 0}, {"x99999999999999999999", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, expected] : rows) EXPECT_EQ(first_number_in_name(name), expected) << name;
}

TEST(AutoSearch, DeviceChoiceTable) {
    // Numbers the emulators from 1 in scan order, the same count that an account name refers to.
    auto emulators = [](std::vector<std::string> addresses) {
        std::vector<DiscoveredEmulator> scan;
        int n = 0;
        for (auto& a : addresses) scan.push_back({"Emu_" + std::to_string(++n), "MEmu Play", a, "online"});
        return scan;
    };
    const auto three = emulators({"127.0.0.1:5555", "127.0.0.1:5565", "127.0.0.1:5575"});
    // Twelve are needed to tell the whole number 12 from its first digit: "Farm 12 b3" must give
    // index 11, not 0.
    std::vector<std::string> twelve_addresses;
    for (int i = 0; i < 12; ++i) twelve_addresses.push_back("127.0.0.1:" + std::to_string(6000 + i));
    const auto twelve = emulators(twelve_addresses);
    struct Row {
        const char* why;
        std::vector<DiscoveredEmulator> scan;
        std::set<std::string> in_use;
        const char* name;
        // Zero-based, so "Account 2" gives 1. It is empty only when the scan found nothing.
        std::optional<size_t> index;
        // An index is given even when this is set; the caller must look at the flag before it uses
        // the index.
        bool all_in_use;
    } rows[] = {
        {"the N-th emulator", three, {}, "Account 2", 1, false},
        {"N-th in use: first free", three, {"127.0.0.1:5565"}, "Account 2", 0, false},
        {"first free is not the first", three, {"127.0.0.1:5555", "127.0.0.1:5565"}, "Account 2", 2, false},
        {"N beyond the count", three, {}, "Account 5", 0, false},
        {"N zero", three, {}, "Account 0", 0, false},
        {"no digits", three, {}, "Main", 0, false},
        {"first run of digits", twelve, {}, "Farm 12 b3", 11, false},
        {"all in use: N-th anyway", three, {"127.0.0.1:5555", "127.0.0.1:5565", "127.0.0.1:5575"}, "Account 2", 1, true},
        {"all in use, N beyond", three, {"127.0.0.1:5555", "127.0.0.1:5565", "127.0.0.1:5575"}, "Account 7", 0, true},
        {"scanned address with blanks", emulators({" 127.0.0.1:5555 ", "127.0.0.1:5565"}), {"127.0.0.1:5555"}, "Main", 1, false},
        {"a number too long", three, {}, "Account 99999999999999999999", 0, false},
        {"no emulator", {}, {}, "Account 1", std::nullopt, false},
    };
    for (const auto& r : rows) {
        // With the first two emulators in use, "Account 2" asks for index 1, finds it taken and
        // gets index 2, the first free one. With nothing in use, "Account 5" is beyond the three
        // found and gets index 0. Scanned addresses are trimmed before they are compared, so
        // blanks do not make a used emulator look free.
        DeviceChoice c = choose_device(r.scan, r.in_use, r.name);
        EXPECT_EQ(c.index, r.index) << r.why;
        EXPECT_EQ(c.all_in_use, r.all_in_use) << r.why;
    }
}

TEST(AutoSearch, WhatAnotherAccountOccupies) {
    struct Row {
        const char* why;
        // In order: running, stopping, thread alive, the bot's serial if there is a bot, and the
        // address in the record.
        AccountDeviceUse use;
        std::optional<std::string> expected;
    } rows[] = {
        {"running bot: its serial, trimmed", {true, false, true, " 127.0.0.1:1 ", "127.0.0.1:9"}, "127.0.0.1:1"},
        {"running without bot: the record", {true, false, false, std::nullopt, " 127.0.0.1:2 "}, "127.0.0.1:2"},
        {"running without bot, empty record", {true, false, false, std::nullopt, ""}, std::nullopt},
        {"stopped: nothing", {false, false, false, "127.0.0.1:3", "127.0.0.1:3"}, std::nullopt},
        {"stop pending: kept", {false, true, true, "127.0.0.1:4", ""}, "127.0.0.1:4"},
        {"old thread still alive: kept", {false, false, true, "127.0.0.1:5", ""}, "127.0.0.1:5"},
    };
    // One of the three flags is enough to hold an address. With all three false nothing is held,
    // even when a serial and a record address are there. The bot's serial wins over the record,
    // because it is the address the bot works with.
    for (const auto& r : rows) EXPECT_EQ(occupied_address(r.use), r.expected) << r.why;
}

TEST(AutoSearch, ThroughTheStart) {
    const std::vector<DiscoveredEmulator> three = {{"A", "MEmu Play", "127.0.0.1:5555", "online"},
                                                   {"B", "MEmu Play", "127.0.0.1:5565", "online"},
                                                   {"C", "MEmu Play", "127.0.0.1:5575", "online"}};
    struct Row {
        const char* why;
        // A function and not a list, so that one row can throw in the middle of the start.
        std::function<std::vector<DiscoveredEmulator>()> scan;
        bool other_running;
        std::vector<std::string> lines;
        std::optional<std::string> serial;  // of the bot built; nothing: no bot
    } rows[] = {
        {"N-th emulator",
         [&] { return three; },
         false,
         {"🔍 Auto-Search Mode active. Scanning for running emulators/instances...",
          "✅ Auto-Search connected to active instance: B (127.0.0.1:5565)"},
         "127.0.0.1:5565"},
        {"N-th held by a running account (its record, with blanks)",
         [&] { return three; },
         true,
         {"🔍 Auto-Search Mode active. Scanning for running emulators/instances...",
          "✅ Auto-Search connected to active instance: A (127.0.0.1:5555)"},
         "127.0.0.1:5555"},
        {"nothing found",
         [] { return std::vector<DiscoveredEmulator>(); },
         false,
         {"🔍 Auto-Search Mode active. Scanning for running emulators/instances...",
          "❌ Auto-Search failed: No running emulators detected. Please make sure your emulator is open, or switch ADB "
          "Mode to Manual."},
         std::nullopt},
        {"the scan fails: the entry's address",
         []() -> std::vector<DiscoveredEmulator> { throw std::runtime_error("probe pool broke"); },
         false,
         {"🔍 Auto-Search Mode active. Scanning for running emulators/instances...",
          "⚠️ Error during auto-search scan: probe pool broke. Falling back to default entry port."},
         "127.0.0.1:7000"},
    };
    for (const auto& r : rows) {
        TempDir dir;
        // "Other" has the second emulator's address with blanks around it, and "Idle" has the
        // third one's. Only accounts that run may block an emulator, so "Idle" must not matter.
        write_config(dir, {{"Account 2", R"({"adb_mode": "Auto-Search", "adb_port": "127.0.0.1:7000"})"},
                           {"Other", R"({"adb_port": " 127.0.0.1:5565 "})"},
                           {"Idle", R"({"adb_port": "127.0.0.1:5575"})"}});
        ControlWindow w(dir / "config.json");
        w.start();
        w.load_instance_settings("Account 2", false);
        w.emulator_scan = r.scan;
        // Running without a bot object, so the address held has to come from the record and be
        // trimmed.
        if (r.other_running) w.runs["Other"].running = true;
        w.runs["Idle"].running = false;
        // Drops what loading the account logged, so that the comparison begins with the start's
        // first line.
        w.logs.clear();
        // Made after the setup, so only writes caused by the start are counted.
        WriteCounter writes(dir / "config.json");
        w._toggle_bot_logic();
        // The window's own lines; the new bot's follow.
        auto lines = w.log_lines();
        // Cuts off the bot's lines. Taking the smaller size keeps resize() from filling a short
        // log with empty lines.
        lines.resize(std::min(lines.size(), r.lines.size()));
        EXPECT_EQ(lines, r.lines) << r.why;
        if (r.serial) {
            ASSERT_EQ(w.built.size(), 1u) << r.why;
            EXPECT_EQ(w.built[0].adb_serial, *r.serial) << r.why;
            EXPECT_TRUE(w.is_running());
            // A prefix test: rfind() with position 0 can match only at the start of the line.
            bool chose = r.lines.back().rfind("✅", 0) == 0;
            // After a failed scan this is the address that stood in the entry before; after a
            // choice it is the chosen one.
            EXPECT_EQ(w.adb_var.get(), *r.serial) << r.why;
            EXPECT_EQ(writes.count() > 0, chose) << r.why;  // only a choice saves
            if (chose) {
                EXPECT_EQ(w.file()["instances"]["Account 2"]["adb_port"], *r.serial);
            }
        } else {
            EXPECT_TRUE(w.built.empty());
            EXPECT_FALSE(w.is_running());
            // Finding no emulator has a look of its own, with the two greens of the idle look
            // swapped.
            EXPECT_EQ(w.button, no_emulator_look(table("en"))) << r.why;
            EXPECT_EQ(w.adb_var.get(), "127.0.0.1:7000");
            EXPECT_EQ(writes.count(), 0);
            EXPECT_FALSE(w.bot());
        }
        // The threads must end before the window and its temporary directories go out of scope.
        w.wait_threads();
    }
}

TEST(AutoSearch, EveryEmulatorUsedByAnotherAccountRefusesTheStart) {
    TempDir dir;
    write_config(dir, {{"Account 2", R"({"adb_mode": "Auto-Search", "adb_port": "127.0.0.1:7000"})"},
                       {"Other", R"({"adb_port": " 127.0.0.1:5565 "})"},
                       {"Third", R"({"adb_port": "127.0.0.1:5555"})"}});
    ControlWindow w(dir / "config.json");
    w.start();
    w.load_instance_settings("Account 2", false);
    // Both emulators found are held by running accounts, one of them through an address with
    // blanks.
    w.emulator_scan = [] {
        return std::vector<DiscoveredEmulator>{{"A", "MEmu Play", "127.0.0.1:5555", "online"},
                                               {"B", "MEmu Play", "127.0.0.1:5565", "online"}};
    };
    w.runs["Other"].running = true;
    w.runs["Third"].running = true;
    w.logs.clear();
    WriteCounter writes(dir / "config.json");
    // choose_device() would still name an index here with all_in_use set, so the refusal is made
    // by the start logic.
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::no_emulator);
    // The message names each emulator found with its address, in scan order.
    EXPECT_EQ(w.log_lines(), (std::vector<std::string>{
                                 "🔍 Auto-Search Mode active. Scanning for running emulators/instances...",
                                 "❌ Auto-Search: every running emulator is already used by another running account: A "
                                 "(127.0.0.1:5555), B (127.0.0.1:5565). Start another emulator, or stop the account that "
                                 "uses one.",
                             }));
    EXPECT_TRUE(w.built.empty()) << "no second bot on an emulator another bot drives";
    EXPECT_FALSE(w.bot());
    EXPECT_FALSE(w.is_running());
    // The idle look, unlike the look after an empty scan: emulators exist, they are only taken.
    EXPECT_EQ(w.button, idle_look(table("en")));
    EXPECT_EQ(w.adb_var.get(), "127.0.0.1:7000");
    EXPECT_EQ(writes.count(), 0) << "nothing saved";
    // The refusal must not touch the runs of the accounts that hold the emulators.
    EXPECT_TRUE(w.runs["Other"].running);
    EXPECT_TRUE(w.runs["Third"].running);
    w.wait_threads();
}

TEST(AutoSearch, AddressesHeldByOtherAccounts) {
    TempDir dir;
    write_config(dir, {{"Shown", R"({"adb_port": "127.0.0.1:5000"})"},
                       {"Bot", R"({"adb_port": "127.0.0.1:9999"})"},
                       {"Record", R"({"adb_port": " 127.0.0.1:5002 "})"},
                       {"Empty", R"({"adb_port": ""})"},
                       {"Stopped", R"({"adb_port": "127.0.0.1:5004"})"},
                       {"Stopping", R"({"adb_port": ""})"},
                       {"Alive", R"({"adb_port": "127.0.0.1:5006"})"}});
    ControlWindow w(dir / "config.json");
    w.start();
    // These bots are never started; only their serial matters.
    auto make_bot = [&](const std::string& serial) {
        BotSettings s;
        s.adb_serial = serial;
        return std::make_shared<TalmyrBot>(s, test_services(system_clock(), w.host, w.templates.path()));
    };
    Latch latch;
    // "Stopping" and "Alive" are left out because their running flag must stay false: each holds
    // its address for another reason.
    for (const auto& [name, running] : std::map<std::string, bool>{
             {"Shown", true}, {"Bot", true}, {"Record", true}, {"Empty", true}, {"Stopped", false}})
        w.runs[name].running = running;
    // Differs from the address in this account's record, so the expected set shows that the serial
    // is the one used.
    w.runs["Bot"].bot = make_bot(" 127.0.0.1:5001");
    w.runs["Shown"].bot = make_bot("127.0.0.1:5000");
    w.runs["Stopping"].stopping = true;
    w.runs["Stopping"].bot = make_bot("127.0.0.1:5005");
    w.runs["Alive"].bot = make_bot("127.0.0.1:5006");
    // Neither running nor stopping, only a thread that has not ended yet.
    w.runs["Alive"].bot_thread = BotThread::start(latch.body());
    // Missing are the shown account, which may reuse its own emulator, "Empty", which has no
    // address, and "Stopped", which holds nothing.
    EXPECT_EQ(w.addresses_in_use(),
              (std::set<std::string>{"127.0.0.1:5001", "127.0.0.1:5002", "127.0.0.1:5005", "127.0.0.1:5006"}));
    latch.release();
    ASSERT_TRUE(w.runs["Alive"].bot_thread->wait(std::chrono::seconds(10)));
    // The bot object is still recorded; the end of its thread is what frees the address.
    EXPECT_FALSE(w.addresses_in_use().contains("127.0.0.1:5006"));
}

// --- Countdowns ---------------------------------------------------------------------------

TEST(Countdowns, Formats) {
    // Fractions are cut, not rounded: 3725.9 is 1 hour, 2 minutes and 5 whole seconds. Hours go on
    // past 24 and take a third digit at 100. Negative values and NaN show zeros.
    const std::pair<double, const char*> hms[] = {
        {3725.9, "01:02:05"}, {360000, "100:00:00"}, {30 * 3600 + 0.5, "30:00:00"}, {10799.2, "02:59:59"},
        {0.4, "00:00:00"}, {-5, "00:00:00"}, {NAN, "00:00:00"}};
    for (const auto& [seconds, text] : hms) EXPECT_EQ(hms_countdown(seconds), text) << seconds;
    EXPECT_EQ(cancel_timer_text(3725.9), "CANCEL TIMER (01:02:05)");

    const double now = 1'800'000'000.0;
    const TextTable& en = table("en");
    // One moment goes through both labels. 2 days, 5 hours and 7.5 minutes is 53:07:30 for the
    // reset, as 2 * 24 + 5 = 53, and "2d 05:07" for the bubble, which has no seconds. The day part
    // begins at exactly 86400 seconds; one second less is 23:59. With less than one whole second
    // left, both show dashes, as they do for no time at all.
    struct Row { std::optional<double> at; const char* reset; const char* bubble; } rows[] = {
        {now + 7 * 3600 + 5 * 60 + 9.4, "⏳ Daily Reset in: 07:05:09", "🛡️ Bubble Renewal in: 07:05"},
        {now + 2 * 86400 + 5 * 3600 + 7.5 * 60, "⏳ Daily Reset in: 53:07:30", "🛡️ Bubble Renewal in: 2d 05:07"},
        {now + 23 * 3600 + 59.9 * 60, "⏳ Daily Reset in: 23:59:54", "🛡️ Bubble Renewal in: 23:59"},
        {now + 86400, "⏳ Daily Reset in: 24:00:00", "🛡️ Bubble Renewal in: 1d 00:00"},
        {now + 86399, "⏳ Daily Reset in: 23:59:59", "🛡️ Bubble Renewal in: 23:59"},
        {now + 0.9, "⏳ Daily Reset in: --:--:--", "🛡️ Bubble Renewal in: --:--"},
        {now - 10, "⏳ Daily Reset in: --:--:--", "🛡️ Bubble Renewal in: --:--"},
        {0.0, "⏳ Daily Reset in: --:--:--", "🛡️ Bubble Renewal in: --:--"},
        {std::nullopt, "⏳ Daily Reset in: --:--:--", "🛡️ Bubble Renewal in: --:--"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(reset_label_text(en, r.at, now), r.reset);
        EXPECT_EQ(bubble_label_text(en, r.at, now), r.bubble);
    }
    EXPECT_EQ(reset_label_idle_text(table("de")), "⏳ " + strict_text(table("de"), "reset_timer") + " --:--:--");
    // The idle bubble text has three groups of dashes, while bubble_label_text() without a time
    // has two, so the two functions are not interchangeable.
    EXPECT_EQ(bubble_label_idle_text(en), "🛡️ Bubble Renewal in: --:--:--");
}

TEST(AutoOn, HoursOfASchedule) {
    const double now = 1'800'000'000.0;
    // Zero and small negative values are kept, which makes a schedule due at once. "1e12" and
    // "-1e9" are finite numbers but too far from now, so they give the default of two hours, just
    // as unreadable text does.
    const std::pair<const char*, double> rows[] = {
        {"3", 3.0}, {"", 2.0}, {"abc", 2.0}, {" 1.5 ", 1.5}, {"-1", -1.0}, {"0", 0.0},
        {"1e3", 1000.0}, {"inf", 2.0}, {"nan", 2.0}, {"1e12", 2.0}, {"-1e9", 2.0}};
    for (const auto& [text, hours] : rows) EXPECT_EQ(auto_on_hours_setting(text, now), hours) << text;
}

// --- Start button -----------------------------------------------------------------------------

TEST(StartButton, LooksInEveryLanguage) {
    for (const auto& language : TRANSLATIONS) {
        const TextTable& t = language.texts;
        // The strings are the button text and two colours; the last field says whether it can be
        // pressed.
        EXPECT_EQ(idle_look(t), (ButtonLook{strict_text(t, "start_bot"), "#27AE60", "#2ECC71", true}));
        EXPECT_EQ(running_look(t), (ButtonLook{strict_text(t, "stop_bot"), "#C0392B", "#E74C3C", true}));
        // Not translated: the same English text is expected for every table.
        EXPECT_EQ(redraw_look(t, ShownState{true, false, false, std::nullopt}, 0).text, "Stopping...") << language.code;
    }
    // The one look here that disables the button, so a second press cannot reach a stop that is
    // under way.
    EXPECT_EQ(stopping_look(), (ButtonLook{"Stopping...", "#D35400", "#E67E22", false}));
    EXPECT_EQ(scheduled_look(), (ButtonLook{"CANCEL", "#C0392B", "#E74C3C", true}));
    // The text and the enabled state are those of the idle look in English; only the two colours
    // change places.
    EXPECT_EQ(no_emulator_look(table("en")), (ButtonLook{"START BOT", "#2ECC71", "#27AE60", true}));
    // The last field is empty and not true: a countdown look says nothing about whether the button
    // is enabled.
    EXPECT_EQ(countdown_look(3725.9), (ButtonLook{"CANCEL TIMER (01:02:05)", "#C0392B", "#E74C3C", std::nullopt}));
}

TEST(StartButton, RedrawPriority) {
    const double now = 1000;
    const TextTable& en = table("en");
    // The state holds stopping, running, schedule active and schedule time, in that order.
    // Stopping comes first, then a schedule still ahead, then running, then idle. A schedule that
    // is past or has no time is ignored, and the button shows what remains. The third field of the
    // look is empty in each row, so a redraw names only one colour.
    struct Row { const char* why; ShownState s; ButtonLook look; } rows[] = {
        {"stopping wins over a schedule", {true, false, true, now + 50}, {"Stopping...", "#D35400", std::nullopt, false}},
        {"schedule pending", {false, false, true, now + 3725.9}, {"CANCEL TIMER (01:02:05)", "#C0392B", std::nullopt, true}},
        {"schedule past its time", {false, false, true, now - 1}, {"START BOT", "#27AE60", std::nullopt, true}},
        {"schedule without a time", {false, false, true, std::nullopt}, {"START BOT", "#27AE60", std::nullopt, true}},
        {"schedule wins over running", {false, true, true, now + 60}, {"CANCEL TIMER (00:01:00)", "#C0392B", std::nullopt, true}},
        {"running", {false, true, false, std::nullopt}, {"STOP BOT", "#C0392B", std::nullopt, true}},
        {"idle", {}, {"START BOT", "#27AE60", std::nullopt, true}},
    };
    for (const auto& r : rows) EXPECT_EQ(redraw_look(en, r.s, now), r.look) << r.why;
}

// --- Supervision --------------------------------------------------------------------------------

TEST(Supervision, TickTable) {
    const double now = 1000;
    // The account's fields are stopping, running, has a thread, thread alive, has a bot, bot
    // running and the time of the stop request. The result's fields are stop complete, stop timed
    // out and ended by itself. A stop times out only after more than 4 seconds, and then it counts
    // as complete too, so that the account is released although its thread lives. A request time
    // of 0 means unset; taken as a real time it would lie 1000 seconds back and time out at once.
    struct Row { const char* why; SupervisedAccount a; Supervision s; } rows[] = {
        {"stop, thread ended", {true, false, true, false, true, false, now - 1}, {true, false, false}},
        {"stop, thread alive within the limit", {true, false, true, true, true, false, now - 3.9}, {false, false, false}},
        {"stop, exactly at the limit: pending", {true, false, true, true, true, false, now - 4.0}, {false, false, false}},
        {"stop, thread alive past the limit", {true, false, true, true, true, false, now - 4.1}, {true, true, false}},
        {"stop, no thread", {true, false, false, false, true, false, now - 1}, {true, false, false}},
        {"stop, no thread, past the limit: no warning", {true, false, false, false, true, false, now - 9}, {true, false, false}},
        {"stop without a recorded time never times out", {true, false, true, true, true, false, 0}, {false, false, false}},
        {"ended by itself", {false, true, true, false, true, false, 0}, {false, false, true}},
        {"ended with running still true: unnoticed", {false, true, true, false, true, true, 0}, {false, false, false}},
        {"live thread, bot not running: wait", {false, true, true, true, true, false, 0}, {false, false, false}},
        {"running flag without a bot", {false, true, false, false, false, false, 0}, {false, false, false}},
        {"idle", {}, {false, false, false}},
    };
    for (const auto& r : rows) {
        // Compared flag by flag, so a failure names the flag that is wrong.
        Supervision s = supervise(r.a, now);
        EXPECT_EQ(s.stop_complete, r.s.stop_complete) << r.why;
        EXPECT_EQ(s.stop_timed_out, r.s.stop_timed_out) << r.why;
        EXPECT_EQ(s.ended_by_itself, r.s.ended_by_itself) << r.why;
    }
}

// --- Log channel -----------------------------------------------------------------------------------

TEST(LogChannel, LinesFromManyThreadsArriveWholeInOrderOnTheUiThread) {
    // Has no lock: the channel must hand over lines on the UI thread only, which is this test's
    // thread.
    std::vector<std::string> box;
    std::atomic<int> wakes{0};
    std::atomic<bool> drain_wanted{false};
    LogChannel channel(
        std::this_thread::get_id(), [&](const std::vector<std::string>& lines) { box.insert(box.end(), lines.begin(), lines.end()); },
        [&] {
            // The wake callback can run on a worker thread, so it touches nothing but atomics. The
            // loop below does the draining.
            ++wakes;
            drain_wanted = true;
        });
    constexpr int kLines = 5000;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    // Worker numbers must stay single digits, because the check below reads one character of the
    // line.
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&channel, &done, w] {
            // The forty x's make a line long enough for mixed or cut text to show in the
            // comparison.
            for (int i = 0; i < kLines; ++i)
                channel.log("[Bot " + std::to_string(w) + "] line " + std::to_string(i) + " " + std::string(40, 'x'));
            // Raised after the worker's last line, so once it reads 2 no further line can come
            // from a worker.
            ++done;
        });
    // The UI thread logs too while the workers run, and drains when woken.
    int own = 0;
    // done is tested before waiting(): with both workers finished, an empty queue is final.
    while (own < 100 || done < 2 || channel.waiting() > 0) {
        if (own < 100) channel.log("[UI] " + std::to_string(own++));  // lets the waiting lines through first
        // The flag is cleared before the drain, so a wake that arrives during it is kept for the
        // next round.
        if (drain_wanted.exchange(false)) channel.drain();
        std::this_thread::yield();
    }
    for (auto& t : workers) t.join();
    channel.drain();
    // 2 * 5000 + 100 = 10100: nothing lost and nothing delivered twice.
    ASSERT_EQ(box.size(), static_cast<size_t>(2 * kLines + 100));
    // Order is checked for each source by itself, since the mix between threads depends on timing.
    int next[2] = {0, 0}, next_ui = 0;
    for (const auto& line : box) {
        if (line.rfind("[UI] ", 0) == 0) {
            EXPECT_EQ(line, "[UI] " + std::to_string(next_ui++));
            continue;
        }
        // In "[Bot 0]" the number is the character at index 5.
        int w = line[5] - '0';
        // Must hold before w is used as an index into next.
        ASSERT_TRUE(w == 0 || w == 1) << line;
        EXPECT_EQ(line, "[Bot " + std::to_string(w) + "] line " + std::to_string(next[w]++) + " " + std::string(40, 'x'));
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
    // One wake per batch, not per line.
    EXPECT_LT(wakes.load(), 2 * kLines);

    // From here on lines are dropped, whichever thread logs them, and a drain brings nothing more.
    channel.detach();
    std::thread late([&] { channel.log("after the window"); });
    late.join();
    channel.log("after the window, on the UI thread");
    channel.drain();
    EXPECT_EQ(box.size(), static_cast<size_t>(2 * kLines + 100));
}

// --- The start logic and the tick on the window stand-in ------------------------------------------------

namespace {

// Fixture with two accounts, of which "Instance 1" is shown. Tests start with an empty log and
// with no button writes counted.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The three hours here are what the schedule test counts down; "Instance 2" differs in its
        // port and in enable_eggs so that a mix-up of accounts shows.
        write_config(dir, {{"Instance 1", R"({"adb_port": "127.0.0.1:7001", "auto_on_hours": "3"})"},
                           {"Instance 2", R"({"adb_port": "127.0.0.1:7002", "enable_eggs": true})"}});
        w.start();
        // Switching accounts must redraw the button here, as several tests read the look after a
        // switch.
        w.redraw_on_refresh = true;
        w.load_instance_settings("Instance 1", false);
        // Loading the account may log and draw; both are wiped so that tests see only their own
        // effects.
        w.logs.clear();
        w.button_writes = 0;
    }
    // Declared before w, which takes its path from it; members are destroyed in reverse order, so
    // the window goes before its directory.
    TempDir dir;
    ControlWindow w{dir / "config.json"};
};

}  // namespace

TEST_F(ControlTest, StartThenABotThatEndsByItselfShowsStopped) {
    w._toggle_bot_logic();
    // The button follows the account's running flag, which stays set until a tick notices that the
    // thread has ended.
    EXPECT_EQ(w.button, running_look(table("en")));
    EXPECT_TRUE(w.is_running());
    EXPECT_FALSE(w.is_stopping());
    ASSERT_TRUE(w.bot());
    ASSERT_TRUE(w.bot_thread());
    ASSERT_EQ(w.built.size(), 1u);
    EXPECT_EQ(w.built[0].adb_serial, "127.0.0.1:7001");
    // Needed before the tick: while the thread lives, supervision waits and would report nothing.
    w.wait_threads();
    w.run_tick();
    EXPECT_EQ(w.last_log(), "[Instance 1] Bot thread terminated.");
    EXPECT_EQ(w.count_if_log("[Instance 1] Bot stopped immediately."), 1);
    EXPECT_FALSE(w.is_running());
    EXPECT_EQ(w.button, idle_look(table("en")));
    EXPECT_EQ(w.list_repaints, 1);
    // The stopped bot stays the account's bot until the next start.
    EXPECT_TRUE(w.bot());
    // The first tick cleared the running flag, so the end is not reported a second time.
    w.run_tick();
    EXPECT_EQ(w.list_repaints, 1);  // nothing new, no repaint
}

TEST_F(ControlTest, StopRequestThenCompletionByTheTickOrByTheTimeLimit) {
    Latch latch;
    // Built by hand, since a bot from the factory already has a stop request and could not show
    // that the press made one.
    w.runs["Instance 1"].running = true;
    w.runs["Instance 1"].bot = std::make_shared<TalmyrBot>(BotSettings{}, test_services(system_clock(), w.host, w.templates.path()));
    // The latch body does not look at the stop request, so this thread behaves like a bot that is
    // slow to end.
    w.runs["Instance 1"].bot_thread = BotThread::start(latch.body());
    w._toggle_bot_logic();
    EXPECT_EQ(w.button, stopping_look());
    EXPECT_FALSE(w.is_running());
    EXPECT_TRUE(w.is_stopping());
    // The 4-second limit counts from this moment.
    EXPECT_EQ(w.runs.at("Instance 1").stopping_start_time, w.clock_now);
    EXPECT_TRUE(w.runs["Instance 1"].bot->stop_requested());

    const double requested = w.clock_now;
    w.clock_now = requested + 4.0;
    w.run_tick();
    EXPECT_TRUE(w.is_stopping()) << "exactly at the limit the stop is still pending";
    EXPECT_EQ(w.button, stopping_look());
    // Just past the limit, which is enough because the comparison is strict.
    w.clock_now = requested + 4.1;
    w.run_tick();
    auto lines = w.log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The warning comes first, then the usual stop line: a forced reset runs through the same
    // completion as a normal stop.
    EXPECT_EQ(lines[lines.size() - 2], "[Instance 1] Warning: Bot thread took too long to terminate. Forcing GUI state reset.");
    EXPECT_EQ(lines.back(), "[Instance 1] Bot stopped successfully.");
    EXPECT_FALSE(w.is_stopping());
    // Back to 0, the value that means no stop is pending.
    EXPECT_EQ(w.runs.at("Instance 1").stopping_start_time, 0);
    EXPECT_EQ(w.button, idle_look(table("en")));

    // The old thread still runs: a press is refused and writes nothing.
    int writes = w.button_writes;
    // The forced reset freed the button but not the thread. A start now would put two threads on
    // one account, so the press is refused.
    w._toggle_bot_logic();
    EXPECT_EQ(w.last_log(), "Waiting for previous bot thread to finish...");
    EXPECT_EQ(w.button_writes, writes);
    EXPECT_FALSE(w.is_running());
    latch.release();
    // Waits for the real end of the thread, as release() only allows it.
    ASSERT_TRUE(w.runs["Instance 1"].bot_thread->wait(std::chrono::seconds(10)));

    // Now it starts; the next stop ends at the first tick after the thread's end.
    w._toggle_bot_logic();
    // Must hold, or the next press would be another start and not a stop.
    ASSERT_TRUE(w.is_running());
    w._toggle_bot_logic();
    w.wait_threads();
    // Well inside the limit; the stop completes because the thread has ended, so no second warning
    // appears.
    w.clock_now += 1;
    w.run_tick();
    EXPECT_EQ(w.last_log(), "[Instance 1] Bot stopped successfully.");
    EXPECT_EQ(w.count_if_log("Warning: Bot thread took too long"), 1);
}

TEST_F(ControlTest, DebounceAndAFailedStart) {
    // A press 0.3 seconds after a menu choice is dropped without a log line or a redraw; from 0.4
    // seconds on it counts.
    w.last_menu_interaction = w.clock_now - 0.3;
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::dropped);
    EXPECT_TRUE(w.log_lines().empty());
    EXPECT_EQ(w.button_writes, 0);
    w.last_menu_interaction = w.clock_now - 0.4;

    // Fails inside the factory, after the settings were collected. The start has to leave the
    // account idle, with no bot recorded, and report the reason once as an error and once in the
    // log.
    w.factory_error = "the templates could not be read";
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::failed);
    EXPECT_FALSE(w.is_running());
    EXPECT_FALSE(w.is_stopping());
    EXPECT_FALSE(w.bot());
    EXPECT_EQ(w.button, idle_look(table("en")));
    ASSERT_EQ(w.errors.size(), 1u);
    EXPECT_NE(w.errors[0].find("the templates could not be read"), std::string::npos);
    EXPECT_EQ(w.last_log(), "[Instance 1] ❌ The bot could not be started: the templates could not be read");

    // A lead-time text only a damaged record holds ends the start before any scan.
    w.factory_error.reset();
    w.adb_mode_var.set("Auto-Search");
    // Shows the order of steps: the flag would turn true if the scan ran before the lead time was
    // checked.
    bool scanned = false;
    w.emulator_scan = [&] {
        scanned = true;
        return std::vector<DiscoveredEmulator>();
    };
    // Holds no number, so lead_hours_setting() throws and the start ends as failed.
    w.bubble_lead_var.set("soon");
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::failed);
    EXPECT_FALSE(scanned);
    EXPECT_FALSE(w.is_running());
}

TEST_F(ControlTest, AutoOnScheduleCountdownAndCancel) {
    // With this ticked, a press plans a start and builds no bot.
    w.auto_on_var.set(true);
    WriteCounter writes(dir / "config.json");
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::scheduled);
    // The record's "3" hours, as 10800 seconds from now.
    const double planned = w.clock_now + 3 * 3600;
    // The expected clock time comes from the same helper the log uses, so the test does not depend
    // on the time zone.
    EXPECT_EQ(w.last_log(), "[Instance 1] ⏰ Auto-On Scheduled: Bot will start automatically in 3.0 hours (at " +
                                local_clock_text(planned) + ").");
    EXPECT_EQ(w.button, scheduled_look());
    EXPECT_EQ(w.runs["Instance 1"].auto_on_timer, planned);
    // Planning saves once, which puts the tick of auto_on into the file.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_TRUE(w.file()["instances"]["Instance 1"]["auto_on"].get<bool>());

    w.clock_now += 1;
    w.run_tick();
    // One second later 10799 seconds remain, shown as 02:59:59.
    EXPECT_EQ(w.button, countdown_look(3 * 3600 - 1));
    EXPECT_EQ(w.button->text, "CANCEL TIMER (02:59:59)");
    EXPECT_TRUE(w.built.empty());
    // A redraw (another account shown and back) keeps the countdown.
    w.load_instance_settings("Instance 2", false);
    EXPECT_EQ(w.button->text, "START BOT");
    w.load_instance_settings("Instance 1", false);
    EXPECT_EQ(w.button->text, "CANCEL TIMER (02:59:59)");

    // While a schedule is pending, a press cancels it and does not start the bot.
    EXPECT_EQ(w._toggle_bot_logic(), ToggleOutcome::schedule_cancelled);
    EXPECT_EQ(w.last_log(), "[Instance 1] ⏰ Auto-On scheduler canceled.");
    EXPECT_EQ(w.button, idle_look(table("en")));
    EXPECT_FALSE(w.runs["Instance 1"].auto_on_active);
    // Cancelling leaves the box ticked, which is why the press further down plans a new start.
    EXPECT_TRUE(w.auto_on_var.get());

    // An empty hours text: two hours.
    w.auto_on_hours_var.set("");
    w._toggle_bot_logic();
    EXPECT_NE(w.last_log().find("in 2.0 hours"), std::string::npos);
}

TEST_F(ControlTest, ADueStartForAnotherAccountStartsItAndShowsTheFormerAccountAgain) {
    w.runs["Instance 2"].auto_on_timer = w.clock_now + 5;
    w.runs["Instance 2"].auto_on_active = true;
    // Five seconds too early: nothing may start, and the shown account's button is left alone.
    w.run_tick();
    EXPECT_TRUE(w.built.empty());
    EXPECT_EQ(w.button_writes, 0) << "another account's countdown is not shown";

    // Lands exactly on the planned time, which already counts as due.
    w.clock_now += 5;
    w.run_tick();
    ASSERT_EQ(w.built.size(), 1u);
    EXPECT_EQ(w.built[0].adb_serial, "127.0.0.1:7002");
    EXPECT_TRUE(w.built[0].enable_eggs);
    // The first line of the log, so it was written before the start logic ran.
    EXPECT_EQ(w.log_lines().front(), "[Instance 2] ⏰ Auto-On Timer EXPIRED! Launching bot now...");
    // The start shows the other account for a while; the former one and its variables must be back
    // afterwards.
    EXPECT_EQ(w.current_instance, "Instance 1");
    EXPECT_EQ(w.adb_var.get(), "127.0.0.1:7001");
    EXPECT_TRUE(w.runs["Instance 2"].bot);
    EXPECT_TRUE(w.runs["Instance 2"].bot_thread);
    // bot() and is_running() speak of the shown account, so the other account's bot must be looked
    // up in runs.
    EXPECT_FALSE(w.bot());
    EXPECT_FALSE(w.is_running());
    EXPECT_EQ(w.button->text, "START BOT");
    EXPECT_GE(w.list_repaints, 1);
    EXPECT_FALSE(w.runs["Instance 2"].auto_on_active);
    // The tick after this can report the end only if the thread is already gone.
    w.wait_threads();
    w.run_tick();
    // Its bot logs under its own name; its end is noticed once.
    EXPECT_EQ(w.count_if_log("[Instance 2] Bot stopped immediately."), 1);
    EXPECT_EQ(w.count_if_log("[Instance 2] Bot thread terminated."), 1);
    EXPECT_FALSE(w.runs["Instance 2"].running);
}

TEST_F(ControlTest, ADueStartForAnotherAccountKeepsWhatWasTypedForTheShownOne) {
    // Typed into the restart-delay entry, which is written only with the next save.
    w.restart_entry = "25";
    w.runs["Instance 2"].auto_on_timer = w.clock_now - 1;
    w.runs["Instance 2"].auto_on_active = true;
    w.run_tick();
    ASSERT_EQ(w.built.size(), 1u);
    EXPECT_EQ(w.built[0].adb_serial, "127.0.0.1:7002");
    // Its record has no restart delay, so the default of 15 applies. A value of 25 would mean that
    // the entry's text had leaked into the other account.
    EXPECT_EQ(w.built[0].restart_delay_min, 15) << "the started account's own value";
    EXPECT_EQ(w.current_instance, "Instance 1");
    EXPECT_EQ(w.restart_entry, "25") << "the shown account's typed value is shown again";
    // The switch loads the other account into the same entry, so the typed text would be lost if
    // it were not saved first.
    EXPECT_EQ(w.file()["instances"]["Instance 1"]["restart_delay"], "25") << "and saved before the switch";
    // The started account is written too, with its own default and not the typed value.
    EXPECT_EQ(w.file()["instances"]["Instance 2"]["restart_delay"], "15");
    w.wait_threads();
    w.run_tick();
}

// A due start of an account that is not shown builds exactly the bot that a
// start of that account builds while it is shown, under its own name, and
// leaves the shown account's run, settings and button as they were.
TEST_F(ControlTest, ADueStartOfAnotherAccountBuildsItsOwnBotAndLeavesTheShownAccountAlone) {
    // These edits change only the settings in memory, so write_settings() below must run before
    // the file is copied.
    Json& other = w.record("Instance 2");
    other["restart_delay"] = "40";
    other["rally_check_interval"] = 9;
    other["bubble_mode"] = "Always";
    other["orientation"] = "Landscape";
    other["monster_filters"] = Json::object({{"viking", false}});
    other["auto_on"] = true;
    ASSERT_TRUE(w.write_settings());
    TempDir reference_dir;
    // Copied before the shown account runs or schedules anything, so the reference window starts
    // from the same record of "Instance 2".
    std::filesystem::copy_file(dir / "config.json", reference_dir / "config.json");

    // The shown account ran once (its ended bot stays its own) and has a
    // start of its own pending.
    ASSERT_EQ(w._toggle_bot_logic(), ToggleOutcome::started);
    w.wait_threads();
    // The tick clears the running flag of the ended bot; without it the next press would be a stop
    // and not a schedule.
    w.run_tick();
    w.auto_on_var.set(true);
    ASSERT_EQ(w._toggle_bot_logic(), ToggleOutcome::scheduled);
    // A copy and not a reference, so it keeps the state from before the due start for the
    // comparison below.
    const AccountRun shown = w.runs.at("Instance 1");
    ASSERT_TRUE(shown.bot && shown.bot_thread && shown.auto_on_active);
    const Json shown_record = w.file()["instances"]["Instance 1"];
    const Json other_record = w.file()["instances"]["Instance 2"];

    // Set in runs directly, as if the schedule had been made earlier and its time had passed one
    // second ago.
    w.runs["Instance 2"].auto_on_active = true;
    w.runs["Instance 2"].auto_on_timer = w.clock_now - 1;
    WriteCounter writes(dir / "config.json");
    w.run_tick();

    ControlWindow reference(reference_dir / "config.json");
    reference.start();
    // Here "Instance 2" is the shown account, so its settings come straight from the variables,
    // with no switch.
    reference.load_instance_settings("Instance 2", false);
    reference.clock_now = w.clock_now;
    // The record has auto_on set, so a plain press would only plan a start; passing true starts
    // the bot at once.
    ASSERT_EQ(reference._toggle_bot_logic(true), ToggleOutcome::started);
    // The shown account's first run and the due start; the second entry is the one to compare.
    ASSERT_EQ(w.built.size(), 2u);
    ASSERT_EQ(reference.built.size(), 1u);
    EXPECT_EQ(bot_settings_to_json(w.built[1]), bot_settings_to_json(reference.built[0]));
    EXPECT_EQ(w.built[1].restart_delay_min, 40);
    EXPECT_EQ(w.built[1].orientation, "landscape");
    // A callback cannot be compared as JSON, so it is called to see which account name it adds.
    w.built[1].log_callback("a line of its own");
    EXPECT_EQ(w.last_log(), "[Instance 2] a line of its own");
    const AccountRun& started = w.runs.at("Instance 2");
    EXPECT_FALSE(started.auto_on_active);
    ASSERT_TRUE(started.bot && started.bot_thread);
    EXPECT_EQ(started.bot->adb.serial, "127.0.0.1:7002");

    const AccountRun& after = w.runs.at("Instance 1");
    EXPECT_EQ(after.running, shown.running);
    EXPECT_EQ(after.stopping, shown.stopping);
    EXPECT_EQ(after.stopping_start_time, shown.stopping_start_time);
    EXPECT_EQ(after.auto_on_active, shown.auto_on_active);
    EXPECT_EQ(after.auto_on_timer, shown.auto_on_timer);
    // Compares pointers: the shown account must keep the very same bot and not an equal one.
    EXPECT_EQ(after.bot, shown.bot);
    EXPECT_EQ(after.bot_thread, shown.bot_thread);
    EXPECT_EQ(w.current_instance, "Instance 1");
    // The pending start of the shown account is still counted down, so the button holds its
    // countdown and not the other account's state.
    EXPECT_EQ(w.button->text, cancel_timer_text(shown.auto_on_timer - w.clock_now));
    EXPECT_EQ(w.reset_label, "⏳ Daily Reset in: --:--:--") << "the shown account's stopped bot has no reset time";
    // The shown account's save, the switch to the other account and back.
    EXPECT_EQ(writes.count(), 3);
    const Json file = w.file();
    EXPECT_EQ(file["current_instance"], "Instance 1");
    EXPECT_EQ(file["instances"]["Instance 1"], shown_record);
    // The due start may use the other account's record but must not change it.
    EXPECT_EQ(file["instances"]["Instance 2"], other_record);
    // The variables hold the shown account's settings again.
    w.save_settings();
    EXPECT_EQ(w.file()["instances"]["Instance 1"], shown_record);
    w.wait_threads();
    reference.wait_threads();
}

// The start logic acts on the run of the account it is given: a stop of an
// account that is not shown leaves the shown account's bot and button alone.
TEST_F(ControlTest, AStopOfAnAccountThatIsNotShownActsOnItsOwnRun) {
    Latch shown_latch, other_latch;
    // Both accounts get a live thread of their own, so a stop that reached the wrong run would
    // show in its flags.
    for (auto [name, latch] : {std::pair{"Instance 1", &shown_latch}, std::pair{"Instance 2", &other_latch}}) {
        AccountRun& run = w.runs[name];
        run.running = true;
        run.bot = std::make_shared<TalmyrBot>(BotSettings{}, test_services(system_clock(), w.host, w.templates.path()));
        run.bot_thread = BotThread::start(latch->body());
    }
    // Takes the account by name; the shown account stays the same.
    EXPECT_EQ(w.toggle_account("Instance 2", false), ToggleOutcome::stop_requested);
    const AccountRun& stopped = w.runs.at("Instance 2");
    EXPECT_FALSE(stopped.running);
    EXPECT_TRUE(stopped.stopping);
    EXPECT_EQ(stopped.stopping_start_time, w.clock_now);
    EXPECT_TRUE(stopped.bot->stop_requested());
    // The button belongs to the shown account, so stopping another one draws nothing.
    EXPECT_EQ(w.button_writes, 0);
    EXPECT_TRUE(w.is_running());
    EXPECT_FALSE(w.is_stopping());
    EXPECT_FALSE(w.bot()->stop_requested());
    // Only the other account's thread may end; the shown one's stays held until the end of the
    // test.
    other_latch.release();
    ASSERT_TRUE(stopped.bot_thread->wait(std::chrono::seconds(10)));
    w.clock_now += 1;
    w.run_tick();
    EXPECT_EQ(w.count_if_log("[Instance 2] Bot stopped successfully."), 1);
    EXPECT_EQ(w.count_if_log("[Instance 1]"), 0) << "the shown account's bot runs on";
    EXPECT_EQ(w.button_writes, 0);
    EXPECT_TRUE(w.is_running());
    // Needed before wait_threads(), which would otherwise run into its timeout on this thread.
    shown_latch.release();
    w.wait_threads();
}

// The Auto-Search step of a due start of another account chooses for the
// started account: by its name, with the shown account's emulator in use.
TEST(AutoSearch, ADueStartOfAnotherAccountChoosesForThatAccount) {
    // Both rows end at the second emulator by different ways. "Farm 2" asks for it by number.
    // "Farm 1" asks for the first, finds it held by the shown account's bot and takes the first
    // free one.
    const struct {
        const char* why;
        const char* started;
        bool shown_running;  // on the first emulator
        const char* expected;
    } rows[] = {
        {"the started account's number picks the emulator", "Farm 2", false, "127.0.0.1:5565"},
        {"the shown account's emulator is not free", "Farm 1", true, "127.0.0.1:5565"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        TempDir dir;
        // "Main" comes first, so write_config makes it the shown account.
        write_config(dir, {{"Main", R"({"adb_port": "127.0.0.1:5555"})"},
                           {r.started, R"({"adb_mode": "Auto-Search", "adb_port": "127.0.0.1:7000"})"}});
        ControlWindow w(dir / "config.json");
        w.start();
        w.emulator_scan = [] {
            return std::vector<DiscoveredEmulator>{{"E1", "MEmu Play", "127.0.0.1:5555", "online"},
                                                   {"E2", "MEmu Play", "127.0.0.1:5565", "online"},
                                                   {"E3", "MEmu Play", "127.0.0.1:5575", "online"}};
        };
        Latch latch;
        if (r.shown_running) {
            BotSettings s;
            // The bot's serial is what marks the first emulator as used.
            s.adb_serial = "127.0.0.1:5555";
            AccountRun& main = w.runs["Main"];
            main.running = true;
            main.bot = std::make_shared<TalmyrBot>(s, test_services(system_clock(), w.host, w.templates.path()));
            main.bot_thread = BotThread::start(latch.body());
        }
        w.runs[r.started].auto_on_active = true;
        w.runs[r.started].auto_on_timer = w.clock_now - 1;
        WriteCounter writes(dir / "config.json");
        w.run_tick();
        ASSERT_EQ(w.built.size(), 1u);
        EXPECT_EQ(w.built[0].adb_serial, r.expected);
        EXPECT_EQ(w.count_if_log(std::string("✅ Auto-Search connected to active instance: E2 (") + r.expected + ")"), 1);
        // The choice is saved with the started account; the shown one keeps its address.
        EXPECT_EQ(writes.count(), 4);
        const Json file = w.file();
        EXPECT_EQ(file["instances"][r.started]["adb_port"], r.expected);
        EXPECT_EQ(file["instances"]["Main"]["adb_port"], "127.0.0.1:5555");
        EXPECT_EQ(w.current_instance, "Main");
        // The chosen address passes through the same variable, so the shown account's own one has
        // to be put back.
        EXPECT_EQ(w.adb_var.get(), "127.0.0.1:5555");
        EXPECT_EQ(w.runs["Main"].running, r.shown_running);
        // In the row without a bot no thread waits on the latch, and the release has no effect.
        latch.release();
        w.wait_threads();
    }
}

TEST_F(ControlTest, ADueStartNeverStopsARunningBotAndARefusedOneSaysSo) {
    // Due for the shown account while it runs: the bot goes on.
    Latch latch;
    w.runs["Instance 1"].running = true;
    // Kept in a variable so that its stop request can be read after the tick.
    auto running = std::make_shared<TalmyrBot>(BotSettings{}, test_services(system_clock(), w.host, w.templates.path()));
    w.runs["Instance 1"].bot = running;
    w.runs["Instance 1"].bot_thread = BotThread::start(latch.body());
    w.runs["Instance 1"].auto_on_active = true;
    w.runs["Instance 1"].auto_on_timer = w.clock_now - 1;
    w.run_tick();
    // A plain press would stop a running bot; a due start must leave it running and only log that
    // it was not needed.
    EXPECT_FALSE(running->stop_requested());
    EXPECT_TRUE(w.is_running());
    EXPECT_EQ(w.last_log(), "[Instance 1] ⏰ Auto-On start not needed: the bot is already running.");

    // Due within 0.4 s of an engine choice: dropped, with a line.
    w.runs["Instance 1"].running = false;
    // Made active again for the next case; the time set above is still in the past.
    w.runs["Instance 1"].auto_on_active = true;
    w.last_menu_interaction = w.clock_now - 0.1;
    w.run_tick();
    EXPECT_FALSE(w.is_running());
    // The log says dropped and does not mention the thread, so the menu delay is checked before
    // the old thread.
    EXPECT_NE(w.last_log().find("[Instance 1] ⏰ Auto-On start dropped"), std::string::npos) << w.last_log();

    // Due while the previous thread lives.
    w.last_menu_interaction = 0;
    w.runs["Instance 1"].auto_on_active = true;
    w.run_tick();
    auto lines = w.log_lines();
    // Two lines: the start logic's own refusal, then the schedule's line that names the account.
    EXPECT_EQ(lines[lines.size() - 2], "Waiting for previous bot thread to finish...");
    EXPECT_EQ(lines.back(), "[Instance 1] ⏰ Auto-On start could not run: the previous bot thread is still running.");
    EXPECT_FALSE(w.is_running());
    latch.release();
    ASSERT_TRUE(w.runs["Instance 1"].bot_thread->wait(std::chrono::seconds(10)));

    // A schedule under a name that is no account is never looked at.
    w.runs["Gone"].auto_on_active = true;
    w.runs["Gone"].auto_on_timer = 0;
    w.run_tick();
    // Still set, which shows that the tick goes through the accounts and not through the entries
    // in runs.
    EXPECT_TRUE(w.runs["Gone"].auto_on_active);
    // Covers the whole test: none of the due starts above reached the factory.
    EXPECT_TRUE(w.built.empty());
}

TEST_F(ControlTest, TheLabelsFollowTheShownAccountsMostRecentBot) {
    w.run_tick();
    EXPECT_EQ(w.reset_label, "⏳ Daily Reset in: --:--:--");
    EXPECT_EQ(w.bubble_label, "🛡️ Bubble Renewal in: --:--");
    auto b = std::make_shared<TalmyrBot>(BotSettings{}, test_services(system_clock(), w.host, w.templates.path()));
    // The times are set on the bot by hand and use the same offsets as the countdown table, so the
    // texts can be compared with it.
    b->next_game_reset = w.clock_now + 7 * 3600 + 5 * 60 + 9.4;
    b->bubbles.next_bubble_renewal = w.clock_now + 2 * 86400 + 5 * 3600 + 7.5 * 60;
    // The running flag stays false: the labels need only a recorded bot, not a running one.
    w.runs["Instance 1"].bot = b;
    w.run_tick();
    EXPECT_EQ(w.reset_label, "⏳ Daily Reset in: 07:05:09");
    EXPECT_EQ(w.bubble_label, "🛡️ Bubble Renewal in: 2d 05:07");
    // This account has no bot, so the former account's time must give way to dashes.
    w.load_instance_settings("Instance 2", false);
    w.run_tick();
    EXPECT_EQ(w.reset_label, "⏳ Daily Reset in: --:--:--");
}

TEST_F(ControlTest, AFailingStepLeavesTheRestOfTheTickRunning) {
    // Two bots ended by themselves; repainting the list fails each time.
    for (const char* name : {"Instance 1", "Instance 2"}) {
        w.runs[name].running = true;
        // No thread is recorded. A bot that is not running and has no live thread counts as ended,
        // so one tick finds both.
        w.runs[name].bot = std::make_shared<TalmyrBot>(BotSettings{}, test_services(system_clock(), w.host, w.templates.path()));
    }
    w.repaint_error = true;
    // The failed repaint is reported through report_error() and must not leave the tick.
    EXPECT_NO_THROW(w.run_tick());
    // The second account is handled although the repaint for the first one failed.
    EXPECT_EQ(w.count_if_log("Bot thread terminated."), 2);
    // The flag is cleared even though the repaint failed, so the next tick does not report the
    // same end again.
    EXPECT_FALSE(w.runs["Instance 1"].running);
    EXPECT_FALSE(w.runs["Instance 2"].running);
    // One report for each failed repaint.
    EXPECT_EQ(w.errors.size(), 2u);
    // The labels are still written after both failures.
    EXPECT_EQ(w.reset_label, "⏳ Daily Reset in: --:--:--");
    w.repaint_error = false;
    EXPECT_NO_THROW(w.run_tick());
}

/*
 * Moves each account's settings between a JSON file, the in-memory tree `settings` and the UI
 * variables of the shown account. On startup `load_settings` yields the tree and `setup_vars`
 * fills the variables from one record; later a save rebuilds that record from the variables, files
 * it in the tree and writes the whole tree. Switching accounts runs the load direction again under
 * the `switching_` mark, which holds back the saves that changing variables would otherwise
 * trigger. `settings_path` is shared state too: a refused read or a failed write can move it to
 * another folder for the rest of the run.
 */
#include "app/model/app_core.h"

#include "core/utf8.h"
#include "settings/settings_file.h"
#include "app/model/window_texts.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace talmyr {

namespace {

// An account name in a log line: escaped and cut, so it can neither start a
// line of its own nor flood the log.
constexpr size_t kShownNameChars = 100;
// Longer cap for file paths and for the error texts shown beside them in console and log lines.
constexpr size_t kShownPathChars = 400;

// The variables that take a stored value as it is, with their record key and
// the value for a record without it (setup and switch read them alike).
struct FlagRow {
    // The name `find_bool_var` matches; it differs from the record key, as in "rallies_var" and
    // "enable_rallies".
    const char* name;
    BooleanVar AppCore::*var;
    const char* key;
    bool fallback;
};
// These rows drive lookup and loading only. `build_instance_data` writes the same keys by hand, so
// a new row also needs an assignment there or its value is lost at the next save.
const FlagRow kFlagRows[] = {
    {"rallies_var", &AppCore::rallies_var, "enable_rallies", true},
    {"presets_var", &AppCore::presets_var, "enable_presets", true},
    {"eggs_var", &AppCore::eggs_var, "enable_eggs", false},
    {"champion_var", &AppCore::champion_var, "enable_champion", false},
    {"map_search_var", &AppCore::map_search_var, "enable_map_search", false},
    {"map_search_gemini_var", &AppCore::map_search_gemini_var, "enable_map_search_gemini", false},
    {"daily_activity_var", &AppCore::daily_activity_var, "enable_daily_activity", false},
    {"daily_quests_var", &AppCore::daily_quests_var, "claim_daily_quests", false},
    {"daily_mail_var", &AppCore::daily_mail_var, "claim_daily_mail", false},
    {"daily_alliance_var", &AppCore::daily_alliance_var, "alliance_donation", false},
    {"daily_tribute_var", &AppCore::daily_tribute_var, "shrine_tribute", false},
    {"daily_wheel_var", &AppCore::daily_wheel_var, "wheel_fortune", false},
    {"daily_patrol_var", &AppCore::daily_patrol_var, "patrol_keep", false},
    {"auto_off_var", &AppCore::auto_off_var, "auto_off", false},
    {"auto_on_var", &AppCore::auto_on_var, "auto_on", false},
};

struct TextRow {
    const char* name;
    StringVar AppCore::*var;
    const char* key;  // nullptr: converted by its own rule, not read as it is
    const char* fallback;
};
// Rows with a null key are here only so that `find_string_var` can find them. Their values are set
// one by one in `load_shared_rows`, or separately in `setup_vars` and `load_record_into_vars`
// where the two convert differently.
const TextRow kTextRows[] = {
    {"map_search_rings_var", &AppCore::map_search_rings_var, "map_search_rings", kDefaultRings},
    {"map_search_angles_var", &AppCore::map_search_angles_var, "map_search_angles", kDefaultAngles},
    {"auto_off_hours_var", &AppCore::auto_off_hours_var, "auto_off_hours", "12.0"},
    {"auto_on_hours_var", &AppCore::auto_on_hours_var, "auto_on_hours", "2.0"},
    {"orientation_var", &AppCore::orientation_var, "orientation", "Portrait"},
    {"rally_check_interval_var", &AppCore::rally_check_interval_var, nullptr, nullptr},
    {"map_search_settle_delay_var", &AppCore::map_search_settle_delay_var, nullptr, nullptr},
    {"map_search_swipes_var", &AppCore::map_search_swipes_var, nullptr, nullptr},
    {"stamina_refill_target_var", &AppCore::stamina_refill_target_var, nullptr, nullptr},
    {"bubble_var", &AppCore::bubble_var, nullptr, nullptr},
    {"bubble_lead_var", &AppCore::bubble_lead_var, nullptr, nullptr},
    {"engine_var", &AppCore::engine_var, nullptr, nullptr},
    {"adb_var", &AppCore::adb_var, nullptr, nullptr},
    {"adb_mode_var", &AppCore::adb_mode_var, nullptr, nullptr},
    {"adb_path_var", &AppCore::adb_path_var, nullptr, nullptr},
};

// The names must match those of `engine_table()` in both directions: the constructor and the
// loaders dereference `adb_path_field(e.name)` without a check, and `build_instance_data` does the
// same with `find_engine` for each name here.
const std::pair<const char*, std::string AppCore::*> kPathFields[] = {
    {"BlueStacks", &AppCore::adb_path_bluestacks}, {"MEmu", &AppCore::adb_path_memu},
    {"LDPlayer", &AppCore::adb_path_ldplayer},     {"Nox", &AppCore::adb_path_nox},
    {"MuMu Player", &AppCore::adb_path_mumu},      {"GameLoop", &AppCore::adb_path_gameloop},
    {"Other", &AppCore::adb_path_other},
};

// `setup_vars` copies this list into `lang_map`, keeping its order. The codes are what gets stored
// as "language", so changing one orphans files already saved with it.
const std::pair<const char*, const char*> kLanguageNames[] = {
    {"English (English)", "en"}, {"Chinese (简体中文)", "zh"}, {"Hindi (हिन्दी)", "hi"},
    {"Arabic (العربية)", "ar"},  {"Japanese (日本語)", "ja"},  {"Spanish (Español)", "es"},
    {"Russian (Русский)", "ru"}, {"French (Français)", "fr"},  {"German (Deutsch)", "de"},
    {"Turkish (Türkçe)", "tr"},
};

// Read access to one stored record; a key that is missing or of the wrong
// JSON type gives the fallback of the place of use.
}  // namespace

// Defined outside the unnamed namespace because it is a nested class of AppCore, declared in the
// header. It keeps a reference to the record, so the record must outlive the reader; both callers
// hold a copy or a parameter for that long.
class AppCore::RecordReader {
public:
    explicit RecordReader(const Json& record) : r_(record) {}

    const Json& get(const std::string& key) const {
        // One shared null value, static so that the returned reference stays valid after the call.
        // A record that is not an object behaves like an empty one.
        static const Json missing;
        if (!r_.is_object()) return missing;
        auto it = r_.find(key);
        return it == r_.end() ? missing : *it;
    }
    bool has(const std::string& key) const { return r_.is_object() && r_.contains(key); }

    bool flag(const std::string& key, bool fallback) const {
        const Json& v = get(key);
        // No conversion from other types: a stored 1 or "true" gives the fallback, not true.
        return v.is_boolean() ? v.get<bool>() : fallback;
    }
    std::string text(const std::string& key, const std::string& fallback) const {
        return value_text(get(key), fallback);
    }
    // Reads one entry of a nested object, for example id "boss_1" in "monster_filters". The
    // fallback covers three cases: no such object, no such id, and a value that is not a boolean.
    bool map_flag(const std::string& key, const std::string& id, bool fallback) const {
        const Json& m = get(key);
        if (!m.is_object()) return fallback;
        auto it = m.find(id);
        return it != m.end() && it->is_boolean() ? it->get<bool>() : fallback;
    }
    std::string map_text(const std::string& key, const std::string& id, const std::string& fallback) const {
        const Json& m = get(key);
        if (!m.is_object()) return fallback;
        auto it = m.find(id);
        return it == m.end() ? fallback : value_text(*it, fallback);
    }

private:
    const Json& r_;
};

namespace {

// Builds the key under which a variable is created, loaded and saved: id "x" and level 3 give
// "monster_x_skip_lvl3_var". All three places must use this function, since a name that does not
// match is passed over silently or saved as its fallback.
std::string skip_var_name(const std::string& m, int level) {
    return "monster_" + m + "_skip_lvl" + std::to_string(level) + "_var";
}
std::string power_var_name(const std::string& m, int level) {
    return "monster_" + m + "_power_lvl" + std::to_string(level) + "_var";
}

// Clears the switch mark on every way out of a switch.
class SwitchMark {
public:
    explicit SwitchMark(bool& flag) : flag_(flag) { flag_ = true; }
    // Runs on an exception as well, so a failed switch does not leave saving disabled. It sets
    // false rather than the earlier value, so marks on the same flag must not be nested.
    ~SwitchMark() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

AppCore::AppCore(const Translations& translations)
    : event_monsters(event_monster_ids()), boss_monsters(boss_monster_ids()), translations(translations) {
    // Event monsters come first, then bosses; the filters are saved in this order.
    monsters = event_monsters;
    monsters.insert(monsters.end(), boss_monsters.begin(), boss_monsters.end());
    // `t` points into the translations, which is why they must outlive this object.
    t = &table_for(translations, lang);
    bubble_var.set(strict_text(*t, "bubble_none"));
    for (const auto& e : engine_table()) *adb_path_field(e.name) = e.default_path;
    // Matches the initial value of `engine_var`, "BlueStacks", so that engine and path agree
    // before any record is loaded.
    adb_path_var.set(adb_path_bluestacks);
}

BooleanVar* AppCore::find_bool_var(std::string_view name) {
    for (const auto& row : kFlagRows)
        if (name == row.name) return &(this->*row.var);
    // Monster variables exist only once `setup_vars` has run, so until then their names give
    // nullptr. The map search target variables are not looked up here.
    return monster_bool_vars_.find(name);
}

StringVar* AppCore::find_string_var(std::string_view name) {
    for (const auto& row : kTextRows)
        if (name == row.name) return &(this->*row.var);
    return monster_string_vars_.find(name);
}

std::string* AppCore::adb_path_field(std::string_view engine) {
    for (const auto& [n, member] : kPathFields)
        if (engine == n) return &(this->*member);
    return nullptr;
}

void AppCore::print_line(const std::string& line) {
    // Written by length, so a null character inside the line does not cut it short. The flush
    // makes the line appear at once even when output is buffered.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void AppCore::set_language(const Json& code) {
    lang = code;
    t = &table_for(translations, lang);
}

std::string AppCore::current_language_display_name() const {
    // Compares the JSON value itself, so a stored language that is not a text matches no entry and
    // gets the English name.
    for (const auto& [name, code] : lang_map)
        if (lang == code) return name;
    return "English (English)";
}

bool AppCore::is_running() const { return run_of(current_instance).running; }

namespace {

// The lines of a read that did not use the file: the error and where the file went.
void report_read(const SettingsReadResult& r, const std::function<void(const std::string&)>& print) {
    // Without an error there is nothing to tell. Otherwise at most one line about the file's fate
    // follows: a kept copy wins over a move, and a failed copy is mentioned only when neither
    // happened.
    if (!r.error) return;
    print("Error loading settings: " + *r.error);
    if (!r.kept_copy.empty()) print("The unreadable settings file was kept as " + printable_text(r.kept_copy, kShownPathChars));
    else if (!r.moved_to.empty()) print("The unreadable settings file was moved aside to " + printable_text(r.moved_to, kShownPathChars));
    else if (!r.copy_error.empty())
        print("Could not keep a copy of the unreadable settings file: " + printable_text(r.copy_error, kShownPathChars));
}

}  // namespace

// Tries `settings_path` first and the per-user config.json second, the latter only when the first
// path was refused. An ordinary read error does not lead to the second path, because the result
// then still carries settings to use.
Json AppCore::load_settings() {
    auto print = [this](const std::string& line) { print_line(line); };
    SettingsReadResult r = read_settings_file(settings_path, monsters, event_monsters);
    report_read(r, print);
    if (!r.path_refused) return r.settings;
    const std::string refused = printable_text(settings_path, kShownPathChars);
    std::string dir = per_user_settings_dir();
    std::string other = dir.empty() ? std::string() : utf8_path_join(dir, "config.json");
    // When the refused path is already the per-user one, a second read would meet the same
    // refusal, so control goes straight to refusing saves.
    if (!other.empty() && other != settings_path) {
        print_line("The settings file " + refused + " is left as it is; settings are read from and saved to " +
                   printable_text(other, kShownPathChars) + " instead.");
        settings_path = other;
        r = read_settings_file(settings_path, monsters, event_monsters);
        report_read(r, print);
        if (!r.path_refused) return r.settings;
    }
    // Reached when there is no other path or that one was refused too. From here on
    // `write_settings` returns false without touching a file, while the settings stay usable in
    // memory.
    saves_refused_ = true;
    print_line("The settings file " + printable_text(settings_path, kShownPathChars) +
               " is left as it is; settings changed in this run are not saved.");
    return r.settings;
}

void AppCore::setup_vars() {
    if (!settings.is_object()) settings = Json::object();
    Json name = settings.contains("current_instance") ? settings["current_instance"] : Json("Instance 1");
    // Without a usable account list, one account with an empty record is made, so every variable
    // below gets its fallback.
    if (!settings.contains("instances") || json_falsy(settings["instances"]) || !settings["instances"].is_object()) {
        settings["instances"] = Json::object();
        settings["instances"]["Instance 1"] = Json::object();
    }
    const Json& instances = settings["instances"];
    bool known = name.is_string() && instances.contains(name.get<std::string>());
    // A stored name that is no text or no existing account falls back to the first account in the
    // tree. The tree itself is corrected only at the next save.
    current_instance = known ? name.get<std::string>() : instances.begin().key();
    const Json record = instances[current_instance];
    RecordReader rec(record);

    lang_map.clear();
    for (const auto& [display, code] : kLanguageNames) lang_map.emplace_back(display, code);
    for (const auto& e : engine_table()) *adb_path_field(e.name) = rec.text(e.path_key, e.default_path);

    rally_check_interval_var.set(whole_number_text(rec.get("rally_check_interval"), "5"));
    // Variables must be created before `load_shared_rows` runs, because that function only sets
    // those it finds and skips the others without a message.
    for (const auto& key : map_search_target_keys(event_monsters, boss_monsters))
        map_search_targets_vars.emplace(key, default_target_value(key));
    for (const auto& id : monsters) monster_bool_vars_.emplace("monster_" + id + "_var", true);
    for (const auto& m : skip_monster_ids(event_monsters)) {
        for (int n = 1; n <= 8; ++n) monster_bool_vars_.emplace(skip_var_name(m, n), false);
        for (int n = 1; n <= 2; ++n) monster_string_vars_.emplace(power_var_name(m, n));
    }
    load_shared_rows(rec);
    // This and the rally interval stay out of `load_shared_rows` because setup and switch convert
    // them with different functions.
    bubble_lead_var.set(lead_hours_choice_text(rec.get("bubble_lead_hours")));

    // Setup takes engine and address from the result of `split_port`, whereas a switch puts both
    // stored texts into the variables as they are.
    PortAndEngine pe = split_port(rec.text("adb_port", "127.0.0.1:5555"), rec.text("adb_engine", "BlueStacks"));
    engine_var.set(pe.engine);
    adb_var.set(pe.address);
    // Registered after the first `set`, so that filling the variables does not already save a
    // half-loaded account. The count check keeps a repeated call from adding a second observer and
    // saving twice per change.
    if (adb_var.observer_count() == 0) adb_var.trace_add([this] { on_adb_choice_change(); });
    adb_mode_var.set(rec.text("adb_mode", "Manual"));
    const std::string* path = adb_path_field(engine_var.get());
    // An engine name without a path field shows the BlueStacks path.
    adb_path_var.set(path ? *path : adb_path_bluestacks);
}

// Fills the variables whose conversion is the same at setup and on a switch. It needs `t` for the
// bubble text and expects the monster and target variables to exist.
void AppCore::load_shared_rows(const RecordReader& rec) {
    for (const auto& row : kFlagRows) (this->*row.var).set(rec.flag(row.key, row.fallback));
    for (const auto& row : kTextRows)
        if (row.key) (this->*row.var).set(rec.text(row.key, row.fallback));
    map_search_settle_delay_var.set(settle_delay_text(rec.get("map_search_settle_delay")));
    map_search_swipes_var.set(whole_number_text(rec.get("map_search_swipes"), std::to_string(kDefaultSwipes)));
    for (const auto& [key, var] : map_search_targets_vars)
        var->set(rec.map_flag("map_search_targets", key, default_target_value(key)));
    stamina_refill_target_var.set(stamina_text(rec.get("stamina_refill_target")));
    bubble_var.set(bubble_text(*t, rec.get("bubble_mode")));
    // A monster without a stored entry counts as enabled, while the skip levels below default to
    // false and the power texts to empty.
    for (const auto& id : monsters)
        if (BooleanVar* v = monster_bool_vars_.find("monster_" + id + "_var"))
            v->set(rec.map_flag("monster_filters", id, true));
    for (const auto& m : skip_monster_ids(event_monsters)) {
        for (int n = 1; n <= 8; ++n)
            if (BooleanVar* v = monster_bool_vars_.find(skip_var_name(m, n)))
                v->set(rec.map_flag("monster_filters_skip_lvl" + std::to_string(n), m, false));
        for (int n = 1; n <= 2; ++n)
            if (StringVar* v = monster_string_vars_.find(power_var_name(m, n)))
                v->set(rec.map_text("monster_filters_power_lvl" + std::to_string(n), m, ""));
    }
}

// Not a pure read: it also updates the remembered path of the selected engine and may cancel a
// pending automatic start. Each save therefore has these effects, even when the write itself then
// fails.
Json AppCore::build_instance_data() {
    const std::string engine = engine_var.get();
    const std::string path_text = adb_path_var.get();
    // Must come before the loop over `kPathFields` below, which saves the fields; otherwise a path
    // just typed would be stored with its previous value. An engine name without a field leaves
    // the text only in "custom_adb_path".
    if (std::string* field = adb_path_field(engine)) *field = path_text;

    double settle = settle_delay_from_text(map_search_settle_delay_var.get());
    std::string bubble_mode = bubble_mode_from_text(translations, bubble_var.get());
    long long lead = bubble_lead_var.get().empty() ? 6 : lead_hours_from_text(bubble_lead_var.get());

    if (!auto_on_var.get()) {
        // `find` rather than `[]`, so that saving creates no run record for an account that has
        // none.
        auto it = runs.find(current_instance);
        if (it != runs.end() && it->second.auto_on_active) {
            it->second.auto_on_active = false;
            log("[" + printable_text(current_instance, kShownNameChars) + "] ⏰ Auto-On scheduler canceled due to checkbox disabled.");
            // A running bot keeps its own button look; only an idle account goes back to the start
            // look.
            if (!is_running()) set_start_btn_look({strict_text(*t, "start_bot"), "#2ECC71", "#27AE60", true});
        }
    }
    // Without a restart entry, as in an object without widgets, the record gets "15", the same
    // fallback that a switch uses.
    std::string restart = restart_entry_text().value_or("15");

    auto bool_or = [this](const std::string& name, bool fallback) {
        BooleanVar* v = monster_bool_vars_.find(name);
        return v ? v->get() : fallback;
    };
    auto text_or = [this](const std::string& name) {
        StringVar* v = monster_string_vars_.find(name);
        return v ? v->get() : std::string();
    };
    Json filters = Json::object();
    for (const auto& id : monsters) filters[id] = bool_or("monster_" + id + "_var", true);
    const auto skip_ids = skip_monster_ids(event_monsters);
    Json skips[8];
    Json powers[2];
    for (auto& s : skips) s = Json::object();
    for (auto& p : powers) p = Json::object();
    for (const auto& m : skip_ids) {
        // Levels count from 1 and the arrays from 0: level 8 fills skips[7], which is later stored
        // under "monster_filters_skip_lvl8".
        for (int n = 1; n <= 8; ++n) skips[n - 1][m] = bool_or(skip_var_name(m, n), false);
        for (int n = 1; n <= 2; ++n) powers[n - 1][m] = text_or(power_var_name(m, n));
    }
    Json targets = Json::object();
    for (const auto& [key, var] : map_search_targets_vars) targets[key] = var->get();

    Json r = Json::object();
    r["adb_mode"] = adb_mode_var.get();
    r["adb_engine"] = engine;
    r["adb_port"] = adb_var.get();
    r["restart_delay"] = restart;
    r["enable_rallies"] = rallies_var.get();
    r["rally_check_interval"] = rally_check_interval_from_text(rally_check_interval_var.get());
    r["stamina_refill_target"] = stamina_from_text(stamina_refill_target_var.get());
    r["enable_presets"] = presets_var.get();
    r["enable_eggs"] = eggs_var.get();
    r["enable_champion"] = champion_var.get();
    r["enable_map_search"] = map_search_var.get();
    r["enable_map_search_gemini"] = map_search_gemini_var.get();
    r["map_search_rings"] = map_search_rings_var.get();
    r["map_search_angles"] = map_search_angles_var.get();
    r["map_search_settle_delay"] = settle;
    r["map_search_swipes"] = swipes_from_text(map_search_swipes_var.get());
    r["map_search_targets"] = targets;
    r["enable_daily_activity"] = daily_activity_var.get();
    r["claim_daily_quests"] = daily_quests_var.get();
    r["claim_daily_mail"] = daily_mail_var.get();
    r["alliance_donation"] = daily_alliance_var.get();
    r["shrine_tribute"] = daily_tribute_var.get();
    r["wheel_fortune"] = daily_wheel_var.get();
    r["patrol_keep"] = daily_patrol_var.get();
    r["bubble_mode"] = bubble_mode;
    r["bubble_lead_hours"] = lead;
    r["monster_filters"] = filters;
    for (int n = 1; n <= 8; ++n) r["monster_filters_skip_lvl" + std::to_string(n)] = skips[n - 1];
    for (int n = 1; n <= 2; ++n) r["monster_filters_power_lvl" + std::to_string(n)] = powers[n - 1];
    r["auto_off"] = auto_off_var.get();
    r["auto_off_hours"] = auto_off_hours_var.get();
    r["auto_on"] = auto_on_var.get();
    r["auto_on_hours"] = auto_on_hours_var.get();
    r["orientation"] = orientation_var.get();
    for (const auto& [engine_name, member] : kPathFields) r[find_engine(engine_name)->path_key] = this->*member;
    r["custom_adb_path"] = path_text;
    return r;
}

void AppCore::save_settings() {
    // During a switch `current_instance` already names the new account while some variables still
    // hold the old one's values. A save at that point would overwrite the new account's record
    // with a mixture.
    if (switching_) return;
    Json record = build_instance_data();
    if (!settings.is_object()) settings = Json::object();
    // Repairs a tree of the wrong shape before filing, so a save works even when `setup_vars` has
    // not put the tree in order.
    if (!settings.contains("instances") || !settings["instances"].is_object()) settings["instances"] = Json::object();
    settings["instances"][current_instance] = std::move(record);
    settings["current_instance"] = current_instance;
    settings["language"] = lang;
    write_settings();
}

bool AppCore::write_settings() {
    if (saves_refused_) return false;
    std::string error;
    bool too_large = false;
    // Success clears the told mark, so the next failure after a good save is logged again.
    if (write_settings_file(settings_path, settings, &error, &too_large)) {
        save_failure_told_ = false;
        return true;
    }
    const std::string shown_path = printable_text(settings_path, kShownPathChars);
    // No other file would take more: the file keeps its last good content.
    if (too_large) {
        report_save_failure("❌ Settings not saved: " + error + "; " + shown_path + " keeps its previous content.");
        return false;
    }
    std::string fallback;
    try {
        std::string dir = persistent_dir();
        if (!dir.empty()) fallback = utf8_path_join(dir, "config.json");
    } catch (const std::exception&) {
    }
    // Trying the same path again would gain nothing, so this case is reported as a plain failure.
    if (fallback.empty() || fallback == settings_path) {
        report_save_failure("❌ Settings not saved to " + shown_path + ": " + printable_text(error, kShownPathChars));
        return false;
    }
    std::string fallback_error;
    if (!write_settings_file(fallback, settings, &fallback_error)) {
        report_save_failure("❌ Settings not saved to " + shown_path + " (" + printable_text(error, kShownPathChars) +
                            ") nor to " + printable_text(fallback, kShownPathChars) + " (" +
                            printable_text(fallback_error, kShownPathChars) + ").");
        return false;
    }
    log("⚠️ Settings could not be saved to " + shown_path + " (" + printable_text(error, kShownPathChars) +
        "); they are saved to " + printable_text(fallback, kShownPathChars) + " from now on.");
    save_failure_told_ = false;
    // Changed only after the fallback write succeeded, so a double failure leaves the old path in
    // place and the next save tries it first again.
    settings_path = fallback;
    return true;
}

void AppCore::report_save_failure(const std::string& line) {
    // Every control change saves: failures in a row are told once.
    if (save_failure_told_) return;
    save_failure_told_ = true;
    log(line);
}

// Expects `switching_` to be set: both setting `adb_var` and the mode handler call
// `save_settings`, which would otherwise file the account before all its values are in.
void AppCore::load_record_into_vars(const Json& record) {
    RecordReader rec(record);
    load_shared_rows(rec);
    rally_check_interval_var.set(rec.text("rally_check_interval", "5"));
    bubble_lead_var.set(lead_hours_text(rec.get("bubble_lead_hours")));
    std::string mode = rec.text("adb_mode", "Manual");
    adb_mode_var.set(mode);
    // Called directly to bring the port field and engine menu in line with the mode. Its save does
    // nothing during a switch, but its log line still appears.
    on_adb_mode_change(mode);
    engine_var.set(rec.text("adb_engine", "BlueStacks"));
    adb_var.set(rec.text("adb_port", "127.0.0.1:5555"));
    set_restart_entry_text(rec.text("restart_delay", "15"));
    // The path fields must be loaded before `adb_path_var` is chosen from them; in the other order
    // the previous account's path would be shown and later saved under the new one.
    for (const auto& e : engine_table()) *adb_path_field(e.name) = rec.text(e.path_key, e.default_path);
    const std::string* path = adb_path_field(engine_var.get());
    adb_path_var.set(path ? *path : adb_path_bluestacks);
}

void AppCore::load_instance_settings(const std::string& instance_name, bool save_before) {
    if (!settings.is_object()) return;
    auto instances = settings.find("instances");
    // An unknown name returns before the save below, so nothing is written or changed for it.
    if (instances == settings.end() || !instances->is_object() || !instances->contains(instance_name)) return;
    // Must run while `current_instance` still names the old account, so that the variables are
    // filed in the right record.
    if (save_before) save_settings();
    {
        SwitchMark mark(switching_);
        current_instance = instance_name;
        settings["current_instance"] = instance_name;
        // A copy, so the values being loaded do not depend on the tree staying unchanged
        // meanwhile.
        const Json record = settings["instances"][instance_name];
        load_record_into_vars(record);
        Json stored_lang = settings.contains("language") ? settings["language"] : Json("en");
        // With `save_before` the save has just filed `lang` in the tree, so a difference is to be
        // expected mainly after a call without it.
        if (stored_lang != lang) {
            set_language(stored_lang);
            show_lang_combo_value(current_language_display_name());
        }
        refresh_ui();
        set_save_lbl_text(header_text(*t, current_instance));
    }
    // Outside the block, once the mark is cleared. It writes the tree as it stands instead of
    // calling `save_settings`, so the loaded record is not rebuilt from the variables.
    write_settings();
}

void AppCore::change_language(const std::string& new_lang_name) {
    for (const auto& [name, code] : lang_map) {
        if (name != new_lang_name) continue;
        // The language is set before the save because `save_settings` stores `lang`, and before
        // the refresh because the texts come from `t`. A display name not in `lang_map` changes
        // nothing.
        set_language(code);
        save_settings();
        refresh_ui();
        return;
    }
}

void AppCore::on_adb_choice_change() { save_settings(); }

void AppCore::on_adb_mode_change(const std::string& choice) {
    if (choice == "Auto-Search") {
        set_adb_controls_enabled(false);
        log("Selected connection mode: Auto-Search active emulator instance on start.");
    } else {
        set_adb_controls_enabled(true);
        log("Selected connection mode: Manual ADB connection parameters.");
    }
    // Saves after a choice by the user; when a switch calls this handler, `save_settings` returns
    // at once.
    save_settings();
}

// Goes from shown text to mode and back to text. All translations are passed for the first step,
// since the text may still be in the previous language while `t` already points to the new one.
void AppCore::retext_bubble_var() { bubble_var.set(bubble_text(*t, Json(bubble_mode_from_text(translations, bubble_var.get())))); }

}  // namespace talmyr

// The settings store of the window, without a display: a window stand-in
// records what the store asks of its widgets.
#include "app/model/app_core.h"
#include "app/shell/translations.h"
#include "settings/py_json.h"
#include "settings/settings_file.h"

#include "fake_window.h"
#include "support/temp_dir.h"
#include "support/write_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace talmyr;
using talmyr::testing::read_file;
using talmyr::testing::TempDir;
using talmyr::testing::WriteCounter;
using talmyr::testing::FakeWindow;
using talmyr::testing::write_config;

namespace {

// Checks how the settings store moves data between three places: the JSON tree in settings, the
// variables behind the widgets, and config.json on disk. A test typically prepares a temporary
// folder, builds a FakeWindow on a path in it and calls start, then sets variables or switches
// accounts and compares variables, tree, file, log lines and write counts. setup_vars and
// load_instance_settings go from a record to the variables, with different rules for odd values;
// save_settings goes back from the variables to a record and writes the file. Folders and windows
// are built anew per test, or per table row, so no state carries over.
Json j(const char* text) { return Json::parse(text); }

// Gives the keys in iteration order. Json keeps members in the order they were inserted, so
// comparing this list with an expected one checks the order in the file as well as the presence of
// the keys.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The 50 keys of a saved record in the order the writer puts them. The tests compare the whole
// list with keys_of, so a key that is added, dropped or moved in the writer has to be changed here
// too.
const std::vector<std::string> kWrittenRecordKeys = {
    "adb_mode", "adb_engine", "adb_port", "restart_delay", "enable_rallies", "rally_check_interval",
    "stamina_refill_target", "enable_presets", "enable_eggs", "enable_champion", "enable_map_search",
    "enable_map_search_gemini", "map_search_rings", "map_search_angles", "map_search_settle_delay",
    "map_search_swipes", "map_search_targets", "enable_daily_activity", "claim_daily_quests", "claim_daily_mail",
    "alliance_donation", "shrine_tribute", "wheel_fortune", "patrol_keep", "bubble_mode", "bubble_lead_hours",
    "monster_filters", "monster_filters_skip_lvl1", "monster_filters_skip_lvl2", "monster_filters_skip_lvl3",
    "monster_filters_skip_lvl4", "monster_filters_skip_lvl5", "monster_filters_skip_lvl6",
    "monster_filters_skip_lvl7", "monster_filters_skip_lvl8", "monster_filters_power_lvl1",
    "monster_filters_power_lvl2", "auto_off", "auto_off_hours", "auto_on", "auto_on_hours", "orientation",
    "adb_path_bluestacks", "adb_path_memu", "adb_path_ldplayer", "adb_path_nox", "adb_path_mumu",
    "adb_path_gameloop", "adb_path_other", "custom_adb_path"};

// A record that has been through the writer: every key in its written form.
std::string full_record() {
    // Ticks two targets only, one with a level and one boss. The entry ymir_lvl3, which is on by
    // default, is therefore stored as false, and the round trip fails if a default wins over a
    // stored false.
    Json targets = Json::object();
    for (const auto& key : map_search_target_keys(event_monster_ids(), boss_monster_ids()))
        targets[key] = key == "sphinx_lvl8" || key == "boss_4";
    // Monster filters are on by default, so one event monster and one boss are turned off to show
    // that a stored false survives for both kinds.
    Json filters = Json::object();
    for (const auto& id : event_monster_ids()) filters[id] = id != "pan";
    for (const auto& id : boss_monster_ids()) filters[id] = id != "boss_2";
    Json r = Json::object();
    r["adb_mode"] = "Auto-Search";
    r["adb_engine"] = "LDPlayer";
    r["adb_port"] = "127.0.0.1:5565";
    r["restart_delay"] = "30";
    // False because the default of this switch is true. Values that differ from their defaults
    // reveal a key that was never read.
    r["enable_rallies"] = false;
    r["rally_check_interval"] = 25;
    r["stamina_refill_target"] = 500;
    r["enable_presets"] = true;
    r["enable_eggs"] = true;
    r["enable_champion"] = true;
    r["enable_map_search"] = true;
    r["enable_map_search_gemini"] = true;
    r["map_search_rings"] = "10, 20";
    r["map_search_angles"] = "0, 180";
    r["map_search_settle_delay"] = 2.5;
    r["map_search_swipes"] = 9;
    r["map_search_targets"] = targets;
    for (const char* k : {"enable_daily_activity", "claim_daily_quests", "claim_daily_mail", "alliance_donation",
                          "shrine_tribute", "wheel_fortune", "patrol_keep"})
        r[k] = true;
    // The stored code, not the shown text: the variable holds "SvS + KE (Weekend Only)" for it,
    // and a save has to turn that text back into this code.
    r["bubble_mode"] = "KE+SvS";
    r["bubble_lead_hours"] = 12;
    r["monster_filters"] = filters;
    auto skip_ids = skip_monster_ids(event_monster_ids());
    for (int n = 1; n <= 8; ++n) {
        Json skip = Json::object();
        // The remainder makes the pattern depend on both monster and level. For "ymir", four
        // letters long, levels 2, 5 and 8 are true, since 4 + 2, 4 + 5 and 4 + 8 divide by 3. Two
        // neighbouring levels that were swapped would thus show up.
        for (const auto& id : skip_ids) skip[id] = (id.size() + n) % 3 == 0;
        r["monster_filters_skip_lvl" + std::to_string(n)] = skip;
    }
    for (int n = 1; n <= 2; ++n) {
        Json power = Json::object();
        for (const auto& id : skip_ids) power[id] = id == "ymir" ? "25M" : "";
        r["monster_filters_power_lvl" + std::to_string(n)] = power;
    }
    r["auto_off"] = true;
    r["auto_off_hours"] = "8.5";
    r["auto_on"] = true;
    r["auto_on_hours"] = "0.5";
    r["orientation"] = "Landscape";
    r["adb_path_bluestacks"] = "/opt/bs/adb";
    r["adb_path_memu"] = "/opt/memu/adb";
    r["adb_path_ldplayer"] = "/opt/ld/adb";
    r["adb_path_nox"] = "/opt/nox/adb";
    r["adb_path_mumu"] = "/opt/mumu/adb";
    r["adb_path_gameloop"] = "/opt/gl/adb";
    r["adb_path_other"] = "/opt/other/adb";
    // Has to equal the path of the engine chosen above, LDPlayer. A save writes the one shown path
    // under both keys, so different values here could not come back unchanged.
    r["custom_adb_path"] = "/opt/ld/adb";
    return r.dump();
}

}  // namespace

TEST(SetupVars, AnEmptyRecordGivesTheDefaultOfEveryVariable) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}});
    FakeWindow w(dir / "config.json");
    w.settings = Json::parse(read_file(dir / "config.json"));  // unfilled, as the record is on disk
    w.setup_vars();
    EXPECT_TRUE(w.rallies_var.get());
    EXPECT_EQ(w.rally_check_interval_var.get(), "5");
    EXPECT_TRUE(w.presets_var.get());  // a record without the key; a new record holds false
    for (BooleanVar* v : {&w.eggs_var, &w.champion_var, &w.map_search_var, &w.map_search_gemini_var,
                          &w.daily_activity_var, &w.daily_quests_var, &w.daily_mail_var, &w.daily_alliance_var,
                          &w.daily_tribute_var, &w.daily_wheel_var, &w.daily_patrol_var, &w.auto_off_var,
                          &w.auto_on_var})
        EXPECT_FALSE(v->get());
    EXPECT_EQ(w.map_search_rings_var.get(), "25, 50, 75, 105, 150, 200, 250, 300");
    EXPECT_EQ(w.map_search_angles_var.get(), "0, 45, 90, 135, 180, 225, 270, 315");
    EXPECT_EQ(w.map_search_settle_delay_var.get(), "3.0 Seconds");
    EXPECT_EQ(w.map_search_swipes_var.get(), "15");
    // The size is checked before the loop, because the loop would pass without comparing anything
    // if the map were empty.
    ASSERT_EQ(w.map_search_targets_vars.size(), 101u);
    for (const auto& [key, var] : w.map_search_targets_vars) EXPECT_EQ(var->get(), key == "ymir_lvl3") << key;
    EXPECT_EQ(w.stamina_refill_target_var.get(), "100 Stamina");
    EXPECT_EQ(w.bubble_var.get(), "None");
    EXPECT_EQ(w.bubble_lead_var.get(), "6 Hours");
    EXPECT_EQ(w.engine_var.get(), "BlueStacks");
    EXPECT_EQ(w.adb_var.get(), "127.0.0.1:5555");
    EXPECT_EQ(w.adb_mode_var.get(), "Manual");
    EXPECT_EQ(w.auto_off_hours_var.get(), "12.0");
    EXPECT_EQ(w.auto_on_hours_var.get(), "2.0");
    EXPECT_EQ(w.orientation_var.get(), "Portrait");
    EXPECT_EQ(w.adb_path_var.get(), R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    // The lookups below skip a variable that does not exist, so a missing one would go unnoticed
    // without these totals. 35 is one filter per monster; 80 fits ten monsters with eight skip
    // levels each, and 20 fits ten with two power levels each.
    int filters = 0, skips = 0, powers = 0;
    for (const auto& id : w.monsters) {
        ASSERT_NE(w.find_bool_var("monster_" + id + "_var"), nullptr) << id;
        EXPECT_TRUE(w.find_bool_var("monster_" + id + "_var")->get());
        ++filters;
        for (int n = 1; n <= 8; ++n)
            if (BooleanVar* v = w.find_bool_var("monster_" + id + "_skip_lvl" + std::to_string(n) + "_var")) {
                EXPECT_FALSE(v->get());
                ++skips;
            }
        for (int n = 1; n <= 2; ++n)
            if (StringVar* v = w.find_string_var("monster_" + id + "_power_lvl" + std::to_string(n) + "_var")) {
                EXPECT_EQ(v->get(), "");
                ++powers;
            }
    }
    EXPECT_EQ(filters, 35);
    EXPECT_EQ(skips, 80);
    EXPECT_EQ(powers, 20);
    // A lookup by name gives null when there is no such variable. Callers that dereference the
    // result directly depend on using a name that exists.
    EXPECT_EQ(w.find_bool_var("monster_viking_skip_lvl1_var"), nullptr);
    EXPECT_EQ(w.find_string_var("monster_garuda_power_lvl1_var"), nullptr);
    EXPECT_NE(w.map_search_targets_vars.find("viking_lvl6"), nullptr);
    EXPECT_EQ(w.map_search_targets_vars.find("viking_lvl7"), nullptr);
    EXPECT_EQ(w.lang_map.size(), 10u);
    EXPECT_EQ(w.lang_map.front(), (std::pair<std::string, std::string>{"English (English)", "en"}));
    EXPECT_EQ(w.lang_map.back(), (std::pair<std::string, std::string>{"Turkish (Türkçe)", "tr"}));
}

TEST(SetupVars, MissingInstancesAndUnknownAccountsFallBack) {
    TempDir dir;
    FakeWindow w(dir / "config.json");
    // There is no "instances" member at all, so setup_vars has to create one with an empty record
    // under the default account name. The defaults go into the variables; the new record itself
    // stays empty.
    w.settings = j(R"({"current_instance": "Z"})");
    w.setup_vars();
    EXPECT_EQ(w.current_instance, "Instance 1");
    EXPECT_EQ(w.settings["instances"], j(R"({"Instance 1": {}})"));
    EXPECT_EQ(w.settings["current_instance"], "Z");  // left as it was

    FakeWindow v(dir / "config.json");
    // "C" is not among the accounts, so the first one in the file, "A", is shown. Its port "1"
    // proves that the record was really read and not just the name chosen.
    v.settings = j(R"({"current_instance": "C", "instances": {"A": {"adb_port": "1"}, "B": {}}})");
    v.setup_vars();
    EXPECT_EQ(v.current_instance, "A");
    EXPECT_EQ(v.adb_var.get(), "1");
    EXPECT_EQ(v.settings["current_instance"], "C");
}

// Each stored value and the text its variable shows when the window is built.
TEST(SetupVars, DisplayFormsOfStoredValues) {
    // One record, the variable to look at and its expected text. Numbers and texts are treated
    // differently: the number 7.9 is cut to 7, while the text "7.5" is no whole number and gives
    // the default 5. A value outside the offered choices, such as 250 stamina or 4 lead hours,
    // also falls back to the default. An engine name that is not known, such as "memu", stays as
    // text but takes the BlueStacks path.
    struct Case {
        const char* record;
        const char* var;
        const char* shown;
    } cases[] = {
        {R"({"rally_check_interval": "abc"})", "rally_check_interval_var", "5"},
        {R"({"rally_check_interval": null})", "rally_check_interval_var", "5"},
        {R"({"rally_check_interval": "7.5"})", "rally_check_interval_var", "5"},
        {R"({"rally_check_interval": 7.9})", "rally_check_interval_var", "7"},
        {R"({"rally_check_interval": "12"})", "rally_check_interval_var", "12"},
        {R"({"stamina_refill_target": 250})", "stamina_refill_target_var", "100 Stamina"},
        {R"({"stamina_refill_target": 1000})", "stamina_refill_target_var", "1000 Stamina"},
        {R"({"bubble_lead_hours": 4})", "bubble_lead_var", "6 Hours"},
        {R"({"bubble_lead_hours": 12})", "bubble_lead_var", "12 Hours"},
        {R"({"bubble_mode": "Always"})", "bubble_var", "Always"},
        {R"({"bubble_mode": "KE+SvS"})", "bubble_var", "SvS + KE (Weekend Only)"},
        {R"({"bubble_mode": "always"})", "bubble_var", "None"},
        {R"({"map_search_settle_delay": 2})", "map_search_settle_delay_var", "2.0 Seconds"},
        {R"({"map_search_settle_delay": "2.5"})", "map_search_settle_delay_var", "2.5 Seconds"},
        {R"({"map_search_settle_delay": "fast"})", "map_search_settle_delay_var", "3.0 Seconds"},
        {R"({"map_search_swipes": 20.7})", "map_search_swipes_var", "20"},
        {R"J({"adb_port": "127.0.0.1:5555 (BlueStacks 5)", "adb_engine": "Nox"})J", "adb_var", "127.0.0.1:5555"},
        {R"J({"adb_port": "127.0.0.1:5555 (BlueStacks 5)", "adb_engine": "Nox"})J", "engine_var", "BlueStacks"},
        {R"J({"adb_port": "127.0.0.1:62001 (Nox)"})J", "engine_var", "MEmu"},
        {R"({"adb_port": "127.0.0.1:5555", "adb_engine": "LDPlayer"})", "adb_path_var", R"(C:\LDPlayer\LDPlayer9\adb.exe)"},
        {R"({"adb_engine": "memu", "adb_path_bluestacks": "/bs"})", "engine_var", "memu"},
        {R"({"adb_engine": "memu", "adb_path_bluestacks": "/bs"})", "adb_path_var", "/bs"},
        {R"({"adb_port": 5555})", "adb_var", "5555"},
        {R"({"auto_off_hours": 12})", "auto_off_hours_var", "12"},
        {R"({"orientation": ["x"]})", "orientation_var", "Portrait"},
        {R"({"monster_filters_power_lvl2": {"hydra": "9M"}})", "monster_hydra_power_lvl2_var", "9M"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeWindow w(dir / "config.json");
        w.settings = Json::object();
        // The record goes straight into the tree, without a file, so setup_vars meets the odd
        // value exactly as written. Indexing creates the missing "instances" and "A" members.
        w.settings["instances"]["A"] = j(c.record);
        w.setup_vars();
        // Found by name, so that one table can cover plain members and the per-monster variables
        // alike. The assertion below stops the test before a null pointer would be used.
        StringVar* v = w.find_string_var(c.var);
        ASSERT_NE(v, nullptr) << c.var;
        EXPECT_EQ(v->get(), c.shown) << c.record << " " << c.var;
    }
}

TEST(SetupVars, BooleanMapsAndWrongTypes) {
    TempDir dir;
    FakeWindow w(dir / "config.json");
    // The language must be set before setup_vars, because the bubble variable holds translated
    // text from the moment it is filled: the stored "Always" becomes "Immer".
    w.set_language("de");
    w.settings = Json::object();
    // Mixes valid entries with a text, a number and a list where a boolean or an object belongs,
    // plus a target key that has no variable.
    w.settings["instances"]["A"] = j(R"({
        "bubble_mode": "Always",
        "enable_rallies": "yes", "enable_eggs": 1,
        "map_search_targets": {"sphinx_lvl8": true, "sphinx_lvl9": true},
        "monster_filters": {"pan": false, "boss_3": "no"},
        "monster_filters_skip_lvl8": {"cerberus": true},
        "monster_filters_skip_lvl2": []
    })");
    w.setup_vars();
    EXPECT_EQ(w.bubble_var.get(), "Immer");
    EXPECT_TRUE(w.rallies_var.get());  // not a boolean: the default
    // The number 1 does not count as true; only a JSON boolean is taken, so the default false
    // stays.
    EXPECT_FALSE(w.eggs_var.get());
    // A stored map is laid over the defaults key by key. It does not mention ymir_lvl3, so that
    // target keeps its default true beside the stored sphinx_lvl8.
    for (const auto& [key, var] : w.map_search_targets_vars)
        EXPECT_EQ(var->get(), key == "sphinx_lvl8" || key == "ymir_lvl3") << key;
    // A stored key outside the known targets does not create a variable.
    EXPECT_EQ(w.map_search_targets_vars.find("sphinx_lvl9"), nullptr);
    EXPECT_FALSE(w.find_bool_var("monster_pan_var")->get());
    // The text "no" is not a boolean, so the filter keeps its default, which is true.
    EXPECT_TRUE(w.find_bool_var("monster_boss_3_var")->get());
    EXPECT_TRUE(w.find_bool_var("monster_cerberus_skip_lvl8_var")->get());
    // A list in place of the object for level 2 acts like a missing one, and the skip variable
    // stays false.
    EXPECT_FALSE(w.find_bool_var("monster_cerberus_skip_lvl2_var")->get());
}

TEST(SetupVars, WritesNothingUntilTheFirstWriteOfThePortVariable) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}});
    FakeWindow w(dir / "config.json");
    // The counter starts after the test has written the file itself, so only writes made by the
    // window are counted.
    WriteCounter writes(dir / "config.json");
    w.start();
    EXPECT_EQ(writes.count(), 0);
    // Setting the port is enough to save: an observer on this variable writes the file without a
    // call to save_settings. The account switch has to hold this observer back, since it sets the
    // same variable.
    w.adb_var.set("127.0.0.1:5575");
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(w.file()["instances"]["A"]["adb_port"], "127.0.0.1:5575");
}

// A record in its written form goes into the variables and comes back from
// them unchanged: every key's display form reads back to its stored value.
TEST(SwitchAndSave, EveryKeyRoundTripsThroughTheVariables) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}, {"B", full_record()}});
    FakeWindow w(dir / "config.json");
    w.start();
    // The second argument says whether the account being left is saved first. With false, the
    // variables of "A" are dropped and only the record of "B" is loaded.
    w.load_instance_settings("B", false);
    EXPECT_EQ(w.rally_check_interval_var.get(), "25");
    EXPECT_EQ(w.stamina_refill_target_var.get(), "500 Stamina");
    EXPECT_EQ(w.map_search_settle_delay_var.get(), "2.5 Seconds");
    EXPECT_EQ(w.map_search_swipes_var.get(), "9");
    EXPECT_EQ(w.bubble_var.get(), "SvS + KE (Weekend Only)");
    EXPECT_EQ(w.bubble_lead_var.get(), "12 Hours");
    EXPECT_EQ(w.adb_path_var.get(), "/opt/ld/adb");
    // The restart delay comes from an entry field that may be absent, not from a variable, hence
    // the dereference.
    EXPECT_EQ(*w.restart_entry, "30");
    EXPECT_EQ(w.find_string_var("monster_ymir_power_lvl1_var")->get(), "25M");
    w.save_settings();
    Json saved = w.file()["instances"]["B"];
    // Order and content are checked apart: first the key sequence the writer produces, then every
    // value against the record that was loaded.
    EXPECT_EQ(keys_of(saved), kWrittenRecordKeys);
    EXPECT_EQ(saved, Json::parse(full_record()));
}

TEST(SwitchAndSave, ANewRecordBecomesTheFiftyKeyRecord) {
    TempDir dir;
    FakeWindow w(dir / "config.json");  // no file: the fresh tree
    w.start();
    // A fresh record starts with 44 keys and grows to the 50 of kWrittenRecordKeys with the first
    // save.
    EXPECT_EQ(w.record("Instance 1").size(), 44u);
    w.save_settings();
    Json saved = w.file()["instances"]["Instance 1"];
    EXPECT_EQ(keys_of(saved), kWrittenRecordKeys);
    // A fresh record holds false here, so it differs from an old record without the key, for which
    // setup_vars gives true.
    EXPECT_EQ(saved["enable_presets"], false);
    EXPECT_EQ(saved["map_search_settle_delay"], 3.0);
    EXPECT_EQ(saved["map_search_swipes"], 15);
    EXPECT_EQ(saved["map_search_targets"].size(), 101u);
    EXPECT_EQ(saved["map_search_targets"]["ymir_lvl3"], true);
    EXPECT_EQ(saved["restart_delay"], "");  // the entry held nothing; the window's switch fills it first
    // As JSON numbers 3 and 3.0 compare equal, so the check above cannot tell them apart.
    // Searching the file's text proves that the decimal point is written.
    EXPECT_NE(read_file(dir / "config.json").find("\"map_search_settle_delay\": 3.0,"), std::string::npos);
}

TEST(Switch, WritesTheFileExactlyOnceAndLeavesTheRecordAsRead) {
    TempDir dir;
    // Holds forms that setup_vars would change: a port with an emulator name behind it, an
    // interval with its unit and a lead time that is not offered. The "extra" key is unknown to
    // the writer.
    std::string b = R"J({"adb_mode": "Auto-Search", "adb_port": "x (Nox)", "rally_check_interval": "25 Seconds",
                        "extra": [1], "bubble_lead_hours": 4})J";
    write_config(dir, {{"A", "{}"}, {"B", b}});
    FakeWindow w(dir / "config.json");
    w.start();
    // Taken after start, because reading the file fills in missing keys. The record on disk before
    // that point would not match the one the switch writes back.
    Json record_before = w.record("B");
    WriteCounter writes(dir / "config.json");
    w.load_instance_settings("B", false);
    EXPECT_EQ(writes.count(), 1);  // the port observer and the mode handler saved nothing
    EXPECT_EQ(w.file()["instances"]["B"], record_before);
    EXPECT_EQ(w.file()["current_instance"], "B");
    EXPECT_EQ(w.current_instance, "B");
    EXPECT_EQ(w.adb_var.get(), "x (Nox)");  // taken as stored
    EXPECT_EQ(w.rally_check_interval_var.get(), "25 Seconds");
    EXPECT_EQ(w.bubble_lead_var.get(), "4 Hours");
    // Auto-Search turns the manual ADB controls off; going back to an account in Manual mode turns
    // them on again further down.
    EXPECT_EQ(w.adb_controls_enabled, false);
    EXPECT_EQ(w.logs.back(), "Selected connection mode: Auto-Search active emulator instance on start.");
    EXPECT_EQ(w.save_lbl, "⚙️ Account Settings Setup for: B");
    EXPECT_EQ(w.refreshes, 1);
    EXPECT_FALSE(w.switching_instance());

    writes.reset();
    w.load_instance_settings("B", false);  // the account already shown: the same steps again
    EXPECT_EQ(writes.count(), 1);
    writes.reset();
    w.load_instance_settings("A", true);  // save first, then the switch
    // One write saves "B" from the variables, the second is the switch's own, which stores the new
    // current account.
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(w.adb_controls_enabled, true);
    EXPECT_EQ(w.logs.back(), "Selected connection mode: Manual ADB connection parameters.");
    Json b_saved = w.file()["instances"]["B"];
    // The save on leaving "B" converts what a plain switch only displays: "25 Seconds" becomes the
    // number 25.
    EXPECT_EQ(b_saved["rally_check_interval"], 25);  // the older text form became seconds
    EXPECT_EQ(b_saved["bubble_lead_hours"], 4);
    // A save builds the shown record from the variables instead of patching the old one, so a key
    // without a variable disappears.
    EXPECT_FALSE(b_saved.contains("extra"));
}

TEST(Switch, ANameThatIsNoAccountChangesNothing) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}});
    FakeWindow w(dir / "config.json");
    w.start();
    WriteCounter writes(dir / "config.json");
    // A copy of the whole tree, to show that not even the current account's name or record
    // changes.
    Json before = w.settings;
    // True asks for a save first, yet nothing is written: the name is checked before the account
    // being left is saved.
    w.load_instance_settings("Nope", true);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(w.settings, before);
    EXPECT_EQ(w.current_instance, "A");
    EXPECT_EQ(w.refreshes, 0);
}

TEST(Switch, DisplayFormsAndDefaultsOfTheLoadedRecord) {
    TempDir dir;
    write_config(dir, {{"A", R"J({"rally_check_interval": 7.5, "restart_delay": 20, "map_search_targets": {"sphinx_lvl8": true},
                                "adb_port": "127.0.0.1:5555 (BlueStacks 5)", "adb_engine": "Nox", "adb_path_nox": "/nox",
                                "stamina_refill_target": 250, "bubble_lead_hours": 12})J"},
                       {"B", R"({"rally_check_interval": "abc"})"}});
    FakeWindow w(dir / "config.json");
    w.start();
    w.load_instance_settings("A", false);
    // The number is shown in full here, whereas setup_vars cuts 7.9 down to 7.
    EXPECT_EQ(w.rally_check_interval_var.get(), "7.5");
    EXPECT_EQ(*w.restart_entry, "20");
    // Port, engine and path are taken as three separate stored values. setup_vars would instead
    // read "BlueStacks" out of the port text and let it win over the stored "Nox".
    EXPECT_EQ(w.adb_var.get(), "127.0.0.1:5555 (BlueStacks 5)");
    EXPECT_EQ(w.engine_var.get(), "Nox");
    EXPECT_EQ(w.adb_path_var.get(), "/nox");
    // This fallback is shared with setup_vars: 250 is not one of the offered amounts, so 100 is
    // shown.
    EXPECT_EQ(w.stamina_refill_target_var.get(), "100 Stamina");
    EXPECT_EQ(w.bubble_lead_var.get(), "12 Hours");
    for (const auto& [key, var] : w.map_search_targets_vars)
        EXPECT_EQ(var->get(), key == "sphinx_lvl8" || key == "ymir_lvl3") << key;
    // B is a record without most keys (the file was written before the read filled it)
    w.record("B") = j(R"({"rally_check_interval": "abc"})");
    // With nearly all keys missing, the switch has to supply the defaults itself. Otherwise the
    // variables would go on showing the values of "A", such as its "/nox" path.
    w.load_instance_settings("B", false);
    EXPECT_EQ(w.rally_check_interval_var.get(), "abc");
    EXPECT_EQ(*w.restart_entry, "15");
    for (const auto& id : w.monsters) EXPECT_TRUE(w.find_bool_var("monster_" + id + "_var")->get());
    EXPECT_FALSE(w.find_bool_var("monster_pan_skip_lvl8_var")->get());
    EXPECT_EQ(w.find_string_var("monster_pan_power_lvl2_var")->get(), "");
    EXPECT_EQ(w.adb_path_var.get(), R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
}

TEST(Switch, FollowsTheStoredLanguage) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}}, "A", "de");
    FakeWindow w(dir / "config.json");
    w.start();
    // Changes only the language in memory; the tree still says "de". The switch notices the
    // difference and follows the tree.
    w.set_language("en");
    w.load_instance_settings("A", false);
    EXPECT_EQ(w.lang, "de");
    EXPECT_EQ(strict_text(*w.t, "start_bot"), "BOT STARTEN");
    EXPECT_EQ(w.lang_combo, "German (Deutsch)");
    // Emptied as a marker: if the switch set the combo box again although the language is the
    // same, the text would come back.
    w.lang_combo.clear();
    w.load_instance_settings("A", false);  // same code: the combo box is left alone
    EXPECT_EQ(w.lang_combo, "");
    // An unknown code is kept as the language, while the texts and the name in the combo box fall
    // back to English.
    w.settings["language"] = "xx";
    w.load_instance_settings("A", false);
    EXPECT_EQ(w.lang, "xx");
    EXPECT_EQ(strict_text(*w.t, "start_bot"), "START BOT");
    EXPECT_EQ(w.lang_combo, "English (English)");
}

TEST(Save, ConversionsOfTheTextsTheVariablesHold) {
    // The text put into a variable, and the value a save should store for it. An interval of 0 is
    // raised to 1, and empty or unreadable text gives the default 5. Swipes accept digits only, so
    // "-5" and "7.5" both end as 15. Bubble texts are recognised in more than the window's own
    // language, "Toujours" as well as the German text, but with exact case: "always" counts as
    // "None". Auto hours are stored as typed, spaces included.
    struct Case {
        const char* var;
        const char* text;
        const char* key;
        Json stored;
    } cases[] = {
        {"rally_check_interval_var", "30", "rally_check_interval", 30},
        {"rally_check_interval_var", "0", "rally_check_interval", 1},
        {"rally_check_interval_var", "", "rally_check_interval", 5},
        {"rally_check_interval_var", "abc", "rally_check_interval", 5},
        {"rally_check_interval_var", "1.5", "rally_check_interval", 15},
        {"rally_check_interval_var", "2 Minutes", "rally_check_interval", 2},
        {"rally_check_interval_var", "13 Minutes", "rally_check_interval", 180},
        {"rally_check_interval_var", "45 Seconds", "rally_check_interval", 45},
        {"rally_check_interval_var", "1 Minute", "rally_check_interval", 60},
        {"stamina_refill_target_var", "250 Stamina", "stamina_refill_target", 100},
        {"bubble_var", "Toujours", "bubble_mode", "Always"},
        {"bubble_var", "SvS + KE (Nur Wochenende)", "bubble_mode", "KE+SvS"},
        {"bubble_var", "always", "bubble_mode", "None"},
        {"bubble_var", "", "bubble_mode", "None"},
        {"map_search_settle_delay_var", "2.5 Seconds", "map_search_settle_delay", 2.5},
        {"map_search_settle_delay_var", "", "map_search_settle_delay", 3.0},
        {"map_search_settle_delay_var", "fast", "map_search_settle_delay", 3.0},
        {"map_search_swipes_var", "20", "map_search_swipes", 20},
        {"map_search_swipes_var", "", "map_search_swipes", 15},
        {"map_search_swipes_var", "-5", "map_search_swipes", 15},
        {"map_search_swipes_var", "7.5", "map_search_swipes", 15},
        {"bubble_lead_var", "", "bubble_lead_hours", 6},
        {"bubble_lead_var", "2 Hours", "bubble_lead_hours", 2},
        {"bubble_lead_var", "abc Hours", "bubble_lead_hours", 6},
        {"auto_on_hours_var", " 1.5 ", "auto_on_hours", " 1.5 "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeWindow w(dir / "config.json");
        // Without a file the window starts on a fresh tree, whose only account is "Instance 1";
        // the comparison below reads that record.
        w.start();
        w.find_string_var(c.var)->set(c.text);
        w.save_settings();
        EXPECT_EQ(w.file()["instances"]["Instance 1"][c.key], c.stored) << c.var << " = '" << c.text << "'";
    }
}

TEST(Save, EnginePathsAndTheRestartEntry) {
    TempDir dir;
    FakeWindow w(dir / "config.json");
    w.start();
    w.engine_var.set("Other");
    w.adb_path_var.set("/usr/bin/adb");
    *w.restart_entry = " 7 ";
    w.save_settings();
    Json r = w.file()["instances"]["Instance 1"];
    // The shown path is filed under the selected engine's own key and under custom_adb_path.
    EXPECT_EQ(r["adb_path_other"], "/usr/bin/adb");
    EXPECT_EQ(r["custom_adb_path"], "/usr/bin/adb");
    EXPECT_EQ(r["restart_delay"], " 7 ");
    // An engine without a path key of its own. The shown path then goes only into custom_adb_path,
    // and the paths stored for the other engines have to stay as they were.
    w.engine_var.set("Emulator X");
    w.adb_path_var.set("/x/adb");
    w.restart_entry.reset();  // no entry: the default
    w.save_settings();
    r = w.file()["instances"]["Instance 1"];
    EXPECT_EQ(r["adb_engine"], "Emulator X");
    EXPECT_EQ(r["custom_adb_path"], "/x/adb");
    EXPECT_EQ(r["adb_path_other"], "/usr/bin/adb");
    EXPECT_EQ(r["adb_path_bluestacks"], R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    EXPECT_EQ(r["restart_delay"], "15");
}

TEST(Save, FilesTheRecordAndKeepsOtherAccountsAndTopLevelMembers) {
    TempDir dir;
    write_config(dir, {{"A", R"({"old_extra": 1})"}, {"B", R"({"b_extra": "keep", "adb_port": "p"})"}});
    {
        // Adds a member beside "instances" that the store knows nothing about. The nested braces
        // produce the object {"k": true}.
        Json tree = Json::parse(read_file(dir / "config.json"));
        tree["top_extra"] = {{"k", true}};
        std::string e;
        ASSERT_TRUE(write_settings_file((dir / "config.json").string(), tree, &e));
    }
    FakeWindow w(dir / "config.json");
    w.start();
    Json b_before = w.record("B");
    // Saves several times in a row, since a fault in rebuilding the tree could also show up as a
    // duplicate or a lost member on a later save.
    for (int n = 0; n < 3; ++n) w.save_settings();
    Json file = w.file();
    EXPECT_FALSE(file["instances"]["A"].contains("old_extra"));
    EXPECT_EQ(file["instances"]["B"], b_before);  // a record never shown is written back as read
    EXPECT_EQ(file["top_extra"], j(R"({"k": true})"));
    // The known members keep their places and the foreign one stays last; a save updates the tree
    // in place and does not sort it.
    EXPECT_EQ(keys_of(file), (std::vector<std::string>{"language", "current_instance", "instances", "top_extra"}));

    // The two bytes are the UTF-8 form of the letter É. The name has no record yet, so the save
    // adds one behind the existing accounts.
    w.current_instance = "\xc3\x89quipe";  // a shown account without a record
    w.save_settings();
    EXPECT_EQ(keys_of(w.file()["instances"]), (std::vector<std::string>{"A", "B", "\xc3\x89quipe"}));
    EXPECT_NE(read_file(dir / "config.json").find("\"\\u00c9quipe\": {"), std::string::npos);
    EXPECT_EQ(w.file()["current_instance"], "\xc3\x89quipe");

    // With the whole member gone, a save creates it anew with just the shown account; the other
    // accounts cannot be recovered from the variables.
    w.settings.erase("instances");
    w.save_settings();
    EXPECT_EQ(keys_of(w.file()["instances"]), std::vector<std::string>{"\xc3\x89quipe"});
}

TEST(Save, DoesNothingDuringASwitch) {
    TempDir dir;
    write_config(dir, {{"A", "{}"}, {"B", "{}"}});
    struct SavingWindow : FakeWindow {
        using FakeWindow::FakeWindow;
        // Called by the switch while it is still under way, which makes it the place to try a save
        // that must be ignored. The flag is recorded first, because it is false again once the
        // switch has returned.
        void refresh_ui() override {
            ++refreshes;
            switching_seen = switching_instance();
            save_settings();  // as a handler that saves would, mid-switch
        }
        bool switching_seen = false;
    } w(dir / "config.json");
    w.start();
    WriteCounter writes(dir / "config.json");
    w.load_instance_settings("B", false);
    EXPECT_TRUE(w.switching_seen);
    // The single write belongs to the switch. A second one would mean that the save inside
    // refresh_ui got through and stored half-loaded variables.
    EXPECT_EQ(writes.count(), 1);
}

TEST(Save, ClearingAutoOnCancelsAPendingStart) {
    // The first three fields set the scene, the last two are the expected effects. The log line
    // depends only on a pending start. The button is reset only if, in addition, the account is
    // not running and there is a button: a running bot's button must not go back to "START BOT".
    struct Case {
        bool pending, running, has_button;
        bool logged, button_changed;
    } cases[] = {
        {true, false, true, true, true},
        {true, true, true, true, false},
        {true, false, false, true, false},
        {false, false, true, false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FakeWindow w(dir / "config.json");
        w.start();
        // Set in all four cases, so the check below can show that a cancel clears the active flag
        // but leaves the planned time alone.
        w.runs["Instance 1"].auto_on_timer = 1234.0;
        if (c.pending) w.runs["Instance 1"].auto_on_active = true;
        w.runs["Instance 1"].running = c.running;
        w.has_start_btn = c.has_button;
        w.auto_on_var.set(false);
        w.save_settings();
        EXPECT_FALSE(w.runs["Instance 1"].auto_on_active);
        EXPECT_EQ(w.runs["Instance 1"].auto_on_timer, 1234.0);  // the planned time stays
        EXPECT_EQ(!w.logs.empty(), c.logged);
        if (c.logged) { EXPECT_EQ(w.logs.back(), "[Instance 1] ⏰ Auto-On scheduler canceled due to checkbox disabled."); }
        // The button value is empty until the store asks for a change, so its presence alone tells
        // whether the button was touched.
        EXPECT_EQ(w.button.has_value(), c.button_changed);
        if (c.button_changed) {
            EXPECT_EQ(w.button->text, "START BOT");
            EXPECT_EQ(w.button->fg_color, "#2ECC71");
            EXPECT_EQ(w.button->hover_color, "#27AE60");
            EXPECT_EQ(w.button->enabled, true);
        }
    }
    // The counterpart: while the box stays ticked, a save must not cancel the pending start or log
    // anything.
    TempDir dir;
    FakeWindow ticked(dir / "config.json");
    ticked.start();
    ticked.runs["Instance 1"].auto_on_active = true;
    ticked.auto_on_var.set(true);
    ticked.save_settings();
    EXPECT_TRUE(ticked.runs["Instance 1"].auto_on_active);
    EXPECT_TRUE(ticked.logs.empty());
}

TEST(Save, AnUnwritableFolderFallsBackToTheDataFolderForTheRestOfTheRun) {
    TempDir dir;
    fs::path blocked = dir / "missing" / "config.json";  // its folder does not exist
    FakeWindow w(blocked);
    w.start();
    // The folder a save turns to when the first path cannot be written. It is created here,
    // because the case of a missing one is tested further down.
    w.persistent = (dir / "data").string();
    fs::create_directories(w.persistent);
    w.save_settings();
    // The path itself moves to the fallback file, so the next save goes there directly, as the
    // change to enable_rallies shows.
    EXPECT_EQ(w.settings_path, (dir / "data" / "config.json").string());
    EXPECT_EQ(w.file()["current_instance"], "Instance 1");
    w.rallies_var.set(false);
    w.save_settings();
    EXPECT_EQ(w.file()["instances"]["Instance 1"]["enable_rallies"], false);

    FakeWindow nowhere(blocked);
    nowhere.start();
    nowhere.persistent = (dir / "also_missing").string();
    nowhere.rallies_var.set(false);
    nowhere.save_settings();  // one line, and the tree is still updated
    nowhere.save_settings();  // the same failure is not told again
    // The path moves only after a successful write. When both places fail it keeps the original,
    // so a later save starts there again.
    EXPECT_EQ(nowhere.settings_path, blocked.string());
    EXPECT_EQ(nowhere.settings["instances"]["Instance 1"]["enable_rallies"], false);
    EXPECT_TRUE(nowhere.printed.empty());
    ASSERT_EQ(nowhere.logs.size(), 1u);
    // The one line names both paths, each followed by its reason in brackets. The reasons come
    // from the system and are not compared.
    EXPECT_TRUE(nowhere.logs[0].starts_with("❌ Settings not saved to " + blocked.string() + " (")) << nowhere.logs[0];
    EXPECT_NE(nowhere.logs[0].find(") nor to " + (dir / "also_missing" / "config.json").string() + " ("), std::string::npos)
        << nowhere.logs[0];
}

// So many accounts that their file would be larger than the reader takes:
// nothing is written anywhere, the file keeps its content and the log says
// why, once.
TEST(Save, SettingsTooLargeForTheFileAreToldAndNotWritten) {
    TempDir dir;
    FakeWindow w(dir / "config.json");
    w.start();
    w.save_settings();
    const std::string before = read_file(dir / "config.json");
    // The fallback folder exists and could be written. That it stays empty shows that a size
    // failure is not treated like an unwritable folder.
    w.persistent = (dir / "data").string();
    fs::create_directories(w.persistent);
    // A copy and not a reference, because adding accounts below can move the records inside the
    // tree.
    const Json record = w.record("Instance 1");
    const size_t record_bytes = settings_file_bytes(w.settings["instances"]).size();
    // Counting starts at 2 since "Instance 1" exists. The division rounds down and the extra 2
    // lifts the total above the limit: with a limit of 1000 and records of 300 bytes, n runs from
    // 2 to 5, which makes five accounts and about 1500 bytes.
    for (size_t n = 2; n <= kMaxSettingsFileBytes / record_bytes + 2; ++n)
        w.settings["instances"]["Instance " + std::to_string(n)] = record;
    w.rallies_var.set(false);
    w.save_settings();
    w.save_settings();
    EXPECT_EQ(read_file(dir / "config.json"), before);
    EXPECT_FALSE(fs::exists(dir / "data" / "config.json"));
    EXPECT_EQ(w.settings_path, (dir / "config.json").string());
    ASSERT_EQ(w.logs.size(), 1u);
    EXPECT_TRUE(w.logs[0].starts_with("❌ Settings not saved: the settings would take ")) << w.logs[0];
    EXPECT_TRUE(w.logs[0].ends_with("; " + (dir / "config.json").string() + " keeps its previous content.")) << w.logs[0];
}

TEST(Switch, AnUnwritableFolderFallsBackAsASaveDoes) {
    TempDir dir;
    fs::path blocked = dir / "missing" / "config.json";
    FakeWindow w(blocked);
    w.start();
    w.persistent = (dir / "data").string();
    fs::create_directories(w.persistent);
    // Even switching to the account already shown writes the file, so it meets the blocked folder
    // and has to take the same way out as a save.
    w.load_instance_settings("Instance 1", false);
    EXPECT_EQ(w.settings_path, (dir / "data" / "config.json").string());
    EXPECT_TRUE(fs::exists(dir / "data" / "config.json"));
}

TEST(Language, ChangeLanguageSavesAndRetexts) {
    TempDir dir;
    FakeWindow w(dir / "config.json");
    w.start();
    WriteCounter writes(dir / "config.json");
    // Takes the name shown in the combo box and not the code; the code "de" is what ends up in the
    // file.
    w.change_language("German (Deutsch)");
    EXPECT_EQ(w.lang, "de");
    EXPECT_EQ(strict_text(*w.t, "title"), "Tobrenix's Talmyr Bot");
    EXPECT_EQ(strict_text(*w.t, "stop_bot"), "BOT STOPPEN");
    EXPECT_EQ(w.file()["language"], "de");
    EXPECT_EQ(w.refreshes, 1);
    EXPECT_EQ(writes.count(), 1);
    w.change_language("German (Deutsch)");  // the same name again: saved and re-texted again
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(w.refreshes, 2);
    // Puts the bubble variable's text into the current language, so the mode "None" now reads
    // "Keine".
    w.retext_bubble_var();
    EXPECT_EQ(w.bubble_var.get(), "Keine");
}

TEST(Language, AnUnknownCodeStaysThroughSavesUntilALanguageIsPicked) {
    // The values are pieces of raw JSON, one a string and one a number, so the test also covers a
    // language that is not text at all.
    for (const char* stored : {R"("xx")", "42"}) {
        TempDir dir;
        dir.write("config.json", std::string(R"({"language": )") + stored + R"(, "instances": {"A": {}}})");
        FakeWindow w(dir / "config.json");
        w.start();
        EXPECT_EQ(strict_text(*w.t, "start_bot"), "START BOT");
        EXPECT_EQ(w.current_language_display_name(), "English (English)");
        // Saved twice, because the first save could replace the stored value with the fallback and
        // the second would then keep that. Only picking a language may replace it.
        w.save_settings();
        w.save_settings();
        EXPECT_EQ(w.file()["language"], Json::parse(stored));
        w.change_language("Chinese (简体中文)");
        EXPECT_EQ(w.file()["language"], "zh");
    }
}

TEST(LoadSettings, PrintsWhyAFileWasNotUsedAndWhereItWasKept) {
    TempDir dir;
    // A missing file is the normal first start and prints nothing, unlike the damaged one written
    // next.
    FakeWindow quiet(dir / "config.json");
    quiet.start();
    EXPECT_TRUE(quiet.printed.empty());
    dir.write("config.json", "{not json");
    FakeWindow w(dir / "config.json");
    w.start();
    ASSERT_EQ(w.printed.size(), 2u);
    EXPECT_TRUE(w.printed[0].starts_with("Error loading settings: ")) << w.printed[0];
    // Only the start is compared, as the rest of the kept file's name varies.
    EXPECT_TRUE(w.printed[1].starts_with("The unreadable settings file was kept as " + (dir / "config.json.broken-").string()));
    EXPECT_EQ(w.current_instance, "Instance 1");
}

// A path the read may not write (here a link, never followed) is left alone:
// the settings come from and go to the per-user file, or, with no other
// place, nothing is saved in the run. One line says which.
TEST(LoadSettings, ARefusedPathMovesToThePerUserFileOrStopsTheSaves) {
    TempDir dir;
    dir.write("elsewhere.json", R"({"instances": {"Elsewhere": {}}})");
    fs::create_symlink(dir / "elsewhere.json", dir / "config.json");
    dir.write("user/config.json", R"({"current_instance": "Mine", "instances": {"Other": {}, "Mine": {}}})");
    FakeWindow w(dir / "config.json");
    // Has to be set before start, because reading the settings already decides which file is used
    // for the rest of the run.
    w.per_user = (dir / "user").string();
    w.start();
    ASSERT_EQ(w.printed.size(), 2u);
    EXPECT_EQ(w.printed[0], "Error loading settings: " + (dir / "config.json").string() +
                                " is a symbolic link; it is not followed");
    EXPECT_EQ(w.printed[1], "The settings file " + (dir / "config.json").string() +
                                " is left as it is; settings are read from and saved to " +
                                (dir / "user" / "config.json").string() + " instead.");
    // "Mine" stands second in the per-user file, so this shows that its current_instance is
    // honoured and not just its first account taken.
    EXPECT_EQ(w.current_instance, "Mine");
    w.rallies_var.set(false);
    w.save_settings();
    EXPECT_EQ(w.file()["instances"]["Mine"]["enable_rallies"], false);
    EXPECT_EQ(w.settings_path, (dir / "user" / "config.json").string());
    // Neither the read nor the save went through the link: the file it points to is unchanged.
    EXPECT_EQ(read_file(dir / "elsewhere.json"), R"({"instances": {"Elsewhere": {}}})");

    FakeWindow nowhere(dir / "config.json");
    // This folder helps when a write fails, but it must not be used after a refused path. The
    // check below that it was never created depends on setting it here.
    nowhere.persistent = (dir / "data").string();
    nowhere.start();
    ASSERT_EQ(nowhere.printed.size(), 2u);
    EXPECT_EQ(nowhere.printed[1], "The settings file " + (dir / "config.json").string() +
                                      " is left as it is; settings changed in this run are not saved.");
    EXPECT_TRUE(nowhere.saves_refused());
    nowhere.save_settings();
    // A switch normally writes the file as well, so it is tried along with the save; both must
    // leave the disk untouched.
    nowhere.load_instance_settings("Instance 1", false);
    EXPECT_FALSE(fs::exists(dir / "data"));
    EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
    EXPECT_EQ(read_file(dir / "elsewhere.json"), R"({"instances": {"Elsewhere": {}}})");
    EXPECT_EQ(nowhere.settings["instances"]["Instance 1"]["enable_rallies"], true);  // the tree is still kept
}

TEST(Save, AnAccountNameInALogLineCannotStartALineOfItsOwn) {
    TempDir dir;
    // Contains a line break followed by text that looks like another account's log line, and is
    // long enough to need shortening.
    std::string name = "Main\n[Other] \xe2\x9c\x85 Bot started" + std::string(300, 'x');
    // The name is escaped for JSON, since a raw line break inside a string would make the file
    // unreadable.
    dir.write("config.json", "{\"instances\": {" + py_json_string(name) + ": {}}}");
    FakeWindow w(dir / "config.json");
    w.start();
    ASSERT_EQ(w.current_instance, name);
    w.runs[name].auto_on_active = true;
    w.auto_on_var.set(false);
    w.save_settings();
    ASSERT_EQ(w.logs.size(), 1u);
    // In the log the line break turns into the four visible characters \x0a, so the entry stays on
    // one line. The check mark's UTF-8 bytes pass through unchanged.
    EXPECT_TRUE(w.logs[0].starts_with("[Main\\x0a[Other] \xe2\x9c\x85 Bot startedxxx")) << w.logs[0];
    EXPECT_TRUE(w.logs[0].ends_with("...] ⏰ Auto-On scheduler canceled due to checkbox disabled.")) << w.logs[0];
    // The name alone is longer than 300 bytes, so a line below 200 proves that it was cut; the
    // dots before the bracket mark the place.
    EXPECT_LT(w.logs[0].size(), 200u);
    EXPECT_EQ(w.file()["current_instance"], name);  // the name itself is kept as it is
}

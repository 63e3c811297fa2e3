#include "settings/account_record.h"

#include "core/py_format.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talmyr {

namespace {

bool is_number(const Json& v) { return v.is_number(); }  // booleans are not numbers here

bool number_equals(const Json& v, double target) { return is_number(v) && v.get<double>() == target; }

}  // namespace

std::vector<std::string> skip_monster_ids(const std::vector<std::string>& event_monsters) {
    std::vector<std::string> out;
    for (const auto& id : event_monsters)
        if (has_level_settings(id)) out.push_back(id);
    return out;
}

int map_search_max_level(std::string_view m) { return max_level(m).value_or(6); }

std::vector<std::string> map_search_target_keys(const std::vector<std::string>& event_monsters,
                                                const std::vector<std::string>& boss_monsters) {
    std::vector<std::string> keys;
    for (const auto& m : event_monsters)
        for (int n = 1; n <= map_search_max_level(m); ++n) keys.push_back(m + "_lvl" + std::to_string(n));
    for (const auto& b : boss_monsters) keys.push_back(b);
    return keys;
}

bool default_target_value(std::string_view key) { return key == "ymir_lvl3"; }

const std::vector<EngineInfo>& engine_table() {
    static const std::vector<EngineInfo> engines = {
        {"BlueStacks", "adb_path_bluestacks", R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)"},
        {"MEmu", "adb_path_memu", "E:/Program Files/Microvirt/MEmu/adb.exe"},
        {"LDPlayer", "adb_path_ldplayer", R"(C:\LDPlayer\LDPlayer9\adb.exe)"},
        {"Nox", "adb_path_nox", R"(C:\Program Files\Nox\bin\adb.exe)"},
        {"MuMu Player", "adb_path_mumu", R"(C:\Program Files (x86)\MuMu\emulator\nemu\vbox\bin\adb.exe)"},
        {"GameLoop", "adb_path_gameloop", R"(C:\Program Files\TxGameAssistant\ui\AndroidEmulator.exe)"},
        {"Other", "adb_path_other", R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)"},
    };
    return engines;
}

const EngineInfo* find_engine(std::string_view name) {
    for (const auto& e : engine_table())
        if (name == e.name) return &e;
    return nullptr;
}

Json default_instance(const std::vector<std::string>& monsters, const std::vector<std::string>& event_monsters) {
    Json r = Json::object();
    r["adb_mode"] = "Manual";
    r["adb_engine"] = "BlueStacks";
    r["adb_port"] = "127.0.0.1:5555";
    r["restart_delay"] = "15";
    r["enable_rallies"] = true;
    r["rally_check_interval"] = 5;
    r["stamina_refill_target"] = 100;
    for (const char* key : {"enable_presets", "enable_eggs", "enable_champion", "enable_map_search",
                            "enable_daily_activity", "claim_daily_quests", "claim_daily_mail", "alliance_donation",
                            "shrine_tribute", "wheel_fortune", "patrol_keep"})
        r[key] = false;
    r["bubble_mode"] = "None";
    r["bubble_lead_hours"] = 6;
    r["auto_off"] = false;
    r["auto_off_hours"] = "12.0";
    r["auto_on"] = false;
    r["auto_on_hours"] = "2.0";
    r["orientation"] = "Portrait";
    for (const auto& e : engine_table()) r[e.path_key] = e.default_path;
    r["custom_adb_path"] = engine_table().front().default_path;
    Json filters = Json::object();
    for (const auto& id : monsters) filters[id] = true;
    r["monster_filters"] = filters;
    auto skip_ids = skip_monster_ids(event_monsters);
    for (int n = 1; n <= 8; ++n) {
        Json skip = Json::object();
        for (const auto& id : skip_ids) skip[id] = false;
        r["monster_filters_skip_lvl" + std::to_string(n)] = skip;
    }
    for (int n = 1; n <= 2; ++n) {
        Json power = Json::object();
        for (const auto& id : skip_ids) power[id] = "";
        r["monster_filters_power_lvl" + std::to_string(n)] = power;
    }
    return r;
}

bool is_map_key(std::string_view key) {
    return key == "monster_filters" || key.starts_with("monster_filters_skip_lvl") ||
           key.starts_with("monster_filters_power_lvl");
}

std::string value_text(const Json& v, std::string_view fallback) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();  // signed and unsigned alike
    if (v.is_number_float()) return py::float_repr(v.get<double>());
    return std::string(fallback);
}

std::string whole_number_text(const Json& v, std::string_view fallback) {
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return std::to_string(static_cast<long long>(d));
        return std::string(fallback);
    }
    if (v.is_string()) {
        if (auto n = py::parse_int(v.get_ref<const std::string&>())) return std::to_string(*n);
    }
    return std::string(fallback);
}

std::string stamina_text(const Json& v) {
    for (int amount : {100, 500, 1000})
        if (number_equals(v, amount)) return std::to_string(amount) + " Stamina";
    return "100 Stamina";
}

std::string settle_delay_text(const Json& v) {
    std::optional<double> seconds;
    if (is_number(v)) seconds = v.get<double>();
    if (v.is_string()) seconds = py::parse_float(v.get_ref<const std::string&>());
    if (!seconds || !std::isfinite(*seconds)) seconds = kDefaultSettleDelay;
    return py::fixed(*seconds, 1) + " Seconds";
}

std::string lead_hours_choice_text(const Json& v) {
    for (int hours : {2, 6, 12})
        if (number_equals(v, hours)) return std::to_string(hours) + " Hours";
    return "6 Hours";
}

std::string lead_hours_text(const Json& v) {
    if (!v.is_string() && !is_number(v)) return "6 Hours";
    return value_text(v, "") + " Hours";
}

std::string bubble_text(const TextTable& t, const Json& stored_mode) {
    if (stored_mode == "Always") return strict_text(t, "bubble_always");
    if (stored_mode == "KE+SvS") return strict_text(t, "bubble_weekend");
    return strict_text(t, "bubble_none");
}

PortAndEngine split_port(const std::string& stored_port, const std::string& stored_engine) {
    if (stored_port.find('(') == std::string::npos) return {stored_port, stored_engine};
    size_t cut = stored_port.find(" (");
    std::string_view address = std::string_view(stored_port).substr(0, cut);
    std::string engine = stored_port.find("BlueStacks") != std::string::npos ? "BlueStacks" : "MEmu";
    return {std::string(trim(address)), engine};
}

long long rally_check_interval_from_text(std::string_view text) {
    if (text == "5 Seconds") return 5;
    if (text == "25 Seconds") return 25;
    if (text == "45 Seconds") return 45;
    if (text == "1 Minute") return 60;
    if (text.find("3 Minutes") != std::string_view::npos) return 180;
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) return 5;
    auto n = py::parse_int(digits);
    if (!n) return 5;
    return std::max<long long>(1, *n);
}

int stamina_from_text(std::string_view text) {
    if (text == "500 Stamina") return 500;
    if (text == "1000 Stamina") return 1000;
    return 100;
}

double settle_delay_from_text(std::string_view text) {
    auto seconds = py::parse_float(first_word(text));
    return seconds ? *seconds : kDefaultSettleDelay;
}

long long swipes_from_text(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultSwipes;
    auto n = py::parse_int(text);
    return n ? *n : kDefaultSwipes;
}

long long lead_hours_from_text(std::string_view text) {
    auto n = py::parse_int(first_word(text));
    return n ? *n : 6;
}

std::string bubble_mode_from_text(const Translations& translations, std::string_view text) {
    static const std::pair<const char*, const char*> modes[] = {
        {"None", "bubble_none"}, {"Always", "bubble_always"}, {"KE+SvS", "bubble_weekend"}};
    for (const auto& [mode, key] : modes) {
        bool found = false;
        for (const auto& language : translations) {
            auto it = language.texts.find(std::string_view(key));
            if (it == language.texts.end()) return "None";  // an incomplete table decides nothing
            if (it->second == text) found = true;
        }
        if (found) return mode;
    }
    return "None";
}

}  // namespace talmyr

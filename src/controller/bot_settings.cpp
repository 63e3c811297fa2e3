/*
 * Turns settings JSON into a BotSettings and back. Reading starts from the struct's defaults and
 * hands each key to a reader for a plain value, a map or a value to convert. An absent key keeps
 * the default, while a value of the wrong kind ends the whole read with an exception, so a caller
 * never gets a half-filled result. Key names are spelled out separately in the reading and the
 * writing function and must stay the same in both.
 */
#include "controller/bot_settings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace talmyr {

using json = nlohmann::ordered_json;

// The pointer leads into this object, so it must not outlive it, and callers have to test for
// nullptr before use.
const FlagMap* BotSettings::skip_map_for_level(int level) const {
    switch (level) {
        case 1: return &monster_filters_skip_lvl1;
        case 2: return &monster_filters_skip_lvl2;
        case 3: return &monster_filters_skip_lvl3;
        case 4: return &monster_filters_skip_lvl4;
        case 5: return &monster_filters_skip_lvl5;
        case 6: return &monster_filters_skip_lvl6;
        case 7: return &monster_filters_skip_lvl7;
        case 8: return &monster_filters_skip_lvl8;
        default: return nullptr;
    }
}

// Text made of blanks alone comes back empty, which the parse functions then refuse. Trimming is
// needed because std::from_chars does not skip leading blanks.
static std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

double parse_float_setting(const std::string& text) {
    std::string t = trim(text);
    double v = 0;
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over: " +3.5 " is
    // trimmed to "+3.5" and read as 3.5.
    if (!t.empty() && *begin == '+') ++begin;
    auto res = std::from_chars(begin, end, v);
    // The whole text has to be used up: "3.5s" stops at the s and is refused. The message quotes
    // the text as given, before trimming.
    if (t.empty() || res.ec != std::errc() || res.ptr != end) {
        throw std::invalid_argument("could not convert string to float: '" + text + "'");
    }
    return v;
}

int parse_int_setting(const std::string& text) {
    std::string t = trim(text);
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    if (!t.empty() && *begin == '+') ++begin;
    int v = 0;
    auto res = std::from_chars(begin, end, v);
    // A value too large for int sets ec and throws instead of wrapping, and "15.0" is refused
    // since reading stops at the point.
    if (t.empty() || res.ec != std::errc() || res.ptr != end) {
        throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
    }
    return v;
}

namespace {

// Never returns, which lets the readers go on to it->get without an else. The value is dumped as
// JSON, so a text appears in quotes: setting 'enable_eggs' must be true or false, not "yes".
[[noreturn]] void wrong_kind(const char* name, const char* kind, const json& v) {
    throw std::invalid_argument(std::string("setting '") + name + "' must be " + kind + ", not " + v.dump());
}

void read(const json& j, const char* name, bool& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // Nothing is converted for a flag: 1 or "true" is refused.
    if (!it->is_boolean()) wrong_kind(name, "true or false", *it);
    out = it->get<bool>();
}

void read(const json& j, const char* name, std::string& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    if (!it->is_string()) wrong_kind(name, "a text", *it);
    out = it->get<std::string>();
}

void read(const json& j, const char* name, std::optional<std::string>& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // Null is a value of its own here: it clears the field, while an absent key leaves it as it
    // was.
    if (it->is_null()) {
        out.reset();
        return;
    }
    if (!it->is_string()) wrong_kind(name, "a text or null", *it);
    out = it->get<std::string>();
}

void read(const json& j, const char* name, double& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    if (!it->is_number()) wrong_kind(name, "a number", *it);
    out = it->get<double>();
}

// Whole-number settings: an integer, or a number with no fraction.
void read(const json& j, const char* name, int& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        auto v = it->get<long long>();
        // Compared as long long before the cast: 3000000000 fits there but not in an int, and is
        // refused rather than cut down.
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            wrong_kind(name, "a whole number in range", *it);
        }
        out = static_cast<int>(v);
        return;
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        // 15.0 is taken as 15, while 15.5 falls through to the error below. The range test
        // precedes the cast because casting a double that does not fit an int is undefined
        // behaviour.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= std::numeric_limits<int>::max()) {
            out = static_cast<int>(d);
            return;
        }
    }
    wrong_kind(name, "a whole number", *it);
}

template <typename Map>
void read_map(const json& j, const char* name, Map& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    if (!it->is_object()) wrong_kind(name, "an object", *it);
    // Filled on the side and moved into out at the end, so a bad entry leaves out unchanged. The
    // given object replaces the old map instead of merging with it, and an empty object yields an
    // empty map.
    Map m;
    for (auto e = it->begin(); e != it->end(); ++e) {
        using Value = typename Map::mapped_type;
        // Decided at compile time by the map's value type. The error shows the whole object rather
        // than the single bad entry.
        if constexpr (std::is_same_v<Value, bool>) {
            if (!e->is_boolean()) wrong_kind(name, "an object of true/false values", *it);
        } else {
            if (!e->is_string()) wrong_kind(name, "an object of text values", *it);
        }
        m[e.key()] = e->template get<Value>();
    }
    out = std::move(m);
}

// float() of the settle delay: a number, a flag or a numeric text.
void read_converted_float(const json& j, const char* name, double& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    // true gives 1.0 and "2.5" gives 2.5; null, a list or an object ends in wrong_kind.
    if (it->is_boolean()) out = it->get<bool>() ? 1.0 : 0.0;
    else if (it->is_number()) out = it->get<double>();
    else if (it->is_string()) out = parse_float_setting(it->get<std::string>());
    else wrong_kind(name, "a number", *it);
}

// int() of the swipe count: a number (truncated), a flag or a whole-number text.
void read_converted_int(const json& j, const char* name, int& out) {
    auto it = j.find(name);
    if (it == j.end()) return;
    if (it->is_boolean()) {
        out = it->get<bool>() ? 1 : 0;
    } else if (it->is_number_integer() || it->is_number_unsigned()) {
        // Left to the int reader for its range check, which looks the key up again.
        read(j, name, out);
    } else if (it->is_number_float()) {
        // The fraction is cut toward zero before the range test: 15.9 gives 15 and -2.7 gives -2.
        // As text, "15.9" is refused by parse_int_setting.
        double d = std::trunc(it->get<double>());
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<int>::max()) {
            wrong_kind(name, "a whole number in range", *it);
        }
        out = static_cast<int>(d);
    } else if (it->is_string()) {
        out = parse_int_setting(it->get<std::string>());
    } else {
        wrong_kind(name, "a number", *it);
    }
}

}  // namespace

// Each field's type picks the overload of read, so changing a type in the struct also changes
// which JSON values are accepted. A new setting needs a line here and one in bot_settings_to_json,
// or it is lost when settings are written and read back.
BotSettings bot_settings_from_json(const json& j) {
    // find() on a non-object yields end(), so without this test a list or a number would silently
    // produce pure defaults.
    if (!j.is_object()) throw std::invalid_argument("settings must be a JSON object, not " + j.dump());
    BotSettings s;
    read(j, "adb_serial", s.adb_serial);
    read(j, "enable_rallies", s.enable_rallies);
    read(j, "enable_presets", s.enable_presets);
    read(j, "enable_eggs", s.enable_eggs);
    read(j, "enable_champion", s.enable_champion);
    read(j, "enable_daily_activity", s.enable_daily_activity);
    read(j, "enable_map_search", s.enable_map_search);
    read(j, "enable_map_search_gemini", s.enable_map_search_gemini);
    read(j, "map_search_rings", s.map_search_rings);
    read(j, "map_search_angles", s.map_search_angles);
    read_converted_float(j, "map_search_settle_delay", s.map_search_settle_delay);
    read_converted_int(j, "map_search_swipes", s.map_search_swipes);
    read_map(j, "map_search_targets", s.map_search_targets);
    read(j, "claim_daily_quests", s.claim_daily_quests);
    read(j, "claim_daily_mail", s.claim_daily_mail);
    read(j, "alliance_donation", s.alliance_donation);
    read(j, "shrine_tribute", s.shrine_tribute);
    read(j, "wheel_fortune", s.wheel_fortune);
    read(j, "patrol_keep", s.patrol_keep);
    read(j, "bubble_mode", s.bubble_mode);
    read(j, "bubble_lead_hours", s.bubble_lead_hours);
    read_map(j, "monster_filters", s.monster_filters);
    read_map(j, "monster_filters_skip_lvl1", s.monster_filters_skip_lvl1);
    read_map(j, "monster_filters_skip_lvl2", s.monster_filters_skip_lvl2);
    read_map(j, "monster_filters_skip_lvl3", s.monster_filters_skip_lvl3);
    read_map(j, "monster_filters_skip_lvl4", s.monster_filters_skip_lvl4);
    read_map(j, "monster_filters_skip_lvl5", s.monster_filters_skip_lvl5);
    read_map(j, "monster_filters_skip_lvl6", s.monster_filters_skip_lvl6);
    read_map(j, "monster_filters_skip_lvl7", s.monster_filters_skip_lvl7);
    read_map(j, "monster_filters_skip_lvl8", s.monster_filters_skip_lvl8);
    read_map(j, "monster_filters_power_lvl1", s.monster_filters_power_lvl1);
    read_map(j, "monster_filters_power_lvl2", s.monster_filters_power_lvl2);
    read(j, "restart_delay_min", s.restart_delay_min);
    read(j, "enable_auto_off", s.enable_auto_off);
    read(j, "auto_off_hours", s.auto_off_hours);
    read(j, "adb_path", s.adb_path);
    read(j, "rally_check_interval", s.rally_check_interval);
    read(j, "stamina_refill_target", s.stamina_refill_target);
    read(j, "orientation", s.orientation);
    read(j, "tesseract_installer_url", s.tesseract_installer_url);
    read(j, "tesseract_installer_sha256", s.tesseract_installer_sha256);
    return s;
}

// ordered_json keeps keys in the order of insertion, so moving a line here moves the key in the
// output.
json bot_settings_to_json(const BotSettings& s) {
    json j;
    j["adb_serial"] = s.adb_serial;
    j["enable_rallies"] = s.enable_rallies;
    j["enable_presets"] = s.enable_presets;
    j["enable_eggs"] = s.enable_eggs;
    j["enable_champion"] = s.enable_champion;
    j["enable_daily_activity"] = s.enable_daily_activity;
    j["enable_map_search"] = s.enable_map_search;
    j["enable_map_search_gemini"] = s.enable_map_search_gemini;
    j["map_search_rings"] = s.map_search_rings;
    j["map_search_angles"] = s.map_search_angles;
    j["map_search_settle_delay"] = s.map_search_settle_delay;
    j["map_search_swipes"] = s.map_search_swipes;
    j["map_search_targets"] = s.map_search_targets;
    j["claim_daily_quests"] = s.claim_daily_quests;
    j["claim_daily_mail"] = s.claim_daily_mail;
    j["alliance_donation"] = s.alliance_donation;
    j["shrine_tribute"] = s.shrine_tribute;
    j["wheel_fortune"] = s.wheel_fortune;
    j["patrol_keep"] = s.patrol_keep;
    j["bubble_mode"] = s.bubble_mode;
    j["bubble_lead_hours"] = s.bubble_lead_hours;
    j["monster_filters"] = s.monster_filters;
    j["monster_filters_skip_lvl1"] = s.monster_filters_skip_lvl1;
    j["monster_filters_skip_lvl2"] = s.monster_filters_skip_lvl2;
    j["monster_filters_skip_lvl3"] = s.monster_filters_skip_lvl3;
    j["monster_filters_skip_lvl4"] = s.monster_filters_skip_lvl4;
    j["monster_filters_skip_lvl5"] = s.monster_filters_skip_lvl5;
    j["monster_filters_skip_lvl6"] = s.monster_filters_skip_lvl6;
    j["monster_filters_skip_lvl7"] = s.monster_filters_skip_lvl7;
    j["monster_filters_skip_lvl8"] = s.monster_filters_skip_lvl8;
    j["monster_filters_power_lvl1"] = s.monster_filters_power_lvl1;
    j["monster_filters_power_lvl2"] = s.monster_filters_power_lvl2;
    j["restart_delay_min"] = s.restart_delay_min;
    j["enable_auto_off"] = s.enable_auto_off;
    j["auto_off_hours"] = s.auto_off_hours;
    // Written as null when unset, which the optional reader turns back into an empty value. Both
    // branches are wrapped in json because the conditional operator needs a common type.
    j["adb_path"] = s.adb_path ? json(*s.adb_path) : json(nullptr);
    j["rally_check_interval"] = s.rally_check_interval;
    j["stamina_refill_target"] = s.stamina_refill_target;
    j["orientation"] = s.orientation;
    j["tesseract_installer_url"] = s.tesseract_installer_url;
    j["tesseract_installer_sha256"] = s.tesseract_installer_sha256;
    return j;
}

}  // namespace talmyr

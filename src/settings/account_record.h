// The account settings record of config.json: monster ids, the default record,
// the map-search target keys, the emulator engine table, and the conversions
// between stored values and the texts that the window's controls show.
#pragma once

#include "core/monsters.h"
#include "settings/text_table.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

using Json = nlohmann::ordered_json;

// The 10 event monsters that have level-skip and power settings (all but
// viking and garuda), in event order.
std::vector<std::string> skip_monster_ids(const std::vector<std::string>& event_monsters);

// Highest level of an event monster's map-search targets: its rally level
// limit (8 for sphinx ... 5 for cerberus), 6 for the monsters without one.
int map_search_max_level(std::string_view event_monster);

// The 101 map-search target keys: "<id>_lvl<n>" for every event monster and
// level up to its maximum, then the boss ids.
std::vector<std::string> map_search_target_keys(const std::vector<std::string>& event_monsters,
                                                const std::vector<std::string>& boss_monsters);

// Default of a target key that a stored object lacks: only "ymir_lvl3" is on.
bool default_target_value(std::string_view key);

// One emulator engine: its name as the engine menu shows it, the record key of
// its adb executable path and that path's default.
struct EngineInfo {
    const char* name;
    const char* path_key;
    const char* default_path;
};
// The seven engines, BlueStacks first, Other last.
const std::vector<EngineInfo>& engine_table();
// The engine of that exact name (case counts), or nullptr.
const EngineInfo* find_engine(std::string_view name);

// Defaults of the six keys that a new record lacks.
inline constexpr const char* kDefaultRings = "25, 50, 75, 105, 150, 200, 250, 300";
inline constexpr const char* kDefaultAngles = "0, 45, 90, 135, 180, 225, 270, 315";
inline constexpr double kDefaultSettleDelay = 3.0;
inline constexpr int kDefaultSwipes = 15;

// The default record: 44 keys in their fixed order, each map a fresh object
// (monster_filters over `monsters`, the skip and power maps over the skip ids
// of `event_monsters`).
Json default_instance(const std::vector<std::string>& monsters, const std::vector<std::string>& event_monsters);

// The 11 map-valued keys of the default record.
bool is_map_key(std::string_view key);

// --- Stored value to shown text -------------------------------------------

// A stored value as a text variable holds it: a text unchanged, an integer in
// decimal, a float as Python's repr ("7.5", "5.0"); anything else (boolean,
// null, object) gives `fallback`.
std::string value_text(const Json& v, std::string_view fallback);

// A stored value as a whole number in decimal (Python's str(int(v))): 7.9 -> "7",
// the text "12" -> "12"; `fallback` for what int() cannot read ("7.5", "abc",
// null, booleans).
std::string whole_number_text(const Json& v, std::string_view fallback);

// "100 Stamina", "500 Stamina" or "1000 Stamina" for a stored number equal to
// 100, 500 or 1000; "100 Stamina" for anything else.
std::string stamina_text(const Json& v);

// The settle delay with one decimal and " Seconds" ("2.0 Seconds"), from a
// number or numeric text; "3.0 Seconds" for anything else.
std::string settle_delay_text(const Json& v);

// The lead-hours menu text: "2 Hours", "6 Hours" or "12 Hours" for a stored
// 2, 6 or 12; "6 Hours" for anything else.
std::string lead_hours_choice_text(const Json& v);

// The stored lead hours as they are, followed by " Hours" (a stored 4 gives
// "4 Hours"); "6 Hours" for a value that is neither number nor text.
std::string lead_hours_text(const Json& v);

// The current language's text for a stored bubble mode ("None", "Always",
// "KE+SvS"); any other value gives the text of "bubble_none".
std::string bubble_text(const TextTable& t, const Json& stored_mode);

// The address and engine of a stored adb_port: the legacy form "<address>
// (<label>)" gives the trimmed text before the first " (" and "BlueStacks" when
// the text holds "BlueStacks", else "MEmu"; any other text is the address as it
// stands with `stored_engine`.
struct PortAndEngine {
    std::string address;
    std::string engine;
};
PortAndEngine split_port(const std::string& stored_port, const std::string& stored_engine);

// --- Shown text to stored value --------------------------------------------

// Rally check interval in seconds from its entry: the old menu texts ("5
// Seconds" 5, "25 Seconds" 25, "45 Seconds" 45, "1 Minute" 60, any text holding
// "3 Minutes" 180), else all its digits joined, at least 1; 5 without digits.
long long rally_check_interval_from_text(std::string_view text);

// 100, 500 or 1000 for their menu texts, else 100.
int stamina_from_text(std::string_view text);

// The number in front of " Seconds"; 3.0 when there is none.
double settle_delay_from_text(std::string_view text);

// Swipes: the number when the text is decimal digits only, else 15.
long long swipes_from_text(std::string_view text);

// Lead hours: the integer of the first word ("12 Hours" gives 12); 6 for an
// empty text or a first word that is no integer.
long long lead_hours_from_text(std::string_view text);

// The stored mode of a shown bubble-mode text from any of the languages:
// "None", "Always" or "KE+SvS"; "None" when no table holds the text.
std::string bubble_mode_from_text(const Translations& translations, std::string_view text);

}  // namespace talmyr

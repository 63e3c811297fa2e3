// The named settings one bot is built with: the account's settings as they
// were when it was started. The names are the JSON keys of the headless
// runner's settings file and the fields the bot and its managers read.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vision/ocr_provision.h"
#include "core/text.h"

namespace talmyr {

// Maps keyed by monster id or target key, in the order they were given.
using FlagMap = nlohmann::ordered_map<std::string, bool>;
using TextMap = nlohmann::ordered_map<std::string, std::string>;

struct BotSettings {
    std::string adb_serial = "127.0.0.1:5555";
    // Receives every log line of the bot, its device client and its vision.
    LogCallback log_callback;
    bool enable_rallies = true;
    bool enable_presets = true;
    bool enable_eggs = true;
    bool enable_champion = true;
    bool enable_daily_activity = false;
    bool enable_map_search = false;
    bool enable_map_search_gemini = false;
    std::string map_search_rings = "25, 50, 75, 105, 150, 200, 250, 300";
    std::string map_search_angles = "0, 45, 90, 135, 180, 225, 270, 315";
    double map_search_settle_delay = 3.0;
    int map_search_swipes = 15;
    FlagMap map_search_targets;
    bool claim_daily_quests = false;
    bool claim_daily_mail = false;
    bool alliance_donation = false;
    bool shrine_tribute = false;
    bool wheel_fortune = false;
    bool patrol_keep = false;
    std::string bubble_mode = "None";  // "None", "Always" or "KE+SvS"
    int bubble_lead_hours = 6;
    FlagMap monster_filters;
    FlagMap monster_filters_skip_lvl1;
    FlagMap monster_filters_skip_lvl2;
    FlagMap monster_filters_skip_lvl3;
    FlagMap monster_filters_skip_lvl4;
    FlagMap monster_filters_skip_lvl5;
    FlagMap monster_filters_skip_lvl6;
    FlagMap monster_filters_skip_lvl7;
    FlagMap monster_filters_skip_lvl8;
    TextMap monster_filters_power_lvl1;
    TextMap monster_filters_power_lvl2;
    int restart_delay_min = 15;
    bool enable_auto_off = false;
    double auto_off_hours = 2.0;
    std::optional<std::string> adb_path;
    int rally_check_interval = 3;
    int stamina_refill_target = 100;
    std::string orientation = "portrait";
    // Where the OCR engine's setup program comes from and the SHA-256 digest
    // it must have; with no digest nothing is downloaded or run.
    std::string tesseract_installer_url = default_provision_settings().installer_url;
    std::string tesseract_installer_sha256 = default_provision_settings().installer_sha256;

    // The skip map of level 1..8; nullptr for any other level.
    const FlagMap* skip_map_for_level(int level) const;
};

// Reads the named settings present in `j` (an object) over the defaults;
// unknown names are ignored. `map_search_settle_delay` may be a number or a
// numeric text and `map_search_swipes` a number (truncated) or a whole-number
// text; any other value of the wrong kind throws std::invalid_argument naming
// the setting.
BotSettings bot_settings_from_json(const nlohmann::ordered_json& j);

// A settings file's text is refused above this size (a real one has a few
// kilobytes) and when objects and lists nest deeper than this.
inline constexpr size_t kMaxBotSettingsBytes = 1u << 20;
inline constexpr int kMaxBotSettingsDepth = 16;

// Parses the JSON text of a settings file and reads it as
// bot_settings_from_json does. Throws std::invalid_argument with a short
// message for text too large or too deep, bad JSON or a bad setting.
BotSettings bot_settings_from_text(std::string_view text);

// Every named setting except the log callback, in the order of the struct.
nlohmann::ordered_json bot_settings_to_json(const BotSettings& s);

// float() and int() of a setting's text, as the settings file may give them.
// Throw std::invalid_argument with the value in the message.
double parse_float_setting(const std::string& text);
int parse_int_setting(const std::string& text);

}  // namespace talmyr

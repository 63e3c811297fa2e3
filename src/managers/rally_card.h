// What a rally card's text says about its monster: the monster's name (with
// the OCR's usual misreadings), its level written out, the grade word of its
// title, and its power, matched against the known power of every level.
// Pure text work; the images and OCR calls live in rally_filter. Every
// reader looks at the first 1000 bytes of its text only, so outside text of
// any length is read in bounded time and stack.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/bot_settings.h"
#include "core/monsters.h"
#include "core/text.h"

namespace talmyr {

// Monster id -> true when its rallies are joined; keys in the account's order.
using MonsterFilters = FlagMap;

// The value stored for `id`, or `fallback` when the id is no key.
bool monster_filter_value(const MonsterFilters& filters, std::string_view id, bool fallback);

// The two OCR readings of one card joined by a line break, split into lines,
// each line stripped, empty and repeated lines left out, joined by " | ".
std::string combine_card_lines(std::string_view first, std::string_view second);

// ---- Monster identity ----

// The monster id of a portrait template name ("monster_ymir" -> "ymir"): the
// longest key of `filters` that begins the name without "monster_" (any case),
// else "boss_<digits>" from a "_b<digits>" or "_b_<digits>" part.
std::optional<std::string> monster_from_template(std::string_view template_name,
                                                 const MonsterFilters& filters);

// The first event monster whose name, or one of its OCR misreadings, occurs
// in `lower_text` (already lower case). Bosses are never named here.
std::optional<std::string> monster_from_ocr_text(std::string_view lower_text);

// ---- Level ----

// The level written on the card ("Lv.4", "LV 05", "Level 3"): only the first
// such text counts, and only when it lies in 1..max_lvl. `digits` receives
// the digits as read.
std::optional<int> level_from_text(std::string_view card_text, int max_lvl, std::string* digits = nullptr);

// The level of the first grade word of the title ("junior", "senior", ...)
// found in the card text, for the monsters that have grade words.
std::optional<int> level_from_title(std::string_view monster_id, std::string_view card_text);

// ---- Power ----

// Power in millions of each level of a level-filtered monster, ascending
// levels; nullptr for an id without a row.
const std::vector<std::pair<int, double>>* power_row(std::string_view monster_id);

struct PowerCandidate {
    double value;
    std::string label;
};

// One (scaled candidate, level) pair whose difference lies within tolerance.
struct PowerPair {
    double scale;
    int level;
    double target;
    double tolerance;
    double diff;
    const PowerCandidate* candidate;
};

// The level whose power lies nearest to any scale (x1, /10, /100, /1000, x10,
// x100, and /1e6, /1e5 for values of 100000 and up) of any candidate, within
// max(2.5, 12 %) of the level's power; ties go to the pair met first. Calls
// `on_accept` for every pair within tolerance. Nothing for an id without a row.
std::optional<int> match_power_to_level(const std::vector<PowerCandidate>& candidates,
                                        std::string_view monster_id,
                                        const std::function<void(const PowerPair&)>& on_accept);

// The power candidates of a card text: the number after the first "rallying"
// keyword (and its misreadings) and the second (or single) number followed by
// "m". Logs each strategy's lines.
std::vector<PowerCandidate> card_power_candidates(std::string_view card_text, const LogCallback& log);

// The level from the power written on the card: the candidates above matched
// against the monster's power row, with every accepted pair logged; logs the
// success line, or the hand-over line to the power-area reading when no level
// was found.
std::optional<int> level_from_card_power(std::string_view card_text, std::string_view monster_id,
                                         const LogCallback& log);

// The level from the two OCR readings of the power area beside the portrait:
// every number of both readings matched against the monster's power row.
// Logs the reading, the numbers, every accepted pair and the level found.
std::optional<int> level_from_power_area_text(std::string_view ocr_6, std::string_view ocr_11,
                                              std::string_view monster_id, const LogCallback& log);

// Every number (digits, optionally one separator . , ' or ’ and digits) of
// `text`, in order, as read.
std::vector<std::string> power_number_texts(std::string_view text);

// A number text with its separators read as a decimal point; nothing when it
// does not convert (or is out of the double's range).
std::optional<double> parse_power_number(std::string_view text);

}  // namespace talmyr

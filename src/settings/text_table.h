// The shape of the window's text tables and the three ways the window reads
// them. The tables themselves (TRANSLATIONS) live with the application.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talmyr {

// Text key to the text shown (may be empty).
using TextTable = std::map<std::string, std::string, std::less<>>;

// One language: its code ("en") and its table.
struct LanguageTable {
    std::string code;
    TextTable texts;
};

// Every language, in the order they are offered for choice; "en" holds every key.
using Translations = std::vector<LanguageTable>;

// The table of `code`, or nullptr when there is none.
const TextTable* find_table(const Translations& translations, std::string_view code);

// The table of a stored language value: its table when it is a text naming a
// language, otherwise (another code, a number, null) the English table.
// Requires an "en" table.
const TextTable& table_for(const Translations& translations, const nlohmann::ordered_json& code);

// Strict read: the key's text; the key must be in the table (std::out_of_range
// otherwise, a program error).
const std::string& strict_text(const TextTable& table, std::string_view key);

// Lenient read: the key's text when the table holds the key, else the inline
// text that the place of use gives (never the English text).
std::string lenient_text(const TextTable& table, std::string_view key, std::string_view inline_text);

// Label of a boss ("boss_7"): always from the English table under
// "monster_" + id, or the id itself when that key is missing.
std::string boss_label(const Translations& translations, std::string_view boss_id);

}  // namespace talmyr

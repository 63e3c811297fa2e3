/*
 * Finds display strings by language code and then by key. An unknown language falls back to
 * English, whereas a missing key either throws or yields the text the caller supplies.
 */
#include "settings/text_table.h"

#include <stdexcept>

namespace talmyr {

// The first entry with the code wins. The pointer leads into `translations`, so it is valid only
// while that vector is alive and unchanged.
const TextTable* find_table(const Translations& translations, std::string_view code) {
    for (const auto& language : translations)
        if (language.code == code) return &language.texts;
    return nullptr;
}

const TextTable& table_for(const Translations& translations, const nlohmann::ordered_json& code) {
    const TextTable* table = nullptr;
    // get_ref throws for a value that is not a string, so a number or null must skip it.
    if (code.is_string()) table = find_table(translations, code.get_ref<const std::string&>());
    if (!table) table = find_table(translations, "en");
    if (!table) throw std::logic_error("text tables without English");
    return *table;
}

const std::string& strict_text(const TextTable& table, std::string_view key) {
    auto it = table.find(key);
    if (it == table.end()) throw std::out_of_range("text key missing: " + std::string(key));
    return it->second;
}

std::string lenient_text(const TextTable& table, std::string_view key, std::string_view inline_text) {
    auto it = table.find(key);
    return it == table.end() ? std::string(inline_text) : it->second;
}

std::string boss_label(const Translations& translations, std::string_view boss_id) {
    const TextTable* english = find_table(translations, "en");
    std::string key = "monster_" + std::string(boss_id);
    return english ? lenient_text(*english, key, boss_id) : std::string(boss_id);
}

}  // namespace talmyr

/*
 * Computes the strings for the window's labels, buttons, tabs and check boxes as plain data. A
 * constant table pairs widgets with a decoration, a text key and an optional fallback;
 * window_texts walks it in order, then adds the rows that depend on the event list. The tab bar
 * and the monster names do not use that table: the former carries the selection over by position,
 * the latter are built from ids and the English table.
 */
#include "settings/window_texts.h"

#include <algorithm>
#include <cctype>

namespace talmyr {

namespace {

struct Row {
    const char* widget;
    const char* prefix;
    const char* key;
    const char* fallback;  // nullptr: a key of every table
    bool event_block;
};

const Row kRows[] = {
    {"title_label", "", "title", nullptr, false},
    {"save_lbl", "\u2699\ufe0f ", "account_settings_title", "Account Settings Setup for:", false},
    {"sidebar_lbl", "\U0001f465 ", "instances_accounts", "Accounts / Instances", false},
    {"add_instance_btn", "\u2795 ", "add_instance_title", "Add Account", false},
    {"rename_instance_btn", "\u270f\ufe0f ", "rename_instance_title", "Rename", false},
    {"delete_instance_btn", "\U0001f5d1\ufe0f ", "delete_btn", "Delete", false},
    {"reset_timer_label", "\u23f3 ", "reset_timer", nullptr, false},
    {"bubble_timer_label", "\U0001f6e1\ufe0f ", "bubble_timer", nullptr, false},
    {"rallies_check", "", "enable_rallies", nullptr, false},
    {"eggs_check", "", "enable_eggs", nullptr, false},
    {"champion_check", "", "enable_champion", nullptr, false},
    {"presets_check", "", "enable_presets", nullptr, false},
    {"lbl_title_monster_search_cs", "", "coming_soon", "Coming Soon", false},
    {"lbl_title_daily_activity_cs", "", "coming_soon", "Coming Soon", false},
    {"lbl_protection", "\U0001f6e1\ufe0f ", "card_protection", nullptr, false},
    {"bubble_lead_lbl", "", "bubble_lead_time", "Renewal Lead Time:", false},
    {"lbl_advanced", "\u2699\ufe0f ", "card_advanced", nullptr, false},
    {"restart_lbl", "", "restart_delay", nullptr, false},
    {"auto_off_check", "", "enable_auto_off", nullptr, false},
    {"auto_off_hours_lbl", "", "auto_off_hours", nullptr, false},
    {"auto_on_check", "", "enable_auto_on", "Auto Startup (Hours):", false},
    {"auto_on_hours_lbl", "", "auto_on_hours", "", false},
    {"orientation_lbl", "", "orientation_lbl", "Orientation:", false},
    {"lbl_event", "\u2b50 ", "section_event", "Event Monsters", true},
    {"lbl_boss_section", "\U0001f47a ", "section_boss", "Boss Monsters", true},
    {"check_event_all", "", "select_all", nullptr, true},
    {"check_boss_all", "", "select_all", nullptr, true},
    {"btn_skip_all_l1", "", "skip_all_l1", "Skip All L1", true},
    {"btn_skip_all_l2", "", "skip_all_l2", "Skip All L2", true},
    {"btn_skip_boss_1_10", "", "skip_boss_1_10", "Skip Boss 1-10", true},
};

// A null fallback makes the key mandatory, so a table without it throws. An empty fallback still
// counts as one: auto_on_hours_lbl then gets a blank text instead of an exception.
std::string text_of(const TextTable& t, const char* key, const char* fallback) {
    return fallback ? lenient_text(t, key, fallback) : strict_text(t, key);
}

}  // namespace

std::vector<WidgetText> window_texts(const TextTable& t, const std::string& shown_account,
                                     const std::vector<std::string>& event_monsters) {
    std::vector<WidgetText> out;
    for (const auto& r : kRows) {
        std::string text = r.prefix + text_of(t, r.key, r.fallback);
        // The string_view compares characters; comparing the two const char pointers directly
        // would compare addresses.
        if (std::string_view(r.widget) == "save_lbl") text += " " + shown_account;
        // No remaining time is known here, so both timer rows end in a fixed placeholder.
        if (std::string_view(r.widget) == "reset_timer_label" || std::string_view(r.widget) == "bubble_timer_label")
            text += " --:--:--";
        out.push_back({r.widget, std::move(text), r.event_block});
    }
    const std::string instruction = lenient_text(t, "skip_instruction", "Select the level(s) you want to skip:");
    // An id listed twice yields two rows with the same widget name, and an empty list yields none.
    for (const auto& id : event_monsters) out.push_back({"lbl_instruction_" + id, instruction, true});
    out.push_back({"lbl_automation", "\u2694\ufe0f " + strict_text(t, "card_automation"), false});
    return out;
}

TabBarTexts tab_bar_texts(const TextTable& t, const std::vector<std::string>& old_values, const std::string& selected) {
    // The old titles may be in another language than `t`, so the selection survives as an index,
    // not as text. With "Monster Search" third in the old list, position is 2 and values[2] is the
    // new title of the same tab.
    auto it = std::find(old_values.begin(), old_values.end(), selected);
    size_t position = it == old_values.end() ? 0 : static_cast<size_t>(it - old_values.begin());
    TabBarTexts out;
    out.tab_main_name = lenient_text(t, "tab_main", "Main");
    out.values = {out.tab_main_name, strict_text(t, "monster_filters"), lenient_text(t, "tab_monster_search", "Monster Search"),
                  lenient_text(t, "tab_daily_activity", "Daily Activity")};
    // Also keeps the index inside the four titles when old_values was longer; position 5, say,
    // selects the main tab.
    out.selected = position >= 1 && position <= 3 ? out.values[position] : out.tab_main_name;
    return out;
}

std::string monster_checkbox_text(const Translations& translations, std::string_view id, bool event_monster) {
    if (event_monster) {
        std::string text(id);
        for (size_t i = 0; i < text.size(); ++i) {
            // toupper and tolower are undefined for negative values, which a plain char can hold
            // for bytes above 0x7F.
            unsigned char c = static_cast<unsigned char>(text[i]);
            text[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
            if (text[i] == '_') text[i] = ' ';
        }
        return text;
    }
    // The boss number: the second field between underscores.
    std::string n;
    size_t first = id.find('_');
    if (first != std::string_view::npos) {
        size_t second = id.find('_', first + 1);
        // For "boss_7" the first underscore is at 4 and there is no second, so n is "7";
        // "boss_7_x" gives "7" as well. Without any underscore n stays empty.
        n = std::string(id.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
    }
    std::string full = boss_label(translations, id);
    size_t open = full.find(" (");
    if (full.find('(') == std::string::npos) return "B" + n;
    // Skips the blank and the parenthesis: "Name (Title)" leaves "Title)", and the erase below
    // removes every closing parenthesis before one is put back.
    std::string inner = open == std::string::npos ? std::string() : full.substr(open + 2);
    inner.erase(std::remove(inner.begin(), inner.end(), ')'), inner.end());
    return "B" + n + " (" + inner + ")";
}

}  // namespace talmyr

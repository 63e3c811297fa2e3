/*
 * Supplies the window's fixed texts from a TextTable, so that the same calls with another table
 * give the window in another language. A static list of rows ties control names to table keys, and
 * row_text turns one row into its finished text. The tab functions translate between titles and
 * positions, with the order set in tab_titles as the common reference. Nothing here touches a
 * control; callers receive strings and indexes.
 */
#include "app/model/window_texts.h"

namespace talmyr {

const std::vector<TextRow>& window_text_rows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Two rows may share a key, as both select_all rows do. The two timer rows must keep
    // producing the same texts as reset_label_idle_text and bubble_label_idle_text.
    static const std::vector<TextRow> rows = {
        {"title_label", "", "title", nullptr, ""},
        {"sidebar_lbl", "👥 ", "instances_accounts", "Accounts / Instances", ""},
        {"add_instance_btn", "➕ ", "add_instance_title", "Add Account", ""},
        {"rename_instance_btn", "✏️ ", "rename_instance_title", "Rename", ""},
        {"delete_instance_btn", "🗑️ ", "delete_btn", "Delete", ""},
        {"reset_timer_label", "⏳ ", "reset_timer", nullptr, " --:--:--"},
        {"bubble_timer_label", "🛡️ ", "bubble_timer", nullptr, " --:--:--"},
        {"rallies_check", "", "enable_rallies", nullptr, ""},
        {"eggs_check", "", "enable_eggs", nullptr, ""},
        {"champion_check", "", "enable_champion", nullptr, ""},
        {"presets_check", "", "enable_presets", nullptr, ""},
        {"lbl_title_monster_search_cs", "", "coming_soon", "Coming Soon", ""},
        {"lbl_title_daily_activity_cs", "", "coming_soon", "Coming Soon", ""},
        {"lbl_protection", "🛡️ ", "card_protection", nullptr, ""},
        {"bubble_lead_lbl", "", "bubble_lead_time", "Renewal Lead Time:", ""},
        {"lbl_advanced", "⚙️ ", "card_advanced", nullptr, ""},
        {"restart_lbl", "", "restart_delay", nullptr, ""},
        {"auto_off_check", "", "enable_auto_off", nullptr, ""},
        {"auto_off_hours_lbl", "", "auto_off_hours", nullptr, ""},
        {"auto_on_check", "", "enable_auto_on", "Auto Startup (Hours):", ""},
        {"auto_on_hours_lbl", "", "auto_on_hours", "", ""},
        {"orientation_lbl", "", "orientation_lbl", "Orientation:", ""},
        {"lbl_automation", "⚔️ ", "card_automation", nullptr, ""},
        {"lbl_event", "⭐ ", "section_event", "Event Monsters", ""},
        {"lbl_boss_section", "👺 ", "section_boss", "Boss Monsters", ""},
        {"check_event_all", "", "select_all", nullptr, ""},
        {"check_boss_all", "", "select_all", nullptr, ""},
        {"btn_skip_all_l1", "", "skip_all_l1", "Skip All L1", ""},
        {"btn_skip_all_l2", "", "skip_all_l2", "Skip All L2", ""},
        {"btn_skip_boss_1_10", "", "skip_boss_1_10", "Skip Boss 1-10", ""},
    };
    return rows;
}

std::string row_text(const TextTable& t, const TextRow& row) {
    // The test is for a null pointer, not for an empty text: auto_on_hours_lbl has the fallback ""
    // and still takes the lenient lookup.
    std::string text = row.fallback ? lenient_text(t, row.key, row.fallback) : strict_text(t, row.key);
    return row.prefix + text + row.suffix;
}

TabTitles tab_titles(const TextTable& t) {
    // The order is a contract: tab_for_title returns positions in this array, so moving a title
    // changes what its index means.
    return {lenient_text(t, "tab_main", "Main"), strict_text(t, "monster_filters"),
            lenient_text(t, "tab_monster_search", "Monster Search"),
            lenient_text(t, "tab_daily_activity", "Daily Activity")};
}

int tab_for_title(const TabTitles& titles, std::string_view value) {
    // Compares whole titles exactly; if two translations are equal, the first tab wins.
    for (size_t i = 0; i < titles.size(); ++i)
        if (titles[i] == value) return static_cast<int>(i);
    return -1;
}

int selected_position(const std::vector<std::string>& old_titles, std::string_view selected) {
    // Bounded by both sizes, so an old list that is shorter or longer than the current tabs cannot
    // yield a position outside them. Searching the old titles finds the tab by position: a
    // selected second title gives 1, whatever that tab is called in the new table.
    for (size_t i = 0; i < old_titles.size() && i < std::tuple_size_v<TabTitles>; ++i)
        if (old_titles[i] == selected) return static_cast<int>(i);
    // Unlike tab_for_title, which reports -1, an unknown title falls back to the first tab, so the
    // result can be used as an index directly.
    return 0;
}

std::string header_text(const TextTable& t, const std::string& account) {
    // The account name is appended after the looked-up text, so a translation cannot place it
    // elsewhere in the sentence.
    return "⚙️ " + lenient_text(t, "account_settings_title", "Account Settings Setup for:") + " " + account;
}

std::string skip_instruction_text(const TextTable& t) {
    return lenient_text(t, "skip_instruction", "Select the level(s) you want to skip:");
}

}  // namespace talmyr

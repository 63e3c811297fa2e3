// The window's re-texting rows and tab titles over the ten real text tables.
#include "app/model/run_rules.h"
#include "app/model/window_texts.h"
#include "app/shell/translations.h"

#include <gtest/gtest.h>

#include <string>

using namespace talmyr;

namespace {

// Finds the row by widget name and reads its text from the given table. An unknown name records a
// failure without stopping the test, so a misspelt widget is reported even where the expected text
// is empty.
std::string text_of(const TextTable& t, std::string_view widget) {
    for (const auto& row : window_text_rows())
        if (row.widget == widget) return row_text(t, row);
    ADD_FAILURE() << "no row for " << widget;
    return {};
}

// The lookup result is dereferenced directly, so callers must pass a code that TRANSLATIONS holds.
const TextTable& table(const char* code) { return *find_table(TRANSLATIONS, code); }

}  // namespace

TEST(WindowTexts, EveryRowReadsInEveryLanguage) {
    for (const auto& language : TRANSLATIONS) {
        // Adds the language code to each failure below, as the checks themselves do not name it.
        SCOPED_TRACE(language.code);
        // A row that throws is recorded and the loop goes on, so one run lists all the failing
        // rows of a language.
        for (const auto& row : window_text_rows()) EXPECT_NO_THROW(row_text(language.texts, row)) << row.widget;
        // Keys that no table holds, or that are empty everywhere.
        EXPECT_EQ(text_of(language.texts, "delete_instance_btn"), "🗑️ Delete");
        EXPECT_EQ(text_of(language.texts, "orientation_lbl"), "Orientation:");
        EXPECT_EQ(text_of(language.texts, "auto_off_hours_lbl"), "");
        EXPECT_EQ(text_of(language.texts, "auto_on_hours_lbl"), "");
        // The account name has a letter outside ASCII and has to come through unchanged. The text
        // around it is the same for all the languages.
        EXPECT_EQ(header_text(language.texts, "Élodie 2"), "⚙️ Account Settings Setup for: Élodie 2");
        EXPECT_EQ(text_of(language.texts, "title_label"), "Tobrenix's Talmyr Bot");
        const std::string reset = text_of(language.texts, "reset_timer_label");
        // Only the two ends are compared, because the words between them differ by language.
        EXPECT_TRUE(reset.starts_with("⏳ ") && reset.ends_with(" --:--:--")) << reset;
        const std::string bubble = text_of(language.texts, "bubble_timer_label");
        EXPECT_TRUE(bubble.starts_with("🛡️ ") && bubble.ends_with(" --:--:--")) << bubble;
        // A refresh shows the countdown labels as the tick does while nothing counts down.
        EXPECT_EQ(reset, reset_label_idle_text(language.texts));
        EXPECT_EQ(bubble, bubble_label_idle_text(language.texts));
        // Titles are held in tab order, so index 1 is the Monster Filters tab.
        EXPECT_EQ(tab_titles(language.texts)[1], strict_text(language.texts, "monster_filters"));
        EXPECT_EQ(text_of(language.texts, "rallies_check"), strict_text(language.texts, "enable_rallies"));
        // The symbol and its space are put in front by the row and are not part of the table's
        // text.
        EXPECT_EQ(text_of(language.texts, "lbl_automation"), "⚔️ " + strict_text(language.texts, "card_automation"));
        // Every table has its own instruction for the level boxes.
        EXPECT_EQ(skip_instruction_text(language.texts), strict_text(language.texts, "skip_instruction"));
    }
}

TEST(WindowTexts, InlineTextsShowWhereATableLacksTheKeyNeverTheEnglishTable) {
    const struct {
        const char* lang;
        const char* widget;
        const char* text;
    } rows[] = {
        {"en", "add_instance_btn", "➕ Add Account / Instance"},
        {"en", "rename_instance_btn", "✏️ Rename Account / Instance"},
        {"es", "add_instance_btn", "➕ Add Account"},
        {"es", "rename_instance_btn", "✏️ Rename"},
        {"de", "sidebar_lbl", "👥 Accounts / Instances"},
        {"en", "lbl_boss_section", "👺 Boss Monsters (B1-B23)"},
        {"en", "lbl_event", "⭐ Event Monsters"},
        {"en", "lbl_automation", "⚔️ Automation"},
        {"en", "lbl_protection", "🛡️ Protection"},
        {"en", "auto_on_check", "Auto Startup (Hours):"},
        {"en", "btn_skip_boss_1_10", "Skip Boss 1-10"},
    };
    // The same widget can differ by table: add_instance_btn reads the longer inline text in
    // English but "Add Account" in Spanish.
    for (const auto& r : rows) EXPECT_EQ(text_of(table(r.lang), r.widget), r.text) << r.lang << " " << r.widget;
    // The colon tells the two sources apart: the English table's own text has none, while the
    // inline text used for an empty table ends with one.
    EXPECT_EQ(skip_instruction_text(table("en")), "Select the level(s) you want to skip");
    EXPECT_EQ(skip_instruction_text(TextTable{}), "Select the level(s) you want to skip:");
}

TEST(WindowTexts, TabTitlesAndTheSelectionAcrossALanguageChange) {
    const TabTitles en = tab_titles(table("en"));
    EXPECT_EQ(en, (TabTitles{"Main", "Monster Filters", "Monster Search", "Daily Activity"}));
    const TabTitles hi = tab_titles(table("hi"));
    // selected_position works on the titles as they were before the change, so they are copied
    // into a vector. It may also be empty, as the last calls show.
    std::vector<std::string> old(en.begin(), en.end());
    // Monster Filters selected in English stays selected under its Hindi title.
    const int position = selected_position(old, "Monster Filters");
    EXPECT_EQ(position, 1);
    // The selection is carried over by position: the old title gives index 1, and the new title at
    // index 1 leads back to tab 1.
    EXPECT_EQ(tab_for_title(hi, hi[position]), 1);
    // The expected value follows the table: 0 if the Hindi title is also "Main", otherwise -1.
    EXPECT_EQ(tab_for_title(hi, "Main"), hi[0] == "Main" ? 0 : -1);  // titles compare in the current language
    EXPECT_EQ(tab_for_title(en, "Nothing"), -1);
    // An unknown title selects the first tab here, whereas tab_for_title answers -1. The result
    // can therefore be used directly as an index into the new titles.
    EXPECT_EQ(selected_position(old, "Nothing"), 0);
    EXPECT_EQ(selected_position({}, "Main"), 0);
    EXPECT_EQ(selected_position({}, ""), 0);
    // The two Coming Soon pages keep their place under the German titles too.
    const TabTitles de = tab_titles(table("de"));
    // The expected title uses the English one as its default, so this holds whether or not the
    // German table has the key.
    EXPECT_EQ(de[selected_position(old, "Monster Search")], lenient_text(table("de"), "tab_monster_search", "Monster Search"));
    EXPECT_EQ(de[selected_position(old, "Daily Activity")], lenient_text(table("de"), "tab_daily_activity", "Daily Activity"));
    EXPECT_EQ(selected_position(old, "Daily Activity"), 3);
}

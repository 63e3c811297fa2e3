/*
 * Checks the interface texts of the ten languages and the functions that read them: which keys
 * each table has, what holds in all of them, and what a missing key or an unknown code leads to.
 * English contains every key that occurs, while the other tables have gaps, so most checks concern
 * where a text comes from when a language lacks it. The last tests go the other way, from a
 * displayed text back to the mode it stands for, which works only while those texts stay distinct
 * across languages. Key lists and counts are fixed here, so adding or dropping a text means
 * changing them too.
 */
#include "app/shell/translations.h"
#include "settings/account_record.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace talmyr;

namespace {

// Gives a reference into TRANSLATIONS and no copy, which lets tests below compare addresses. The
// code must be one of the ten languages.
const TextTable& table(const char* code) {
    const TextTable* t = find_table(TRANSLATIONS, code);
    EXPECT_NE(t, nullptr) << code;
    return *t;
}

// strict_text throws on a missing key, so a gap in one of these would show only to users of the
// language that has it.
const std::vector<std::string> kStrictKeys = {
    "title", "enable_rallies", "enable_presets", "enable_eggs", "enable_champion", "bubble_none", "bubble_always",
    "bubble_weekend", "start_bot", "stop_bot", "enable_auto_off", "auto_off_hours", "reset_timer", "bubble_timer",
    "restart_delay", "card_automation", "card_protection", "card_advanced", "monster_filters", "select_all"};

// Found in zh and en and absent from the other eight, so reading one of these in any other
// language needs a fallback.
const std::vector<std::string> kZhOnlyKeys = {
    "already_running", "already_running_title", "preset_profile", "add_preset_title", "rename_preset_title",
    "enter_preset_name", "enter_new_preset_name", "error_title", "warning_title", "confirm_title",
    "preset_exists_error", "cannot_delete_last_preset", "confirm_delete_preset", "bot_running_preset_error",
    "instances_accounts", "preset_selector", "add_instance_title", "rename_instance_title", "enter_instance_name",
    "enter_new_instance_name", "instance_exists_error", "cannot_delete_last_instance", "confirm_delete_instance",
    "bot_running_instance_error"};

}  // namespace

TEST(Translations, TenLanguagesInTheirOrder) {
    std::vector<std::string> codes;
    // The codes are gathered in table order, so a language that moved fails the comparison as much
    // as one that is missing.
    for (const auto& l : TRANSLATIONS) codes.push_back(l.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "zh", "hi", "ar", "ja", "es", "ru", "fr", "de", "tr"}));
}

TEST(Translations, KeySetsAndSizes) {
    // The counts fit the key checks below: zh has 45 plus the 24 keys of kZhOnlyKeys, which is 69.
    // es lacks tab_settings but has ten monster names, so 45 - 1 + 10 = 54, and fr lacks only
    // tab_settings, which leaves 44.
    std::map<std::string, size_t> sizes = {{"en", 102}, {"zh", 69}, {"hi", 45}, {"ar", 45}, {"ja", 45},
                                           {"es", 54},  {"ru", 45}, {"fr", 44}, {"de", 45}, {"tr", 45}};
    // operator[] gives 0 for a code that is not in the map, so a language added without a count
    // here fails.
    for (const auto& l : TRANSLATIONS) EXPECT_EQ(l.texts.size(), sizes[l.code]) << l.code;
    const TextTable& en = table("en");
    for (const auto& l : TRANSLATIONS)
        for (const auto& [key, text] : l.texts) EXPECT_TRUE(en.count(key)) << l.code << " has a key English lacks: " << key;
    for (const auto& key : kZhOnlyKeys) {
        EXPECT_TRUE(table("zh").count(key)) << key;
        for (const char* code : {"hi", "ar", "ja", "es", "ru", "fr", "de", "tr"}) EXPECT_FALSE(table(code).count(key)) << code << " " << key;
    }
    for (const char* code : {"es", "fr"}) EXPECT_FALSE(table(code).count("tab_settings")) << code;
    for (const char* m : {"ymir", "sphinx", "knight_bayard", "warlord", "golem", "witch", "hydra", "lava_turtle", "garuda", "pan"}) {
        std::string key = std::string("monster_") + m;
        EXPECT_TRUE(table("es").count(key)) << key;
        EXPECT_FALSE(table("zh").count(key)) << key;
    }
    // The ids come from the settings code, so a boss added there without an English label fails
    // here. The other languages have no such key, and boss_label shows them the English text.
    for (const auto& boss : boss_monster_ids())
        for (const auto& l : TRANSLATIONS) EXPECT_EQ(l.texts.count("monster_" + boss), l.code == "en" ? 1u : 0u);
    // No table has these keys, so a lenient read shows the text given at the place of use in every
    // language.
    for (const char* key : {"account_settings_title", "delete_btn", "orientation_lbl", "stopping_bot"})
        for (const auto& l : TRANSLATIONS) EXPECT_FALSE(l.texts.count(key)) << l.code << " " << key;
}

TEST(Translations, EnglishTextsAsGiven) {
    const TextTable& en = table("en");
    std::map<std::string, std::string> sample = {
        {"title", "Tobrenix's Talmyr Bot"},
        {"enable_champion", "Enable Champion (Visit/Greet)"},
        {"bubble_weekend", "SvS + KE (Weekend Only)"},
        {"auto_off_hours", ""},
        {"section_boss", "Boss Monsters (B1-B23)"},
        {"monster_boss_4", "Boss 4 (Skeleton Dragon)"},
        {"monster_boss_19", "Boss 19 (Stymphalian Bird)"},
        {"monster_boss_23", "Boss 23 (Garmr)"},
        {"adb_path_help", "Point this to your emulator's adb.exe or HD-Adb.exe"},
        {"already_running", "The bot is already running. You can only open one instance of this application at a time."},
        {"enter_new_instance_name", "Enter new account name:"},
    };
    // at throws on a missing key, so the empty auto_off_hours is checked as a text that exists and
    // is empty.
    for (const auto& [key, text] : sample) EXPECT_EQ(en.at(key), text) << key;
}

TEST(Translations, InvariantsOfEveryTable) {
    // One set for all languages: a bubble text can lead back to its mode without its language
    // being known only if no two are equal.
    std::set<std::string> bubble_texts;
    for (const auto& l : TRANSLATIONS) {
        for (const auto& key : kStrictKeys) EXPECT_TRUE(l.texts.count(key)) << l.code << " lacks strict key " << key;
        EXPECT_EQ(l.texts.at("title"), "Tobrenix's Talmyr Bot") << l.code;
        EXPECT_EQ(l.texts.at("auto_off_hours"), "") << l.code;
        EXPECT_EQ(l.texts.at("auto_on_hours"), "") << l.code;
        for (const char* key : {"bubble_none", "bubble_always", "bubble_weekend"})
            EXPECT_TRUE(bubble_texts.insert(l.texts.at(key)).second) << l.code << " repeats " << l.texts.at(key);
        // This set is new for each language. A size of 4 means that the four labels differ from
        // each other; the same label in two languages does no harm.
        std::set<std::string> tabs;
        for (const char* key : {"tab_main", "monster_filters", "tab_monster_search", "tab_daily_activity"})
            tabs.insert(l.texts.at(key));
        EXPECT_EQ(tabs.size(), 4u) << l.code;
        for (const auto& [key, text] : l.texts)
            if (key != "auto_off_hours" && key != "auto_on_hours") { EXPECT_FALSE(text.empty()) << l.code << " " << key; }
    }
    // Ten languages with three texts each.
    EXPECT_EQ(bubble_texts.size(), 30u);
    EXPECT_EQ(table("de").at("bubble_always"), "Immer");
    EXPECT_EQ(table("de").at("bubble_weekend"), "SvS + KE (Nur Wochenende)");
    EXPECT_EQ(table("fr").at("bubble_always"), "Toujours");
}

TEST(Translations, TheThreeWaysOfReading) {
    const TextTable& hi = table("hi");
    // Lenient: the language's text, else the inline text of the place of use (never English).
    EXPECT_EQ(lenient_text(hi, "add_instance_title", "Add Account"), "Add Account");
    // English has its own wording for this key, and that wins over the inline text, which only
    // fills a gap.
    EXPECT_EQ(lenient_text(table("en"), "add_instance_title", "Add Account"), "Add Account / Instance");
    EXPECT_EQ(lenient_text(table("zh"), "add_instance_title", "Add Account"), "添加账号 / 实例");
    EXPECT_EQ(lenient_text(table("fr"), "tab_settings", "Bot Settings"), "Bot Settings");
    EXPECT_EQ(lenient_text(table("zh"), "delete_btn", "Delete"), "Delete");
    EXPECT_EQ(lenient_text(hi, "tab_main", "Main"), hi.at("tab_main"));
    // Strict: present in every language; a missing key is a program error.
    EXPECT_EQ(strict_text(table("ja"), "start_bot"), "ボット開始");
    EXPECT_THROW(strict_text(hi, "already_running"), std::out_of_range);
    // Boss labels: English in every language, the id where the key is missing.
    EXPECT_EQ(boss_label(TRANSLATIONS, "boss_1"), "Boss 1 (Zombie)");
    EXPECT_EQ(boss_label(TRANSLATIONS, "boss_99"), "boss_99");
}

TEST(Translations, TableForACodeFallsBackToEnglish) {
    EXPECT_EQ(&table_for(TRANSLATIONS, "de"), &table("de"));
    // The code may be any JSON value. A number, null or an array around a valid code gets the
    // English table and raises no exception.
    for (const Json& code : {Json("xx"), Json(42), Json(nullptr), Json("EN"), Json::array({"de"})})
        EXPECT_EQ(&table_for(TRANSLATIONS, code), &table("en")) << code.dump();
}

TEST(Translations, BubbleTextsOfAnyLanguageMapBackToTheirMode) {
    for (const auto& l : TRANSLATIONS) {
        // No language is passed along, so the text alone has to lead to the mode name.
        EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, l.texts.at("bubble_none")), "None") << l.code;
        EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, l.texts.at("bubble_always")), "Always") << l.code;
        EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, l.texts.at("bubble_weekend")), "KE+SvS") << l.code;
        EXPECT_EQ(bubble_text(l.texts, "Always"), l.texts.at("bubble_always"));
        // An unknown mode is shown as none, the same default that an unknown text gets in the
        // other direction.
        EXPECT_EQ(bubble_text(l.texts, "nonsense"), l.texts.at("bubble_none"));
    }
    // Letter case counts: "always" is not the English text "Always" and so matches nothing.
    EXPECT_EQ(bubble_mode_from_text(TRANSLATIONS, "always"), "None");
    // A table without bubble_weekend: the search has to pass over the missing key, and the weekend
    // text, which now matches nothing, gives the default.
    Translations incomplete = {{"en", {{"bubble_none", "None"}, {"bubble_always", "Always"}}}};
    EXPECT_EQ(bubble_mode_from_text(incomplete, "None"), "None");
    EXPECT_EQ(bubble_mode_from_text(incomplete, "Always"), "Always");
    EXPECT_EQ(bubble_mode_from_text(incomplete, "SvS + KE (Weekend Only)"), "None");
}

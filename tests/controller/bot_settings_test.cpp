/*
 * Pins down the bot's settings record and its three conversions: from a JSON object, back to JSON,
 * and from raw text. Each test builds its own record or reads one from literal JSON, so they share
 * no state and run in any order. Reading starts from the defaults and overwrites the names given,
 * and a refusal arrives as std::invalid_argument. The text reader is expected to bound size and
 * nesting first and then to give the same per-setting messages as the object reader.
 */
#include "controller/bot_settings.h"

#include <gtest/gtest.h>

using namespace talmyr;
using json = nlohmann::ordered_json;

TEST(BotSettings, DefaultsOfEveryNamedSetting) {
    BotSettings s;
    EXPECT_EQ(s.adb_serial, "127.0.0.1:5555");
    EXPECT_FALSE(s.log_callback);
    EXPECT_TRUE(s.enable_rallies);
    EXPECT_TRUE(s.enable_presets);
    EXPECT_TRUE(s.enable_eggs);
    EXPECT_TRUE(s.enable_champion);
    EXPECT_FALSE(s.enable_daily_activity);
    EXPECT_FALSE(s.enable_map_search);
    EXPECT_FALSE(s.enable_map_search_gemini);
    EXPECT_EQ(s.map_search_rings, "25, 50, 75, 105, 150, 200, 250, 300");
    EXPECT_EQ(s.map_search_angles, "0, 45, 90, 135, 180, 225, 270, 315");
    EXPECT_EQ(s.map_search_settle_delay, 3.0);
    EXPECT_EQ(s.map_search_swipes, 15);
    EXPECT_TRUE(s.map_search_targets.empty());
    for (bool flag : {s.claim_daily_quests, s.claim_daily_mail, s.alliance_donation, s.shrine_tribute,
                      s.wheel_fortune, s.patrol_keep}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(s.bubble_mode, "None");
    EXPECT_EQ(s.bubble_lead_hours, 6);
    EXPECT_TRUE(s.monster_filters.empty());
    for (int level = 1; level <= 8; ++level) {
        // Stops the test on a null pointer, because the next line dereferences it.
        ASSERT_NE(s.skip_map_for_level(level), nullptr);
        EXPECT_TRUE(s.skip_map_for_level(level)->empty());
    }
    // Levels run from 1 to 8. Outside them the lookup answers null instead of throwing, so a
    // caller has to test the pointer.
    EXPECT_EQ(s.skip_map_for_level(0), nullptr);
    EXPECT_EQ(s.skip_map_for_level(9), nullptr);
    EXPECT_TRUE(s.monster_filters_power_lvl1.empty());
    EXPECT_TRUE(s.monster_filters_power_lvl2.empty());
    EXPECT_EQ(s.restart_delay_min, 15);
    EXPECT_FALSE(s.enable_auto_off);
    EXPECT_EQ(s.auto_off_hours, 2.0);
    EXPECT_FALSE(s.adb_path.has_value());
    EXPECT_EQ(s.rally_check_interval, 3);
    EXPECT_EQ(s.stamina_refill_target, 100);
    EXPECT_EQ(s.orientation, "portrait");
    // Tesseract 5.4.0's published setup program and its published digest.
    EXPECT_EQ(s.tesseract_installer_url,
              "https://digi.bib.uni-mannheim.de/tesseract/tesseract-ocr-w64-setup-5.4.0.20240606.exe");
    EXPECT_EQ(s.tesseract_installer_sha256, "C885FFF6998E0608BA4BB8AB51436E1C6775C2BAFC2559A19B423E18678B60C9");
}

TEST(BotSettings, FromJsonConvertsOnlyTheTwoMapSearchNumbers) {
    struct Case { json value; double settle; } settles[] = {
        {"2.5", 2.5}, {" 2.5 ", 2.5}, {2, 2.0}, {4.25, 4.25}, {"1e1", 10.0}, {true, 1.0},
    };
    // Exact comparison of doubles holds here because values such as 2.5 and 4.25 have exact binary
    // forms.
    for (const auto& c : settles) {
        EXPECT_EQ(bot_settings_from_json(json{{"map_search_settle_delay", c.value}}).map_search_settle_delay, c.settle)
            << c.value.dump();
    }
    // Numbers are cut toward zero, so -2.7 gives -2 and not -3, and a negative count is accepted
    // as it stands.
    struct SwipeCase { json value; int swipes; } swipes[] = {
        {15.9, 15}, {-2.7, -2}, {"15", 15}, {" 7 ", 7}, {"+3", 3}, {20, 20}, {false, 0},
    };
    for (const auto& c : swipes) {
        EXPECT_EQ(bot_settings_from_json(json{{"map_search_swipes", c.value}}).map_search_swipes, c.swipes)
            << c.value.dump();
    }
    // What float() and int() refuse makes building the settings fail.
    for (json bad : {json("abc"), json(""), json::array()}) {
        EXPECT_THROW(bot_settings_from_json(json{{"map_search_settle_delay", bad}}), std::invalid_argument) << bad.dump();
    }
    // The text "15.9" is refused although the number 15.9 is accepted above: a text has to spell a
    // whole number.
    for (json bad : {json("15.9"), json("x"), json(nullptr)}) {
        EXPECT_THROW(bot_settings_from_json(json{{"map_search_swipes", bad}}), std::invalid_argument) << bad.dump();
    }
}

TEST(BotSettings, FromJsonTakesGivenNamesIgnoresUnknownOnesAndRejectsWrongKinds) {
    json j = {
        {"adb_serial", "127.0.0.1:21503"},
        {"enable_rallies", false},
        {"bubble_mode", "Always"},
        {"monster_filters", {{"ymir", true}, {"cerberus", false}}},
        {"monster_filters_skip_lvl3", {{"pan", true}}},
        {"monster_filters_power_lvl2", {{"golem", "12.5M"}}},
        {"map_search_targets", {{"boss_1", true}}},
        {"auto_off_hours", 12},
        {"adb_path", nullptr},
        {"rally_check_interval", 25.0},
        {"orientation", "landscape"},
        {"no_such_setting", 42},
    };
    // A whole 25.0 fits an integer setting and the integer 12 widens to 12.0, while a null path
    // leaves the optional empty.
    BotSettings s = bot_settings_from_json(j);
    EXPECT_EQ(s.adb_serial, "127.0.0.1:21503");
    EXPECT_FALSE(s.enable_rallies);
    EXPECT_TRUE(s.enable_eggs);  // not given: default
    EXPECT_EQ(s.bubble_mode, "Always");
    ASSERT_EQ(s.monster_filters.size(), 2u);
    // A map sorted by key would put "cerberus" first.
    EXPECT_EQ(s.monster_filters.begin()->first, "ymir");  // the order given
    EXPECT_TRUE(s.monster_filters.at("ymir"));
    EXPECT_FALSE(s.monster_filters.at("cerberus"));
    EXPECT_TRUE(s.monster_filters_skip_lvl3.at("pan"));
    EXPECT_EQ(s.monster_filters_power_lvl2.at("golem"), "12.5M");
    EXPECT_TRUE(s.map_search_targets.at("boss_1"));
    EXPECT_EQ(s.auto_off_hours, 12.0);
    EXPECT_FALSE(s.adb_path.has_value());
    EXPECT_EQ(s.rally_check_interval, 25);
    EXPECT_EQ(s.orientation, "landscape");

    // Each entry holds one wrong setting, so its first key is the name the message must contain.
    // The text "5" fails here although the map search numbers accept texts, 2.5 fails because it
    // is not whole, and 1e12 is whole but beyond a 32-bit int.
    std::vector<json> wrong = {
        {{"enable_rallies", "yes"}}, {{"adb_serial", 5555}}, {{"rally_check_interval", 2.5}},
        {{"rally_check_interval", "5"}}, {{"auto_off_hours", "2.0"}}, {{"monster_filters", {{"ymir", 1}}}},
        {{"monster_filters", json::array()}}, {{"adb_path", 3}}, {{"bubble_lead_hours", 1e12}},
    };
    for (const auto& w : wrong) {
        try {
            bot_settings_from_json(w);
            ADD_FAILURE() << "accepted " << w.dump();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(w.begin().key()), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(bot_settings_from_json(json::array()), std::invalid_argument);
}

TEST(BotSettings, JsonRoundTripKeepsEverySetting) {
    BotSettings s;
    s.adb_serial = "emulator-5554";
    s.enable_map_search = true;
    s.map_search_settle_delay = 2.5;
    s.map_search_targets["boss_2"] = true;
    s.monster_filters_skip_lvl8["witch"] = true;
    s.adb_path = "C:\\LDPlayer\\LDPlayer9\\adb.exe";
    s.auto_off_hours = 0.5;
    json j = bot_settings_to_json(s);
    EXPECT_EQ(j.size(), 41u);  // every named setting but the log callback
    EXPECT_FALSE(j.contains("log_callback"));
    EXPECT_EQ(j.begin().key(), "adb_serial");
    BotSettings back = bot_settings_from_json(j);
    // Comparing the JSON forms covers every written setting at once. A setting that was never
    // written would go unnoticed here, which is why two fields are also compared directly below.
    EXPECT_EQ(bot_settings_to_json(back), j);
    EXPECT_EQ(back.adb_path, s.adb_path);
    EXPECT_TRUE(back.monster_filters_skip_lvl8.at("witch"));
}

TEST(BotSettings, TextIsBoundedBeforeItIsRead) {
    // The enclosing object counts as one level: 15 lists inside it make 16 and pass, 16 lists make
    // 17 and fail. The list stands under a setting that wants an object, so getting the nesting
    // message shows that depth is judged before kinds.
    auto depth = [](int n) { return "{\"monster_filters\": " + std::string(n, '[') + std::string(n, ']') + "}"; };
    struct Row {
        const char* why;
        std::string text;
        std::string message;  // empty: accepted
    } rows[] = {
        {"the demo's kind of file", "{\"enable_rallies\": false, \"rally_check_interval\": 5}", ""},
        {"lists nested to the limit", "{\"x\": " + std::string(15, '[') + std::string(15, ']') + "}", ""},
        {"one level more", "{\"x\": " + std::string(16, '[') + std::string(16, ']') + "}",
         "the settings nest deeper than 16 levels"},
        {"nested 100000 deep", depth(100000), "the settings nest deeper than 16 levels"},
        {"one byte over the size", "{\"x\": \"" + std::string(kMaxBotSettingsBytes, 'a') + "\"}",
         "the settings are larger than 1048576 bytes"},
        {"a long wrong value is quoted cut short", "{\"adb_serial\": [" + std::string(10, '1') + "]}",
         "setting 'adb_serial' must be a text, not a list of 1 elements"},
        {"a long text where a number belongs", "{\"map_search_swipes\": \"" + std::string(5000, '9') + "x\"}",
         "invalid literal for int() with base 10: '" + std::string(60, '9') + "...'"},
    };
    // Messages are compared whole, which also fixes how much of a wrong value is quoted: of 5000
    // nines only the first 60 appear, followed by dots.
    for (const Row& row : rows) {
        try {
            bot_settings_from_text(row.text);
            // Reached only when the text was accepted, so a row that expects a refusal fails here.
            EXPECT_EQ(row.message, "") << row.why;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), row.message) << row.why;
        }
    }
    // Broken JSON must surface as the same exception type as a wrong setting, not as the JSON
    // library's own parse error.
    EXPECT_THROW(bot_settings_from_text("{\"a\": "), std::invalid_argument);
}

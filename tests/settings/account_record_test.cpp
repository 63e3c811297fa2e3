/*
 * Checks the conversions between an account's stored settings and the texts shown for them, along
 * with the fixed id lists and the engine table behind those settings. Most tests are tables that
 * pair an input with its exact result, and many rows hold malformed or out-of-range input, because
 * old records and typed texts must still give a usable value. One table sends each stored JSON
 * value through six text functions, and a later test goes the other way, from shown text to
 * number. The two directions have separate rules, so a change to one does not carry over to the
 * other.
 */
#include "settings/account_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace talmyr;

namespace {
// Values are given as JSON source because their type and spelling matter: 5.0 is not shown like 5,
// and "12" in quotes is a string, not a number.
Json j(const char* text) { return Json::parse(text); }
const Json kMissing;  // a key the record lacks
}  // namespace

TEST(AccountRecord, MonsterListsAndLevels) {
    ASSERT_EQ(event_monster_ids().size(), 12u);
    EXPECT_EQ(event_monster_ids().front(), "cerberus");
    EXPECT_EQ(event_monster_ids()[11], "pan");
    ASSERT_EQ(boss_monster_ids().size(), 23u);
    // Indices start at 0, so boss_9 is at 8. boss_10 follows it, which shows the ids run by number
    // and not alphabetically.
    EXPECT_EQ(boss_monster_ids()[8], "boss_9");
    EXPECT_EQ(boss_monster_ids()[9], "boss_10");
    // Ten of the twelve ids come back, in their list order; viking is one of those left out.
    auto skip = skip_monster_ids(event_monster_ids());
    EXPECT_EQ(skip, (std::vector<std::string>{"cerberus", "ymir", "sphinx", "knight_bayard", "warlord", "golem",
                                              "witch", "hydra", "lava_turtle", "pan"}));
    struct Case { const char* id; int level; } levels[] = {
        {"sphinx", 8}, {"lava_turtle", 7}, {"golem", 7}, {"witch", 7}, {"warlord", 7}, {"ymir", 7}, {"pan", 7},
        {"hydra", 6}, {"cerberus", 5}, {"knight_bayard", 5}, {"viking", 6}, {"garuda", 6}};
    for (const auto& c : levels) EXPECT_EQ(map_search_max_level(c.id), c.level) << c.id;
}

TEST(AccountRecord, TheHundredAndOneTargetKeysInOrder) {
    auto keys = map_search_target_keys(event_monster_ids(), boss_monster_ids());
    // The twelve monsters have 78 levels between them and each of the 23 bosses adds one key: 78 +
    // 23 = 101. Cerberus has 5 levels and takes indices 0 to 4, so viking starts at 5; the last
    // event key is at 77 and boss_1 follows at 78.
    ASSERT_EQ(keys.size(), 101u);
    EXPECT_EQ(keys.front(), "cerberus_lvl1");
    EXPECT_EQ(keys[4], "cerberus_lvl5");
    EXPECT_EQ(keys[5], "viking_lvl1");
    EXPECT_EQ(keys[77], "pan_lvl7");
    EXPECT_EQ(keys[78], "boss_1");
    EXPECT_EQ(keys.back(), "boss_23");
    // The default depends on the level as well as the monster: ymir is on at level 3 and off at
    // level 2.
    EXPECT_TRUE(default_target_value("ymir_lvl3"));
    EXPECT_FALSE(default_target_value("ymir_lvl2"));
    EXPECT_FALSE(default_target_value("boss_1"));
}

TEST(AccountRecord, EngineTableIsExact) {
    ASSERT_EQ(engine_table().size(), 7u);
    EXPECT_STREQ(find_engine("MuMu Player")->path_key, "adb_path_mumu");
    EXPECT_STREQ(find_engine("MuMu Player")->default_path, R"(C:\Program Files (x86)\MuMu\emulator\nemu\vbox\bin\adb.exe)");
    EXPECT_STREQ(find_engine("Other")->default_path, R"(C:\Program Files\BlueStacks_nxt\HD-Adb.exe)");
    // Names must match exactly; lower case or a single trailing space finds nothing and gives
    // null.
    EXPECT_EQ(find_engine("memu"), nullptr);
    EXPECT_EQ(find_engine("BlueStacks "), nullptr);
}

TEST(AccountRecord, StoredValuesAsShownTexts) {
    // Each row is one stored value with the text expected from each of the six functions. Null, a
    // boolean, an array and a missing key all count as no value and give the fallback of each
    // function.
    struct Case { Json stored; std::string value, whole, stamina, settle, choice, lead; } cases[] = {
        // stored           value_text   whole  stamina          settle          lead menu    lead as stored
        {j("25"),           "25",        "25",  "100 Stamina",   "25.0 Seconds", "6 Hours",   "25 Hours"},
        {j("7.9"),          "7.9",       "7",   "100 Stamina",   "7.9 Seconds",  "6 Hours",   "7.9 Hours"},
        {j("5.0"),          "5.0",       "5",   "100 Stamina",   "5.0 Seconds",  "6 Hours",   "5.0 Hours"},
        {j("-7.9"),         "-7.9",      "-7",  "100 Stamina",   "-7.9 Seconds", "6 Hours",   "-7.9 Hours"},
        {j("\"12\""),       "12",        "12",  "100 Stamina",   "12.0 Seconds", "6 Hours",   "12 Hours"},
        {j("\"7.5\""),      "7.5",       "5",   "100 Stamina",   "7.5 Seconds",  "6 Hours",   "7.5 Hours"},
        {j("\"abc\""),      "abc",       "5",   "100 Stamina",   "3.0 Seconds",  "6 Hours",   "abc Hours"},
        {j("\" 12 \""),     " 12 ",      "12",  "100 Stamina",   "12.0 Seconds", "6 Hours",   " 12  Hours"},
        {j("null"),         "fb",        "5",   "100 Stamina",   "3.0 Seconds",  "6 Hours",   "6 Hours"},
        {j("true"),         "fb",        "5",   "100 Stamina",   "3.0 Seconds",  "6 Hours",   "6 Hours"},
        {j("[1]"),          "fb",        "5",   "100 Stamina",   "3.0 Seconds",  "6 Hours",   "6 Hours"},
        {kMissing,          "fb",        "5",   "100 Stamina",   "3.0 Seconds",  "6 Hours",   "6 Hours"},
        {j("100"),          "100",       "100", "100 Stamina",   "100.0 Seconds", "6 Hours",  "100 Hours"},
        {j("500.0"),        "500.0",     "500", "500 Stamina",   "500.0 Seconds", "6 Hours",  "500.0 Hours"},
        {j("1000"),         "1000",      "1000", "1000 Stamina", "1000.0 Seconds", "6 Hours", "1000 Hours"},
        {j("250"),          "250",       "250", "100 Stamina",   "250.0 Seconds", "6 Hours",  "250 Hours"},
        {j("\"500\""),      "500",       "500", "100 Stamina",   "500.0 Seconds", "6 Hours",  "500 Hours"},
        {j("2"),            "2",         "2",   "100 Stamina",   "2.0 Seconds",  "2 Hours",   "2 Hours"},
        {j("12"),           "12",        "12",  "100 Stamina",   "12.0 Seconds", "12 Hours",  "12 Hours"},
        {j("4"),            "4",         "4",   "100 Stamina",   "4.0 Seconds",  "6 Hours",   "4 Hours"},
        {j("2.25"),         "2.25",      "2",   "100 Stamina",   "2.2 Seconds",  "6 Hours",   "2.25 Hours"},
        {j("1e300"),        "1e+300",    "5",   "100 Stamina",
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160.0 Seconds",
         "6 Hours", "1e+300 Hours"},
    };
    for (const auto& c : cases) {
        std::string id = c.stored.is_discarded() ? "missing" : c.stored.dump();
        // Strings come back unchanged, spaces included. Numbers keep their JSON form, so 5.0 stays
        // "5.0" and 1e300 reads "1e+300".
        EXPECT_EQ(value_text(c.stored, "fb"), c.value) << id;
        // Numbers are cut toward zero: 7.9 gives 7 and -7.9 gives -7. A string has to be a whole
        // number, spaces around it allowed, so " 12 " gives 12 but "7.5" gives the fallback 5, as
        // does 1e300, which no integer type here could hold.
        EXPECT_EQ(whole_number_text(c.stored, "5"), c.whole) << id;
        // Only the numbers 500 and 1000 keep their value, and 500.0 counts as 500. The string
        // "500" and the number 250 both show 100.
        EXPECT_EQ(stamina_text(c.stored), c.stamina) << id;
        // One decimal, also for numbers held in strings; unreadable values show 3.0. 2.25 lies
        // exactly between two results in binary and goes to the even digit, 2.2.
        EXPECT_EQ(settle_delay_text(c.stored), c.settle) << id;
        // Of the stored values here only the numbers 2 and 12 select their own entry; 4 and the
        // string "12" show 6 Hours.
        EXPECT_EQ(lead_hours_choice_text(c.stored), c.choice) << id;
        // Unlike the menu text this keeps the stored value, so 4 shows "4 Hours". The string " 12
        // " keeps its spaces, hence the two before "Hours".
        EXPECT_EQ(lead_hours_text(c.stored), c.lead) << id;
    }
}

TEST(AccountRecord, LegacyPortForms) {
    // A "(" in the port text overrides the given engine: BlueStacks if that exact spelling occurs,
    // otherwise MEmu. The address is cut only at " (" and then trimmed, so the fourth row keeps
    // its bracket in the address. Without a bracket both values pass through, even an engine name
    // the table does not know.
    struct Case { std::string port, engine, address, out_engine; } cases[] = {
        {"127.0.0.1:5555 (BlueStacks 5)", "LDPlayer", "127.0.0.1:5555", "BlueStacks"},
        {"127.0.0.1:21503 (Nox)", "BlueStacks", "127.0.0.1:21503", "MEmu"},
        {"  127.0.0.1:5565  (bluestacks)", "Nox", "127.0.0.1:5565", "MEmu"},  // exact case counts
        {"127.0.0.1:5555(BlueStacks)", "Nox", "127.0.0.1:5555(BlueStacks)", "BlueStacks"},  // "(" without " ("
        {"127.0.0.1:5555", "LDPlayer", "127.0.0.1:5555", "LDPlayer"},
        {"emulator-5554", "memu", "emulator-5554", "memu"},
    };
    for (const auto& c : cases) {
        auto pe = split_port(c.port, c.engine);
        EXPECT_EQ(pe.address, c.address) << c.port;
        EXPECT_EQ(pe.engine, c.out_engine) << c.port;
    }
}

TEST(AccountRecord, ShownTextsBackToStoredValues) {
    struct IntCase { const char* text; long long value; };
    // Texts containing "1 Minute" or "3 Minutes" give seconds, so "13 Minutes" gives 180 as well.
    // In the others the digits are joined: "1.5" gives 15, "-4" gives 4 and "2 Minutes" gives 2.
    // Zero is raised to 1; no digits, or too many for the integer, give 5.
    IntCase interval[] = {{"30", 30},         {"0", 1},           {"", 5},       {"abc", 5},
                          {"1.5", 15},        {"2 Minutes", 2},   {"13 Minutes", 180}, {"45 Seconds", 45},
                          {"1 Minute", 60},   {"5 Seconds", 5},   {"25 Seconds", 25},  {"3 Minutes", 180},
                          {"-4", 4},          {"99999999999999999999", 5}};
    for (const auto& c : interval) EXPECT_EQ(rally_check_interval_from_text(c.text), c.value) << '"' << c.text << '"';

    // Only plain digits are accepted: a sign, a dot, a leading space or an overflow gives 15,
    // while leading zeros are harmless.
    IntCase swipes[] = {{"20", 20}, {"", 15}, {"-5", 15}, {"7.5", 15}, {" 20", 15}, {"007", 7},
                        {"99999999999999999999", 15}};
    for (const auto& c : swipes) EXPECT_EQ(swipes_from_text(c.text), c.value) << '"' << c.text << '"';

    // Any whole number is taken, including 4, which the menu text does not keep, and -3. Blank,
    // fractional or non-numeric texts give 6.
    IntCase lead[] = {{"12 Hours", 12}, {"2 Hours", 2}, {"4 Hours", 4}, {"", 6}, {"   ", 6}, {"abc Hours", 6},
                      {"4.5 Hours", 6}, {"-3 Hours", -3}};
    for (const auto& c : lead) EXPECT_EQ(lead_hours_from_text(c.text), c.value) << '"' << c.text << '"';

    // The whole text has to match, so "500" without its unit gives 100.
    IntCase stamina[] = {{"100 Stamina", 100}, {"500 Stamina", 500}, {"1000 Stamina", 1000}, {"250 Stamina", 100},
                         {"500", 100}, {"", 100}};
    for (const auto& c : stamina) EXPECT_EQ(stamina_from_text(c.text), c.value) << '"' << c.text << '"';

    // The unit may be missing and leading spaces are skipped, but the number must be finite: "inf"
    // and "nan" parse as doubles and still give 3.0.
    struct FloatCase { const char* text; double value; } settle[] = {
        {"2.5 Seconds", 2.5}, {"", 3.0}, {"fast", 3.0}, {"2 Seconds", 2.0}, {" 4.0 Seconds", 4.0},
        {"inf Seconds", 3.0}, {"nan", 3.0}, {"1e3", 1000.0}};
    for (const auto& c : settle) EXPECT_EQ(settle_delay_from_text(c.text), c.value) << '"' << c.text << '"';
}

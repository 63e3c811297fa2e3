/*
 * Pins down how text read from a rally card turns into a monster id and a level. Most tests are
 * tables of inputs and expected results run through one loop, with the input streamed into each
 * failure message. The level tests follow three sources: a level or grade word written on the
 * card, a power number on the card, and a power number from a separate area. The power paths share
 * the matching of a number, at several scales, against a monster's row of target powers. Their log
 * lines are compared as exact text, so rewording a message breaks tests here. The last test
 * repeats the readers on very long input in a thread with little stack.
 */
#include "managers/rally_card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>

using namespace talmyr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Collects what a reader logs, in call order, so that a test can compare whole lines. Each test or
// case makes a fresh one, which keeps lines from an earlier call out of the comparison.
struct Lines {
    std::vector<std::string> lines;
    // The callback holds a pointer to this object, so the object must outlive every use of the
    // callback and must not be moved in between.
    LogCallback fn() {
        return [this](const std::string& s) { lines.push_back(s); };
    }
};

// Builds filters keyed by the event and boss ids the program itself lists, so a template test sees
// the same set of keys to match against.
MonsterFilters all_monsters() {
    MonsterFilters f;
    for (const auto& id : event_monster_ids()) f[id] = true;
    for (const auto& id : boss_monster_ids()) f[id] = true;
    return f;
}

}  // namespace

// Underscores become spaces, the first letter is raised and the rest lowered, so "YMIR" gives
// "Ymir". Digits pass through and an empty id stays empty.
TEST(RallyCard, DisplayNames) {
    EXPECT_EQ(display_name("knight_bayard"), "Knight bayard");
    EXPECT_EQ(display_name("lava_turtle"), "Lava turtle");
    EXPECT_EQ(display_name("boss_12"), "Boss 12");
    EXPECT_EQ(display_name("YMIR"), "Ymir");
    EXPECT_EQ(display_name(""), "");
}

TEST(RallyCard, CardLinesAreStrippedDistinctAndInOrder) {
    EXPECT_EQ(combine_card_lines("Golem Lv.4", "Golem Lv.4"), "Golem Lv.4");
    // The first text yields a and b once blanks, the empty line and the carriage return are gone.
    // The second adds c, while its a is a repeat and its last line is blank, leaving "a | b | c".
    EXPECT_EQ(combine_card_lines(" a \n\nb\r\n", "c\na\n  "), "a | b | c");
    EXPECT_EQ(combine_card_lines("", ""), "");
}

TEST(RallyCard, PortraitTemplateNamesMapToMonsterIds) {
    const MonsterFilters filters = all_monsters();
    // The rows hold pointers to the filters, so the map above must live as long as the table. A
    // null pointer marks a row that runs with no filters at all.
    struct Case { const char* name; const MonsterFilters* filters; std::optional<std::string> id; } cases[] = {
        {"monster_ymir", &filters, "ymir"},
        {"monster_YMIR_2", &filters, "ymir"},
        {"monster_boss_12", &filters, "boss_12"},   // the longer key wins over boss_1
        {"monster_boss_1", &filters, "boss_1"},
        {"monster_dragon_B7", &filters, "boss_7"},  // no key begins it: the boss number
        {"monster_x_b_3_b_4", &filters, "boss_3"},  // the first boss part counts
        {"monster_x_b07", &filters, "boss_07"},     // digits as written
        {"monster_dragon", &filters, std::nullopt},
        {"monster_golem", nullptr, std::nullopt},   // empty filters: no prefix can map
        {"monster_boss_3", nullptr, std::nullopt},  // "boss_3" holds no "_b"
        {"monster_old_b9", nullptr, "boss_9"},
    };
    // A named empty map lets both branches of the conditional below refer to an existing object
    // instead of building a temporary.
    const MonsterFilters empty;
    for (const auto& c : cases)
        EXPECT_EQ(monster_from_template(c.name, c.filters ? *c.filters : empty), c.id) << c.name;
}

TEST(RallyCard, OcrNamesIncludingMisreadings) {
    // The short name "pan" has to stand as a word of its own: "pan." and "the pan" match, "panda"
    // and "japan" do not. Longer names are looser, so "vikings" still gives viking. Numbered
    // bosses are not recognised from text.
    struct Case { const char* text; std::optional<std::string> id; } cases[] = {
        {"rally: ymir lv.3", "ymir"},
        {"vikings and ynir", "ymir"},  // table order, not text order
        {"vikings", "viking"},
        {"sphlnx", "sphinx"},
        {"gol0m golom", "golem"},
        {"war - lord", "warlord"},
        {"war\nlord", "warlord"},
        {"hvdra", "hydra"},
        {"turt1e", "lava_turtle"},
        {"bavard", "knight_bayard"},
        {"ceberus", "cerberus"},
        {"pan.", "pan"},
        {"the pan", "pan"},
        {"panda", std::nullopt},
        {"japan", std::nullopt},
        {"garud", "garuda"},
        {"boss 12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(monster_from_ocr_text(c.text), c.id) << c.text;
}

TEST(RallyCard, MaximumLevels) {
    // An empty maximum means that the monster has no level range, which is different from a
    // maximum of zero.
    struct Case { const char* id; std::optional<int> max; } cases[] = {
        {"sphinx", 8}, {"lava_turtle", 7}, {"golem", 7}, {"witch", 7}, {"warlord", 7}, {"ymir", 7},
        {"pan", 7}, {"hydra", 6}, {"cerberus", 5}, {"knight_bayard", 5},
        {"viking", std::nullopt}, {"garuda", std::nullopt}, {"boss_1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(max_level(c.id), c.max) << c.id;
        // Every level-filtered monster has a power row reaching its highest level.
        const auto* row = power_row(c.id);
        // Checked in both directions: a monster with a maximum must have a power row, and one
        // without a maximum must have none.
        EXPECT_EQ(row != nullptr, c.max.has_value()) << c.id;
        if (row) {
            // The row holds one target per level, so its length has to equal the maximum. Raising
            // one without the other fails here.
            EXPECT_EQ(static_cast<int>(row->size()), *c.max) << c.id;
        }
    }
}

TEST(RallyCard, LevelWrittenOnTheCard) {
    // The last column is the digit text as it stood on the card, leading zero included: "LV 05"
    // gives level 5 but digits "05". When no level is accepted, the digits stay empty too.
    struct Case { const char* text; int max; std::optional<int> level; const char* digits; } cases[] = {
        {"Golem Lv.4", 7, 4, "4"},
        {"LV 05", 5, 5, "05"},
        {"Level 3 | x", 7, 3, "3"},
        {"LV.  2", 7, 2, "2"},
        {"Level12", 8, std::nullopt, ""},         // above sphinx's 8
        {"Lv.9 | Lv 3", 6, std::nullopt, ""},     // only the first counts
        {"Lvl 3", 7, std::nullopt, ""},           // lvl followed by a number does not match
        {"Lv 0", 7, std::nullopt, ""},
        {"Lv 99999999999999999999999", 7, std::nullopt, ""},  // too long for an integer
        {"no level", 7, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that digits from one row cannot satisfy the check of the
        // next.
        std::string digits;
        EXPECT_EQ(level_from_text(c.text, c.max, &digits), c.level) << c.text;
        EXPECT_EQ(digits, c.digits) << c.text;
    }
}

TEST(RallyCard, GradeWordsOfTheTitle) {
    // The same word can mean different levels for different monsters: "Senior" is 3 for hydra and
    // cerberus but 2 for knight_bayard. The id therefore has to be known before the title is read.
    struct Case { const char* id; const char* text; std::optional<int> level; } cases[] = {
        {"hydra", "Junior Mythical Hydra", 1},  // lowest level's word first
        {"hydra", "MYTHICAL hydra", 6},
        {"hydra", "Senior", 3},
        {"knight_bayard", "Senior Knight", 2},
        {"knight_bayard", "Excellent", 3},
        {"cerberus", "Senior", 3},
        {"cerberus", "Excellent", std::nullopt},  // only the knight knows it
        {"cerberus", "seniority", 3},             // inside a longer word counts
        {"golem", "Epic Golem", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(level_from_title(c.id, c.text), c.level) << c.id << " " << c.text;
}

TEST(RallyCard, PowerNumbers) {
    EXPECT_THAT(power_number_texts("22.3M\nPower 22,3M"), ElementsAre("22.3", "22,3"));
    // A number takes at most one separator, so the second comma ends the first piece and "000"
    // becomes a number of its own. The power area test below relies on this split.
    EXPECT_THAT(power_number_texts("12,400,000"), ElementsAre("12,400", "000"));
    // The string literal is broken before the 5 because a hex escape takes every hex digit that
    // follows, and the 5 would otherwise become part of it. The final "7." shows that a separator
    // with no digit after it is dropped.
    EXPECT_THAT(power_number_texts("74'5 74\xE2\x80\x99" "5 7."), ElementsAre("74'5", "74\xE2\x80\x99" "5", "7"));
    EXPECT_TRUE(power_number_texts("no digits").empty());
    struct Case { const char* text; std::optional<double> value; } cases[] = {
        {"74,5", 74.5}, {"74'5", 74.5}, {"74\xE2\x80\x99" "5", 74.5}, {"000", 0.0}, {"1500", 1500.0},
    };
    // Comma, apostrophe and curly apostrophe all count as a decimal point, never as a thousands
    // mark. "12,400" would therefore read as 12.4.
    for (const auto& c : cases) EXPECT_EQ(parse_power_number(c.text), c.value) << c.text;
    EXPECT_EQ(parse_power_number(std::string(400, '9')), std::nullopt);  // beyond a double
}

TEST(RallyCard, CardPowerFullRunForLavaTurtle) {
    Lines log;
    // The number is found by both strategies, and each find is tried at several scales. 74.5 lies
    // 0.00 from level 3 and ten times that, 745, lies 76.90 from level 6, so level 3 wins. The
    // full list also proves that no other scale logged a match.
    EXPECT_EQ(level_from_card_power("Rallying 74.5M", "lava_turtle", log.fn()), 3);
    EXPECT_THAT(log.lines, ElementsAreArray({
        "🔮 Extracting monster power from Full Card OCR text directly (preventing player-power confusion)...",
        "   -> Strategy 1: Found keyword 'rallying' at index 0. Scanning suffix: ' 74.5m...'",
        "   -> Strategy 1 succeeded. Found raw candidate power value: 74.5M",
        "   -> Strategy 2 found single 'M' power candidate: 74.5M",
        "   -> Card text extracted power 74.50M (Strategy 1 (After Rallying)) matches level 3 target 74.5M (Diff: 0.00)",
        "   -> Card text extracted power 745.00M (Strategy 1 (After Rallying)) matches level 6 target 668.1M (Diff: 76.90)",
        "   -> Card text extracted power 74.50M (Strategy 2 (Single 'M' power on card)) matches level 3 target 74.5M (Diff: 0.00)",
        "   -> Card text extracted power 745.00M (Strategy 2 (Single 'M' power on card)) matches level 6 target 668.1M (Diff: 76.90)",
        "🎯 Successfully matched monster level to Level 3 from direct card power extraction!",
    }));
}

TEST(RallyCard, CardPowerStrategies) {
    const std::string fallback =
        "⚠️ Fallback: Direct card power extraction did not match any standard levels. Running fallback power Area ROI OCR...";
    // Only the listed lines have to appear, in any position, so each row names just the messages
    // that show its rule.
    struct Case {
        const char* text;
        const char* monster;
        std::optional<int> level;
        std::vector<std::string> must_log;
    } cases[] = {
        // The first keyword of the list wins wherever it stands; the suffix follows it.
        {"xxxxxrally 5 yyyyyyyyyyyyyyyyyyyyyyyyyy rallying 12.4", "golem", 1,
         {"   -> Strategy 1: Found keyword 'rallying' at index 40. Scanning suffix: ' 12.4...'"}},
        {"Rally 5 | Rallying", "lava_turtle", std::nullopt,
         {"   -> Strategy 1: Found keyword 'rallying' at index 10. Scanning suffix: '...'", fallback}},
        {"Rallying | Rally 12", "lava_turtle", 1,
         {"   -> Strategy 1 succeeded. Found raw candidate power value: 12.0M",
          "   -> Card text extracted power 12.00M (Strategy 1 (After Rallying)) matches level 1 target 12.4M (Diff: 0.40)"}},
        {"rallying x 74,5 m", "lava_turtle", 3, {"   -> Strategy 1 succeeded. Found raw candidate power value: 74.5M"}},
        {"3.2m | 74.5m | 1500m", "lava_turtle", 3,
         {"   -> Strategy 2 succeeded. Found second 'M' power candidate: 74.5M (all matching M powers: ['3.2', '74.5', '1500'])"}},
        {"12 monsters", "lava_turtle", std::nullopt, {fallback}},
        {"Rallying 745", "lava_turtle", 3,
         {"   -> Strategy 1 succeeded. Found raw candidate power value: 745.0M",
          "   -> Card text extracted power 745.00M (Strategy 1 (After Rallying)) matches level 6 target 668.1M (Diff: 76.90)"}},
        // A difference equal to the tolerance is accepted; the smallest difference wins.
        {"Rallying 14.9", "lava_turtle", 4,
         {"   -> Card text extracted power 14.90M (Strategy 1 (After Rallying)) matches level 1 target 12.4M (Diff: 2.50)",
          "   -> Card text extracted power 149.00M (Strategy 1 (After Rallying)) matches level 4 target 147.5M (Diff: 1.50)",
          "   -> Card text extracted power 1490.00M (Strategy 1 (After Rallying)) matches level 7 target 1500.0M (Diff: 10.00)"}},
        // Equal differences: the pair met first.
        {"Rallying 73.5 | 148.5M", "lava_turtle", 3, {"   -> Strategy 2 found single 'M' power candidate: 148.5M"}},
        {"Rallying 74500000", "lava_turtle", 3,
         {"   -> Strategy 1 succeeded. Found raw candidate power value: 74500000.0M",
          "   -> Card text extracted power 74.50M (Strategy 1 (After Rallying)) matches level 3 target 74.5M (Diff: 0.00)"}},
        {"Rallying 100000", "lava_turtle", std::nullopt, {fallback}},
        {"Rallying 74.5M", "viking", std::nullopt, {fallback}},
        {"nothing here", "golem", std::nullopt, {fallback}},
    };
    for (const auto& c : cases) {
        Lines log;
        // Scales run both ways. For "Rallying 745", a tenth gives 74.5 and beats the direct match
        // by 76.90. For 14.9, the readings 14.9, 149 and 1490 differ from their targets by 2.50,
        // 1.50 and 10.00, so level 4 is chosen.
        EXPECT_EQ(level_from_card_power(c.text, c.monster, log.fn()), c.level) << c.text;
        for (const auto& line : c.must_log)
            EXPECT_THAT(log.lines, ::testing::Contains(line)) << c.text;
        // The success line must be logged exactly when a level is returned, so the log cannot
        // claim a match that the caller does not get.
        const bool success = std::find_if(log.lines.begin(), log.lines.end(), [](const std::string& l) {
                                 return l.starts_with("🎯");
                             }) != log.lines.end();
        EXPECT_EQ(success, c.level.has_value()) << c.text;
    }
}

TEST(RallyCard, CardPowerLogsNothingBeyondTheKeywordWithoutANumber) {
    Lines log;
    EXPECT_EQ(level_from_card_power("Rallying abc", "golem", log.fn()), std::nullopt);
    EXPECT_EQ(log.lines.size(), 3u);  // entry, keyword, fallback
}

TEST(RallyCard, CardPowerCountsCharactersNotBytes) {
    Lines log;
    // "é" is two bytes but one character.
    level_from_card_power("\xC3\xA9 rallying " + std::string(70, '\xC3') , "golem", log.fn());
    // Stops the test here if the keyword line was not logged, since the next check indexes it.
    ASSERT_GE(log.lines.size(), 2u);
    // The accented letter is character 0 and the space is 1, so the keyword starts at 2, where a
    // byte count would say 3. The run of lone lead bytes after it is not valid UTF-8, so quoting
    // the suffix has to cope with broken text as well.
    EXPECT_TRUE(log.lines[1].starts_with("   -> Strategy 1: Found keyword 'rallying' at index 2."));
}

TEST(RallyCard, PowerAreaReadings) {
    {
        Lines log;
        // Both readings say 22.3 in different spelling, and both are kept as candidates, which is
        // why the match lines appear twice. The logged tolerance is 12 percent of the target: 22.3
        // gives 2.68 and 225.2 gives 27.02.
        EXPECT_EQ(level_from_power_area_text("22.3M", "Power 22,3M", "lava_turtle", log.fn()), 2);
        EXPECT_THAT(log.lines, ElementsAreArray({
            "🔍 Power Area OCR Read: '22.3M | Power 22,3M'",
            "🔢 Numbers extracted from power OCR: ['22.3', '22,3']",
            "⚖️ Matching 2 candidates against mapping tolerances for lava_turtle:",
            "   -> Scale 22.30M matched Lv.2 target (22.3M +/- 2.68). Diff: 0.00",
            "   -> Scale 223.00M matched Lv.5 target (225.2M +/- 27.02). Diff: 2.20",
            "   -> Scale 22.30M matched Lv.2 target (22.3M +/- 2.68). Diff: 0.00",
            "   -> Scale 223.00M matched Lv.5 target (225.2M +/- 27.02). Diff: 2.20",
            "🎯 Matched to Level 2 based on closest power lookup.",
        }));
    }
    {
        Lines log;
        // The piece "12,400" reads as 12.4 and gives level 1. The leftover "000" reads as zero,
        // which stays zero at any scale and so cannot pull the result elsewhere. The empty second
        // reading adds no separator to the logged text.
        EXPECT_EQ(level_from_power_area_text("12,400,000", "", "golem", log.fn()), 1);
        EXPECT_EQ(log.lines[0], "🔍 Power Area OCR Read: '12,400,000'");
        EXPECT_EQ(log.lines[1], "🔢 Numbers extracted from power OCR: ['12,400', '000']");
    }
    {
        Lines log;
        EXPECT_EQ(level_from_power_area_text("1500", "", "hydra", log.fn()), 6);
    }
    {
        Lines log;
        // Empty readings are no error: the stage still logs its three lines, with zero candidates,
        // and returns no level.
        EXPECT_EQ(level_from_power_area_text("", "", "golem", log.fn()), std::nullopt);
        EXPECT_THAT(log.lines, ElementsAre("🔍 Power Area OCR Read: ''", "🔢 Numbers extracted from power OCR: []",
                                           "⚖️ Matching 0 candidates against mapping tolerances for golem:"));
    }
    {
        Lines log;  // no power row: the stage ends after the numbers line
        EXPECT_EQ(level_from_power_area_text("74.5", "", "viking", log.fn()), std::nullopt);
        EXPECT_EQ(log.lines.size(), 2u);
    }
}

TEST(RallyCard, ExtraScalesFromOneHundredThousand) {
    std::vector<double> scales;
    // The callback receives each scale that falls within tolerance, so the collected list shows
    // which divisors led to a match and not just the final level.
    auto level = match_power_to_level({{1240000.0, ""}}, "sphinx",
                                      [&](const PowerPair& p) { scales.push_back(p.scale); });
    EXPECT_EQ(level, 1);  // only 1240000 / 100000 lies near a target
    EXPECT_THAT(scales, ElementsAre(12.4));
    EXPECT_EQ(match_power_to_level({{74.5, ""}}, "boss_3", nullptr), std::nullopt);
}

namespace {

// Runs `body` on a thread with a 1 MiB stack (a Windows thread's default).
void on_small_stack(const std::function<void()>& body) {
    pthread_attr_t attr;
    // A failed ASSERT returns from this helper only, which is why it returns void. The calling
    // test carries on and then fails on the results that were never filled in.
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    // The thread entry takes a single untyped pointer, so the body is copied to the heap and the
    // new thread becomes its owner.
    auto* job = new std::function<void()>(body);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr,
                             [](void* arg) -> void* {
                                 // Takes ownership first, so the copy is freed when the thread's
                                 // work ends.
                                 std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(arg));
                                 (*f)();
                                 return nullptr;
                             },
                             job),
              0);
    // The body writes to locals of the test by reference, so it must have finished before this
    // helper returns. Joining also makes those writes visible to the checks that follow.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

// OCR text of any length: each reader answers from the start of the text in
// bounded stack, also on a thread of 1 MiB.
TEST(RallyCard, LongOcrTextOnASmallStack) {
    // A reader that recursed once per character would have about 10 bytes of stack for each call,
    // 1,048,576 divided by 100,000, and would overflow.
    const size_t n = 100000;
    const std::string digits(n, '7');
    const std::string spaces(n, ' ');
    // The results live outside the thread so that the checks run afterwards on the test's own
    // thread.
    std::optional<int> level, spaced_level;
    std::optional<std::string> name, spaced_name;
    std::vector<std::string> numbers;
    std::vector<PowerCandidate> candidates;
    on_small_stack([&] {
        level = level_from_text("lv." + digits, 8);
        spaced_level = level_from_text("lv" + spaces + "3", 8);
        name = monster_from_ocr_text("war" + spaces + "lord");
        spaced_name = monster_from_ocr_text(spaces + "ymir");
        // The result is dropped on purpose here and in the other bare calls below: returning
        // without exhausting the stack is what is tested.
        monster_from_ocr_text(std::string(n, 'v'));
        numbers = power_number_texts(digits + ".5");
        card_power_candidates("rallying x" + spaces + digits + "m " + digits + "m", [](const std::string&) {});
        candidates = card_power_candidates("rallying 22.3m" + std::string(n, 'm'), [](const std::string&) {});
        monster_from_template("monster_x_b" + digits, {});
    });
    EXPECT_EQ(level, std::nullopt);
    EXPECT_EQ(spaced_level, std::nullopt);  // the level lies past what is read
    // The gap between "war" and "lord" is far longer than the single break accepted in the shorter
    // cases, so the two halves no longer form a name.
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(spaced_name, std::nullopt);
    ASSERT_EQ(numbers.size(), 1u);
    // One number is capped at 1000 characters, and the size check above shows that the remaining
    // digits are not cut into further numbers, which would have made about a hundred.
    EXPECT_EQ(numbers[0].size(), 1000u);
    ASSERT_FALSE(candidates.empty());
    // The long tail of letters after "22.3m" does not disturb the number in front of it, which is
    // still the first candidate.
    EXPECT_EQ(candidates[0].value, 22.3);
}

// Preset slots: keys, icon merging, the swipe row and the cooldown map.
#include "managers/preset_slots.h"

#include <gtest/gtest.h>

using namespace talmyr;

// 90 / 720 is exactly 0.125 and goes down to the even 0.12, while 270 / 720 = 0.375 goes up to
// 0.38. Rounding halves upward would give 0.13 and change the key. A width of zero or less is
// replaced by 720, so 360 gives 0.5.
TEST(PresetSlots, RatioRoundsTheExactQuotientToTwoDecimalsTiesToEven) {
    struct Case {
        int x, w;
        double ratio;
    } cases[] = {
        {90, 720, 0.12},  {450, 720, 0.62},  {270, 720, 0.38},  {630, 720, 0.88},
        {310, 720, 0.43}, {720, 720, 1.0},   {0, 720, 0.0},     {640, 1280, 0.5},
        {360, 0, 0.5},    {360, -5, 0.5},  // no width: the portrait width
    };
    for (const auto& c : cases) EXPECT_EQ(slot_x_ratio(c.x, c.w), c.ratio) << c.x << " / " << c.w;
    EXPECT_EQ(slot_key_text({0, 0.43}), "(0, 0.43)");
    EXPECT_EQ(slot_key_text({1, 0.5}), "(1, 0.5)");
    // A whole ratio keeps one decimal in the text; it is not shortened to 1.
    EXPECT_EQ(slot_key_text({0, 1.0}), "(0, 1.0)");
}

// The result is the icon's number minus one. Text that does not parse gives 0, the same as icon 1,
// so a caller cannot tell the two apart. Blanks around the number and a sign are accepted.
TEST(PresetSlots, PresetNumberFromTheIconName) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"preset_icon_1", 0}, {"preset_icon_3", 2},   {"preset_icon_10", 9}, {"preset_icon", 0},
        {"preset_icon_a", 0}, {"preset_icon_", 0},    {"preset_icon_ 4 ", 3}, {"preset_icon_+2", 1},
        {"preset_icon_-1", -2}, {"preset_icon_2b", 0}, {"preset_icon_preset_icon_5", 4},
        // The ends of int's range: a result that int cannot hold is no number.
        {"preset_icon_2147483647", 2147483646}, {"preset_icon_-2147483647", -2147483647 - 1},
        {"preset_icon_-2147483648", 0}, {"preset_icon_2147483648", 0}, {"preset_icon_-99999999999", 0},
    };
    // Both the number and the number minus one must fit in an int. 2147483648 gives 0 although one
    // less would fit, and -2147483648 gives 0 because one less would not.
    for (const auto& c : cases) EXPECT_EQ(preset_number(c.name), c.number) << c.name;
}

// Two matches are one icon when they are less than 40 px apart on both axes. Only a strictly
// higher confidence replaces the entry kept, so the earlier template wins a tie.
TEST(PresetSlots, NearMatchesMergeToTheFirstKeptWithTheHigherConfidence) {
    struct Case {
        const char* what;
        std::vector<PresetMatch> matches;
        std::vector<PresetSlot> slots;
    };
    const Case cases[] = {
        {"two templates on one icon: the better one with its number",
         {{0, 300, 400, 0.70}, {1, 310, 405, 0.90}},
         {{1, 310, 405}}},
        {"equal confidence: the first template's",
         {{0, 300, 400, 0.80}, {2, 320, 420, 0.80}},
         {{0, 300, 400}}},
        {"exactly 40 px apart on one axis: two slots",
         {{0, 300, 400, 0.8}, {1, 340, 400, 0.9}, {2, 500, 440, 0.9}, {3, 500, 400, 0.7}},
         {{0, 300, 400}, {1, 340, 400}, {2, 500, 440}, {3, 500, 400}}},
        {"sorted by x, equal x in their order",
         {{0, 500, 400, 0.8}, {1, 100, 400, 0.8}, {2, 300, 400, 0.8}},
         {{1, 100, 400}, {2, 300, 400}, {0, 500, 400}}},
        {"a replacement moves the entry, later matches compare with its new place",
         {{0, 300, 400, 0.7}, {1, 330, 400, 0.9}, {2, 365, 400, 0.95}},
         {{2, 365, 400}}},
        {"none", {}, {}},
    };
    // In the replacement case 365 is 35 px from the new place 330 and merges, though it is 65 px
    // from the original 300. The order of the matches therefore affects the result.
    for (const auto& c : cases) EXPECT_EQ(merge_preset_matches(c.matches), c.slots) << c.what;
}

TEST(PresetSlots, RowYIsTheTruncatedMeanOrAFifthOfTheHeight) {
    // (400 + 405) / 2 is 402.5, cut to 402.
    EXPECT_EQ(preset_row_y({{0, 100, 400}, {1, 300, 405}}, 1280), 402);
    EXPECT_EQ(preset_row_y({{0, 100, 281}}, 1280), 281);
    // With no slots the row is taken from the height, at about 0.22 of it: 281.6 for 1280 and
    // 158.4 for 720, both cut.
    EXPECT_EQ(preset_row_y({}, 1280), 281);
    EXPECT_EQ(preset_row_y({}, 720), 158);
}

// An entry covers ratios up to 0.05 away, compared as plain doubles. 0.70 - 0.65 comes out just
// under 0.05 and matches, while 0.75 - 0.70 comes out just over and does not; a tolerance added to
// the comparison would change that case.
TEST(PresetSlots, CooldownLookupByStateAndNearRatio) {
    const double now = 1000.0;
    PresetCooldowns map;
    map.set(SlotKey{0, 0.43}, now + 100);
    map.set(SlotKey{0, 0.70}, now + 50);
    struct Case {
        SlotKey slot;
        std::optional<double> remaining;
    } cases[] = {
        {{0, 0.43}, 100.0}, {{0, 0.38}, 100.0}, {{0, 0.48}, 100.0}, {{0, 0.37}, std::nullopt},
        {{0, 0.49}, std::nullopt}, {{0, 0.65}, 50.0}, {{0, 0.75}, std::nullopt},
        {{1, 0.43}, std::nullopt},  // the other scroll state
    };
    for (const auto& c : cases)
        EXPECT_EQ(map.slot_remaining(c.slot, now), c.remaining) << c.slot.scroll_state << " " << c.slot.x_ratio;

    // Two entries cover 0.44: the first written tells the time left.
    map.set(SlotKey{0, 0.46}, now + 30);
    EXPECT_EQ(map.slot_remaining({0, 0.44}, now), 100.0);
    // 0.50 is 0.07 away from the entry at 0.43, so only the one at 0.46 answers.
    EXPECT_EQ(map.slot_remaining({0, 0.50}, now), 30.0);

    // An expired entry neither counts nor hides a later one that still runs.
    PresetCooldowns later;
    later.set(SlotKey{1, 0.30}, now - 5);
    later.set(SlotKey{1, 0.33}, now + 12.5);
    EXPECT_EQ(later.slot_remaining({1, 0.31}, now), 12.5);
    EXPECT_EQ(later.slot_remaining({1, 0.31}, now + 12.5), std::nullopt) << "free at exactly its time";

    // Preset numbers are kept beside the slots and never match a slot.
    PresetCooldowns numbers;
    // A plain int and a slot are different kinds of key, even when both hold zero. The running
    // entry for number 0 must not make the expired slot look busy.
    numbers.set(0, now + 300);
    numbers.set(SlotKey{0, 0.0}, now - 1);
    EXPECT_EQ(numbers.slot_remaining({0, 0.0}, now), std::nullopt);
    // `get` returns the stored end time as it is, not the time left.
    EXPECT_EQ(numbers.get(0), now + 300);
    EXPECT_EQ(numbers.get(1), std::nullopt);
}

// The place matters because the lookup takes the first running entry that is near enough; moving a
// rewritten key to the end could change which one answers.
TEST(PresetSlots, WritingAKeyAgainKeepsItsPlace) {
    PresetCooldowns map;
    map.set(SlotKey{0, 0.2}, 1);
    map.set(2, 2);
    map.set(SlotKey{0, 0.2}, 3);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0].first, PresetKey(SlotKey{0, 0.2}));
    EXPECT_EQ(map.entries()[0].second, 3);
    EXPECT_EQ(map.entries()[1].first, PresetKey(2));
    // The scroll state is part of the key, so equal ratios in two states stay separate.
    EXPECT_NE(PresetKey(SlotKey{1, 0.2}), PresetKey(SlotKey{0, 0.2}));
}

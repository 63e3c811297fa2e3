#include "managers/rally_timer.h"

#include <gtest/gtest.h>

using namespace talmyr;

namespace {
struct Case {
    const char* text;
    std::optional<RallyTimer> expected;
};
}  // namespace

TEST(ParseTimerString, ReadsTimersAndTheirMisreadings) {
    const Case cases[] = {
        {"01:02:03", RallyTimer{1, 2, 3}},
        {"1:2:3:4", RallyTimer{1, 2, 3}},
        {"00:05:59", RallyTimer{0, 5, 59}},
        {"4;05", RallyTimer{0, 4, 5}},
        {"12.34", RallyTimer{0, 12, 34}},
        {"1..23", RallyTimer{0, 1, 23}},
        {"1...23", std::nullopt},
        {"1,5", RallyTimer{0, 1, 5}},
        {"0:45", RallyTimer{0, 0, 45}},
        {"75:80", RallyTimer{0, 75, 80}},
        {"12:3a4", RallyTimer{0, 12, 34}},
        {"405", RallyTimer{0, 4, 5}},
        {"1234", RallyTimer{0, 12, 34}},
        {"12 34", RallyTimer{0, 12, 34}},
        {"12345", RallyTimer{0, 123, 45}},
        {"100", RallyTimer{0, 1, 0}},
        {"0059", std::nullopt},
        {"099", std::nullopt},
        {"12", std::nullopt},
        {"5:", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timer_string(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ParseTimerString, TextsThatAreNotTimers) {
    const Case cases[] = {
        {".", std::nullopt},
        {"7", std::nullopt},
        {":::", std::nullopt},
        {":12", std::nullopt},
        {"Join", std::nullopt},
        {"\xE2\x80\x99\xC3\xA9", std::nullopt},  // non-ASCII only
        {"Lv. 4", std::nullopt},              // "4" alone after the dot turned colon
        {"a:b:c", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timer_string(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ParseTimerString, SurroundingNoiseAndLeftmostMatch) {
    const Case cases[] = {
        {" 00:04:05 \n", RallyTimer{0, 4, 5}},
        {"Time left: 03:21", RallyTimer{0, 3, 21}},  // the text's own colon joins nothing
        {"x 1:2 then 3:4", RallyTimer{1, 23, 4}},     // letters go first, digits close up
        {"12::3:4", RallyTimer{0, 3, 4}},
        {"\xE2\x80\x99" "12:3\xC3\xA9" "4", RallyTimer{0, 12, 34}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timer_string(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ParseTimerString, DigitRunsTooLongForTheIntegerAreNotFound) {
    const std::string huge = "99999999999999999999";  // beyond 64 bits
    // The three-field step fails on the huge run, the two-field step reads 1:2.
    EXPECT_EQ(parse_timer_string("1:2:" + huge), (RallyTimer{0, 1, 2}));
    // Both colon steps fail, the bare-digit step reads the first run, 123.
    EXPECT_EQ(parse_timer_string("123:" + huge), (RallyTimer{0, 1, 23}));
    // Every step meets the huge run first.
    EXPECT_EQ(parse_timer_string(huge + ":02:03"), std::nullopt);
    EXPECT_EQ(parse_timer_string(huge), std::nullopt);
    EXPECT_EQ(parse_timer_string("9223372036854775807"), (RallyTimer{0, 92233720368547758, 7}));
}

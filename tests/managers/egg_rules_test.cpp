// The pure rules of the Crazy Eggs task: timer texts, the page geometry in
// both orientations, the timer crop, the hammer policy, the due times each
// outcome leaves and the back-off after failed navigations.
#include "managers/egg_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace talmyr;

// Reading order matters here: h:m:s is tried before m:s, and each has its own bounds, so a text
// that fails the first may still be read by the second. "24:00:00" fails on h = 24, then gives 24
// * 60 + 0 = 1440. Digits without a separator are split by their count instead: "123456" is 12 *
// 3600 + 34 * 60 + 56 = 45296.
TEST(EggTimerText, ReadsWhatOcrMakesOfATimer) {
    struct Case {
        const char* text;
        std::optional<int64_t> seconds;
        const char* why;
    } cases[] = {
        {"", std::nullopt, "empty"},
        {"abc", std::nullopt, "letters became spaces"},
        {"01:02:03", 3723, "h:m:s"},
        {"23:59:59", 86399, "every bound at its edge"},
        {"00:00:00", 0, "zero is a value (the image reading refuses it)"},
        {"24:00:00", 1440, "h = 24 fails; the m:s pattern reads 24:00"},
        {"12:34:60", 754, "s = 60 fails; the m:s pattern reads 12:34"},
        {"1:60:00", std::nullopt, "m = 60 fails; 1:60 fails on s"},
        {"25:10:05", 1510, "h = 25 fails; the m:s pattern reads 25:10"},
        {"12:34", 754, "m:s"},
        {"119:59", 7199, "m at its edge"},
        {"120:00", 1200, "m = 120 fails; 20:00 inside it"},
        {"123:45", 1425, "m = 123 fails; 23:45 inside it"},
        {"12:60", std::nullopt, "s = 60 fails twice"},
        {"1O:3O", 630, "O read as 0"},
        {"1h 30m", 90, "unit letters became spaces"},
        {"02h 15m 30s", 8130, "three groups are h, m, s"},
        {"12/34", 754, "the slash only splits groups"},
        {"12345", 5025, "five digits: 1 h 23 min 45 s"},
        {"123456", 45296, "six digits: 12 h 34 min 56 s"},
        {"95959", 35999, "five digits at their edges"},
        {"236000", std::nullopt, "m = 60 and no separator"},
        {"240000", std::nullopt, "h = 24"},
        {"123", 83, "three digits: 1 min 23 s"},
        {"9959", 5999, "four digits, m = 99"},
        {"1199", std::nullopt, "s = 99"},
        {"12", std::nullopt, "two digits: no rule"},
        {"1234567", std::nullopt, "seven digits: no rule"},
        {"Cooldown 12:30", 750, "four groups (the o's became zeros); 12:30 found"},
        {"1:02:03:04", 3723, "four groups; 1:02:03 found"},
        {"  01 : 14 ; 30 ", 4470, "blanks around the separators"},
    };
    // The optionals are compared whole, so "no reading" and a reading of 0 stay different results:
    // "00:00:00" has to yield a value, while "abc" must yield none. The text is quoted in the
    // message because blanks are part of some rows.
    for (const auto& c : cases) EXPECT_EQ(parse_egg_timer(c.text), c.seconds) << "'" << c.text << "': " << c.why;
}

// Only the first match of a pattern may count. In "78:90:12:34:99" the h:m:s match 78:90:12 and
// the m:s match 78:90 are both out of bounds, and the 12:34 further on, though valid by itself,
// must not be picked up in their place.
TEST(EggTimerText, TextsThatAreNoTimer) {
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"EGG 4", "one digit"},
        {"||| -- ::", "punctuation only"},
        {"Reward!", "a word"},
        {"78:90:12:34:99", "five groups; both patterns' first matches fail their bounds"},
        {"0000000012:30", "a digit group longer than any timer shows"},
        {std::string(5000, '9') + ":00", "a huge run of digits: no overflow, no reading"},
        {"99999999999999999999999", "beyond 64 bits"},
        {"\xEF\xBC\x91\xEF\xBC\x92:\xEF\xBC\x93\xEF\xBC\x94", "full-width digits are not digits"},
    };
    // The text is left out of the message on purpose of size: one row holds 5000 digits, so the
    // reason alone identifies the row.
    for (const auto& c : cases) EXPECT_EQ(parse_egg_timer(c.text), std::nullopt) << c.why;
}

// Parsing and accepting are separate steps: parse_egg_timer reports what is written, and this
// check decides whether it may set a due time. The limit is inclusive, so 4500 passes and 4501
// does not, and 86399 is refused here although "23:59:59" parses without trouble.
TEST(EggTimerText, AReadingCountsAboveZeroAndWithinTheEggsCooldown) {
    struct Case {
        std::optional<int64_t> seconds;
        bool accepted;
        const char* why;
    } cases[] = {
        {std::nullopt, false, "no reading"},
        {0, false, "a timer at zero"},
        {1, true, "one second"},
        {4500, true, "the whole cooldown"},
        {4501, false, "longer than the cooldown: a misreading"},
        {86399, false, "23:59:59 under an egg"},
    };
    for (const auto& c : cases) EXPECT_EQ(timer_reading_accepted(c.seconds, 4500), c.accepted) << c.why;
}

// A digit run that is too long has to act as a barrier, not just be skipped. Were it dropped from
// "12 1234567 :30", the rest would join to 12:30 and give 750 s. Were its end usable, "1234567:30"
// would give 67:30, which is 4050 s.
TEST(EggTimerText, ADigitRunLongerThanATimerDoesNotHideTheTimerBesideIt) {
    struct Case {
        std::string text;
        std::optional<int64_t> seconds;
        const char* why;
    } cases[] = {
        {"1234567 01:02:03", 3723, "seven digits before an h:m:s"},
        {"02:00:00 99999999", 7200, "eight digits after it"},
        {"1234567 12:30", 750, "beside an m:s"},
        {std::string(5000, '9') + " 01:15:00", 4500, "a huge run beside the timer"},
        {"1234567:30", std::nullopt, "no pattern takes digits from the long run"},
        {"12:3456789", std::nullopt, "neither at its start"},
        {"12 1234567 :30", std::nullopt, "nor reaches across it"},
    };
    // Cutting the text at 40 characters keeps a failure of the 5000-digit row readable.
    for (const auto& c : cases) EXPECT_EQ(parse_egg_timer(c.text), c.seconds) << "'" << c.text.substr(0, 40) << "': " << c.why;
}

// Without a second argument the limit is kMaxEggTimerSeconds, so 4501 s, refused above under a
// limit of 4500, is accepted here. The int64_t{...} wrappers are needed because the loop deduces a
// single element type from the braced list.
TEST(EggTimerText, AnyPositiveReadingUpToADayCounts) {
    // A greyed egg may rest longer than a smash's cooldown of 4500 s.
    for (int64_t seconds : {int64_t{1}, int64_t{4501}, int64_t{7200}, int64_t{86399}, kMaxEggTimerSeconds})
        EXPECT_TRUE(timer_reading_accepted(seconds)) << seconds;
    EXPECT_FALSE(timer_reading_accepted(std::nullopt));
    EXPECT_FALSE(timer_reading_accepted(0)) << "a timer at zero";
    // One second past the limit fails while the limit itself passed in the loop above, which pins
    // the bound as inclusive.
    EXPECT_FALSE(timer_reading_accepted(kMaxEggTimerSeconds + 1)) << "longer than a game day";
}

// Boxes are {xmin, ymin, xmax, ymax} in pixels and scale with the image. In portrait, egg 1 ends
// at 0.55 * 720 = 396 across and runs from 0.15 * 1280 = 192 to 0.55 * 1280 = 704 down. Landscape
// uses other fractions for the height: 0.10 * 720 = 72 to 0.60 * 720 = 432. The 800 by 800 row
// follows the landscape ones.
TEST(EggRegions, BothOrientationsAndAnyOtherName) {
    struct Case {
        std::string egg;
        int height, width;
        EggBox box;
        const char* why;
    } cases[] = {
        {"egg_gen_1", 1280, 720, {0, 192, 396, 704}, "portrait top left"},
        {"egg_gen_2", 1280, 720, {0, 640, 396, 1152}, "portrait bottom left"},
        {"egg_gen_3", 1280, 720, {324, 640, 720, 1152}, "portrait bottom right"},
        {"egg_gen_4", 1280, 720, {324, 192, 720, 704}, "portrait top right"},
        {"egg_gen_1", 720, 1280, {0, 72, 704, 432}, "landscape top left"},
        {"egg_gen_2", 720, 1280, {0, 324, 704, 684}, "landscape bottom left"},
        {"egg_gen_3", 720, 1280, {576, 324, 1280, 684}, "landscape bottom right"},
        {"egg_gen_4", 720, 1280, {576, 72, 1280, 432}, "landscape top right"},
        {"egg_gen_4", 800, 800, {360, 80, 800, 480}, "a square is landscape"},
        {"", 1280, 720, {0, 0, 720, 1280}, "no name: the whole image"},
        {"egg_gen_5", 720, 1280, {0, 0, 1280, 720}, "a name outside the table"},
        {"egg_gen_1", 0, 0, {0, 0, 0, 0}, "an empty image"},
    };
    // egg_region takes the height before the width, whereas a box names x before y. Swapping the
    // two arguments would select the other orientation's fractions.
    for (const auto& c : cases) {
        EXPECT_EQ(egg_region(c.egg, c.height, c.width), c.box) << c.why;
    }
    // The regions of neighbours overlap in the middle only: 0.10 w across,
    // 0.05 h (portrait) or 0.15 h (landscape) down.
    EXPECT_EQ(egg_region("egg_gen_1", 1280, 720).xmax - egg_region("egg_gen_4", 1280, 720).xmin, 72);
    // Portrait, down: 704 - 640 = 64, which is 0.05 * 1280. The overlap leaves room for an egg
    // that sits close to the middle line.
    EXPECT_EQ(egg_region("egg_gen_1", 1280, 720).ymax - egg_region("egg_gen_2", 1280, 720).ymin, 64);
    EXPECT_EQ(egg_region("egg_gen_1", 720, 1280).ymax - egg_region("egg_gen_2", 720, 1280).ymin, 108);
}

// The crop is built from the bottom of the matched box and then cut to the screen. For {120, 330,
// 230, 450} it spans 120 - 50 to 230 + 50 across and 450 - 25 to 450 + 100 down. With a bottom at
// 1420 the crop would start at 1395, below a height of 1280, so it collapses to an all-zero box
// that callers can recognise as empty.
TEST(EggRegions, TheTimerCropHangsUnderTheMatchedBoxAndStopsAtTheEdges) {
    struct Case {
        EggBox egg;
        EggBox crop;
        const char* why;
    } cases[] = {
        {{120, 330, 230, 450}, {70, 425, 280, 550}, "25 px of egg, 100 px below, 50 px either side"},
        {{10, 330, 120, 450}, {0, 425, 170, 550}, "cut at the left edge"},
        {{650, 330, 720, 450}, {600, 425, 720, 550}, "cut at the right edge"},
        {{300, 1160, 410, 1280}, {250, 1255, 460, 1280}, "cut at the bottom"},
        {{300, 0, 410, 10}, {250, 0, 460, 110}, "never above the top"},
        {{300, 1300, 410, 1420}, {0, 0, 0, 0}, "below the screen: nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(timer_crop_box(c.egg, 1280, 720), c.crop) << c.why;
}

// The name is compared whole: "egg_gen_44" begins like the golden egg's name and must still be
// cancelled, because a wrong Confirm spends a hammer.
TEST(HammerPolicy, OnlyTheGoldenEggSpendsAHammerAndSmashesTwiceADay) {
    EXPECT_EQ(hammer_answer("egg_gen_1"), HammerAnswer::Cancel);
    EXPECT_EQ(hammer_answer("egg_gen_2"), HammerAnswer::Cancel);
    EXPECT_EQ(hammer_answer("egg_gen_3"), HammerAnswer::Cancel);
    EXPECT_EQ(hammer_answer("egg_gen_4"), HammerAnswer::Confirm);
    EXPECT_EQ(hammer_answer("egg_gen_44"), HammerAnswer::Cancel);

    // Each refusing row differs from the first row in exactly one column, so each condition is
    // shown to block the second smash by itself.
    struct Case {
        const char* egg;
        bool used, notice, running, follows;
        const char* why;
    } cases[] = {
        {"egg_gen_4", false, false, true, true, "the golden egg's first smash of the day"},
        {"egg_gen_4", true, false, true, false, "the golden hammer is spent"},
        {"egg_gen_4", false, true, true, false, "the game said the egg rests"},
        {"egg_gen_4", false, false, false, false, "the bot is stopping"},
        {"egg_gen_1", false, false, true, false, "another egg"},
    };
    for (const auto& c : cases) EXPECT_EQ(double_smash_follows(c.egg, c.used, c.notice, c.running), c.follows) << c.why;
}

// The jitter is passed in as a number, which makes the sum exact, and due_jitter gives the range
// it is to be drawn from. A second failure counts from the later of now and the stored due time:
// now + 15020 becomes now + 30020, but now - 50 becomes now + 15000. Its range is {0, 0}.
TEST(EggSchedule, EveryOutcomeSetsTheDueTime) {
    const double now = 1'800'000'000.0;
    struct Case {
        EggOutcome outcome;
        double due;  // before
        int64_t seconds;
        int jitter;
        double expected;
        JitterRange range;
        const char* why;
    } cases[] = {
        {EggOutcome::TimerRead, 0, 3570, 10, now + 3580, {10, 45}, "the timer plus 10..45"},
        {EggOutcome::TimerUnreadable, 0, 0, 45, now + 15045, {10, 45}, "egg 4's fallback plus 10..45"},
        {EggOutcome::Smashed, 0, 0, 30, now + 4530, {0, 30}, "the cooldown plus 0..30"},
        {EggOutcome::HammerCancelled, 0, 0, 0, now + 4500, {0, 30}, "the cooldown, not the fallback"},
        {EggOutcome::CooldownNotice, 0, 0, 7, now + 15007, {0, 30}, "the fallback plus 0..30"},
        {EggOutcome::FirstTryFailed, 0, 0, 5, now + 15005, {5, 30}, "the fallback plus 5..30"},
        {EggOutcome::SecondTryFailed, now + 15020, 0, 0, now + 30020, {0, 0},
         "a whole fallback added to the first failure's"},
        {EggOutcome::SecondTryFailed, now - 50, 0, 0, now + 15000, {0, 0}, "counted from now once it passed"},
    };
    for (const auto& c : cases) {
        // The arguments after the timer's seconds are the smash cooldown (4500) and the egg's own
        // fallback (15000). An outcome uses one of them or the timer, so a mix-up shows as a
        // difference of thousands of seconds.
        EXPECT_DOUBLE_EQ(egg_due_time(c.outcome, now, c.due, c.seconds, 4500, 15000, c.jitter), c.expected) << c.why;
        EXPECT_EQ(due_jitter(c.outcome).lo, c.range.lo) << c.why;
        EXPECT_EQ(due_jitter(c.outcome).hi, c.range.hi) << c.why;
    }
    // In minutes these are 35, 65, 130 and 250. The pass's log texts state the fallback in
    // minutes, so a change here has to be matched by the texts expected there.
    EXPECT_EQ(egg_fallback_seconds("egg_gen_1"), 2100);
    EXPECT_EQ(egg_fallback_seconds("egg_gen_2"), 3900);
    EXPECT_EQ(egg_fallback_seconds("egg_gen_3"), 7800);
    EXPECT_EQ(egg_fallback_seconds("egg_gen_4"), 15000);
}

// The wait is 300 s doubled for each further failure and capped at 3600: the fifth would be 4800
// and is cut. The row with a million failures makes sure the doubling stops at the cap and does
// not overflow.
TEST(EggSchedule, FailedNavigationsBackOffUpToAnHour) {
    struct Case {
        int failures;
        double seconds;
    } cases[] = {{0, 0}, {1, 300}, {2, 600}, {3, 1200}, {4, 2400}, {5, 3600}, {6, 3600}, {1000000, 3600}};
    for (const auto& c : cases) EXPECT_EQ(navigation_backoff_seconds(c.failures), c.seconds) << c.failures;
}

// Choosing and accepting are separate: at 0.44 the best index and its confidence are still
// reported, only `accepted` is false. A later score has to be strictly higher to replace the best
// so far, which is why two scores of 0.8 leave index 0.
TEST(ActivitiesTab, TheBestFoundVariantFromPointFourFiveUp) {
    struct Case {
        std::vector<TabScore> scores;
        std::optional<size_t> best;
        double confidence;
        bool accepted;
        const char* why;
    } cases[] = {
        {{}, std::nullopt, 0.0, false, "no variant loaded"},
        {{{false, 0.3}, {false, 0.05}}, std::nullopt, 0.0, false, "none gave a point: None at 0.00"},
        {{{true, 0.7}, {true, 0.9}, {true, 0.8}}, 1, 0.9, true, "the highest"},
        {{{true, 0.8}, {true, 0.8}}, 0, 0.8, true, "a tie keeps the earlier"},
        {{{true, 0.45}}, 0, 0.45, true, "0.45 itself is tapped"},
        {{{true, 0.44}, {false, 0.99}}, 0, 0.44, false, "0.44 is not; a score without a point does not count"},
    };
    // `best` is an index into the scores passed in, so their order must match the order of the
    // template variants the caller tried.
    for (const auto& c : cases) {
        TabChoice t = choose_activities_tab(c.scores);
        EXPECT_EQ(t.best, c.best) << c.why;
        EXPECT_DOUBLE_EQ(t.confidence, c.confidence) << c.why;
        EXPECT_EQ(t.accepted, c.accepted) << c.why;
    }
}

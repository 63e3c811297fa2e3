/*
 * Runs should_skip_rally on synthetic war screens and checks both the verdict and the log lines
 * that explain it. A test ticks settings, describes its rows as RallyRowSpec values, and decide()
 * draws them, finds the join button, builds a context and returns true for a skip. The log lands
 * in `lines` and the OCR count in `stats`; both start afresh with each decide(), while `settings`
 * keep what the test has changed so far. The OCR counts show how far a decision went, since a row
 * skipped early costs fewer reads than one judged by its timer.
 */
#include "managers/rally_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "support/rally_screens.h"
#include "support/temp_dir.h"

using namespace talmyr;
using namespace talmyr::testing_rally;

namespace {

// Shared ground for the tests: a Vision with a few monster templates, all event monsters and
// bosses switched on, and the log and counters of the latest decision.
class RallyFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        vision = make_vision(tmp.path());
        // Only these five monsters can be recognised by portrait. Any other, such as the witch,
        // has to be named by the card text.
        add_rally_templates(*vision, synthetic_templates_folder(TALMYR_BINARY_DIR), {"monster_golem", "monster_lava_turtle", "monster_hydra", "monster_ymir",
                                      "monster_boss_3"});
        // With each monster and boss enabled and no level ticked, a skip can only come from what
        // the test itself changes: a filter, a level, the timer, the red mark or the row's place.
        for (const auto& id : event_monsters) settings.monster_filters[id] = true;
        for (int i = 1; i <= 23; ++i) settings.monster_filters["boss_" + std::to_string(i)] = true;
    }

    // The context of a decision on `screen`, with its join buttons searched once.
    RallyFilterContext context(const cv::Mat& screen) {
        // The callback appends to the fixture's `lines`, so a context must not outlive the
        // fixture. The button search uses the same 0.8 threshold as join_at, so both see the same
        // buttons.
        RallyFilterContext ctx{*vision, settings, event_monsters, [this](const std::string& l) { lines.push_back(l); },
                               vision->find_all_templates(screen, "join_btn", 0.8)};
        // The path is only set here, not created: debug images are written only by tests that make
        // the folder themselves.
        ctx.debug_folder = tmp.path() / "test_output";
        // A pointer to the fixture's counters, so the OCR calls can be read after the context is
        // gone.
        ctx.stats = &stats;
        return ctx;
    }

    // The join button found nearest to where the row put it.
    TemplateMatch join_at(const cv::Mat& screen, int top) {
        // The found top may differ from the drawn one by a few pixels. Asked for 812, a match at
        // 808 to 816 is accepted, and the first such match is returned. Rows on one screen must
        // therefore lie well apart.
        for (const auto& m : vision->find_all_templates(screen, "join_btn", 0.8))
            if (std::abs(m.top - top) <= 4) return m;
        // A non-fatal failure: the test is marked as failed but goes on with an empty match, so
        // later failures in the same test may only follow from this one.
        ADD_FAILURE() << "no join button at " << top;
        return {};
    }

    // Judges the row whose join button is at `top`. Clearing the log and counters first lets one
    // test call it several times without the earlier decisions showing up in last() or in the OCR
    // count.
    bool decide(const cv::Mat& screen, int top) {
        lines.clear();
        stats = {};
        bool skip = should_skip_rally(context(screen), screen, join_at(screen, top));
        // HasFailure() sees only what failed before this point, such as a missing join button. An
        // EXPECT around the call itself fails after the log would have been printed, so set
        // RALLY_FILTER_LOG to see the lines of that decision.
        if (::testing::Test::HasFailure() || getenv("RALLY_FILTER_LOG"))
            for (const auto& l : lines) std::cout << "  | " << l << "\n";
        return skip;
    }

    // The usual form: a screen holding this single row.
    bool decide(const RallyRowSpec& row) { return decide(build_war_screen(*vision, {row}), row.join_top); }

    // The closing line, which carries the reason. It is empty when nothing was logged, so a
    // comparison fails cleanly instead of calling back() on an empty vector.
    std::string last() const { return lines.empty() ? "" : lines.back(); }

    // Declared before `vision`, so it is constructed first and destroyed last; the vision is built
    // on its path.
    talmyr::testing::TempDir tmp{"talmyr_rally"};
    std::unique_ptr<Vision> vision;
    BotSettings settings;
    // The same ids key the monster_filters and monster_filters_skip_lvlN maps, in lower case with
    // underscores, while the log shows them as 'Golem' or 'Lava turtle'.
    const std::vector<std::string> event_monsters = {"cerberus", "viking", "ymir",  "sphinx",      "knight_bayard", "warlord",
                                                     "golem",    "witch",  "hydra", "lava_turtle", "garuda",        "pan"};
    std::vector<std::string> lines;
    RallyFilterStats stats;
};

// The base row that gets joined unless a test changes something: a known portrait, a readable
// level 4 and a timer below the limit.
RallyRowSpec golem_row() {
    return {.join_top = 800, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"}, .timer = "00:04:05"};
}

}  // namespace

// The card reads the level, the level is ticked: the level filter skips the
// row before any timer is read.
TEST_F(RallyFilterTest, LevelFromTheCardTextIsSkipped) {
    // Level 2 is ticked besides the matching level 4 so that the configuration line has to list
    // both, in rising order.
    settings.monster_filters_skip_lvl2["golem"] = true;
    settings.monster_filters_skip_lvl4["golem"] = true;
    RallyRowSpec row = golem_row();
    row.join_top = 812;
    EXPECT_TRUE(decide(row));
    // The log names the place where the button was found, which can be a few pixels off 812, so
    // the expected Y comes from the same search.
    const int y = join_at(build_war_screen(*vision, {row}), 812).top;
    // The whole log is compared, not single lines: an extra step, a missing one or a changed order
    // fails here.
    EXPECT_EQ(lines, (std::vector<std::string>{
        "🖼️ Template Match: Best template candidate is 'monster_golem' with confidence 100.0%.",
        "🎯 Matched Template to Monster category: 'golem'",
        "Detected Monster: 'Golem' is enabled in filters. Checking level filters...",
        "📋 Configurations for Golem: Skips Enabled on Levels [2, 4]",
        "🔮 Level skipping is active. Running card OCR to determine level...",
        "--- [Rally row scan at Y=" + std::to_string(y) + "] ---",
        "OCR Full Card Text: 'Golem Lv.4'",
        "🔍 Direct card text matched monster level: Level 4 (found '4')",
        "📊 Overall Level Determined: Level 4",
        "🚫 Decision for Level Check: SKIP [Level 4 is selected for skipping in your settings.]",
    }));
    EXPECT_EQ(stats.ocr_calls, 2);  // the card, in two modes; no timer read
}

TEST_F(RallyFilterTest, LevelFromTheGradeWordOfTheTitle) {
    settings.monster_filters_skip_lvl3["hydra"] = true;
    // The title holds no digit, so the level can only come from the word "Senior". The timer is
    // well within the limit, which leaves the level as the only ground for a skip.
    EXPECT_TRUE(decide({.portrait = "monster_hydra", .card_lines = {"Senior Hydra"}, .timer = "00:01:00"}));
    EXPECT_THAT(lines, ::testing::Contains("🔍 Keyword title matched monster level: Level 3"));
    EXPECT_EQ(last(), "🚫 Decision for Level Check: SKIP [Level 3 is selected for skipping in your settings.]");
}

TEST_F(RallyFilterTest, LevelFromThePowerTable) {
    settings.monster_filters_skip_lvl3["lava_turtle"] = true;
    // The card has neither a level text nor a grade word, so the level must come from the power:
    // 74.5M behind the rallying word is matched to Level 3.
    EXPECT_TRUE(decide({.portrait = "monster_lava_turtle", .card_lines = {"Lava Turtle", "Rallying 74.5M"},
                        .timer = "00:01:00"}));
    EXPECT_THAT(lines, ::testing::Contains("   -> Strategy 1 succeeded. Found raw candidate power value: 74.5M"));
    EXPECT_THAT(lines, ::testing::Contains(
                           "🎯 Successfully matched monster level to Level 3 from direct card power extraction!"));
    EXPECT_EQ(last(), "🚫 Decision for Level Check: SKIP [Level 3 is selected for skipping in your settings.]");
    EXPECT_EQ(stats.ocr_calls, 2);  // the card only: the power area is not read
}

// Neither a level text, a grade word, nor a power the card strategies accept
// (no rallying word, no M): the power area beside the portrait gives it.
TEST_F(RallyFilterTest, LevelFromThePowerAreaBesideThePortrait) {
    settings.monster_filters_skip_lvl2["lava_turtle"] = true;
    // The card does not name the monster here; the portrait does, and that choice decides which
    // power table the 22.3 is compared with.
    EXPECT_TRUE(decide({.portrait = "monster_lava_turtle", .card_lines = {"Power 22.3"}, .timer = "00:01:00"}));
    EXPECT_THAT(lines, ::testing::Contains(
                           "⚠️ Fallback: Direct card power extraction did not match any standard levels. Running "
                           "fallback power Area ROI OCR..."));
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                           "📷 Isolating targeted power ROI relative to portrait: Y=")));
    EXPECT_THAT(lines, ::testing::Contains("🔢 Numbers extracted from power OCR: ['22.3', '22.3']"));  // both modes
    EXPECT_THAT(lines, ::testing::Contains("⚖️ Matching 2 candidates against mapping tolerances for lava_turtle:"));
    // A number without an M is taken as millions: 22.3 becomes 22.30M, equal to the Lv.2 target,
    // hence a difference of 0.00. With the tolerance of 2.68, the window reaches from 19.62 to
    // 24.98.
    EXPECT_THAT(lines, ::testing::Contains("   -> Scale 22.30M matched Lv.2 target (22.3M +/- 2.68). Diff: 0.00"));
    EXPECT_THAT(lines, ::testing::Contains("🎯 Matched to Level 2 based on closest power lookup."));
    EXPECT_EQ(last(), "🚫 Decision for Level Check: SKIP [Level 2 is selected for skipping in your settings.]");
    EXPECT_EQ(stats.ocr_calls, 4);  // card twice, power area twice
}

// No portrait: the monster is named by the card text, and the power area is
// the general one above the join button.
TEST_F(RallyFilterTest, PowerAreaAboveTheButtonWhenNoPortraitMatched) {
    settings.monster_filters_skip_lvl2["lava_turtle"] = true;
    // Leaving out the portrait forces the text route, though a lava turtle template is loaded. The
    // name and the power share one card line, so the text that names the monster also holds the
    // number.
    EXPECT_TRUE(decide({.card_lines = {"Lava Turtle 22.3"}, .timer = "00:01:00"}));
    // Only the start is compared: the logged text goes on with whatever else the OCR read.
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                           "[OCR Fallback] Detected Lava turtle rally via text: 'lava turtle 22.3")));
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith(
                           "📷 Target power ROI fell back to general area (excluding left player-power): Y=")));
    EXPECT_THAT(lines, ::testing::Contains("🎯 Matched to Level 2 based on closest power lookup."));
    EXPECT_EQ(last(), "🚫 Decision for Level Check: SKIP [Level 2 is selected for skipping in your settings.]");
    EXPECT_EQ(stats.ocr_calls, 4);  // the card twice (reused for the level), the power area twice
}

TEST_F(RallyFilterTest, LevelKeptGoesOnToTheTimer) {
    // Ticking level 1 is enough to make the filter read the card. The level found is 4, which is
    // not ticked, so the row passes on to the timer.
    settings.monster_filters_skip_lvl1["golem"] = true;
    EXPECT_FALSE(decide(golem_row()));
    EXPECT_THAT(lines, ::testing::Contains(
                           "✅ Decision for Level Check: KEEP/JOIN [Level 4 is NOT selected for skipping.]"));
    EXPECT_EQ(last(), "Decision for Rally: JOIN [Timer is valid: 00:04:05. Joining!]");
    // Two reads for the card in its two modes and one for the timer.
    EXPECT_EQ(stats.ocr_calls, 3);
}

TEST_F(RallyFilterTest, NoLevelTickedReadsNoCard) {
    // The card says "Lv.4", yet with no level ticked for the golem nobody needs to know it, so the
    // costly card read is left out.
    EXPECT_FALSE(decide(golem_row()));
    EXPECT_THAT(lines, ::testing::Contains("✅ No level-specific skips selected for Golem. Proceeding..."));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("OCR Full Card Text"))));
    EXPECT_EQ(stats.ocr_calls, 1);  // the timer, read well at the first try
}

// A normal row, its timer within the limit: joined.
TEST_F(RallyFilterTest, NormalRowIsJoined) {
    EXPECT_FALSE(decide(golem_row()));
    // The timer area is placed by the found top of the button, so the expected Y is taken from the
    // match and not from the drawn 800.
    EXPECT_THAT(lines, ::testing::Contains("DEBUG: Capturing timer ROI at 540, " +
                                           std::to_string(join_at(build_war_screen(*vision, {golem_row()}), 800).top) +
                                           "..."));
    EXPECT_THAT(lines, ::testing::Contains("Checking progress bar timer via OCR..."));
    EXPECT_THAT(lines, ::testing::Contains("Parsed Rally Timer: 00:04:05 (via Raw Grayscale)"));
    EXPECT_EQ(last(), "Decision for Rally: JOIN [Timer is valid: 00:04:05. Joining!]");
}

// Shows where the limit lies: 00:05:59 is still joined and 00:06:00 is the first to be skipped, so
// the seconds within the fifth minute do not count. 01:00:00 has zero minutes and is skipped all
// the same, so the hours count too. "14:20" is read as minutes and seconds, and the log pads each
// form to HH:MM:SS.
TEST_F(RallyFilterTest, GhostTimers) {
    struct Case { const char* timer; bool skip; const char* line; } cases[] = {
        {"01:00:00", true, "Decision for Rally: SKIP [Ghost rally detected: timer is 01:00:00 (exceeds 5 minutes limit).]"},
        {"2:15:30", true, "Decision for Rally: SKIP [Ghost rally detected: timer is 02:15:30 (exceeds 5 minutes limit).]"},
        {"00:06:00", true, "Decision for Rally: SKIP [Ghost rally detected: timer is 00:06:00 (exceeds 5 minutes limit).]"},
        {"14:20", true, "Decision for Rally: SKIP [Ghost rally detected: timer is 00:14:20 (exceeds 5 minutes limit).]"},
        {"00:05:59", false, "Decision for Rally: JOIN [Timer is valid: 00:05:59. Joining!]"},
        {"00:00:00", false, "Decision for Rally: JOIN [Timer is valid: 00:00:00. Joining!]"},
    };
    for (const auto& c : cases) {
        RallyRowSpec row = golem_row();
        row.timer = c.timer;
        EXPECT_EQ(decide(row), c.skip) << c.timer;
        EXPECT_EQ(last(), c.line) << c.timer;
    }
}

TEST_F(RallyFilterTest, LateRallyMarkedInRedIsSkippedWithoutOcr) {
    RallyRowSpec row = golem_row();
    // The timer stays at 00:04:05, which alone would be joined, so the skip can only come from the
    // red mark.
    row.late_red = true;
    EXPECT_TRUE(decide(row));
    // The pixel count is left open, as it depends on how the row is drawn and not on the decision.
    EXPECT_THAT(last(), ::testing::MatchesRegex(
                            "Decision for Rally: SKIP \\[Detected late rally red timer highlight / late join state "
                            "\\(Red Pixels: [0-9]+\\)\\.\\]"));
    // The red check comes before any text is read; moving it behind the OCR would keep the verdict
    // but fail here.
    EXPECT_EQ(stats.ocr_calls, 0);
}

TEST_F(RallyFilterTest, SwitchedOffMonsters) {
    // `on` is bound by reference, so the assignment changes the settings map itself and not a
    // copy.
    for (auto& [id, on] : settings.monster_filters)
        if (id == "golem" || id == "witch") on = false;
    EXPECT_TRUE(decide(golem_row()));
    EXPECT_EQ(last(), "Decision for Rally: SKIP [Detected: Golem (Conf: 100.0%), which is currently disabled in "
                      "your boss/monster filters.]");
    // Named by the card text alone: the OCR's 99 %.
    EXPECT_TRUE(decide({.card_lines = {"Witch"}, .timer = "00:01:00"}));
    EXPECT_THAT(lines, ::testing::Contains(
                           "🖼️ Template matching was weak/failed. Running fallback OCR to identify monster..."));
    // The text holds the readings of both OCR modes, joined by a bar; each of them read "witch".
    EXPECT_THAT(lines, ::testing::Contains("[OCR Fallback] Detected Witch rally via text: 'witch | witch' (confidence 99%)"));
    EXPECT_EQ(last(), "Decision for Rally: SKIP [Detected: Witch (Conf: 99.0%), which is currently disabled in "
                      "your boss/monster filters.]");
}

// The card text read to name the monster is the card text the level filter
// uses: it is not read again.
TEST_F(RallyFilterTest, MonsterNamedByTheCardTextReusesItForTheLevel) {
    settings.monster_filters_skip_lvl5["ymir"] = true;
    EXPECT_TRUE(decide({.card_lines = {"Ymir Lv.5"}, .timer = "00:01:00"}));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(
                           "🔮 Level skipping is active. Running card OCR to determine level...")));
    // The lower case shows the reuse: a card read afresh for the level is logged as printed, like
    // 'Golem Lv.4', while the text kept from naming the monster is in lower case.
    EXPECT_THAT(lines, ::testing::Contains("OCR Full Card Text: 'ymir lv.5'"));
    EXPECT_EQ(last(), "🚫 Decision for Level Check: SKIP [Level 5 is selected for skipping in your settings.]");
    // Two modes of one card read. Reading the card again for the level would make it four.
    EXPECT_EQ(stats.ocr_calls, 2);
}

TEST_F(RallyFilterTest, BossesAndUnfilteredMonstersGoStraightToTheTimer) {
    // A level ticked for the golem must not affect the boss row.
    settings.monster_filters_skip_lvl1["golem"] = true;
    EXPECT_FALSE(decide({.portrait = "monster_boss_3", .card_lines = {"Boss"}, .timer = "00:02:00"}));
    EXPECT_THAT(lines, ::testing::Contains("🎯 Matched Template to Monster category: 'boss_3'"));
    EXPECT_THAT(lines, ::testing::Contains("Detected Monster: 'Boss 3' is enabled in filters. Checking level filters..."));
    // The match is case-sensitive: the line "Checking level filters..." is allowed, while anything
    // about a found or ticked "Level" is not.
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("Level"))));
    EXPECT_EQ(last(), "Decision for Rally: JOIN [Timer is valid: 00:02:00. Joining!]");
}

TEST_F(RallyFilterTest, CutOffHeaders) {
    // The card's top (and its header) lies above the screen.
    RallyRowSpec row = golem_row();
    row.join_top = 200;
    EXPECT_TRUE(decide(row));
    const int y = join_at(build_war_screen(*vision, {row}), 200).top;
    // Any confidence from 0.00 to 0.49 fits the pattern; the exact value depends on what is left
    // of the header on the screen.
    EXPECT_THAT(last(), ::testing::MatchesRegex("Decision for Rally at Y=" + std::to_string(y) +
                                                ": SKIP \\(Rally header is partially cut off, conf: 0\\.[0-4][0-9]\\)"));
    // The cut-off check ends the decision at once: one line, with no monster matching and no OCR
    // before it.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(stats.ocr_calls, 0);

    // A button at the very top leaves no monster region at all.
    row.join_top = 4;
    row.card_lines.clear();
    EXPECT_TRUE(decide(row));
    // With no region to search, the confidence has to be exactly 0.00. The Y is left open because
    // the match may be a few pixels off.
    EXPECT_THAT(last(), ::testing::MatchesRegex(
                            "Decision for Rally at Y=[0-9]+: SKIP \\(Rally header is partially cut off, conf: 0\\.00\\)"));
}

// Nothing on the card but its header and no timer: no monster, no timer,
// and the row is joined with the reason.
TEST_F(RallyFilterTest, ARowWhoseOcrReadsNothingIsJoined) {
    EXPECT_FALSE(decide({.join_top = 800}));
    EXPECT_THAT(lines, ::testing::Contains(
                           "🖼️ Template matching was weak/failed. Running fallback OCR to identify monster..."));
    EXPECT_THAT(lines, ::testing::Contains(
                           "Matching Monster: None (General target, checking time safety limits directly)"));
    EXPECT_EQ(last(), "Decision for Rally: JOIN [Could not parse progress bar timer cleanly. Defaulting to JOIN.]");
    EXPECT_EQ(stats.ocr_calls, 6);  // the card in two modes, the timer in four variants
}

TEST_F(RallyFilterTest, DebugImagesOnlyWhenTheFolderExists) {
    const auto folder = tmp.path() / "test_output";
    EXPECT_FALSE(decide({.join_top = 800}));
    EXPECT_FALSE(std::filesystem::exists(folder));  // never created

    std::filesystem::create_directory(folder);
    // Ticked for the lava turtle only. The next row shows no monster, so the power area is not
    // read and its image must be missing, while the unreadable timer runs through its variants and
    // leaves theirs.
    settings.monster_filters_skip_lvl2["lava_turtle"] = true;
    EXPECT_FALSE(decide({.join_top = 800}));
    for (const char* name : {"timer_roi.png", "ghost_timer_debug.png", "ghost_timer_debug_130.png"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(folder / "power_roi_debug.png"));

    // A timer read at the first variant writes no variant image.
    std::filesystem::remove_all(folder);
    // Starting again with an empty folder, so that the images checked below can only come from the
    // next decision.
    std::filesystem::create_directory(folder);
    // The 22.3 gives Level 2, which is ticked, so the row is skipped by its level. That path reads
    // the power area, and its image is written.
    EXPECT_TRUE(decide({.portrait = "monster_lava_turtle", .card_lines = {"Power 22.3"}, .timer = "00:01:00"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "power_roi_debug.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ghost_timer_debug.png"));
}

TEST_F(RallyFilterTest, WithoutTheJoinTemplateEveryRowIsJoinedSilently) {
    cv::Mat screen = build_war_screen(*vision, {golem_row()});
    // The button has to be located while its template is still in the store. decide() would not do
    // here, as it searches the button again after the store was emptied.
    TemplateMatch loc = join_at(screen, 800);
    vision->templates = TemplateStore();
    lines.clear();
    EXPECT_FALSE(should_skip_rally(context(screen), screen, loc));
    EXPECT_TRUE(lines.empty());
}

// Three rows on one screen, judged from the bottom up as the rally cycle
// asks: each decision with its reason.
TEST_F(RallyFilterTest, ScreenOfSeveralRowsJudgedBottomUp) {
    // Only the golem has a ticked level, so the hydra and the ymir are judged by their timers
    // alone.
    settings.monster_filters_skip_lvl4["golem"] = true;
    const std::vector<RallyRowSpec> rows = {
        {.join_top = 360, .portrait = "monster_hydra", .card_lines = {"Hydra"}, .timer = "00:03:10"},
        {.join_top = 760, .portrait = "monster_golem", .card_lines = {"Golem Lv.4"}, .timer = "00:01:00"},
        {.join_top = 1160, .portrait = "monster_ymir", .card_lines = {"Ymir"}, .timer = "00:12:00"},
    };
    cv::Mat screen = build_war_screen(*vision, rows);
    auto joins = vision->find_all_templates(screen, "join_btn", 0.8);
    // Fatal on purpose: the decisions below are compared one by one with three rows.
    ASSERT_EQ(joins.size(), 3u);
    // The search promises no order here, so the buttons are sorted by tap_y, largest first, which
    // is the lowest row on the screen.
    std::sort(joins.begin(), joins.end(), [](const TemplateMatch& a, const TemplateMatch& b) { return a.tap_y > b.tap_y; });
    std::vector<std::string> decisions;
    for (const auto& loc : joins) {
        // Without this, a row that logged nothing would be credited with the reason of the row
        // before it.
        lines.clear();
        const bool skip = should_skip_rally(context(screen), screen, loc);
        decisions.push_back((skip ? "SKIP " : "JOIN ") + last());
    }
    // The middle row has a valid timer of 00:01:00 and is still skipped, because the level is
    // checked first. Only the top row passes both checks.
    EXPECT_EQ(decisions, (std::vector<std::string>{
        "SKIP Decision for Rally: SKIP [Ghost rally detected: timer is 00:12:00 (exceeds 5 minutes limit).]",
        "SKIP 🚫 Decision for Level Check: SKIP [Level 4 is selected for skipping in your settings.]",
        "JOIN Decision for Rally: JOIN [Timer is valid: 00:03:10. Joining!]",
    }));
}

// The demo's account of a run: the emulator's war list record and the bot's
// stamped log put together rally by rally, against the scenario's expectations.
#include "war_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace warreport;
using nlohmann::json;

// A scenario with six rallies; the settings file "demo" expects what each says.
json scenario() {
    return json::parse(R"({"war_list": {"rallies": [
      {"id": 1, "lines": ["Golem Lv.2"], "timer": "00:04:30", "expect": {"demo": "join", "strict": "skip level"}},
      {"id": 2, "lines": ["Ymir Lv.3"], "timer": "00:03:40", "expect": {"demo": "skip monster"}},
      {"id": 3, "lines": ["Senior Hydra"], "timer": "00:04:10", "expect": {"demo": "skip level"}},
      {"id": 4, "lines": ["Witch"], "timer": "00:04:00", "at_ms": 5000, "expect": {"demo": "join"}},
      {"id": 5, "lines": ["Boss"], "timer": "00:25:00", "at_ms": 9000, "expect": {"demo": "skip"}},
      {"id": 6, "timer": "00:02:00", "at_ms": 60000, "expect": {"demo": "join"}}
    ]}})");
}

const std::vector<std::string> kDevsimLog = {
    "100.000 shell screencap -p",
    "100.000 war appear 1",
    "100.000 war appear 2",
    "100.000 war appear 3",
    "101.000 war view 0 1:500 2:900",
    "105.000 war appear 4",
    "106.000 war join 1",
    "109.000 war march 1",
    "109.000 war leave 1 joined",
    "109.000 war appear 5",
    "110.000 war view 0 2:500 3:900",
    "112.000 war view 300 2:200 3:600 4:1000",
    "120.000 war join 4",
};

const std::vector<std::string> kBotLog = {
    "101.2\t[Step 3/4] Locating and identifying the bottom-most monster visible at Y=899...",
    "101.5\tDecision for Rally: SKIP [Detected: Ymir (Conf: 99.3%), which is currently disabled in your boss/monster filters.]",
    "101.5\t[Step 5] Decision for monster at Y=899: SKIP",
    "101.9\t✅ Decision for Level Check: KEEP/JOIN [Level 2 is NOT selected for skipping.]",
    "102.0\tDecision for Rally: JOIN [Timer is valid: 00:04:29. Joining!]",
    "102.0\t[Step 5] Decision for monster at Y=499: JOIN",
    "no stamp on this line",
    "110.5\t[Step 3/4] Locating and identifying the bottom-most monster visible at Y=900...",
    "110.6\t🚫 Decision for Level Check: SKIP [Level 3 is selected for skipping in your settings.]",
    "110.6\t[Step 5] Decision for monster at Y=900: SKIP",
    "110.9\t[Step 5] Decision for monster at Y=500: SKIP",
    "112.5\t[Step 3/4] Locating and identifying the bottom-most monster visible at Y=1000...",
    "112.6\tDecision for Rally: JOIN [Could not parse progress bar timer cleanly. Defaulting to JOIN.]",
    "112.6\t[Step 5] Decision for monster at Y=1001: JOIN",
    "112.7\tDecision for Rally at Y=200: SKIP (Rally header is partially cut off, conf: 0.21)",
    "112.7\t[Step 5] Decision for monster at Y=200: SKIP",
};

std::vector<RallyOutcome> run(const std::string& settings = "demo") {
    std::string error;
    auto rallies = rallies_of(scenario(), settings, &error);
    EXPECT_EQ(rallies.size(), 6u) << error;
    return outcomes(rallies, war_events(kDevsimLog), stamped_lines(kBotLog));
}

TEST(WarReport, DecisionLinesAreClassifiedByTheFiltersReasons) {
    const std::pair<const char*, const char*> cases[] = {
        {"Decision for Rally: SKIP [Detected: Golem (Conf: 97.0%), which is currently disabled in your boss/monster filters.]", "monster"},
        {"🚫 Decision for Level Check: SKIP [Level 4 is selected for skipping in your settings.]", "level"},
        {"Decision for Rally: SKIP [Detected late rally red timer highlight / late join state (Red Pixels: 800).]", "late"},
        {"Decision for Rally: SKIP [Ghost rally detected: timer is 00:25:00 (exceeds 5 minutes limit).]", "ghost"},
        {"Decision for Rally at Y=12: SKIP (Rally header is partially cut off, conf: 0.00)", "cutoff"},
        {"Decision for Rally: JOIN [Timer is valid: 00:04:05. Joining!]", "join"},
        {"✅ Decision for Level Check: KEEP/JOIN [Level 2 is NOT selected for skipping.]", ""},
        {"Detected Monster: 'Golem' is enabled in filters. Checking level filters...", ""},
    };
    for (const auto& [line, kind] : cases) EXPECT_EQ(decision_kind(line), kind) << line;
}

TEST(WarReport, EachDecisionGoesToTheRowTheLatestViewShowedAtItsPlace) {
    auto war = war_events(kDevsimLog);
    ASSERT_EQ(war.size(), 12u);  // the screencap line is not the list's
    struct Case {
        double time;
        int y;
        std::optional<int> rally;
    };
    const Case cases[] = {
        {100.5, 500, std::nullopt},  // before the first view
        {101.5, 899, 2}, {102.0, 499, 1}, {102.0, 511, std::nullopt},  // more than 10 px away
        {110.6, 900, 3}, {112.6, 1001, 4}, {112.7, 200, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(rally_at(war, c.time, c.y), c.rally) << c.time << " " << c.y;

    auto d = decisions(stamped_lines(kBotLog));
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[0].kind, "monster");
    EXPECT_TRUE(d[1].join);
    EXPECT_EQ(d[1].reason, "Decision for Rally: JOIN [Timer is valid: 00:04:29. Joining!]");
    EXPECT_EQ(d[2].kind, "level");
    // A row without its own filter line keeps none of the row before.
    EXPECT_EQ(d[3].reason, "");
    EXPECT_EQ(d[3].kind, "skip");
    EXPECT_EQ(d[5].kind, "cutoff");
}

TEST(WarReport, EveryRallyIsHandledAsExpectedOrSaysWhyNot) {
    auto o = run();
    struct Want {
        std::string handled;
        bool resolved;
    };
    const Want want[] = {
        {"joined", true},                  // 1: march recorded
        {"skipped", true},                 // 2: switched off; a later cut-off does not count
        {"skipped", true},                 // 3: level
        {"join tapped, no march", false},  // 4: joined by the filter, but no march went out
        {"not seen", false},               // 5: listed, never on a screenshot
        {"not yet listed", false},         // 6: appears later
    };
    for (size_t i = 0; i < o.size(); ++i) {
        EXPECT_EQ(o[i].handled, want[i].handled) << "rally " << o[i].spec.id;
        EXPECT_EQ(o[i].resolved, want[i].resolved) << "rally " << o[i].spec.id;
    }
    EXPECT_TRUE(o[0].seen);
    EXPECT_EQ(o[0].reason, "Decision for Rally: JOIN [Timer is valid: 00:04:29. Joining!]");
    EXPECT_EQ(o[1].decisions.size(), 3u);
    EXPECT_THAT(o[2].reason, ::testing::HasSubstr("Level 3 is selected"));
    EXPECT_DOUBLE_EQ(*o[0].march_at - *o[0].appeared_at, 9.0);

    bool all_ok = true;
    std::string text = format_report(o, &all_ok);
    EXPECT_FALSE(all_ok);
    EXPECT_THAT(text, ::testing::HasSubstr("Rally 1: Golem Lv.2, timer 00:04:30, listed at +0.0 s\n"
                                           "    seen: yes; joined (march 9.0 s after it appeared)\n"
                                           "    bot: Decision for Rally: JOIN [Timer is valid: 00:04:29. Joining!]\n"
                                           "    expected: join -> OK\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("    expected: join -> NOT AS EXPECTED\n"));
    EXPECT_THAT(text, ::testing::EndsWith("3 of 6 rallies handled as expected; the others were not.\n"));
}

TEST(WarReport, TheExpectedKindOfSkipMustBeTheBotsReason) {
    // Under "strict" rally 1 should have been skipped for its level; it was joined.
    auto strict = run("strict");
    EXPECT_EQ(strict[0].spec.expect, "skip level");
    EXPECT_FALSE(strict[0].resolved);
    // Rally 2 was skipped as switched off: right for "skip monster", wrong for "skip level".
    auto rallies = rallies_of(scenario(), "demo", nullptr);
    rallies[1].expect = "skip level";
    auto o = outcomes(rallies, war_events(kDevsimLog), stamped_lines(kBotLog));
    EXPECT_EQ(o[1].handled, "skipped");
    EXPECT_FALSE(o[1].resolved);
    // Without an expectation a rally neither passes nor fails the run.
    bool all_ok = false;
    std::vector<RallyOutcome> one = {strict[4]};
    format_report(one, &all_ok);
    EXPECT_TRUE(all_ok);
}

TEST(WarReport, LatencyFiguresOfTheJoinedRallies) {
    RallyOutcome a, b, c;
    a.appeared_at = 10, a.join_tap_at = 14, a.march_at = 18;
    b.appeared_at = 20, b.join_tap_at = 22, b.march_at = 30;
    c.appeared_at = 30;  // never joined: no figure
    auto l = latencies({a, b, c});
    EXPECT_EQ(l.to_join_tap, (std::vector<double>{4, 2}));
    EXPECT_EQ(l.to_march, (std::vector<double>{8, 10}));
    EXPECT_DOUBLE_EQ(median(l.to_march), 9);
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(worst(l.to_march), 10);
    EXPECT_DOUBLE_EQ(median({}), 0);
}

TEST(WarReport, AScenarioWithoutAWarListIsAnError) {
    std::string error;
    EXPECT_TRUE(rallies_of(json::parse(R"({"screens": {}})"), "demo", &error).empty());
    EXPECT_THAT(error, ::testing::HasSubstr("no war_list"));
}

// The faults of the session show in the bot's log; a relaunch counts only
// when the bot joined again after it.
TEST(WarReport, TheSessionsFaultsAreFoundInTheBotsLog) {
    auto log = stamped_lines({
        "100.0\tNetwork loading detected (99.0%). Checking for active UI overrides...",
        "103.0\tNetwork loading detected (99.0%). Checking for active UI overrides...",
        "104.0\tAd/Popup detected (close_ad_x)! Closing it...",
        "106.0\t⚠️ Talmyr is not running or has crashed. Launching the game automatically...",
        "108.5\t✅ Game successfully relaunched and City View confirmed!",
    });
    auto events = session_events(log);
    ASSERT_EQ(events.size(), 4u);  // the first of each kind
    EXPECT_EQ(events[0].kind, "network");
    EXPECT_EQ(events[0].time, 100.0);
    EXPECT_EQ(events[3].kind, "relaunch");
    EXPECT_EQ(expected_session(json::parse(R"({"expect_session": ["popup", "relaunch"]})")),
              (std::vector<std::string>{"popup", "relaunch"}));

    RallyOutcome before, after;
    before.appeared_at = 99, before.march_at = 105;
    after.appeared_at = 99, after.march_at = 112;
    struct Case {
        std::vector<SessionEvent> events;
        std::vector<RallyOutcome> outcomes;
        std::vector<std::string> expected;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {events, {before, after}, {"popup", "network", "relaunch"}, true, "+9.5 s  game relaunched: "},
        {events, {before}, {"relaunch"}, false, "NOT AS EXPECTED (missing: relaunch)"},  // no march after it
        {{events[0]}, {after}, {"popup", "network"}, false, "(missing: popup)"},
        {{}, {after}, {}, true, "nothing but rallies"},
    };
    for (const auto& c : cases) {
        bool ok = !c.ok;
        std::string text = format_session(c.events, c.outcomes, c.expected, &ok);
        EXPECT_EQ(ok, c.ok) << text;
        EXPECT_THAT(text, ::testing::HasSubstr(c.text)) << text;
    }
}

}  // namespace

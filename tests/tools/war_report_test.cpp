// The demo's account of a run: the emulator's war list record and the bot's
// stamped log put together rally by rally, against the scenario's expectations.
#include "war_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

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

// What the bot logged of the session's events is found, the first of each
// kind, to be shown beside what the emulator saw.
TEST(WarReport, TheSessionsEventsAreFoundInTheBotsLog) {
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
}

// A demo run's record as the emulator wrote it (scripts/demo-run, war.json,
// demo.json): the advert closed by a tap, the no-network notice gone after
// the bot's screenshots of it, the crash at a swipe and the relaunch by monkey
// followed by marches.
std::vector<std::string> demo_record() {
    std::ifstream in(std::string(TALMYR_SOURCE_DIR) + "/tests/tools/data/demo_devsim.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_GT(lines.size(), 100u) << "the stored record is missing";
    return lines;
}

// The record without the lines that hold `text`.
std::vector<std::string> without(std::vector<std::string> lines, const std::string& text) {
    std::erase_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return lines;
}

// The record with `line` in place of every line that holds `text`.
std::vector<std::string> replaced(std::vector<std::string> lines, const std::string& text, const std::string& line) {
    for (auto& l : lines)
        if (l.find(text) != std::string::npos) l = l.substr(0, l.find(' ')) + " " + line;
    return lines;
}

// The record up to the first line that holds `text`, that one included (the run ended there).
std::vector<std::string> through(std::vector<std::string> lines, const std::string& text) {
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    if (it != lines.end()) lines.erase(it + 1, lines.end());
    return lines;
}

// The session is judged by what the emulator saw the bot do, not by its log:
// each row takes the stored run's record and removes what a bot that does not
// handle one event would not have done.
TEST(WarReport, EachSessionEventIsJudgedByWhatTheEmulatorSawTheBotDo) {
    const auto full = demo_record();
    struct Case {
        const char* why;
        std::vector<std::string> record;
        bool popup, network, relaunch;
        const char* seen;  // in the check that fails, or in the popup's when all pass
    };
    const Case cases[] = {
        {"the stored run", full, true, true, true, "\"advert\" (shown at +"},
        {"the popup never tapped away: still up at the end",
         without(full, "event overlay advert hidden by tap"), false, true, true,
         "nothing shown was closed by the bot's tap or Back (\"advert\" shown at +"},
        {"the bot stopped looking while the notice showed: it never went",
         without(full, "event overlay offline hidden after"), true, false, true, "no notice was waited out"},
        {"the notice cleared by a game stop before the bot had looked at it long enough",
         replaced(full, "event overlay offline hidden after", "event overlay offline hidden by game stop"), true,
         false, true, "\"offline\" shown at +"},
        {"the bot did nothing after the notice went (the run ended there)",
         through(full, "event overlay offline hidden after"), true, false, false, "and the bot did nothing after it"},
        {"the game stopped and was never started again",
         without(full, "event game started by launch"), true, true, false, "the bot did not start it again"},
        {"started again, but no march after it", without(full, "war march"), true, true, false,
         "and no march after it"},
        {"the game never stopped", without(full, "event game stopped"), true, true, false, "the game never stopped"},
    };
    for (const Case& c : cases) {
        auto checks = session_checks(recorded(c.record), 1e9);
        ASSERT_EQ(checks.size(), 4u);
        EXPECT_EQ(checks[0].kind, "popup");
        EXPECT_EQ(checks[0].handled, c.popup) << c.why << ": " << checks[0].seen;
        EXPECT_EQ(checks[1].handled, c.network) << c.why << ": " << checks[1].seen;
        EXPECT_EQ(checks[3].handled, c.relaunch) << c.why << ": " << checks[3].seen;
        const SessionCheck& shown = !c.popup ? checks[0] : !c.network ? checks[1] : !c.relaunch ? checks[3] : checks[0];
        EXPECT_THAT(shown.seen, ::testing::HasSubstr(c.seen)) << c.why;
    }
}

// The printed block: the emulator's account first, the bot's line of the
// same kind beside it; only what the emulator saw passes, so a bot whose
// relaunch line never came (a device error ended that pass) still passes
// when the game came back and it marched, and a log line alone does not.
TEST(WarReport, TheSessionBlockShowsBothAndJudgesByTheRecord) {
    auto record = recorded({
        "100.0 event overlay advert shown",
        "102.0 event overlay advert hidden by tap",
        "103.0 event overlay offline shown",
        "109.0 event overlay offline hidden after 4 screenshots in a row",
        "110.0 shell input tap 100 100",
        "120.0 event game stopped by swipe",
        "125.0 shell monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1",
        "125.0 event game started by launch",
        "140.0 war march 7",
    });
    auto bot = session_events(stamped_lines({
        "102.1\tAd/Popup detected (close_ad_x)! Closing it...",
        "103.5\tNetwork loading detected (99.0%). Checking for active UI overrides...",
        "121.0\t⚠️ Talmyr is not running or has crashed. Launching the game automatically...",
    }));
    auto checks = session_checks(record, 100.0);
    bool ok = false;
    std::string text = format_session(checks, bot, 100.0, {"popup", "network", "relaunch"}, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(text,
              "Session:\n"
              "    +2.0 s  popup closed: \"advert\" (shown at +0.0 s) closed by the bot's tap on it\n"
              "        bot: Ad/Popup detected (close_ad_x)! Closing it...\n"
              "    +9.0 s  network wait: \"offline\" shown at +3.0 s, gone after 4 screenshots in a row with the bot holding still; "
              "the bot went on at +10.0 s\n"
              "        bot: Network loading detected (99.0%). Checking for active UI overrides...\n"
              "    +20.0 s  game gone: the game stopped by swipe\n"
              "        bot: ⚠️ Talmyr is not running or has crashed. Launching the game automatically...\n"
              "    +25.0 s  game relaunched: the game stopped at +20.0 s, started again by the bot's monkey "
              "(then 1 marches)\n"
              "    expected: popup, network, relaunch -> OK\n");

    // Told in the order they happened: here the advert closed after the notice went.
    auto late_popup = record;
    late_popup[1].time = 111.0;
    text = format_session(session_checks(late_popup, 100.0), bot, 100.0, {"popup"}, &ok);
    EXPECT_LT(text.find("network wait"), text.find("popup closed")) << text;

    // The bot's lines without the record's: nothing is taken on their word.
    ok = true;
    text = format_session(session_checks({}, 100.0), bot, 100.0, {"popup", "network", "relaunch"}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_THAT(text, ::testing::HasSubstr("    popup not closed: nothing shown was closed by the bot's tap or Back\n"
                                           "        bot: Ad/Popup detected (close_ad_x)! Closing it...\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("NOT AS EXPECTED (missing: popup, network, relaunch)"));

    // Nothing expected and nothing happened.
    text = format_session(session_checks({}, 100.0), {}, 100.0, {}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "Session:\n    nothing but rallies\n");
}

}  // namespace

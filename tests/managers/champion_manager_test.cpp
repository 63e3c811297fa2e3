// The champion manager on the simulated game of support/champion_world.h:
// the champion screen by the heart shortcut and through the keep's menu,
// targets near the edge re-centred, four attempts at most; empowering until
// the limit message (16 a visit at most), greeting until the limit popup, the
// day done and no tap until the daily reset, visits 60 to 90 s apart, and a
// level-up popup that keeps coming back.
#include "managers/champion_manager.h"

#include "support/champion_world.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace talmyr;
using namespace talmyr::testing;
using namespace talmyr::testing_champion;

namespace {

// Starts from the default options and lets the caller change a few, so a test states just what
// differs from the default game. Fields left alone keep their defaults, among them a day of 3
// empowers and 1 greet.
ChampionWorldOptions with(const std::function<void(ChampionWorldOptions&)>& change) {
    ChampionWorldOptions o;
    change(o);
    return o;
}

class ChampionWorld : public DeviceBotTest {
protected:
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates(champion_world_templates());
    }
    // The log is printed only for a failed test, and before the base class tears down.
    void TearDown() override {
        if (HasFailure()) std::cout << sink.dump();
        DeviceBotTest::TearDown();
    }
    // Builds and loads a simulated game. The tests call it before make_bot(), and once more for
    // each case in a loop, so no case inherits limits or popups from the one before.
    void world(const ChampionWorldOptions& o) { load(build_champion_world(o, generated_templates())); }
    // Leaves the champion on and switches eggs and rallies off, since the tests compare exact
    // counts of log lines and taps that another chore would disturb.
    static BotSettings champion_on() {
        BotSettings s;
        s.enable_champion = true;
        s.enable_eggs = false;
        s.enable_rallies = false;
        return s;
    }
    ::testing::AssertionResult in_order(const std::vector<std::string>& wanted) const {
        return sink.starts_in_order(wanted);
    }
    // Counts taps by where they land, not by what they were meant for. Any tap inside the square
    // counts, so tests that also greet must add those dismissal taps to the expected number.
    int empower_square_taps() const {
        return taps_inside(cv::Rect(kEmpowerLeft, kEmpowerTop, kEmpowerSize, kEmpowerSize));
    }
};

}  // namespace

TEST_F(ChampionWorld, TheChampionScreenOpensByTheHeartOrTheKeepsMenu) {
    struct Case {
        const char* why;
        ChampionWorldOptions world;
        // Both the expected return value and the expected end: the champion screen when true, the
        // city when false.
        bool opens;
        // Beginnings of log lines that must appear in this order; other lines may stand between
        // them.
        std::vector<std::string> lines;
        int centring_swipes;
        // A search runs at the start of each attempt and again after each centring swipe. One
        // attempt with three swipes therefore gives 1 + 3 = 4 searches, and two attempts without a
        // swipe give 2.
        int searches;
    } cases[] = {
        {"the heart shortcut", {}, true,
         {"Navigating to Champion screen...", "Locating Keep/Heart (Attempt 1/4, ignore_heart=False)...",
          "Both Champion Heart (Conf: ", "Clicking heart at (",
          "Clicking 'heart' shortcut and waiting up to 60 seconds for Champion page to load...",
          "Successfully entered Champion screen via heart shortcut!"},
         0, 1},
        {"no heart: the keep's menu", with([](auto& o) { o.heart.reset(); }), true,
         {"Locating Keep/Heart (Attempt 1/4, ignore_heart=False)...", "Keep found! Style: keep_building_1",
          "Clicking keep at (", "Clicking Keep at (", "Keep menu appeared! Looking for 'keep_menu_champion' icon in Keep menu...",
          "[Click-Verify] Found 'keep_menu_champion'", "Successfully opened Champion screen via Keep menu!"},
         0, 1},
        {"a heart that does not open: the keep on the next attempt", with([](auto& o) { o.heart_opens = false; }), true,
         {"Clicking heart at (", "⚠️ Clicked 'heart' shortcut but Champion screen didn't open after 60s. Reverting to click Castle...",
          "Locating Keep/Heart (Attempt 2/4, ignore_heart=True)...", "Keep found! Style: keep_building_1",
          "Successfully opened Champion screen via Keep menu!"},
         0, 2},
        {"a heart near the edge: one centring swipe, then the centred heart",
         with([](auto& o) { o.heart = cv::Point(400 + 600, 400 + 880); }), true,
         {"Target is near screen edge. Centering view using neutral swipe...", "Clicking heart at (",
          "Successfully entered Champion screen via heart shortcut!"},
         1, 2},
        {"a heart in the map's corner stays near the edge: three swipes, one more search, then the tap",
         with([](auto& o) {
             // With the view set to the far corner, the heart shows at (640, 1200) on a 720 x 1280
             // screen. Both values lie beyond three quarters of their side (540 and 960), so the
             // target counts as near the edge.
             o.heart = cv::Point(kCanvasW - 80, kCanvasH - 80);
             o.view = {kCanvasW - 720, kCanvasH - 1280};
         }),
         true, {"Target is near screen edge.", "Target is near screen edge.", "Target is near screen edge.",
                "Clicking heart at (", "Successfully entered Champion screen via heart shortcut!"},
         3, 4},
        {"neither heart nor keep: four attempts, each ending in a camera reset",
         with([](auto& o) {
             // With no heart ever tapped, ignore_heart stays False up to the fourth attempt; it
             // turns True only after a heart that was tapped fails to open the screen.
             o.heart.reset();
             o.keep.reset();
         }),
         false,
         {"Locating Keep/Heart (Attempt 1/4, ignore_heart=False)...", "Failed to find the Keep building or Heart shortcut.",
          "No Keep target located. Performing minor camera reset...",
          "Locating Keep/Heart (Attempt 4/4, ignore_heart=False)...",
          "No Keep target located. Performing minor camera reset..."},
         0, 4},
    };
    // The exact counts below are per case, so they rely on each new world and bot starting with an
    // empty log.
    for (const auto& c : cases) {
        world(c.world);
        auto bot = make_bot(champion_on());
        // Navigation is called directly rather than through process(), so a successful case stays
        // on the champion screen instead of empowering, greeting and returning to the city.
        EXPECT_EQ(bot->champion.navigate_to_champion(), c.opens) << c.why;
        EXPECT_TRUE(in_order(c.lines)) << c.why << "\n" << sink.dump();
        EXPECT_EQ(sink.count("Target is near screen edge."), c.centring_swipes) << c.why;
        EXPECT_EQ(sink.count("Performing Smart Spiral Search for the Keep..."), c.searches) << c.why;
        EXPECT_EQ(emu->current_screen(), c.opens ? "champion" : "city") << c.why;
        if (!c.opens) {
            EXPECT_EQ(sink.count("Locating Keep/Heart"), 4) << c.why;
        }
        // Limited to the single-swipe case, because the heart in the map's corner is tapped while
        // still near the edge.
        if (c.centring_swipes == 1) {
            // The tap went to the heart after it came to the middle of the screen.
            const std::string line = sink.lines()[sink.find("Clicking heart at (")];
            int x = 0, y = 0;
            // Both numbers must have been read before the edge test uses them; otherwise x and y
            // would still be zero and the failure would point at the wrong cause.
            ASSERT_EQ(std::sscanf(line.c_str(), "Clicking heart at (%d, %d)", &x, &y), 2) << line;
            EXPECT_FALSE(near_screen_edge({x, y}, 720, 1280)) << line;
        }
    }
}

TEST_F(ChampionWorld, EmpowersUntilTheLimitMessageAtMostSixteenAVisit) {
    struct Case {
        const char* why;
        // How many empowers the game accepts before it answers with the limit message; -1 means
        // the message never comes.
        int limit;
        // The tap that brings the limit message writes no attempt line, so a limit of 3 gives 3
        // lines but 4 taps.
        int attempt_lines;
        int square_taps;
        // True only when the game itself showed the message. Using up the sixteen taps of a visit
        // does not finish the day's empowering.
        bool finished;
    } cases[] = {
        {"the message after the third: three attempt lines, no line for the fourth tap", 3, 3, 4, true},
        {"no message: sixteen taps, then the visit's limit", -1, 16, 16, false},
        {"the message after the sixteenth tap", 15, 15, 16, true},
    };
    for (const auto& c : cases) {
        world(with([&](auto& o) {
            o.empower_limit = c.limit;
            // Room for more greets than one visit makes, so the greet limit popup stays out of
            // these cases.
            o.greet_limit = 5;
        }));
        auto bot = make_bot(champion_on());
        bot->champion.process();
        EXPECT_EQ(sink.count("Champion Empowered (Attempt "), c.attempt_lines) << c.why;
        EXPECT_EQ(bot->champion.champion_empowers_finished, c.finished) << c.why;
        // The two endings exclude each other. With a limit of 15 the sixteenth tap is both the
        // visit's last and the one that brings the message, and the message must win: the manager
        // has to look for it after the last tap too.
        EXPECT_EQ(sink.has("Champion Empower limit reached for today! (Confirmed via message)"), c.finished) << c.why;
        EXPECT_EQ(sink.has("Reached visit limit (16) for this session, but 'Limit Reached' message not seen. Will "
                           "check again later."),
                  !c.finished)
            << c.why;
        // The manager's counter includes the tap that brought the message, unlike the attempt
        // lines.
        EXPECT_EQ(bot->champion.champion_empowers_done, c.square_taps) << c.why;
        // The greeting's five dismissal taps come after the phase and land
        // within 55 px of the centre, inside the square too.
        EXPECT_EQ(empower_square_taps(), c.square_taps + 5) << c.why;
        // Empowering comes before greeting, and the greeting's animation is dismissed before the
        // way back to the city.
        EXPECT_TRUE(in_order({"Checking Champion interactions...", "Interacting with Champion...",
                              "Champion Empowered (Attempt 1/16 in this visit)", "Greeting Champion (GREET #1)...",
                              "Champion Greeted (1) - Waiting for next check.",
                              "Dismissing greeting animation/dialogue (5 taps)...", "Returning from Champion screen..."}))
            << c.why;
        EXPECT_EQ(emu->current_screen(), "city") << c.why;
    }
}

TEST_F(ChampionWorld, BothLimitsEndTheDayAndNoTapFollowsUntilTheDailyReset) {
    // The game takes 3 empowers and 1 greet today; visits repeat until both
    // limits are confirmed.
    world({});
    auto bot = make_bot(champion_on());
    std::vector<double> gaps;
    int visits = 0;
    // The bound of five keeps a manager that never closes the day from looping forever; the
    // assertion after the loop then reports it.
    while (!bot->champion.champion_done_for_day && visits < 5) {
        // A visit is due strictly after its time, so the clock is set a millisecond past it.
        if (visits > 0) clock->set_now(bot->champion.champion_next_check + 0.001);
        bot->champion.process();
        ++visits;
        // Measured after the visit has ended, so the time the visit itself took on the fake clock
        // is not part of the gap.
        gaps.push_back(bot->champion.champion_next_check - clock->now());
    }
    ASSERT_TRUE(bot->champion.champion_done_for_day) << sink.dump();
    EXPECT_EQ(visits, 2) << "the first visit: empower limit and a greet; the second: the greet limit";
    EXPECT_TRUE(in_order({"Champion Empower limit reached for today! (Confirmed via message)",
                          "Champion Greeted (1) - Waiting for next check.", "Returning from Champion screen...",
                          "Checking Champion interactions...", "Greeting Champion (GREET #2)...",
                          "Champion Greet limit reached for today! (Confirmed via popup)",
                          "All Champion daily interactions finished! Sleeping until next reset.",
                          "Returning from Champion screen..."}));
    EXPECT_EQ(sink.count("Champion Empowered (Attempt "), 3) << "no empowering in the second visit";
    // The second greet tap brought the limit popup instead of a greeting and is not counted.
    EXPECT_EQ(bot->champion.champion_greets_done, 1);
    for (double gap : gaps) {
        EXPECT_GE(gap, 60.0);
        EXPECT_LE(gap, 90.0);
    }
    EXPECT_EQ(emu->var("glimit"), "") << "the popup went with the screen";

    // Hours pass: nothing is due, nothing is tapped, nothing is logged.
    sink.clear();
    // Emptied together with the log, so the checks after the loop see the idle hours alone.
    emu->clear_commands();
    // The last gap was at most 90 seconds, so the due time has passed after the first hour. It is
    // the closed day, not the spacing, that holds the visits back.
    for (int hour = 1; hour <= 6; ++hour) {
        clock->advance(3600);
        EXPECT_FALSE(bot->champion.is_ready());
        bot->champion.process();
    }
    EXPECT_TRUE(sink.lines().empty()) << sink.dump();
    EXPECT_TRUE(emu->commands().empty());

    // The game's new day: due at once, a visit again.
    emu->set_var("e", "0");
    emu->set_var("elimit", "");
    emu->set_var("g", "0");
    // A reset time one second in the past makes the visit due without moving the clock; with the
    // current time it would not be due yet.
    bot->champion.reset_daily(clock->now() - 1);
    EXPECT_TRUE(bot->champion.is_ready());
    EXPECT_FALSE(bot->champion.champion_empowers_finished);
    EXPECT_EQ(bot->champion.champion_greets_done, 0);
    bot->champion.process();
    // The log was cleared before the idle hours, so these three empowers belong to the new day
    // alone.
    EXPECT_EQ(sink.count("Champion Empowered (Attempt "), 3);
    EXPECT_EQ(sink.count("Checking Champion interactions..."), 1);
}

TEST_F(ChampionWorld, DueStrictlyAfterItsTimeAndOnlyWhileSwitchedOn) {
    world({});
    BotSettings off = champion_on();
    off.enable_champion = false;
    auto bot = make_bot(off);
    // process() checks the switch itself and does not depend on the caller having asked is_ready()
    // first.
    bot->champion.process();
    EXPECT_FALSE(bot->champion.is_ready());
    EXPECT_TRUE(sink.lines().empty());
    bot = make_bot(champion_on());
    EXPECT_TRUE(bot->champion.is_ready()) << "a new manager is due at once";
    bot->champion.champion_next_check = clock->now();
    EXPECT_FALSE(bot->champion.is_ready()) << "a due time equal to now is not yet due";
    // The due time is checked inside process() as well, so calling it too early logs nothing and
    // sends no command.
    bot->champion.process();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(emu->commands().empty());
}

TEST_F(ChampionWorld, ALevelUpPopupThatKeepsComingBackEndsTheEmpowering) {
    // The second empower brings a level-up popup that its button does not close.
    world(with([](auto& o) {
        // No limit message can come, so the loop can end early only because of the popup.
        o.empower_limit = -1;
        o.level_up_at = 2;
        o.level_up_sticky = true;
    }));
    auto bot = make_bot(champion_on());
    bot->champion.process();
    EXPECT_TRUE(in_order({"Champion Empowered (Attempt 1/16 in this visit)", "Champion Level Up detected after empower. Dismissed.",
                          "Champion Empowered (Attempt 2/16 in this visit)", "Champion Level Up detected and dismissed.",
                          "Champion Level Up dismissed 5 times in this visit. Aborting Empower loop.",
                          "Greet button not found. It might be on cooldown.", "Returning from Champion screen..."}))
        << sink.dump();
    // The dismissal straight after the tap has its own wording and is not in this count; these are
    // the repeated ones made before another tap could follow.
    EXPECT_EQ(sink.count("Champion Level Up detected and dismissed."), ChampionManager::kMaxLevelUpDismissals);
    EXPECT_EQ(sink.count("Champion Empowered (Attempt "), 2);
    // Giving up on the popup confirms no limit, so a later visit may try again.
    EXPECT_FALSE(bot->champion.champion_done_for_day);
    // A popup that is dismissed for real lets the empowering go on.
    world(with([](auto& o) {
        // Here the popup closes at its button, and the empowering runs on to the limit: four
        // attempt lines, then the message on the fifth tap.
        o.empower_limit = 4;
        o.level_up_at = 2;
    }));
    bot = make_bot(champion_on());
    bot->champion.process();
    EXPECT_TRUE(bot->champion.champion_empowers_finished) << sink.dump();
    EXPECT_EQ(sink.count("Champion Empowered (Attempt "), 4);
}

// --- without a device: visits that cannot reach the champion screen ---

class ChampionOffline : public OfflineBotTest {};

TEST_F(ChampionOffline, VisitsThatCannotNavigateBackOffAndEndTheDayAfterTheBound) {
    BotSettings s;
    s.enable_champion = true;
    s.enable_eggs = s.enable_daily_activity = false;
    auto bot = make(s);
    // No device: every capture fails (the way to the city runs its whole
    // recovery ladder on the fake clock), so no target is ever found.
    bot->running = true;
    std::vector<double> gaps;
    for (int visit = 1; visit <= kMaxFailedNavigations; ++visit) {
        if (visit > 1) clock->set_now(bot->champion.champion_next_check + 0.001);
        ASSERT_TRUE(bot->champion.is_ready()) << visit;
        bot->champion.process();
        gaps.push_back(bot->champion.champion_next_check - clock->now());
        // Each visit that fails to reach the champion screen adds one to the run of failures,
        // which sets the next gap.
        EXPECT_EQ(bot->champion.visit_record.failed_navigations, visit);
    }
    ASSERT_EQ(gaps.size(), 5u);
    for (size_t i = 0; i < gaps.size(); ++i) {
        // The wait doubles with each failure up to a cap of four doublings: factors 2, 4, 8, 16
        // and 16. The first gap is thus 120 to 180 s, the last two 960 to 1440 s.
        const double factor = double(1 << std::min<int>(int(i) + 1, kChampionBackoffDoublings));
        EXPECT_GE(gaps[i], 60 * factor) << i;
        EXPECT_LE(gaps[i], 90 * factor) << i;
    }
    EXPECT_TRUE(bot->champion.champion_done_for_day);
    EXPECT_EQ(sink.count("⚠️ Champion visits keep failing. Skipping Champion until the next reset."), 1);
    EXPECT_EQ(sink.count("Checking Champion interactions..."), 5);
    EXPECT_FALSE(bot->champion.is_ready());
    EXPECT_FALSE(bot->enabled_chore_ready()) << "the rallies go on";
    // The new game day starts afresh.
    bot->champion.reset_daily(clock->now());
    clock->advance(1);
    EXPECT_TRUE(bot->champion.is_ready());
    EXPECT_EQ(bot->champion.visit_record.failed_navigations, 0);
}

TEST_F(ChampionWorld, AConfirmationDialogIsTickedConfirmedAndFollowedByAnUncountedTap) {
    // The second empower brings the dialog; the game takes 5 empowers today.
    world(with([](auto& o) {
        // The game accepts five empowers, one of them made by the tap that follows the dialog.
        o.empower_limit = 5;
        o.dialog_at = 2;
        o.greet_limit = 5;
    }));
    auto bot = make_bot(champion_on());
    bot->champion.process();
    EXPECT_TRUE(in_order({"Champion Empowered (Attempt 1/16 in this visit)",
                          "Confirmation dialog detected. Checking 'Don't show again'...",
                          "Found 'empower_checkbox', clicking at", "Found 'empower_confirm_btn', clicking at",
                          "Champion Empowered (Attempt 2/16 in this visit)",
                          "Champion Empowered (Attempt 4/16 in this visit)",
                          "Champion Empower limit reached for today! (Confirmed via message)"}))
        << sink.dump();
    EXPECT_EQ(emu->var("checked"), "yes");
    EXPECT_EQ(emu->var("dialog"), "");
    // Five counted taps, the fifth bringing the message: the tap after the
    // dialog made one of the game's five.
    EXPECT_EQ(sink.count("Champion Empowered (Attempt "), 4);
    // Six taps reach the square: five the game accepts and one that brings the message. The tap
    // after the dialog is left out of the counter, which leaves five.
    EXPECT_EQ(bot->champion.champion_empowers_done, 5);
    EXPECT_EQ(empower_square_taps(), 6 + 5) << "with the greeting's five";
    EXPECT_TRUE(bot->champion.champion_empowers_finished);
}

TEST_F(ChampionWorld, AStopDuringTheGreetingsAnimationEndsTheVisitWhereItIs) {
    world({});
    auto bot = make_bot(champion_on());
    size_t taps_before = 0;
    // The hook runs while the manager is logging, so the stop arrives between the greet and its
    // first dismissal tap.
    on_line = [&](const std::string& line) {
        if (line != "Dismissing greeting animation/dialogue (5 taps)...") return;
        // Remembered at the moment of the stop; an equal count afterwards proves that no tap
        // followed.
        taps_before = commands_with("input tap ").size();
        bot->request_stop();
    };
    bot->champion.process();
    EXPECT_EQ(commands_with("input tap ").size(), taps_before) << "no dismissal tap";
    EXPECT_FALSE(sink.has("Returning from Champion screen..."));
    EXPECT_FALSE(sink.has("All Champion daily interactions finished!"));
    EXPECT_EQ(emu->current_screen(), "champion");
    // The greet is counted before its animation is dismissed, so the stop does not lose it.
    EXPECT_EQ(bot->champion.champion_greets_done, 1);
}

TEST_F(ChampionWorld, VisitsThatStillGreetGoOnUntilTheGreetLimit) {
    // The empower limit comes in the first visit; the game then takes one
    // greet a visit, twenty in all, before its greet limit popup.
    world(with([](auto& o) {
        o.empower_limit = 3;
        // Far more greeting visits than the twelve idle ones that would end the day.
        o.greet_limit = 20;
    }));
    auto bot = make_bot(champion_on());
    int visits = 0;
    // The bound lies above the 21 visits expected, so a day that ends late shows up as a wrong
    // count and not as an endless loop.
    while (!bot->champion.champion_done_for_day && visits < 30) {
        if (visits > 0) clock->set_now(bot->champion.champion_next_check + 0.001);
        bot->champion.process();
        ++visits;
    }
    // Visits 2 to 20 confirm no new limit, 19 in a row. Only their greets keep them from counting
    // as idle.
    EXPECT_FALSE(sink.has("⚠️ Champion visits keep failing.")) << "every visit greeted";
    EXPECT_EQ(bot->champion.champion_greets_done, 20);
    EXPECT_TRUE(bot->champion.champion_greets_finished);
    EXPECT_TRUE(bot->champion.champion_done_for_day);
    EXPECT_EQ(visits, 21) << "twenty greets, then the visit that sees the popup";
    EXPECT_TRUE(sink.has("All Champion daily interactions finished! Sleeping until next reset."));
}

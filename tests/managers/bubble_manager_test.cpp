// The truce-bubble manager on the simulated game of support/truce_world.h:
// the Truce page by the buff shortcut and through the keep's menu, the
// running shield's timer read and the renewal planned from it, a 3-day and a
// 1-day item used and confirmed, and the renewal time as the window reads it
// while the bot runs. Without a device: the waits after a failed application.
#include "managers/bubble_manager.h"

#include "core/pacific_time.h"
#include "managers/bubble_schedule.h"
#include "support/device_bot_fixture.h"
#include "support/scenario_json.h"
#include "support/truce_world.h"

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

using namespace talmyr;
using namespace talmyr::testing;
using namespace talmyr::testing_truce;

namespace {

// Saturday 13 July 2024, 12:00 PDT, and the Sunday after it.
const double kSaturday = double(utc_epoch(2024, 7, 13, 19));
const double kSunday = double(utc_epoch(2024, 7, 14, 19));

// The world's defaults with a change.
TruceWorldOptions with(const std::function<void(TruceWorldOptions&)>& change) {
    TruceWorldOptions o;
    change(o);
    return o;
}

// Fixture for the tests that need a game on the emulated device. A test describes the game with
// world(), or edits the scenario's JSON and calls load() itself, then builds a bot with make_bot()
// and runs a bubble method. The outcome is read from the log in sink, the commands sent to the
// device, the emulator's screen and variables, and the bot's own fields. Loops reload the world
// and rebuild the bot for each case, and their exact counts need the log to begin empty each time.
class TruceWorld : public DeviceBotTest {
protected:
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates(truce_world_templates());
    }
    void TearDown() override {
        if (HasFailure()) std::cout << sink.dump();
        DeviceBotTest::TearDown();
    }
    void world(const TruceWorldOptions& o) { load(build_truce_world(o, generated_templates())); }

    // The lead of 6 hours is behind the expected times in these tests: a 3-day item gives 259200 -
    // 21600 = 237600 s until the next renewal, a 1-day item 86400 - 21600 = 64800 s. Rallies
    // decide whether process() leaves the Truce page at the end.
    static BotSettings bubble(const std::string& mode, bool rallies = false) {
        BotSettings s;
        s.bubble_mode = mode;
        s.bubble_lead_hours = 6;
        s.enable_rallies = rallies;
        s.enable_eggs = s.enable_champion = false;
        return s;
    }
    ::testing::AssertionResult in_order(const std::vector<std::string>& wanted) const {
        // The wanted texts are beginnings of log lines, so the parts that vary, such as tap
        // coordinates or the OCR text, can be left off a case's list. The order matters; the lines
        // in between need not be listed.
        return sink.starts_in_order(wanted);
    }
    // Taps that landed on template `name` drawn at (x, y).
    int taps_on(const std::string& name, int x, int y) const {
        auto r = region_of(name, x, y);
        return taps_inside(cv::Rect(r[0], r[1], r[2], r[3]));
    }
};

}  // namespace

// navigate_to_truce_page() returns at once when the Truce page is open. Otherwise it goes to the
// city and waits for the buff shortcut, scrolling the list once if the category is not in view;
// without the shortcut it searches for the keep and uses its menu. The four cases take these
// branches one by one, and the log shows which one ran, since they end on the same screen.
TEST_F(TruceWorld, TheTrucePageIsReachedByTheShortcutOrThroughTheKeep) {
    struct Case {
        const char* why;
        TruceWorldOptions world;
        std::vector<std::string> lines;
        int swipes;  // the category search's scroll
    } cases[] = {
        {"the buff shortcut, the category in view",
         {},
         {"Ensuring we are in City View...", "City View confirmed.", "Attempting quick shortcut to buffs...",
          "Found 'quick_buff_btn', clicking at", "Waiting for 'buff_category_truce'...",
          "Found 'buff_category_truce', clicking at"},
         0},
        {"the buff shortcut, the category below the fold",
         with([](auto& o) { o.category_below = true; }),
         {"Attempting quick shortcut to buffs...", "Found 'quick_buff_btn', clicking at",
          "Timed out waiting for 'buff_category_truce'.", "Truce category not found. Scrolling down...",
          "Swiping from (360, 896) to (360, 384)", "Waiting for 'buff_category_truce'...",
          "Found 'buff_category_truce', clicking at"},
         1},
        {"no shortcut: the keep's menu leads to the Truce page directly",
         with([](auto& o) { o.shortcut = false; }),
         {"Attempting quick shortcut to buffs...", "Timed out waiting for 'quick_buff_btn'.",
          "Quick shortcut not found. Searching for Keep...", "Performing Smart Spiral Search for the Keep...",
          "Keep found! Style: keep_building_1", "Waiting for 'keep_menu_truce'...", "Found 'keep_menu_truce', clicking at",
          "Arrived directly at Truce list from Keep menu."},
         0},
        {"already there: no tap at all", with([](auto& o) { o.start = "truce"; }), {"Already on Truce page. Skipping navigation."}, 0},
    };
    for (const auto& c : cases) {
        world(c.world);
        auto bot = make_bot(bubble("Always"));
        EXPECT_TRUE(bot->bubbles.navigate_to_truce_page()) << c.why;
        EXPECT_EQ(emu->current_screen(), "truce") << c.why;
        EXPECT_TRUE(in_order(c.lines)) << c.why << "\n" << sink.dump();
        EXPECT_EQ(commands_with("input swipe").size(), size_t(c.swipes)) << c.why;
        if (c.world.start == "truce") {
            // The prefix covers taps and swipes alike, so an input that the log does not mention
            // would be caught too.
            EXPECT_TRUE(commands_with("input").empty()) << c.why;
        }
        if (!c.world.shortcut) {
            EXPECT_EQ(taps_on("keep_building_1", kKeepX, kKeepY), 1) << "the keep on the first view, tapped once";
        }
    }
}

// With next_bubble_renewal still 0, process() in the mode Always reads the timer on the Truce page
// before it considers an item. A running shield is kept, and the renewal is planned for 6 hours
// before its end. For 2d 13:45:10 that is 222310 - 21600 = 200710 s after the reading, for
// 10:00:00 it is 36000 - 21600 = 14400 s.
TEST_F(TruceWorld, FirstRunReadsTheRunningShieldAndPlansTheRenewalFromIt) {
    struct Case {
        const char* why;
        std::string timer;
        bool rallies;
        double left;  // seconds the shield shows
        const char* shown;
    } cases[] = {
        {"2d 13:45:10 left, rallies off: back to the city", "Truce ends in 2d 13:45:10", false,
         2 * 86400 + 13 * 3600 + 45 * 60 + 10, "2d 13:45"},
        {"10 hours left, rallies on: the game stays on the Truce page", "Shield 10:00:00", true, 36000, "10:00"},
    };
    for (const auto& c : cases) {
        world(with([&](auto& o) {
            o.running_timer = c.timer;
            o.shield = "up";
        }));
        auto bot = make_bot(bubble("Always", c.rallies));
        // The clock moves on while the bot navigates and waits, and the moment of the reading is
        // not reported. The test therefore takes the time on both sides of process() and asks for
        // a reading between them.
        const double before = clock->now();
        bot->bubbles.process();
        const double after = clock->now();
        EXPECT_TRUE(in_order({"First run of Always Bubble mode. Attempting to sync existing timer...",
                              "Checking for active Truce timer at the top of the screen...",
                              "OCR extracted text from top region: '", std::string("Parsed timer successfully: ") + c.shown}))
            << c.why << "\n" << sink.dump();
        EXPECT_NE(sink.find(c.timer.substr(c.timer.size() - 8)), -1) << "the OCR line shows the timer: " << c.why;
        // The lead before the shield's end, counted from the moment of the reading.
        const double planned = bot->bubbles.next_bubble_renewal - (c.left - 6 * 3600);
        EXPECT_GE(planned, before) << c.why;
        EXPECT_LE(planned, after) << c.why;
        EXPECT_FALSE(bot->bubbles.is_ready()) << c.why;
        EXPECT_EQ(bot->stats.bubbles, 0) << "no item used: " << c.why;
        EXPECT_EQ(emu->var("shield"), "up") << c.why;
        EXPECT_EQ(emu->current_screen(), c.rallies ? "truce" : "city") << c.why;
        EXPECT_FALSE(sink.has("Sync failed")) << c.why;
    }
}

// The failed reading and the application happen in one process() call. The reading has already
// brought the game to the Truce page, hence the skipped navigation in the expected lines. The
// logged 2d 18:00 is the 237600 s checked below: 172800 + 64800.
TEST_F(TruceWorld, WithoutAShieldA3DayItemIsUsedAndBothDialoguesConfirmed) {
    world({});
    auto bot = make_bot(bubble("Always"));
    bot->bubbles.process();
    EXPECT_TRUE(in_order({"First run of Always Bubble mode. Attempting to sync existing timer...",
                          "No valid timer found at the top. Assuming no bubble is active.",
                          "Sync failed or no active 3-day bubble found. Initiating fresh shield...",
                          "Already on Truce page. Skipping navigation.", "3-Day anchor identified at Y=",
                          "Button found in row. Clicking...", "Handling confirmation dialogues...",
                          "Found 'truce_confirm_btn', clicking at", "Clicked confirmation button: truce_confirm_btn",
                          "Found 'truce_confirm_btn', clicking at", "Clicked confirmation button: truce_confirm_btn",
                          "3-day Bubble application command sent.", "Bubble renewed. Next renewal in: 2d 18:00"}))
        << sink.dump();
    EXPECT_EQ(sink.count("Clicked confirmation button"), 2) << "the third attempt finds no dialogue";
    EXPECT_EQ(emu->var("shield"), "3day");
    EXPECT_EQ(taps_on("truce_use_btn", kUseX, kRow3Y + 14), 1);
    EXPECT_EQ(bot->stats.bubbles, 1);
    // The row's y lies in the central half of the 80-row template.
    const std::string anchor = sink.lines()[sink.find("3-Day anchor identified at Y=")];
    const int row_y = std::stoi(anchor.substr(anchor.find('=') + 1));
    EXPECT_GE(row_y, kRow3Y + 20);
    EXPECT_LE(row_y, kRow3Y + 60);
    // A fresh 3-day truce from the end of the application, 6 hours of lead.
    EXPECT_NEAR(bot->bubbles.next_bubble_renewal - clock->now(), 237600, 5.0)
        << "set when the item was sent; only the return to the city came after";
    EXPECT_EQ(emu->current_screen(), "city") << "rallies off: back to the city";
}

// apply_bubble_flow() is called directly, without process() and its reading, so the log and the
// counters come from a single application. The confirm step looks for a dialogue up to three
// times; in the first case one keeps coming back, in the second the bot is stopped between two
// rounds.
TEST_F(TruceWorld, AtMostThreeConfirmationsAreTappedAndAStopEndsThemEarly) {
    struct Case {
        const char* why;
        bool stop_after_first;  // the user presses Stop once the first dialogue is confirmed
        int confirmations;
    } cases[] = {
        {"a dialogue that comes back after every confirmation: three taps, no more", false, 3},
        {"a stop between two confirmations: no further tap, the item still counted", true, 1},
    };
    for (const auto& c : cases) {
        nlohmann::json scenario = build_truce_world({}, generated_templates());
        // The second dialogue shows again after each of its confirmations.
        scenario["screens"]["confirm2"]["taps"] = nlohmann::json::array(
            {tap_rule(template_region("truce_confirm_btn", 290, 760), nullptr, nullptr, "confirm2")});
        load(scenario);
        auto bot = make_bot(bubble("Always"));
        TalmyrBot* raw = bot.get();
        on_line = [&](const std::string& line) {
            // The callback fires on the log line itself, so the stop arrives right after the first
            // confirmation, before the next round looks for a dialogue. The raw pointer stays
            // valid because bot outlives the call.
            if (c.stop_after_first && line == "Clicked confirmation button: truce_confirm_btn") raw->running = false;
        };
        bool applied = false;
        EXPECT_NO_THROW(applied = bot->bubbles.apply_bubble_flow("3-day")) << c.why;
        // The callback holds references to c and raw, which belong to this pass of the loop, so it
        // is removed before they go out of scope.
        on_line = nullptr;
        EXPECT_TRUE(applied) << c.why;
        EXPECT_EQ(sink.count("Clicked confirmation button: truce_confirm_btn"), c.confirmations) << c.why << sink.dump();
        // The first dialogue has its button at y 700, the second at y 760. Without a stop that
        // makes 1 + 2 = 3 taps. Comparing taps as well as log lines shows a confirmation that was
        // logged but missed its button.
        EXPECT_EQ(taps_on("truce_confirm_btn", 290, 700) + taps_on("truce_confirm_btn", 290, 760), c.confirmations)
            << c.why;
        EXPECT_TRUE(in_order({"Handling confirmation dialogues...", "3-day Bubble application command sent."})) << c.why;
        EXPECT_EQ(bot->stats.bubbles, 1) << c.why;
        EXPECT_NEAR(bot->bubbles.next_bubble_renewal - clock->now(), 237600, 5.0) << c.why;
    }
}

// 00:00:00 is a well-formed timer, so the parser returns a value; the manager then treats a total
// of 0 as no reading. The flow goes on to a fresh 3-day item within the same call, as it does when
// no timer is found.
TEST_F(TruceWorld, AShieldTimerOfZeroCountsAsNoShield) {
    world(with([](auto& o) {
        o.running_timer = "Truce ends in 00:00:00";
        o.shield = "up";
    }));
    auto bot = make_bot(bubble("Always"));
    bot->bubbles.process();
    EXPECT_TRUE(in_order({"First run of Always Bubble mode. Attempting to sync existing timer...",
                          "OCR extracted text from top region: '", "Parsed time is 0. Sync failed.",
                          "Sync failed or no active 3-day bubble found. Initiating fresh shield...",
                          "3-day Bubble application command sent."}))
        << sink.dump();
    EXPECT_FALSE(sink.has("Parsed timer successfully")) << sink.dump();
    EXPECT_EQ(emu->var("shield"), "3day") << "a fresh truce went up";
    EXPECT_EQ(bot->stats.bubbles, 1);
    EXPECT_NEAR(bot->bubbles.next_bubble_renewal - clock->now(), 237600, 5.0);
}

TEST_F(TruceWorld, EveryWayThroughTheKeepThatFailsSaysWhyAndTheMenusOtherEntryIsTried) {
    using nlohmann::json;
    struct Case {
        const char* why;
        std::function<void(json&)> change;  // of the world without a buff shortcut
        bool reached;
        std::vector<std::string> lines;
        const char* screen;
    } cases[] = {
        {"no keep on the city map", [](json& w) { w["screens"]["city"]["canvas"]["elements"] = json::array(); },
         false,
         {"Quick shortcut not found. Searching for Keep...", "Performing Smart Spiral Search for the Keep...",
          "Failed to find the Keep building."},
         "city"},
        {"a keep menu without a truce or buff entry",
         [](json& w) {
             // Element 2 is the menu's truce entry and tap rule 1 is the rule that answers it.
             // Both are removed together, since a rule left behind would still react to a tap on
             // the empty spot. The indices follow the order in which build_truce_world() lists
             // them, so a change there must be carried over here.
             w["screens"]["keep_menu"]["elements"].erase(2);
             w["screens"]["keep_menu"]["taps"].erase(1);
         },
         false,
         {"Keep found! Style: keep_building_1", "Timed out waiting for 'keep_menu_truce'.",
          "Truce/Buff icon not found in Keep menu."},
         "keep_menu"},
        {"a keep menu with the buff list's truce category in place of its own entry",
         [](json& w) {
             w["screens"]["keep_menu"]["elements"][2] = template_at("buff_category_truce", 290, 400);
             w["screens"]["keep_menu"]["taps"][1] =
                 tap_rule(template_region("buff_category_truce", 290, 400), nullptr, nullptr, "truce");
         },
         true,
         {"Keep found! Style: keep_building_1", "Timed out waiting for 'keep_menu_truce'.",
          "Found 'buff_category_truce', clicking at", "Arrived directly at Truce list from Keep menu."},
         "truce"},
    };
    for (const auto& c : cases) {
        json scenario = build_truce_world(with([](auto& o) { o.shortcut = false; }), generated_templates());
        c.change(scenario);
        load(scenario);
        auto bot = make_bot(bubble("Always"));
        EXPECT_EQ(bot->bubbles.navigate_to_truce_page(), c.reached) << c.why;
        EXPECT_TRUE(in_order(c.lines)) << c.why << "\n" << sink.dump();
        EXPECT_EQ(emu->current_screen(), c.screen) << c.why;
        EXPECT_FALSE(sink.has("Finding Truce category")) << c.why;
    }
}

// In the mode KE+SvS a due step inside the weekend window checks the shield first and then picks
// the item. No shield on Sunday calls for 1 day, as the window ends at midnight; 5 hours left on
// Saturday are fewer than the lead of 6, so a 3-day item is used. The renewals are 86400 - 21600 =
// 64800 s and 259200 - 21600 = 237600 s after the step's start.
TEST_F(TruceWorld, TheWeekendUsesA1DayItemOnSundayAndA3DayItemWhenTheShieldRunsOut) {
    struct Case {
        const char* why;
        double now;
        TruceWorldOptions world;
        const char* line;
        const char* shield_after;
        double added;
    } cases[] = {
        {"Sunday without a shield: an emergency 1-day item, found by its text", kSunday, {},
         "NO PROTECTION found during weekend! Applying emergency 1-day shield...", "1day", 86400},
        {"Saturday, 5 hours left: a 3-day item", kSaturday, with([](auto& o) {
             o.running_timer = "Truce 05:00:00";
             o.shield = "up";
         }),
         "Bubble expiring soon. Applying 3-day safety shield...", "3day", 259200},
    };
    for (const auto& c : cases) {
        world(c.world);
        clock->set_now(c.now);
        auto bot = make_bot(bubble("KE+SvS"));
        bot->bubbles.process();
        EXPECT_TRUE(in_order({"Weekend Period active. Checking bubble status...", c.line})) << c.why << sink.dump();
        EXPECT_EQ(emu->var("shield"), c.shield_after) << c.why;
        EXPECT_EQ(bot->stats.bubbles, 1) << c.why;
        EXPECT_EQ(bot->bubbles.last_bubble_check, c.now) << c.why;
        // Counted from the start of the step, the lead taken off.
        EXPECT_EQ(bot->bubbles.next_bubble_renewal, c.now + c.added - 6 * 3600) << c.why;
        EXPECT_EQ(sink.count("Weekend Period active."), 1) << c.why;
    }
    // The 1-day row: the first band from the top whose text names it, the
    // band's middle as the row (bands of 100 rows from 256, 50 apart).
    const std::string found = "1-Day bubble identified via OCR at Y=";
    world({});
    clock->set_now(kSunday);
    auto bot = make_bot(bubble("KE+SvS"));
    EXPECT_TRUE(bot->bubbles.apply_bubble_flow("1-day"));
    ASSERT_TRUE(sink.has(found)) << sink.dump();
    const std::string line = sink.lines()[sink.find(found)];
    // The logged y is the middle of a band 100 rows high, so y - 50 is its top. The first three
    // bands have their middles at 306, 356 and 406. Because neighbours overlap by half, a text 30
    // rows high that is cut by one band's edge can lie whole in the next.
    const int y = std::stoi(line.substr(found.size()));
    EXPECT_EQ((y - 50 - 256) % 50, 0);
    EXPECT_GE(y - 50 + 100, kRow1TextY) << "the band holds the text's baseline";
    EXPECT_LE(y - 50, kRow1TextY - 30) << "and its top";
    EXPECT_EQ(taps_on("truce_1day_1000", kUseX, kRow1TextY - 30), 1);
}

TEST_F(TruceWorld, TheRenewalTimeIsSetAsTheWindowReadsItWhileTheBotRuns) {
    // The window's tick reads next_bubble_renewal from its own thread; here a
    // second thread plays the tick while the bot runs its first passes.
    world(with([](auto& o) {
        o.running_timer = "Shield 10:00:00";
        o.shield = "up";
    }));
    templates([] {
        auto names = truce_world_templates();
        names.push_back("empty_general_slot");
        return names;
    }());
    auto bot = make_bot(bubble("Always"), false);
    // This line is the cue to stop: request_stop() lets start() return, and worker.join() below
    // waits for just that.
    on_line = [&](const std::string& line) {
        if (line.rfind("Rallies disabled. Idle sleeping", 0) == 0) bot->request_stop();
    };
    const double start = clock->now();
    // The flag is shared by the main thread and the tick and so is atomic. The vector below is a
    // plain one: the tick alone writes it, and the main thread reads it after tick.join().
    std::atomic<bool> done{false};
    std::vector<double> seen;
    std::thread tick([&] {
        // -1 is not a renewal time, so the first value read is recorded too, even a 0. After that,
        // just the changes are kept.
        double last = -1;
        while (!done) {
            double v = bot->bubbles.next_bubble_renewal.load();
            if (v != last) seen.push_back(last = v);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread worker([&] { bot->start(); });
    worker.join();
    done = true;
    tick.join();
    const double end = clock->now();
    const double final_value = bot->bubbles.next_bubble_renewal;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), final_value);
    // Every value the tick saw was 0 (before a reading, and again when the
    // start-up stage asks for a fresh one) or a whole renewal time: 4 hours
    // after a reading of this run.
    for (double v : seen) {
        if (v == 0) continue;
        EXPECT_GE(v, start + 4 * 3600) << sink.dump();
        EXPECT_LE(v, end + 4 * 3600);
    }
    EXPECT_EQ(sink.count("Parsed timer successfully: 10:00"), 2) << "the first pass and the start-up stage";
    // The last reading fell somewhere between start and end, and the renewal is 14400 s after it.
    // Seen from end, the countdown is thus at most 14400 s and falls short of that by less than
    // the length of the run.
    const double countdown = final_value - end;
    EXPECT_GT(countdown, 4 * 3600 - (end - start));
    EXPECT_LE(countdown, 4 * 3600);
}

// --- without a device: what a failed application leaves behind ---

class BubbleRetry : public OfflineBotTest {};

// A bot that is not running fails both the reading and the application in one process() call. The
// renewal is then set a pause ahead, so is_ready() and enabled_chore_ready() are false and other
// work can go on. If it stayed due, the same failing navigation would run again on the next pass.
TEST_F(BubbleRetry, AFailedApplicationIsRetriedAfterAPauseAndTheRalliesGoOnMeanwhile) {
    struct Case {
        const char* why;
        const char* mode;
        double now;
        const char* check_line;  // once per real check
    } cases[] = {
        {"Always: the first run's reading is owed again", "Always", 1.7e9,
         "First run of Always Bubble mode. Attempting to sync existing timer..."},
        {"weekend", "KE+SvS", kSaturday, "Weekend Period active. Checking bubble status..."},
    };
    for (const auto& c : cases) {
        BotSettings s;
        s.bubble_mode = c.mode;
        s.enable_eggs = s.enable_champion = s.enable_daily_activity = false;
        // Not running: every way to the Truce page fails at once.
        auto bot = make(s, false, c.now);
        bot->bubbles.process();
        EXPECT_EQ(bot->bubbles.next_bubble_renewal, c.now + kBubbleCheckSpacingSeconds) << c.why;
        EXPECT_EQ(sink.count("Failed to return to City View."), 2) << "a reading and an application: " << c.why;
        for (double later : {1.0, 299.0}) {
            clock->set_now(c.now + later);
            EXPECT_FALSE(bot->bubbles.is_ready()) << c.why << " +" << later;
            EXPECT_FALSE(bot->enabled_chore_ready()) << "the rally manager does not give way: " << c.why;
            bot->bubbles.process();
        }
        EXPECT_EQ(sink.count(c.check_line), 1) << c.why;
        clock->set_now(c.now + 300.5);
        EXPECT_TRUE(bot->bubbles.is_ready()) << c.why;
        bot->bubbles.process();
        // In the mode Always the stored renewal is no longer 0 by now, yet the first-run line
        // comes again: the failed reading is remembered as pending and is not replaced by a plain
        // renewal.
        EXPECT_EQ(sink.count(c.check_line), 2) << c.why << "\n" << sink.dump();
        EXPECT_EQ(bot->bubbles.next_bubble_renewal, c.now + 300.5 + kBubbleCheckSpacingSeconds) << c.why;
    }
}

TEST_F(BubbleRetry, NoneDoesNothingAndIsNeverReady) {
    BotSettings s;
    s.bubble_mode = "None";
    auto bot = make(s);
    // A renewal at 5 s is long past and would be due in the mode Always, so the mode None alone
    // must hold is_ready() at false.
    bot->bubbles.next_bubble_renewal = 5;
    EXPECT_FALSE(bot->bubbles.is_ready());
    bot->bubbles.process();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_EQ(bot->bubbles.next_bubble_renewal, 5);
}

// detect_active_event() looks for the side icon first, which needs no navigation, and opens the
// Event Center when KE's icon is missing. From there the bot returns to the city whether the
// banner was found or not. An unknown type gives false even while an event runs.
TEST_F(TruceWorld, EventsAreFoundByTheSideIconOrInTheEventCenter) {
    struct Case {
        const char* why;
        const char* type;
        const char* event;
        bool found;
        std::vector<std::string> lines;
        const char* screen;
    } cases[] = {
        {"SvS by its side icon, no navigation", "SvS", "svs", true, {"SVS detected via side icon."}, "city"},
        {"KE without its icon in the store: the Event Center's banner", "KE", "ke", true,
         {"KE icon not found. Verifying in Event Center...", "Found 'event_center_btn', clicking at",
          "KE detected in Event Center.", "Ensuring we are in City View..."},
         "city"},
        {"KE not running", "KE", "", false,
         {"KE icon not found. Verifying in Event Center...", "Ensuring we are in City View..."}, "city"},
        {"an unknown event type", "Raid", "svs", false, {}, "city"},
    };
    for (const auto& c : cases) {
        world(with([&](auto& o) { o.event = c.event; }));
        auto bot = make_bot(bubble("Always"));
        EXPECT_EQ(bot->bubbles.detect_active_event(c.type), c.found) << c.why;
        EXPECT_TRUE(in_order(c.lines)) << c.why << "\n" << sink.dump();
        EXPECT_EQ(emu->current_screen(), c.screen) << c.why;
        // An empty list of wanted lines says nothing about what was logged, so silence is checked
        // separately.
        if (c.lines.empty()) {
            EXPECT_TRUE(sink.lines().empty()) << c.why;
        }
    }
}

TEST_F(TruceWorld, WhatIsNotFoundEndsTheFlowsInTheCity) {
    // A shortcut whose buff list has no truce category: the whole category
    // search with its scroll, then back to the city; the keep is not tried.
    world({});
    emu->set_var("category", "none");
    auto bot = make_bot(bubble("Always"));
    EXPECT_FALSE(bot->bubbles.navigate_to_truce_page());
    EXPECT_TRUE(in_order({"Attempting quick shortcut to buffs...", "Found 'quick_buff_btn', clicking at",
                          "Timed out waiting for 'buff_category_truce'.", "Truce category not found. Scrolling down...",
                          "Timed out waiting for 'buff_category_truce'.",
                          "Failed to find Truce Agreement category via shortcut.", "Ensuring we are in City View..."}))
        << sink.dump();
    EXPECT_FALSE(sink.has("Performing Smart Spiral Search"));
    EXPECT_EQ(commands_with("input swipe").size(), 1u);
    EXPECT_EQ(emu->current_screen(), "city");

    // Rows without their buttons (no items left): nothing counted, the
    // renewal time kept, back to the city.
    for (const char* duration : {"3-day", "1-day"}) {
        world(with([](auto& o) { o.buttons = false; }));
        bot = make_bot(bubble("Always"));
        // 1234 is an arbitrary mark that must survive. apply_bubble_flow() leaves the renewal as
        // it was when no button is found; the pause after a failure comes with process().
        bot->bubbles.next_bubble_renewal = 1234;
        EXPECT_FALSE(bot->bubbles.apply_bubble_flow(duration)) << duration;
        EXPECT_TRUE(in_order({std::string("Failed to find ") + duration + " Truce application button.",
                              "Ensuring we are in City View..."}))
            << duration << sink.dump();
        EXPECT_EQ(bot->bubbles.next_bubble_renewal, 1234) << duration;
        EXPECT_EQ(bot->stats.bubbles, 0) << duration;
        EXPECT_EQ(emu->current_screen(), "city") << duration;
    }
}

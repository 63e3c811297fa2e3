// Crazy Eggs passes on the simulated game of support/egg_world.h, through
// Debian's adb server, with real template matching and real Tesseract on the
// rendered timers. Bot and emulator share one fake clock, so the 25 s retry
// wait and the sleep until the next egg take no real time.
#include "support/device_bot_fixture.h"
#include "support/egg_world.h"
#include "core/py_format.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

// Shared ground for the pass tests. A test describes the four eggs in EggWorldOptions, where index
// 0 stands for egg_gen_1, gets a bot from bot_in, runs eggs.process(), and then compares three
// records: the log in `sink`, the variables the emulated game kept in `emu`, and the due times in
// the bot.
class EggWorld : public DeviceBotTest {
protected:
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates(egg_world_templates());
    }
    // The log is printed before the base class tears down, while the sink is still in use. Setting
    // EGG_LOG to any value prints it for passing tests as well, since only the variable's presence
    // is tested.
    void TearDown() override {
        if (HasFailure() || std::getenv("EGG_LOG")) std::cout << sink.dump();
        DeviceBotTest::TearDown();
    }

    // A connected bot in the world's City View; the next game reset a day ahead.
    std::unique_ptr<TalmyrBot> bot_in(const EggWorldOptions& o, BotSettings s = {}) {
        // The world is loaded before the bot is made, so the bot starts on a screen that is ready.
        // The reset lies 86400 s ahead of the fake clock: no test here advances that far, so a
        // game day ends only where a test calls reset_daily itself.
        load(build_egg_world(o, generated_templates()));
        auto bot = make_bot(s);
        bot->next_game_reset = clock->now() + 86400;
        return bot;
    }

    // The egg's due time lies `lo` to `hi` seconds after `from`.
    ::testing::AssertionResult due_within(TalmyrBot& bot, const std::string& egg, double from, double lo,
                                          double hi) const {
        // Both bounds are inclusive. at() throws for an unknown egg, so a mistyped name fails the
        // test where operator[] would have to add an entry. Callers usually pass the start of the
        // pass as `from` and must then add the time the pass took to `hi`, because the due time is
        // counted from some moment within the pass.
        const double due = bot.eggs.egg_next_check.at(egg) - from;
        if (due >= lo && due <= hi) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << egg << " due " << due << " s after, not within " << lo << ".." << hi;
    }

    // Cast to int so the count can be compared with plain integer literals without mixing signed
    // and unsigned.
    int taps() const { return static_cast<int>(commands_with("input tap").size()); }
};

}  // namespace

// One egg per outcome, in one pass: a greyed one, a cancelled hammer, a reward with a follow-up,
// and a double smash. The scan for timers runs over the page before the first tap, and its result,
// the due time of egg 1, is what later makes the smashing loop skip that egg.
TEST_F(EggWorld, APassReadsTheGreyedTimersSmashesTheDueEggsAndTheSleepWaitsForTheEarliest) {
    EggWorldOptions o;
    o.eggs[0] = {"grey", "00:59:30"};           // 3570 s left
    o.eggs[1].answers = {"hammer"};             // cancelled: egg 2 keeps its hammer
    o.eggs[2].answers = {"reward+"};            // a follow-up reward behind the first
    o.eggs[3].answers = {"reward", "reward"};   // the golden egg's double smash
    BotSettings s;
    // Rallies would otherwise wake the bot earlier. Egg 1 is due about 3570 + 45 s after its timer
    // is read and the smashed eggs at most 4530 s after their smash, both well inside 7200 s.
    s.rally_check_interval = 7200;  // so that only the eggs bound the sleep below
    s.enable_champion = s.enable_daily_activity = false;
    auto bot = bot_in(o, s);
    bot->rallies.next_check = clock->now() + 7200;
    const double start = clock->now();

    // A new bot's eggs are due from the moment it is made, so the first pass needs no clock
    // advance.
    ASSERT_TRUE(bot->eggs.is_ready());
    bot->eggs.process();

    // From City View through the Event Center and its Activities tab.
    EXPECT_TRUE(sink.in_order({
        "One or more eggs might be ready. Checking Crazy Eggs...",
        "Navigating to Crazy Eggs page (State-Based)...",
        "Clicked Event Center, waiting for tabs to load...",
        "Activities Tab is active (verified), but list item not found. Scrolling down...",
        "Clicked list item, entering page...",
        "🥚 Step 1: Scanning all active eggs for cooldown timers...",
        "Egg egg_gen_1 is visible but on cooldown (greyed out). Reading timer under egg...",
        "Successfully read timer under egg_gen_1: 3570 seconds remaining. Updating check time.",
        "🥚 Cooldown scan complete. Proceeding to smash active eggs...",
        "Skipping egg_gen_1 because it is currently on cooldown.",
        "Hammer dialogue for egg_gen_2. Clicking CANCEL to save Hammer.",
        "Reward 1 dismissed. Egg egg_gen_3 successfully smashed!",
        "Clearing animations in safe zone (Attempt 1)...",
        "Follow-up Reward (attempt 1) detected and dismissed.",
        "Clearing animations in safe zone (Attempt 2)...",
        "Reward 1 dismissed. Egg egg_gen_4 successfully smashed!",
        "Golden Hammer still available. Smashing again immediately for Double Smash on Egg 4...",
        "Reward 1 dismissed. Egg egg_gen_4 successfully smashed!",
        "Egg check complete.",
    }));
    // One "found" line for two smashes: the second smash goes on from the first without searching
    // the page for the egg again. tap_4 below confirms that the egg was nevertheless tapped twice.
    EXPECT_EQ(sink.count("Egg egg_gen_4 found!"), 1);
    EXPECT_EQ(sink.count("Golden Hammer still available"), 1);
    // Counts every line that contains the word, so a failed attempt anywhere in the pass would
    // show up here, whichever egg it belonged to.
    EXPECT_EQ(sink.count("failed"), 0) << "no try failed";
    EXPECT_EQ(sink.count("[Recovery]"), 0) << "the back button leads home";
    // A variable that the game has not set reads as an empty string, so "" for confirmed_2 means
    // that egg 2's Confirm button was not tapped.
    EXPECT_EQ(emu->var("cancelled_2"), "yes");
    EXPECT_EQ(emu->var("confirmed_2"), "");
    EXPECT_EQ(emu->var("tap_4"), "2");
    EXPECT_EQ(emu->var("egg_3"), "smashed");
    EXPECT_EQ(emu->var("egg_4"), "smashed");
    EXPECT_EQ(emu->current_screen(), "city");
    EXPECT_TRUE(bot->eggs.golden_hammer_used);
    EXPECT_FALSE(bot->eggs.eggs_done_for_day);

    // Every egg has its next due time.
    const double end = clock->now();
    // The timer is read some time after `start`, so the lower bound is the timer plus the least
    // jitter, 3580 s, and the upper bound adds the whole length of the pass to 3570 + 45.
    EXPECT_TRUE(due_within(*bot, "egg_gen_1", start, 3570 + 10, 3570 + 45 + (end - start)));
    // The cancelled egg 2 is checked together with the smashed ones because a cancelled hammer
    // earns the same 4500 s plus 0 to 30 s.
    for (const char* egg : {"egg_gen_2", "egg_gen_3", "egg_gen_4"})
        EXPECT_TRUE(due_within(*bot, egg, start, 4500, 4530 + (end - start)));
    EXPECT_FALSE(bot->eggs.is_ready());

    // The planned sleep runs until the earliest egg, which is then due.
    double earliest = 1e300;
    // 1e300 lies beyond any due time, so the first egg replaces it. The minimum must be egg 1's:
    // at most about 3615 s after its reading against at least 4500 s for the others.
    for (const auto& [egg, due] : bot->eggs.egg_next_check) earliest = std::min(earliest, due);
    EXPECT_EQ(earliest, bot->eggs.egg_next_check.at("egg_gen_1"));
    sink.clear();
    // The expected text is computed from `end`, so nothing may move the fake clock between taking
    // `end` and this call. After it the clock has to stand at the earliest due time, neither short
    // of it, where no egg would be ready, nor past it.
    bot->_sleep_until_next_due();
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0], "Camping Alliance War... Sleeping precisely for " + py::fixed(earliest - end, 1) +
                                   " seconds (0% CPU load)...");
    EXPECT_NEAR(clock->now(), earliest, 1e-6);
    EXPECT_TRUE(bot->eggs.is_ready());
}

// Follows a hammer dialogue through each way of closing it: Cancel for egg 1, Back for egg 2 whose
// Cancel does nothing, Confirm for egg 4. Egg 3 is missing, which shows that a finished egg in the
// middle does not stop the eggs behind it.
TEST_F(EggWorld, OnlyTheGoldenEggSpendsAHammerAndADialogueItsButtonLeavesOpenIsClosedWithBack) {
    EggWorldOptions o;
    o.eggs[0].answers = {"hammer"};
    o.eggs[1].answers = {"hammer"};
    o.eggs[1].stuck_cancel = true;  // only Back closes egg 2's dialogue
    o.eggs[2].state = "gone";       // egg 3 is no longer on the page
    o.eggs[3].answers = {"hammer"};
    auto bot = bot_in(o);
    const double start = clock->now();

    bot->eggs.process();

    EXPECT_TRUE(sink.in_order({
        "Hammer dialogue for egg_gen_1. Clicking CANCEL to save Hammer.",
        "Hammer dialogue for egg_gen_2. Clicking CANCEL to save Hammer.",
        "Hammer dialogue is still open. Pressing Back to close it...",
        "Egg egg_gen_3 not found. Marking as finished for today.",
        "Hammer dialogue for Egg 4! Clicking CONFIRM.",
        "Reward 1 dismissed. Egg egg_gen_4 successfully smashed!",
        "Egg check complete.",
    }));
    EXPECT_EQ(emu->var("cancelled_1"), "yes");
    // "backed" is set while cancelled_2 below stays empty: the dialogue went away through the Back
    // key and not through its button.
    EXPECT_EQ(emu->var("backed"), "yes");
    EXPECT_EQ(emu->var("cancelled_2"), "");
    EXPECT_EQ(emu->var("confirmed_1"), "");
    EXPECT_EQ(emu->var("confirmed_2"), "");
    EXPECT_EQ(emu->var("confirmed_4"), "yes");
    // Key code 4 is Android's Back. Exactly one press means that egg 1's dialogue, which its own
    // button closed, got none.
    EXPECT_EQ(commands_with("keyevent 4").size(), 1u);
    EXPECT_EQ(sink.count("[Recovery]"), 0);
    // The confirmed hammer was the golden one: no second smash follows.
    EXPECT_TRUE(bot->eggs.golden_hammer_used);
    EXPECT_EQ(sink.count("Golden Hammer still available"), 0);
    // A confirmed hammer marks the golden one as used, so the double smash is refused and the
    // single tap that opened the dialogue remains the only one.
    EXPECT_EQ(emu->var("tap_4"), "1");

    const double took = clock->now() - start;
    // Egg 2 belongs in this list although only Back closed its dialogue: that too counts as a
    // cancel, with the 4500 s cooldown and not its 3900 s fallback.
    for (const char* egg : {"egg_gen_1", "egg_gen_2", "egg_gen_4"}) {
        EXPECT_TRUE(due_within(*bot, egg, start, 4500, 4530 + took)) << "a cancelled dialogue is no failure";
        EXPECT_FALSE(bot->eggs.egg_finished.at(egg));
    }
    EXPECT_TRUE(bot->eggs.egg_finished.at("egg_gen_3"));
    // Exactly the reset time, with no jitter added. The day itself is not over, since three eggs
    // are still unfinished.
    EXPECT_EQ(bot->eggs.egg_next_check.at("egg_gen_3"), bot->next_game_reset);
    EXPECT_FALSE(bot->eggs.eggs_done_for_day);
}

// Three passes share the golden egg's five answers: two smashes in the first, one later the same
// day, two more after the daily reset. tap_4 is a running total, so it goes 2, 3, 5.
TEST_F(EggWorld, TheGoldenEggsSecondSmashComesOncePerGameDay) {
    EggWorldOptions o;
    o.eggs[0] = {"grey", "00:40:00"};
    o.eggs[1] = {"grey", "01:00:00"};
    o.eggs[2] = {"grey", "01:10:00"};
    o.eggs[3].answers = {"reward", "reward", "reward", "reward", "reward"};
    auto bot = bot_in(o);

    bot->eggs.process();
    EXPECT_EQ(emu->var("tap_4"), "2") << "the double smash";
    EXPECT_EQ(sink.count("[Recovery]"), 0);
    EXPECT_EQ(sink.count("Golden Hammer still available"), 1);
    for (auto [egg, left] : {std::pair{"egg_gen_1", 2400}, {"egg_gen_2", 3600}, {"egg_gen_3", 4200}})
        EXPECT_TRUE(sink.has("Successfully read timer under " + std::string(egg) + ": " + std::to_string(left) +
                             " seconds remaining."))
            << egg;

    // Later the same day egg 4 is due again: one smash only.
    clock->advance(4600);
    // 4600 s exceeds the longest wait any egg can have here: 4500 + 30 for egg 4 and 4200 + 45 for
    // egg 3. All four are therefore due, and the game day still has most of its 86400 s left.
    ASSERT_TRUE(bot->eggs.is_ready());
    sink.clear();
    bot->eggs.process();
    EXPECT_EQ(emu->var("tap_4"), "3");
    EXPECT_EQ(sink.count("[Recovery]"), 0) << "the page is found again as the first time";
    EXPECT_EQ(sink.count("Reward 1 dismissed. Egg egg_gen_4 successfully smashed!"), 1);
    EXPECT_EQ(sink.count("Golden Hammer still available"), 0);
    // The greyed eggs were read again rather than tapped.
    EXPECT_EQ(sink.count("Skipping egg_gen_"), 3);

    // A new game day brings the double smash back.
    bot->eggs.reset_daily(clock->now());
    // The clock has not moved since the last smash, yet the pass below smashes egg 4 again. So the
    // daily reset has to clear the egg's waiting time as well as the used hammer.
    EXPECT_FALSE(bot->eggs.golden_hammer_used);
    sink.clear();
    bot->eggs.process();
    EXPECT_EQ(emu->var("tap_4"), "5");
    EXPECT_EQ(sink.count("Golden Hammer still available"), 1);
}

// Packs the failing outcomes into one pass. Their order matters: running out of hammers ends the
// pass, so it is given to egg 3, after eggs 1 and 2 have had their turn, while egg 4 gets its due
// time earlier, from the scan.
TEST_F(EggWorld, FailedTriesTheGamesCooldownNoticeAndOutOfHammersWhichEndsTheDay) {
    EggWorldOptions o;
    o.eggs[0].answers = {"nothing", "nothing"};
    o.eggs[1].answers = {"cooldown"};
    o.eggs[2].answers = {"out"};
    o.eggs[3] = {"grey", ""};  // greyed without a readable timer
    auto bot = bot_in(o);
    const double start = clock->now();

    bot->eggs.process();

    // Egg 4's line is expected first although it is the last egg, because the scan for timers
    // covers the whole page before egg 1 is tapped.
    EXPECT_TRUE(sink.in_order({
        "Unable to read timer under greyed out egg_gen_4. Setting custom fallback cooldown of 250 minutes.",
        "Smash attempt 1 for egg_gen_1 failed.",
        "First smash attempt failed. Setting manual fallback cooldown of 35 minutes for egg_gen_1.",
        "Waiting 25 seconds before retrying...",
        "Smash attempt 2 for egg_gen_1 failed.",
        "Egg egg_gen_2 is currently on cooldown in-game. Setting manual fallback cooldown of 65 minutes...",
        "Handling out of hammers dialog...",
        "Ensuring we are in City View...",
    }));
    // The second failure adds a whole fallback to the first one's due time.
    const double took = clock->now() - start;
    // The first failure sets 2100 s plus 5 to 30 s. That time is still ahead after the 25 s wait,
    // so the second failure adds 2100 s to it and not to the current time: 4205 to 4230 s, plus
    // however far into the pass the first failure came.
    EXPECT_TRUE(due_within(*bot, "egg_gen_1", start, 2 * 2100 + 5, 2 * 2100 + 30 + took));
    // These two lines end in times that depend on the jitter, so they are looked up by their fixed
    // beginning. find gives a negative number for a missing line, hence the check of the first
    // index before the two are compared.
    const int second = sink.find("Second smash attempt failed. Adding manual fallback cooldown of 35 minutes for "
                                 "egg_gen_1 (Total next check: ");
    const int summary = sink.find("Smash attempts for egg_gen_1 failed after 2 attempts. Keeping manual fallback "
                                  "cooldown (Next check in ");
    EXPECT_GE(second, 0);
    EXPECT_GT(summary, second);
    EXPECT_TRUE(due_within(*bot, "egg_gen_2", start, 3900, 3930 + took));
    // The fallback of 250 minutes is 15000 s, and an unreadable timer adds 10 to 45 s to it, the
    // same range as a timer that was read.
    EXPECT_TRUE(due_within(*bot, "egg_gen_4", start, 15010, 15045 + took));
    // Out of hammers: the day is over, egg 3 keeps its due time, and the
    // pass ends inside the attempt.
    EXPECT_EQ(emu->var("out_seen"), "yes");
    EXPECT_EQ(emu->current_screen(), "city");
    EXPECT_TRUE(bot->eggs.eggs_done_for_day);
    for (const auto& [egg, finished] : bot->eggs.egg_finished) EXPECT_TRUE(finished) << egg;
    // The due time still lies in the past, so it alone would let the egg be tried again. It is
    // eggs_done_for_day that keeps is_ready false below.
    EXPECT_EQ(bot->eggs.egg_next_check.at("egg_gen_3"), start);
    // The closing line is missing because the pass returns from inside the attempt and does not
    // reach the end of its loop.
    EXPECT_FALSE(sink.has("Egg check complete."));
    EXPECT_EQ(sink.count("Skipping egg_gen_4"), 0) << "egg 4 is not visited";

    // With the day over, a direct call to process() must also do nothing at all. Log and command
    // list are emptied first, so a single screenshot or line from this call would be noticed.
    EXPECT_FALSE(bot->eggs.is_ready());
    sink.clear();
    emu->clear_commands();
    bot->eggs.process();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(emu->commands().empty());
}

// The second answer is a reward, so a wrongly repeated tap would succeed and show up in tap_4 and
// in the hammer flag instead of going unnoticed.
TEST_F(EggWorld, NoDoubleSmashOfTheGoldenEggAfterTheGamesCooldownNotice) {
    EggWorldOptions o;
    o.eggs[3].answers = {"cooldown", "reward"};
    auto bot = bot_in(o);
    // Finishing the other eggs by hand keeps them out of the pass, so what is logged about
    // cooldowns and hammers belongs to egg 4.
    for (const char* egg : {"egg_gen_1", "egg_gen_2", "egg_gen_3"}) bot->eggs.egg_finished[egg] = true;

    bot->eggs.process();

    EXPECT_TRUE(sink.in_order({"Egg egg_gen_4 is currently on cooldown in-game. Setting manual fallback cooldown of "
                               "250 minutes...",
                               "Egg check complete."}));
    EXPECT_EQ(sink.count("Golden Hammer still available"), 0);
    EXPECT_EQ(emu->var("tap_4"), "1") << "the egg was tapped once";
    EXPECT_FALSE(bot->eggs.golden_hammer_used) << "the double smash is still owed";
}

TEST_F(EggWorld, EggsBehindAPageThatIsGoneAreNotFinishedForTheDay) {
    EggWorldOptions o;
    o.eggs[0].answers = {"cooldown"};
    auto bot = bot_in(o);
    // on_line is called with each log line, which lets the test change the game at an exact point
    // of the pass. The prefix is enough to recognise the line, whose rest names the fallback.
    on_line = [&](const std::string& line) {
        // The game leaves the page while it shows its notice.
        if (line.rfind("Egg egg_gen_1 is currently on cooldown in-game.", 0) == 0) emu->go_to_screen("city");
    };
    const double start = clock->now();

    bot->eggs.process();
    on_line = nullptr;

    EXPECT_TRUE(sink.in_order({"Lost context: Crazy Eggs page no longer visible. Aborting loop.", "Egg check complete."}));
    EXPECT_EQ(sink.count("not found. Marking as finished for today."), 0);
    // An egg that cannot be seen is finished only if the page itself is still there. Were the page
    // not checked, these three would be put off until the next reset, almost a day away.
    for (const char* egg : {"egg_gen_2", "egg_gen_3", "egg_gen_4"}) {
        EXPECT_FALSE(bot->eggs.egg_finished.at(egg)) << egg;
        EXPECT_EQ(bot->eggs.egg_next_check.at(egg), start) << egg << ": still due";
    }
    EXPECT_FALSE(bot->eggs.eggs_done_for_day);
}

// The hint is drawn on both screens, so OCR finds words about missing hammers in each run. What
// differs is whether the dialogue's picture is among the templates: with it the picture alone
// decides, without it the text does.
TEST_F(EggWorld, OutOfHammersIsReadFromTheTextOnlyWithoutItsPicture) {
    struct Case {
        const char* why;
        bool picture_in_store;
        bool day_over;
    } cases[] = {
        {"the picture is in the store: a hint that names hammers is no dialogue", true, false},
        {"without the picture the dialogue's text is what tells it", false, true},
    };
    for (const auto& c : cases) {
        EggWorldOptions o;
        o.eggs[0].answers = {c.day_over ? "out" : "reward"};
        nlohmann::json world = build_egg_world(o, generated_templates());
        const nlohmann::json hint = {{"text", "Not enough hammers? Find more in the shop"}, {"x", 360}, {"y", 1230},
                                     {"size", 28}, {"color", "#f0f0f0"}, {"align", "center"}};
        world["screens"]["reward"]["elements"].push_back(hint);
        world["screens"]["out"]["elements"].push_back(hint);
        std::vector<std::string> names = egg_world_templates();
        // Taking the name out of the list leaves the bot without that template, which is the
        // condition under which it falls back on the text.
        if (!c.picture_in_store) std::erase(names, std::string("out_of_hammers_msg"));
        templates(names);
        load(world);
        auto bot = make_bot();
        bot->next_game_reset = clock->now() + 86400;
        for (const char* egg : {"egg_gen_2", "egg_gen_3", "egg_gen_4"}) bot->eggs.egg_finished[egg] = true;

        bot->eggs.process();

        EXPECT_EQ(bot->eggs.eggs_done_for_day, c.day_over) << c.why << "\n" << sink.dump();
        EXPECT_EQ(sink.has("[OCR] Out of Hammers detected on screen via text!"), c.day_over) << c.why;
        EXPECT_EQ(sink.has("Reward 1 dismissed. Egg egg_gen_1 successfully smashed!"), !c.day_over) << c.why;
        EXPECT_EQ(bot->eggs.egg_finished.at("egg_gen_1"), c.day_over) << c.why;
        // Both cases run on the same fixture, so the log has to be emptied here. Otherwise a line
        // from the first run could satisfy or break a check of the second.
        sink.clear();
    }
}

// Egg 4 is the only one left, so marking it finished completes the set, and the day ends by a
// different way than running out of hammers.
TEST_F(EggWorld, TheLastUnfinishedEggMissingFromThePageEndsTheDay) {
    EggWorldOptions o;
    o.eggs[3].state = "gone";
    BotSettings s;
    s.enable_rallies = false;
    auto bot = bot_in(o, s);
    // Only the finished flags are set here, not the due times. The loop over egg_next_check below
    // therefore shows that ending the day moves all four eggs to the reset.
    for (const char* egg : {"egg_gen_1", "egg_gen_2", "egg_gen_3"}) bot->eggs.egg_finished[egg] = true;

    bot->eggs.process();

    EXPECT_TRUE(sink.in_order({
        "Egg egg_gen_4 not found. Marking as finished for today.",
        "All 4 eggs are finished for the day! Sleeping until next reset.",
        "Ensuring we are in City View...",
        "Egg check complete.",
        "Ensuring we are in City View...",  // rallies off: once more
    }));
    EXPECT_TRUE(bot->eggs.eggs_done_for_day);
    for (const auto& [egg, due] : bot->eggs.egg_next_check) EXPECT_EQ(due, bot->next_game_reset) << egg;
    EXPECT_FALSE(bot->eggs.is_ready());
    EXPECT_EQ(taps(), 4) << "the Event Center, the tab, the list item and the page's back button; no egg";
}

// The stop is requested from the log line that announces the wait, so it takes effect during the
// wait. It leaves process() as an exception, and the test checks which results were already stored
// by then.
TEST_F(EggWorld, AStopDuringTheRetryWaitLeavesThePassWithTheFirstFailuresDueTime) {
    EggWorldOptions o;
    o.eggs[0].answers = {"nothing", "nothing"};
    auto bot = bot_in(o);
    on_line = [&](const std::string& line) {
        if (line == "Waiting 25 seconds before retrying...") bot->request_stop();
    };
    const double start = clock->now();

    EXPECT_THROW(bot->eggs.process(), BotStoppedException);
    // The first failure writes its due time before the wait begins, so the stop does not lose it:
    // one fallback of 2100 s plus 5 to 30 s, not the two that a second failure would have led to.
    EXPECT_TRUE(due_within(*bot, "egg_gen_1", start, 2100 + 5, 2100 + 30 + (clock->now() - start)));
    EXPECT_EQ(emu->var("tap_1"), "1") << "no second try";
    EXPECT_FALSE(sink.has("Egg check complete."));
    for (const char* egg : {"egg_gen_2", "egg_gen_3", "egg_gen_4"})
        EXPECT_EQ(bot->eggs.egg_next_check.at(egg), start) << "not reached: still due";
}

// The scan judges a timer by the day-long limit and not by the 4500 s cooldown. With the shorter
// limit, 7200 s would be rejected as a misreading and the egg would get 15000 s, more than twice
// its real wait.
TEST_F(EggWorld, AGreyedEggThatRestsForHoursIsDueWhenItsTimerSays) {
    EggWorldOptions o;
    for (int n = 0; n < 3; ++n) o.eggs[n].state = "gone";
    o.eggs[3] = {"grey", "02:00:00"};  // longer than a smash's cooldown
    auto bot = bot_in(o);
    const double start = clock->now();

    bot->eggs.process();

    EXPECT_TRUE(sink.has("Successfully read timer under egg_gen_4: 7200 seconds remaining. Updating check time."));
    EXPECT_FALSE(sink.has("Unable to read timer")) << "no fallback of 250 minutes";
    EXPECT_TRUE(due_within(*bot, "egg_gen_4", start, 7200 + 10, 7200 + 45 + (clock->now() - start)));
    EXPECT_FALSE(bot->eggs.egg_finished.at("egg_gen_4"));
}

// After Cancel the bot needs a picture to know whether the dialogue closed. The two rows mark the
// limit: with two failed captures the third look succeeds and the pass goes on, with three it
// gives up for this visit.
TEST_F(EggWorld, AFailedCaptureAfterTheCancelIsLookedAtAgainNeverAnsweredWithBack) {
    struct Case {
        int failed_captures;
        bool goes_on;  // the pass goes on with egg 2
        const char* why;
    } cases[] = {
        {2, true, "two failed captures, then the page without the dialogue"},
        {3, false, "no capture at all: the eggs are left for this visit"},
    };
    for (const auto& c : cases) {
        EggWorldOptions o;
        o.eggs[0].answers = {"hammer"};
        o.eggs[2].state = o.eggs[3].state = "gone";
        auto bot = bot_in(o);
        on_line = [&](const std::string& line) {
            // The failures are armed from the line written at the Cancel tap, so the captures
            // before it still work and the ones that follow it fail.
            if (line == "Hammer dialogue for egg_gen_1. Clicking CANCEL to save Hammer.")
                emu->fail_next("screencap", c.failed_captures);
        };

        bot->eggs.process();
        on_line = nullptr;

        EXPECT_EQ(emu->var("cancelled_1"), "yes") << c.why;
        // Without a picture the bot cannot tell an open dialogue from a closed one, so a press of
        // Back would be a guess about the screen it lands on.
        EXPECT_TRUE(commands_with("keyevent 4").empty()) << c.why << ": no Back on a failed capture";
        EXPECT_FALSE(sink.has("Hammer dialogue is still open.")) << c.why;
        EXPECT_FALSE(sink.has("Lost context")) << c.why;
        EXPECT_EQ(sink.has("Reward 1 dismissed. Egg egg_gen_2 successfully smashed!"), c.goes_on) << c.why;
        // In the second case the pass ends with this line and not with "Lost context", which is
        // kept for a page that was looked at and found missing.
        EXPECT_EQ(sink.has("⚠️ No screenshot after the hammer dialogue. Leaving the eggs for this visit."), !c.goes_on)
            << c.why;
    }
}

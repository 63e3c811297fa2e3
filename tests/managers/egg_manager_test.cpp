// The egg manager without a device: its schedule and the manager protocol,
// the timer reading on rendered crops with real Tesseract, and the back-off
// after navigations that never reach the event page.
#include "managers/egg_manager.h"

#include "support/bot_harness.h"
#include "textrender.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <thread>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

// Start time of the simulated clock. Due times are written as offsets from it, and a double holds
// whole and half seconds of this size exactly, so they can be compared with EXPECT_EQ.
const double kNow = 1'800'000'000.0;

class EggManagerTest : public OfflineBotTest {
protected:
    // Builds an undriven bot whose clock starts at kNow. Tests that call process() on their own
    // thread rely on this, because no second thread is there to step the clock for them.
    std::unique_ptr<TalmyrBot> bot(bool eggs_on = true) {
        BotSettings s;
        s.enable_eggs = eggs_on;
        auto b = make(s, false, kNow);
        b->running = true;
        return b;
    }
};

// A timer crop as the game shows it: `text` centred on a plain plate.
cv::Mat timer_crop(const std::string& text, cv::Scalar plate, cv::Scalar ink) {
    cv::Mat crop(60, 220, CV_8UC3, plate);
    // The size and flag given here must match those of draw_text, or the text ends up off centre.
    // The y passed on is the bottom of the text: a text 20 px high on the 60 px plate gets y = (60
    // + 20) / 2 = 40.
    cv::Size size = textrender::measure_text(text, 30, true);
    textrender::draw_text(crop, text, {(crop.cols - size.width) / 2, (crop.rows + size.height) / 2}, 30, ink, true);
    return crop;
}

}  // namespace

TEST_F(EggManagerTest, AFreshManagerHasEveryEggDueAndTheTables) {
    auto b = bot();
    // The const reference forces the lookups through at(), so a missing egg fails the test instead
    // of being silently inserted by operator[].
    const EggManager& eggs = b->eggs;
    EXPECT_EQ(EggManager::egg_names(), (std::vector<std::string>{"egg_gen_1", "egg_gen_2", "egg_gen_3", "egg_gen_4"}));
    for (const auto& egg : EggManager::egg_names()) {
        EXPECT_EQ(eggs.egg_cds.at(egg), 4500) << egg;
        EXPECT_EQ(eggs.egg_next_check.at(egg), kNow) << egg;
        EXPECT_FALSE(eggs.egg_finished.at(egg)) << egg;
    }
    EXPECT_EQ(eggs.egg_fallback_cds, (std::map<std::string, int>{
                                         {"egg_gen_1", 2100}, {"egg_gen_2", 3900}, {"egg_gen_3", 7800}, {"egg_gen_4", 15000}}));
    EXPECT_FALSE(eggs.eggs_done_for_day);
    EXPECT_FALSE(eggs.golden_hammer_used);
    EXPECT_TRUE(eggs.is_ready());
    // The box scales with the given size: its first and third values follow the first dimension,
    // the second and fourth the other. For this egg that is 720 x 0.45 = 324, 1280 x 0.5 = 640,
    // the full 720, and 1280 x 0.9 = 1152.
    EXPECT_EQ(EggManager::get_egg_roi("egg_gen_3", {720, 1280}), (EggBox{324, 640, 720, 1152}));
    EXPECT_EQ(EggManager::get_egg_roi("egg_gen_1", {1280, 720}), (EggBox{0, 72, 704, 432}));
}

TEST_F(EggManagerTest, ReadinessFollowsTheSwitchTheDayAndEachUnfinishedEgg) {
    struct Case {
        const char* why;
        bool eggs_on;
        std::function<void(EggManager&)> state;
        bool ready;
    } cases[] = {
        {"fresh", true, [](EggManager&) {}, true},
        {"switched off, whatever the due times", false, [](EggManager&) {}, false},
        {"a due time equal to now is due", true,
         [](EggManager& m) {
             for (auto& [egg, due] : m.egg_next_check) due = kNow + 60;
             // One egg is enough to make the manager ready, and the comparison includes equality:
             // the other three are still 60 s ahead.
             m.egg_next_check["egg_gen_3"] = kNow;
         },
         true},
        {"every due time ahead", true, [](EggManager& m) { for (auto& [egg, due] : m.egg_next_check) due = kNow + 1; },
         false},
        {"a finished egg is never due", true,
         [](EggManager& m) {
             for (auto& [egg, due] : m.egg_next_check) due = kNow + 60;
             // Long overdue on purpose, so that only the finished flag can keep the manager from
             // being ready.
             m.egg_next_check["egg_gen_2"] = kNow - 1e6;
             m.egg_finished["egg_gen_2"] = true;
         },
         false},
        {"all finished, the day flag still false", true,
         [](EggManager& m) { for (auto& [egg, f] : m.egg_finished) f = true; }, false},
        {"the day is done: nothing is due", true, [](EggManager& m) { m.eggs_done_for_day = true; }, false},
    };
    for (const auto& c : cases) {
        auto b = bot(c.eggs_on);
        // Runs after construction, since a new manager starts with every egg due at kNow and the
        // case has to overwrite that.
        c.state(b->eggs);
        EXPECT_EQ(b->eggs.is_ready(), c.ready) << c.why;
        // process() runs only what is_ready allows: nothing here touches the
        // device, and a manager that is not ready writes nothing.
        if (!c.ready) {
            // A copy, not a reference: process() could otherwise change both sides of the
            // comparison. Ready cases are left out because process() would start navigating for
            // them.
            auto before = b->eggs.egg_next_check;
            b->eggs.process();
            EXPECT_EQ(b->eggs.egg_next_check, before) << c.why;
            EXPECT_TRUE(sink.lines().empty()) << c.why << "\n" << sink.dump();
        }
    }
}

TEST_F(EggManagerTest, ANewGameDayOpensEveryEggAgain) {
    auto b = bot();
    EggManager& m = b->eggs;
    m.eggs_done_for_day = true;
    m.golden_hammer_used = true;
    m.navigation_failures = 3;
    for (auto& [egg, f] : m.egg_finished) f = true;
    for (auto& [egg, due] : m.egg_next_check) due = kNow + 86400;

    // The time passed in differs from the clock's kNow, which shows that the new due times come
    // from the argument.
    m.reset_daily(kNow - 5);
    EXPECT_FALSE(m.eggs_done_for_day);
    EXPECT_FALSE(m.golden_hammer_used);
    EXPECT_EQ(m.navigation_failures, 0);
    for (const auto& egg : EggManager::egg_names()) {
        EXPECT_EQ(m.egg_next_check.at(egg), kNow - 5);
        EXPECT_FALSE(m.egg_finished.at(egg));
    }
    // The reset reopens the four existing entries and adds no further keys to the map.
    EXPECT_EQ(m.egg_next_check.size(), 4u);
    EXPECT_TRUE(m.is_ready());
    EXPECT_TRUE(sink.lines().empty()) << "the reset writes no line";
}

TEST_F(EggManagerTest, TheTimerIsReadFromTheCropOrAThresholdedCopy) {
    // Without a working renderer the crops would carry no text, and the cases that expect no
    // reading would pass for the wrong reason.
    ASSERT_TRUE(textrender::available());
    auto b = bot();
    const cv::Scalar dark(30, 20, 20), light(235, 235, 235), pale(200, 210, 200), black(10, 10, 10);
    struct Case {
        const char* why;
        cv::Mat crop;
        // Upper limit for a believable reading. 4500 s is 01:15:00, so 00:59:30, which is 59 x 60
        // + 30 = 3570 s, passes, while 02:00:00 at 7200 s is refused.
        int64_t max_seconds;
        std::optional<int64_t> seconds;
        const char* line;  // nullptr: no line
    } cases[] = {
        {"the raw crop at the first mode", timer_crop("05:00", dark, light), 4500, 300,
         "Successfully read timer '05:00' using preprocessed image #0 and OCR config '--psm 7' -> 300 seconds."},
        {"dark text on a pale plate", timer_crop("00:59:30", pale, black), 4500, 3570, nullptr},
        {"a timer at zero is no reading", timer_crop("00:00", dark, light), 4500, std::nullopt, nullptr},
        {"longer than the egg's cooldown: a misreading", timer_crop("02:00:00", dark, light), 4500, std::nullopt,
         nullptr},
        {"without a limit the same text reads", timer_crop("02:00:00", dark, light),
         std::numeric_limits<int64_t>::max(), 7200, nullptr},
        {"no text at all", cv::Mat(60, 220, CV_8UC3, dark), 4500, std::nullopt, nullptr},
        {"an empty crop", cv::Mat(), 4500, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        // The log is checked per case, so lines from the previous crop must not remain.
        sink.clear();
        EXPECT_EQ(b->eggs.parse_timer_from_image(c.crop, c.max_seconds), c.seconds) << c.why;
        if (c.line) {
            // Comparing the whole list also proves that the first attempt succeeded and that
            // nothing else was logged.
            EXPECT_EQ(sink.lines(), std::vector<std::string>{c.line}) << c.why;
        } else if (c.seconds) {
            // Which image copy and OCR mode succeeds is left open here. Only a single success line
            // is required.
            EXPECT_EQ(sink.count("Successfully read timer"), 1) << c.why;
        } else {
            EXPECT_TRUE(sink.lines().empty()) << c.why << "\n" << sink.dump();
        }
    }

    // A grey crop passes as it is.
    cv::Mat grey;
    cv::cvtColor(timer_crop("12:34", dark, light), grey, cv::COLOR_BGR2GRAY);
    // A single-channel image is accepted too: 12 x 60 + 34 = 754 s.
    EXPECT_EQ(b->eggs.parse_timer_from_image(grey, 4500), 754);
}

TEST_F(EggManagerTest, APageThatCannotBeReachedIsLeftAloneForLongerEachTime) {
    auto b = bot();  // no device: every look comes back empty
    EggManager& m = b->eggs;
    // Given a time of its own, far ahead, so that a back-off written to every egg without regard
    // to the finished flag would show.
    m.egg_finished["egg_gen_2"] = true;
    m.egg_next_check["egg_gen_2"] = kNow + 99999;

    // The wait doubles with each failed navigation in a row: 5, 10, then 20 minutes. The same
    // manager is kept through the loop because the count lives in it.
    for (double wait : {300.0, 600.0, 1200.0}) {
        sink.clear();
        ASSERT_TRUE(m.is_ready());
        m.process();
        // Read after process(), because the navigation uses up simulated time before it gives up.
        // The back-off counts from that end, not from the start of the attempt.
        const double now = clock->now();
        EXPECT_TRUE(sink.in_order({"One or more eggs might be ready. Checking Crazy Eggs...",
                                   "Navigating to Crazy Eggs page (State-Based)...",
                                   "Navigation to Crazy Eggs failed due to timeout.",
                                   "⚠️ Crazy Eggs page not reached. Trying again in " +
                                       std::to_string(static_cast<int>(wait / 60)) + " minutes."}))
            << sink.dump();
        for (const char* egg : {"egg_gen_1", "egg_gen_3", "egg_gen_4"}) EXPECT_EQ(m.egg_next_check.at(egg), now + wait);
        EXPECT_EQ(m.egg_next_check.at("egg_gen_2"), kNow + 99999) << "a finished egg keeps its time";
        EXPECT_FALSE(m.is_ready());
        EXPECT_FALSE(m.eggs_done_for_day);
        // Moves the clock exactly onto the due time, which already counts as due, so the ASSERT at
        // the top of the next round holds.
        clock->advance(wait);
    }
    // Clears the failure count and makes every egg due at the current time, so the stop below
    // meets a manager that is ready to navigate.
    m.reset_daily(clock->now());
    EXPECT_EQ(m.navigation_failures, 0);

    // A stop that ends the navigation is no failure of the page.
    const double due = clock->now();
    // Scheduled before process() is called, to fire 30 simulated seconds into the navigation. The
    // timeout line is still logged, but the failure count and the due times must stay as they
    // were.
    clock->at(clock->monotonic() + 30, [&] { b->request_stop(); });
    sink.clear();
    m.process();
    EXPECT_TRUE(sink.has("Navigation to Crazy Eggs failed due to timeout."));
    EXPECT_FALSE(sink.has("not reached")) << sink.dump();
    EXPECT_EQ(m.navigation_failures, 0);
    EXPECT_EQ(m.egg_next_check.at("egg_gen_1"), due);
}

TEST_F(EggManagerTest, TheBotsPlannedSleepEndsWhenTheEarliestUnfinishedEggFallsDue) {
    BotSettings s;
    s.enable_rallies = true;
    // Rallies, next due at kNow + 7200, lie behind the eggs, and the other two activities are
    // switched off. The earliest unfinished egg therefore decides when the sleep ends.
    s.rally_check_interval = 7200;
    s.enable_champion = s.enable_daily_activity = false;
    // Driven: the sleep blocks in its own thread, and simulated time moves on only as this test
    // steps it.
    auto b = make(s, /*driven=*/true, kNow);
    b->running = true;
    b->rallies.next_check = kNow + 7200;
    EggManager& m = b->eggs;
    m.egg_next_check = {{"egg_gen_1", kNow + 900}, {"egg_gen_2", kNow + 3615.5}, {"egg_gen_3", kNow + 4512},
                        {"egg_gen_4", kNow + 15030}};
    // At kNow + 900 this egg would be the earliest. Because it is finished, the wake-up moves to
    // egg_gen_2 at 3615.5 s.
    m.egg_finished["egg_gen_1"] = true;  // finished: its time does not count

    // Atomic because the sleeper thread sets it while the loop below polls it.
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        b->_sleep_until_next_due();
        done = true;
    });
    double woke = 0;
    while (!done) {
        // An empty result means no sleeper was stepped this time, and the loop simply tries again.
        // woke keeps the time of the last step, which is the end of the whole sleep.
        if (auto t = clock->step_sleeper(0.1)) woke = *t;
        // Every earlier wake-up is a chunk of the sleep with no egg due yet.
        if (clock->monotonic() < 3615.5) { EXPECT_FALSE(m.is_ready()) << clock->monotonic(); }
    }
    // Joined before the final checks, since the thread uses locals of this test by reference and a
    // std::thread destroyed while joinable ends the program.
    sleeper.join();
    EXPECT_DOUBLE_EQ(woke, 3615.5);
    EXPECT_DOUBLE_EQ(clock->now(), kNow + 3615.5);
    EXPECT_TRUE(m.is_ready());
    // The sleep is announced once with its full length, however many chunks it was split into.
    EXPECT_EQ(sink.lines(), std::vector<std::string>{
                                "Camping Alliance War... Sleeping precisely for 3615.5 seconds (0% CPU load)..."});
}

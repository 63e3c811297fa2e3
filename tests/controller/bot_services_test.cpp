// The look-and-wait services the managers share, on a bot without a device:
// every capture fails, so only the guards, the poll's pacing and its stop
// handling are observable here (the device tests use them on real screens).
#include "controller/bot.h"

#include "support/bot_harness.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

class BotServicesTest : public OfflineBotTest {
protected:
    std::unique_ptr<TalmyrBot> running_bot() {
        copy_generated_templates({"back_btn", "popup_ok_btn"}, folder.path() / "portrait");
        auto bot = make();  // free-running clock: every sleep moves time at once
        bot->running = true;
        return bot;
    }
};

}  // namespace

TEST_F(BotServicesTest, LookupsAnswerNothingForAnEmptyScreenOrAnUnloadedName) {
    auto bot = running_bot();
    cv::Mat button = cv::imread((generated_templates() / "back_btn.png").string());
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(30, 30, 30));
    button.copyTo(screen(cv::Rect(100, 200, button.cols, button.rows)));

    EXPECT_FALSE(bot->find_loaded(cv::Mat(), "back_btn", 0.8));  // the vision itself would throw
    EXPECT_FALSE(bot->find_loaded(screen, "not_in_the_store", 0.1));
    auto point = bot->find_loaded(screen, "back_btn", 0.8);
    ASSERT_TRUE(point);
    EXPECT_TRUE(cv::Rect(100, 200, button.cols, button.rows).contains(*point));
    auto match = bot->find_loaded_match(screen, "back_btn", 0.8);
    ASSERT_TRUE(match);
    EXPECT_GT(match->confidence, 0.99);
}

TEST_F(BotServicesTest, FallingSearchAnswersTheFirstThresholdThatMatches) {
    auto bot = running_bot();
    cv::Mat button = cv::imread((generated_templates() / "back_btn.png").string());
    cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(30, 30, 30));
    // A faded copy scores well below 1, so the high thresholds miss it.
    cv::Mat faded;
    button.convertTo(faded, -1, 0.5, 60);
    cv::Mat noise(faded.size(), faded.type());
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(40));
    faded += noise;
    faded.copyTo(screen(cv::Rect(300, 500, faded.cols, faded.rows)));
    double best = bot->vision.find_template(screen, "back_btn", 0.0).confidence;
    ASSERT_LT(best, 0.95);
    ASSERT_GT(best, 0.3);

    auto found = bot->find_falling(screen, "back_btn", {0.99, 0.95, best - 0.01, 0.1});
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->threshold, best - 0.01);
    EXPECT_DOUBLE_EQ(found->match.confidence, best);
    EXPECT_FALSE(bot->find_falling(screen, "back_btn", {0.99, 0.98}));
    EXPECT_FALSE(bot->find_falling(cv::Mat(), "back_btn", {0.1}));
}

TEST_F(BotServicesTest, APollTakesItsCapturesStepApartAndReturnsQuietlyOnAStop) {
    auto bot = running_bot();
    int looks = 0;
    double start = clock->monotonic();
    auto result = bot->poll_until([&](const cv::Mat&) { return ++looks > 0; }, 4, 0.3);
    // No device: every capture is empty, which never counts as seen.
    EXPECT_FALSE(result.seen);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(looks, 0);
    EXPECT_TRUE(result.screen.empty());
    // Four sleeps of 0.3 s, each ending on the first 0.02 s step past its length.
    EXPECT_GE(clock->monotonic() - start, 4 * 0.3 - 1e-9);
    EXPECT_LT(clock->monotonic() - start, 4 * (0.3 + 0.02) + 1e-9);
    EXPECT_FALSE(bot->wait_until("back_btn", 0.8, 2, 0.5));

    bot->running = false;
    double before = clock->monotonic();
    auto stopped = bot->poll_until([](const cv::Mat&) { return true; }, 10, 1.0);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.seen);
    EXPECT_EQ(clock->monotonic(), before);
}

TEST_F(BotServicesTest, ChorePredicatesFollowTheSchedulesAndSwitches) {
    struct Case {
        const char* why;
        std::function<void(BotSettings&)> settings;
        bool timed;
        bool enabled;
    } cases[] = {
        {"everything off", [](BotSettings& s) { s.enable_eggs = s.enable_champion = false; s.bubble_mode = "None"; },
         false, false},
        {"daily activity counts only where switches are read",
         [](BotSettings& s) {
             s.enable_eggs = s.enable_champion = false;
             s.bubble_mode = "None";
             s.enable_daily_activity = true;
         },
         false, true},
        {"a bubble mode makes the renewal due at once",
         [](BotSettings& s) { s.enable_eggs = s.enable_champion = false; s.bubble_mode = "Always"; }, true, true},
        {"eggs due from the start",
         [](BotSettings& s) { s.enable_eggs = true; s.enable_champion = false; s.bubble_mode = "None"; }, true, true},
    };
    for (const auto& c : cases) {
        BotSettings s;
        c.settings(s);
        auto bot = make(s);
        EXPECT_EQ(bot->timed_chore_ready(), c.timed) << c.why;
        EXPECT_EQ(bot->enabled_chore_ready(), c.enabled) << c.why;
    }
}

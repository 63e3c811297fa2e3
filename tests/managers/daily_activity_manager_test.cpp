// The daily activities on the simulated game of support/daily_world.h: the
// panel and its Activities tab, the task rows found by OCR and by template,
// the donation tapped until the game shows it complete, the shrine's offer,
// the retries, the rally check in the middle of the work, and the day's end.
#include "managers/daily_activity_manager.h"

#include "support/daily_world.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace talmyr;
using namespace talmyr::testing;
using namespace talmyr::testing_daily;

namespace {

class DailyActivity : public DeviceBotTest {
protected:
    void SetUp() override {
        DeviceBotTest::SetUp();
        templates(daily_world_templates());
    }
    void TearDown() override {
        if (HasFailure() || std::getenv("DAILY_LOG")) std::cout << sink.dump();
        DeviceBotTest::TearDown();
    }

    // Both tasks on, the other chores off; no War tab shortcut in this city,
    // so a rally check shows as its "shortcut missing" line.
    static BotSettings settings() {
        BotSettings s;
        s.enable_eggs = false;
        s.enable_champion = false;
        s.enable_daily_activity = true;
        s.shrine_tribute = true;
        s.alliance_donation = true;
        return s;
    }
    // A screenshot for a call that is handed one: on a loaded machine a
    // capture can miss the device link's deadline, so an empty one is taken
    // again; one that stays empty fails the test with the link's reason.
    cv::Mat capture(TalmyrBot& bot) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            cv::Mat shot = bot.adb.get_screenshot();
            if (!shot.empty()) return shot;
        }
        ADD_FAILURE() << "no screenshot in 3 captures:\n" << sink.dump();
        return {};
    }
    std::unique_ptr<TalmyrBot> bot_for(DailyWorldOptions o = {}, BotSettings s = settings()) {
        load(build_daily_world(o));
        auto bot = make_bot(s);
        bot->next_game_reset = clock->now() + 20 * 3600;
        return bot;
    }
};

}  // namespace

TEST_F(DailyActivity, APassDoesBothTasksAnnouncesTheRestAndClosesTheDay) {
    BotSettings s = settings();
    s.claim_daily_quests = true;
    s.patrol_keep = true;
    auto bot = bot_for({}, s);
    bot->daily_activity.process();

    expect_in_order({
        "Checking Daily Activity task...",
        "▶️ [Daily Activity] Starting daily active tasks routine...",
        "[Daily Activity] Shrine Tribute is enabled. Starting high-priority automation...",
        "🤖 [Shrine] Starting Shrine Tribute attempt 1/3...",
        "[Shrine] Clicking 'daily_activity' button candidate in City view...",
        "✅ Verified: Seeing 'verify_activity_page' template (confidence: ",
        "[Activity Tab] Verifying active activities tab to avoid false positives...",
        "🎯 Activities Tab 'activities_tab' matched with highest confidence ",
        "✅ 'activity_verification' verified after click (conf: ",
        "✅ [OCR] Successfully located 'shrine_tab' row using text detection at ",
        "👉 Found 'go_btn' below and aligned with 'shrine_tab' at ",
        "[Shrine] Clicking the aligned 'go_btn' at ",
        "✅ Verified: 'europe_shrine_world_map_img' is visible (confidence: ",
        "✅ Clicked 'open_shrine_btn'. Opened Shrine.",
        "✅ 'regular_offer_btn' successfully activated plus_btn.",
        "✅ Clicked plus_btn (4/4)...",
        "✅ Completed first activity of shrine.",
        "[Shrine] Clicking 'back_btn' to leave Shrine...",
        "✅ Verified: Back in Castle View.",
        "[Shrine] Running scheduled priority check of active rallies...",
        "No rallies active (Shortcut missing).",
        "✅ [Shrine] Shrine Tribute attempt 1 succeeded!",
        "✅ [Daily Activity] Shrine Tribute prioritised task finished successfully.",
        "🤖 [Donation] Starting Alliance Donation attempt 1/3...",
        "[Donation] Scrolling down up to 11 times to locate 'donate_tab'...",
        "[Donation] Swipe up (Scroll down) #1/11...",
        "✅ [OCR] Successfully located 'donate_tab' row using text detection at ",
        "[Donation] Commencing click loop (up to 13 times)...",
        "[Donation] Performing click 3/13 on 'complete_donate_tab'...",
        "✅ Detected 'donation_with_gem' template on screenshot (conf: ",
        "[Donation] Clicking back button to exit Donation panel...",
        "[Donation] Running scheduled priority check of active rallies...",
        "✅ [Donation] Alliance Donation attempt 1 succeeded!",
        "[Daily Activity] Navigating to Daily Activity panel for other tasks...",
        "✅ Entered Daily activity panel for other sub-tasks.",
        "[Daily Activity] Executing remaining automated daily tasks: Auto Claim Daily Quests, Auto Patrol Keep",
        "[Daily Activity] Running mock automation sequence for: Auto Claim Daily Quests...",
        "[Daily Activity] Running mock automation sequence for: Auto Patrol Keep...",
        "[Daily Activity] Other tasks sequence done. Returning to City View...",
        "✅ [Daily Activity] Daily Activity module successfully processed for today!",
    });
    EXPECT_EQ(sink.count("[Donation] Performing click "), 3);
    EXPECT_EQ(sink.count("Performing click 4/13"), 0);
    EXPECT_EQ(emu->var("shrine_done"), "yes");
    EXPECT_EQ(emu->var("donated"), "done");
    EXPECT_EQ(emu->current_screen(), "city");
    // The day is closed until the next reset; nothing runs before it.
    EXPECT_TRUE(bot->daily_activity.daily_activity_done_for_day);
    EXPECT_EQ(bot->daily_activity.daily_activity_next_check, bot->next_game_reset.load());
    EXPECT_FALSE(bot->daily_activity.is_ready());
    sink.clear();
    emu->clear_commands();
    bot->daily_activity.process();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(commands_with("input").empty());
    // The reset opens the day again; the rows now show both tasks complete.
    bot->daily_activity.reset_daily(clock->now() - 1);
    EXPECT_TRUE(bot->daily_activity.is_ready());
    bot->daily_activity.process();
    EXPECT_TRUE(sink.has("✅ [Shrine] Shrine Tribute is already complete! No action needed."));
    EXPECT_TRUE(sink.has("✅ [Donation] Alliance Donation is already complete! No action needed."));
    EXPECT_TRUE(bot->daily_activity.daily_activity_done_for_day);
}

TEST_F(DailyActivity, RowStatusesOnTheListByOcrAndByTemplate) {
    auto bot = bot_for({.donation_taps = 3, .vars = {{"tab", "act"}}});
    emu->go_to_screen("panel");
    struct Case {
        const char* why;
        nlohmann::json vars;
        std::string status;
    } cases[] = {
        {"a Go button below the row", {}, "go"},
        {"the tick below the row", {{"shrine_done", "yes"}}, "complete"},
        {"neither", {{"no_row_btn", "yes"}}, "no_btn_found"},
    };
    for (const auto& c : cases) {
        for (const char* v : {"shrine_done", "no_row_btn"}) emu->set_var(v, "");
        for (auto& [k, v] : c.vars.items()) emu->set_var(k, v.get<std::string>());
        sink.clear();
        auto status = bot->daily_activity._check_activity_status(capture(*bot), "shrine_tab");
        EXPECT_EQ(status.status, c.status) << c.why << "\n" << sink.dump();
        EXPECT_TRUE(sink.has("✅ [OCR] Successfully located 'shrine_tab' row")) << c.why;
        if (c.status == "go") {
            ASSERT_TRUE(status.go);
            EXPECT_GE(status.go->tap_y, kListTop + kShrineRowTop + kGoBelowRow);
        }
        if (c.status == "no_btn_found") { EXPECT_TRUE(status.row); }
    }
    // A label the OCR has no words for is found by its template.
    sink.clear();
    emu->set_var("no_row_btn", "");
    auto by_template = bot->daily_activity._check_activity_status(capture(*bot), "shrine_tab_by_image");
    EXPECT_EQ(by_template.status, "not_found");
    EXPECT_TRUE(sink.has("⚠️ Template 'shrine_tab_by_image' is not loaded/available in memory"));
    sink.clear();
    // The donation's row lies further down: not on this part of the list.
    auto donation = bot->daily_activity._check_activity_status(capture(*bot), "donate_tab");
    EXPECT_EQ(donation.status, "not_found");
    EXPECT_TRUE(sink.has("🔍 'donate_tab' template not found on screen (best match: "));
}

TEST_F(DailyActivity, TheActivitiesTabIsTappedOnlyOnAGoodMatch) {
    // The store's picture of the unselected tab as the game draws it, or
    // one that looks only faintly like it (an old picture, a changed skin).
    cv::Mat drawn = cv::imread((generated_templates() / "activities_tab.png").string());
    ASSERT_FALSE(drawn.empty());
    cv::Mat noise(drawn.size(), drawn.type());
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat faint;
    cv::addWeighted(drawn, 0.25, noise, 0.75, 0, faint);
    struct Case {
        const char* why;
        cv::Mat picture;
        bool tapped;
    } cases[] = {
        {"the tab as drawn: tapped and then seen selected", drawn, true},
        {"a faint likeness below 0.45: not tapped", faint, false},
    };
    for (const auto& c : cases) {
        load(build_daily_world({}));
        cv::imwrite((root.path() / "portrait" / "activities_tab.png").string(), c.picture);
        auto bot = make_bot(settings());
        emu->go_to_screen("panel");
        sink.clear();
        emu->clear_commands();
        EXPECT_EQ(bot->daily_activity._ensure_activity_tab_open(), c.tapped) << c.why << "\n" << sink.dump();
        EXPECT_EQ(emu->var("tab"), c.tapped ? "act" : "") << c.why;
        EXPECT_EQ(commands_with("input tap").size(), c.tapped ? 1u : 0u) << c.why;
        if (!c.tapped) {
            const std::string below = "❌ No Activities Tab template matched above 0.45 threshold (best was 'activities_tab' at 0.";
            const int at = sink.find(below);
            ASSERT_GE(at, 0) << c.why << "\n" << sink.dump();
            // A likeness the tab search still finds (0.1 and above), well above the noise.
            const double conf = std::stod(sink.lines()[at].substr(below.size() - 2));
            EXPECT_GE(conf, 0.2) << c.why;
            EXPECT_LT(conf, 0.45) << c.why;
            EXPECT_TRUE(sink.has("❌ Still could not verify activities tab selection.")) << c.why;
        }
    }
}

TEST_F(DailyActivity, ARowFoundByTemplateWhenTheOcrReadsNothing) {
    // A store whose row label has no text: the OCR finds none of its words.
    cv::Mat label(70, 300, CV_8UC3, cv::Scalar(30, 200, 240));
    cv::rectangle(label, {20, 10, 60, 50}, cv::Scalar(200, 20, 20), -1);
    cv::circle(label, {200, 35}, 25, cv::Scalar(20, 160, 20), -1);
    load(build_daily_world({}));
    cv::imwrite((root.path() / "portrait" / "shrine_tab.png").string(), label);
    auto bot = make_bot(settings());
    emu->set_var("tab", "act");
    emu->go_to_screen("panel");
    cv::Mat screen = bot->adb.get_screenshot();
    // The emulator still draws its own label; paint ours over it.
    label.copyTo(screen(cv::Rect(40, kListTop + kShrineRowTop, 300, 70)));
    auto status = bot->daily_activity._check_activity_status(screen, "shrine_tab");
    EXPECT_EQ(status.status, "go") << sink.dump();
    EXPECT_TRUE(sink.has("🎯 Located 'shrine_tab' template on screen at "));
    EXPECT_FALSE(sink.has("✅ [OCR] Successfully located"));
}

TEST_F(DailyActivity, ARowCountsAsMissingOnlyAfterElevenSwipesEachWay) {
    // A list without the donation's row (the alliance has none today).
    nlohmann::json world = build_daily_world({});
    auto& list = world["screens"]["panel"]["list"]["elements"];
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& e : list)
        if (e.value("template", "") != "donate_tab" && !e["when"].contains("donated_done")) kept.push_back(e);
    ASSERT_EQ(kept.size() + 3, list.size());
    list = kept;
    load(world);
    BotSettings s = settings();
    s.shrine_tribute = false;
    auto bot = make_bot(s);
    EXPECT_FALSE(bot->daily_activity.execute_alliance_donation_logic());
    EXPECT_EQ(sink.count("[Donation] Swipe up (Scroll down) #"), 11) << sink.dump();
    EXPECT_EQ(sink.count("[Donation] Swipe down (Scroll up) #"), 11);
    EXPECT_EQ(commands_with("input swipe").size(), 22u);
    EXPECT_TRUE(sink.starts_in_order({"[Donation] Scrolling down up to 11 times to locate 'donate_tab'...",
                               "[Donation] Swipe up (Scroll down) #11/11...",
                               "⚠️ 'donate_tab' not found scrolling down. Reversing: Scrolling up to 11 times",
                               "[Donation] Swipe down (Scroll up) #11/11...",
                               "❌ Failed to locate 'donate_tab' after scrolling down and up 11 times each."}));
    EXPECT_EQ(sink.count("Found 'go_btn'"), 0) << "nothing tapped on a list without the row";
}

TEST_F(DailyActivity, ADonationIsDoneOnlyWhenTheGameShowsIt) {
    BotSettings s = settings();
    s.shrine_tribute = false;
    auto bot = bot_for({.donation_taps = 3, .vars = {{"donate_stuck", "yes"}}}, s);
    EXPECT_FALSE(bot->daily_activity.run_alliance_donation_automation_with_retries());
    // One round of taps: the retries do not tap the button again.
    EXPECT_EQ(sink.count("[Donation] Performing click 13/13 on 'complete_donate_tab'..."), 1);
    EXPECT_EQ(sink.count("⚠️ [Donation] The game does not show the donation complete"), 1);
    EXPECT_EQ(sink.count("Assuming success"), 0);
    EXPECT_EQ(sink.count("🤖 [Donation] Starting Alliance Donation attempt "), 1);
    EXPECT_TRUE(sink.has("⚠️ [Donation] The donate button was tapped but the game did not show the donation "
                         "complete. No more donation taps in this pass."));
    EXPECT_FALSE(sink.has("succeeded!"));
    // The attempt still left the panel for the city.
    EXPECT_EQ(emu->current_screen(), "city");
}

TEST_F(DailyActivity, AFailingTaskIsTriedThreeTimesTheDayLooksAgainLaterAndIsThenGivenUp) {
    auto bot = bot_for({.donation_taps = 2, .vars = {{"no_shrine", "yes"}}});
    bot->daily_activity.process();
    EXPECT_EQ(sink.count("🤖 [Shrine] Starting Shrine Tribute attempt "), 3);
    EXPECT_EQ(sink.count("❌ Failed to verify seeing any culture-specific shrine world map template after clicking "
                         "go_btn."),
              3);
    EXPECT_EQ(sink.count("⚠️ [Shrine] Attempt 3 failed or got stuck. Forcing return to castle view and retrying..."), 1);
    expect_in_order({"❌ [Daily Activity] Shrine Tribute prioritised task failed all retries. Continuing on to "
                     "remaining tasks...",
                     "✅ [Donation] Alliance Donation attempt 1 succeeded!",
                     "⚠️ [Daily Activity] Some daily tasks failed all their attempts. Checking again in 300 seconds "
                     "(pass 1/3)."});
    EXPECT_FALSE(sink.has("successfully processed for today"));
    EXPECT_FALSE(bot->daily_activity.daily_activity_done_for_day);
    EXPECT_EQ(bot->daily_activity.daily_activity_next_check, clock->now() + 300);
    EXPECT_FALSE(bot->daily_activity.is_ready());
    // Two more passes, each when due; the third gives the day up.
    for (int pass = 2; pass <= 3; ++pass) {
        clock->advance(301);
        ASSERT_TRUE(bot->daily_activity.is_ready()) << pass;
        bot->daily_activity.process();
    }
    EXPECT_TRUE(sink.has("(pass 2/3)."));
    EXPECT_TRUE(sink.has("❌ [Daily Activity] Daily tasks still failed after 3 passes today. Trying again after the "
                         "next daily reset."));
    EXPECT_TRUE(bot->daily_activity.daily_activity_done_for_day);
    EXPECT_EQ(bot->daily_activity.daily_activity_next_check, bot->next_game_reset.load());
    // The donation, done on the first pass, was found complete afterwards.
    EXPECT_EQ(sink.count("✅ [Donation] Alliance Donation is already complete! No action needed."), 2);
}

TEST_F(DailyActivity, TheGemOfferWhenThereIsNoRegularOne) {
    BotSettings s = settings();
    s.alliance_donation = false;
    auto bot = bot_for({.donation_taps = 2, .vars = {{"no_regular", "yes"}}}, s);
    EXPECT_TRUE(bot->daily_activity.execute_shrine_tribute_logic());
    expect_in_order({"[Shrine] Clicking 'regular_offer_btn'...",
                     "[Shrine] Gracefully attempting 'gem_offer_btn' as regular offer is unavailable or not responsive...",
                     "✅ 'gem_offer_btn' successfully clicked.", "✅ Clicked plus_btn (4/4)...",
                     "✅ Completed first activity of shrine."});
    EXPECT_FALSE(sink.has("'regular_offer_btn' clicked but"));
    EXPECT_EQ(emu->var("shrine_done"), "yes");
}

TEST_F(DailyActivity, AStopEndsTheTaskAtOnceWithoutAnErrorOrRetryLine) {
    auto bot = bot_for();
    on_line = [&](const std::string& line) {
        if (line.find("Clicking 'daily_activity' button candidate") != std::string::npos) bot->running = false;
    };
    EXPECT_THROW(bot->daily_activity.process(), BotStoppedException);
    on_line = nullptr;
    EXPECT_FALSE(sink.has("🚨 [Shrine] Error during attempt"));
    EXPECT_FALSE(sink.has("failed or got stuck"));
    EXPECT_EQ(sink.count("🤖 [Shrine] Starting Shrine Tribute attempt "), 1);
    EXPECT_FALSE(bot->daily_activity.daily_activity_done_for_day);
}

TEST_F(DailyActivity, WithTheSwitchOffNothingHappens) {
    BotSettings s = settings();
    s.enable_daily_activity = false;
    auto bot = bot_for({}, s);
    EXPECT_FALSE(bot->daily_activity.is_ready());
    bot->daily_activity.process();
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(commands_with("input").empty());
}

TEST_F(DailyActivity, DueOnlyAfterTheCheckTimeAndWithoutTasksOnlyTwoLines) {
    BotSettings s = settings();
    s.shrine_tribute = false;
    s.alliance_donation = false;
    auto bot = bot_for({}, s);
    bot->daily_activity.daily_activity_next_check = clock->now();
    EXPECT_FALSE(bot->daily_activity.is_ready());  // strictly after
    clock->advance(0.5);
    EXPECT_TRUE(bot->daily_activity.is_ready());
    bot->daily_activity.process();
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                "Checking Daily Activity task...",
                                "▶️ [Daily Activity] Starting daily active tasks routine...",
                                "✅ [Daily Activity] Daily Activity module successfully processed for today!"}));
    EXPECT_TRUE(commands_with("input").empty());
}

TEST_F(DailyActivity, TheGoFallbackTapsTheRowsOwnButtonBelowItNeverThePreviousRowsAbove) {
    // The donation's Go button lies just past the relaxed window below its
    // label; the previous row's Go button ends a few pixels above the label,
    // nearer to it.
    BotSettings s = settings();
    s.shrine_tribute = false;
    auto bot = bot_for({.donation_taps = 2, .donate_go_below = 170, .go_above_donation = true}, s);
    EXPECT_TRUE(bot->daily_activity.execute_alliance_donation_logic());
    expect_in_order({"⚠️ 'donate_tab' was found but button search yielded nothing vertical. Trying a general "
                     "click_if_found on 'go_btn' as a final fallback...",
                     "Found 'go_btn', clicking at ", "[Donation] Commencing click loop (up to 13 times)...",
                     "✅ Detected 'donation_with_gem' template on screenshot"});
    EXPECT_EQ(emu->var("donated"), "done") << "the donation's own panel opened";
}

TEST_F(DailyActivity, ADonationTheGameNeverShowsDoneGetsOneRoundOfTapsAPassWhileItIsOffered) {
    BotSettings s = settings();
    s.shrine_tribute = false;
    auto bot = bot_for({.donation_taps = 3, .vars = {{"donate_stuck", "yes"}}}, s);
    const std::string donate_tap = "Found 'complete_donate_tab', clicking at";
    const std::string attempt = "🤖 [Donation] Starting Alliance Donation attempt ";

    // The first pass: thirteen taps and no retry of them; the day stays open.
    bot->daily_activity.process();
    EXPECT_EQ(sink.count(donate_tap), 13);
    EXPECT_EQ(sink.count(attempt), 1);
    EXPECT_FALSE(bot->daily_activity.daily_activity_done_for_day);

    // The panel still offers its donate button: the next pass taps once more.
    sink.clear();
    clock->advance(301);
    ASSERT_TRUE(bot->daily_activity.is_ready());
    bot->daily_activity.process();
    EXPECT_EQ(sink.count(donate_tap), 13);
    EXPECT_EQ(sink.count(attempt), 1);

    // The game no longer offers a donation (neither its button nor the done
    // state shows): the day's last pass makes no donate tap.
    emu->set_var("donated", "spent");
    sink.clear();
    clock->advance(301);
    bot->daily_activity.process();
    EXPECT_EQ(sink.count(donate_tap), 0);
    EXPECT_GE(sink.count("⚠️ 'complete_donate_tab' not found on this screen frame."), 1);
    EXPECT_TRUE(bot->daily_activity.daily_activity_done_for_day) << "given up until the reset after three passes";
}

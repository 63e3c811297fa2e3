// The bot without a device: construction, stop-aware waits, the stop request,
// the game day, the auto-off's host calls and the pure helpers.
#include "controller/bot.h"

#include "support/bot_harness.h"
#include "core/pacific_time.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <set>
#include <thread>
#include <tuple>

using namespace talmyr;
using namespace talmyr::testing;

namespace {

using OfflineBot = OfflineBotTest;

// A screen a little larger than the generated template `name` that shows it
// with noise mixed in, weighted so that its best match on `vision` scores
// `score` give or take 0.01.
cv::Mat screen_matching_at(Vision& vision, const std::string& name, double score) {
    cv::Mat templ = cv::imread((generated_templates() / (name + ".png")).string());
    // The mixing is done in floating point so that negative noise and sums above 255 survive until
    // the conversion back to 8 bits, which clamps them.
    cv::Mat base, noise(templ.size(), CV_32FC3);
    templ.convertTo(base, CV_32FC3);
    // The fixed seed gives the same noise on each call, so a given template and score lead to the
    // same screen on each run.
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, 64.0);
    cv::Mat screen(templ.rows + 20, templ.cols + 20, CV_8UC3, cv::Scalar(0, 0, 0));
    // Bisection: the first weight tried is 8. If the match still scores above the target, the
    // noise is too weak and 12 comes next; otherwise 4 does.
    double lo = 0.0, hi = 16.0;  // the noise weight; the score falls as it grows
    for (int step = 0; step < 40; ++step) {
        const double weight = (lo + hi) / 2;
        cv::Mat mixed = base + weight * noise;
        // The rectangle is a view into the screen, so the picture lands there with a black margin
        // of 10 pixels on each side. Its size and type must equal the converted picture's, or
        // OpenCV would allocate a new buffer and leave the screen black.
        mixed.convertTo(screen(cv::Rect(10, 10, templ.cols, templ.rows)), CV_8UC3);
        // The threshold of 0.0 keeps weak matches from being turned away, since the search needs
        // their confidence too.
        const double got = vision.find_template(screen, name, 0.0).confidence;
        if (std::fabs(got - score) < 0.01) break;
        (got > score ? lo : hi) = weight;
    }
    // If no weight came close enough in 40 steps, this is the last one tried, so a caller should
    // check the score it got.
    return screen;
}

}  // namespace

TEST_F(OfflineBot, BuiltWithNoSettingsHoldsEveryDefault) {
    // The last argument is the time on the fake clock, which shows up again below as the start
    // time and as the eggs' first due time.
    auto bot = make({}, false, 1234.5);
    const BotSettings defaults;
    // The JSON form leaves the log callback out, so the callback a bot logs through does not
    // disturb this comparison.
    EXPECT_EQ(bot_settings_to_json(*bot), bot_settings_to_json(defaults));
    EXPECT_EQ(bot->adb.serial, "127.0.0.1:5555");
    EXPECT_EQ(bot->adb.orientation, "portrait");
    EXPECT_EQ(bot->adb.adb_path, "");
    EXPECT_EQ(bot->templates_folder, "portrait");
    EXPECT_EQ(bot->event_monsters,
              (std::vector<std::string>{"cerberus", "viking", "ymir", "sphinx", "knight_bayard", "warlord", "golem",
                                        "witch", "hydra", "lava_turtle", "garuda", "pan"}));
    EXPECT_FALSE(bot->running);
    EXPECT_EQ(bot->stats.rallies, 0);
    EXPECT_EQ(bot->stats.stamina, 0);
    EXPECT_EQ(bot->stats.bubbles, 0);
    EXPECT_EQ(bot->stats.start_time, 1234.5);
    // Zero means that no reset has been computed yet; the first daily check fills it in without
    // resetting anything.
    EXPECT_EQ(bot->next_game_reset, 0.0);
    EXPECT_EQ(bot->lost_counter, 0);
    EXPECT_FALSE(bot->map_search_intermission_logged);
    EXPECT_EQ(bot->current_sequence_stage, "check_truce_bubble");
    // The managers' first schedules.
    EXPECT_EQ(bot->rallies.next_check, 0.0);
    EXPECT_TRUE(bot->rallies.preset_cooldowns.empty());
    EXPECT_FALSE(bot->rallies.forcing_auto_selection);
    EXPECT_FALSE(bot->rallies.war_filter_checked);
    EXPECT_EQ(bot->bubbles.next_bubble_renewal, 0.0);
    EXPECT_EQ(bot->bubbles.last_bubble_check, 0.0);
    EXPECT_EQ(bot->map_search.next_search_time, 0.0);
    EXPECT_FALSE(bot->daily_activity.daily_activity_done_for_day);
    EXPECT_EQ(bot->daily_activity.daily_activity_next_check, 0.0);
    ASSERT_EQ(bot->eggs.egg_next_check.size(), 4u);
    for (const auto& egg : EggManager::egg_names()) {
        // Eggs are due from the moment the bot is built, unlike the other schedules here, which
        // start at zero.
        EXPECT_EQ(bot->eggs.egg_next_check.at(egg), 1234.5) << egg;
        EXPECT_FALSE(bot->eggs.egg_finished.at(egg)) << egg;
    }
    EXPECT_FALSE(bot->eggs.eggs_done_for_day);
    EXPECT_FALSE(bot->eggs.golden_hammer_used);
    EXPECT_FALSE(bot->champion.champion_done_for_day);
    EXPECT_EQ(bot->champion.champion_greets_done, 0);
    EXPECT_EQ(bot->champion.champion_empowers_done, 0);
    EXPECT_EQ(bot->champion.champion_next_check, 0.0);
    // Each bot has maps of its own.
    auto other = make();
    bot->monster_filters["ymir"] = true;
    EXPECT_TRUE(other->monster_filters.empty());
}

TEST_F(OfflineBot, OrientationOtherThanTheTwoFoldersFallsBackToPortrait) {
    // The match is exact and case-sensitive, so "Landscape" falls back as well. A value such as
    // "../../etc" must not become part of the path, or templates would be read from outside their
    // folder.
    struct Case { const char* orientation; const char* folder; bool warned; } cases[] = {
        {"portrait", "portrait", false}, {"landscape", "landscape", false},
        {"Landscape", "portrait", true}, {"../../etc", "portrait", true}, {"", "portrait", true},
    };
    for (const auto& c : cases) {
        BotSettings s;
        s.orientation = c.orientation;
        // Declared before the bot, so it is destroyed after it and the callback has a sink for as
        // long as the bot lives.
        LogSink local;
        s.log_callback = local.callback();
        TalmyrBot bot(s, test_services(std::make_shared<FakeClock>(), host, folder.path()));
        EXPECT_EQ(bot.templates_folder, c.folder) << c.orientation;
        EXPECT_EQ(bot.orientation, c.orientation);  // the setting itself is kept
        EXPECT_EQ(bot.adb.orientation, c.orientation);
        EXPECT_EQ(local.has("Unknown orientation"), c.warned) << c.orientation;
        EXPECT_NE(bot.vision.templates_dir.find(c.folder), std::string::npos) << bot.vision.templates_dir;
    }
}

// Each start builds its bot, and each bot names in its log every template
// file that cannot be used, with the reason; ".PNG" files are templates
// too. libpng prints nothing of its own meanwhile.
TEST_F(OfflineBot, TemplateFilesThatCannotBeUsedAreNamedInItsLogAtEachStart) {
    // One sound file and one sound ".PNG" file stand beside three bad ones, which gives the
    // summary its 2 loaded and 3 unusable.
    const std::filesystem::path dir = folder.path() / "portrait";
    copy_generated_templates({"empty_general_slot"}, dir);
    // Half of a PNG still begins with a valid signature, so the fault shows only when the picture
    // data runs out.
    auto half_of = [](const std::string& name) {
        const std::string bytes = read_file(generated_templates() / (name + ".png"));
        return bytes.substr(0, bytes.size() / 2);
    };
    folder.write("portrait/join_btn.png", half_of("join_btn"));
    // The file is named .png but starts with a GIF signature: the reason in the log comes from the
    // content, not from the extension.
    folder.write("portrait/back_btn.png", "GIF89a\x02\x00\x02\x00\x80\x00\x00");
    std::filesystem::copy_file(generated_templates() / "city_view_to_world_map_btn.png", dir / "city_view_to_world_map_btn.PNG");
    folder.write("portrait/world_map_to_city_view_btn.PNG", half_of("world_map_to_city_view_btn"));

    // The second round builds a new bot over the same files and must get the full report again, so
    // nothing may remember that it was already told.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        LogSink log;
        BotSettings s;
        s.log_callback = log.callback();
        ::testing::internal::CaptureStderr();
        TalmyrBot bot(s, test_services(std::make_shared<FakeClock>(), host, folder.path()));
        // The capture spans only the construction, which is when the template files are read and
        // libpng could print.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("libpng"), std::string::npos) << err;
        // The template's name is the file name without its extension, whichever case the extension
        // is in.
        EXPECT_TRUE(bot.vision.templates.contains("city_view_to_world_map_btn"));
        const std::string in = " in " + bot.vision.templates_dir + " cannot be used: it cannot be read as a PNG picture (";
        EXPECT_TRUE(log.in_order({
            "⚠️ Template 'back_btn.png'" + in + "it is a GIF picture).",
            "⚠️ Template 'join_btn.png'" + in + "the file ends before the picture does).",
            "⚠️ Template 'world_map_to_city_view_btn.PNG'" + in + "the file ends before the picture does).",
            "⚠️ 2 templates loaded from " + bot.vision.templates_dir +
                "; 3 could not be used: back_btn.png, join_btn.png, world_map_to_city_view_btn.PNG.",
        })) << log.dump();
        EXPECT_EQ(log.count("join_btn.png"), 2) << log.dump();  // its line and the summary
    }
}

// A set cut by hand names, at the start, the files it lacks; a search for
// one of them says once which file is missing where. The landscape set may
// leave the monster portraits to the portrait set.
TEST_F(OfflineBot, TheStartNamesEveryTemplateWithoutAFileAndASearchSaysWhichFileOnce) {
    namespace fs = std::filesystem;
    const fs::path whole_portrait = generated_templates(), whole_landscape = whole_portrait.parent_path() / "landscape";
    // The generated portrait set less `portrait_left_out` and, for a
    // landscape bot, the generated landscape set (which has no monster
    // portraits) less `left_out`; a portrait bot's set lacks `left_out`.
    auto cut = [&](const std::string& orientation, const std::set<std::string>& left_out,
                   const std::set<std::string>& portrait_left_out) {
        // Files are compared by stem, so the left-out sets hold template names without ".png".
        auto copy = [&](const fs::path& from, const std::string& to, const std::set<std::string>& out) {
            fs::create_directories(folder.path() / to);
            for (const auto& entry : fs::directory_iterator(from))
                if (!out.count(entry.path().stem().string()))
                    fs::copy_file(entry.path(), folder.path() / to / entry.path().filename());
        };
        // Each case starts from an empty folder; otherwise a file left by an earlier case could
        // hide one that this case wants missing.
        fs::remove_all(folder.path());
        if (orientation == "portrait") return copy(whole_portrait, "portrait", left_out);
        copy(whole_portrait, "portrait", portrait_left_out);
        copy(whole_landscape, "landscape", left_out);
    };
    struct Case {
        const char* why;
        std::string orientation;
        std::set<std::string> left_out, portrait_left_out;
        std::string empty_file;            // written as a 0-byte file, when given
        std::string start_line;            // <dir>: the bot's templates folder, <port>: the portrait one
        std::string asked;                 // a search for this name
        std::string told;                  // says this, once
    } cases[] = {
        {"the War tab's header left out of a whole set", "portrait", {"alliance_war_header"}, {}, "",
         "⚠️ 1 template the bot looks for has no file in <dir>, and a job switched on needs it: "
         "alliance_war_header.png.",
         "alliance_war_header",
         "⚠️ Template 'alliance_war_header' is looked for but cannot be found: there is no file "
         "alliance_war_header.png in <dir>."},
        {"a landscape set whose monster portraits the portrait set gives: none missing", "landscape", {}, {}, "", "",
         "", ""},
        {"a monster portrait neither set has", "landscape", {}, {"monster_ymir"}, "",
         "⚠️ 1 template the bot looks for has no file in <dir>, and a job switched on needs it: monster_ymir.png.",
         "monster_ymir",
         "⚠️ Template 'monster_ymir' is looked for but cannot be found: there is no file monster_ymir.png in <dir> "
         "or in <port>."},
        {"a file that cannot be used is named by the load, not as missing", "portrait", {}, {}, "join_btn", "",
         "join_btn",
         "⚠️ Template 'join_btn' is looked for but cannot be found: its file join_btn.png in <dir> cannot be used: "
         "it is empty (0 bytes)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        cut(c.orientation, c.left_out, c.portrait_left_out);
        // Written after the copying, so it replaces the sound file of that name with an empty one.
        if (!c.empty_file.empty()) folder.write(c.orientation + "/" + c.empty_file + ".png", "");
        BotSettings s;
        s.orientation = c.orientation;
        auto bot = make(s);
        const std::string dir = bot->vision.templates_dir;
        // The templates folder ends with the orientation's name, so cutting that many characters
        // and adding "portrait" gives the sibling folder: for "landscape" the last 9 characters
        // go.
        const std::string port = dir.substr(0, dir.size() - c.orientation.size()) + "portrait";
        // The paths are known only once the bot exists, so the expected lines carry marks that are
        // filled in here. A mark that does not occur in the text is skipped.
        auto place = [&](std::string text) {
            for (const auto& [mark, path] : {std::pair{std::string("<dir>"), dir}, std::pair{std::string("<port>"), port}})
                if (size_t at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), path);
            return text;
        };
        // Only these lines: the OCR set-up may log from its own thread meanwhile.
        const std::string start_mark = " the bot looks for ha", told_mark = "' is looked for but cannot be found: ";
        bot->tell_missing_templates();
        // A set with nothing missing must log no such line at all, so the count is checked in that
        // case too.
        EXPECT_EQ(sink.count(start_mark), c.start_line.empty() ? 0 : 1) << sink.dump();
        if (!c.start_line.empty()) EXPECT_TRUE(sink.in_order({place(c.start_line)})) << sink.dump();
        if (c.asked.empty()) continue;
        sink.clear();
        bot->running = true;
        // An even grey screen, 720 wide and 1280 high, gives the searches a picture to work on
        // that shows none of the templates.
        const cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(40, 40, 40));
        // Three passes with two searches each, plus the click below, make seven searches by three
        // different methods. They have to share one memory of what was already told, or the line
        // would appear more than once.
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_FALSE(bot->find_template(screen, c.asked).point);
            EXPECT_TRUE(bot->find_all_templates(screen, c.asked).empty());
        }
        EXPECT_FALSE(bot->click_if_found(c.asked, 0.8, 0.0, screen));
        EXPECT_EQ(sink.count(told_mark), 1) << "once, however often it is looked for\n" << sink.dump();
        EXPECT_TRUE(sink.in_order({place(c.told)})) << sink.dump();
    }
}

TEST_F(OfflineBot, LogGoesToTheCallbackUnchangedOrToStandardOutput) {
    auto bot = make();
    // The spaces at both ends and the emoji must arrive untouched: no trimming, prefix or newline
    // is added for a callback.
    bot->log("  exact text ✅ ");
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"  exact text ✅ "});
    bot->log_callback = nullptr;
    ::testing::internal::CaptureStdout();
    bot->log("to stdout");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout\n");
}

TEST_F(OfflineBot, WaitsLastTheirLengthAndThrowAtOnceWhenStopped) {
    auto bot = make();
    bot->running = true;
    // The length of human_sleep varies at random, so one call would prove little. For 2.0 seconds
    // the spread is 15 percent, 1.7 to 2.3, and the last poll step may add 0.05. bot_sleep has no
    // spread and may run over by one step of 0.02. The 1e-9 absorbs floating-point rounding.
    for (int i = 0; i < 200; ++i) {
        double t0 = clock->monotonic();
        bot->human_sleep(2.0);
        double took = clock->monotonic() - t0;
        EXPECT_GE(took, 1.7 - 1e-9);
        EXPECT_LE(took, 2.3 + 0.05 + 1e-9);
        t0 = clock->monotonic();
        bot->bot_sleep(0.3);
        took = clock->monotonic() - t0;
        EXPECT_GE(took, 0.3 - 1e-9);
        EXPECT_LE(took, 0.32 + 1e-9);
    }
    long calls = clock->sleep_calls();
    // With the bot running, a wait of zero returns without touching the clock.
    bot->human_sleep(0);
    bot->bot_sleep(0);
    EXPECT_EQ(clock->sleep_calls(), calls);

    bot->running = false;
    auto stopped = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const BotStoppedException& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    EXPECT_EQ(stopped([&] { bot->check_running(); }), "Bot stopped by user.");
    // Even a wait of zero looks at the stop first, so a loop made of empty waits can still be
    // ended.
    EXPECT_EQ(stopped([&] { bot->human_sleep(0); }), "Bot stopped by user.");
    EXPECT_EQ(stopped([&] { bot->bot_sleep(0); }), "Bot stopped by user.");
    EXPECT_EQ(stopped([&] { bot->human_sleep(5); }), "Bot stopped by user.");
    // The count has not moved since before the stop: even the 5-second wait threw before its first
    // sleep.
    EXPECT_EQ(clock->sleep_calls(), calls);
    // The stop exception is an ordinary error for catch-all handlers.
    EXPECT_THROW(bot->check_running(), std::exception);
}

TEST_F(OfflineBot, StopFromAnotherThreadEndsEachWaitWithinItsPollStep) {
    // The step is the poll interval of each kind of wait, and so the longest delay before a stop
    // is noticed.
    struct Case { bool human; double step; } cases[] = {{true, 0.05}, {false, 0.02}};
    for (const auto& c : cases) {
        // With a driven clock the worker's sleeps advance only when this thread steps them, which
        // makes the interleaving repeatable.
        auto bot = make({}, /*driven=*/true);
        bot->running = true;
        double ended_at = -1;
        std::string what;
        // Only this flag is read while the worker runs, so only it is atomic. The end time and the
        // message are read after join, which makes the worker's writes visible here.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                if (c.human) bot->human_sleep(100.0);
                else bot->bot_sleep(100.0);
            } catch (const BotStoppedException& e) {
                ended_at = clock->monotonic();
                what = e.what();
            }
            done = true;
        });
        // Step the worker's sleeps; this thread requests the stop at an odd
        // moment between two polls.
        double stop_at = -1;
        // 10.013 is a multiple of neither step. With polls counted from 0, the stop is noticed at
        // 10.05 by human_sleep and at 10.02 by bot_sleep.
        clock->at(10.013, [&] {
            bot->request_stop();
            stop_at = clock->monotonic();
        });
        while (!done) clock->step_sleeper(0.1);
        worker.join();
        ASSERT_GE(stop_at, 0);
        EXPECT_EQ(what, "Bot stopped by user.");
        // Strictly later: the request does not wake the sleeper, which finds the stop at its next
        // poll.
        EXPECT_GT(ended_at, stop_at);
        EXPECT_LE(ended_at - stop_at, c.step + 1e-9) << (c.human ? "human_sleep" : "bot_sleep");
        EXPECT_FALSE(bot->running);
    }
}

TEST_F(OfflineBot, StopRequestedBeforeStartIsHonouredWithoutConnecting) {
    auto bot = make();
    // The request comes before start, so start must not clear it while setting up. The single log
    // line shows that no connection was tried.
    bot->request_stop();
    bot->start();
    EXPECT_EQ(sink.lines(), std::vector<std::string>{"Bot stopped immediately."});
    EXPECT_FALSE(bot->running);
    EXPECT_TRUE(bot->stop_requested());
}

TEST_F(OfflineBot, DailyResetAcrossDaysAndTheMarchAndNovemberChanges) {
    // Pacific midnight is 08:00 UTC in winter and 07:00 UTC in summer. From 10 March 08:00 to 11
    // March 07:00 is therefore 23 hours, and from 3 November 07:00 to 4 November 08:00 is 25, so
    // adding a fixed 24 hours would miss both.
    struct Case {
        int64_t start;        // UTC moment of the first check
        int64_t first_reset;  // the next Pacific midnight then
        const char* first_line;
        int64_t later;        // a later check
        int64_t second_reset; // the reset computed then
        const char* second_line;
    } cases[] = {
        {utc_epoch(2024, 12, 19, 11, 12), utc_epoch(2024, 12, 20, 8), "20h 48m",
         utc_epoch(2024, 12, 20, 8), utc_epoch(2024, 12, 21, 8), "24h 0m"},
        {utc_epoch(2024, 7, 10, 6, 30), utc_epoch(2024, 7, 10, 7), "0h 30m",
         utc_epoch(2024, 7, 10, 9, 15), utc_epoch(2024, 7, 11, 7), "21h 45m"},  // resumed after a missed midnight
        {utc_epoch(2024, 3, 9, 20), utc_epoch(2024, 3, 10, 8), "12h 0m",
         utc_epoch(2024, 3, 10, 8), utc_epoch(2024, 3, 11, 7), "23h 0m"},       // the short day
        {utc_epoch(2024, 11, 2, 12), utc_epoch(2024, 11, 3, 7), "19h 0m",
         utc_epoch(2024, 11, 3, 7), utc_epoch(2024, 11, 4, 8), "25h 0m"},       // the long day
        {utc_epoch(2024, 10, 31, 8), utc_epoch(2024, 11, 1, 7), "23h 0m",
         utc_epoch(2024, 11, 1, 7), utc_epoch(2024, 11, 2, 7), "24h 0m"},       // one reset on 1 November
    };
    for (const auto& c : cases) {
        auto bot = make({}, false, double(c.start));
        // Everything is marked done beforehand, so that a reset, or its absence, can be seen on
        // each manager.
        bot->eggs.eggs_done_for_day = true;
        bot->champion.champion_done_for_day = true;
        bot->champion.champion_greets_done = 3;
        bot->daily_activity.daily_activity_done_for_day = true;
        bot->current_sequence_stage = "normal_loop";

        bot->check_daily_reset();  // the first check only computes
        EXPECT_EQ(bot->next_game_reset, double(c.first_reset)) << c.first_line;
        EXPECT_EQ(sink.lines(), std::vector<std::string>{std::string("Reset synced mathematically! Next reset in ") +
                                                         c.first_line + " (PT 00:00)."});
        EXPECT_TRUE(bot->eggs.eggs_done_for_day);
        EXPECT_EQ(bot->current_sequence_stage, "normal_loop");

        // One second early must change nothing: the reset fires once the clock reaches the stored
        // moment, not before.
        clock->set_now(double(c.first_reset) - 1);
        bot->check_daily_reset();  // a second before midnight: nothing
        EXPECT_EQ(sink.count("Game daily reset detected"), 0);

        // The later check need not fall on midnight. In the July row it comes at 09:15, 2 hours 15
        // minutes after the missed reset at 07:00.
        clock->set_now(double(c.later));
        sink.clear();
        bot->check_daily_reset();
        EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                    "Game daily reset detected (PT Midnight reached)! Resetting status...",
                                    std::string("Reset synced mathematically! Next reset in ") + c.second_line +
                                        " (PT 00:00)."}));
        EXPECT_EQ(bot->next_game_reset, double(c.second_reset)) << c.second_line;
        // Every per-day manager is due from the midnight just passed.
        EXPECT_FALSE(bot->eggs.eggs_done_for_day);
        // The due time is the midnight that passed, not the time of the check: 07:00 and not 09:15
        // in the July row.
        for (const auto& egg : EggManager::egg_names()) EXPECT_EQ(bot->eggs.egg_next_check.at(egg), double(c.first_reset));
        EXPECT_FALSE(bot->champion.champion_done_for_day);
        EXPECT_EQ(bot->champion.champion_greets_done, 0);
        EXPECT_EQ(bot->champion.champion_next_check, double(c.first_reset));
        EXPECT_FALSE(bot->daily_activity.daily_activity_done_for_day);
        EXPECT_EQ(bot->daily_activity.daily_activity_next_check, double(c.first_reset));
        EXPECT_EQ(bot->current_sequence_stage, "check_truce_bubble");

        sink.clear();
        // The clock has not moved, but the stored reset now lies in the future, so a repeated
        // check is silent.
        bot->check_daily_reset();  // exactly one reset per midnight
        EXPECT_TRUE(sink.lines().empty());
    }
}

TEST_F(OfflineBot, EverythingElseDoneTable) {
    // A job that is switched off counts as done. A bubble mode other than "None" counts as done
    // only while the renewal is at least 1800 seconds away: 1799 is too near, and an overdue
    // renewal at -5 is not done either.
    struct Case { bool eggs_on, eggs_done, champ_on, champ_done; const char* bubble; double renewal_in; bool done; } cases[] = {
        {false, false, false, false, "None", 0, true},
        {true, true, true, true, "None", 0, true},
        {true, false, false, false, "None", 0, false},
        {false, false, true, false, "None", 0, false},
        {false, false, false, false, "Always", 1799, false},
        {false, false, false, false, "Always", 1800, true},
        {false, false, false, false, "KE+SvS", -5, false},
    };
    for (const auto& c : cases) {
        BotSettings s;
        s.enable_eggs = c.eggs_on;
        s.enable_champion = c.champ_on;
        s.bubble_mode = c.bubble;
        auto bot = make(s);
        bot->eggs.eggs_done_for_day = c.eggs_done;
        bot->champion.champion_done_for_day = c.champ_done;
        // Set relative to the fake clock, so the distance to the renewal is exactly the table's
        // value.
        bot->bubbles.next_bubble_renewal = clock->now() + c.renewal_in;
        EXPECT_EQ(bot->is_everything_else_done(), c.done)
            << c.eggs_on << c.eggs_done << c.champ_on << c.champ_done << c.bubble << c.renewal_in;
    }
}

TEST_F(OfflineBot, AutoOffEndsTheEmulatorOfTheAccountsOwnPortOnly) {
    struct Case {
        const char* serial;
        std::vector<std::string> images;
        int port;
    } cases[] = {
        {"127.0.0.1:5555", {"HD-Player.exe"}, 5555},
        {"127.0.0.1:21503", {"MEmu.exe", "MEmuConsole.exe", "MEmuHeadless.exe"}, 21503},
        {"127.0.0.1:55550", {}, 0},   // holds "5555" but is another port
        {"127.0.0.1:215030", {}, 0},
        {"emulator-5555", {}, 0},
        {"127.0.0.1:62001", {}, 0},
    };
    for (const auto& c : cases) {
        // A fresh recorder for each case, put in place before the bot is built, so the ended
        // processes and exits belong to this case alone.
        host = std::make_shared<RecordingHostControl>();
        BotSettings s;
        s.adb_serial = c.serial;
        auto bot = make(s);
        bot->running = true;
        double slept_before = clock->slept_seconds();
        bot->shutdown_everything();
        EXPECT_FALSE(bot->running);
        EXPECT_TRUE(bot->stop_requested());
        // The whole port has to match, not a part of the text. A serial without a known port gets
        // neither the shutdown command nor the wait, only the closing line and the exit.
        std::vector<std::string> expected;
        std::vector<std::pair<std::string, int>> ended;
        if (!c.images.empty()) {
            // Not connected: the power-off command has no answer.
            expected = {"Attempting graceful shutdown via ADB...", "ADB shutdown response: Sent"};
            for (const auto& image : c.images) {
                expected.push_back("Force closing process: " + image);
                ended.push_back({image, c.port});
            }
            double waited = clock->slept_seconds() - slept_before;
            // The pause after the power-off command is 5 seconds give or take 15 percent: 4.25 to
            // 5.75.
            EXPECT_GE(waited, 4.25);
            EXPECT_LE(waited, 5.75);
        }
        expected.push_back("Auto-off complete. Closing bot...");
        EXPECT_EQ(sink.lines(), expected) << c.serial;
        EXPECT_EQ(host->ended(), ended) << c.serial;
        // Exactly one exit with status 0 is asked for, even when there was no emulator to end.
        EXPECT_EQ(host->exits(), std::vector<int>{0}) << c.serial;
    }
}

TEST_F(OfflineBot, AutoOffGoesOnAfterAFailedProcessEnd) {
    host->fail_for("MEmu.exe", "access denied");
    BotSettings s;
    s.adb_serial = "127.0.0.1:21503";
    auto bot = make(s);
    bot->shutdown_everything();
    // The failure line must directly follow the attempt it belongs to. The process that failed is
    // the first of three, so the lines checked next show that the others are still tried and that
    // the exit still happens.
    EXPECT_EQ(sink.find("Failed to kill MEmu.exe: access denied"), sink.find("Force closing process: MEmu.exe") + 1);
    EXPECT_TRUE(sink.has("Force closing process: MEmuHeadless.exe"));
    EXPECT_EQ(sink.lines().back(), "Auto-off complete. Closing bot...");
    EXPECT_EQ(host->exits(), std::vector<int>{0});
}

TEST(BotHelpers, SerialPortsAndCloseFamilyNames) {
    // A port is a whole number from 1 to 65535 after the last colon, which is why the bracketed
    // IPv6 form works. 0, 65536, nothing at all and "55a" give no port, nor does a serial without
    // a colon.
    struct Port { const char* serial; std::optional<int> port; } ports[] = {
        {"127.0.0.1:5555", 5555}, {"localhost:21503", 21503}, {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt}, {"127.0.0.1:", std::nullopt}, {"127.0.0.1:55a", std::nullopt},
        {"emulator-5554", std::nullopt}, {"[::1]:5555", 5555},
    };
    for (const auto& p : ports) EXPECT_EQ(serial_port(p.serial), p.port) << p.serial;

    // "close" counts in any letter case, but an ending of "_x" only in lower case, so "offer_x"
    // belongs and "offer_X" does not. "close_ad_back" stays out although it contains "close".
    struct Name { const char* name; bool member; } names[] = {
        {"close_btn", true}, {"ad_CLOSE", true}, {"popup_Close_2", true}, {"close_game_quit", true},
        {"ad_popup_1_btn", true}, {"offer_x", true}, {"close_ad_x2", true},
        {"close_ad_back", false}, {"x_offer", false}, {"offer_X", false}, {"ad_popup", false}, {"back_btn", false},
    };
    for (const auto& n : names) EXPECT_EQ(is_close_family_name(n.name), n.member) << n.name;

    // The game's name is looked for anywhere in the package name and in any letter case, so
    // variants with another prefix or suffix count too.
    EXPECT_TRUE(is_game_package("com.zorvindel.talmyr"));
    EXPECT_TRUE(is_game_package("com.other.TALMYR.beta"));
    EXPECT_FALSE(is_game_package("com.android.launcher3"));
}

TEST_F(OfflineBot, WithoutAScreenshotTheScreenOperationsAnswerNoSilently) {
    auto bot = make();
    bot->running = true;
    EXPECT_FALSE(bot->click_if_found("back_btn"));
    EXPECT_FALSE(bot->handle_quit_game_safeguard());
    EXPECT_FALSE(bot->check_and_close_popups());
    EXPECT_FALSE(bot->is_in_city());
    EXPECT_TRUE(sink.lines().empty()) << sink.dump();

    // Each poll of wait_for_and_click finds no screenshot and waits a second.
    double t0 = clock->monotonic();
    // Polls at 0, 1 and 2 seconds are each followed by a one-second pause, so the time-out is met
    // at exactly 3.0.
    EXPECT_FALSE(bot->wait_for_and_click("back_btn", 0.8, 3.0));
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"Waiting for 'back_btn'...", "Timed out waiting for 'back_btn'."}));
    EXPECT_DOUBLE_EQ(clock->monotonic() - t0, 3.0);

    // A time-out of zero or less: the two lines and no poll at all.
    for (double timeout : {0.0, -1.0}) {
        sink.clear();
        // An unchanged sleep count afterwards shows that the time-out is tested before the first
        // poll and not after it.
        long sleeps = clock->sleep_calls();
        EXPECT_FALSE(bot->wait_for_and_click("x_btn", 0.8, timeout));
        EXPECT_EQ(sink.lines(), (std::vector<std::string>{"Waiting for 'x_btn'...", "Timed out waiting for 'x_btn'."}));
        EXPECT_EQ(clock->sleep_calls(), sleeps);
    }

    // Seven tries without a screenshot take no time of their own before the
    // stuck recovery, which then idles its twenty minutes.
    sink.clear();
    bot->back_to_city();
    EXPECT_EQ(sink.lines().front(), "Ensuring we are in City View...");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The recovery line comes second, which shows that the tries before it log nothing.
    EXPECT_EQ(sink.lines()[1].rfind("🚨 [Recovery] Stuck", 0), 0u) << sink.dump();
}

TEST_F(OfflineBot, AStopDuringAPollPauseEndsWaitForAndClick) {
    auto bot = make();
    bot->running = true;
    TalmyrBot* raw = bot.get();
    // The pauses end at 1.0, 2.0 and 3.0, so a request at 2.5 falls inside the third one. The
    // 8-second time-out is far enough off that only the stop can end the wait.
    clock->at(clock->monotonic() + 2.5, [raw] { raw->request_stop(); });
    EXPECT_THROW(bot->wait_for_and_click("back_btn", 0.8, 8.0), BotStoppedException);
    // The pause itself is not cut short: the stop shows at the next poll.
    EXPECT_DOUBLE_EQ(clock->monotonic(), 3.0);
    EXPECT_FALSE(sink.has("Timed out"));
}

TEST_F(OfflineBot, HeaderTrackersKnowAScreenEachAtItsOwnThreshold) {
    // The files have to be in place before the bot is built, because it loads its templates then.
    // With just these two, no other header can make a screen known.
    copy_generated_templates({"alliance_war_header", "game_header"}, folder.path() / "portrait");
    auto bot = make();
    // Each score lies at least 0.05 from its template's threshold while the helper is accurate to
    // 0.01, so no case can slip to the other side. A score of 0.65 is known for one header and
    // unknown for the other, which no single shared threshold could satisfy.
    struct Case {
        const char* shown;
        double score;
        bool known;
    } cases[] = {
        {"alliance_war_header", 0.65, true},  // its threshold is 0.6
        {"alliance_war_header", 0.55, false},
        {"game_header", 0.65, false},         // its threshold is 0.8
        {"game_header", 0.85, true},
    };
    for (const auto& c : cases) {
        cv::Mat screen = screen_matching_at(bot->vision, c.shown, c.score);
        // Confirms that the helper reached its score; without this, a screen that missed the
        // target could pass or fail the next check for the wrong reason.
        ASSERT_NEAR(bot->vision.find_template(screen, c.shown, 0.0).confidence, c.score, 0.01) << c.shown;
        EXPECT_EQ(bot->_is_known_game_screen(screen), c.known) << c.shown << " at " << c.score;
    }
}

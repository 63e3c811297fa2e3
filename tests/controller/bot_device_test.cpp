// The bot against the simulated emulator, through the real adb server: the
// run entry, popup closing, the way back to City View, the game relaunch and
// the auto-off. Time runs on a fake clock, so long waits take no real time.
#include "controller/bot.h"

#include "core/py_format.h"
#include "support/device_bot_fixture.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <thread>

using namespace talmyr;
using namespace talmyr::testing;
using json = nlohmann::ordered_json;

namespace {

// Where templates go on the reference screen (720 x 1280): top-left corners
// that leave room for the largest of them.
struct Spot {
    int x, y;
};
// A screen that shows several templates gives each its own spot, so that no drawing covers
// another. The numbers are reference-screen pixels; the simulated device is 1080 x 1920, so a tap
// at reference x 20 goes out at device x 30.
constexpr Spot kTopLeft{20, 100}, kTopRight{560, 100}, kMiddle{180, 560}, kBottom{290, 1100};

// One entry of a screen's "elements" list. The name is a template's file name without ".png", as
// in tap_to, and the position is the drawing's top-left corner.
json element(const std::string& name, Spot at) { return {{"template", name}, {"x", at.x}, {"y", at.y}}; }

// A tap on template `name` drawn at `at` leads to `screen`.
json tap_to(const std::string& name, Spot at, const std::string& screen) {
    // The region takes its size from the template's own picture, so the tappable area is just what
    // element() draws at the same spot. An unreadable picture gives an empty image and so a region
    // of 0 by 0, not an error here.
    cv::Mat image = cv::imread((generated_templates() / (name + ".png")).string());
    // A region is x, y, width, height, not two corners. The target must be the name of a screen in
    // the same scenario.
    return {{"region", {at.x, at.y, image.cols, image.rows}}, {"to", screen}};
}

// The emulator at its default size on the PC's clock (its stalled services
// must stall in real time); the bot on a free-running fake clock.
class BotDeviceTest : public DeviceBotTest {
protected:
    // Set in the constructor, which gtest runs before SetUp and the test body, so the clock is
    // there before a bot is made. A test may put a fresh one in its place, as long as it does so
    // before make_bot.
    BotDeviceTest() { clock = std::make_shared<FakeClock>(); }

    // Names DeviceTest outright, so options that DeviceBotTest would choose are passed over. This
    // keeps the emulator off the fake clock, which jumps ahead and would make a stall of some
    // seconds pass at once.
    devsim::EmulatorOptions emulator_options() const override { return DeviceTest::emulator_options(); }

    // Loads screens (name -> screen object) with the game starting at `start`.
    void scenario(const json& screens, const std::string& start) {
        load({{"start_screen", start}, {"screens", screens}});
    }

    // A bot for the emulator (or `serial_override`), not connected.
    std::unique_ptr<TalmyrBot> make_bot(BotSettings settings = {}, const std::string& serial_override = {}) {
        // The false leaves connecting to the test: start() does it as part of the run entry. Use
        // this one for tests that call start(), and connected_bot() for those that call a single
        // step directly.
        return DeviceBotTest::make_bot(std::move(settings), false, serial_override);
    }

    // A bot connected to the emulator and marked running, as inside a run.
    std::unique_ptr<TalmyrBot> connected_bot(BotSettings settings = {}) {
        return DeviceBotTest::make_bot(std::move(settings), true);
    }

    // The folder that holds this fixture's portrait templates. The table tests empty it between
    // rows, since a template left over from one row would change what the next bot loads.
    std::filesystem::path templates_dir = root.path() / "portrait";
};

// City and world lead to each other by the names "city" and "world", so a scenario that uses
// either must load screens under both names. These objects are built before main runs, and tap_to
// reads the template pictures then, so the pictures must be available that early.
const json kCity = {{"background", "#203040"},
                    {"elements", {element("city_view_to_world_map_btn", kBottom)}},
                    {"taps", {tap_to("city_view_to_world_map_btn", kBottom, "world")}}};
const json kWorld = {{"background", "#304020"},
                     {"elements", {element("world_map_to_city_view_btn", kBottom)}},
                     {"taps", {tap_to("world_map_to_city_view_btn", kBottom, "city")}}};

}  // namespace

// The failed connection must end start() before the run begins: the connection advice is the last
// line, the start line is absent and the running flag is down.
TEST_F(BotDeviceTest, StartWithoutADeviceGivesTheConnectionLineOnly) {
    templates({"empty_general_slot"});
    // The port is picked as free and then left unused, so no adb daemon answers there. The
    // fixture's own emulator is passed over through the serial override.
    int nobody = pick_free_port();
    auto bot = make_bot({}, "127.0.0.1:" + std::to_string(nobody));
    bot->start();
    auto lines = sink.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ADB connection failed. Please start your emulator and ensure its ADB setting is enabled.");
    EXPECT_TRUE(sink.has("Connection failed: "));
    EXPECT_FALSE(sink.has("Bot started."));
    EXPECT_FALSE(bot->running);
}

// Each row starts a new bot on a rewritten template folder. Without any template the bot gives up;
// without 'empty_general_slot' it warns and runs; with both templates it runs with no warning. The
// expected lines must follow each other directly in the log.
TEST_F(BotDeviceTest, StartChecksTheTemplatesBeforeRunning) {
    struct Case {
        std::vector<std::string> names;
        std::string orientation;
        std::vector<std::string> expected_tail;
        bool runs;
    } cases[] = {
        {{},
         "portrait",
         {"No templates found in the 'templates/portrait' directory!",
          "Please copy your portrait template images into the 'templates/portrait' folder."},
         false},
        {{"city_view_to_world_map_btn"},
         "portrait",
         {"WARNING: 'empty_general_slot' template is missing. The bot needs this to check if a march slot is available.",
          "Bot started. Press Ctrl+C to stop."},
         true},
        {{"city_view_to_world_map_btn", "empty_general_slot"}, "portrait", {"Bot started. Press Ctrl+C to stop."}, true},
    };
    for (const auto& c : cases) {
        // Clears what the previous row put there, then makes the folder again, so that the row
        // without templates searches a folder that exists but is empty.
        std::filesystem::remove_all(templates_dir);
        std::filesystem::create_directories(templates_dir);
        templates(c.names);
        scenario({{"city", kCity}, {"world", kWorld}}, "city");
        sink.clear();
        // The stop below is set for an absolute 20 s on the clock. On a clock shared between rows,
        // that moment would already be past after the first row that runs.
        clock = std::make_shared<FakeClock>();
        auto bot = make_bot(all_tasks_off());
        // Drops what was logged while the bot was being made, so that the checks below see only
        // the lines of start().
        sink.clear();
        TalmyrBot* raw = bot.get();
        // The callback keeps a plain pointer. It fires while start() waits on the fake clock, when
        // the bot still exists; in a row that does not run, the clock is replaced before the next
        // bot is made.
        clock->at(20.0, [raw] { raw->request_stop(); });
        bot->start();
        auto lines = sink.lines();
        // Finds the first expected line and compares the rest from there, so lines before it, such
        // as those of the connection, do not matter. The ASSERT must come first, as a missing line
        // would give a negative index.
        int first = sink.find(c.expected_tail.front());
        ASSERT_GE(first, 0) << sink.dump();
        for (size_t i = 0; i < c.expected_tail.size(); ++i) EXPECT_EQ(lines[first + i], c.expected_tail[i]);
        // True for the second row alone: it has two expected lines and runs. The first row also
        // has two lines but does not run, and the third runs but has one line.
        EXPECT_EQ(sink.has("WARNING: 'empty_general_slot'"), c.expected_tail.size() == 2 && c.runs);
        if (c.runs) {
            // Stopped from the clock at 20 s, during the idle sleep: the loop
            // ends at its next test, quietly.
            EXPECT_EQ(lines.back(), "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...");
            EXPECT_TRUE(sink.has("Reset synced mathematically!"));
        } else {
            // Then where it looked, the folder it was given first.
            ASSERT_GE(lines.size(), 2u);
            // The list of searched folders is the very last line, so the last expected line is the
            // one before it.
            EXPECT_EQ(lines[lines.size() - 2], c.expected_tail.back());
            EXPECT_TRUE(lines.back().starts_with("Folders searched for templates, in this order: '" +
                                                 templates_dir.lexically_normal().string() + "', '"))
                << lines.back();
            EXPECT_FALSE(sink.has("Bot started."));
        }
        // What a runner without a window reads to tell a run that did nothing.
        EXPECT_EQ(bot->found_no_templates(), !c.runs);
        EXPECT_FALSE(bot->could_not_connect());
        EXPECT_FALSE(bot->running);
    }
}

TEST_F(BotDeviceTest, AStopThatArrivesWhileConnectingIsHonoured) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    scenario({{"city", kCity}, {"world", kWorld}}, "city");
    auto bot = make_bot();
    // The connect's first capture hangs a while; the stop comes during it.
    emu->stall_service("screencap", 5000);
    // start() blocks until the run ends, so it goes on a thread of its own while this one waits
    // for the capture and sends the stop.
    std::thread worker([&] { bot->start(); });
    ASSERT_TRUE(emu->wait_for_command("screencap", std::chrono::seconds(20)));
    bot->request_stop();
    emu->stall_service("screencap", 0);  // only the capture under way stays slow
    // The log and the running flag are read only after the join, when start() has returned and the
    // last line is certain.
    worker.join();
    EXPECT_EQ(sink.lines().back(), "Bot stopped immediately.") << sink.dump();
    EXPECT_FALSE(sink.has("Bot started."));
    EXPECT_FALSE(bot->running);
}

// Two bots run side by side: one is made to fail in two ways, by a device that does not answer and
// by an OpenCV exception. Both times start() must return with the error as its last log line,
// while the other bot keeps sending commands to its own emulator.
TEST_F(BotDeviceTest, AnErrorInsideTheRunEndsThatBotOnlyWithItsMessage) {
    templates({"city_view_to_world_map_btn", "empty_general_slot", "close_ad_x"});
    // While "stuck" is set the popup takes no tap.
    json close = tap_to("close_ad_x", kMiddle, "city");
    close["when"] = {{"stuck", ""}};
    json popup = {{"background", "#101010"}, {"elements", {element("close_ad_x", kMiddle)}}, {"taps", {close}}};
    scenario({{"popup", popup}, {"city", kCity}, {"world", kWorld}}, "popup");

    // A second account on its own emulator keeps running throughout.
    SimEmulator other_emu;
    std::string error;
    ASSERT_TRUE(other_emu.start(&error)) << error;
    ASSERT_TRUE(server->connect(other_emu.serial()));
    ASSERT_TRUE(server->wait_for_state(other_emu.serial(), "device", std::chrono::seconds(15)));
    // The fixture's scenario() loads the first emulator only, so the second gets its whole
    // scenario here, including the folder its element pictures come from.
    json other = {{"templates_dir", generated_templates().string()}, {"start_screen", "city"},
                  {"screens", {{"city", kCity}, {"world", kWorld}}}};
    ASSERT_TRUE(other_emu.load_scenario(other, &error)) << error;
    LogSink other_sink;
    BotSettings other_settings;
    other_settings.adb_serial = other_emu.serial();
    other_settings.log_callback = other_sink.callback();
    // Only the city's own work: the chores would log their own failures on
    // this two-screen world.
    other_settings.enable_eggs = false;
    other_settings.enable_champion = false;
    // On the PC's clock, so its idle waits do not spin.
    auto other_bot = std::make_shared<TalmyrBot>(other_settings, test_services(system_clock(), host, root.path(), 99));
    // The thread copies the shared pointer, so the bot stays alive for as long as start() runs on
    // it.
    std::thread other_worker([other_bot] { other_bot->start(); });
    // The second bot must be in its run before the first one fails; otherwise its later activity
    // would not show that it kept running through the errors.
    ASSERT_TRUE(other_sink.wait_for("Bot started."));

    // arm prepares the failure on a bot that is made but not yet started, and message is the start
    // of the last line expected. What follows that start comes from the error itself, so it is not
    // compared.
    struct Case { const char* what; std::function<void(TalmyrBot&)> arm; const char* message; } cases[] = {
        // The popup's close tap never gets an answer in time: past the
        // bound of device errors in a row the bot ends.
        {"device error",
         [&](TalmyrBot& bot) {
             // The bot waits 300 ms for a command that the emulator holds for 3000 ms, so a tap
             // runs into its timeout. With "stuck" set, a tap that gets through late still does
             // not close the popup, so the bot finds it again and keeps failing.
             bot.adb.timeouts.command = Millis(300);
             emu->stall_service("input", 3000);
             emu->set_var("stuck", "yes");
         },
         "❌ Bot stopped by an error: "},
        // Image processing fails inside the run (here raised from the log receiver).
        {"OpenCV error",
         [&](TalmyrBot& bot) {
             auto inner = bot.log_callback;
             // The line goes to the original receiver first, so the sink holds it before the
             // exception is thrown. The lambda is mutable because it keeps its fired flag between
             // calls, which stops it from throwing again.
             bot.log_callback = [inner, fired = false](const std::string& line) mutable {
                 inner(line);
                 if (!fired && line == "Bot started. Press Ctrl+C to stop.") {
                     fired = true;
                     CV_Error(cv::Error::StsBadArg, "bad image");
                 }
             };
         },
         "❌ Bot stopped by an error: "},
    };
    for (const auto& c : cases) {
        // Each case begins on the popup, whatever screen the one before it ended on.
        emu->go_to_screen("popup");
        sink.clear();
        auto bot = make_bot();
        // Must come after make_bot, because it changes that bot's timeouts or log receiver, and
        // before start(), because the failure has to be in place when the run begins.
        c.arm(*bot);
        bot->start();  // returns: the error did not leave it
        EXPECT_FALSE(bot->running) << c.what;
        ASSERT_FALSE(sink.lines().empty());
        // Searching backwards from position 0 can match only at position 0, so a result of 0 means
        // that the line starts with the message. The tables below compare their lines in the same
        // way.
        EXPECT_EQ(sink.lines().back().rfind(c.message, 0), 0u) << c.what << "\n" << sink.dump();
        EXPECT_FALSE(sink.has("Bot stopped immediately.")) << c.what;
        // Both cases share one emulator. The stall and the "stuck" variable are taken back here,
        // or the second case would fail on its taps instead of on the image error.
        emu->stall_service("input", 0);
        emu->set_var("stuck", "");
        if (std::string(c.what) == "OpenCV error") {
            EXPECT_TRUE(sink.has("bad image"));
        }
    }
    // Counted after both failures, so a higher count later can only come from commands sent once
    // the first bot had ended.
    size_t seen = other_emu.commands().size();
    EXPECT_TRUE(other_bot->running);
    // The other bot still works its emulator.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Real time, as the second bot runs on the PC's clock and may be in an idle wait just now. The
    // loop ends at the first new command, or after 20 seconds, when the check below fails.
    while (other_emu.commands().size() == seen && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(other_emu.commands().size(), seen);
    // Stop and join come before the emulator goes away. In the other order the bot could lose its
    // device during the run and log an error of its own, which the count of error lines would take
    // for a leak from the first bot.
    other_bot->request_stop();
    other_worker.join();
    // Its own stop ended it (quietly or with the stop line, by where the stop
    // found it), never an error of the first bot.
    EXPECT_FALSE(other_bot->running);
    EXPECT_EQ(other_sink.count("❌"), 0) << other_sink.dump();
    other_emu.stop();
}

// One call may tap at most one thing. Each row puts the emulator on a screen, makes a single call,
// and tells from the screen it ends on which template was tapped.
TEST_F(BotDeviceTest, PopupClosingTriesOneThingPerCallInItsOrder) {
    templates({"ad_popup_1_btn", "close_ad_x", "check_in_btn", "close_ad_back", "close_game_quit", "popup_ok_btn",
               "quit_game_popup"});
    // Draws each item and makes it tappable at the same spot, with a target screen of its own.
    // Tapping "close_ad_x" leads to "tapped_close_ad_x", so the current screen names the template
    // that was hit.
    auto screen_with = [](std::vector<std::pair<std::string, Spot>> items) {
        json s = {{"background", "#000000"}, {"elements", json::array()}, {"taps", json::array()}};
        for (auto& [name, at] : items) {
            s["elements"].push_back(element(name, at));
            s["taps"].push_back(tap_to(name, at, "tapped_" + name));
        }
        return s;
    };
    // The screens show rivals together to pin the order. "quit" also holds an ad button, yet the
    // quit dialogue is dealt with first; "ok" also holds the check-in button, yet the OK button is
    // the one tapped.
    json screens = {
        {"quit", screen_with({{"quit_game_popup", kMiddle}, {"close_game_quit", kBottom}, {"ad_popup_1_btn", kTopLeft}})},
        // Both of the close family; ad_popup_1_btn comes first in the store.
        {"two_closes", screen_with({{"close_ad_x", kTopLeft}, {"ad_popup_1_btn", kTopRight}})},
        {"ad_back", screen_with({{"close_ad_back", kTopLeft}})},
        {"ok", screen_with({{"popup_ok_btn", kMiddle}, {"check_in_btn", kBottom}})},
        {"check_in", screen_with({{"check_in_btn", kBottom}})},
        {"plain", screen_with({})},
    };
    // A tap's target must exist as a screen, so each template in play gets an empty one.
    for (const char* n : {"quit_game_popup", "close_game_quit", "ad_popup_1_btn", "close_ad_x", "close_ad_back",
                          "popup_ok_btn", "check_in_btn"}) {
        screens[std::string("tapped_") + n] = screen_with({});
    }
    scenario(screens, "plain");
    auto bot = connected_bot();

    // The lines are the starts of the whole expected log, in order. "ad_back" is the row to note:
    // 'close_ad_back' is loaded and on screen, yet the call returns false, taps nothing and logs
    // nothing.
    struct Case {
        const char* screen;
        bool closed;
        const char* now_on;
        std::vector<std::string> lines;
    } cases[] = {
        {"quit", true, "tapped_close_game_quit",
         {"🔴 [Safeguard] Detected quit game popup ('quit_game_popup') with confidence ",
          "Found 'close_game_quit', clicking at (",
          "✅ [Safeguard] Successfully clicked 'close_game_quit' to dismiss the quit game popup."}},
        {"two_closes", true, "tapped_ad_popup_1_btn",
         {"Found 'ad_popup_1_btn', clicking at (", "Ad/Popup detected (ad_popup_1_btn)! Closing it..."}},
        {"ad_back", false, "ad_back", {}},
        {"ok", true, "tapped_popup_ok_btn",
         {"Found 'popup_ok_btn', clicking at (", "Dialogue detected (OK button)! Closing it..."}},
        {"check_in", true, "tapped_check_in_btn",
         {"Found 'check_in_btn', clicking at (", "Check-in dialogue detected! Closing it..."}},
        {"plain", false, "plain", {}},
    };
    for (const auto& c : cases) {
        emu->go_to_screen(c.screen);
        sink.clear();
        emu->clear_commands();
        EXPECT_EQ(bot->check_and_close_popups(), c.closed) << c.screen;
        EXPECT_EQ(emu->current_screen(), c.now_on) << c.screen << "\n" << sink.dump();
        // The tap count catches a second tap that the screen check cannot see, since the target
        // screens are empty and would not change again.
        EXPECT_EQ(commands_with("input tap").size(), c.closed ? 1u : 0u) << c.screen;
        auto lines = sink.lines();
        ASSERT_EQ(lines.size(), c.lines.size()) << c.screen << "\n" << sink.dump();
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }
}

// A close template of one colour (a badly cut image) matches anywhere: the
// popup check never taps it, and still closes the dialogue it finds.
TEST_F(BotDeviceTest, APopupCheckNeverTapsAFlatTemplate) {
    templates({"close_ad_x", "popup_ok_btn"});
    // Replaces the real picture with a plain grey one under the same name. It has to happen before
    // connected_bot(), so that the bot loads the flat picture.
    cv::imwrite((root.path() / "portrait" / "close_ad_x.png").string(), cv::Mat(40, 40, CV_8UC3, cv::Scalar(90, 90, 90)));
    json ok = {{"background", "#000000"},
               {"elements", {element("popup_ok_btn", kMiddle)}},
               {"taps", {tap_to("popup_ok_btn", kMiddle, "closed")}}};
    json plain = {{"background", "#000000"}, {"elements", json::array()}, {"taps", json::array()}};
    scenario({{"ok", ok}, {"plain", plain}, {"closed", plain}}, "plain");
    auto bot = connected_bot();
    ASSERT_TRUE(bot->vision.templates.is_flat("close_ad_x"));
    // The screen is black and shows no such button, yet the match is a full 1.0. No confidence
    // threshold could keep this template out, so the popup check has to go by its flatness.
    EXPECT_EQ(bot->vision.find_template(bot->adb.get_screenshot(), "close_ad_x", 0.85).confidence, 1.0);

    sink.clear();
    emu->clear_commands();
    EXPECT_FALSE(bot->check_and_close_popups());
    EXPECT_TRUE(commands_with("input tap").empty());
    EXPECT_TRUE(sink.lines().empty()) << sink.dump();

    // The flat template still matches here, so closing the dialogue with a single tap shows that
    // it is skipped without ending the search for the others.
    emu->go_to_screen("ok");
    EXPECT_TRUE(bot->check_and_close_popups());
    EXPECT_EQ(emu->current_screen(), "closed") << sink.dump();
    EXPECT_EQ(commands_with("input tap").size(), 1u);
}

TEST_F(BotDeviceTest, BackToCityFromAMenuTheWorldMapAndAnUnknownScreen) {
    templates({"back_btn", "city_view_to_world_map_btn", "world_map_to_city_view_btn"});
    // The menu shows the city's own button as well as the back button. Only the back button is
    // tappable, and the expected log has the menu recognised before the city is confirmed.
    json menu = {{"background", "#402020"}, {"elements", {element("back_btn", kTopLeft), element("city_view_to_world_map_btn", kBottom)}},
                 {"taps", {tap_to("back_btn", kTopLeft, "city")}}};
    // The right-edge tap of an unknown screen, at (710, 640) give or take the jitter.
    json unknown = {{"background", "#222222"}, {"taps", {{{"region", {690, 620, 30, 40}}, {"to", "city"}}}}};
    scenario({{"menu", menu}, {"unknown", unknown}, {"city", kCity}, {"world", kWorld}}, "city");
    auto bot = connected_bot();

    struct Case { const char* from; std::vector<std::string> lines; } cases[] = {
        {"city", {"Ensuring we are in City View...", "City View confirmed."}},
        {"menu",
         {"Ensuring we are in City View...", "Menu detected (Back button found). Backing out...",
          "City View confirmed."}},
        {"world",
         {"Ensuring we are in City View...", "World Map detected. Clicking button to return to City...",
          "Waiting ", "City View confirmed."}},
        {"unknown",
         {"Ensuring we are in City View...", "In unknown state (no back btn, not in city). Attempting to dismiss popups...",
          "City View confirmed."}},
    };
    for (const auto& c : cases) {
        emu->go_to_screen(c.from);
        sink.clear();
        emu->clear_commands();
        // The clock keeps adding up over all rows, so the sleep of this row is the difference from
        // this value.
        double slept = clock->slept_seconds();
        EXPECT_TRUE(bot->back_to_city()) << c.from << "\n" << sink.dump();
        auto lines = sink.lines();
        ASSERT_EQ(lines.size(), c.lines.size()) << c.from << "\n" << sink.dump();
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        EXPECT_EQ(emu->current_screen(), "city");
        if (std::string(c.from) == "world") {
            // "Waiting 7.3 seconds ..." then 14 half-second steps after the tap's own pause.
            double wait = std::stod(lines[2].substr(8));
            EXPECT_GE(wait, 5.0);
            EXPECT_LE(wait, 10.0);
            EXPECT_EQ(lines[2], "Waiting " + py::fixed(wait, 1) + " seconds for the City View to load...");
            // A wait of 7.3 s makes floor(14.6) = 14 steps, which is 7.0 s of sleep. What remains
            // of the row's sleep must be the pause after the tap, between 0.85 and 1.15 s, with
            // 0.05 s of tolerance on either side.
            double steps = std::floor(2 * wait);
            double other = clock->slept_seconds() - slept - 0.5 * steps;
            EXPECT_GE(other, 0.85 - 0.05);
            EXPECT_LE(other, 1.15 + 0.05);
        }
        if (std::string(c.from) == "unknown") {
            auto taps = commands_with("input tap");
            ASSERT_EQ(taps.size(), 1u);
            int x = 0, y = 0;
            ASSERT_EQ(std::sscanf(taps[0].command.c_str(), "input tap %d %d", &x, &y), 2);
            EXPECT_NEAR(x, 1065, 5);  // (710, 640) on the 1080 x 1920 device
            EXPECT_NEAR(y, 960, 5);
        }
    }
}

TEST_F(BotDeviceTest, BackToCityStopsDuringTheWorldMapWait) {
    templates({"city_view_to_world_map_btn", "world_map_to_city_view_btn"});
    // The button is drawn but has no tap region, so tapping it leaves the emulator on the world
    // map and only the stop can end the wait early.
    json stuck_world = {{"background", "#304020"}, {"elements", {element("world_map_to_city_view_btn", kBottom)}}};
    scenario({{"world", stuck_world}, {"city", kCity}}, "world");
    auto bot = connected_bot();
    // Stays negative unless the callback runs, so the ASSERT below tells a stop that was never
    // sent from one that was obeyed.
    double stop_at = -1;
    TalmyrBot* raw = bot.get();
    // The tap's pause ends by 1.15 s; the wait's steps come after it.
    clock->at(clock->monotonic() + 3.3, [&, raw] {
        raw->request_stop();
        stop_at = clock->monotonic();
    });
    EXPECT_FALSE(bot->back_to_city());
    ASSERT_GE(stop_at, 0);
    // The wait sleeps in half-second steps and looks for a stop between them, so at most one step
    // may pass after the request. The 1e-9 takes up floating-point rounding.
    EXPECT_LE(clock->monotonic() - stop_at, 0.5 + 1e-9);
    EXPECT_TRUE(sink.has("Waiting "));
}

TEST_F(BotDeviceTest, SevenFailedTriesHandOverToTheStuckRecovery) {
    templates({"city_view_to_world_map_btn"});
    // Both dead ends show no known template. The first has a "back" target, so the Back key leaves
    // it; the second has none, so only a new start of the game does.
    struct Case { const char* why; json dead_end; bool recovers_in_phase_one; } cases[] = {
        // The Back key leads home.
        {"Back key", {{"background", "#111111"}, {"back", "city"}}, true},
        // Nothing leads home: the recovery idles, then relaunches the game, which starts in the city.
        {"relaunch", {{"background", "#111111"}}, false},
    };
    for (const auto& c : cases) {
        // The start screen is the city because that is where a relaunched game begins. The test
        // itself moves to the dead end afterwards.
        scenario({{"dead_end", c.dead_end}, {"city", kCity}, {"world", kWorld}}, "city");
        emu->go_to_screen("dead_end");
        auto bot = connected_bot();
        EXPECT_TRUE(bot->back_to_city()) << c.why << "\n" << sink.dump();
        EXPECT_EQ(sink.count("In unknown state (no back btn, not in city)."), 7) << c.why;
        EXPECT_EQ(commands_with("input tap").size(), 7u) << c.why;  // the right-edge taps
        int handed = sink.find("🚨 [Recovery] Stuck, unrecognized screen, or City View lost!");
        ASSERT_GE(handed, 0) << c.why;
        EXPECT_GT(handed, sink.find("In unknown state", 0));
        // Key event 4 is Android's Back key. It is sent in both rows, but only in the first does
        // it lead anywhere.
        EXPECT_FALSE(commands_with("input keyevent 4").empty()) << c.why;
        // Checks both directions: the line must be there when the Back key helps and must be
        // absent when the relaunch was needed.
        EXPECT_EQ(sink.has("✅ [Recovery] City View successfully confirmed in Phase 1!"), c.recovers_in_phase_one);
        if (!c.recovers_in_phase_one) {
            EXPECT_EQ(sink.count("🕒 Idle timeout progress: "), 10);
            EXPECT_TRUE(sink.has("✅ Game successfully relaunched and City View confirmed!"));
        }
        EXPECT_EQ(emu->current_screen(), "city");
    }
}

TEST_F(BotDeviceTest, ADeviceGoneOnTheWayBackEndsThePassAtItsFirstWait) {
    templates({"city_view_to_world_map_btn"});
    scenario({{"dead_end", {{"background", "#111111"}}}, {"city", kCity}, {"world", kWorld}}, "city");
    emu->go_to_screen("dead_end");
    auto bot = connected_bot();
    // The emulator goes away: every screenshot of the way back fails.
    emu->stop();
    double t0 = clock->monotonic();
    // A normal return counts as a failure, whichever value comes back. The pass has to end with an
    // AdbError that says the device is gone, not with a plain false that a caller could take for a
    // screen it did not recognise.
    try {
        bot->back_to_city();
        ADD_FAILURE() << "the way back went on without a device\n" << sink.dump();
    } catch (const adb::AdbError& e) {
        EXPECT_TRUE(e.device_gone()) << e.what();
    }
    EXPECT_TRUE(sink.has("Error taking screenshot: ")) << sink.dump();
    EXPECT_TRUE(sink.has("Reconnecting to " + serial() + "..."));
    // At the latest the first wait of the stuck recovery ends the pass: no
    // 20-minute idle for a device that is not there.
    EXPECT_FALSE(sink.has("Phase 2")) << sink.dump();
    EXPECT_FALSE(sink.has("Phase 4")) << sink.dump();
    // Measured on the fake clock, where a 20-minute idle would show as 1200 s although it takes no
    // real time.
    EXPECT_LT(clock->monotonic() - t0, 60.0);
    std::string error;
    // Brings the emulator back, so the test leaves it running as it found it.
    ASSERT_TRUE(emu->start(&error)) << error;
}

TEST_F(BotDeviceTest, GoToWorldMapFromCityTapsThenConfirms) {
    templates({"city_view_to_world_map_btn", "world_map_to_city_view_btn"});
    scenario({{"city", kCity}, {"world", kWorld}}, "city");
    auto bot = connected_bot();
    EXPECT_TRUE(bot->go_to_world_map());
    ASSERT_EQ(sink.lines().size(), 3u) << sink.dump();
    EXPECT_EQ(sink.lines()[0], "Ensuring we are in World Map view...");
    EXPECT_EQ(sink.lines()[1], "City View detected. Transitioning to World Map...");
    EXPECT_EQ(sink.lines()[2], "World Map View confirmed.");
    EXPECT_EQ(emu->current_screen(), "world");
}

TEST_F(BotDeviceTest, RelaunchClosesAndStartsTheGameThenConfirmsTheCity) {
    templates({"city_view_to_world_map_btn"});
    // The loading screen turns into the city by itself after 300 ms. As the scenario's start
    // screen, it is what the relaunched game shows first, so the bot has to wait for the city
    // instead of finding it at once.
    json loading = {{"background", "#000000"}, {"after_ms", 300}, {"after", "city"}};
    scenario({{"loading", loading}, {"city", kCity}, {"world", kWorld}}, "loading");
    // Begins on the world map, whose button template is not loaded, so the city can be reached
    // only through the relaunch.
    emu->go_to_screen("world");
    auto bot = connected_bot();
    EXPECT_TRUE(bot->relaunch_game()) << sink.dump();
    std::vector<std::string> game_commands;
    // Keeps only the closing and launching commands, in the order they arrived. Captures and other
    // commands in between may vary and are left out.
    for (const auto& c : emu->commands()) {
        if (c.command.find("force-stop") != std::string::npos || c.command.find("monkey") != std::string::npos) {
            game_commands.push_back(c.command);
        }
    }
    // Order matters: the game is stopped first and launched second, each exactly once.
    EXPECT_EQ(game_commands, (std::vector<std::string>{
                                 "am force-stop com.zorvindel.talmyr",
                                 "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1"}));
    EXPECT_EQ(sink.lines().front(), "🔄 Initiating game relaunch recovery routine...");
    EXPECT_TRUE(sink.has("Launching Talmyr..."));
    EXPECT_EQ(sink.lines().back(), "✅ Game successfully relaunched and City View confirmed!");
    EXPECT_EQ(emu->current_screen(), "city");
}

TEST_F(BotDeviceTest, TheRunRelaunchesAGameThatIsNotRunning) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    scenario({{"city", kCity}, {"world", kWorld}}, "city");
    emu->set_game_running(false);
    auto bot = make_bot(all_tasks_off());
    TalmyrBot* raw = bot.get();
    SimEmulator* device = emu.get();
    // Later the game crashes; the next cycle notices and starts it again.
    clock->at(60.0, [device] { device->set_game_running(false); });
    clock->at(200.0, [raw] { raw->request_stop(); });
    bot->start();
    // Two launches, one at the start of the run and one after the crash. Only the second comes
    // with the warning that the game is not running or has crashed, hence the single count below.
    EXPECT_EQ(commands_with("monkey -p com.zorvindel.talmyr").size(), 2u) << sink.dump();
    EXPECT_EQ(sink.count("✅ Game successfully relaunched and City View confirmed!"), 2);
    EXPECT_EQ(sink.count("⚠️ Talmyr is not running or has crashed. Launching the game automatically..."), 1);
    EXPECT_EQ(sink.lines().back(), "Rallies disabled. Idle sleeping precisely for 30.0 seconds (0% CPU load)...");
    EXPECT_FALSE(bot->running);
}

TEST_F(BotDeviceTest, AutoOffFromTheRunEndsInOrder) {
    templates({"city_view_to_world_map_btn", "empty_general_slot"});
    scenario({{"city", kCity}, {"world", kWorld}}, "city");
    BotSettings s = all_tasks_off();
    s.enable_auto_off = true;
    s.auto_off_hours = 0.005;  // 18 s
    auto bot = make_bot(s);
    bot->start();
    int line = sink.find("⏰ AUTO-OFF: Timer reached 0.005 hours. Shutting down...");
    ASSERT_GE(line, 0) << sink.dump();
    EXPECT_GE(clock->now() - bot->stats.start_time, 18.0);
    // The emulator's port is neither BlueStacks' nor MEmu's: nothing is powered off or ended.
    EXPECT_EQ(sink.lines().back(), "Auto-off complete. Closing bot...");
    // The timer line is at index `line` and the closing line must be the next and last one. With
    // the timer line at index 5 the log has 7 lines, so nothing was logged in between.
    EXPECT_EQ(static_cast<int>(sink.lines().size()), line + 2);
    EXPECT_TRUE(commands_with("reboot").empty());
    EXPECT_TRUE(host->ended().empty());
    // The exit request goes to the test's host, which records its code instead of ending this
    // process. It must come once, with code 0.
    EXPECT_EQ(host->exits(), std::vector<int>{0});
    EXPECT_FALSE(bot->running);
}

// Calls the safeguard on its own. loaded lists the templates the bot has, and shown those drawn on
// the screen, so a row can tell a button that is missing from the bot's store from one that is
// only absent from the screen.
TEST_F(BotDeviceTest, QuitGameSafeguardTable) {
    struct Case {
        const char* why;
        std::vector<std::string> loaded;
        std::vector<std::pair<std::string, Spot>> shown;
        bool result;
        std::vector<std::string> lines;
        const char* tapped;  // template whose region was tapped, or ""
    } cases[] = {
        {"both dialogues: the first name is reported",
         {"close_game_quit", "quit_game_popup", "quite_game_popup"},
         {{"quite_game_popup", kMiddle}, {"quit_game_popup", kTopLeft}, {"close_game_quit", kBottom}},
         true,
         {"🔴 [Safeguard] Detected quit game popup ('quite_game_popup') with confidence ", "Found 'close_game_quit'",
          "✅ [Safeguard] Successfully clicked 'close_game_quit' to dismiss the quit game popup."},
         "close_game_quit"},
        {"dialogue without any button template", {"quit_game_popup"}, {{"quit_game_popup", kMiddle}}, false,
         {"🔴 [Safeguard] Detected quit game popup ('quit_game_popup') with confidence "}, ""},
        {"the first button not on screen, the third is",
         {"close_game_back", "close_game_quite", "quit_game_popup"},
         {{"quit_game_popup", kMiddle}, {"close_game_back", kBottom}},
         true,
         {"🔴 [Safeguard] Detected quit game popup ('quit_game_popup') with confidence ", "Found 'close_game_back'",
          "✅ [Safeguard] Successfully clicked 'close_game_back' to dismiss the quit game popup."},
         "close_game_back"},
        {"no dialogue: buttons alone are left alone",
         {"close_game_quit", "quit_game_popup"},
         {{"close_game_quit", kBottom}},
         false,
         {},
         ""},
    };
    for (const auto& c : cases) {
        // A button template left from the row before would break the row in which the dialogue has
        // no button to go with it.
        std::filesystem::remove_all(templates_dir);
        templates(c.loaded);
        json screen = {{"background", "#000000"}, {"elements", json::array()}, {"taps", json::array()}};
        for (const auto& [name, at] : c.shown) {
            screen["elements"].push_back(element(name, at));
            screen["taps"].push_back(tap_to(name, at, "after_" + name));
        }
        json screens = {{"dialogue", screen}};
        for (const auto& [name, at] : c.shown) screens["after_" + name] = json{{"background", "#000000"}};
        scenario(screens, "dialogue");
        emu->go_to_screen("dialogue");
        auto bot = connected_bot();
        EXPECT_EQ(bot->handle_quit_game_safeguard(), c.result) << c.why;
        auto lines = sink.lines();
        ASSERT_EQ(lines.size(), c.lines.size()) << c.why << "\n" << sink.dump();
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        if (!lines.empty()) {
            // The confidence as a percentage with one decimal, then "%.".
            std::string pct = lines[0].substr(lines[0].rfind(' ') + 1);
            // For "98.7%." the length is 6, the last two characters are "%." and the fourth from
            // the end is the decimal point. The shortest form that fits is 5 characters, such as
            // "9.5%.".
            EXPECT_EQ(pct.size() >= 5 && pct.compare(pct.size() - 2, 2, "%.") == 0 && pct[pct.size() - 4] == '.', true)
                << pct;
        }
        // An empty tapped means that no tap is expected, so the emulator must still show the
        // dialogue.
        EXPECT_EQ(emu->current_screen(), *c.tapped ? std::string("after_") + c.tapped : "dialogue") << c.why;
    }
}

// The World Map button, once loaded, settles the question alone, even when it is not on screen.
// The keep templates count only when that button is not loaded, and any one of them is then
// enough.
TEST_F(BotDeviceTest, CityTestTable) {
    struct Case {
        const char* why;
        std::vector<std::string> loaded;
        std::vector<std::string> shown;
        bool in_city;
    } cases[] = {
        {"the World Map button decides", {"city_view_to_world_map_btn", "keep_building_1"}, {"city_view_to_world_map_btn"}, true},
        {"the button loaded but not shown: the keep is not consulted",
         {"city_view_to_world_map_btn", "keep_building_1"}, {"keep_building_1"}, false},
        {"no button loaded: a keep building", {"keep_building_1", "keep_building_2"}, {"keep_building_2"}, true},
        {"no button loaded: the champion heart alone", {"keep_champion_heart", "keep_building_1"}, {"keep_champion_heart"}, true},
        {"no button loaded, nothing shown", {"keep_building_1", "keep_champion_heart"}, {}, false},
        {"none of them loaded", {"back_btn"}, {"keep_building_1"}, false},
    };
    // One spot per shown template, taken by index, so a row may show at most three.
    const Spot spots[] = {kTopLeft, kMiddle, kBottom};
    for (const auto& c : cases) {
        std::filesystem::remove_all(templates_dir);
        templates(c.loaded);
        json screen = {{"background", "#000000"}, {"elements", json::array()}};
        for (size_t i = 0; i < c.shown.size(); ++i) screen["elements"].push_back(element(c.shown[i], spots[i]));
        scenario({{"screen", screen}}, "screen");
        emu->go_to_screen("screen");
        auto bot = connected_bot();
        EXPECT_EQ(bot->is_in_city(), c.in_city) << c.why;
        // A given screenshot is used as it is: no capture is taken.
        cv::Mat stale(1280, 720, CV_8UC3, cv::Scalar(0, 0, 0));
        emu->clear_commands();
        // The given frame is black, so the answer must be false even in the rows whose live screen
        // is the city. A true here would mean that the bot had looked at the device instead.
        EXPECT_FALSE(bot->is_in_city(stale)) << c.why;
        EXPECT_TRUE(commands_with("screencap").empty());
    }
}

TEST_F(BotDeviceTest, WaitForAndClickPollsAndTapsTheMomentItShows) {
    templates({"popup_ok_btn"});
    json shown = {{"background", "#000000"}, {"elements", {element("popup_ok_btn", kMiddle)}},
                  {"taps", {tap_to("popup_ok_btn", kMiddle, "done")}}};
    json empty = {{"background", "#000000"}};
    scenario({{"shown", shown}, {"empty", empty}, {"done", empty}}, "shown");
    auto bot = connected_bot();

    // Shown at once: one capture, one tap, and only the tap's own pause.
    emu->go_to_screen("shown");
    double t0 = clock->monotonic();
    // The arguments are the confidence threshold, the time limit and the pause after the tap. The
    // pause of 1.0 s varies by 15 percent, hence the bounds 0.85 and 1.15 below; a further second
    // of polling would break the upper one.
    EXPECT_TRUE(bot->wait_for_and_click("popup_ok_btn", 0.8, 8.0, 1.0));
    double took = clock->monotonic() - t0;
    EXPECT_GE(took, 0.85 - 1e-9);
    EXPECT_LE(took, 1.15 + 1e-9);
    EXPECT_EQ(commands_with("screencap").size(), 1u);
    EXPECT_EQ(emu->current_screen(), "done");
    EXPECT_EQ(sink.lines().front(), "Waiting for 'popup_ok_btn'...");

    // Never shown: one poll a second until the time is up.
    emu->go_to_screen("empty");
    emu->clear_commands();
    sink.clear();
    EXPECT_FALSE(bot->wait_for_and_click("popup_ok_btn", 0.8, 3.0));
    // A limit of 3.0 s at one poll a second gives three captures, and no further one once the time
    // is up.
    EXPECT_EQ(commands_with("screencap").size(), 3u);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{"Waiting for 'popup_ok_btn'...",
                                                      "Timed out waiting for 'popup_ok_btn'."}));

    // A given, stale screenshot is used without a capture.
    emu->go_to_screen("shown");
    emu->clear_commands();
    cv::Mat stale(1280, 720, CV_8UC3, cv::Scalar(0, 0, 0));
    // The live screen does show the button, so a fresh capture would have led to a tap. False and
    // no tap together show that only the given black frame was searched.
    EXPECT_FALSE(bot->click_if_found("popup_ok_btn", 0.8, 1.0, stale));
    EXPECT_TRUE(commands_with("screencap").empty());
    EXPECT_TRUE(commands_with("input tap").empty());
}

// The headless runner: one bot from a settings file on the simulated
// emulator, its log lines on standard output, a clean stop after --seconds
// or on Ctrl+C, and plain errors for bad input.
#include "core/socket.h"
#include "core/subprocess.h"
#include "support/accepting_listener.h"
#include "support/adb_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include "support/bot_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

using namespace talmyr;
using namespace talmyr::testing;
using json = nlohmann::ordered_json;

namespace {

// Sets only the child's time limit and leaves the other options at their defaults. The callers
// give a limit longer than the run's own --seconds, so botrun has the chance to end by itself
// before it is cut off.
ProcessOptions within(std::chrono::seconds timeout) {
    ProcessOptions o;
    o.timeout = timeout;
    return o;
}

std::string botrun() { return std::string(TALMYR_BINARY_DIR) + "/tools/botrun/botrun"; }

// Splits at each newline and drops it. A final newline adds no empty entry, so "a\nb\n" gives "a"
// and "b" and back() is the last line printed, while a blank line in the middle is kept. Empty
// text gives an empty vector, so the tests check for that before they call back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Gives each test an emulator whose world is one city screen with one button on it, and a folder
// with the two templates that the child process is pointed at through --templates.
class BotrunTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the lines below would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        copy_generated_templates({"city_view_to_world_map_btn", "empty_general_slot"}, folder / "templates" / "portrait");
        // In the JSON library a brace list made up of pairs that start with a string becomes an
        // object, and other lists become arrays. The extra braces around the element therefore
        // make "elements" an array holding one object.
        json city = {{"background", "#203040"},
                     {"elements", {{{"template", "city_view_to_world_map_btn"}, {"x", 315}, {"y", 1100}}}}};
        json j = {{"templates_dir", generated_templates().string()},
                  {"start_screen", "city"},
                  {"screens", {{"city", city}}}};
        std::string error;
        ASSERT_TRUE(emu->load_scenario(j, &error)) << error;
    }

    // The file name is fixed, so a second call within a test would replace the first file.
    std::string settings_file(const json& j) { return folder.write("settings.json", j.dump(4)).string(); }

    TempDir folder{"talmyr_botrun"};
};

}  // namespace

TEST_F(BotrunTest, RunsOneBotUntilItAsksTheApplicationToEnd) {
    // The auto-off after about a second ends the run from inside the bot.
    // (Crazy Eggs off: this world has no event page, whose search would take
    // the start-up sequence's full 90 s.)
    std::string file = settings_file({{"adb_serial", serial()},
                                      {"enable_eggs", false},
                                      {"rally_check_interval", 1},
                                      {"enable_auto_off", true},
                                      {"auto_off_hours", 0.0003},
                                      {"unknown_setting", 1}});
    // 0.0003 hours is 1.08 seconds, so the auto-off comes long before the 120 second limit. If it
    // did not, the time limit would end the run and the last line checked below would differ. The
    // unknown key in the settings must not hinder the start.
    ProcessResult r = run_process({botrun(), "--settings", file, "--seconds", "120", "--templates",
                                   (folder / "templates").string(), "--seed", "7"},
                                  within(std::chrono::seconds(150)));
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    auto lines = lines_of(r.output);
    // Gives the index of the first line that begins with the prefix, or -1. A prefix is enough
    // because some lines go on with text that changes from run to run.
    auto find = [&](const std::string& prefix) {
        auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    };
    int connected = find("Connected to " + serial() + " (device)");
    int started = find("Bot started. Press Ctrl+C to stop.");
    int synced = find("Reset synced mathematically! Next reset in ");
    int auto_off = find("⏰ AUTO-OFF: Timer reached 0.0003 hours. Shutting down...");
    // Together these four checks prove presence as well as order: once the first index is at least
    // 0, a later line that is missing counts as -1 and fails its comparison.
    EXPECT_GE(connected, 0) << r.output;
    EXPECT_GT(started, connected);
    EXPECT_GT(synced, started);
    EXPECT_GT(auto_off, synced);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Auto-off complete. Closing bot...");
    // Shows that the bot really sent commands to the emulator and did not merely log.
    EXPECT_FALSE(emu->commands().empty());
}

TEST_F(BotrunTest, TheTimeLimitAndCtrlCStopTheBotCleanly) {
    std::string file = settings_file({{"adb_serial", serial()}});
    std::string templates = (folder / "templates").string();
    // The Ctrl+C row passes no --seconds, so the signal sent after 3 seconds is what ends it. The
    // exit status is not compared here because timeout reports 124 of its own once it has had to
    // send the signal.
    struct Case { const char* why; std::vector<std::string> argv; const char* reason; } cases[] = {
        {"no time at all", {botrun(), "--settings", file, "--seconds", "0", "--templates", templates}, "time is up"},
        // coreutils' timeout sends SIGINT as Ctrl+C would.
        {"Ctrl+C", {"timeout", "-s", "INT", "3", botrun(), "--settings", file, "--templates", templates}, "interrupted"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        // The closing line is looked for at the end of both streams together. The next test does
        // the same zero-second run without merging and expects the bot's own last line instead.
        options.merge_stderr = true;
        options.timeout = std::chrono::seconds(90);
        ProcessResult r = run_process(c.argv, options);
        ASSERT_TRUE(r.started) << r.error;
        auto lines = lines_of(r.output);
        ASSERT_FALSE(lines.empty()) << c.why;
        // For the first row this looks for "botrun: time is up; stopping the bot...".
        EXPECT_NE(r.output.find(std::string("botrun: ") + c.reason + "; stopping the bot..."), std::string::npos)
            << c.why << "\n" << r.output;
        EXPECT_EQ(lines.back(), "botrun: the bot has stopped") << c.why << "\n" << r.output;
        EXPECT_EQ(r.output.find("did not stop"), std::string::npos) << r.output;
    }
}

// With zero seconds the stop is already asked for when the bot starts. The log and the emulator's
// command list are both checked, so neither an announced nor a silent attempt to connect would
// pass.
TEST_F(BotrunTest, AStopBeforeTheBotConnectsIsHonoured) {
    std::string file = settings_file({{"adb_serial", serial()}});
    ProcessResult r = run_process({botrun(), "--settings", file, "--seconds", "0", "--templates",
                                   (folder / "templates").string()});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    auto lines = lines_of(r.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Bot stopped immediately.") << r.output;
    EXPECT_EQ(r.output.find("Attempting to connect"), std::string::npos) << r.output;
    EXPECT_TRUE(emu->commands().empty());
}

TEST_F(BotrunTest, BadInputGivesAPlainMessageAndExitCodeTwo) {
    // Each row pairs arguments with the text of a settings file. The rows that test an argument
    // use "{}", which is valid, so that the argument is the one thing wrong.
    struct Case { std::vector<std::string> args; std::string file_text; const char* message; } cases[] = {
        {{}, "", "--settings FILE.json is required"},
        {{"--seconds", "soon"}, "{}", "--seconds needs a number of seconds"},
        {{"--bogus"}, "{}", "unknown argument: --bogus"},
        {{}, "{ not json", "parse error"},
        {{}, "{\"map_search_swipes\": \"15.9\"}", "invalid literal for int() with base 10: '15.9'"},
        {{}, "{\"enable_rallies\": \"yes\"}", "setting 'enable_rallies' must be true or false"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {botrun()};
        // A row without file text gets no --settings option at all, which differs from naming an
        // empty file.
        if (!c.file_text.empty()) {
            argv.push_back("--settings");
            argv.push_back(folder.write("bad.json", c.file_text).string());
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessOptions options;
        options.merge_stderr = true;
        ProcessResult r = run_process(argv, options);
        ASSERT_TRUE(r.started) << r.error;
        // Status 2 stands for input that botrun refuses, while the tests below expect 1 from a run
        // that began and failed.
        EXPECT_EQ(r.exit_code, 2) << c.message << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// A bot that never reached its emulator did not run: a failed run, whatever
// else ends it.
TEST_F(BotrunTest, ABotThatCouldNotConnectIsAFailedRun) {
    // A port picked as free has no emulator behind it, so the serial is well formed and the
    // failure comes from connecting, not from reading the settings.
    std::string file = settings_file({{"adb_serial", "127.0.0.1:" + std::to_string(pick_free_port())}});
    ProcessResult r = run_process({botrun(), "--settings", file, "--seconds", "60", "--templates",
                                   (folder / "templates").string()},
                                  within(std::chrono::seconds(90)));
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_NE(r.output.find("ADB connection failed. Please start your emulator and ensure its ADB setting is enabled."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Bot started."), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 1) << r.output;
}

// A bot that found no template it can use logs so and never runs: botrun
// calls that a failed run too, however the folder came to be useless.
TEST_F(BotrunTest, ABotWithoutUsableTemplatesIsAFailedRun) {
    std::string file = settings_file({{"adb_serial", serial()}, {"enable_eggs", false}});
    struct Row {
        const char* why;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    } rows[] = {
        {"an empty folder", {}},
        {"no file it can use",
         {{"join_btn.png", "not a picture"}, {"empty_general_slot.png", ""}, {"notes.txt", "hello"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Made anew for each row, so the files of one row cannot reach the next.
        TempDir templates{"talmyr_botrun_templates"};
        // The portrait folder exists in both rows, so what is tested is its content and not a
        // missing folder.
        std::filesystem::create_directories(templates / "portrait");
        for (const auto& [name, bytes] : row.files) templates.write("portrait/" + name, bytes);
        ProcessResult r = run_process({botrun(), "--settings", file, "--seconds", "60", "--templates",
                                       templates.path().string()},
                                      within(std::chrono::seconds(90)));
        ASSERT_TRUE(r.started) << r.error;
        // The connection has to succeed first. Otherwise status 1 could come from the device, as
        // in the test before this one, and say nothing about the templates.
        EXPECT_NE(r.output.find("Connected to " + serial() + " (device)"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("No templates found in the 'templates/portrait' directory!"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Bot started."), std::string::npos) << r.output;
        EXPECT_EQ(r.exit_code, 1) << r.output;
    }
}

// An ADB server port that takes the connection and never answers, as a hung
// adb server's does: botrun's advice says so, names botrun's own way to try
// again, and the run failed.
TEST_F(BotrunTest, ASilentADBServerGetsItsOwnAdviceAndFails) {
    AcceptingListener silent(0, {"", true});
    ASSERT_TRUE(silent.valid()) << silent.error();
    // Replaces the port that the fixture set, and the child inherits it. It must be in place
    // before run_process starts botrun and last until that returns, which its scope ensures.
    ScopedEnv port("ANDROID_ADB_SERVER_PORT", std::to_string(silent.port()));
    std::string file = settings_file({{"adb_serial", serial()}});
    ProcessResult r = run_process({botrun(), "--settings", file, "--seconds", "60", "--templates",
                                   (folder / "templates").string()},
                                  within(std::chrono::seconds(90)));
    ASSERT_TRUE(r.started) << r.error;
    auto lines = lines_of(r.output);
    ASSERT_FALSE(lines.empty()) << r.output;
    const std::string& advice = lines.back();
    EXPECT_NE(advice.find("The ADB server on port " + std::to_string(silent.port()) +
                          " takes the connection but does not answer"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(advice.find("belongs to another program"), std::string::npos) << advice;
    EXPECT_TRUE(advice.ends_with(", then run botrun again.")) << advice;
    EXPECT_EQ(r.output.find("START BOT"), std::string::npos) << r.output;
    // Proves that the child came to this listener, so the advice is about this port and not about
    // some other server.
    EXPECT_GE(silent.accepted(), 1);
    EXPECT_EQ(r.exit_code, 1) << r.output;
}

// The emulator goes away for good while the bot runs: past the bound of
// device errors in a row the bot ends with its error line, and botrun
// reports the failure in its exit status.
TEST_F(BotrunTest, ABotEndedByAnErrorIsAFailedRun) {
    std::string file = settings_file({{"adb_serial", serial()}, {"enable_eggs", false}, {"rally_check_interval", 1}});
    // Written by the thread and read by the test only after join(), so it needs no lock.
    ProcessResult r;
    // run_process blocks until the child ends, so it runs on a thread while the test changes the
    // emulator. No ASSERT may stand between here and join(), since leaving the function with a
    // joinable thread ends the whole program.
    std::thread run([&] {
        r = run_process({botrun(), "--settings", file, "--seconds", "250", "--templates",
                         (folder / "templates").string()},
                        within(std::chrono::seconds(270)));
    });
    // The first command shows that the bot has got through to the device. The 60 second bound
    // keeps a bot that never sends one from holding the test for ever.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (emu->commands().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Refusing comes before dropping. In the other order the bot could connect again between the
    // two calls and carry on.
    emu->set_refuse_connections(true);
    emu->drop_connections();
    run.join();
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_NE(r.output.find("❌ Bot stopped by an error: "), std::string::npos) << r.output;
    EXPECT_EQ(r.exit_code, 1) << r.output;
}

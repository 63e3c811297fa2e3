// The devsim program driven over its controller connection, as the device
// tests under wine drive it: every call reaches the device and reads it back.
#include "support/remote_emulator.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "support/adb_fixture.h"

using namespace talmyr;
using namespace std::chrono_literals;
using talmyr::testing::AdbServer;
using talmyr::testing::RemoteEmulator;

// Runs the simulated device as a separate program and checks that calls made through
// RemoteEmulator agree with what an adb server sees of the same device. Each test starts its own
// server and emulator, connects the two by serial, and then alternates between adb commands and
// controller calls. The emulator must be started before its serial is used. Between them the tests
// cover records, captures, faults and restart, a clock and scenario supplied by the test, and a
// device that lacks the game or has not allowed debugging.
TEST(RemoteEmulator, DrivesTheDevsimProgramThroughTheAdbServer) {
    std::string error;
    auto server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    devsim::EmulatorOptions options;
    options.width = 540;
    options.height = 960;
    // Held by pointer so that the test can destroy it before the end and look at the port
    // afterwards.
    auto emu = std::make_unique<RemoteEmulator>(options);
    ASSERT_TRUE(emu->start(&error)) << error;
    // A copy, so that it can be compared with the serial after the restart.
    const std::string serial = emu->serial();
    ASSERT_TRUE(server->connect(serial, &error)) << error;
    ASSERT_TRUE(server->wait_for_state(serial, "device", 15s));
    auto shell = [&](const std::vector<std::string>& args) {
        std::vector<std::string> a = {"-s", serial, "shell"};
        a.insert(a.end(), args.begin(), args.end());
        return server->adb(a).output;
    };

    EXPECT_EQ(shell({"echo", "hi"}), "hi\n");
    const auto commands = emu->commands();
    // Exactly one record means that connecting and asking for the state leave none behind.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].service, "shell");
    EXPECT_EQ(commands[0].command, "echo hi");
    // Far above zero or a count of seconds since startup, so the stamp has to be a time since the
    // epoch.
    EXPECT_GT(commands[0].time, 1.7e9);
    emu->clear_commands();
    EXPECT_TRUE(emu->commands().empty());

    emu->set_foreground("org.example.other");
    EXPECT_EQ(emu->foreground(), "org.example.other");
    EXPECT_NE(shell({"dumpsys", "window"}).find("org.example.other/"), std::string::npos);
    EXPECT_TRUE(emu->game_running()) << "only the front app changed";
    emu->set_game_running(false);
    EXPECT_FALSE(emu->game_running());
    EXPECT_EQ(emu->connection_count(), 1);
    // Its waits on the links answer over the controller connection too.
    EXPECT_TRUE(emu->wait_for_connection(30s));
    EXPECT_TRUE(emu->wait_for_dropped(30s));

    // The capture as the device sends it.
    ProcessResult png = server->adb({"-s", serial, "exec-out", "screencap", "-p"});
    cv::Mat sent = cv::imdecode(std::vector<uchar>(png.output.begin(), png.output.end()), cv::IMREAD_COLOR);
    cv::Mat rendered = emu->render_current();
    ASSERT_EQ(rendered.size(), cv::Size(540, 960));
    // cv::norm throws on images of different sizes, so this check has to stop the test first. PNG
    // is lossless, which is why a difference of zero can be demanded.
    ASSERT_EQ(sent.size(), rendered.size());
    EXPECT_EQ(cv::norm(sent, rendered, cv::NORM_INF), 0.0);

    emu->fail_next("echo", 1);
    EXPECT_NE(shell({"echo", "x"}), "x\n");
    EXPECT_EQ(shell({"echo", "y"}), "y\n");
    // The failure's text as set, line breaks and all.
    emu->set_failed_output("no display\nfound\n");
    emu->fail_next("echo", 1);
    EXPECT_EQ(shell({"echo", "x"}), "no display\nfound\n");

    // Stopped and back on its port.
    emu->stop();
    // After the stop the server may either keep the device as offline or forget it, in which case
    // its state is empty. Both count as gone.
    EXPECT_TRUE(server->wait_for_state(serial, "offline", 15s) || server->state(serial).empty());
    ASSERT_TRUE(emu->start(&error)) << error;
    EXPECT_EQ(emu->serial(), serial);
    EXPECT_TRUE(server->connect(serial) || server->wait_for_state(serial, "device", 15s));
    EXPECT_TRUE(server->wait_for_state(serial, "device", 15s));
    EXPECT_EQ(shell({"echo", "again"}), "again\n");

    // Hanging up ends the program: its port closes.
    const int port = emu->port();
    emu.reset();
    EXPECT_FALSE(port_accepts(port, 500ms));
}

TEST(RemoteEmulator, RunsOnTheTestsClockWithTheTestsScenario) {
    std::string error;
    auto server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    // Test and emulator share this clock, so advancing it here moves the emulator's time as well.
    auto clock = std::make_shared<FakeClock>(1.8e9);
    devsim::EmulatorOptions options;
    options.clock = clock;
    RemoteEmulator emu(options);
    ASSERT_TRUE(emu.start(&error)) << error;
    ASSERT_TRUE(server->connect(emu.serial(), &error)) << error;
    ASSERT_TRUE(server->wait_for_state(emu.serial(), "device", 15s));

    // The timer of screen "a" leads to a screen that does not exist. Loading must fail, and the
    // message must name the missing target.
    EXPECT_FALSE(emu.load_scenario(nlohmann::json{{"screens", {{"a", {{"after", "nowhere"}, {"after_ms", 1}}}}}}, &error));
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
    // The explicit json::array keeps the single tap rule inside a list; plain braces around one
    // value may be taken as that value itself.
    nlohmann::json scenario = {
        {"start_screen", "a"},
        {"vars", {{"x", "1"}}},
        {"screens",
         {{"a", {{"background", "#102030"}, {"after_ms", 60000}, {"after", "b"}}},
          {"b", {{"background", "#203040"}, {"taps", nlohmann::json::array({{{"to", "a"}}})}}}}}};
    ASSERT_TRUE(emu.load_scenario(scenario, &error)) << error;
    EXPECT_EQ(emu.current_screen(), "a");
    // The timer is due at 60,000 ms, so 61 s is one second past it.
    clock->advance(61);  // the screen's timer runs on this clock: no real minute passes
    EXPECT_EQ(emu.current_screen(), "b");

    EXPECT_EQ(emu.var("x"), "1");
    emu.set_var("x", "two words");
    EXPECT_EQ(emu.var("x"), "two words");
    emu.set_var("x", "");
    EXPECT_EQ(emu.vars().count("x"), 0u);

    // No tap has been sent yet, so this wait has to run out. It also proves that the wait after
    // the tap cannot be met by an older record.
    EXPECT_FALSE(emu.wait_for_command("input tap", 100ms));
    // The tap rule of screen "b" has no region, so (10, 10) is enough to lead back to "a".
    EXPECT_TRUE(server->adb({"-s", emu.serial(), "shell", "input", "tap", "10", "10"}).started);
    EXPECT_TRUE(emu.wait_for_command("input tap", 5s));
    EXPECT_EQ(emu.current_screen(), "a");
    const auto commands = emu.commands();
    ASSERT_FALSE(commands.empty());
    // The clock has not moved since the advance, so the tap should carry about 1.8e9 + 61. The
    // last record may be read only because the list was just found not to be empty.
    EXPECT_NEAR(commands.back().time, clock->now(), 1.0) << "stamped on the test's clock";
    emu.go_to_screen("b");
    EXPECT_EQ(emu.current_screen(), "b");
}

// The program's own switches for the first-day faults: a device without the
// game (--no-game) and one whose player has not allowed USB debugging (the
// "unauthorized" command).
TEST(RemoteEmulator, PlaysADeviceWithoutTheGameAndOneThatWaitsForDebuggingToBeAllowed) {
    std::string error;
    auto server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    devsim::EmulatorOptions options;
    options.game_installed = false;
    auto emu = std::make_unique<RemoteEmulator>(options);
    ASSERT_TRUE(emu->start(&error)) << error;
    const std::string serial = emu->serial();

    // The server answers a state query of an unauthorized device with a
    // FAIL, so its device list tells it; the handshake takes a moment.
    auto listed_as = [&](const std::string& state) {
        // The deadline uses real time, since the adb server works in real time. The list is asked
        // for every 100 ms, and its last state goes into the failure text.
        const auto until = std::chrono::steady_clock::now() + 15s;
        std::string devices;
        while (std::chrono::steady_clock::now() < until) {
            devices = server->adb({"devices"}).output;
            if (devices.find(serial + "\t" + state + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << devices;
        return false;
    };
    // Must come before the connect, because the device is judged during the handshake.
    emu->set_unauthorized(true);
    server->connect(serial);
    EXPECT_TRUE(listed_as("unauthorized"));
    EXPECT_NE(server->adb({"-s", serial, "shell", "echo", "hi"}).output.find("unauthorized"), std::string::npos);
    // The server turned the shell command down itself, so nothing reached the device.
    EXPECT_TRUE(emu->commands().empty());

    emu->set_unauthorized(false);
    // Drops the server's unauthorized link, so that the connect after it makes a new handshake
    // under the changed setting.
    server->disconnect(serial);
    ASSERT_TRUE(server->connect(serial, &error)) << error;
    ASSERT_TRUE(server->wait_for_state(serial, "device", 15s)) << server->state(serial);
    EXPECT_FALSE(emu->game_running());
    const std::string monkey =
        server->adb({"-s", serial, "shell", "monkey", "-p", "com.zorvindel.talmyr", "-c",
                     "android.intent.category.LAUNCHER", "1"})
            .output;
    // Without the game, monkey still echoes its arguments and then gives up. The game must not be
    // running afterwards, and the package list must not name it.
    EXPECT_NE(monkey.find("  bash arg: com.zorvindel.talmyr\n"), std::string::npos) << monkey;
    EXPECT_NE(monkey.find("** No activities found to run, monkey aborted."), std::string::npos) << monkey;
    EXPECT_FALSE(emu->game_running());
    EXPECT_EQ(server->adb({"-s", serial, "shell", "pm", "list", "packages"}).output.find("com.zorvindel.talmyr"),
              std::string::npos);
}

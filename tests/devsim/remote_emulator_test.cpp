// The devsim program driven over its controller connection, as the device
// tests under wine drive it: every call reaches the device and reads it back.
#include "support/remote_emulator.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>

#include "support/adb_fixture.h"

using namespace talmyr;
using namespace std::chrono_literals;
using talmyr::testing::AdbServer;
using talmyr::testing::RemoteEmulator;

TEST(RemoteEmulator, DrivesTheDevsimProgramThroughTheAdbServer) {
    std::string error;
    auto server = AdbServer::start(&error);
    ASSERT_TRUE(server) << error;
    devsim::EmulatorOptions options;
    options.width = 540;
    options.height = 960;
    auto emu = std::make_unique<RemoteEmulator>(options);
    ASSERT_TRUE(emu->start(&error)) << error;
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
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].service, "shell");
    EXPECT_EQ(commands[0].command, "echo hi");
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

    // The capture as the device sends it.
    ProcessResult png = server->adb({"-s", serial, "exec-out", "screencap", "-p"});
    cv::Mat sent = cv::imdecode(std::vector<uchar>(png.output.begin(), png.output.end()), cv::IMREAD_COLOR);
    cv::Mat rendered = emu->render_current();
    ASSERT_EQ(rendered.size(), cv::Size(540, 960));
    ASSERT_EQ(sent.size(), rendered.size());
    EXPECT_EQ(cv::norm(sent, rendered, cv::NORM_INF), 0.0);

    emu->fail_next("echo", 1);
    EXPECT_NE(shell({"echo", "x"}), "x\n");
    EXPECT_EQ(shell({"echo", "y"}), "y\n");

    // Stopped and back on its port.
    emu->stop();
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

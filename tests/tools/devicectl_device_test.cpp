// Runs the built devicectl against the simulated emulator, as a user checks
// the link to an emulator, and reads what it prints.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "core/subprocess.h"
#include "support/adb_fixture.h"
#include "support/temp_dir.h"

using namespace talmyr;

namespace {

#ifdef DEVICECTL_PROGRAM
const std::string kDevicectl = DEVICECTL_PROGRAM;  // the Windows build's, beside the tests
#else
const std::string kDevicectl = std::string(TALMYR_BINARY_DIR) + "/tools/devicectl/devicectl";
#endif

class DevicectlDevice : public talmyr::testing::DeviceTest {
protected:
    // devicectl finds the private server through ANDROID_ADB_SERVER_PORT, which the fixture sets.
    ProcessResult run(std::vector<std::string> args) {
        // Puts the program's path in front, so the tests list just the arguments that a user would
        // type.
        args.insert(args.begin(), kDevicectl);
        ProcessOptions o;
        o.timeout = std::chrono::seconds(30);
        o.merge_stderr = true;
        ProcessResult r = run_process(args, o);
#ifdef _WIN32
        // Text written on Windows ends its lines with "\r\n".
        std::string text;
        // Drops a "\r" only where "\n" follows it, so "a\r\nb\rc" becomes "a\nb\rc". Without this
        // the expected texts that span a line break would not match on Windows.
        for (size_t i = 0; i < r.output.size(); ++i)
            if (!(r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n')) text += r.output[i];
        r.output = text;
#endif
        return r;
    }
    // Keeps the shell commands in the order the emulator recorded them and leaves out its other
    // services, so back() is the latest input command.
    std::vector<std::string> shell_commands() const {
        std::vector<std::string> out;
        for (const auto& c : emu->commands())
            if (c.service == "shell") out.push_back(c.command);
        return out;
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(DevicectlDevice, ScreenshotTapSwipeShellForeground) {
    talmyr::testing::TempDir tmp;
    std::string file = (tmp / "shot.png").string();
    ProcessResult r = run({"--serial", serial(), "screenshot", file});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Connected to " + serial() + " (device)")) << r.output;
    EXPECT_TRUE(has(r.output, "Device screen 1080 x 1920")) << r.output;
    // The saved picture has the client's size and not the device's: 1080 x 1920 divided by 1.5 is
    // 720 x 1280.
    EXPECT_EQ(cv::imread(file).size(), cv::Size(720, 1280));

    r = run({"--serial", serial(), "tap", "100", "200"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Tap coordinates are given in the client's size and scaled up by 1.5, so 100, 200 becomes
    // 150, 300.
    EXPECT_EQ(shell_commands().back(), "input tap 150 300");

    // Landscape coordinates refer to a 1280 x 720 client, and each axis is scaled by itself to the
    // 1080 x 1920 screen: 640 * 1080 / 1280 is 540 and 360 * 1920 / 720 is 960.
    r = run({"--serial", serial(), "--orientation", "landscape", "swipe", "0", "0", "640", "360", "250"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Swiping from (0, 0) to (540, 960)")) << r.output;
    EXPECT_EQ(shell_commands().back(), "input swipe 0 0 540 960 250");

    r = run({"--serial", serial(), "shell", "echo", "hello", "world"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The newlines on both sides demand a line of its own, so a log line that merely quotes the
    // command does not count.
    EXPECT_TRUE(has(r.output, "\nhello world\n")) << r.output;

    r = run({"--serial", serial(), "foreground"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has(r.output, "Foreground: com.zorvindel.talmyr\nGame running: yes")) << r.output;
}

TEST_F(DevicectlDevice, BadArgumentsAndAnUnreachableDevice) {
    // Arguments that cannot be understood give 2. A serial that parses as an argument but leads to
    // no device gives 1.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    } cases[] = {
        {{}, 2},
        {{"tap", "1"}, 2},
        {{"tap", "1", "x"}, 2},
        {{"swipe", "1", "2", "3"}, 2},
        {{"screenshot"}, 2},
        {{"shell"}, 2},
        {{"--serial"}, 2},
        {{"--colour", "red", "foreground"}, 2},
        {{"dance"}, 2},
        {{"--serial", "127.0.0.1:1", "foreground"}, 1},
        {{"--serial", "bad serial", "foreground"}, 1},
    };
    for (const auto& c : cases) {
        ProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << ::testing::PrintToString(c.args) << "\n" << r.output;
    }
    // No row may have sent anything to the fixture's emulator, not even those that stop halfway
    // through their coordinates.
    EXPECT_TRUE(shell_commands().empty());
}

// The simulated emulator as Debian's adb server and command line see it.
#include "support/adb_fixture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <thread>

namespace talmyr::testing {
namespace {

using namespace std::chrono_literals;

// Drives a simulated Android device through an adb server and checks the result from two sides:
// what the adb command line printed, and what the emulator object reports about its own state.
// Commands go out with adb_device, while emu loads scenarios, injects faults and gives back the
// current screen, list offsets and recorded commands. The raw screencap tests read the
// little-endian header words with le32. Tests that break the link wait for the server to report
// the device again before they send more commands.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // The cast matters for bytes from 0x80 up, which a signed char would widen to a negative
    // number, setting all the higher bits. A height of 1920 arrives as 80 07 00 00; the loop takes
    // 00, 00, 07, 80 and builds 0x780. The string must hold at least at + 4 bytes, which callers
    // ensure by asserting the output size first.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Adds nothing to DeviceTest but a suite name. The tests on it count on a 1080 x 1920 screen and a
// 16-byte screencap header.
class EmulatorAdbTest : public DeviceTest {};

TEST_F(EmulatorAdbTest, ServerListsTheEmulatorAsDevice) {
    ProcessResult r = server->adb({"devices"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The tab ties the state to this serial, so another device in the list cannot satisfy the
    // check.
    EXPECT_NE(r.output.find(serial() + "\tdevice"), std::string::npos) << r.output;
    EXPECT_EQ(server->state(serial()), "device");
}

TEST_F(EmulatorAdbTest, RawScreencapHasHeaderAndRgbaRows) {
    ProcessResult r = adb_device({"exec-out", "screencap"});
    ASSERT_EQ(r.exit_code, 0);
    // Four header words and four bytes per pixel make 8,294,416 bytes. This has to be an assertion
    // that stops the test, because the matrix below reads that many bytes without knowing how long
    // the string is.
    ASSERT_EQ(r.output.size(), 16u + 1080u * 1920u * 4u);
    EXPECT_EQ(le32(r.output, 0), 1080u);
    EXPECT_EQ(le32(r.output, 4), 1920u);
    EXPECT_EQ(le32(r.output, 8), 1u);  // RGBA_8888

    cv::Mat expected = emu->render_current();
    // The matrix takes rows before columns and only wraps the string's memory, so r must outlive
    // it. cvtColor then writes a separate image in the channel order of render_current.
    cv::Mat rgba(1920, 1080, CV_8UC4, r.output.data() + 16);
    cv::Mat got;
    cv::cvtColor(rgba, got, cv::COLOR_RGBA2BGR);
    // NORM_INF is the largest difference in any channel of any pixel, so zero means that the
    // images are identical.
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
}

TEST_F(EmulatorAdbTest, PngScreencapDecodesToTheSameImage) {
    ProcessResult raw = adb_device({"exec-out", "screencap"});
    ProcessResult png = adb_device({"exec-out", "screencap", "-p"});
    ASSERT_EQ(png.exit_code, 0);
    ASSERT_GT(png.output.size(), 8u);
    // The signature contains both CR LF and a bare LF, so any newline conversion on the way would
    // already show up here.
    EXPECT_EQ(png.output.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    std::vector<uchar> buf(png.output.begin(), png.output.end());
    // IMREAD_COLOR yields three channels in BGR order, which is what the raw capture is converted
    // to below. The two images come from separate captures, so the comparison relies on the screen
    // standing still between them.
    cv::Mat decoded = cv::imdecode(buf, cv::IMREAD_COLOR);
    ASSERT_EQ(decoded.cols, 1080);
    ASSERT_EQ(decoded.rows, 1920);
    ASSERT_EQ(raw.output.size(), 16u + 1080u * 1920u * 4u);
    cv::Mat rgba(1920, 1080, CV_8UC4, raw.output.data() + 16);
    cv::Mat from_raw;
    cv::cvtColor(rgba, from_raw, cv::COLOR_RGBA2BGR);
    EXPECT_EQ(cv::norm(decoded, from_raw, cv::NORM_INF), 0.0);
}

TEST_F(EmulatorAdbTest, ShellCommandsAreRecordedWithTheirService) {
    // Recorded times are seconds since the epoch as a double, so the start is taken in the same
    // form. The check below allows one second of slack: a start of 1000.0 accepts a record from
    // 999.0 on.
    double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ProcessResult r = adb_device({"shell", "input", "tap", "150", "300"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(emu->wait_for_command("input tap 150 300", 5s));
    // The copy gives find_if a begin and an end from the same vector, and keeps the iterator valid
    // for the checks after it.
    auto cmds = emu->commands();
    auto it = std::find_if(cmds.begin(), cmds.end(), [](const devsim::RecordedCommand& c) {
        return c.command == "input tap 150 300";
    });
    ASSERT_NE(it, cmds.end());
    EXPECT_EQ(it->service, "shell");
    EXPECT_GE(it->time, before - 1);

    ProcessResult echo = adb_device({"shell", "echo", "hi"});
    EXPECT_EQ(echo.output, "hi\n");
    ProcessResult size = adb_device({"shell", "wm", "size"});
    EXPECT_EQ(size.output, "Physical size: 1080x1920\n");
    ProcessResult unknown = adb_device({"shell", "frobnicate", "1"});
    EXPECT_NE(unknown.output.find("frobnicate: not found"), std::string::npos) << unknown.output;
}

}  // namespace
}  // namespace talmyr::testing

namespace talmyr::testing {
namespace {

TEST_F(EmulatorAdbTest, DroppedConnectionIsOfflineThenDeviceAgain) {
    emu->drop_connections();
    // The loss has to be seen first. Without this wait, the next one could succeed at once on the
    // state from before the drop.
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 10s)) << server->state(serial());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(server->wait_for_state(serial(), "device", 60s)) << server->state(serial());
    std::printf("reconnected after %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    ProcessResult echo = adb_device({"shell", "echo", "back"});
    EXPECT_EQ(echo.output, "back\n");
}

}  // namespace
}  // namespace talmyr::testing

namespace talmyr::testing {
namespace {

// Cuts out the text from mCurrentFocus= up to, but not including, the newline. If no newline
// follows, the count becomes huge and substr stops at the end of the string; if the key is
// missing, the result is empty.
std::string focus_line(const std::string& dumpsys) {
    size_t at = dumpsys.find("mCurrentFocus=");
    if (at == std::string::npos) return {};
    return dumpsys.substr(at, dumpsys.find('\n', at) - at);
}

TEST_F(EmulatorAdbTest, ForegroundFollowsForceStopAndLaunch) {
    struct Step {
        std::vector<std::string> command;
        const char* output_part;
        // The leading user and the closing slash enclose the package name, so a longer package
        // name with the same beginning does not match.
        const char* focus_part;
        bool running;
    };
    // The rows depend on their order, since each starts from the state the previous one left.
    // Force-stop ends the game, whereas key 3 (Home) only puts the launcher in front and leaves
    // the game running. Launching a package the device does not have changes neither.
    const Step steps[] = {
        {{"shell", "echo", "start"}, "start", "u0 com.zorvindel.talmyr/", true},
        {{"shell", "am", "force-stop", "com.zorvindel.talmyr"}, "", "u0 com.android.launcher3/", false},
        {{"shell", "monkey", "-p", "com.zorvindel.talmyr", "-c", "android.intent.category.LAUNCHER", "1"},
         "Events injected: 1", "u0 com.zorvindel.talmyr/", true},
        {{"shell", "input", "keyevent", "3"}, "", "u0 com.android.launcher3/", true},
        {{"shell", "monkey", "-p", "com.other.app", "1"}, "No activities found", "u0 com.android.launcher3/", true},
        {{"shell", "am", "start", "-n", "com.zorvindel.talmyr/.MainActivity"}, "Starting: Intent",
         "u0 com.zorvindel.talmyr/", true},
    };
    for (const Step& s : steps) {
        ProcessResult r = adb_device(s.command);
        EXPECT_NE(r.output.find(s.output_part), std::string::npos) << s.command[1] << ": " << r.output;
        std::string dumpsys = adb_device({"shell", "dumpsys", "window"}).output;
        EXPECT_NE(focus_line(dumpsys).find(s.focus_part), std::string::npos) << s.command[1] << ": " << dumpsys;
        EXPECT_NE(dumpsys.find("mFocusedApp=ActivityRecord{"), std::string::npos);
        EXPECT_EQ(emu->game_running(), s.running) << s.command[1];
    }
    emu->set_focus_unknown(true);
    EXPECT_EQ(focus_line(adb_device({"shell", "dumpsys", "window"}).output), "mCurrentFocus=null");
}

TEST_F(EmulatorAdbTest, ScenarioTapSwipeAndBackMoveBetweenScreens) {
    std::string err;
    ASSERT_TRUE(emu->load_scenario(nlohmann::json::parse(R"({
      "start_screen": "city",
      "screens": {
        "city": {"background": "#203040",
                 "taps": [{"region": [100, 200, 40, 20], "to": "world"}],
                 "swipes": [{"direction": "up", "to": "list"}]},
        "world": {"background": "#00ff00", "back": "city"},
        "list": {"back": {"action": "previous"}}
      }})"), &err)) << err;
    struct Step {
        std::vector<std::string> input;
        const char* screen;
    };
    // Inputs are device pixels, and the scenario's regions use a 720 x 1280 reference, a factor of
    // 1.5 here. The region [100, 200, 40, 20] thus spans x 150 to 210 and y 300 to 330 on the
    // device, and the second step hits its very corner. Each row starts on the screen named in the
    // row before.
    const Step steps[] = {
        {{"tap", "10", "10"}, "city"},       // outside every region
        {{"tap", "150", "300"}, "world"},    // reference (100, 200)
        {{"keyevent", "4"}, "city"},
        {{"swipe", "540", "1500", "540", "500", "300"}, "list"},
        {{"keyevent", "KEYCODE_BACK"}, "city"},
        {{"swipe", "150", "300", "152", "301"}, "world"},  // hardly moves: a tap
    };
    for (const Step& s : steps) {
        std::vector<std::string> cmd = {"shell", "input"};
        cmd.insert(cmd.end(), s.input.begin(), s.input.end());
        ProcessResult r = adb_device(cmd);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(emu->current_screen(), s.screen) << s.input[0] << " " << s.input[1];
    }
    // What screencap shows follows the screen.
    ProcessResult raw = adb_device({"exec-out", "screencap"});
    ASSERT_EQ(raw.output.size(), 16u + 1080u * 1920u * 4u);
    // Byte 16 is the red of the top-left pixel and byte 17 its green. The city screen would give
    // 0x30 here, so the value tells the two screens apart.
    EXPECT_EQ(static_cast<unsigned char>(raw.output[16 + 1]), 0xffu) << "green of the world screen";
}

// Taps set the scenario's variables, swipes scroll a list, a restart of the
// game brings the lists back to their start and keeps the variables.
TEST_F(EmulatorAdbTest, TapsSetVariablesAndSwipesScrollLists) {
    std::string err;
    // The list shows 900 units of a content 2000 high, starting at screen y 100. A tap is looked
    // up at content y = screen y - 100 + offset, so the rule at content 1000 to 1100 is out of
    // reach until the list has scrolled.
    ASSERT_TRUE(emu->load_scenario(nlohmann::json::parse(R"({
      "vars": {"joined": "no"},
      "start_screen": "war",
      "screens": {
        "war": {"list": {"region": [0, 100, 720, 900], "height": 2000,
                         "taps": [{"region": [0, 1000, 720, 100], "when": {"joined": "no"},
                                   "set": {"joined": "yes"}, "to": "select"}]}},
        "select": {"back": "war"}
      }})"), &err)) << err;
    auto input = [&](std::vector<std::string> args) {
        std::vector<std::string> cmd = {"shell", "input"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        EXPECT_EQ(adb_device(cmd).exit_code, 0);
    };
    input({"tap", "540", "1575"});  // reference y 1050: content 1050 not yet in view
    EXPECT_EQ(emu->current_screen(), "war");
    input({"swipe", "540", "1350", "540", "450", "300"});  // reference 900 -> 300: 600 down the list
    EXPECT_EQ(emu->list_offset("war"), 600);
    input({"tap", "540", "825"});  // reference y 550 = content 1050
    EXPECT_EQ(emu->current_screen(), "select");
    EXPECT_EQ(emu->var("joined"), "yes");
    input({"keyevent", "4"});
    // This has to hold for the next tap to mean anything: the finger lands on the same row again,
    // so only the changed variable can explain why the screen stays.
    EXPECT_EQ(emu->list_offset("war"), 600) << "the list keeps its place";
    input({"tap", "540", "825"});
    EXPECT_EQ(emu->current_screen(), "war") << "the rule no longer holds";
    emu->set_game_running(false);
    emu->set_game_running(true);
    EXPECT_EQ(emu->list_offset("war"), 0);
    EXPECT_EQ(emu->var("joined"), "yes");
    emu->set_var("joined", "");
    EXPECT_EQ(emu->vars(), (std::map<std::string, std::string>{}));
    emu->set_list_offset("war", 5000);
    // The offset is limited to content height minus visible height, 2000 - 900 = 1100.
    EXPECT_EQ(emu->list_offset("war"), 1100);
}

TEST_F(EmulatorAdbTest, RefusedConnectionsKeepTheDeviceOfflineUntilAllowed) {
    // Refusal must be on before the links are dropped, or the server could reconnect in between.
    emu->set_refuse_connections(true);
    emu->drop_connections();
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 10s));
    std::this_thread::sleep_for(1s);
    EXPECT_NE(server->state(serial()), "device");
    emu->set_refuse_connections(false);
    // The server may come back by itself; only if it has not done so within 60 s is it told to
    // connect. The wait after this covers both ways, as a connect need not mean that the device is
    // ready yet.
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 60s) || server->connect(serial()));
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 15s));
}

TEST_F(EmulatorAdbTest, DropDuringReplyCutsTheScreenshotShort) {
    emu->drop_during_next("screencap");
    ProcessResult r = adb_device({"exec-out", "screencap"});
    EXPECT_LT(r.output.size(), 16u + 1080u * 1920u * 4u);
    // Only the next matching command is cut: after the server is back, captures are whole.
    ASSERT_TRUE(server->wait_for_state(serial(), "device", 60s) || server->connect(serial()));
    ASSERT_TRUE(server->wait_for_state(serial(), "device", 15s));
    ProcessResult again = adb_device({"exec-out", "screencap"});
    EXPECT_EQ(again.output.size(), 16u + 1080u * 1920u * 4u);
}

TEST_F(EmulatorAdbTest, FailedCapturesAnswerAnErrorTextWithTheLinkUp) {
    // Both forms of screencap use up the count, so the plain one and the one with -p are the two
    // failures. Had either not counted, the last capture of this test would fail too.
    emu->fail_next("screencap", 2);
    EXPECT_EQ(adb_device({"exec-out", "screencap"}).output, "screencap: capture failed\n");
    EXPECT_EQ(adb_device({"exec-out", "screencap", "-p"}).output, "screencap: capture failed\n");
    EXPECT_EQ(adb_device({"shell", "echo", "up"}).output, "up\n") << "other commands are served";
    EXPECT_EQ(adb_device({"exec-out", "screencap"}).output.size(), 16u + 1080u * 1920u * 4u) << "the third is whole";
}

TEST_F(EmulatorAdbTest, StalledServiceRepliesLate) {
    emu->stall_service("dumpsys", 1200);
    // Started before the command is sent, so adb's own overhead can only lengthen the measured
    // time. That is why only a lower limit is checked.
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = adb_device({"shell", "dumpsys", "window"});
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1200ms);
    EXPECT_NE(r.output.find("mCurrentFocus="), std::string::npos);
    emu->stall_service("dumpsys", 0);
    EXPECT_EQ(adb_device({"shell", "echo", "quick"}).output, "quick\n");
}

TEST_F(EmulatorAdbTest, PowerOffClosesTheDeviceUntilPoweredOn) {
    // The result is left unchecked, since the device goes away while adb is still waiting on it.
    adb_device({"shell", "reboot", "-p"}, 10s);
    EXPECT_TRUE(emu->powered_off());
    EXPECT_FALSE(emu->game_running());
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 10s)) << server->state(serial());
    emu->power_on();
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 60s) || server->connect(serial()));
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 15s));
}

TEST_F(EmulatorAdbTest, ParallelCapturesOnOneTransportAreWhole) {
    std::vector<std::thread> threads;
    std::vector<size_t> sizes(4);
    // The vector has its full size before the first thread starts and each thread writes only its
    // own element, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&, i] { sizes[i] = adb_device({"exec-out", "screencap"}).output.size(); });
    for (auto& t : threads) t.join();
    for (size_t s : sizes) EXPECT_EQ(s, 16u + 1080u * 1920u * 4u);
    // All four captures ran as streams over the server's single link, not over one link each.
    EXPECT_EQ(emu->connection_count(), 1);
}

// An old Android image: shell output through a pseudo-terminal, 12-byte
// screencap header, and a smaller screen.
class OldImageTest : public DeviceTest {
protected:
    // Starts from default options and not from those of DeviceTest, so anything the base class
    // sets there does not apply. Three header words put the first pixel at byte 12.
    devsim::EmulatorOptions emulator_options() const override {
        devsim::EmulatorOptions o;
        o.width = 720;
        o.height = 1280;
        o.shell_crlf = true;
        o.screencap_header_words = 3;
        return o;
    }
};

TEST_F(OldImageTest, ShellTurnsNewlinesIntoCrLfButExecDoesNot) {
    EXPECT_EQ(adb_device({"shell", "echo", "hi"}).output, "hi\r\n");
    EXPECT_EQ(adb_device({"exec-out", "echo", "hi"}).output, "hi\n");
    ProcessResult raw = adb_device({"exec-out", "screencap"});
    // Pixel data may contain the byte 0x0a, and a newline conversion would lengthen the capture at
    // each one. The exact size, 3,686,412 bytes, shows that exec-out leaves the data alone.
    ASSERT_EQ(raw.output.size(), 12u + 720u * 1280u * 4u);
    EXPECT_EQ(le32(raw.output, 0), 720u);
    EXPECT_EQ(le32(raw.output, 4), 1280u);
    EXPECT_EQ(le32(raw.output, 8), 1u);
}

}  // namespace
}  // namespace talmyr::testing

namespace talmyr::testing {
namespace {

TEST_F(EmulatorAdbTest, RestartedEmulatorComesBackOnItsPort) {
    int port = emu->port();
    emu->stop();
    // Seeing the device offline makes the later wait for "device" speak of the new run and not of
    // the old link.
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 10s)) << server->state(serial());
    std::string err;
    ASSERT_TRUE(emu->start(&err)) << err;
    EXPECT_EQ(emu->port(), port);
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 60s) || server->connect(serial()));
    EXPECT_TRUE(server->wait_for_state(serial(), "device", 15s));
    EXPECT_EQ(adb_device({"shell", "echo", "again"}).output, "again\n");
}

TEST_F(EmulatorAdbTest, UnsupportedServicesAreRefusedAndRecorded) {
    // The refusal has to reach adb as a failed exit code, yet the request still appears in the
    // record under its service name. The echo at the end shows that the link survives a refused
    // service.
    ProcessResult r = adb_device({"root"}, 10s);
    EXPECT_NE(r.exit_code, 0);
    auto cmds = emu->commands();
    EXPECT_TRUE(std::any_of(cmds.begin(), cmds.end(), [](const auto& c) { return c.service == "root"; }));
    EXPECT_EQ(adb_device({"shell", "echo", "still"}).output, "still\n");
}

}  // namespace
}  // namespace talmyr::testing

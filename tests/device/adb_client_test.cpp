// AdbClient through Debian's real adb server and the simulated emulator.
#include "device/adb_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/socket.h"
#include "device/capture_buffers.h"
#include "support/adb_fixture.h"

using namespace talmyr;
using namespace std::chrono_literals;
using talmyr::testing::AdbServer;
using talmyr::testing::DeviceTest;

namespace {

// Compared as whole log lines, so a change of wording in the client must be repeated here.
const std::string kTip1 = "TIP: Ensure your emulator's ADB is enabled in its settings.";
// Expected after kTip1, and below just in the case whose configured adb path does not exist.
const std::string kTip2 = "TIP: Double check your ADB path in Bot Settings.";

// Records sleeps instead of sleeping; time moves only when told.
class TestClock : public Clock {
public:
    // Seconds on the test's own time line. A test moves it by hand, as in clock->t += 6.
    double t = 0;
    std::vector<double> sleeps;
    // The wall time is t shifted by a constant, so both readings advance together when a test
    // changes t.
    double now() override { return 1.7e9 + t; }
    double monotonic() override { return t; }
    // Records the length and returns at once without moving t, so code that sleeps and then reads
    // this clock sees no time gone by.
    void sleep(double s) override { sleeps.push_back(s); }
};

class AdbClientTest : public DeviceTest {
protected:
    // Builds a client that is not yet connected and logs into the fixture's lines. The callback
    // captures this, so the client must not outlive the fixture; the tests keep it as a local.
    std::unique_ptr<AdbClient> make(const std::string& serial, const std::string& adb_path = "") {
        auto c = std::make_unique<AdbClient>(serial, [this](const std::string& m) { lines.push_back(m); }, adb_path);
        // The constructor fills this list with well-known install paths. Emptied, the outcome does
        // not depend on what the test machine has installed.
        c->adb_path_candidates = {};
        c->clock = clock;
        // A fixed seed gives the same random numbers on each run.
        c->rng.seed(1);
        return c;
    }
    // Connects and then clears the log, so a test sees just the lines of its own calls. EXPECT is
    // used because ASSERT returns without a value and cannot stand in a function that returns one;
    // after a failed connect the test therefore carries on.
    std::unique_ptr<AdbClient> connected(const std::string& orientation = "portrait") {
        auto c = make(serial());
        c->orientation = orientation;
        EXPECT_TRUE(c->connect()) << ::testing::PrintToString(lines);
        lines.clear();
        return c;
    }
    // The port is the one the fixture's server runs on, so the expected line is built at run time.
    std::string attempting() const {
        return "Attempting to connect to ADB server at 127.0.0.1:" + std::to_string(server->port()) + "...";
    }
    // Shell commands the emulator received, in order.
    std::vector<std::string> shell_commands() const {
        // Entries of other services are left out, so back() is the latest shell command. Calling
        // back() needs at least one such command to have arrived, since the vector may be empty.
        std::vector<std::string> out;
        for (const auto& c : emu->commands())
            if (c.service == "shell") out.push_back(c.command);
        return out;
    }
    // Looks for a part of a line, for messages whose tail depends on the error and cannot be
    // compared whole.
    bool logged(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    // Shared by all clients that make() builds in one test, in the order they log. Tests clear it
    // between steps when they compare it whole.
    std::vector<std::string> lines;
    // Held by the fixture and the clients together, so a test can move the time and read the
    // recorded sleeps after handing it over.
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
};

class LandscapeTest : public AdbClientTest {
protected:
    // Starts from the base fixture's options and changes just the screen size, so the rest of the
    // simulated emulator stays the same.
    devsim::EmulatorOptions emulator_options() const override {
        auto o = AdbClientTest::emulator_options();
        o.width = 1920;
        o.height = 1080;
        return o;
    }
};

}  // namespace

// Each case runs a new client and compares its complete log, so an extra, missing or reordered
// line fails as well as a changed one.
TEST_F(AdbClientTest, ConnectLogSequences) {
    // Nothing listens here, so the server's attempt to connect is refused at once instead of
    // running into a time-out.
    int free_port = pick_free_port();
    std::string refused = "127.0.0.1:" + std::to_string(free_port);
    // The server's own reason, as the adb program shows it.
    std::string refused_note = "Connect command sent (Note: failed to connect to '" + refused + "': Connection refused)";
    // The field lines is the whole expected log, and ok is what connect() must return. In the
    // refused cases the connect request itself only yields a note; the failure line comes from the
    // lookup of the device after it.
    struct Case {
        const char* name;
        std::string serial;
        std::string adb_path;
        bool ok;
        std::vector<std::string> lines;
    } cases[] = {
        {"custom adb path", serial(), "/usr/bin/adb", true,
         {"Using custom ADB engine: /usr/bin/adb", attempting(), "Connecting to " + serial() + "...",
          "Connected to " + serial() + " (device)"}},
        {"no adb path", serial(), "", true,
         {attempting(), "Connecting to " + serial() + "...", "Connected to " + serial() + " (device)"}},
        {"refused, no adb path: one TIP", refused, "", false,
         {attempting(), "Connecting to " + refused + "...", refused_note,
          "Connection failed: AdbError: device '" + refused + "' not found", kTip1}},
        {"refused, missing adb path: two TIPs", refused, "/no/such/adb", false,
         {attempting(), "Connecting to " + refused + "...", refused_note,
          "Connection failed: AdbError: device '" + refused + "' not found", kTip1, kTip2}},
        {"serial without a colon: the address form too", "emulator-5000", "", false,
         {attempting(), "Connection failed: AdbError: device 'emulator-5000' not found", kAddressFormTip, kTip1}},
    };
    for (const auto& c : cases) {
        // The log is shared between the clients, so it must be emptied before the next case or the
        // comparison would include the previous one.
        lines.clear();
        auto client = make(c.serial, c.adb_path);
        EXPECT_EQ(client->connect(), c.ok) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    // The program path is kept for the whole process. After an empty and a missing path were
    // tried, it is still the one of the first case.
    EXPECT_EQ(adb::adb_executable(), "/usr/bin/adb");
}

TEST_F(AdbClientTest, OfflineDeviceIsNotConnected) {
    // Refusal is switched on before the drop. The other way round, the server could reconnect
    // between the two calls and the device would not go offline.
    emu->set_refuse_connections(true);
    emu->drop_connections();
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 15s)) << server->state(serial());
    auto client = make(serial());
    // The device stays offline here, so a longer limit would just make the test slower.
    client->timeouts.online = 500ms;
    EXPECT_FALSE(client->connect());
    // One fresh connect before the failure line. Debian's server answers the
    // state query of an offline device with an error rather than the state
    // (a server that does answer "offline" is covered by the stand-in
    // server's tests). After the fresh connect was refused the server either
    // still lists the device, offline, or has already dropped it: its own
    // timing, either answer a failed connect.
    ASSERT_EQ(lines.size(), 5u);
    // The first three lines do not depend on the server's timing and are compared exactly; the
    // fourth has two accepted forms.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{attempting(), "Connecting to " + serial() + "...",
                                        "Reconnecting to " + serial() + "..."}));
    EXPECT_TRUE(lines[3] == "Connection failed: AdbError: device offline" ||
                lines[3] == "Connection failed: AdbError: device '" + serial() + "' not found")
        << lines[3];
    // No adb path was given, so the second tip does not follow.
    EXPECT_EQ(lines[4], kTip1);
}

TEST_F(AdbClientTest, AnEmulatorBackOnItsPortIsConnectedAfreshOnce) {
    // The emulator was restarted: the server's connection to it came while
    // the system inside still booted and never got an answer, so the server
    // holds it offline although the emulator now answers on its port.
    emu->set_silent_connections(true);
    // The silence is already on, so the connection the server opens after this drop gets no
    // answer.
    emu->drop_connections();
    ASSERT_TRUE(server->wait_for_state(serial(), "offline", 15s)) << server->state(serial());
    // The dropped connection counts until its reader has ended; what is open
    // after that is the server's own new connection, the silent one.
    ASSERT_TRUE(emu->wait_for_dropped(30s));
    ASSERT_TRUE(emu->wait_for_connection(30s));
    // Together with the state check below, this fixes the starting point: one open connection,
    // held offline. Without it the connect could succeed for another reason and the test would
    // prove nothing.
    ASSERT_EQ(emu->connection_count(), 1);
    ASSERT_EQ(server->state(serial()), "offline");
    // New connections are answered from here on, while the silent one stays useless. So the client
    // has to ask for a fresh connect.
    emu->set_silent_connections(false);
    auto client = make(serial());
    client->timeouts.online = 500ms;
    EXPECT_TRUE(client->connect()) << ::testing::PrintToString(lines);
    // The whole log is compared, so a second "Reconnecting" line would fail the test.
    EXPECT_EQ(lines, (std::vector<std::string>{attempting(), "Connecting to " + serial() + "...",
                                               "Reconnecting to " + serial() + "...",
                                               "Connected to " + serial() + " (device)"}));
    // A capture shows that the new connection carries data, beyond the state the server reports.
    EXPECT_FALSE(client->get_screenshot().empty());
}

// Covers blanks, a line break, a shell separator and ports outside 1 to 65535. The last serial
// appends zeros to the port: 40001 would become 400010000.
TEST_F(AdbClientTest, BadSerialsNeverReachTheDevice) {
    std::string port = std::to_string(emu->port());
    for (std::string bad : {"127.0.0.1 :" + port, "127.0.0.1:" + port + "\nreboot", "127.0.0.1:" + port + ";reboot",
                            std::string("127.0.0.1:0"), std::string("127.0.0.1:65536"), "127.0.0.1:" + port + "0000"}) {
        lines.clear();
        auto client = make(bad);
        EXPECT_FALSE(client->connect()) << bad;
        // Checked with ASSERT because lines[1] is read next.
        ASSERT_EQ(lines.size(), 3u) << bad;
        // The failure comes directly after the "Attempting" line, with no "Connecting to" between
        // them: the serial is turned down before a connect request is made. rfind with position 0
        // tests for a prefix.
        EXPECT_EQ(lines[1].rfind("Connection failed: AdbError: ", 0), 0u) << lines[1];
        // After a failed connect the client has no device, so the command is dropped and the
        // result is empty.
        EXPECT_EQ(client->run_cmd("reboot"), "");
    }
    // Read after all the serials were tried, so neither the text hidden in a serial nor run_cmd
    // got through.
    EXPECT_TRUE(emu->commands().empty());
}

TEST_F(AdbClientTest, ScreenshotIsTheReferenceSizeFromRawAndPng) {
    auto client = connected();
    cv::Mat device_screen = emu->render_current();
    ASSERT_EQ(device_screen.size(), cv::Size(1080, 1920));
    cv::Mat expected;
    // The test scales the device's picture by 2/3 with the interpolation expected of the client.
    // Another mode would give other pixels and break the exact comparison below.
    cv::resize(device_screen, expected, cv::Size(720, 1280), 0, 0, cv::INTER_LINEAR);
    for (auto format : {ScreenshotFormat::Raw, ScreenshotFormat::Png}) {
        client->screenshot_format = format;
        cv::Mat img = client->get_screenshot();
        ASSERT_FALSE(img.empty()) << ::testing::PrintToString(lines);
        EXPECT_EQ(img.type(), CV_8UC3);
        EXPECT_EQ(img.size(), cv::Size(720, 1280));
        // NORM_INF is the largest difference of any channel of any pixel, so zero means identical
        // pictures. Both formats must meet it, which also pins the channel order.
        EXPECT_EQ(cv::norm(img, expected, cv::NORM_INF), 0.0);
        // The size before scaling is kept, because taps and swipes are converted with it.
        EXPECT_EQ(client->last_w_raw, 1080);
        EXPECT_EQ(client->last_h_raw, 1920);
    }
    auto captures = emu->commands();
    // The size is unsigned, so size() - 2 below would wrap round on a shorter list.
    ASSERT_GE(captures.size(), 2u);
    // The order follows the loop: the raw capture ran first, the PNG one second.
    EXPECT_EQ(captures[captures.size() - 2].command, "screencap");
    EXPECT_EQ(captures.back().command, "screencap -p");

    client->orientation = "Landscape";  // only the exact lower-case word selects landscape
    EXPECT_EQ(client->get_screenshot().size(), cv::Size(720, 1280));
    client->orientation = "landscape";
    EXPECT_EQ(client->get_screenshot().size(), cv::Size(1280, 720));  // stretched, not rotated
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

// Two bots' clients capture in turn: the raw capture's buffer goes back to
// the process's shared ones after each screenshot, so one buffer serves both
// and neither keeps one of its own between captures.
TEST_F(AdbClientTest, ClientsCaptureInTurnThroughOneSharedBuffer) {
    // Drops buffers that earlier tests in this process may have left, so that kept() counts from
    // zero.
    CaptureBuffers::shared().clear();
    auto a = connected();
    auto b = connected();
    cv::Mat first;
    for (int i = 0; i < 3; ++i)
        for (AdbClient* c : {a.get(), b.get()}) {
            const cv::Mat img = c->get_screenshot();
            ASSERT_EQ(img.size(), cv::Size(720, 1280));
            // A deep copy. If a later capture wrote into memory that an earlier picture still
            // used, first would otherwise change along with it and hide the difference.
            if (first.empty()) first = img.clone();
            EXPECT_EQ(cv::norm(img, first, cv::NORM_INF), 0) << "capture " << i;
            // Read while img is still alive, so the buffer is handed back when get_screenshot
            // returns and not when the picture is freed.
            EXPECT_EQ(CaptureBuffers::shared().kept(), 1u);
        }
    CaptureBuffers::shared().clear();
}

// Callers give reference coordinates, and the client multiplies them by raw size over reference
// size. With 1080 x 1920 the factor is 1.5 both ways, so (100, 200) becomes (150, 300).
TEST_F(AdbClientTest, TapsAndSwipesArriveInDevicePixels) {
    auto client = connected();
    client->tap(100, 200, 0.5, 0);
    EXPECT_EQ(shell_commands().back(), "input tap 100 200") << "before a capture the raw size is 720 x 1280";
    // This capture replaces the starting raw size with the device's own. The same tap afterwards
    // lands elsewhere.
    ASSERT_FALSE(client->get_screenshot().empty());
    client->tap(100, 200, 0.5, 0);
    EXPECT_EQ(shell_commands().back(), "input tap 150 300");
    client->swipe(100, 200, 100, 1000);
    EXPECT_EQ(lines.back(), "Swiping from (150, 300) to (150, 1500)");
    // No duration was passed. The default arrives as 500, which the input command takes as
    // milliseconds.
    EXPECT_EQ(shell_commands().back(), "input swipe 150 300 150 1500 500");
    // Two taps, a capture and a swipe leave two recorded sleeps in total.
    EXPECT_EQ(clock->sleeps.size(), 2u);
}

// The swipes run between 10 and 90 percent of one axis, in the middle of the other: 1080 gives 108
// and 972, 1920 gives 192 and 1728, and the middles are 540 and 960.
TEST_F(AdbClientTest, DirectionalSwipesPortrait) {
    auto client = connected();
    // Needed first, since the end points come from the raw size and that is 720 x 1280 until a
    // capture.
    ASSERT_FALSE(client->get_screenshot().empty());
    struct Case {
        // A pointer to member lets one loop call all four methods. They take seconds and send
        // milliseconds, so 0.25 becomes 250.
        void (AdbClient::*swipe)(double);
        double duration;
        const char* log;
        const char* command;
    } cases[] = {
        {&AdbClient::swipe_left, 0.5, "Swiping from (972, 960) to (108, 960)", "input swipe 972 960 108 960 500"},
        {&AdbClient::swipe_right, 0.25, "Swiping from (108, 960) to (972, 960)", "input swipe 108 960 972 960 250"},
        {&AdbClient::swipe_up, 0.5, "Swiping from (540, 1728) to (540, 192)", "input swipe 540 1728 540 192 500"},
        {&AdbClient::swipe_down, 1.0, "Swiping from (540, 192) to (540, 1728)", "input swipe 540 192 540 1728 1000"},
    };
    for (const auto& c : cases) {
        (client.get()->*c.swipe)(c.duration);
        EXPECT_EQ(lines.back(), c.log);
        EXPECT_EQ(shell_commands().back(), c.command);
    }
}

TEST_F(LandscapeTest, ScreenshotTapsAndDirectionalSwipes) {
    auto client = connected("landscape");
    // Before any capture the raw size is 720 x 1280 even in landscape.
    client->tap(640, 360, 0.5, 0);
    // 640 of 1280 across becomes 360 of 720, and 360 of 720 down becomes 640 of 1280.
    EXPECT_EQ(shell_commands().back(), "input tap 360 640");
    cv::Mat img = client->get_screenshot();
    EXPECT_EQ(img.size(), cv::Size(1280, 720));
    EXPECT_EQ(client->last_w_raw, 1920);
    EXPECT_EQ(client->last_h_raw, 1080);
    client->tap(640, 360, 0.5, 0);
    // Now the factor is 1920 / 1280 = 1.5 both ways, so (640, 360) becomes (960, 540).
    EXPECT_EQ(shell_commands().back(), "input tap 960 540");
    struct Case {
        void (AdbClient::*swipe)(double);
        const char* command;
    } cases[] = {
        {&AdbClient::swipe_left, "input swipe 1728 540 192 540 500"},
        {&AdbClient::swipe_right, "input swipe 192 540 1728 540 500"},
        {&AdbClient::swipe_up, "input swipe 960 972 960 108 500"},
        {&AdbClient::swipe_down, "input swipe 960 108 960 972 500"},
    };
    // The same 10 and 90 percent rule with the axes exchanged: 192 to 1728 across at height 540,
    // 108 to 972 down at 960.
    for (const auto& c : cases) {
        (client.get()->*c.swipe)(0.5);
        EXPECT_EQ(shell_commands().back(), c.command);
    }
}

TEST_F(AdbClientTest, RunCmdStripsTheShellPrefix) {
    auto client = connected();
    // The echoed line break is gone from the result.
    EXPECT_EQ(client->run_cmd("shell echo hello"), "hello");
    EXPECT_EQ(shell_commands().back(), "echo hello");
    client->run_cmd("shell input keyevent 4");
    EXPECT_EQ(shell_commands().back(), "input keyevent 4");
    client->run_cmd("input keyevent 4");
    EXPECT_EQ(shell_commands().back(), "input keyevent 4");
    // The prefix is matched by exact case, so a capital S leaves the text untouched and the device
    // gets it whole.
    client->run_cmd("Shell input keyevent 4");
    EXPECT_EQ(shell_commands().back(), "Shell input keyevent 4");
    EXPECT_EQ(client->run_cmd("wm size"), "Physical size: 1080x1920");
}

TEST_F(AdbClientTest, ForegroundPackageAndGameStart) {
    auto client = connected();
    struct Case {
        std::string package;
        bool running;
    } cases[] = {
        {"com.zorvindel.talmyr", true},
        {"com.android.launcher3", false},
        {"org.example.TalMyR.test", true},
    };
    // The third package shows the rule: the game's name may stand anywhere in the package, in any
    // mix of upper and lower case.
    for (const auto& c : cases) {
        emu->set_foreground(c.package);
        EXPECT_EQ(client->current_package(), c.package);
        EXPECT_EQ(client->is_game_running(), c.running) << c.package;
    }
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);

    // When no focused package can be read, the check logs an error and answers false instead of
    // throwing.
    emu->set_focus_unknown(true);
    EXPECT_FALSE(client->is_game_running());
    EXPECT_EQ(lines.back().rfind("Error checking current app: ", 0), 0u) << lines.back();
    emu->set_focus_unknown(false);

    emu->set_foreground("com.zorvindel.talmyr");
    EXPECT_TRUE(client->is_game_running());
    emu->set_game_running(false);
    EXPECT_FALSE(client->is_game_running());
    lines.clear();
    client->start_game();
    EXPECT_EQ(lines, (std::vector<std::string>{"Launching Talmyr..."}));
    // The argument 1 asks monkey for a single event; the launcher category makes it open the app
    // the way its icon would.
    EXPECT_EQ(shell_commands().back(), "monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1");
    // The emulator changes this itself on receiving the command, so the device's side is checked
    // as well as the client's view.
    EXPECT_TRUE(emu->game_running());
    EXPECT_TRUE(client->is_game_running());
}

TEST_F(AdbClientTest, DroppedCaptureFailsInTimeAndWorksAgain) {
    auto client = connected();
    client->timeouts.command = 3000ms;
    emu->drop_during_next("screencap");
    // Real time, because the client's test clock stands still unless a test moves it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->get_screenshot().empty());
    // Bounded by the client's own time-out (plus slack for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - t0, client->timeouts.command + 5s);
    EXPECT_TRUE(logged("Error taking screenshot: ")) << ::testing::PrintToString(lines);

    // The server reconnects the emulator by itself, and we ask it to as well.
    cv::Mat img;
    // Up to 60 tries with half a second between them give the reconnect about 30 seconds of real
    // time, and the loop ends at the first picture.
    for (int i = 0; i < 60 && img.empty(); ++i) {
        clock->t += 6;  // let the client's paced reconnect run on each try
        img = client->get_screenshot();
        if (img.empty()) std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(img.size(), cv::Size(720, 1280)) << ::testing::PrintToString(lines);
}

TEST_F(AdbClientTest, StalledCaptureEndsAtTheTimeOut) {
    auto client = connected();
    client->timeouts.command = 800ms;
    // The stall of 10 seconds is longer than the 8 seconds allowed below, so a client that waited
    // for the device would fail the test.
    emu->stall_service("screencap", 10000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->get_screenshot().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << "ended by the time-out, not by the device";
    EXPECT_TRUE(logged("Error taking screenshot: ")) << ::testing::PrintToString(lines);
    emu->stall_service("screencap", 0);
}

TEST_F(AdbClientTest, RestartedServerGetsTheDeviceConnectedAgain) {
    auto client = connected();
    // The replacement must listen on this same port, because the client keeps asking there.
    const int port = server->port();
    server->kill();
    // Someone starts a fresh server on the same port: it knows no devices.
    std::string error;
    ASSERT_TRUE(talmyr::testing::start_adb_daemon(port, &error)) << error;
    // The replacement server is not the one the fixture started, so this guard ends it when the
    // test is left.
    struct KillAtEnd {
        int port;
        ~KillAtEnd() { adb::HostClient(port).kill_server(); }
    } kill_at_end{port};

    // This capture fails because the new server does not know the device, but the failure makes
    // the client ask for a reconnect. The picture comes with a later call.
    EXPECT_TRUE(client->get_screenshot().empty());
    EXPECT_TRUE(logged("Reconnecting to " + serial() + "...")) << ::testing::PrintToString(lines);
    cv::Mat img;
    // Up to 40 tries, 250 ms apart, leave about 10 seconds for the device to come online.
    for (int i = 0; i < 40 && img.empty(); ++i) {
        img = client->get_screenshot();
        if (img.empty()) std::this_thread::sleep_for(250ms);
    }
    EXPECT_FALSE(img.empty()) << ::testing::PrintToString(lines);
}

// Uses no fixture, because the device fixture comes with a running server and this test needs a
// port where none answers.
TEST(AdbClientServerStart, NothingAnsweringStartsTheServer) {
    talmyr::testing::SimEmulator emu;
    std::string err;
    ASSERT_TRUE(emu.start(&err)) << err;
    const int port = pick_free_port();
    // Locals are destroyed in reverse order: first the client, then this guard ends the server,
    // and the emulator goes last. Declared before connect(), it also cleans up when an ASSERT
    // leaves the test early.
    struct KillAtEnd {
        int port;
        ~KillAtEnd() {
            adb::HostClient(port).kill_server();
            // Waits until the port is closed, so the server is gone before the test ends. The
            // limit of 100 rounds keeps a server that will not stop from hanging the run.
            for (int i = 0; i < 100 && port_accepts(port, Millis(100)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } kill_at_end{port};
    std::vector<std::string> lines;
    // Built without make(), so the candidate paths and the clock are the client's own.
    AdbClient client(emu.serial(), [&](const std::string& m) { lines.push_back(m); }, "/usr/bin/adb");
    // Must be set before connect(), or the client would look on its default port.
    client.server_port = port;
    // Proves that no server was there, so the one found after connect() was started by it.
    ASSERT_FALSE(port_accepts(port, Millis(200)));
    EXPECT_TRUE(client.connect()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(port_accepts(port, Millis(1000)));
    EXPECT_EQ(lines.back(), "Connected to " + emu.serial() + " (device)");
    EXPECT_FALSE(client.get_screenshot().empty());
}

// AdbClient against a scripted stand-in server: the connect log sequences,
// bad input that must never reach the server, replies no real server sends
// (garbage lengths, truncated or absurd images, stalls), and the paced
// reconnect when the device went away.
#include "device/adb_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "fake_adb_server.h"
#include "support/temp_dir.h"

using namespace talmyr;
using talmyr::testing::FakeAdbServer;

namespace {

// Writes the lowest byte first by shifting, so the result does not depend on the byte order of the
// machine running the tests: 40 becomes 28 00 00 00 in hex.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A screen with a different colour in each quadrant, so a channel swap or a
// flipped image shows.
cv::Mat test_screen(int w, int h) {
    // The fill colour stays visible only in the top left quadrant; the three rectangles below
    // paint over the rest. Their sizes use w - w / 2 and h - h / 2 so that an odd size leaves no
    // unpainted strip: a width of 41 splits into 20 and 21.
    cv::Mat m(h, w, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::rectangle(m, cv::Rect(w / 2, 0, w - w / 2, h / 2), cv::Scalar(200, 0, 0), cv::FILLED);
    cv::rectangle(m, cv::Rect(0, h / 2, w / 2, h - h / 2), cv::Scalar(0, 200, 0), cv::FILLED);
    cv::rectangle(m, cv::Rect(w / 2, h / 2, w - w / 2, h - h / 2), cv::Scalar(0, 0, 200), cv::FILLED);
    return m;
}

// Builds what plain screencap sends: width, height and pixel format as 32-bit words, an optional
// fourth word, then four bytes per pixel. The header is therefore 16 or 12 bytes, and a 40 x 60
// screen gives 16 + 9600 = 9616 bytes with the fourth word. The client has to cope with both
// header lengths.
std::string raw_capture(const cv::Mat& bgr, bool with_colour_space = true) {
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    std::string out = le32(static_cast<uint32_t>(bgr.cols)) + le32(static_cast<uint32_t>(bgr.rows)) + le32(1);
    if (with_colour_space) out += le32(0);
    // One append is enough because cvtColor allocated rgba itself, so its rows lie in memory
    // without gaps. A view into a larger image could not be copied this way.
    out.append(reinterpret_cast<const char*>(rgba.data), rgba.total() * 4);
    return out;
}

// PNG is lossless, so the decoded picture must equal the input pixel for pixel; the tests that
// compare images rely on that.
std::string png_capture(const cv::Mat& bgr) {
    std::vector<uchar> buf;
    cv::imencode(".png", bgr, buf);
    return std::string(buf.begin(), buf.end());
}

// Gives just the first 29 bytes of a PNG: the 8-byte signature, the chunk length 13, the name IHDR
// and its 13 bytes of data, without the checksum that normally follows. PNG numbers are
// big-endian, hence the separate lambda rather than le32.
std::string png_header(uint32_t w, uint32_t h) {
    auto be = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // The explicit length 5 keeps the zero bytes at the end; built from the bare literal, the
    // string would stop at the first of them.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(w) + be(h) + std::string("\x08\x06\0\0\0", 5);
}

// Serves screenshots (raw and PNG) of `screen` and records every shell command.
void serve_screen(FakeAdbServer& server, cv::Mat screen) {
    // Both encodings are made once and copied into the handler, because the handler runs long
    // after these locals are gone.
    std::string raw = raw_capture(screen), png = png_capture(screen);
    // A service that matches neither name still gets OKAY and then no output, so taps and other
    // shell commands succeed with an empty result.
    server.on_service = [raw, png](FakeAdbServer::Session& s, const std::string& service) {
        s.okay();
        if (service == "exec:screencap")
            s.send(raw);
        else if (service == "exec:screencap -p")
            s.send(png);
    };
}

// Time that moves only when a test says so; records every sleep.
class TestClock : public Clock {
public:
    // Both clock readings come from this one value, so moving it forward shifts wall time and
    // monotonic time together.
    double now_s = 1000.0;
    std::vector<double> sleeps;
    double now() override { return now_s; }
    double monotonic() override { return now_s; }
    // Sleeping does not advance now_s. A tap's delay therefore cannot use up part of the reconnect
    // interval by accident; a test has to move the time itself.
    void sleep(double s) override { sleeps.push_back(s); }
};

// Holds the server, the log and the clock that one client works with. The client's log callback
// keeps a pointer to this object, so the fixture must stay where it is and outlive the client;
// declaring it first in a test gives that order of destruction.
struct Fixture {
    FakeAdbServer server;
    std::vector<std::string> lines;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // These references point into the clock, so clock has to be declared before them: members are
    // initialised in order of declaration. A write to now is seen by the client at its next clock
    // reading.
    double& now = clock->now_s;
    std::vector<double>& sleeps = clock->sleeps;

    std::unique_ptr<AdbClient> client(const std::string& serial = "127.0.0.1:5555", const std::string& adb_path = "") {
        auto c = std::make_unique<AdbClient>(serial, [this](const std::string& m) { lines.push_back(m); }, adb_path);
        c->server_port = server.port();
        // Without this, an adb found on the test machine could add an engine line to the log and
        // change the shared executable. Tests about detection put their own list back before
        // connecting.
        c->adb_path_candidates = {};
        // Short limits keep the failing cases quick. A test that needs a tighter one overrides it
        // after this call.
        c->timeouts.connect = Millis(1000);
        c->timeouts.reply = Millis(1000);
        c->timeouts.command = Millis(1500);
        c->timeouts.online = Millis(300);
        c->clock = clock;
        // A fixed seed makes the jitter and delays repeatable from run to run.
        c->rng.seed(7);
        return c;
    }
    // The port belongs to this fixture's server, so the expected line is built at run time instead
    // of being a constant.
    std::string attempting() const {
        return "Attempting to connect to ADB server at 127.0.0.1:" + std::to_string(server.port()) + "...";
    }
    bool logged(const std::string& part) const {
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

const std::string kTip1 = "TIP: Ensure your emulator's ADB is enabled in its settings.";
// Expected only when the client was given an ADB path, even one that does not exist; with an empty
// path the first tip stands alone.
const std::string kTip2 = "TIP: Double check your ADB path in Bot Settings.";

}  // namespace

TEST(AdbClientConnect, LogSequencesOfTheAdbExecutableChoice) {
    talmyr::testing::TempDir tmp;
    std::string custom = tmp.write("custom-adb", "x").string();
    std::vector<std::string> defaults;
    // Ten candidate paths are listed but only numbers 3 and 5 are created, so the result shows
    // that the first existing entry in list order wins, not the first entry or the last existing
    // one.
    for (int i = 1; i <= 10; ++i) defaults.push_back((tmp / ("default-" + std::to_string(i))).string());
    std::string d3 = tmp.write("default-3", "x").string();
    tmp.write("default-5", "x");
    std::string missing = (tmp / "not-there").string();

    struct Case {
        const char* name;
        std::string adb_path;
        std::vector<std::string> engine_lines;
        std::string executable_after;
    } cases[] = {
        {"custom path that exists", custom, {"Using custom ADB engine: " + custom}, custom},
        {"empty path, defaults 3 and 5 present", "", {"Auto-detected emulator engine: " + d3}, d3},
        {"missing path falls back to a default", missing, {"Auto-detected emulator engine: " + d3}, d3},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The executable is shared by the whole process. Resetting it here keeps a value left by
        // the previous case from satisfying the check at the end of this one.
        adb::set_adb_executable("before");
        auto client = f.client("127.0.0.1:5555", c.adb_path);
        // Must come before connect, which is where the choice is made; the fixture has emptied the
        // list.
        client->adb_path_candidates = defaults;
        EXPECT_TRUE(client->connect()) << c.name;
        std::vector<std::string> expected = c.engine_lines;
        for (std::string l : {f.attempting(), std::string("Connecting to 127.0.0.1:5555..."),
                              std::string("Connected to 127.0.0.1:5555 (device)")})
            expected.push_back(l);
        // Comparing the whole list also catches extra, missing or reordered lines, which a search
        // for single lines would let through.
        EXPECT_EQ(f.lines, expected) << c.name;
        EXPECT_EQ(adb::adb_executable(), c.executable_after) << c.name;
        ASSERT_TRUE(client->device);
        EXPECT_EQ(client->device->serial, "127.0.0.1:5555");
    }

    // Nothing found: no engine line, the shared executable stays as it was.
    Fixture f;
    adb::set_adb_executable("earlier-account-adb");
    // The fixture's candidate list is empty and the given path does not exist, so neither source
    // yields an executable, and connecting still has to work.
    auto client = f.client("127.0.0.1:5555", missing);
    EXPECT_TRUE(client->connect());
    EXPECT_EQ(f.lines.front(), f.attempting());
    EXPECT_EQ(adb::adb_executable(), "earlier-account-adb");
}

TEST(AdbClientConnect, SerialWithoutColonSkipsTheServerConnect) {
    Fixture f;
    // With no colon there is no host and port to connect to, so the client goes straight to the
    // device's state and the "Connecting to" line is absent.
    auto client = f.client("R58M12ABCDE");
    EXPECT_TRUE(client->connect());
    EXPECT_EQ(f.lines, (std::vector<std::string>{f.attempting(), "Connected to R58M12ABCDE (device)"}));
    for (auto& r : f.server.requests()) EXPECT_EQ(r.find("host:connect"), std::string::npos) << r;
}

TEST(AdbClientConnect, FailedServerConnectIsANoteAndGoesOn) {
    Fixture f;
    // Only the connect request is refused here; the device still reports the state "device", and
    // that state decides the outcome. An emulator the server already knows therefore stays usable.
    f.server.fail_connect = true;
    auto client = f.client();
    EXPECT_TRUE(client->connect());
    EXPECT_EQ(f.lines, (std::vector<std::string>{f.attempting(), "Connecting to 127.0.0.1:5555...",
                                                 "Connect command sent (Note: connection refused by test)",
                                                 "Connected to 127.0.0.1:5555 (device)"}));
}

// Runs three unusable states with and without an ADB path. The states differ in the recovery they
// trigger, the path only in whether the second tip is logged.
TEST(AdbClientConnect, OnlyStateDeviceCountsAsConnected) {
    for (const char* state : {"offline", "unauthorized", "bootloader"}) {
        for (const char* adb_path : {"", "/no/such/adb"}) {
            Fixture f;
            // This state does not change during the case, so the fresh connection made for
            // "offline" ends offline too and the attempt finishes after that one retry.
            f.server.state = state;
            auto client = f.client("127.0.0.1:5555", adb_path);
            EXPECT_FALSE(client->connect()) << state;
            std::vector<std::string> expected = {f.attempting(), "Connecting to 127.0.0.1:5555..."};
            // An offline device is forgotten and connected afresh, once.
            const bool offline = std::string(state) == "offline";
            if (offline) expected.push_back("Reconnecting to 127.0.0.1:5555...");
            expected.insert(expected.end(), {
                std::string("Connected to 127.0.0.1:5555 (") + state + ")",
                std::string("Connection failed: AdbError: device 127.0.0.1:5555 is ") + state +
                    ", not ready for commands",
                kTip1});
            if (*adb_path) expected.push_back(kTip2);
            EXPECT_EQ(f.lines, expected) << state;
            int connects = 0, disconnects = 0;
            for (auto& r : f.server.requests()) {
                // Each comparison adds 0 or 1, and the full request text is matched so that other
                // host requests are not counted.
                connects += r == "host:connect:127.0.0.1:5555";
                disconnects += r == "host:disconnect:127.0.0.1:5555";
            }
            // Offline means connect, disconnect, connect again: two connects and one disconnect.
            // An unauthorized or bootloader device would not be helped by that, so it gets a
            // single connect.
            EXPECT_EQ(connects, offline ? 2 : 1) << state;
            EXPECT_EQ(disconnects, offline ? 1 : 0) << state;
        }
    }
}

TEST(AdbClientConnect, JustConnectedDeviceMayLeaveOfflineFirst) {
    Fixture f;
    // The server reports these two states before its normal one. The client must keep asking past
    // both of them instead of failing on the first answer.
    f.server.first_states = {"offline", "offline"};
    auto client = f.client();
    EXPECT_TRUE(client->connect());
    EXPECT_EQ(f.lines.back(), "Connected to 127.0.0.1:5555 (device)");

    // A plain serial is not waited for.
    Fixture g;
    g.server.first_states = {"offline"};
    auto usb = g.client("R58M12");
    EXPECT_FALSE(usb->connect());
    // Index 1 follows directly after the attempt line, since a plain serial logs no "Connecting
    // to" line. A single offline answer settles the matter here.
    EXPECT_EQ(g.lines[1], "Connected to R58M12 (offline)");
}

// A serial becomes part of requests to the server, so it is checked first. Control characters
// appear escaped in the message, which keeps a newline in the serial from splitting the log line;
// the embedded zero byte shows that the text is not cut short there.
TEST(AdbClientConnect, BadSerialsFailBeforeAnythingIsSent) {
    struct Case {
        std::string serial;
        std::string reason;
    } cases[] = {
        {"127.0.0.1 5555", "serial contains a blank: '127.0.0.1 5555'"},
        {"emu lator", "serial contains a blank: 'emu lator'"},
        {"127.0.0.1:5555\nreboot", "serial contains a control character: '127.0.0.1:5555\\x0areboot'"},
        {std::string("abc\0def", 7), "serial contains a control character: 'abc\\x00def'"},
        {"x;reboot", "serial contains ';': 'x;reboot'"},
        {"127.0.0.1:0", "port must be a number from 1 to 65535: '127.0.0.1:0'"},
        {"127.0.0.1:65536", "port must be a number from 1 to 65535: '127.0.0.1:65536'"},
        {"127.0.0.1:-5", "port must be a number from 1 to 65535: '127.0.0.1:-5'"},
        {"", "empty serial: ''"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto client = f.client(c.serial, "/no/such/adb");
        EXPECT_FALSE(client->connect()) << c.reason;
        // The order is fixed: attempt, reason, tips. For a serial without a colon the address tip
        // goes in at index 2, between the reason and the first general tip, as with 'emu lator'.
        std::vector<std::string> expected{f.attempting(), "Connection failed: AdbError: " + c.reason, kTip1, kTip2};
        // An address without ':' also hears what an address looks like.
        if (c.serial.find(':') == std::string::npos) expected.insert(expected.begin() + 2, kAddressFormTip);
        EXPECT_EQ(f.lines, expected);
        EXPECT_FALSE(client->device);
        // Checked before run_cmd below, so it speaks for connect alone.
        EXPECT_TRUE(f.server.requests().empty()) << c.reason;
        // With no device after the failed connect, a command yields an empty string instead of
        // throwing or dereferencing a null device.
        EXPECT_EQ(client->run_cmd("echo hi"), "");
    }
}

// The replies cover the stages of reading an answer: the four status bytes, the four hex digits of
// the length, the payload and its meaning. For example, ffff announces 65535 bytes but only "abc"
// follows, so the error reports 3 of 65535.
TEST(AdbClientConnect, GarbageFromTheServerIsAConnectionFailure) {
    struct Case {
        const char* name;
        std::string reply;  // sent as the whole answer to host:version
        std::string error;
    } cases[] = {
        {"unknown status", "WHAT", "Connection failed: AdbError: unexpected reply from the ADB server: 'WHAT'"},
        {"binary status", std::string("\0\xff\0\x01", 4),
         "Connection failed: AdbError: unexpected reply from the ADB server: '\\x00\\xff\\x00\\x01'"},
        {"bad length", "OKAYzz12", "Connection failed: AdbError: bad length in ADB reply: 'zz12'"},
        {"bad fail length", "FAIL-001", "Connection failed: AdbError: bad length in ADB reply: '-001'"},
        {"length longer than the reply", "OKAYffffabc",
         "Connection failed: AdbError: reading from the ADB server: connection closed after 3 of 65535 bytes"},
        {"closed at once", "", "Connection failed: AdbError: reading from the ADB server: connection closed after 0 of 4 bytes"},
        {"version not hex", "OKAY0004v29?", "Connection failed: AdbError: bad version in ADB reply: 'v29?'"},
    };
    for (const auto& c : cases) {
        // A server that answers every connection with the scripted bytes and closes.
        std::string err;
        // Port 0 lets the system pick a free port, which is read back below for the client.
        TcpListener listener = TcpListener::listen_on(0, &err);
        std::atomic<bool> stop{false};
        std::thread t([&] {
            while (!stop) {
                // The short wait lets the loop look at stop regularly; a blocking accept would
                // leave join hanging once the client has given up.
                auto s = listener.accept_for(Millis(50), nullptr);
                if (!s) continue;
                char head[4];
                s->recv_exact(head, 4, Millis(1000), nullptr);
                // Reads the request in full, four hex digits and then that many bytes, before
                // answering. Closing a socket with unread input can reset the connection, and the
                // client might then see the reset instead of the scripted reply.
                if (auto n = adb::parse_hex4(std::string_view(head, 4))) {
                    std::string payload(*n, '\0');
                    s->recv_exact(payload.data(), *n, Millis(1000), nullptr);
                }
                // The socket closes when s goes out of scope after this, which is what the
                // "connection closed after" cases depend on.
                s->send_all(c.reply, Millis(1000), nullptr);
            }
        });
        std::vector<std::string> lines;
        AdbClient client("127.0.0.1:5555", [&](const std::string& m) { lines.push_back(m); });
        client.server_port = listener.port();
        client.timeouts.reply = Millis(1000);
        EXPECT_FALSE(client.connect()) << c.name;
        // Stop and join come before the ASSERT below. A failed ASSERT returns from the test at
        // once, and destroying a thread that is still joinable ends the whole process.
        stop = true;
        t.join();
        ASSERT_EQ(lines.size(), 3u) << c.name;
        EXPECT_EQ(lines[1], c.error) << c.name;
        EXPECT_EQ(lines[2], kTip1);
    }
}

TEST(AdbClientConnect, StallingServerTimesOut) {
    std::string err;
    // The system completes the TCP handshake from the backlog, so connecting succeeds and it is
    // the reply limit, not the connect limit, that runs out.
    TcpListener listener = TcpListener::listen_on(0, &err);  // accepts (backlog) but never answers
    std::vector<std::string> lines;
    AdbClient client("127.0.0.1:5555", [&](const std::string& m) { lines.push_back(m); });
    client.server_port = listener.port();
    client.timeouts.reply = Millis(300);
    EXPECT_FALSE(client.connect());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Connection failed: AdbTimeout: reading from the ADB server: read timed out");
}

TEST(AdbClientScreenshot, RawAndPngGiveTheSameReferenceImage) {
    cv::Mat screen = test_screen(1080, 1920);
    cv::Mat expected;
    // The client delivers 720 x 1280 whatever the device's size, here shrinking by 1.5. The
    // reference uses linear interpolation, and the comparison below allows no difference, so
    // another interpolation in the client would fail.
    cv::resize(screen, expected, cv::Size(720, 1280), 0, 0, cv::INTER_LINEAR);
    for (bool colour_space_word : {true, false}) {
        Fixture f;
        std::string raw = raw_capture(screen, colour_space_word), png = png_capture(screen);
        f.server.on_service = [&](FakeAdbServer::Session& s, const std::string& service) {
            s.okay();
            s.send(service == "exec:screencap" ? raw : png);
        };
        auto client = f.client();
        ASSERT_TRUE(client->connect());
        EXPECT_EQ(client->last_w_raw, 720) << "connect keeps the starting raw size";
        for (auto format : {ScreenshotFormat::Raw, ScreenshotFormat::Png}) {
            // Overrides the format that connect picked, so both decoders run against the same
            // screen.
            client->screenshot_format = format;
            cv::Mat img = client->get_screenshot();
            ASSERT_FALSE(img.empty());
            EXPECT_EQ(img.type(), CV_8UC3);
            EXPECT_EQ(img.cols, 720);
            EXPECT_EQ(img.rows, 1280);
            // The infinity norm is the largest difference in any channel of any pixel; zero means
            // the images are identical, channel order included.
            EXPECT_EQ(cv::norm(img, expected, cv::NORM_INF), 0.0);
            EXPECT_EQ(client->last_w_raw, 1080);
            EXPECT_EQ(client->last_h_raw, 1920);
        }
    }
}

TEST(AdbClientScreenshot, ConnectPicksPngWhenRawDoesNotWork) {
    Fixture f;
    std::string png = png_capture(test_screen(90, 160));
    f.server.on_service = [&](FakeAdbServer::Session& s, const std::string& service) {
        if (service == "exec:screencap -p") {
            s.okay();
            s.send(png);
        } else {
            // Refuses everything but the PNG capture, so the raw probe in connect fails and the
            // choice falls to PNG without any timing.
            s.fail("screencap: unsupported");
        }
    };
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    EXPECT_EQ(client->screenshot_format, ScreenshotFormat::Png);
    // The 90-pixel-wide screen is enlarged eight times to 720, so small screens are scaled up as
    // well.
    EXPECT_EQ(client->get_screenshot().cols, 720);

    // Both work: raw stays unless PNG is clearly (over 20 %) faster.
    class Scripted : public TestClock {
    public:
        // The values are handed out in the order the client asks, so connect must read the
        // monotonic clock exactly around each probe and not before. Another reading there would
        // shift the pairs and change the measured times.
        std::vector<double> ticks;  // start and end of the raw probe, then of the PNG probe
        size_t next = 0;
        double monotonic() override { return next < ticks.size() ? ticks[next++] : 0.0; }
    };
    struct Case {
        double raw_ms, png_ms;
        ScreenshotFormat picked;
    } cases[] = {
        {10, 10, ScreenshotFormat::Raw},
        {10, 9, ScreenshotFormat::Raw},
        {10, 7, ScreenshotFormat::Png},
        {5, 50, ScreenshotFormat::Raw},
    };
    // With raw at 10 ms, PNG at 9 ms is only 10 % faster and raw stays, while 7 ms is 30 % faster
    // and PNG wins.
    for (const auto& c : cases) {
        Fixture g;
        serve_screen(g.server, test_screen(90, 160));
        auto other = g.client();
        auto clock = std::make_shared<Scripted>();
        // In seconds: for 10 and 7 ms the raw probe runs from 0 to 0.010 and the PNG probe from 1
        // to 1.007.
        clock->ticks = {0, c.raw_ms / 1000, 1, 1 + c.png_ms / 1000};
        other->clock = clock;
        ASSERT_TRUE(other->connect());
        EXPECT_EQ(other->screenshot_format, c.picked) << c.raw_ms << " / " << c.png_ms;
    }
}

TEST(AdbClientScreenshot, BrokenCapturesAreErrorLinesNeverCrashesOrHugeBuffers) {
    cv::Mat small = test_screen(40, 60);
    std::string raw = raw_capture(small);
    std::string png = png_capture(small);
    auto head = [](uint32_t w, uint32_t h) { return le32(w) + le32(h) + le32(1) + le32(0); };
    // Each case gets past the checks before the one it targets. The unknown format has a valid 40
    // x 60 size; the truncated capture keeps its header and half of 9616 bytes, 4808; the lying
    // PNG claims a plausible width of 41, but the original checksum follows and no longer fits.
    struct Case {
        const char* name;
        ScreenshotFormat format;
        std::string bytes;  // what the device sends after OKAY
        std::string error;
    } cases[] = {
        {"raw 100000 x 100000", ScreenshotFormat::Raw, head(100000, 100000) + "xxxx",
         "screencap size 100000 x 100000 is out of range (1..8192)"},
        {"raw garbage header", ScreenshotFormat::Raw, std::string(64, '\xff'),
         "screencap size 4294967295 x 4294967295 is out of range (1..8192)"},
        {"raw unknown pixel format", ScreenshotFormat::Raw, le32(40) + le32(60) + le32(77) + std::string(100, 'a'),
         "screencap pixel format 77 is not supported"},
        {"raw truncated", ScreenshotFormat::Raw, raw.substr(0, raw.size() / 2),
         "screencap gave 4808 bytes for a 40 x 60 screen"},
        {"raw with extra bytes", ScreenshotFormat::Raw, raw + std::string(64, '\0'), "device output exceeds 9616 bytes"},
        {"raw header cut short", ScreenshotFormat::Raw, "abc", "device output ended after 3 of 12 bytes"},
        {"raw empty", ScreenshotFormat::Raw, "", "device output ended after 0 of 12 bytes"},
        {"png 100000 x 100000", ScreenshotFormat::Png, png_header(100000, 100000) + std::string(100, '\0'),
         "screencap size 100000 x 100000 is out of range (1..8192)"},
        {"png truncated", ScreenshotFormat::Png, png.substr(0, png.size() / 2), "could not be decoded"},
        {"png that is not one", ScreenshotFormat::Png, std::string(30, 'z'),
         "screencap -p did not give a PNG: 'zzzzzzzzzzzzzzzzzzzzzzzz'"},
        {"png lying about its size", ScreenshotFormat::Png,
         png_header(41, 60) + png.substr(png_header(1, 1).size()), "could not be decoded"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto client = f.client();
        // Connects while the server still behaves, then swaps the handler, so the broken bytes
        // reach get_screenshot and not the probes in connect.
        ASSERT_TRUE(client->connect()) << c.name;
        f.lines.clear();
        std::string bytes = c.bytes;
        f.server.on_service = [bytes](FakeAdbServer::Session& s, const std::string&) {
            s.okay();
            s.send(bytes);
        };
        client->screenshot_format = c.format;
        // A width that no capture here has. If a header were stored before the capture proved
        // good, it would be overwritten with 40 or another claimed size.
        client->last_w_raw = 111;
        EXPECT_TRUE(client->get_screenshot().empty()) << c.name;
        bool found = false;
        // Requires the prefix at the start of the line and the reason somewhere after it, since
        // the log may hold other lines and the message may carry more text.
        for (auto& l : f.lines) found = found || (l.rfind("Error taking screenshot: ", 0) == 0 && l.find(c.error) != std::string::npos);
        EXPECT_TRUE(found) << c.name << ": " << ::testing::PrintToString(f.lines);
        EXPECT_EQ(client->last_w_raw, 111) << "a failed capture keeps the raw size";
    }
}

TEST(AdbClientScreenshot, StalledCaptureEndsWithinItsTimeOut) {
    Fixture f;
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    std::string raw = raw_capture(test_screen(40, 60));
    f.server.on_service = [raw](FakeAdbServer::Session& s, const std::string&) {
        s.okay();
        // 100 bytes cover the header and a few pixels, so the client has accepted the size and is
        // waiting for the remaining 9516 bytes when the device stops.
        s.send(raw.substr(0, 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the device hangs
    };
    // Set after connect, which keeps the longer limit. The 2 s bound below lies between this 400
    // ms and the 2.5 s stall, leaving room for slow machines while still telling the two apart.
    client->timeouts.command = Millis(400);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->get_screenshot().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << "bounded by the time-out, not the device";
    EXPECT_TRUE(f.logged("Error taking screenshot: "));
    EXPECT_TRUE(f.logged("timed out") || f.logged("not finished in time"));
}

TEST(AdbClientReconnect, DeviceGoneReconnectsAtMostEveryFiveSeconds) {
    Fixture f;
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    // Counts from the server's record, so it shows reconnects that were really requested and not
    // just logged.
    auto connects = [&] {
        int n = 0;
        for (auto& r : f.server.requests()) n += r == "host:connect:127.0.0.1:5555";
        return n;
    };
    ASSERT_EQ(connects(), 1);
    // Affects requests meant for the device; connect requests to the server still go through and
    // can be counted.
    f.server.transport_fail = "device offline";
    f.lines.clear();
    // The clock has not moved since connect, so the first reconnect is not held back by the
    // initial connection. The failed command is not repeated after it: the caller gets an empty
    // string and the error is logged.
    EXPECT_EQ(client->run_cmd("echo hi"), "");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Reconnecting to 127.0.0.1:5555...",
                                                 "Error running command 'echo hi': device offline"}));
    EXPECT_EQ(connects(), 2);

    // 4.9 s after the reconnect is just inside the interval. The screenshot and the tap share one
    // pace, and both still report their own failure, the first by an empty image and the second by
    // throwing.
    f.now += 4.9;
    EXPECT_TRUE(client->get_screenshot().empty());
    EXPECT_THROW(client->tap(1, 1), adb::AdbError);
    EXPECT_EQ(connects(), 2) << "no second reconnect within 5 s";

    // Brings the total to 5.1 s, just past the interval, so the next failure may reconnect.
    f.now += 0.2;
    f.lines.clear();
    EXPECT_FALSE(client->is_game_running());
    EXPECT_EQ(f.lines.front(), "Reconnecting to 127.0.0.1:5555...");
    EXPECT_EQ(connects(), 3);

    // Errors that are not about the device's presence do not reconnect.
    f.server.transport_fail = "device unauthorized.";
    // Enough time passes for the pace to allow a reconnect, so its absence can only come from the
    // kind of error.
    f.now += 10;
    f.lines.clear();
    EXPECT_EQ(client->run_cmd("echo hi"), "");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Error running command 'echo hi': device unauthorized."}));

    // A plain serial has no address to connect again.
    Fixture g;
    auto usb = g.client("R58M12");
    ASSERT_TRUE(usb->connect());
    g.server.transport_fail = "device 'R58M12' not found";
    g.lines.clear();
    EXPECT_EQ(usb->run_cmd("echo"), "");
    EXPECT_EQ(g.lines, (std::vector<std::string>{"Error running command 'echo': device 'R58M12' not found"}));
}

TEST(AdbClientInput, ScalingJitterAndDelayAfterTap) {
    Fixture f;
    serve_screen(f.server, test_screen(900, 1600));
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    // This capture teaches the client the real size of 900 x 1600. Connect alone leaves the
    // starting size, and the taps below would then not be scaled.
    ASSERT_FALSE(client->get_screenshot().empty());
    // The scale is 900 / 720 = 1.25 both ways: 101 becomes 126.25 and 203 becomes 253.75, sent as
    // 126 and 253. The second value shows that fractions are cut off, not rounded.
    client->tap(101, 203, 0.5, 0);
    EXPECT_EQ(f.server.services().back(), "shell:input tap 126 253");

    // Jitter: device pixels, both ends of the range reachable, nothing outside.
    int min_dx = 99, max_dx = -99, min_dy = 99, max_dy = -99;
    // Tapping at 0, 0 makes the coordinates sent equal to the jitter itself. If jitter were added
    // before scaling, 5 would become 6.25 and the range would reach 6.
    for (int i = 0; i < 150; ++i) {
        client->tap(0, 0, 0.5, 5);
        int x, y;
        ASSERT_EQ(std::sscanf(f.server.services().back().c_str(), "shell:input tap %d %d", &x, &y), 2);
        min_dx = std::min(min_dx, x), max_dx = std::max(max_dx, x);
        min_dy = std::min(min_dy, y), max_dy = std::max(max_dy, y);
    }
    EXPECT_EQ(min_dx, -5);
    EXPECT_EQ(max_dx, 5);
    EXPECT_EQ(min_dy, -5);
    EXPECT_EQ(max_dy, 5);
    EXPECT_THROW(client->tap(1, 1, 0.5, -1), std::invalid_argument);

    struct Case {
        double delay_after, lo, hi;
    } delays[] = {{0.0, 0.0, 0.0}, {2.0, 1.7, 2.3}, {-1.0, 0.0, 0.0}, {0.5, 0.425, 0.575}};
    // The delay varies by up to 15 % either way, so 2.0 gives 1.7 to 2.3. Zero and negative delays
    // give a sleep of exactly 0, but still one call to sleep.
    for (const auto& d : delays) {
        for (int i = 0; i < 50; ++i) {
            f.sleeps.clear();
            client->tap(10, 10, d.delay_after, 0);
            ASSERT_EQ(f.sleeps.size(), 1u);
            EXPECT_GE(f.sleeps[0], d.lo) << d.delay_after;
            EXPECT_LE(f.sleeps[0], d.hi) << d.delay_after;
        }
    }

    // A tap that the server refuses reaches the caller, and nothing sleeps.
    f.server.transport_fail = "device unauthorized.";
    // The delay belongs after a successful send, so a refused tap must throw before it gets there.
    f.sleeps.clear();
    EXPECT_THROW(client->tap(10, 10), adb::AdbError);
    EXPECT_TRUE(f.sleeps.empty());
}

TEST(AdbClientInput, SeededClientsJitterAlike) {
    std::vector<std::string> a, b;
    for (auto* out : {&a, &b}) {
        Fixture f;
        auto client = f.client();
        ASSERT_TRUE(client->connect());
        // Seeding after connect gives both runs the same starting point for the taps, whatever
        // connect may have drawn from the generator.
        client->rng.seed(42);
        for (int i = 0; i < 5; ++i) client->tap(100, 100);
        *out = f.server.services();
    }
    EXPECT_EQ(a, b);
}

TEST(AdbClientCommands, ShellPrefixOutputAndErrors) {
    Fixture f;
    f.server.on_service = [](FakeAdbServer::Session& s, const std::string& service) {
        s.okay();
        if (service == "shell:echo hi") s.send("hi\r\n");
        if (service == "shell:getprop ro.x") s.send("line1\nline2\n");
    };
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    f.lines.clear();
    EXPECT_EQ(client->run_cmd("shell echo hi"), "hi");
    EXPECT_EQ(client->run_cmd("echo hi"), "hi");
    EXPECT_EQ(client->run_cmd("getprop ro.x"), "line1\nline2");
    // Only the lower-case prefix is removed. "Shell" counts as part of the command and is sent as
    // it stands.
    client->run_cmd("Shell input keyevent 4");
    client->run_cmd("shell input keyevent 4");
    // A copy taken at this point; the last check compares its size with the later list to show
    // that the empty command was not sent.
    auto services = f.server.services();
    EXPECT_EQ(services[services.size() - 2], "shell:Shell input keyevent 4");
    EXPECT_EQ(services.back(), "shell:input keyevent 4");
    EXPECT_TRUE(f.lines.empty());

    // "shell " alone leaves nothing to run: an error, not an interactive shell.
    EXPECT_EQ(client->run_cmd("shell "), "");
    EXPECT_EQ(f.lines.back(), "Error running command '': empty command");
    EXPECT_EQ(f.server.services().size(), services.size());
}

TEST(AdbClientCommands, ForegroundTestAndGameStart) {
    Fixture f;
    std::string focus;
    std::string monkey_out = "Events injected: 1\n";
    // Captures by reference so that changing focus or monkey_out alters the next reply without a
    // new handler.
    f.server.on_service = [&](FakeAdbServer::Session& s, const std::string& service) {
        s.okay();
        if (service == "shell:dumpsys window") s.send(focus);
        if (service.rfind("shell:monkey", 0) == 0) s.send(monkey_out);
    };
    auto client = f.client();
    ASSERT_TRUE(client->connect());
    // The name is looked for anywhere in the focused package and without regard to case, so
    // com.other.TALMYR.beta counts as the game too.
    struct Case {
        std::string dumpsys;
        bool running;
    } cases[] = {
        {"  mCurrentFocus=Window{1 u0 com.zorvindel.talmyr/.Main}\n", true},
        {"  mCurrentFocus=Window{1 u0 com.other.TALMYR.beta/.Main}\n", true},
        {"  mCurrentFocus=Window{1 u0 com.android.launcher3/.Launcher}\n", false},
    };
    for (const auto& c : cases) {
        focus = c.dumpsys;
        EXPECT_EQ(client->is_game_running(), c.running) << c.dumpsys;
    }
    f.lines.clear();
    focus = "  mCurrentFocus=null\n";
    EXPECT_FALSE(client->is_game_running());
    EXPECT_FALSE(client->current_package());
    EXPECT_EQ(f.lines.front(), "Error checking current app: the focused app could not be found in 'dumpsys window'");

    f.lines.clear();
    // The server answers OKAY in all three launches, so the result has to be read from monkey's
    // text: events injected, no activities found, or some other abort.
    EXPECT_EQ(client->start_game(), GameLaunch::Started);
    EXPECT_EQ(f.server.services().back(), "shell:monkey -p com.zorvindel.talmyr -c android.intent.category.LAUNCHER 1");
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Launching Talmyr..."}));

    // A game that is not installed: monkey's echo of its arguments is no
    // line for the player; the caller says it in its own words.
    f.lines.clear();
    monkey_out = "  bash arg: -p\n  bash arg: com.zorvindel.talmyr\n** No activities found to run, monkey aborted.\n";
    EXPECT_EQ(client->start_game(), GameLaunch::NotInstalled);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Launching Talmyr..."}));
    EXPECT_NO_THROW(client->rethrow_request_error()) << "no device error";

    // monkey aborted for another reason: a launch that failed, with its text.
    f.lines.clear();
    monkey_out = "** monkey aborted due to error.\n";
    EXPECT_EQ(client->start_game(), GameLaunch::Failed);
    EXPECT_EQ(f.lines, (std::vector<std::string>{"Launching Talmyr...",
                                                 "Failed to launch game: ** monkey aborted due to error."}));
    // A failed launch leaves an error that the caller can have thrown later, whereas the game not
    // being installed leaves none.
    EXPECT_THROW(client->rethrow_request_error(), adb::AdbError);
}

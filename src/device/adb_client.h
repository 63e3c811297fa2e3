// AdbClient: the link of one account to one Android emulator through the
// local ADB server. Screenshots come back at the reference screen size;
// taps and swipes take reference coordinates and are scaled to the device.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "core/random.h"
#include "core/text.h"
#include "device/adb/host_client.h"
#include "device/screenshot_decode.h"

namespace talmyr {


// What `connect` keeps of a device: requests address it by serial through
// the server on `server_port`.
struct AdbDevice {
    std::string serial;
    int server_port = adb::kDefaultServerPort;
};

// The emulators' adb executables, tried in this order when the account's
// own path is empty or missing.
const std::vector<std::string>& default_adb_paths();

inline constexpr const char* kGamePackage = "com.zorvindel.talmyr";

// What a launch of the game came to (AdbClient::start_game).
enum class GameLaunch { Started, Failed, NotInstalled };

// What a failed connect adds for an address without ":".
inline constexpr const char* kAddressFormTip = "TIP: The ADB address is host:port, for example 127.0.0.1:5555.";

class AdbClient {
public:

    // Stores the arguments; no I/O.
    explicit AdbClient(std::string serial = "127.0.0.1:5555", LogCallback log_callback = {},
                       std::string adb_path = {});

    // Never changes after construction, so the window may read it from its thread.
    const std::string serial;
    // Set by a `connect` that reached the device; every screen and input
    // operation does nothing (returns its empty result) while it is empty.
    std::optional<AdbDevice> device;
    LogCallback log_callback;
    std::string adb_path;
    // "landscape" selects 1280 x 720; anything else 720 x 1280.
    std::string orientation = "portrait";
    // Raw screen size of the latest successful capture.
    int last_w_raw = 720;
    int last_h_raw = 1280;

    // --- knobs for the owner and for tests ---
    // Tried in order when adb_path is empty or does not exist.
    std::vector<std::string> adb_path_candidates = default_adb_paths();
    // ADB server port; 0 means ANDROID_ADB_SERVER_PORT, else 5037.
    int server_port = 0;
    adb::Timeouts timeouts;
    // Picked by `connect` (raw unless only PNG works or PNG is faster);
    // may be overwritten afterwards.
    ScreenshotFormat screenshot_format = ScreenshotFormat::Raw;
    // Sleeps the pause after a tap; its monotonic time paces reconnects.
    // The bot hands in its own clock.
    std::shared_ptr<Clock> clock = system_clock();
    // Jitter and delay variance draw from this engine; seed it for repeatable runs.
    RandomEngine rng = random_engine_from_entropy();
    // A raw capture is decoded where its bytes lie, so a capture holds its
    // bytes and the reference-size image only; off, a full-size image is made
    // from them first (the benchmarks' reference path). Same pixels either way.
    bool decode_in_place = true;
    // The capture buffer is kept from one capture to the next; off, it is
    // freed once the screenshot is made. A raw capture (8.3 MB at 1080 x
    // 1920) is above malloc's mmap threshold (core/malloc_arenas.h): a buffer
    // freed each time is mapped and faulted in again for every capture.
    bool keep_capture_buffer = true;
    // Each capture borrows its buffer from those the process shares
    // (device/capture_buffers.h) and puts it back once the screenshot is
    // made, so that sixteen bots keep a few buffers, not sixteen; off, the
    // client keeps its own as keep_capture_buffer says (the design before).
    bool share_capture_buffers = true;

    // Frees the kept capture buffer (the bot has stopped).
    void release_capture_buffer();

    // Hands the message to log_callback, or prints it as one line on standard output.
    void log(const std::string& message);

    // Chooses the adb executable, reaches the server (starting it when nothing
    // answers), connects a "host:port" serial, and keeps the device; true
    // only when its state is "device" (a just-connected TCP device gets
    // timeouts.online to leave "offline"). Never throws.
    bool connect();
    // What the latest connect that failed reported (its "Connection failed"
    // line after the kind), for connect_advice; empty after one that worked.
    std::string connect_error;
    // The ADB server port connect uses: server_port, else the environment's.
    int resolved_server_port() const;

    // One capture as an 8-bit BGR image of the reference size. An empty Mat
    // means none: no device, or the capture failed (logged). Never throws.
    cv::Mat get_screenshot();

    // Taps the device at the scaled reference point plus up to `randomize`
    // device pixels of jitter on each axis, then sleeps about `delay_after`
    // seconds (plus or minus 15 %). Throws adb::AdbError when the request fails.
    void tap(int x, int y, double delay_after = 0.5, int randomize = 5);

    // A straight swipe between two scaled reference points lasting `duration`
    // seconds. Logs the device points. Throws adb::AdbError on failure.
    void swipe(int start_x, int start_y, int end_x, int end_y, double duration = 0.5);

    // Swipes across 80 % of the screen through its middle.
    void swipe_left(double duration = 0.5);
    void swipe_right(double duration = 0.5);
    void swipe_up(double duration = 0.5);
    void swipe_down(double duration = 0.5);

    // Runs the command in the device's shell (a leading "shell " is dropped)
    // and returns its output without the trailing line break; empty on error
    // (logged) or without a device.
    std::string run_cmd(const std::string& command);

    // The package of the app in front, or nothing when it cannot be told
    // (no device, the query failed or named none; failures are logged).
    std::optional<std::string> current_package();

    // True when the foreground package, lower-cased, contains "talmyr".
    bool is_game_running();

    // Starts the game's launcher activity. Does not wait. Failed: the request
    // failed or monkey aborted (logged). NotInstalled: the package has
    // nothing to launch, not logged (monkey's answer echoes its arguments
    // over a dozen lines; the caller says it in its own words). Without a
    // device nothing is sent and nothing failed.
    GameLaunch start_game();

    // The error of the latest device request when it failed because the
    // device or the server went away (a reconnect has been asked for); empty
    // once a request succeeds or after the owner took it.
    std::optional<std::string> take_link_error();

    // Throws (as adb::AdbError or AdbTimeout) the error of the latest device
    // request (a capture, a command, the foreground query, the launch) when
    // it failed for any reason: the device gone as well as a reply that could
    // not be read. Each request clears it as it begins; throwing it clears it.
    void rethrow_request_error();

private:
    adb::HostClient host() const;
    void choose_adb_executable();
    // The device's state, waiting a little while a TCP device settles.
    std::string read_state(adb::HostClient& h);
    // read_state once connected; a TCP device the server still reports
    // offline is forgotten and connected again, once, before it counts.
    std::string connected_state(adb::HostClient& h);
    // host:disconnect (its failure ignored), then host:connect.
    void forget_and_connect(adb::HostClient& h);
    void pick_screenshot_format();
    // One capture as a BGR image at the device's size; throws adb::AdbError.
    // It may be a view of capture_buffer_: valid until the next capture.
    cv::Mat capture_once(ScreenshotFormat format);
    // The same, asking for a reconnect when the device went away.
    cv::Mat capture(ScreenshotFormat format);
    // Runs a device request; when it fails because the device went away,
    // asks the server to connect it again (paced), then rethrows.
    std::string device_request(const std::string& service, size_t max_bytes, Millis deadline);
    void maybe_reconnect();
    // Keeps the error for rethrow_request_error and, when the device went
    // away, for take_link_error, asking for a reconnect. Only inside a catch block.
    void note_failure(const adb::AdbError& e);
    int to_device_x(int x) const;
    int to_device_y(int y) const;

    // Keeps the error being handled for rethrow_request_error (an error that
    // is no adb::AdbError as one). Only inside a catch block.
    void note_request_error();

    // A buffer from the shared ones for a capture, when sharing; put back
    // (or freed unless kept) once it is no longer looked at.
    void borrow_capture_buffer();
    void put_back_capture_buffer();

    std::string capture_buffer_;  // a raw capture's bytes, see decode_in_place
    double last_reconnect_ = -1e18;
    std::optional<std::string> link_error_;
    std::exception_ptr request_error_;
};

}  // namespace talmyr

// The simulated Android device: plays the device side of the adb transport on
// a loopback TCP port, as an emulator's adbd does, so Debian's adb server can
// `adb connect` to it. It serves screenshots of the current screen (raw and
// PNG), records every command it receives, answers the foreground query and
// moves between the screens of a scenario on taps, swipes, Back and timers.
// Fault hooks drop, stall or refuse connections for recovery tests.
#pragma once

#include "core/clock.h"
#include "war_list.h"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devsim {

struct EmulatorImpl;

struct RecordedCommand {
    double time = 0;      // epoch seconds (of the emulator's clock) when the request arrived
    std::string service;  // "shell", "exec", or another service name ("reboot", "sync", ...)
    std::string command;  // text after "service:"
};

struct EmulatorOptions {
    int port = 0;  // 0 = a free port
    int width = 1080;
    int height = 1920;
    std::string model = "TalmyrSim";
    std::string game_package = "com.zorvindel.talmyr";
    bool game_running = true;  // the game is started and in front
    // false: the game's package is not on the device. monkey answers with
    // its echo of the arguments and "No activities found", am start cannot
    // resolve it, pm list packages leaves it out, and it is not running.
    bool game_installed = true;
    std::string launcher_package = "com.android.launcher3";
    // Old Android images run shell: under a pseudo-terminal that turns "\n"
    // into "\r\n" (which breaks binary output); exec: is never affected.
    bool shell_crlf = false;
    // Raw screencap header: 4 words (Android 9 and later, with colour space)
    // or 3 (older images).
    int screencap_header_words = 4;
    // Drives the scenario's timers and overlay schedules and stamps the
    // recorded commands; null: the PC's clock. A test hands in the clock its
    // bot runs on, so the device's time passes with the bot's waits.
    std::shared_ptr<talmyr::Clock> clock;
};

class Emulator {
public:
    explicit Emulator(EmulatorOptions opts = {});
    ~Emulator();  // stops
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts listening on 127.0.0.1 (options.port, or a free port when 0; a
    // restart after stop() takes the port it had before).
    bool start(std::string* error = nullptr);
    // Closes the listener and every connection; waits for all threads. The
    // device state (screen, records) is kept for a later start().
    void stop();
    int port() const;
    std::string serial() const;  // "127.0.0.1:<port>"
    cv::Size device_size() const;

    // The picture shown while the game is in front and no scenario is loaded;
    // resized to the device size. An empty image restores the test pattern.
    void set_screen_image(const cv::Mat& bgr);
    // Loads a scenario (format in tools/devsim/README.md) and shows its start
    // screen. Relative paths in `j` are taken from `base_dir` (default: the
    // working folder). False with `error` set leaves the previous scenario.
    bool load_scenario(const nlohmann::json& j, std::string* error = nullptr, const std::string& base_dir = {});
    bool load_scenario(const nlohmann::ordered_json& j, std::string* error = nullptr, const std::string& base_dir = {});
    // Relative paths inside the file are taken from the file's folder.
    bool load_scenario_file(const std::string& path, std::string* error = nullptr);
    // Current scenario screen ("" without a scenario); timed transitions that
    // are due have happened when this returns.
    std::string current_screen() const;
    // Shows a screen of the scenario; unknown names are ignored.
    void go_to_screen(const std::string& name);
    // The scenario's variables (reset to the scenario's "vars" when one is
    // loaded); a value of "" clears one.
    void set_var(const std::string& name, const std::string& value);
    std::string var(const std::string& name) const;
    std::map<std::string, std::string> vars() const;
    // Offset of a screen's scrolling list (0 for a screen without one); set
    // is clamped to the list's range.
    int list_offset(const std::string& screen) const;
    void set_list_offset(const std::string& screen, int offset);
    cv::Mat render_current() const;  // BGR at device size, what screencap sends

    // The scenario's war list (war_list.h): where its listed rallies' join
    // buttons are now (reference pixels, top down). Its screen's list offset
    // scrolls it.
    std::vector<WarRow> war_rows() const;

    std::vector<RecordedCommand> commands() const;
    void clear_commands();
    // Waits until a recorded command text (since the last clear) contains
    // `substring`; the command's effect on the device has happened by then.
    bool wait_for_command(const std::string& substring, std::chrono::milliseconds timeout) const;
    // Called for every command as it is recorded (on a connection thread).
    void set_command_listener(std::function<void(const RecordedCommand&)> listener);

    void set_foreground(const std::string& package);
    std::string foreground() const;
    // true: the game runs and is in front (at its start screen if it was not
    // running); false: the game is stopped and the launcher is in front.
    void set_game_running(bool running);
    bool game_running() const;
    // dumpsys window reports no focused window (as during app transitions).
    void set_focus_unknown(bool unknown);

    // Shows (true) or hides (false) a scenario overlay from now on, whatever
    // its schedule says; unknown names are ignored.
    void set_overlay(const std::string& name, bool shown);
    // Whether the overlay is drawn now (the game in front, shown by its
    // schedule or on request, not hidden).
    bool overlay_shown(const std::string& name) const;
    // Top-left corner, in canvas pixels, of the view on the current screen's
    // canvas ((0, 0) for a screen without one); set_camera moves it (kept
    // inside the canvas).
    cv::Point camera() const;
    void set_camera(cv::Point top_left);

    // Number of open transport connections (the adb server keeps one).
    int connection_count() const;
    bool wait_for_connection(std::chrono::milliseconds timeout) const;
    // A dropped connection counts until its reader has ended, a moment after
    // drop_connections(): this waits until every connection closed so far
    // has ended, so that connection_count() then counts live links only.
    bool wait_for_dropped(std::chrono::milliseconds timeout) const;

    // After "reboot -p" the device is off: connections are refused until power_on.
    bool powered_off() const;
    void power_on();

    // Faults. A prefix matches a command whose text ("screencap -p") or
    // "service:text" ("exec:screencap") starts with it.
    void drop_connections();                                 // close the transport socket(s) now
    void set_refuse_connections(bool refuse);                // accept-and-close new connections
    void stall_service(const std::string& prefix, int ms);   // delay the reply of matching commands (0 ends it)
    void drop_during_next(const std::string& prefix);        // close the transport mid-reply of the next match
    // The next `count` matching commands answer an error text in place of
    // their output and have no effect, the link staying up: a screencap that
    // could not read the display.
    void fail_next(const std::string& prefix, int count = 1);
    // What those commands answer (default "screencap: capture failed\n").
    void set_failed_output(const std::string& text);
    // Connections accepted while set take the server's handshake and never
    // answer it, as an emulator's port does while the system inside still
    // boots; they stay silent when it is cleared (the server holds them offline).
    void set_silent_connections(bool silent);
    // While set, the device asks the server to authenticate and refuses
    // every key it signs with, as an emulator whose player has not allowed
    // USB debugging from this PC: the server holds it "unauthorized".
    // Connections made after it is cleared are accepted again.
    void set_unauthorized(bool unauthorized);
    // While set, the data the device sends goes out as random bytes of the
    // same length, and every eighth message whole, header too, as through a
    // link that scrambles the stream.
    void set_garbage(bool garbage);
    // While set, raw captures carry a header that lies: 0 x 0, then one
    // pixel wider than the rows that follow, by turns.
    void set_broken_screencap(bool broken);

private:
    std::shared_ptr<EmulatorImpl> impl_;
};

}  // namespace devsim

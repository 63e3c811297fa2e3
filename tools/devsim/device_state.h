// The simulated device without its transport: the game's screens and what
// moves between them, the scenario's variables, lists, canvases, overlays and
// war list, the render cache, the command record and the fault settings. The
// transport (transport.h) hands it each request through serve(); a test can
// drive it the same way without a socket.
#pragma once

#include "devsim.h"
#include "scenario.h"
#include "war_list.h"

#include <opencv2/core.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

using Bytes = std::shared_ptr<const std::string>;

// Members ending in _locked expect `mu` held.
struct DeviceState {
    explicit DeviceState(EmulatorOptions o);

    std::shared_ptr<talmyr::Clock> clock;
    double mono() const { return clock->monotonic(); }

    // ---- the state, under mu ----
    mutable std::mutex mu;
    EmulatorOptions opts;
    std::string foreground;
    bool game_running = true;
    bool focus_unknown = false;
    bool powered_off = false;
    std::optional<Scenario> scenario;
    std::string screen, previous_screen;
    Vars vars;                               // the scenario's variables
    std::map<std::string, int> list_offsets;  // screen -> offset of its list
    double entered = 0;    // clock->monotonic() when the screen was entered
    double loaded_at = 0;  // ... when the scenario was loaded: time zero of its war list and overlays
    double loaded_epoch = 0;
    std::string war_picture;                 // what the war list showed when last drawn
    std::vector<RecordedCommand> war_pending;  // war list events not yet recorded
    Screen war_screen;                         // the war list's screen with its rows, as last shown
    enum class OverlayMode { Scheduled, Shown, Hidden };
    std::vector<OverlayMode> overlay_modes;    // one per scenario overlay
    // Per scenario overlay: the screenshots that showed it, those since the
    // last input, and when it was hidden for good (mono(); < 0 while not),
    // which starts its followers.
    std::vector<int> overlay_shots;
    std::vector<int> overlay_still_shots;
    std::vector<double> overlay_gone_at;
    // The session's events (service "event": the overlays seen and gone, the
    // game stopped and started, and why), not yet recorded.
    std::vector<RecordedCommand> events_pending;
    std::map<std::string, cv::Point> cameras;  // canvas views, by screen
    cv::Mat custom_image;
    uint64_t version = 1;
    uint64_t cached_version = 0;
    std::vector<bool> cached_overlays;
    cv::Mat cached_bgr;
    Bytes cached_raw, cached_png;

    std::deque<RecordedCommand> recorded;
    mutable std::condition_variable recorded_cv;
    std::function<void(const RecordedCommand&)> listener;

    bool refuse = false;
    bool silent = false;           // new connections never answer their handshake
    bool unauthorized = false;     // the server's keys are refused (set_unauthorized)
    bool garbage = false;          // everything sent is scrambled
    bool broken_screencap = false;  // raw captures carry headers that lie
    uint64_t broken_captures = 0;   // how many, so the two lies take turns
    std::map<std::string, int> stalls;
    std::vector<std::string> drop_next;
    // Prefix -> how many more matching commands answer an error text instead
    // of their output (fail_next).
    std::map<std::string, int> fail_next;
    std::string failed_output = "screencap: capture failed\n";  // what they answer

    cv::Size size_locked() const { return {opts.width, opts.height}; }
    bool game_in_front_locked() const { return game_running && foreground == opts.game_package; }

    void enter_locked(std::string name);

    bool overlay_visible_locked(size_t i) const;

    // The overlays drawn now, the topmost first.
    std::vector<size_t> visible_overlays_locked() const;

    cv::Point camera_locked() const;

    // The variables with the current canvas view's (canvas_view.h).
    Vars view_vars_locked() const;

    // `by` says what stopped it, for the record: the input or timer of a
    // transition ("tap", "swipe", "back", "timer"), "force stop", "reboot",
    // "power off" or "device" (a test or a control command). Never a
    // command's own text, so that a look for the command finds the command.
    void game_stopped_locked(const char* by);

    void reset_lists_locked();

    int list_offset_locked(const std::string& name) const;

    // `overlay`: the index of the overlay whose input this is, for "hide";
    // `by`: the input ("tap", "swipe", "back") or "timer", for the record.
    void apply_locked(const Transition& t, std::optional<size_t> overlay = std::nullopt, const char* by = "timer");

    // A session event for the record, stamped now.
    void event_locked(std::string text);
    // Hides overlay i for good (`how` goes into the record once a screenshot has shown it).
    void hide_overlay_locked(size_t i, const std::string& how);
    // A screenshot was taken: each overlay it showed counts it, and one that
    // lasts a number of screenshots goes after its last.
    void screenshot_taken_locked();
    // A tap, swipe or key: the screenshots in a row start again.
    void input_taken_locked();

    WarList* war() const { return scenario ? scenario->war_list.get() : nullptr; }
    double scenario_ms_locked() const { return (mono() - loaded_at) * 1000.0; }

    void take_war_events_locked(std::vector<WarEvent>& events);

    // The war list lives on while the game is away (rallies are the server's);
    // a change in what it shows is a new picture. Its screen's list keeps its
    // offset within the rows' length as they come and go.
    void advance_war_locked();

    // A screen as it shows now: the war list's screen with the rows in its list.
    const Screen& shown_screen_locked(const std::string& name);

    bool war_shown_locked() const { return war() && game_in_front_locked() && screen == war()->screen; }

    // A screenshot of the list: what it showed goes into the record.
    void war_viewed_locked();

    // Records the pending war list and session events; the caller notifies after unlocking.
    std::vector<RecordedCommand> flush_pending_locked();

    // Timed transitions are applied lazily, whenever the state is looked at.
    void advance_locked();

    // `by`: "launch" (am start, monkey), a transition's input or timer, or "device".
    void start_game_locked(const char* by);

    void stop_game_locked(const char* by);

    const cv::Mat& render_locked();

    Bytes raw_capture_locked();
    // A raw capture whose header does not describe what follows: 0 x 0, and
    // every other time one pixel wider than the rows sent.
    Bytes broken_capture_locked();

    Bytes png_capture_locked();

    // Adds a command to the record; the caller notifies after unlocking.
    void record_locked(const RecordedCommand& rc);

    void notify_recorded(const RecordedCommand& rc);

    std::string dumpsys_window_locked() const;

    bool known_package_locked(const std::string& p) const;

    std::string getprop_locked(const std::string& name) const;

    // A tap on the game: the overlays from the top, then a join button of the
    // war list, then the screen's own rules (its list first), then its canvas.
    void tap_locked(const Screen& cur, double x, double y);

    // What a reply does to the transport once it has been sent.
    enum class After { Nothing, DropAll, PowerOff };

    // Runs one shell/exec command against the device state.
    Bytes run_locked(const std::string& service, const std::string& line, After* after);

    // ---- operations that take the lock themselves ----

    // What serving a request did, for the transport to carry out.
    struct Reply {
        Bytes out;
        After after = After::Nothing;
        int stall_ms = 0;       // hold the reply this long (stall_service)
        bool drop_mid = false;  // send half of it, then drop the transport (drop_during_next)
    };
    // Serves one request of an open stream ("shell", "exec" or "reboot"). It
    // is recorded and applied in one step, so whoever sees it recorded also
    // sees its effect; the watchers are notified before this returns.
    Reply serve(const std::string& service, const std::string& command, double arrived);
    // A request for a service the device does not offer: only recorded.
    void record_refused(const std::string& service, const std::string& command, double arrived);
    // The banner of the transport's connect reply.
    std::string banner() const;
    // Whether a new connection is closed at once (refusing, or powered off).
    bool refuses_connections() const;
    // Whether a new connection stays silent (set_silent_connections).
    bool silent_connections() const;
    // Whether the handshake asks the server to authenticate and refuses its
    // keys (set_unauthorized).
    bool refuses_keys() const;
    // Whether what the device sends now is scrambled (set_garbage).
    bool sends_garbage() const;

    // Loads a parsed scenario and shows its start screen.
    void load(Scenario sc);
    // The picture shown without a scenario, resized to the device (empty: the test pattern).
    void set_custom_image(const cv::Mat& bgr);
    void set_list_offset(const std::string& screen, int offset);
    void set_overlay(const std::string& name, bool shown);
    void set_camera(cv::Point top_left);
    // The record, with the war list's pending events flushed into it.
    std::vector<RecordedCommand> commands();
};

}  // namespace devsim

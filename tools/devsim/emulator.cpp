#include "devsim.h"

#include "adb_message.h"
#include "canvas_view.h"
#include "core/socket.h"
#include "scenario.h"
#include "shell_command.h"
#include "war_list.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace devsim {
namespace {

using talmyr::Millis;
using Bytes = std::shared_ptr<const std::string>;

constexpr Millis kWriteTimeout{10000};
constexpr Millis kAckTimeout{15000};
constexpr size_t kMaxRecorded = 200000;

Bytes bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

void shutdown_socket(intptr_t fd) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
#endif
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

struct Connection;

struct EmulatorImpl : std::enable_shared_from_this<EmulatorImpl> {
    explicit EmulatorImpl(EmulatorOptions o) : opts(std::move(o)) {
        foreground = opts.game_running ? opts.game_package : opts.launcher_package;
        game_running = opts.game_running;
        clock = opts.clock ? opts.clock : talmyr::system_clock();
    }

    std::shared_ptr<talmyr::Clock> clock;
    double mono() const { return clock->monotonic(); }

    // ---- device state, under mu ----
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
    std::map<std::string, int> stalls;
    std::vector<std::string> drop_next;

    // ---- network ----
    talmyr::TcpListener listener_sock;
    int port = 0;
    std::thread accept_thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex conn_mu;
    mutable std::condition_variable conn_cv;
    std::list<std::shared_ptr<Connection>> conns;

    cv::Size size_locked() const { return {opts.width, opts.height}; }
    bool game_in_front_locked() const { return game_running && foreground == opts.game_package; }

    void enter_locked(std::string name) {
        if (name != screen) previous_screen = screen;
        screen = std::move(name);
        entered = mono();
        ++version;
    }

    bool overlay_visible_locked(size_t i) const {
        if (!scenario || i >= overlay_modes.size()) return false;
        switch (overlay_modes[i]) {
            case OverlayMode::Shown: return true;
            case OverlayMode::Hidden: return false;
            case OverlayMode::Scheduled: break;
        }
        return scenario->overlays[i].scheduled_at((mono() - loaded_at) * 1000.0);
    }

    // The overlays drawn now, the topmost first.
    std::vector<size_t> visible_overlays_locked() const {
        std::vector<size_t> out;
        if (!scenario || !game_in_front_locked()) return out;
        for (size_t i = scenario->overlays.size(); i-- > 0;)
            if (overlay_visible_locked(i)) out.push_back(i);
        return out;
    }

    cv::Point camera_locked() const {
        if (!scenario) return {};
        auto s = scenario->screens.find(screen);
        if (s == scenario->screens.end() || !s->second.canvas) return {};
        auto it = cameras.find(screen);
        const Canvas& c = *s->second.canvas;
        cv::Point at = it != cameras.end() ? it->second : c.start;
        return pan_camera(c, at, 0, 0, reference_for(size_locked()));
    }

    // The variables with the current canvas view's (canvas_view.h).
    Vars view_vars_locked() const {
        if (!scenario || !scenario->screens.count(screen)) return vars;
        return with_view_vars(scenario->screens.at(screen), camera_locked(), vars);
    }

    void game_stopped_locked() {
        game_running = false;
        if (scenario)
            for (size_t i = 0; i < scenario->overlays.size(); ++i)
                if (scenario->overlays[i].clears_on_game_stop) overlay_modes[i] = OverlayMode::Hidden;
        ++version;
    }

    void reset_lists_locked() {
        list_offsets.clear();
        if (!scenario) return;
        for (const auto& [name, sc] : scenario->screens)
            if (sc.list) list_offsets[name] = sc.list->start_offset();
    }

    int list_offset_locked(const std::string& name) const {
        auto it = list_offsets.find(name);
        return it == list_offsets.end() ? 0 : it->second;
    }

    // `overlay`: the index of the overlay whose input this is, for "hide".
    void apply_locked(const Transition& t, std::optional<size_t> overlay = std::nullopt) {
        if (!t.set.empty()) {
            apply_sets(t, vars);
            ++version;
        }
        if (t.action == "game_stop") {
            game_stopped_locked();
            foreground = opts.launcher_package;
        } else if (t.action == "restart") {
            game_stopped_locked();
            start_game_locked();
        } else if (t.action == "hide") {
            if (overlay && *overlay < overlay_modes.size()) overlay_modes[*overlay] = OverlayMode::Hidden;
            ++version;
        } else if (t.action == "recenter") {
            if (!t.to.empty()) enter_locked(t.to);
            cameras.erase(screen);  // back to the canvas's start
            ++version;
        } else if (t.action == "previous") {
            if (!previous_screen.empty()) enter_locked(previous_screen);
        } else if (!t.to.empty()) {
            enter_locked(t.to);
        }
    }

    WarList* war() const { return scenario ? scenario->war_list.get() : nullptr; }
    double scenario_ms_locked() const { return (mono() - loaded_at) * 1000.0; }

    void take_war_events_locked(std::vector<WarEvent>& events) {
        for (auto& ev : events) war_pending.push_back({loaded_epoch + ev.t_ms / 1000, "war", std::move(ev.text)});
        events.clear();
    }

    // The war list lives on while the game is away (rallies are the server's);
    // a change in what it shows is a new picture. Its screen's list keeps its
    // offset within the rows' length as they come and go.
    void advance_war_locked() {
        WarList* w = war();
        if (!w) return;
        double t = scenario_ms_locked();
        std::vector<WarEvent> events;
        w->advance(t, &events);
        take_war_events_locked(events);
        std::string key = w->picture_key(t);
        if (key != war_picture) {
            war_picture = key;
            ++version;
        }
        const Screen& shown = shown_screen_locked(w->screen);
        int& offset = list_offsets[w->screen];
        offset = std::clamp(offset, 0, shown.list->max_offset());
    }

    // A screen as it shows now: the war list's screen with the rows in its list.
    const Screen& shown_screen_locked(const std::string& name) {
        const Screen& s = scenario->screens.at(name);
        WarList* w = war();
        if (!w || name != w->screen) return s;
        war_screen = s;
        std::vector<Element> rows = w->elements(scenario_ms_locked());
        war_screen.list->elements.insert(war_screen.list->elements.end(), rows.begin(), rows.end());
        war_screen.list->height = std::max(s.list->height, w->content_height());
        return war_screen;
    }

    bool war_shown_locked() const { return war() && game_in_front_locked() && screen == war()->screen; }

    // A screenshot of the list: what it showed goes into the record.
    void war_viewed_locked() {
        if (!war_shown_locked()) return;
        std::vector<WarEvent> events;
        war()->viewed(list_offset_locked(screen), scenario_ms_locked(), &events);
        take_war_events_locked(events);
    }

    // Records the pending war list events; the caller notifies after unlocking.
    std::vector<RecordedCommand> flush_war_locked() {
        std::vector<RecordedCommand> out;
        out.swap(war_pending);
        for (const auto& rc : out) record_locked(rc);
        return out;
    }

    // Timed transitions are applied lazily, whenever the state is looked at.
    void advance_locked() {
        advance_war_locked();
        if (!scenario || !game_in_front_locked()) return;
        double now = mono();
        for (int guard = 0; guard < 10000; ++guard) {
            auto it = scenario->screens.find(screen);
            if (it == scenario->screens.end() || it->second.after_ms <= 0) return;
            double due = entered + it->second.after_ms / 1000.0;
            if (due > now) return;
            std::string before = screen;
            apply_locked(it->second.after);
            if (screen == before && game_in_front_locked()) return;
            entered = due;  // chained timers keep their own schedule
        }
        entered = now;
    }

    void start_game_locked() {
        if (!game_running) {
            game_running = true;
            if (scenario) {
                // A fresh start shows every list at its start; the variables stay.
                reset_lists_locked();
                cameras.clear();
                enter_locked(scenario->start_screen);
            }
        }
        foreground = opts.game_package;
        ++version;
    }

    void stop_game_locked() {
        game_stopped_locked();
        if (foreground == opts.game_package) foreground = opts.launcher_package;
    }

    const cv::Mat& render_locked() {
        advance_locked();
        std::vector<bool> overlays;
        if (scenario && game_in_front_locked())
            for (size_t i = 0; i < scenario->overlays.size(); ++i) overlays.push_back(overlay_visible_locked(i));
        if (cached_version == version && cached_overlays == overlays && !cached_bgr.empty()) return cached_bgr;
        cv::Size size = size_locked();
        cv::Mat out;
        if (game_in_front_locked()) {
            if (scenario && scenario->screens.count(screen)) {
                out = render_screen(shown_screen_locked(screen), size, view_vars_locked(), list_offset_locked(screen),
                                    camera_locked());
                for (size_t i = 0; i < overlays.size(); ++i)
                    if (overlays[i]) draw_overlay(out, scenario->overlays[i], vars);
            } else if (!custom_image.empty())
                out = custom_image.clone();
            else
                out = render_test_pattern(size);
        } else if (scenario && !scenario->launcher_screen.empty()) {
            out = render_screen(scenario->screens.at(scenario->launcher_screen), size, vars,
                                list_offset_locked(scenario->launcher_screen));
        } else {
            out = render_home(size);
        }
        cached_bgr = out;
        cached_raw.reset();
        cached_png.reset();
        cached_version = version;
        cached_overlays = overlays;
        return cached_bgr;
    }

    Bytes raw_capture_locked() {
        const cv::Mat& bgr = render_locked();
        war_viewed_locked();
        if (cached_raw) return cached_raw;
        int words = opts.screencap_header_words == 3 ? 3 : 4;
        size_t header = static_cast<size_t>(words) * 4;
        auto buf = std::make_shared<std::string>(header + bgr.total() * 4, '\0');
        uint32_t h[4] = {static_cast<uint32_t>(bgr.cols), static_cast<uint32_t>(bgr.rows), 1u, 1u /* sRGB */};
        for (int w = 0; w < words; ++w)
            for (int i = 0; i < 4; ++i) (*buf)[w * 4 + i] = static_cast<char>((h[w] >> (8 * i)) & 0xff);
        cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, buf->data() + header);
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        cached_raw = buf;
        return cached_raw;
    }

    Bytes png_capture_locked() {
        const cv::Mat& bgr = render_locked();
        war_viewed_locked();
        if (cached_png) return cached_png;
        cv::Mat bgra;
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        std::vector<uchar> png;
        cv::imencode(".png", bgra, png, {cv::IMWRITE_PNG_COMPRESSION, 1});
        cached_png = bytes(std::string(png.begin(), png.end()));
        return cached_png;
    }

    // Adds a command to the record; the caller notifies after unlocking.
    void record_locked(const RecordedCommand& rc) {
        recorded.push_back(rc);
        if (recorded.size() > kMaxRecorded) recorded.pop_front();
    }

    void notify_recorded(const RecordedCommand& rc) {
        recorded_cv.notify_all();
        std::function<void(const RecordedCommand&)> l;
        {
            std::lock_guard lock(mu);
            l = listener;
        }
        if (l) l(rc);
    }

    std::string dumpsys_window_locked() const {
        std::string pkg = foreground;
        std::string activity = pkg == opts.launcher_package ? pkg + "/" + pkg + ".Launcher" : pkg + "/" + pkg + ".MainActivity";
        std::string win = "Window{4f8c1a2 u0 " + activity + "}";
        std::string out;
        out += "WINDOW MANAGER WINDOWS (dumpsys window windows)\n";
        out += "  Window #1 " + win + ":\n";
        out += "    mDisplayId=0 rootTaskId=12 mSession=Session{9d0e3f1 2345:u0a10123} mClient=android.os.BinderProxy@6a7b8c9\n";
        out += "    mOwnerUid=10123 showForAllUsers=false package=" + pkg + " appop=NONE\n";
        out += "  Window #0 Window{1b2c3d4 u0 com.android.systemui.ImageWallpaper}:\n";
        out += "    mDisplayId=0 rootTaskId=1 mSession=Session{2e3f4a5 812:u0a10045}\n";
        out += "\n";
        out += "  mGlobalConfiguration={1.0 ?mcc?mnc [en_US] ldltr sw360dp w360dp h640dp 480dpi nrml long port}\n";
        out += "  mHasPermanentDpad=false\n";
        out += "  mTopFocusedDisplayId=0\n";
        if (focus_unknown) {
            out += "  mCurrentFocus=null\n";
            out += "  mFocusedApp=null\n";
        } else {
            out += "  mCurrentFocus=" + win + "\n";
            out += "  mFocusedApp=ActivityRecord{7e5f6a1 u0 " + activity + " t12}\n";
        }
        return out;
    }

    bool known_package_locked(const std::string& p) const {
        return p == opts.game_package || p == opts.launcher_package;
    }

    std::string getprop_locked(const std::string& name) const {
        const std::pair<const char*, std::string> props[] = {
            {"ro.product.model", opts.model},
            {"ro.product.name", "sdk_gphone_x86_64"},
            {"ro.product.device", "generic_x86_64"},
            {"ro.build.version.release", "11"},
            {"ro.build.version.sdk", "30"},
            {"ro.kernel.qemu", "1"},
        };
        std::string out;
        for (const auto& [k, v] : props) {
            if (name.empty()) out += std::string("[") + k + "]: [" + v + "]\n";
            else if (name == k) return v + "\n";
        }
        return name.empty() ? out : "\n";
    }

    // A tap on the game: the overlays from the top, then a join button of the
    // war list, then the screen's own rules (its list first), then its canvas.
    void tap_locked(const Screen& cur, double x, double y) {
        for (size_t i : visible_overlays_locked()) {
            const Overlay& o = scenario->overlays[i];
            if (const Transition* t = rule_target(o.taps, x, y, vars)) {
                apply_locked(*t, i);
                return;
            }
            if (o.blocks_input) return;
        }
        if (WarList* w = war()) {
            std::vector<WarEvent> events;
            auto t = w->tap(screen, x, y, list_offset_locked(screen), scenario_ms_locked(), &events);
            take_war_events_locked(events);
            advance_war_locked();
            if (t) {
                apply_locked(*t);
                return;
            }
        }
        if (const Transition* t = tap_target(cur, x, y, view_vars_locked(), list_offset_locked(screen))) {
            apply_locked(*t);
        } else if (cur.canvas) {
            if (const Transition* t = canvas_tap_target(*cur.canvas, camera_locked(), x, y, vars)) apply_locked(*t);
        }
    }

    // What a reply does to the transport once it has been sent.
    enum class After { Nothing, DropAll, PowerOff };

    // Runs one shell/exec command against the device state.
    Bytes run_locked(const std::string& service, const std::string& line, After* after) {
        DeviceCommand c = parse_command(line);
        advance_locked();
        cv::Size size = size_locked();
        cv::Size ref = reference_for(size);
        const Screen* cur = nullptr;
        if (scenario && game_in_front_locked()) {
            auto it = scenario->screens.find(screen);
            if (it != scenario->screens.end()) cur = &it->second;
        }
        auto to_ref_x = [&](int x) { return double(x) * ref.width / size.width; };
        auto to_ref_y = [&](int y) { return double(y) * ref.height / size.height; };
        switch (c.kind) {
            case CommandKind::Empty:
                return bytes("");
            case CommandKind::Screencap:
                return raw_capture_locked();
            case CommandKind::ScreencapPng:
                return png_capture_locked();
            case CommandKind::ScreencapFile:
                return bytes("");
            case CommandKind::Tap:
                if (cur) tap_locked(*cur, to_ref_x(c.x1), to_ref_y(c.y1));
                return bytes("");
            case CommandKind::Swipe: {
                if (!cur) return bytes("");
                double x1 = to_ref_x(c.x1), y1 = to_ref_y(c.y1), x2 = to_ref_x(c.x2), y2 = to_ref_y(c.y2);
                // A swipe that hardly moves is a (long) press.
                if (std::abs(x2 - x1) < 10 && std::abs(y2 - y1) < 10) {
                    tap_locked(*cur, x1, y1);
                    return bytes("");
                }
                for (size_t i : visible_overlays_locked()) {
                    const Overlay& o = scenario->overlays[i];
                    if (const Transition* t = rule_target(o.swipes, x1, y1, x2, y2, vars)) {
                        apply_locked(*t, i);
                        return bytes("");
                    }
                    if (o.blocks_input) return bytes("");
                }
                if (const Transition* t = swipe_target(*cur, x1, y1, x2, y2, vars)) {
                    apply_locked(*t);
                } else if (auto offset =
                               list_scroll(shown_screen_locked(screen), list_offset_locked(screen), x1, y1, x2, y2)) {
                    list_offsets[screen] = *offset;
                    ++version;
                } else if (cur->canvas) {
                    cameras[screen] = pan_camera(*cur->canvas, camera_locked(), x2 - x1, y2 - y1, ref);
                    ++version;
                }
                return bytes("");
            }
            case CommandKind::KeyEvent:
                if (c.key == 4 && cur) {
                    for (size_t i : visible_overlays_locked()) {
                        const Overlay& o = scenario->overlays[i];
                        if (!o.back.empty()) {
                            apply_locked(o.back, i);
                            return bytes("");
                        }
                        if (o.blocks_input) return bytes("");
                    }
                    if (!cur->back.empty()) apply_locked(cur->back);
                } else if (c.key == 3) {
                    foreground = opts.launcher_package;
                    ++version;
                }
                return bytes("");
            case CommandKind::InputText:
                return bytes("");
            case CommandKind::InputError:
                return bytes("Error: " + c.message + "\n");
            case CommandKind::DumpsysWindow:
                return bytes(dumpsys_window_locked());
            case CommandKind::DumpsysOther:
                return bytes("");
            case CommandKind::Monkey:
                if (c.package == opts.game_package) {
                    start_game_locked();
                } else if (c.package == opts.launcher_package) {
                    foreground = c.package;
                    ++version;
                } else {
                    return bytes("** No activities found to run, monkey aborted.\n");
                }
                return bytes("Events injected: 1\n## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not connected)\n");
            case CommandKind::ForceStop:
                if (c.package == opts.game_package) stop_game_locked();
                return bytes("");
            case CommandKind::AmStart:
                if (c.package == opts.game_package) {
                    start_game_locked();
                    return bytes("Starting: Intent { cmp=" + c.package + "/.MainActivity }\n");
                }
                if (c.package == opts.launcher_package) {
                    foreground = c.package;
                    ++version;
                    return bytes("Starting: Intent { cmp=" + c.package + "/.Launcher }\n");
                }
                return bytes("Error: Activity not started, unable to resolve Intent\n");
            case CommandKind::PowerOff:
                powered_off = true;
                stop_game_locked();
                *after = After::PowerOff;
                return bytes("");
            case CommandKind::Reboot:
                stop_game_locked();
                *after = After::DropAll;
                return bytes("");
            case CommandKind::WmSize:
                return bytes("Physical size: " + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n");
            case CommandKind::Echo:
                return bytes(c.text + "\n");
            case CommandKind::Getprop:
                return bytes(getprop_locked(c.text));
            case CommandKind::ListPackages:
                return bytes("package:com.android.settings\npackage:" + opts.launcher_package + "\npackage:" +
                             opts.game_package + "\n");
            case CommandKind::Unknown:
                break;
        }
        (void)service;
        return bytes("/system/bin/sh: " + c.argv[0] + ": not found\n");
    }

    void accept_loop();
    void drop_all();
};

// One transport connection from the adb server, with its streams.
struct Connection : std::enable_shared_from_this<Connection> {
    struct Stream {
        uint32_t local = 0, remote = 0;
        bool awaiting_ack = false;
        bool closed = false;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::weak_ptr<EmulatorImpl> emu;
    talmyr::TcpSocket sock;
    std::mutex write_mu;
    std::mutex mu;
    std::condition_variable cv;
    bool dead = false;
    std::atomic<bool> finished{false};
    uint32_t maxdata = 4096;
    uint32_t next_id = 1;
    std::map<uint32_t, std::shared_ptr<Stream>> streams;
    std::list<Worker> workers;
    std::thread reader;

    void kill() {
        {
            std::lock_guard lock(mu);
            if (dead) return;
            dead = true;
        }
        shutdown_socket(sock.native());
        cv.notify_all();
    }

    bool send(uint32_t cmd, uint32_t a0, uint32_t a1, std::string_view payload) {
        std::lock_guard lock(write_mu);
        std::string err;
        bool ok;
        if (payload.size() <= 4096) {
            ok = sock.send_all(encode_message(cmd, a0, a1, payload), kWriteTimeout, &err);
        } else {
            ok = sock.send_all(encode_header(cmd, a0, a1, payload), kWriteTimeout, &err) &&
                 sock.send_all(payload, kWriteTimeout, &err);
        }
        if (!ok) kill();  // a peer that stops reading or went away ends the connection
        return ok;
    }

    // Sleeps up to `ms`, or less when the connection dies.
    void pause(int ms) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, Millis(ms), [&] { return dead; });
    }

    // Sends `data` in chunks of at most maxdata, each after the previous one
    // was acknowledged; stops after `limit` bytes. False when the stream or
    // the connection closed on the way.
    bool write_stream(const std::shared_ptr<Stream>& s, std::string_view data, size_t limit) {
        size_t off = 0;
        size_t end = std::min(limit, data.size());
        while (off < end) {
            size_t n = std::min<size_t>(maxdata, end - off);
            {
                std::unique_lock lock(mu);
                if (!cv.wait_for(lock, kAckTimeout, [&] { return dead || s->closed || !s->awaiting_ack; })) return false;
                if (dead || s->closed) return false;
                s->awaiting_ack = true;
            }
            if (!send(kCmdWrte, s->local, s->remote, data.substr(off, n))) return false;
            off += n;
        }
        // The last chunk's acknowledgement comes before our close, as adbd waits for it.
        std::unique_lock lock(mu);
        cv.wait_for(lock, kAckTimeout, [&] { return dead || s->closed || !s->awaiting_ack; });
        return !dead && !s->closed;
    }

    // Runs one service request. The command is recorded and applied in one
    // step, so whoever sees it recorded also sees its effect.
    void serve(std::shared_ptr<Stream> s, ServiceRequest req, double arrived) {
        auto e = emu.lock();
        if (!e) return;
        std::string full = req.service + ":" + req.command;
        int stall = 0;
        bool drop_mid = false;
        {
            std::lock_guard lock(e->mu);
            for (const auto& [prefix, ms] : e->stalls)
                if (starts_with(req.command, prefix) || starts_with(full, prefix)) stall = std::max(stall, ms);
            for (auto it = e->drop_next.begin(); it != e->drop_next.end(); ++it)
                if (starts_with(req.command, *it) || starts_with(full, *it)) {
                    drop_mid = true;
                    e->drop_next.erase(it);
                    break;
                }
        }
        EmulatorImpl::After after = EmulatorImpl::After::Nothing;
        Bytes out;
        std::vector<RecordedCommand> war_events;
        RecordedCommand rc{arrived, req.service, req.command};
        {
            std::lock_guard lock(e->mu);
            e->record_locked(rc);
            if (req.service == "reboot") {
                e->stop_game_locked();
                if (req.command == "-p" || req.command == "p") {
                    e->powered_off = true;
                    after = EmulatorImpl::After::PowerOff;
                } else {
                    after = EmulatorImpl::After::DropAll;
                }
                out = bytes("");
            } else {
                out = e->run_locked(req.service, req.command, &after);
            }
            war_events = e->flush_war_locked();
        }
        e->notify_recorded(rc);
        for (const auto& w : war_events) e->notify_recorded(w);
        if (req.service == "shell" && e->opts.shell_crlf) {
            std::string t;
            t.reserve(out->size() + out->size() / 16);
            for (char ch : *out) {
                if (ch == '\n') t.push_back('\r');
                t.push_back(ch);
            }
            out = bytes(std::move(t));
        }
        if (stall > 0) pause(stall);
        if (drop_mid) {
            size_t half = out->size() / 2;
            write_stream(s, *out, half);
            e->drop_all();
            return;
        }
        bool ok = write_stream(s, *out, out->size());
        if (ok) send(kCmdClse, s->local, s->remote, {});
        {
            std::lock_guard lock(mu);
            streams.erase(s->local);
        }
        if (after == EmulatorImpl::After::PowerOff || after == EmulatorImpl::After::DropAll) e->drop_all();
    }

    void reap_workers(bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->done->load()) {
                if (it->thread.joinable()) it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(Message m) {
        switch (m.command) {
            case kCmdCnxn: {
                auto e = emu.lock();
                if (!e) return;
                maxdata = std::clamp<uint32_t>(m.arg1, 256, kMaxPayload);
                std::string banner;
                {
                    std::lock_guard lock(e->mu);
                    banner = device_banner("sdk_gphone_x86_64", e->opts.model, "generic_x86_64");
                }
                send(kCmdCnxn, kAdbVersion, kMaxPayload, banner);
                break;
            }
            case kCmdOpen: {
                auto e = emu.lock();
                if (!e) return;
                ServiceRequest req = parse_service(m.payload);
                double arrived = e->clock->now();
                bool supported = req.service == "shell" || req.service == "exec" || req.service == "reboot";
                if (!supported || m.arg0 == 0) {
                    RecordedCommand rc{arrived, req.service, req.command};
                    {
                        std::lock_guard lock(e->mu);
                        e->record_locked(rc);
                    }
                    e->notify_recorded(rc);
                    send(kCmdClse, 0, m.arg0, {});  // a failed open
                    break;
                }
                auto s = std::make_shared<Stream>();
                {
                    std::lock_guard lock(mu);
                    s->local = next_id++;
                    s->remote = m.arg0;
                    streams[s->local] = s;
                }
                send(kCmdOkay, s->local, s->remote, {});
                reap_workers(false);
                auto done = std::make_shared<std::atomic<bool>>(false);
                workers.push_back({std::thread([self = shared_from_this(), s, req, done, arrived] {
                                       self->serve(s, req, arrived);
                                       done->store(true);
                                   }),
                                   done});
                break;
            }
            case kCmdOkay: {
                std::lock_guard lock(mu);
                auto it = streams.find(m.arg1);
                if (it != streams.end()) it->second->awaiting_ack = false;
                cv.notify_all();
                break;
            }
            case kCmdWrte: {
                // Input from the host side (stdin of a shell): acknowledged and dropped.
                bool known;
                {
                    std::lock_guard lock(mu);
                    known = streams.count(m.arg1) > 0;
                }
                if (known) send(kCmdOkay, m.arg1, m.arg0, {});
                break;
            }
            case kCmdClse: {
                std::lock_guard lock(mu);
                auto it = streams.find(m.arg1);
                if (it != streams.end()) {
                    it->second->closed = true;
                    streams.erase(it);
                }
                cv.notify_all();
                break;
            }
            default:
                break;  // AUTH and the rest: not used without authentication
        }
    }

    void run() {
        MessageReader reader_state;
        std::vector<char> buf(256 * 1024);
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (dead) break;
            }
            std::string err;
            long n = sock.recv_some(buf.data(), buf.size(), Millis(1000), &err);
            if (n == 0) break;
            if (n < 0) {
                if (err.find("timed out") != std::string::npos) continue;
                break;
            }
            reader_state.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
            while (auto m = reader_state.next(&err)) handle(std::move(*m));
            if (reader_state.broken()) break;
        }
        kill();
        reap_workers(true);
        finished = true;
        if (auto e = emu.lock()) e->conn_cv.notify_all();
    }
};

void EmulatorImpl::drop_all() {
    std::vector<std::shared_ptr<Connection>> cs;
    {
        std::lock_guard lock(conn_mu);
        cs.assign(conns.begin(), conns.end());
    }
    for (auto& c : cs) c->kill();
}

void EmulatorImpl::accept_loop() {
    while (!stopping) {
        std::string err;
        auto s = listener_sock.accept_for(Millis(1000), &err);
        {
            // Reap connections whose reader has ended.
            std::lock_guard lock(conn_mu);
            for (auto it = conns.begin(); it != conns.end();) {
                if ((*it)->finished) {
                    if ((*it)->reader.joinable()) (*it)->reader.join();
                    it = conns.erase(it);
                } else {
                    ++it;
                }
            }
        }
        conn_cv.notify_all();
        if (!s || stopping) continue;
        bool refuse_now;
        {
            std::lock_guard lock(mu);
            refuse_now = refuse || powered_off;
        }
        if (refuse_now) {
            s->close();
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->emu = weak_from_this();
        c->sock = std::move(*s);
        {
            std::lock_guard lock(conn_mu);
            conns.push_back(c);
            c->reader = std::thread([c] { c->run(); });
        }
        conn_cv.notify_all();
    }
}

Emulator::Emulator(EmulatorOptions opts) : impl_(std::make_shared<EmulatorImpl>(std::move(opts))) {}

Emulator::~Emulator() { stop(); }

bool Emulator::start(std::string* error) {
    if (impl_->accept_thread.joinable()) return true;
    std::string err;
    // A restart comes back on the port it had, as an emulator does.
    int want = impl_->opts.port != 0 ? impl_->opts.port : impl_->port;
    impl_->listener_sock = talmyr::TcpListener::listen_on(want, &err);
    if (!impl_->listener_sock.valid()) {
        if (error) *error = "cannot listen on port " + std::to_string(want) + ": " + err;
        return false;
    }
    impl_->port = impl_->listener_sock.port();
    impl_->stopping = false;
    impl_->accept_thread = std::thread([i = impl_.get()] { i->accept_loop(); });
    return true;
}

void Emulator::stop() {
    if (!impl_->accept_thread.joinable()) return;
    impl_->stopping = true;
    // Wake the accept wait at once instead of waiting out its time-out.
    talmyr::port_accepts(impl_->port, Millis(200));
    impl_->accept_thread.join();
    impl_->listener_sock.close();
    std::list<std::shared_ptr<Connection>> cs;
    {
        std::lock_guard lock(impl_->conn_mu);
        cs.swap(impl_->conns);
    }
    for (auto& c : cs) c->kill();
    for (auto& c : cs)
        if (c->reader.joinable()) c->reader.join();
}

int Emulator::port() const { return impl_->port; }
std::string Emulator::serial() const { return "127.0.0.1:" + std::to_string(impl_->port); }

cv::Size Emulator::device_size() const {
    std::lock_guard lock(impl_->mu);
    return impl_->size_locked();
}

void Emulator::set_screen_image(const cv::Mat& bgr) {
    std::lock_guard lock(impl_->mu);
    if (bgr.empty()) {
        impl_->custom_image.release();
    } else {
        cv::Mat img = bgr;
        if (img.channels() == 4) cv::cvtColor(img, img, cv::COLOR_BGRA2BGR);
        if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
        cv::resize(img, impl_->custom_image, impl_->size_locked(), 0, 0, cv::INTER_LINEAR);
    }
    ++impl_->version;
}

bool Emulator::load_scenario(const nlohmann::json& j, std::string* error, const std::string& base_dir) {
    Scenario sc;
    if (!parse_scenario(j, base_dir.empty() ? std::filesystem::current_path() : std::filesystem::path(base_dir), &sc,
                        error))
        return false;
    std::lock_guard lock(impl_->mu);
    if (sc.width > 0) {
        impl_->opts.width = sc.width;
        impl_->opts.height = sc.height;
        if (!impl_->custom_image.empty())
            cv::resize(impl_->custom_image, impl_->custom_image, impl_->size_locked(), 0, 0, cv::INTER_LINEAR);
    }
    std::string start = sc.start_screen;
    impl_->vars = sc.vars;
    impl_->overlay_modes.assign(sc.overlays.size(), EmulatorImpl::OverlayMode::Scheduled);
    impl_->scenario = std::move(sc);
    impl_->reset_lists_locked();
    impl_->cameras.clear();
    impl_->loaded_at = impl_->mono();
    impl_->loaded_epoch = impl_->clock->now();
    impl_->war_picture.clear();
    impl_->war_pending.clear();
    impl_->previous_screen.clear();
    impl_->screen.clear();
    impl_->enter_locked(start);
    impl_->previous_screen.clear();
    return true;
}

bool Emulator::load_scenario(const nlohmann::ordered_json& j, std::string* error, const std::string& base_dir) {
    return load_scenario(nlohmann::json::parse(j.dump()), error, base_dir);
}

bool Emulator::load_scenario_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = path + " is not valid JSON";
        return false;
    }
    std::filesystem::path base = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
    return load_scenario(j, error, base.string());
}

std::string Emulator::current_screen() const {
    std::lock_guard lock(impl_->mu);
    impl_->advance_locked();
    return impl_->scenario ? impl_->screen : std::string();
}

void Emulator::set_var(const std::string& name, const std::string& value) {
    std::lock_guard lock(impl_->mu);
    if (value.empty())
        impl_->vars.erase(name);
    else
        impl_->vars[name] = value;
    ++impl_->version;
}

std::string Emulator::var(const std::string& name) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->vars.find(name);
    return it == impl_->vars.end() ? std::string() : it->second;
}

Vars Emulator::vars() const {
    std::lock_guard lock(impl_->mu);
    return impl_->vars;
}

int Emulator::list_offset(const std::string& screen) const {
    std::lock_guard lock(impl_->mu);
    return impl_->list_offset_locked(screen);
}

void Emulator::set_list_offset(const std::string& screen, int offset) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->scenario) return;
    auto it = impl_->scenario->screens.find(screen);
    if (it == impl_->scenario->screens.end() || !it->second.list) return;
    impl_->list_offsets[screen] = std::clamp(offset, 0, impl_->shown_screen_locked(screen).list->max_offset());
    ++impl_->version;
}

void Emulator::go_to_screen(const std::string& name) {
    std::lock_guard lock(impl_->mu);
    if (impl_->scenario && impl_->scenario->screens.count(name)) impl_->enter_locked(name);
}

cv::Mat Emulator::render_current() const {
    std::lock_guard lock(impl_->mu);
    return impl_->render_locked().clone();
}

std::vector<WarRow> Emulator::war_rows() const {
    std::lock_guard lock(impl_->mu);
    impl_->advance_locked();
    WarList* w = impl_->war();
    return w ? w->visible_rows(impl_->list_offset_locked(w->screen)) : std::vector<WarRow>{};
}

std::vector<RecordedCommand> Emulator::commands() const {
    std::vector<RecordedCommand> flushed, out;
    {
        std::lock_guard lock(impl_->mu);
        impl_->advance_locked();
        flushed = impl_->flush_war_locked();
        out.assign(impl_->recorded.begin(), impl_->recorded.end());
    }
    for (const auto& rc : flushed) impl_->notify_recorded(rc);
    return out;
}

void Emulator::clear_commands() {
    std::lock_guard lock(impl_->mu);
    impl_->recorded.clear();
}

bool Emulator::wait_for_command(const std::string& substring, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->recorded_cv.wait_for(lock, timeout, [&] {
        for (const auto& c : impl_->recorded)
            if (c.command.find(substring) != std::string::npos) return true;
        return false;
    });
}

void Emulator::set_command_listener(std::function<void(const RecordedCommand&)> listener) {
    std::lock_guard lock(impl_->mu);
    impl_->listener = std::move(listener);
}

void Emulator::set_foreground(const std::string& package) {
    std::lock_guard lock(impl_->mu);
    impl_->foreground = package;
    ++impl_->version;
}

std::string Emulator::foreground() const {
    std::lock_guard lock(impl_->mu);
    return impl_->foreground;
}

void Emulator::set_game_running(bool running) {
    std::lock_guard lock(impl_->mu);
    if (running)
        impl_->start_game_locked();
    else
        impl_->stop_game_locked();
}

bool Emulator::game_running() const {
    std::lock_guard lock(impl_->mu);
    return impl_->game_running;
}

void Emulator::set_focus_unknown(bool unknown) {
    std::lock_guard lock(impl_->mu);
    impl_->focus_unknown = unknown;
}

void Emulator::set_overlay(const std::string& name, bool shown) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->scenario) return;
    for (size_t i = 0; i < impl_->scenario->overlays.size(); ++i)
        if (impl_->scenario->overlays[i].name == name)
            impl_->overlay_modes[i] = shown ? EmulatorImpl::OverlayMode::Shown : EmulatorImpl::OverlayMode::Hidden;
    ++impl_->version;
}

bool Emulator::overlay_shown(const std::string& name) const {
    std::lock_guard lock(impl_->mu);
    for (size_t i : impl_->visible_overlays_locked())
        if (impl_->scenario->overlays[i].name == name) return true;
    return false;
}

cv::Point Emulator::camera() const {
    std::lock_guard lock(impl_->mu);
    impl_->advance_locked();
    return impl_->camera_locked();
}

void Emulator::set_camera(cv::Point top_left) {
    std::lock_guard lock(impl_->mu);
    impl_->advance_locked();
    if (!impl_->scenario) return;
    auto s = impl_->scenario->screens.find(impl_->screen);
    if (s == impl_->scenario->screens.end() || !s->second.canvas) return;
    impl_->cameras[impl_->screen] =
        pan_camera(*s->second.canvas, top_left, 0, 0, reference_for(impl_->size_locked()));
    ++impl_->version;
}

int Emulator::connection_count() const {
    std::lock_guard lock(impl_->conn_mu);
    int n = 0;
    for (const auto& c : impl_->conns)
        if (!c->finished) ++n;
    return n;
}

bool Emulator::wait_for_connection(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->conn_mu);
    return impl_->conn_cv.wait_for(lock, timeout, [&] {
        for (const auto& c : impl_->conns)
            if (!c->finished) return true;
        return false;
    });
}

bool Emulator::powered_off() const {
    std::lock_guard lock(impl_->mu);
    return impl_->powered_off;
}

void Emulator::power_on() {
    std::lock_guard lock(impl_->mu);
    impl_->powered_off = false;
}

void Emulator::drop_connections() { impl_->drop_all(); }

void Emulator::set_refuse_connections(bool refuse) {
    std::lock_guard lock(impl_->mu);
    impl_->refuse = refuse;
}

void Emulator::stall_service(const std::string& prefix, int ms) {
    std::lock_guard lock(impl_->mu);
    if (ms <= 0)
        impl_->stalls.erase(prefix);
    else
        impl_->stalls[prefix] = ms;
}

void Emulator::drop_during_next(const std::string& prefix) {
    std::lock_guard lock(impl_->mu);
    impl_->drop_next.push_back(prefix);
}

}  // namespace devsim

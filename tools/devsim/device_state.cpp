/*
 * Holds the state of a simulated device and answers adb services from it. serve() records a
 * request, applies the configured faults, runs the command through run_locked() and notifies the
 * listener once the mutex is released. Methods ending in _locked expect the caller to hold `mu`.
 * No thread drives the time: advance_locked() catches up on timers and the war list when a request
 * comes in. Changes of the picture raise `version`, and render_locked() draws again only when that
 * number or the visible overlays differ from the cached ones.
 */
#include "device_state.h"

#include "adb_message.h"
#include "canvas_view.h"
#include "shell_command.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace devsim {
namespace {

// Bounds the history; record_locked() drops the oldest entry beyond this.
constexpr size_t kMaxRecorded = 200000;
// Wraps a reply in a shared read-only string, so that a cached capture can be handed out again
// without copying its pixels.
Bytes bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// What monkey prints for a package with nothing to launch: its arguments
// echoed three ways, the intent's data, then the abort.
std::string monkey_abort_output(const std::vector<std::string>& argv) {
    std::string out, listed;
    for (size_t i = 1; i < argv.size(); ++i) out += "  bash arg: " + argv[i] + "\n";
    // The command name at index 0 is left out: `monkey -p a.b 1` is listed as `-p, a.b, 1`.
    for (size_t i = 1; i < argv.size(); ++i) listed += (i > 1 ? ", " : "") + argv[i];
    out += "args: [" + listed + "]\n";
    for (size_t i = 1; i < argv.size(); ++i) out += " arg: \"" + argv[i] + "\"\n";
    // Stops one short of the end because argv[i + 1] is read, so a trailing -p adds no data line.
    for (size_t i = 1; i + 1 < argv.size(); ++i)
        if (argv[i] == "-p" || argv[i] == "-c") out += "data=\"" + argv[i + 1] + "\"\n";
    return out + "** No activities found to run, monkey aborted.\n";
}

}  // namespace

DeviceState::DeviceState(EmulatorOptions o) : opts(std::move(o)) {
    // A game that is not installed cannot run, whatever the options say. This must precede the
    // lines that derive the foreground and the running state.
    if (!opts.game_installed) opts.game_running = false;
    foreground = opts.game_running ? opts.game_package : opts.launcher_package;
    game_running = opts.game_running;
    clock = opts.clock ? opts.clock : talmyr::system_clock();
}

// Puts a screen in front and restarts its timer. Entering the current screen again leaves
// previous_screen alone, so a later `previous` does not lead back to the screen it is used on.
void DeviceState::enter_locked(std::string name) {
    if (name != screen) previous_screen = screen;
    screen = std::move(name);
    entered = mono();
    ++version;
}

// A forced mode wins over the schedule. For a scheduled overlay, the time runs from the load or,
// if it follows another one, from the moment that one was hidden: hidden at 130 s and asked at 132
// s, scheduled_at() gets 2000 ms.
bool DeviceState::overlay_visible_locked(size_t i) const {
    if (!scenario || i >= overlay_modes.size()) return false;
    switch (overlay_modes[i]) {
        case OverlayMode::Shown: return true;
        case OverlayMode::Hidden: return false;
        case OverlayMode::Scheduled: break;
    }
    const Overlay& o = scenario->overlays[i];
    double since = loaded_at;
    if (!o.follows.empty()) {
        // Its schedule starts when the overlay it follows went for good.
        for (size_t j = 0; j < scenario->overlays.size(); ++j)
            if (scenario->overlays[j].name == o.follows) since = overlay_gone_at[j];
        // load() sets the time to -1, meaning not gone yet, so the follower has not begun its
        // schedule.
        if (since < 0) return false;
    }
    return o.scheduled_at((mono() - since) * 1000.0);
}

// Gives the visible overlays from last to first. Drawing goes from first to last, so the front
// entry here is the topmost one and is offered input first.
std::vector<size_t> DeviceState::visible_overlays_locked() const {
    std::vector<size_t> out;
    if (!scenario || !game_in_front_locked()) return out;
    // The test comes before the decrement, so the body sees size - 1 down to 0 although a size_t
    // cannot go below zero.
    for (size_t i = scenario->overlays.size(); i-- > 0;)
        if (overlay_visible_locked(i)) out.push_back(i);
    return out;
}

// Top-left of the current view: the stored position, or the canvas's start while none is stored.
// It passes through pan_camera() with no movement and the current reference size, as in
// set_camera(). Without a scenario or a canvas it is (0, 0).
cv::Point DeviceState::camera_locked() const {
    if (!scenario) return {};
    auto s = scenario->screens.find(screen);
    if (s == scenario->screens.end() || !s->second.canvas) return {};
    auto it = cameras.find(screen);
    const Canvas& c = *s->second.canvas;
    cv::Point at = it != cameras.end() ? it->second : c.start;
    return pan_camera(c, at, 0, 0, reference_for(size_locked()));
}

Vars DeviceState::view_vars_locked() const {
    if (!scenario || !scenario->screens.count(screen)) return vars;
    return with_view_vars(scenario->screens.at(screen), camera_locked(), vars);
}

// Common part of every way the game ends. The event is written only if the game was running, but
// overlays marked clears_on_game_stop are hidden in either case. The foreground is left to the
// caller, since a restart brings the game back at once.
void DeviceState::game_stopped_locked(const char* by) {
    if (game_running && scenario) event_locked(std::string("game stopped by ") + by);
    game_running = false;
    if (scenario)
        for (size_t i = 0; i < scenario->overlays.size(); ++i)
            if (scenario->overlays[i].clears_on_game_stop) hide_overlay_locked(i, "by game stop");
    ++version;
}

void DeviceState::event_locked(std::string text) {
    // Only queued here, as the mutex is held; flush_pending_locked() hands the events over for
    // notification after unlocking.
    events_pending.push_back({clock->now(), "event", std::move(text)});
}

// Hiding a hidden overlay does nothing, so overlay_gone_at keeps the first time and a follower's
// schedule is not started again.
void DeviceState::hide_overlay_locked(size_t i, const std::string& how) {
    if (i >= overlay_modes.size() || overlay_modes[i] == OverlayMode::Hidden) return;
    overlay_modes[i] = OverlayMode::Hidden;
    overlay_gone_at[i] = mono();
    ++version;
    // One that no screenshot showed was never there for the bot.
    if (overlay_shots[i] > 0) event_locked("overlay " + scenario->overlays[i].name + " hidden " + how);
}

// Counts a capture for the overlays it showed. overlay_shots runs on from the load and triggers
// the `shown` event at 1; overlay_still_shots starts over at each input. With until_screenshots at
// 3, the third capture in a row still shows the overlay and the fourth does not.
void DeviceState::screenshot_taken_locked() {
    if (!scenario) return;
    for (size_t i : visible_overlays_locked()) {
        const Overlay& o = scenario->overlays[i];
        if (++overlay_shots[i] == 1) event_locked("overlay " + o.name + " shown");
        if (o.until_screenshots > 0 && ++overlay_still_shots[i] >= o.until_screenshots)
            hide_overlay_locked(i, "after " + std::to_string(overlay_still_shots[i]) + " screenshots in a row");
    }
}

// Taps, swipes and key events break the row of screenshots, even when they hit nothing.
void DeviceState::input_taken_locked() { std::fill(overlay_still_shots.begin(), overlay_still_shots.end(), 0); }

void DeviceState::reset_lists_locked() {
    list_offsets.clear();
    if (!scenario) return;
    // Screens without a list get no entry; list_offset_locked() gives 0 for them.
    for (const auto& [name, sc] : scenario->screens)
        if (sc.list) list_offsets[name] = sc.list->start_offset();
}

int DeviceState::list_offset_locked(const std::string& name) const {
    auto it = list_offsets.find(name);
    return it == list_offsets.end() ? 0 : it->second;
}

// Carries out a transition: first its variables, then its action, or a plain change of screen if
// no known action is given. `overlay` is the overlay whose rule fired, needed for `hide`, and `by`
// names the cause in the event text.
void DeviceState::apply_locked(const Transition& t, std::optional<size_t> overlay, const char* by) {
    if (!t.set.empty()) {
        apply_sets(t, vars);
        ++version;
    }
    if (t.action == "game_stop") {
        game_stopped_locked(by);
        foreground = opts.launcher_package;
    } else if (t.action == "restart") {
        // The stop must come first: start_game_locked() resets lists, cameras and screen only for
        // a game that is not running.
        game_stopped_locked(by);
        start_game_locked(by);
    } else if (t.action == "hide") {
        if (overlay) hide_overlay_locked(*overlay, std::string("by ") + by);
        ++version;
    } else if (t.action == "recenter") {
        // Enters the target first, so that the camera erased next is the one of the new screen.
        if (!t.to.empty()) enter_locked(t.to);
        cameras.erase(screen);  // back to the canvas's start
        ++version;
    } else if (t.action == "previous") {
        // Handed over by value, because enter_locked() overwrites previous_screen. Two of these in
        // a row lead from B to A and back to B.
        if (!previous_screen.empty()) enter_locked(previous_screen);
    } else if (!t.to.empty()) {
        enter_locked(t.to);
    }
}

void DeviceState::take_war_events_locked(std::vector<WarEvent>& events) {
    // War times are milliseconds since the load: loaded at 1000 s, an event at 2000 ms is stamped
    // 1002 s. The stamp is thus when it happened, even if a later request brings it to light.
    for (auto& ev : events) war_pending.push_back({loaded_epoch + ev.t_ms / 1000, "war", std::move(ev.text)});
    events.clear();
}

// Brings the war list up to now, whether or not the game is in front. `version` rises only if the
// picture key has changed, so an unchanged list does not force a new drawing.
void DeviceState::advance_war_locked() {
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
    // The list's length can change with its rows, so the scroll position is brought back within
    // the present end.
    offset = std::clamp(offset, 0, shown.list->max_offset());
}

// The screen as it is to be drawn. For the war list's screen this is a copy with the current rows
// added, kept in war_screen, so the next such call overwrites what an earlier reference shows. The
// caller must have a scenario that contains the name, as at() throws otherwise.
const Screen& DeviceState::shown_screen_locked(const std::string& name) {
    const Screen& s = scenario->screens.at(name);
    WarList* w = war();
    if (!w || name != w->screen) return s;
    war_screen = s;
    std::vector<Element> rows = w->elements(scenario_ms_locked());
    war_screen.list->elements.insert(war_screen.list->elements.end(), rows.begin(), rows.end());
    // The height in the scenario is a minimum; more rows extend it.
    war_screen.list->height = std::max(s.list->height, w->content_height());
    return war_screen;
}

// Tells the war list which part was on view. Captures call this before they look at their cached
// bytes, so a repeated picture counts as viewed too.
void DeviceState::war_viewed_locked() {
    if (!war_shown_locked()) return;
    std::vector<WarEvent> events;
    war()->viewed(list_offset_locked(screen), scenario_ms_locked(), &events);
    take_war_events_locked(events);
}

// Moves the waiting events into the history, war events first, and returns them. The caller passes
// them to notify_recorded() after it has released the mutex.
std::vector<RecordedCommand> DeviceState::flush_pending_locked() {
    std::vector<RecordedCommand> out;
    out.swap(war_pending);
    out.insert(out.end(), events_pending.begin(), events_pending.end());
    events_pending.clear();
    for (const auto& rc : out) record_locked(rc);
    return out;
}

// Works off the screen timers that ran out since the last call. Suppose A was entered at 10 s and
// lasts 2000 ms, and B lasts 3000 ms. At 16 s, A ended at 12 and B at 15, so the screen after B
// has been up for 1 s. While another app is in front, no timer is applied.
void DeviceState::advance_locked() {
    advance_war_locked();
    if (!scenario || !game_in_front_locked()) return;
    double now = mono();
    // Limits the work when short timers form a circle and much time has passed; beyond the limit
    // the current screen's timer starts again from now.
    for (int guard = 0; guard < 10000; ++guard) {
        auto it = scenario->screens.find(screen);
        if (it == scenario->screens.end() || it->second.after_ms <= 0) return;
        double due = entered + it->second.after_ms / 1000.0;
        if (due > now) return;
        // A copy, as the transition may change `screen`.
        std::string before = screen;
        apply_locked(it->second.after);
        // The screen did not change, so the loop ends here rather than work off the same timer
        // again within this call.
        if (screen == before && game_in_front_locked()) return;
        entered = due;  // chained timers keep their own schedule
    }
    entered = now;
}

void DeviceState::start_game_locked(const char* by) {
    // A game that still runs behind another app is only brought to the front and keeps its screen,
    // lists and cameras.
    if (!game_running) {
        if (scenario) event_locked(std::string("game started by ") + by);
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

void DeviceState::stop_game_locked(const char* by) {
    game_stopped_locked(by);
    // If another app is in front, it stays there.
    if (foreground == opts.game_package) foreground = opts.launcher_package;
}

// Returns the current picture, drawn anew if needed. The reference is to the cached image and
// shows new content after the next drawing.
const cv::Mat& DeviceState::render_locked() {
    // Comes before the cache test, because a timer that is due raises `version`.
    advance_locked();
    // Scheduled overlays come and go with time alone, without a new `version`, so their visibility
    // is part of the cache test.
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
            // In list order, so a later overlay covers an earlier one.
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
    // The encoded forms belong to the old picture; if they stayed, captures would return outdated
    // pixels.
    cached_raw.reset();
    cached_png.reset();
    cached_version = version;
    cached_overlays = overlays;
    return cached_bgr;
}

// Builds a raw capture: little-endian words for width, height, pixel format and, unless three
// words are set, colour space, followed by four bytes per pixel. A 1080 x 1920 screen with four
// words takes 16 + 8294400 = 8294416 bytes.
Bytes DeviceState::raw_capture_locked() {
    const cv::Mat& bgr = render_locked();
    war_viewed_locked();
    if (cached_raw) return cached_raw;
    int words = opts.screencap_header_words == 3 ? 3 : 4;
    size_t header = static_cast<size_t>(words) * 4;
    auto buf = std::make_shared<std::string>(header + bgr.total() * 4, '\0');
    uint32_t h[4] = {static_cast<uint32_t>(bgr.cols), static_cast<uint32_t>(bgr.rows), 1u, 1u /* sRGB */};
    for (int w = 0; w < words; ++w)
        for (int i = 0; i < 4; ++i) (*buf)[w * 4 + i] = static_cast<char>((h[w] >> (8 * i)) & 0xff);
    // A matrix laid over the string's own memory. Size and type already fit the conversion, so
    // cvtColor writes the pixels straight behind the header.
    cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, buf->data() + header);
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    cached_raw = buf;
    return cached_raw;
}

// Takes a good capture and spoils only the size in its header: on the first call and every second
// one after it both values are 0, on the others the width is one too large, 1081 for 1080.
Bytes DeviceState::broken_capture_locked() {
    const cv::Mat& bgr = render_locked();
    Bytes good = raw_capture_locked();
    // Changed in a copy, since the good bytes are the cached ones and may be shared with other
    // replies.
    auto buf = std::make_shared<std::string>(*good);
    bool zero = broken_captures++ % 2 == 0;
    uint32_t w = zero ? 0u : static_cast<uint32_t>(bgr.cols + 1);
    uint32_t h = zero ? 0u : static_cast<uint32_t>(bgr.rows);
    for (int i = 0; i < 4; ++i) {
        (*buf)[i] = static_cast<char>((w >> (8 * i)) & 0xff);
        (*buf)[4 + i] = static_cast<char>((h >> (8 * i)) & 0xff);
    }
    return buf;
}

Bytes DeviceState::png_capture_locked() {
    const cv::Mat& bgr = render_locked();
    war_viewed_locked();
    if (cached_png) return cached_png;
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    std::vector<uchar> png;
    // The low compression level favours speed over size.
    cv::imencode(".png", bgra, png, {cv::IMWRITE_PNG_COMPRESSION, 1});
    cached_png = bytes(std::string(png.begin(), png.end()));
    return cached_png;
}

void DeviceState::record_locked(const RecordedCommand& rc) {
    recorded.push_back(rc);
    if (recorded.size() > kMaxRecorded) recorded.pop_front();
}

// Must be called without `mu`. The listener is copied under the lock and called outside it, so it
// can call back into this object without meeting a mutex held here.
void DeviceState::notify_recorded(const RecordedCommand& rc) {
    recorded_cv.notify_all();
    std::function<void(const RecordedCommand&)> l;
    {
        std::lock_guard lock(mu);
        l = listener;
    }
    if (l) l(rc);
}

// Builds a window dump around the foreground package, which appears in the window entry and in the
// two focus lines.
std::string DeviceState::dumpsys_window_locked() const {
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
    // Only the focus lines turn to null; the window entry still names the package.
    if (focus_unknown) {
        out += "  mCurrentFocus=null\n";
        out += "  mFocusedApp=null\n";
    } else {
        out += "  mCurrentFocus=" + win + "\n";
        out += "  mFocusedApp=ActivityRecord{7e5f6a1 u0 " + activity + " t12}\n";
    }
    return out;
}

bool DeviceState::known_package_locked(const std::string& p) const {
    return (p == opts.game_package && opts.game_installed) || p == opts.launcher_package;
}

// An empty name lists all properties in brackets; a name that is not in the table gives an empty
// line.
std::string DeviceState::getprop_locked(const std::string& name) const {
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

// Offers a tap, in reference coordinates, to one layer after another: overlays from the top, the
// war list, the screen's own elements and last the canvas. The first matching rule takes it. An
// overlay that blocks input swallows it even without a rule.
void DeviceState::tap_locked(const Screen& cur, double x, double y) {
    for (size_t i : visible_overlays_locked()) {
        const Overlay& o = scenario->overlays[i];
        if (const Transition* t = rule_target(o.taps, x, y, vars)) {
            apply_locked(*t, i, "tap");
            return;
        }
        if (o.blocks_input) return;
    }
    if (WarList* w = war()) {
        std::vector<WarEvent> events;
        auto t = w->tap(screen, x, y, list_offset_locked(screen), scenario_ms_locked(), &events);
        take_war_events_locked(events);
        // A tap can change the list's rows without a change of screen. Advancing again compares
        // the picture key, so the next capture shows the result.
        advance_war_locked();
        if (t) {
            apply_locked(*t, std::nullopt, "tap");
            return;
        }
    }
    // Uses the view's variables, as drawing does, so that an element shown only while the view is
    // away can be tapped only then.
    if (const Transition* t = tap_target(cur, x, y, view_vars_locked(), list_offset_locked(screen))) {
        apply_locked(*t, std::nullopt, "tap");
    } else if (cur.canvas) {
        if (const Transition* t = canvas_tap_target(*cur.canvas, camera_locked(), x, y, vars))
            apply_locked(*t, std::nullopt, "tap");
    }
}

// Carries out one shell line and returns its output. Timers are brought up to date first, so input
// meets the screen that is due now. `after` is written only for power off and reboot and tells the
// caller what to do with connections.
Bytes DeviceState::run_locked(const std::string& service, const std::string& line, After* after) {
    DeviceCommand c = parse_command(line);
    advance_locked();
    cv::Size size = size_locked();
    cv::Size ref = reference_for(size);
    // Stays null when the game is not in front or its screen is unknown; taps and swipes are then
    // accepted without effect.
    const Screen* cur = nullptr;
    if (scenario && game_in_front_locked()) {
        auto it = scenario->screens.find(screen);
        if (it != scenario->screens.end()) cur = &it->second;
    }
    // Rules use reference coordinates, input uses device pixels: x 540 on a 1080 wide device
    // becomes 360 if the reference is 720 wide.
    auto to_ref_x = [&](int x) { return double(x) * ref.width / size.width; };
    auto to_ref_y = [&](int y) { return double(y) * ref.height / size.height; };
    switch (c.kind) {
        case CommandKind::Empty:
            return bytes("");
        case CommandKind::Screencap: {
            if (broken_screencap) return broken_capture_locked();
            // The capture is taken before it is counted, because counting can hide an overlay that
            // this picture must still show.
            Bytes shot = raw_capture_locked();
            screenshot_taken_locked();
            return shot;
        }
        case CommandKind::ScreencapPng: {
            Bytes shot = png_capture_locked();
            screenshot_taken_locked();
            return shot;
        }
        case CommandKind::ScreencapFile:
            return bytes("");
        case CommandKind::Tap:
            input_taken_locked();
            if (cur) tap_locked(*cur, to_ref_x(c.x1), to_ref_y(c.y1));
            return bytes("");
        case CommandKind::Swipe: {
            input_taken_locked();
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
                    apply_locked(*t, i, "swipe");
                    return bytes("");
                }
                if (o.blocks_input) return bytes("");
            }
            // A swipe rule goes before scrolling a list, and scrolling before moving the canvas,
            // so one swipe has one effect.
            if (const Transition* t = swipe_target(*cur, x1, y1, x2, y2, vars)) {
                apply_locked(*t, std::nullopt, "swipe");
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
            input_taken_locked();
            // Key 4 is Android's Back. It goes to the topmost overlay with a back rule, unless a
            // blocking one lies above it, and otherwise to the screen.
            if (c.key == 4 && cur) {
                for (size_t i : visible_overlays_locked()) {
                    const Overlay& o = scenario->overlays[i];
                    if (!o.back.empty()) {
                        apply_locked(o.back, i, "back");
                        return bytes("");
                    }
                    if (o.blocks_input) return bytes("");
                }
                if (!cur->back.empty()) apply_locked(cur->back, std::nullopt, "back");
            } else if (c.key == 3) {
                // Key 3 is Home: the game goes behind the launcher but keeps running, so a later
                // launch finds it on the same screen.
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
            if (c.package == opts.game_package && opts.game_installed) {
                start_game_locked("launch");
            } else if (c.package == opts.launcher_package) {
                foreground = c.package;
                ++version;
            } else {
                return bytes(monkey_abort_output(c.argv));
            }
            return bytes("Events injected: 1\n## Network stats: elapsed time=18ms (0ms mobile, 0ms wifi, 18ms not connected)\n");
        case CommandKind::ForceStop:
            if (c.package == opts.game_package) stop_game_locked("force stop");
            return bytes("");
        case CommandKind::AmStart:
            if (c.package == opts.game_package && opts.game_installed) {
                start_game_locked("launch");
                return bytes("Starting: Intent { cmp=" + c.package + "/.MainActivity }\n");
            }
            if (c.package == opts.launcher_package) {
                foreground = c.package;
                ++version;
                return bytes("Starting: Intent { cmp=" + c.package + "/.Launcher }\n");
            }
            return bytes("Error: Activity not started, unable to resolve Intent\n");
        case CommandKind::PowerOff:
            // Makes refuses_connections() true from now on. A reboot leaves the flag alone.
            powered_off = true;
            stop_game_locked("power off");
            *after = After::PowerOff;
            return bytes("");
        case CommandKind::Reboot:
            stop_game_locked("reboot");
            *after = After::DropAll;
            return bytes("");
        case CommandKind::WmSize:
            return bytes("Physical size: " + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n");
        case CommandKind::Echo:
            return bytes(c.text + "\n");
        case CommandKind::Getprop:
            return bytes(getprop_locked(c.text));
        case CommandKind::ListPackages:
            return bytes("package:com.android.settings\npackage:" + opts.launcher_package + "\n" +
                         (opts.game_installed ? "package:" + opts.game_package + "\n" : std::string()));
        case CommandKind::Unknown:
            break;
    }
    (void)service;
    return bytes("/system/bin/sh: " + c.argv[0] + ": not found\n");
}

// Answers one request. Faults are chosen, the command is run and events are collected under the
// mutex; notification and line-end conversion follow after it. A stall is not waited for here but
// returned in the reply.
DeviceState::Reply DeviceState::serve(const std::string& service, const std::string& command, double arrived) {
    const std::string full = service + ":" + command;
    Reply reply;
    std::vector<RecordedCommand> war_events;
    RecordedCommand rc{arrived, service, command};
    {
        std::lock_guard lock(mu);
        // A prefix may match the bare command or the form with the service, so both `input` and
        // `shell:input` match a tap. If several match, the longest stall counts.
        for (const auto& [prefix, ms] : stalls)
            if (command.starts_with(prefix) || full.starts_with(prefix)) reply.stall_ms = std::max(reply.stall_ms, ms);
        for (auto it = drop_next.begin(); it != drop_next.end(); ++it)
            if (command.starts_with(*it) || full.starts_with(*it)) {
                reply.drop_mid = true;
                // Each entry works once. The loop ends right after the erase, which has made the
                // iterator invalid.
                drop_next.erase(it);
                break;
            }
        // Recorded before it runs, so in the history a command stands ahead of the events it
        // causes.
        record_locked(rc);
        bool failed = false;
        for (auto& [prefix, left] : fail_next)
            if (left > 0 && (command.starts_with(prefix) || full.starts_with(prefix))) {
                // Each entry counts down its remaining failures. A failed command is not run, so
                // it does not count as a screenshot or an input.
                --left;
                failed = true;
                break;
            }
        if (failed) {
            // As a capture that could not read the display: an error text
            // where the output should be, and nothing else changes.
            reply.out = bytes(failed_output);
        } else if (service == "reboot") {
            // The reboot service arrives without a shell line and is handled here; -p or p asks
            // for power off.
            stop_game_locked(command == "-p" || command == "p" ? "power off" : "reboot");
            if (command == "-p" || command == "p") {
                powered_off = true;
                reply.after = After::PowerOff;
            } else {
                reply.after = After::DropAll;
            }
            reply.out = bytes("");
        } else {
            reply.out = run_locked(service, command, &reply.after);
        }
        war_events = flush_pending_locked();
    }
    notify_recorded(rc);
    for (const auto& w : war_events) notify_recorded(w);
    if (service == "shell" && opts.shell_crlf) {
        std::string t;
        t.reserve(reply.out->size() + reply.out->size() / 16);
        for (char ch : *reply.out) {
            // Puts \r before each \n, in binary output too, but only for the shell service. The
            // text is built anew, since the reply may share its bytes with the capture cache.
            if (ch == '\n') t.push_back('\r');
            t.push_back(ch);
        }
        reply.out = bytes(std::move(t));
    }
    return reply;
}

// Puts a request in the history and tells the listener, but does not run it or change the device.
void DeviceState::record_refused(const std::string& service, const std::string& command, double arrived) {
    RecordedCommand rc{arrived, service, command};
    {
        std::lock_guard lock(mu);
        record_locked(rc);
    }
    notify_recorded(rc);
}

std::string DeviceState::banner() const {
    std::lock_guard lock(mu);
    return device_banner("sdk_gphone_x86_64", opts.model, "generic_x86_64");
}

bool DeviceState::silent_connections() const {
    std::lock_guard lock(mu);
    return silent;
}

bool DeviceState::refuses_keys() const {
    std::lock_guard lock(mu);
    return unauthorized;
}

bool DeviceState::sends_garbage() const {
    std::lock_guard lock(mu);
    return garbage;
}

bool DeviceState::refuses_connections() const {
    std::lock_guard lock(mu);
    return refuse || powered_off;
}

// Replaces the scenario and starts everything that depends on it afresh. The overlay arrays are
// sized to the new overlays, because other methods use one index for all of them.
void DeviceState::load(Scenario sc) {
    std::lock_guard lock(mu);
    // A width of 0 keeps the present size. Otherwise a custom image is scaled along, so it still
    // fills the screen.
    if (sc.width > 0) {
        opts.width = sc.width;
        opts.height = sc.height;
        if (!custom_image.empty()) cv::resize(custom_image, custom_image, size_locked(), 0, 0, cv::INTER_LINEAR);
    }
    // Copied out, as `sc` is moved from below.
    std::string start = sc.start_screen;
    vars = sc.vars;
    overlay_modes.assign(sc.overlays.size(), OverlayMode::Scheduled);
    overlay_shots.assign(sc.overlays.size(), 0);
    overlay_still_shots.assign(sc.overlays.size(), 0);
    overlay_gone_at.assign(sc.overlays.size(), -1.0);
    scenario = std::move(sc);
    reset_lists_locked();
    cameras.clear();
    // Two clocks: loaded_at serves the schedules, loaded_epoch the time stamps of war events.
    loaded_at = mono();
    loaded_epoch = clock->now();
    war_picture.clear();
    war_pending.clear();
    previous_screen.clear();
    // Emptied before the entry, so no screen of the old scenario is kept as the previous one.
    screen.clear();
    enter_locked(start);
    previous_screen.clear();
}

// Stores an image to show when the game is in front without a scenario screen; an empty one brings
// back the test pattern. Grey and four-channel images become BGR, the form the captures convert
// from.
void DeviceState::set_custom_image(const cv::Mat& bgr) {
    std::lock_guard lock(mu);
    if (bgr.empty()) {
        custom_image.release();
    } else {
        // Shares the caller's pixels at first. A conversion changes the channel count and so gets
        // new memory, which leaves the caller's image as it was.
        cv::Mat img = bgr;
        if (img.channels() == 4) cv::cvtColor(img, img, cv::COLOR_BGRA2BGR);
        if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
        cv::resize(img, custom_image, size_locked(), 0, 0, cv::INTER_LINEAR);
    }
    ++version;
}

void DeviceState::set_list_offset(const std::string& name, int offset) {
    std::lock_guard lock(mu);
    if (!scenario) return;
    auto it = scenario->screens.find(name);
    if (it == scenario->screens.end() || !it->second.list) return;
    // Measured on the shown screen, so the war list's current rows count towards the end.
    list_offsets[name] = std::clamp(offset, 0, shown_screen_locked(name).list->max_offset());
    ++version;
}

// Acts on every overlay with this name. Showing overrides the schedule until the overlay is hidden
// or a scenario is loaded.
void DeviceState::set_overlay(const std::string& name, bool shown) {
    std::lock_guard lock(mu);
    if (!scenario) return;
    for (size_t i = 0; i < scenario->overlays.size(); ++i) {
        if (scenario->overlays[i].name != name) continue;
        if (shown) overlay_modes[i] = OverlayMode::Shown;
        else hide_overlay_locked(i, "by request");
    }
    ++version;
}

void DeviceState::set_camera(cv::Point top_left) {
    std::lock_guard lock(mu);
    // A timer that is due may change the screen, and the camera is stored for the one then in
    // front.
    advance_locked();
    if (!scenario) return;
    auto s = scenario->screens.find(screen);
    if (s == scenario->screens.end() || !s->second.canvas) return;
    cameras[screen] = pan_camera(*s->second.canvas, top_left, 0, 0, reference_for(size_locked()));
    ++version;
}

// Reading the history also catches up on time, so events due by now are included. The listener
// hears of them after the mutex is released.
std::vector<RecordedCommand> DeviceState::commands() {
    std::vector<RecordedCommand> flushed, out;
    {
        std::lock_guard lock(mu);
        advance_locked();
        flushed = flush_pending_locked();
        out.assign(recorded.begin(), recorded.end());
    }
    for (const auto& rc : flushed) notify_recorded(rc);
    return out;
}

}  // namespace devsim

// TalmyrBot: the controller of one game account while it runs. It holds the
// account's settings, its device client, its screen vision and its six task
// managers, and offers the primitives every task uses: logging, the stop
// check and stop-aware waits, click operations, popup closing, the way back
// to City View, the daily reset, the game relaunch and the auto-off.
//
// One worker thread runs start() and everything it calls. Another thread may
// only call request_stop() and read running, next_game_reset, the bubble
// manager's next_bubble_renewal and adb.serial.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>

#include "controller/bot_settings.h"
#include "controller/chore_tables.h"
#include "controller/click_target.h"
#include "controller/keep_finder.h"
#include "controller/screen_memo.h"
#include "core/clock.h"
#include "core/host_control.h"
#include "core/random.h"
#include "device/adb_client.h"
#include "device/connect_advice.h"
#include "managers/bubble_manager.h"
#include "managers/champion_manager.h"
#include "managers/daily_activity_manager.h"
#include "managers/egg_manager.h"
#include "managers/map_search_manager.h"
#include "managers/rally_manager.h"
#include "vision/vision.h"

namespace talmyr {

// The game's package has nothing to launch on the emulator. No relaunch can
// help, so it ends the bot: start's error line carries the message, which
// ends with the running program's way to try again (BotServices::try_again).
class GameNotInstalled : public std::runtime_error {
public:
    explicit GameNotInstalled(std::string_view try_again);
};

// Thrown by check_running once a stop was requested; unwinds the worker back
// to TalmyrBot::start, the only place that catches it by type.
class BotStoppedException : public std::runtime_error {
public:
    explicit BotStoppedException(const std::string& message = "Bot stopped by user.") : std::runtime_error(message) {}
};

// What a bot is given besides its settings. Empty members take the real ones.
struct BotServices {
    std::shared_ptr<Clock> clock;          // default: the PC's clock
    std::optional<uint64_t> seed;          // default: from the system's entropy
    std::shared_ptr<HostControl> host;     // default: the PC's
    std::string templates_root = "templates";  // holds portrait/ and landscape/
    std::optional<VisionEnvironment> vision_environment;  // default: from the running program
    int adb_server_port = 0;               // 0: ANDROID_ADB_SERVER_PORT, else 5037
    // How the player of this program tries again, for the advice lines.
    std::string try_again{kWindowTryAgain};
};

struct BotStats {
    int rallies = 0;
    int stamina = 0;
    int bubbles = 0;
    double start_time = 0.0;  // epoch seconds of construction; origin of the auto-off timer
};

// Game-package test of a foreground package name.
bool is_game_package(const std::string& package);

// The TCP port of a "host:port" serial, or nothing (no colon, not a number
// in 1..65535).
std::optional<int> serial_port(const std::string& serial);

// The emulator process images that the auto-off ends for a serial: by its
// port exactly, 5555 for BlueStacks and 21503 for MEmu; none otherwise.
std::vector<std::string> emulator_images_for_serial(const std::string& serial);

// Whether a template name belongs to the family that popup closing taps:
// it holds "close" in any case, ends with "_x" or begins with "ad_popup_",
// and is not "close_ad_back".
bool is_close_family_name(const std::string& name);

class TalmyrBot : public BotSettings {
public:
    // Builds, in this order, the device client, the vision (which loads the
    // templates) and the six managers. No I/O with the device.
    explicit TalmyrBot(BotSettings settings = {}, BotServices services = {});
    ~TalmyrBot();
    TalmyrBot(const TalmyrBot&) = delete;
    TalmyrBot& operator=(const TalmyrBot&) = delete;

    // --- services and state (declaration order is construction order) ---
    std::vector<std::string> event_monsters;
    std::shared_ptr<Clock> clock;
    RandomEngine rng;
    std::shared_ptr<HostControl> host;
    std::string templates_folder;  // "portrait" or "landscape": the folder the templates come from
    AdbClient adb;
    Vision vision;
    std::atomic<bool> running{false};
    BotStats stats;
    std::atomic<double> next_game_reset{0.0};  // epoch seconds; 0 = not computed yet
    int lost_counter = 0;
    bool map_search_intermission_logged = false;
    EggManager eggs;
    ChampionManager champion;
    BubbleManager bubbles;
    RallyManager rallies;
    DailyActivityManager daily_activity;
    MapSearchManager map_search;
    // The start-up stage by its name (stage_name, chore_tables.h).
    std::string current_sequence_stage = stage_name(StartupStage::check_truce_bubble);

    // --- run entry ---
    // Connects, checks the templates and runs the main loop until a stop, the
    // auto-off or an error. Never throws: an error is logged with its message
    // and leaves running false.
    void start();
    // True once start() has ended by an error (the "❌ Bot stopped by an
    // error" line), not by a stop, the auto-off or a failed connect.
    bool ended_by_error() const { return ended_by_error_.load(); }
    // True once start() has ended because the device link could not be made
    // (the "ADB connection failed" line).
    bool could_not_connect() const { return could_not_connect_.load(); }
    // True once start() has ended because the templates folder held no
    // template it could use (the "No templates found" line).
    bool found_no_templates() const { return found_no_templates_.load(); }
    // Frees this bot's caches (screens the matcher kept, score maps, the OCR
    // engine, the capture buffer); start() does it when it returns.
    void release_memory();
    // Before each planned sleep the bot gives the freed memory malloc keeps
    // back to the system, at most once per this many seconds for the whole
    // process (core/malloc_arenas.h); negative: never (benchmarks).
    static constexpr double kTrimInterval = 10.0;
    double trim_interval = kTrimInterval;
    // One-way stop request, honoured also before start() has connected.
    // Safe from any thread.
    void request_stop();
    bool stop_requested() const { return stop_requested_.load(); }

    // Hands the line to log_callback unchanged, or prints it on standard output.
    void log(const std::string& message);
    // Throws BotStoppedException("Bot stopped by user.") when running is false.
    void check_running();
    // Waits base_seconds plus or minus 15 %, polling the stop every 0.05 s.
    // Both waits first throw adb::AdbError when a device request since the
    // last wait found the device gone: that ends the pass (main_loop).
    void human_sleep(double base_seconds);
    // Waits exactly `seconds`, polling the stop every 0.02 s.
    void bot_sleep(double seconds);

    // --- click operations ---
    // Looks for the template once (on `screen` when given, else a new capture)
    // and taps it; true when tapped.
    bool click_if_found(const std::string& template_name, double threshold = 0.8, double delay = 1.0,
                        const cv::Mat& screen = cv::Mat());
    // What click_if_found does once the template was found at `at`: the
    // line, the tap and the stop check.
    void tap_found(const std::string& template_name, cv::Point at, double delay);
    // Polls for the template (fresh capture each time, 1 s apart) until
    // `timeout` seconds have passed, tapping it the moment it shows.
    bool wait_for_and_click(const std::string& template_name, double threshold = 0.8, double timeout = 8.0,
                            double click_delay = 1.0);

    // --- screens ---
    // Dismisses the game's quit dialogue with one of its own buttons.
    bool handle_quit_game_safeguard(const cv::Mat& screen = cv::Mat());
    // Closes at most one popup on one capture (`screen` when given, else a
    // new one); true when something was closed.
    bool check_and_close_popups(const cv::Mat& screen = cv::Mat());
    // Whether the screen (or a new capture) shows City View. Asked again of
    // the same screenshot, it answers from memory.
    bool is_in_city(const cv::Mat& screen = cv::Mat());
    // Up to 7 tries back to City View, then the stuck-recovery protocol.
    bool back_to_city();
    // Up to 7 tries to the World Map.
    bool go_to_world_map();

    // --- device errors inside the recovery ladder ---
    // A look that failed is not a screen: these end the pass (adb::AdbError,
    // which the main loop takes) where a failed capture or command would
    // otherwise read as an unknown screen or a key sent.
    // Throws when the latest device request failed.
    void end_pass_if_device_failed();
    // A capture; one the device failed to give ends the pass. Empty only
    // without a device.
    cv::Mat capture_or_end_pass();
    // Another app is known to be in front. A query that got no answer is no
    // such answer (the game is not restarted for it); a failed request ends
    // the pass.
    bool game_known_absent();

    // --- game and emulator ---
    // Notices a passed Pacific midnight and starts a new game day.
    void check_daily_reset();
    // Closes and restarts the game and waits up to 1500 s for City View. A
    // close or launch that failed ends the pass instead of the wait. After
    // relaunches that did not reach City View it first waits out the pause
    // of plan_relaunch (relaunch_plan.h), counted from the last of them, and
    // says when the try comes; a stop during that pause throws
    // BotStoppedException.
    bool relaunch_game();
    // Relaunches in a row that ended without City View; 0 again once City
    // View is seen (is_in_city).
    int failed_relaunches() const { return failed_relaunches_; }
    // Starts the game without waiting. A launch that failed ends the pass
    // (adb::AdbError); a game that is not installed ends the bot
    // (GameNotInstalled).
    void launch_game();
    // The auto-off: powers the emulator off, ends its processes and asks the
    // application to end. Leaves running false; the main loop then returns.
    void shutdown_everything();
    // Eggs, champion and truce bubble need no attention.
    bool is_everything_else_done();

    // Stores the next Pacific midnight in next_game_reset and logs the time left.
    void sync_game_reset_mathematically();

    // --- the device and the vision, as the managers use them ---
    // A manager captures, taps, swipes, matches and reads through these and
    // the look-and-wait services below, not through adb and vision. Each
    // only hands its call on: the same results, exceptions, log lines and
    // random draws as calling the device client or the vision itself (a
    // tap's jitter still comes from the device client's engine, a tap point
    // from the vision's), but for the one line on a template the store lacks
    // (tell_if_missing). The rally filter alone is given the vision, in its
    // RallyFilterContext.

    // AdbClient::get_screenshot: a capture at the reference size; empty when
    // none came (logged). Never throws.
    cv::Mat get_screenshot() { return adb.get_screenshot(); }
    // AdbClient::tap: a tap with up to `randomize` device pixels of jitter,
    // then about `delay_after` seconds of pause. Throws adb::AdbError.
    void tap(int x, int y, double delay_after = 0.5, int randomize = 5) { adb.tap(x, y, delay_after, randomize); }
    // AdbClient::swipe, in reference coordinates. Throws adb::AdbError.
    void swipe(int start_x, int start_y, int end_x, int end_y, double duration = 0.5) {
        adb.swipe(start_x, start_y, end_x, end_y, duration);
    }
    // AdbClient::run_cmd: a device shell command's output; empty on error.
    std::string run_cmd(const std::string& command) { return adb.run_cmd(command); }

    // The loaded templates (names, families by prefix, images).
    const TemplateStore& templates() const { return vision.templates; }
    // Vision::find_template: throws on an empty screen once the template is
    // loaded (find_loaded answers nothing instead).
    // A name the store lacks is told once besides (tell_if_missing), here
    // and in the two below.
    MatchResult find_template(const cv::Mat& screen, const std::string& name, double threshold = 0.8) {
        tell_if_missing(name);
        return vision.find_template(screen, name, threshold);
    }
    // Vision::find_all_templates and its batch.
    std::vector<TemplateMatch> find_all_templates(const cv::Mat& screen, const std::string& name,
                                                  double threshold = 0.8) {
        tell_if_missing(name);
        return vision.find_all_templates(screen, name, threshold);
    }
    std::vector<std::vector<TemplateMatch>> find_all_templates_batch(const cv::Mat& screen,
                                                                     const std::vector<std::string>& names,
                                                                     double threshold = 0.8) {
        for (const std::string& name : names) tell_if_missing(name);
        return vision.find_all_templates_batch(screen, names, threshold);
    }
    // Vision::read_text: trimmed OCR text; empty when nothing was read.
    std::string read_text(const cv::Mat& image, const std::string& config = "--psm 11") {
        return vision.read_text(image, config);
    }
    // Vision::find_text_on_screen: the centre of the first word matching
    // one of `keywords`.
    std::optional<cv::Point> find_text_on_screen(const cv::Mat& screen, const std::vector<std::string>& keywords,
                                                 int threshold_conf = 40) {
        return vision.find_text_on_screen(screen, keywords, threshold_conf);
    }

    // --- look-and-wait services for the managers (bot_services.cpp) ---
    // Managers look and wait through these and read their siblings' schedules
    // only through the chore predicates, never through each other.

    // A tap point of `name` on `screen` at `threshold`; nothing for an empty
    // screen or a name the template store does not hold.
    std::optional<cv::Point> find_loaded(const cv::Mat& screen, const std::string& name, double threshold);
    // The same with the score, for callers that log it.
    std::optional<MatchResult> find_loaded_match(const cv::Mat& screen, const std::string& name, double threshold);
    // The first of `queries`, in their order, that the store holds and that
    // matches on `screen`, as find_loaded tried on each in turn would give it
    // (the whole list is scored side by side first); nothing when none.
    struct FirstMatch {
        size_t index = 0;  // into queries
        MatchResult match;  // point set
    };
    std::optional<FirstMatch> find_first_loaded(const cv::Mat& screen, const std::vector<TemplateQuery>& queries);
    // On (the default), an answer worked out for a screenshot (is_in_city,
    // the join buttons) is given again for the same screenshot, and lists of
    // templates are scored side by side on the shared scoring pool. Off, the
    // earlier design: every question worked out afresh, one template after
    // another on the bot's thread; the decisions are the same. Benchmarks
    // compare the two.
    void set_screen_sharing(bool on);
    // The first threshold of `thresholds` (tried in order, usually falling)
    // at which `name` matches on `screen`, with its match; nothing when none.
    struct FallingMatch {
        MatchResult match;  // point set
        double threshold = 0.0;
    };
    std::optional<FallingMatch> find_falling(const cv::Mat& screen, const std::string& name,
                                             const std::vector<double>& thresholds);
    // The best match of `name` on `screen` at `threshold` with the box of the
    // template there (the tap point is random inside the box's central half,
    // so a caller that measures from the match takes the box); nothing when
    // not found.
    struct BoxMatch {
        MatchResult match;  // point set
        cv::Rect box;
    };
    std::optional<BoxMatch> find_loaded_box(const cv::Mat& screen, const std::string& name, double threshold);
    // What a poll saw: `seen` when the predicate held on `screen` (the last
    // capture taken, possibly empty); `stopped` when running was found false
    // before a capture or after a miss (the poll then returns without
    // throwing; a stop during one of its sleeps throws as bot_sleep does).
    struct PollResult {
        bool seen = false;
        bool stopped = false;
        cv::Mat screen;
        explicit operator bool() const { return seen; }
    };
    // Takes up to `polls` captures until `seen` holds on one (empty captures
    // never hold), sleeping `step` seconds (bot_sleep, so a stop during the
    // sleep throws) after every capture on which it did not.
    PollResult poll_until(const std::function<bool(const cv::Mat&)>& seen, int polls, double step);
    // poll_until for one template at `threshold`; the point where it showed.
    std::optional<cv::Point> wait_until(const std::string& name, double threshold, int polls, double step);

    // --- templates the set lacks ---
    // The start's line naming each template the program looks for that has
    // no file, those the jobs switched on need first (template_needs.h);
    // nothing when none is missing.
    void tell_missing_templates();
    // True when the store has no image for `name`. The first time for a name
    // in this bot's run, the log says why in plain words (the file, the
    // folder). The taps, waits and searches ask it (click_if_found,
    // wait_for_and_click, click_and_verify, wait_until, find_template and
    // find_all_templates); the quiet looks (find_loaded, find_first_loaded)
    // do not.
    bool tell_if_missing(const std::string& name);

    // The chore predicates the rally manager gives way to.
    // Truce bubble, champion or eggs due, whatever their switches say.
    bool timed_chore_ready() const;
    // A switched-on chore due: eggs, champion or daily activity by their
    // switches, the truce bubble by its own mode.
    bool enabled_chore_ready() const;
    // The rally check that a long chore runs in the middle of its work: the
    // rally manager's cycle, due at once.
    void priority_rally_check();

    // --- the main loop, its scheduling and the recovery ladder ---
    // (main_loop.cpp, recovery.cpp, click_verify.cpp, keep_finder.cpp)

    // The manager behind a chore of the tables in chore_tables.h.
    Chore& chore(ChoreId id);
    const Chore& chore(ChoreId id) const;
    // The start-up sequence is over (current_sequence_stage is normal_loop).
    bool startup_sequence_done() const;

    // Confirms the game once, then runs passes until running is false or the
    // auto-off. Catches only device errors: one ends its pass, errors that go
    // on past a bound (device_error_streak.h) leave it.
    void main_loop();
    // Runs the start-up stages from current_sequence_stage until normal_loop
    // (or a stop between two stages): walk_startup_sequence on this bot.
    void _run_startup_sequence();
    // One call of each manager of kManagerCycle; false as soon as running is
    // false after one of them.
    bool _run_manager_cycle();
    // Sleeps until the earliest due chore (see plan_sleep, which reads the
    // chores in kSleepPlanOrder), in half-second chunks that stop early on a
    // stop, with its log line.
    void _sleep_until_next_due();
    // Whether the screen shows one of the header or button trackers; true
    // when none of them is loaded.
    bool _is_known_game_screen(const cv::Mat& screen);
    // The login-conflict dialog was seen: waits restart_delay_min minutes,
    // then taps its button if it is still shown.
    void _handle_login_conflict();

    // Rides out the no-network overlay and the loading bar, escalating from
    // the back button and the ad crosses to a 5-minute wait and a relaunch.
    // Returns quietly on a stop seen in its own waits.
    void wait_for_network();
    // A capture that neither the no-network or loading overlay nor a popup
    // that check_and_close_popups closes covers, for judging what it shows:
    // a popup is closed and the screen looked at again, an overlay waited
    // out for a bounded time. Empty when no capture came or the screen
    // stayed covered (with a line).
    cv::Mat capture_uncovered();
    // Waits for City View (true) or the World Map (then back_to_city's
    // answer) for at most timeout_seconds; false when the time ran out or a
    // pass began with running false. A game that closes meanwhile (another
    // app known to be in front, asked now and then) is started again a few
    // times, then the wait gives up with false.
    bool wait_for_city_view(double timeout_seconds = 1500);
    // How a wait for City View ended.
    enum class CityWait {
        Confirmed,         // City View, or the World Map and then City View
        TimedOut,          // the whole budget passed
        GameKeepsClosing,  // the game closed while loading more often than it may be started again
        WayBackFailed,     // the World Map showed, and the way back to City View failed
        Stopped,           // a pass began with running false
    };
    // wait_for_city_view, telling how it ended; `restarts`: how often a game
    // that closed while loading is started again.
    CityWait await_city_view(double timeout_seconds, int restarts);
    // What a wait that ended short of its budget ran into, for a log line.
    static std::string city_wait_failure(CityWait end);
    // Back key, crosses, the game's back button, then 20 minutes of idling
    // and a relaunch; true once City View is confirmed.
    bool execute_stuck_recovery_protocol();
    // The last resort of click_and_verify: Back presses, the quit or restart
    // dialogue, a 20-minute watch for City View, then a relaunch.
    bool recover_to_city_view();
    // Taps the target and waits up to max_wait seconds for one of
    // next_targets ("city_view" means the City View test); taps once more
    // when the old screen is still shown, else recovers to City View and
    // answers false. True only when the transition was seen.
    // `also_on_old_screen`: next targets that the old screen can show itself
    // (the troop-selection screen carries the War tab's header); they count
    // only on a screenshot that shows none of the old targets.
    bool click_and_verify(const ClickTarget& click_target, const TemplateNames& next_targets,
                          const TemplateNames& old_target = {}, double threshold = 0.6, double max_wait = 25.0,
                          const TemplateNames& also_on_old_screen = {});
    // "city", "world", "alliance_war", "crazy_eggs", "popup" or "unknown".
    std::string get_current_context(const cv::Mat& screen = cv::Mat());
    // The heart or the keep on one view (screen must not be empty).
    HeartOrKeep check_screen_for_heart_and_keep(const cv::Mat& screen, bool ignore_heart = false);
    // Tests the view, then drags the camera along a square spiral of at most
    // max_steps drags, testing after each.
    HeartOrKeep find_keep_by_swiping(int max_steps = 12, bool ignore_heart = false);

private:
    void run();
    // click_if_found; with tell_missing false, a name the store lacks is not
    // told (tell_if_missing), for the taps on what may never show.
    bool click_if_found(const std::string& template_name, double threshold, double delay, const cv::Mat& screen,
                        bool tell_missing);
    // The tries of back_to_city and go_to_world_map: up to 7, each riding out
    // the network wait, capturing and backing out of a menu before `look`
    // judges the screen. True once `look` arrived, false on a stop, nothing
    // when the tries ran out.
    enum class NavigationStep { Arrived, Again, Stopped };
    std::optional<bool> navigate(const std::function<NavigationStep(const cv::Mat&)>& look);
    // Sleeps `seconds` in steps of `step`, checking the stop before each.
    void stop_aware_wait(double seconds, double step);
    // The game closed under the ladder (another app in front): relaunched at
    // once, with the main loop's line; the relaunch's answer. Nothing while
    // the game is there or the question got no answer.
    std::optional<bool> relaunch_if_game_closed();

    int failed_relaunches_ = 0;
    double last_relaunch_failed_at_ = 0;  // monotonic seconds
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> ended_by_error_{false};
    std::atomic<bool> could_not_connect_{false};
    std::atomic<bool> found_no_templates_{false};
    ScreenMemo<bool> in_city_;  // is_in_city's last screenshot
    const std::string try_again_;  // BotServices::try_again
    std::unordered_set<std::string> missing_told_;  // tell_if_missing's names
};

}  // namespace talmyr

/*
 * Runs one bot from connecting to the device until it stops, and holds the screen, navigation and
 * relaunch helpers that its chores share. Work follows one pattern: take a capture, look for
 * templates in it, tap, wait, and capture again. A stop request sets flags that the waits and
 * helpers check; most of them throw BotStoppedException, which unwinds to start(), while
 * navigation returns false. Device failures are thrown as AdbError to end the current pass. Memory
 * shared between bots is released when the last running one ends.
 */
#include "controller/bot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "controller/relaunch_plan.h"
#include "core/local_time.h"
#include "core/malloc_arenas.h"
#include "core/monsters.h"
#include "core/pacific_time.h"
#include "core/py_format.h"
#include "core/text.h"
#include "core/utf8.h"
#include "device/capture_buffers.h"
#include "device/connect_advice.h"
#include "vision/template_paths.h"
#include "vision/scoring_pool.h"
#include "vision/template_matcher.h"
#include "vision/tesseract_pool.h"
#include "template_names.h"

namespace talmyr {

namespace {

const char* const kForceStopCommand = "shell am force-stop com.zorvindel.talmyr";
const char* const kPowerOffCommand = "shell reboot -p";

}  // namespace

GameNotInstalled::GameNotInstalled(std::string_view try_again)
    : std::runtime_error(std::string("Talmyr (") + kGamePackage +
                         ") is not installed on this emulator: install the game there, then " + std::string(try_again) +
                         ".") {}

bool is_game_package(const std::string& package) { return lower_ascii(package).find("talmyr") != std::string::npos; }

std::optional<int> serial_port(const std::string& serial) {
    size_t colon = serial.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view digits(serial.data() + colon + 1, serial.size() - colon - 1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int port = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Just these two ports are recognised. An empty result makes shutdown_everything leave the
// emulator running.
std::vector<std::string> emulator_images_for_serial(const std::string& serial) {
    auto port = serial_port(serial);
    if (port == 5555) return {"HD-Player.exe"};
    if (port == 21503) return {"MEmu.exe", "MEmuConsole.exe", "MEmuHeadless.exe"};
    return {};
}

// The one excluded name is tested first, ahead of the broad "close" test. That test ignores case;
// the suffix and prefix tests do not.
bool is_close_family_name(const std::string& name) {
    if (name == tpl::close_ad_back) return false;
    return lower_ascii(name).find("close") != std::string::npos || name.ends_with("_x") || name.starts_with("ad_popup_");
}

// --- construction ---

static std::shared_ptr<Clock> clock_or_default(const std::shared_ptr<Clock>& c) { return c ? c : system_clock(); }

// Runs inside the constructor's initialiser list, as the two helpers below do, so it may use only
// the parts of the bot that are already initialised.
static std::string choose_templates_folder(TalmyrBot& bot) {
    if (bot.orientation == "portrait" || bot.orientation == "landscape") return bot.orientation;
    bot.log("⚠️ Unknown orientation '" + bot.orientation + "'; using the 'portrait' templates.");
    return "portrait";
}

// Needs the bot's clock and rng ready. The client's generator is seeded with a draw from the
// bot's, so a fixed seed makes both repeatable. The log callback holds a reference to the bot,
// which must therefore stay at its address.
static AdbClient make_device_client(TalmyrBot& bot, const BotServices& services) {
    AdbClient client(bot.adb_serial, [&bot](const std::string& line) { bot.log(line); }, bot.adb_path.value_or(""));
    client.orientation = bot.orientation;
    client.clock = bot.clock;
    client.rng.seed(bot.rng());
    client.server_port = services.adb_server_port;
    return client;
}

// A supplied environment wins and only its gaps are filled. The generator is drawn from just when
// no seed was given, so supplying one also changes the numbers the bot draws later.
static VisionEnvironment vision_environment(TalmyrBot& bot, const BotServices& services) {
    VisionEnvironment env = services.vision_environment ? *services.vision_environment : VisionEnvironment::from_process();
    if (!env.seed) env.seed = bot.rng();
    if (!env.provision_settings)
        env.provision_settings = ProvisionSettings{bot.tesseract_installer_url, bot.tesseract_installer_sha256};
    return env;
}

// Members are initialised in the order the class declares them, whatever the order here. The clock
// and rng must come before adb and vision, and templates_folder before vision, because their
// initialisers read them.
TalmyrBot::TalmyrBot(BotSettings settings, BotServices services)
    : BotSettings(std::move(settings)),
      event_monsters(event_monster_ids()),
      clock(clock_or_default(services.clock)),
      rng(services.seed ? RandomEngine(*services.seed) : random_engine_from_entropy()),
      host(services.host ? services.host : system_host_control()),
      templates_folder(choose_templates_folder(*this)),
      adb(make_device_client(*this, services)),
      vision(utf8_path_join(services.templates_root, templates_folder),
             [this](const std::string& line) { log(line); }, vision_environment(*this, services)),
      stats{0, 0, 0, clock->now()},
      eggs(*this),
      champion(*this),
      bubbles(*this),
      rallies(*this),
      daily_activity(*this),
      map_search(*this),
      try_again_(services.try_again) {}

TalmyrBot::~TalmyrBot() = default;

// --- run entry ---

namespace {

// Bots whose start() is running in this process. When the last one returns,
// what every bot shares and can make again is let go and the freed pages go
// back to the system: a window whose bots all stopped holds about what it
// held before they started.
std::mutex g_running_mutex;
// Read and changed only under g_running_mutex.
int g_running_bots = 0;

// Counts a bot for as long as the object lives, so the count falls on every way out of start(),
// exceptions included.
class RunningBot {
public:
    RunningBot() {
        std::lock_guard lock(g_running_mutex);
        ++g_running_bots;
    }
    ~RunningBot() {
        // Under the lock: a bot starting now waits until this is done.
        std::lock_guard lock(g_running_mutex);
        // With two bots running, the first to end takes the count from 2 to 1 and leaves the
        // shared memory alone; the second takes it to 0 and releases it.
        if (--g_running_bots > 0) return;
        TemplateMatcher::release_shared_memory();
        TesseractPool::shared().release_idle();
        CaptureBuffers::shared().clear();
        ScoringPool::park_shared();
        // Comes last so that the memory freed by the calls above can go back too.
        give_back_freed_memory();
    }
};

}  // namespace

// Drops what this bot alone holds. start() calls it through a guard on every exit; the shared
// pools are left to RunningBot.
void TalmyrBot::release_memory() {
    vision.release_memory();
    adb.release_capture_buffer();
    in_city_.forget();
    rallies.forget_join_buttons();
}

// Exceptions from the run end here as a log line with `running` false. ended_by_error_ is set for
// errors but not for a requested stop.
void TalmyrBot::start() {
    const RunningBot counted;
    // Declared after `counted`, so this bot's own memory goes first.
    struct Release {
        TalmyrBot& bot;
        ~Release() { bot.release_memory(); }
    } const release{*this};
    try {
        run();
    } catch (const BotStoppedException&) {
        log("Bot stopped immediately.");
        running = false;
    } catch (const std::exception& e) {
        // Any other error ends this bot only; the window sees it stopped.
        running = false;
        ended_by_error_ = true;
        log(std::string("❌ Bot stopped by an error: ") + e.what());
    } catch (...) {
        running = false;
        ended_by_error_ = true;
        log("❌ Bot stopped by an unknown error.");
    }
}

// Checks what the main loop needs, in order: no stop request, a connected device, at least one
// loaded template. could_not_connect_ and found_no_templates_ record which check failed, so a
// caller can tell these early returns from a normal end.
void TalmyrBot::run() {
    // stop_requested_ is not cleared here, so a stop made before the start still counts.
    if (stop_requested_) {
        log("Bot stopped immediately.");
        return;
    }
    if (!adb.connect()) {
        log("ADB connection failed. Please start your emulator and ensure its ADB setting is enabled.");
        // What fits the case, where the error tells more than the line above.
        if (std::string advice = connect_advice(adb.connect_error, adb.resolved_server_port(), try_again_);
            !advice.empty())
            log(advice);
        could_not_connect_ = true;
        return;
    }
    if (vision.templates.empty()) {
        log("No templates found in the 'templates/" + templates_folder + "' directory!");
        log("Please copy your " + templates_folder + " template images into the 'templates/" + templates_folder +
            "' folder.");
        log(searched_folders_line(vision.templates_dirs_searched));
        found_no_templates_ = true;
        return;
    }
    tell_missing_templates();
    if (!vision.templates.contains(tpl::empty_general_slot)) {
        log("WARNING: 'empty_general_slot' template is missing. The bot needs this to check if a march slot is "
            "available.");
    }
    running = true;
    // A stop that came while connecting wins over the line above.
    if (stop_requested_) {
        running = false;
        log("Bot stopped immediately.");
        return;
    }
    log("Bot started. Press Ctrl+C to stop.");
    main_loop();
}

// The order matters. If run() sets `running` to true just after this clears it, its next check
// still finds stop_requested_ set; with the two lines swapped, a stop could slip between them and
// be lost.
void TalmyrBot::request_stop() {
    stop_requested_ = true;
    running = false;
}

void TalmyrBot::log(const std::string& message) {
    if (log_callback) {
        log_callback(message);
    } else {
        std::cout << message << std::endl;
    }
}

// Throwing lets a stop leave any depth of nested calls without each one passing a result back.
void TalmyrBot::check_running() {
    if (!running) throw BotStoppedException("Bot stopped by user.");
}

// Sleeps in slices of `step` seconds, so a stop is noticed within about one slice and the wait can
// overrun by as much. A length of zero or less returns without sleeping or checking for a stop,
// which is why the callers below check before and after.
void TalmyrBot::stop_aware_wait(double seconds, double step) {
    // The device went away since the last wait: whatever the pass waits for
    // will not come, so the pass ends here (the main loop takes it).
    if (auto lost = adb.take_link_error()) throw adb::AdbError(*lost, true);
    double start = clock->monotonic();
    while (clock->monotonic() - start < seconds) {
        check_running();
        clock->sleep(step);
    }
}

// Varies the wait by up to 15% either way: 2.0 seconds becomes 1.7 to 2.3. The absolute value
// keeps the range's lower end below its upper end even for a negative base.
void TalmyrBot::human_sleep(double base_seconds) {
    check_running();
    double variance = std::fabs(base_seconds * 0.15);
    double actual = base_seconds + uniform_real(rng, -variance, variance);
    stop_aware_wait(actual, 0.05);
    check_running();
}

// The exact length, unlike human_sleep, and in finer slices.
void TalmyrBot::bot_sleep(double seconds) {
    check_running();
    stop_aware_wait(seconds, 0.02);
    check_running();
}

// --- click operations ---

bool TalmyrBot::click_if_found(const std::string& template_name, double threshold, double delay, const cv::Mat& screen) {
    return click_if_found(template_name, threshold, delay, screen, true);
}

// An empty `screen` means a new capture is taken; a given one is searched as it is, so it must
// still show what the device shows. After a true result that capture is out of date. With
// `tell_missing` false, an absent template goes unreported.
bool TalmyrBot::click_if_found(const std::string& template_name, double threshold, double delay, const cv::Mat& screen,
                               bool tell_missing) {
    check_running();
    cv::Mat image = screen.empty() ? adb.get_screenshot() : screen;
    if (image.empty()) return false;
    check_running();
    if (tell_missing) tell_if_missing(template_name);
    MatchResult match = vision.find_template(image, template_name, threshold);
    if (!match.point) return false;
    tap_found(template_name, *match.point, delay);
    return true;
}

// The stop check follows the tap, so this can throw although the tap was made.
void TalmyrBot::tap_found(const std::string& template_name, cv::Point at, double delay) {
    log("Found '" + template_name + "', clicking at " + py::point(at.x, at.y));
    adb.tap(at.x, at.y, delay);
    check_running();
}

// Takes a new capture on each try and pauses a second between tries. With a timeout of 3 and
// instant captures it looks at 0, 1 and 2 seconds; a timeout of 0 never looks.
bool TalmyrBot::wait_for_and_click(const std::string& template_name, double threshold, double timeout,
                                   double click_delay) {
    log("Waiting for '" + template_name + "'...");
    double start = clock->monotonic();
    while (clock->monotonic() - start < timeout) {
        check_running();
        if (click_if_found(template_name, threshold, click_delay)) return true;
        clock->sleep(1.0);
    }
    check_running();
    log("Timed out waiting for '" + template_name + "'.");
    return false;
}

// --- quit-game safeguard and popups ---

bool TalmyrBot::handle_quit_game_safeguard(const cv::Mat& screen) {
    cv::Mat image = screen.empty() ? adb.get_screenshot() : screen;
    if (image.empty()) return false;
    bool seen = false;
    // Either dialogue is enough, and a template that is not loaded is skipped rather than searched
    // for.
    for (const char* dialogue : {tpl::quite_game_popup, tpl::quit_game_popup}) {
        if (!vision.templates.contains(dialogue)) continue;
        MatchResult match = vision.find_template(image, dialogue, 0.7);
        if (match.point) {
            log(std::string("🔴 [Safeguard] Detected quit game popup ('") + dialogue + "') with confidence " +
                py::fixed(match.confidence * 100, 1) + "%.");
            seen = true;
            break;
        }
    }
    if (!seen) return false;
    // The buttons are sought in the same capture as the dialogue. If none is found the result is
    // false although the dialogue was seen, and check_and_close_popups goes on to its other tests.
    for (const char* button : {tpl::close_game_quite, tpl::close_game_quit, tpl::close_game_back}) {
        if (!vision.templates.contains(button)) continue;
        if (click_if_found(button, 0.7, 1.5, image)) {
            log(std::string("✅ [Safeguard] Successfully clicked '") + button + "' to dismiss the quit game popup.");
            return true;
        }
    }
    return false;
}

// Handles at most one popup per call, in a fixed order: the quit dialogue, the close buttons, then
// the OK and check-in dialogues. True means something was tapped, so the caller needs a new
// capture before deciding anything else.
bool TalmyrBot::check_and_close_popups(const cv::Mat& given) {
    cv::Mat screen = given.empty() ? adb.get_screenshot() : given;
    if (screen.empty()) return false;
    if (handle_quit_game_safeguard(screen)) return true;
    // The store's order decides which of two visible popups goes first. A
    // flat template matches anywhere, so its match is never tapped.
    std::vector<TemplateQuery> family;
    for (const std::string& name : vision.templates.names())
        if (is_close_family_name(name) && !vision.templates.is_flat(name)) family.push_back({name, 0.85});
    check_running();
    if (auto first = find_first_loaded(screen, family)) {
        // The index refers to `family`, so the list must keep its order between the search and
        // this line.
        const std::string& name = family[first->index].name;
        tap_found(name, *first->match.point, 1.0);
        log("Ad/Popup detected (" + name + ")! Closing it...");
        human_sleep(1.0);
        return true;
    }
    // Dialogues that may never show: a set without their buttons is not told.
    if (!vision.templates.is_flat(tpl::popup_ok_btn) && click_if_found(tpl::popup_ok_btn, 0.8, 1.5, screen, false)) {
        log("Dialogue detected (OK button)! Closing it...");
        return true;
    }
    if (!vision.templates.is_flat(tpl::check_in_btn) && click_if_found(tpl::check_in_btn, 0.8, 1.5, screen, false)) {
        log("Check-in dialogue detected! Closing it...");
        return true;
    }
    return false;
}

// --- City View and World Map ---

bool TalmyrBot::is_in_city(const cv::Mat& screen) {
    cv::Mat image = screen.empty() ? adb.get_screenshot() : screen;
    if (image.empty()) return false;
    // When the city's map button has a template, that button alone decides. Only without it are
    // the keep buildings tried, and then the champion heart, both at the looser threshold of 0.5.
    auto answer = [&] {
        if (vision.templates.contains(tpl::city_view_to_world_map_btn))
            return vision.find_template(image, tpl::city_view_to_world_map_btn, 0.7).point.has_value();
        for (const std::string& name : vision.templates.names_with_prefix(tpl::family::keep_building))
            if (vision.find_template(image, name, 0.5).point) return true;
        return find_loaded(image, tpl::keep_champion_heart, 0.5).has_value();
    };
    // The answer is remembered for the capture, so asking again about the same image skips the
    // matching.
    const bool* known = in_city_.find(image);
    const bool in_city = known ? *known : in_city_.remember(image, answer());
    // The game loads again: the next relaunch, if one is needed, begins at once.
    if (in_city) failed_relaunches_ = 0;
    return in_city;
}

// Captures the screen, backs out of menus and lets `look` judge the rest. True means arrived,
// false means stopped, and no value means seven attempts were used up. A failed capture and a tap
// on Back each use one attempt.
std::optional<bool> TalmyrBot::navigate(const std::function<NavigationStep(const cv::Mat&)>& look) {
    for (int attempt = 0; attempt < 7; ++attempt) {
        if (!running) return false;
        wait_for_network();
        // Asked again because the network wait can be long enough for a stop to arrive during it.
        if (!running) return false;
        cv::Mat screen = capture_or_end_pass();
        if (screen.empty()) continue;
        // Comes before `look`, so the callers' functions never have to deal with an open menu.
        if (auto back = vision.find_template(screen, tpl::back_btn, 0.8).point) {
            log("Menu detected (Back button found). Backing out...");
            adb.tap(back->x, back->y, 1.5);
            continue;
        }
        switch (look(screen)) {
            case NavigationStep::Arrived: return true;
            case NavigationStep::Stopped: return false;
            case NavigationStep::Again: break;
        }
    }
    return std::nullopt;
}

// Turns an exhausted navigation into the stuck recovery, whose result becomes the answer; a stop
// returns false without it.
bool TalmyrBot::back_to_city() {
    log("Ensuring we are in City View...");
    auto done = navigate([this](const cv::Mat& screen) {
        if (is_in_city(screen)) {
            log("City View confirmed.");
            return NavigationStep::Arrived;
        }
        if (auto world = find_loaded(screen, tpl::world_map_to_city_view_btn, 0.7)) {
            log("World Map detected. Clicking button to return to City...");
            adb.tap(world->x, world->y, 1.0);
            double wait = uniform_real(rng, 5.0, 10.0);
            log("Waiting " + py::fixed(wait, 1) + " seconds for the City View to load...");
            // Half-second slices let a stop end the wait early. A wait of 7.3 seconds gives 14
            // slices, so 7.0 seconds are slept.
            int64_t steps = py::truncate(2 * wait);
            for (int64_t i = 0; i < steps; ++i) {
                if (!running) return NavigationStep::Stopped;
                clock->sleep(0.5);
            }
            return NavigationStep::Again;
        }
        log("In unknown state (no back btn, not in city). Attempting to dismiss popups...");
        // Called without a screen, so the popups are sought in a new capture rather than the one
        // `look` was given.
        if (check_and_close_popups()) {
            human_sleep(1.0);
            return NavigationStep::Again;
        }
        // Nothing was recognised, so tap near the right edge at half height: (1070, 960) on a 1080
        // by 1920 screen.
        adb.tap(screen.cols - 10, screen.rows / 2, 1.0);
        return NavigationStep::Again;
    });
    return done ? *done : execute_stuck_recovery_protocol();
}

// False covers both a stop and seven attempts without success. Unlike back_to_city, it starts no
// recovery of its own when the attempts run out.
bool TalmyrBot::go_to_world_map() {
    log("Ensuring we are in World Map view...");
    auto done = navigate([this](const cv::Mat& screen) {
        if (find_loaded(screen, tpl::world_map_to_city_view_btn, 0.7)) {
            log("World Map View confirmed.");
            return NavigationStep::Arrived;
        }
        if (auto city = find_loaded(screen, tpl::city_view_to_world_map_btn, 0.7)) {
            log("City View detected. Transitioning to World Map...");
            adb.tap(city->x, city->y, 2.0);
            return NavigationStep::Again;
        }
        log("Dismissing popups to reach World Map...");
        if (check_and_close_popups()) {
            human_sleep(1.0);
        } else {
            // The result is ignored: the next attempt looks at the screen again and goes on from
            // whatever it finds.
            back_to_city();
        }
        return NavigationStep::Again;
    });
    return done.value_or(false);
}

// --- daily reset, relaunch, auto-off ---

void TalmyrBot::sync_game_reset_mathematically() {
    // The log splits the remaining time: 19500 seconds is 5 whole hours with 1500 seconds over,
    // shown as "5h 25m".
    next_game_reset = next_pacific_midnight(clock->now());
    double remaining = next_game_reset - clock->now();
    double within_hour = std::fmod(remaining, 3600.0);
    if (within_hour < 0) within_hour += 3600.0;
    log("Reset synced mathematically! Next reset in " + std::to_string(py::truncate(remaining / 3600)) + "h " +
        std::to_string(py::truncate(within_hour / 60)) + "m (PT 00:00).");
}

void TalmyrBot::check_daily_reset() {
    double now = clock->now();
    // Zero means not yet synced. The first call therefore aims at the coming midnight and resets
    // nothing for the day already under way.
    if (next_game_reset == 0) sync_game_reset_mathematically();
    // Kept aside because the sync below overwrites next_game_reset, while the chores are to be
    // given the midnight that has passed.
    double reset = next_game_reset;
    if (reset > 0 && now >= reset) {
        log("Game daily reset detected (PT Midnight reached)! Resetting status...");
        for (ChoreId id : kDailyResetOrder) chore(id).reset_daily(reset);
        sync_game_reset_mathematically();
        current_sequence_stage = stage_name(StartupStage::check_truce_bubble);
    }
}

// Waits out any pause left from earlier failures, closes the game, launches it and waits for City
// View. False means this try failed and was counted. A stop, a missing game or a failed device
// leaves by exception instead.
bool TalmyrBot::relaunch_game() {
    const RelaunchPlan plan = plan_relaunch(failed_relaunches_);
    // Counted from the last failure: time the caller spent meanwhile (the
    // network wait's five minutes) counts towards the pause.
    const double pause_left = failed_relaunches_ > 0 ? last_relaunch_failed_at_ + plan.pause - clock->monotonic() : 0;
    if (pause_left > 0) {
        const std::string failed = failed_relaunches_ == 1 ? "The last relaunch"
                                                            : "The last " + std::to_string(failed_relaunches_) +
                                                                  " relaunches";
        log("⏳ " + failed + " did not reach City View. Next try in " + wait_length_text(pause_left) + ", at " +
            local_clock_text(clock->now() + pause_left) + " (" + plan.reason + ")...");
        bot_sleep(pause_left);
    }
    log("🔄 Initiating game relaunch recovery routine...");
    // Failing to close the game does not prevent the launch; only a device failure, checked next,
    // ends the pass.
    try {
        adb.run_cmd(kForceStopCommand);
    } catch (const std::exception& e) {
        log(std::string("Error closing game: ") + e.what());
    }
    end_pass_if_device_failed();
    human_sleep(2.0);
    launch_game();
    const double waited_from = clock->monotonic();
    const CityWait end = await_city_view(1500, plan.restarts);
    if (end == CityWait::Confirmed) {
        log("✅ Game successfully relaunched and City View confirmed!");
        return true;
    }
    // A stop is no failed relaunch.
    check_running();
    // Sets the plan and pause of the next try. is_in_city puts it back to zero as soon as it sees
    // the city.
    ++failed_relaunches_;
    last_relaunch_failed_at_ = clock->monotonic();
    if (end == CityWait::TimedOut) {
        log("⚠️ Game relaunch timed out after 25 minutes. Force restarting...");
    } else {
        log("⚠️ Game relaunch failed after " + wait_length_text(last_relaunch_failed_at_ - waited_from) + ": " +
            city_wait_failure(end) + ".");
    }
    return false;
}

// Returns only when the game was started; the other outcomes throw, so relaunch_game can go
// straight on to waiting for City View.
void TalmyrBot::launch_game() {
    switch (adb.start_game()) {
        case GameLaunch::Started:
            return;
        case GameLaunch::NotInstalled:
            throw GameNotInstalled(try_again_);
        case GameLaunch::Failed:
            break;
    }
    // A game that was never started cannot show City View: no wait for it.
    log("⚠️ Game relaunch failed: the game could not be launched.");
    // A recorded device error is thrown first because it says more than the general one below.
    end_pass_if_device_failed();
    throw adb::AdbError("the game could not be launched");
}

void TalmyrBot::end_pass_if_device_failed() { adb.rethrow_request_error(); }

// An empty image can still come back when the capture failed without a device error, so callers
// must test for it.
cv::Mat TalmyrBot::capture_or_end_pass() {
    cv::Mat screen = adb.get_screenshot();
    if (screen.empty()) end_pass_if_device_failed();
    return screen;
}

// True only when the foreground package was read and is not the game's. An unreadable answer
// counts as "not known absent", so it does not set off a relaunch.
bool TalmyrBot::game_known_absent() {
    auto package = adb.current_package();
    if (!package) end_pass_if_device_failed();
    return package && !is_game_package(*package);
}

// No value means no relaunch was needed or the state is unknown; otherwise the value is the result
// of relaunch_game.
std::optional<bool> TalmyrBot::relaunch_if_game_closed() {
    if (!game_known_absent()) return std::nullopt;
    log("⚠️ Talmyr is not running or has crashed. Launching the game automatically...");
    return relaunch_game();
}

// Stops the bot first, then powers the device off, ends the emulator's processes and asks the host
// to exit. For a serial whose port is not recognised, only the stop and the exit happen.
void TalmyrBot::shutdown_everything() {
    request_stop();
    std::vector<std::string> images = emulator_images_for_serial(adb.serial);
    if (!images.empty()) {
        // An error here is only logged, so the processes below are ended even when the device
        // could not be reached.
        try {
            log("Attempting graceful shutdown via ADB...");
            std::string response = adb.run_cmd(kPowerOffCommand);
            log("ADB shutdown response: " + (response.empty() ? std::string("Sent") : response));
            // A plain wait: running is already false.
            clock->sleep(5.0 + uniform_real(rng, -0.75, 0.75));
        } catch (const std::exception& e) {
            log(std::string("ADB shutdown failed: ") + e.what());
        }
        // The fallback is not reached: a non-empty image list means the port was read.
        int port = serial_port(adb.serial).value_or(0);
        for (const std::string& image : images) {
            log("Force closing process: " + image);
            std::string error = host->end_emulator_process(image, port);
            // One process that cannot be ended does not keep the next from being tried.
            if (!error.empty()) log("Failed to kill " + image + ": " + error);
        }
    }
    log("Auto-off complete. Closing bot...");
    host->request_exit(0);
}

// A chore that is switched off counts as settled. The bubble needs at least 1800 seconds before
// its renewal: 45 minutes ahead (2700) passes, 20 minutes (1200) does not, and neither does a
// renewal time already past.
bool TalmyrBot::is_everything_else_done() {
    bool eggs_settled = !enable_eggs || eggs.eggs_done_for_day;
    bool champion_settled = !enable_champion || champion.champion_done_for_day;
    bool bubble_settled = bubble_mode == "None" || bubbles.next_bubble_renewal.load() - clock->now() >= 1800;
    return eggs_settled && champion_settled && bubble_settled;
}

}  // namespace talmyr

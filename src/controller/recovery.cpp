// The recovery ladder: the network and loading wait, the wait for City View
// after a start, the City-view recovery behind a verified tap and the stuck
// recovery protocol behind the way back to City View.
#include "controller/bot.h"
#include "controller/relaunch_plan.h"
#include "controller/screen_context.h"
#include "core/py_format.h"
#include "template_names.h"

namespace talmyr {

namespace {

const char* const kBackKey = "shell input keyevent 4";

// Takes a confidence as a fraction and gives the number for a log line with one decimal, 0.754 as
// 75.4; the caller adds the percent sign.
std::string percent(double confidence) { return py::fixed(confidence * 100, 1); }

// The two overlays of a game without its server, and their thresholds.
const char* const kNoNetwork = tpl::no_network;
const char* const kLoadingBar = tpl::game_loading;
constexpr double kNoNetworkThreshold = 0.8;
constexpr double kLoadingBarThreshold = 0.75;

// How long capture_uncovered waits for an overlay to go: the network wait's
// pause between its looks, five looks (about 16 s).
constexpr int kCoveredLooks = 5;
constexpr double kCoveredPause = 4.0;

// The City View wait asks which app is in front this often (seconds of its
// own time, the first time one interval after it began), so that a game
// that closed on its loading screen is started again within a minute; how
// often it starts it again is the relaunch plan's (relaunch_plan.h).
constexpr double kCityWaitForegroundInterval = 15.0;

bool loading_overlay_shown(TalmyrBot& bot, const cv::Mat& screen) {
    return bot.find_loaded(screen, kNoNetwork, kNoNetworkThreshold) ||
           bot.find_loaded(screen, kLoadingBar, kLoadingBarThreshold);
}

}  // namespace

// --- network and loading wait ---

void TalmyrBot::wait_for_network() {
    // Without either overlay template nothing could be detected, so the method returns before it
    // takes a screenshot. Otherwise each turn looks afresh and ends the wait when no overlay shows
    // or when a usable control shows over it. If neither holds, it goes one step further: back
    // button, crosses, then the long wait and a relaunch.
    const bool has_no_network = vision.templates.contains(kNoNetwork);
    const bool has_loading = vision.templates.contains(kLoadingBar);
    if (!has_no_network && !has_loading) return;
    int consecutive_loading_loops = 0;
    while (running) {
        cv::Mat screen = capture_or_end_pass();
        // Without a picture nothing can be said about the overlay. The wait ends here, so a return
        // does not prove that the screen is clear.
        if (screen.empty()) return;

        bool loading_detected = false;
        if (has_no_network) {
            MatchResult m = vision.find_template(screen, kNoNetwork, kNoNetworkThreshold);
            if (m.point) {
                log("Network loading detected (" + percent(m.confidence) + "%). Checking for active UI overrides...");
                loading_detected = true;
            }
        }
        // The loading bar is looked for only when the first overlay did not match; one overlay is
        // enough, and one log line per look.
        if (!loading_detected && has_loading) {
            MatchResult m = vision.find_template(screen, kLoadingBar, kLoadingBarThreshold);
            if (m.point) {
                log("Game loading bar detected (" + percent(m.confidence) + "%). Waiting for game to start...");
                loading_detected = true;
            }
        }
        if (!loading_detected) return;

        // Something the player could use over the overlay: the caller takes over.
        bool has_active_ui = false;
        if (find_loaded(screen, tpl::back_btn, 0.75)) {
            log("➡️ Active UI Detected: Back button is visible! Ending network wait and resuming operations.");
            has_active_ui = true;
        }
        if (!has_active_ui) {
            for (const std::string& name : vision.templates.names()) {
                // A flat template matches anywhere: it shows no button.
                if (!is_close_button_name(name) || vision.templates.is_flat(name)) continue;
                if (vision.find_template(screen, name, 0.75).point) {
                    log("➡️ Active UI Detected: Close/Ad button '" + name + "' is visible! Ending network wait.");
                    has_active_ui = true;
                    break;
                }
            }
        }
        // City View behind an overlay needs a second mark before it ends the wait. With the world
        // map button's template loaded, only that button counts, at 0.75. Without it, a keep
        // building or the champion heart at 0.5 will do.
        if (!has_active_ui && is_in_city(screen)) {
            if (vision.templates.contains(tpl::city_view_to_world_map_btn)) {
                if (vision.find_template(screen, tpl::city_view_to_world_map_btn, 0.75).point) {
                    log("➡️ Active UI Detected: City View confirmed! Ending network wait.");
                    has_active_ui = true;
                }
            } else {
                for (const std::string& name : vision.templates.names_with_prefix(tpl::family::keep_building)) {
                    if (vision.find_template(screen, name, 0.5).point) {
                        log("➡️ Active UI Detected: Keep building '" + name + "' is visible! Ending network wait.");
                        has_active_ui = true;
                        break;
                    }
                }
                if (!has_active_ui && find_loaded(screen, tpl::keep_champion_heart, 0.5)) {
                    log("➡️ Active UI Detected: Champion Heart is visible! Ending network wait.");
                    has_active_ui = true;
                }
            }
        }
        if (!has_active_ui && find_loaded(screen, tpl::popup_ok_btn, 0.75)) {
            log("➡️ Active UI Detected: OK/Confirm button is visible! Ending network wait.");
            has_active_ui = true;
        }
        if (has_active_ui) return;

        // Counts the looks of this call that found an overlay and nothing usable over it. The
        // number picks the step: 1 taps the back button, 2 a cross, 3 starts the long wait.
        ++consecutive_loading_loops;
        if (consecutive_loading_loops == 1) {
            log("⚠️ Game loading or network issue detected. Attempting to clear overlays using 'back_btn'...");
            // A back button matched at 0.75 has already ended the wait above. The lower 0.7 gives
            // a weaker match, say 0.72, one chance.
            if (vision.templates.contains(tpl::back_btn)) click_if_found(tpl::back_btn, 0.7, 1.5, screen);
        } else if (consecutive_loading_loops == 2) {
            log("⚠️ Game loading or network issue still detected. Attempting to clear overlays with 'close_ad_x' or "
                "'close_ad_x2'...");
            // A flat cross matches anywhere, so its match is never tapped.
            auto tappable = [this](const char* name) {
                return vision.templates.contains(name) && !vision.templates.is_flat(name);
            };
            // The second cross is tried only when the first was not tapped, so one look leads to
            // one tap at most. The screen has to be looked at again before another.
            bool tapped = tappable(tpl::close_ad_x) && click_if_found(tpl::close_ad_x, 0.8, 1.5, screen);
            if (!tapped && tappable(tpl::close_ad_x2)) click_if_found(tpl::close_ad_x2, 0.8, 1.5, screen);
        } else {
            log("⚠️ Loading screen still active (unresolved by attempts). Waiting for 5 minutes (300 seconds)...");
            // Sixty steps of 5 seconds make the 300 seconds. Running is read before each step, so
            // a stop is noticed within about 5 seconds instead of after the whole wait.
            for (int i = 0; i < 60; ++i) {
                if (!running) return;
                clock->sleep(5.0);
            }
            if (!running) return;
            log("⏳ 5 minutes wait finished. Restarting game as recovery...");
            relaunch_game();
            // The relaunched game gets the gentle steps again. With the old count, its first
            // loading screen would lead straight into another five-minute wait.
            consecutive_loading_loops = 0;
            continue;
        }
        // Eight half-second steps put 4 seconds between two looks and let a stop through quickly.
        for (int i = 0; i < 8; ++i) {
            if (!running) return;
            clock->sleep(0.5);
        }
    }
}

// Gives a screenshot with neither a loading overlay nor a popup on it, or an empty one. The caller
// has to read an empty result as unknown, not as a sign that something is absent from the screen.
cv::Mat TalmyrBot::capture_uncovered() {
    for (int look = 1;; ++look) {
        cv::Mat screen = adb.get_screenshot();
        if (screen.empty()) return {};
        // Popups are left alone while the overlay shows, because the test below is cut short by
        // it.
        const bool overlay = loading_overlay_shown(*this, screen);
        // A popup is closed where it stands; the next look shows what it hid.
        if (!overlay && !check_and_close_popups(screen)) return screen;
        // The limit is tested before the pause, so the fifth look is not followed by a useless
        // wait. A popup closed on that look still gives an empty result, since no later look has
        // shown what was under it.
        if (look == kCoveredLooks) {
            log("⚠️ The screen stayed covered by the loading overlay or a popup. Nothing is judged on it.");
            return {};
        }
        // After a closed popup the next look follows at once; only the overlay is worth a pause.
        // Both kinds use up looks, so popups that keep coming cannot hold the loop.
        if (!overlay) continue;
        if (look == 1) log("⏳ The loading overlay covers the screen. Waiting for a clear screen...");
        bot_sleep(kCoveredPause);
    }
}

// --- City View wait ---

bool TalmyrBot::wait_for_city_view(double timeout_seconds) {
    // Folds the endings other than Confirmed into false. A caller that has to tell a stop from a
    // time-out, as the main loop does, calls await_city_view itself.
    return await_city_view(timeout_seconds, plan_relaunch(0).restarts) == CityWait::Confirmed;
}

// Gives a clause without a full stop, because the main loop sets it after a colon inside a longer
// log line. The return behind the switch answers for a value outside the listed ones.
std::string TalmyrBot::city_wait_failure(CityWait end) {
    switch (end) {
        case CityWait::Confirmed: return "City View was confirmed";
        case CityWait::TimedOut: return "City View did not show in the whole wait";
        case CityWait::GameKeepsClosing: return "Talmyr closed while loading each time it was started";
        case CityWait::WayBackFailed: return "the World Map showed, but the way back to City View failed";
        case CityWait::Stopped: return "the bot was stopped";
    }
    return "City View did not show";
}

// Each turn looks at one screenshot and acts on the first thing that applies, so the order of the
// tests is part of the result. The time limit is read only between turns: a turn begun just before
// it may run over. Starting the game again does not extend the limit.
TalmyrBot::CityWait TalmyrBot::await_city_view(double timeout_seconds, int restarts) {
    log("⌛ Waiting up to " + std::to_string(py::truncate(timeout_seconds / 60)) +
        " minutes for City View to be confirmed...");
    const double start = clock->monotonic();
    double foreground_looked = start;
    int game_starts = 0;
    while (running && clock->monotonic() - start < timeout_seconds) {
        // A game that closed while it loaded never shows City View: it is
        // started again. Only another app known to be in front counts.
        if (clock->monotonic() - foreground_looked >= kCityWaitForegroundInterval) {
            foreground_looked = clock->monotonic();
            if (game_known_absent()) {
                // The allowance is tested before a start is counted. With restarts at 2, the first
                // two closures start the game again and the third ends the wait; with 0, the first
                // closure ends it.
                if (game_starts >= restarts) {
                    if (game_starts > 0) {
                        log("⚠️ Talmyr closed again while loading, after " + std::to_string(game_starts) +
                            " starts during this wait. City View is not coming.");
                    } else {
                        log("⚠️ Talmyr closed while loading. City View is not coming: after a relaunch that failed, "
                            "each try starts the game once.");
                    }
                    return CityWait::GameKeepsClosing;
                }
                ++game_starts;
                log("⚠️ Talmyr closed while loading. Starting it again (" + std::to_string(game_starts) + "/" +
                    std::to_string(restarts) + ")...");
                launch_game();
                // The interval is counted from the end of the launch, so the new start gets its
                // full 15 seconds before the next question, however long the launch took.
                foreground_looked = clock->monotonic();
                continue;
            }
        }
        cv::Mat screen = capture_or_end_pass();
        if (screen.empty()) {
            human_sleep(5.0);
            continue;
        }
        // Tested before City View, so that a city matched behind a spinner is not confirmed while
        // the game is still loading.
        if (loading_overlay_shown(*this, screen)) {
            log("⏳ Game loading/spinner detected... waiting.");
            human_sleep(5.0);
            continue;
        }
        // Closing a popup makes this screenshot out of date. The turn ends here, and the tests
        // below work on a new one.
        if (check_and_close_popups()) {
            human_sleep(2.0);
            continue;
        }
        if (is_in_city(screen)) {
            log("✅ City View confirmed!");
            return CityWait::Confirmed;
        }
        if (find_loaded(screen, tpl::world_map_to_city_view_btn, 0.7)) {
            log("✅ World Map View confirmed! Navigating back to City View...");
            // Only a City View that was reached counts as confirmed.
            return back_to_city() ? CityWait::Confirmed : CityWait::WayBackFailed;
        }
        // Tested last, after City View and the World Map have been ruled out on this screenshot.
        // The tap ends the turn without the 5-second pause at the bottom, so a stack of menus is
        // left one screen per turn.
        if (vision.templates.contains(tpl::back_btn)) {
            MatchResult back = vision.find_template(screen, tpl::back_btn, 0.75);
            if (back.point) {
                log("🔙 Menu/Sub-tab detected on startup (Back button found with conf " + percent(back.confidence) +
                    "%). Clicking to return towards City View...");
                adb.tap(back.point->x, back.point->y, 2.0);
                continue;
            }
        }
        human_sleep(5.0);
    }
    // The loop ends on a stop or on the time limit. When both have come, the stop counts, so that
    // the caller does not restart the game for it.
    return running ? CityWait::TimedOut : CityWait::Stopped;
}

// --- City-view recovery ---

bool TalmyrBot::recover_to_city_view() {
    // Goes from mild to drastic: Back presses, dismissing a quit dialogue, a search for buttons, a
    // 20-minute watch and at last a relaunch. True means that City View was seen or that a
    // relaunch reported success; false also covers a stop.
    log("⚠️ Running comprehensive recovery protocol to return to City View...");
    // A closed game comes back by a relaunch only: nothing on the screen helps.
    if (auto relaunched = relaunch_if_game_closed()) return *relaunched;
    bool restart_tab_found = false;
    // An empty screenshot uses up an attempt too, without a Back press, so a device that gives no
    // picture cannot keep the loop going. Fifteen full attempts take at least 90 seconds in
    // pauses.
    for (int attempt = 1; attempt <= 15; ++attempt) {
        if (!running) return false;
        cv::Mat screen = capture_or_end_pass();
        if (screen.empty()) {
            human_sleep(1.0);
            continue;
        }
        // This leaves only the loop. The fresh screenshot after the dialogue part has to show City
        // View again before the method returns true.
        if (is_in_city(screen)) {
            log("✅ City View confirmed during recovery!");
            break;
        }
        // All three tests run on the screenshot.
        bool quit_dialogue =
            find_loaded(screen, tpl::quite_game_popup, 0.7).has_value() ||
            find_loaded(screen, tpl::quit_game_popup, 0.7).has_value();
        bool restart_button = find_loaded(screen, tpl::bluestacks_restart_btn, 0.7).has_value();
        // The screen text is put in lower case because the phrases below are. The text test
        // catches a dialogue whose templates do not match, but the word restart anywhere on the
        // screen is enough for it.
        std::string text = lower_ascii(vision.read_text(screen));
        bool phrase = text.find("restart") != std::string::npos || text.find("quit game") != std::string::npos ||
                      text.find("exit game") != std::string::npos;
        if (quit_dialogue || restart_button || phrase) {
            log("⚠️ Restart tab / quit dialogue found on screen!");
            restart_tab_found = true;
            break;
        }
        log("   [Recovery] Clicking Emulator Back (keyevent 4) and waiting 6 seconds (Attempt " +
            std::to_string(attempt) + "/15)...");
        adb.run_cmd(kBackKey);
        end_pass_if_device_failed();
        human_sleep(6.0);
    }

    if (restart_tab_found) {
        log("Dismissing the restart dialogue (clicking Cancel)...");
        cv::Mat screen = capture_or_end_pass();
        if (!screen.empty()) {
            // Three ways to cancel, from the surest to the crudest: the safeguard's own handling,
            // a cancelling word read on the screen, and a fixed spot. The spot scales with the
            // screenshot: on 1600 by 900 it is about (560, 540).
            if (handle_quit_game_safeguard(screen)) {
                log("Safeguard dismissed quit game popup.");
            } else if (auto cancel = vision.find_text_on_screen(screen, {"cancel", "no", "close", "quite"})) {
                adb.tap(cancel->x, cancel->y, 1.5);
            } else {
                log("Could not find cancel text. Tapping default close/cancel area...");
                adb.tap(static_cast<int>(screen.cols * 0.35), static_cast<int>(screen.rows * 0.6), 1.5);
            }
        }
        human_sleep(2.0);
        // The screenshot from before the dismissal still shows the dialogue, so a new one is
        // needed to judge the result.
        screen = capture_or_end_pass();
        if (!screen.empty() && is_in_city(screen)) {
            log("✅ Successfully recognized City View after canceling restart dialogue!");
            return true;
        }
        log("⚠️ Place not recognized after canceling. Searching for back button, cross, or ad popup...");
        // Each of the three sweeps closes popups first and then taps a back button, accepted here
        // from 0.6 on. The look comes after both, so one sweep can clear a popup and leave a menu.
        for (int sweep = 0; sweep < 3; ++sweep) {
            if (!running) return false;
            if (check_and_close_popups()) human_sleep(2.0);
            if (vision.templates.contains(tpl::back_btn) && click_if_found(tpl::back_btn, 0.6)) human_sleep(2.0);
            screen = capture_or_end_pass();
            if (!screen.empty() && is_in_city(screen)) {
                log("✅ Arrived at City View after on-screen button search!");
                return true;
            }
        }
    }

    // The paths that have not returned yet meet here: City View seen in the loop, all attempts
    // used up, or the sweeps without success. A city seen earlier but gone by now goes on to the
    // long wait.
    cv::Mat screen = capture_or_end_pass();
    if (!screen.empty() && is_in_city(screen)) return true;

    // The Back presses and taps above may have closed the game. Without this second test the 20
    // minutes would be spent watching a screen that cannot show the city.
    if (auto relaunched = relaunch_if_game_closed()) return *relaunched;
    log("❌ Location STILL unrecognized! Initiating 20-minute safety wait before restarting the game...");
    // A deadline on the monotonic clock: the time taken by screenshots counts towards the 1200
    // seconds, and a change of the wall clock does not move it.
    const double end = clock->monotonic() + 1200;
    while (clock->monotonic() < end && running) {
        check_running();
        screen = capture_or_end_pass();
        if (!screen.empty() && is_in_city(screen)) {
            log("✅ City View magically recovered during 20-minute wait!");
            return true;
        }
        human_sleep(10.0);
    }
    // A stop ends the loop above just as the deadline does. Without this test a stopped bot would
    // relaunch the game.
    if (!running) return false;
    log("⏰ 20-minute safety wait expired. Relaunching/restarting the game now...");
    return relaunch_game();
}

// --- stuck recovery protocol ---

bool TalmyrBot::execute_stuck_recovery_protocol() {
    // The game's quit dialogue opened by a Back press is dismissed first; the
    // screen after the dismissal is the one tested (empty when none came).
    auto quit_dialog_step = [this](cv::Mat screen) {
        if (handle_quit_game_safeguard(screen)) return capture_or_end_pass();
        return screen;
    };

    // Tries three Back presses, then crosses and the back button, then idles for 20 minutes and
    // relaunches. As in recover_to_city_view, true means City View seen or a relaunch that
    // reported success, and false may also mean a stop.
    log("🚨 [Recovery] Stuck, unrecognized screen, or City View lost! Executing Stuck Recovery Protocol...");
    if (auto relaunched = relaunch_if_game_closed()) return *relaunched;
    log("🎬 [Recovery] Phase 1: Emulator Close/Back Attempt (Android Back Keyevent)");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        log("👉 Pressing Emulator Back Button (Attempt " + std::to_string(attempt) + "/3)...");
        adb.run_cmd(kBackKey);
        end_pass_if_device_failed();
        human_sleep(3.0);
        cv::Mat screen = capture_or_end_pass();
        // A missing screenshot uses up the attempt, and the next Back press follows without a
        // judgement on this one.
        if (screen.empty()) continue;
        if (is_in_city(quit_dialog_step(screen))) {
            log("✅ [Recovery] City View successfully confirmed in Phase 1! Resuming normal work.");
            return true;
        }
    }

    log("🎬 [Recovery] Phase 2: Scanning for Close, Ad, or Navigation Buttons...");
    cv::Mat screen = capture_or_end_pass();
    // Without a screenshot there is nothing to look for buttons on, so the whole button phase is
    // passed over and the idle wait comes next.
    bool skip_to_idle = screen.empty();
    // The dialogue is dismissed before the search for buttons. The search then works on the screen
    // that came out from under it.
    if (!skip_to_idle && handle_quit_game_safeguard(screen)) {
        screen = capture_or_end_pass();
        if (screen.empty()) {
            skip_to_idle = true;
        } else if (is_in_city(screen)) {
            log("✅ [Recovery] City View confirmed after safeguard dismissal!");
            return true;
        }
    }
    if (!skip_to_idle) {
        for (const char* cross :
             {tpl::ad_popup_1_btn, tpl::ad_popup_2_btn, tpl::close_ad_x, tpl::close_ad_x2, tpl::close_ad_x3}) {
            // A flat cross matches anywhere, so its match is never tapped.
            if (!vision.templates.contains(cross) || vision.templates.is_flat(cross)) continue;
            // Every cross is looked for on the phase's screenshot.
            MatchResult m = vision.find_template(screen, cross, 0.7);
            if (!m.point) continue;
            log(std::string("👉 Found ad/cross button '") + cross + "' (conf: " + percent(m.confidence) +
                "%). Clicking once...");
            adb.tap(m.point->x, m.point->y, 2.0);
            cv::Mat after = capture_or_end_pass();
            if (after.empty()) continue;
            if (is_in_city(quit_dialog_step(after))) {
                log(std::string("✅ [Recovery] City View confirmed after clicking '") + cross + "'!");
                return true;
            }
        }

        // Without the template the empty result has no point, which skips the loop below just as a
        // failed match does.
        MatchResult back = vision.templates.contains(tpl::back_btn) ? vision.find_template(screen, tpl::back_btn, 0.7)
                                                                 : MatchResult{};
        if (back.point) {
            log("👉 Found in-game 'back_btn' (conf: " + percent(back.confidence) + "%). Starting back_btn loop...");
            cv::Point point = *back.point;
            // Each tap may leave one menu level. The bound of 14 keeps a button that does not lead
            // out from holding the bot: its pauses come to at least 70 seconds before the idle
            // wait takes over.
            for (int index = 1; index <= 14; ++index) {
                if (!running) return false;
                log("👉 Clicking 'back_btn' (Loop " + std::to_string(index) + ")...");
                adb.tap(point.x, point.y, 1.5);
                log("🕒 Waiting 5 seconds before re-checking...");
                human_sleep(5.0);
                cv::Mat now = capture_or_end_pass();
                // Keeps the last known point, so the next loop taps the same place again.
                if (now.empty()) continue;
                now = quit_dialog_step(now);
                if (is_in_city(now)) {
                    log("✅ [Recovery] City View confirmed after back_btn loop!");
                    return true;
                }
                // The dismissal of a quit dialogue can leave an empty screen. That does not show
                // that the back button has gone, so the loop goes on instead of breaking off.
                if (now.empty()) continue;
                if (auto again = find_loaded(now, tpl::back_btn, 0.7)) {
                    // The button may stand elsewhere on the next menu, so the next tap goes where
                    // it was just seen.
                    point = *again;
                } else {
                    log("⚠️ [Recovery] back_btn is no longer visible on screen.");
                    break;
                }
            }
        }
    }

    // Idling is pointless when the presses and taps above have closed the game; it is started
    // again right away instead.
    if (auto relaunched = relaunch_if_game_closed()) return *relaunched;
    log("🎬 [Recovery] Phase 4: 20-Minute Idle Timeout & Restart");
    log("🕒 Pausing operations and waiting for exactly 20 minutes (1200 seconds)...");
    // Counts its own 10-second sleeps and takes no screenshots, so a City View that comes back
    // early is noticed only at the end. A stop is noticed within about 10 seconds. Progress is
    // logged at each 120 seconds, ten times in a full wait.
    for (int waited = 0; waited < 1200 && running;) {
        clock->sleep(10.0);
        waited += 10;
        if (waited % 120 == 0) {
            log("🕒 Idle timeout progress: " + std::to_string(waited / 60) + " / 20 minutes elapsed...");
        }
    }
    // A stop during the idle time must not lead to the relaunch below.
    if (!running) return false;
    log("🕒 20 minutes completed. Checking the screen one last time for City View...");
    screen = capture_or_end_pass();
    // This is a single look: an empty screenshot counts as no City View and leads to the relaunch.
    if (!screen.empty() && is_in_city(quit_dialog_step(screen))) {
        log("✅ [Recovery] City View is visible after 20 minutes idle! Resuming regular work.");
        return true;
    }
    log("❌ [Recovery] City View still missing. Triggering ultimate fallback: force-relaunching game...");
    return relaunch_game();
}

}  // namespace talmyr

// The bot's main loop and its recovery services in their first, plain form:
// enough to keep the game up, follow the daily reset and the auto-off, close
// popups and find the way back to City View. The start-up sequence, the
// manager calls and the sleep planning come with the full loop.
#include <cmath>

#include "controller/bot.h"
#include "core/py_format.h"

namespace talmyr {

namespace {

// The game is known to be behind another app (an unknown answer is no reason
// to restart it).
bool game_known_absent(AdbClient& adb) {
    auto package = adb.current_package();
    return package && !is_game_package(*package);
}

}  // namespace

void TalmyrBot::main_loop() {
    if (game_known_absent(adb)) {
        relaunch_game();
    } else if (!wait_for_city_view(1500)) {
        relaunch_game();
    }
    while (running) {
        if (game_known_absent(adb)) {
            log("⚠️ Talmyr is not running or has crashed. Launching the game automatically...");
            relaunch_game();
        }
        wait_for_network();
        check_daily_reset();
        if (enable_auto_off && (clock->now() - stats.start_time) / 3600 >= auto_off_hours) {
            log("⏰ AUTO-OFF: Timer reached " + py::float_repr(auto_off_hours) + " hours. Shutting down...");
            shutdown_everything();
            return;
        }
        if (check_and_close_popups()) {
            lost_counter = 0;
            continue;
        }
        // Idle until the next check: whole half-second steps, then the rest,
        // each after a look at the stop request.
        double idle = enable_rallies ? std::max(0.1, double(rally_check_interval)) : 30.0;
        int64_t chunks = py::truncate(idle / 0.5);
        for (int64_t i = 0; i < chunks; ++i) {
            check_running();
            clock->sleep(0.5);
        }
        double rest = std::fmod(idle, 0.5);
        if (rest > 0) {
            check_running();
            clock->sleep(rest);
        }
    }
}

void TalmyrBot::wait_for_network() {
    double start = clock->monotonic();
    while (running) {
        cv::Mat screen = adb.get_screenshot();
        if (screen.empty()) return;
        bool waiting = find_loaded(screen, "no_network", 0.8) || find_loaded(screen, "game_loading", 0.8);
        if (!waiting) return;
        if (clock->monotonic() - start >= 300) {
            relaunch_game();
            return;
        }
        human_sleep(5.0);
    }
}

bool TalmyrBot::wait_for_city_view(double timeout_seconds) {
    double start = clock->monotonic();
    while (clock->monotonic() - start < timeout_seconds) {
        check_running();
        cv::Mat screen = adb.get_screenshot();
        if (!screen.empty()) {
            if (is_in_city(screen)) return true;
            if (auto world = find_loaded(screen, "world_map_to_city_view_btn", 0.7)) {
                adb.tap(world->x, world->y, 1.0);
            } else if (!check_and_close_popups()) {
                if (auto back = find_loaded(screen, "back_btn", 0.8)) adb.tap(back->x, back->y, 1.5);
            }
        }
        human_sleep(2.0);
    }
    return false;
}

bool TalmyrBot::execute_stuck_recovery_protocol() {
    log("🚨 [Recovery] Stuck, unrecognized screen, or City View lost! Executing Stuck Recovery Protocol...");
    log("🎬 [Recovery] Phase 1: Emulator Close/Back Attempt (Android Back Keyevent)");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        log("👉 Pressing Emulator Back Button (Attempt " + std::to_string(attempt) + "/3)...");
        adb.run_cmd("shell input keyevent 4");
        human_sleep(3.0);
        cv::Mat screen = adb.get_screenshot();
        if (screen.empty()) continue;
        if (handle_quit_game_safeguard(screen)) screen = adb.get_screenshot();
        if (is_in_city(screen)) {
            log("✅ [Recovery] City View successfully confirmed in Phase 1! Resuming normal work.");
            return true;
        }
    }
    log("🎬 [Recovery] Phase 4: 20-Minute Idle Timeout & Restart");
    log("🕒 Pausing operations and waiting for exactly 20 minutes (1200 seconds)...");
    for (int waited = 0; waited < 1200 && running;) {
        clock->sleep(10.0);
        waited += 10;
        if (waited % 120 == 0) {
            log("🕒 Idle timeout progress: " + std::to_string(waited / 60) + " / 20 minutes elapsed...");
        }
    }
    if (!running) return false;
    log("🕒 20 minutes completed. Checking the screen one last time for City View...");
    cv::Mat screen = adb.get_screenshot();
    if (!screen.empty()) {
        if (handle_quit_game_safeguard(screen)) screen = adb.get_screenshot();
        if (is_in_city(screen)) {
            log("✅ [Recovery] City View is visible after 20 minutes idle! Resuming regular work.");
            return true;
        }
    }
    log("❌ [Recovery] City View still missing. Triggering ultimate fallback: force-relaunching game...");
    return relaunch_game();
}

}  // namespace talmyr

/*
 * Turns the state around a bot account into decisions: its settings, its emulator, its countdown
 * texts, its button look and the tick's verdict. Apart from BotThread, these are functions of
 * their arguments that keep nothing between calls, and where time matters the caller passes it in
 * as seconds. Setting texts go through a parser and then as_int or a fallback, while the settle
 * delay and lead time throw instead. For a device choice, occupied_address gives the trimmed
 * addresses that choose_device compares with the scan. BotThread runs its body detached and shares
 * one mutex-guarded flag with its handle.
 */
#include "app/model/run_rules.h"

#include "core/py_format.h"
#include "core/text.h"
#include "settings/account_record.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace talmyr {

// --- The worker thread ---------------------------------------------------------

struct BotThread::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended_cv;
    // Guarded by mutex; it goes from false to true once and is not reset.
    bool ended = false;
};

std::shared_ptr<BotThread> BotThread::start(std::function<void()> body) {
    auto state = std::make_shared<State>();
    // The lambda copies the shared pointer, so the state outlives whichever goes first, the handle
    // or the detached thread. An exception leaving this lambda would end the whole program, hence
    // the catch-all.
    std::thread worker([state, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Error in a bot thread: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Error in a bot thread: unknown error\n");
        }
        // Reached after a normal return and after either catch, so a body that threw also counts
        // as ended. The flag changes under the lock, so a waiter cannot miss the notification
        // between its check and its sleep.
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->ended_cv.notify_all();
    });
    worker.detach();
    // The constructor is private, which rules out make_shared here. Moving state is fine because
    // the worker already holds its own copy.
    return std::shared_ptr<BotThread>(new BotThread(std::move(state)));
}

bool BotThread::is_alive() const {
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

bool BotThread::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate covers spurious wake-ups and a body that ended before the call; on a timeout
    // its last value is the result.
    return state_->ended_cv.wait_for(lock, timeout, [this] { return state_->ended; });
}

// --- Texts as bot settings -------------------------------------------------------

namespace {

std::optional<int> as_int(std::optional<long long> v) {
    // Refuses instead of narrowing: 3000000000 gives nothing, so interval_setting falls back to 5
    // rather than to a wrapped number.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace

std::string trim_blanks_copy(std::string_view text) { return std::string(trim(text)); }

int interval_setting(std::string_view text) { return as_int(rally_check_interval_from_text(text)).value_or(5); }

int swipes_setting(std::string_view text) {
    return as_int(swipes_from_text(text)).value_or(kDefaultSwipes);
}

int restart_delay_setting(std::string_view text) {
    if (text.empty()) return 15;
    return as_int(py::parse_int(text)).value_or(15);
}

double auto_off_hours_setting(std::string_view text) {
    if (text.empty()) return 2.0;
    return py::parse_float(text).value_or(2.0);
}

std::string orientation_setting(std::string_view text) {
    return trim_blanks_copy(lower_ascii(text));
}

double settle_delay_setting(std::string_view text) {
    auto v = py::parse_float(first_word(text));
    // There is no default here, so the caller has to handle the exception. The quoted text is cut
    // to 80 bytes to keep the message short.
    if (!v) throw std::invalid_argument("could not convert the settle delay to a number: " + py::str_repr(text.substr(0, 80)));
    return *v;
}

int lead_hours_setting(std::string_view text) {
    // A text without a number and a number outside int both arrive here as nothing and raise the
    // same exception.
    auto v = as_int(py::parse_int(first_word(text)));
    if (!v) throw std::invalid_argument("could not read the renewal lead time as hours: " + py::str_repr(text.substr(0, 80)));
    return *v;
}

// --- Auto-Search ------------------------------------------------------------------

std::optional<long long> first_number_in_name(std::string_view name) {
    size_t begin = 0;
    while (begin < name.size() && !(name[begin] >= '0' && name[begin] <= '9')) ++begin;
    if (begin == name.size()) return std::nullopt;
    size_t end = begin;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    // Leading zeros do not count against the 64-bit limit.
    while (begin + 1 < end && name[begin] == '0') ++begin;
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so the loop below cannot
    // overflow; a longer run is refused whole. The zero-skipping loop above leaves at least one
    // digit, so "Farm 007" gives 7 and "000" gives 0.
    if (end - begin > 18) return std::nullopt;
    long long n = 0;
    for (size_t i = begin; i < end; ++i) n = n * 10 + (name[i] - '0');
    return n;
}

DeviceChoice choose_device(const std::vector<DiscoveredEmulator>& scan, const std::set<std::string>& in_use,
                           std::string_view account_name) {
    DeviceChoice choice;
    if (scan.empty()) return choice;
    // Flags rather than a filtered list, so that positions keep referring to the whole scan.
    std::vector<bool> candidate(scan.size(), false);
    bool any_free = false;
    for (size_t i = 0; i < scan.size(); ++i) {
        // The entries of in_use must already be trimmed, as occupied_address returns them, because
        // just the scan's side is trimmed here.
        candidate[i] = !in_use.contains(trim_blanks_copy(scan[i].adb_address));
        any_free = any_free || candidate[i];
    }
    if (!any_free) {
        choice.all_in_use = true;
        candidate.assign(scan.size(), true);
    }
    // The name counts from 1: "Farm 2" with three emulators tries index 1 and, if that one is
    // taken, falls through to the first candidate. The test for at least 1 comes before the
    // unsigned cast and keeps 0 from underflowing the index.
    if (auto n = first_number_in_name(account_name); n && *n >= 1 && static_cast<unsigned long long>(*n) <= scan.size()) {
        size_t i = static_cast<size_t>(*n - 1);
        if (candidate[i]) choice.index = i;
    }
    // The search cannot miss: the scan is not empty, and either one emulator is free or all were
    // made candidates above.
    if (!choice.index) choice.index = static_cast<size_t>(std::find(candidate.begin(), candidate.end(), true) - candidate.begin());
    return choice;
}

std::optional<std::string> occupied_address(const AccountDeviceUse& use) {
    if (!use.running && !use.stopping && !use.thread_alive) return std::nullopt;
    if (use.bot_serial) return trim_blanks_copy(*use.bot_serial);
    std::string port = trim_blanks_copy(use.record_port);
    if (port.empty()) return std::nullopt;
    return port;
}

// --- Countdowns ---------------------------------------------------------------------

namespace {

// Expects a value of zero or more; the callers clamp or test for that first.
std::string two_digits(long long v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

// Whole seconds of a span, truncated toward zero; nothing when not finite.
std::optional<long long> whole_seconds(double span) {
    if (!std::isfinite(span)) return std::nullopt;
    // Converting a double outside the long long range is undefined, so large spans are capped
    // first.
    if (span >= 9.0e15) return 9'000'000'000'000'000LL;
    if (span <= -9.0e15) return -9'000'000'000'000'000LL;
    return static_cast<long long>(span);
}

}  // namespace

// For example, 3725.9 gives 1 hour, a rest of 125.9 and so 2 minutes, and 5 seconds: "01:02:05".
// 90000 gives "25:00:00".
std::string hms_countdown(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    seconds = std::min(seconds, 9.0e15);
    long long hours = static_cast<long long>(std::floor(seconds / 3600));
    double rest = std::fmod(seconds, 3600.0);
    long long minutes = static_cast<long long>(std::floor(rest / 60));
    long long secs = static_cast<long long>(std::floor(std::fmod(seconds, 60.0)));
    return two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(secs);
}

std::string cancel_timer_text(double seconds) { return "CANCEL TIMER (" + hms_countdown(seconds) + ")"; }

std::string reset_label_idle_text(const TextTable& t) { return "⏳ " + strict_text(t, "reset_timer") + " --:--:--"; }
std::string bubble_label_idle_text(const TextTable& t) { return "🛡️ " + strict_text(t, "bubble_timer") + " --:--:--"; }

std::string reset_label_text(const TextTable& t, std::optional<double> next_reset, double now) {
    if (next_reset && *next_reset > 0) {
        auto r = whole_seconds(*next_reset - now);
        if (r && *r > 0)
            return "⏳ " + strict_text(t, "reset_timer") + " " + two_digits(*r / 3600) + ":" + two_digits(*r % 3600 / 60) +
                   ":" + two_digits(*r % 60);
    }
    return reset_label_idle_text(t);
}

std::string bubble_label_text(const TextTable& t, std::optional<double> next_renewal, double now) {
    const std::string head = "🛡️ " + strict_text(t, "bubble_timer") + " ";
    if (next_renewal && *next_renewal > 0) {
        auto r = whole_seconds(*next_renewal - now);
        if (r && *r > 0) {
            // For example, 93784 seconds give 1 day, 2 hours and 3 minutes, shown as "1d 02:03".
            // Seconds are dropped, so the last minute reads "00:00" and not the dashes.
            long long d = *r / 86400, h = *r % 86400 / 3600, m = *r % 3600 / 60;
            return head + (d > 0 ? std::to_string(d) + "d " : std::string()) + two_digits(h) + ":" + two_digits(m);
        }
    }
    return head + "--:--";
}

double auto_on_hours_setting(std::string_view text, double now) {
    if (text.empty()) return 2.0;
    auto hours = py::parse_float(text);
    if (!hours) return 2.0;
    // 1970-01-01 to 9999-12-31: what the local clock of every platform shows.
    constexpr double kLatest = 253402300799.0;
    double planned = now + *hours * 3600;
    // The planned time is what gets checked, not the hours; a product too large for a double
    // becomes infinite and is refused here too.
    if (!std::isfinite(planned) || planned < 0 || planned > kLatest) return 2.0;
    return *hours;
}

// --- Looks ---------------------------------------------------------------------------

ButtonLook idle_look(const TextTable& t) { return {lenient_text(t, "start_bot", "START BOT"), "#27AE60", "#2ECC71", true}; }
ButtonLook running_look(const TextTable& t) { return {lenient_text(t, "stop_bot", "STOP BOT"), "#C0392B", "#E74C3C", true}; }
ButtonLook stopping_look() { return {"Stopping...", "#D35400", "#E67E22", false}; }
ButtonLook scheduled_look() { return {"CANCEL", "#C0392B", "#E74C3C", true}; }
ButtonLook no_emulator_look(const TextTable& t) {
    return {lenient_text(t, "start_bot", "START BOT"), "#2ECC71", "#27AE60", true};
}
// Leaves enabled unset, so a tick does not change whether the button can be pressed.
ButtonLook countdown_look(double remaining) { return {cancel_timer_text(remaining), "#C0392B", "#E74C3C", std::nullopt}; }

ButtonLook redraw_look(const TextTable& t, const ShownState& s, double now) {
    const std::string start = lenient_text(t, "start_bot", "START BOT");
    if (s.stopping) return {lenient_text(t, "stopping_bot", "Stopping..."), "#D35400", std::nullopt, false};
    if (s.auto_on_pending) {
        // A missing planned start makes the remainder 0, which selects the start look below even
        // if running is set.
        double remaining = s.planned_start.value_or(now) - now;
        if (remaining > 0) return {cancel_timer_text(remaining), "#C0392B", std::nullopt, true};
        return {start, "#27AE60", std::nullopt, true};
    }
    if (!s.running) return {start, "#27AE60", std::nullopt, true};
    return {lenient_text(t, "stop_bot", "STOP BOT"), "#C0392B", std::nullopt, true};
}

// --- Supervision -----------------------------------------------------------------------

Supervision supervise(const SupervisedAccount& a, double now) {
    Supervision s;
    if (a.stopping) {
        // A stop without a recorded time cannot time out. The limit is exclusive: requested at
        // 100, a live thread is given up at 104.5 but not at 104.
        bool timed_out = a.stop_requested_at > 0 && now - a.stop_requested_at > kStopTimeLimitSeconds;
        if (!a.has_thread || !a.thread_alive || timed_out) {
            s.stop_complete = true;
            // A thread that has ended counts as a normal completion, even when the limit has
            // passed as well.
            s.stop_timed_out = timed_out && a.has_thread && a.thread_alive;
        }
    }
    // Independent of the stop check above, so one result can carry both a completed stop and this
    // flag.
    if (a.has_bot && a.running && (!a.has_thread || !a.thread_alive) && !a.bot_running) s.ended_by_itself = true;
    return s;
}

}  // namespace talmyr

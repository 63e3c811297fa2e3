// The decisions of the window's bot control, without any widget: how the
// shown account's texts become bot settings, which emulator an Auto-Search
// start takes, how the countdowns read, which look the start button gets and
// what the one-second tick does with one account. Also the bot's worker
// thread, which the window only ever asks whether it is still alive.
#pragma once

#include "core/local_time.h"  // local_clock_text
#include "device/emulator_scanner.h"
#include "settings/text_table.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace talmyr {

// --- The worker thread -------------------------------------------------------

// A thread that runs one body and is never joined: the window learns of its
// end only by asking. Whatever the body throws is reported on standard error
// and ends the thread, never the program.
class BotThread {
public:
    // Starts the thread; throws std::system_error when none can be started.
    static std::shared_ptr<BotThread> start(std::function<void()> body);

    bool is_alive() const;
    // Waits until the body has returned; true when it has within `timeout`.
    bool wait(std::chrono::milliseconds timeout) const;

    struct State;

private:
    explicit BotThread(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// --- Texts of the window as bot settings ---------------------------------------

// The rally check interval entry: the old menu texts ("5 Seconds", "25
// Seconds", "45 Seconds", "1 Minute", any text holding "3 Minutes"), else all
// its digits joined, at least 1; 5 without digits or beyond the int range.
int interval_setting(std::string_view text);
// The swipes text: decimal digits only, else (or beyond the int range) 15.
int swipes_setting(std::string_view text);
// The restart-delay entry: empty gives 15; else a whole number (blanks around
// it and a sign allowed); anything else, or beyond the int range, 15.
int restart_delay_setting(std::string_view text);
// The auto-off hours entry: empty gives 2.0; else a finite decimal number;
// anything else 2.0.
double auto_off_hours_setting(std::string_view text);
// The orientation menu's text, lower-cased and trimmed ("Landscape" ->
// "landscape"); the bot itself takes anything but the two folders as portrait.
std::string orientation_setting(std::string_view text);
// The first word of the settle-delay text as a finite decimal number. Throws
// std::invalid_argument otherwise (only a damaged record holds such a text).
double settle_delay_setting(std::string_view text);
// The first word of the lead-time text as a whole number in the int range.
// Throws std::invalid_argument otherwise.
int lead_hours_setting(std::string_view text);

// The text with blanks (space, tab, line ends, form feed, vertical tab)
// removed at both ends.
std::string trim_blanks_copy(std::string_view text);

// --- Auto-Search device choice -------------------------------------------------

// The value of the first run of ASCII digits in an account name ("Farm 12 b3"
// -> 12); nothing without digits or when the run does not fit 64 bits.
std::optional<long long> first_number_in_name(std::string_view name);

struct DeviceChoice {
    std::optional<size_t> index;  // position in the scan; nothing when the scan is empty
    bool all_in_use = false;      // every emulator found is used by another account
};

// Chooses among `scan` (in port order) for account `account_name`: the free
// emulators are those whose trimmed address is not in `in_use`; when none is
// free, all of them. The N-th emulator of the whole scan for a name holding N,
// when it is among the candidates; else the first candidate.
DeviceChoice choose_device(const std::vector<DiscoveredEmulator>& scan, const std::set<std::string>& in_use,
                           std::string_view account_name);

// What another account holds of the emulators: it occupies its device while
// it counts as running, while its stop is pending and while its old thread
// still runs; the device is its bot's serial, or the address in its record
// when it has no bot.
struct AccountDeviceUse {
    bool running = false;
    bool stopping = false;
    bool thread_alive = false;
    std::optional<std::string> bot_serial;
    std::string record_port;
};
// The trimmed address one account occupies, or nothing.
std::optional<std::string> occupied_address(const AccountDeviceUse& use);

// --- Countdowns ----------------------------------------------------------------

// "HH:MM:SS" from whole fields of `seconds` (floor), hours not wrapped at 24,
// each field at least two digits; negative or not finite counts as 0.
std::string hms_countdown(double seconds);
// "CANCEL TIMER (HH:MM:SS)".
std::string cancel_timer_text(double seconds);
// The daily-reset label: the countdown to `next_reset` when it is set (> 0)
// and at least one whole second away, else the dashes.
std::string reset_label_text(const TextTable& t, std::optional<double> next_reset, double now);
// The truce label: "[Dd ]HH:MM" to `next_renewal` when set and at least one
// whole second away, else " --:--".
std::string bubble_label_text(const TextTable& t, std::optional<double> next_renewal, double now);
// The labels' texts while nothing counts down ("... --:--:--" for both, as
// the window first shows them).
std::string reset_label_idle_text(const TextTable& t);
std::string bubble_label_idle_text(const TextTable& t);

// --- Auto-on -------------------------------------------------------------------

// Hours of a schedule from the auto-on hours entry: empty or not a number
// gives 2.0; so does a number whose planned time (now + hours) would lie
// outside the years 1970 to 9999, which no clock can show.
double auto_on_hours_setting(std::string_view text, double now);

// --- Start button looks --------------------------------------------------------

// One write to the start button: the properties it leaves out keep what the
// previous writer set.
struct ButtonLook {
    std::string text;
    std::string fg_color;
    std::optional<std::string> hover_color;
    std::optional<bool> enabled;

    bool operator==(const ButtonLook&) const = default;
};

ButtonLook idle_look(const TextTable& t);
ButtonLook running_look(const TextTable& t);
ButtonLook stopping_look();
ButtonLook scheduled_look();  // "CANCEL"
// The Idle look with its two greens exchanged (an Auto-Search start found nothing).
ButtonLook no_emulator_look(const TextTable& t);
// The tick's countdown on the button (no state written).
ButtonLook countdown_look(double remaining);

// The redraw for the shown account, by priority: Stopping, Scheduled (Idle
// once its time has passed), Running, Idle. Writes text, colour and state,
// never the hover colour.
struct ShownState {
    bool stopping = false;
    bool running = false;
    bool auto_on_pending = false;
    std::optional<double> planned_start;  // nothing counts as now
};
ButtonLook redraw_look(const TextTable& t, const ShownState& s, double now);

// --- The tick's supervision of one account ---------------------------------------

struct SupervisedAccount {
    bool stopping = false;
    bool running = false;
    bool has_thread = false;
    bool thread_alive = false;
    bool has_bot = false;
    bool bot_running = false;
    double stop_requested_at = 0;  // 0: not recorded
};
struct Supervision {
    bool stop_complete = false;    // the pending stop is over
    bool stop_timed_out = false;   // ... because its thread outlived the limit (warning line)
    bool ended_by_itself = false;  // a running bot whose thread ended with running false
};
inline constexpr double kStopTimeLimitSeconds = 4.0;
// Both checks read the same state, taken once.
Supervision supervise(const SupervisedAccount& a, double now);

}  // namespace talmyr

// The rally-by-rally account of one run of the bot against the simulated
// emulator's Alliance War list: what the emulator recorded (rallies shown,
// join taps, marches), what the bot logged (its decision on each row, with
// its reason), and what the scenario expects the bot to do with each rally
// under the settings file of the run. Parsing only; no I/O.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace warreport {

// One line of a log with the epoch second it was written at.
struct Stamped {
    double time = 0;
    std::string text;
};

// A rally as the scenario describes it.
struct RallySpec {
    int id = 0;
    std::string title;       // its first card line ("" without lines)
    std::string timer;       // timer when it appears
    int appears_ms = 0;
    std::string expect;      // "join", "skip" or "skip <kind>"; "" when the scenario says nothing
};

// The rallies of a scenario's war list and their expectations under the
// settings file named `settings_name` (the key in each rally's "expect").
// Empty with `error` set when the scenario has no war list.
std::vector<RallySpec> rallies_of(const nlohmann::json& scenario, const std::string& settings_name, std::string* error);

// The emulator's war list events from its command log ("EPOCH war TEXT"
// lines; other lines are passed over).
std::vector<Stamped> war_events(const std::vector<std::string>& devsim_log);

// "EPOCH<TAB>TEXT" lines of a stamped bot log; lines without a stamp are
// passed over.
std::vector<Stamped> stamped_lines(const std::vector<std::string>& log);

// The kind of a decision line of the bot's rally filter: "monster" (switched
// off), "level" (level skipped), "late" (red timer), "ghost" (timer too
// long), "cutoff" (header cut off at the screen's edge), "join"; "" for any
// other line.
std::string decision_kind(const std::string& line);

// One decision of the bot on one row of the list.
struct Decision {
    double time = 0;
    int y = 0;             // the row's join button top as the bot logged it
    bool join = false;     // the bot's verdict
    std::string reason;    // the filter's deciding line ("" when none was logged)
    std::string kind;      // decision_kind(reason), or "join"/"skip" from the verdict alone
};

// The decisions in a stamped bot log: each "[Step 5] Decision for monster at
// Y=<y>: SKIP|JOIN" line, with the last filter decision line logged since the
// row before it as the reason.
std::vector<Decision> decisions(const std::vector<Stamped>& bot_log);

// The rally whose join button the latest "view" event at or before `time`
// showed within 10 px of `y`; nothing when no view or no row fits.
std::optional<int> rally_at(const std::vector<Stamped>& events, double time, int y);

struct RallyOutcome {
    RallySpec spec;
    bool appeared = false;
    bool seen = false;             // on a screenshot of the list
    std::optional<double> appeared_at, join_tap_at, march_at;  // epoch seconds
    std::vector<Decision> decisions;  // the bot's, on this rally's row
    std::string handled;           // "joined", "skipped", "join tapped, no march", "not judged", "not seen", "not yet listed"
    std::string reason;            // the bot's reason for what it did
    bool resolved = false;         // handled as the scenario expects
};

// Puts the record and the log together, rally by rally in scenario order.
std::vector<RallyOutcome> outcomes(const std::vector<RallySpec>& rallies, const std::vector<Stamped>& war,
                                   const std::vector<Stamped>& bot_log);

// The printed account: one block per rally and a last line with the count;
// `all_ok` is set to whether every rally was handled as expected.
std::string format_report(const std::vector<RallyOutcome>& outcomes, bool* all_ok);

// What else the session threw at the bot, as its log tells: "network" (it
// waited for the network), "popup" (it closed a popup), "crash" (it found the
// game gone) and "relaunch" (the game was back), each at its first line.
struct SessionEvent {
    double time = 0;
    std::string kind;
    std::string line;
};
std::vector<SessionEvent> session_events(const std::vector<Stamped>& bot_log);

// One line of the emulator's command record ("EPOCH SERVICE COMMAND"; lines
// that are not are passed over).
struct Recorded {
    double time = 0;
    std::string service;
    std::string command;
};
std::vector<Recorded> recorded(const std::vector<std::string>& devsim_log);

// How the bot dealt with one kind of session event, as the emulator saw it
// (its "event" records beside the bot's commands), whatever the bot logged:
//   "popup":    an overlay closed by the bot's tap on it (or Back);
//   "network":  a notice gone after the bot's screenshots of it in a row,
//               no input between them (it waited it out), and a tap or swipe
//               of the bot after that (it went on);
//   "crash":    the game stopped;
//   "relaunch": after the game's first stop, the game started by the bot's
//               launch command (am start, monkey), and a march after that.
struct SessionCheck {
    std::string kind;
    bool handled = false;
    std::optional<double> time;  // when it was handled, or when it began when not
    std::string seen;            // what the emulator saw, for the report
    int marches_after = 0;       // "relaunch": marches after the game started again
};
// The four checks in the order above; times in `seen` are from `t0`.
std::vector<SessionCheck> session_checks(const std::vector<Recorded>& record, double t0);

// The session events the scenario expects ("expect_session": ["popup",
// "network", "relaunch"]); "relaunch" also asks for a march after it.
std::vector<std::string> expected_session(const nlohmann::json& scenario);

// The earliest appearance of a rally: time zero of the report's "+N s".
double report_start(const std::vector<RallyOutcome>& outcomes);

// The printed session block: each check, in the order they happened, with
// the bot's line of its kind beside it; `ok` is set to whether every
// expected check was handled.
std::string format_session(const std::vector<SessionCheck>& checks, const std::vector<SessionEvent>& bot_events,
                           double t0, const std::vector<std::string>& expected, bool* ok);

// Latency figures of the joined rallies: from appearing to the join tap and
// to the march, in seconds.
struct Latency {
    std::vector<double> to_join_tap, to_march;
};
Latency latencies(const std::vector<RallyOutcome>& outcomes);

// Median (the mean of the middle two for an even count) and maximum; 0 for none.
double median(std::vector<double> v);
double worst(const std::vector<double>& v);

}  // namespace warreport

// When the truce shield is read and renewed, and how its timer reads: pure
// functions of the moment and the manager's fields. The bubble manager
// gathers the inputs and does the reading and the tapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talmyr {

constexpr double kThreeDayTruceSeconds = 259200;
constexpr double kOneDayTruceSeconds = 86400;
// The weekend window opens this much before Friday 00:00 Pacific, drawn anew
// on every look so that the start does not fall on the same minute each week.
constexpr int kWeekendBufferMinSeconds = 5400;
constexpr int kWeekendBufferMaxSeconds = 9000;
// Weekend checks lie more than this apart; a failed application is retried
// this long after it, in both modes.
constexpr double kBubbleCheckSpacingSeconds = 300;

// The seconds a truce item adds: 259200 for "3-day", 86400 for anything else.
double truce_seconds(std::string_view duration);

// The weekend window of the week (Monday 00:00 to Monday 00:00 Pacific) that
// holds `now`: from Friday 00:00 less `buffer_seconds` to the next Monday
// 00:00, Pacific time by the real daylight-time rule.
struct WeekendWindow {
    double start = 0;
    double end = 0;
    bool sunday = false;  // `now` falls on a Sunday, Pacific time
};
WeekendWindow weekend_window(double now, int buffer_seconds);

enum class BubbleStep {
    idle,           // nothing to do now
    await_window,   // weekend mode before the window: the renewal time becomes its start
    spaced,         // weekend check due but the last one is too recent: wait for the spacing
    first_reading,  // "Always" without a known renewal: read the shield before anything else
    renew,          // "Always", renewal time reached: a 3-day item, unread
    weekend_check,  // inside the window and due: read the shield, use `duration` when needed
};

struct BubbleScheduleInputs {
    std::string_view mode;      // "None", "Always" or "KE+SvS"
    double now = 0;
    double next_renewal = 0;    // 0: none known
    double last_check = 0;
    bool reading_pending = false;  // a first reading failed and is owed (see BubbleManager)
    int buffer_seconds = kWeekendBufferMinSeconds;  // weekend mode only
};

struct BubblePlan {
    BubbleStep step = BubbleStep::idle;
    double next_renewal = 0;   // await_window and spaced: the renewal time to store
    std::string duration;      // renew and weekend_check: "3-day" or "1-day"
};

// One step of the schedule at `now`, before anything is read or applied.
BubblePlan plan_bubble_step(const BubbleScheduleInputs& in);

// The renewal time after a reading of `remaining_seconds` at `now`: the lead
// before the shield's end, never before `now`.
double renewal_after_reading(double now, double remaining_seconds, int lead_hours);

// The renewal time after a truce item of `duration` used at `since`, never
// before `since`.
double renewal_after_truce(double since, std::string_view duration, int lead_hours);

// "2d 18:00", or "18:00" under a day: whole days, hours and minutes of a
// time span (negative spans read as 0).
std::string renewal_text(double seconds);

// The shield's timer as the Truce page shows it: the first
// "[<days>d|D[blanks]]<hours>:<minutes>[:<seconds>]" from the left, ASCII
// digits, no range test (75 minutes count as 75). A number of more than
// kMaxTimerDigits digits makes the text count as holding no timer.
constexpr size_t kMaxTimerDigits = 12;
struct ShieldTimer {
    int64_t days = 0, hours = 0, minutes = 0, seconds = 0;
    int64_t total() const { return days * 86400 + hours * 3600 + minutes * 60 + seconds; }
    // "2d 13:45" or "05:07": seconds are not shown.
    std::string shown() const;
    bool operator==(const ShieldTimer&) const = default;
};
std::optional<ShieldTimer> parse_shield_timer(std::string_view text);

}  // namespace talmyr
